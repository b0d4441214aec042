/*
 * Picks the product row that fits the unit's stored hardware version and answers questions about
 * the fitted hardware from it. DevDetect copies the row into DevInfo and then publishes its
 * address in s_identified; the getters read through Dev(), which falls back to an all-zero row
 * until then. When no row fits or the serial number has the wrong length, DevDetect opens
 * provisioning, waits for both provisioning flags and hands over to InitOnceDevice, which formats,
 * writes the files and reboots. Identification then happens on the next start.
 */
#include "common/config/product.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/configfile.h"
#include "common/devdebug/devdebug.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/pending.h"
#include "common/sharedmemory/sharedmemory.h"
#include "platform/platform.h"

// Initialisers for AntennaPara, in metres: 0.0668 is 66.8 mm.
#define ANT_VKP47 {0.0668, 0.0201, 0.0581}
#define ANT_VHQ31 {0.0449, 0.0542, 0.1586}
#define ANT_VKP52 {0.0558, 0.0172, 0.0566}

// The serial number must have exactly this length, while its buffer takes up to 15 characters, so
// a text of 10 to 15 characters is still seen as too long.
#define SN_LENGTH 9
#define SN_FIELD 15
#define HW_FIELD 9

#define DEV_TYPE_FILE "/app/CW221X.ini"
#define EMMC_PART "/dev/mmcblk0p9"
#define EMMC_RECORD_DIR "/mnt/mmc/mmcblk0/1-record1"

// Row order matters: the first matching row wins.
const DevCharacterStatus_t Product_Chara[PRODUCT_ROWS] = {
    {3021, "Z41", "P31", VKP47_BOARD, 1, 1, 0, 0, 1, 1, 1, 3, ANT_VKP47, INS_SMI230, COMPANY_KESTGEO, RADIO_ALL, 0, 0},
    {3021, "Z41", "P52", VKP47_BOARD, 1, 1, 1, 1, 1, 0, 1, 0, ANT_VKP47, INS_SMI230, COMPANY_KESTGEO, RADIO_ALL, 0, 0},
    {14006, "Ardent", "P53", VKP47_BOARD, 1, 1, 1, 1, 1, 1, 1, 3, ANT_VKP47, INS_SMI230, COMPANY_KESTGEO, RADIO_ALL, 0, 0},
    {13006, "Vo5", "P54", VKP47_BOARD, 1, 1, 1, 1, 1, 1, 1, 3, ANT_VKP47, INS_SMI230, COMPANY_KESTGEO, RADIO_ALL, 0, 0},
    {14006, "Ardent", "TM5R09", VKP47_BOARD, 1, 1, 1, 0, 0, 1, 1, 3, ANT_VKP47, INS_SMI230, COMPANY_KESTGEO, RADIO_ALL, 0, 0},
    {14006, "Ardent", "TM5R08", VKP47_BOARD, 1, 1, 1, 1, 1, 1, 1, 3, ANT_VKP47, INS_FORSENSE_610P_PRO, COMPANY_KESTGEO, RADIO_ALL, 0, 0},
    {12813, "Q27 Lumen", "TM5W01", VKP47_BOARD, 1, 1, 0, 0, 0, 1, 1, 3, ANT_VKP47, INS_FORSENSE_610P_PRO, COMPANY_TORVELL, RADIO_ALL, 0, 0},
    {12813, "Q27 Lumen", "TM5W02", VKP47_BOARD, 1, 1, 1, 1, 1, 1, 1, 3, ANT_VKP47, INS_FORSENSE_610P_PRO, COMPANY_TORVELL, RADIO_ALL, 0, 0},
    {3021, "Z41", "TM5R15", VKP47_BOARD, 1, 1, 1, 1, 1, 0, 1, 0, ANT_VKP47, INS_FORSENSE_610P, COMPANY_KESTGEO, RADIO_ALL, 0, 1},
    {3021, "Z41", "TM5R16", VKP47_BOARD, 1, 1, 1, 1, 1, 0, 1, 0, ANT_VKP47, INS_SMI230, COMPANY_KESTGEO, RADIO_ALL, 0, 1},
    {14006, "Ardent", "TM5R17", VKP47_BOARD, 1, 1, 1, 0, 0, 1, 1, 3, ANT_VKP47, INS_FORSENSE_610P_PRO, COMPANY_KESTGEO, RADIO_ALL, 0, 0},
    {14006, "Ardent", "TM5R18", VKP47_BOARD, 1, 1, 1, 0, 0, 1, 1, 3, ANT_VKP47, INS_FORSENSE_610P_PRO, COMPANY_KESTGEO, RADIO_ALL, 0, 0},
    {14009, "Pelion", "P77", VHQ31_BOARD, 1, 0, 0, 1, 0, 1, 1, 2, ANT_VHQ31, INS_FORSENSE_610P_PRO, COMPANY_KESTGEO, RADIO_ALL, 0, 0},
    {12814, "Lumio", "TM5R13", VHQ31_BOARD, 1, 0, 0, 1, 0, 1, 1, 2, ANT_VHQ31, INS_FORSENSE_610P_PRO, COMPANY_KESTGEO, RADIO_ALL, 0, 0},
    {12814, "Lumio", "TM5Q01", VHQ31_BOARD, 1, 0, 0, 1, 0, 1, 1, 2, ANT_VHQ31, INS_FORSENSE_610P_PRO, COMPANY_KESTGEO, RADIO_ALL, 1, 0},
    {14009, "Pelion", "TM5Q02", VHQ31_BOARD, 1, 0, 0, 1, 0, 1, 1, 2, ANT_VHQ31, INS_FORSENSE_610P_PRO, COMPANY_KESTGEO, RADIO_ALL, 1, 0},
    {14010, "Corvane", "TM5R07", VHQ31_BOARD, 1, 0, 0, 1, 0, 1, 1, 2, ANT_VHQ31, INS_FORSENSE_610P_PRO, COMPANY_KESTGEO, RADIO_ALL, 0, 0},
    {3022, "Z36", "TM5R01", VKP52_BOARD, 1, 1, 0, 0, 0, 1, 0, 3, ANT_VKP52, INS_FORSENSE_610P_PRO, COMPANY_KESTGEO, RADIO_LORA, 0, 0},
    {12011, "R5", "TM5R02", VKP52_BOARD, 1, 1, 0, 0, 0, 1, 0, 3, ANT_VKP52, INS_FORSENSE_610P_PRO, COMPANY_KESTGEO, RADIO_LORA, 0, 0},
    {13008, "Vo3", "TM5R03", VKP52_BOARD, 1, 1, 0, 0, 0, 1, 0, 3, ANT_VKP52, INS_FORSENSE_610P_PRO, COMPANY_KESTGEO, RADIO_LORA, 0, 0},
    {3022, "Z36", "TM5R04", VKP52_BOARD, 1, 1, 0, 0, 0, 0, 0, 1, ANT_VKP52, INS_FORSENSE_610P, COMPANY_KESTGEO, RADIO_LORA, 0, 0},
    {12011, "R5", "TM5R05", VKP52_BOARD, 1, 1, 0, 0, 0, 0, 0, 1, ANT_VKP52, INS_FORSENSE_610P, COMPANY_KESTGEO, RADIO_LORA, 0, 0},
    {13008, "Vo3", "TM5R06", VKP52_BOARD, 1, 1, 0, 0, 0, 0, 0, 1, ANT_VKP52, INS_FORSENSE_610P, COMPANY_KESTGEO, RADIO_LORA, 0, 0},
    {6007, "H29", "TM5R10", VKP52_BOARD, 1, 1, 0, 0, 0, 1, 0, 3, ANT_VKP52, INS_FORSENSE_610P_PRO, COMPANY_ZENQ4, RADIO_LORA, 0, 0},
    {6007, "H29", "TM5R11", VKP52_BOARD, 1, 1, 0, 0, 0, 0, 0, 1, ANT_VKP52, INS_FORSENSE_610P, COMPANY_ZENQ4, RADIO_LORA, 0, 0},
    {22000, "J6", "TM5R12", VKP52_BOARD, 1, 1, 0, 0, 0, 1, 0, 3, ANT_VKP52, INS_FORSENSE_610P_PRO, COMPANY_PRO_LYN, RADIO_ALL, 0, 0},
    {13008, "Vo3", "TM5R14", VKP52_BOARD, 1, 1, 0, 0, 0, 1, 0, 3, ANT_VKP52, INS_KEST_IMU, COMPANY_KESTGEO, RADIO_LORA, 0, 0},
};

// A writable copy of the table row, because SetCameraFeature changes it at run time and
// Product_Chara is const.
DevCharacterStatus_t DevInfo;

// Indexed by CompanyType_num, so the order must follow that enum.
const char *const DevCampanyTypeList[COMPANY_MAX_NUM] = {"KESTGEO", "ZENQ4", "Pro Lyn", "Torvell"};

SetDev_S SetDevCtrl;

// Threads started before the identification poll the getters; they see
// DevInfo only once it is complete.
static std::atomic<const DevCharacterStatus_t *> s_identified{nullptr};
// Zero is also a real value in some fields: before identification the getters give INS_SMI230,
// COMPANY_KESTGEO and RADIO_LORA, so those answers alone do not prove that a product was found.
static const DevCharacterStatus_t s_unidentified = {};

static const DevCharacterStatus_t *Dev(void)
{
    // The acquire pairs with the release store in DevDetect: a thread that sees the pointer also
    // sees the whole copied row.
    const DevCharacterStatus_t *d = s_identified.load(std::memory_order_acquire);
    return d != nullptr ? d : &s_unidentified;
}

int32_t DevProductPid(void) { return Dev()->productpid; }
const char *DevProductName(void) { return Dev()->productname; }

const char *DevHwNum(void)
{
    // The unidentified row has a null hw_num; callers such as GetGNSSPID pass the result straight
    // to strstr, which needs a real string.
    const char *hw = Dev()->hw_num;
    return hw != nullptr ? hw : "";
}

int GetDevType(void) { return Dev()->hw_type; }
uint8_t DevCheckIns(void) { return Dev()->Ins_status; }
uint8_t DevCheckRadio(void) { return Dev()->Radio_status; }
uint8_t DevCheckLcd(void) { return Dev()->Lcd_status; }
uint8_t DevCheckNet(void) { return Dev()->net_status; }
uint8_t DevExtRadio(void) { return Dev()->external_radio; }
uint8_t DevCheckLaser(void) { return Dev()->laser_status; }
uint8_t DevCheckBaseStation(void) { return Dev()->base_station; }

uint8_t GetCameraFeature(void)
{
    // Relaxed order is enough because the byte stands alone; no other data is published through
    // it.
    return __atomic_load_n(&Dev()->camera_feature, __ATOMIC_RELAXED);
}

// The camera start-up narrows the bits to the cameras it found.
void SetCameraFeature(uint8_t bits)
{
    // Goes to DevInfo, not through Dev(), so it must come after identification: earlier the getter
    // does not look there, and DevDetect would overwrite the bits with the table's.
    __atomic_store_n(&DevInfo.camera_feature, bits, __ATOMIC_RELAXED);
}

void GetAntennaPara(double out[3])
{
    if (out == nullptr)
        return;
    for (int i = 0; i < 3; i++)
        out[i] = Dev()->AntennaPara[i];
}

uint8_t DevInsType(void) { return Dev()->insType; }
int DevCampanyType(void) { return Dev()->company_type; }

const char *DevCampanyTypeName(void)
{
    int c = DevCampanyType();
    return (c >= 0 && c < COMPANY_MAX_NUM) ? DevCampanyTypeList[c] : "";
}

int GetDevRadioProtocol(void) { return Dev()->radio_protocol; }
uint8_t DevCheckDanBeiDouDev(void) { return Dev()->is_danbeidou; }
bool IsBeiDouDev(void) { return Dev()->is_danbeidou != 0; }
uint8_t DevCheckSounderSupport(void) { return Dev()->sounder_support; }

int GetGNSSPID(void)
{
    // This is the prefix from the matched row, not the full stored version, so every suffix of
    // TM5R09 or TM5R17 gets the same id.
    const char *hw = DevHwNum();
    if (strstr(hw, "TM5R09") != nullptr || strstr(hw, "TM5R17") != nullptr)
        return PID_GNSS_AJ;
    return PID_GNSS;
}

int GetWebPid(void)
{
    // The default also serves COMPANY_ZENQ4 and a unit that is not identified yet.
    switch (DevCampanyType()) {
    case COMPANY_PRO_LYN: return PID_WEB_J6;
    case COMPANY_TORVELL: return PID_WEB_TORVELL;
    default: return PID_WEB;
    }
}

int GetScreenPid(void)
{
    return DevCampanyType() == COMPANY_TORVELL ? PID_SCREEN_TORVELL : PID_SCREEN;
}

int DevFindRow(const DevCharacterStatus_t *table, int rows, const char *hw_version)
{
    if (table == nullptr || hw_version == nullptr)
        return -1;
    for (int i = 0; i < rows; i++) {
        const char *prefix = table[i].hw_num;
        // Only the prefix length is compared, so "P53-A" passes over "P31" and "P52" and gives row
        // 2. An empty version matches no row of Product_Chara, but an empty prefix in a table
        // would match every version.
        if (prefix != nullptr && strncmp(hw_version, prefix, strlen(prefix)) == 0)
            return i;
    }
    return -1;
}

int DevIdentifyRow(const char *hw_version, const char *sn)
{
    // Checked before the hardware version, so a unit with a valid version but no serial number
    // still goes to provisioning.
    if (sn == nullptr || strlen(sn) != SN_LENGTH)
        return -1;
    return DevFindRow(Product_Chara, PRODUCT_ROWS, hw_version);
}

int CheckHwValid(const char *hw_version)
{
    // Needs no serial number, unlike DevIdentifyRow, so a version can be checked on its own.
    int row = DevFindRow(Product_Chara, PRODUCT_ROWS, hw_version);
    return row < 0 ? NULL_DEV : Product_Chara[row].hw_type;
}

// Repeats the prompt every second until the flag is 1, without a timeout; a flag that is already
// raised returns at once.
static void WaitForFlag(const std::atomic<uint8_t> &flag, const char *prompt)
{
    while (flag.load() != 1) {
        DebugInfo("%s", prompt);
        PlatSleepMs(1000);
    }
}

void DevInfoReset(void)
{
    // Withdrawn before the row is cleared, so getters called from here on use the constant empty
    // row.
    s_identified.store(nullptr, std::memory_order_release);
    memset(&DevInfo, 0, sizeof(DevInfo));
    SetDevCtrl.set_sn_flag = 0;
    SetDevCtrl.set_hw_flag = 0;
    SetDevCtrl.rewrite_flag = 0;
    SetDevCtrl.rewrite_usbcom_flag = 0;
}

void DevDetect(void)
{
    char sn[SN_FIELD + 1];
    char hw[HW_FIELD + 1];
    GetReceiverConfigText(ENTRY_SERIAL_NUMBER, sn, sizeof(sn));
    GetReceiverConfigText(ENTRY_HARDWARE_VERSION, hw, sizeof(hw));
    // Also lowers the provisioning flags, so a value left from earlier cannot end the waits below.
    DevInfoReset();

    int row = DevIdentifyRow(hw, sn);
    if (row >= 0) {
        // The copy must be complete before the pointer is stored, since other threads may read the
        // row from that moment.
        DevInfo = Product_Chara[row];
        s_identified.store(&DevInfo, std::memory_order_release);
        SetDevType2File(DevInfo.hw_type);
        // Must follow the store above: it takes the product name through the getter, which gives
        // null before that.
        UpdateAntType2ConfigFile();
        return;
    }

    // Unprovisioned: open the provisioning commands and wait on the USB port.
    SetDevCtrl.rewrite_flag = 1;
    BeepBurn(1);
    if (GetGpioCtrlGnssONDet() == 1)
        GpioCtrlGNSSOn();
    // The commands may come in either order: a serial number set first leaves its flag raised, and
    // the second wait then ends immediately.
    WaitForFlag(SetDevCtrl.set_hw_flag, "\r\nplease input \"set HWVersion ***\"\r\n");
    WaitForFlag(SetDevCtrl.set_sn_flag, "\r\nplease input \"set sn *********\"\r\n");
    InitOnceDevice();
}

void InitOnceDevice(void)
{
    FormatEmmc();
    // Saves the newly entered serial number and hardware version first, because READ_CONFIG below
    // also reads the serial-number file back into the segment.
    ShadowFileCtrl(WRITE_CONFIG, 0);
    // INIT puts the defaults into the file only; the READ after it brings them into the segment.
    ConfigFileCtrl(INIT_CONFIG);
    ConfigFileCtrl(READ_CONFIG);
    FormatEmmc();
    // Pushes the written files out of the page cache before the reboot.
    sync();
    BeepBurn(2);
    FormatEmmc();
    PlatSleepMs(3000);
    PlatStop("reboot");
    // On the host PlatStop only comes back when a test stopped the reboot.
    if (PlatIsHost())
        return;
    // Holds the calling thread here until the reboot takes effect, so start-up does not go on with
    // an unidentified product.
    for (;;)
        PlatSleepMs(10000);
}

// FAT volume labels hold at most 11 characters; "TALESO_DISK" uses all of them.
static const char *VolumeLabel(const char *hw)
{
    if (strstr(hw, "TM5R10") != nullptr || strstr(hw, "TM5R11") != nullptr)
        return "UDISK";
    if (strstr(hw, "TM5R12") != nullptr)
        return "U-DISK";
    if (strstr(hw, "TM5W01") != nullptr || strstr(hw, "TM5W02") != nullptr)
        return "U_DISK";
    return "TALESO_DISK";
}

// Failures are not reported: provisioning goes on to the reboot.
void FormatEmmc(void)
{
    char hw[HW_FIELD + 1];
    // Read from the segment, not from DevHwNum, which is still empty while the unit is being
    // provisioned.
    GetReceiverConfigText(ENTRY_HARDWARE_VERSION, hw, sizeof(hw));
    // The lazy, forced unmount detaches the partition even with files open on it; mkfs.vfat
    // refuses a mounted device.
    SystemCallArgs("umount", "-lf", EMMC_PART, NULL);
    SystemCallArgs("mkfs.vfat", "-n", VolumeLabel(hw), EMMC_PART, NULL);
    PlatMkdirs(EMMC_RECORD_DIR, 0755);
}

// Board kind for the fuel-gauge set-up, which knows VKP52 as kind 2.
void SetDevType2File(int dev_type)
{
    // Truncated, so a shorter text leaves nothing of the old one behind.
    int fd = PlatOpen(DEV_TYPE_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    char text[32];
    // VKP52_BOARD is 3 but is written as "devType:2", the same text as VHQ31_BOARD; VKP47_BOARD
    // gives "devType:1".
    int n = snprintf(text, sizeof(text), "devType:%d\r\n", dev_type == VKP52_BOARD ? 2 : dev_type);
    int off = 0;
    // write may take fewer bytes than asked, so the rest is sent again from off; an error or a
    // zero count ends the loop with the file incomplete.
    while (off < n) {
        ssize_t w = write(fd, text + off, n - off);
        if (w <= 0)
            break;
        off += (int)w;
    }
    close(fd);
    sync();
}

void UpdateAntType2ConfigFile(void)
{
    // The whole entry is read, changed in one field and written back, so the other antenna
    // settings survive. When it cannot be read, neither the segment nor the file is touched.
    AntennaConfig ant;
    memset(&ant, 0, sizeof(ant));
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_ANTENNA_INFO, &ant) != 0)
        return;
    char name[sizeof(ant.CurAntType)];
    const char *product = DevProductName();
    // Product "Z41" gives "Z41(NGS)"; a longer name is cut to the field, with room kept for the
    // terminator.
    snprintf(name, sizeof(name), "%s(NGS)", product != nullptr ? product : "");
    // Clears the whole field so that no tail of a longer old name remains; the copy below leaves
    // out the terminator and relies on these zeros.
    memset(ant.CurAntType, 0, sizeof(ant.CurAntType));
    memcpy(ant.CurAntType, name, strlen(name));
    SetReceiverConfigParaToSharedMemory(ENTRY_ANTENNA_INFO, &ant);
    ConfigFileCtrl(WRITE_CONFIG);
}
