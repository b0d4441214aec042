// The receiver messages the controller subscribes to at its own interval
// ("log ... ontime S", "unlog ...", "unlogall"), scheduled on the GPS clock.
#ifndef COMMON_MESSAGE_SYSDIYMSG_H
#define COMMON_MESSAGE_SYSDIYMSG_H

#include <stdint.h>

#include <atomic>

#include "analysis/orderanalysis/orderanalysis.h"
#include "common/time/timesync.h"

#define SYS_DIY_MSG_ROWS 9
#define SYS_DIY_MSG_PERIOD_MS 10
#define SYS_MSG_BUF_LEN 256
// A blank, "ontime" and a blank between the command text and the interval.
#define SYS_DIY_MSG_VALUE_GAP 8

typedef void (*SysDiyMsgSender)(uint32_t interval_ms);

typedef struct tag_SysDiyMsgManage_s {
    const char *cmd;
    std::atomic<uint32_t> interval_ms; // 0 = off; written by the command thread
    SysDiyMsgSender sender;
} SysDiyMsgManage;

extern SysDiyMsgManage SysDiyMsgManageBuf[SYS_DIY_MSG_ROWS];

void Manage12Msg(uint32_t interval_ms);
void Manage5003Msg(uint32_t interval_ms);
void Manage177Msg(uint32_t interval_ms);
void Manage178Msg(uint32_t interval_ms);
void Manage5002Msg(uint32_t interval_ms);
void Manage5005Msg(uint32_t interval_ms);
void Manage5009Msg(uint32_t interval_ms);
void Manage3Msg(uint32_t interval_ms);
void ManageNew4Msg(uint32_t interval_ms);

// The interval text of a "log" line in whole milliseconds; 0 (off) for a
// text that is not a finite number of at least 0.
uint32_t SysDiyMsgIntervalMs(const char *text, int len);
int SysDiyMsgOrderAnalysis(char *line, int len, Source_E source);
void UnlogallSysMsg(void);

// One walk over the table: each row's sender with its interval.
void SysDiyMsgManagePass(void);
void *MessageManageThread(void *arg);

// Default fields of the subscribed INS messages, once; and the thread that
// repeats it every 100 ms until the fusion encodes them itself.
void EncodeDefaultInsMsgOnce(void);
void *EncodeDefaultInsMsgThread(void *arg);

// Back to the state at process start: all off, nothing sent yet.
void SysDiyMsgReset(void);

#endif
