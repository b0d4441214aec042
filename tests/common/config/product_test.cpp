/*
 * Checks how a hardware version and a serial number select a product row, and what the unit
 * derives from that row. The table tests call the lookup functions directly. The fixture tests
 * store both items in shared memory, run DevDetect and compare the getters, the antenna name and
 * the board kind file; the volume label is tested from the stored version alone, without
 * DevDetect. The last fixture adds a USB terminal, a fake clock and a stop hook, so that DevDetect
 * can wait on its own thread while the test releases it through the flags in SetDevCtrl.
 */
#include <sys/stat.h>
#include "common/config/product.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/sharedmemory/sharedmemory.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/pty.h"
#include "support/fake_clock.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

TEST(ProductTable, IdentificationByHardwareVersionAndSerialNumber)
{
    struct Case {
        const char *hw;
        const char *sn;
        // Expected row, or -1 when either string is refused. Both must pass: "TM5R07" matches row
        // 16, yet with an 8-character serial number the result is -1.
        int row;
    } cases[] = {
        {"TM5R07", "A12345678", 16},
        {"TM5R07AB", "A12345678", 16}, // characters after the prefix
        {"P52XY", "A12345678", 1},
        {"TM5R14", "A12345678", 26},
        {"P3", "A12345678", -1},       // shorter than every prefix
        {"TM5R1", "A12345678", -1},
        {"tm5r07", "A12345678", -1},   // case-sensitive
        {"", "A12345678", -1},
        {nullptr, "A12345678", -1},
        {"TM5R07", "A1234567", -1},    // 8 characters
        {"TM5R07", "A123456789", -1},  // 10 characters
        {"TM5R07", "", -1},
        {"TM5R07", nullptr, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DevIdentifyRow(c.hw, c.sn), c.row) << (c.hw ? c.hw : "null") << " " << (c.sn ? c.sn : "null");

    // The board kind needs no serial number, and characters after the prefix are ignored here too.
    EXPECT_EQ(CheckHwValid("TM5R12XY"), VKP52_BOARD);
    EXPECT_EQ(CheckHwValid("P77"), VHQ31_BOARD);
    EXPECT_EQ(CheckHwValid("P31"), VKP47_BOARD);
    EXPECT_EQ(CheckHwValid("ZZZ"), NULL_DEV);
    EXPECT_EQ(CheckHwValid(nullptr), NULL_DEV);
}

TEST(ProductTable, FirstMatchingRowWins)
{
    DevCharacterStatus_t table[3] = {};
    table[0].hw_num = "TM5Q";
    table[1].hw_num = "TM5R1";
    table[2].hw_num = "TM5R10";
    // "TM5R10" begins with the text of rows 1 and 2, and the earlier row wins although row 2 is
    // the longer match.
    EXPECT_EQ(DevFindRow(table, 3, "TM5R10"), 1);
    EXPECT_EQ(DevFindRow(table, 3, "TM5R2"), -1);
    std::swap(table[1], table[2]);
    EXPECT_EQ(DevFindRow(table, 3, "TM5R10"), 1);
    // "TM5R11" misses "TM5R10" at index 1 and falls through to "TM5R1" at index 2. A longer prefix
    // must therefore stand above a shorter one that it begins with, or it is unreachable.
    EXPECT_EQ(DevFindRow(table, 3, "TM5R11"), 2);
}

class ProductTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        InitSharedMemory();
        // DevDetect writes the board kind file into this directory.
        MakeDirs("/app");
    }
    // Writes the two provisioning items as the commands store them: the
    // fields are fixed-width and need not end with a NUL.
    static void Provision(const char *hw, const char *sn)
    {
        char hwf[9] = {0};
        char snf[15] = {0};
        // No terminator is copied and the length is capped at the field: "TM5R12" leaves three
        // zero bytes of the nine, while a 15-character serial number fills its field completely.
        memcpy(hwf, hw, std::min(strlen(hw), sizeof(hwf)));
        memcpy(snf, sn, std::min(strlen(sn), sizeof(snf)));
        // A failing ASSERT_EQ returns without a value, so this helper has to stay void.
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_HARDWARE_VERSION, hwf), 0);
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_SERIAL_NUMBER, snf), 0);
    }
    static std::string AntennaType()
    {
        AntennaConfig ant;
        GetReceiverConfigParaFromSharedMemory(ENTRY_ANTENNA_INFO, &ant);
        // One byte more than the stored field, so that a name filling it completely still gets its
        // terminator.
        char text[sizeof(ant.CurAntType) + 1];
        ShmCopyText(text, sizeof(text), ant.CurAntType, sizeof(ant.CurAntType));
        return text;
    }
};

TEST_F(ProductTest, GettersOfTheIdentifiedRow)
{
    // Before detection the name is a null pointer while the hardware version is an empty string,
    // so callers must test the name before using it as text.
    EXPECT_EQ(DevProductName(), nullptr);
    EXPECT_STREQ(DevHwNum(), "");
    EXPECT_EQ(GetDevType(), NULL_DEV);
    EXPECT_EQ(DevProductPid(), 0);

    struct Row {
        const char *hw;
        int pid;
        const char *name;
        int type;
        uint8_t flags[8]; // Ins Radio Lcd net ext laser base camera
        double ant[3];
        int ins, company;
        const char *company_name;
        int radio, beidou, sounder, gnss_pid, web_pid, screen_pid;
    } rows[] = {
        {"TM5Q01", 12814, "Lumio", VHQ31_BOARD, {1, 0, 0, 1, 0, 1, 1, 2}, {0.0449, 0.0542, 0.1586},
         1, 0, "KESTGEO", 2, 1, 0, 1043, 5804, 4006},
        {"TM5R15", 3021, "Z41", VKP47_BOARD, {1, 1, 1, 1, 1, 0, 1, 0}, {0.0668, 0.0201, 0.0581},
         2, 0, "KESTGEO", 2, 0, 1, 1043, 5804, 4006},
        {"TM5R17", 14006, "Ardent", VKP47_BOARD, {1, 1, 1, 0, 0, 1, 1, 3}, {0.0668, 0.0201, 0.0581},
         1, 0, "KESTGEO", 2, 0, 0, 1049, 5804, 4006},
        {"TM5W01A", 12813, "Q27 Lumen", VKP47_BOARD, {1, 1, 0, 0, 0, 1, 1, 3}, {0.0668, 0.0201, 0.0581},
         1, 3, "Torvell", 2, 0, 0, 1043, 5811, 4808},
        {"TM5R12", 22000, "J6", VKP52_BOARD, {1, 1, 0, 0, 0, 1, 0, 3}, {0.0558, 0.0172, 0.0566},
         1, 2, "Pro Lyn", 2, 0, 0, 1043, 5809, 4006},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.hw);
        // A longer old antenna name must not leave a tail.
        AntennaConfig ant;
        GetReceiverConfigParaFromSharedMemory(ENTRY_ANTENNA_INFO, &ant);
        memset(ant.CurAntType, 'X', sizeof(ant.CurAntType));
        // Detection may replace only the antenna name; this height has to come through unchanged.
        ant.High = 1.25;
        SetReceiverConfigParaToSharedMemory(ENTRY_ANTENNA_INFO, &ant);

        Provision(r.hw, "AB1234567");
        // Both items are valid, so this returns without waiting. It runs once per row in the same
        // process, so each run must replace all that the previous one set.
        DevDetect();
        EXPECT_EQ(DevProductPid(), r.pid);
        EXPECT_STREQ(DevProductName(), r.name);
        EXPECT_EQ(GetDevType(), r.type);
        // The order must follow the flags column of the table above; two swapped getters would go
        // unnoticed in rows where their values agree.
        uint8_t got[8] = {DevCheckIns(),   DevCheckRadio(), DevCheckLcd(),         DevCheckNet(),
                          DevExtRadio(), DevCheckLaser(), DevCheckBaseStation(), GetCameraFeature()};
        EXPECT_EQ(std::vector<uint8_t>(got, got + 8), std::vector<uint8_t>(r.flags, r.flags + 8));
        double para[3];
        GetAntennaPara(para);
        EXPECT_EQ(std::vector<double>(para, para + 3), std::vector<double>(r.ant, r.ant + 3));
        EXPECT_EQ(DevInsType(), r.ins);
        EXPECT_EQ(DevCampanyType(), r.company);
        EXPECT_STREQ(DevCampanyTypeName(), r.company_name);
        EXPECT_EQ(GetDevRadioProtocol(), r.radio);
        EXPECT_EQ(DevCheckDanBeiDouDev(), r.beidou);
        EXPECT_EQ(IsBeiDouDev(), r.beidou != 0);
        EXPECT_EQ(DevCheckSounderSupport(), r.sounder);
        EXPECT_EQ(GetGNSSPID(), r.gnss_pid);
        EXPECT_EQ(GetWebPid(), r.web_pid);
        EXPECT_EQ(GetScreenPid(), r.screen_pid);
        // The filled field held no NUL, so a name stored without its terminator would show up here
        // with X characters behind it.
        EXPECT_EQ(AntennaType(), std::string(r.name) + "(NGS)");
        GetReceiverConfigParaFromSharedMemory(ENTRY_ANTENNA_INFO, &ant);
        // EXPECT_EQ takes its arguments by reference, which cannot bind to a packed field, hence
        // the local copy.
        double high = ant.High; // packed record
        EXPECT_EQ(high, 1.25);
        // Stays 0 because nothing had to be entered again; the waiting test below sees 1.
        EXPECT_EQ(SetDevCtrl.rewrite_flag.load(), 0);
    }

    // The camera start-up narrows the bits to the cameras it found.
    SetCameraFeature(GetCameraFeature() & CAMERA_BOTTOM);
    // The last row left the value at 3, so this also shows that the setter overrides what the
    // table gave.
    EXPECT_EQ(GetCameraFeature(), CAMERA_BOTTOM);
}

TEST_F(ProductTest, BoardKindFileIsRewrittenWhole)
{
    // Longer than the new text, so a write that did not truncate the file would leave a tail.
    WriteFile("/app/CW221X.ini", "devType:1\r\nleft over from an older text\r\n");
    Provision("TM5R12", "AB1234567");
    DevDetect();
    EXPECT_EQ(ReadFile("/app/CW221X.ini"), "devType:2\r\n"); // VKP52 is kind 2 for the fuel gauge

    // Drops whatever DevDetect logged, so the empty log below speaks for SetDevType2File alone: it
    // writes the file without running a command.
    HostClearCommandLog();
    SetDevType2File(VKP47_BOARD);
    EXPECT_EQ(ReadFile("/app/CW221X.ini"), "devType:1\r\n");
    EXPECT_TRUE(HostCommandLog().empty());
}

TEST_F(ProductTest, VolumeLabelByHardwareVersion)
{
    struct Case {
        const char *hw;
        const char *label;
    } cases[] = {
        {"TM5R10", "UDISK"},  {"TM5R11", "UDISK"},  {"TM5R12", "U-DISK"},
        {"TM5W01", "U_DISK"}, {"TM5W02X", "U_DISK"}, {"TM5R07", "TALESO_DISK"}, {"", "TALESO_DISK"},
    };
    for (const Case &c : cases) {
        // DevDetect is not run and the serial number is empty: the label depends on the stored
        // version only, and an empty version gets the default label.
        Provision(c.hw, "");
        HostClearCommandLog();
        FormatEmmc();
        // The whole log is compared, so the unmount must come first and no further command may
        // run.
        std::vector<std::string> want = {
            "umount -lf /dev/mmcblk0p9",
            std::string("mkfs.vfat -n ") + c.label + " /dev/mmcblk0p9",
        };
        EXPECT_EQ(HostCommandLog(), want) << c.hw;
        struct stat st;
        EXPECT_EQ(stat(Real("/mnt/mmc/mmcblk0/1-record1").c_str(), &st), 0);
    }
}

// Atomic because the hook runs on the DevDetect thread while the test reads the count.
std::atomic<int> g_reboots{0};

void RecordStop(const char *what)
{
    if (strcmp(what, "reboot") == 0)
        g_reboots++;
}

class ProvisioningWaitTest : public ProductTest {
protected:
    void SetUp() override
    {
        ProductTest::SetUp();
        // Needs root_, so the base set-up has to run first.
        ASSERT_EQ(OpenUnitPort(&usb_, root_, "/dev/ttyGS0", &UsbVirtualUartInfo, 115200), 0);
        FakeClock::Install();
        // The counter is global and outlives a test.
        g_reboots = 0;
        PlatSetStopHook(RecordStop);
    }
    void TearDown() override
    {
        CloseUnitPort(&usb_, &UsbVirtualUartInfo);
        ProductTest::TearDown();
    }
    SimPty usb_;
};

TEST_F(ProvisioningWaitTest, AsksForHardwareThenSerialThenFormatsAndReboots)
{
    const std::string hw_prompt = "\r\nplease input \"set HWVersion ***\"\r\n";
    const std::string sn_prompt = "\r\nplease input \"set sn *********\"\r\n";
    // A known hardware version, but the serial field is full (15 bytes, no NUL).
    Provision("TM5R10", "ABCDEFGHIJKLMNO");
    // Only EXPECT checks may stand between here and the join: a fatal one would return while the
    // thread is still joinable, and its destructor would then terminate the process.
    std::thread detect(DevDetect);

    std::string got = SimReadUntil(usb_.master, hw_prompt, 5000);
    EXPECT_EQ(got, hw_prompt);
    EXPECT_EQ(SetDevCtrl.rewrite_flag.load(), 1);
    std::string more = SimReadFor(usb_.master, 100);
    // The version is valid, but the bad serial number makes both items due again, one at a time:
    // no serial prompt before the hardware flag is set.
    EXPECT_EQ(more.find("set sn"), std::string::npos);
    // Holds at whatever moment it is sampled, as long as the waits are whole seconds.
    EXPECT_EQ(FakeClock::slept_ms.load() % 1000, 0u);

    // Only the flag is raised; the stored "TM5R10" stays, which is why the label below is UDISK.
    SetDevCtrl.set_hw_flag = 1;
    got = SimReadUntil(usb_.master, sn_prompt, 5000);
    EXPECT_GE(got.size(), sn_prompt.size());
    // Only the end is compared, since the hardware prompt may have been repeated before the flag
    // was noticed.
    EXPECT_EQ(got.substr(got.size() - sn_prompt.size()), sn_prompt);
    std::vector<std::string> log = HostCommandLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "mkfs.vfat -n UDISK /dev/mmcblk0p9"), 0);
    EXPECT_EQ(g_reboots.load(), 0);

    SetDevCtrl.set_sn_flag = 1;
    detect.join();

    EXPECT_EQ(g_reboots.load(), 1);
    EXPECT_EQ(HostStopLog(), std::vector<std::string>{"reboot"});
    // The new items are not identified in this run; that is left to the next start.
    EXPECT_EQ(DevProductName(), nullptr);
    log = HostCommandLog();
    std::vector<std::string> format = {
        "umount -lf /dev/mmcblk0p9",
        "mkfs.vfat -n UDISK /dev/mmcblk0p9",
    };
    // Format, defaults, format, format: the defaults' own commands may sit
    // between, so only the order of these is checked.
    std::vector<std::string> want;
    want.insert(want.end(), format.begin(), format.end());
    want.insert(want.end(), format.begin(), format.end());
    want.insert(want.end(), format.begin(), format.end());
    size_t at = 0;
    for (const std::string &line : log) {
        // Matches in order and skips other commands. The bound is tested first, so want is not
        // read past its sixth entry.
        if (at < want.size() && line == want[at])
            at++;
    }
    EXPECT_EQ(at, want.size()) << "missing from the command record: " << (at < want.size() ? want[at] : "");
    // The ordered match would accept extra formats, so the exact number is checked separately.
    EXPECT_EQ(std::count(log.begin(), log.end(), "mkfs.vfat -n UDISK /dev/mmcblk0p9"), 3);
}

} // namespace
