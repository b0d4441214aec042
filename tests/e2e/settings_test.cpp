// The running receiver's settings as the web-configuration process sees
// them: a separate process attaching the segments by key, and the
// configuration file read by a JSON tool that is not ours.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/sim_device.h"

namespace {

std::string Shell(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

class SettingsTest : public SimDeviceTest {
protected:
    void SetUp() override
    {
        SimDeviceTest::SetUp();
        off_ = atoi(getenv("RECEIVER_IPC_KEY_OFFSET"));
    }
    // One call of the web process's stand-in; its output lines.
    // Each op is quoted: formats such as "<I" are not for the shell.
    std::string Peer(const std::string &ops)
    {
        std::string quoted;
        size_t start = 0;
        while (start < ops.size()) {
            size_t end = ops.find(' ', start);
            if (end == std::string::npos)
                end = ops.size();
            quoted += " '" + ops.substr(start, end - start) + "'";
            start = end + 1;
        }
        auto keys = [&](int shm, int sem) { return std::to_string(shm + off_) + ":" + std::to_string(sem + off_); };
        std::string cmd = std::string("/usr/bin/python3 ") + TESTS_DIR + "/common/sharedmemory/shm_peer.py " + keys(3456, 3000) + " " +
                   keys(2345, 2000) + " " + keys(4567, 4000) + quoted + " 2>&1";
        return Shell(cmd);
    }
    bool WaitForFile(const char *unit_path, int ms)
    {
        for (int t = 0; t < ms; t += 50) {
            if (access(Real(unit_path).c_str(), F_OK) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    int off_ = 0;
};

TEST_F(SettingsTest, WebProcessSharesTheSettingsOfTheRunningReceiver)
{
    ASSERT_EQ(StartReceiver(), 0);
    // An identified product rewrites the configuration file at start-up (its antenna type).
    ASSERT_TRUE(WaitForFile("/app/ConfigFile.json", 8000));

    std::string got = Peer("get:cfg:0:15s get:cfg:15:9s get:cfg:24:64s get:mon:4:<f get:cfg:2113:<I");
    EXPECT_NE(got.find("cfg:0=SIM000001"), std::string::npos) << got;
    EXPECT_NE(got.find("cfg:15=TM5R08V1"), std::string::npos) << got; // cut to the 9-byte field
    EXPECT_NE(got.find("cfg:24=V1.0.5.18"), std::string::npos) << got;
    EXPECT_NE(got.find("cfg:2113=10"), std::string::npos) << got; // cut-off angle default
    EXPECT_EQ(got.find("mon:4=0.0\n"), std::string::npos) << got;  // the data partition's size

    // The file as a JSON tool that is not ours reads it: sections in order, defaults in place.
    std::string file = Real("/app/ConfigFile.json");
    EXPECT_EQ(Shell("jq -r 'keys_unsorted | join(\",\")' " + file),
              "DeviceInfo,DeviceStatus,GnssConfig,RadioInfo,RecordInfo,AntennaInfo,WiFiInfo,COM1,COM2,"
              "TCP1,TCP2,NC,NS,SbasInfo,PppInfo,MsgManage\n");
    EXPECT_EQ(Shell("jq -r '.DeviceInfo.SN, .GnssConfig.GPS_Enable, .AntennaInfo.Type' " + file),
              "SIM000001\n1\nArdent(NGS)\n");

    // A setting the web process writes is what the receiver reads.
    Peer("set:cfg:2113:<I:15");
    EXPECT_NE(Peer("get:cfg:2113:<I").find("cfg:2113=15"), std::string::npos);
    EXPECT_TRUE(rx_.Running());
}

} // namespace
