// Camera commands: queued by the command threads, run by the main loop.
#ifndef MODULE_CAMERA_CAMERA_H
#define MODULE_CAMERA_CAMERA_H

#include <stdint.h>

#include "analysis/orderanalysis/orderanalysis.h"
#include "tools/msg_process/msg_process.h"

#define CAM_ORDER_QUEUE_LEN 20
#define CAM_ORDER_TEXT_MAX 2048

typedef struct {
    uint32_t length;
    uint32_t source; // Source_E
    char data[CAM_ORDER_TEXT_MAX];
} CamOrderElement;

extern QueueType g_CamOrderQueue;

void InitCamConfig(void);
int GetCameraFeatureFound(void);
int CameraOrderAnalysis(char *line, int len, Source_E source);
int CameraOrderHandle(char *text, int len, int source);
// One queued camera command per main-loop pass.
int CameraOrderPoll(void);
// Back to the state at process start: no queue, camera commands refused
// until InitCamConfig.
void CamOrderReset(void);

#endif
