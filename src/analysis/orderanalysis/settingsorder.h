// Handlers of the controller's receiver-setting commands: antenna height,
// RTK rate, dead reckoning, dynamics and fix quality level, work mode, the
// board's power-on, the satellite systems, the receiver mode, the Wi-Fi
// band and channel, the saving of the board's raw data, the external
// supply of an echo sounder, and the survey notices, clock and cloud
// service of "set receiver".
#ifndef ANALYSIS_ORDERANALYSIS_SETTINGSORDER_H
#define ANALYSIS_ORDERANALYSIS_SETTINGSORDER_H

#include "analysis/orderanalysis/orderanalysis.h"

#define ANTENNA_OK_TEXT "command antenna ok\r\n"
// Heights handed to the INS library and the antenna record (mm).
#define ROD_HEIGHT_MAX_MM 100000
#define RTKFREQ_FAST_FROM 20
#define RTKDEADRECKON_OFF_FROM 45
// ENTRY_GNSS_DATA_SAVE values.
#define GNSS_DATA_SAVE_OFF 0
#define GNSS_DATA_SAVE_NORMAL 1
#define GNSS_DATA_SAVE_AUTO 2
#define RECV_TASK_COPY_MAX 128
// Longest task name the survey takes as a folder name.
#define RECV_TASK_NAME_MAX 255
// The date, a blank and the time: what the unit's 31-character "date" line holds.
#define RECV_TIME_TEXT_MAX 21
#define WIFI_PARA_ERROR_TEXT "wifi para error \r\n"

int SetAntennaHeight(char *line, int len, Source_E source);
int SetAntheightHandle(char *line, int len, Source_E source);
int SetRtkfreqHandle(char *line, int len, Source_E source);
int SetRtkdeadreckonHandle(char *line, int len, Source_E source);
int RtkdynamicsHandle(char *line, int len, Source_E source);
int DecodeSetWorkModeMsg(char *line, int len, Source_E source);
int GnssPowerOnHandle(char *line, int len, Source_E source);
int SatelliteSystemCtrl(char *line, int len, Source_E source);
int SetRtkQualityLevel(char *line, int len, Source_E source);
int HandleRecviverMode(char *line, int len, Source_E source);
int SetWifiPara(char *line, int len, Source_E source);
int SetGnssDataSaveHandle(char *line, int len, Source_E source);
int SetExtPwrSupplyHandle(char *line, int len, Source_E source);
int HandleRecvTask(char *line, int len, Source_E source);

#endif
