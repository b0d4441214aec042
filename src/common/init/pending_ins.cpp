#include "common/init/pending_ins.h"

uint8_t INSSRTK_VER = 4;

uint8_t InsRTK_sw;
std::atomic<uint8_t> insrtk_mode{ROD};
std::atomic<uint8_t> insrtk_msg_encode_ok{0};
std::atomic<uint8_t> ins_debug{0};

void GetInsTime(GpsPPSTime_S *out)
{
    GetPpsGpsTimeBySystem(out);
}


// until insfeed lands
IMUSensorState IMUSenSt = {0, 0, {-1}};
static std::atomic<int> s_laser_angle_est{LASER_ANGLE_EST_OFF};
void SetLaserAngleEstStatus(int s) { s_laser_angle_est = s; }
int GetLaserAngleEstStatus(void) { return s_laser_angle_est; }
