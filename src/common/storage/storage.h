// Static recording on the data partition: the recorder thread and its file
// sets, the write-behind buffers of the raw and RINEX streams, and the
// disk-space policy.
#ifndef COMMON_STORAGE_STORAGE_H
#define COMMON_STORAGE_STORAGE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <atomic>

#include "analysis/oemanalysis/oemframe.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/rinex.h"

#define RECORD_ROOT "/mnt/mmc/mmcblk0"
#define RECORD_DEFAULT_FOLDER "1-record1"

typedef enum {
    FILE_INVALID = 0,
    FILE_TLB = 1,    // raw board logs behind a short header
    FILE_RINEX = 2,  // RINEX 3.02
    FILE_BINEX = 3,
    FILE_RINEX2 = 4, // RINEX 2.10
    FILE_TYPE_END = 5,
} RECORD_FILE_TYPE;

typedef enum { MANUAL_REC = 0, AUTO_REC = 1 } REC_MODE;

#define RECORD_BUF_LEN 524288u     // one half of a stream's write-behind buffer
#define RECORD_TMPBUF_LEN 51200u   // RINEX text of one converted log
#define RECORD_FLUSH_LEN 473088u   // a half this full is written out
#define RECORD_FLUSH_AGE_MS 10000u // and so is one whose oldest byte is this old
#define RECORD_PATH_LEN 128        // file paths of a set
#define RECORD_DIR_LEN 96          // station directory path
#define RECORD_FREE_LIMIT_MIB 50.0

typedef struct tag_BinaryBuf_s {
    uint8_t Buffer[RECORD_BUF_LEN];
    uint32_t w_index; // bytes held
    uint8_t IsRenew;  // 1 = holds bytes not yet written
} BinaryBuf;

typedef struct tag_Rinex_Tmp_Buffer {
    uint8_t Buffer[RECORD_TMPBUF_LEN];
    uint32_t WriteIndex;
    uint8_t IsRenew;
} RinexTmpBuf;

// One output stream: the raw file or one RINEX file of a set. Appends go to
// the current half under mut_Buf; a write-out swaps the halves under mut_Buf
// and writes the full one under mut_File alone, so the board-data thread
// never waits for the disk. fp is opened, written and closed under mut_File.
typedef struct tag_RecStreamInfo_s {
    FILE *fp;
    char f_name[RECORD_PATH_LEN];
    BinaryBuf Half[2];
    uint8_t cur;          // the half appends go to
    uint64_t first_ms;    // PlatMonoMs of the oldest byte held, 0: none
    uint32_t dropped;     // frames or texts that did not fit, since the set opened
    RinexTmpBuf TmpBuf;   // RINEX text of the log being converted (converting thread)
    pthread_mutex_t mut_Buf;
    pthread_mutex_t mut_File;
} RecStreamInfo;
typedef RecStreamInfo TLBRecInfo;
typedef RecStreamInfo RinexRecInfo;

typedef struct tag_RinexHeaderInfo {
    uint8_t ObserverName[20];
    uint8_t AgencyName[40];
} RinexHeaderInfo;

typedef struct tag_RinexFile_Parameter {
    int32_t bGpsfirst, bGlofirst, bBdfirst, bGalfirst, bObsfirst, bMetfirst; // header still to write
    int32_t iVersion; // 0 RINEX 2.10, 1 RINEX 3.02
    double dInterval; // observation interval, s
    double dx, dy, dz;
    uint8_t ptName[12];
    uint8_t antType[21];
    uint8_t version[32];
    RinexHeaderInfo HeaderInfo;
    pthread_mutex_t mut_RinexFilePara;
} RinexFilePara;

typedef struct tag_StorageConfig_Parameter {
    uint8_t SN[16];
    uint8_t FormatDevice;
    std::atomic<uint8_t> CurRecState;  // 1 from the first set until the recording stops
    std::atomic<uint8_t> CreatFile_OK; // 1 while a set is open
} StorageConfigPara;

typedef struct tag_RecordConfig_Parameter {
    StorageConfigPara StaticRecStatus;
    TLBRecInfo tlb;
    RinexFilePara RinexFileHead;
    CObsFile ObsFile; // observation conversion state
    COrbit Orbit;     // navigation week bookkeeping
    RinexRecInfo gps, glo, bd2, gal, obs, met;
    char PreFolderName[16];
    char FolderName[16];
    char OriFileDir[RECORD_DIR_LEN];
    uint16_t StartHour;
    uint16_t StartMinute;
    uint32_t PreFileType;
    uint8_t oFileExistFlag; // daily sets: flushed at least once
    uint8_t RecUsrNum;
    std::atomic<int> WriteError; // a write-out failed; the recorder stops
    pthread_mutex_t mut_AllBuf;
} RecordConfig;

// The one recorder state (seven streams of two 512 KiB halves: static storage).
extern RecordConfig RecUsr;

// ---- recorder thread and file sets ----

void *RecordHandleThread(void *arg);
void InitRecord(void);
int Storage_StaticFile(RecordConfig *rec);
int RecordRawDataHandle(BinaryMsg *msg);
int Record_RawData(BinaryMsg *msg, RecordFileConfig *cfg, RecordConfig *rec);
// Writes out every buffer and closes every record file; any thread.
void Storage_CloseFile(RecordConfig *rec);
int Storage_TLBStaticFileMsgHeaderWrite(RecordConfig *rec);
int Record_CreatRecUsrFolderName(char *pre, char *cur);
int Record_FindRecUsrFolder(char *name);
void FindWetherPreFolderExist(char *name);
uint16_t GetDayofYear(uint16_t year, uint8_t month, uint8_t day);
// Stops recording and empties the record root.
int Storage_DeviceFormat(void);
// Writers of the run flag call it: the idle recorder starts ticking at once.
void RecordWake(void);
// 1 when the board log id is one of the recorded logs.
int RecordLogRecorded(uint16_t msg_id);
// Back to the state at process start (tests).
void RecordInitBuffers(void);
void RecordReset(void);

// ---- buffers ----

void Storage_InitRecordConfigPara(RecordConfig *rec);
void Storage_InitRinexStorageBuf(RecordConfig *rec);
void StorageEphemeris2FileBuffer(RinexTmpBuf *buf, char *text, uint32_t len);
void StorageObsEpoch2FileBuffer(RinexTmpBuf *buf, char *text, uint32_t len);
void Storage_WriteRinexTmpBuf2FileBuf(RinexRecInfo *stream);
void Storage_WriteTLBBinexDataToFile(RecordConfig *rec, uint8_t spcl_interval);
void Storage_WriteRinexDataToFile(RecordConfig *rec, uint8_t spcl_interval);
void Storage_WriteFile2StorageDevice(RecordConfig *rec);
int Storage_WriteRecData2StorageDevice(RinexRecInfo *stream);
void Storage_RinexFilePointerCloseHandle(RinexRecInfo *stream);
void Storage_GetRinexFileHeadPara(RecordConfig *rec);
// Appends a whole frame or text to the stream's current half; -1 (and
// counted) when it does not fit whole.
int RecStreamAppend(RecStreamInfo *stream, const uint8_t *data, uint32_t len);
// Writes to the partition go through this (tests stall or fail them); NULL
// restores fwrite.
typedef size_t (*RecordWriteHook)(const void *data, size_t len, FILE *fp);
void RecordSetWriteHook(RecordWriteHook hook);

// ---- disk-space policy ----

void MMCSpaceToMonitor(void);
int RecUsrFreeSpaceOversizeHandle(RecordConfig *rec, double *free_space);
int DeleteOriDir(RecordConfig *rec);
void RefreshOldestFile(char *dir);
int DeleteOldFile(RecordConfig *rec);
void ProtectFile(void);
// Runs one fixed command and classifies its output: id 1 "is a mountpoint"
// 1, "is not a mountpoint" 2; id 2 "failed" 3; else 0.
int MyPopen(const char *cmd, uint8_t id);
// Ends a recording as a space stop does: request off, set closed, manual
// mode, run flag 0.
void RecordStopRecording(RecordConfig *rec);
// Removes the entry name of the directory dirfd, a directory with all it
// holds, never following a symbolic link. 0 or -1.
int RecordRemoveAt(int dirfd, const char *name);
// A descriptor of the unit directory, refused when it is a link; -1.
int RecordOpenDir(const char *unit_path);

#endif
