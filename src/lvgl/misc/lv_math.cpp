/*
 * Integer-facing maths helpers; the trigonometry is computed in double and rounded.
 */
#include "lv_math.h"

#include <math.h>
#include <stdlib.h>

int16_t lv_trigo_sin(int16_t angle)
{
    // % keeps the sign: -90 stays -90 and becomes 270 below.
    int a = angle % 360;
    if (a < 0) a += 360;
    return (int16_t)lround(sin(a * M_PI / 180.0) * LV_TRIGO_SIN_MAX);
}

int16_t lv_trigo_cos(int16_t angle) { return lv_trigo_sin((int16_t)(angle + 90)); }

uint16_t lv_atan2(int x, int y)
{
    double deg = atan2((double)y, (double)x) * 180.0 / M_PI;
    if (deg < 0) deg += 360.0;
    // 359.6 rounds to 360, which must wrap to 0.
    int r = (int)lround(deg);
    return (uint16_t)(r >= 360 ? r - 360 : r);
}

int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out)
{
    // These four tests clamp x for rising and falling input ranges. Equal input bounds always
    // return here, so the division never sees 0.
    if (max_in >= min_in && x >= max_in) return max_out;
    if (max_in >= min_in && x <= min_in) return min_out;
    if (max_in <= min_in && x <= max_in) return max_out;
    if (max_in <= min_in && x >= min_in) return min_out;
    return (int32_t)(((int64_t)(x - min_in) * (max_out - min_out)) / (max_in - min_in) + min_out);
}

// Squares base once per exponent bit: 3^5 multiplies in 3, then 81. An exponent of 0 or below
// gives 1.
int64_t lv_pow(int64_t base, int8_t exp)
{
    int64_t result = 1;
    while (exp > 0) {
        if (exp & 1) result *= base;
        exp >>= 1;
        base *= base;
    }
    return result;
}

uint32_t lv_rand(uint32_t min, uint32_t max)
{
    // Fixed seed: the sequence repeats on each program start.
    static uint32_t a = 0x1234ABCD;
    a ^= a << 13;
    a ^= a >> 17;
    a ^= a << 5;
    return (a % (max - min + 1)) + min;
}
