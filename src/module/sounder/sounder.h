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

// The latest depth, m. One lock for both sides: a double can tear on the
// unit's 32-bit ARM.
void SetCurrentDepth(double depth);
double GetCurrentDepth(void);

#endif
