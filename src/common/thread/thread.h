// The two tables of threads that run for the life of the process.
#ifndef COMMON_THREAD_THREAD_H
#define COMMON_THREAD_THREAD_H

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

#endif
