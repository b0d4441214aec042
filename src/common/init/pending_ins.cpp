#include "common/init/pending_ins.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "platform/platform.h"


uint8_t InsRTK_sw;
std::atomic<uint8_t> insrtk_msg_encode_ok{0};
std::atomic<uint8_t> ins_debug{0};

void GetInsTime(GpsPPSTime_S *out)
{
    GetPpsGpsTimeBySystem(out);
}


// until insfeed lands
std::atomic<int> INSFake{0};
IMUSensorState IMUSenSt;
std::atomic<uint8_t> IMUUsingStat{0};
static pthread_mutex_t g_pending_ins_lock = PTHREAD_MUTEX_INITIALIZER;
static SAMPLE_RECORD g_pending_sample;
static int g_pending_record_fd = -1;
static double g_pending_target[3];

void InsSampleRecordGet(SAMPLE_RECORD *out)
{
    pthread_mutex_lock(&g_pending_ins_lock);
    *out = g_pending_sample;
    pthread_mutex_unlock(&g_pending_ins_lock);
}

int InsSampleRecordStep(uint32_t to)
{
    pthread_mutex_lock(&g_pending_ins_lock);
    int ok = to >= 1 && to <= 3 && g_pending_sample.UsingState == to - 1;
    if (ok) {
        g_pending_sample.UsingState = to;
        IMUUsingStat |= (uint8_t)(1u << (to - 1));
    }
    pthread_mutex_unlock(&g_pending_ins_lock);
    return ok ? 0 : -1;
}

void InsSampleRecordSetSample(uint32_t flag)
{
    pthread_mutex_lock(&g_pending_ins_lock);
    g_pending_sample.SampleFlag = flag;
    pthread_mutex_unlock(&g_pending_ins_lock);
}

int InsrtkDebugRecordOpen(const char *path)
{
    pthread_mutex_lock(&g_pending_ins_lock);
    int r = 1;
    if (g_pending_record_fd < 0) {
        g_pending_record_fd = PlatOpen(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        r = g_pending_record_fd < 0 ? -1 : 0;
    }
    int err = errno;
    pthread_mutex_unlock(&g_pending_ins_lock);
    errno = err;
    return r;
}

int InsrtkDebugRecordClose(void)
{
    pthread_mutex_lock(&g_pending_ins_lock);
    int fd = g_pending_record_fd;
    g_pending_record_fd = -1;
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    pthread_mutex_unlock(&g_pending_ins_lock);
    return fd < 0 ? -1 : 0;
}

void SetVisualTargetPoint(const double p[3])
{
    pthread_mutex_lock(&g_pending_ins_lock);
    memcpy(g_pending_target, p, sizeof(g_pending_target));
    pthread_mutex_unlock(&g_pending_ins_lock);
}

void GetVisualTargetPoint(double p[3])
{
    pthread_mutex_lock(&g_pending_ins_lock);
    memcpy(p, g_pending_target, sizeof(g_pending_target));
    pthread_mutex_unlock(&g_pending_ins_lock);
}

void InsFeedStandInReset(void)
{
    InsrtkDebugRecordClose();
    pthread_mutex_lock(&g_pending_ins_lock);
    memset(&g_pending_sample, 0, sizeof(g_pending_sample));
    memset(g_pending_target, 0, sizeof(g_pending_target));
    pthread_mutex_unlock(&g_pending_ins_lock);
    INSFake = 0;
    IMUUsingStat = 0;
    IMUSenSt.ColibStat = 0;
}
static std::atomic<int> s_laser_angle_est{LASER_ANGLE_EST_OFF};
void SetLaserAngleEstStatus(int s) { s_laser_angle_est = s; }
int GetLaserAngleEstStatus(void) { return s_laser_angle_est; }
