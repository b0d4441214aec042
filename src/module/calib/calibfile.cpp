/*
 * Loads calibration numbers from the first line of small text files shaped like Key:v1,v2.
 * ReadFirstLine fetches the line and sscanf picks the values out of it. The targets are zeroed
 * before parsing, so an empty or cut-off line still counts as read and leaves 0 in the missing
 * fields.
 */
#include "module/calib/calibfile.h"

#include <stdio.h>
#include <string.h>

#include "platform/platform.h"

// The first line of a unit file, or -1 when it cannot be opened.
static int ReadFirstLine(const char *path, char *line, size_t cap)
{
    FILE *fp = PlatFopen(path, "r");
    if (fp == NULL)
        return -1;
    // An empty file opens but gives no line; the empty string then makes the callers' sscanf match
    // nothing.
    if (fgets(line, (int)cap, fp) == NULL)
        line[0] = '\0';
    fclose(fp);
    return 0;
}

bool GetRodTipPixelFromConfig(int *x, int *y)
{
    char line[128];
    *x = 0;
    *y = 0;
    if (ReadFirstLine(ROD_TIP_PIXEL_FILE, line, sizeof(line)) != 0) {
        perror("open InsParaConfig\r\n");
        return false;
    }
    sscanf(line, "RodTipPixel:%d,%d", x, y);
    return true;
}

static bool FitsPixel(int v)
{
    return v >= 0 && v <= 0xFFFF;
}

// The pixels are read as ints and checked before they go into the 16-bit
// fields: "%d" straight into a uint16_t would write past it.
int GetCameraAndLaserParaConfig2(LaserCalibrationAngle *out)
{
    char line[256];
    if (ReadFirstLine(CAMERA_LASER_PARA_FILE, line, sizeof(line)) != 0) {
        perror("open InsParaConfig\r\n");
        return -1;
    }
    double ax = 0, ay = 0, d = 0;
    int px = 0, py = 0;
    sscanf(line, "CameraAndLaserPara:%lf,%lf,%lf,%d,%d", &ax, &ay, &d, &px, &py);
    // Tested before the first write to out, so a refused pixel such as 65536 leaves the caller's
    // old values whole.
    if (!FitsPixel(px) || !FitsPixel(py))
        return -1;
    out->AngleX = ax;
    out->AngleY = ay;
    out->LaserPos.D = d;
    out->LaserPos.X = (uint16_t)px;
    out->LaserPos.Y = (uint16_t)py;
    return 0;
}

// fmt must hold two %lf conversions and v two doubles; v stays untouched when the file cannot be
// opened.
static int ReadTwo(const char *path, const char *fmt, double *v)
{
    char line[128];
    if (ReadFirstLine(path, line, sizeof(line)) != 0)
        return -1;
    v[0] = 0;
    v[1] = 0;
    sscanf(line, fmt, &v[0], &v[1]);
    return 0;
}

int GetLaserAngleConfig(double *angle)
{
    if (ReadTwo(LASER_ANGLE_FILE, "LaserAngle:%lf,%lf", angle) != 0) {
        perror("open LaserConfig\r\n");
        return 255;
    }
    return 0;
}

int GetPoleXYFromFile(double *pole)
{
    if (ReadTwo(POLE_XY_FILE, "PoleXY:%lf,%lf", pole) != 0) {
        printf("get Pole_X&Pole_Y err!!!\r");
        return -1;
    }
    return 0;
}
