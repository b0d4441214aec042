// "/app/ConfigFile.json" and "/app/shadow.txt" against the configuration
// segment, and the text form of the message rates of the message tables.
#ifndef COMMON_CONFIG_CONFIGFILE_H
#define COMMON_CONFIG_CONFIGFILE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "common/sharedmemory/sharedmemory_types.h"

#define CONFIG_FILE_PATH "/app/ConfigFile.json"
#define SHADOW_FILE_PATH "/app/shadow.txt"
// Deployment values of the server addresses and accounts; same sections and
// keys as the configuration file. Missing: those defaults are empty.
#define FACTORY_FILE_PATH "/app/FactoryDefaults.json"

#define WRITE_FILE_DATA_SIZE 524288
#define SHADOW_TEXT_SIZE 1024

typedef enum {
    READ_CONFIG = 0,  // file -> segment
    WRITE_CONFIG = 1, // segment -> file
    INIT_CONFIG = 2,  // defaults -> file
} ConfigCtrl;

typedef enum {
    CharTypeCfg = 0,   // unsigned 8-bit
    ShortTypeCfg = 1,  // unsigned 16-bit
    IntTypeCfg = 2,    // 32-bit integer
    DoubleTypeCfg = 3, // double
    StringTypeCfg = 4, // NUL-terminated text, cut to the field
    SCharTypeCfg = 5,  // signed 8-bit (rate codes)
} CfgDataType_E;

// Text of a file to be written; only under the configuration semaphore.
extern char WriteFileData[WRITE_FILE_DATA_SIZE];

extern const MsgManageConfig DefaultMsgManageConfig[MSG_MANAGE_ROWS];

// The whole file against the whole segment under the configuration
// semaphore. READ: a file that cannot be read or parsed loads nothing and
// gives -1 (the serial-number file is still read); a key that is missing
// or of the wrong kind gets its default. 0, or -1.
int ConfigFileCtrl(ConfigCtrl ctrl);

// The serial-number file. READ: 0 when both "SN" and "HW" were read, -1
// (segment untouched) otherwise. WRITE and INIT write the file, read-only,
// from the segment; 0 or -1. locked 1: the caller holds the semaphore.
int ShadowFileCtrl(ConfigCtrl ctrl, int locked);

// One key of the JSON text in text (textlen bytes, NUL-terminated). field
// is the setting (any alignment), size its width (strings: the array
// size). def points at the default in the field's form (a text for
// strings); NULL means "no default". READ: 0 when read; -1 when the key is
// missing or of the wrong kind, after the field got *def (unchanged with
// def NULL or an unparsable text). WRITE/INIT: the key with the field's
// value / *def is put into the text, printed formatted; -1 when the text
// does not fit. INIT never changes the field.
int ConfigMsgCtrl(char *text, size_t textlen, const char *section, const char *key, void *field,
                  size_t size, CfgDataType_E type, ConfigCtrl ctrl, const void *def);

// One message table (MSG_MANAGE_ROWS rows) of the text, as above. READ
// starts from DefaultMsgManageConfig and takes at most 20 elements; INIT
// sets the table to DefaultMsgManageConfig. 0, or -1 for a null argument or
// a text that does not fit.
int MsgManageConfigCtrl(char *text, size_t textlen, const char *section, const char *key,
                        MsgManageConfig *table, ConfigCtrl ctrl);

// The whole file in a new NUL-terminated heap text (caller frees); NULL
// when it cannot be opened or is empty.
char *FileRead(const char *path);
// A text of the factory-settings file (FACTORY_FILE_PATH): section/key into
// out; 0, or -1 (out "") when the file, the key or a string is missing or
// it does not fit. The file holds passwords: what was read is wiped.
int FactoryDefaultText(const char *section, const char *key, char *out, size_t len);
// Overwrites every string value of a parsed JSON tree (and the trees after
// it), for documents that held secrets; before cJSON_Delete.
struct cJSON;
void WipeJsonStrings(struct cJSON *item);
// Replaces the file with text, atomically (temporary file, fsync, rename);
// 0, or -1 when it cannot be written.
int FileWrite(const char *path, const char *text);
// The same with the file's final mode (set before the file appears, so it
// never exists with another one); 0 or -1.
int FileWriteMode(const char *path, const char *text, mode_t mode);

// Rate code of a row's MsgFreq: "off" 0, "onchanged" -128, seconds s > 1
// give -s, else 1/s per second; within -128..127. 0 (off) for a text that
// is no positive number.
int GetMsgIntervalByWeb(const MsgManageConfig *table, int row);
// The same without the warning: 0 and the code, or -1 (code 0) for a text
// that is no rate; for callers that run on every frame.
int MsgRowRateCode(const MsgManageConfig *table, int row, int *code);
// Text of a rate code into out (16 bytes); 1.
int MsgIntervalConvertByWeb(int code, char *out);
// MsgFreq of the first row whose MsgName starts with name (any case); 1.
int EditNmeaFreq(MsgManageConfig *table, const char *name, int code);

#endif
