// The cloud correction service client: answer parsing and the checks of
// what it hands on.
#include "protocol/software_protocol/taleso.h"

#include <string.h>

#include <string>

#include "common/sharedmemory/sharedmemory.h"
#include "support/test_root.h"

namespace {

class TalesoTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        TalesoGlobalInit();
        MakeDirs("/userdata/log");
        ASSERT_EQ(InitSharedMemory(), 0);
        SetText(ENTRY_SERIAL_NUMBER, "SIM000001");
        SetText(ENTRY_HARDWARE_VERSION, "TM5R13V1.0");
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
    memset(&info, 0, sizeof(info));
    *rc = DecodeJsonTalesoInfo(text, &info);
    return info;
}

// ---- parsing ------------------------------------------------------------------------

TEST_F(TalesoTest, CapabilityTextGivesTheRecord)
{
    int rc;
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

} // namespace
