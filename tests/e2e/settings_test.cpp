// The running receiver's settings as the web-configuration process sees
// them: a separate process attaching the segments by key, and the
// configuration file read by a JSON tool that is not ours.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/shell.h"
#include "support/sim_device.h"
#include "support/web_peer.h"

namespace {

class SettingsTest : public SimDeviceTest {
protected:
    bool WaitForFile(const char *unit_path, int ms)
    {
        for (int t = 0; t < ms; t += 50) {
            if (access(Real(unit_path).c_str(), F_OK) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(SettingsTest, WebProcessSharesTheSettingsOfTheRunningReceiver)
{
    ASSERT_EQ(StartReceiver(), 0);
    // An identified product rewrites the configuration file at start-up (its antenna type).
    ASSERT_TRUE(WaitForFile("/app/ConfigFile.json", 8000));

    std::string got = WebPeer("get:cfg:0:15s get:cfg:15:9s get:cfg:24:64s get:mon:4:<f get:cfg:2113:<I");
    EXPECT_NE(got.find("cfg:0=SIM000001"), std::string::npos) << got;
    EXPECT_NE(got.find("cfg:15=TM5R08V1"), std::string::npos) << got; // cut to the 9-byte field
    EXPECT_NE(got.find("cfg:24=V1.0.5.18"), std::string::npos) << got;
    EXPECT_NE(got.find("cfg:2113=10"), std::string::npos) << got; // cut-off angle default
    EXPECT_EQ(got.find("mon:4=0.0\n"), std::string::npos) << got;  // the data partition's size

    // The file as a JSON tool that is not ours reads it: sections in order, defaults in place.
    std::string file = Real("/app/ConfigFile.json");
    EXPECT_EQ(ShellOutput("jq -r 'keys_unsorted | join(\",\")' " + file),
              "DeviceInfo,DeviceStatus,GnssConfig,RadioInfo,RecordInfo,AntennaInfo,WiFiInfo,COM1,COM2,"
              "TCP1,TCP2,NC,NS,SbasInfo,PppInfo,MsgManage\n");
    EXPECT_EQ(ShellOutput("jq -r '.DeviceInfo.SN, .GnssConfig.GPS_Enable, .AntennaInfo.Type' " + file),
              "SIM000001\n1\nArdent(NGS)\n");

    // A setting the web process writes is what the receiver reads.
    WebPeer("set:cfg:2113:<I:15");
    EXPECT_NE(WebPeer("get:cfg:2113:<I").find("cfg:2113=15"), std::string::npos);
    EXPECT_TRUE(rx_.Running());
}

} // namespace
