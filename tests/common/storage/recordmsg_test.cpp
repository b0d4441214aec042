/*
 * Checks the record status, start, delete and file list messages byte by byte, as a controller on
 * the Bluetooth link would receive them. The fixture connects that link and empties its reply
 * queue; a test then lays out files with fixed modification times, calls the code for a time
 * window, and drains and decodes what was queued. Draining takes the replies away, so each request
 * is followed by its own drain. File times must be set after the last change to a directory, since
 * adding an entry renews the directory's time.
 */
#include "common/storage/recordmsg.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/connect/connect.h"
#include "common/message/frame_check.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/storage.h"
#include "support/record_frames.h"
#include "support/test_root.h"

namespace {

const time_t kDay = 1719792000; // 2024-07-01 00:00:00 UTC

// A Bluetooth controller whose replies stay in the reply queue, and the
// record folder "1-record1".
class RecordMsgTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        InitSharedMemory();
        ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
        DrainReplies();
        SetFolder(RECORD_DEFAULT_FOLDER);
    }
    void TearDown() override
    {
        SetDisConnectType(CONNECT_TYPE_BT);
        DrainReplies();
        TestRoot::TearDown();
    }
    // Reads the whole configuration, changes the folder name and writes it back, so the other
    // settings survive. A name that fills the field is stored without a terminator.
    static void SetFolder(const char *name)
    {
        RecordFileConfig cfg;
        GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
        // Clearing first keeps the tail of a longer earlier name from showing behind a shorter
        // one.
        memset(cfg.RecFolderName, 0, sizeof(cfg.RecFolderName));
        memcpy(cfg.RecFolderName, name, strnlen(name, sizeof(cfg.RecFolderName)));
        SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
    }
    static std::string Unit(const std::string &rel) { return std::string(RECORD_ROOT "/1-record1/") + rel; }
    // A record file of size bytes modified at t.
    void File(const std::string &rel, size_t size, time_t t) const
    {
        WriteFile(Unit(rel).c_str(), std::string(size, 'x'));
        SetTime(Unit(rel), t);
    }
    // Sets access and modification time alike. A link is stamped itself, not its target.
    void SetTime(const std::string &unit, time_t t) const
    {
        struct timespec ts[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, Real(unit.c_str()).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << unit;
    }
    struct stat Stat(const std::string &unit) const
    {
        struct stat st;
        EXPECT_EQ(lstat(Real(unit.c_str()).c_str(), &st), 0) << unit;
        return st;
    }
    // The 1312 messages sent, every frame checked.
    static std::vector<RecFileList> Lists()
    {
        std::string rest;
        std::vector<RecFileList> out;
        // One drain may hold several frames; whatever cannot be cut into frames ends up in rest,
        // which has to be empty. This also catches messages of two threads mixed in the queue.
        for (const RecFrame &f : RecFramesCut(DrainReplies(), &rest)) {
            EXPECT_EQ(f.id, 1312);
            EXPECT_TRUE(f.header_ok);
            EXPECT_TRUE(f.crc_ok);
            out.push_back(RecFileListDecode(f.payload));
            EXPECT_TRUE(out.back().whole);
        }
        EXPECT_TRUE(rest.empty()) << rest.size() << " bytes that are no frame";
        return out;
    }
};

// One status setting with the sample time and minutes expected from it. A positive rate is a
// frequency (20 gives 0.05 s), a negative one a period in seconds (-30 gives 30 s), and 0 stays 0.
// The interval holds hours before the point and minutes in two decimals behind it: 0.15 is 15
// minutes, 24.0 is 24 * 60 = 1440.
struct StatusCase {
    uint8_t run, type;
    int8_t rate;
    double interval;
    uint8_t circular, mode;
    float all, free_mib;
    float sample;
    int minutes;
};

TEST_F(RecordMsgTest, StatusMessage)
{
    const StatusCase cases[] = {
        {1, 4, -1, 0.15, 0, AUTO_REC, 7000, 6500, 1.0f, 15},
        {0, 1, 20, 24.0, 1, MANUAL_REC, 0, 0, 0.05f, 1440},
        {1, 2, 5, 0.29, 0, MANUAL_REC, 3.5f, 1.25f, 0.2f, 29}, // rounded, not truncated to 28
        {0, 2, 0, 0, 0, MANUAL_REC, 0, 0, 0.0f, 0},
        {0, 2, -30, 1.0, 0, MANUAL_REC, 0, 0, 30.0f, 60},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.interval);
        RecordFileConfig cfg;
        GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
        cfg.FileType = c.type;
        cfg.RecDSPara.EPH[0].Interval = c.rate;
        cfg.RecInterval = c.interval;
        cfg.RecCircular = c.circular;
        cfg.RecMode = c.mode;
        SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
        SetMonitorParaToSharedMemory(ENTRY_RECORD_STATE, &c.run);
        SetMonitorParaToSharedMemory(ENTRY_ALL_SPACE, &c.all);
        SetMonitorParaToSharedMemory(ENTRY_FREE_SPACE, &c.free_mib);

        // Eight spare bytes with a known pattern make a write past the frame visible. The length
        // 69 is 28 of header, 37 of payload and 4 of CRC.
        char buf[RECORD_STATUS_FRAME_LEN + 8];
        memset(buf, 0x5A, sizeof(buf));
        ASSERT_EQ(EncodeLogRecordInfo(buf), 69);
        EXPECT_EQ((uint8_t)buf[69], 0x5A); // nothing past the frame
        std::vector<RecFrame> f = RecFramesCut({std::string(buf, 69)});
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].id, 1311);
        EXPECT_TRUE(f[0].header_ok);
        EXPECT_TRUE(f[0].crc_ok);
        const std::string &p = f[0].payload;
        ASSERT_EQ(p.size(), 37u);
        EXPECT_EQ((uint8_t)p[0], c.run);
        EXPECT_EQ((uint8_t)p[1], c.type);
        EXPECT_FLOAT_EQ(RecLeF32(p, 2), c.sample);
        EXPECT_EQ((int32_t)RecLeU32(p, 6), c.minutes);
        EXPECT_EQ((uint8_t)p[10], c.circular);
        EXPECT_FLOAT_EQ(RecLeF32(p, 11), c.all);
        EXPECT_FLOAT_EQ(RecLeF32(p, 15), c.free_mib);
        EXPECT_EQ((uint8_t)p[19], c.mode);
        // The bytes from 20 up to the payload length of 37 are zero.
        EXPECT_EQ(p.substr(20), std::string(17, '\0'));
        // EXPECT_FLOAT_EQ takes -0.0 for 0.0, so the raw bits are compared too: negating a rate of
        // 0 as a float would set the sign bit.
        if (c.sample == 0) {
            EXPECT_EQ(RecLeU32(p, 2), 0u) << "negative zero";
        }
    }
    EXPECT_EQ(EncodeLogRecordInfo(nullptr), -1);
}

TEST_F(RecordMsgTest, StartAndDeleteReplies)
{
    for (int id : {1313, 1314}) {
        for (uint8_t status : {0, 1, 2}) {
            char buf[RECORD_REPLY_FRAME_LEN];
            // 37 bytes here are 28 of header, 5 of payload (the status and four zeros) and 4 of
            // CRC.
            ASSERT_EQ(EncodeRecordStartInfo((uint16_t)id, status, buf), 37);
            std::vector<RecFrame> f = RecFramesCut({std::string(buf, 37)});
            ASSERT_EQ(f.size(), 1u);
            EXPECT_EQ(f[0].id, id);
            EXPECT_TRUE(f[0].header_ok && f[0].crc_ok);
            EXPECT_EQ(f[0].payload, std::string(1, (char)status) + std::string(4, '\0'));
        }
    }
    EXPECT_EQ(EncodeRecordStartInfo(1313, 0, nullptr), -1);
}

// Entries equal what stat reports; directories and files outside the
// window, hidden directories, links and sub-folders are not listed.
TEST_F(RecordMsgTest, FileListMatchesTheFiles)
{
    // The window is kDay to kDay + 86399 with both ends included. c.24O sits on its last second,
    // while old.tlb and late.tlb miss it by one second on either side.
    File("STA1/a.tlb", 1000, kDay + 10);
    File("STA1/c.24O", 0, kDay + 86399);
    File("STA1/b.24N", 70000, kDay + 3600);
    File("STA1/old.tlb", 5, kDay - 1);
    File("STA1/late.tlb", 5, kDay + 86400);
    MakeDirs(Unit("STA1/sub").c_str());
    // With a time inside the window, the sub-folder can be left out only for being a directory.
    SetTime(Unit("STA1/sub"), kDay + 5);
    // The target lies inside the window, so a listing that followed links would show this one as a
    // fourth file.
    ASSERT_EQ(symlink(Real(Unit("STA1/a.tlb").c_str()).c_str(), Real(Unit("STA1/link").c_str()).c_str()), 0);
    File("2024183/x.tlb", 12, kDay + 7);
    File("2024183/" + std::string(40, 'L') + ".tlb", 3, kDay + 8);
    File("EMPTY/old.tlb", 5, kDay - 100);
    File(".hidden/x.tlb", 5, kDay + 1);
    File("plain.tlb", 5, kDay + 1); // a file in the folder is no station
    // Set last, because creating the files above renewed the directory times.
    SetTime(Unit("STA1"), kDay + 20);
    SetTime(Unit("2024183"), kDay + 30);

    EXPECT_EQ(log_recordfile(kDay, kDay + 86399), 0);
    std::vector<RecFileList> l = Lists();
    ASSERT_EQ(l.size(), 2u);
    // Stations come in name order, digits before letters, and so do the files: c.24O was created
    // before b.24N but is listed after it.
    const char *names[] = {"2024183", "STA1"};
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(l[i].total, 2);
        EXPECT_EQ(l[i].count, i + 1);
        EXPECT_EQ(l[i].folder, "1-record1");
        EXPECT_EQ(l[i].sta_num, 1);
        EXPECT_EQ(l[i].station, names[i]);
        // The cast comes before the multiplication, so the milliseconds are computed in 64 bits
        // whatever the width of time_t.
        EXPECT_EQ(l[i].sta_time, (int64_t)Stat(Unit(names[i])).st_mtime * 1000);
        EXPECT_EQ(l[i].file_num, (int)l[i].files.size());
        for (const RecListFile &f : l[i].files) {
            SCOPED_TRACE(f.name);
            // The message cuts names to 30 characters, so the cut one is mapped back to its name
            // on disk before the file is looked up.
            std::string file = f.name.size() == 30 ? std::string(40, 'L') + ".tlb" : f.name;
            std::string rel = std::string(names[i]) + "/" + file;
            struct stat st = Stat(Unit(rel));
            EXPECT_EQ(f.size, (uint32_t)st.st_size);
            EXPECT_EQ(f.time_ms, (int64_t)st.st_mtime * 1000);
        }
    }
    ASSERT_EQ(l[0].files.size(), 2u);
    EXPECT_EQ(l[0].files[0].name, std::string(30, 'L')); // cut to 30
    EXPECT_EQ(l[0].files[1].name, "x.tlb");
    ASSERT_EQ(l[1].files.size(), 3u);
    EXPECT_EQ(l[1].files[0].name, "a.tlb");
    EXPECT_EQ(l[1].files[1].name, "b.24N");
    EXPECT_EQ(l[1].files[2].name, "c.24O");
    EXPECT_EQ(l[1].files[1].size, 70000u);

    // Given end first: the same messages.
    EXPECT_EQ(log_recordfile(kDay + 86399, kDay), 0);
    std::vector<RecFileList> r = Lists();
    ASSERT_EQ(r.size(), l.size());
    for (size_t i = 0; i < r.size(); i++) {
        EXPECT_EQ(r[i].station, l[i].station);
        ASSERT_EQ(r[i].files.size(), l[i].files.size());
        for (size_t k = 0; k < r[i].files.size(); k++)
            EXPECT_EQ(r[i].files[k].name, l[i].files[k].name);
    }
}

// A station directory is listed by its files: writing into a file leaves
// the directory's own time behind.
TEST_F(RecordMsgTest, OldStationDirectoryWithNewFilesIsListed)
{
    File("OLD/new.tlb", 10, kDay + 100);
    SetTime(Unit("OLD"), kDay - 30 * 86400);
    File("QUIET/old.tlb", 10, kDay - 86400);
    SetTime(Unit("QUIET"), kDay + 100); // new directory, no file in the window
    log_recordfile(kDay, kDay + 86399);
    std::vector<RecFileList> l = Lists();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].total, 1);
    EXPECT_EQ(l[0].count, 1);
    EXPECT_EQ(l[0].station, "OLD");
    // The directory's own time is reported even though it lies 30 days before the window.
    EXPECT_EQ(l[0].sta_time, (int64_t)(kDay - 30 * 86400) * 1000);
    ASSERT_EQ(l[0].files.size(), 1u);
    EXPECT_EQ(l[0].files[0].name, "new.tlb");
}

// The file count of a message is one byte, so 300 files are split into 255 and 45. Size and time
// follow from the number in the name, and three digits make name order equal to number order.
TEST_F(RecordMsgTest, ThreeHundredFilesInTwoMessages)
{
    MakeDirs(Unit("BIG").c_str());
    for (int i = 0; i < 300; i++) {
        char name[64];
        snprintf(name, sizeof(name), "BIG/ABCDEFGHI%03d1015.24O", i); // the recorder's name length
        File(name, (size_t)i, kDay + i);
    }
    SetTime(Unit("BIG"), kDay + 1000);
    log_recordfile(kDay, kDay + 86399);
    std::vector<RecFileList> l = Lists();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].file_num, 255);
    EXPECT_EQ(l[1].file_num, 45);
    // Runs on across both messages, so a file lost, repeated or out of order at the split shows
    // up.
    int k = 0;
    for (const RecFileList &m : l) {
        EXPECT_EQ(m.total, 1);
        // The count numbers stations, not messages: both parts of BIG say 1 of 1.
        EXPECT_EQ(m.count, 1);
        EXPECT_EQ(m.station, "BIG");
        EXPECT_EQ(m.sta_time, (int64_t)(kDay + 1000) * 1000);
        for (const RecListFile &f : m.files) {
            char name[64];
            snprintf(name, sizeof(name), "ABCDEFGHI%03d1015.24O", k);
            ASSERT_EQ(f.name, name);
            EXPECT_EQ(f.size, (uint32_t)k);
            EXPECT_EQ(f.time_ms, (int64_t)(kDay + k) * 1000);
            k++;
        }
    }
    EXPECT_EQ(k, 300);
}

TEST_F(RecordMsgTest, EmptyReply)
{
    const char *what[] = {"no record folder", "no file in the window", "folder is a link", "folder name not plain"};
    for (int c = 0; c < 4; c++) {
        SCOPED_TRACE(what[c]);
        // Each case starts from an empty root; otherwise the link of one case or the files of
        // another would still be there.
        RemoveTree(Real(RECORD_ROOT));
        MakeDirs(RECORD_ROOT);
        SetFolder(RECORD_DEFAULT_FOLDER);
        std::string folder = RECORD_DEFAULT_FOLDER;
        if (c == 1) {
            File("STA1/old.tlb", 10, kDay - 1);
        } else if (c == 2) {
            WriteFile(RECORD_ROOT "/elsewhere/STA1/a.tlb", "x");
            // The file behind the link is inside the window, so the reply is empty because of the
            // link alone.
            SetTime(RECORD_ROOT "/elsewhere/STA1/a.tlb", kDay + 1);
            ASSERT_EQ(symlink(Real(RECORD_ROOT "/elsewhere").c_str(), Real(RECORD_ROOT "/1-record1").c_str()), 0);
        } else if (c == 3) {
            SetFolder("../app");
            folder = "";
        }
        EXPECT_EQ(log_recordfile(kDay, kDay + 86399), 0);
        std::vector<RecFrame> f = RecFramesCut(DrainReplies());
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].id, 1312);
        EXPECT_TRUE(f[0].header_ok && f[0].crc_ok);
        // Total 0, count 0, name length, name, station number 0. The length argument is needed
        // because the literal would otherwise end at its first zero byte. For the default folder
        // this makes 2 + 1 + 9 + 1 = 13 bytes; the refused name is sent as empty, leaving four
        // zeros.
        std::string want = std::string("\0\0", 2) + (char)folder.size() + folder + std::string(1, '\0');
        EXPECT_EQ(f[0].payload, want);
    }
}

// The builders on their own: an entry that does not fit is refused, and a
// message without room for its CRC is not sent.
TEST_F(RecordMsgTest, BuildersRefuseWhatDoesNotFit)
{
    char *msg = nullptr;
    // The fixed part is 28 bytes of header, 3 before the folder name, 1 for "F", 2 before the
    // station name, 1 for "S", then 1 and 8: 44. An entry is a length byte, the name "a", a 4-byte
    // size and an 8-byte time: 14.
    const int fixed = 28 + 3 + 1 + 2 + 1 + 1 + 8, entry = 1 + 1 + 4 + 8;
    ASSERT_EQ(log_recordmsg_init(&msg, fixed + entry + 4, 1, 1, 1, "F", 1, 1, "S", 1, 5000), fixed);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(add_recordfile_info(msg, fixed + entry - 1, fixed, 1, "a", 1, 2), 0); // one byte short
    // The builders return the offset at which the next entry goes, here 44 + 14 = 58, and 0 for a
    // refusal.
    int end = add_recordfile_info(msg, fixed + entry, fixed, 1, "a", 7, 9000);
    ASSERT_EQ(end, fixed + entry);
    EXPECT_EQ(snd_record_file_msg(msg, end + 3, end), 0); // no room for the CRC: kept
    EXPECT_EQ(snd_record_file_msg(msg, end + 4, end), end + 4);
    std::vector<RecFileList> l = Lists();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].folder, "F");
    EXPECT_EQ(l[0].station, "S");
    EXPECT_EQ(l[0].sta_time, 5000);
    ASSERT_EQ(l[0].files.size(), 1u);
    EXPECT_EQ(l[0].files[0].size, 7u);
    EXPECT_EQ(l[0].files[0].time_ms, 9000);

    // A folder name of 30 needs 28 + 3 + 30 + 2 + 1 + 8 = 72 bytes, more than the 40 given, and
    // the old pointer is overwritten with null.
    EXPECT_EQ(log_recordmsg_init(&msg, 40, 1, 1, 30, std::string(30, 'F').c_str(), 1, 0, "", 1, 0), 0);
    EXPECT_EQ(msg, nullptr);
}

// Two command threads asking for different windows at the same time each
// get the files of their own window.
TEST_F(RecordMsgTest, ConcurrentRequestsKeepTheirWindows)
{
    // Each window holds a file of one station only, so each request yields exactly one message and
    // a mixed-up window changes the counts.
    File("EARLY/e.tlb", 1, kDay + 10);
    File("LATE/l.tlb", 1, kDay + 5 * 86400);
    const int kRuns = 40;
    std::thread a([] {
        for (int i = 0; i < kRuns; i++)
            log_recordfile(kDay, kDay + 86399);
    });
    std::thread b([] {
        for (int i = 0; i < kRuns; i++)
            log_recordfile(kDay + 5 * 86400, kDay + 5 * 86400 + 86399);
    });
    a.join();
    b.join();
    std::map<std::string, int> seen;
    for (const RecFileList &l : Lists()) {
        ASSERT_EQ(l.files.size(), 1u);
        EXPECT_EQ(l.total, 1);
        seen[l.station + "/" + l.files[0].name]++;
    }
    EXPECT_EQ(seen["EARLY/e.tlb"], kRuns);
    EXPECT_EQ(seen["LATE/l.tlb"], kRuns);
    // Looking up a missing key above would have added it with 0, which the two count checks catch;
    // this one rules out a third name.
    EXPECT_EQ(seen.size(), 2u);
}

} // namespace
