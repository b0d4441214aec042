/*
 * Brings up the eMMC partition for recordings, shows its record folder to FTP users through a bind
 * mount, and reports mount state and space. MountMMC depends on its order: the partition comes
 * first, then the folders created on it, then the bind between them. GetEMMCMountStatus caches
 * only a positive answer in s_emmc_mounted, which then holds until EmmcReset.
 */
#include "module/emmc/emmc.h"

#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/sharedmemory/sharedmemory.h"
#include "platform/platform.h"

#define EMMC_RECORD_FOLDER "/mnt/mmc/mmcblk0/1-record1"
#define FTP_RECORD_FOLDER "/userdata/ftp/1-record1"

static int s_emmc_mounted;

void EmmcReset(void)
{
    s_emmc_mounted = 0;
}

static int FsckLeftover(const struct dirent *e)
{
    return fnmatch("FSCK*", e->d_name, 0) == 0 || fnmatch("fsck*", e->d_name, 0) == 0;
}

// The partition check leaves FSCKxxxx.REC files behind; the FTP users must not see them.
static void RemoveFsckLeftovers(const char *folder)
{
    struct dirent **list = NULL;
    int n = PlatScandir(folder, &list, FsckLeftover, alphasort);
    for (int i = 0; i < n; i++) {
        char path[512];
        snprintf(path, sizeof(path), "%s/%s", folder, list[i]->d_name);
        PlatUnlink(path);
        free(list[i]);
    }
    free(list);
}

int MountMMC(void)
{
    struct stat st;
    if (PlatStat(EMMC_MOUNT_POINT, &st) != 0) {
        if (PlatMkdirs(EMMC_MOUNT_POINT, 0755) != 0)
            return -1;
        sync();
    }
    SystemCallArgs("mount", EMMC_DEVICE, EMMC_MOUNT_POINT, NULL);
    // Asks for write access separately, which also covers a partition that was already mounted
    // read-only.
    SystemCallArgs("mount", "-o", "remount,rw", EMMC_MOUNT_POINT, NULL);
    PlatMkdirs(EMMC_RECORD_FOLDER, 0755);
    PlatMkdirs(FTP_RECORD_FOLDER, 0755);
    SystemCallArgs("mount", "--bind", EMMC_RECORD_FOLDER, FTP_RECORD_FOLDER, NULL);
    // Runs after the mount; before it, this path would show only the empty mount point.
    RemoveFsckLeftovers(EMMC_MOUNT_POINT);
    RemoveFsckLeftovers(EMMC_RECORD_FOLDER);
    // 0 says only that the mount point exists; GetEMMCMountStatus tells whether the device is
    // mounted.
    return 0;
}

int GetEMMCMountStatus(void)
{
    if (s_emmc_mounted)
        return 1;
    char out[16384];
    const char *argv[] = {"df", NULL};
    int status = PlatRun(argv, out, sizeof(out));
    // A failed df is not cached, so the next call tries again.
    if (status == -1)
        return 0;
    if (strstr(out, EMMC_DEVICE) != NULL)
        s_emmc_mounted = 1;
    return s_emmc_mounted;
}

static float SpaceMiB(const char *mount_point, int total)
{
    if (mount_point == NULL)
        return 0;
    struct statvfs st;
    if (PlatStatvfs(mount_point, &st) != 0) {
        perror("statvfs");
        return 0;
    }
    // Block counts are in fragments (f_frsize); f_bsize is only the preferred I/O size.
    float bytes = (float)st.f_frsize * (float)(total ? st.f_blocks : st.f_bavail);
    // 262144 blocks of 4096 bytes give 1024 MiB.
    return bytes / 1048576.0f;
}

float GetMMCCapacity(const char *mount_point)
{
    return SpaceMiB(mount_point, 1);
}

float GetMMCFreeSpace(const char *mount_point)
{
    return SpaceMiB(mount_point, 0);
}

void RefreshReceiverMonitorFreeSpace(void)
{
    float free_mib = GetMMCFreeSpace(EMMC_MOUNT_POINT);
    SetMonitorParaToSharedMemory(ENTRY_FREE_SPACE, &free_mib);
}
