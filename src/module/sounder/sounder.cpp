// Until the sounder protocols are in, no sounder is ever detected.
#include "module/sounder/sounder.h"

#include <pthread.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "module/battery/battery.h"
#include "protocol/hardware_protocol/uart/uart.h"

// Keeps the sounder type and the latest depth, and runs a detached thread that sends two queries
// to a UART each round. The rounds end once a type is set, the external supply status is no longer
// 1, or a stop is requested. StartSounderProbe marks the probe as running before creating the
// thread, and the thread clears that mark on leaving, which StopSounderProbe waits for.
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

// ---- detection ---------------------------------------------------------------

#define SOUNDER_PROBE_STACK (128 * 1024)

static pthread_mutex_t s_probe_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_probe_cond;
static pthread_once_t s_probe_once = PTHREAD_ONCE_INIT;
// Changed under s_probe_mutex; read without it by SounderProbeRunning.
static std::atomic<int> s_probe_running{0};
static int s_probe_stop;    // under s_probe_mutex

static void ProbeCondInit(void)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must match the clock that the probe thread reads for its deadline, or the timed wait would
    // end at the wrong moment.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&s_probe_cond, &attr);
    pthread_condattr_destroy(&attr);
}

// Call with s_probe_mutex held, as it reads s_probe_stop.
static int ProbeGoesOn(void)
{
    return !s_probe_stop && GetSounderType() == SOUNDER_NONE && GetExtPowerSupplyStatus() == 1;
}

static void ProbeSend(void)
{
    Write_Msg_To_Uart(&LemoRadioCOM1Info, SOUNDER_QUERY_SONAR, (int)strlen(SOUNDER_QUERY_SONAR));
    Write_Msg_To_Uart(&LemoRadioCOM1Info, SOUNDER_QUERY_SIC, (int)strlen(SOUNDER_QUERY_SIC));
}

void *SendSounderTypeCmdThread(void *)
{
    pthread_once(&s_probe_once, ProbeCondInit);
    // Forgets an earlier result, which would otherwise end the loop before the first query.
    SetSounderType(SOUNDER_NONE);
    pthread_mutex_lock(&s_probe_mutex);
    while (ProbeGoesOn()) {
        // Start and stop callers need not wait for the UART writes. A stop set meanwhile is not
        // lost, because the flag is tested again before sleeping.
        pthread_mutex_unlock(&s_probe_mutex);
        ProbeSend();
        pthread_mutex_lock(&s_probe_mutex);
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        // Whole seconds only: 2500 ms would give 2 s.
        until.tv_sec += SOUNDER_PROBE_MS / 1000;
        // Woken early only by a stop; the supply and the type are looked at
        // again before each round.
        while (!s_probe_stop && pthread_cond_timedwait(&s_probe_cond, &s_probe_mutex, &until) == 0) {
        }
    }
    s_probe_running = 0;
    pthread_cond_broadcast(&s_probe_cond);
    pthread_mutex_unlock(&s_probe_mutex);
    return NULL;
}

int StartSounderProbe(void)
{
    pthread_once(&s_probe_once, ProbeCondInit);
    pthread_mutex_lock(&s_probe_mutex);
    if (s_probe_running) {
        pthread_mutex_unlock(&s_probe_mutex);
        return 0;
    }
    // Set before the thread exists, so a second start returns 0 without creating another.
    s_probe_running = 1;
    s_probe_stop = 0;
    pthread_mutex_unlock(&s_probe_mutex);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, SOUNDER_PROBE_STACK);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, SendSounderTypeCmdThread, NULL);
    pthread_attr_destroy(&attr);
    if (rc == 0)
        return 0;
    // No thread exists to clear the mark, and later starts would return 0 with nothing running.
    pthread_mutex_lock(&s_probe_mutex);
    s_probe_running = 0;
    pthread_mutex_unlock(&s_probe_mutex);
    return -1;
}

// Waits for the running thread to leave, so the next start cannot find it
// still winding down.
void StopSounderProbe(void)
{
    // A stop may come before any start, and the condition must be initialised by then.
    pthread_once(&s_probe_once, ProbeCondInit);
    pthread_mutex_lock(&s_probe_mutex);
    s_probe_stop = 1;
    pthread_cond_broadcast(&s_probe_cond);
    // Returns at once when no probe runs. The probe thread must not call this, as it would wait
    // for itself.
    while (s_probe_running)
        pthread_cond_wait(&s_probe_cond, &s_probe_mutex);
    pthread_mutex_unlock(&s_probe_mutex);
}

int SounderProbeRunning(void)
{
    return s_probe_running;
}
