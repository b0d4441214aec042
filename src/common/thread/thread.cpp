#include "common/thread/thread.h"

#include <pthread.h>
#include <stdio.h>

#include "analysis/analysis.h"
#include "analysis/com1relay.h"
#include "analysis/gnssdata.h"
#include "common/init/pending.h"
#include "common/interrupt/interrupt.h"
#include "common/time/timer.h"
#include "module/bt/bt.h"
#include "module/imu/imu.h"
#include "protocol/hardware_protocol/uart/uart.h"

#define STACK_256K 262144
#define STACK_1M 1048576
#define STACK_4M 4194304

// Started before the product is known: the USB command thread must already
// run so an unprovisioned unit can be provisioned.
const WorkThreadInfo prepare_work_thread[PREPARE_THREAD_ROWS] = {
    {UartReadHandleThread, &UsbVirtualUartInfo, STACK_256K},
    {OrderHandleThread, &UsbVirtualUartInfo, STACK_1M},
    {UartReadHandleThread, &GNSSCOM1Info, STACK_256K},
    {UartReadHandleThread, &GNSSCOM2Info, STACK_256K},
    {GnssCom1TransparentThread, &GNSSCOM1Info, STACK_256K},
    {UartReadHandleThread, &ImuUart1Info, STACK_256K},
    {ImuUart1OrderHandleThread, &ImuUart1Info, STACK_256K},
    {UsbChargeDetThread, NULL, STACK_256K},
    {GpioCtrlHandleThread, NULL, STACK_256K},
    {BatteryHandleThread, NULL, STACK_256K},
    {QuickChargeThread, NULL, STACK_256K},
    {OLED_Thread, NULL, STACK_4M},
    {Send904MsgToLcdThread, NULL, STACK_256K},
    {TimerCountThread, NULL, STACK_256K},
    {TimerControlThread, NULL, STACK_256K},
};

const WorkThreadInfo all_work_thread[ALL_THREAD_ROWS] = {
    {BtServiceThread, NULL, STACK_256K},
    {WifiBtMessageHandleThread, NULL, STACK_256K},
    {UartReadHandleThread, &RadioLcdUartInfo, STACK_256K},
    {GnssCom2MessageHandleThread, NULL, STACK_256K},
    {OrderHandleThread, &BtUartInfo, STACK_256K},
    {InsRtkHandleThread, NULL, STACK_256K},
    {RecordHandleThread, NULL, STACK_256K},
    {OrderHandleThread, &RadioLcdUartInfo, STACK_256K},
    {UartReadHandleThread, &LemoRadioCOM1Info, STACK_256K},
    {OrderHandleThread, &LemoRadioCOM1Info, STACK_256K},
    {WifiThread, NULL, STACK_256K},
    {LaserThread, NULL, STACK_256K},
    {HallKeyHandleThread, NULL, STACK_256K},
    {InterruptThread, NULL, STACK_256K},
    {KeyInterruptTimerHandleThread, NULL, STACK_256K},
    {SqlModelThread, NULL, STACK_256K},
    {MessageManageThread, NULL, STACK_256K},
    {TcpManageThread, NULL, STACK_256K},
    {NtripWorkThread, NULL, STACK_256K},
    {SimCardDetectThread, NULL, STACK_256K},
    {ExtraRadioSendThread, NULL, STACK_256K},
    {UartReadHandleThread, &ImuUart3Info, STACK_256K},
    {OrderHandleThread, &ImuUart3Info, STACK_256K},
};

int CreateFuncThread(const WorkThreadInfo *row)
{
    pthread_attr_t attr;
    pthread_t tid;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, (size_t)row->thread_size);
    int rc = pthread_create(&tid, &attr, row->work_thread, row->arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        printf("Create thread:%p failed!\r\n", (void *)row->work_thread);
        return -1;
    }
    return 0;
}

static void CreateTable(const WorkThreadInfo *rows, int n)
{
    for (int i = 0; i < n; i++)
        CreateFuncThread(&rows[i]);
}

void CreatePrepareWorkThread(void)
{
    CreateTable(prepare_work_thread, PREPARE_THREAD_ROWS);
}

void CreateAllWorkThread(void)
{
    CreateTable(all_work_thread, ALL_THREAD_ROWS);
}
