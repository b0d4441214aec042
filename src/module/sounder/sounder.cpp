// Until the sounder protocols are in, no sounder is ever detected.
#include "module/sounder/sounder.h"

#include <pthread.h>

#include <atomic>

static std::atomic<uint8_t> s_sounder_type{SOUNDER_NONE};
static double g_current_depth; // under s_depth_mutex
static pthread_mutex_t s_depth_mutex = PTHREAD_MUTEX_INITIALIZER;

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

void SetCurrentDepth(double depth)
{
    pthread_mutex_lock(&s_depth_mutex);
    g_current_depth = depth;
    pthread_mutex_unlock(&s_depth_mutex);
}

double GetCurrentDepth(void)
{
    pthread_mutex_lock(&s_depth_mutex);
    double d = g_current_depth;
    pthread_mutex_unlock(&s_depth_mutex);
    return d;
}
