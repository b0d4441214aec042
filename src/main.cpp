// The receiver process: one long-running process that owns the unit's hardware.
#include <stdio.h>
#include <string.h>

#include "common/init/init.h"
#include "common/sharedmemory/sharedmemory.h"
#include "platform/platform.h"
#include "protocol/software_protocol/taleso.h"

static int ParseArgs(int *argc, char **argv)
{
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    if (PlatOptionsFromArgs(&opt, argc, argv) != 0) {
        fprintf(stderr, "usage: receiver [--root DIR] [--ipc-key-offset N] [--port-offset N] "
                        "[--bind ADDR] [--dbus-address ADDR] [--version]\n");
        return -1;
    }
    return PlatInit(&opt);
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "--version") == 0) {
        printf("%s\n", SOFTWARE_VERSION);
        return 0;
    }
    if (ParseArgs(&argc, argv) != 0)
        return 2;
    // The HTTP library's process-wide set-up is not thread-safe: before any thread.
    TalesoGlobalInit();
    // Before any port or segment is touched: one receiver per store.
    int owner = 0;
    if (ClaimSharedMemory(&owner) != 0) {
        fprintf(stderr,
                "receiver: another receiver (pid %d) owns the settings store at IPC key offset %d; "
                "stop it, or give this one its own --ipc-key-offset\n",
                owner, PlatIpcKey(0));
        return 1;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    InstallSignalHandlers();
    SetCorePattern();
    AllSoftHardInit();
    // Woken by the mailbox, a camera command or a signal: no idle polling.
    for (;;)
        MainLoopWait(MainLoopPass());
}
