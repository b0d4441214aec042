// Stand-ins until their modules exist (see pending_message.h).
#include "common/init/pending_message.h"

#include <string.h>

#include "common/sharedmemory/sharedmemory.h"

uint8_t getLaserEnable(void) { return 0; }
bool getBottomCameraStateForEvent(void) { return false; }
bool getSideCameraStateForEvent(void) { return false; }
uint8_t InsInitMode;

void GetInitFastConfig(uint8_t *sw, double *heading_th, double *attitude_th)
{
    if (sw != NULL)
        *sw = 0;
    if (heading_th != NULL)
        *heading_th = 0;
    if (attitude_th != NULL)
        *attitude_th = 0;
}

