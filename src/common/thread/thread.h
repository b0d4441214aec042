// The two tables of threads that run for the life of the process.
#ifndef COMMON_THREAD_THREAD_H
#define COMMON_THREAD_THREAD_H

#include <pthread.h>
#include <time.h>
#include <stddef.h>
#include <stdint.h>

typedef struct tag_WorkThreadInfo_s {
    void *(*work_thread)(void *);
    void *arg;
    int32_t thread_size;
} WorkThreadInfo;

#define PREPARE_THREAD_ROWS 15
#define ALL_THREAD_ROWS 23

extern const WorkThreadInfo prepare_work_thread[PREPARE_THREAD_ROWS];
extern const WorkThreadInfo all_work_thread[ALL_THREAD_ROWS];

int CreateFuncThread(const WorkThreadInfo *row);
void CreatePrepareWorkThread(void);
void CreateAllWorkThread(void);

// Starts fn(arg) detached with the given stack and counts it while it runs.
// 0 or -1.
int StartWorkThread(void *(*fn)(void *), void *arg, size_t stack_size);

// On the unit the work threads run for the life of the process. Tests end
// the ones they started: StopWorkThreads asks them to end, wakes their waits
// and returns once none is left; after it threads may be started again.
void StopWorkThreads(void);
// The loops' test: true while a stop is asked.
bool WorkThreadsStopping(void);
// Readable while a stop is asked: loops that poll add it to their set.
int WorkThreadsStopFd(void);
// A pause of ms of real time that a stop cuts short; -1 when stopping.
int WorkThreadPause(unsigned ms);
// Initialises a condition whose timed waits run on CLOCK_MONOTONIC, so a
// setting of the wall clock never stretches or cuts them. 0 or -1.
int MonotonicCondInit(pthread_cond_t *cond);
// The CLOCK_MONOTONIC time ms from now, for the timed waits of such conditions.
void MonotonicDeadline(struct timespec *out, unsigned ms);
// Wake-up for waits that do not poll (condition variables); the wake takes
// the waiters' lock, so a waiter that tested the flag under it is woken.
void WorkThreadsOnStop(void (*wake)(void));
// Threads started with StartWorkThread that have not ended yet.
int WorkThreadsRunning(void);

#endif
