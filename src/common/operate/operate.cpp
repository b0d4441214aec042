/*
 * Carries out the operations another process posts into the shared mailbox KorvoMonitor.para->op,
 * and holds the routines that restart, shut down or reset the unit. OperateWatchThread notices a
 * post on the semaphore set and wakes the main loop; Korvo_OperateHandle then copies the post,
 * runs its row of kOperateRows, saves the configuration where the row asks for it and writes the
 * result back. The handlers read their parameters from shared memory, not from the post, so the
 * poster has to store them first. The stopping routines share g_StopMutex and can also be called
 * directly through the Operate_ functions.
 */
#include "common/operate/operate.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "analysis/analysis.h"
#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/configfile.h"
#include "common/config/product.h"
#include "common/storage/storage.h"
#include "common/devdebug/devdebug.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/init.h"
#include "common/init/pending.h"
#include "common/init/pending_operate.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "gnss/gnss_command.h"
#include "gnss/gnss_settings.h"
#include "gnss/gnss_setup.h"
#include "module/battery/battery.h"
#include "module/magnet/magnet.h"
#include "module/oled/oled.h"
#include "module/radio/radio.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "tools/log/log.h"

// The beeper's output of the LED and beeper blink engine.
#define OPERATE_BEEP 5

// Atomic because the stopping routine sets it while other threads may read it through the getter.
static std::atomic<uint8_t> lcdRestartFlag{LCD_RESTART_NONE};

void setLcdRestartFlag(uint8_t flag)
{
    lcdRestartFlag = flag;
}

uint8_t getLcdRestartFlag(void)
{
    return lcdRestartFlag;
}

// ---- board lines ----------------------------------------------------------------

static int BoardCmd(const char *text)
{
    // Nothing is appended to the text, so callers have to pass the closing "\r\n" themselves. Goes
    // out on GNSSCOM1Info; BoardData does the same on GNSSCOM2Info.
    return GNSS_WriteCMDToOEM(&GNSSCOM1Info, text, (unsigned)strlen(text));
}

static int BoardData(const char *text)
{
    return GNSS_WriteCMDToOEM(&GNSSCOM2Info, text, (unsigned)strlen(text));
}

// ---- stopping routines ------------------------------------------------------------

// Held by the stopping routine that runs; a second one is refused rather than
// interleaving its steps (the first one ends the unit anyway).
static pthread_mutex_t g_StopMutex = PTHREAD_MUTEX_INITIALIZER;

// Tries the lock instead of waiting for it. After a 0 the caller owns g_StopMutex and has to
// release it on each way out, through StopEnd or, when it refuses later, directly.
static int StopBegin(const char *who)
{
    if (pthread_mutex_trylock(&g_StopMutex) != 0) {
        LogWrite(LOG_WARN, "%s refused: the unit is already stopping\r\n", who);
        return -1;
    }
    return 0;
}

// Only reached when a test's stop hook returned.
static int StopEnd(void)
{
    pthread_mutex_unlock(&g_StopMutex);
    return 0;
}

// The flag is set first, so that whatever reads getLcdRestartFlag during the message or the
// animation already gets the new state.
static void StopAnnounce(uint8_t flag, Anim_Type_e anim)
{
    setLcdRestartFlag(flag);
    Send904MsgToLcdOnce();
    LV_timer_SysCtrl(anim);
}

// Comes before the unmount in the stopping routines, so the record file is closed while its file
// system is still there. The laser goes off here too.
static void StopCloseFiles(void)
{
    Storage_CloseFile(&RecUsr);
    set_laser_off();
    GpioCtrlLaserOff();
}

static void StopModemOff(void)
{
    GpioCtrl4GPowerKeyOff();
    GpioCtrl4G_EN_OFF();
}

// With -l the file system is detached at once and released when its last user is gone, so a file
// still open somewhere does not hold up the stop.
static void StopUnmount(void)
{
    SystemCallArgs("umount", "-lf", "/dev/mmcblk0p9", NULL);
}

static void StopFtpAndData(void)
{
    // Before the unmount, because a running transfer would keep files open there. pkill signals
    // without waiting for the end; the lazy unmount covers the remainder.
    SystemCallArgs("pkill", "vsftpd", NULL);
    StopUnmount();
}

// All LEDs (and the beeper) for a second, as the user's sign that the unit goes down.
static void StopLedsFlash(int off_after)
{
    SystemOffFlag = 1;
    SetExternalPowerSupply_RT9492(0);
    GpioCtrlALL(1);
    PlatSleepMs(1000);
    // A reboot switches the lights off again; a shutdown leaves them on until the power is cut.
    if (off_after)
        GpioCtrlALL(0);
}

static void StopPowerCut(void)
{
    // The text ends in a carriage return, which does not flush a line-buffered stdout, hence the
    // explicit flush before the power goes.
    printf("system off\r");
    fflush(stdout);
    GpioCtrlSystemOff();
    PlatStop("poweroff");
}

// Returns -1 when refused, either because a stop is running or because the GNSS board is being
// flashed. Both refusals come before the first step with an effect.
static int RestartRun(void)
{
    if (StopBegin("restart") != 0)
        return -1;
    if (oem_update) {
        LogWrite(LOG_WARN, "restart refused: GNSS board flash running\r\n");
        // This refusal ends nothing, so the lock is given back; otherwise later stops would be
        // refused until the process ends.
        pthread_mutex_unlock(&g_StopMutex);
        return -1;
    }
    StopAnnounce(LCD_RESTART_REBOOT, ANIM_RESET);
    StopCloseFiles();
    uint8_t emmc = g_EmmcUpgradeState;
    // The magnet settings are written only when neither upgrade state shows an upgrade in progress
    // or done; the shutdown and the factory reset write them without this condition.
    if (g_UpgradeBTflag == -1 && (emmc == US_NONE || emmc == US_EMMC_SKIP))
        SaveMagnetConfig2File();
    GnssHwReset();
    RadioHwReset();
    StopModemOff();
    StopFtpAndData();
    StopLedsFlash(1);
    PlatStop("reboot");
    return StopEnd();
}

static int ShutdownRun(void)
{
    if (StopBegin("shutdown") != 0)
        return -1;
    StopAnnounce(LCD_RESTART_SHUTDOWN, ANIM_SHUTDOWN);
    StopCloseFiles();
    SaveMagnetConfig2File();
    StopUnmount();
    // Six bytes: four characters and the line end, without the NUL.
    SendDataToLcd("$$SG\r\n", 6);
    StopLedsFlash(0);
    StopPowerCut();
    return StopEnd();
}

// Like ShutdownRun but without the lights. StopLedsFlash is not called, so the two steps it would
// do besides the lights are repeated here, with a pause of 500 ms instead of 1000.
static int ShutdownNoLedRun(void)
{
    if (StopBegin("shutdown") != 0)
        return -1;
    StopAnnounce(LCD_RESTART_SHUTDOWN, ANIM_SHUTDOWN);
    StopCloseFiles();
    SaveMagnetConfig2File();
    SystemOffFlag = 1;
    SetExternalPowerSupply_RT9492(0);
    StopUnmount();
    PlatSleepMs(500);
    StopPowerCut();
    return StopEnd();
}

// A failed restore of the defaults is logged but does not stop the reset: the board still gets its
// command and the unit still reboots.
static int RestoreRun(void)
{
    if (StopBegin("factory reset") != 0)
        return -1;
    StopAnnounce(LCD_RESTART_FRESET, ANIM_FRESET);
    StopCloseFiles();
    SaveMagnetConfig2File();
    // Defaults into the file (serial number and hardware version kept), then into the segment.
    if (ConfigFileCtrl(INIT_CONFIG) != 0 || ConfigFileCtrl(READ_CONFIG) != 0)
        LogWrite(LOG_ERROR, "factory reset: configuration defaults not restored\r\n");
    BoardCmd("freset\r\n");
    // Pushes the rewritten configuration file out to storage before the unit goes down.
    sync();
    BoardCmd("freset\r\n");
    StopFtpAndData();
    RadioHwReset();
    StopModemOff();
    StopLedsFlash(1);
    PlatStop("reboot");
    return StopEnd();
}

// Returns 0 even when the restart was refused. The mailbox row calls RestartRun itself and so
// reports the refusal.
int Operate_Restart(void)
{
    RestartRun();
    return 0;
}

void Operate_Shutdown(void)
{
    ShutdownRun();
}

void Operate_Shutdown_NOLED(void)
{
    ShutdownNoLedRun();
}

void Restore_ConfigFileHandle(void)
{
    RestoreRun();
}

// ---- checked inputs of the web process ----------------------------------------------

// A name the recorder could have made: not empty, no "/", not hidden (so
// neither "." nor "..").
static int PlainName(const char *s, size_t n)
{
    if (n == 0 || s[0] == '.')
        return 0;
    return memchr(s, '/', n) == NULL;
}

// Turns the file field of the mailbox into a path below the record folder: 0 with the path in out,
// or -1, when out must not be used. Accepted are a bare name such as "a.dat", or a path that
// starts with the record folder and may name subfolders. The check is on the text alone; links are
// dealt with in OpDelFile.
int OperateDelFilePath(const char *field, size_t width, char *out, size_t outlen)
{
    if (field == NULL || out == NULL)
        return -1;
    size_t n = strnlen(field, width);
    if (n == width) // no NUL inside the field
        return -1;
    const char *rel = field;
    static const char kFolder[] = "/" OPERATE_RECORD_FOLDER "/";
    if (field[0] == '/') {
        if (strncmp(field, kFolder, sizeof(kFolder) - 1) != 0)
            return -1;
        // rel now starts behind the folder prefix, so both accepted forms go through the same walk
        // and are joined to the same root.
        rel = field + sizeof(kFolder) - 1;
    } else if (strchr(field, '/') != NULL) {
        return -1; // a bare name has no folders
    }
    const char *last = rel;
    // Checks the path part by part and leaves last at the final name. "a//b.dat" and a trailing
    // "/" fail on an empty part, "../b.dat" on its leading dot.
    for (const char *p = rel;; p++) {
        if (*p == '/' || *p == '\0') {
            if (!PlainName(last, (size_t)(p - last)))
                return -1;
            if (*p == '\0')
                break;
            last = p + 1;
        } else if ((unsigned char)*p < 0x20 || *p == 0x7f) {
            return -1;
        }
    }
    // The final name needs a dot, and PlainName has ruled out a leading one, so there is at least
    // one character before it.
    if (strchr(last, '.') == NULL)
        return -1;
    int w = snprintf(out, outlen, "%s/%s/%s", OPERATE_RECORD_ROOT, OPERATE_RECORD_FOLDER, rel);
    // A cut-off path could name a different file, so a result that does not fit counts as refused.
    return w < 0 || (size_t)w >= outlen ? -1 : 0;
}

// Makes one board command out of a text field: line ends at the tail are dropped and exactly one
// "\r\n" is added. Returns the length without the NUL, so "log version" gives 13, or -1.
int OperateBoardLine(const char *field, size_t width, char *out, size_t outlen)
{
    if (field == NULL || out == NULL)
        return -1;
    size_t n = strnlen(field, width);
    if (n == width)
        return -1;
    while (n > 0 && (field[n - 1] == '\r' || field[n - 1] == '\n'))
        n--;
    // Three more bytes are needed: "\r", "\n" and the NUL.
    if (n == 0 || n + 3 > outlen)
        return -1;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)field[i];
        // Refusing control characters also refuses a line end in the middle, so one field cannot
        // carry two commands.
        if (c < 0x20 || c > 0x7e)
            return -1;
    }
    memcpy(out, field, n);
    // A count of 3 takes the literal's own NUL along and so terminates out.
    memcpy(out + n, "\r\n", 3);
    return (int)n + 2;
}

// ---- mailbox operations ----------------------------------------------------------------

static int OpNothing(uint8_t)
{
    return 0;
}

static int OpWorkMode(uint8_t)
{
    return GnssWorkModeHandle() < 0 ? -1 : 0;
}

static int OpMaskAngle(uint8_t)
{
    // The result is kept across the save, so the save runs after a failed change too and does not
    // hide the failure.
    int rc = GNSS_OEMCutoffAngleControl();
    GnssSaveConfig();
    return rc < 0 ? -1 : 0;
}

static int OpSmooth(uint8_t)
{
    int rc = GNSS_OEMMoothFuncControl();
    GnssSaveConfig();
    return rc < 0 ? -1 : 0;
}

// One handler for all satellite systems; the entry number tells the control function which one is
// meant.
static int OpSatSystem(uint8_t entry)
{
    return GNSS_OEMSatelliteSystemControl(entry) < 0 ? -1 : 0;
}

static int OpRecord(uint8_t)
{
    GpioCtrlBlinking(OPERATE_BEEP, 300, 300, 1);
    RecordFileConfig rec;
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &rec) != 0)
        return -1;
    SendLogRecordCommandToOEMBoard(rec.RecDSPara.Switch.Enable == 0 ? UNLOG_CMD_TYPE : LOG_CMD_TYPE);
    RecordWake(); // the web process changed the run flag with it
    return 0;
}

static int OpSerialPort(uint8_t entry)
{
    return GNSS_SerialPortTransferHandle(entry == ENTRY_SP1_OP ? 1 : 2) < 0 ? -1 : 0;
}

static int OpTcp(uint8_t entry)
{
    return GNSS_TcpTransferHandle(entry == ENTRY_TCP1_OP ? 1 : 2) < 0 ? -1 : 0;
}

static int OpFormat(uint8_t)
{
    return Storage_DeviceFormat() < 0 ? -1 : 0;
}

static int OpRestore(uint8_t)
{
    return RestoreRun();
}

static int OpRestart(uint8_t)
{
    return RestartRun();
}

static int OpShutdown(uint8_t)
{
    return ShutdownRun();
}

static int OpCurPos(uint8_t)
{
    return GNSS_SetCurPosition() < 0 ? -1 : 0;
}

static int OpSourceTable(uint8_t)
{
    if (!DevCheckNet())
        return -1; // no modem: nothing to fetch it with
    // Only asks for the table. A completed operation means that the request was set, not that the
    // list has arrived.
    NtripStateSet(NTRIP_SOURCELIST_REQUEST);
    return 0;
}

// Deletes one recorded file in two stages: OperateDelFilePath checks the text, then the resolved
// folder is compared with the resolved record folder. Returns 0 only when a regular file was
// removed.
static int OpDelFile(uint8_t)
{
    // sizeof does not evaluate its operand, so the null pointer is never followed; the array
    // simply gets the size of the shared field.
    char name[sizeof(((ReceiverMonitor *)0)->DelFile)];
    char unit[PATH_MAX], real[PATH_MAX], dir[PATH_MAX], folder[PATH_MAX];
    if (GetMonitorParaFromSharedMemory(ENTRY_DELFILE, name) != 0 ||
        OperateDelFilePath(name, sizeof(name), unit, sizeof(unit)) != 0 || PlatPath(unit, real, sizeof(real)) != 0 ||
        PlatPath(OPERATE_RECORD_ROOT "/" OPERATE_RECORD_FOLDER, folder, sizeof(folder)) != 0) {
        LogWrite(LOG_WARN, "delete file refused\r\n");
        return -1;
    }
    // The folder holding the file, with every link resolved, must still lie
    // in the record folder; the file itself is removed relative to it.
    char *slash = strrchr(real, '/');
    *slash = '\0';
    char resolved_folder[PATH_MAX];
    if (realpath(real, dir) == NULL || realpath(folder, resolved_folder) == NULL)
        return -1;
    size_t fl = strlen(resolved_folder);
    // The character behind the prefix matters: with a record folder of /x/rec, the folders /x/rec
    // and /x/rec/a pass, while /x/rec2 is refused.
    if (strncmp(dir, resolved_folder, fl) != 0 || (dir[fl] != '\0' && dir[fl] != '/'))
        return -1;
    // The open descriptor ties the later steps to the folder just checked, even if its path is
    // renamed or replaced in between.
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return -1;
    struct stat st;
    int rc = -1;
    // The name is looked up without following a link, so a link, a folder or a device in its place
    // is left alone.
    if (fstatat(dfd, slash + 1, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        rc = unlinkat(dfd, slash + 1, 0) == 0 ? 0 : -1;
    close(dfd);
    if (rc == 0)
        sync();
    return rc;
}

static int OpBoardText(uint8_t)
{
    char text[sizeof(((ReceiverMonitor *)0)->BuffToBoard)];
    char line[sizeof(text) + 2];
    int n;
    if (GetMonitorParaFromSharedMemory(ENTRY_BUFFTOBOARD, text) != 0 ||
        (n = OperateBoardLine(text, sizeof(text), line, sizeof(line))) < 0) {
        LogWrite(LOG_WARN, "text for the board refused\r\n");
        return -1;
    }
    // Cuts the line end off for the debug print, then puts the "\r" back; the "\n" behind it was
    // not touched. The board needs both.
    line[n - 2] = '\0';
    DebugInfo("\r\nbufftoboard:%s\r\n", line);
    line[n - 2] = '\r';
    // A partly written command counts as failed.
    return GNSS_WriteCMDToOEM(&GNSSCOM1Info, line, (unsigned)n) == n ? 0 : -1;
}

// ---- work mode and data link ----------------------------------------------------------

static uint8_t StoredWorkMode(void)
{
    // The preset is the answer when the read below leaves the variable unwritten.
    uint8_t mode = ROVER_MODE;
    GetReceiverConfigParaFromSharedMemory(ENTRY_WORK_MODE, &mode);
    return mode;
}

// Stores a new work mode and applies it; nothing when it is the stored one.
// station_reset: a new base position is to be fixed.
static void ChangeWorkMode(uint8_t mode, int event, int station_reset)
{
    if (mode == StoredWorkMode())
        return;
    if (station_reset) {
        uint8_t state = 0;
        SetMonitorParaToSharedMemory(ENTRY_STATION_STATE, &state);
    }
    SetReceiverConfigParaToSharedMemory(ENTRY_WORK_MODE, &mode);
    if (event)
        send_switch_event_msg(EVENT_ID_WorkMode, mode, 0);
    // Runs last, when the station state and the new mode are already in shared memory.
    GnssWorkModeHandle();
}

static void StoreDataLink(uint8_t link, int event)
{
    SetReceiverConfigParaToSharedMemory(ENTRY_DATA_LINK, &link);
    // Count 0 means that the event goes out only when the link differs from the last one sent.
    if (event)
        send_switch_event_msg(EVENT_ID_DataLink, link, 0);
}

static int StartRadioConfig(const RadioInfo_S *radio)
{
    // The thread may outlive the caller, whose RadioInfo_S lies on its stack, so it gets a heap
    // copy. That copy is freed here only if the thread did not start.
    RadioInfo_S *copy = (RadioInfo_S *)malloc(sizeof(*copy));
    if (copy == NULL)
        return -1;
    *copy = *radio;
    if (StartWorkThread(RadioConfigThread, copy, 256 * 1024) != 0) {
        free(copy);
        printf("Create RadioStart_thread failed!\r");
        fflush(stdout);
        return -1;
    }
    return 0;
}

// Applies the stored radio settings: power and data link follow sw, the work mode follows
// WorkMode. A radio thread that fails to start does not end the routine early; mode and link are
// still stored, but the result -1 marks the operation failed and keeps the configuration file from
// being rewritten.
static int OpRadio(uint8_t)
{
    RadioInfo_S radio;
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_RADIO_CONFIG, &radio) != 0)
        return -1;
    BoardData("unlogall com3\r\n");
    int rc = 0;
    int on = radio.sw != 0;
    uint8_t link;
    if (!on) {
        GpioCtrlRadioOff();
        link = DATALINK_NULL;
    } else {
        GpioCtrlRadioOn();
        link = DATALINK_RADIO;
        rc = StartRadioConfig(&radio);
    }
    uint8_t stored = StoredWorkMode();
    uint8_t mode = stored;
    // WorkMode holds a character, not a number. '0' is station and '1' is rover; with another
    // value the stored mode stays.
    if (radio.WorkMode == '0') {
        mode = STATION_MODE;
        if (on && mode != stored) {
            // Done here because the board also needs "fix auto" in this case; the ChangeWorkMode
            // call below is therefore made without its own station reset.
            uint8_t state = 0;
            SetMonitorParaToSharedMemory(ENTRY_STATION_STATE, &state);
            BoardCmd("fix auto\r\n");
        }
    } else if (radio.WorkMode == '1') {
        mode = ROVER_MODE;
        if (on) {
            BoardCmd("unlogall\r\n");
            // "unlogall" stops the messages this program needs as well, so the default ones are
            // requested again right after it.
            GnssDefaultRequestMsg();
            BoardCmd("interfacemode com3 auto auto on\r\n");
        }
    }
    ChangeWorkMode(mode, 1, 0);
    StoreDataLink(link, 1);
    GNSS_SerialPortTransferHandle(3);
    GnssSaveConfig();
    return rc;
}

// Correction formats of the NTRIP server by its Type: the row of its message table.
static int NsFormatRow(uint8_t type)
{
    switch (type) {
    case 3: return 3; // "rtcmv3.2"
    case 4: return 4; // "rtcmv3.2_msm5"
    case 5: return 2; // "rtcmv3.0"
    case 6: return 5; // "rtd"
    case 7: return 1; // "cmr"
    default: return -1;
    }
}

// Starts or stops the NTRIP server as its stored Enable says. Both configurations are read before
// the first change, so a failed read leaves mode and link as they were.
static int OpNtripServer(uint8_t)
{
    if (!DevCheckNet())
        return -1;
    MsgManageConfig table[MSG_MANAGE_ROWS];
    NtripServerConfig ns;
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_NS_MSG_MANAGE, table) != 0 ||
        GetReceiverConfigParaFromSharedMemory(ENTRY_NS_CONFIG, &ns) != 0)
        return -1;
    if (ns.Enable == 0) {
        StoreDataLink(DATALINK_NULL, 0);
        ChangeWorkMode(SINGLE_MODE, 0, 0);
        BoardCmd("unlogall com2\r\n");
        BoardCmd("fix none\r\n");
        GnssDefaultRequestMsg();
        NtripStateSet(NTRIP_NULL_STATE);
        LogWrite(LOG_INFO, "ENTRY_NS_OP --- 2\r\n");
        return 0;
    }
    StoreDataLink(DATALINK_NTRIP_SERVER, 0);
    // The station state is cleared only if the unit was not a station before, since ChangeWorkMode
    // returns early on an unchanged mode.
    ChangeWorkMode(STATION_MODE, 0, 1);
    NtripStateSet(NTRIP_START);
    int row = NsFormatRow(ns.Type);
    // A Type without a row requests no correction message, yet the server is started and the
    // operation succeeds.
    if (row >= 0) {
        // One byte longer than the field, so a name that fills it completely still gets its NUL.
        char name[sizeof(table[0].MsgName) + 1];
        ShmCopyText(name, sizeof(name), table[row].MsgName, sizeof(table[row].MsgName));
        LogOEMBoardMsg(LOG_CMD_TYPE, 2, name, -1);
    }
    LogWrite(LOG_INFO, "ENTRY_NS_OP --- 1\r\n");
    return 0;
}

static int OpNtripClient(uint8_t)
{
    if (!DevCheckNet())
        return -1;
    NtripClientConfig nc;
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_NC_CONFIG, &nc) != 0)
        return -1;
    if (nc.Enable == 0) {
        StoreDataLink(DATALINK_NULL, 0);
        ChangeWorkMode(SINGLE_MODE, 0, 0);
        NtripStateSet(NTRIP_NULL_STATE);
        LogWrite(LOG_INFO, "ENTRY_NC_OP --- 2\r\n");
        return 0;
    }
    // Stops the com2 messages and the fixed position of an earlier station role before the unit
    // becomes a rover.
    BoardCmd("unlogall com2\r\n");
    BoardCmd("fix none\r\n");
    GnssDefaultRequestMsg();
    StoreDataLink(DATALINK_NTRIP_CLIENT, 0);
    ChangeWorkMode(ROVER_MODE, 0, 0);
    NtripStateSet(NTRIP_START);
    LogWrite(LOG_INFO, "ENTRY_NC_OP --- 1\r\n");
    return 0;
}

// ---- the mailbox step ------------------------------------------------------------------

typedef struct tag_OperateRow_s {
    uint8_t entry;
    // Returns 0 on success; another value marks the operation failed and skips the save.
    int (*run)(uint8_t entry);
    uint8_t changed; // the configuration file is rewritten after it
} OperateRow;

// The restart, shutdown and factory reset rows need no save because they end the unit, and the
// reset rewrites the file itself. Rows with OpNothing exist for the save alone: the poster has
// already changed the shared settings, and they only have to reach the file.
static const OperateRow kOperateRows[] = {
    {ENTRY_SID_OP, OpNothing, 1},
    {ENTRY_WMODE_OP, OpWorkMode, 1},
    {ENTRY_MANGLE_OP, OpMaskAngle, 1},
    {ENTRY_MOOTH_OP, OpSmooth, 1},
    {ENTRY_GPSE_OP, OpSatSystem, 1},
    {ENTRY_BDE_OP, OpSatSystem, 1},
    {ENTRY_GLOE_OP, OpSatSystem, 1},
    {ENTRY_GALE_OP, OpSatSystem, 1},
    {ENTRY_SBASE_OP, OpSatSystem, 1},
    {ENTRY_QZSSE_OP, OpSatSystem, 1},
    {ENTRY_IRNSSE_OP, OpSatSystem, 1},
    {ENTRY_RECORD_OP, OpRecord, 1},
    {ENTRY_SP1_OP, OpSerialPort, 1},
    {ENTRY_SP2_OP, OpSerialPort, 1},
    {ENTRY_TCP1_OP, OpTcp, 1},
    {ENTRY_TCP2_OP, OpTcp, 1},
    {ENTRY_FORMAT_OP, OpFormat, 0},
    {ENTRY_RESTORE_OP, OpRestore, 0},
    {ENTRY_RESTART_OP, OpRestart, 0},
    {ENTRY_SHUTDOWN_OP, OpShutdown, 0},
    {ENTRY_GPOS_OP, OpCurPos, 1},
    {ENTRY_GNST_OP, OpSourceTable, 1},
    {ENTRY_WLAN_OP, OpNothing, 1},
    {ENTRY_DELFILE_OP, OpDelFile, 0},
    {ENTRY_RADIO_OP, OpRadio, 1},
    {ENTRY_NS_OP, OpNtripServer, 1},
    {ENTRY_NC_OP, OpNtripClient, 1},
    {ENTRY_WEB_SENDCMD_OP, OpBoardText, 0},
};

static const OperateRow *FindOperateRow(uint8_t entry)
{
    for (const OperateRow &row : kOperateRows)
        if (row.entry == entry)
            return &row;
    return NULL;
}

// Marks the executed operation done, but only when the mailbox still holds
// it: an operation posted meanwhile stays for the next pass.
static int OperateFinish(uint8_t entry, int8_t state)
{
    if (KorvoMonitor.para == NULL || semaphore_p(KorvoMonitor.sem) != 0)
        return -1;
    Operate *op = &KorvoMonitor.para->op;
    int done = op->OperateEntry == entry && op->OperateState == OP_EXE;
    if (done) {
        // The entry is cleared before the state changes, so a reader that peeks at the state
        // without the lock does not see the end too early.
        op->OperateEntry = ENTRY_NULL_OP;
        __atomic_store_n(&op->OperateState, state, __ATOMIC_RELAXED); // peeked without the lock
    }
    semaphore_v(KorvoMonitor.sem);
    return done ? 0 : -1;
}

// One step of the main loop: takes at most one posted operation and runs it to its end. The
// handler works on a private copy, so the mailbox lock is not needed again until OperateFinish.
void Korvo_OperateHandle(void)
{
    Operate op;
    // Most passes are woken for something else: no lock unless a post waits.
    if (PeekMonitorOperateState() != OP_EXE)
        return;
    if (GetMonitorOperate(&op) != 0 || op.OperateState != OP_EXE)
        return;
    int rc;
    const OperateRow *row = FindOperateRow(op.OperateEntry);
    if (row != NULL) {
        rc = row->run(op.OperateEntry);
        if (rc == 0 && row->changed && ConfigFileCtrl(WRITE_CONFIG) != 0)
            rc = -1;
    } else {
        // A known number without a row completes with nothing done; a number beyond the list
        // fails.
        rc = op.OperateEntry < OPERATE_ENTRY_COUNT ? 0 : -1; // no action for it here
    }
    if (rc != 0)
        LogWrite(LOG_WARN, "operation %d failed\r\n", op.OperateEntry);
    // Reported after the save, so a poster that sees the operation complete can count on the
    // configuration file being written where the row asks for it.
    OperateFinish(op.OperateEntry, rc == 0 ? OP_COMPLETE : OP_FAILED);
}

void OperateWakeIfPending(void)
{
    if (PeekMonitorOperateState() == OP_EXE)
        MainLoopWake();
}

// Whether the watcher runs; a stop waits for its end (below).
static pthread_mutex_t s_watch_mutex = PTHREAD_MUTEX_INITIALIZER;
// Set up at run time by MonotonicCondInit, because the deadline in OperateWatchWake is taken from
// CLOCK_MONOTONIC. The users go through pthread_once first, as either thread may come first.
static pthread_cond_t s_watch_cond;
static pthread_once_t s_watch_once = PTHREAD_ONCE_INIT;
static bool s_watch_running = false;

static void WatchCondInit(void)
{
    MonotonicCondInit(&s_watch_cond);
}

static void WatchRunning(bool running)
{
    pthread_once(&s_watch_once, WatchCondInit);
    pthread_mutex_lock(&s_watch_mutex);
    s_watch_running = running;
    pthread_cond_broadcast(&s_watch_cond);
    pthread_mutex_unlock(&s_watch_mutex);
}

// A stop wakes the watcher the way a poster would, and keeps the set taken
// until the watcher has ended: a poster's wake-up between the watcher's look
// at the stop flag and its wait is missed, and the stop would wait for ever.
// Only while the segment is attached: a detached handle's set number may be
// another process's set.
static void OperateWatchWake(void)
{
    pthread_once(&s_watch_once, WatchCondInit);
    pthread_mutex_lock(&s_watch_mutex);
    bool running = s_watch_running;
    // Released before the semaphore is taken, since that may block and the watcher needs this
    // mutex to report its end.
    pthread_mutex_unlock(&s_watch_mutex);
    if (!running || KorvoMonitor.para == NULL || semaphore_p(KorvoMonitor.sem) != 0)
        return;
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += 2; // never hold a peer's set longer, whatever happens
    pthread_mutex_lock(&s_watch_mutex);
    // The flag is tested again after each wake-up, so a spurious one does not end the wait; the
    // timeout does.
    while (s_watch_running && pthread_cond_timedwait(&s_watch_cond, &s_watch_mutex, &until) == 0) {
    }
    pthread_mutex_unlock(&s_watch_mutex);
    semaphore_v(KorvoMonitor.sem);
}

// Sleeps until someone takes the semaphore set, waits for the release and wakes the main loop if
// an operation is pending. It does not run operations itself. Without an attached segment it ends
// at once.
void *OperateWatchThread(void *)
{
    if (KorvoMonitor.para == NULL)
        return NULL;
    // Set before the stop routine is registered, because OperateWatchWake returns without waking
    // anybody while the flag is false.
    WatchRunning(true);
    WorkThreadsOnStop(OperateWatchWake);
    while (!WorkThreadsStopping()) {
        if (semaphore_wait_taken(KorvoMonitor.sem) != 0) {
            WorkThreadPause(1000); // the set is gone: the supervisor's look remains
            continue;
        }
        if (WorkThreadsStopping())
            break; // the set may be the stop's until this thread has ended
        // The poster's write is complete once it lets go.
        if (semaphore_p(KorvoMonitor.sem) == 0)
            semaphore_v(KorvoMonitor.sem);
        OperateWakeIfPending();
    }
    // Lets a waiting OperateWatchWake go on and release the set before its two seconds are over.
    WatchRunning(false);
    return NULL;
}
