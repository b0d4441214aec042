/*
 * Stores a fixed serial number and hw, cut to 8 characters, in shared memory before DevDetect
 * runs.
 */
#include "support/product_id.h"

#include <string.h>

#include "common/config/product.h"
#include "common/sharedmemory/sharedmemory.h"

void IdentifyProduct(const char *hw)
{
    char sn[15] = "SIM000001", hwv[9] = {0};
    strncpy(hwv, hw, sizeof(hwv) - 1);
    SetReceiverConfigParaToSharedMemory(ENTRY_SERIAL_NUMBER, sn);
    SetReceiverConfigParaToSharedMemory(ENTRY_HARDWARE_VERSION, hwv);
    DevDetect();
}
