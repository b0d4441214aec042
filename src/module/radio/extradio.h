// External radio on the LEMO port: selected RTCM 3 frames of the board go
// out there, and its "$$RJ"/"$$RI" frames are relayed to the controller.
#ifndef MODULE_RADIO_EXTRADIO_H
#define MODULE_RADIO_EXTRADIO_H
#include "analysis/oemanalysis/oemframe.h"
#include "analysis/orderanalysis/orderanalysis.h"

int PushExtRadioOemData(BinaryMsg *frame);
void *ExtraRadioSendThread(void *arg);
int DecodeExtRadioCmd(char *line, int len, Source_E source);

#endif
