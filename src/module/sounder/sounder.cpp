// Until the sounder protocols are in, no sounder is ever detected.
#include "module/sounder/sounder.h"

#include <atomic>

static std::atomic<uint8_t> s_sounder_type{SOUNDER_NONE};
double g_current_depth;

void SetSounderType(uint8_t type)
{
    s_sounder_type = type;
}

uint8_t GetSounderType(void)
{
    return s_sounder_type;
}

uint8_t GetSounderFeature(void)
{
    return 0;
}
