// Debug switches, capture files and the commands that print internal state.
#ifndef ANALYSIS_ORDERANALYSIS_DEBUGORDER_H
#define ANALYSIS_ORDERANALYSIS_DEBUGORDER_H

#include <pthread.h>

#include "analysis/orderanalysis/orderanalysis.h"

// 1 when the line set a debug switch, -1 when it holds none of their texts.
int DebugCmdHandle(char *line, int len, Source_E source);

int CrcCheckHandle(char *line, int len, Source_E source);
int ImuDebugHandle(char *line, int len, Source_E source);
int VdDebugHandle(char *line, int len, Source_E source);
int ForsenseMsgDebugHandle(char *line, int len, Source_E source);
int ImuTimeLogHandle(char *line, int len, Source_E source);
int ForsenseMsgDebugHandle1(char *line, int len, Source_E source);
int TcpdumpCapture(char *line, int len, Source_E source);
// Factory command: taken only from the USB serial and LEMO ports.
int DecodeHandleADB(char *line, int len, Source_E source);
int LogConnectState(char *line, int len, Source_E source);
int LogTcpState(char *line, int len, Source_E source);
int PrintAllNtripStatus(char *line, int len, Source_E source);
int LogConfigFile(char *line, int len, Source_E source);
int LogCamInExParam(char *line, int len, Source_E source);
// Back to the state at process start: every capture closed, no network
// capture running or counted, the IMU module flags off.
void DebugOrderReset(void);

// Replaces the values of password keys ("Password", "UserPwd", any key
// containing "pwd", "passwd" or "password", case ignored) of a JSON text
// with asterisks of the same length, in place; the number of values masked.
int MaskConfigPasswords(char *text);

// Capture descriptors, -1 while closed. The IMU captures are opened, written
// and closed under imu_mutex; the "$$VD" capture under vdfile_mutex.
extern int fd_imu_debug;
extern int fd_imu_debug1;
extern int fd_imu_debug2;
extern int fd_vdfile;
extern pthread_mutex_t vdfile_mutex;

#define CRC_CHECK_FILE "/app/BinaryMsgCrcCheck.txt"
#define CAPTURE_CARD_DIR "/mnt/mmc/mmcblk0"
#define USB_CONFIG_FILE "/etc/init.d/.usb_config"

#endif
