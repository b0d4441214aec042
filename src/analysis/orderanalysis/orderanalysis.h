// The command table of the controller and service lines and its dispatcher.
#ifndef ANALYSIS_ORDERANALYSIS_ORDERANALYSIS_H
#define ANALYSIS_ORDERANALYSIS_ORDERANALYSIS_H

#include <stdint.h>

typedef enum {
    SOURCE_BT = 1,
    SOURCE_PC = 2,
    SOURCE_WIFI = 3,
    SOURCE_RADIO = 4,
    SOURCE_LCD = 5,
    SOURCE_EXT_RADIO = 6,
    SOURCE_DATACALL = 7,
    SOURCE_IMU = 8,
    SOURCE_NULL = 9,
} Source_E;

typedef enum {
    TARGET_NULL = 0,
    TARGET_BT = 1,
    TARGET_OEM = 2,
    TARGET_RADIO = 3,
    TARGET_LCD = 4,
    TARGET_OS = 5,
    TARGET_CAMERA = 6,
    TARGET_LASER = 7,
    TARGET_INSRTK = 8,
} Target_E;

// A handler gets the whole line, CR LF included and NUL-terminated, and may
// change it in place (cut it into fields, change its case, shorten it).
// 0 when it accepted the line, -1 when it refused it (a source the command
// is not taken from, a bad or missing argument, an action that failed).
typedef int (*RegisterCallback)(char *line, int len, Source_E source);

typedef struct {
    const char *cmd;
    uint8_t Target;
    RegisterCallback Callback;
} Order_S;

#define ORDER_ROWS 143
extern const Order_S G_Order[ORDER_ROWS];

#define ORDER_OK_TEXT "\r\nOK!\r\nCommand accepted! Port: COM2.\r\n"

// The first row whose text begins the line (case ignored), or NULL.
const Order_S *OrderFind(const Order_S *table, int rows, const char *line);
int OrderAnalysis(char *line, int len, Source_E source);

#endif
