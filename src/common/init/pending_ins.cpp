#include "common/init/pending_ins.h"

#include <stdarg.h>
#include <stdio.h>

#include "common/init/pending.h"
#include "common/message/stateevent.h"
#include "gnss/gnss_command.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "tools/log/log.h"

pthread_mutex_t InsMsgMutex = PTHREAD_MUTEX_INITIALIZER;
uint8_t INSSRTK_VER = 4;
uint8_t MSG5003_VER = 2;

MSGTiltCompensationparabDATA CmptMsgPara;
uint8_t m5003para[M5003_PAYLOAD_LEN];
Mes177Info M177info;
Mes178Info M178info;
uint8_t M5002info[M5002_PAYLOAD_LEN];
uint8_t M5005info[M5005_PAYLOAD_LEN];
Mes5009Info M5009info;

uint8_t InsRTK_sw;
std::atomic<uint8_t> insrtk_mode{ROD};
std::atomic<uint8_t> ins_debug{0};


// until inssetup lands
static void WriteParamLine(const char *path, const char *fmt, ...)
{
    FILE *fp = PlatFopen(path, "w");
    if (fp == NULL)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(fp, fmt, ap);
    va_end(ap);
    fclose(fp);
}
void InsRtkInit(void) {}
void insrtk_reset(void)
{
    LogWrite(LOG_INFO, "insrtk_reset\r\n");
    InsRtk_Reset();
    insrtk_init_over = 0;
    send_switch_event_msg(EVENT_ID_INS_INIT_MODE, 0, 0);
    IMUSenSt.ColibStat = -1;
    BoardCmdWrite(&GNSSCOM2Info, "set rtkfreq 10\r\n");
    RTKConfigforINSRTK(RTK_10_HZ, rtk_dyn);
}
void SetPoleXYToFile(double x, double y) { WriteParamLine("/app/Pole_XY.ini", "PoleXY:%lf,%lf\r\n", x, y); }
void SaveLaserAngleConfig(const double a[2]) { WriteParamLine("/app/LaserConfig.ini", "LaserAngle:%lf,%lf\r\n", a[0], a[1]); }
void SetSmoothedGyroBiasToConfig(double z) { WriteParamLine("/app/SmoothedGyroBias.ini", "SmoothedGyroBias:%lf\r\n", z); }
void SetSmoothedAccBiasToConfig(const double a[2])
{
    WriteParamLine("/app/SmoothedAccBias.ini", "SmoothedAccBias:%lf,%lf\r\n", a[0], a[1]);
}
void SetConfigInfoGyroBias(double) {}
int RodPixelX, RodPixelY;

// until insmsg lands
void EncodeInsrtkMsg2Buf(NAVI_STATE_OUT *) {}
