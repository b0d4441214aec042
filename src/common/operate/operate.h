// The operation mailbox of the monitor segment, executed by the main loop,
// and the routines that stop the unit: restart, shutdown and factory reset.
#ifndef COMMON_OPERATE_OPERATE_H
#define COMMON_OPERATE_OPERATE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "common/gpioctrl/gpioctrl.h" // SystemOffFlag, read with the operations

// Operations the web-configuration process and the screen post; the numbers
// are shared with them.
typedef enum {
    ENTRY_NULL_OP = 0,
    ENTRY_IP_OP,
    ENTRY_DN_OP,
    ENTRY_DHCP_OP,
    ENTRY_REG_OP,
    ENTRY_SID_OP,
    ENTRY_WMODE_OP,
    ENTRY_DLINK_OP,
    ENTRY_MANGLE_OP,
    ENTRY_MOOTH_OP,
    ENTRY_GPSE_OP, // 10
    ENTRY_BDE_OP,
    ENTRY_GLOE_OP,
    ENTRY_GALE_OP,
    ENTRY_SBASE_OP,
    ENTRY_QZSSE_OP,
    ENTRY_IRNSSE_OP,
    ENTRY_CALL_OP,
    ENTRY_SPOS_OP,
    ENTRY_RHI_OP,
    ENTRY_ANT_OP, // 20
    ENTRY_RECORD_OP,
    ENTRY_SP1_OP,
    ENTRY_SP2_OP,
    ENTRY_TCP1_OP,
    ENTRY_TCP2_OP,
    ENTRY_FTP1_OP,
    ENTRY_FTP2_OP,
    ENTRY_MALARM_OP,
    ENTRY_STATION_OP,
    ENTRY_FORMAT_OP, // 30
    ENTRY_CLEANEPH_OP,
    ENTRY_RESTORE_OP,
    ENTRY_RESTART_OP,
    ENTRY_SHUTDOWN_OP,
    ENTRY_REC1_STATE_OP,
    ENTRY_REC2_STATE_OP,
    ENTRY_GPOS_OP,
    ENTRY_GNST_OP,
    ENTRY_UPDATEF_OP,
    ENTRY_UPDATEP_OP, // 40
    ENTRY_UPDATEG_OP,
    ENTRY_CONFIG_OP,
    ENTRY_OP_TYPE,
    ENTRY_OP_STATE,
    ENTRY_OP_SUCCESS,
    ENTRY_OP_FAILED,
    ENTRY_WLAN_OP,
    ENTRY_DELFILE_OP,
    ENTRY_UPDATEW_OP,
    ENTRY_RADIO_OP, // 50
    ENTRY_RESTORE_LIGHTTPD_OP,
    ENTRY_NS_OP,
    ENTRY_NC_OP,
    ENTRY_RADIO_PARA_OP,
    ENTRY_UART2_OP,
    ENTRY_BT_OP,
    ENTRY_WEB_SENDCMD_OP, // 57
    OPERATE_ENTRY_COUNT
} OPERATE_ENTRY;
static_assert(OPERATE_ENTRY_COUNT == 58, "OPERATE_ENTRY");

// The stopping action announced to the screen MCU in the status record 904.
typedef enum {
    LCD_RESTART_NONE = 0,
    LCD_RESTART_REBOOT = 1,
    LCD_RESTART_FRESET = 2,
    LCD_RESTART_SHUTDOWN = 3,
} LcdRestartType;

void setLcdRestartFlag(uint8_t flag);
uint8_t getLcdRestartFlag(void);

// Where the files named by the delete operation live.
#define OPERATE_RECORD_ROOT "/mnt/mmc/mmcblk0"
#define OPERATE_RECORD_FOLDER "1-record1"

// One mailbox step of the main loop: executes an operation in state execute
// and then marks it complete (0) or failed (-1), unless the poster replaced
// it meanwhile.
void Korvo_OperateHandle(void);
// Wakes the main loop as soon as an operation is posted: it waits until a
// poster (the web process) takes the monitor semaphore, waits for its
// release and looks at the mailbox. Started once the segments are attached.
void *OperateWatchThread(void *arg);
// The supervisor's look, for a post the watcher may have missed between two
// waits: wakes the main loop when an operation waits.
void OperateWakeIfPending(void);

// The stopping routines. On the unit they do not return. They return at once
// when refused: another stopping routine runs, or (restart only) the GNSS
// board is being flashed through the USB serial port; and they return when
// a test's stop hook makes the final stop return. Operate_Restart gives 0.
int Operate_Restart(void);
void Operate_Shutdown(void);
void Operate_Shutdown_NOLED(void);
void Restore_ConfigFileHandle(void);

// The record file named by the delete operation (monitor item ENTRY_DELFILE,
// a field of width bytes) as a unit path into out: a plain name in the
// record folder, or "/" OPERATE_RECORD_FOLDER "/..." below it made of plain
// names (none empty, none starting with "."), the last one with a ".".
// 0, or -1 for anything else.
int OperateDelFilePath(const char *field, size_t width, char *out, size_t outlen);
// The text for the board (monitor item ENTRY_BUFFTOBOARD) as one command
// line into out ending in CR LF: printable characters only, a CR / LF only
// at the end, NUL-terminated within the field, not empty. Its length, or -1.
int OperateBoardLine(const char *field, size_t width, char *out, size_t outlen);

#endif
