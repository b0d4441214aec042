#include "common/init/pending_ins.h"


pthread_mutex_t InsMsgMutex = PTHREAD_MUTEX_INITIALIZER;
uint8_t MSG5003_VER = 2;

MSGTiltCompensationparabDATA CmptMsgPara;
uint8_t m5003para[M5003_PAYLOAD_LEN];
Mes177Info M177info;
Mes178Info M178info;
uint8_t M5002info[M5002_PAYLOAD_LEN];
uint8_t M5005info[M5005_PAYLOAD_LEN];
Mes5009Info M5009info;

uint8_t InsRTK_sw;
std::atomic<uint8_t> ins_debug{0};


// until insmsg lands
void EncodeInsrtkMsg2Buf(NAVI_STATE_OUT *) {}
