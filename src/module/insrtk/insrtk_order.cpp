/*
 * Carries out the text commands that control INS and sends the module parameters as message 5006.
 * Handlers that take a value find it by keyword or by position and pass it to a setter, or write a
 * switch such as insrtk_mode directly. Three of them lower the caller's line in place, and the
 * keyword searches rely on its terminating zero. A line that matches nothing returns 0; -1 is
 * returned only when a number is not finite.
 */
#include "module/insrtk/insrtk_order.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/init/pending_ins.h"
#include "common/message/message.h"
#include "common/message/stateevent.h"
#include "common/time/timesync.h"
#include "module/calib/calibfile.h"
#include "module/insrtk/DR_IF.h"
#include "module/insrtk/insrtk_init.h"
#include "platform/platform.h"
#include "tools/log/log.h"

#define STAKE_FIELDS_MAX 32

void FillModulesPara(ModulesPara_S *out)
{
    // Zeroed first because the body goes out whole: the reserved fields and shutter_delay are not
    // set below, and Imu2Laser stays 0 on a device without laser.
    memset(out, 0, sizeof(*out));
    out->dev = moduleType;
    // The library gives the side camera's four intrinsic values; of the
    // nine places the message has for them the rest stay 0.
    uint32_t size[2] = {0, 0};
    double intrinsic[9] = {0};
    double extrinsic[6] = {0};
    LogCameraS_InExtrinsicConfig(&size[0], &size[1], intrinsic, extrinsic);
    // Elements 0 to 3 go to camera_pixel and 4 to 8 to camera_intrinsic; the copy sizes come from
    // the message fields, so the arrays above must cover them.
    memcpy(out->camera_pixel, intrinsic, sizeof(out->camera_pixel));
    memcpy(out->camera_intrinsic, intrinsic + 4, sizeof(out->camera_intrinsic));
    memcpy(out->misalign_angle, extrinsic, sizeof(out->misalign_angle));
    memcpy(out->t_b_c, extrinsic + 3, sizeof(out->t_b_c));
    out->pixel_size[0] = (int32_t)size[0];
    out->pixel_size[1] = (int32_t)size[1];
    GetInsrtkPoleXY(&out->poleX_Config, &out->poleY_Config);
    uint16_t u = 0, v = 0;
    GetLaser_Pixel(&u, &v, &out->laser_side_distance);
    out->laser_side_pixel_u = u;
    out->laser_side_pixel_v = v;
    LogLaserMisAngleConfig(&out->laser_side_misangle[0], &out->laser_side_misangle[1]);
    memcpy(out->Imu2AntCenter, ImuExternInfoKest.Imu2AntCenter, sizeof(out->Imu2AntCenter));
    if (DevCheckLaser())
        memcpy(out->Imu2Laser, ImuExternInfoKest.Imu2Laser, sizeof(out->Imu2Laser));
}

int DecodeLogModulesParaMsg(char *, int, Source_E)
{
    ModulesPara_S body;
    FillModulesPara(&body);
    GpsPPSTime_S t;
    GetPpsGpsTimeBySystem(&t);
    uint8_t frame[sizeof(body) + MSG_FRAME_EXTRA];
    int n = EncodeSysNovatelMsg(MSG5006_ID, MSG5006_VERSION, &body, (uint16_t)sizeof(body), t.gpsWeek,
                                (uint32_t)t.gpsWeekMs, frame);
    SendMsgToConnected(frame, n);
    return 0;
}

// The text after key where key occurs in line, else NULL.
static const char *After(const char *line, const char *key)
{
    const char *p = strstr(line, key);
    return p != NULL ? p + strlen(key) : NULL;
}

static void Lower(char *line, int len)
{
    // A negative len counts as 0; cast directly it would become a huge limit for strnlen. The text
    // ends at len or at the zero, whichever comes first.
    A2aFunction(line, (int)strnlen(line, (size_t)(len > 0 ? len : 0)));
}

int DecodeTstInsMsg(char *line, int len, Source_E)
{
    Lower(line, len);
    const char *p;
    if ((p = After(line, "tst ins fake ")) != NULL) {
        if (strncmp(p, "on", 2) == 0)
            INSFake = 1;
        else if (strncmp(p, "off", 3) == 0)
            INSFake = 0;
    } else if ((p = After(line, "tst ins sam ")) != NULL) {
        if (*p == '1' || *p == '2')
            InsSampleRecordSetSample((uint32_t)(*p - '0'));
    } else if ((p = After(line, "tst ins stat ")) != NULL) {
        if (*p >= '1' && *p <= '3')
            InsSampleRecordStep((uint32_t)(*p - '0'));
    }
    return 0;
}

int DecodeInsModeMsg(char *line, int len, Source_E)
{
    // The mode word is taken by position: a second blank before it makes both comparisons fail and
    // the mode stays.
    static const size_t kModeAt = 12; // after "set insmode "
    // A line with nothing after the prefix ends here, so mode points at a character inside the
    // line.
    if (strnlen(line, (size_t)(len > 0 ? len : 0)) <= kModeAt)
        return 0;
    const char *mode = line + kModeAt;
    if (strncasecmp(mode, "laser", 5) == 0) {
        insrtk_mode = LASER;
        SetINSRTK_LaserModel(1);
    } else if (strncasecmp(mode, "rod", 3) == 0) {
        insrtk_mode = ROD;
        SetINSRTK_LaserModel(0);
        // Rod mode also switches free alignment on and applies the configured rod length again;
        // the laser branch does neither.
        SetInsrtkFreeAlignmentSw(1);
        CenteringRodConfigure(GetRodLengthByConfig());
    }
    return 0;
}

static bool OnlyBlanks(const char *p)
{
    // An empty string counts as blank. The cast is needed because isspace is undefined for
    // negative char values other than EOF.
    for (; *p != '\0'; p++)
        if (!isspace((unsigned char)*p))
            return false;
    return true;
}

// Two numbers after a keyword: letters read as 0, but "nan" and "inf" are
// refused (they would reach the library and the parameter files). 0 or -1.
static int ReadTwoFinite(const char *p, double v[2])
{
    // sscanf leaves a target alone when it finds no number, so these zeros are what letters or a
    // missing second number give: 1.5 alone reads as 1.5 and 0.
    v[0] = 0;
    v[1] = 0;
    sscanf(p, "%lf %lf", &v[0], &v[1]);
    return isfinite(v[0]) && isfinite(v[1]) ? 0 : -1;
}

static int SetTwo(const char *p, const char *what, void (*set)(double, double))
{
    double v[2];
    // No numbers at all is not an error: nothing is set, so a bare keyword cannot overwrite the
    // stored pair with zeros.
    if (OnlyBlanks(p))
        return 0;
    if (ReadTwoFinite(p, v) != 0) {
        LogWrite(LOG_WARN, "insrtk %s refused: not a finite number\r\n", what);
        return -1;
    }
    set(v[0], v[1]);
    return 0;
}

int DecodeSetInsrtkMsg(char *line, int len, Source_E)
{
    Lower(line, len);
    const char *p;
    if (strstr(line, "set insrtk on") != NULL) {
        InsRTK_sw = 1;
        send_switch_event_msg(EVENT_ID_INS, 1, 0);
    } else if (strstr(line, "set insrtk off") != NULL) {
        // the switch stays as it is
    } else if ((p = After(line, "set insrtk polexy ")) != NULL) {
        return SetTwo(p, "polexy", SetPoleXYToFile);
    } else if ((p = After(line, "set insrtk spath ")) != NULL) {
        return SetTwo(p, "spath", SetSpathToFile);
    } else if ((p = After(line, "set insrtk fastinit ")) != NULL) {
        if (strncmp(p, "on", 2) == 0) {
            SetInsrtkFastInitSW(1);
            send_switch_event_msg(EVENT_ID_INS_FASTINIT, 1, 0);
        } else if (strncmp(p, "off", 3) == 0) {
            // Off also deletes POLE_XY_FILE, and on does not bring it back.
            PlatUnlink(POLE_XY_FILE);
            SetInsrtkFastInitSW(0);
            send_switch_event_msg(EVENT_ID_INS_FASTINIT, 0, 0);
        }
    }
    return 0;
}

int DecodeGetInsrtkInfoMsg(char *, int, Source_E)
{
    uint8_t fast = 0, free_align = 0, fast_laser = 0, shake = 0, rot = 0, shake_once = 0;
    double th[2] = {0, 0}, th_laser[2] = {0, 0}, angle[2] = {0, 0}, pole[2];
    GetShakeRotationTHConfigure(&shake, &rot, &shake_once);
    GetInitFastConfig(&fast, &th[0], &th[1]);
    GetFreeAlignmentConfig(&free_align);
    GetInitFast_LaserConfig(&fast_laser, &th_laser[0], &th_laser[1]);
    LogLaserMisAngleConfig(&angle[0], &angle[1]);
    GetInsrtkPoleXY(&pole[0], &pole[1]);
    DebugInfo("Insrtk Infor:\r\n");
    DebugInfo("Fast Init:%d\r\n", fast);
    DebugInfo("SPHeadingTH:%lf(deg)\r\n", th[0]);
    DebugInfo("SPAttTH:%lf(deg)\r\n", th[1]);
    DebugInfo("FreeAlignment:%d\r\n", free_align);
    DebugInfo("Init fast laser:%d\r\n", fast_laser);
    DebugInfo("SPHeadingTH_Laser:%lf\r\n", th_laser[0]);
    DebugInfo("SPAttTH_Laser:%lf\r\n", th_laser[1]);
    DebugInfo("Pole_X:%lf(m)\r\n", pole[0]);
    DebugInfo("Pole_Y:%lf(m)\r\n", pole[1]);
    DebugInfo("ShakeCountTH:%d\r\n", shake);
    DebugInfo("RotCountTH:%d\r\n", rot);
    DebugInfo("ShakeCountOnceTH:%d\r\n", shake_once);
    // load() takes the plain value out, since the atomic object itself cannot go through variable
    // arguments.
    DebugInfo("insrtk_mode:%d\r\n", insrtk_mode.load());
    DebugInfo("LaserAngle0=%lf, Angle1=%lf\r\n", angle[0], angle[1]);
    return 0;
}

// Opens the recording named by the GPS time; the switch goes on only with
// an open file, and a failure says why.
static void DebugRecordOn(void)
{
    GpsPPSTime_S t;
    GetPpsGpsTimeBySystem(&t);
    char path[64];
    // Week 2300 and 345600000 ms give insrtk2300_345600000.bin.
    int n = snprintf(path, sizeof(path), INSRTK_RECORD_PATH_FMT, (int)t.gpsWeek, (long)t.gpsWeekMs);
    // snprintf returns the length it needed, so a result of 64 or more means a cut name, and
    // nothing is opened.
    if (n < 0 || (size_t)n >= sizeof(path))
        return;
    int r = InsrtkDebugRecordOpen(path);
    if (r == 1) {
        DebugInfo("insrtk file is exist!\r\n");
        return;
    }
    // Saved at once, because the debug output that follows may change errno before strerror uses
    // it.
    int err = errno;
    DebugInfo("filepath:%s\r\n", path);
    if (r != 0)
        DebugInfo("open %s failed: %s\r\n", path, strerror(err));
}

static void DebugRecordOff(void)
{
    if (InsrtkDebugRecordClose() != 0)
        DebugInfo("send insrtk debug on first\r\n");
    else
        DebugInfo("file close\r\n");
}

int DecodeInsrtkCtrlMsg(char *line, int len, Source_E)
{
    Lower(line, len);
    const char *p;
    if (strstr(line, "insrtk init") != NULL) {
        InsRtk_Init();
    } else if (strstr(line, "insrtk reset") != NULL) {
        insrtk_reset();
    } else if (strstr(line, "insrtk debug on") != NULL) {
        DebugRecordOn();
    } else if (strstr(line, "insrtk debug off") != NULL) {
        DebugRecordOff();
    } else if ((p = After(line, "insrtk debug ")) != NULL && isdigit((unsigned char)*p)) {
        // The digit test above keeps other words out, and also a minus sign, which strtoul would
        // accept and wrap to a large value.
        INSRTK_DebugOut = (uint32_t)strtoul(p, NULL, 10);
    }
    return 0;
}

// A field as a number: letters read as 0, "nan" and "inf" are refused.
static int FieldToFinite(const char *field, double *out)
{
    *out = strtod(field, NULL);
    // Also refuses a number too large for a double, such as 1e999, which strtod returns as
    // infinity.
    return isfinite(*out) ? 0 : -1;
}

int DecodeStakePositionMsg(char *line, int len, Source_E)
{
    char copy[256];
    char *fields[STAKE_FIELDS_MAX];
    int count = 0;
    // Five fields are needed because the position is in fields 2 to 4, counted from 0; a shorter
    // line is ignored with 0.
    if (SplitLineCopy(line, len, copy, " ", fields, &count) != 0 || count < 5)
        return 0;
    // All three are read before the target is set, so one bad field leaves the old target in
    // place.
    double p[3];
    for (int i = 0; i < 3; i++) {
        if (FieldToFinite(fields[2 + i], &p[i]) != 0) {
            LogWrite(LOG_WARN, "stake position refused: not a finite number\r\n");
            return -1;
        }
    }
    SetVisualTargetPoint(p);
    LogWrite(LOG_INFO, "TargetPoint=%f, %f, %f\r\n", p[0], p[1], p[2]);
    return 0;
}
