/*
 * Runs devsim with the receiver and judges it from outside: by the files under the root's host
 * directory and by the bytes the phone hears. StartDevsim gives the port for ConnectPhone, which
 * must succeed before Hears can read. Hears gathers the bytes in heard_, and EventFramesCheck
 * later hands the event frames in them to independent decoders.
 */
#include "support/powered_unit.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "common/message/frame_check.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/devsim_run.h"

void PoweredUnit::TearDown()
{
    if (phone_ >= 0)
        close(phone_);
    devsim_.Stop();
    TestRoot::TearDown();
}

int PoweredUnit::StartDevsim(const std::vector<std::string> &args)
{
    std::vector<std::string> all = {"--receiver", RECEIVER_BIN};
    all.insert(all.end(), args.begin(), args.end());
    return StartDevsimWithPhone(&devsim_, root_, all);
}

bool PoweredUnit::Until(const std::function<bool()> &cond, int ms)
{
    for (uint64_t end = SimNowMs() + ms; SimNowMs() < end; SimSleepMs(50))
        if (cond())
            return true;
    // One last look after the time is up, so a condition that came true during the final sleep
    // still counts.
    return cond();
}

std::string PoweredUnit::Host(const char *name) const
{
    return ReadWholeFile(root_ + "/host/" + name);
}

int PoweredUnit::MapByte(const char *map, int reg) const
{
    std::string m = Host(map);
    return reg < (int)m.size() ? (uint8_t)m[(size_t)reg] : -1;
}

std::vector<Edge> PoweredUnit::OutputEdges(const std::vector<int> &lines) const
{
    std::vector<Edge> edges;
    // Levels start at 0, so a first write of 0 makes no edge. The extra last slot, at index
    // lines.size(), belongs to the beeper.
    std::vector<int> last(lines.size() + 1, 0);
    std::istringstream in(Host("outputs.log"));
    std::string line;
    while (std::getline(in, line)) {
        long ms;
        char path[160], text[32];
        if (sscanf(line.c_str(), "%ld %159s %31s", &ms, path, text) != 3)
            continue;
        std::string p = path;
        // k stays at the beeper's slot unless the path is another one; then it becomes the index
        // of the matching GPIO line, or the entry is skipped.
        size_t k = lines.size();
        if (p != "/sys/class/pwm/pwmchip1/pwm0/enable") {
            for (k = 0; k < lines.size(); k++)
                if (p == "/sys/class/gpio/gpio" + std::to_string(lines[k]) + "/value")
                    break;
            if (k == lines.size())
                continue;
        }
        int level = atoi(text);
        if (level != last[k])
            edges.push_back({ms, k < lines.size() ? lines[k] : -1, level});
        last[k] = level;
    }
    return edges;
}

std::vector<BlinkRecord> PoweredUnit::BlinkLog() const
{
    std::vector<BlinkRecord> log;
    std::istringstream in(Host("blink.log"));
    std::string line;
    while (std::getline(in, line)) {
        long ms;
        int output;
        char what[16];
        if (sscanf(line.c_str(), "%ld %d %15s", &ms, &output, what) == 3)
            log.push_back({ms, output, what});
    }
    return log;
}

bool PoweredUnit::ConnectPhone(int port)
{
    phone_ = ConnectDevsimPhone(port, 20000);
    return phone_ >= 0;
}

bool PoweredUnit::Hears(int event, int value)
{
    return Until(
        [&] {
            // The whole of heard_ is decoded again on each pass, so a frame split between two
            // reads is found once its rest arrives. It also means that an event heard before this
            // call satisfies it.
            heard_ += SimReadFor(phone_, 100);
            items_.clear();
            EventFrames(heard_, &items_);
            return std::count(items_.begin(), items_.end(), std::make_pair(event, value)) > 0;
        },
        10000);
}

void PoweredUnit::EventFramesCheck()
{
    std::vector<std::pair<int, int>> items;
    std::string frames = EventFrames(heard_, &items);
    std::string walk = PythonFrameWalk(root_, frames);
    EXPECT_EQ(walk.find("bad"), std::string::npos) << walk;
    std::string trace = ConvbinTrace(root_, frames);
    EXPECT_NE(trace.find("decode_oem4: type=1320 "), std::string::npos);
    EXPECT_EQ(trace.find("crc error"), std::string::npos) << trace;
}

std::string PoweredUnit::EventFrames(const std::string &s, std::vector<std::pair<int, int>> *items)
{
    std::string out;
    for (size_t i = 0; i + 28 <= s.size(); i++) {
        if ((uint8_t)s[i] != 0xAA || (uint8_t)s[i + 1] != 0x44 || (uint8_t)s[i + 2] != 0x12)
            continue;
        size_t hl = (uint8_t)s[i + 3];
        int id = (uint8_t)s[i + 4] | (uint8_t)s[i + 5] << 8;
        size_t n = (uint8_t)s[i + 8] | (uint8_t)s[i + 9] << 8;
        // A frame still incomplete ends the walk.
        if (i + hl + n + 4 > s.size())
            break;
        // 36 bytes are a 28-byte header, a 4-byte payload and a 4-byte CRC, which is a report with
        // a single event.
        if (id == 1320 && hl + n + 4 == 36) {
            out += s.substr(i, 36);
            // Byte 28 is the event count, 29 the event and 30 its value. The value is read
            // unsigned, so 0xFF comes out as 255, not -1.
            items->push_back({(uint8_t)s[i + 29], (uint8_t)s[i + 30]});
        }
        // One less than the frame's length, as the loop's own i++ adds the last step.
        i += hl + n + 3;
    }
    return out;
}
