// The product table and the fitted hardware of the identified product.
#ifndef COMMON_CONFIG_PRODUCT_H
#define COMMON_CONFIG_PRODUCT_H

#include <stdint.h>

typedef enum {
    NULL_DEV = 0,
    VKP47_BOARD = 1,
    VHQ31_BOARD = 2,
    VKP52_BOARD = 3,
    DEV_MAX_UNM = 4,
} DevType_num;

void DevDetect(void);
int GetDevType(void);
uint8_t DevCheckRadio(void);
uint8_t DevCheckNet(void);
uint8_t DevInsType(void);

#endif
