// The controller's static-recording commands: settings, start and stop,
// status, the file list of a date window and the deletion of a record file.
#ifndef ANALYSIS_ORDERANALYSIS_RECORDORDER_H
#define ANALYSIS_ORDERANALYSIS_RECORDORDER_H

#include "analysis/orderanalysis/orderanalysis.h"
#include "common/sharedmemory/sharedmemory.h"

#define RECORD_OK_TEXT "command datarecord ok\r\n"
#define RECORD_FAILED_TEXT "command datarecord failed\r\n"

// Recording is not started below this free space unless it is circular.
#define RECORD_START_FREE_MIB 50.0
// Capacity at or below which "set datarecord" assumes the nominal one.
#define RECORD_SMALL_CAPACITY_MIB 200.0
#define RECORD_NOMINAL_CAPACITY_MIB 4088

int StartDataRecord(char *line, int len, Source_E source);
int StopDataRecord(char *line, int len, Source_E source);
int SetDataRecord(char *line, int len, Source_E source);
int LogDataRecord(char *line, int len, Source_E source);
int LogRecordFile(char *line, int len, Source_E source);
int SetDelFile(char *line, int len, Source_E source);
int GetRecInfo(char *line, int len, Source_E source);

// The settings "set datarecord" left for the next start (all zero: none).
void RecordOrderPending(RecordFileConfig *out);
// Back to the state at process start: no settings pending.
void RecordOrderReset(void);

#endif
