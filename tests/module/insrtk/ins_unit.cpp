/*
 * Puts a simulated unit on two pseudo-terminals so that INS tests can feed it commands and read
 * back its answers. SetUp opens both ports on the test root, Product gives the unit its hardware
 * identity, Run passes a line to the command table, and Usb, DataPort and Events collect what came
 * out. The readers consume what they return, so a test that wants the output of one step drains
 * them just before it.
 */
#include "module/insrtk/ins_unit.h"

#include <string.h>
#include <sys/stat.h>

#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/init/pending_ins.h"
#include "module/insrtk/insrtk.h"
#include "common/message/frame_check.h"
#include "common/sharedmemory/sharedmemory.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "support/unit_port.h"

void InsUnitTest::SetUp()
{
    TestRoot::SetUp();
    ASSERT_EQ(OpenUnitPort(&usb_, root_, "/dev/ttyGS0", &UsbVirtualUartInfo, 115200), 0);
    ASSERT_EQ(OpenUnitPort(&data_, root_, "/dev/ttyS4", &GNSSCOM2Info, 921600), 0);
}

void InsUnitTest::TearDown()
{
    InsrtkDebugRecordClose();
    DrainReplies();
    CloseUnitPort(&usb_, &UsbVirtualUartInfo);
    CloseUnitPort(&data_, &GNSSCOM2Info);
    TestRoot::TearDown();
}

void InsUnitTest::Product(const char *hw, int camera)
{
    ASSERT_EQ(SetUpProductUnit(hw), 0);
    if (camera >= 0)
        SetCameraFeature((uint8_t)camera);
    uint32_t rod = INS_UNIT_ROD_MM;
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_ANTHEIGHT, &rod), 0);
    ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
    DrainReplies();
}

void InsUnitTest::Run(const std::string &text, Source_E source)
{
    // OrderAnalysis takes a writable buffer, so the text is copied and terminated here; the length
    // passed leaves the terminator out.
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');
    OrderAnalysis(line.data(), (int)text.size(), source);
}

std::string InsUnitTest::Usb(int ms)
{
    static const std::string kAccepted = "\r\nOS command accepted!\r\n";
    std::string text = SimReadFor(usb_.master, ms);
    for (size_t at; (at = text.find(kAccepted)) != std::string::npos;)
        text.erase(at, kAccepted.size());
    return text;
}

std::string InsUnitTest::DataPort(int ms) { return SimReadFor(data_.master, ms); }

std::vector<std::pair<int, int>> InsUnitTest::Events()
{
    std::vector<std::pair<int, int>> out;
    for (const std::string &f : DrainReplies()) {
        // message 1320, one byte of count, then (id, status, count) triples
        if (f.size() < 33 || (uint8_t)f[4] != (1320 & 0xFF) || (uint8_t)f[5] != (1320 >> 8))
            continue;
        // The second bound protects against a count byte larger than the frame: for i = 1 the
        // triple sits at bytes 32 to 34, so byte 34 must exist.
        for (int i = 0; i < (uint8_t)f[28] && 31 + 3 * i < (int)f.size(); i++)
            out.emplace_back((uint8_t)f[29 + 3 * i], (int8_t)f[30 + 3 * i]);
    }
    return out;
}

NAVI_STATE_OUT InsUnitTest::Step()
{
    IMU_MEASUREMENT imu = {};
    GNSS_MEASUREMENT g = {};
    VISUAL_MEASUREMENT vis = {};
    MAGN_MEASUREMENT mag = {};
    imu.imu_id = 1;
    imu.dt = 0.01;
    imu.acc[2] = -1;
    NAVI_STATE_OUT out;
    SINSMain(&out, &imu, &g, &vis, &mag, 'B', 0);
    return out;
}

int InsUnitTest::Mode(const char *unit_path) const
{
    struct stat st;
    if (stat(Real(unit_path).c_str(), &st) != 0)
        return -1;
    // The mask drops the file type bits, so a regular file gives 0644 and not 0100644.
    return (int)(st.st_mode & 07777);
}
