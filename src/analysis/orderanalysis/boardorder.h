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

void SaveConfigFile(char *line, int len, Source_E source);
void LogVersionMsg(char *line, int len, Source_E source);
void Encode$$SI(char *line, int len, Source_E source);
void LogStateEventMsg(char *line, int len, Source_E source);
void LogFeaturesbMsg(char *line, int len, Source_E source);
void LogCompversionMsg(char *line, int len, Source_E source);
void DecodeRadioMsgToOem(char *line, int len, Source_E source);
void DecodeGprsMsgToOem(char *line, int len, Source_E source);
void DecodeBluetoothMsgToOem(char *line, int len, Source_E source);
void DecodeExtRadioMsgToOem(char *line, int len, Source_E source);
void DecodeCasterMsgToOem(char *line, int len, Source_E source);
void NmeaMsgConfigHandle(char *line, int len, Source_E source);
void UnlogallHandle(char *line, int len, Source_E source);
void ChangeM919TransCom(char *line, int len, Source_E source);

#endif
