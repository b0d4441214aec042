// Echo sounders on the LEMO port.
#ifndef MODULE_SOUNDER_SOUNDER_H
#define MODULE_SOUNDER_SOUNDER_H

#include <stdint.h>

typedef enum {
    SOUNDER_NONE = 0,
    SOUNDER_HZTC = 1,
    SOUNDER_VARDE = 2,
} SounderType_E;

void SetSounderType(uint8_t type);
uint8_t GetSounderType(void);
uint8_t GetSounderFeature(void);

extern double g_current_depth;

#endif
