/*
 * Starts the process's worker threads detached, counts them instead of joining them, and can ask
 * them all to end. Both tables go row by row through CreateFuncThread to StartWorkThread, whose
 * wrapper WorkThreadMain lowers the count when the thread function returns. A stop raises an
 * atomic flag for loops that test it, makes an eventfd readable for those that poll, and calls the
 * registered wakers for those blocked on conditions. It then waits for the count to reach zero and
 * lowers flag and eventfd again, so threads can be started anew.
 */
#include "common/thread/thread.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

#include "analysis/analysis.h"
#include "analysis/com1relay.h"
#include "analysis/gnssdata.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/pending.h"
#include "common/message/sysdiymsg.h"
#include "common/interrupt/interrupt.h"
#include "common/time/timer.h"
#include "module/battery/battery.h"
#include "module/datacall/datacall.h"
#include "module/bt/bt.h"
#include "module/imu/imu.h"
#include "module/oled/oled.h"
#include "module/radio/extradio.h"
#include "module/wifi/wifi.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "protocol/software_protocol/tcp.h"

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

// The bound comes from thread.h and has to equal the number of rows. Too small does not compile;
// too large leaves zeroed rows at the end, whose NULL function would be started as a thread. The
// same function may appear in several rows and is then told apart by its argument alone.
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

// ---- work threads ---------------------------------------------------------------

#define STOP_WAKERS_MAX 8

// Guards s_work_running and the waker list with its count; the stop flag is atomic and is read
// without it.
static pthread_mutex_t s_work_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_work_ended = PTHREAD_COND_INITIALIZER;
static int s_work_running;
static std::atomic<bool> s_stopping{false};
static void (*s_wakers[STOP_WAKERS_MAX])(void);
static int s_waker_count;
// Opened once on first use and kept open, so the same descriptor serves repeated stops and may
// stay in a loop's poll set.
static int s_stop_fd = -1;
static pthread_once_t s_stop_once = PTHREAD_ONCE_INIT;

// Heap block that carries function and argument into the new thread; WorkThreadMain frees it, or
// StartWorkThread does when the creation fails.
typedef struct {
    void *(*fn)(void *);
    void *arg;
} WorkStart;

static void StopFdOpen(void)
{
    // Nonblocking, so that draining the counter after a stop cannot hang when it is already zero.
    s_stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

int WorkThreadsStopFd(void)
{
    pthread_once(&s_stop_once, StopFdOpen);
    return s_stop_fd;
}

bool WorkThreadsStopping(void)
{
    return s_stopping.load(std::memory_order_acquire);
}

static void *WorkThreadMain(void *p)
{
    // Copied and freed before the function runs, because that function may not return for the life
    // of the process.
    WorkStart start = *(WorkStart *)p;
    free(p);
    // A thread function has to end by returning. With pthread_exit the lines below would be
    // skipped, the count would stay too high and StopWorkThreads would wait forever.
    void *ret = start.fn(start.arg);
    pthread_mutex_lock(&s_work_mutex);
    s_work_running--;
    pthread_cond_broadcast(&s_work_ended);
    pthread_mutex_unlock(&s_work_mutex);
    return ret;
}

int StartWorkThread(void *(*fn)(void *), void *arg, size_t stack_size)
{
    WorkStart *start = (WorkStart *)malloc(sizeof(*start));
    if (start == NULL)
        return -1;
    start->fn = fn;
    start->arg = arg;
    WorkThreadsStopFd(); // ready before any loop polls it
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size);
    // Nobody joins a work thread: one that ends gives its stack back itself.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_mutex_lock(&s_work_mutex);
    // Counted before the thread exists: one that ends at once would otherwise lower the count
    // before it was raised, and a stop in between could miss it.
    s_work_running++;
    pthread_mutex_unlock(&s_work_mutex);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, WorkThreadMain, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        free(start);
        pthread_mutex_lock(&s_work_mutex);
        s_work_running--;
        pthread_mutex_unlock(&s_work_mutex);
        return -1;
    }
    return 0;
}

int WorkThreadsRunning(void)
{
    pthread_mutex_lock(&s_work_mutex);
    int n = s_work_running;
    pthread_mutex_unlock(&s_work_mutex);
    return n;
}

// Registering the same function again adds nothing, so a thread may do it on each start. The list
// survives a stop.
void WorkThreadsOnStop(void (*wake)(void))
{
    pthread_mutex_lock(&s_work_mutex);
    bool known = false;
    for (int i = 0; i < s_waker_count; i++)
        known = known || s_wakers[i] == wake;
    if (!known && s_waker_count < STOP_WAKERS_MAX)
        s_wakers[s_waker_count++] = wake;
    pthread_mutex_unlock(&s_work_mutex);
}

int MonotonicCondInit(pthread_cond_t *cond)
{
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        return -1;
    int rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(cond, &attr) == 0 ? 0 : -1;
    pthread_condattr_destroy(&attr);
    return rc;
}

void MonotonicDeadline(struct timespec *out, unsigned ms)
{
    clock_gettime(CLOCK_MONOTONIC, out);
    out->tv_sec += ms / 1000;
    out->tv_nsec += (long)(ms % 1000) * 1000000L;
    // One carry is enough, as both parts are below one second. At 10.7 s with ms 1500 the sums are
    // 11 s and 1200000000 ns, which become 12 s and 200000000 ns.
    if (out->tv_nsec >= 1000000000L) {
        out->tv_sec++;
        out->tv_nsec -= 1000000000L;
    }
}

// The flag, not the result of poll, decides the return value. A signal restarts the wait with the
// full ms, so the pause can last longer than asked but is not cut short by it.
int WorkThreadPause(unsigned ms)
{
    struct pollfd p = {WorkThreadsStopFd(), POLLIN, 0};
    if (!WorkThreadsStopping()) {
        while (poll(&p, 1, (int)ms) < 0 && errno == EINTR) {
        }
    }
    return WorkThreadsStopping() ? -1 : 0;
}

// Must not be called from a work thread: it would be waiting for its own count to drop.
void StopWorkThreads(void)
{
    int fd = WorkThreadsStopFd();
    // Set before the eventfd is written, so a loop woken by the descriptor already finds the flag
    // up when it tests it.
    s_stopping.store(true, std::memory_order_release);
    uint64_t one = 1;
    ssize_t w = write(fd, &one, sizeof(one));
    (void)w;
    pthread_mutex_lock(&s_work_mutex);
    int n = s_waker_count;
    void (*wakers[STOP_WAKERS_MAX])(void);
    // The list is copied so that the wakers run without s_work_mutex. They take their waiters'
    // locks, and a waiter holding such a lock may itself need s_work_mutex, which would deadlock.
    for (int i = 0; i < n; i++)
        wakers[i] = s_wakers[i];
    pthread_mutex_unlock(&s_work_mutex);
    for (int i = 0; i < n; i++)
        wakers[i]();
    pthread_mutex_lock(&s_work_mutex);
    while (s_work_running > 0)
        pthread_cond_wait(&s_work_ended, &s_work_mutex);
    pthread_mutex_unlock(&s_work_mutex);
    uint64_t v;
    // Reading resets the counter, and the descriptor is no longer readable. It waits until the
    // last thread has ended, since an earlier reset could hide the stop from a loop that had not
    // polled yet.
    ssize_t r = read(fd, &v, sizeof(v));
    (void)r;
    s_stopping.store(false, std::memory_order_release);
}

int CreateFuncThread(const WorkThreadInfo *row)
{
    if (StartWorkThread(row->work_thread, row->arg, (size_t)row->thread_size) != 0) {
        printf("Create thread:%p failed!\r\n", (void *)row->work_thread);
        return -1;
    }
    return 0;
}

// A row that fails to start is reported by CreateFuncThread and skipped; the remaining rows are
// still started.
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
