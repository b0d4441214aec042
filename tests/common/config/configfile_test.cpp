/*
 * Exercises the JSON configuration file, the shadow file with serial number and hardware version,
 * single keys and arrays in a JSON text, and message rate codes. The fixture points cfg_ at the
 * shared segment; a test fills it, has the control functions write or read files under the test
 * root, then inspects the segment or the file. Files are listed by Python's parser through
 * DumpJson, so the writer is not judged by its own reader. DefaultLines gives the expected
 * listing, and Patch adjusts single lines of it. Order matters: a valid shadow file overrides the
 * device fields on a read.
 */
#include "common/config/configfile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sharedmemory/sharedmemory.h"
#include "support/shell.h"
#include "support/test_root.h"

namespace {

// The factory-settings file shipped with the firmware.
const char kFactoryFile[] = TESTDATA_DIR "/../../../data/app/FactoryDefaults.json";

// Lists a JSON file with Python's parser, in file order:
// "section<TAB>key<TAB>kind<TAB>value", kind s (text), n (number), a (array
// of message rows, value "name=freq;...").
const char kDumpScript[] = R"PY(
import json, sys
doc = json.load(open(sys.argv[1]), object_pairs_hook=lambda p: p)
for sec, body in doc:
    for key, v in body:
        if isinstance(v, list):
            rows = [dict(e) for e in v]
            print(sec, key, "a", ";".join(r.get("MsgName", "?") + "=" + r.get("MsgFreq", "?") for r in rows), sep="\t")
        elif isinstance(v, str):
            print(sec, key, "s", v, sep="\t")
        elif isinstance(v, (int, float)) and not isinstance(v, bool):
            print(sec, key, "n", v, sep="\t")
        else:
            print(sec, key, "?", v, sep="\t")
)PY";

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t pos = 0, nl;
    while ((nl = text.find('\n', pos)) != std::string::npos) {
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// Python lists sections and keys in file order and repeats duplicates, because the script keeps
// pairs instead of building a dictionary. Comparing the lists therefore also checks order, and a
// number written as 10.0 would differ from 10.
std::vector<std::string> DumpJson(const std::string &real_path)
{
    // Lives beside the dumped file and has to be removed again before returning, since tests
    // compare the exact names in that folder.
    std::string script = real_path + ".dump.py";
    FILE *fp = fopen(script.c_str(), "w");
    fputs(kDumpScript, fp);
    fclose(fp);
    std::string cmd = "/usr/bin/python3 '" + script + "' '" + real_path + "'";
    int status;
    std::string text = ShellOutput(cmd, &status);
    EXPECT_EQ(status, 0) << "python could not load " << real_path;
    remove(script.c_str());
    return Lines(text);
}

// The 20 rows of a default message table in table order, joined with semicolons just as the dump
// script prints an array.
const char kOffRows[] =
    "raw=off;cmr=off;rtcmv3.0=off;rtcmv3.2=off;rtcmv3.2_msm5=off;rtd=off;gga=off;zda=off;"
    "rmc=off;gll=off;vtg=off;ybm=off;hdt=off;tra=off;gst=off;gsv=off;gsa=off;bestxyz=off;"
    "ptnlpjk=off;gnetc=off";

// The file of defaults for serial number SN0001, hardware HW1.0.
std::vector<std::string> DefaultLines()
{
    // Compared as a whole list, so the order of sections and keys here is part of the expectation
    // and must follow the order in the file.
    std::vector<std::string> v = {
        "DeviceInfo\tSN\ts\tSN0001",
        "DeviceInfo\tHW\ts\tHW1.0",
        "DeviceStatus\tWorkMode\tn\t0",
        "DeviceStatus\tDataLink\tn\t0",
        "GnssConfig\tMoothFunc\tn\t0",
        "GnssConfig\tMaskAngle\tn\t10",
        "GnssConfig\tGPS_Enable\tn\t1",
        "GnssConfig\tBD2_Enable\tn\t1",
        "GnssConfig\tBD3_Enable\tn\t1",
        "GnssConfig\tGLO_Enable\tn\t1",
        "GnssConfig\tGAL_Enable\tn\t1",
        "GnssConfig\tSBAS_Enable\tn\t1",
        "GnssConfig\tQZSS_Enable\tn\t1",
        "GnssConfig\tIRNSS_Enable\tn\t1",
        "GnssConfig\tAutoPowerOn\tn\t0",
        "GnssConfig\tAntheight\tn\t1800",
        "GnssConfig\tRTKdeadreckon\tn\t0",
        "GnssConfig\tRtkFixMode\tn\t2",
        "GnssConfig\tGnssDataSaveMode\tn\t0",
        "RadioInfo\tFrequency\ts\t4600500",
        "RadioInfo\tWorkMode\tn\t48",
        "RadioInfo\tProtocol\tn\t51",
        "RadioInfo\tPower\tn\t49",
        "RadioInfo\tsw\tn\t0",
        "RadioInfo\tModulationMode\tn\t0",
        "RadioInfo\tRelayStatus\tn\t0",
        "RadioInfo\tBoardType\tn\t0",
        "RadioInfo\tAirBaudrate\tn\t115200",
        "RadioInfo\tVersion\ts\t2.1.2",
        "RecordInfo\tFolderName\ts\t1-record1",
        "RecordInfo\tStationName\ts\t",
        "RecordInfo\tFileType\tn\t1",
        "RecordInfo\tRecordMode\tn\t0",
        "RecordInfo\tRecordInterval\tn\t0",
        "RecordInfo\tRawMsgInterval\tn\t1",
        "RecordInfo\tRecordMaxSpace\tn\t4088",
        "RecordInfo\tRecordFreeSpace\tn\t4088",
        "RecordInfo\tRecordCircular\tn\t0",
        "AntennaInfo\tRinexName\ts\ttaleso12",
        "AntennaInfo\tHigh\tn\t1.8",
        "AntennaInfo\tMeasurementType\tn\t0",
        "AntennaInfo\tType\ts\t",
        "WiFiInfo\tName\ts\t",
        "WiFiInfo\tPassword\ts\t",
        "WiFiInfo\tmode\tn\t0",
        "WiFiInfo\tchannel\tn\t0",
        "COM1\tEnable\tn\t0",
        "COM1\tBaudrate\tn\t115200",
        "COM1\tVerify\tn\t1",
        "COM2\tEnable\tn\t0",
        "COM2\tBaudrate\tn\t115200",
        "COM2\tVerify\tn\t1",
        "TCP1\tEnable\tn\t0",
        "TCP1\tWorkMode\tn\t2",
        "TCP1\tLocalPort\tn\t8080",
        "TCP1\tServerIP\ts\ttcp1.example.com",
        "TCP1\tServerPort\tn\t59510",
        "TCP2\tEnable\tn\t0",
        "TCP2\tWorkMode\tn\t2",
        "TCP2\tLocalPort\tn\t1121",
        "TCP2\tServerIP\ts\ttcp2.example.com",
        "TCP2\tServerPort\tn\t8080",
        "NC\tEnable\tn\t0",
        "NC\tServerIP\ts\tcaster.example.com",
        "NC\tServerPort\tn\t25001",
        "NC\tUserName\ts\ttaleso",
        "NC\tUserPwd\ts\t805137",
        "NC\tMountPoint\ts\t8KM-RTCM32",
        "NC\tIsTaleso\tn\t0",
        "NS\tEnable\tn\t0",
        "NS\tCasterIP\ts\tcaster.example.com",
        "NS\tCasterPort\tn\t25001",
        "NS\tUserName\ts\tjcwxzigxux",
        "NS\tUserPwd\ts\tzavezovoz",
        "NS\tMountPoint\ts\t5JY-Y8W7-404EL-JRAG28",
        "NS\tType\tn\t0",
        "SbasInfo\tEnable\tn\t0",
        "SbasInfo\tMode\tn\t0",
        "PppInfo\tEnable\tn\t0",
        "PppInfo\tSource\tn\t1",
        "PppInfo\tRtkTime\tn\t0",
    };
    for (const char *t : {"Com1MsgManage", "Com2MsgManage", "Tcp1MsgManage", "Tcp2MsgManage",
                          "NsMsgManage", "RadioMsgManage"})
        v.push_back(std::string("MsgManage\t") + t + "\ta\t" + kOffRows);
    return v;
}

// Replaces the line of section/key.
void Patch(std::vector<std::string> &lines, const std::string &prefix, const std::string &line)
{
    for (auto &l : lines) {
        // The tab check demands the whole key: a prefix ending in "Server" must not match the line
        // of ServerIP. Indexing at size() is still valid for a line equal to the prefix, as
        // std::string yields a NUL there.
        if (l.compare(0, prefix.size(), prefix) == 0 && l[prefix.size()] == '\t') {
            l = line;
            return;
        }
    }
    ADD_FAILURE() << "no line " << prefix;
}

// Copies the bytes because a packed field may be misaligned for T, and neither a T pointer nor a
// reference to it may then be used.
template <typename T> T Get(const void *field)
{
    T v;
    memcpy(&v, field, sizeof(v));
    return v;
}

// T has to match the field's width, as sizeof(T) bytes are written: a wider type would spill into
// the next field.
template <typename T> void Set(void *field, T v)
{
    memcpy(field, &v, sizeof(v));
}

// Stops at the first NUL or at size, so a field filled to its last byte is not overrun.
std::string Text(const char *field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

#define TEXT(f) Text(f, sizeof(f))
// A field of the packed segment, for Get/Set.
#define AT(c, m) ((unsigned char *)(c) + offsetof(ReceiverConfig, m))

// Each test starts from a zeroed segment holding SN0001 and HW1.0, and a copy of the factory file
// under the test root. InitSharedMemory has to come before KorvoConfig.para is taken, because cfg_
// is that pointer and stays in use for the whole test.
class ConfigFileTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        InitSharedMemory();
        cfg_ = KorvoConfig.para;
        memset(cfg_, 0, sizeof(*cfg_));
        snprintf(cfg_->device_info.serial_number, sizeof(cfg_->device_info.serial_number),
                 "SN0001");
        snprintf(cfg_->device_info.hardware_version, sizeof(cfg_->device_info.hardware_version),
                 "HW1.0");
        MakeDirs("/userdata/log");
        WriteFile(FACTORY_FILE_PATH, ReadWholeFile(kFactoryFile));
        // An unreadable source file would otherwise look like an absent factory file, which the
        // reader accepts by using empty accounts.
        ASSERT_FALSE(ReadFile(FACTORY_FILE_PATH).empty());
    }
    std::vector<std::string> Dump(const char *unit_path) { return DumpJson(Real(unit_path)); }
    // Points into the shared segment and owns nothing; ConfigFileCtrl works on the same bytes.
    ReceiverConfig *cfg_ = nullptr;
};

// A factory reset: INIT writes the table's defaults in the table's order,
// READ loads them into a segment full of junk, and the serial number and
// hardware version stay those of shadow.txt, which INIT leaves alone.
TEST_F(ConfigFileTest, FactoryResetWritesDefaultsAndKeepsSerialNumber)
{
    // Has to precede the junk fill and the reset: the later read takes the serial number from this
    // file.
    ASSERT_EQ(ShadowFileCtrl(WRITE_CONFIG, 0), 0);
    std::string shadow = ReadFile(SHADOW_FILE_PATH);

    ReceiverConfig junk;
    memset(&junk, 0xA5, sizeof(junk));
    // The expected listing carries SN0001 and HW1.0, so the device fields are spared from the
    // junk.
    memcpy(&junk.device_info, &cfg_->device_info, sizeof(junk.device_info));
    memcpy(cfg_, &junk, sizeof(junk));

    ASSERT_EQ(ConfigFileCtrl(INIT_CONFIG), 0);
    EXPECT_EQ(Dump(CONFIG_FILE_PATH), DefaultLines());
    EXPECT_EQ(ReadFile(SHADOW_FILE_PATH), shadow);

    // Junk serial number in the segment: READ takes shadow.txt's.
    memset(cfg_->device_info.serial_number, 'Z', sizeof(cfg_->device_info.serial_number));
    ASSERT_EQ(ConfigFileCtrl(READ_CONFIG), 0);
    EXPECT_EQ(TEXT(cfg_->device_info.serial_number), "SN0001");
    EXPECT_EQ(TEXT(cfg_->device_info.hardware_version), "HW1.0");
    EXPECT_EQ(Get<uint32_t>(AT(cfg_, gnss_config.MaskAngle)), 10u);
    EXPECT_EQ(cfg_->gnss_config.gps_enable, 1);
    EXPECT_EQ(Get<double>(AT(cfg_, antenna.High)), 1.8);
    EXPECT_EQ(TEXT(cfg_->NtripClientInfo.UserPwd), "805137");

    // Every persisted setting now holds its default.
    ASSERT_EQ(ConfigFileCtrl(WRITE_CONFIG), 0);
    EXPECT_EQ(Dump(CONFIG_FILE_PATH), DefaultLines());
    EXPECT_EQ(FileNames("/app"), (std::vector<std::string>{"ConfigFile.json", "FactoryDefaults.json",
                                                     "shadow.txt"}));
}

TEST_F(ConfigFileTest, WriteReadRoundTripKeepsValuesAndNeighbours)
{
    ReceiverConfig *c = cfg_;
    // The six tables follow one another in the segment, so one pointer stepped by MSG_MANAGE_ROWS
    // reaches all of them; moving a table in the struct would break this and the comparison of six
    // tables further down.
    for (size_t t = 0; t < 6; t++)
        memcpy(c->Com1MsgManageConfig + t * MSG_MANAGE_ROWS, DefaultMsgManageConfig,
               sizeof(DefaultMsgManageConfig));
    Set<uint8_t>(AT(c, device_status.work_mode), 1);
    Set<uint32_t>(AT(c, gnss_config.MaskAngle), 15);
    c->gnss_config.glo_enable = 0;
    Set<uint32_t>(AT(c, gnss_config.Antheight), 2050);
    snprintf(c->radio_info.frequency_buf, sizeof(c->radio_info.frequency_buf), "4635000");
    // Held as a character but saved as its code: '2' becomes the number 50, just as the default 49
    // is '1'.
    c->radio_info.Power = '2';
    Set<uint32_t>(AT(c, radio_info.AirBaudrate), 9600);
    Set<double>(AT(c, record_file_config.RecInterval), 0.05);
    Set<double>(AT(c, antenna.High), 2.125);
    snprintf(c->antenna.CurAntType, sizeof(c->antenna.CurAntType), "HX-CSX601A");
    snprintf(c->wifi.ApPwd, sizeof(c->wifi.ApPwd), "wifi-secret");
    Set<uint32_t>(AT(c, COM[1].Baudrate), 38400);
    // Low-byte fields: the upper bytes are not part of the file.
    Set<uint32_t>(AT(c, TCP[0].WorkMode), 0xABCDEF01);
    Set<uint32_t>(AT(c, wifi.channel), 0x11223306);
    // The quote and the backslash both need escaping in JSON, and Python must read them back
    // unescaped.
    snprintf(c->NtripServerInfo.UserPwd, sizeof(c->NtripServerInfo.UserPwd), "p\"w\\d");
    Set<uint32_t>(AT(c, PppInfo.Board_PPP_to_rtk_time), 600);
    // The rate code is one signed byte between other fields of the record.
    MsgCfgPara eph = Get<MsgCfgPara>(AT(c, record_file_config.RecDSPara.EPH[0]));
    eph.MsgID = 0x1234;
    eph.Interval = -5;
    eph.time = 0xCAFEBABE;
    eph.Available = 7;
    Set<MsgCfgPara>(AT(c, record_file_config.RecDSPara.EPH[0]), eph);
    EditNmeaFreq(c->Tcp1MsgManageConfig, "rtcmv3.2", 1);
    // Clears the row first: "5" written over "off" would leave the last f behind its NUL, and the
    // byte-wise table comparison after the read would then fail.
    memset(&c->Tcp1MsgManageConfig[0], 0, sizeof(MsgManageConfig));
    snprintf(c->Tcp1MsgManageConfig[0].MsgName, 16, "raw");
    snprintf(c->Tcp1MsgManageConfig[0].MsgFreq, 16, "5");

    ASSERT_EQ(ConfigFileCtrl(WRITE_CONFIG), 0);
    std::vector<std::string> lines = Dump(CONFIG_FILE_PATH);
    auto has = [&](const std::string &l) {
        return std::find(lines.begin(), lines.end(), l) != lines.end();
    };
    // RawMsgInterval in the file is the Interval byte of the first EPH record, sign included.
    EXPECT_TRUE(has("RecordInfo\tRawMsgInterval\tn\t-5"));
    EXPECT_TRUE(has("TCP1\tWorkMode\tn\t1"));
    EXPECT_TRUE(has("WiFiInfo\tchannel\tn\t6"));
    EXPECT_TRUE(has("NS\tUserPwd\ts\tp\"w\\d"));

    ReceiverConfig before;
    memcpy(&before, c, sizeof(before));
    // Everything persisted changes; the rate code's neighbours do not.
    memset(c, 0, sizeof(*c));
    // Puts back the neighbours that the memset cleared, with a zero rate: a read writing more than
    // one byte would destroy them.
    eph.Interval = 0;
    Set<MsgCfgPara>(AT(c, record_file_config.RecDSPara.EPH[0]), eph);
    // Upper bytes set and the low byte zero: reading 1 must give 0xFFFFFF01, while a full-width
    // store would give 1.
    Set<uint32_t>(AT(c, TCP[0].WorkMode), 0xFFFFFF00);

    ASSERT_EQ(ConfigFileCtrl(READ_CONFIG), 0);
    EXPECT_EQ(TEXT(c->device_info.serial_number), "SN0001");
    EXPECT_EQ(c->device_status.work_mode, 1);
    EXPECT_EQ(Get<uint32_t>(AT(c, gnss_config.MaskAngle)), 15u);
    EXPECT_EQ(c->gnss_config.glo_enable, 0);
    EXPECT_EQ(Get<uint32_t>(AT(c, gnss_config.Antheight)), 2050u);
    EXPECT_EQ(TEXT(c->radio_info.frequency_buf), "4635000");
    EXPECT_EQ(c->radio_info.Power, '2');
    EXPECT_EQ(Get<uint32_t>(AT(c, radio_info.AirBaudrate)), 9600u);
    // Compared exactly, so the number in the file must carry enough digits to restore the same
    // double.
    EXPECT_EQ(Get<double>(AT(c, record_file_config.RecInterval)), 0.05);
    EXPECT_EQ(Get<double>(AT(c, antenna.High)), 2.125);
    EXPECT_EQ(TEXT(c->antenna.CurAntType), "HX-CSX601A");
    EXPECT_EQ(TEXT(c->wifi.ApPwd), "wifi-secret");
    EXPECT_EQ(Get<uint32_t>(AT(c, COM[1].Baudrate)), 38400u);
    EXPECT_EQ(Get<uint32_t>(AT(c, TCP[0].WorkMode)), 0xFFFFFF01u);
    EXPECT_EQ(Get<uint32_t>(AT(c, wifi.channel)), 6u);
    EXPECT_EQ(TEXT(c->NtripServerInfo.UserPwd), "p\"w\\d");
    EXPECT_EQ(Get<uint32_t>(AT(c, PppInfo.Board_PPP_to_rtk_time)), 600u);
    MsgCfgPara got = Get<MsgCfgPara>(AT(c, record_file_config.RecDSPara.EPH[0]));
    EXPECT_EQ(got.Interval, -5);
    EXPECT_EQ(got.MsgID, 0x1234);
    EXPECT_EQ(got.time, 0xCAFEBABEu);
    EXPECT_EQ(got.Available, 7);
    EXPECT_EQ(memcmp(c->Com1MsgManageConfig, before.Com1MsgManageConfig,
                     6 * sizeof(before.Com1MsgManageConfig)), 0);
    // Row 0 holds "5", every five seconds, hence -5; row 3 was set to once per second.
    EXPECT_EQ(GetMsgIntervalByWeb(c->Tcp1MsgManageConfig, 0), -5);
    EXPECT_EQ(GetMsgIntervalByWeb(c->Tcp1MsgManageConfig, 3), 1);
}

// A partial file (or one with keys of the wrong kind) must not leave
// settings at zero; the account defaults come from the factory file, and
// are empty without it. Passwords never reach the log.
TEST_F(ConfigFileTest, PartialFileGivesDefaultsForMissingKeys)
{
    // MaskAngle and the device fields are usable; GPS_Enable and UserPwd have the wrong kind and
    // must count as missing. The array has one row, leaving 19 to the defaults.
    const char partial[] = R"({
        "DeviceInfo": {"SN": "X1", "HW": "H1"},
        "GnssConfig": {"MaskAngle": 15, "GPS_Enable": "yes"},
        "NC": {"UserPwd": 5},
        "MsgManage": {"Com1MsgManage": [{"MsgName": "gga", "MsgFreq": "1"}]}
    })";
    WriteFile(CONFIG_FILE_PATH, partial);
    // Missing keys are no error: READ reports success here and fills the gaps itself.
    ASSERT_EQ(ConfigFileCtrl(READ_CONFIG), 0);
    ASSERT_EQ(ConfigFileCtrl(WRITE_CONFIG), 0);

    std::vector<std::string> want = DefaultLines();
    Patch(want, "DeviceInfo\tSN", "DeviceInfo\tSN\ts\tX1");
    Patch(want, "DeviceInfo\tHW", "DeviceInfo\tHW\ts\tH1");
    Patch(want, "GnssConfig\tMaskAngle", "GnssConfig\tMaskAngle\tn\t15");
    // strchr starts at the first semicolon, skipping "raw=off", so gga=1 takes the place of row 0
    // and the other 19 rows stay at off.
    Patch(want, "MsgManage\tCom1MsgManage",
          std::string("MsgManage\tCom1MsgManage\ta\tgga=1") + strchr(kOffRows, ';'));
    EXPECT_EQ(Dump(CONFIG_FILE_PATH), want);

    // Without the factory file: the same, with empty servers and accounts.
    remove(Real(FACTORY_FILE_PATH).c_str());
    WriteFile(CONFIG_FILE_PATH, partial);
    memset(cfg_, 0, sizeof(*cfg_));
    ASSERT_EQ(ConfigFileCtrl(READ_CONFIG), 0);
    EXPECT_EQ(TEXT(cfg_->NtripClientInfo.UserPwd), "");
    EXPECT_EQ(TEXT(cfg_->NtripServerInfo.UserName), "");
    EXPECT_EQ(TEXT(cfg_->TCP[0].ServerIP), "");
    EXPECT_EQ(cfg_->gnss_config.bd3_enable, 1);
    EXPECT_EQ(Get<uint32_t>(AT(cfg_, COM[0].Baudrate)), 115200u);

    // A missing or damaged file is a file without keys: every setting gets its default.
    for (const char *text : {"", "{\"GnssConfig\": {\"MaskAngle\": 30", "[1, 2]"}) {
        SCOPED_TRACE(text);
        WriteFile(CONFIG_FILE_PATH, text);
        // Neither the default nor a value in the texts, so a setting left alone is told apart from
        // one reset to 10.
        Set<uint32_t>(AT(cfg_, gnss_config.MaskAngle), 77);
        cfg_->gnss_config.gps_enable = 0;
        // The truncated text does contain MaskAngle 30, yet the result must be the default 10:
        // nothing is taken from a text that fails to parse. The -1 reports the bad file although
        // the defaults are stored all the same.
        EXPECT_EQ(ConfigFileCtrl(READ_CONFIG), -1);
        EXPECT_EQ(Get<uint32_t>(AT(cfg_, gnss_config.MaskAngle)), 10u);
        EXPECT_EQ(cfg_->gnss_config.gps_enable, 1);
    }

    std::string log = Logs();
    EXPECT_NE(log.find("NC/UserPwd"), std::string::npos);
    for (const char *secret : {"805137", "zavezovoz", "jcwxzigxux"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// A number too large for a double reads as infinity and would be written
// back as null: the default stays, so the file reads back as it was written.
TEST_F(ConfigFileTest, NonFiniteNumbersKeepTheirDefaults)
{
    // 1e999 exceeds the double range, about 1.8e308. MaskAngle 15 shows that the rest of the same
    // file is still applied.
    WriteFile(CONFIG_FILE_PATH, R"({
        "RecordInfo": {"RecordInterval": 1e999, "RecordFreeSpace": -1e999, "RecordMaxSpace": 1e999},
        "AntennaInfo": {"High": 1e999},
        "GnssConfig": {"MaskAngle": 15}
    })");
    ASSERT_EQ(ConfigFileCtrl(READ_CONFIG), 0);
    ASSERT_EQ(ConfigFileCtrl(WRITE_CONFIG), 0);
    std::vector<std::string> want = DefaultLines();
    Patch(want, "GnssConfig\tMaskAngle", "GnssConfig\tMaskAngle\tn\t15");
    std::vector<std::string> written = Dump(CONFIG_FILE_PATH);
    EXPECT_EQ(written, want);
    ASSERT_EQ(ConfigFileCtrl(READ_CONFIG), 0);
    ASSERT_EQ(ConfigFileCtrl(WRITE_CONFIG), 0);
    EXPECT_EQ(Dump(CONFIG_FILE_PATH), written);
    std::string log = Logs();
    for (const char *key : {"RecordInfo/RecordInterval", "RecordInfo/RecordFreeSpace", "AntennaInfo/High"})
        EXPECT_NE(log.find(key), std::string::npos) << key;
}

// shadow.txt takes precedence over DeviceInfo; a missing or damaged one
// leaves the configuration's copy in charge.
TEST_F(ConfigFileTest, ShadowFilePrecedence)
{
    const char config[] = R"({"DeviceInfo": {"SN": "CFG-SN", "HW": "CFG-HW"}})";
    struct Case {
        const char *shadow; // nullptr: no file
        // Result of reading the shadow file alone. A file lacking HW counts as failed, so both
        // fields then come from the configuration and are not mixed.
        int shadow_rc;
        const char *sn, *hw;
    } cases[] = {
        {R"({"DeviceInfo": {"SN": "SHD-SN", "HW": "SHD-HW"}})", 0, "SHD-SN", "SHD-HW"},
        {nullptr, -1, "CFG-SN", "CFG-HW"},
        {"", -1, "CFG-SN", "CFG-HW"},
        {R"({"DeviceInfo": {"SN": "SHD-SN"}})", -1, "CFG-SN", "CFG-HW"},
        {"not json", -1, "CFG-SN", "CFG-HW"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shadow != nullptr ? c.shadow : "(none)");
        remove(Real(SHADOW_FILE_PATH).c_str());
        if (c.shadow != nullptr)
            WriteFile(SHADOW_FILE_PATH, c.shadow);
        WriteFile(CONFIG_FILE_PATH, config);
        memset(cfg_->device_info.serial_number, 0, sizeof(cfg_->device_info.serial_number));
        EXPECT_EQ(ShadowFileCtrl(READ_CONFIG, 0), c.shadow_rc);
        // Wipes what ShadowFileCtrl loaded, so the values checked below are those ConfigFileCtrl
        // found for itself in the two files.
        memset(&cfg_->device_info, 0, sizeof(cfg_->device_info));
        ASSERT_EQ(ConfigFileCtrl(READ_CONFIG), 0);
        EXPECT_EQ(TEXT(cfg_->device_info.serial_number), c.sn);
        EXPECT_EQ(TEXT(cfg_->device_info.hardware_version), c.hw);
    }
}

// shadow.txt is replaced atomically and read-only; nothing is left behind.
TEST_F(ConfigFileTest, ShadowFileWrittenReadOnlyWithoutTemporaries)
{
    MakeDirs("/app");
    // The second, shorter name replaces a file that is already read-only, which rename permits
    // since it needs rights on the folder, not on the file. No tail of the longer name may remain.
    for (const char *sn : {"FIRST-SN-12345", "SECOND"}) {
        snprintf(cfg_->device_info.serial_number, sizeof(cfg_->device_info.serial_number), "%s",
                 sn);
        // INIT on the shadow file stores the segment's values, not a default.
        ASSERT_EQ(ShadowFileCtrl(INIT_CONFIG, 0), 0);
        struct stat st;
        ASSERT_EQ(stat(Real(SHADOW_FILE_PATH).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        std::vector<std::string> lines = Dump(SHADOW_FILE_PATH);
        EXPECT_EQ(lines, (std::vector<std::string>{std::string("DeviceInfo\tSN\ts\t") + sn,
                                                    "DeviceInfo\tHW\ts\tHW1.0"}));
    }
    EXPECT_EQ(FileNames("/app"), (std::vector<std::string>{"FactoryDefaults.json", "shadow.txt"}));

    // A folder that cannot take the file: an error, no stray file.
    remove(Real(SHADOW_FILE_PATH).c_str());
    RemoveTree(Real("/app"));
    EXPECT_EQ(ShadowFileCtrl(WRITE_CONFIG, 0), -1);
    EXPECT_EQ(FileWrite(CONFIG_FILE_PATH, "{}"), -1);
}

TEST_F(ConfigFileTest, MsgManageArraysShorterAndLongerThanTable)
{
    // 25 rows with names n0 to n24 and rates 1 to 25; the table has room for 20, so n20 onward
    // must be dropped.
    std::string longer = "{\"MsgManage\": {\"Com1MsgManage\": [";
    for (int i = 0; i < 25; i++)
        longer += std::string(i ? "," : "") + "{\"MsgName\": \"n" + std::to_string(i) +
                  "\", \"MsgFreq\": \"" + std::to_string(i + 1) + "\"}";
    longer += "]}}";
    const char shorter[] = R"({"MsgManage": {"Com1MsgManage": [
        {"MsgName": "gga-with-a-very-long-name", "MsgFreq": "0.2"},
        {"MsgName": "zda"},
        7]}})";

    MsgManageConfig table[MSG_MANAGE_ROWS];
    memset(table, 'X', sizeof(table));
    std::vector<char> buf(longer.begin(), longer.end());
    buf.push_back('\0');
    ASSERT_EQ(MsgManageConfigCtrl(buf.data(), buf.size(), "MsgManage", "Com1MsgManage", table,
                                  READ_CONFIG), 0);
    for (int i = 0; i < MSG_MANAGE_ROWS; i++) {
        EXPECT_EQ(TEXT(table[i].MsgName), "n" + std::to_string(i));
        EXPECT_EQ(TEXT(table[i].MsgFreq), std::to_string(i + 1));
    }

    std::vector<char> sbuf(shorter, shorter + sizeof(shorter));
    ASSERT_EQ(MsgManageConfigCtrl(sbuf.data(), sbuf.size(), "MsgManage", "Com1MsgManage", table,
                                  READ_CONFIG), 0);
    EXPECT_EQ(TEXT(table[0].MsgName), "gga-with-a-very"); // 15 characters
    EXPECT_EQ(table[0].MsgName[15], '\0');
    EXPECT_EQ(GetMsgIntervalByWeb(table, 0), 5);
    EXPECT_EQ(TEXT(table[1].MsgName), "zda");
    // A row without MsgFreq gets an empty rate instead of the default's "off".
    EXPECT_EQ(TEXT(table[1].MsgFreq), "");
    // The third element is the number 7, not an object, which gives an empty row rather than
    // shifting later rows or failing the call.
    EXPECT_EQ(TEXT(table[2].MsgName), "");
    // Rows the array does not reach come from the default table: 20 - 3 = 17.
    EXPECT_EQ(memcmp(&table[3], &DefaultMsgManageConfig[3], 17 * sizeof(MsgManageConfig)), 0);

    // A missing key gives the default table.
    EXPECT_EQ(MsgManageConfigCtrl(sbuf.data(), sbuf.size(), "MsgManage", "NsMsgManage", table,
                                  READ_CONFIG), 0);
    EXPECT_EQ(memcmp(table, DefaultMsgManageConfig, sizeof(table)), 0);
    EXPECT_EQ(MsgManageConfigCtrl(sbuf.data(), sbuf.size(), nullptr, "NsMsgManage", table,
                                  READ_CONFIG), -1);
}

// One key on a text: a shorter string leaves no tail, a missing key gets
// the default, and a text that would not fit its buffer is left alone.
TEST_F(ConfigFileTest, ConfigMsgCtrlOnText)
{
    // An empty text is a valid start: the first WRITE creates the object and the section in it.
    char text[4096] = "";
    char name[16];
    snprintf(name, sizeof(name), "a-longer-name");
    ASSERT_EQ(ConfigMsgCtrl(text, sizeof(text), "Sec", "Name", name, sizeof(name), StringTypeCfg,
                            WRITE_CONFIG, "dflt"), 0);
    uint16_t port = 2101;
    ASSERT_EQ(ConfigMsgCtrl(text, sizeof(text), "Sec", "Port", &port, sizeof(port), ShortTypeCfg,
                            WRITE_CONFIG, nullptr), 0);
    // INIT puts the default "ab" into the text, replacing the longer name stored before.
    ASSERT_EQ(ConfigMsgCtrl(text, sizeof(text), "Sec", "Name", name, sizeof(name), StringTypeCfg,
                            INIT_CONFIG, "ab"), 0);
    EXPECT_EQ(TEXT(name), "a-longer-name"); // INIT leaves the field

    memset(name, 'Q', sizeof(name));
    port = 0;
    EXPECT_EQ(ConfigMsgCtrl(text, sizeof(text), "Sec", "Name", name, sizeof(name), StringTypeCfg,
                              READ_CONFIG, "dflt"), 0);
    EXPECT_EQ(ConfigMsgCtrl(text, sizeof(text), "Sec", "Port", &port, sizeof(port), ShortTypeCfg,
                              READ_CONFIG, nullptr), 0);
    // All 16 bytes are compared: "ab" and 14 NULs, so no Q from the fill may survive.
    EXPECT_EQ(std::string(name, sizeof(name)), std::string("ab") + std::string(14, '\0'));
    EXPECT_EQ(port, 2101);

    uint8_t u8 = 9, def8 = 3;
    // The return value and the field are separate: an absent key gives -1 here although the
    // default 3 is stored.
    EXPECT_EQ(ConfigMsgCtrl(text, sizeof(text), "Sec", "Gone", &u8, 1, CharTypeCfg, READ_CONFIG,
                              &def8), -1);
    EXPECT_EQ(u8, 3);
    EXPECT_EQ(ConfigMsgCtrl(text, sizeof(text), "Sec", "Name", &u8, 1, CharTypeCfg, READ_CONFIG,
                              nullptr), -1); // wrong kind, no default: unchanged
    EXPECT_EQ(u8, 3);

    std::string before = text;
    char big[200];
    memset(big, 'b', sizeof(big) - 1);
    big[sizeof(big) - 1] = '\0';
    // The declared size, not the real 4096 bytes, is the limit: 50 spare bytes cannot take a
    // 199-character string. The new text must be checked for fit before the old one is touched.
    EXPECT_EQ(ConfigMsgCtrl(text, before.size() + 50, "Sec", "Big", big, sizeof(big),
                              StringTypeCfg, WRITE_CONFIG, nullptr), -1);
    EXPECT_EQ(std::string(text), before);
}

// A positive code is a number of messages per second and a negative one a number of seconds
// between them, while the text gives seconds: "0.2" is 1 / 0.2 = 5 and "5" is -5. Fractions above
// one second are cut, 1.5 to -1; below it the quotient is rounded, as 1 / 0.166667 is just under
// 6. Results are held within a signed byte: 600 gives -128, 0.001 gives 127.
TEST(ConfigRates, TextToRateCode)
{
    struct {
        const char *text;
        int code;
    } cases[] = {
        {"0.2", 5},    {"5", -5},      {"1", 1},      {"onchanged", -128}, {"off", 0},
        {"0", 0},      {"0.0", 0},     {"abc", 0},    {"", 0},             {"-3", 0},
        {"0.5", 2},    {"1.5", -1},    {"0.166667", 6}, {"600", -128},      {"0.001", 127},
        {"10.000000", -10},
    };
    MsgManageConfig table[MSG_MANAGE_ROWS];
    memcpy(table, DefaultMsgManageConfig, sizeof(table));
    for (const auto &c : cases) {
        memset(table[4].MsgFreq, 0, sizeof(table[4].MsgFreq));
        memcpy(table[4].MsgFreq, c.text, strlen(c.text));
        EXPECT_EQ(GetMsgIntervalByWeb(table, 4), c.code) << c.text;
    }
    // A full 16-byte field without a NUL is read within the field.
    memset(table[4].MsgFreq, '1', sizeof(table[4].MsgFreq));
    // Sixteen ones are a huge number of seconds, which ends at the lower limit.
    EXPECT_EQ(GetMsgIntervalByWeb(table, 4), -128);
    EXPECT_EQ(GetMsgIntervalByWeb(table, MSG_MANAGE_ROWS), 0);

    // Every code survives its own text.
    for (int code = -128; code <= 127; code++) {
        char out[16];
        // All 256 codes are tried, so rounding has to undo the decimals lost in the text.
        ASSERT_EQ(MsgIntervalConvertByWeb(code, out), 1);
        memset(table[4].MsgFreq, 0, sizeof(table[4].MsgFreq));
        memcpy(table[4].MsgFreq, out, strlen(out));
        // Every second and once per second share a text.
        EXPECT_EQ(GetMsgIntervalByWeb(table, 4), code == -1 ? 1 : code) << out;
    }
}

// A row matches when its name begins with the given one, and the search stops at the first:
// "rtcmv3.2" in row 3 wins over "rtcmv3.2_msm5" in row 4.
TEST(ConfigRates, EditNmeaFreqFirstRowByPrefixAnyCase)
{
    MsgManageConfig table[MSG_MANAGE_ROWS];
    memcpy(table, DefaultMsgManageConfig, sizeof(table));
    EXPECT_EQ(EditNmeaFreq(table, "RTCMV3.2", -128), 1);
    // -128 means 128 seconds; code 2 below becomes 1 / 2 = 0.5 with six decimals.
    EXPECT_EQ(TEXT(table[3].MsgFreq), "128.000000");
    EXPECT_EQ(TEXT(table[4].MsgFreq), "off"); // only the first match
    EXPECT_EQ(EditNmeaFreq(table, "Gga", 2), 1);
    EXPECT_EQ(TEXT(table[6].MsgFreq), "0.500000");
    EXPECT_EQ(EditNmeaFreq(table, "gsv", 0), 1);
    EXPECT_EQ(TEXT(table[15].MsgFreq), "off");
    MsgManageConfig copy[MSG_MANAGE_ROWS];
    memcpy(copy, table, sizeof(copy));
    // An unknown name still returns 1, so the return value does not tell whether a row was
    // changed.
    EXPECT_EQ(EditNmeaFreq(table, "nosuch", 1), 1);
    EXPECT_EQ(memcmp(copy, table, sizeof(copy)), 0);
}

TEST_F(ConfigFileTest, FileReadWholeFile)
{
    std::string big(10000, 'x');
    big[9999] = 'y';
    WriteFile("/app/big.txt", big);
    char *text = FileRead("/app/big.txt");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), big);
    free(text);
    WriteFile("/app/empty.txt", "");
    // An empty file and a missing one cannot be told apart by the result.
    EXPECT_EQ(FileRead("/app/empty.txt"), nullptr);
    EXPECT_EQ(FileRead("/app/none.txt"), nullptr);
    ASSERT_EQ(FileWrite("/app/big.txt", "short"), 0);
    EXPECT_EQ(ReadFile("/app/big.txt"), "short");
}

} // namespace
