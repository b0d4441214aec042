// Settings and live state in three System V shared-memory segments, each
// guarded by one semaphore, shared with the web-configuration process.
#ifndef COMMON_SHAREDMEMORY_SHAREDMEMORY_H
#define COMMON_SHAREDMEMORY_SHAREDMEMORY_H

#include <stddef.h>
#include <stdint.h>

#include "common/sharedmemory/sharedmemory_types.h"

// Keys before the platform offset (PlatIpcKey).
#define SHM_CONFIG_KEY 3456
#define SEM_CONFIG_KEY 3000
#define SHM_GNSS_KEY 2345
#define SEM_GNSS_KEY 2000
#define SHM_MONITOR_KEY 4567
#define SEM_MONITOR_KEY 4000
// Held (with undo) by the one receiver that owns the store at these keys,
// so a second copy cannot share the segments; the web process never uses it.
#define SEM_OWNER_KEY 5000

// Created segments and semaphores: owner and group only.
#define SHM_IPC_MODE 0660

typedef enum {
    ENTRY_SERIAL_NUMBER = 0,
    ENTRY_HARDWARE_VERSION = 1,
    ENTRY_SOFTWARE_VERSION = 2,
    ENTRY_GNSS_VERSION = 3,
    ENTRY_RADIO_VERSION = 4,
    ENTRY_DISPLAY_VERSION = 5,
    ENTRY_MOOTH_FLAG = 6,
    ENTRY_MASK_ANGLE = 7,
    ENTRY_GPS_ENABLE = 8,
    ENTRY_BD2_ENABLE = 9,
    ENTRY_BD3_ENABLE = 10,
    ENTRY_GLO_ENABLE = 11,
    ENTRY_GAL_ENABLE = 12,
    ENTRY_SBAS_ENABLE = 13,
    ENTRY_QZSS_ENABLE = 14,
    ENTRY_IRNSS_ENABLE = 15,
    ENTRY_STATION_ID = 16,
    ENTRY_WORK_MODE = 17,
    ENTRY_DATA_LINK = 18,
    ENTRY_RADIO_CONFIG = 19,
    ENTRY_STATION_POS = 20,
    ENTRY_RECORD_CONFIG = 21,
    ENTRY_ANTENNA_INFO = 22,
    ENTRY_COM1_MSG_MANAGE = 23,
    ENTRY_COM2_MSG_MANAGE = 24,
    ENTRY_TCP1_MSG_MANAGE = 25,
    ENTRY_TCP2_MSG_MANAGE = 26,
    ENTRY_NS_MSG_MANAGE = 27,
    ENTRY_RADIO_MSG_MANAGE = 28,
    ENTRY_COM1_CONFIG = 29,
    ENTRY_COM2_CONFIG = 30,
    ENTRY_TCP1_CONFIG = 31,
    ENTRY_TCP2_CONFIG = 32,
    ENTRY_NC_CONFIG = 33,
    ENTRY_NS_CONFIG = 34,
    ENTRY_WLAN_CONFIG = 35,
    ENTRY_BT_NAME_MAC = 36,
    ENTRY_CALL_CONFIG = 37,
    ENTRY_BOARD_SBAS = 38,
    ENTRY_BOARD_PPP = 39,
    ENTRY_AUTO_POWER_ON = 40,
    ENTRY_ANTHEIGHT = 41,
    ENTRY_RTKDEADRECKON = 42,
    ENTRY_RTK_FIX_MODE = 43,
    ENTRY_GNSS_DATA_SAVE = 44,
    CONFIG_ENTRY_COUNT
} CONFIG_ENTRY;

typedef enum {
    ENTRY_NMEA = 0,
    ENTRY_M925A = 1,
    ENTRY_TIMEA = 2,
    ENTRY_PSRDOPA = 3,
    ENTRY_BESTPOSA = 4,
    ENTRY_GGA = 5,
    ENTRY_ZDA = 6,
    ENTRY_M911 = 7,
    ENTRY_M1874 = 8,
    GNSS_ENTRY_COUNT
} GNSS_ENTRY;

typedef enum {
    ENTRY_ALL_SPACE = 0,
    ENTRY_FREE_SPACE = 1,
    ENTRY_RECORD_STATE = 2,
    ENTRY_CUR_POS = 3,
    ENTRY_FW_STATE = 4,
    ENTRY_UPDATE_OPTION = 5, // no field: get and set do nothing
    ENTRY_DELFILE = 6,
    ENTRY_BUFFTOBOARD = 7,
    ENTRY_CALL_INFO = 8,
    ENTRY_WEB_UPDATE_OPTION = 9,
    ENTRY_STATION_STATE = 10,
    ENTRY_NTRIP_SOURCELIST = 11,
    ENTRY_NMEA_TYPE = 12,
    MONITOR_ENTRY_COUNT
} MONITOR_ENTRY;

typedef enum {
    DATALINK_NULL = 0,
    DATALINK_RADIO = 1,
    DATALINK_EXTERNAL_RADIO = 2,
    DATALINK_NTRIP_SERVER = 3,
    DATALINK_NTRIP_CLIENT = 4,
    DATALINK_BY_PHONE = 5,
    DATALINK_HOTSPOT = 9,
} DATALINK_ENTRY;

typedef enum {
    ROVER_MODE = 0,
    STATION_MODE = 1,
    SINGLE_MODE = 2,
} WORKMODE_TYPE;

typedef enum {
    OP_FAILED = -1,
    OP_COMPLETE = 0,
    OP_ENABLE = 1,
    OP_EXE = 2,
    OP_SUCCESS = 3,
} OPERATE_STATE;

// Handles. Before InitSharedMemory: addresses null, shm_id -1, sem 0.
typedef struct tag_ShareMemoryConfig_s {
    void *shm;
    ReceiverConfig *para;
    int shm_id;
    int sem;
} ShareMemoryConfig;

typedef struct tag_ShareGNSS_s {
    void *shm;
    GNSSInfo *para;
    int shm_id;
    int sem;
} ShareGNSS;

typedef struct tag_ShareMemoryMonitor_s {
    void *shm;
    ReceiverMonitor *para;
    int shm_id;
    int sem;
} ShareMemoryMonitor;

extern ShareMemoryConfig KorvoConfig;
extern ShareGNSS KorvoGNSS;
extern ShareMemoryMonitor KorvoMonitor;

// Creates or attaches the three segments (configuration, GNSS, monitor).
// A semaphore is set to 1 only by the process that creates it. Any
// creation or attach failure ends the process with status 1.
int InitSharedMemory(void);
// Makes this process the owner of the store at its keys. 0, or -1 when
// another live process owns it (*owner gets its pid when known) or the
// claim cannot be made. The claim ends with the process.
int ClaimSharedMemory(int *owner);

// One semop of -1 / +1 on semaphore 0 of the set, with SEM_UNDO; P retries
// when a signal interrupts it. 0, or -1 (after perror).
int semaphore_p(int sem);
int semaphore_v(int sem);
// Waits until somebody (this process or another) takes the semaphore; 0, or
// -1 when the wait fails. Lets a thread notice a peer's writes without
// polling.
int semaphore_wait_taken(int sem);

// Item copies under the segment's semaphore. The id is taken as u8; an id
// outside the table copies nothing and returns 0. -1 for a null buffer, a
// segment not attached yet, or a semaphore failure (then nothing is copied
// when the lock could not be taken). buf must hold the item's width.
int GetReceiverConfigParaFromSharedMemory(int item, void *buf);
int SetReceiverConfigParaToSharedMemory(int item, const void *buf);
// Text items (ENTRY_NMEA .. ENTRY_BESTPOSA): set takes a NUL-terminated
// text, cut to the field less one byte; the field always ends with a NUL.
int GetGNSSInfoFromSharedMemory(int item, void *buf);
int SetGNSSInfoToSharedMemory(int item, const void *buf);
// Several GNSS items in one pass under the semaphore (one P and one V for
// all of them): items[i] from bufs[i], each copied as
// SetGNSSInfoToSharedMemory copies it; ids outside the table are skipped.
// 0; -1 for a null array or buffer (nothing copied), a segment not attached
// yet, or a semaphore failure.
int SetGNSSInfoItemsToSharedMemory(const int *items, const void *const *bufs, int count);
int GetMonitorParaFromSharedMemory(int item, void *buf);
int SetMonitorParaToSharedMemory(int item, const void *buf);

// Writes len bytes at offset within a configuration item under the
// semaphore, so a writer that owns a few fields of a record leaves the
// others as another writer just set them. 0; -1 for a null buffer, a span
// outside the item, a segment not attached yet or a semaphore failure.
int SetReceiverConfigFieldToSharedMemory(int item, unsigned offset, const void *buf, unsigned len);

// A one-byte configuration item read without the semaphore, for readers on
// a hot path (a byte cannot tear; a change shows on the next read); -1 for
// an item that is not one byte wide or a segment not attached.
int PeekReceiverConfigU8(int item);
// One byte at offset within any configuration item, the same way (a flag of
// a record); -1 past the item's width.
int PeekReceiverConfigByte(int item, unsigned offset);

// Width in bytes of an item (0 for ids outside the table and for
// ENTRY_UPDATE_OPTION).
size_t ConfigItemWidth(int item);
size_t GNSSItemWidth(int item);
size_t MonitorItemWidth(int item);

// Operation mailbox (the monitor segment's op), under the monitor semaphore.
int SetMonitorOperate(int entry);      // entry and OP_EXE in one step
int GetMonitorOperate(Operate *op);
int GetMonitorOperateState(void);      // the state; OP_FAILED if unreadable
int SetMonitorOperateState(int state);
int ClearMonitorOperate(void);         // entry 0, state kept
// The state byte read without the semaphore (a one-byte read cannot tear):
// whether taking the lock is worth it. OP_FAILED when not attached.
int PeekMonitorOperateState(void);

// Copies a fixed-width text field (not necessarily NUL-terminated) into
// dst as a C string, reading no byte past the field. Returns the length
// copied, or -1 when dst is null or dstlen is 0.
int ShmCopyText(char *dst, size_t dstlen, const void *field, size_t width);

// A text item of the configuration segment (a fixed-width field that need
// not end in a NUL) into out as a C string; out is "" when the item cannot
// be read. The length copied, or -1.
int GetReceiverConfigText(int item, char *out, size_t outlen);
// A one-byte item of the configuration segment; 0 when it cannot be read or
// is not one byte wide.
uint8_t GetReceiverConfigU8(int item);

#endif
