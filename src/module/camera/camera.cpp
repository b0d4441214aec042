/*
 * Passes camera command lines from the threads that receive them to the main loop through a
 * fixed-size queue. CameraOrderAnalysis copies a line in and wakes the loop, and CameraOrderPoll
 * takes one out and hands it to CameraOrderHandle. InitCamConfig has to run first: until then
 * lines are refused and polling finds nothing.
 */
#include "module/camera/camera.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "common/init/init.h"
#include "platform/platform.h"
#include "tools/log/log.h"

QueueType g_CamOrderQueue;
static CamOrderElement s_cam_order_buf[CAM_ORDER_QUEUE_LEN];
static int s_cam_queue_ready;

// No camera is found until the media stack is in place.
int GetCameraFeatureFound(void)
{
    return 0;
}

void InitCamConfig(void)
{
    int found = GetCameraFeatureFound();
    LogWrite(LOG_INFO, "camerafeature = %d \r\n", found);
    InitQueue(&g_CamOrderQueue, s_cam_order_buf, CAM_ORDER_QUEUE_LEN, sizeof(CamOrderElement));
    // Raised only after InitQueue, since the push and pop paths take this flag as proof that the
    // queue is set up.
    s_cam_queue_ready = 1;
    struct stat st;
    if (PlatStat("/userdata/video", &st) != 0)
        PlatMkdir("/userdata/video", 0700);
}

void CamOrderReset(void)
{
    if (s_cam_queue_ready)
        ClearQueue(&g_CamOrderQueue);
    s_cam_queue_ready = 0;
}

int CameraOrderAnalysis(char *line, int len, Source_E source)
{
    if (!s_cam_queue_ready || line == NULL || len < 0)
        return -1;
    CamOrderElement e;
    memset(&e, 0, sizeof(e));
    // Longer text is cut: 3000 bytes become 2047, and the zeroed last byte of data ends the
    // string.
    e.length = (uint32_t)(len < CAM_ORDER_TEXT_MAX - 1 ? len : CAM_ORDER_TEXT_MAX - 1);
    e.source = (uint32_t)source;
    memcpy(e.data, line, e.length);
    if (PushDataToQueue(&g_CamOrderQueue, &e) != 0)
        return -1;
    MainLoopWake();
    return 0;
}

// The camera decoder: nothing to do while no camera is fitted.
static void DecodeCameraOrder(char *text, int len, int source)
{
}

int CameraOrderHandle(char *text, int len, int source)
{
    static const char row[] = "set camera";
    // Prefix match without regard to case: "SET CAMERA 1" passes, while fewer than 10 characters
    // fail before the compare.
    if (len >= (int)sizeof(row) - 1 && strncasecmp(text, row, sizeof(row) - 1) == 0) {
        DecodeCameraOrder(text, len, source);
        printf("\r\nOrder Analysis Succeed!\r");
        return 0;
    }
    printf("\r\n***Undefined command:%s***\r\n", text);
    return 1;
}

int CameraOrderPoll(void)
{
    if (!s_cam_queue_ready)
        return 0;
    static CamOrderElement e;
    if (PopDataByQueue(&g_CamOrderQueue, &e) != 0)
        return 0;
    // CameraOrderHandle may print the text with %s, so it must end inside data.
    e.data[e.length < CAM_ORDER_TEXT_MAX ? e.length : CAM_ORDER_TEXT_MAX - 1] = '\0';
    CameraOrderHandle(e.data, (int)e.length, (int)e.source);
    return 1;
}
