/*
 * Keeps the shared NTRIP state, runs the single NTRIP job that may be active at a time, and
 * implements the server job that sends the board's correction frames to a caster. NtripWorkThread
 * passes over the settings and the state and starts the client, the source-table or the server
 * job, stopping the previous one first. Frames enter a ring under its mutex, and the server thread
 * empties it into the socket while connected. Stops set a flag and then make an eventfd readable;
 * the jobs wait on it together with their socket and are joined before another one starts.
 */
#include "protocol/software_protocol/ntripserver.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/config/configfile.h"
#include "common/config/product.h"
#include "common/devdebug/devdebug.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "common/time/timer.h"
#include "module/datacall/datacall.h"
#include "platform/platform.h"
#include "protocol/software_protocol/ntripclient.h"
#include "protocol/software_protocol/taleso.h"
#include "protocol/software_protocol/tcp.h"
#include "tools/log/log.h"

#define NTRIP_SERVER_AGENT "NTRIP NtripServerPOSIX"
#define NTRIP_SERVER_REVISION "1.51"
#define NTRIP_ICY "ICY 200 OK"
// A failed cloud bootstrap is tried again after this, doubling up to the cap.
#define CLOUD_RETRY_FIRST_MS 6000
#define CLOUD_RETRY_MAX_MS 600000

// Read without a lock through the getters. It begins in NTRIP_NULL_STATE, in which a work pass
// starts no job and stops a running one.
NtripStateInfo_S G_NtripStateInfo = {{NTRIP_DISCONNECTED}, {NTRIP_DATALINK_NULL}, {NTRIP_NULL_STATE}};
// Begins as an empty ring without a wake descriptor; NtripOnce creates that, and
// NtripServerRingPut skips the wake while it is negative.
NtripServerCtrlInfo g_NtripServerInfo = {{0}, 0, 0, PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0, -1};

// ---- state record ----------------------------------------------------------------

// Side effects of a change (event, item 18, the file) follow the change in
// the order of the changes.
static pthread_mutex_t s_state_mutex = PTHREAD_MUTEX_INITIALIZER;
// Wakes the work thread's wait: the state changed or a stop is asked.
static int s_work_wake_fd = -1;
static pthread_once_t s_once = PTHREAD_ONCE_INIT;

// Adds 1 to an eventfd, which keeps it readable until it is drained, so several wakes before a
// drain merge into one. The result is ignored because a counter too full to take more is readable
// anyway.
static void WakeFd(int fd)
{
    uint64_t one = 1;
    ssize_t w = write(fd, &one, sizeof(one));
    (void)w;
}

// One read takes the whole counter back to 0. The descriptors are non-blocking, so draining an
// empty one returns at once.
static void DrainFd(int fd)
{
    uint64_t v;
    ssize_t r = read(fd, &v, sizeof(v));
    (void)r;
}

static void WorkWakeOnStop(void);
static void JobWakeOnStop(void);

static int s_job_stop_fd = -1;

static void NtripOnce(void)
{
    // The descriptors are created before the callbacks are registered, since the callbacks write
    // to them.
    s_work_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s_job_stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_NtripServerInfo.ready_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    WorkThreadsOnStop(WorkWakeOnStop);
    WorkThreadsOnStop(JobWakeOnStop);
}

static void Once(void)
{
    pthread_once(&s_once, NtripOnce);
}

int NtripStateGet(void)
{
    return G_NtripStateInfo.NtripState.load();
}

// Wakes the work thread after the change, so the new state is looked at right away and not after
// the pass period. NTRIP_NORMAL_STATE sends its event on each call, even when the state was the
// same before.
void NtripStateSet(int state)
{
    Once();
    if (DebugSwitchStateGet(D_NtripClient) == DebugOn)
        DebugInfo("Set NtripState %d\r\n", state);
    pthread_mutex_lock(&s_state_mutex);
    G_NtripStateInfo.NtripState = state;
    if (state == NTRIP_NORMAL_STATE)
        send_switch_event_msg(EVENT_ID_WorkMode, ROVER_MODE, 0);
    pthread_mutex_unlock(&s_state_mutex);
    WakeFd(s_work_wake_fd);
}

int NtripConnectStateGet(void)
{
    return G_NtripStateInfo.NtripConnectState.load();
}

// exchange returns the old value, so an event goes out only for a real change. Jobs can report a
// disconnection after each failed try without repeating it.
void NtripConnectStateSet(int state)
{
    pthread_mutex_lock(&s_state_mutex);
    if (G_NtripStateInfo.NtripConnectState.exchange(state) != state)
        send_switch_event_msg(EVENT_ID_NTRIP_CON_STATUS, (uint8_t)(state & 0xff), 0);
    pthread_mutex_unlock(&s_state_mutex);
}

int NtripDataLinkStateGet(void)
{
    return G_NtripStateInfo.NtripDataLink.load();
}

// NTRIP_DATALINK_NULL changes only the running state: it sends no event and leaves the configured
// link in place, so a lost stream does not erase the setting.
void NtripDataLinkStateSet(uint8_t link)
{
    pthread_mutex_lock(&s_state_mutex);
    if (G_NtripStateInfo.NtripDataLink.exchange(link) != link && link != NTRIP_DATALINK_NULL) {
        send_switch_event_msg(EVENT_ID_DataLink, link, 0);
        // A caster that comes and goes must not rewrite the file each time.
        if (GetReceiverConfigU8(ENTRY_DATA_LINK) != link) {
            SetReceiverConfigParaToSharedMemory(ENTRY_DATA_LINK, &link);
            ConfigFileCtrl(WRITE_CONFIG);
        }
    }
    pthread_mutex_unlock(&s_state_mutex);
}

// ---- ring ----------------------------------------------------------------------------

static bool Streamed(uint8_t type)
{
    return type == RTCM32_DS_TYPE || type == RTCM32_MSM5_DS_TYPE || type == RTCM30_DS_TYPE || type == CMR_DS_TYPE ||
           type == CUSTOM_DS_TYPE;
}

// Takes a frame whole or not at all, so the ring holds no piece of one; a frame that does not fit
// is counted and gives 1. Used tells a full ring from an empty one, as both indexes are equal in
// either case.
int NtripServerRingPut(NtripServerCtrlInfo *ring, const uint8_t *data, uint32_t len)
{
    if (ring == NULL || data == NULL)
        return -1;
    pthread_mutex_lock(&ring->mutex_NtripServerInfo);
    // Used stays within the ring size, so the subtraction does not wrap, whereas Used + len could.
    if (len > NTRIP_SERVER_RING - ring->Used) {
        ring->Dropped++;
        // Only the first drop of a run is logged, and the next frame that fits ends the run. The
        // line is written after the unlock, so logging does not hold up the reader.
        bool first = !ring->Dropping;
        ring->Dropping = 1;
        uint32_t dropped = ring->Dropped;
        pthread_mutex_unlock(&ring->mutex_NtripServerInfo);
        if (first)
            LogWrite(LOG_WARN, "Ntrip Server buffer full, frames dropped:%u\r\n", dropped);
        return 1;
    }
    bool was_empty = ring->Used == 0;
    // The copy is split at the end of the buffer. With 10 bytes left there and len 25, 10 go to
    // the end and 15 to the start; without a wrap the second copy has length 0.
    uint32_t head = NTRIP_SERVER_RING - ring->WriteIndex;
    uint32_t first = len < head ? len : head;
    memcpy(ring->SendBuffer + ring->WriteIndex, data, first);
    memcpy(ring->SendBuffer, data + first, len - first);
    ring->WriteIndex = (ring->WriteIndex + len) % NTRIP_SERVER_RING;
    ring->Used += len;
    ring->Dropping = 0;
    int fd = ring->ready_fd;
    pthread_mutex_unlock(&ring->mutex_NtripServerInfo);
    // Only the step from empty needs a wake, because the reader empties the ring before it waits
    // again.
    if (was_empty && fd >= 0)
        WakeFd(fd);
    return 0;
}

int NtripServerDataHandle(BinaryMsg *frame, NtripServerCtrlInfo *ring)
{
    if (frame == NULL || ring == NULL)
        return -1;
    NtripServerConfig ns;
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_NS_CONFIG, &ns) != 0 || !Streamed(ns.Type))
        return 1;
    uint32_t len = frame->header.t_len;
    // The length comes from the frame's header, so it is held against the message buffer before it
    // is used for a copy.
    if (len > sizeof(frame->msg))
        return 1;
    return NtripServerRingPut(ring, frame->msg, len) == 0 ? 0 : 1;
}

// Returns the bytes up to the end of the buffer at most, so wrapped content takes two calls, and
// the caller repeats until it gets 0. out needs room for NTRIP_SERVER_RING bytes.
int GetNtripServerTransData(NtripServerCtrlInfo *ring, uint8_t *out)
{
    if (ring == NULL || out == NULL)
        return 0;
    pthread_mutex_lock(&ring->mutex_NtripServerInfo);
    uint32_t n = ring->Used;
    // With 25 bytes used and the read index 10 before the end, this call gives 10 and the next
    // one, from index 0, the other 15.
    if (n > NTRIP_SERVER_RING - ring->ReadIndex)
        n = NTRIP_SERVER_RING - ring->ReadIndex;
    memcpy(out, ring->SendBuffer + ring->ReadIndex, n);
    ring->ReadIndex = (ring->ReadIndex + n) % NTRIP_SERVER_RING;
    ring->Used -= n;
    pthread_mutex_unlock(&ring->mutex_NtripServerInfo);
    return (int)n;
}

// Moves the read index up to the write index, so sending resumes with the next frame that is put
// in.
void NtripServerRingDrop(NtripServerCtrlInfo *ring)
{
    pthread_mutex_lock(&ring->mutex_NtripServerInfo);
    ring->ReadIndex = ring->WriteIndex;
    ring->Used = 0;
    pthread_mutex_unlock(&ring->mutex_NtripServerInfo);
}

// Only frames are queued. A text line alone is accepted without effect, and a frame that was
// dropped or ignored still gives 0.
int NtripServerNetworkTrans_DataHandle(BinaryMsg *frame, NMEAMsg *line)
{
    if (frame == NULL && line == NULL) {
        if (DebugSwitchStateGet(D_Oem) == DebugOn)
            LogWrite(LOG_INFO, "Oem Debug Mode,NULL == pBMsg && NULL == pNMsg [%s-%d]\r\n", __func__, __LINE__);
        return -1;
    }
    if (frame != NULL) {
        Once();
        NtripServerDataHandle(frame, &g_NtripServerInfo);
    }
    return 0;
}

// ---- stream type ---------------------------------------------------------------------

typedef struct {
    const char *text;
    int type;
    int rate_at;
} RtcmLogKind;

// The last number is the index where the rate begins. In "log com2 rtcm1004b ontime 1" the 1 is at
// index 26; in "log com2 cmrrefb ontime 1" it is at 24, as the name is two characters shorter.
static const RtcmLogKind kRtcmLogKinds[] = {
    {"cmrrefb", CMR_DS_TYPE, 24},      {"rtcm1004", RTCM30_DS_TYPE, 26},  {"rtcm1074", RTCM32_DS_TYPE, 26},
    {"rtcm1075", RTCM32_MSM5_DS_TYPE, 26}, {"rtcm41bds", RTD_DS_TYPE, 26},
};

// Turns a period in seconds into the code: 5 gives -5, 2.5 gives -2, 1 gives 1 and 0.2 gives 5.
// cmdtype 1 gives 0 whatever the text says, and so does a text that is no positive number.
int NtripRateCode(const char *text, int cmdtype)
{
    if (cmdtype == 1 || text == NULL)
        return 0;
    char *end = NULL;
    errno = 0;
    double rate = strtod(text, &end);
    // end == text means that no number was found, errno reports one outside the range of a double,
    // and "inf" or "nan" are parsed but not finite.
    if (end == text || errno != 0 || !isfinite(rate) || rate <= 0)
        return 0;
    // The rate code of the message tables: seconds between outputs as 0 or
    // less, outputs per second above 0; a signed byte, -128 being "on change".
    if (rate > 1)
        return rate >= 127 ? -127 : -(int)rate;
    // Rounded to the nearest whole rate: a period of 0.3 gives 3.33 and so 3. The cap is tested
    // before lround, so a tiny period cannot exceed what the signed byte holds.
    double per_s = 1.0 / rate;
    return per_s >= 127 ? 127 : (int)lround(per_s);
}

// Learns the stream type and rate from a command line. The first table name found in the text
// decides; a line without one changes nothing.
void config_rtcm_flag(char *line, int len, int cmdtype)
{
    if (line == NULL || len <= 0)
        return;
    char text[256];
    // line need not end in a NUL, so at most 255 bytes are copied and terminated for strstr.
    int n = len < (int)sizeof(text) - 1 ? len : (int)sizeof(text) - 1;
    memcpy(text, line, (size_t)n);
    text[n] = '\0';
    for (const RtcmLogKind &k : kRtcmLogKinds) {
        if (strstr(text, k.text) == NULL)
            continue;
        // A line that ends before the rate column passes NULL, which gives code 0.
        int code = NtripRateCode(n > k.rate_at ? text + k.rate_at : NULL, cmdtype);
        DebugInfo("freq = %d\r\n", code);
        SetNsMsgPara(k.type, code);
        return;
    }
}

// Stores the type in the server settings and then the rate in that type's row of the message
// table. A type without a row still changes the settings but leaves the table alone.
void SetNsMsgPara(int type, int rate)
{
    NtripServerConfig ns;
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_NS_CONFIG, &ns) != 0)
        return;
    ns.Type = (uint8_t)type;
    SetReceiverConfigParaToSharedMemory(ENTRY_NS_CONFIG, &ns);
    int row;
    switch (type) {
    case CMR_DS_TYPE: row = 1; break;
    case RTCM30_DS_TYPE: row = 2; break;
    case RTCM32_DS_TYPE: row = 3; break;
    case RTCM32_MSM5_DS_TYPE: row = 4; break;
    case RTD_DS_TYPE: row = 5; break;
    default: return;
    }
    MsgManageConfig table[MSG_MANAGE_ROWS];
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_NS_MSG_MANAGE, table) != 0)
        return;
    MsgIntervalConvertByWeb(rate, table[row].MsgFreq);
    SetReceiverConfigParaToSharedMemory(ENTRY_NS_MSG_MANAGE, table);
}

// ---- request lines ---------------------------------------------------------------

bool NtripHostValid(const char *host)
{
    // The scan goes one byte past the limit, so a text that is too long or has no NUL gives
    // NTRIP_NAME_MAX + 1 and is refused.
    size_t n = strnlen(host, NTRIP_NAME_MAX + 1);
    if (n == 0 || n > NTRIP_NAME_MAX || host[0] == '-' || host[0] == '.')
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)host[i];
        if (!isalnum(c) && c != '-' && c != '.')
            return false;
    }
    return true;
}

// Accepts 1 to max bytes from 0x21 to 0x7e that are not in also_bad. Blanks and line breaks
// separate the parts of the login, so one inside a field would shift the rest.
static bool PrintableNoBlank(const char *text, size_t max, const char *also_bad)
{
    size_t n = strnlen(text, max + 1);
    if (n == 0 || n > max)
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c <= 0x20 || c >= 0x7f || strchr(also_bad, c) != NULL)
            return false;
    }
    return true;
}

bool NtripMountValid(const char *mount)
{
    return PrintableNoBlank(mount, NTRIP_NAME_MAX, "?");
}

bool NtripPasswordValid(const char *pwd)
{
    return PrintableNoBlank(pwd, NTRIP_NAME_MAX, "");
}

// The result of the read is not checked: when nothing was read, the texts are empty and
// EncodeLogin refuses them.
static void ReadServerSettings(NtripServerConfig *ns)
{
    memset(ns, 0, sizeof(*ns));
    GetReceiverConfigParaFromSharedMemory(ENTRY_NS_CONFIG, ns);
    ns->CasterIP[sizeof(ns->CasterIP) - 1] = '\0';
    ns->UserPwd[sizeof(ns->UserPwd) - 1] = '\0';
    ns->MountPoint[sizeof(ns->MountPoint) - 1] = '\0';
}

// buf must hold NTRIP_SERVER_LOGIN_MAX bytes. The host is not part of the text but is checked here
// too, so unusable settings are noticed before a socket is opened.
static int EncodeLogin(const NtripServerConfig *ns, char *buf)
{
    if (buf == NULL || !NtripHostValid(ns->CasterIP) || !NtripMountValid(ns->MountPoint) ||
        !NtripPasswordValid(ns->UserPwd))
        return -1;
    int n = snprintf(buf, NTRIP_SERVER_LOGIN_MAX, "SOURCE %s /%s\r\nSource-Agent: %s/%s\r\n\r\n", ns->UserPwd,
                     ns->MountPoint, NTRIP_SERVER_AGENT, NTRIP_SERVER_REVISION);
    // snprintf returns the length it needed, so a value at or above the size means a cut request,
    // which must not be sent.
    return n > 0 && n < NTRIP_SERVER_LOGIN_MAX ? n : -1;
}

int NtripServerInfoEncode(char *buf)
{
    if (buf == NULL)
        return -1;
    NtripServerConfig ns;
    ReadServerSettings(&ns);
    return EncodeLogin(&ns, buf);
}

// ---- jobs ------------------------------------------------------------------------------

// One lock for stopping and starting jobs: a stop from a command thread and
// a start by the work thread never leave two jobs or a lost handle.
static pthread_mutex_t s_job_mutex = PTHREAD_MUTEX_INITIALIZER;
// The client and the source-table job share this handle and s_client_running, which works because
// at most one job exists at a time.
static pthread_t ntrip_client_thread;
static pthread_t ntrip_server_thread;
static bool s_client_running;
static bool s_server_running;
static std::atomic<int> s_job_kind{NTRIP_JOB_NONE};
static std::atomic<bool> s_job_stop{false};
// The server's socket: the stop shuts it down under this lock, the server
// opens and closes it under it, so the stop never touches a reused number.
static pthread_mutex_t s_server_sock_mutex = PTHREAD_MUTEX_INITIALIZER;
static int NtripServerSocket = -1;

// This decides whether to stop, for the job alone or for all work threads. The descriptor only
// wakes a waiting job and may still be readable from an earlier stop.
bool NtripJobStopping(void)
{
    return s_job_stop.load() || WorkThreadsStopping();
}

int NtripJobStopFd(void)
{
    Once();
    return s_job_stop_fd;
}

static void JobWakeOnStop(void)
{
    WakeFd(s_job_stop_fd);
}

static void WorkWakeOnStop(void)
{
    WakeFd(s_work_wake_fd);
}

int NtripRunningJob(void)
{
    return s_job_kind.load();
}

static void SetServerSocket(int fd)
{
    pthread_mutex_lock(&s_server_sock_mutex);
    NtripServerSocket = fd;
    pthread_mutex_unlock(&s_server_sock_mutex);
}

static void CloseServerSocket(void)
{
    pthread_mutex_lock(&s_server_sock_mutex);
    TcpClose(NtripServerSocket);
    NtripServerSocket = -1;
    pthread_mutex_unlock(&s_server_sock_mutex);
}

// Ends a cloud session after a client job was stopped. The client thread skips CloudLost during a
// stop, so the notice is sent from here and not twice.
static void CloudTermination(void)
{
    if (GetZyrConnectStatus() != 1)
        return;
    NtripClientConfig nc;
    memset(&nc, 0, sizeof(nc));
    GetReceiverConfigParaFromSharedMemory(ENTRY_NC_CONFIG, &nc);
    nc.UserName[sizeof(nc.UserName) - 1] = '\0';
    nc.ServerIP[sizeof(nc.ServerIP) - 1] = '\0';
    cloud_send_gga_timer = 0;
    DebugInfo("termiatino:%d\r\n", SendUserTermination(nc.UserName, nc.ServerIP));
    SetZyrConnectStatus(0);
    SetZyrStartStatus(STAT_ZYR_DISCONNECT);
}

// Caller holds s_job_mutex.
static void StopJobsLocked(void)
{
    if (!s_client_running && !s_server_running)
        return;
    // The flag is set before the wake. A job woken the other way round could find no stop, drain
    // the event and go back to waiting.
    s_job_stop = true;
    WakeFd(s_job_stop_fd);
    // Only the server registers its socket here, and the shutdown ends a wait on it. Closing is
    // left until the thread can no longer use it.
    pthread_mutex_lock(&s_server_sock_mutex);
    if (NtripServerSocket > 0)
        shutdown(NtripServerSocket, SHUT_RDWR);
    pthread_mutex_unlock(&s_server_sock_mutex);
    // Kept because the running flags are cleared before the cloud notice is due.
    bool was_client = s_client_running;
    if (s_client_running)
        pthread_join(ntrip_client_thread, NULL);
    if (s_server_running)
        pthread_join(ntrip_server_thread, NULL);
    s_client_running = s_server_running = false;
    s_job_kind = NTRIP_JOB_NONE;
    // With the job joined nobody polls the descriptor, so the event and the flag can be taken
    // back. Left set, they would stop the next job at once.
    DrainFd(s_job_stop_fd);
    s_job_stop = false;
    CloseServerSocket();
    // Reported after the join, because a stopped server session leaves without resetting these
    // states.
    NtripConnectStateSet(NTRIP_DISCONNECTED);
    NtripDataLinkStateSet(NTRIP_DATALINK_NULL);
    if (was_client)
        CloudTermination();
}

// Set in job threads: a job that stopped the jobs would wait for itself
// while the stopper holds the lock and waits for it.
static thread_local bool t_in_job;

typedef struct {
    void *(*body)(void *);
    const char *name;
} JobStart;

// Owns the start record from here on and frees it after copying. The name points to a string
// literal, so it stays valid without the record.
static void *JobMain(void *p)
{
    JobStart start = *(JobStart *)p;
    free(p);
    t_in_job = true;
    // named, so a thread listing shows which job costs what
    pthread_setname_np(pthread_self(), start.name);
    return start.body(NULL);
}

// Stops whichever job is running, the server included, and returns once it has ended. Called from
// a job itself it does nothing.
void DestroyNtripClientThread(void)
{
    if (t_in_job)
        return;
    Once();
    pthread_mutex_lock(&s_job_mutex);
    StopJobsLocked();
    pthread_mutex_unlock(&s_job_mutex);
}

static int CreateJob(pthread_t *tid, void *(*body)(void *), const char *name)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, NTRIP_JOB_STACK);
    // Allocated on the heap because this function may return before the new thread has read it. It
    // is freed here only when no thread was created.
    JobStart *start = (JobStart *)malloc(sizeof(*start));
    int rc = -1;
    if (start != NULL) {
        start->body = body;
        start->name = name;
        rc = pthread_create(tid, &attr, JobMain, start);
        if (rc != 0)
            free(start);
    }
    pthread_attr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}

// Stops the running job and starts kind; 0 or -1.
static int StartJob(int kind)
{
    // Indexed by kind, so the rows must follow the order of the job numbers. The first row has no
    // body and must not be started.
    static const struct {
        void *(*body)(void *);
        const char *name;
        const char *failed;
    } kJobs[] = {
        {NULL, NULL, NULL},
        {NtripClientThread, "ntrip client", "Create NtripClientThread failed!\r\n"},
        {GetSourceListThread, "ntrip table", "Create GetSourceListThread failed!\r\n"},
        {NtripServerThread, "ntrip server", "Create NtripServerThread failed!\r\n"},
    };
    pthread_mutex_lock(&s_job_mutex);
    StopJobsLocked();
    int rc = -1;
    // Once all work threads are told to stop, the old job is still ended but no new one begins,
    // and the result is -1.
    if (!WorkThreadsStopping()) {
        DrainFd(s_job_stop_fd); // a past stop of the process is over
        pthread_t *tid = kind == NTRIP_JOB_SERVER ? &ntrip_server_thread : &ntrip_client_thread;
        rc = CreateJob(tid, kJobs[kind].body, kJobs[kind].name);
        // The running flag is set while the lock is held, so the next stop finds the thread and
        // joins it.
        if (rc == 0) {
            (kind == NTRIP_JOB_SERVER ? s_server_running : s_client_running) = true;
            s_job_kind = kind;
        } else {
            DebugInfo("%s", kJobs[kind].failed);
        }
    }
    pthread_mutex_unlock(&s_job_mutex);
    return rc;
}

// ---- work thread -------------------------------------------------------------------

static bool s_cloud_credentials; // obtained in this thread's life
static uint32_t s_cloud_retry_ms = CLOUD_RETRY_FIRST_MS;
static bool s_cloud_failed; // the last attempt failed
static int s_cloud_net = -1; // the network as the last pass saw it

static void CloudRetryFromStart(void)
{
    s_cloud_retry_ms = CLOUD_RETRY_FIRST_MS;
    s_cloud_failed = false;
}

// A job that could not be created is tried again after a back-off.
static uint64_t s_job_retry_at;
static int s_job_retry_ms;

// The texts are not terminated here: the callers read only the flags or overwrite the texts.
static void ReadClientSettings(NtripClientConfig *nc)
{
    memset(nc, 0, sizeof(*nc));
    GetReceiverConfigParaFromSharedMemory(ENTRY_NC_CONFIG, nc);
}

// With -1 the work thread ends before its first pass. NTRIP_START is set when either role is
// enabled; which of them runs is decided in NtripWorkPass.
int NtripWorkBegin(void)
{
    Once();
    if (DevCheckNet() == 0)
        return -1;
    NtripClientConfig nc;
    NtripServerConfig ns;
    ReadClientSettings(&nc);
    ReadServerSettings(&ns);
    if (nc.Enable || ns.Enable)
        NtripStateSet(NTRIP_START);
    // CloudBootstrap takes 0 as not armed, so 1 arms the timer and the first attempt waits for the
    // normal pause.
    g_zyr_request_timer = 1;
    s_cloud_credentials = false;
    CloudRetryFromStart();
    s_cloud_net = -1;
    return 0;
}

// A unit outside the service area or with a refused account asks less and
// less often; the controller's restart and a network that comes back start
// over at the first pause.
static void CloudRetryAfter(int ret)
{
    if (ret == 0) {
        CloudRetryFromStart();
        return;
    }
    // The first failure keeps the 6 seconds and only sets the flag. Further ones make it 12, 24
    // and so on up to 384, and then 600.
    if (s_cloud_failed)
        s_cloud_retry_ms = s_cloud_retry_ms * 2 > CLOUD_RETRY_MAX_MS ? CLOUD_RETRY_MAX_MS : s_cloud_retry_ms * 2;
    s_cloud_failed = true;
}

// Fetches a caster account from the cloud service, stores it as the client settings and sets
// NTRIP_START, which lets the same pass start the client. It needs the network, this board type
// and either a restart request or a position fix while no credentials were obtained yet.
static void CloudBootstrap(void)
{
    int net = GetNetStatus();
    // Only the change to a working network shortens the pause. s_cloud_net begins at -1, so the
    // first pass that sees the network counts as such a change.
    if (net == 1 && s_cloud_net != 1)
        CloudRetryFromStart();
    s_cloud_net = net;
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromSharedMemory(ENTRY_GGA, &gga);
    bool restart = GetZyrIRestartStatus() == 1;
    bool due = net == 1 && GetDevType() == VHQ31_BOARD && ((!s_cloud_credentials && gga.fix_status == 1) || restart);
    if (!due)
        return;
    // A restart request brings the pause back to 6 seconds but does not skip it. The request stays
    // set until an attempt is made, so it survives the passes that return below.
    if (restart)
        CloudRetryFromStart();
    SetZyrStartStatus(STAT_ZYR_INIT);
    // armed is the time of the last attempt: with a pause of 12000, one made at 50000 is followed
    // by the next at 62000 or later.
    uint32_t armed = g_zyr_request_timer.load();
    if (armed == 0 || g_timer.load() - armed < s_cloud_retry_ms)
        return;
    g_zyr_request_timer = g_timer.load();
    SetZyrIRestartStatus(0);
    TalesoInfo info;
    int ret = TalesoInit(&info);
    DebugInfo("TalesoInit ret:%d \r\n", ret);
    CloudRetryAfter(ret);
    if (ret != 0)
        return;
    s_cloud_credentials = true;
    NtripClientConfig nc;
    ReadClientSettings(&nc);
    nc.ServerPort = info.port;
    // The precision limits how much of each source field is read and snprintf how much is written,
    // so a field without a NUL is not read past its end.
    snprintf(nc.ServerIP, sizeof(nc.ServerIP), "%.*s", (int)sizeof(info.host) - 1, info.host);
    snprintf(nc.UserName, sizeof(nc.UserName), "%.*s", (int)sizeof(info.user) - 1, info.user);
    snprintf(nc.UserPwd, sizeof(nc.UserPwd), "%.*s", (int)sizeof(info.password) - 1, info.password);
    snprintf(nc.MountPoint, sizeof(nc.MountPoint), "%.*s", (int)sizeof(info.source) - 1, info.source);
    nc.Enable = 1;
    nc.IsTaleso = 1;
    SetReceiverConfigParaToSharedMemory(ENTRY_NC_CONFIG, &nc);
    explicit_bzero(&nc, sizeof(nc));
    explicit_bzero(&info, sizeof(info));
    NtripStateSet(NTRIP_START);
}

// Starts kind in state next; a failed start is retried after a back-off
// with the state left as it was.
static int StartByRule(int kind, int next, int was)
{
    uint64_t now = PlatMonoMs();
    // The pause holds for whichever kind is asked for, not just the one that failed.
    if (s_job_retry_ms != 0 && now < s_job_retry_at)
        return NTRIP_PASS_WAIT;
    // Set before the start because a quick job may move the state on itself. The source-table job
    // ends with NTRIP_SOURCELIST_GET, which a later set here would overwrite.
    NtripStateSet(next);
    if (StartJob(kind) == 0) {
        s_job_retry_ms = 0;
        return NTRIP_PASS_AGAIN;
    }
    // The old state comes back only while next is still in place, so a state that another thread
    // set in the meantime is kept.
    G_NtripStateInfo.NtripState.compare_exchange_strong(next, was);
    s_job_retry_ms = s_job_retry_ms == 0 ? NTRIP_BACKOFF_FIRST_MS
                                         : (s_job_retry_ms * 2 > NTRIP_BACKOFF_MAX_MS ? NTRIP_BACKOFF_MAX_MS
                                                                                      : s_job_retry_ms * 2);
    s_job_retry_at = now + (uint64_t)s_job_retry_ms;
    return NTRIP_PASS_WAIT;
}

// Starts at most one job per pass. When both roles are enabled and the client may start, it takes
// NTRIP_START and moves the state on, so the server rule no longer matches.
int NtripWorkPass(void)
{
    Once();
    // The state is left as it is, so a start asked for during an outage happens in the first pass
    // that gets beyond this check.
    if (GetSimStatus() == 0 && GetNetStatus() != 1)
        return NTRIP_PASS_WAIT;
    CloudBootstrap();
    NtripClientConfig nc;
    NtripServerConfig ns;
    ReadClientSettings(&nc);
    ReadServerSettings(&ns);
    int state = NtripStateGet();
    // An ordinary caster starts directly; a cloud account also needs GetZyrSdkCapabilities to
    // return 0.
    if (nc.Enable && state == NTRIP_START && (nc.IsTaleso == 0 || (nc.IsTaleso == 1 && GetZyrSdkCapabilities() == 0)))
        return StartByRule(NTRIP_JOB_CLIENT, NTRIP_NORMAL_STATE, state);
    if (state == NTRIP_SOURCELIST_REQUEST)
        return StartByRule(NTRIP_JOB_SOURCELIST, NTRIP_SOURCELIST_GETTING, state);
    if (ns.Enable && state == NTRIP_START)
        return StartByRule(NTRIP_JOB_SERVER, NTRIP_NORMAL_STATE, state);
    if (state == NTRIP_NULL_STATE)
        DestroyNtripClientThread();
    return NTRIP_PASS_WAIT;
}

void *NtripWorkThread(void *)
{
    if (NtripWorkBegin() != 0)
        return NULL;
    pthread_setname_np(pthread_self(), "ntrip work");
    while (!WorkThreadsStopping()) {
        if (NtripWorkPass() == NTRIP_PASS_AGAIN)
            continue;
        // The pass period; a change of the state ends the wait early.
        struct pollfd p[2] = {{s_work_wake_fd, POLLIN, 0}, {WorkThreadsStopFd(), POLLIN, 0}};
        // Emptied after a wake, or the next poll would return at once. The stop descriptor is not
        // drained, since the loop condition takes care of a stop.
        if (poll(p, 2, NTRIP_WORK_PASS_MS) > 0 && p[0].revents != 0)
            DrainFd(s_work_wake_fd);
    }
    DestroyNtripClientThread();
    return NULL;
}

// ---- server thread -------------------------------------------------------------

// A readable stop descriptor while no stop is asked is left from a stop of
// the process that is over: emptied, so the polls do not spin. A stopper
// sets its flag before it writes, so a new stop is still seen. -2 when
// stopping, else 0.
static int StopSeen(short revents)
{
    if (NtripJobStopping())
        return -2;
    if (revents != 0) {
        // The flag is asked again after the drain, because a stop that came after the first
        // question may have had its event taken away here.
        DrainFd(s_job_stop_fd);
        if (NtripJobStopping())
            return -2;
    }
    return 0;
}

// Waits for fd's events, the job stop or ms (-1: no limit). -2 on stop,
// else poll's result (revents in *revents).
static int JobWait(int fd, short events, int ms, short *revents)
{
    // poll ignores a negative descriptor, so fd -1 turns this into a plain pause that a stop can
    // end.
    struct pollfd p[2] = {{fd, events, 0}, {NtripJobStopFd(), POLLIN, 0}};
    if (NtripJobStopping())
        return -2;
    int rc = poll(p, 2, ms);
    if (StopSeen(p[1].revents) < 0)
        return -2;
    *revents = p[0].revents;
    return rc < 0 && errno == EINTR ? 0 : rc;
}

// Sends all of buf; a stretch that makes no progress for
// NTRIP_SERVER_SEND_MS is a loss. Bytes sent, -1 failed, -2 stopped.
static int SendAll(int fd, const uint8_t *buf, int len, int *sent_out)
{
    int done = 0;
    uint64_t last = PlatMonoMs();
    while (done < len) {
        // MSG_NOSIGNAL makes a closed connection an error instead of a SIGPIPE, and MSG_DONTWAIT
        // keeps a full socket buffer from blocking where the stop would not be noticed.
        ssize_t w = send(fd, buf + done, (size_t)(len - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            done += (int)w;
            last = PlatMonoMs();
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            break;
        uint64_t now = PlatMonoMs();
        // Measured from the last bytes accepted, so a slow link that keeps moving is not cut off.
        // errno is set because ServerStream logs it.
        if (now - last >= NTRIP_SERVER_SEND_MS) {
            errno = ETIMEDOUT;
            break;
        }
        short rev = 0;
        int rc = JobWait(fd, POLLOUT, (int)(last + NTRIP_SERVER_SEND_MS - now), &rev);
        if (rc == -2) {
            *sent_out = done;
            return -2;
        }
    }
    *sent_out = done;
    return done == len ? done : -1;
}

// Gives 0 when accepted, -1 when refused, lost or timed out and -2 on a stop. Bytes after the
// acceptance are not used.
int NtripServerInfoSend(int fd, char *request, int len)
{
    NtripConnectStateSet(NTRIP_CONNECTING);
    DebugInfo("Ntrip Server Connecting!\r\n");
    int sent = 0;
    int rc = SendAll(fd, (const uint8_t *)request, len, &sent);
    if (rc < 0)
        return rc == -2 ? -2 : -1;
    // One answer line, gathered across reads, bounded in size and time.
    char answer[NTRIP_ANSWER_MAX + 1];
    int n = 0;
    uint64_t until = PlatMonoMs() + NTRIP_ANSWER_MS;
    while (n < NTRIP_ANSWER_MAX) {
        uint64_t now = PlatMonoMs();
        if (now >= until)
            return -1;
        short rev = 0;
        int w = JobWait(fd, POLLIN, (int)(until - now), &rev);
        if (w == -2)
            return -2;
        if (w <= 0 || rev == 0)
            continue;
        ssize_t r = recv(fd, answer + n, (size_t)(NTRIP_ANSWER_MAX - n), MSG_DONTWAIT);
        if (r < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (r <= 0)
            return -1;
        n += (int)r;
        answer[n] = '\0';
        // Looked for before the line end, so the acceptance counts even when its CR LF is still on
        // the way. A piece such as "ICY 2" has no newline yet and is read further.
        if (strstr(answer, NTRIP_ICY) != NULL) {
            DebugInfo("Received ICY 200 OK\r\n");
            return 0;
        }
        if (memchr(answer, '\n', (size_t)n) != NULL)
            return -1; // a whole line and not the acceptance
    }
    return -1;
}

// A send succeeds while the socket buffer has room, even with a dead link. TCP_USER_TIMEOUT makes
// the kernel give the connection up when sent data stays unacknowledged for NTRIP_SERVER_SEND_MS.
static void SetKeepAlive(int fd)
{
    unsigned user_ms = NTRIP_SERVER_SEND_MS;
    TcpKeepAlive(fd, 10, 5, 3);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_ms, sizeof(user_ms));
}

#define SESSION_FAILED 0
#define SESSION_STREAMED 1
#define SESSION_STOP 2

// Streams the ring to the caster until a loss or the stop.
static int ServerStream(int fd, uint8_t *buf, char *last, size_t lastlen)
{
    int ready = g_NtripServerInfo.ready_fd;
    for (;;) {
        // Drained before the ring is read: a frame that arrives after the last read finds the ring
        // empty and sets the descriptor again. The other order could lose that wake, and the poll
        // below has no time limit.
        DrainFd(ready);
        int n;
        while ((n = GetNtripServerTransData(&g_NtripServerInfo, buf)) > 0) {
            int sent = 0;
            int rc = SendAll(fd, buf, n, &sent);
            if (rc == -2)
                return SESSION_STOP;
            if (rc < 0) {
                // Saved first, because the debug and log calls may change errno.
                int err = errno;
                DebugInfo("errno:%d\r\n", err);
                DebugStateLine(last, lastlen, LOG_INFO, "", "Ntrip Client Disconnected!Ret:%d,errno:%d\r\n", sent, err);
                return SESSION_FAILED;
            }
        }
        // The ring's bytes, the caster closing, or the stop.
        struct pollfd p[3] = {{ready, POLLIN, 0}, {fd, POLLIN, 0}, {NtripJobStopFd(), POLLIN, 0}};
        if (NtripJobStopping())
            return SESSION_STOP;
        if (poll(p, 3, -1) < 0 && errno != EINTR)
            return SESSION_FAILED;
        // Asked before the socket is looked at, since a stop also shuts the socket down and would
        // otherwise be logged as a loss.
        if (StopSeen(p[2].revents) < 0)
            return SESSION_STOP;
        if (p[1].revents != 0) {
            char sink[256];
            // What the caster sends is not used, but it has to be read, or poll would report the
            // socket as readable again at once. A result of 0 means that the caster closed.
            ssize_t r = recv(fd, sink, sizeof(sink), MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                int err = r == 0 ? 0 : errno;
                DebugInfo("errno:%d\r\n", err);
                DebugStateLine(last, lastlen, LOG_INFO, "", "Ntrip Client Disconnected!Ret:%d,errno:%d\r\n", (int)r,
                               err);
                return SESSION_FAILED;
            }
        }
    }
}

// Takes one connection from reading the settings to closing the socket. buf must hold
// NTRIP_SERVER_RING bytes; the pause in backoff is only reset here, while the thread makes it
// grow.
static int ServerSession(uint8_t *buf, int *backoff, char *last, size_t lastlen)
{
    NtripServerConfig ns;
    ReadServerSettings(&ns);
    char login[NTRIP_SERVER_LOGIN_MAX];
    int len = EncodeLogin(&ns, login);
    if (len < 0) {
        DebugStateLine(last, lastlen, LOG_ERROR, "", "ERROR: Ntrip Server settings not usable\r\n");
        return SESSION_FAILED;
    }
    int fd = TcpSocket();
    if (fd < 0) {
        DebugStateLine(last, lastlen, LOG_ERROR, "", "Ntrip create Socket failed\r\n");
        return SESSION_FAILED;
    }
    // Registered before the connect, so a stop can reach it from the start, and CloseServerSocket
    // below finds it on success and failure alike.
    SetServerSocket(fd);
    SetKeepAlive(fd);
    int result = SESSION_FAILED;
    if (TcpConnectStop(fd, ns.CasterIP, (uint16_t)ns.CasterPort, NtripJobStopFd()) != 0) {
        if (!NtripJobStopping())
            DebugStateLine(last, lastlen, 0, "", "Ntrip Connect [%s]:[%d] Failed!NtripSocketFd:%d\r\n", ns.CasterIP,
                           (int)(uint16_t)ns.CasterPort, fd);
    } else {
        int rc = NtripServerInfoSend(fd, login, len);
        memset(login, 0, sizeof(login)); // it carries the password
        if (rc == -2) {
            result = SESSION_STOP;
        } else if (rc != 0) {
            DebugStateLine(last, lastlen, LOG_INFO, "", "Ntrip Server login refused by [%s]:[%d]\r\n", ns.CasterIP,
                           (int)(uint16_t)ns.CasterPort);
        } else {
            // What gathered while disconnected is too old for a rover.
            NtripServerRingDrop(&g_NtripServerInfo);
            NtripConnectStateSet(NTRIP_CONNECT_SUCCESS);
            NtripDataLinkStateSet(NTRIP_DATALINK_SERVER);
            last[0] = '\0';
            uint64_t since = PlatMonoMs();
            result = ServerStream(fd, buf, last, lastlen);
            // A session that is accepted but lost sooner keeps the grown pause.
            if (PlatMonoMs() - since >= NTRIP_GOOD_STREAM_MS)
                *backoff = NTRIP_BACKOFF_FIRST_MS;
        }
    }
    // A stop can also show up as a failed connect or a lost stream, so the flag has the last word
    // on the result.
    if (NtripJobStopping())
        result = SESSION_STOP;
    CloseServerSocket();
    // On a stop both states are left to StopJobsLocked, which sets them after the join.
    if (result != SESSION_STOP) {
        NtripConnectStateSet(NTRIP_DISCONNECTED);
        NtripDataLinkStateSet(NTRIP_DATALINK_NULL);
    }
    return result;
}

void *NtripServerThread(void *)
{
    // As large as the ring, since one take may return all of it. It is allocated once and serves
    // all sessions of this thread.
    uint8_t *buf = (uint8_t *)malloc(NTRIP_SERVER_RING);
    if (buf == NULL)
        return NULL;
    char last[160] = "";
    int backoff = NTRIP_BACKOFF_FIRST_MS;
    while (!NtripJobStopping()) {
        if (ServerSession(buf, &backoff, last, sizeof(last)) == SESSION_STOP)
            break;
        short rev = 0;
        uint64_t until = PlatMonoMs() + (uint64_t)backoff;
        int rc = 0;
        // JobWait can return early after a signal or a leftover stop event, so the pause is
        // repeated until its end time; only a stop cuts it short.
        for (uint64_t now = PlatMonoMs(); now < until && rc != -2; now = PlatMonoMs())
            rc = JobWait(-1, 0, (int)(until - now), &rev);
        if (rc == -2)
            break;
        backoff = backoff * 2 > NTRIP_BACKOFF_MAX_MS ? NTRIP_BACKOFF_MAX_MS : backoff * 2;
    }
    free(buf);
    return NULL;
}

// ---- reset ------------------------------------------------------------------------

void NtripReset(void)
{
    Once();
    // The job is ended first, or it could still change the states and the ring after they were
    // cleared.
    DestroyNtripClientThread();
    // Stored directly and not through the setters, so no event is sent and the work thread is not
    // woken.
    G_NtripStateInfo.NtripConnectState = NTRIP_DISCONNECTED;
    G_NtripStateInfo.NtripDataLink = NTRIP_DATALINK_NULL;
    G_NtripStateInfo.NtripState = NTRIP_NULL_STATE;
    pthread_mutex_lock(&g_NtripServerInfo.mutex_NtripServerInfo);
    g_NtripServerInfo.WriteIndex = g_NtripServerInfo.ReadIndex = 0;
    g_NtripServerInfo.Used = g_NtripServerInfo.Dropped = 0;
    g_NtripServerInfo.Dropping = 0;
    pthread_mutex_unlock(&g_NtripServerInfo.mutex_NtripServerInfo);
    DrainFd(g_NtripServerInfo.ready_fd);
    DrainFd(s_work_wake_fd);
    DrainFd(s_job_stop_fd); // a stop of the threads (tests) is over
    s_cloud_credentials = false;
    CloudRetryFromStart();
    s_cloud_net = -1;
    s_job_retry_ms = 0;
    s_job_retry_at = 0;
}
