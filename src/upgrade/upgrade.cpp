/*
 * Installs modules from an upgrade folder on the device, or runs only the system script while a
 * controller package is being installed. The folder route copies the files a signed manifest lists
 * into UPGRADE_DIR, checks each copy, marks the modules it finds as pending, then runs the system,
 * radio, GNSS, web, screen and IMU steps in that order and restarts. The steps share the pending
 * bits behind setUpdateInfor and getUpdateInfor, so marking must come before the first step.
 * Progress goes out as a stage in shared memory and as status record 904. A failed step does not
 * stop the later ones.
 */
#include "upgrade/upgrade.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/pending.h"
#include "common/operate/operate.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/storage.h"
#include "module/lcd/lcd.h"
#include "platform/platform.h"
#include "tools/log/log.h"
#include "upgrade/bt_upgrade.h"
#include "upgrade/upgrade_sign.h"
#include "upgrade/upgrade_zip.h"

// Staging tree for new pages; rename works only within one filesystem, so it must stay on the one
// that holds UPGRADE_WEB_DIR.
#define UPGRADE_WEB_NEW "/WEBSERVER/www.new"
#define UPGRADE_COPY_CHUNK 65536

std::atomic<uint8_t> g_EmmcUpgradeState{US_NONE};

// Orders the stage reads and writes of this process's threads; a default mutex does nothing
// between processes.
static pthread_mutex_t s_stage_mutex = PTHREAD_MUTEX_INITIALIZER;

// The files a folder may bring, with the modes they are installed with.
static const struct {
    const char *name;
    mode_t mode;
} s_folder_files[] = {
    {"upgrade.sh", 0700}, {"RADIO.bin", 0600}, {"GNSS.bin", 0600},
    {"www.bin", 0600},    {"LCD.bin", 0600},   {"IMU.bin", 0600},
};

void SetWebUpdateState(uint32_t stage)
{
    pthread_mutex_lock(&s_stage_mutex);
    SetMonitorParaToSharedMemory(ENTRY_FW_STATE, &stage);
    pthread_mutex_unlock(&s_stage_mutex);
}

int GetWebUpdateState(void)
{
    uint32_t stage = UPDATE_STATE_NULL;
    pthread_mutex_lock(&s_stage_mutex);
    // The value is set again on failure, so the result does not depend on what a failed read left
    // in stage.
    if (GetMonitorParaFromSharedMemory(ENTRY_FW_STATE, &stage) != 0)
        stage = UPDATE_STATE_NULL;
    pthread_mutex_unlock(&s_stage_mutex);
    return (int)stage;
}

int UpgradeRemovePath(const char *unit_path)
{
    char parent[512];
    snprintf(parent, sizeof(parent), "%s", unit_path);
    char *slash = strrchr(parent, '/');
    // A path without a slash, or one ending in a slash, names no entry to remove and is refused.
    if (slash == NULL || slash[1] == '\0')
        return -1;
    *slash = '\0';
    // For a path such as "/name" the cut leaves an empty parent, which stands for the root.
    int dfd = RecordOpenDir(parent[0] != '\0' ? parent : "/");
    if (dfd < 0)
        return errno == ENOENT ? 0 : -1;
    struct stat st;
    int rc = 0;
    if (fstatat(dfd, slash + 1, &st, AT_SYMLINK_NOFOLLOW) == 0)
        rc = RecordRemoveAt(dfd, slash + 1);
    close(dfd);
    return rc;
}

static int UpgradeFileExists(const char *unit_path)
{
    struct stat st;
    return PlatLstat(unit_path, &st) == 0 && S_ISREG(st.st_mode);
}

static void Upgrade904Twice(void)
{
    for (int i = 0; i < 2; i++) {
        Send904MsgToLcdOnce();
        PlatSleepMs(100);
    }
}

// Copies the regular file name of src_fd (no link followed) into a new file
// of dst_fd with the given mode. 0 or -1.
static int UpgradeCopyFile(int src_fd, int dst_fd, const char *name, mode_t mode)
{
    int in = openat(src_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0)
            close(in);
        return -1;
    }
    // O_EXCL makes a name that already exists in dst_fd an error, so the target directory has to
    // start out empty.
    int out = openat(dst_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // The umask can take bits away from the mode given to openat; fchmod sets it exactly.
    int rc = out >= 0 && fchmod(out, mode) == 0 ? 0 : -1;
    // Static to keep 64 KiB off the stack, so two copies must not run at the same time.
    static char buf[UPGRADE_COPY_CHUNK];
    ssize_t r = 0;
    // The inner loop continues after short writes: if 40000 of 65536 bytes go out, the next write
    // starts at offset 40000 with 25536 left.
    while (rc == 0 && (r = read(in, buf, sizeof(buf))) > 0)
        for (ssize_t done = 0, w; rc == 0 && done < r; done += w)
            if ((w = write(out, buf + done, (size_t)(r - done))) <= 0)
                rc = -1;
    if (r < 0)
        rc = -1;
    // Some filesystems report a delayed write error only at close, so a failing close fails the
    // copy too.
    if (out >= 0 && close(out) != 0)
        rc = -1;
    close(in);
    return rc;
}

// Copies the files the signed manifest of the folder lists into a fresh
// "/userdata/upgrade" and checks each copy against its digest. Anything
// wrong refuses the whole folder: -1, and nothing is left in place of it.
static int UpgradeTakeFolder(void)
{
    static UpgradeManifest m;
    if (UpgradeManifestLoad(UPGRADE_EMMC_FOLDER, &m) != 0) {
        LogWrite(LOG_INFO, "EMMC update folder is not signed by a trusted key, left alone\r\n");
        return -1;
    }
    // Leftovers of an earlier run go first; they would make the exclusive creates in
    // UpgradeCopyFile fail.
    if (UpgradeRemovePath(UPGRADE_DIR) != 0 || PlatMkdir(UPGRADE_DIR, 0700) != 0)
        return -1;
    int src = RecordOpenDir(UPGRADE_EMMC_FOLDER), dst = RecordOpenDir(UPGRADE_DIR);
    int rc = src >= 0 && dst >= 0 ? 0 : -1;
    for (size_t i = 0; rc == 0 && i < sizeof(s_folder_files) / sizeof(s_folder_files[0]); i++) {
        const char *name = s_folder_files[i].name;
        struct stat st;
        int listed = 0;
        for (int k = 0; k < m.count; k++)
            listed |= strcmp(m.name[k], name) == 0;
        // A file that is unlisted or absent is skipped without refusing the folder, so a folder
        // may bring just some of the modules.
        if (!listed || fstatat(src, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // The digest is checked on the copy, which is what the later steps install, so a change to
        // the source after copying has no effect.
        if (UpgradeCopyFile(src, dst, name, s_folder_files[i].mode) != 0 ||
            UpgradeManifestCheckFile(&m, UPGRADE_DIR, name) != 0) {
            LogWrite(LOG_INFO, "EMMC update file %s refused\r\n", name);
            rc = -1;
        }
    }
    if (src >= 0)
        close(src);
    if (dst >= 0)
        close(dst);
    if (rc != 0)
        UpgradeRemovePath(UPGRADE_DIR);
    return rc;
}

// The web pages and IMU.bin get no bit here; their steps look for the file itself.
static void UpgradeMarkPending(void)
{
    static const struct {
        const char *path;
        uint32_t info;
    } files[] = {{UPGRADE_FILE_SH, OS_INFO},
                 {UPGRADE_DIR "/RADIO.bin", RADIO_INFO},
                 {UPGRADE_DIR "/GNSS.bin", GNSS_INFO},
                 {UPGRADE_DIR "/LCD.bin", LCD_INFO}};
    for (const auto &f : files)
        if (UpgradeFileExists(f.path))
            setUpdateInfor(f.info, 0);
}

static void UpgradeFolderSystem(void)
{
    // Tests the low byte, where pending bits live. Once done, a bit moves to the high byte
    // (GNSS_INFO goes from 0x0008 to 0x0800), so this kind of test no longer matches it.
    if (!(getUpdateInfor() & OS_INFO)) {
        LogWrite(LOG_INFO, "Upgrade system-sh does not exist!\r\n");
        return;
    }
    LogWrite(LOG_INFO, "system update start\r\n");
    SetWebUpdateState(UPDATE_STATE_OS);
    Upgrade904Twice();
    UpgradeEmmcSystem();
}

static void UpgradeFolderRadio(void)
{
    if (!(getUpdateInfor() & RADIO_INFO) || !DevCheckRadio()) {
        LogWrite(LOG_INFO, "Upgrade radio-file does not exist!\r\n");
        return;
    }
    SetWebUpdateState(UPDATE_STATE_RADIO);
    Upgrade904Twice();
    UpgradeRadio();
    setUpdateInfor(RADIO_INFO, 1);
    Send904MsgToLcdOnce();
}

static void UpgradeFolderGnss(void)
{
    if (!(getUpdateInfor() & GNSS_INFO)) {
        LogWrite(LOG_INFO, "Upgrade gnss-file does not exist!\r\n");
        return;
    }
    SetWebUpdateState(UPDATE_STATE_GNSS);
    Upgrade904Twice();
    // UpgradeGNSS marks the module done itself on success; after a failure the bit stays pending.
    if (UpgradeGNSS() == 0) {
        LogWrite(LOG_INFO, " UpgradeGNSS success %d\r\n", 168);
        Send904MsgToLcdOnce();
    } else {
        LogWrite(LOG_INFO, " UpgradeGNSS fail \r\n");
    }
}

static void UpgradeFolderWeb(void)
{
    if (!UpgradeFileExists(UPGRADE_FILE_WWW)) {
        LogWrite(LOG_INFO, "Upgrade web file does not exist!\r\n");
        return;
    }
    SetWebUpdateState(UPDATE_STATE_WEB);
    UpgradeWeb();
}

static void UpgradeFolderMcus(void)
{
    if ((getUpdateInfor() & LCD_INFO) && DevCheckLcd()) {
        SetWebUpdateState(UPDATE_STATE_LCD);
        Upgrade904Twice();
        UpgradeLcd();
    } else {
        LogWrite(LOG_INFO, "UPGRADE_FILE_LCD does not exist!\r\n");
    }
    if (UpgradeFileExists(UPGRADE_DIR "/IMU.bin"))
        UpgradeImu();
}

// The folder upgrade at start-up; ends in a restart.
static int UpgradeFolder(void)
{
    struct stat st;
    // The checks run left to right, so the copy is tried only when the path is a real directory.
    // After a refusal the source folder stays where it is.
    if (PlatLstat(UPGRADE_EMMC_FOLDER, &st) != 0 || !S_ISDIR(st.st_mode) || UpgradeTakeFolder() != 0) {
        g_EmmcUpgradeState = US_EMMC_SKIP;
        return -1;
    }
    SetConnectType(CONNECT_TYPE_SKIP);
    g_EmmcUpgradeState = US_EMMC_START;
    LogWrite(LOG_INFO, "EMMC update start\r\n");
    PlatSleepMs(1000);
    int board = GetDevType();
    if (board == VKP47_BOARD || board == VKP52_BOARD) {
        GpioCtrlAllLed(1);
        SetGpioCtrlAllFlag(0);
    }
    GpioCtrlBlinking(GPIO_CTRL_BEEP, 300, 300, 2);
    PlatSleepMs(1200);
    UpgradeMarkPending();
    UpgradeFolderSystem();
    UpgradeFolderRadio();
    UpgradeFolderGnss();
    UpgradeFolderWeb();
    UpgradeFolderMcus();
    SetWebUpdateState(UPDATE_STATE_OVER);
    PlatSleepMs(1000);
    LogWrite(LOG_INFO, "EMMC update end\r\n");
    UpgradeRemovePath(UPGRADE_DIR);
    // Must happen before the restart, or the next start would find the same folder and install it
    // again.
    UpgradeRemovePath(UPGRADE_EMMC_FOLDER);
    // Pushes the removals out to storage before the restart can cut them off.
    sync();
    Operate_Restart();
    // Only a refused restart (a GNSS flash over USB) comes back here.
    PlatSleepMs(10000);
    g_EmmcUpgradeState = US_EMMC_SKIP;
    return -1;
}

int UpgradeEMMC(void)
{
    // During a package install the script is expected in UPGRADE_DIR already, so nothing is copied
    // or checked against a manifest here. This route also leaves removing the folder and
    // restarting to others.
    if (g_UpgradeBTflag != BT_UPDATE_MODULE)
        return UpgradeFolder();
    if (!UpgradeFileExists(UPGRADE_FILE_SH)) {
        LogWrite(LOG_INFO, "Upgrade system-sh does not exist!\r\n");
        return -1;
    }
    LogWrite(LOG_INFO, "system update start\r\n");
    SetWebUpdateState(UPDATE_STATE_OS);
    return UpgradeEmmcSystem();
}

int UpgradeEmmcSystem(void)
{
    PlatChmod(UPGRADE_FILE_SH, 0700);
    const char *const argv[] = {"/bin/sh", UPGRADE_FILE_SH, NULL};
    int ret = PlatRun(argv, NULL, 0);
    printf(" system-sh ret = %d\n", ret);
    setUpdateInfor(OS_INFO, 1);
    Send904MsgToLcdOnce();
    LogWrite(LOG_INFO, "system update end\r\n");
    return 0;
}

// Puts the new pages in place of the old ones in one step.
static int UpgradeSwapWeb(void)
{
    struct stat st;
    // RENAME_EXCHANGE needs both names to exist, so with no old pages a plain rename is used.
    if (PlatLstat(UPGRADE_WEB_DIR, &st) != 0)
        return PlatRename(UPGRADE_WEB_NEW, UPGRADE_WEB_DIR);
    std::string from = PlatPathStr(UPGRADE_WEB_NEW), to = PlatPathStr(UPGRADE_WEB_DIR);
    // The exchange is atomic: UPGRADE_WEB_DIR names a complete tree at every moment. Afterwards
    // UPGRADE_WEB_NEW holds the old pages, which the last line deletes.
    if (from.empty() || to.empty() || renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0)
        return -1;
    return UpgradeRemovePath(UPGRADE_WEB_NEW);
}

// Returns US_SUCCESS or US_FAIL, not 0 or -1. Pages are unpacked beside the live ones, so a bad
// archive fails before the live tree is touched.
int UpgradeWeb(void)
{
    LogWrite(LOG_INFO, "web update start\r\n");
    int rc = UpgradeRemovePath(UPGRADE_WEB_NEW) == 0 && PlatMkdirs(UPGRADE_WEB_NEW, 0755) == 0 &&
                     PlatChmod(UPGRADE_WEB_NEW, 0755) == 0
                 ? 0
                 : -1;
    if (rc == 0)
        rc = UpgradeZipExtract(UPGRADE_FILE_WWW, UPGRADE_WEB_NEW, UPGRADE_ZIP_WWW);
    if (rc == 0)
        rc = UpgradeSwapWeb();
    if (rc != 0) {
        UpgradeRemovePath(UPGRADE_WEB_NEW);
        LogWrite(LOG_INFO, "web update failed, old pages kept\r\n");
        return US_FAIL;
    }
    LogWrite(LOG_INFO, "web update sucess\r\n");
    return US_SUCCESS;
}
