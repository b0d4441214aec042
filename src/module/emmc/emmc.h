// The data partition that holds the static recordings.
#ifndef MODULE_EMMC_EMMC_H
#define MODULE_EMMC_EMMC_H

#define EMMC_MOUNT_POINT "/mnt/mmc/mmcblk0"
#define EMMC_DEVICE "/dev/mmcblk0p9"

int MountMMC(void);
int GetEMMCMountStatus(void);
// Back to the state at process start: the mount not yet found.
void EmmcReset(void);
float GetMMCCapacity(const char *mount_point);
float GetMMCFreeSpace(const char *mount_point);
void RefreshReceiverMonitorFreeSpace(void);

#endif
