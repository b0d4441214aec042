/*
 * Drives the access-point start, the driver loading, the dnsmasq process lookup and the band check
 * inside a simulated device root, and judges them by what they leave behind: the command log, the
 * written files, the log text and the shared settings. The fixture prepares shared memory and the
 * product, then empties the command log, so exact comparisons see only the test's own commands.
 * Command answers are scripted before the call under test. The table tests for start and band call
 * WifiReset before each case, because module state would otherwise carry over from one case to the
 * next.
 */
#include "module/wifi/wifi.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "support/product_id.h"
#include "support/test_root.h"

namespace {

// Tests that write no factory file expect this same passphrase in hostapd.conf, and
// StartRunsTheServicesWithTheirFiles spells it out again there, so both places change together.
const char kFactoryPwd[] = "40917263";

// One command per line, so a search covers the whole log and a needle without a line break cannot
// match across two commands.
std::string CommandText()
{
    std::string all;
    for (const std::string &l : HostCommandLog())
        all += l + "\n";
    return all;
}

class WifiApTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(LayOutDevice(), 0);
        ASSERT_EQ(InitSharedMemory(), 0);
        IdentifyProduct("TM5R08V1.0");
        // Must stay last: anything the set-up steps log would otherwise appear in the exact
        // command lists.
        HostClearCommandLog();
    }
    void TearDown() override
    {
        // Threads are ended before the root goes away, since they may still be using its files.
        StopWorkThreads();
        TestRoot::TearDown();
    }
    // Reads the stored record first and changes two fields, so the rest of the Wi-Fi settings stay
    // as they were. A failed ASSERT returns from this helper only; the calling test records the
    // failure and goes on.
    void SetSettings(unsigned char mode, const char *pwd)
    {
        WifiConfig cfg;
        memset(&cfg, 0, sizeof(cfg));
        ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_WLAN_CONFIG, &cfg), 0);
        cfg.mode = mode;
        snprintf(cfg.ApPwd, sizeof(cfg.ApPwd), "%s", pwd);
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_WLAN_CONFIG, &cfg), 0);
    }
    std::string Hostapd() const { return ReadFile(HOSTAPD_CONF_FILE); }
};

TEST_F(WifiApTest, DriversLoadOnlyWhenBothFilesExist)
{
    EXPECT_EQ(installWifiModule(), -1);
    WriteFile(WIFI_BSP_DRIVER, "");
    EXPECT_EQ(installWifiModule(), -1);
    // With one file missing even the driver that is present must not be loaded, so the log is
    // checked before the second file appears.
    EXPECT_TRUE(HostCommandLog().empty());
    WriteFile(WIFI_NET_DRIVER, "");
    EXPECT_EQ(installWifiModule(), 0);
    EXPECT_EQ(HostCommandLog(), (std::vector<std::string>{"insmod /app/wifibt/uwe5622_bsp_sdio.ko",
                                                          "insmod /app/wifibt/sprdwl_ng.ko"}));
}

// The whole start as argument vectors, the two files as hostapd and dnsmasq
// read them, and the passphrase nowhere but in the hostapd file.
TEST_F(WifiApTest, StartRunsTheServicesWithTheirFiles)
{
    // Two process ids are answered on purpose: the command list below expects a kill for the first
    // one only.
    HostScriptCommand("pidof dnsmasq", 0, "1234 99\n");
    ASSERT_EQ(WifiApSetUp(), 0);
    EXPECT_EQ(GetWiFiInitStatus(), 1);
    // Comparing the whole vector fixes order and count, so an extra, missing or moved command
    // fails the test.
    EXPECT_EQ(HostCommandLog(), (std::vector<std::string>{
                                    "killall dnsmasq",
                                    "killall hostapd",
                                    "killall udhcpc",
                                    "killall dnsmasq",
                                    "ip addr flush dev wlan0",
                                    "ip addr add 192.168.10.1/24 dev wlan0",
                                    "ip link set wlan0 up",
                                    "pidof dnsmasq",
                                    "kill 1234",
                                    "dnsmasq -i wlan0 -C /userdata/bin/dnsmasq.conf -8 /tmp/dnsmasq.log",
                                    "hostapd /userdata/bin/hostapd.conf -dd &",
                                }));
    // The channel lines depend on each other: the 80 MHz block made of channels 36, 40, 44 and 48
    // has its centre at 42, so another channel may need another centre index.
    EXPECT_EQ(Hostapd(), "interface=wlan0\n"
                         "ctrl_interface=/var/run/hostapd\n"
                         "driver=nl80211\n"
                         "ssid=Ardent-SIM000001\n"
                         "channel=48\n"
                         "country_code=CN\n"
                         "hw_mode=a\n"
                         "ieee80211n=1\n"
                         "ieee80211ac=1\n"
                         "vht_oper_chwidth=1\n"
                         "vht_oper_centr_freq_seg0_idx=42\n"
                         "ht_capab=[HT40-][HT40+][SHORT-GI-20][SHORT-GI-40]\n"
                         "wpa=2\n"
                         "wpa_key_mgmt=WPA-PSK\n"
                         "rsn_pairwise=CCMP\n"
                         "wpa_passphrase=40917263\n");
    struct stat st;
    ASSERT_EQ(stat(Real(HOSTAPD_CONF_FILE).c_str(), &st), 0);
    // The mask drops the file type bits. Only the owner may read or write the file, because it
    // holds the passphrase in plain text.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // For dnsmasq port=0 switches its DNS service off, which leaves DHCP alone.
    EXPECT_EQ(ReadFile(DNSMASQ_CONF_FILE), "user=root\ninterface=wlan0\nbind-interfaces\nport=0\n"
                                           "dhcp-range=192.168.10.100,192.168.10.200,255.255.255.0,24h\n"
                                           "dhcp-authoritative\nlog-dhcp\n");
    // dnsmasq itself accepts the file.
    std::string cmd = "dnsmasq --test -C '" + Real(DNSMASQ_CONF_FILE) + "' >/dev/null 2>&1";
    // This runs the test machine's own dnsmasq, hence the path through Real(). If the program is
    // not installed the shell exits with 127 and the expectation fails.
    int status = system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;

    // The name is stored, the passphrase is not written back.
    WifiConfig cfg;
    ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_WLAN_CONFIG, &cfg), 0);
    EXPECT_STREQ(cfg.ApSsid, "Ardent-SIM000001");
    // An empty stored passphrase is what selects the factory one, so leaving it empty keeps that
    // choice for the next start.
    EXPECT_STREQ(cfg.ApPwd, "");
    EXPECT_EQ(cfg.sw, 1);
    EXPECT_EQ(cfg.channel, 48u);
    EXPECT_EQ(Logs().find(kFactoryPwd), std::string::npos);
    EXPECT_EQ(CommandText().find(kFactoryPwd), std::string::npos);
}

// A serial number that would break the hostapd file's lines stops the start.
TEST_F(WifiApTest, NetworkNameWithALineBreakIsRefused)
{
    // The network name ends in the serial number, so this one would put "wpa=0" on a line of its
    // own in hostapd.conf.
    char sn[15] = "SIM\nwpa=0";
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_SERIAL_NUMBER, sn), 0);
    EXPECT_EQ(WifiApSetUp(), -1);
    EXPECT_EQ(GetWiFiInitStatus(), 0);
    EXPECT_EQ(PlatAccess(HOSTAPD_CONF_FILE, F_OK), -1);
    EXPECT_EQ(CommandText().find("hostapd"), std::string::npos);
    EXPECT_NE(Logs().find("[ERROR]"), std::string::npos);
}

// The mode file decides channel and band; what it cannot give is replaced.
TEST_F(WifiApTest, ModeFileCases)
{
    // The file holds the band as a character code: 97 is 'a', 103 is 'g', 98 is 'b'. A missing or
    // unreadable file ends at channel 48 in 'a' even though the settings say 'g', and is written
    // anew with those values. A readable file with an unusable pair, such as 6 with 97, gives the
    // same fallback but stays untouched.
    const struct {
        const char *name;
        const char *file;       // nullptr: no file
        unsigned char settings; // mode held by the settings
        const char *lines;      // channel and band lines of the hostapd file
        const char *after;      // mode file afterwards, nullptr: as it was
    } cases[] = {
        {"missing", nullptr, 'g', "channel=48\ncountry_code=CN\nhw_mode=a\n", "{\n\t\"channel\":\t48,\n\t\"mode\":\t97\n}"},
        {"2.4 GHz", "{\"channel\":6,\"mode\":103}", 'a', "channel=6\nhw_mode=g\nieee80211n=1\nwpa=2\n", nullptr},
        {"channel only", "{\"channel\":11}", 'g', "channel=11\nhw_mode=g\n", nullptr},
        {"not JSON", "channel=6", 'g', "channel=48\ncountry_code=CN\nhw_mode=a\n", "{\n\t\"channel\":\t48,\n\t\"mode\":\t97\n}"},
        {"channel of the other band", "{\"channel\":6,\"mode\":97}", 'a', "channel=48\ncountry_code=CN\nhw_mode=a\n", nullptr},
        {"unknown band", "{\"channel\":6,\"mode\":98}", 'a', "channel=48\ncountry_code=CN\nhw_mode=a\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WifiReset();
        // An earlier case may have had this file written for it, so "missing" has to be made true
        // here.
        PlatUnlink(WIFI_MODE_FILE);
        if (c.file != nullptr)
            WriteFile(WIFI_MODE_FILE, c.file);
        SetSettings(c.settings, "");
        ASSERT_EQ(WifiApSetUp(), 0);
        StopWorkThreads();
        std::string h = Hostapd();
        // The expected lines must follow the ssid line directly, so for 2.4 GHz this also shows
        // that no country_code line comes between channel and hw_mode.
        EXPECT_NE(h.find(std::string("driver=nl80211\nssid=Ardent-SIM000001\n") + c.lines), std::string::npos) << h;
        if (std::string(c.lines).find("hw_mode=g") != std::string::npos) {
            EXPECT_EQ(h.find("ieee80211ac"), std::string::npos) << h;
        }
        EXPECT_EQ(ReadFile(WIFI_MODE_FILE), c.after != nullptr ? c.after : c.file);
    }
    EXPECT_NE(Logs().find("wifi channel 6 does not belong to mode 97: channel 48, mode a used"), std::string::npos);
}

// A passphrase hostapd would refuse, or none, never gives an open network.
TEST_F(WifiApTest, PassphraseChoice)
{
    // WPA passphrases have 8 to 63 characters, so "1234567" fails by one. The entries with a line
    // break or tab in "abc", "def123" and "abcd" are 10 characters long, so their length cannot be
    // the reason for refusal.
    const struct {
        const char *name;
        const char *setting;
        const char *factory; // nullptr: no factory file
        const char *used;    // nullptr: access point not started
    } cases[] = {
        {"empty setting", "", kFactoryPwd, kFactoryPwd},
        {"own passphrase", "field pass 2024", kFactoryPwd, "field pass 2024"},
        {"too short", "1234567", kFactoryPwd, kFactoryPwd},
        {"line break", "abc\ndef123", kFactoryPwd, kFactoryPwd},
        {"control character", "abc\tdef123", kFactoryPwd, kFactoryPwd},
        {"no factory file", "", nullptr, nullptr},
        {"factory too short", "", "1234", nullptr},
        {"factory with line break", "short", "abcd\nwpa=0", nullptr},
        {"own one without factory", "good passphrase", nullptr, "good passphrase"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WifiReset();
        // A file left by the previous case would hide a refused start, and would make the access
        // check below fail.
        PlatUnlink(HOSTAPD_CONF_FILE);
        HostClearCommandLog();
        // The line break has to reach the JSON text as an escape. Every factory value containing
        // one is written as the same fixed text, so a new case with a different break needs this
        // expression changed.
        if (c.factory != nullptr)
            WriteFile("/app/FactoryDefaults.json",
                      std::string("{\"WiFiInfo\":{\"DefaultApPassword\":\"") +
                          (strchr(c.factory, '\n') ? "abcd\\nwpa=0" : c.factory) + "\"}}");
        else
            PlatUnlink("/app/FactoryDefaults.json");
        SetSettings('a', c.setting);
        int rc = WifiApSetUp();
        StopWorkThreads();
        if (c.used == nullptr) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(GetWiFiInitStatus(), 0);
            EXPECT_EQ(CommandText().find("hostapd"), std::string::npos);
            EXPECT_EQ(PlatAccess(HOSTAPD_CONF_FILE, F_OK), -1);
            EXPECT_NE(Logs().find("[ERROR]"), std::string::npos);
            continue;
        }
        EXPECT_EQ(rc, 0);
        std::string h = Hostapd();
        // The closing line break makes this match the whole passphrase, not just its beginning.
        EXPECT_NE(h.find(std::string("\nwpa=2\nwpa_key_mgmt=WPA-PSK\nrsn_pairwise=CCMP\nwpa_passphrase=") + c.used + "\n"),
                  std::string::npos)
            << h;
        EXPECT_EQ(Logs().find(c.used), std::string::npos);
    }
}

// Only a decimal process id reaches kill.
TEST_F(WifiApTest, PidofAnswers)
{
    // A pid of 0 stands for no usable answer. "12ab" is refused whole instead of being read as 12,
    // and 99999999999 does not fit a 32-bit int. Zero and negative numbers matter because kill
    // takes them as process groups.
    const struct {
        int status;
        const char *out;
        int pid;
    } cases[] = {
        {0, "4321\n", 4321}, {0, "77 78\n", 77}, {1, "", 0},      {0, "12ab\n", 0},
        {0, "-5\n", 0},      {0, "; reboot\n", 0}, {0, "99999999999\n", 0}, {0, "0\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        HostClearCommandScript();
        HostScriptCommand("pidof dnsmasq", c.status, c.out);
        EXPECT_EQ(get_dnsmasq_pid(), c.pid);
    }
}

// The band from hostapd's frequency, and status event 97 with it.
TEST_F(WifiApTest, BandCheck)
{
    // Channel 6 lies at 2407 + 5 * 6 = 2437 MHz and channel 48 at 5000 + 5 * 48 = 5240 MHz. 5000
    // itself is no channel's frequency and leaves the band at its default, as does an answer
    // without a freq line.
    const struct {
        const char *answer;
        uint8_t band;
    } cases[] = {
        {"state=ENABLED\nfreq=2437\nchannel=6\n", WIFI_2_4G},
        {"state=ENABLED\nfreq=5240\nchannel=48\n", WIFI_5G},
        {"state=ENABLED\nfreq=5000\n", WIFI_FREQ_DEFAULT},
        {"state=DISABLED\n", WIFI_FREQ_DEFAULT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        WifiReset();
        HostScriptCommand("hostapd_cli status", 0, c.answer);
        CheckWifiFreq();
        EXPECT_EQ(GetWifiFreq(), c.band);
        stateevent_s ev[STATE_EVENT_ALL_MAX];
        int k = CollectAllEvents(ev);
        // Without this flag the loop would pass silently if the event were not collected at all.
        bool found = false;
        for (int i = 0; i < k; i++) {
            if (ev[i].EventID == EVENT_ID_WIFI_FREQ) {
                found = true;
                EXPECT_EQ(ev[i].EventStatus, (int8_t)c.band);
            }
        }
        EXPECT_TRUE(found);
    }
}

// The layout's hostapd answers 2.4 GHz: the thread finds it after its 3 s
// and ends.
TEST_F(WifiApTest, BandCheckThreadEndsOnceKnown)
{
    ASSERT_EQ(StartWorkThread(CheckWifiFreqThread, nullptr, 128 * 1024), 0);
    // Waits up to 100 * 100 ms = 10 s, well beyond the thread's 3 s. Nothing stops the thread
    // here, so a count of 0 means it ended by itself.
    for (int i = 0; i < 100 && WorkThreadsRunning() > 0; i++)
        usleep(100 * 1000);
    EXPECT_EQ(WorkThreadsRunning(), 0);
    EXPECT_EQ(GetWifiFreq(), WIFI_2_4G);
    EXPECT_NE(Logs().find("CheckWifiFreqThread exit!"), std::string::npos);
}

} // namespace
