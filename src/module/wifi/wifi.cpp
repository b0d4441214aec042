/*
 * Brings up the unit's Wi-Fi access point and finds out which band it runs on. WifiThread calls
 * WifiApSetUp, which gathers name, passphrase, channel and mode into one WifiConfig_t, stores it
 * and passes it to WifiApInit. That checks name and passphrase, sets the interface, channel and
 * mode the configuration writers read, and has wlan_accesspoint_start run the system tools. Only
 * after a successful start are the init flag set and the servers and band check started; the
 * thread then stays in WifiTcpMainWork. Flags and band are atomics, as the band is found on a
 * thread of its own.
 */
#include "module/wifi/wifi.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <cjson/cJSON.h>

#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/configfile.h"
#include "common/config/product.h"
#include "common/init/pending.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "module/wifi/ins_pos_send.h"
#include "module/wifi/wifiorder.h"
#include "platform/platform.h"
#include "tools/log/log.h"

#define WIFI_THREAD_STACK (128 * 1024)
#define WIFI_CMD_OUT_MAX 4096
#define WIFI_MODE_FILE_MAX 1023
// Where the factory settings keep the access point's built-in passphrase.
#define FACTORY_WIFI_SECTION "WiFiInfo"
#define FACTORY_AP_PWD_KEY "DefaultApPassword"

static const uint32_t kApIp[4] = {192, 168, 10, 1};

static std::atomic<uint8_t> wifi_init_flag{0};
static std::atomic<uint8_t> wifi_config_flag{0};
static std::atomic<uint8_t> wifi_freq{WIFI_FREQ_DEFAULT};

// Module state of the start: written by the Wi-Fi thread alone.
static char softap_name[16] = WIFI_SOFTAP_NAME;
static unsigned channel = WIFI_DEFAULT_CHANNEL;
static unsigned char wifi_mode = WIFI_DEFAULT_MODE;
static int debug = 2;

// ---- flags ------------------------------------------------------------------------

uint8_t GetWiFiInitStatus(void)
{
    return wifi_init_flag;
}

void SetWifiConfigStatus(uint8_t status)
{
    wifi_config_flag = status;
}

uint8_t GetWifiConfigStatus(void)
{
    return wifi_config_flag;
}

void SetWifiFreq(uint8_t freq)
{
    wifi_freq = freq;
}

uint8_t GetWifiFreq(void)
{
    return wifi_freq;
}

void WifiReset(void)
{
    wifi_init_flag = 0;
    wifi_config_flag = 0;
    wifi_freq = WIFI_FREQ_DEFAULT;
    snprintf(softap_name, sizeof(softap_name), "%s", WIFI_SOFTAP_NAME);
    channel = WIFI_DEFAULT_CHANNEL;
    wifi_mode = WIFI_DEFAULT_MODE;
}

// ---- drivers ----------------------------------------------------------------------

int installWifiModule(void)
{
    if (PlatAccess(WIFI_BSP_DRIVER, F_OK) != 0) {
        printf("No wifibt driver found, wifibt init failed!\r\n");
        return -1;
    }
    if (PlatAccess(WIFI_NET_DRIVER, F_OK) != 0) {
        printf("Can't find wifi module file, wifi init failed.\r\n");
        return -1;
    }
    const char *bsp[] = {"insmod", WIFI_BSP_DRIVER, NULL};
    console_run(bsp);
    const char *net[] = {"insmod", WIFI_NET_DRIVER, NULL};
    console_run(net);
    return 0;
}

// ---- commands -----------------------------------------------------------------------

int console_run(const char *const argv[])
{
    if (debug > 1) {
        std::string line;
        for (int i = 0; argv[i] != NULL; i++)
            line += std::string(i > 0 ? " " : "") + argv[i];
        printf("%s\n", line.c_str());
    }
    return PlatRun(argv, NULL, 0) < 0 ? 0 : 1;
}

// Only a plain decimal number is a process id: whatever else pidof printed
// never reaches kill.
static int ParsePid(const char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    // strtol would take a sign as well, and kill treats a negative number as a process group, so
    // the first character has to be a digit.
    if (*text < '0' || *text > '9')
        return 0;
    errno = 0;
    char *end;
    long v = strtol(text, &end, 10);
    if (errno != 0 || v <= 0 || v > INT_MAX)
        return 0;
    // pidof may list several ids on one line: "812 640" gives 812, while "812x" gives 0.
    if (*end != '\0' && *end != ' ' && *end != '\n' && *end != '\r' && *end != '\t')
        return 0;
    return (int)v;
}

// Gives the first id pidof lists, or 0 when no such process runs or pidof itself fails.
int get_pid(const char *name)
{
    char out[256];
    out[0] = '\0';
    const char *argv[] = {"pidof", name, NULL};
    if (PlatRun(argv, out, sizeof(out)) != 0)
        return 0;
    return ParsePid(out);
}

int get_dnsmasq_pid(void)
{
    return get_pid("dnsmasq");
}

int get_hostapd_pid(void)
{
    return get_pid("hostapd");
}

// ---- files ----------------------------------------------------------------------------

// Text that goes into a line of a configuration file: no line breaks, no
// control characters.
static int PlainText(const char *s)
{
    for (; *s != '\0'; s++) {
        // Unsigned, so the bytes of a UTF-8 name, 0x80 and up, pass; as signed characters they
        // would be negative and count as control characters.
        unsigned char c = (unsigned char)*s;
        if (c < 0x20 || c == 0x7f)
            return 0;
    }
    return 1;
}

// Accepts 8 to 63 characters from space to tilde, which also keeps line breaks out of the hostapd
// file. The length scan stops at 64, enough to tell that a text is too long.
static int ValidPassphrase(const char *s)
{
    size_t n = strnlen(s, WIFI_PWD_MAX + 1);
    if (n < WIFI_PWD_MIN || n > WIFI_PWD_MAX)
        return 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] < 0x20 || s[i] > 0x7e)
            return 0;
    }
    return 1;
}

// 32 bytes is the limit of an SSID. It counts bytes, not characters, so a name in UTF-8 reaches it
// sooner.
static int ValidSsid(const char *s)
{
    size_t n = strlen(s);
    return n >= 1 && n <= 32 && PlainText(s);
}

// The factory passphrase of the access point, "" without one.
static void FactoryApPassword(char *out, size_t len)
{
    FactoryDefaultText(FACTORY_WIFI_SECTION, FACTORY_AP_PWD_KEY, out, len);
}

int WifiApPassword(const char *ap_pwd, char *out, size_t len)
{
    // The text must also fit with its terminator: 63 characters need a len of at least 64, since a
    // cut passphrase would be a different one.
    if (ap_pwd != NULL && ValidPassphrase(ap_pwd) && strlen(ap_pwd) < len) {
        snprintf(out, len, "%s", ap_pwd);
        return 0;
    }
    // An empty setting takes the factory passphrase without a warning; only a text that was
    // entered and refused is reported.
    if (ap_pwd != NULL && ap_pwd[0] != '\0')
        LogWrite(LOG_WARN, "Wi-Fi password of the settings is not 8 to 63 printable characters: factory one used\r\n");
    // One byte more than the longest valid passphrase needs, so a factory text of 64 characters is
    // seen as too long instead of being cut to a valid 63.
    char factory[WIFI_PWD_MAX + 2];
    FactoryApPassword(factory, sizeof(factory));
    int ok = ValidPassphrase(factory) && strlen(factory) < len;
    // On failure the caller gets an empty string rather than an unset buffer.
    snprintf(out, len, "%s", ok ? factory : "");
    memset(factory, 0, sizeof(factory));
    return ok ? 0 : -1;
}

// The 80 MHz block of the 5 GHz lines is fixed (centre 42): channels 36 to
// 48; 2.4 GHz channels 1 to 13.
int WifiChannelInBand(unsigned ch, unsigned char mode)
{
    if (mode == 'g')
        return ch >= 1 && ch <= 13;
    if (mode == 'a')
        return ch == 36 || ch == 40 || ch == 44 || ch == 48;
    // Any other mode has no valid channel, which makes WifiModeFromFile fall back to the defaults.
    return 0;
}

// Builds the file from softap_name, channel and wifi_mode, which WifiApInit sets beforehand. Name
// and passphrase go in as they are, so both must have passed their checks: a line break in either
// would add a setting of its own.
int create_hostapd_file(const char *ssid, const char *password)
{
    std::string t;
    char line[128];
    snprintf(line, sizeof(line), "interface=%s\n", softap_name);
    t += line;
    t += "ctrl_interface=/var/run/hostapd\n";
    t += "driver=nl80211\n";
    t += std::string("ssid=") + ssid + "\n";
    // The mode letter doubles as hostapd's hw_mode. Only 'g' and 'a' produce a channel line, so
    // the pair has to be checked with WifiChannelInBand first.
    if (wifi_mode == 'g') {
        snprintf(line, sizeof(line), "channel=%u\nhw_mode=%c\nieee80211n=1\n", channel, wifi_mode);
        t += line;
    } else if (wifi_mode == 'a') {
        snprintf(line, sizeof(line), "channel=%u\ncountry_code=CN\nhw_mode=%c\n", channel, wifi_mode);
        t += line;
        t += "ieee80211n=1\nieee80211ac=1\nvht_oper_chwidth=1\nvht_oper_centr_freq_seg0_idx=42\n"
             "ht_capab=[HT40-][HT40+][SHORT-GI-20][SHORT-GI-40]\n";
    }
    t += "wpa=2\nwpa_key_mgmt=WPA-PSK\nrsn_pairwise=CCMP\n";
    t += std::string("wpa_passphrase=") + password + "\n";
    // Holds the passphrase: readable by its owner alone.
    int rc = FileWriteMode(HOSTAPD_CONF_FILE, t.c_str(), 0600);
    // The text contains the passphrase, so it is overwritten before its memory is released.
    std::fill(t.begin(), t.end(), '\0');
    if (rc != 0) {
        LogWrite(LOG_INFO, "%s fopen error\r\n", HOSTAPD_CONF_FILE);
        return -1;
    }
    return 0;
}

int creat_dnsmasq_file(void)
{
    char text[512];
    // Port 0 turns the DNS side of dnsmasq off and leaves DHCP alone, with leases of 24 hours.
    snprintf(text, sizeof(text),
             "user=root\ninterface=%s\nbind-interfaces\nport=0\n"
             "dhcp-range=%s,%s,255.255.255.0,24h\ndhcp-authoritative\nlog-dhcp\n",
             softap_name, WIFI_DHCP_FIRST, WIFI_DHCP_LAST);
    if (SafeWriteFile(DNSMASQ_CONF_FILE, text) != 0 && debug >= 1)
        printf("---open dnsmasq configuarion file failed!!---\n");
    return 1;
}

int SaveWifiModeFile(const char *path, unsigned ch, unsigned char mode)
{
    cJSON *root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "channel", ch);
    // The mode letter is stored as its character code: the defaults give channel 48 and mode 97,
    // which is 'a'.
    cJSON_AddNumberToObject(root, "mode", mode);
    char *text = cJSON_Print(root);
    cJSON_Delete(root);
    // A null text means cJSON ran out of memory; it is reported like a failed write, and the file
    // is left alone.
    int rc = text != NULL ? SafeWriteFile(path, text) : -1;
    free(text);
    if (rc != 0) {
        LogWrite(LOG_INFO, "%s 打开失败\r\n", path);
        return -1;
    }
    return 0;
}

// Fails only when the file cannot be opened or holds no JSON object. A field that is absent, not a
// number or outside 0 to 255 leaves the caller's value as it was, so both outputs must be set
// before the call.
int ReadWifiModeFile(const char *path, unsigned *ch, unsigned char *mode)
{
    FILE *f = PlatFopen(path, "r");
    if (f == NULL) {
        LogWrite(LOG_INFO, "%s 打开失败\r\n", path);
        return -1;
    }
    char text[WIFI_MODE_FILE_MAX + 1];
    size_t n = fread(text, 1, WIFI_MODE_FILE_MAX, f);
    fclose(f);
    text[n] = '\0';
    cJSON *root = cJSON_Parse(text);
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        LogWrite(LOG_INFO, "%s 解析失败\r\n", path);
        return -1;
    }
    const cJSON *c = cJSON_GetObjectItemCaseSensitive(root, "channel");
    const cJSON *m = cJSON_GetObjectItemCaseSensitive(root, "mode");
    // The range is checked on the double, since converting a value the target type cannot hold is
    // undefined. Whether the channel suits the mode is left to WifiChannelInBand.
    if (cJSON_IsNumber(c) && c->valuedouble >= 0 && c->valuedouble <= 255)
        *ch = (unsigned)c->valuedouble;
    if (cJSON_IsNumber(m) && m->valuedouble >= 0 && m->valuedouble <= 255)
        *mode = (unsigned char)m->valuedouble;
    cJSON_Delete(root);
    return 0;
}

// ---- access point -------------------------------------------------------------------------

int wlan_accesspoint_start(const char *ssid, const char *password, const uint32_t ip[4])
{
    const char *k_dnsmasq[] = {"killall", "dnsmasq", NULL};
    const char *k_hostapd[] = {"killall", "hostapd", NULL};
    const char *k_udhcpc[] = {"killall", "udhcpc", NULL};
    console_run(k_dnsmasq);
    console_run(k_hostapd);
    console_run(k_udhcpc);

    create_hostapd_file(ssid, password);
    console_run(k_dnsmasq);
    // Addresses left from an earlier start or from a DHCP client are removed, so the interface
    // carries just the one added below.
    const char *flush[] = {"ip", "addr", "flush", "dev", softap_name, NULL};
    console_run(flush);
    char addr[32];
    snprintf(addr, sizeof(addr), "%u.%u.%u.%u/24", ip[0] & 0xff, ip[1] & 0xff, ip[2] & 0xff, ip[3] & 0xff);
    const char *add[] = {"ip", "addr", "add", addr, "dev", softap_name, NULL};
    console_run(add);
    const char *up[] = {"ip", "link", "set", softap_name, "up", NULL};
    console_run(up);

    creat_dnsmasq_file();
    int pid = get_dnsmasq_pid();
    // 0 means that no dnsmasq was found; passed to kill, it would signal the caller's own process
    // group.
    if (pid > 0) {
        char text[16];
        snprintf(text, sizeof(text), "%d", pid);
        const char *kill[] = {"kill", text, NULL};
        console_run(kill);
    }
    const char *dnsmasq[] = {"dnsmasq", "-i", softap_name, "-C", DNSMASQ_CONF_FILE, "-8", "/tmp/dnsmasq.log", NULL};
    console_run(dnsmasq);
    // hostapd's own debug level only; -K (key material in its output) never.
    const char *hostapd[] = {"hostapd", HOSTAPD_CONF_FILE, "-dd", NULL};
    if (debug > 1)
        printf("hostapd %s -dd &\n", HOSTAPD_CONF_FILE);
    // hostapd stays in the foreground without -B, so it is spawned rather than run to its end like
    // the commands above.
    PlatSpawn(hostapd);
    return 1;
}

// Takes the settings by value: the wipes below clear this copy only, and the caller has to clear
// its own.
int WifiApInit(WifiConfig_t cfg)
{
    if (debug > 1)
        printf("start softap with name: %s---\n", cfg.ApSsid);
    // The configuration writers read these three, so they are set before wlan_accesspoint_start.
    snprintf(softap_name, sizeof(softap_name), "%s", WIFI_SOFTAP_NAME);
    channel = cfg.channel;
    wifi_mode = cfg.mode;
    // The checks below look for a terminator, which a text filling its whole field would lack.
    cfg.ApPwd[sizeof(cfg.ApPwd) - 1] = '\0';
    cfg.ApSsid[sizeof(cfg.ApSsid) - 1] = '\0';
    if (!ValidSsid(cfg.ApSsid)) {
        LogWrite(LOG_ERROR, "Wi-Fi access point not started: the network name is empty or has control characters\r\n");
        return -1;
    }
    // Never an open network, never a passphrase hostapd would refuse.
    char password[WIFI_PWD_MAX + 1];
    if (WifiApPassword(cfg.ApPwd, password, sizeof(password)) != 0) {
        LogWrite(LOG_ERROR, "Wi-Fi access point not started: no valid password (8 to 63 printable characters)\r\n");
        memset(&cfg, 0, sizeof(cfg));
        return -1;
    }
    wlan_accesspoint_start(cfg.ApSsid, password, cfg.Ip);
    memset(password, 0, sizeof(password));
    memset(&cfg, 0, sizeof(cfg));
    return 0;
}

// Channel and band from the mode file, the defaults written back when it
// cannot be read, and a pair the hostapd file cannot run replaced.
static void WifiModeFromFile(WifiConfig_t *cfg)
{
    // Starts from the stored settings, so a field the file lacks keeps its value from there.
    unsigned ch = cfg->channel;
    unsigned char mode = cfg->mode;
    if (ReadWifiModeFile(WIFI_MODE_FILE, &ch, &mode) != 0) {
        ch = WIFI_DEFAULT_CHANNEL;
        mode = WIFI_DEFAULT_MODE;
        // Only an unreadable file is rewritten. A pair that does not match, such as channel 6 with
        // mode 'a', is replaced for this start while the file stays as it is.
        SaveWifiModeFile(WIFI_MODE_FILE, ch, mode);
    } else if (!WifiChannelInBand(ch, mode)) {
        LogWrite(LOG_WARN, "wifi channel %u does not belong to mode %u: channel %d, mode %c used\r\n", ch,
                 (unsigned)mode, WIFI_DEFAULT_CHANNEL, WIFI_DEFAULT_MODE);
        ch = WIFI_DEFAULT_CHANNEL;
        mode = WIFI_DEFAULT_MODE;
    }
    cfg->channel = ch;
    cfg->mode = mode;
}

int WifiApSetUp(void)
{
    WifiConfig_t cfg;
    memset(&cfg, 0, sizeof(cfg));
    char sn[16];
    if (GetReceiverConfigText(ENTRY_SERIAL_NUMBER, sn, sizeof(sn)) < 0)
        sn[0] = '\0';
    // The stored settings are read first because address, switch, name, channel and mode are then
    // set over them; the passphrase is kept from the settings.
    GetReceiverConfigParaFromSharedMemory(ENTRY_WLAN_CONFIG, &cfg);
    memcpy(cfg.Ip, kApIp, sizeof(cfg.Ip));
    cfg.sw = 1;
    // The name is built from the product name, so the start waits for it, looking every 100 ms; a
    // stop ends the wait before anything is started.
    while (DevProductName() == NULL) {
        if (WorkThreadPause(100) < 0)
            return -1;
    }
    // Product and serial number joined by a hyphen; without a serial number the name ends in the
    // hyphen. A text longer than the field is cut.
    snprintf(cfg.ApSsid, sizeof(cfg.ApSsid), "%s-%s", DevProductName(), sn);
    WifiModeFromFile(&cfg);
    // Stored after the mode file has been applied, so shared memory and the configuration file
    // hold the channel and mode really used.
    SetReceiverConfigParaToSharedMemory(ENTRY_WLAN_CONFIG, &cfg);
    ConfigFileCtrl(WRITE_CONFIG);
    LogWrite(LOG_INFO, "wifi channel : %d, mode: %c \r\n", (int)cfg.channel, cfg.mode);
    int rc = WifiApInit(cfg);
    // WifiApInit cleared its own copy; this one still holds the passphrase.
    memset(&cfg, 0, sizeof(cfg));
    if (rc != 0)
        return -1;
    wifi_init_flag = 1;
    InitVideoTcpSocket();
    InitInsPosTcpSocket();
    // A failure here is only logged: the access point keeps running and the band stays
    // WIFI_FREQ_DEFAULT unless SetWifiFreq sets it.
    if (StartWorkThread(CheckWifiFreqThread, NULL, WIFI_THREAD_STACK) == 0)
        LogWrite(LOG_INFO, "Create CheckWifiFreqThread!\r\n");
    else
        LogWrite(LOG_INFO, "Create thread: CheckWifiFreqThread failed!\r\n");
    return 0;
}

void WifiApStart(void)
{
    if (WifiApSetUp() == 0)
        WifiTcpMainWork();
}

void *WifiThread(void *)
{
    printf("\r\n%s id:%d\r\n", "WifiThread", (int)syscall(SYS_gettid));
    WifiApStart();
    return NULL;
}

// ---- band ---------------------------------------------------------------------------------

void CheckWifiFreq(void)
{
    char out[WIFI_CMD_OUT_MAX];
    out[0] = '\0';
    const char *argv[] = {"hostapd_cli", "status", NULL};
    if (PlatRun(argv, out, sizeof(out)) < 0) {
        LogWrite(LOG_ERROR, "WIFI:popen hostapd_cli error\r\n");
        return;
    }
    for (char *line = out; line != NULL && *line != '\0';) {
        char *nl = strchr(line, '\n');
        if (nl != NULL)
            *nl = '\0';
        const char *f = strstr(line, "freq=");
        if (f != NULL) {
            long freq = strtol(f + 5, NULL, 10);
            if (freq >= 2001 && freq <= 2499)
                wifi_freq = WIFI_2_4G;
            else if (freq > 5000 && freq < 100000)
                wifi_freq = WIFI_5G;
            LogWrite(LOG_INFO, "WIFI:Check freq = %d,%d\r\n", (int)freq, (int)wifi_freq.load());
        }
        line = nl != NULL ? nl + 1 : NULL;
    }
}

void *CheckWifiFreqThread(void *)
{
    // Gives hostapd, which was only just spawned, three seconds before the first query.
    if (WorkThreadPause(3000) < 0)
        return NULL;
    // Asks once a second until the band is known, whether found here or set through SetWifiFreq; a
    // stop ends the pause and the loop. Once known, the band is not checked again by this thread.
    while (wifi_freq == WIFI_FREQ_DEFAULT) {
        CheckWifiFreq();
        if (wifi_freq != WIFI_FREQ_DEFAULT || WorkThreadPause(1000) < 0)
            break;
    }
    if (wifi_freq != WIFI_FREQ_DEFAULT)
        LogWrite(LOG_INFO, "CheckWifiFreqThread exit!\r\n");
    return NULL;
}
