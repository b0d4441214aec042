// The unit's Wi-Fi access point: driver loading, hostapd and dnsmasq set-up
// from the Wi-Fi settings and the mode file, and the band hostapd runs on.
#ifndef MODULE_WIFI_WIFI_H
#define MODULE_WIFI_WIFI_H

#include <stddef.h>
#include <stdint.h>

#include "common/sharedmemory/sharedmemory_types.h"

#define WIFI_BSP_DRIVER "/app/wifibt/uwe5622_bsp_sdio.ko"
#define WIFI_NET_DRIVER "/app/wifibt/sprdwl_ng.ko"
#define WIFI_MODE_FILE "/app/WifiMode.json"
#define HOSTAPD_CONF_FILE "/userdata/bin/hostapd.conf"
#define DNSMASQ_CONF_FILE "/userdata/bin/dnsmasq.conf"
#define WIFI_SOFTAP_NAME "wlan0"

// The access point's own address and its DHCP pool, in one /24 network.
#define WIFI_AP_IP_TEXT "192.168.10.1"
#define WIFI_DHCP_FIRST "192.168.10.100"
#define WIFI_DHCP_LAST "192.168.10.200"

#define WIFI_DEFAULT_CHANNEL 48
#define WIFI_DEFAULT_MODE 'a'
// WPA2 passphrase lengths.
#define WIFI_PWD_MIN 8
#define WIFI_PWD_MAX 63

typedef WifiConfig WifiConfig_t;

typedef enum {
    WIFI_FREQ_DEFAULT = 0,
    WIFI_2_4G = 1,
    WIFI_5G = 2,
} Wifi_Freq;

int installWifiModule(void);
void *WifiThread(void *arg);
// Starts the access point and becomes the order channel; returns only when
// the access point could not be started or on a stop.
void WifiApStart(void);
// The start up to the order channel: settings, mode file, access point,
// flags, servers and band check. 0, or -1 when the access point was not
// started.
int WifiApSetUp(void);
// 0, or -1 when the access point was refused (no valid password or name).
int WifiApInit(WifiConfig_t cfg);
int wlan_accesspoint_start(const char *ssid, const char *password, const uint32_t ip[4]);
int create_hostapd_file(const char *ssid, const char *password);
int creat_dnsmasq_file(void);
// Runs argv; 1 when it could be run, else 0.
int console_run(const char *const argv[]);
int get_pid(const char *name);
int get_dnsmasq_pid(void);
int get_hostapd_pid(void);
int SaveWifiModeFile(const char *path, unsigned channel, unsigned char mode);
int ReadWifiModeFile(const char *path, unsigned *channel, unsigned char *mode);
// Whether channel is one the hostapd file can run in band mode.
int WifiChannelInBand(unsigned channel, unsigned char mode);
// The passphrase to use: ApPwd when valid, else the factory one; 0, or -1
// when neither is valid.
int WifiApPassword(const char *ap_pwd, char *out, size_t len);
void CheckWifiFreq(void);
void *CheckWifiFreqThread(void *arg);

uint8_t GetWiFiInitStatus(void);
void SetWifiConfigStatus(uint8_t status);
uint8_t GetWifiConfigStatus(void);
void SetWifiFreq(uint8_t freq);
uint8_t GetWifiFreq(void);
// Back to the state at process start: nothing started, band unknown.
void WifiReset(void);

#endif
