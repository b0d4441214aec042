/*
 * Drives the radio and screen line handling with made-up replies and checks what each one leaves
 * behind. Table-driven tests first pin down which row of the order table a line selects for a
 * given source, then the checksum helpers, then the flags set by upgrade replies. The remaining
 * tests feed replies to the same handler on a simulated device and read the results from shared
 * memory, the configuration file, GPIO state and a pseudo-terminal. State is global, so each case
 * sets the values it depends on before sending its line.
 */
#include "module/radio/radio.h"

#include <string.h>

#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/pending.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/time/timer.h"
#include "protocol/hardware_protocol/gpio/gpio.h"
#include "simlib/pty.h"
#include "support/product_id.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

// A line in a buffer of exactly its size, so that a read past its end is
// caught by the address sanitizer.
struct ExactLine {
    // Copies embedded NULs but adds no terminator, so the code under test has only len() to tell
    // it where the line ends.
    explicit ExactLine(const std::string &text) : bytes(text.begin(), text.end()) {}
    char *data() { return bytes.data(); }
    int len() const { return (int)bytes.size(); }
    std::vector<char> bytes;
};

// The pointer difference is the row's index in G_RadioLcdOrder, or -1 for no match. Inserting or
// moving a row there shifts the numbers expected below.
int RowOf(const std::string &line, Source_E source)
{
    const char *at = nullptr;
    const Order_S *row = RadioLcdOrderFind(line.data(), (int)line.size(), source, &at);
    return row == nullptr ? -1 : (int)(row - G_RadioLcdOrder);
}

TEST(RadioLcdTableTest, RowOrderCaseAndSourceDecide)
{
    // Lines holding a NUL are built with an explicit length, because a plain literal would be cut
    // at the first NUL and the bytes after it would go untested.
    struct {
        std::string line;
        Source_E source;
        int row;
    } cases[] = {
        {"boot_Version:V2.16\r\n", SOURCE_RADIO, 0}, // not the radio's version
        {"Version:V2.16\r\n", SOURCE_RADIO, 1},
        {"$$SR Version:V2.16\r\n", SOURCE_RADIO, 1}, // row order, not position
        {"xx$$SRyy\r\n", SOURCE_RADIO, 3},           // anywhere in the line
        {"Board Type:W38G\r\n", SOURCE_RADIO, 2},
        {"command ok\r\n", SOURCE_RADIO, -1}, // case-sensitive
        {"version:V2.16\r\n", SOURCE_RADIO, -1},
        {"VERSION:ABC123\r\n", SOURCE_RADIO, 11},
        {"$$SG\r\n", SOURCE_RADIO, 10},
        {std::string("\x01\x02$$SG\x00\xff\r\n", 10), SOURCE_IMU, -1}, // the screen's rows only from the radio port
        {"freset\r\n", SOURCE_IMU, -1},
        {"set hotspodrtcmmode on\r\n", SOURCE_IMU, -1},
        {"log compversion\r\n", SOURCE_IMU, -1},
        {"$$SS,B901\r\n", SOURCE_IMU, 13}, // the IMU MCU's upgrade replies do come from there
        {"$$RJ..\r\n", SOURCE_RADIO, 17},
        {"$$RI..\r\n", SOURCE_IMU, 18},
        {"set datalink radio on\r\n", SOURCE_RADIO, 6},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RowOf(c.line, c.source), c.row) << c.line;
    // Past a NUL too: binary module data is searched whole.
    EXPECT_EQ(RowOf(std::string("\x00\x00$$AT\r\n", 8), SOURCE_IMU), 16);
}

TEST(RadioChecksumTest, HexDigitsAndLineChecks)
{
    // Receives two digits and no terminator, hence the explicit length of 2 wherever it is turned
    // into a string.
    char two[2];
    struct {
        uint8_t v;
        const char *hex;
    } hex[] = {{0x00, "00"}, {0x4D, "4D"}, {0xAF, "AF"}, {0xFF, "FF"}};
    for (const auto &h : hex) {
        TwoBitXORCheckSumToASCII(h.v, two);
        EXPECT_EQ(std::string(two, 2), h.hex);
    }
    // In the setup line, XOR over the eleven characters before the '*' gives 0x4D: the ten digits
    // reduce to 0x0C, and 'A' is 0x41. The accepted line is 22 bytes with its line ending.
    struct {
        std::string line;
        int type, rc;
    } cases[] = {
        {"$$0000A4631250038*4D\r\n", RADIO_CHECK_SETUP, 0},
        {"$$0000A4631250038*4d\r\n", RADIO_CHECK_SETUP, -1}, // lower case does not check
        {"$$0000A4631250038*4E\r\n", RADIO_CHECK_SETUP, -1},
        {"$$0000A4631250038*4D\r", RADIO_CHECK_SETUP, -1}, // 21 bytes
        {"$$0000A4631250038*", RADIO_CHECK_SETUP, -1},
        {"$$0011ABCDEFGH", RADIO_CHECK_READ, -1},
    };
    for (auto &c : cases) {
        ExactLine l(c.line);
        EXPECT_EQ(CheckRadio00MsgType(l.data(), l.len(), c.type), c.rc) << c.line;
    }
    // A read line with its own checksum.
    std::string read = "$$0011ABCDEFGHI*";
    uint8_t x = 0;
    // Covers "ABCDEFGHI", the nine characters between the "$$0011" prefix and the '*'. Their XOR
    // is 0x41, so the line ends in "*41" and is 20 bytes long.
    for (int i = 6; i <= 14; i++)
        x ^= (uint8_t)read[i];
    TwoBitXORCheckSumToASCII(x, two);
    read += std::string(two, 2) + "\r\n";
    ASSERT_EQ(read.size(), (size_t)RADIO_READ_LEN);
    ExactLine r(read);
    EXPECT_EQ(CheckRadio00MsgType(r.data(), r.len(), RADIO_CHECK_READ), 0);
}

// Needs no port, product or shared memory: the replies are judged by global flags alone.
class RadioUpgradeReplyTest : public TestRoot {};

// Each reply sets the flags the flashing routine waits on; a reply too short
// for the byte it names changes nothing and reads nothing past its end.
TEST_F(RadioUpgradeReplyTest, RepliesSetTheirFlags)
{
    // The meaning of byte 6 in a "$$SX" reply depends on the upgrade type already set. Under type
    // 4 it is compared with LcdUpdateIndex: with the index at 5, a 5 gives ack 0, while 6 and 0
    // give ack 1.
    struct {
        int type_before, lcd_index;
        std::string line;
        int type, ack, radio_state;
    } cases[] = {
        {0, 0, "$$SS,B214\r\n", 2, -1, 0},
        {0, 0, "$$SS,B387\r\n", 2, -1, 0},
        {0, 0, "$$SS,B152\r\n", 4, -1, 0},
        {0, 0, "$$SS,B463\r\n", 3, -1, 0},
        {0, 0, "$$SS,B901\r\n", 5, -1, 0},
        {1, 0, "$$SS,B999\r\n", 1, -1, 0},
        {1, 0, "$$SS,B2\r\n", 1, -1, 0},
        {2, 0, std::string("$$SX,,\x01\r\n", 9), 2, 1, 0},
        {3, 0, std::string("$$SX,,\x02\r\n", 9), 3, 0, 0},
        {4, 5, std::string("$$SX,,\x05\r\n", 9), 4, 0, 0}, // a block already taken
        {4, 5, std::string("$$SX,,\x06\r\n", 9), 4, 1, 0},
        {4, 5, std::string("$$SX,,\x00\r\n", 9), 4, 1, 0},
        {2, 0, "$$SX,,\r\n", 2, -1, 0}, // no byte 6
        {2, 0, "$$SX", 2, -1, 0},
        {0, 0, "$$SC\r\n", 0, 1, 1},
        {0, 0, "$$AT\r\n", 0, 1, 0},
    };
    for (auto &c : cases) {
        g_UpgradeType = c.type_before;
        // Neither 0 nor 1, so an ack still at -1 afterwards proves that the reply left it alone.
        g_UpgradeAck = -1;
        g_UpgradeRadioState = 0;
        LcdUpdateIndex = c.lcd_index;
        ExactLine l(c.line);
        EXPECT_EQ(RadioLcdOrderAnalysis(l.data(), l.len(), SOURCE_RADIO), 0) << c.line;
        EXPECT_EQ(g_UpgradeType.load(), c.type) << c.line;
        EXPECT_EQ(g_UpgradeAck.load(), c.ack) << c.line;
        EXPECT_EQ(g_UpgradeRadioState.load(), c.radio_state) << c.line;
    }
}

// The radio's replies on a unit with a radio and a screen MCU, the port a
// pseudo-terminal.
class RadioReplyTest : public TestRoot {
protected:
    // The product must have both a radio and a screen, since the tests watch UART5 pass from one
    // to the other. A failed assertion here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(LayOutDevice(), 0);
        ASSERT_EQ(InitSharedMemory(), 0);
        IdentifyProduct("TM5R08V1.0");
        ASSERT_TRUE(DevCheckRadio() && DevCheckLcd());
        ASSERT_EQ(OpenUnitPort(&pty_, root_, "/dev/ttyS5", &RadioLcdUartInfo, 115200), 0);
    }
    void TearDown() override
    {
        CloseUnitPort(&pty_, &RadioLcdUartInfo);
        TestRoot::TearDown();
    }
    // The source is fixed to the radio port because the table accepts the screen's rows from
    // nowhere else.
    static int Say(const std::string &text)
    {
        ExactLine l(text);
        return RadioLcdOrderAnalysis(l.data(), l.len(), SOURCE_RADIO);
    }
    // The buffer holds 63 characters and the terminator, which is the full length the append check
    // expects.
    static std::string Item4()
    {
        char v[64];
        GetReceiverConfigText(ENTRY_RADIO_VERSION, v, sizeof(v));
        return v;
    }
    // Returns a copy. To change one field, a test reads the record, edits it and writes the whole
    // record back.
    static RadioInfo_S Radio()
    {
        RadioInfo_S r;
        GetReceiverConfigParaFromSharedMemory(ENTRY_RADIO_CONFIG, &r);
        return r;
    }
    // A number of the file's "RadioInfo" record, -1 when missing.
    int FileRadio(const char *key) const
    {
        // The cJSON calls accept null, so an unreadable file, a missing record and a missing key
        // all end as -1. The number is taken before the delete because v points into the tree.
        cJSON *root = cJSON_Parse(ReadFile("/app/ConfigFile.json").c_str());
        const cJSON *v = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "RadioInfo"), key);
        int n = cJSON_IsNumber(v) ? v->valueint : -1;
        cJSON_Delete(root);
        return n;
    }
    SimPty pty_;
};

TEST_F(RadioReplyTest, VersionAndBoardTypeAreStored)
{
    // Starting values are chosen so that each effect shows: the switch is on so the first board
    // type does not cut the radio's power, and the timer is nonzero so its clearing can be seen.
    RadioInfo_S r = Radio();
    r.sw = 1;
    r.BoardType = 0;
    SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_CONFIG, &r);
    g_radio_timer = 5;
    RadioUpdateStatus = RADIO_UPDATING;

    EXPECT_EQ(Say("boot_Version:V9.99\r\n"), -1);
    EXPECT_EQ(Item4(), "");
    EXPECT_EQ(Say("Radio Version:V2.16\r\n"), 0);
    EXPECT_EQ(Item4(), "V2.16");
    EXPECT_EQ(RadioUpdateStatus.load(), RADIO_UPDATE_SUCCESS);
    EXPECT_EQ(GpioGetUart5Connected(), USB_SER_RADIO);
    // The pattern spans the end of one command and the whole of the next, so the read cannot stop
    // after the first copy.
    EXPECT_EQ(SimReadUntil(pty_.master, "OUTPUT\r\n$$01SET COM2 OUTPUT\r\n", 2000),
              "$$01SET COM2 OUTPUT\r\n$$01SET COM2 OUTPUT\r\n");

    EXPECT_EQ(Say("Board Type:W38E\r\n"), 0);
    EXPECT_EQ(Item4(), "V2.16(W38E)");
    EXPECT_EQ(Radio().BoardType, 2);
    EXPECT_EQ(g_radio_timer.load(), 0u) << "the first board type ends the retries";
    // The version reply left UART5 with the radio; it is the board type that hands it to the
    // screen.
    EXPECT_EQ(GpioGetUart5Connected(), USB_SER_LCD);
    EXPECT_EQ(GetRadioProtocolAdvancedFeature(), 63);
    EXPECT_EQ(FileRadio("BoardType"), 2);

    // Each reply appends again, but never past the item.
    for (int i = 0; i < 12; i++)
        Say("Board Type:RM418K\r\n");
    // "V2.16(W38E)" is 11 characters and each "(RM418K)" adds 8. Six fit, making 59, and the
    // seventh is cut after four characters at 63.
    std::string v = Item4();
    EXPECT_EQ(v.size(), 63u) << v;
    EXPECT_EQ(v.compare(0, 19, "V2.16(W38E)(RM418K)"), 0) << v;
    EXPECT_EQ(Radio().BoardType, 3);

    // A version line without "Version:" stores an empty version.
    EXPECT_EQ(Say("Version\r\n"), 0);
    // The empty version replaces the whole item, so the board types appended to it are gone as
    // well.
    EXPECT_EQ(Item4(), "");
}

TEST_F(RadioReplyTest, FirstBoardTypeSwitchesAnUnwantedRadioOff)
{
    GpioCtrlRadioOn();
    ASSERT_EQ(get_gpio_value(75), 1);
    RadioInfo_S r = Radio();
    // With the stored switch off, the board type reply must pull GPIO 75 low although the radio
    // was just turned on.
    r.sw = 0;
    SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_CONFIG, &r);
    EXPECT_EQ(Say("Board Type:W38\r\n"), 0);
    EXPECT_EQ(get_gpio_value(75), 0);
    EXPECT_EQ(Radio().BoardType, 1);
    EXPECT_EQ(GetRadioProtocolAdvancedFeature(), 31);
    // Turned on by hand while the stored switch is still off, so a second switch-off would show as
    // 0.
    GpioCtrlRadioOn();
    EXPECT_EQ(Say("Board Type:W38\r\n"), 0);
    EXPECT_EQ(get_gpio_value(75), 1) << "only the first reply since start";
}

} // namespace
