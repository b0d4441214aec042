#include "gnss/gnss_setup.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "gnss/gnss_command.h"
#include "gnss/gnss_settings.h"
#include "common/init/pending_gnss.h"
#include "platform/platform.h"
#include "tools/log/log.h"

int GNSS_InitUartPort(UartInfo *port, const char *dev)
{
    UartSetPort(port, Open_Uart_Port(dev));
    return port->fd < 0 ? -1 : 0;
}

// Both sides change speed together: the board is told twice at 115200, then
// the local port follows.
int GNSS_InitUartBaudRate(UartInfo *port, uint32_t baud, int com)
{
    if (port->fd < 0)
        return -1;
    int rc = Set_Uart_Port(port->fd, 115200, 8, 'N', 1);
    if (rc != 0)
        return rc;
    for (int i = 0; i < 2; i++) {
        PlatSleepMs(100);
        SendSetCOMCommandToOEMBoard((uint8_t)com, baud);
    }
    PlatSleepMs(100);
    Set_Uart_Port(port->fd, (int)baud, 8, 'N', 1);
    return rc;
}



// No port is named: the board answers on the data port, where they arrive.
static const char kDefaultLogs[] = "log versiona ontime 1\r\n"
                                   "log gpgga ontime 0.2\r\n"
                                   "log gprmc ontime 0.1\r\n"
                                   "log satmsgb ontime 1\r\n"
                                   "log bestposb ontime 0.1\r\n"
                                   "log psrvelb ontime 0.1\r\n"
                                   "log psrdopb ontime 1\r\n"
                                   "log timea ontime 1\r\n"
                                   "log refstationb ontime 1\r\n"
                                   "log reglist\r\n";

// An empty version means the board has not answered yet and may have lost
// its settings: they are restated with the logs.
static int BoardVersionKnown(void)
{
    char version[64];
    memset(version, 0, sizeof(version));
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_GNSS_VERSION, version) != 0)
        return 0;
    return version[0] != '\0';
}

void GnssDefaultRequestMsg(void)
{
    if (!BoardVersionKnown()) {
        SendPPPCmdToGNSS();
        SendSBASCmdToGNSS();
        BoardCmdWrite(&GNSSCOM2Info, "ppscontrol enable positive 1 1000 1\r\n");
    }
    BoardCmdWrite(&GNSSCOM2Info, kDefaultLogs);
    LogInsRawData();
}

int GnssSaveConfig(void)
{
    return BoardCmdWrite(&GNSSCOM1Info, "saveconfig\r\n");
}

// ---- base station ----------------------------------------------------------------

static int IsLetter(uint8_t c, char upper)
{
    return c == (uint8_t)upper || c == (uint8_t)(upper + ('a' - 'A'));
}

// The stored position if it may be used: marked available, finite, on the
// globe. Degrees are kept unsigned with their hemisphere letters; S and W
// give the negative numbers the board expects. A value already signed and
// without a letter is taken as it is.
static int UsableStationPos(Coordinates *pos, double *lat, double *lon)
{
    memset(pos, 0, sizeof(*pos));
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_STATION_POS, pos) != 0 || pos->Available == 0)
        return 0;
    double la = pos->Latitude, lo = pos->Longitude;
    if (!isfinite(la) || !isfinite(lo) || !isfinite(pos->Elevation))
        return 0;
    if (IsLetter(pos->LatDirection, 'S'))
        la = -fabs(la);
    if (IsLetter(pos->LonDirection, 'W'))
        lo = -fabs(lo);
    if (fabs(la) > 90.0 || fabs(lo) > 180.0)
        return 0;
    *lat = la;
    *lon = lo;
    return 1;
}

int GnssStartupStationMode(double h)
{
    Coordinates pos;
    double lat = 0, lon = 0;
    if (!UsableStationPos(&pos, &lat, &lon))
        return -1;
    pos.Available = 0;
    SetReceiverConfigParaToSharedMemory(ENTRY_STATION_POS, &pos);

    BoardCmdWrite(&GNSSCOM1Info, "set appscene refstation\r\n");
    BoardCmdWrite(&GNSSCOM1Info, "undulation user 0\r\n");
    BoardCmdPrintf(&GNSSCOM1Info, "fix position %.8lf %.8lf %.8lf\r\n", lat, lon, pos.Elevation + h);
    GnssSaveConfig();
    return 0;
}

void GnssCancelStationMode(void)
{
    BoardCmdWrite(&GNSSCOM1Info, "\r\nunlogall com3\r\nfix none\r\n");
    GnssDefaultRequestMsg();
}

static uint8_t ReadStationState(void)
{
    uint8_t state = STATION_NULL;
    GetMonitorParaFromSharedMemory(ENTRY_STATION_STATE, &state);
    return state;
}

static void WriteStationState(uint8_t old_state, uint8_t state)
{
    if (state != old_state)
        SetMonitorParaToSharedMemory(ENTRY_STATION_STATE, &state);
}

int GnssWorkModeHandle(void)
{
    uint8_t mode = NULL_MODE;
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_WORK_MODE, &mode) != 0)
        return -1;
    uint8_t state = ReadStationState();
    int rc = 0;

    if (mode == ROVER_MODE || mode == SINGLE_MODE) {
        GnssCancelStationMode();
        WriteStationState(state, STATION_STOP);
    } else if (mode == STATION_MODE) {
        if (state == STATION_NULL) {
            Coordinates pos;
            double lat, lon;
            if (UsableStationPos(&pos, &lat, &lon)) {
                DestroyNtripClientThread();
                GnssStartupStationMode(0.0);
                WriteStationState(state, STATION_STARTUP);
            } else {
                // Nothing to fix the base at: the unit stays a rover and the
                // controller is told so instead of "base started".
                LogWrite(LOG_WARN, "base station refused: no stored base position\r\n");
                GnssCancelStationMode();
                WriteStationState(state, STATION_STOP);
                mode = ROVER_MODE;
                rc = -1;
            }
        } else if (state == STATION_STOP) {
            GnssCancelStationMode();
            mode = ROVER_MODE;
        }
    }

    SetReceiverConfigParaToSharedMemory(ENTRY_WORK_MODE, &mode);
    send_switch_event_msg(EVENT_ID_WorkMode, mode, 0);
    return rc;
}

int GNSS_SetCurPosition(void)
{
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    if (GetGNSSInfoFromSharedMemory(ENTRY_GGA, &gga) != 0)
        return -1;
    Coordinates cur;
    memset(&cur, 0, sizeof(cur));
    cur.Longitude = gga.longitude;
    cur.LonDirection = gga.londir;
    cur.Latitude = gga.latitude;
    cur.LatDirection = gga.latdir;
    cur.Elevation = gga.altitude + gga.undulation;
    cur.Available = 3;
    return SetMonitorParaToSharedMemory(ENTRY_CUR_POS, &cur);
}
