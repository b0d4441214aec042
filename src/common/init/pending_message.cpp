// Stand-ins until their modules exist (see pending_message.h).
#include "common/init/pending_message.h"

#include <string.h>

#include "common/sharedmemory/sharedmemory.h"

uint8_t getLaserEnable(void) { return 0; }
bool getBottomCameraStateForEvent(void) { return false; }
bool getSideCameraStateForEvent(void) { return false; }

