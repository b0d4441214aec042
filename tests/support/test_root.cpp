#include "support/test_root.h"

#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "platform/platform.h"
#include "simlib/layout.h"
#include "simlib/process.h"

void UseOwnIpcKeys()
{
    std::string off = std::to_string(SimOwnIpcKeyOffset());
    setenv("RECEIVER_IPC_KEY_OFFSET", off.c_str(), 1);
}

void RemoveOwnIpc()
{
    const char *v = getenv("RECEIVER_IPC_KEY_OFFSET");
    SimRemoveReceiverIpc(v != nullptr ? atoi(v) : 0);
}

void DetachSharedMemory()
{
    if (KorvoConfig.shm != nullptr)
        shmdt(KorvoConfig.shm);
    if (KorvoGNSS.shm != nullptr)
        shmdt(KorvoGNSS.shm);
    if (KorvoMonitor.shm != nullptr)
        shmdt(KorvoMonitor.shm);
    KorvoConfig = {nullptr, nullptr, -1, 0};
    KorvoGNSS = {nullptr, nullptr, -1, 0};
    KorvoMonitor = {nullptr, nullptr, -1, 0};
}

void TestRoot::SetUp()
{
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") + "/rxroot.XXXXXX";
    char buf[512];
    snprintf(buf, sizeof(buf), "%s", tmpl.c_str());
    ASSERT_NE(mkdtemp(buf), nullptr);
    root_ = buf;
    UseOwnIpcKeys();
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    opt.root = root_.c_str();
    ASSERT_EQ(PlatInit(&opt), 0);
}

void TestRoot::TearDown()
{
    // No thread the test started may outlive it: they read the clock and
    // write under the root that goes now.
    StopWorkThreads();
    PlatSetClockOps(nullptr);
    PlatSetStatvfsHook(nullptr);
    PlatSetStopHook(nullptr);
    // The segments go now: no handle may point at them in a later case.
    DetachSharedMemory();
    RemoveOwnIpc();
    if (getenv("KEEP_TEST_ROOT") == nullptr && !root_.empty())
        RemoveTree(root_);
}

std::string TestRoot::Real(const char *unit_path) const
{
    return root_ + unit_path;
}

int TestRoot::LayOutDevice() const
{
    SimLayout layout;
    layout.root = root_;
    return SimLayoutDevice(layout);
}

void TestRoot::MakeDirs(const char *unit_path) const
{
    std::string p = Real(unit_path);
    for (size_t i = root_.size() + 1; i <= p.size(); i++) {
        if (i == p.size() || p[i] == '/')
            mkdir(p.substr(0, i).c_str(), 0755);
    }
}

void TestRoot::WriteFile(const char *unit_path, const std::string &text) const
{
    std::string p(unit_path);
    MakeDirs(p.substr(0, p.rfind('/')).c_str());
    std::ofstream out(Real(unit_path), std::ios::binary);
    out << text;
}

std::string TestRoot::ReadFile(const char *unit_path) const
{
    return ReadWholeFile(Real(unit_path));
}

std::vector<std::string> TestRoot::FileNames(const char *unit_dir) const
{
    std::vector<std::string> names;
    DIR *d = opendir(Real(unit_dir).c_str());
    if (d == nullptr)
        return names;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string TestRoot::Logs() const
{
    std::string all;
    for (const std::string &n : FileNames("/userdata/log"))
        all += ReadWholeFile(Real("/userdata/log/") + n);
    return all;
}

std::string ReadWholeFile(const std::string &real_path)
{
    std::ifstream in(real_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

static int RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

void RemoveTree(const std::string &path)
{
    nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}
