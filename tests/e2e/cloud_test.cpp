// The cloud correction service on the running receiver: a screen-board unit
// with its modem's data call up and a first fix asks the service's
// stand-in, puts the caster it names into the client settings and streams
// that caster's corrections to the board; a lost stream is reported to the
// service and the client comes back.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "common/sharedmemory/sharedmemory_types.h"
#include "protocol/software_protocol/taleso.h"
#include "simlib/cloud_service.h"
#include "simlib/modem_run.h"
#include "simlib/ntrip_caster.h"
#include "simlib/util.h"
#include "support/board_tap.h"
#include "support/bt_device.h"
#include "support/wait.h"
#include "support/web_peer.h"

namespace {

const char kRtcm3File[] = TESTDATA_DIR "/GMSD7_20121014.rtcm3";
const char kPassword[] = "Qx7pZr2w";

int NcField(size_t field)
{
    return (int)(offsetof(ReceiverConfig, NtripClientInfo) + field);
}

struct StatusLine {
    int status, errcode;
};

// "cloud status:S errcode:E" lines of the debug output, in order.
std::vector<StatusLine> StatusLines(const std::string &debug)
{
    std::vector<StatusLine> out;
    const std::string key = "cloud status:";
    for (size_t at = debug.find(key); at != std::string::npos; at = debug.find(key, at + 1)) {
        StatusLine s;
        if (sscanf(debug.c_str() + at, "cloud status:%d errcode:%d", &s.status, &s.errcode) == 2)
            out.push_back(s);
    }
    return out;
}

// Whether want appears in got in this order (not necessarily side by side).
bool InOrder(const std::vector<StatusLine> &got, const std::vector<StatusLine> &want)
{
    size_t i = 0;
    for (const StatusLine &s : got)
        if (i < want.size() && s.status == want[i].status && s.errcode == want[i].errcode)
            i++;
    return i == want.size();
}

std::string Shown(const std::vector<StatusLine> &v)
{
    std::string out;
    for (const StatusLine &s : v)
        out += "(" + std::to_string(s.status) + "," + std::to_string(s.errcode) + ")";
    return out;
}

class CloudUnit : public BtDeviceTest {
protected:
    void TearDown() override
    {
        rx_.Stop();
        SimModemRunStop(modem_);
        if (cloud_ != nullptr)
            SimCloudStop(cloud_);
        if (caster_ != nullptr)
            SimCasterStop(caster_);
        tap_.Stop();
        BtDeviceTest::TearDown();
    }
    // The screen board with its modem, the caster, the service naming it,
    // the board and the receiver.
    void StartAll(size_t cut_after, int in_service_code = 0)
    {
        layout_.hw = "TM5R13V1.0";
        Layout();
        SimCasterConfig cc;
        SimCasterMount m;
        m.name = "MOUNT";
        m.user = "USER";
        m.pass = kPassword;
        m.feed_file = kRtcm3File;
        m.fault = cut_after != 0 ? SIM_CASTER_FAULT_CUT : SIM_CASTER_FAULT_NONE;
        m.fault_bytes = cut_after;
        cc.mounts.push_back(m);
        cc.epoch_ms = 100;
        caster_ = SimCasterStart(cc);
        ASSERT_NE(caster_, nullptr);
        SimCloudConfig sc;
        sc.auth.host = "127.0.0.1";
        sc.auth.port = SimCasterPort(caster_);
        sc.auth.password = kPassword;
        sc.in_service_code = in_service_code;
        cloud_ = SimCloudStart(sc);
        ASSERT_NE(cloud_, nullptr);
        // The unit's factory settings with the service's address.
        cJSON *root = cJSON_Parse(ReadFile("/app/FactoryDefaults.json").c_str());
        ASSERT_NE(root, nullptr);
        cJSON *cloud = cJSON_GetObjectItem(root, "Cloud");
        ASSERT_NE(cloud, nullptr);
        std::string url = "http://127.0.0.1:" + std::to_string(SimCloudPort(cloud_));
        cJSON_ReplaceItemInObject(cloud, "BaseUrl", cJSON_CreateString(url.c_str()));
        char *text = cJSON_Print(root);
        WriteFile("/app/FactoryDefaults.json", text);
        free(text);
        cJSON_Delete(root);

        GnssBoardConfig gc;
        ASSERT_EQ(tap_.Start(gc, &ptys_["gnss1"], &ptys_["gnss2"]), 0);
        SimModemConfig mc;
        mc.up_delay_ms = 300;
        modem_ = SimModemRunStart(mc, &ptys_["modem2"], root_);
        ASSERT_NE(modem_, nullptr);
        ASSERT_EQ(StartReceiverOnBus(), 0) << Logs();
    }
    template <typename F>
    bool Until(F cond, int ms)
    {
        for (uint64_t end = SimNowMs() + ms; SimNowMs() < end;) {
            debug_ += ReadFor("usb", 100);
            if (cond())
                return true;
        }
        return cond();
    }
    int Pings() const
    {
        std::string log = ReadFile("/host/commands.log");
        int n = 0;
        for (size_t at = log.find("ping -c 1"); at != std::string::npos; at = log.find("ping -c 1", at + 1))
            n++;
        return n;
    }
    std::vector<SimCloudRequest> Requests(int path)
    {
        std::vector<SimCloudRequest> out;
        for (const SimCloudRequest &r : SimCloudRequests(cloud_))
            if (r.path == path)
                out.push_back(r);
        return out;
    }

    BoardTap tap_;
    SimModemRun *modem_ = nullptr;
    SimCaster *caster_ = nullptr;
    SimCloud *cloud_ = nullptr;
    std::string debug_;
};

TEST_F(CloudUnit, BootstrapHandsTheCasterToTheClientAndALostStreamIsReported)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(40000));
    ASSERT_TRUE(Until([&] { return !Requests(SIM_CLOUD_CAPABILITY).empty(); }, 40000)) << Logs();
    std::vector<SimCloudRequest> in = Requests(SIM_CLOUD_IN_SERVICE);
    ASSERT_FALSE(in.empty());
    EXPECT_EQ(in[0].json.rfind("{\"lat\":", 0), 0u) << in[0].json;
    EXPECT_EQ(in[0].json.find("\"lat\":0.00000000,\"lon\":0.00000000"), std::string::npos) << in[0].json;
    EXPECT_EQ(Requests(SIM_CLOUD_CAPABILITY)[0].json, R"({"deviceId":"SIM000001","deviceType":"TM5R13V1"})");

    // The caster the service named, in the client settings as a cloud one.
    ASSERT_TRUE(Until([&] { return WebPeerGet("cfg", NcField(offsetof(NtripClientConfig, IsTaleso)), "B") == "1"; },
                      10000));
    EXPECT_EQ(WebPeerGet("cfg", NcField(offsetof(NtripClientConfig, ServerIP)), "64s"), "127.0.0.1");
    EXPECT_EQ(WebPeerGet("cfg", NcField(offsetof(NtripClientConfig, ServerPort)), "I"),
              std::to_string(SimCasterPort(caster_)));
    EXPECT_EQ(WebPeerGet("cfg", NcField(offsetof(NtripClientConfig, MountPoint)), "64s"), "MOUNT");
    EXPECT_EQ(WebPeerGet("cfg", NcField(offsetof(NtripClientConfig, Enable)), "B"), "1");

    // Its corrections reach the board in "$$VD" packages.
    ASSERT_TRUE(Until([&] { return tap_.VdPayload(2).size() >= 5000; }, 20000)) << Logs();
    std::vector<SimCasterConn> conns = SimCasterConns(caster_);
    ASSERT_FALSE(conns.empty());
    std::string payload = tap_.VdPayload(2);
    EXPECT_EQ(conns[0].stream.compare(0, 5000, payload, 0, 5000), 0);

    // The caster cuts the stream: the service hears of it, the client comes back.
    ASSERT_TRUE(Until([&] { return !Requests(SIM_CLOUD_TERMINATION).empty(); }, 30000)) << Logs();
    EXPECT_EQ(Requests(SIM_CLOUD_TERMINATION)[0].json, R"({"user":"USER","host":"127.0.0.1"})");
    ASSERT_TRUE(Until([&] { return SimCasterConns(caster_).size() >= 2; }, 10000));

    const std::vector<StatusLine> path = {
        {0, -4}, {1, -4}, {2, -7}, {3, 201}, {5, 101}, {5, -213}, {-2, -213}, {4, -213}, {5, 101},
    };
    EXPECT_TRUE(Until([&] { return InOrder(StatusLines(debug_), path); }, 10000)) << Shown(StatusLines(debug_));

    // Ending the client sends the notice too, and leaves the code as it was.
    ASSERT_TRUE(Until([&] { return StatusLines(debug_).back().status == STAT_ZYR_SERVICING; }, 10000));
    Send("usb", "tst setcors disconn\r\n");
    ASSERT_TRUE(Until([&] { return Requests(SIM_CLOUD_TERMINATION).size() == 2; }, 10000)) << Logs();
    EXPECT_EQ(Requests(SIM_CLOUD_TERMINATION)[1].json, R"({"user":"USER","host":"127.0.0.1"})");
    ASSERT_TRUE(Until([&] { return StatusLines(debug_).back().status == STAT_ZYR_DISCONNECT; }, 5000));
    EXPECT_EQ(StatusLines(debug_).back().errcode, STAT_ZYR_START_SUCCESS) << Shown(StatusLines(debug_));
    // No line of the log or the debug output carries the caster password.
    EXPECT_EQ(Logs().find(kPassword), std::string::npos);
    EXPECT_EQ(debug_.find(kPassword), std::string::npos);
}

// The start of a running process on the SimNowMs clock (the monotonic
// clock counts from the boot, as the process table does); 0 when unknown.
uint64_t ProcessStartMs(pid_t pid)
{
    std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    if (at == std::string::npos)
        return 0;
    std::istringstream in(stat.substr(at + 2));
    std::string field;
    for (int i = 3; i <= 22 && in >> field; i++) {
        if (i == 22)
            return strtoull(field.c_str(), nullptr, 10) * 1000 / (uint64_t)sysconf(_SC_CLK_TCK);
    }
    return 0;
}

// While a cloud caster streams, the supervisor has the GGA uploaded on its
// 60 s timer (counted from the process start), without its line end. The
// process's own start is the mark: starting it takes a while on a loaded
// machine.
TEST_F(CloudUnit, StreamingUploadsTheGgaEveryMinute)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(0));
    uint64_t started = ProcessStartMs(rx_.pid);
    ASSERT_NE(started, 0u);
    ASSERT_TRUE(Until([&] { return tap_.VdPayload(2).size() >= 2000; }, 40000)) << Logs();
    ASSERT_TRUE(Until([&] { return !Requests(SIM_CLOUD_GGA).empty(); }, 70000)) << Logs();
    SimCloudRequest up = Requests(SIM_CLOUD_GGA)[0];
    EXPECT_GE(up.ms, started + 59000);
    EXPECT_LE(up.ms, started + 75000);
    EXPECT_EQ(up.target, "/DiffServer/kestgeo.core.upload/gga/SIM000001");
    cJSON *body = cJSON_Parse(up.json.c_str());
    ASSERT_NE(body, nullptr) << up.json;
    const cJSON *gga = cJSON_GetObjectItem(body, "gga");
    ASSERT_TRUE(cJSON_IsString(gga)) << up.json;
    std::string line = gga->valuestring;
    cJSON_Delete(body);
    EXPECT_TRUE(line.rfind("$GPGGA,", 0) == 0 || line.rfind("$GNGGA,", 0) == 0) << line;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_EQ(line[line.size() - 3], '*') << line;
}

// Outside the service area: asked again after 6 s, then 12 s, ...; the
// client settings stay as they were. A network that comes back asks at once.
TEST_F(CloudUnit, AFailingBootstrapBacksOffAndStartsOverWhenTheNetworkIsBack)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(0, 1));
    std::string host = WebPeerGet("cfg", NcField(offsetof(NtripClientConfig, ServerIP)), "64s");
    ASSERT_TRUE(Until([&] { return Requests(SIM_CLOUD_IN_SERVICE).size() >= 3; }, 60000)) << Logs();
    std::vector<SimCloudRequest> in = Requests(SIM_CLOUD_IN_SERVICE);
    EXPECT_GE(in[1].ms - in[0].ms, 5900u);
    EXPECT_LE(in[1].ms - in[0].ms, 7500u);
    EXPECT_GE(in[2].ms - in[1].ms, 11900u);
    EXPECT_LE(in[2].ms - in[1].ms, 13500u);
    EXPECT_TRUE(Requests(SIM_CLOUD_CAPABILITY).empty());
    EXPECT_EQ(StatusLines(debug_).back().status, STAT_ZYR_IN_SERVICE);
    EXPECT_EQ(StatusLines(debug_).back().errcode, ERR_ZYR_OUT_OF_SERVICE_AREA);
    EXPECT_EQ(WebPeerGet("cfg", NcField(offsetof(NtripClientConfig, IsTaleso)), "B"), "0");
    EXPECT_EQ(WebPeerGet("cfg", NcField(offsetof(NtripClientConfig, ServerIP)), "64s"), host);

    // The call drops for one probe and comes back: the next request follows
    // at once, not 24 s after the last.
    ASSERT_EQ(SimModemWriteRules(root_, false), 0);
    int pings = Pings();
    // The second probe from now surely ran on the new rules.
    ASSERT_TRUE(Until([&] { return Pings() > pings + 1; }, 20000));
    ASSERT_EQ(SimModemWriteRules(root_, true), 0);
    int64_t restored = (int64_t)SimNowMs();
    ASSERT_TRUE(Until([&] { return Requests(SIM_CLOUD_IN_SERVICE).size() >= 4; }, 15000));
    int64_t next = (int64_t)Requests(SIM_CLOUD_IN_SERVICE)[3].ms;
    EXPECT_GE(next, restored);
    EXPECT_LT(next - restored, 8000);
    EXPECT_LT(next - (int64_t)in[2].ms, 23000);
}

} // namespace
