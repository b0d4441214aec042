/*
 * Plays the far end of a serial line: bytes enter through SimRadioInput, are gathered into lines,
 * and a finished line changes the settings in SimRadio, gets an answer or is ignored. Lines
 * holding "$$0000" must pass a checksum test before their settings are stored, while "$$01"
 * introduces a word command. SimRadioInit installs the configuration and the starting frequency,
 * so it comes before the other calls on a SimRadio. SimRadioSetupLine builds the same layout that
 * the parser checks, and SimRadioStateText reports the settings and counters that have built up.
 */
#include "simlib/radio_model.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

const char *const g_SimRadioOptionsHelp =
    "radio (on \"radio\", /dev/ttyS5, while line 74 reads 0; powered by line 75 on VKP47/VKP52 boards):\n"
    "  --radio-board W38|W38G|W38E|RM418K|silent   board type it reports (default W38G; silent: no answers)\n"
    "  --radio-version TEXT   five characters after \"Version:\" (default V2.16)\n"
    "  --radio-sr-from N      acknowledge a set-up line from its Nth good copy on (default 1; 0: never)\n"
    "  --radio-no-cmd-ok      never answer \"Command OK\"\n";

static const char *const kBoardNames[] = {"silent", "W38", "W38G", "W38E", "RM418K"};

// A number outside the table reads as "silent", so the caller need not check the range first.
const char *SimRadioBoardName(int board)
{
    return board >= 0 && board <= SIM_RADIO_RM418K ? kBoardNames[board] : "silent";
}

// The flag option returns before value is looked at, leaving *used_value false so the next
// argument stays with the caller. For an option with a value it turns true before the value is
// checked, so it is also true on a -1 for bad text.
int SimRadioOption(SimRadioConfig *cfg, const std::string &name, const char *value, bool *used_value)
{
    *used_value = false;
    if (name == "--radio-no-cmd-ok") {
        cfg->cmd_ok = false;
        return 0;
    }
    if (name != "--radio-board" && name != "--radio-version" && name != "--radio-sr-from")
        return 1;
    if (value == nullptr) {
        fprintf(stderr, "devsim: %s needs a value\n", name.c_str());
        return -1;
    }
    *used_value = true;
    if (name == "--radio-board") {
        for (int b = 0; b <= SIM_RADIO_RM418K; b++) {
            if (strcasecmp(value, kBoardNames[b]) == 0) {
                cfg->board = b;
                return 0;
            }
        }
        fprintf(stderr, "devsim: --radio-board: W38, W38G, W38E, RM418K or silent\n");
        return -1;
    }
    if (name == "--radio-version") {
        if (strlen(value) == 0 || strlen(value) > 16 || strpbrk(value, " \r\n") != nullptr) {
            fprintf(stderr, "devsim: --radio-version: up to 16 characters without blanks\n");
            return -1;
        }
        cfg->version = value;
        return 0;
    }
    char *end = nullptr;
    long n = strtol(value, &end, 10);
    // end == value catches text without digits and *end catches a tail, so "3x" is refused. The
    // upper bound also keeps the cast to int below exact.
    if (end == value || *end != '\0' || n < 0 || n > 1000) {
        fprintf(stderr, "devsim: --radio-sr-from: a count, 0 for never\n");
        return -1;
    }
    cfg->sr_from = (int)n;
    return 0;
}

// Starting from a fresh SimRadio drops counters, settings and a half-received line left from
// earlier use.
void SimRadioInit(SimRadio *r, const SimRadioConfig &cfg)
{
    *r = SimRadio();
    r->cfg = cfg;
    r->frequency = "4635000";
}

std::string SimRadioBootLine(const SimRadio *r)
{
    if (r->cfg.board == SIM_RADIO_SILENT)
        return "";
    return "boot_Version:" + r->cfg.version + "\r\n";
}

static std::string Hex2(unsigned v)
{
    char t[4];
    snprintf(t, sizeof(t), "%02X", v & 0xff);
    return t;
}

std::string SimRadioSetupLine(const std::string &freq7, char mode, char protocol, char power)
{
    // For "4635000", '0', '3', '2' the line is "$$0000A4635000032*44": the ten digits XOR to 05,
    // and 'A' (41 hex) makes that 44.
    std::string l = "$$0000A" + freq7.substr(0, 7);
    // A frequency shorter than seven characters is filled with '0' on the right, so mode, protocol
    // and power stay at bytes 14, 15 and 16.
    l.resize(14, '0');
    l += mode;
    l += protocol;
    l += power;
    unsigned x = 0;
    for (size_t i = 6; i <= 16; i++)
        x ^= (unsigned char)l[i];
    return l + "*" + Hex2(x) + "\r\n";
}

// Bytes 6..16 against the two upper-case digits at 18 and 19, as the radio
// firmware checks them; a short line fails.
static bool SetupChecks(const std::string &l)
{
    // The length test keeps the indexes below in range, and OnSetup relies on it for its own fixed
    // offsets.
    if (l.size() < 20 || l[17] != '*')
        return false;
    unsigned x = 0;
    for (size_t i = 6; i <= 16; i++)
        x ^= (unsigned char)l[i];
    return l.compare(18, 2, Hex2(x)) == 0;
}

// A line that fails the check only raises bad_setups. A good one takes effect at once, even when
// no "$$SR" follows.
static void OnSetup(SimRadio *r, const std::string &l, std::string *out)
{
    if (!SetupChecks(l)) {
        r->bad_setups++;
        return;
    }
    r->setups++;
    r->last_setup = l.substr(0, 20);
    r->frequency = l.substr(7, 7);
    r->mode = l[14];
    r->protocol = l[15];
    r->power = l[16];
    r->copies++;
    // With sr_from 3, the first and second good lines get no answer and the third does; the count
    // then restarts, so the next answer comes at the sixth.
    if (r->cfg.sr_from == 0 || r->copies < r->cfg.sr_from)
        return;
    r->copies = 0;
    r->sr_sent++;
    *out += "$$SR\r\n";
}

// Compares only the beginning and ignores case, so text after the word does not prevent a match.
static bool Starts(const std::string &l, const char *word)
{
    return strncasecmp(l.c_str(), word, strlen(word)) == 0;
}

// A "$$01" word command; false for one it does not know.
static bool OnCommand(SimRadio *r, const std::string &cmd)
{
    if (Starts(cmd, "set airbt ")) {
        // Skips the ten characters of "set airbt ", blank included: "set airbt 19200" stores
        // 19200. Zero, negative numbers and values above 1000000 are refused and leave the old
        // rate.
        const char *v = cmd.c_str() + 10;
        char *end = nullptr;
        long n = strtol(v, &end, 10);
        if (end == v || n <= 0 || n > 1000000)
            return false;
        r->air_rate = (int)n;
    } else if (Starts(cmd, "SET LORA")) {
        r->modulation = 1;
    } else if (Starts(cmd, "SET FSK")) {
        r->modulation = 0;
    } else if (Starts(cmd, "set repet mode")) {
        r->relay = 1;
    } else if (Starts(cmd, "cancel repet mode")) {
        r->relay = 0;
    } else if (!Starts(cmd, "SET COM2 OUTPUT")) {
        // "SET COM2 OUTPUT" counts as known and so is acknowledged, but it changes no setting
        // here.
        return false;
    }
    return true;
}

static void OnLine(SimRadio *r, std::string l, std::string *out)
{
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n'))
        l.pop_back();
    // The marker may stand anywhere in the line. Cutting the text there drops leading noise and
    // makes the fixed offsets of the set-up line count from its first '$'.
    size_t at = l.find("$$0000");
    if (at != std::string::npos) {
        OnSetup(r, l.substr(at), out);
        return;
    }
    at = l.find("$$01");
    if (at == std::string::npos)
        return;
    std::string cmd = l.substr(at + 4);
    if (Starts(cmd, "log radioinfo")) {
        r->info_requests++;
        *out += "Version:" + r->cfg.version + "\r\n";
        *out += std::string("Board Type:") + kBoardNames[r->cfg.board] + "\r\n";
        return;
    }
    // Unknown commands are counted too, but only known ones are answered.
    r->commands++;
    if (OnCommand(r, cmd) && r->cfg.cmd_ok) {
        r->cmd_ok_sent++;
        *out += "Command OK\r\n";
    }
}

// Longer lines than this are noise to the radio.
static const size_t kMaxLine = 256;

void SimRadioInput(SimRadio *r, const char *data, size_t len, std::string *out)
{
    std::string replies;
    for (size_t i = 0; i < len; i++) {
        char c = data[i];
        // Storage stops at the limit while bytes are still consumed up to the line end. A line
        // that fills all 256 places is dropped as a whole, so its tail is never taken for a new
        // line.
        if (r->line.size() < kMaxLine)
            r->line += c;
        if (c != '\n')
            continue;
        if (r->line.size() < kMaxLine)
            OnLine(r, r->line, &replies);
        r->line.clear();
    }
    // A silent radio still parses its input and updates settings and counters, sr_sent and
    // cmd_ok_sent included; just the replies are held back.
    if (r->cfg.board != SIM_RADIO_SILENT)
        *out += replies;
}

std::string SimRadioStateText(const SimRadio *r)
{
    std::string s;
    auto kv = [&s](const char *k, const std::string &v) { s += std::string(k) + "=" + v + "\n"; };
    kv("board", kBoardNames[r->cfg.board]);
    kv("version", r->cfg.version);
    kv("frequency", r->frequency);
    kv("mode", std::string(1, r->mode));
    kv("protocol", std::string(1, r->protocol));
    kv("power", std::string(1, r->power));
    kv("air_rate", std::to_string(r->air_rate));
    kv("modulation", r->modulation ? "lora" : "fsk");
    kv("relay", std::to_string(r->relay));
    kv("info_requests", std::to_string(r->info_requests));
    kv("setups", std::to_string(r->setups));
    kv("bad_setups", std::to_string(r->bad_setups));
    kv("sr_sent", std::to_string(r->sr_sent));
    kv("last_setup", r->last_setup);
    kv("commands", std::to_string(r->commands));
    kv("cmd_ok_sent", std::to_string(r->cmd_ok_sent));
    return s;
}
