// The raw GNSS data file of "set gnssdata save".
#ifndef GNSS_GNSS_DATA_FILE_H
#define GNSS_GNSS_DATA_FILE_H

#include <stdint.h>

void SaveToGnssDataFd(const uint8_t *data, int len);

#endif
