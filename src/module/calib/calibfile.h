// Calibration files written at the factory and by the calibration routines.
#ifndef MODULE_CALIB_CALIBFILE_H
#define MODULE_CALIB_CALIBFILE_H

#include <stdint.h>

#define ROD_TIP_PIXEL_FILE "/app/RodTipPixelConfig.ini"
#define CAMERA_LASER_PARA_FILE "/app/CameraAndLaserParaConfig.ini"
#define LASER_ANGLE_FILE "/app/LaserConfig.ini"
#define POLE_XY_FILE "/app/Pole_XY.ini"

#pragma pack(push, 1)
typedef struct tag_LaserPos_s {
    double D; // laser distance, m
    uint16_t X; // spot pixel
    uint16_t Y;
} LaserPos_S;

typedef struct tag_LaserCalibrationAngle_s {
    double AngleX;
    double AngleY;
    LaserPos_S LaserPos;
} LaserCalibrationAngle;
#pragma pack(pop)

// true when the file was read; *x and *y as read (0 when a field is missing).
bool GetRodTipPixelFromConfig(int *x, int *y);
// 0 when read, -1 when the file cannot be opened or a pixel does not fit
// its 16-bit field.
int GetCameraAndLaserParaConfig2(LaserCalibrationAngle *out);
// 0 when read, 255 when the file cannot be opened.
int GetLaserAngleConfig(double *angle);
// 0 when read, -1 otherwise.
int GetPoleXYFromFile(double *pole);

#endif
