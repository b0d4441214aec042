#include "gnss/gnss_data_file.h"

// No data file is open until the data-save commands exist.
void SaveToGnssDataFd(const uint8_t *data, int len)
{
}
