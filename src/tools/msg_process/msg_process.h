// Queues that carry work between threads: a blocking list of heap messages
// (msg_buffer) and a fixed ring of fixed-size elements over a caller's buffer
// (QueueType).
#ifndef TOOLS_MSG_PROCESS_MSG_PROCESS_H
#define TOOLS_MSG_PROCESS_MSG_PROCESS_H

#include <pthread.h>
#include <stdint.h>

// ---- shared wake-up -----------------------------------------------------------

// One condition a consumer of several queues sleeps on: every queue the
// waiter is attached to signals it after a put, so "any of them has data"
// needs no polling. The consumer reads the count, tries its queues and, when
// none gave anything, waits for the count to move.
typedef struct MsgWaiter {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint32_t events;
} MsgWaiter;

// 0 or -1.
int MsgWaiterInit(MsgWaiter *w);
void MsgWaiterDestroy(MsgWaiter *w);
// Counts one event and wakes the waiters.
void MsgWaiterSignal(MsgWaiter *w);
uint32_t MsgWaiterEvents(MsgWaiter *w);
// Returns once the count differs from seen (at once when it already does).
void MsgWaiterWait(MsgWaiter *w, uint32_t seen);

// Largest payload one message carries; senders cut longer data themselves.
#define MSG_BUFFER_MAX_DATA_LEN 8192

// ---- blocking message list ------------------------------------------------

typedef struct msg_element {
    struct msg_element *next;
    int32_t msg;    // message kind
    int32_t ext;    // extra word
    int32_t sub0;
    int32_t sub1;
    int32_t dt_len; // payload bytes, at most MSG_BUFFER_MAX_DATA_LEN
    char *dt;       // heap copy of the payload, or NULL
} tmsg_element;

struct msg_buffer;

typedef int (*msg_put_fn)(struct msg_buffer *buf, tmsg_element *elm);
typedef tmsg_element *(*msg_get_fn)(struct msg_buffer *buf, int block);
typedef tmsg_element *(*msg_get_timeout_fn)(struct msg_buffer *buf, int ms);
typedef int (*msg_clear_fn)(struct msg_buffer *buf);
typedef int (*msg_send_fn)(struct msg_buffer *buf, int msg, int ext, const void *data, int len);
typedef int (*msg_sendex_fn)(struct msg_buffer *buf, int msg, int ext, int sub0, int sub1,
                             const void *data, int len);
typedef void (*msg_dispose_fn)(struct msg_buffer *buf);
typedef int (*msg_getnum_fn)(struct msg_buffer *buf);

typedef struct msg_buffer {
    tmsg_element *first;
    tmsg_element *last;
    int32_t num;
    pthread_mutex_t mutex;
    pthread_cond_t not_empty; // waits on CLOCK_MONOTONIC

    msg_put_fn put;
    msg_get_fn get;
    msg_get_timeout_fn get_timeout;
    msg_clear_fn clear;
    msg_send_fn sendmsg;
    msg_sendex_fn sendmsgex;
    msg_dispose_fn dispose;
    msg_getnum_fn getnum;
    MsgWaiter *waiter; // also signalled after every put; NULL: none
} msg_buffer;

// A new empty queue with its operations set, or NULL.
msg_buffer *msg_buffer_init(void);
// Appends elm (its next is cleared); 0, or -1 when buf or elm is NULL (elm
// stays the caller's then).
int put_msg_to_buffer(msg_buffer *buf, tmsg_element *elm);
// The oldest element, waiting while the queue is empty; block is ignored.
tmsg_element *get_msg_from_buffer(msg_buffer *buf, int block);
// The oldest element, waiting at most ms milliseconds; NULL when none came.
tmsg_element *get_msg_from_buffer_timeout(msg_buffer *buf, int ms);
// Queues a copy of data (cut to MSG_BUFFER_MAX_DATA_LEN); 0 or -1.
int send_msg_to_buffer(msg_buffer *buf, int msg, int ext, const void *data, int len);
int send_msg_to_buffer_ex(msg_buffer *buf, int msg, int ext, int sub0, int sub1,
                          const void *data, int len);
// Frees every queued element; the queue stays usable.
int clear_msg_buffer(msg_buffer *buf);
// Frees every queued element, the lock, the condition and the queue.
void dispose_msg_buffer(msg_buffer *buf);
int get_msg_num(msg_buffer *buf);
// Attaches w (NULL detaches): later puts signal it as well.
void msg_buffer_set_waiter(msg_buffer *buf, MsgWaiter *w);
// A detached copy of elm with its own copy of the payload, or NULL.
tmsg_element *dup_msg_element(const tmsg_element *elm);
// Frees the payload and the element; NULL is allowed.
void free_tmsg_element(tmsg_element *elm);

// ---- fixed ring -------------------------------------------------------------

typedef struct Queue1Tag {
    pthread_mutex_t mutQueue;
    uint32_t front;   // next slot to write
    uint32_t rear;    // next slot to read
    uint32_t qLength; // slots; at most qLength - 1 unread elements
    uint32_t eSize;   // bytes per element
    uint8_t *data;    // qLength * eSize bytes, owned by the caller
    MsgWaiter *waiter; // signalled after every push; NULL: none
} QueueType;

// Empty ring over buffer; 0, or -1 for a missing buffer or unusable sizes.
int InitQueue(QueueType *queue, void *buffer, uint32_t qLength, uint32_t eSize);
// Copies eSize bytes in; 0, or -1 when the ring is full (the element is dropped).
int PushDataToQueue(QueueType *queue, const void *element);
// Copies eSize bytes in, dropping the oldest element when the ring is full,
// so the ring keeps the latest qLength - 1; 0, or -1 for an unusable ring.
int PushDataToQueueDropOldest(QueueType *queue, const void *element);
// Copies the oldest element out and removes it; 0, or -1 when empty.
int PopDataByQueue(QueueType *queue, void *out);
// Copies the oldest element out and leaves it; 0, or -1 when empty.
int TryPopDataByQueue(QueueType *queue, void *out);
int GetQueueSize(QueueType *queue);
// Attaches w (NULL detaches): later pushes signal it. InitQueue keeps it.
void QueueSetWaiter(QueueType *queue, MsgWaiter *w);
// Empties the ring without the lock: only while no other thread uses it.
int ClearQueue(QueueType *queue);
// Empties the ring and destroys its lock; the buffer stays the caller's.
int DestroyQueue(QueueType *queue);

#endif
