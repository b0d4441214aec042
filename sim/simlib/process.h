// The receiver (or any simulator program) as a child process of a test or of
// devsim, its output going to a file under the device root.
#ifndef SIM_SIMLIB_PROCESS_H
#define SIM_SIMLIB_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

struct SimReceiver {
    pid_t pid = -1;

    // Runs "binary --root root args..." with stdout and stderr appended to
    // "<root>/host/receiver.out". 0 or -1.
    int Start(const std::string &binary, const std::string &root,
              const std::vector<std::string> &args = {});
    // Runs argv, output appended to out_path; a program named without a
    // slash is looked up on PATH. env_add goes before the inherited
    // environment. 0 or -1.
    int StartArgv(const std::vector<std::string> &argv, const std::string &out_path,
                  const std::vector<std::string> &env_add = {});
    bool Running();
    // SIGTERM, then SIGKILL after 3 s. The wait status, or -1 when nothing ran.
    int Stop();
    // The wait status once the process has ended, -1 on time-out.
    int Wait(int timeout_ms);
    // Waits until the process ends, fd (when >= 0) is readable or timeout_ms
    // pass (-1: no limit). The wait status once it has ended, else -1.
    int WaitOr(int fd, int timeout_ms);
    // The same with n descriptors (negative ones are ignored).
    int WaitOrAny(const int *fds, int n, int timeout_ms);

    SimReceiver() = default;
    SimReceiver(const SimReceiver &) = delete;
    SimReceiver &operator=(const SimReceiver &) = delete;
    ~SimReceiver() { Stop(); }
};

// "exit 3", "signal 9 (Killed)".
std::string SimStatusText(int status);

// A System V key offset of this process alone (10000 keys apart per pid),
// so receivers of concurrent tests and tools never share a store.
int SimOwnIpcKeyOffset(void);
// The offset of the receiver on a device root when nobody chose one:
// 5000 + 10000 * (FNV-1a hash of the root's real path % 214000). The same
// for a root every time, another for another root with high probability,
// never 0, halfway between the offsets above (multiples of 10000, whose
// keys lie 2000..4567 above them), and every key stays a positive int.
// -1 when the root does not resolve.
int SimRootIpcKeyOffset(const std::string &root);
// Removes the receiver's segments and semaphores at that offset (never at 0:
// those are the unit's own keys).
void SimRemoveReceiverIpc(int key_offset);
// Whether a process is attached to one of the receiver's segments there.
bool SimReceiverIpcInUse(int key_offset);

#endif
