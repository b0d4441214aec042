// Board settings the user controls (smoothing, cut-off, satellite systems,
// SBAS, PPP), the routing of board output to the ports and TCP links by
// their message tables, and the GNSS data file.
#ifndef GNSS_GNSS_SETTINGS_H
#define GNSS_GNSS_SETTINGS_H

#include <stdint.h>

#include "analysis/oemanalysis/oemframe.h"
#include "analysis/orderanalysis/orderanalysis.h"
#include "gnss/gnss_data_file.h"

typedef enum {
    SBAS_OFF = 0,
    SBAS_AUTO = 1,
    SBAS_BDS = 2,
    SBAS_EGNOS = 3,
    SBAS_GAGAN = 4,
    SBAS_MSAS = 5,
    SBAS_SDCM = 6,
    SBAS_SPAN = 7,
    SBAS_WAAS = 8,
} SBAS_Mode;

typedef enum {
    SOURCE_BHS = 1,
    SOURCE_B2B = 2,
    SOURCE_HAS = 3,
} board_ppp_source;

// Bits of the SBAS flag byte (ENTRY_SBAS_ENABLE): bit 0 on, high nibble the
// system: 1 WAAS, 2 SDCM, 3 EGNOS, 4 MSAS, 5 GAGAN.
#define SBAS_FLAG_ON 0x01
#define SBAS_FLAG_SYSTEM(flag) (((flag) >> 4) & 0x0f)

// Message-table rows 0..5 are correction formats, 6..19 text outputs.
#define MSG_CORRECTION_ROWS 6

// ---- board settings (all to the command port) ----

// "set cpsmoothpr on 20 15" / "set cpsmoothpr off" by ENTRY_MOOTH_FLAG.
int GNSS_OEMMoothFuncControl(void);
// "ECUTOFF <deg>"; -1 and nothing sent above 90 degrees.
int GNSS_OEMCutoffAngleControl(void);
// One satellite system by its mailbox code (10 GPS .. 16 IRNSS, 14 SBAS),
// then "saveconfig". 0.
int GNSS_OEMSatelliteSystemControl(uint8_t sys);
// The stored SBAS / PPP settings told to the board again.
int SendSBASCmdToGNSS(void);
int SendPPPCmdToGNSS(void);
// Command-table rows "set pvtobsmode", "set sbassys" and "set ppp": the line
// is lower-cased in place and the setting kept.
int BoardSBASOrderHandle(char *line, int len, Source_E source);
int BoardPPPOrderHandle(char *line, int len, Source_E source);
// "bhs", "b2b" or "has" (first three characters) as the PPP source, stored
// and reported; 0, or -1 for another text (the source is kept).
int SetBoardPPPSource(const char *text);

// ---- output routing ----

// The message table of board port 1, 2 or 3 (the internal radio) onto the
// board; 0, or -1 for another num.
int GNSS_SerialPortTransferHandle(uint8_t num);
// The TCP links' tables onto board port 2 after link num (1 or 2) changed;
// 0, or -1 for another num.
int GNSS_TcpTransferHandle(uint8_t num);
// Queues one complete frame (line NULL) or one text line (frame NULL) into
// the running TCP links by their tables; -1 when both are NULL or no link
// has a queue, else 0.
int TcpTransDataHandle(BinaryMsg *frame, NMEAMsg *line);

#endif
