/*
 * Passes work between threads through a linked list of heap messages and a ring of fixed-size
 * slots, both guarded by a mutex. A list put appends under the lock and signals the list's
 * condition; puts and pushes then notify an optional MsgWaiter once the queue is unlocked. The
 * ring has no condition of its own, so reading an empty one fails at once. A consumer of several
 * queues must read the waiter's count first, try the queues next and wait on that count last, or
 * it can miss a wake-up. List elements change owner on the way, while ring elements are copied in
 * and out.
 */
#include "tools/msg_process/msg_process.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// ---- shared wake-up -----------------------------------------------------------

int MsgWaiterInit(MsgWaiter *w)
{
    if (w == NULL || pthread_mutex_init(&w->mutex, NULL) != 0)
        return -1;
    // A failure here undoes the mutex, so -1 means nothing is left to destroy.
    if (pthread_cond_init(&w->cond, NULL) != 0) {
        pthread_mutex_destroy(&w->mutex);
        return -1;
    }
    w->events = 0;
    return 0;
}

// No thread may still wait on w, and no queue may still hold it, because a later put would lock a
// destroyed mutex.
void MsgWaiterDestroy(MsgWaiter *w)
{
    if (w == NULL)
        return;
    pthread_cond_destroy(&w->cond);
    pthread_mutex_destroy(&w->mutex);
}

void MsgWaiterSignal(MsgWaiter *w)
{
    if (w == NULL)
        return;
    pthread_mutex_lock(&w->mutex);
    // Counted under the lock, so a waiter that has just compared the count and is about to sleep
    // cannot miss the change.
    w->events++;
    pthread_mutex_unlock(&w->mutex);
    // After the unlock, so a woken waiter does not block on the lock at once.
    pthread_cond_broadcast(&w->cond);
}

// Take this count before trying the queues: a put that lands after the reading moves the count,
// and MsgWaiterWait then returns at once. Reading it after the queues were found empty would hide
// a put made in between.
uint32_t MsgWaiterEvents(MsgWaiter *w)
{
    pthread_mutex_lock(&w->mutex);
    uint32_t n = w->events;
    pthread_mutex_unlock(&w->mutex);
    return n;
}

void MsgWaiterWait(MsgWaiter *w, uint32_t seen)
{
    pthread_mutex_lock(&w->mutex);
    // The loop absorbs spurious wake-ups. Testing for a difference rather than for a larger value
    // keeps it right when the counter wraps from 4294967295 to 0.
    while (w->events == seen)
        pthread_cond_wait(&w->cond, &w->mutex);
    pthread_mutex_unlock(&w->mutex);
}

// ---- blocking message list ------------------------------------------------

// Deadline for the condition variable. It waits on the kernel's monotonic
// clock, so the deadline must come from that clock too (not PlatMonoMs,
// which tests may replace).
static void msg_deadline(struct timespec *ts, int ms)
{
    clock_gettime(CLOCK_MONOTONIC, ts);
    // With ms = 2500 and a clock at 10 s and 700,000,000 ns, this gives 12 s and 1,200,000,000 ns;
    // the carry below turns that into 13 s and 200,000,000 ns. A nanosecond field of a full second
    // or more would make the timed wait fail with an error.
    ts->tv_sec += ms / 1000;
    ts->tv_nsec += (long)(ms % 1000) * 1000000L;
    if (ts->tv_nsec >= 1000000000L) {
        ts->tv_sec += 1;
        ts->tv_nsec -= 1000000000L;
    }
}

// Unlinks the oldest element; caller holds the lock and has checked num.
static tmsg_element *msg_take_first(msg_buffer *buf)
{
    tmsg_element *elm = buf->first;
    buf->first = elm->next;
    // put_msg_to_buffer tells an empty list by last, so a stale last would make it append to an
    // element that has already been handed out.
    if (buf->first == NULL)
        buf->last = NULL;
    buf->num--;
    elm->next = NULL;
    return elm;
}

static void msg_free_list(tmsg_element *elm)
{
    while (elm != NULL) {
        // Read before the element is freed, since next lives inside it.
        tmsg_element *next = elm->next;
        free_tmsg_element(elm);
        elm = next;
    }
}

// Builds the list in steps and undoes the finished ones on failure. The zeroed memory already
// stands for an empty list with no waiter attached, so only the lock, the condition and the
// function pointers need setting.
msg_buffer *msg_buffer_init(void)
{
    msg_buffer *buf = (msg_buffer *)calloc(1, sizeof(msg_buffer));
    if (buf == NULL) {
        printf("[ERROR]  init msg buffer failed!!  [line:%d] [%s]\n", __LINE__, __func__);
        return NULL;
    }
    pthread_condattr_t attr;
    int ok = pthread_condattr_init(&attr) == 0;
    if (ok) {
        // The condition must use the same clock as msg_deadline. It is created last in this chain,
        // so when ok is false there is no condition to destroy.
        ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
             pthread_cond_init(&buf->not_empty, &attr) == 0;
        pthread_condattr_destroy(&attr);
    }
    if (!ok) {
        free(buf);
        printf("[ERROR]  init msg buffer failed!!  [line:%d] [%s]\n", __LINE__, __func__);
        return NULL;
    }
    if (pthread_mutex_init(&buf->mutex, NULL) != 0) {
        pthread_cond_destroy(&buf->not_empty);
        free(buf);
        printf("[ERROR]  init msg buffer failed!!  [line:%d] [%s]\n", __LINE__, __func__);
        return NULL;
    }
    buf->put = put_msg_to_buffer;
    buf->get = get_msg_from_buffer;
    buf->get_timeout = get_msg_from_buffer_timeout;
    buf->clear = clear_msg_buffer;
    buf->sendmsg = send_msg_to_buffer;
    buf->sendmsgex = send_msg_to_buffer_ex;
    buf->dispose = dispose_msg_buffer;
    buf->getnum = get_msg_num;
    return buf;
}

// On success the list owns elm until a getter hands it to a receiver, who then frees it with
// free_tmsg_element. The element must not be in another list, because its next is overwritten.
int put_msg_to_buffer(msg_buffer *buf, tmsg_element *elm)
{
    if (buf == NULL || elm == NULL) {
        printf("[ERROR]  buf or elm is NULL  [line:%d] [%s]\n", __LINE__, __func__);
        return -1;
    }
    elm->next = NULL;
    pthread_mutex_lock(&buf->mutex);
    if (buf->last == NULL)
        buf->first = elm;
    else
        buf->last->next = elm;
    buf->last = elm;
    buf->num++;
    // Signalled on every put, not only on empty to non-empty, so a second
    // waiting receiver can never sleep past a pending element.
    pthread_cond_signal(&buf->not_empty);
    // The pointer is read under the list's lock but signalled after the unlock, so the two mutexes
    // are never held together here. The waiter must therefore outlive any put that may already
    // have picked it up, even after it was detached.
    MsgWaiter *w = buf->waiter;
    pthread_mutex_unlock(&buf->mutex);
    MsgWaiterSignal(w);
    return 0;
}

void msg_buffer_set_waiter(msg_buffer *buf, MsgWaiter *w)
{
    if (buf == NULL)
        return;
    pthread_mutex_lock(&buf->mutex);
    buf->waiter = w;
    pthread_mutex_unlock(&buf->mutex);
}

tmsg_element *get_msg_from_buffer(msg_buffer *buf, int block)
{
    if (buf == NULL) {
        printf("[ERROR]  buf is NULL  [line:%d] [%s]\n", __LINE__, __func__);
        return NULL;
    }
    pthread_mutex_lock(&buf->mutex);
    // Another receiver may take the element between the signal and this thread's return from the
    // wait, so num is tested again each time. There is no way out without an element: clearing the
    // list does not end the wait.
    while (buf->num <= 0)
        pthread_cond_wait(&buf->not_empty, &buf->mutex);
    tmsg_element *elm = msg_take_first(buf);
    pthread_mutex_unlock(&buf->mutex);
    return elm;
}

// The deadline is fixed once before the wait, so repeated wake-ups do not extend the total time. A
// zero or negative ms just polls.
tmsg_element *get_msg_from_buffer_timeout(msg_buffer *buf, int ms)
{
    if (buf == NULL) {
        printf("[ERROR]  buf is NULL  [line:%d] [%s]\n", __LINE__, __func__);
        return NULL;
    }
    tmsg_element *elm = NULL;
    if (ms <= 0) {
        // A look without a wait: no clock reading, no timed wait.
        pthread_mutex_lock(&buf->mutex);
        if (buf->num > 0)
            elm = msg_take_first(buf);
        pthread_mutex_unlock(&buf->mutex);
        return elm;
    }
    struct timespec deadline;
    msg_deadline(&deadline, ms);

    pthread_mutex_lock(&buf->mutex);
    // Keep waiting after a spurious wake-up; stop at the deadline or on any
    // error so a bad deadline cannot turn into a busy loop.
    int rc = 0;
    while (buf->num <= 0 && rc == 0)
        rc = pthread_cond_timedwait(&buf->not_empty, &buf->mutex, &deadline);
    // Decided by num and not by rc, so an element that arrives just as the wait times out is still
    // delivered.
    if (buf->num > 0)
        elm = msg_take_first(buf);
    pthread_mutex_unlock(&buf->mutex);
    return elm;
}

int send_msg_to_buffer(msg_buffer *buf, int msg, int ext, const void *data, int len)
{
    return send_msg_to_buffer_ex(buf, msg, ext, 0, 0, data, len);
}

// Builds an element with its own copy of the payload and hands it to put_msg_to_buffer. A len of
// 10000 is cut to 8192 and a negative one becomes 0, which keeps the conversions to size_t below
// in range. The caller keeps data and may reuse it after the return.
int send_msg_to_buffer_ex(msg_buffer *buf, int msg, int ext, int sub0, int sub1,
                          const void *data, int len)
{
    if (buf == NULL) {
        // Checked before allocating so nothing is left behind.
        printf("[ERROR]  buf or elm is NULL  [line:%d] [%s]\n", __LINE__, __func__);
        return -1;
    }
    if (len > MSG_BUFFER_MAX_DATA_LEN) {
        printf("[WARNING]  Data is truncated,which must less than %d!  [line:%d] [%s]\n",
               MSG_BUFFER_MAX_DATA_LEN, __LINE__, __func__);
        len = MSG_BUFFER_MAX_DATA_LEN;
    }
    if (len < 0)
        len = 0;

    // From here on buf and elm are both non-null, so the final put cannot refuse the element and
    // leak it.
    tmsg_element *elm = (tmsg_element *)calloc(1, sizeof(tmsg_element));
    if (elm == NULL) {
        printf("[ERROR]  new msg element failed!!  [line:%d] [%s]\n", __LINE__, __func__);
        return -1;
    }
    elm->msg = msg;
    elm->ext = ext;
    elm->sub0 = sub0;
    elm->sub1 = sub1;
    if (data != NULL) {
        // At least one byte so an empty payload still yields a non-null dt.
        elm->dt = (char *)malloc(len > 0 ? (size_t)len : 1);
        if (elm->dt == NULL) {
            free(elm);
            printf("[ERROR]  new element->dt failed!!  [line:%d] [%s]\n", __LINE__, __func__);
            return -1;
        }
        memcpy(elm->dt, data, (size_t)len);
        elm->dt_len = len;
    }
    // Without a payload dt_len stays 0 so no receiver reads through NULL.
    return put_msg_to_buffer(buf, elm);
}

int clear_msg_buffer(msg_buffer *buf)
{
    if (buf == NULL)
        return -1;
    pthread_mutex_lock(&buf->mutex);
    // The whole chain is detached under the lock and freed after it, so senders and receivers are
    // not held up by the frees.
    tmsg_element *list = buf->first;
    buf->first = NULL;
    buf->last = NULL;
    buf->num = 0;
    pthread_mutex_unlock(&buf->mutex);
    msg_free_list(list);
    return 0;
}

// No other thread may use or wait on buf any more, as its lock, its condition and its memory all
// go.
void dispose_msg_buffer(msg_buffer *buf)
{
    if (buf == NULL)
        return;
    clear_msg_buffer(buf);
    pthread_mutex_destroy(&buf->mutex);
    pthread_cond_destroy(&buf->not_empty);
    free(buf);
}

// The number is a snapshot: other threads may add or take elements as soon as the lock is
// released.
int get_msg_num(msg_buffer *buf)
{
    if (buf == NULL)
        return 0;
    pthread_mutex_lock(&buf->mutex);
    int num = buf->num;
    pthread_mutex_unlock(&buf->mutex);
    return num;
}

tmsg_element *dup_msg_element(const tmsg_element *elm)
{
    if (elm == NULL) {
        printf("[ERROR]  buf or elm is NULL  [line:%d] [%s]\n", __LINE__, __func__);
        return NULL;
    }
    // Zeroed memory leaves next NULL, so the copy belongs to no list even when elm is still
    // queued.
    tmsg_element *copy = (tmsg_element *)calloc(1, sizeof(tmsg_element));
    if (copy == NULL) {
        printf("[ERROR]  new msg element failed!!  [line:%d] [%s]\n", __LINE__, __func__);
        return NULL;
    }
    copy->msg = elm->msg;
    copy->ext = elm->ext;
    copy->sub0 = elm->sub0;
    copy->sub1 = elm->sub1;
    copy->dt_len = elm->dt_len;
    // The copy gets its own payload: each side frees its own.
    if (elm->dt != NULL) {
        size_t n = elm->dt_len > 0 ? (size_t)elm->dt_len : 0;
        copy->dt = (char *)malloc(n > 0 ? n : 1);
        if (copy->dt == NULL) {
            free(copy);
            printf("[ERROR]  new element->dt failed!!  [line:%d] [%s]\n", __LINE__, __func__);
            return NULL;
        }
        memcpy(copy->dt, elm->dt, n);
    }
    return copy;
}

void free_tmsg_element(tmsg_element *elm)
{
    if (elm == NULL)
        return;
    free(elm->dt);
    free(elm);
}

// ---- fixed ring -------------------------------------------------------------

static int QueueUsable(const QueueType *queue)
{
    return queue != NULL && queue->data != NULL && queue->qLength >= 2 && queue->eSize > 0;
}

// The waiter field is left as it was, so in memory that was not zeroed it must be set with
// QueueSetWaiter after this call and before the first push.
int InitQueue(QueueType *queue, void *buffer, uint32_t qLength, uint32_t eSize)
{
    // One slot always stays free, so fewer than two slots can hold nothing.
    if (queue == NULL || buffer == NULL || qLength < 2 || eSize == 0)
        return -1;
    if (pthread_mutex_init(&queue->mutQueue, NULL) != 0)
        return -1;
    queue->front = 0;
    queue->rear = 0;
    queue->qLength = qLength;
    queue->eSize = eSize;
    queue->data = (uint8_t *)buffer;
    return 0;
}

int PushDataToQueue(QueueType *queue, const void *element)
{
    if (!QueueUsable(queue) || element == NULL)
        return -1;
    pthread_mutex_lock(&queue->mutQueue);
    // Equal indexes mean empty, so a full ring is one where the next write index would reach rear.
    // With 4 slots, front = 3 and rear = 0, next is 0: three elements are unread and the push is
    // refused.
    uint32_t next = (queue->front + 1) % queue->qLength;
    if (next == queue->rear) {
        // Full: advancing would make the ring read as empty and lose all
        // pending elements, so the new one is dropped instead.
        pthread_mutex_unlock(&queue->mutQueue);
        return -1;
    }
    memcpy(queue->data + (size_t)queue->front * queue->eSize, element, queue->eSize);
    queue->front = next;
    MsgWaiter *w = queue->waiter;
    pthread_mutex_unlock(&queue->mutQueue);
    MsgWaiterSignal(w);
    return 0;
}

int PushDataToQueueDropOldest(QueueType *queue, const void *element)
{
    if (!QueueUsable(queue) || element == NULL)
        return -1;
    pthread_mutex_lock(&queue->mutQueue);
    uint32_t next = (queue->front + 1) % queue->qLength;
    // The new element goes into the slot that was free, and the slot of the dropped element
    // becomes the new gap. With 4 slots, front = 3 and rear = 0, rear moves to 1, slot 3 is
    // written and front becomes 0, which leaves three unread elements.
    if (next == queue->rear)
        queue->rear = (queue->rear + 1) % queue->qLength;
    memcpy(queue->data + (size_t)queue->front * queue->eSize, element, queue->eSize);
    queue->front = next;
    MsgWaiter *w = queue->waiter;
    pthread_mutex_unlock(&queue->mutQueue);
    MsgWaiterSignal(w);
    return 0;
}

// Shared by the pop and the peek, which differ only in whether rear moves. The copy is made under
// the lock, so a push that drops the oldest element cannot overwrite the slot halfway through.
static int QueueRead(QueueType *queue, void *out, int remove)
{
    if (!QueueUsable(queue) || out == NULL)
        return -1;
    pthread_mutex_lock(&queue->mutQueue);
    if (queue->front == queue->rear) {
        pthread_mutex_unlock(&queue->mutQueue);
        return -1;
    }
    memcpy(out, queue->data + (size_t)queue->rear * queue->eSize, queue->eSize);
    if (remove)
        queue->rear = (queue->rear + 1) % queue->qLength;
    pthread_mutex_unlock(&queue->mutQueue);
    return 0;
}

int PopDataByQueue(QueueType *queue, void *out)
{
    return QueueRead(queue, out, 1);
}

int TryPopDataByQueue(QueueType *queue, void *out)
{
    return QueueRead(queue, out, 0);
}

int GetQueueSize(QueueType *queue)
{
    if (!QueueUsable(queue))
        return 0;
    pthread_mutex_lock(&queue->mutQueue);
    uint32_t front = queue->front;
    uint32_t rear = queue->rear;
    uint32_t len = queue->qLength;
    pthread_mutex_unlock(&queue->mutQueue);
    if (front == rear)
        return 0;
    // Once front has wrapped it lies below rear: with 8 slots, front = 2 and rear = 6 the count is
    // 2 + 8 - 6 = 4.
    return (int)(front > rear ? front - rear : front + len - rear);
}

void QueueSetWaiter(QueueType *queue, MsgWaiter *w)
{
    if (queue == NULL)
        return;
    pthread_mutex_lock(&queue->mutQueue);
    queue->waiter = w;
    pthread_mutex_unlock(&queue->mutQueue);
}

// Only the indexes are reset; the bytes in the buffer, the sizes and the waiter stay.
int ClearQueue(QueueType *queue)
{
    if (queue == NULL)
        return -1;
    queue->front = 0;
    queue->rear = 0;
    return 0;
}

// No other thread may be inside a call on this ring, since its mutex is destroyed. InitQueue can
// set it up again afterwards.
int DestroyQueue(QueueType *queue)
{
    if (queue == NULL)
        return -1;
    ClearQueue(queue);
    // Later pushes and pops are refused instead of touching a buffer the
    // caller may since have released.
    queue->data = NULL;
    queue->qLength = 0;
    pthread_mutex_destroy(&queue->mutQueue);
    return 0;
}
