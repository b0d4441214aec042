/*
 * Checks the three keyed shared-memory segments (configuration, GNSS, monitor) and the semaphore
 * that guards each one. Most tests call InitSharedMemory first, then move items through the get
 * and set calls and compare the result with the raw bytes of the attached segment. Row tables
 * carry segment number, item id, byte offset and width, so a single loop can cover the items of
 * all three segments. Locking and layout are also checked from outside the process, through forked
 * children and a web peer that addresses fields by byte offset. The last test runs the bounded
 * text copy on plain buffers, without a segment.
 */
#include "common/sharedmemory/sharedmemory.h"

#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/test_root.h"
#include "support/web_peer.h"

namespace {

// Rows run configuration, GNSS, monitor; column 0 is the segment key and column 1 the semaphore
// key. The creation test indexes this table together with its id arrays, so the row order must
// match theirs. PlatIpcKey maps these constants to the keys really in use.
const int kKeys[3][2] = {
    {SHM_CONFIG_KEY, SEM_CONFIG_KEY},
    {SHM_GNSS_KEY, SEM_GNSS_KEY},
    {SHM_MONITOR_KEY, SEM_MONITOR_KEY},
};

class SharedMemoryTest : public TestRoot {
protected:
    // TestRoot gives this process keys of its own and removes what is at
    // them; its teardown detaches the segments.
    void SetUp() override
    {
        TestRoot::SetUp();
        // Runs after the base set-up because the keys belonging to this process are chosen there.
        // Each test therefore starts with nothing at its keys, and InitSharedMemory has to create
        // the segments.
        RemoveOwnIpc();
    }
    void TearDown() override
    {
        // A failed ASSERT returns from the test body before its own alarm(0). Cancelling here
        // keeps a pending SIGALRM from killing a later test.
        alarm(0);
        TestRoot::TearDown();
    }
};

// Gives 1 while the lock is free and 0 while it is held. A failed semctl gives -1, which cannot be
// mistaken for either.
int SemValue(int sem)
{
    return semctl(sem, 0, GETVAL);
}

// ---- the web-configuration peer ------------------------------------------------

std::string ReadLine(int fd)
{
    // Reading one byte at a time leaves what follows the newline in the descriptor for a later
    // reader. End of file or a read error also ends the line, and the text so far is returned
    // without its newline.
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// ---- layout and creation -------------------------------------------------------------

TEST_F(SharedMemoryTest, CreatesKeyedSegmentsAndSemaphoresForOwnerAndGroupOnly)
{
    ASSERT_EQ(InitSharedMemory(), 0);
    const int shm_ids[3] = {KorvoConfig.shm_id, KorvoGNSS.shm_id, KorvoMonitor.shm_id};
    const int sems[3] = {KorvoConfig.sem, KorvoGNSS.sem, KorvoMonitor.sem};
    // Literal sizes, because another process relies on the same layout. The last items in kItems
    // end at 6880 (6240 + 640), 12929 (12824 + 105) and 17490 (17489 + 1), each inside its
    // segment.
    const size_t sizes[3] = {7392, 12936, 17496};
    for (int i = 0; i < 3; i++) {
        struct shmid_ds ds;
        ASSERT_EQ(shmctl(shm_ids[i], IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_perm.__key, PlatIpcKey(kKeys[i][0]));
        // The kernel keeps status flags above the permission bits of this field, so the mask
        // leaves only the nine access bits.
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
        EXPECT_EQ(ds.shm_segsz, sizes[i]);

        struct semid_ds sds;
        // On Linux the caller has to define this union itself; semctl takes it as the fourth
        // argument, and IPC_STAT fills the structure that buf points to.
        union {
            int val;
            struct semid_ds *buf;
        } arg;
        arg.buf = &sds;
        ASSERT_EQ(semctl(sems[i], 0, IPC_STAT, arg), 0);
        EXPECT_EQ(sds.sem_perm.__key, PlatIpcKey(kKeys[i][1]));
        EXPECT_EQ(sds.sem_perm.mode & 0777, 0660u);
        EXPECT_EQ(sds.sem_nsems, 1u);
        // A new semaphore must start at 1, meaning free. At 0 the first lock attempt would wait
        // with no holder to release it.
        EXPECT_EQ(SemValue(sems[i]), 1);
    }
    // para is a typed view of the attached address and not a copy, so tests may read and write
    // fields through it without a get or set call.
    EXPECT_EQ((void *)KorvoConfig.para, KorvoConfig.shm);
    EXPECT_EQ((void *)KorvoGNSS.para, KorvoGNSS.shm);
    EXPECT_EQ((void *)KorvoMonitor.para, KorvoMonitor.shm);
}

TEST_F(SharedMemoryTest, ASegmentThatCannotBeCreatedEndsTheProcess)
{
    // An older, smaller segment under the configuration key.
    ASSERT_GE(shmget(PlatIpcKey(SHM_CONFIG_KEY), 16, IPC_CREAT | 0600), 0);
    // Asking for 7392 bytes under a key whose segment has only 16 makes shmget fail. EXPECT_EXIT
    // runs the call in a child process, so the exit with code 1 leaves the test program running.
    EXPECT_EXIT(InitSharedMemory(), ::testing::ExitedWithCode(1), "shmget failed");
}

// ---- item tables ------------------------------------------------------------------------

struct SegOps {
    // Get and set share one shape across the three segments: item id first, then the caller's
    // buffer. The caller must supply as many bytes as the item is wide, since no length is passed.
    int (*get)(int, void *);
    int (*set)(int, const void *);
    size_t size;
};

unsigned char *SegBase(int seg)
{
    // The pointers are read on each call because InitSharedMemory sets them. The order must stay
    // that of kSegs and ItemRow::seg: configuration, GNSS, monitor.
    void *p[3] = {KorvoConfig.shm, KorvoGNSS.shm, KorvoMonitor.shm};
    return (unsigned char *)p[seg];
}

// Indexed by ItemRow::seg. The structure sizes bound the fills and whole-segment comparisons, so
// they must not exceed the size of the attached segment.
const SegOps kSegs[3] = {
    {GetReceiverConfigParaFromSharedMemory, SetReceiverConfigParaToSharedMemory, sizeof(ReceiverConfig)},
    {GetGNSSInfoFromSharedMemory, SetGNSSInfoToSharedMemory, sizeof(GNSSInfo)},
    {GetMonitorParaFromSharedMemory, SetMonitorParaToSharedMemory, sizeof(ReceiverMonitor)},
};

struct ItemRow {
    int seg; // 0 configuration, 1 GNSS, 2 monitor
    int id;
    // Bytes from the start of the segment, kept as plain numbers and not as offsetof. If a
    // structure member moves, the table disagrees with the code and the test fails instead of
    // following the change.
    size_t offset;
    size_t width;
    bool text; // GNSS text item: cut and NUL-terminated
};

// Offsets and widths as the web process knows them.
const ItemRow kItems[] = {
    {0, ENTRY_SERIAL_NUMBER, 0, 15, false},      {0, ENTRY_HARDWARE_VERSION, 15, 9, false},
    {0, ENTRY_SOFTWARE_VERSION, 24, 64, false},  {0, ENTRY_GNSS_VERSION, 88, 64, false},
    {0, ENTRY_RADIO_VERSION, 152, 64, false},    {0, ENTRY_DISPLAY_VERSION, 216, 64, false},
    {0, ENTRY_MOOTH_FLAG, 2112, 1, false},       {0, ENTRY_MASK_ANGLE, 2113, 4, false},
    {0, ENTRY_GPS_ENABLE, 2117, 1, false},       {0, ENTRY_BD2_ENABLE, 2118, 1, false},
    {0, ENTRY_BD3_ENABLE, 2119, 1, false},       {0, ENTRY_GLO_ENABLE, 2120, 1, false},
    {0, ENTRY_GAL_ENABLE, 2121, 1, false},       {0, ENTRY_SBAS_ENABLE, 2122, 1, false},
    {0, ENTRY_QZSS_ENABLE, 2123, 1, false},      {0, ENTRY_IRNSS_ENABLE, 2124, 1, false},
    {0, ENTRY_STATION_ID, 2133, 16, false},      {0, ENTRY_WORK_MODE, 792, 1, false},
    {0, ENTRY_DATA_LINK, 793, 1, false},         {0, ENTRY_RADIO_CONFIG, 1354, 28, false},
    {0, ENTRY_STATION_POS, 794, 48, false},      {0, ENTRY_RECORD_CONFIG, 1382, 448, false},
    {0, ENTRY_ANTENNA_INFO, 1830, 49, false},    {0, ENTRY_COM1_MSG_MANAGE, 3040, 640, false},
    {0, ENTRY_COM2_MSG_MANAGE, 3680, 640, false}, {0, ENTRY_TCP1_MSG_MANAGE, 4320, 640, false},
    {0, ENTRY_TCP2_MSG_MANAGE, 4960, 640, false}, {0, ENTRY_NS_MSG_MANAGE, 5600, 640, false},
    {0, ENTRY_RADIO_MSG_MANAGE, 6240, 640, false}, {0, ENTRY_COM1_CONFIG, 2100, 6, false},
    {0, ENTRY_COM2_CONFIG, 2106, 6, false},      {0, ENTRY_TCP1_CONFIG, 2217, 144, false},
    {0, ENTRY_TCP2_CONFIG, 2361, 144, false},    {0, ENTRY_NC_CONFIG, 2505, 262, false},
    {0, ENTRY_NS_CONFIG, 2767, 263, false},      {0, ENTRY_WLAN_CONFIG, 1879, 156, false},
    {0, ENTRY_BT_NAME_MAC, 2035, 65, false},     {0, ENTRY_CALL_CONFIG, 2149, 68, false},
    {0, ENTRY_BOARD_SBAS, 3030, 2, false},       {0, ENTRY_BOARD_PPP, 3032, 8, false},
    {0, ENTRY_AUTO_POWER_ON, 2125, 1, false},    {0, ENTRY_ANTHEIGHT, 2126, 4, false},
    {0, ENTRY_RTKDEADRECKON, 2130, 1, false},    {0, ENTRY_RTK_FIX_MODE, 2131, 1, false},
    {0, ENTRY_GNSS_DATA_SAVE, 2132, 1, false},
    {1, ENTRY_NMEA, 0, 128, true},               {1, ENTRY_M925A, 128, 8192, true},
    {1, ENTRY_TIMEA, 8320, 256, true},           {1, ENTRY_PSRDOPA, 8832, 256, true},
    {1, ENTRY_BESTPOSA, 8576, 256, true},        {1, ENTRY_GGA, 9088, 72, false},
    {1, ENTRY_ZDA, 9160, 12, false},             {1, ENTRY_M911, 9208, 3616, false},
    {1, ENTRY_M1874, 12824, 105, false},
    {2, ENTRY_ALL_SPACE, 4, 4, false},           {2, ENTRY_FREE_SPACE, 8, 4, false},
    {2, ENTRY_RECORD_STATE, 12, 1, false},       {2, ENTRY_CUR_POS, 16, 48, false},
    {2, ENTRY_FW_STATE, 64, 4, false},           {2, ENTRY_DELFILE, 68, 128, false},
    {2, ENTRY_BUFFTOBOARD, 196, 512, false},     {2, ENTRY_CALL_INFO, 708, 392, false},
    {2, ENTRY_WEB_UPDATE_OPTION, 1100, 4, false}, {2, ENTRY_STATION_STATE, 1104, 1, false},
    {2, ENTRY_NTRIP_SOURCELIST, 1105, 16384, false}, {2, ENTRY_NMEA_TYPE, 17489, 1, false},
};

// For each row, builds the image the whole segment should have after one set, compares all of it,
// then reads the item back. Comparing the full segment catches a wrong offset as well as a wrong
// width.
TEST_F(SharedMemoryTest, EachItemCopiesExactlyItsFieldBothWays)
{
    ASSERT_EQ(InitSharedMemory(), 0);
    for (const ItemRow &row : kItems) {
        SCOPED_TRACE("segment " + std::to_string(row.seg) + " item " + std::to_string(row.id));
        const SegOps &seg = kSegs[row.seg];
        unsigned char *base = SegBase(row.seg);
        // A known filler in each byte makes a stray write visible wherever it lands.
        memset(base, 0xEE, seg.size);

        // A text runs 72 bytes past its field (200 characters for ENTRY_NMEA).
        std::vector<unsigned char> in(row.width + 72);
        // Binary items get 1, 8, 15 and so on, a sequence that repeats only after 256 bytes, so a
        // shifted copy does not match. Text items get repeating letters with no NUL inside, so the
        // cut has to come from the field width.
        for (size_t i = 0; i < in.size(); i++)
            in[i] = row.text ? (unsigned char)('A' + i % 26) : (unsigned char)(i * 7 + 1);
        if (row.text)
            in.back() = '\0';

        // Starts as the filler and is changed only inside the field. For ENTRY_NMEA, bytes 0 to
        // 126 take the text and byte 127 becomes NUL, although the input runs on to index 199.
        std::vector<unsigned char> want(base, base + seg.size);
        memcpy(&want[row.offset], in.data(), row.width);
        if (row.text)
            want[row.offset + row.width - 1] = '\0';

        ASSERT_EQ(seg.set(row.id, in.data()), 0);
        ASSERT_EQ(memcmp(base, want.data(), seg.size), 0) << "set wrote outside the field";

        // Sixteen guard bytes follow the item, so a read that copies too much changes
        // out[row.width] and stays within the vector.
        std::vector<unsigned char> out(row.width + 16, 0xCC);
        ASSERT_EQ(seg.get(row.id, out.data()), 0);
        EXPECT_EQ(memcmp(out.data(), &want[row.offset], row.width), 0);
        EXPECT_EQ(out[row.width], 0xCC) << "get wrote past the item";

        // The width functions must agree with the table, which ties the length they report to the
        // number of bytes really copied.
        size_t (*width)(int) = row.seg == 0 ? ConfigItemWidth : row.seg == 1 ? GNSSItemWidth : MonitorItemWidth;
        EXPECT_EQ(width(row.id), row.width);
    }
}

TEST_F(SharedMemoryTest, ShortGnssTextClearsTheRestOfTheField)
{
    ASSERT_EQ(InitSharedMemory(), 0);
    // Longer than the 128-byte field, so the first write fills it with 127 characters and a NUL.
    // The short text that follows would leave old characters behind if only its own length were
    // copied.
    std::string longer(200, 'x');
    ASSERT_EQ(SetGNSSInfoToSharedMemory(ENTRY_NMEA, longer.c_str()), 0);
    ASSERT_EQ(SetGNSSInfoToSharedMemory(ENTRY_NMEA, "$GPGGA,1"), 0);
    char out[128];
    ASSERT_EQ(GetGNSSInfoFromSharedMemory(ENTRY_NMEA, out), 0);
    EXPECT_STREQ(out, "$GPGGA,1");
    // "$GPGGA,1" has 8 characters, so bytes 8 to 127 must be zero. The segment itself is checked
    // because a string comparison stops at the first NUL and would miss leftovers after it.
    for (size_t i = 8; i < sizeof(out); i++)
        ASSERT_EQ(KorvoGNSS.para->NMEA[i], '\0') << i;

    // A peer that fills the field to the end still gives a C string.
    memset(KorvoGNSS.para->TIMEA, 'T', sizeof(KorvoGNSS.para->TIMEA));
    char timea[256];
    ASSERT_EQ(GetGNSSInfoFromSharedMemory(ENTRY_TIMEA, timea), 0);
    // All 256 bytes in the segment are 'T', so the terminator can only come from the get call,
    // which gives up the last byte of the copy for it.
    EXPECT_EQ(strlen(timea), 255u);
}

// An id without a copyable item is not an error: both calls return 0 and leave the segment and the
// caller's buffer as they were. A caller cannot learn from the result that nothing was copied.
TEST_F(SharedMemoryTest, IdsOutsideTheTablesAndUpdateOptionCopyNothing)
{
    ASSERT_EQ(InitSharedMemory(), 0);
    const struct {
        int seg;
        int id;
    } cases[] = {{0, 45}, {0, 200}, {0, 255}, {1, 9}, {1, 255}, {2, ENTRY_UPDATE_OPTION}, {2, 13}, {2, 255}};
    // Larger than the biggest segment (17496 bytes), so even a mistaken copy of a whole segment
    // stays within the buffers and shows up as a failed comparison.
    std::vector<unsigned char> in(20000, 0x55);
    for (const auto &c : cases) {
        SCOPED_TRACE("segment " + std::to_string(c.seg) + " item " + std::to_string(c.id));
        const SegOps &seg = kSegs[c.seg];
        unsigned char *base = SegBase(c.seg);
        memset(base, 0xEE, seg.size);
        std::vector<unsigned char> before(base, base + seg.size);
        EXPECT_EQ(seg.set(c.id, in.data()), 0);
        EXPECT_EQ(memcmp(base, before.data(), seg.size), 0);
        std::vector<unsigned char> out(20000, 0xCC);
        EXPECT_EQ(seg.get(c.id, out.data()), 0);
        EXPECT_EQ(out, std::vector<unsigned char>(20000, 0xCC));
    }

    // The id is taken as a byte: 256 + 7 is ENTRY_MASK_ANGLE.
    uint32_t angle = 15, back = 0;
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(256 + ENTRY_MASK_ANGLE, &angle), 0);
    ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_MASK_ANGLE, &back), 0);
    EXPECT_EQ(back, 15u);
}

// ---- failures ----------------------------------------------------------------------------

TEST_F(SharedMemoryTest, NullBufferOrMissingSegmentFailsWithoutTakingTheLock)
{
    // InitSharedMemory has not run yet, so no segment is attached and the calls must return -1
    // without touching memory.
    uint32_t v = 0;
    EXPECT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_MASK_ANGLE, &v), -1);
    EXPECT_EQ(SetMonitorParaToSharedMemory(ENTRY_RECORD_STATE, &v), -1);
    EXPECT_EQ(SetMonitorOperate(33), -1);

    ASSERT_EQ(InitSharedMemory(), 0);
    // Hold all three: any attempt to lock again would hang (alarm ends it).
    ASSERT_EQ(semaphore_p(KorvoConfig.sem), 0);
    ASSERT_EQ(semaphore_p(KorvoGNSS.sem), 0);
    ASSERT_EQ(semaphore_p(KorvoMonitor.sem), 0);
    // SIGALRM ends the process by default, so a call that waits for a semaphore already held here
    // stops the run after 20 seconds.
    alarm(20);
    EXPECT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_MASK_ANGLE, nullptr), -1);
    EXPECT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_MASK_ANGLE, nullptr), -1);
    EXPECT_EQ(GetGNSSInfoFromSharedMemory(ENTRY_NMEA, nullptr), -1);
    EXPECT_EQ(SetGNSSInfoToSharedMemory(ENTRY_NMEA, nullptr), -1);
    // This id copies nothing and returns 0 with a valid buffer, yet a null buffer still gives -1:
    // the pointer is checked whatever the item.
    EXPECT_EQ(GetMonitorParaFromSharedMemory(ENTRY_UPDATE_OPTION, nullptr), -1);
    EXPECT_EQ(SetMonitorParaToSharedMemory(ENTRY_FREE_SPACE, nullptr), -1);
    EXPECT_EQ(GetMonitorOperate(nullptr), -1);
    alarm(0);
    EXPECT_EQ(semaphore_v(KorvoConfig.sem), 0);
    EXPECT_EQ(semaphore_v(KorvoGNSS.sem), 0);
    EXPECT_EQ(semaphore_v(KorvoMonitor.sem), 0);
}

TEST_F(SharedMemoryTest, FailedLockReportsMinusOneAndCopiesNothing)
{
    ASSERT_EQ(InitSharedMemory(), 0);
    // Written straight through para as a marker, so that the value can be checked later without
    // needing the lock.
    KorvoConfig.para->gnss_config.MaskAngle = 10;
    // Removing the semaphore set makes the next lock attempt fail while the segment stays
    // attached. The lock step is then the only thing that can cause the -1.
    ASSERT_EQ(semctl(KorvoConfig.sem, 0, IPC_RMID), 0);
    ASSERT_EQ(semctl(KorvoMonitor.sem, 0, IPC_RMID), 0);

    testing::internal::CaptureStderr();
    uint32_t out = 99, in = 20;
    EXPECT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_MASK_ANGLE, &out), -1);
    EXPECT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_MASK_ANGLE, &in), -1);
    EXPECT_EQ(SetMonitorOperate(33), -1);
    // This call returns the state itself, so a failed lock is reported as OP_FAILED and not as -1.
    // A caller cannot tell it from an operation that really failed.
    EXPECT_EQ(GetMonitorOperateState(), OP_FAILED);
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(out, 99u);
    uint32_t stored = KorvoConfig.para->gnss_config.MaskAngle; // packed: no reference
    EXPECT_EQ(stored, 10u);
    // A new segment is filled with zeros by the kernel, so 0 shows that the failed post of 33
    // never reached the mailbox.
    EXPECT_EQ(KorvoMonitor.para->op.OperateEntry, 0);
    EXPECT_NE(err.find("P operation"), std::string::npos) << err;
}

// Written by a signal handler and read by the test body, which calls for a type that is accessed
// in one piece and not cached.
volatile sig_atomic_t g_alarms;
void CountAlarm(int)
{
    g_alarms = g_alarms + 1;
}

// The lock is held for 300 ms while a 20 ms timer interrupts the waiter's
// semaphore wait again and again. The handler itself may run late (a thread
// sanitizer runs handlers at its next intercepted call), so only one run
// is counted; the interruptions happen in the kernel either way.
TEST_F(SharedMemoryTest, WaitInterruptedBySignalsStillGetsTheLock)
{
    ASSERT_EQ(InitSharedMemory(), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The lock is taken before the byte goes into the pipe. Once the parent's read returns,
        // the semaphore is known to be held and the parent's get must wait.
        semaphore_p(KorvoConfig.sem);
        char c = 'x';
        (void)!write(ready[1], &c, 1);
        usleep(300 * 1000);
        KorvoConfig.para->gnss_config.MaskAngle = 42; // only seen by a waiter
        semaphore_v(KorvoConfig.sem);
        // Leaves without running exit handlers or the test framework's end-of-run work, which
        // belong to the parent.
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);

    struct sigaction sa, old;
    memset(&sa, 0, sizeof(sa));
    // The cleared structure sets no SA_RESTART, and Linux does not restart semaphore waits in any
    // case. The wait returns EINTR on each signal, and the lock code has to try again.
    sa.sa_handler = CountAlarm;
    sigaction(SIGALRM, &sa, &old);
    // First expiry and repeat are both 20000 microseconds, so a 300 ms hold spans about 15 ticks.
    struct itimerval tick = {{0, 20000}, {0, 20000}}, stop = {{0, 0}, {0, 0}};
    g_alarms = 0;
    setitimer(ITIMER_REAL, &tick, nullptr);
    uint32_t angle = 0;
    int ret = GetReceiverConfigParaFromSharedMemory(ENTRY_MASK_ANGLE, &angle);
    // The timer stops before the old action is restored. In the other order, a tick could arrive
    // under the default action and end the process.
    setitimer(ITIMER_REAL, &stop, nullptr);
    sigaction(SIGALRM, &old, nullptr);

    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : {ready[0], ready[1]})
        close(fd);
    EXPECT_GE(g_alarms, 1);
    EXPECT_EQ(ret, 0);
    // The child stores 42 only at the end of its hold, so any other value means the get returned
    // without owning the lock.
    EXPECT_EQ(angle, 42u);
}

// Initialising must set the semaphore to 1 only when it creates it. Doing so on an existing set
// would free a lock that someone holds and let two processes write at once.
TEST_F(SharedMemoryTest, SecondInitialiserLeavesAHeldSemaphoreAlone)
{
    ASSERT_EQ(InitSharedMemory(), 0);
    ASSERT_EQ(semaphore_p(KorvoConfig.sem), 0);

    int res[2];
    ASSERT_EQ(pipe(res), 0);
    alarm(20);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child inherits the keys of this process, so this call finds the existing segments
        // and semaphores and must attach to them.
        InitSharedMemory();
        int vals[4] = {SemValue(KorvoConfig.sem), SemValue(KorvoGNSS.sem), SemValue(KorvoMonitor.sem),
                       KorvoConfig.sem};
        (void)!write(res[1], vals, sizeof(vals));
        _exit(0);
    }
    // The -9 entries are values that semctl cannot return, so an unfilled slot stands out.
    int vals[4] = {-9, -9, -9, -9};
    // The parent keeps the write end open too, so a child that dies before writing gives no end of
    // file here. The alarm set above then ends the wait.
    ASSERT_EQ(read(res[0], vals, sizeof(vals)), (ssize_t)sizeof(vals));
    int status = 0;
    waitpid(pid, &status, 0);
    alarm(0);
    close(res[0]);
    close(res[1]);

    EXPECT_EQ(vals[3], KorvoConfig.sem) << "the second process attached another set";
    EXPECT_EQ(vals[0], 0) << "held semaphore was reset";
    EXPECT_EQ(vals[1], 1);
    EXPECT_EQ(vals[2], 1);
    EXPECT_EQ(SemValue(KorvoConfig.sem), 0);
    EXPECT_EQ(semaphore_v(KorvoConfig.sem), 0);
    EXPECT_EQ(SemValue(KorvoConfig.sem), 1);
}

// ---- mailbox and the web peer ---------------------------------------------------------------

TEST_F(SharedMemoryTest, MailboxPostsExecuteAndClearKeepsTheState)
{
    ASSERT_EQ(InitSharedMemory(), 0);
    Operate op = {0, 0};
    // One call posts both the entry and OP_EXE, so a reader that takes the lock never finds a new
    // entry beside an old state.
    ASSERT_EQ(SetMonitorOperate(33), 0);
    ASSERT_EQ(GetMonitorOperate(&op), 0);
    EXPECT_EQ(op.OperateEntry, 33);
    EXPECT_EQ(op.OperateState, OP_EXE);
    EXPECT_EQ(GetMonitorOperateState(), OP_EXE);

    ASSERT_EQ(SetMonitorOperateState(OP_SUCCESS), 0);
    // Only the entry goes back to 0. The state stays at OP_SUCCESS, so the result can still be
    // read after the mailbox is free for another request.
    ASSERT_EQ(ClearMonitorOperate(), 0);
    ASSERT_EQ(GetMonitorOperate(&op), 0);
    EXPECT_EQ(op.OperateEntry, 0);
    EXPECT_EQ(op.OperateState, OP_SUCCESS);

    ASSERT_EQ(SetMonitorOperateState(OP_FAILED), 0);
    EXPECT_EQ(GetMonitorOperateState(), OP_FAILED);
}

TEST_F(SharedMemoryTest, WebPeerSeesOurItemsAndWeSeeItsWritesAndPosts)
{
    ASSERT_EQ(InitSharedMemory(), 0);
    uint32_t angle = 15;
    // 1234.5 has an exact float representation, so the peer prints it back without rounding.
    float free_mib = 1234.5f;
    NtripClientConfig nc;
    memset(&nc, 0, sizeof(nc));
    strcpy(nc.MountPoint, "RTCM32");
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_MASK_ANGLE, &angle), 0);
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_NC_CONFIG, &nc), 0);
    ASSERT_EQ(SetGNSSInfoToSharedMemory(ENTRY_NMEA, "$GPGGA,123519.00,4807.038,N"), 0);
    ASSERT_EQ(SetMonitorParaToSharedMemory(ENTRY_FREE_SPACE, &free_mib), 0);
    ASSERT_EQ(SetMonitorOperate(21), 0);

    // Commands read action, segment, byte offset, format and, for set, a value. "<I" is a
    // little-endian 32-bit integer and "64s" a 64-byte text. Offset 2113 is the mask angle; 2702
    // is the mount point, 197 bytes into the record that starts at 2505.
    std::string out = WebPeerRun({
        "get:cfg:2113:<I",
        "get:cfg:2702:64s",
        "get:gnss:0:128s",
        "get:mon:8:<f",
        "get:mon:0:B",
        "get:mon:1:b",
        "set:cfg:792:B:1",
        "set:cfg:2126:<I:1800",
        "set:cfg:2133:16s:BASE01",
        "set:gnss:8832:256s:#PSRDOPA,COM1,0",
        "set:mon:12:B:1",
        "set:mon:1100:<I:3",
        "set:mon:68:128s:/mnt/mmc/a.dat",
        "lock:mon",
        "set:mon:0:B:32",
        "set:mon:1:b:2",
        "unlock:mon",
    });
    // Only get and lock print a line; set and unlock are silent. State 2 at offset 1 is OP_EXE as
    // posted together with entry 21.
    EXPECT_EQ(out,
              "cfg:2113=15\n"
              "cfg:2702=RTCM32\n"
              "gnss:0=$GPGGA,123519.00,4807.038,N\n"
              "mon:8=1234.5\n"
              "mon:0=21\n"
              "mon:1=2\n"
              "locked mon\n");

    uint8_t mode = 0;
    uint32_t height = 0, option = 0;
    // Each buffer has exactly the width of its item. A configuration item gets no forced
    // terminator, so station reads as a string only because "BASE01" is shorter than 16 bytes.
    char station[16], psrdop[256], del[128];
    uint8_t rec = 0;
    ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_WORK_MODE, &mode), 0);
    ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_ANTHEIGHT, &height), 0);
    ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_STATION_ID, station), 0);
    ASSERT_EQ(GetGNSSInfoFromSharedMemory(ENTRY_PSRDOPA, psrdop), 0);
    ASSERT_EQ(GetMonitorParaFromSharedMemory(ENTRY_RECORD_STATE, &rec), 0);
    ASSERT_EQ(GetMonitorParaFromSharedMemory(ENTRY_WEB_UPDATE_OPTION, &option), 0);
    ASSERT_EQ(GetMonitorParaFromSharedMemory(ENTRY_DELFILE, del), 0);
    EXPECT_EQ(mode, STATION_MODE);
    EXPECT_EQ(height, 1800u);
    EXPECT_STREQ(station, "BASE01");
    EXPECT_STREQ(psrdop, "#PSRDOPA,COM1,0");
    EXPECT_EQ(rec, 1);
    EXPECT_EQ(option, 3u);
    EXPECT_STREQ(del, "/mnt/mmc/a.dat");

    Operate op = {0, 0};
    ASSERT_EQ(GetMonitorOperate(&op), 0);
    // The peer wrote entry and state as two separate bytes, but while holding the monitor lock, so
    // GetMonitorOperate sees them as a pair.
    EXPECT_EQ(op.OperateEntry, 32);
    EXPECT_EQ(op.OperateState, OP_EXE);
    ASSERT_EQ(SetMonitorOperateState(OP_COMPLETE), 0);
    ASSERT_EQ(ClearMonitorOperate(), 0);
    // OP_COMPLETE is stored as 0, so after the clear both mailbox bytes read as zero from the
    // peer's side.
    EXPECT_EQ(WebPeerRun({"get:mon:0:B", "get:mon:1:b"}), "mon:0=0\nmon:1=0\n");
}

TEST_F(SharedMemoryTest, ItemCopyWaitsWhileThePeerHoldsTheSemaphore)
{
    ASSERT_EQ(InitSharedMemory(), 0);
    WebPeerProc p = WebPeerStart({"lock:cfg", "sleep:300", "set:cfg:2113:<I:77", "unlock:cfg"});
    // Waiting for this line ensures the peer owns the lock before the get starts; otherwise the
    // get could finish first and return 0. The peer stores 77 only after its 300 ms pause.
    ASSERT_EQ(ReadLine(p.out), "locked cfg");
    uint32_t angle = 0;
    EXPECT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_MASK_ANGLE, &angle), 0);
    EXPECT_EQ(angle, 77u) << "read while the peer held the lock";
    std::string rest;
    EXPECT_EQ(WebPeerFinish(p, &rest), 0) << rest;
}

// ---- item readers ---------------------------------------------------------------------------

// Texts are fixed-width fields that need not end in a NUL; one-byte reads
// never take a wider item into their byte.
TEST_F(SharedMemoryTest, ConfigTextAndByteReaders)
{
    ASSERT_EQ(InitSharedMemory(), 0);
    // Copied directly into the segment so that all 15 bytes are letters and the reader must supply
    // the terminator itself.
    memcpy(KorvoConfig.para->device_info.serial_number, "ABCDEFGHIJKLMNO", 15); // no NUL
    memcpy(KorvoConfig.para->device_info.display_version, std::string(64, 'v').data(), 64);
    char out[80];
    memset(out, '#', sizeof(out));
    EXPECT_EQ(GetReceiverConfigText(ENTRY_SERIAL_NUMBER, out, sizeof(out)), 15);
    EXPECT_STREQ(out, "ABCDEFGHIJKLMNO");
    // The result is the number of characters stored, not the field width: a 10-byte buffer holds 9
    // letters and the NUL.
    EXPECT_EQ(GetReceiverConfigText(ENTRY_SERIAL_NUMBER, out, 10), 9);
    EXPECT_STREQ(out, "ABCDEFGHI");
    EXPECT_EQ(GetReceiverConfigText(ENTRY_DISPLAY_VERSION, out, sizeof(out)), 64);
    EXPECT_EQ(std::string(out), std::string(64, 'v'));
    // Records are too wide for a text; unknown items have none.
    for (int item : {(int)ENTRY_COM1_MSG_MANAGE, 200}) {
        // On failure the buffer still becomes an empty string, so text from an earlier call cannot
        // be taken for this item.
        EXPECT_EQ(GetReceiverConfigText(item, out, sizeof(out)), -1) << item;
        EXPECT_STREQ(out, "") << item;
    }
    EXPECT_EQ(GetReceiverConfigText(ENTRY_SERIAL_NUMBER, nullptr, 4), -1);

    uint8_t link = DATALINK_BY_PHONE;
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_DATA_LINK, &link), 0);
    EXPECT_EQ(GetReceiverConfigU8(ENTRY_DATA_LINK), DATALINK_BY_PHONE);
    // 0 is both a valid value and the answer for an item that is too wide, unknown or not
    // attached, so callers cannot detect failure from it.
    EXPECT_EQ(GetReceiverConfigU8(ENTRY_SERIAL_NUMBER), 0); // 15 bytes wide
    EXPECT_EQ(GetReceiverConfigU8(200), 0);
    // Detaching takes the segments away from this process, and both readers must then fall back to
    // their failure results without using the old address.
    DetachSharedMemory();
    EXPECT_EQ(GetReceiverConfigU8(ENTRY_DATA_LINK), 0);
    EXPECT_EQ(GetReceiverConfigText(ENTRY_SERIAL_NUMBER, out, sizeof(out)), -1);
}

// A hot-path reader peeks a flag without the semaphore while a command
// writes the whole record: it sees one of the two values, never a torn or
// unordered store (the ThreadSanitizer build checks the latter).
TEST_F(SharedMemoryTest, PeekedByteIsWholeWhileTheRecordIsWritten)
{
    ASSERT_EQ(InitSharedMemory(), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        EthTCPConfig cfg;
        memset(&cfg, 0, sizeof(cfg));
        for (int i = 0; i < 2000; i++) {
            // Enable alternates between 0 and 1 while the whole 144-byte record is rewritten, so
            // these are the only two values a correct peek can return.
            cfg.Enable = (uint8_t)(i % 2);
            ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_TCP1_CONFIG, &cfg), 0);
        }
        done = true;
    });
    int other = 0;
    while (!done) {
        // Takes the item and a byte position within it, and does not wait for the lock that the
        // writer keeps taking.
        int v = PeekReceiverConfigByte(ENTRY_TCP1_CONFIG, offsetof(EthTCPConfig, Enable));
        if (v != 0 && v != 1)
            other++;
    }
    // The writer has to finish before teardown detaches the segment it writes to.
    writer.join();
    EXPECT_EQ(other, 0);
}

// ---- text helper ---------------------------------------------------------------------------

TEST(ShmCopyText, StopsAtTheFieldEndAndTheBufferEnd)
{
    const struct {
        // width is the number of bytes in the field and dstlen the room in the destination; the
        // copy ends at a NUL, at the width, or one byte short of dstlen, whichever comes first.
        const char *field;
        size_t width;
        size_t dstlen;
        const char *want;
    } cases[] = {
        {"abc\0\0\0\0\0", 8, 16, "abc"},
        {"ABCDEFGH", 8, 16, "ABCDEFGH"}, // field without a NUL
        {"ABCDEFGH", 8, 4, "ABC"},
        {"ABCDEFGH", 8, 1, ""},
    };
    for (const auto &c : cases) {
        // Exactly the field's bytes on the heap: a read past them is caught.
        std::vector<char> field(c.field, c.field + c.width);
        std::vector<char> dst(c.dstlen, '#');
        // The result is the length of the stored text. With dstlen 4, "ABCDEFGH" gives 3 and
        // "ABC"; with dstlen 1 only the NUL fits and the result is 0.
        EXPECT_EQ(ShmCopyText(dst.data(), dst.size(), field.data(), c.width), (int)strlen(c.want));
        EXPECT_STREQ(dst.data(), c.want);
    }
    char dst[4];
    EXPECT_EQ(ShmCopyText(nullptr, 4, "abc", 3), -1);
    // A destination of length 0 has no room even for the NUL, so it is refused like a null
    // pointer.
    EXPECT_EQ(ShmCopyText(dst, 0, "abc", 3), -1);
}

} // namespace
