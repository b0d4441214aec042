// Flashing the GNSS OEM board over its data port: reset into the board's
// loader, the "$$SS" / "$$AT" handshake, the image in acknowledged 128-byte
// "$$SX" blocks, the end frame with the chained CRC and the "$$SC" answer.
#ifndef UPGRADE_GNSS_UPGRADE_H
#define UPGRADE_GNSS_UPGRADE_H

#include <stdint.h>

#include <atomic>

#define GNSS_UPDATE_FILE "/userdata/upgrade/GNSS.bin"
#define GNSS_IMAGE_MAX 5242880u
#define GNSS_BLOCK_SIZE 128u
#define GNSS_FRAME_SIZE 142u
#define GNSS_SC_FRAME_SIZE 10u
// A block's reply that has not come after this long ends the attempt.
#define GNSS_REPLY_WAIT_MS 2000u
// Looks for "$$SC", one a second, after the end frame.
#define GNSS_SC_LOOKS 100

// Results of WaitGnssResMsg.
enum { GNSS_RES_NONE = 0, GNSS_RES_OK = 1, GNSS_RES_ERROR = 2, GNSS_RES_PART = 3 };

// US_NONE before any flash, then US_FAIL or US_SUCCESS of the last one.
extern std::atomic<uint8_t> g_UpgradeGnssState;

// Up to three attempts on GNSS_UPDATE_FILE, which is removed after the last
// one; 0 flashed, -1 not.
int UpgradeGNSS(void);
// One attempt: 0 flashed, -1 failed, -2 the board never confirmed.
int UpgradeGNSSHandle(void);
// "$$SS" (mode 1 or 2) and "$$AT" (mode 2) to the board's data port.
void SendGnssUpdateCommand(uint8_t mode);
void SendBsCommand(uint8_t mode);
// Restricts an image file to its owner (read and write); 0 or -1.
int ChangeFileMode(const char *path);
// XOR of bytes 2 .. 138 of a 142-byte block frame.
uint8_t CalCheckSum(const uint8_t *frame);
// Classifies the bytes the board sent since the last frame (GNSS_RES_*).
int WaitGnssResMsg(const uint8_t *buf, uint8_t count);
// 1 when the completion frame stands anywhere in the bytes, else 0.
int findSCcmd(const uint8_t *buf, uint8_t count);

#endif
