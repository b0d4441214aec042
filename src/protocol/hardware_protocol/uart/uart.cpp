/*
 * Moves bytes between serial ports and the rest of the program. A reader thread per channel sleeps
 * in poll, reads into s_buf under buf_mutex and appends to the ring, whose consumer sleeps on
 * ring_cond and copies bytes out without a lock. Senders write straight to the port under
 * uart_mutex. Where both locks are needed, uart_mutex is taken before buf_mutex. A port can be
 * opened, replaced or closed while the reader sleeps: UartSetPort stores the descriptor and then
 * signals the eventfd in wake_fd. A stop of the work threads ends the waits of readers and listed
 * consumers.
 */
#include "protocol/hardware_protocol/uart/uart.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "common/thread/thread.h"
#include "gnss/gnss_data_file.h"
#include "gnss/gnss_setup.h"
#include "platform/platform.h"

int UartNoPort(UartInfo *channel)
{
    const pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    const pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    channel->fd = -1;
    channel->uart_mutex = m;
    channel->buf_mutex = m;
    channel->ring_cond = c;
    channel->wake_fd = -1;
    return 0;
}

UART_CHANNEL(BtUartInfo);
UART_CHANNEL(UsbVirtualUartInfo);
UART_CHANNEL(RadioLcdUartInfo);
UART_CHANNEL(LemoRadioCOM1Info);
UART_CHANNEL(GNSSCOM1Info);
UART_CHANNEL(GNSSCOM2Info);

// Sets up the locks anew, so no thread may be using the channel yet. wake_fd and ring_cond keep
// what UartNoPort gave them.
void Init_UartInfo(UartInfo *channel)
{
    if (channel == NULL)
        return;
    channel->fd = -1;
    pthread_mutex_init(&channel->uart_mutex, NULL);
    pthread_mutex_init(&channel->buf_mutex, NULL);
    channel->w_index.store(0);
    channel->r_index.store(0);
    // The ring's bytes are left as they are: only those between the two
    // indexes are ever read, and untouched pages cost no memory.
    memset(channel->s_buf, 0, sizeof(channel->s_buf));
    channel->Available = 0;
    channel->batch_ms = 0;
    channel->held = 0;
}

int Open_Uart_Port(const char *dev)
{
    if (dev == NULL)
        return -1;
    // O_NOCTTY keeps the port from becoming the controlling terminal. O_NONBLOCK matters to
    // UartReadNow, which reads with buf_mutex held: an empty port gives EAGAIN instead of blocking
    // everyone who needs that lock.
    int fd = PlatOpen(dev, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        perror("can't open serial port USART");
    return fd;
}

static speed_t UartSpeed(int speed)
{
    switch (speed) {
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B9600;
    }
}

// Only sets bits, so it expects a cleared termios. CLOCAL ignores the modem control lines and
// CREAD turns the receiver on. A databits value other than 7 means 8, and a parity letter other
// than O or E means none.
static void UartFrameFlags(struct termios *tio, int databits, char parity, int stopbits)
{
    tio->c_cflag |= CLOCAL | CREAD;
    tio->c_cflag |= databits == 7 ? CS7 : CS8;
    if (parity == 'O' || parity == 'o')
        tio->c_cflag |= PARENB | PARODD;
    else if (parity == 'E' || parity == 'e')
        tio->c_cflag |= PARENB;
    if (stopbits == 2)
        tio->c_cflag |= CSTOPB;
    tio->c_cc[VMIN] = 1;
    tio->c_cc[VTIME] = 1;
}

int Set_Uart_Port(int fd, int speed, int databits, char parity, int stopbits)
{
    struct termios tio;
    // The settings read here are thrown away by the memset; the call serves to reject a descriptor
    // that is not a terminal. Starting from zero gives raw mode: no echo, no line editing and no
    // CR or LF translation, so binary data passes unchanged.
    if (tcgetattr(fd, &tio) != 0) {
        perror("setup serial");
        return -1;
    }
    memset(&tio, 0, sizeof(tio));
    UartFrameFlags(&tio, databits, parity, stopbits);
    cfsetispeed(&tio, UartSpeed(speed));
    cfsetospeed(&tio, UartSpeed(speed));
    // Bytes that arrived under the previous settings are dropped before the new ones apply.
    tcflush(fd, TCIFLUSH);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        perror("com set");
        return -1;
    }
    return 0;
}

// The reader's own wake-up, made before it first looks at the port.
static int ReaderWakeFd(UartInfo *channel)
{
    int fd = channel->wake_fd.load();
    if (fd >= 0)
        return fd;
    int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // When the exchange fails it loads the winner's descriptor into fd, which is what the last
    // line returns.
    if (made < 0 || channel->wake_fd.compare_exchange_strong(fd, made))
        return made;
    close(made); // another reader was first
    return fd;
}

void UartSetPort(UartInfo *channel, int fd)
{
    // The order matters against a reader that is just starting. It publishes wake_fd before it
    // loads fd, while this side stores fd before it loads wake_fd, so either the reader sees the
    // new port or this side sees the eventfd and signals it.
    channel->fd = fd;
    int wake = channel->wake_fd.load(); // after the store: the reader polls the new port
    if (wake >= 0) {
        uint64_t one = 1;
        ssize_t w = write(wake, &one, sizeof(one));
        (void)w;
    }
}

int UartInitEx1(UartInfo *channel, const char *dev, int speed)
{
    int fd = Open_Uart_Port(dev);
    UartSetPort(channel, fd);
    if (fd < 0) {
        printf("Open uart %s error!\r\n", dev);
        return -1;
    }
    return Set_Uart_Port(fd, speed, 8, 'N', 1);
}

int UartOpenPort(UartInfo *channel, const char *dev, int speed)
{
    // Senders use fd under uart_mutex and the reader uses it under buf_mutex, so changing the port
    // takes both. Keep this order, which UartClosePort shares, or the two could deadlock.
    pthread_mutex_lock(&channel->uart_mutex);
    pthread_mutex_lock(&channel->buf_mutex);
    int rc = channel->fd >= 0 ? 0 : UartInitEx1(channel, dev, speed);
    pthread_mutex_unlock(&channel->buf_mutex);
    pthread_mutex_unlock(&channel->uart_mutex);
    return rc;
}

void UartClosePort(UartInfo *channel)
{
    pthread_mutex_lock(&channel->uart_mutex);
    pthread_mutex_lock(&channel->buf_mutex);
    int fd = channel->fd;
    if (fd >= 0) {
        // The channel gives up the descriptor before it is closed, because the kernel may hand the
        // same number to the next open.
        UartSetPort(channel, -1);
        close(fd);
    }
    pthread_mutex_unlock(&channel->buf_mutex);
    pthread_mutex_unlock(&channel->uart_mutex);
}

int UartInit(UartInfo *channel, const char *dev, int speed)
{
    Init_UartInfo(channel);
    return UartInitEx1(channel, dev, speed);
}

// Caller holds buf_mutex. The copy is complete before w_index moves.
static void RingAppendLocked(UartInfo *c, const uint8_t *data, uint32_t n)
{
    // Of a block larger than the ring only the last UART_RING_SIZE bytes are kept.
    if (n > UART_RING_SIZE) {
        data += n - UART_RING_SIZE;
        n = UART_RING_SIZE;
    }
    uint32_t w = c->w_index.load(std::memory_order_relaxed);
    // With w at 1048570 and n 10, 6 bytes fill the end, 4 go to the start and w becomes 4. An
    // exact fit also comes this way: the second copy is empty and w becomes 0, so the index stays
    // below UART_RING_SIZE.
    if (w + n >= UART_RING_SIZE) {
        uint32_t first = UART_RING_SIZE - w;
        memcpy(c->r_buf + w, data, first);
        memcpy(c->r_buf, data + first, n - first);
        w = w + n - UART_RING_SIZE;
    } else {
        memcpy(c->r_buf + w, data, n);
        w += n;
    }
    c->w_index.store(w, std::memory_order_release);
    // Both a held ring's consumer and its taker may wait on it.
    pthread_cond_broadcast(&c->ring_cond);
}

void UartRingAppend(UartInfo *channel, const uint8_t *data, uint32_t n)
{
    pthread_mutex_lock(&channel->buf_mutex);
    RingAppendLocked(channel, data, n);
    pthread_mutex_unlock(&channel->buf_mutex);
}

uint32_t UartRingUnread(const UartInfo *channel)
{
    uint32_t w = channel->w_index.load(std::memory_order_acquire);
    // Works because the ring size is a power of two: w 4 and r 1048570 give 10 after the unsigned
    // wrap and the mask. Equal indexes mean an empty ring.
    return (w - channel->r_index.load(std::memory_order_acquire)) & (UART_RING_SIZE - 1);
}

// Channels a consumer waits on right now, so a stop can wake it; a channel
// is listed only during the wait, while its consumer keeps it alive.
#define RING_WAITERS_MAX 32
static pthread_mutex_t s_waiters_mutex = PTHREAD_MUTEX_INITIALIZER;
static UartInfo *s_waiters[RING_WAITERS_MAX];
static pthread_once_t s_waiters_once = PTHREAD_ONCE_INIT;

// Returns the slot for RingWaiterRemove, or -1 when the table is full. A channel may be listed
// twice, once for its consumer and once for a taker.
static int RingWaiterAdd(UartInfo *channel)
{
    pthread_mutex_lock(&s_waiters_mutex);
    int slot = -1;
    for (int i = 0; i < RING_WAITERS_MAX && slot < 0; i++) {
        if (s_waiters[i] == NULL) {
            s_waiters[i] = channel;
            slot = i;
        }
    }
    pthread_mutex_unlock(&s_waiters_mutex);
    return slot;
}

static void RingWaiterRemove(int slot)
{
    if (slot < 0)
        return;
    pthread_mutex_lock(&s_waiters_mutex);
    s_waiters[slot] = NULL;
    pthread_mutex_unlock(&s_waiters_mutex);
}

// Holding s_waiters_mutex throughout keeps the listed channels from being removed, and so alive.
// It is taken before buf_mutex here, so RingWait must not touch the list while it holds buf_mutex.
static void RingWakeWaiters(void)
{
    pthread_mutex_lock(&s_waiters_mutex);
    for (UartInfo *c : s_waiters) {
        if (c == NULL)
            continue;
        // A waiter checks the stop flag under this lock, so the broadcast cannot fall between its
        // check and its wait.
        pthread_mutex_lock(&c->buf_mutex);
        pthread_cond_broadcast(&c->ring_cond);
        pthread_mutex_unlock(&c->buf_mutex);
    }
    pthread_mutex_unlock(&s_waiters_mutex);
}

static void RingWakeOnStop(void)
{
    WorkThreadsOnStop(RingWakeWaiters);
}

// Waits at most once, without a loop, so it can return early on a broadcast or a spurious wake-up;
// callers must look at the ring again.
static void RingWait(UartInfo *channel, unsigned max_ms, int holder)
{
    struct timespec until;
    MonotonicDeadline(&until, max_ms);
    pthread_once(&s_waiters_once, RingWakeOnStop);
    // Listed before the stop flag is checked: a stop that comes after the check then finds the
    // channel in the table.
    int slot = RingWaiterAdd(channel);
    pthread_mutex_lock(&channel->buf_mutex);
    // For the usual consumer a held ring counts as empty even when bytes are unread; the holder
    // looks at the bytes alone.
    int nothing = UartRingUnread(channel) == 0 || (!holder && channel->held.load());
    if (nothing && !WorkThreadsStopping()) {
        if (max_ms == RING_WAIT_FOREVER)
            pthread_cond_wait(&channel->ring_cond, &channel->buf_mutex);
        else // the monotonic clock: the system clock is set from the board
            pthread_cond_clockwait(&channel->ring_cond, &channel->buf_mutex, CLOCK_MONOTONIC, &until);
    }
    pthread_mutex_unlock(&channel->buf_mutex);
    RingWaiterRemove(slot);
}

void UartRingWait(UartInfo *channel, unsigned max_ms)
{
    RingWait(channel, max_ms, 0);
}

void UartRingHolderWait(UartInfo *channel, unsigned max_ms)
{
    RingWait(channel, max_ms, 1);
}

void UartRingHold(UartInfo *channel, int on)
{
    pthread_mutex_lock(&channel->buf_mutex);
    // Changed under buf_mutex so that a consumer between its check of held and its wait cannot
    // miss the broadcast.
    channel->held = on ? 1 : 0;
    pthread_cond_broadcast(&channel->ring_cond); // the consumer waits on it
    pthread_mutex_unlock(&channel->buf_mutex);
}

// UartRingRead moves r_index without this lock, so call this from the side that currently reads
// the ring.
void UartRingEmpty(UartInfo *channel)
{
    pthread_mutex_lock(&channel->buf_mutex);
    channel->r_index.store(channel->w_index.load(std::memory_order_acquire), std::memory_order_release);
    pthread_mutex_unlock(&channel->buf_mutex);
}

// Takes no lock, which is sound with a single reader. Returns 0 when nothing is unread.
uint32_t UartRingRead(UartInfo *channel, uint8_t *out, uint32_t max)
{
    uint32_t n = UartRingUnread(channel);
    if (n > max)
        n = max;
    uint32_t r = channel->r_index.load(std::memory_order_relaxed);
    // The part up to the ring's end comes first: with r at 1048570 and n 10, 6 bytes are copied
    // from the end and 4 from the start, and r becomes 4.
    uint32_t first = UART_RING_SIZE - r < n ? UART_RING_SIZE - r : n;
    memcpy(out, channel->r_buf + r, first);
    memcpy(out + first, channel->r_buf, n - first);
    channel->r_index.store((r + n) & (UART_RING_SIZE - 1), std::memory_order_release);
    return n;
}

// Caller holds buf_mutex, which guards s_buf and the capture file.
static void UartStoreRead(UartInfo *channel, int n)
{
    if (channel == &GNSSCOM1Info)
        SaveToGnssDataFd(channel->s_buf, n);
    // While the capture file is open the data port's bytes go there instead of into the ring, so
    // its consumer gets none of them.
    if (channel == &GNSSCOM2Info && fd_crc_check >= 0) {
        ssize_t w = write(fd_crc_check, channel->s_buf, n);
        (void)w;
        return;
    }
    // Fits because UartReadNow reads at most UART_SCRATCH_SIZE - 1 bytes. The terminator is not
    // appended to the ring.
    channel->s_buf[n] = '\0';
    RingAppendLocked(channel, channel->s_buf, (uint32_t)n);
}

static int UartReadNow(UartInfo *channel, int fd);

// Waits for the port, a new port (UartSetPort) or a stop, without a time
// limit: an idle port costs no wake-ups.
int Read_UartPort(UartInfo *channel)
{
    int wake = channel->wake_fd.load();
    int fd = channel->fd;
    if (fd < 0)
        return -1;
    // poll skips an entry whose descriptor is negative, so a missing eventfd does no harm here.
    // The stop descriptor only ends the sleep; the thread's loop checks the flag.
    struct pollfd p[3] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}, {WorkThreadsStopFd(), POLLIN, 0}};
    int rc = poll(p, 3, -1);
    if (rc < 0) {
        if (errno != EINTR)
            perror("poll");
        return 0;
    }
    // Reading resets the eventfd's counter; left set, it would make each later poll return at
    // once. The new port is picked up on the next call.
    if (p[1].revents & POLLIN) {
        uint64_t v;
        ssize_t r = read(wake, &v, sizeof(v));
        (void)r;
    }
    // A hang-up or error also leads to a read, whose errno then tells whether the port failed.
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
        return 0;
    return UartReadNow(channel, fd);
}

// One read of what the port holds, under the ring's lock; bytes read, 0
// when none were there, -1 when the port failed.
static int UartReadNow(UartInfo *channel, int fd)
{
    pthread_mutex_lock(&channel->buf_mutex);
    if (channel->fd != fd) { // closed (and maybe reused) while we waited
        pthread_mutex_unlock(&channel->buf_mutex);
        return 0;
    }
    ssize_t n = read(fd, channel->s_buf, UART_SCRATCH_SIZE - 1);
    if (n > 0)
        UartStoreRead(channel, (int)n);
    pthread_mutex_unlock(&channel->buf_mutex);
    if (n < 0 && errno != EAGAIN && errno != EINTR)
        return -1; // the far end is gone (a pty reports EIO): wait like a closed port
    return n > 0 ? (int)n : 0;
}

// While a streaming port keeps talking: sleep one batch, take what came,
// until a batch brings nothing. One wake-up per batch, no poll of the port.
static void UartReadBatches(UartInfo *channel)
{
    while (WorkThreadPause(channel->batch_ms) == 0) {
        // Loaded again for each batch, since the port may have been changed during the pause.
        int fd = channel->fd;
        if (fd < 0)
            return;
        int got = 0;
        for (;;) {
            // After a full read of 2047 bytes another follows at once; a next read of 300 is short
            // and ends the batch with got at 2347. A failure ends it too, and if nothing was read
            // control returns to Read_UartPort.
            int n = UartReadNow(channel, fd);
            if (n <= 0)
                break;
            got += n;
            if (n < (int)UART_SCRATCH_SIZE - 1)
                break; // a short read drained the port
        }
        if (got == 0)
            return;
    }
}

// Thread body for one channel, passed as arg. It alternates between Read_UartPort and, on channels
// with a batch time, UartReadBatches, until the work threads stop.
void *UartReadHandleThread(void *arg)
{
    UartInfo *channel = (UartInfo *)arg;
    int wake = ReaderWakeFd(channel);
    while (!WorkThreadsStopping()) {
        int n = Read_UartPort(channel);
        if (n < 0) {
            // No port: wait until one is set. A port that fails (a pty whose
            // far end is gone) is tried again every 500 ms, never in a spin.
            int timeout = channel->fd < 0 && wake >= 0 ? -1 : 500;
            // Without an eventfd wake is -1 and cannot signal a new port, so the 500 ms timeout is
            // what finds it.
            struct pollfd p[2] = {{wake, POLLIN, 0}, {WorkThreadsStopFd(), POLLIN, 0}};
            if (poll(p, 2, timeout) > 0 && (p[0].revents & POLLIN)) {
                uint64_t v;
                ssize_t r = read(wake, &v, sizeof(v));
                (void)r;
            }
        } else if (n > 0 && channel->batch_ms > 0) {
            UartReadBatches(channel);
        }
    }
    return NULL;
}

// One write without a retry: on a non-blocking port with a full output queue it may return less
// than len, or -1.
int Write_UartPort(int fd, const void *data, int len)
{
    if (fd < 0 || data == NULL)
        return -1;
    return (int)write(fd, data, len);
}

// uart_mutex keeps messages from mixing and UartClosePort from closing the port in mid-write. The
// reader does not take it, so sending does not hold up receiving.
int Write_Msg_To_Uart(UartInfo *channel, const void *data, int len)
{
    if (channel == NULL || data == NULL)
        return -1;
    pthread_mutex_lock(&channel->uart_mutex);
    int rc = Write_UartPort(channel->fd, data, len);
    pthread_mutex_unlock(&channel->uart_mutex);
    return rc;
}

void AllUsedUartInit(void)
{
    UartInit(&BtUartInfo, BT_UART_DEV, 1500000);
    UartInit(&UsbVirtualUartInfo, USB_UART_DEV, 115200);
    UartInit(&RadioLcdUartInfo, RADIO_LCD_UART_DEV, 115200);
    UartInit(&LemoRadioCOM1Info, LEMO_UART_DEV, 115200);
}

void InitGnssUart(void)
{
    GNSS_InitUartPort(&GNSSCOM1Info, GNSS_COM1_DEV);
    GNSS_InitUartPort(&GNSSCOM2Info, GNSS_COM2_DEV);
    // Set after the port calls because Init_UartInfo puts batch_ms back to 0.
    GNSSCOM1Info.batch_ms = UART_COM1_BATCH_MS;
    GNSSCOM2Info.batch_ms = UART_COM2_BATCH_MS;
    ReInitGnssUartBaudRate();
}

// The batch times depend on these rates: at ten bits a byte, 460800 baud brings 46080 bytes a
// second, about 921 in 20 ms, and 921600 baud brings as many in 10 ms. A higher rate needs a new
// look at both.
void ReInitGnssUartBaudRate(void)
{
    GNSS_InitUartBaudRate(&GNSSCOM1Info, 460800, 1);
    GNSS_InitUartBaudRate(&GNSSCOM2Info, 921600, 2);
}
