// Command-table handlers of modules not built yet. They accept the line and
// do nothing, so the table keeps its order and its answers.
#include "common/init/pending.h"

#define PENDING_ORDER(name) \
    int name(char *, int, Source_E) { return 0; }

PENDING_ORDER(LaserOrderAnalysis)
PENDING_ORDER(SetCurrentDepthData)
PENDING_ORDER(SetSounderTypeByCmd)
PENDING_ORDER(SounderCmdHandle)
PENDING_ORDER(SendMsg5InfoToConnected)

void LVTimerChangeNewSQLTask(const char *) {}
void LVTimerHandleTaskDelete(const char *) {}
void LVTimerSyncSqlTask(const char *) {}
void LvTimerUpdateGuideScanSucess(void) {}
