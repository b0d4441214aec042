// Serial channels: a port, a write lock and a 1 MiB receive ring with one
// writer and one reader.
#ifndef PROTOCOL_HARDWARE_PROTOCOL_UART_UART_H
#define PROTOCOL_HARDWARE_PROTOCOL_UART_UART_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#define UART_RING_SIZE 1048576u
#define UART_SCRATCH_SIZE 2048u

typedef struct tag_UartInfo_s {
    // -1 while the channel has no open port (0 can be a real port); set
    // through UartSetPort, which wakes the reader waiting on the old one.
    std::atomic<int> fd;
    pthread_mutex_t uart_mutex;
    pthread_mutex_t buf_mutex;
    // Published with release after the bytes are in r_buf, read with acquire
    // by the consumer, so it never sees bytes before they are written.
    std::atomic<uint32_t> w_index;
    // Written by the consumer alone; atomic so others may ask what is unread.
    std::atomic<uint32_t> r_index;
    uint8_t r_buf[UART_RING_SIZE];
    uint8_t s_buf[UART_SCRATCH_SIZE];
    uint8_t Available;
    // Signalled under buf_mutex after every append, so the consumer can wait
    // for bytes instead of polling.
    pthread_cond_t ring_cond;
    // Wakes the reader when the port changes; -1 until the reader makes it.
    std::atomic<int> wake_fd;
    // A pause after each read of a streaming port, so that one wake-up of
    // the reader and of the ring's consumer takes a burst; 0 reads at once.
    std::atomic<uint8_t> batch_ms;
    // 1 while another party (the board flasher) has taken the ring from its
    // usual consumer; changed under buf_mutex.
    std::atomic<uint8_t> held;
} UartInfo;

// Defines a channel without a port. It is zero-initialised, so its ring
// takes no room in the program file and no page until used; the descriptors
// and locks are set before main.
#define UART_CHANNEL(name) \
    UartInfo name;         \
    [[maybe_unused]] static const int name##NoPort = UartNoPort(&name)

// Puts a channel that nobody uses yet in the state of one without a port,
// its ring untouched; 0.
int UartNoPort(UartInfo *channel);

extern UartInfo BtUartInfo;
extern UartInfo UsbVirtualUartInfo;
extern UartInfo RadioLcdUartInfo;
extern UartInfo LemoRadioCOM1Info;
extern UartInfo GNSSCOM1Info;
extern UartInfo GNSSCOM2Info;

#define BT_UART_DEV "/dev/ttyS0"
#define USB_UART_DEV "/dev/ttyGS0"
#define RADIO_LCD_UART_DEV "/dev/ttyS5"
#define LEMO_UART_DEV "/dev/ttyS2"
#define GNSS_COM1_DEV "/dev/ttyS1"
#define GNSS_COM2_DEV "/dev/ttyS4"

void Init_UartInfo(UartInfo *channel);
int Open_Uart_Port(const char *dev);
int Set_Uart_Port(int fd, int speed, int databits, char parity, int stopbits);
int UartInit(UartInfo *channel, const char *dev, int speed);
int UartInitEx1(UartInfo *channel, const char *dev, int speed);
// Gives the channel its (new) port descriptor and wakes its reader.
void UartSetPort(UartInfo *channel, int fd);
// Opens dev at speed for a channel that has no port, under both of its
// locks; 0 (also when it has one already), or -1.
int UartOpenPort(UartInfo *channel, const char *dev, int speed);
// Closes the channel's port under both of its locks, so no writer and not
// the reader use a descriptor that was closed (and maybe reused).
void UartClosePort(UartInfo *channel);
int Read_UartPort(UartInfo *channel);
void *UartReadHandleThread(void *arg);
int Write_UartPort(int fd, const void *data, int len);
int Write_Msg_To_Uart(UartInfo *channel, const void *data, int len);
void AllUsedUartInit(void);
void InitGnssUart(void);
void ReInitGnssUartBaudRate(void);

// Appends bytes to the ring as a second writer (Bluetooth, Wi-Fi) would.
void UartRingAppend(UartInfo *channel, const uint8_t *data, uint32_t n);
// The consumer's side: copies at most max unread bytes out and advances
// r_index; the number copied.
uint32_t UartRingRead(UartInfo *channel, uint8_t *out, uint32_t max);
uint32_t UartRingUnread(const UartInfo *channel);
// The consumer's wait for bytes: returns as soon as the ring holds unread
// bytes, after max_ms (RING_WAIT_FOREVER: no limit), or when the work
// threads are asked to stop.
void UartRingWait(UartInfo *channel, unsigned max_ms);
#define RING_WAIT_FOREVER 0xFFFFFFFFu
// Takes the ring from its usual consumer (on 1) or gives it back (on 0).
// While it is taken UartRingWait keeps the consumer waiting and only the
// taker reads, through the same read index.
void UartRingHold(UartInfo *channel, int on);
// The taker's wait: as UartRingWait, but a held ring does not stop it.
void UartRingHolderWait(UartInfo *channel, unsigned max_ms);
// Drops every unread byte: the read index moves to the write index under
// the ring's lock, so an append running meanwhile is either dropped whole
// or kept whole.
void UartRingEmpty(UartInfo *channel);
// Reader batches of the board ports while they stream: about 920 bytes of
// the command port (its replies go to the controller a little later) and
// 920 of the data port, within the 2047-byte read.
#define UART_COM1_BATCH_MS 20u
#define UART_COM2_BATCH_MS 10u

// Capture file of the data port ("crc check on"), -1 when closed. The reader
// writes it under the channel's buf_mutex; whoever closes it takes that lock.
extern int fd_crc_check;

#endif
