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

// Detection queries on the LEMO port, every SOUNDER_PROBE_MS.
#define SOUNDER_QUERY_SONAR "$cmd,get,sonarinfo*ff\r\n"
#define SOUNDER_QUERY_SIC "#sic,,get,device.info\r\n"
#define SOUNDER_PROBE_MS 1000

// Thread body: resets the type, then queries the LEMO port every second
// while no type is known and the external supply stays on.
void *SendSounderTypeCmdThread(void *arg);
// Starts the detection thread unless one runs; 0, or -1 when it could not
// be started.
int StartSounderProbe(void);
// Ends a running detection thread at once (the supply went off).
void StopSounderProbe(void);
// 1 while a detection thread runs.
int SounderProbeRunning(void);

#endif
