// Handlers of the controller's board message commands ("log", "unlog",
// "unlogall", "interfacemode", "saveconfig"): they keep the receiver's
// message tables in step, translate the controller's port names into the
// board's and answer requests for the receiver's own messages.
#ifndef ANALYSIS_ORDERANALYSIS_BOARDORDER_H
#define ANALYSIS_ORDERANALYSIS_BOARDORDER_H

#include "analysis/orderanalysis/orderanalysis.h"

#define LOG_VERSION_ERROR_TEXT "Order:log version\r\nError:no version detected!\r\n"
#define FEATURES_SEND_TIMES 5
#define FEATURES_SEND_GAP_MS 10

// Every occurrence of find in the first len bytes of text becomes rep; the
// bytes after the result up to len are zeroed. The only room relied on is
// the len + 1 bytes of the line itself, so a result longer than len is
// refused: text stays as it is and len is returned. The new length.
int ReplaceStr(char *text, int len, const char *find, int findlen, const char *rep, int replen);

int SaveConfigFile(char *line, int len, Source_E source);
int LogVersionMsg(char *line, int len, Source_E source);
int Encode$$SI(char *line, int len, Source_E source);
int LogStateEventMsg(char *line, int len, Source_E source);
int LogFeaturesbMsg(char *line, int len, Source_E source);
int LogCompversionMsg(char *line, int len, Source_E source);
int DecodeRadioMsgToOem(char *line, int len, Source_E source);
int DecodeGprsMsgToOem(char *line, int len, Source_E source);
int DecodeBluetoothMsgToOem(char *line, int len, Source_E source);
int DecodeExtRadioMsgToOem(char *line, int len, Source_E source);
int DecodeCasterMsgToOem(char *line, int len, Source_E source);
int NmeaMsgConfigHandle(char *line, int len, Source_E source);
int UnlogallHandle(char *line, int len, Source_E source);
int ChangeM919TransCom(char *line, int len, Source_E source);

#endif
