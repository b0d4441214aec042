// Handlers of the controller's receiver-setting commands: antenna height,
// RTK rate, dead reckoning, dynamics and fix quality level, work mode, the
// board's power-on, the satellite systems and the receiver mode.
#ifndef ANALYSIS_ORDERANALYSIS_SETTINGSORDER_H
#define ANALYSIS_ORDERANALYSIS_SETTINGSORDER_H

#include "analysis/orderanalysis/orderanalysis.h"

#define ANTENNA_OK_TEXT "command antenna ok\r\n"
// Heights handed to the INS library and the antenna record (mm).
#define ROD_HEIGHT_MAX_MM 100000
#define RTKFREQ_FAST_FROM 20
#define RTKDEADRECKON_OFF_FROM 45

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

#endif
