// The cloud correction service client: answer parsing and the checks of
// what it hands on, and the requests against the service's stand-in on
// 127.0.0.1.
#include "protocol/software_protocol/taleso.h"

#include <string.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "common/init/pending.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "common/time/timer.h"
#include "module/insrtk/insrtk_message/insrtk_message.h"
#include "protocol/software_protocol/ntripserver.h"
#include "simlib/cloud_service.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/test_root.h"
#include "support/unit_port.h"
#include "support/wait.h"

namespace {

// Fixture for the parser and the checks, which need no service. The serial number and hardware
// version are stored because requests are built from them: the first ends the path of several
// requests, the second goes out as deviceType.
class TalesoTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        TalesoGlobalInit();
        MakeDirs("/userdata/log");
        ASSERT_EQ(InitSharedMemory(), 0);
        SetText(ENTRY_SERIAL_NUMBER, "SIM000001");
        SetText(ENTRY_HARDWARE_VERSION, "TM5R13V1"); // as provisioning stores it
    }
    static void SetText(int item, const char *text)
    {
        char buf[64] = {0};
        snprintf(buf, sizeof(buf), "%s", text);
        SetReceiverConfigParaToSharedMemory(item, buf);
    }
    static ZyrStatus_t Status()
    {
        ZyrStatus_t s;
        GetZyrStatus(&s);
        return s;
    }
};

TalesoInfo Decoded(const char *text, int *rc)
{
    TalesoInfo info;
    // Zeroed first, so a field the parser does not fill reads as 0 or empty. Code and record are
    // both handed back, because a refused text can still leave some fields set.
    memset(&info, 0, sizeof(info));
    *rc = DecodeJsonTalesoInfo(text, &info);
    return info;
}

// ---- parsing ------------------------------------------------------------------------

TEST_F(TalesoTest, CapabilityTextGivesTheRecord)
{
    int rc;
    // The bare 7 is skipped. The first object sets three members, and the second, which has no
    // expireTime, replaces the other two: the time from the first stays while name and state
    // become RTK and 0. A time of this size needs 64 bits.
    TalesoInfo info = Decoded(R"({"capabilities":[7,{"expireTime":1798761600123,"capName":"OLD","state":3},)"
                              R"({"capName":"RTK","state":0}],)"
                              R"("auth":{"host":"caster.example.com","port":2101,"source":"MOUNT","user":"u","password":"p"}})",
                              &rc);
    EXPECT_EQ(rc, 0);
    // A later element overwrites an earlier one, a non-object is skipped.
    EXPECT_EQ(info.expireTime, 1798761600123LL);
    EXPECT_STREQ(info.capName, "RTK");
    EXPECT_EQ(info.state, 0);
    EXPECT_STREQ(info.host, "caster.example.com");
    EXPECT_EQ(info.port, 2101);
    EXPECT_STREQ(info.source, "MOUNT");
    EXPECT_STREQ(info.user, "u");
    EXPECT_STREQ(info.password, "p");
    EXPECT_STREQ(info.auth, "");
}

TEST_F(TalesoTest, CapabilityTextFaults)
{
    // 64 characters do not fit a field that holds 63 and a NUL. The text is refused then, not cut.
    const std::string long_pwd(64, 'x');
    struct {
        std::string text;
        int rc;
        int port;
        int state;
        const char *host;
    } cases[] = {
        // Members of another kind leave their fields zero.
        {R"({"capabilities":[{"state":"0","capName":5}],"auth":{"host":7,"port":"2101","user":"u"}})", 0, 0, 0, ""},
        {R"({"capabilities":[{"state":1.5}],"auth":{"host":"h","port":2101.5}})", 0, 0, 0, "h"},
        {R"({"capabilities":{},"auth":{"host":"h"}})", -1, 0, 0, "h"},
        {R"({"capabilities":[{"state":9}]})", -1, 0, 9, ""},
        {R"({"capabilities":[],"auth":"h"})", -1, 0, 0, ""},
        {"{\"capabilities\":[],\"auth\":{\"password\":\"" + long_pwd + "\"}}", -1, 0, 0, ""},
        {R"({"capabilities":[],"auth":{"host":"h","password":"SECRETpw"})", -1, 0, 0, ""}, // cut short
    };
    // A single member of the wrong kind is passed over, but capabilities that are no array, or an
    // auth that is missing or no object, fail the text. Parts already read stay even then:
    // capabilities as an object gives -1 with host h, and a missing auth gives -1 with state 9.
    // The text cut short leaves nothing.
    for (const auto &c : cases) {
        int rc;
        TalesoInfo info = Decoded(c.text.c_str(), &rc);
        EXPECT_EQ(rc, c.rc) << c.text;
        EXPECT_EQ(info.port, c.port) << c.text;
        EXPECT_EQ(info.state, c.state) << c.text;
        EXPECT_STREQ(info.host, c.host) << c.text;
    }
    // The text that could not be parsed held a password: the log names it only.
    EXPECT_NE(Logs().find("capability text 解析失败"), std::string::npos);
    EXPECT_EQ(Logs().find("SECRETpw"), std::string::npos);
}

TEST_F(TalesoTest, OneMemberOfAJsonText)
{
    // Integers are cut to the size of the type: 300 as a char is 300 - 256 = 44, and 70000 as a
    // short is 70000 - 65536 = 4464. A string is cut to its room, so "text" in 3 bytes becomes
    // "te" and a NUL. Kinds are not converted: 2.5 and the string "5" both fail as integers.
    const char *json = R"({"a":300,"b":-1,"c":70000,"d":1.25,"e":"text","f":{"g":42},"h":2.5,"i":"5"})";
    struct {
        const char *key, *subkey;
        CfgDataType_E type;
        int rc;
        long long value; // integers
        const char *text; // strings (cut to 3 bytes)
    } cases[] = {
        {"a", NULL, IntTypeCfg, 0, 300, NULL},    {"b", NULL, IntTypeCfg, 0, -1, NULL},
        {"a", NULL, CharTypeCfg, 0, 44, NULL},    {"c", NULL, ShortTypeCfg, 0, 4464, NULL},
        {"f", "g", IntTypeCfg, 0, 42, NULL},      {"e", NULL, StringTypeCfg, 0, 0, "te"},
        {"h", NULL, IntTypeCfg, -1, 0, NULL},     {"i", NULL, IntTypeCfg, -1, 0, NULL},
        {"a", NULL, StringTypeCfg, -1, 0, NULL},  {"z", NULL, IntTypeCfg, -1, 0, NULL},
        {"f", "z", IntTypeCfg, -1, 0, NULL},      {"a", "g", IntTypeCfg, -1, 0, NULL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "/" + (c.subkey != NULL ? c.subkey : "") + " type " + std::to_string(c.type));
        union {
            uint8_t u8;
            uint16_t u16;
            int32_t i32;
            char text[3];
        } out;
        memset(&out, 0, sizeof(out));
        // The size passed is 3 in all of these calls, yet -1 as an int fills 4 bytes, so the size
        // limits strings and not numbers. The union gives the types one common address to write
        // to.
        ASSERT_EQ(DecodeJsonStr(json, c.key, c.subkey, &out, sizeof(out.text), c.type), c.rc);
        if (c.rc != 0)
            continue;
        if (c.type == StringTypeCfg)
            EXPECT_STREQ(out.text, c.text);
        else
            EXPECT_EQ(c.type == CharTypeCfg ? out.u8 : c.type == ShortTypeCfg ? out.u16 : out.i32, c.value);
    }
    double d = 0;
    EXPECT_EQ(DecodeJsonStr(json, "d", NULL, &d, sizeof(d), DoubleTypeCfg), 0);
    EXPECT_EQ(d, 1.25);
    EXPECT_EQ(DecodeJsonStr("not json", "a", NULL, &d, sizeof(d), DoubleTypeCfg), -1);
}

TEST_F(TalesoTest, CredentialsAreCheckedBeforeTheyAreHandedOn)
{
    const std::string s63(63, 'a'), s64(64, 'a');
    struct {
        const char *host;
        int port;
        const char *source, *user, *password;
        int rc;
    } cases[] = {
        {"caster.example.com", 2101, "MOUNT", "user", "p w!\"\\", 0},
        {"10.0.0.1", 65535, "M-1_x", "", "", 0},
        {"10.0.0.1", 1, s63.c_str(), s63.c_str(), s63.c_str(), 0},
        {"", 2101, "M", "u", "p", -1},
        {"bad host", 2101, "M", "u", "p", -1},
        {"a..b", 2101, "M", "u", "p", -1},
        {"-a", 2101, "M", "u", "p", -1},
        {"h", 0, "M", "u", "p", -1},
        {"h", 65536, "M", "u", "p", -1},
        {"h", 2101, "", "u", "p", -1},
        {"h", 2101, "M P", "u", "p", -1},
        {"h", 2101, "M?x", "u", "p", -1},
        {"h", 2101, "M\r\n", "u", "p", -1},
        {"h", 2101, "M", "u:x", "p", -1},
        {"h", 2101, "M", "u\r\nX: y", "p", -1},
        {"h", 2101, "M", "u", "p\n", -1},
        {"h", 2101, "M", "u", "p\x7f", -1},
    };
    // The accepted rows show the limits: ports 1 and 65535, 63 characters, an empty user and
    // password, and a password with a space, a quote and a backslash. A colon is refused in the
    // user, as it separates user from password in HTTP Basic login. Line breaks are refused in
    // source, user and password, and so is the control character 7f in the password.
    for (const auto &c : cases) {
        TalesoInfo info;
        memset(&info, 0, sizeof(info));
        snprintf(info.host, sizeof(info.host), "%s", c.host);
        info.port = c.port;
        snprintf(info.source, sizeof(info.source), "%s", c.source);
        snprintf(info.user, sizeof(info.user), "%s", c.user);
        snprintf(info.password, sizeof(info.password), "%s", c.password);
        EXPECT_EQ(TalesoCredentialsCheck(&info), c.rc) << c.host << " " << c.port << " " << c.source << " " << c.user;
    }
    // The fields hold 63 characters: a longer host never passes.
    TalesoInfo info;
    memset(&info, 0, sizeof(info));
    // Fills all 64 bytes, so the field has no closing NUL. The check has to stop at the field's
    // end by itself; a plain strlen would run past it.
    memcpy(info.host, s64.data(), sizeof(info.host)); // no NUL inside the field
    info.port = 2101;
    snprintf(info.source, sizeof(info.source), "M");
    EXPECT_EQ(TalesoCredentialsCheck(&info), -1);
}

// ---- without a service -------------------------------------------------------------

TEST_F(TalesoTest, WithoutAnAddressTheServiceIsNotUsedAndThatIsLoggedOnce)
{
    WriteFile("/app/FactoryDefaults.json", R"({"Cloud":{"BaseUrl":"","AppId":"5093827164023"}})");
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    // A usable fix is stored although no request should go out, so the failures below come from
    // the missing address and not from a missing position.
    gga.latitude = 3954.123456;
    gga.latdir = 'N';
    gga.longitude = 11623.456789;
    gga.londir = 'E';
    gga.fix_status = 1;
    SetGNSSInfoToSharedMemory(ENTRY_GGA, &gga);
    TalesoInfo info;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(TalesoInit(&info), -1);
        EXPECT_EQ(Status().status, STAT_ZYR_IN_SERVICE);
        EXPECT_EQ(Status().errcode, ERR_ZYR_INVOKE_API_FAIL);
        EXPECT_EQ(GetZyrInService(), -1);
    }
    EXPECT_EQ(SendGGAToCloud(), -1);
    EXPECT_EQ(SendUserTermination("u", "h"), -1);
    std::string logs = Logs();
    size_t first = logs.find("Cloud service address not set or not usable: service not used");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(logs.find("Cloud service address", first + 1), std::string::npos);
    // A NULL argument sends nothing.
    EXPECT_EQ(SendUserTermination(NULL, "h"), -1);
    EXPECT_EQ(SendUserTermination("u", NULL), -1);
}

// ---- against the stand-in ------------------------------------------------------------

const char kGga[] = "$GNGGA,023456.00,4530.60000000,S,01215.00000000,W,4,24,0.6,100.500,M,20.250,M,1.0,0000*6A";

class TalesoServiceTest : public TalesoTest {
protected:
    void SetUp() override
    {
        TalesoTest::SetUp();
        ASSERT_EQ(OpenUnitPort(&usb_, root_, "/dev/ttyGS0", &UsbVirtualUartInfo, 115200), 0);
        cloud_ = SimCloudStart(cfg_);
        ASSERT_NE(cloud_, nullptr);
        // Written after the service is up, since its port is known only then. The address ends in
        // a slash, yet the requests are expected with a single one before DiffServer, so joining
        // the two must not double it.
        WriteFile("/app/FactoryDefaults.json", "{\"Cloud\":{\"BaseUrl\":\"http://127.0.0.1:" +
                                                   std::to_string(SimCloudPort(cloud_)) +
                                                   "/\",\"AppId\":\"5093827164023\"}}");
        // The board's fix: 45 deg 30.6' S, 12 deg 15' W, 100.5 m + 20.25 m.
        GGAInfo gga;
        memset(&gga, 0, sizeof(gga));
        // Degrees and minutes stand in one number: 4530.6 is 45 + 30.6 / 60 = 45.51 degrees, and S
        // makes it -45.51; 1215.0 with W becomes -12.25. The height sent is altitude plus
        // undulation, 100.5 + 20.25 = 120.75.
        gga.latitude = 4530.6;
        gga.latdir = 'S';
        gga.longitude = 1215.0;
        gga.londir = 'W';
        gga.fix_status = 4;
        gga.altitude = 100.5;
        gga.undulation = 20.25f;
        SetGNSSInfoToSharedMemory(ENTRY_GGA, &gga);
        // Stored with its line end. The upload must leave that off, as the JSON expected by the
        // request test ends at the checksum.
        std::string nmea = std::string(kGga) + "\r\n";
        char text[128] = {0};
        snprintf(text, sizeof(text), "%s", nmea.c_str());
        SetGNSSInfoToSharedMemory(ENTRY_NMEA, text);
    }
    void TearDown() override
    {
        // Work threads stop before the service and the port are closed, as a worker may still be
        // in a request or printing.
        StopWorkThreads();
        if (cloud_ != nullptr)
            SimCloudStop(cloud_);
        CloseUnitPort(&usb_, &UsbVirtualUartInfo);
        TalesoTest::TearDown();
    }
    void Script(void (*edit)(SimCloudConfig *))
    {
        SimCloudConfig cfg;
        edit(&cfg);
        SimCloudSet(cloud_, cfg);
    }
    void Script(const SimCloudConfig &cfg) { SimCloudSet(cloud_, cfg); }
    std::vector<SimCloudRequest> Requests() { return SimCloudRequests(cloud_); }
    // Everything on the debug output so far.
    std::string Debug()
    {
        // New output is added to what earlier calls read, so a search covers the test from its
        // start. One call listens for 100 ms; text that comes later needs another call.
        debug_ += SimReadFor(usb_.master, 100);
        return debug_;
    }
    SimCloudConfig cfg_;
    SimCloud *cloud_ = nullptr;
    SimPty usb_;
    std::string debug_;
};

TEST_F(TalesoServiceTest, BootstrapStatusAndCodes)
{
    struct Case {
        const char *name;
        int in_service, capability, state;
        bool auth;
        // The in-service request comes first, and the capability request follows only if it gave
        // 0. A failure in the first therefore leaves the capability code at 1, its value after a
        // reset. A capability answer of 0 that brings no credentials is stored as -1, as in the
        // row without auth.
        int rc, status, errcode, in_service_after, capability_after;
    } cases[] = {
        {"enabled", 0, 0, TALESO_ENABLE, true, 0, STAT_ZYR_AUTH, STAT_ZYR_AUTH_SUCESS, 0, 0},
        {"outside the area", 1, 0, 0, true, -1, STAT_ZYR_IN_SERVICE, ERR_ZYR_OUT_OF_SERVICE_AREA, 1, 1},
        {"no application id", 120, 0, 0, true, -1, STAT_ZYR_IN_SERVICE, ERR_ZYR_INVOKE_API_FAIL, 120, 1},
        {"other in-service code", 7, 0, 0, true, -1, STAT_ZYR_IN_SERVICE, ERR_ZYR_INVOKE_API_FAIL, 7, 1},
        {"no device", 0, 1, 0, true, -1, STAT_ZYR_REQUEST_CAPABILITY, ERR_ZYR_CAP_NOT_FOUND, 0, 1},
        {"no capability", 0, 130, 0, true, -1, STAT_ZYR_REQUEST_CAPABILITY, ERR_ZYR_CAP_NOT_FOUND, 0, 130},
        {"service fault", 0, 500, 0, true, -1, STAT_ZYR_REQUEST_CAPABILITY, ERR_ZYR_SERV_FAULT, 0, 500},
        {"capability without id", 0, 120, 0, true, -1, STAT_ZYR_REQUEST_CAPABILITY, ERR_ZYR_INVOKE_API_FAIL, 0, 120},
        {"no auth", 0, 0, 0, false, -1, STAT_ZYR_REQUEST_CAPABILITY, ERR_ZYR_INVOKE_API_FAIL, 0, -1},
        {"unauthorized", 0, 0, TALESO_UNAUTH, true, -1, STAT_ZYR_AUTH, ERR_ZYR_CAP_INACTIVE, 0, 0},
        {"expired", 0, 0, TALESO_EXPIRED, true, -1, STAT_ZYR_AUTH, ERR_ZYR_CAP_EXPIRED, 0, 0},
        {"disabled", 0, 0, TALESO_DISABLED, true, -1, STAT_ZYR_AUTH, ERR_ZYR_CAP_DISABLED, 0, 0},
        {"unknown state", 0, 0, 5, true, -1, STAT_ZYR_AUTH, ERR_ZYR_AUTHING, 0, 0},
    };
    DataCallInfo call;
    GetMonitorParaFromSharedMemory(ENTRY_CALL_INFO, &call);
    // With the SIM in, the work pass further down is not held back for want of a network, so it is
    // the service's result that keeps the client from starting.
    call.sim_state = 1;
    SetMonitorParaToSharedMemory(ENTRY_CALL_INFO, &call);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The status and both codes outlive a call, so without the reset a row could see what the
        // row before it left.
        TalesoReset();
        SimCloudConfig cfg;
        cfg.in_service_code = c.in_service;
        cfg.capability_code = c.capability;
        cfg.account_state = c.state;
        cfg.auth.present = c.auth;
        cfg.auth.host = "caster.example.com";
        Script(cfg);
        TalesoInfo info;
        // Filled with the byte 0x55, so the zero port and empty strings after a failure prove that
        // TalesoInit cleared them instead of leaving the record alone.
        memset(&info, 0x55, sizeof(info));
        ASSERT_EQ(TalesoInit(&info), c.rc);
        EXPECT_EQ(Status().status, c.status);
        EXPECT_EQ(Status().errcode, c.errcode);
        EXPECT_EQ(GetZyrInService(), c.in_service_after);
        EXPECT_EQ(GetZyrSdkCapabilities(), c.capability_after);
        // Credentials only when they may be used.
        EXPECT_STREQ(info.host, c.rc == 0 ? "caster.example.com" : "");
        EXPECT_STREQ(info.password, c.rc == 0 ? "PASS" : "");
        EXPECT_EQ(info.port, c.rc == 0 ? 2101 : 0);
        if (c.rc != 0 && c.capability_after != 0) {
            // A client with cloud settings is not started on such a result.
            NtripClientConfig nc;
            GetReceiverConfigParaFromSharedMemory(ENTRY_NC_CONFIG, &nc);
            nc.Enable = 1;
            nc.IsTaleso = 1;
            SetReceiverConfigParaToSharedMemory(ENTRY_NC_CONFIG, &nc);
            NtripStateSet(NTRIP_START);
            NtripWorkPass();
            EXPECT_EQ(NtripRunningJob(), NTRIP_JOB_NONE);
            EXPECT_EQ(NtripStateGet(), NTRIP_START);
        }
    }
}

TEST_F(TalesoServiceTest, RequestsAsTheServiceReadsThem)
{
    // 8 and 8 and 4 decimals; the fused position before the board's.
    pthread_mutex_lock(&g_ValidInsPara_mutex);
    // A fused position is preferred while it is set; once it is zeroed, the second call falls back
    // to the board's fix. Eight decimals round 1.123456789 to 1.12345679, and the height 3.25 goes
    // out as 3.2500.
    g_ValidInsPara.Lat = 1.123456789;
    g_ValidInsPara.Lon = 2.5;
    g_ValidInsPara.Hgt = 3.25;
    pthread_mutex_unlock(&g_ValidInsPara_mutex);
    EXPECT_EQ(GetIfInService(), 0);
    pthread_mutex_lock(&g_ValidInsPara_mutex);
    g_ValidInsPara.Lat = g_ValidInsPara.Lon = g_ValidInsPara.Hgt = 0;
    pthread_mutex_unlock(&g_ValidInsPara_mutex);
    EXPECT_EQ(GetIfInService(), 0);
    TalesoInfo info;
    EXPECT_EQ(GetTalesoSDKInfo(&info), 0);
    EXPECT_EQ(SendGGAToCloud(), 0);
    // A quote and a backslash stay inside their member.
    const char user[] = "a\"b\\c?~x>?";
    EXPECT_EQ(SendUserTermination(user, "caster.example.com"), 0);

    struct Want {
        int path;
        const char *target;
        const char *json;
    } want[] = {
        {SIM_CLOUD_IN_SERVICE, "/DiffServer/in.service/dsk/SIM000001", R"({"lat":1.12345679,"lon":2.50000000,"hgt":3.2500})"},
        {SIM_CLOUD_IN_SERVICE, "/DiffServer/in.service/dsk/SIM000001",
         R"({"lat":-45.51000000,"lon":-12.25000000,"hgt":120.7500})"},
        {SIM_CLOUD_CAPABILITY, "/DiffServer/kestgeo.core.reload.dsk/dsk/SIM000001",
         R"({"deviceId":"SIM000001","deviceType":"TM5R13V1"})"},
        {SIM_CLOUD_GGA, "/DiffServer/kestgeo.core.upload/gga/SIM000001", nullptr},
        {SIM_CLOUD_TERMINATION, "/DiffServer/kestgeo.core.notice/termination",
         R"({"user":"a\"b\\c?~x>?","host":"caster.example.com"})"},
    };
    std::string gga_json = std::string("{\"gga\":\"") + kGga + "\"}";
    std::vector<SimCloudRequest> got = Requests();
    // An assert and not an expect, because the loop uses got's length to index want. The rows
    // stand in the order of the calls above.
    ASSERT_EQ(got.size(), sizeof(want) / sizeof(want[0]));
    bool plus = false, slash = false;
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(want[i].target);
        std::string json = want[i].json != nullptr ? want[i].json : gga_json;
        EXPECT_EQ(got[i].method, "POST");
        EXPECT_EQ(got[i].path, want[i].path);
        EXPECT_EQ(got[i].target, want[i].target);
        EXPECT_EQ(got[i].appid, "5093827164023");
        EXPECT_EQ(got[i].version, "4.0.2.0");
        EXPECT_TRUE(got[i].headers_ok);
        EXPECT_TRUE(got[i].body_ok);
        EXPECT_EQ(got[i].json, json);
        std::string b64 = SimBase64Encode(json);
        // The Base64 text is expected in the form body as it is, with plus and slash not
        // percent-encoded. A client that escaped them would fail here.
        EXPECT_EQ(got[i].body, "data=" + b64);
        plus = plus || b64.find('+') != std::string::npos;
        slash = slash || b64.find('/') != std::string::npos;
    }
    // The Base64 of these texts holds both characters that a form decoder would spoil.
    EXPECT_TRUE(plus && slash);
    // The application id stands only in its header.
    EXPECT_EQ(Debug().find("5093827164023"), std::string::npos);
}

// Never 0, 0, 0: without a fused position or a board fix nothing is asked.
TEST_F(TalesoServiceTest, NoPositionNoInServiceRequest)
{
    GGAInfo gga;
    GetGNSSInfoFromSharedMemory(ENTRY_GGA, &gga);
    // Fix status 0 makes the board's position unusable and the fused one is not set, so both
    // sources are gone. The refusal must come before sending, which the empty request list shows.
    gga.fix_status = 0;
    SetGNSSInfoToSharedMemory(ENTRY_GGA, &gga);
    EXPECT_EQ(GetIfInService(), -1);
    TalesoInfo info;
    EXPECT_EQ(TalesoInit(&info), -1);
    EXPECT_EQ(Status().errcode, ERR_ZYR_INVOKE_API_FAIL);
    EXPECT_TRUE(Requests().empty());
}

TEST_F(TalesoServiceTest, AnswersAndTransportFaults)
{
    struct Case {
        const char *name;
        int fault;
        int bad_member;
        int rc; // of every request
    } cases[] = {
        {"slow but in time", SIM_CLOUD_FAULT_SLOW, 0, 0},
        {"HTTP 500", SIM_CLOUD_FAULT_HTTP500, 0, -1},
        {"not JSON", SIM_CLOUD_FAULT_NOT_JSON, 0, -1},
        {"data not Base64", SIM_CLOUD_FAULT_BAD_BASE64, 0, -1},
        {"data too long", SIM_CLOUD_FAULT_LONG_DATA, 0, -1},
        {"errorcode a string", SIM_CLOUD_FAULT_BAD_MEMBERS, SIM_CLOUD_BAD_ERRORCODE, -1},
        {"data a number", SIM_CLOUD_FAULT_BAD_MEMBERS, SIM_CLOUD_BAD_DATA, -1},
        {"redirect on the same server", SIM_CLOUD_FAULT_REDIRECT_SAME, 0, 0},
        {"redirect to another scheme", SIM_CLOUD_FAULT_REDIRECT_OTHER, 0, -1},
        {"several megabytes", SIM_CLOUD_FAULT_HUGE, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimCloudConfig cfg;
        cfg.fault = c.fault;
        cfg.bad_member = c.bad_member;
        cfg.slow_ms = 500;
        Script(cfg);
        TalesoInfo info;
        EXPECT_EQ(GetIfInService(), c.rc);
        EXPECT_EQ(GetTalesoSDKInfo(&info), c.rc);
        EXPECT_EQ(SendGGAToCloud(), c.rc);
        EXPECT_EQ(SendUserTermination("u", "h"), c.rc);
    }
    std::vector<SimCloudRequest> got = Requests();
    bool moved = false;
    // HTTP clients often turn a redirected POST into a GET without a body. The request has to
    // reach the moved path still as a POST and with its data.
    for (const SimCloudRequest &r : got)
        moved = moved || (r.target.rfind("/moved/DiffServer/", 0) == 0 && r.method == "POST" && r.body_ok);
    EXPECT_TRUE(moved); // the redirect was followed with the request as it was

    // The capability's own members: a port of another kind, an inner text that is no text.
    for (int bad : {SIM_CLOUD_BAD_PORT, SIM_CLOUD_BAD_INNER_DATA}) {
        SimCloudConfig cfg;
        cfg.fault = SIM_CLOUD_FAULT_BAD_MEMBERS;
        cfg.bad_member = bad;
        Script(cfg);
        TalesoInfo info;
        EXPECT_EQ(GetTalesoSDKInfo(&info), -1) << bad;
    }
}

TEST_F(TalesoServiceTest, AServiceThatHoldsTheRequestIsLeftWithinItsLimit)
{
    SimCloudConfig cfg;
    cfg.fault = SIM_CLOUD_FAULT_HOLD;
    Script(cfg);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(SendUserTermination("u", "h"), -1);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The lower bound shows that the call did wait for an answer and did not fail early, the upper
    // one that the limit ended it. The slack is 0.5 s below and 2 s above.
    EXPECT_GE(s, TALESO_REQUEST_MS / 1000.0 - 0.5);
    EXPECT_LT(s, TALESO_REQUEST_MS / 1000.0 + 2.0);
}

TEST_F(TalesoServiceTest, BothInnerFormsGiveTheSameCredentials)
{
    for (bool escaped : {true, false}) {
        SCOPED_TRACE(escaped ? "escaped" : "plain");
        SimCloudConfig cfg;
        cfg.escaped_inner = escaped;
        // A quote and a backslash are the characters that come out wrong if a layer of escaping is
        // undone too often or not at all, so both forms must give these values back exactly.
        cfg.auth.user = "us\"er";
        cfg.auth.password = "p\\a\"s s";
        cfg.auth.source = "RTCM32";
        Script(cfg);
        TalesoInfo info;
        memset(&info, 0, sizeof(info));
        ASSERT_EQ(GetTalesoSDKInfo(&info), 0);
        EXPECT_STREQ(info.user, "us\"er");
        EXPECT_STREQ(info.password, "p\\a\"s s");
        EXPECT_STREQ(info.source, "RTCM32");
        EXPECT_STREQ(info.host, "127.0.0.1");
        EXPECT_EQ(info.port, 2101);
        EXPECT_STREQ(info.capName, "RTK");
        EXPECT_EQ(info.expireTime, 1798761600);
    }
}

TEST_F(TalesoServiceTest, NoLogOrDebugLineCarriesThePassword)
{
    // 20 random characters out of 62 will not stand in the output by chance, so a hit means that
    // the password was printed. It differs from run to run.
    std::mt19937 rng(std::random_device{}());
    std::string pwd;
    for (int i = 0; i < 20; i++)
        pwd += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[rng() % 62];
    for (int state : {TALESO_ENABLE, TALESO_EXPIRED}) {
        for (bool escaped : {true, false}) {
            SimCloudConfig cfg;
            cfg.account_state = state;
            cfg.escaped_inner = escaped;
            cfg.auth.password = pwd;
            Script(cfg);
            TalesoInfo info;
            TalesoInit(&info);
        }
    }
    // A record that fails its checks is not shown either.
    SimCloudConfig cfg;
    cfg.auth.password = pwd;
    cfg.auth.host = "bad host";
    Script(cfg);
    TalesoInfo info;
    EXPECT_EQ(GetTalesoSDKInfo(&info), -1);
    std::string debug = Debug();
    // These three checks show that the lines which could carry the password were printed, with
    // stars in its place. Without them the search for it would also pass on no output at all.
    EXPECT_NE(debug.find("clear \\:"), std::string::npos);
    EXPECT_NE(debug.find("\"password\":\"***\""), std::string::npos);
    EXPECT_NE(debug.find("taleso_info:"), std::string::npos);
    EXPECT_EQ(debug.find(pwd), std::string::npos);
    EXPECT_EQ(Logs().find(pwd), std::string::npos);
}

TEST_F(TalesoServiceTest, TheSupervisorHandsTheUploadToTheCloudWorker)
{
    NtripClientConfig nc;
    GetReceiverConfigParaFromSharedMemory(ENTRY_NC_CONFIG, &nc);
    nc.IsTaleso = 1;
    SetReceiverConfigParaToSharedMemory(ENTRY_NC_CONFIG, &nc);
    TimerRow_S row{};
    for (int i = 0; i < G_TimerTableRows; i++) {
        if (G_TimerTable[i].timer == &cloud_send_gga_timer)
            row = G_TimerTable[i];
    }
    // If no table row has this timer, row keeps its period of 0 and the assert fails. row is a
    // copy, so powered_only can be cleared after this without touching the table.
    ASSERT_EQ(row.period, 60000u);
    row.powered_only = 0;
    // Runs the supervisor's table pass on this one row, with the timer set so that exactly one
    // period has gone by: now 200000 puts the timer at 140000, which is 60000 ago. Afterwards the
    // timer must stand at now, even when no upload is made. Returns the seconds the pass took.
    auto pass = [&](uint32_t now) {
        g_timer = now;
        cloud_send_gga_timer = now - 60000;
        auto t0 = std::chrono::steady_clock::now();
        TimerControlPassTable(&row, 1);
        EXPECT_EQ(cloud_send_gga_timer.load(), now);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };

    // Only while the client streams.
    NtripConnectStateSet(NTRIP_CONNECTING);
    // The row is due, but the client is still connecting. That nothing was sent shows after the
    // next pass, when the request count is 1 and not 2.
    pass(100000);
    NtripConnectStateSet(NTRIP_CONNECT_SUCCESS);
    pass(200000);
    ASSERT_TRUE(WaitUntil([&] { return Debug().find("gga get errorcode:0") != std::string::npos; }));
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].path, SIM_CLOUD_GGA);

    // A service that holds the request holds the worker, not the supervisor.
    SimCloudConfig cfg;
    cfg.fault = SIM_CLOUD_FAULT_HOLD;
    Script(cfg);
    EXPECT_LT(pass(300000), 0.5);
    ASSERT_TRUE(WaitUntil([&] { return Requests().size() == 2; }));
    // The second request still holds the worker here. A pass that waited for the worker, or sent
    // the upload itself, would take longer than half a second.
    EXPECT_LT(pass(400000), 0.5);
}

} // namespace
