/*
 * Starts a child program, waits for it and ends it, and manages the System V IPC objects at a
 * receiver's key offset. Start builds the command line for StartArgv, which forks and stores the
 * pid that Running, Wait, WaitOrAny and Stop work from. Whichever call reaps the child sets the
 * pid back to -1, so its status can be collected only once. The IPC functions don't use that pid:
 * they add an offset to fixed base keys.
 */
#include "simlib/process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "simlib/util.h"

extern char **environ;

int SimReceiver::Start(const std::string &binary, const std::string &root,
                       const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {binary, "--root", root};
    argv.insert(argv.end(), args.begin(), args.end());
    // The open in StartArgv creates the output file but not its folder.
    if (SimMakeDirs(root + "/host") != 0)
        return -1;
    return StartArgv(argv, root + "/host/receiver.out");
}

// The first executable of that name on PATH; "" when there is none.
static std::string FindOnPath(const std::string &name)
{
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // The bound is inclusive so that an empty last entry counts: "/bin:" has size 5, gives "/bin",
    // then at = 5 gives "", which is searched as ".".
    for (size_t at = 0; at <= dirs.size();) {
        size_t colon = dirs.find(':', at);
        if (colon == std::string::npos)
            colon = dirs.size();
        std::string dir = dirs.substr(at, colon - at);
        std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (access(full.c_str(), X_OK) == 0)
            return full;
        at = colon + 1;
    }
    return "";
}

int SimReceiver::StartArgv(const std::vector<std::string> &argv, const std::string &out_path,
                           const std::vector<std::string> &env_add)
{
    // A child that has ended but was not reaped still blocks a new start; overwriting its pid
    // would lose it.
    if (pid > 0 || argv.empty())
        return -1;
    // Everything the child needs is prepared before fork: the parent may
    // have threads, so the child only makes async-signal-safe calls.
    std::string program = argv[0].find('/') != std::string::npos ? argv[0] : FindOnPath(argv[0]);
    if (program.empty())
        return -1;
    std::vector<char *> cargv;
    for (const std::string &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(NULL);
    std::vector<std::string> env_store(env_add);
    for (char **e = environ; *e != nullptr; e++)
        env_store.push_back(*e); // getenv finds the first of a name
    std::vector<char *> envp;
    for (std::string &e : env_store)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(NULL);
    // The child keeps this file only through the dup2 copies on 1 and 2, which don't inherit
    // close-on-exec.
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0)
        return -1;
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        close(out);
        return -1;
    }
    if (child == 0) {
        // Own process group: a Ctrl-C on the terminal reaches devsim only,
        // which stops its children in order. Dies with its parent.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before the prctl call sends no death signal any more; the changed
        // parent pid reveals that case.
        if (getppid() != parent)
            _exit(127);
        signal(SIGPIPE, SIG_DFL); // devsim ignores it; the child starts as from a shell
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0)
            dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execve(program.c_str(), cargv.data(), envp.data());
        // Reached only when execve failed. StartArgv has returned 0 by then, so the caller learns
        // of it from exit status 127 and this text in the output file.
        static const char msg[] = "exec failed\n";
        ssize_t w = write(2, msg, sizeof(msg) - 1);
        (void)w;
        _exit(127);
    }
    close(out);
    pid = child;
    return 0;
}

bool SimReceiver::Running()
{
    if (pid <= 0)
        return false;
    int st;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == 0)
        return true;
    // Reaped here: the status is lost, as with any caller that only asks.
    pid = -1;
    return false;
}

int SimReceiver::Wait(int timeout_ms)
{
    if (pid <= 0)
        return -1;
    uint64_t deadline = SimNowMs() + (uint64_t)(timeout_ms > 0 ? timeout_ms : 0);
    // Readable once the child has ended; a kernel without pidfd: look every 10 ms.
    int pidfd = timeout_ms > 0 ? (int)syscall(SYS_pidfd_open, pid, 0) : -1;
    int st = -1;
    for (;;) {
        // Asked before the deadline is checked, so Wait(0) still collects a child that has already
        // ended.
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            st = r == pid ? st : -1;
            pid = -1;
            break;
        }
        uint64_t now = SimNowMs();
        // The pid is kept on a time-out, which is how Stop tells it from a child that is gone,
        // although both give -1.
        if (now >= deadline) {
            st = -1;
            break;
        }
        struct pollfd p = {pidfd, POLLIN, 0};
        if (pidfd < 0 || poll(&p, 1, (int)(deadline - now)) < 0)
            SimSleepMs(10);
    }
    if (pidfd >= 0)
        close(pidfd);
    return st;
}

int SimReceiver::WaitOr(int fd, int timeout_ms)
{
    return WaitOrAny(&fd, 1, timeout_ms);
}

int SimReceiver::WaitOrAny(const int *fds, int n, int timeout_ms)
{
    if (pid <= 0 || n < 0 || n > 8)
        return -1;
    // The pidfd of a child that has already ended is readable at once, so an exit just before the
    // poll is not missed.
    int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    struct pollfd pf[9];
    pf[0] = {pidfd, POLLIN, 0};
    for (int i = 0; i < n; i++)
        pf[i + 1] = {fds[i], POLLIN, 0};
    // With this cap the call can return -1 well before timeout_ms has passed.
    if (pidfd < 0 && (timeout_ms < 0 || timeout_ms > 50))
        timeout_ms = 50; // a kernel without pidfd: look again soon
    int r = poll(pf, (nfds_t)n + 1, timeout_ms);
    if (pidfd >= 0)
        close(pidfd);
    return r < 0 && errno != EINTR ? -1 : Wait(0);
}

int SimReceiver::Stop()
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    int st = Wait(3000);
    // Only a time-out leaves st at -1 with the pid still set, and only then is SIGKILL needed.
    if (st != -1 || pid <= 0)
        return st;
    kill(pid, SIGKILL);
    return Wait(5000);
}

std::string SimStatusText(int status)
{
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    // A -1 from a failed wait is neither an exit nor a signal and reads "status -1".
    return "status " + std::to_string(status);
}

int SimOwnIpcKeyOffset(void)
{
    // Pid 1234 gives 12440000. The largest offset, 2000090000, still fits an int with the highest
    // base key, 5000, added.
    return 100000 + (getpid() % 200000) * 10000;
}

static const int kReceiverShmKeys[] = {3456, 2345, 4567};
// The last one is the receiver's owner claim.
static const int kReceiverSemKeys[] = {3000, 2000, 4000, 5000};

int SimRootIpcKeyOffset(const std::string &root)
{
    char real[PATH_MAX];
    // Resolving first gives a relative path or a symbolic link the same offset as the real folder.
    if (realpath(root.c_str(), real) == NULL)
        return -1;
    uint32_t h = 2166136261u;
    // The cast keeps the hash independent of whether char is signed; the product wraps modulo
    // 2^32.
    for (const char *c = real; *c != '\0'; c++)
        h = (h ^ (uint8_t)*c) * 16777619u;
    return 5000 + 10000 * (int)(h % 214000u);
}

bool SimReceiverIpcInUse(int key_offset)
{
    for (int k : kReceiverShmKeys) {
        struct shmid_ds ds;
        // Without IPC_CREAT this only looks up an existing segment and never makes one.
        int id = shmget(k + key_offset, 0, 0);
        if (id >= 0 && shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_nattch > 0)
            return true;
    }
    return false;
}

void SimRemoveReceiverIpc(int key_offset)
{
    if (key_offset == 0)
        return;
    for (int k : kReceiverShmKeys) {
        int id = shmget(k + key_offset, 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
    for (int k : kReceiverSemKeys) {
        int id = semget(k + key_offset, 0, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
    }
}
