// Stand-ins until their modules exist; a module that builds one removes it here.
#include "common/init/pending_cloud.h"

int TalesoInit(TalesoInfo *) { return -1; }
int GetZyrSdkCapabilities(void) { return -1; }
int GetZyrIRestartStatus(void) { return 0; }
void SetZyrIRestartStatus(int) {}
int GetZyrConnectStatus(void) { return 0; }
void SetZyrConnectStatus(int) {}
void SetZyrStartStatus(int) {}
void SetZyrStartErrcode(int) {}
int SendUserTermination(const char *, const char *) { return -1; }
