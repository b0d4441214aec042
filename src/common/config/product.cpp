#include "common/config/product.h"

void DevDetect(void)
{
}

int GetDevType(void)
{
    return NULL_DEV;
}

uint8_t DevCheckRadio(void)
{
    return 0;
}

uint8_t DevCheckNet(void)
{
    return 0;
}

uint8_t DevInsType(void)
{
    return 0;
}
