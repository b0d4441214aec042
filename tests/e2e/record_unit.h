// The running receiver for the recording tests: devsim's board replays the
// real recording by its time tags, a Bluetooth controller drives the record
// commands, and the board bytes devsim sent are kept for the comparison.
#ifndef TESTS_E2E_RECORD_UNIT_H
#define TESTS_E2E_RECORD_UNIT_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "simlib/process.h"
#include "support/record_frames.h"
#include "support/test_root.h"

inline constexpr char kRecordReal[] = TESTDATA_DIR "/oemv_200911218.gps";
inline constexpr char kRecordSerial[] = "SIM000001"; // devsim's unit
inline constexpr char kRecordOkText[] = "command datarecord ok\r\n";
inline constexpr char kRecordRoot[] = "/mnt/mmc/mmcblk0";
inline constexpr char kRecordStation[] = "/mnt/mmc/mmcblk0/1-record1/ST1";

// The board logs the recorder keeps.
bool Recorded(uint16_t id);

struct BoardFrame {
    size_t off; // in the stream
    std::string bytes;
};

// The whole binary logs of the recorded ids in a board stream (their CRC
// good), in order.
std::vector<BoardFrame> RecordedFrames(const std::string &stream);

// A raw record file taken apart: the frames behind the header, each with
// its CRC-32 checked.
struct RawFile {
    std::string header;
    std::vector<std::string> frames;
    size_t bad_crc = 0;
    size_t junk = 0; // bytes at the end that form no frame
};

RawFile ParseRaw(const std::string &data, size_t header_len);

// The first and the last range epoch of a run of frames.
const std::string *FirstRange(const std::vector<std::string> &frames);
const std::string *LastRange(const std::vector<std::string> &frames);

// The values of the thirteen "get record info" lines of the last report in
// a debug stream, by key; empty when the report is not whole yet.
std::map<std::string, std::string> RecordInfoOf(const std::string &debug);

class RecordUnit : public TestRoot {
protected:
    void TearDown() override;
    // devsim with the receiver on the timed replay of the real recording (or
    // of another board stream), a partition with 6500 of 7000 MiB free, the debug port and the phone.
    void StartUnit(const std::vector<std::string> &args = {}, const std::string &replay = kRecordReal);
    void Pump(int ms);
    bool Until(const std::function<bool()> &cond, int ms);
    // Sends a controller line; where what it answers starts in heard_.
    size_t Say(const std::string &line);
    // The record messages of id heard from from on.
    std::vector<RecFrame> Heard(int id, size_t from) const;
    // Sends line and waits for its first record message of id.
    RecFrame Ask(const std::string &line, int id);
    bool AskText(const std::string &line, const std::string &answer);
    // "get record info" on the debug port, once its report is whole.
    std::map<std::string, std::string> RecordInfo();
    // The record settings and start, answered by 1313 with status 0.
    void StartRecording(const std::string &settings = "set datarecord ST1 0 1 1 1 0 0 0\r\n");
    // The station folder's files whose names end in suffix.
    std::vector<std::string> StationFiles(const std::string &suffix) const;
    std::vector<std::string> RawNames() const { return StationFiles(".tlb"); }
    RawFile Raw(const std::string &name, const std::string &header) const;
    std::string Sent() const;
    size_t SentSize() const;
    std::string AntType();
    // Where the frames of the files start as one run among the recorded
    // frames the board sent; npos when they are no such run.
    static size_t RunStart(const std::vector<BoardFrame> &sent, const std::vector<std::string> &run);

    SimReceiver devsim_;
    int phone_ = -1, usb_ = -1;
    std::string heard_, debug_;
};

#endif
