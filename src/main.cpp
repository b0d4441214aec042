// The receiver process: one long-running process that owns the unit's hardware.
#include <stdio.h>
#include <string.h>

#include "common/init/init.h"
#include "platform/platform.h"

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
    setvbuf(stdout, NULL, _IOLBF, 0);
    InstallSignalHandlers();
    SetCorePattern();
    AllSoftHardInit();
    // Woken by the mailbox, a camera command or a signal: no idle polling.
    for (;;)
        MainLoopWait(MainLoopPass());
}
