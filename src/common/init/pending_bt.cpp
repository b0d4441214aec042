// Stand-ins for the Wi-Fi order channel until its module exists.
#include "common/init/pending_bt.h"

int WifiOrderChannelSend(const void *, int) { return -1; }
