// The record messages of the controller: record status (1311), the list of
// record files of a date window (1312) and the short replies to the start
// and delete commands (1313, 1314).
#ifndef COMMON_STORAGE_RECORDMSG_H
#define COMMON_STORAGE_RECORDMSG_H

#include <dirent.h>
#include <stdint.h>
#include <time.h>

#include "common/message/message.h"
#include "common/storage/recordname.h"

typedef enum {
    STORAGE_LOG_RECORD_MSG_ID = 1311,
    STORAGE_RECORD_FILE_MSG_ID = 1312,
    STORAGE_START_RECORD_MSG_ID = 1313,
    STORAGE_DEL_FILE_MSG_ID = 1314,
} ReceiverMessageID_E;

#define RECORD_STATUS_PAYLOAD_LEN 37
#define RECORD_STATUS_FRAME_LEN (RECORD_STATUS_PAYLOAD_LEN + MSG_FRAME_EXTRA) // 69
#define RECORD_REPLY_PAYLOAD_LEN 5
#define RECORD_REPLY_FRAME_LEN (RECORD_REPLY_PAYLOAD_LEN + MSG_FRAME_EXTRA) // 37

// Statuses of the 1313 and 1314 replies.
#define RECORD_START_OK 0
#define RECORD_START_NO_SPACE 1
#define RECORD_DEL_OK 0
#define RECORD_DEL_NO_STATION 1
#define RECORD_DEL_NO_FILE 2

// File list: at most this many entries in one message, each at most
// 1 + 30 + 4 + 8 bytes; the fixed part before the entries holds at most two
// names of 30.
#define RECORD_LIST_ENTRIES_MAX 255
#define RECORD_LIST_ENTRY_MAX (1 + RECORD_NAME_MAX + 4 + 8)
#define RECORD_LIST_FIXED_MAX (MSG_HEADER_LEN + 3 + RECORD_NAME_MAX + 2 + RECORD_NAME_MAX + 1 + 8)

// 1311 into outbuf (at least 69 bytes); 69, or -1 for a null buffer.
int EncodeLogRecordInfo(char *outbuf);
// A 1313 or 1314 reply into outbuf (at least 37 bytes); 37, or -1 for a
// null buffer.
int EncodeRecordStartInfo(uint16_t record_msg_id, uint8_t status, char *outbuf);

// Sends the 1312 messages of the record files modified from tt0 to tt1
// (inclusive, either order) to the connected controller: one or more
// messages per station directory, or the empty reply. 0.
int log_recordfile(time_t tt0, time_t tt1);

// A 1312 message being built: allocates malloc_len cleared bytes into *msg
// and writes the header and the fields before the entries. The offset of
// the first entry, or 0 when the allocation fails or the fields do not fit.
int log_recordmsg_init(char **msg, int malloc_len, uint8_t total, uint8_t count, uint8_t record_len,
                       const char *recordname, uint8_t sta_num, uint8_t sta_name_len, const char *sta_name,
                       uint8_t file_num, int64_t sta_time);
// Appends one file entry at len_offset; the new end, or 0 when it does not fit.
int add_recordfile_info(char *msg, int malloc_len, int len_offset, uint8_t filename_len, const char *filename,
                        uint32_t size, int64_t file_time);
// Completes the message (length, CRC), sends it and frees msg; the bytes
// sent, or 0 (msg kept) when the CRC does not fit.
int snd_record_file_msg(char *msg, int malloc_len, int len_offset);
// The 1312 reply of a window without files; the bytes sent, or -1.
int send_record_nofile_msg(void);

// Scan filters of log_recordfile; they see the window of the request that
// runs in the calling thread and accept nothing outside one.
int record_dir_selector(const struct dirent *entry);
int record_file_selector(const struct dirent *entry);

#endif
