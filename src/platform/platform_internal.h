// What the shared part of the platform layer needs from the backend.
#ifndef PLATFORM_PLATFORM_INTERNAL_H
#define PLATFORM_PLATFORM_INTERNAL_H

#include "platform/platform.h"

extern PlatOptions g_PlatOpt;

// 0 when the mapped path may be opened (host: no character device but a
// pseudo-terminal or the null devices), else -1 with errno EPERM.
int PlatCheckDevice(const char *real);
int PlatCheckOpenDevice(int fd);
// 0 when the backend scripts the space of path (host "host/space.conf").
int PlatScriptedStatvfs(const char *path, struct statvfs *st);
// After a successful PlatWriteAttr (host: the outputs log).
void PlatBackendAttrWritten(const char *path, const char *text);
void PlatBackendWall(struct timespec *ts);
int PlatBackendSetWall(const struct timespec *ts);

#endif
