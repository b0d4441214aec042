// The INS command rows of the command table and message 5006 (the module
// parameters the controller shows).
#ifndef MODULE_INSRTK_INSRTK_ORDER_H
#define MODULE_INSRTK_INSRTK_ORDER_H

#include <stdint.h>

#include "analysis/orderanalysis/orderanalysis.h"

#define MSG5006_ID 5006
#define MSG5006_VERSION 2
// Takes the GPS week as int and the milliseconds of the week as long, in that order; DebugRecordOn
// casts to match.
#define INSRTK_RECORD_PATH_FMT "/mnt/mmc/mmcblk0/insrtk%04d_%ld.bin"

#pragma pack(push, 1)
// Goes out byte for byte, so the order and sizes of the fields are the message layout; a change
// must keep the 240 bytes checked below.
typedef struct {
    int32_t dev;
    int32_t reserved;
    double camera_pixel[4];
    double camera_intrinsic[5];
    double misalign_angle[3];
    double t_b_c[3];
    int32_t shutter_delay;
    int32_t pixel_size[2];
    int32_t reserved1;
    double poleX_Config;
    double poleY_Config;
    int32_t laser_side_pixel_u;
    int32_t laser_side_pixel_v;
    double laser_side_distance;
    double laser_side_misangle[2];
    double Imu2AntCenter[3];
    double Imu2Laser[3];
} ModulesPara_S;
#pragma pack(pop)
static_assert(sizeof(ModulesPara_S) == 240, "message 5006 body");

// The 5006 body as it stands now.
void FillModulesPara(ModulesPara_S *out);

// These handlers share one signature. Some lower line in place; they return 0, or -1 for a number
// that is not finite.
int DecodeLogModulesParaMsg(char *line, int len, Source_E source);
int DecodeTstInsMsg(char *line, int len, Source_E source);
int DecodeInsModeMsg(char *line, int len, Source_E source);
int DecodeSetInsrtkMsg(char *line, int len, Source_E source);
int DecodeGetInsrtkInfoMsg(char *line, int len, Source_E source);
int DecodeInsrtkCtrlMsg(char *line, int len, Source_E source);
int DecodeStakePositionMsg(char *line, int len, Source_E source);

#endif
