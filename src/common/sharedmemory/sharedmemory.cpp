/*
 * Attaches three System V shared memory segments (configuration, GNSS, monitor) and copies items
 * in and out of them, each segment guarded by its own semaphore. InitSharedMemory has to run
 * first: it fills the three global records, whose pointers the later calls test. An item id
 * indexes a constexpr table of offsets and widths, and ItemCopy and CopyLocked then do P, copy, V.
 * The semaphores are not recursive, so code between P and V must not call a function that takes
 * the same one. The Peek functions skip the semaphore, so the fields they read are stored
 * atomically. The operation mailbox lives in the monitor segment.
 */
#include "common/sharedmemory/sharedmemory.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include "platform/platform.h"

// NULL pointers mean "not attached", and the functions below test those rather than sem, because 0
// can be the id of a real semaphore set.
ShareMemoryConfig KorvoConfig = {NULL, NULL, -1, 0};
ShareGNSS KorvoGNSS = {NULL, NULL, -1, 0};
ShareMemoryMonitor KorvoMonitor = {NULL, NULL, -1, 0};

// System V leaves the definition of this union to the program that calls semctl.
union semun {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

// ---- item tables ------------------------------------------------------------

typedef struct tag_ShmItem_s {
    uint32_t offset;
    // In bytes; 0 marks an id without a field, which FindItem reports as nothing to copy.
    uint32_t width;
} ShmItem;

// The null pointer is never followed: sizeof does not evaluate its operand.
#define CFG_ITEM(f) {offsetof(ReceiverConfig, f), sizeof(((ReceiverConfig *)0)->f)}
#define GNSS_ITEM(f) {offsetof(GNSSInfo, f), sizeof(((GNSSInfo *)0)->f)}
#define MON_ITEM(f) {offsetof(ReceiverMonitor, f), sizeof(((ReceiverMonitor *)0)->f)}

// The row number is the item id, so rows must stay in id order. The width check below cannot
// notice a swap of equal widths, such as software_version and gnss_version (both 64). Rows naming
// a whole structure are copied under one hold of the semaphore, so its members belong together.
static constexpr ShmItem kConfigItems[CONFIG_ENTRY_COUNT] = {
    CFG_ITEM(device_info.serial_number),
    CFG_ITEM(device_info.hardware_version),
    CFG_ITEM(device_info.software_version),
    CFG_ITEM(device_info.gnss_version),
    CFG_ITEM(device_info.radio_version),
    CFG_ITEM(device_info.display_version),
    CFG_ITEM(gnss_config.MoothFunc),
    CFG_ITEM(gnss_config.MaskAngle),
    CFG_ITEM(gnss_config.gps_enable),
    CFG_ITEM(gnss_config.bd2_enable),
    CFG_ITEM(gnss_config.bd3_enable),
    CFG_ITEM(gnss_config.glo_enable),
    CFG_ITEM(gnss_config.gal_enable),
    CFG_ITEM(gnss_config.sbas_enable),
    CFG_ITEM(gnss_config.qzss_enable),
    CFG_ITEM(gnss_config.irnss_enable),
    CFG_ITEM(StationID),
    CFG_ITEM(device_status.work_mode),
    CFG_ITEM(device_status.data_link),
    CFG_ITEM(radio_info),
    CFG_ITEM(device_status.station_pos),
    CFG_ITEM(record_file_config),
    CFG_ITEM(antenna),
    CFG_ITEM(Com1MsgManageConfig),
    CFG_ITEM(Com2MsgManageConfig),
    CFG_ITEM(Tcp1MsgManageConfig),
    CFG_ITEM(Tcp2MsgManageConfig),
    CFG_ITEM(NsMsgManageConfig),
    CFG_ITEM(RadioMsgManageConfig),
    CFG_ITEM(COM[0]),
    CFG_ITEM(COM[1]),
    CFG_ITEM(TCP[0]),
    CFG_ITEM(TCP[1]),
    CFG_ITEM(NtripClientInfo),
    CFG_ITEM(NtripServerInfo),
    CFG_ITEM(wifi),
    CFG_ITEM(bt),
    CFG_ITEM(DataCall_C),
    CFG_ITEM(SbasInfo),
    CFG_ITEM(PppInfo),
    CFG_ITEM(gnss_config.AutoPowerOn),
    CFG_ITEM(gnss_config.Antheight),
    CFG_ITEM(gnss_config.RTKdeadreckon),
    CFG_ITEM(gnss_config.RtkFixMode),
    CFG_ITEM(gnss_config.GnssDataSaveMode),
};

static constexpr ShmItem kGNSSItems[GNSS_ENTRY_COUNT] = {
    GNSS_ITEM(NMEA), GNSS_ITEM(M925A), GNSS_ITEM(TIMEA), GNSS_ITEM(PSRDOPA), GNSS_ITEM(BESTPOSA),
    GNSS_ITEM(GGA),  GNSS_ITEM(ZDA),   GNSS_ITEM(M911),  GNSS_ITEM(M1874),
};

static constexpr ShmItem kMonitorItems[MONITOR_ENTRY_COUNT] = {
    MON_ITEM(AllSpace),
    MON_ITEM(FreeSpace),
    MON_ITEM(RecordState),
    MON_ITEM(CurPosition),
    MON_ITEM(update_state),
    {0, 0}, // ENTRY_UPDATE_OPTION: no field
    MON_ITEM(DelFile),
    MON_ITEM(BuffToBoard),
    MON_ITEM(DataCall_I),
    MON_ITEM(update_option),
    MON_ITEM(station_state),
    MON_ITEM(sourcelist),
    MON_ITEM(nmea_type),
};

// The widths are part of the interface with the web process.
static constexpr uint32_t kConfigWidths[CONFIG_ENTRY_COUNT] = {
    15, 9, 64, 64, 64, 64, 1, 4, 1, 1, 1, 1, 1, 1, 1, 1, 16, 1, 1, 28, 48, 448, 49,
    640, 640, 640, 640, 640, 640, 6, 6, 144, 144, 262, 263, 156, 65, 68, 2, 8, 1, 4, 1, 1, 1,
};
static constexpr uint32_t kGNSSWidths[GNSS_ENTRY_COUNT] = {128, 8192, 256, 256, 256, 72, 12, 3616, 105};
static constexpr uint32_t kMonitorWidths[MONITOR_ENTRY_COUNT] = {4, 4, 1, 48, 4, 0, 128, 512, 392, 4, 1, 16384, 1};

// Both arrays share N, so a width list of another length does not compile. Being constexpr, a
// changed field size stops the build instead of shifting what the other process reads.
template <size_t N>
static constexpr bool WidthsMatch(const ShmItem (&items)[N], const uint32_t (&widths)[N])
{
    for (size_t i = 0; i < N; i++) {
        if (items[i].width != widths[i])
            return false;
    }
    return true;
}
static_assert(WidthsMatch(kConfigItems, kConfigWidths), "configuration item widths");
static_assert(WidthsMatch(kGNSSItems, kGNSSWidths), "GNSS item widths");
static_assert(WidthsMatch(kMonitorItems, kMonitorWidths), "monitor item widths");
// BESTPOSA lies at 8576 and PSRDOPA 256 bytes later at 8832, while the ids run the other way
// round. Both are 256 wide, so the width check could not tell them apart; the offsets are pinned
// here.
static_assert(kGNSSItems[ENTRY_PSRDOPA].offset == 8832 && kGNSSItems[ENTRY_BESTPOSA].offset == 8576,
              "GNSS text items follow the item ids, not the field order");

// ---- semaphores ---------------------------------------------------------------

// ThreadSanitizer does not see a System V semaphore as a lock: P and V are
// told to it as acquire and release of the segment record the semaphore
// guards, so copies between this process's threads are not reported.
#if defined(__SANITIZE_THREAD__)
#define SEM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SEM_TSAN 1
#endif
#endif
#ifdef SEM_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);

// Maps a semaphore id back to its segment record. Unattached records are skipped, since their sem
// of 0 could match by accident; the owner semaphore has no record and gives NULL.
static void *SemSyncAddr(int sem)
{
    if (KorvoConfig.shm != NULL && sem == KorvoConfig.sem)
        return &KorvoConfig;
    if (KorvoGNSS.shm != NULL && sem == KorvoGNSS.sem)
        return &KorvoGNSS;
    if (KorvoMonitor.shm != NULL && sem == KorvoMonitor.sem)
        return &KorvoMonitor;
    return NULL;
}

static void SemAcquired(int sem)
{
    void *addr = SemSyncAddr(sem);
    if (addr != NULL)
        __tsan_acquire(addr);
}

static void SemReleasing(int sem)
{
    void *addr = SemSyncAddr(sem);
    if (addr != NULL)
        __tsan_release(addr);
}
#else
static inline void SemAcquired(int) {}
static inline void SemReleasing(int) {}
#endif

static int SemStep(int sem, short delta, const char *what)
{
    struct sembuf op;
    op.sem_num = 0;
    op.sem_op = delta;
    // The kernel reverts the step if the process ends, so a holder that dies between P and V does
    // not leave the segment locked. The V cancels the adjustment of its P.
    op.sem_flg = SEM_UNDO;
    while (semop(sem, &op, 1) != 0) {
        // A signal interrupted the wait and the value is unchanged, so the same step is simply
        // repeated.
        if (errno == EINTR)
            continue;
        perror(what);
        return -1;
    }
    return 0;
}

int semaphore_p(int sem)
{
    int rc = SemStep(sem, -1, "P operation");
    if (rc == 0)
        SemAcquired(sem);
    return rc;
}

// Only waits and changes nothing, hence no SEM_UNDO and no V afterwards. On return the lock was
// held at some moment, but it may already be free again.
int semaphore_wait_taken(int sem)
{
    struct sembuf op;
    op.sem_num = 0;
    op.sem_op = 0; // returns when the value is 0: the lock is held
    op.sem_flg = 0;
    while (semop(sem, &op, 1) != 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

int semaphore_v(int sem)
{
    // Must come before the step: once the value is 1 another thread can acquire at once, and its
    // acquire has to find this release.
    SemReleasing(sem);
    return SemStep(sem, 1, "V operation");
}

// ---- creation --------------------------------------------------------------------

// Only the creator sets the value: a peer may hold the semaphore right now.
static int OpenSemaphore(int key)
{
    // Creating with IPC_EXCL tells the creator from a peer that finds the set already there. Three
    // rounds bound the retries if the set keeps vanishing between the two semget calls.
    for (int attempt = 0; attempt < 3; attempt++) {
        int sem = semget(key, 1, IPC_CREAT | IPC_EXCL | SHM_IPC_MODE);
        if (sem >= 0) {
            union semun arg;
            // 1 means free, 0 held. Setting 1 on a set that a peer holds would let a second
            // process in.
            arg.val = 1;
            if (semctl(sem, 0, SETVAL, arg) != 0)
                perror("Initialize semaphore");
            return sem;
        }
        if (errno != EEXIST)
            return -1;
        sem = semget(key, 1, SHM_IPC_MODE);
        if (sem >= 0 || errno != ENOENT)
            return sem;
        // Removed between the two calls: try to create it again.
    }
    return -1;
}

// Returns 0 when this process now holds the owner semaphore, and -1 when another holds it or the
// call failed. It never waits, and there is no V for it here: the claim lasts until the process
// ends. On -1 a nonzero *owner tells the busy case from other errors.
int ClaimSharedMemory(int *owner)
{
    if (owner != NULL)
        *owner = 0;
    int sem = OpenSemaphore(PlatIpcKey(SEM_OWNER_KEY));
    if (sem < 0)
        return -1;
    struct sembuf op;
    op.sem_num = 0;
    op.sem_op = -1;
    op.sem_flg = IPC_NOWAIT | SEM_UNDO; // given back by the kernel when the process ends
    while (semop(sem, &op, 1) != 0) {
        if (errno == EINTR)
            continue;
        // GETPID gives the process that last operated on the semaphore, which here is the holder;
        // the refused semop does not count.
        if (errno == EAGAIN && owner != NULL)
            *owner = semctl(sem, 0, GETPID);
        return -1;
    }
    return 0;
}

// Creates or joins one segment and its semaphore, and ends the process on failure. *shm is set
// last, so a non-NULL pointer implies that the semaphore and segment ids are filled in too.
static void OpenSegment(int shm_key, int sem_key, size_t size, void **shm, int *shm_id, int *sem)
{
    *shm = NULL;
    *shm_id = -1;
    *sem = 0;
    int s = OpenSemaphore(PlatIpcKey(sem_key));
    if (s < 0) {
        fputs("semget failed.\n", stderr);
        exit(1);
    }
    *sem = s;
    // A new segment starts zero-filled. An existing one that is smaller than size makes shmget
    // fail, so a grown structure cannot be mapped onto an old, shorter segment.
    int id = shmget(PlatIpcKey(shm_key), size, IPC_CREAT | SHM_IPC_MODE);
    if (id < 0) {
        fputs("shmget failed\n", stderr);
        exit(1);
    }
    *shm_id = id;
    void *addr = shmat(id, NULL, 0);
    if (addr == (void *)-1) {
        fputs("shmat failed\n", stderr);
        exit(1);
    }
    *shm = addr;
}

// The result is 0 whenever it returns, since OpenSegment exits on errors. para is the typed view
// of shm: the item copies test shm, the mailbox functions para.
int InitSharedMemory(void)
{
    OpenSegment(SHM_CONFIG_KEY, SEM_CONFIG_KEY, sizeof(ReceiverConfig), &KorvoConfig.shm,
                &KorvoConfig.shm_id, &KorvoConfig.sem);
    KorvoConfig.para = (ReceiverConfig *)KorvoConfig.shm;
    OpenSegment(SHM_GNSS_KEY, SEM_GNSS_KEY, sizeof(GNSSInfo), &KorvoGNSS.shm, &KorvoGNSS.shm_id,
                &KorvoGNSS.sem);
    KorvoGNSS.para = (GNSSInfo *)KorvoGNSS.shm;
    OpenSegment(SHM_MONITOR_KEY, SEM_MONITOR_KEY, sizeof(ReceiverMonitor), &KorvoMonitor.shm,
                &KorvoMonitor.shm_id, &KorvoMonitor.sem);
    KorvoMonitor.para = (ReceiverMonitor *)KorvoMonitor.shm;
    return 0;
}

// ---- item copies -------------------------------------------------------------------

typedef enum { COPY_OUT, COPY_IN, COPY_TEXT_IN } CopyKind;

// Looks up the item; 1 when there is something to copy.
static int FindItem(const ShmItem *table, size_t count, int item, ShmItem *out)
{
    // Just the low byte counts: -1 becomes 255 and falls outside the table.
    uint8_t id = (uint8_t)item;
    if (id >= count || table[id].width == 0)
        return 0;
    *out = table[id];
    return 1;
}

// Writers store byte by byte: a reader on a hot path peeks a byte without
// the semaphore (PeekReceiverConfigByte) and must never see a torn store.
// Bytes of in past n are stored as zeros.
static void StoreBytes(unsigned char *field, size_t width, const void *in, size_t n)
{
    // Relaxed order is enough: locked readers get their ordering from the semaphore. An unlocked
    // reader gets whole bytes, but two bytes may come from different writes.
    const unsigned char *src = (const unsigned char *)in;
    for (size_t i = 0; i < width; i++)
        __atomic_store_n(field + i, i < n ? src[i] : (unsigned char)0, __ATOMIC_RELAXED);
}

// One item's copy; the caller holds the segment's semaphore.
static void CopyField(unsigned char *field, size_t width, void *out, const void *in, CopyKind kind)
{
    // COPY_OUT and COPY_IN move the full width, so the caller's buffer must be that large whatever
    // it holds. COPY_TEXT_IN reads up to the NUL and keeps the last byte zero: in a 256-byte field
    // a 300-character text is cut to 255, and a 10-character one is followed by 246 zeros.
    if (kind == COPY_OUT)
        memcpy(out, field, width);
    else if (kind == COPY_IN)
        StoreBytes(field, width, in, width);
    else
        StoreBytes(field, width, in, strnlen((const char *)in, width - 1));
}

static int CopyLocked(int sem, unsigned char *field, size_t width, void *out, const void *in,
                      CopyKind kind)
{
    if (semaphore_p(sem) != 0)
        return -1; // never copy without the lock
    CopyField(field, width, out, in, kind);
    // A failed release also gives -1, although the copy has been made.
    return semaphore_v(sem);
}

static int ItemCopy(void *seg, int sem, const ShmItem *table, size_t count, int item, void *out,
                    const void *in, CopyKind kind)
{
    // The order of the tests sets the result: a NULL buffer is -1, an id without a field is 0 with
    // the buffer untouched, and only then does a missing segment give -1. So 0 alone does not
    // prove that data was copied.
    if ((kind == COPY_OUT ? out : in) == NULL)
        return -1;
    ShmItem it;
    if (!FindItem(table, count, item, &it))
        return 0;
    if (seg == NULL)
        return -1; // not attached: sem 0 may be somebody else's set
    return CopyLocked(sem, (unsigned char *)seg + it.offset, it.width, out, in, kind);
}

// No size is passed: buf must have room for ConfigItemWidth(item) bytes, for example 640 for
// Com1MsgManageConfig.
int GetReceiverConfigParaFromSharedMemory(int item, void *buf)
{
    return ItemCopy(KorvoConfig.shm, KorvoConfig.sem, kConfigItems, CONFIG_ENTRY_COUNT, item, buf,
                    NULL, COPY_OUT);
}

int SetReceiverConfigParaToSharedMemory(int item, const void *buf)
{
    return ItemCopy(KorvoConfig.shm, KorvoConfig.sem, kConfigItems, CONFIG_ENTRY_COUNT, item, NULL,
                    buf, COPY_IN);
}

// Changes part of an item and leaves its other bytes alone, so a writer need not read and rewrite
// the whole item and perhaps undo a peer's change made in between.
int SetReceiverConfigFieldToSharedMemory(int item, unsigned offset, const void *buf, unsigned len)
{
    ShmItem it;
    if (buf == NULL)
        return -1;
    if (!FindItem(kConfigItems, CONFIG_ENTRY_COUNT, item, &it))
        return 0;
    // Subtracting after the offset test avoids overflow. With width 6 and offset 4, len 2 passes
    // and 3 is refused; a sum of 4 and 4294967295 would wrap to 3 and seem to fit.
    if (KorvoConfig.shm == NULL || len == 0 || offset > it.width || len > it.width - offset)
        return -1;
    return CopyLocked(KorvoConfig.sem, (unsigned char *)KorvoConfig.shm + it.offset + offset, len, NULL, buf,
                      COPY_IN);
}

// Takes no semaphore, so it cannot block. Gives 0 to 255, or -1 when unattached or out of range.
int PeekReceiverConfigByte(int item, unsigned offset)
{
    ShmItem it;
    if (KorvoConfig.shm == NULL || !FindItem(kConfigItems, CONFIG_ENTRY_COUNT, item, &it) || offset >= it.width)
        return -1;
    return __atomic_load_n((uint8_t *)KorvoConfig.shm + it.offset + offset, __ATOMIC_RELAXED);
}

// Refuses wider items, such as the 4-byte MaskAngle, instead of returning their first byte.
int PeekReceiverConfigU8(int item)
{
    ShmItem it;
    if (KorvoConfig.shm == NULL || !FindItem(kConfigItems, CONFIG_ENTRY_COUNT, item, &it) || it.width != 1)
        return -1;
    return PeekReceiverConfigByte(item, 0);
}

// Relies on the text items having the lowest ids, NMEA to BESTPOSA. GGA and the items after it are
// copied as raw bytes of full width.
static int IsGNSSText(int item)
{
    return (uint8_t)item <= ENTRY_BESTPOSA;
}

int GetGNSSInfoFromSharedMemory(int item, void *buf)
{
    int ret = ItemCopy(KorvoGNSS.shm, KorvoGNSS.sem, kGNSSItems, GNSS_ENTRY_COUNT, item, buf, NULL,
                       COPY_OUT);
    // The peer could leave a text field unterminated; the caller gets a C string.
    if (ret == 0 && IsGNSSText(item))
        ((char *)buf)[kGNSSItems[(uint8_t)item].width - 1] = '\0';
    return ret;
}

int SetGNSSInfoToSharedMemory(int item, const void *buf)
{
    return ItemCopy(KorvoGNSS.shm, KorvoGNSS.sem, kGNSSItems, GNSS_ENTRY_COUNT, item, NULL, buf,
                    IsGNSSText(item) ? COPY_TEXT_IN : COPY_IN);
}

// Stores several items under one hold of the semaphore, so a locked reader sees the group either
// before or after the update, never half of it.
int SetGNSSInfoItemsToSharedMemory(const int *items, const void *const *bufs, int count)
{
    if (count <= 0)
        return 0;
    if (items == NULL || bufs == NULL)
        return -1;
    // Checked before the lock is taken, so a NULL buffer refuses the whole group and nothing is
    // stored.
    for (int i = 0; i < count; i++) {
        if (bufs[i] == NULL)
            return -1;
    }
    if (KorvoGNSS.shm == NULL)
        return -1;
    if (semaphore_p(KorvoGNSS.sem) != 0)
        return -1;
    for (int i = 0; i < count; i++) {
        ShmItem it;
        // Ids without a field are skipped and the rest is still stored.
        if (FindItem(kGNSSItems, GNSS_ENTRY_COUNT, items[i], &it))
            CopyField((unsigned char *)KorvoGNSS.shm + it.offset, it.width, NULL, bufs[i],
                      IsGNSSText(items[i]) ? COPY_TEXT_IN : COPY_IN);
    }
    return semaphore_v(KorvoGNSS.sem);
}

int GetMonitorParaFromSharedMemory(int item, void *buf)
{
    return ItemCopy(KorvoMonitor.shm, KorvoMonitor.sem, kMonitorItems, MONITOR_ENTRY_COUNT, item, buf,
                    NULL, COPY_OUT);
}

int SetMonitorParaToSharedMemory(int item, const void *buf)
{
    return ItemCopy(KorvoMonitor.shm, KorvoMonitor.sem, kMonitorItems, MONITOR_ENTRY_COUNT, item, NULL,
                    buf, COPY_IN);
}

// Gives 0 for an unknown id, which callers can use to tell it from a real copy.
static size_t ItemWidth(const ShmItem *table, size_t count, int item)
{
    ShmItem it;
    return FindItem(table, count, item, &it) ? it.width : 0;
}

size_t ConfigItemWidth(int item)
{
    return ItemWidth(kConfigItems, CONFIG_ENTRY_COUNT, item);
}

size_t GNSSItemWidth(int item)
{
    return ItemWidth(kGNSSItems, GNSS_ENTRY_COUNT, item);
}

size_t MonitorItemWidth(int item)
{
    return ItemWidth(kMonitorItems, MONITOR_ENTRY_COUNT, item);
}

// ---- operation mailbox ---------------------------------------------------------------

static int LockMonitor(void)
{
    // After a 0 from here the caller owes a semaphore_v on the monitor semaphore.
    if (KorvoMonitor.para == NULL)
        return -1;
    return semaphore_p(KorvoMonitor.sem);
}

int SetMonitorOperate(int entry)
{
    if (LockMonitor() != 0)
        return -1;
    // Both fields change under the lock, so GetMonitorOperate gets a matching pair. An unlocked
    // peek can see OP_EXE before the entry is written, so the entry must be read under the lock.
    __atomic_store_n(&KorvoMonitor.para->op.OperateState, (int8_t)OP_EXE, __ATOMIC_RELAXED); // peeked unlocked
    KorvoMonitor.para->op.OperateEntry = (uint8_t)entry;
    return semaphore_v(KorvoMonitor.sem);
}

int GetMonitorOperate(Operate *op)
{
    if (op == NULL || LockMonitor() != 0)
        return -1;
    *op = KorvoMonitor.para->op;
    return semaphore_v(KorvoMonitor.sem);
}

int GetMonitorOperateState(void)
{
    // No separate error value: an unattached segment or a failed lock reads as OP_FAILED.
    if (LockMonitor() != 0)
        return OP_FAILED;
    int state = KorvoMonitor.para->op.OperateState;
    semaphore_v(KorvoMonitor.sem);
    return state;
}

// Marks whatever operation is in the mailbox at this moment. An entry read by an earlier call may
// have been replaced since, because the lock was released in between.
int SetMonitorOperateState(int state)
{
    if (LockMonitor() != 0)
        return -1;
    __atomic_store_n(&KorvoMonitor.para->op.OperateState, (int8_t)state, __ATOMIC_RELAXED); // peeked unlocked
    return semaphore_v(KorvoMonitor.sem);
}

// A cheap hint without the semaphore; a caller that acts on it should fetch the pair with
// GetMonitorOperate.
int PeekMonitorOperateState(void)
{
    if (KorvoMonitor.para == NULL)
        return OP_FAILED;
    return __atomic_load_n(&KorvoMonitor.para->op.OperateState, __ATOMIC_RELAXED);
}

int ClearMonitorOperate(void)
{
    if (LockMonitor() != 0)
        return -1;
    // 0 is ENTRY_NULL_OP; the state keeps its last value.
    KorvoMonitor.para->op.OperateEntry = 0;
    return semaphore_v(KorvoMonitor.sem);
}

// ---- text helper -------------------------------------------------------------------------

// The widest text items of the configuration segment are the 64-byte
// version texts.
#define CONFIG_TEXT_MAX 64

int GetReceiverConfigText(int item, char *out, size_t outlen)
{
    if (out == NULL || outlen == 0)
        return -1;
    // Set before the checks, so a caller that ignores -1 still has an empty string.
    out[0] = '\0';
    char field[CONFIG_TEXT_MAX];
    size_t width = ConfigItemWidth(item);
    // The width is tested first because the getter returns 0 for an unknown id and would leave
    // field uninitialized. Items over 64 bytes, such as the 144-byte TCP entries, are refused.
    if (width == 0 || width > sizeof(field) || GetReceiverConfigParaFromSharedMemory(item, field) != 0)
        return -1;
    return ShmCopyText(out, outlen, field, width);
}

// 0 stands for a stored 0 as well as for a failure; PeekReceiverConfigU8 keeps the two apart with
// -1.
uint8_t GetReceiverConfigU8(int item)
{
    uint8_t v = 0;
    if (ConfigItemWidth(item) != sizeof(v) || GetReceiverConfigParaFromSharedMemory(item, &v) != 0)
        return 0;
    return v;
}

int ShmCopyText(char *dst, size_t dstlen, const void *field, size_t width)
{
    if (dst == NULL || dstlen == 0)
        return -1;
    // A field filled to its last byte has no NUL, so the search stops at width. A NULL field
    // counts as empty text.
    size_t n = field != NULL ? strnlen((const char *)field, width) : 0;
    // Cuts to fit: 15 characters into a 10-byte dst store 9 and a NUL, and the result is 9, the
    // length stored rather than the length needed.
    if (n > dstlen - 1)
        n = dstlen - 1;
    // Keeps a NULL field away from memcpy, which must not get one even for zero bytes.
    if (n > 0)
        memcpy(dst, field, n);
    dst[n] = '\0';
    return (int)n;
}
