// Commands that choose where the rover's corrections come from: frames
// relayed by the controller, the receiver's own NTRIP client or server, the
// external radio.
#ifndef ANALYSIS_ORDERANALYSIS_DATALINKORDER_H
#define ANALYSIS_ORDERANALYSIS_DATALINKORDER_H

#include "analysis/orderanalysis/orderanalysis.h"

int Encode$$VD(char *line, int len, Source_E source);
int TstSetcorsDisconn(char *line, int len, Source_E source);
int SetDatalinkGprsCorsParam(char *line, int len, Source_E source);
int SetDatalinkGprsCorsSrctable(char *line, int len, Source_E source);
int DecodeExtRadioMsg(char *line, int len, Source_E source);

// Tries of the network wait of the caster-address command, and their gap.
#define CORS_NET_TRIES 8
#define CORS_NET_GAP_MS 500

#endif
