#pragma once
#include "lv_types.h"

#define LV_MIN(a, b) ((a) < (b) ? (a) : (b))
#define LV_MAX(a, b) ((a) > (b) ? (a) : (b))
#define LV_CLAMP(min, val, max) (LV_MAX(min, (LV_MIN(val, max))))
#define LV_ABS(x) ((x) > 0 ? (x) : (-(x)))
#define LV_TRIGO_SHIFT 15
#define LV_TRIGO_SIN_MAX 32767

/* Sine of an angle in degrees, scaled to +-32767. */
int16_t lv_trigo_sin(int16_t angle);
int16_t lv_trigo_cos(int16_t angle);
/* Angle of (x, y) in degrees, 0..359. */
uint16_t lv_atan2(int x, int y);
int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out);
int64_t lv_pow(int64_t base, int8_t exp);
uint32_t lv_rand(uint32_t min, uint32_t max);
