// A fresh device root per test, with the platform layer pointed at it.
#ifndef TESTS_SUPPORT_TEST_ROOT_H
#define TESTS_SUPPORT_TEST_ROOT_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

// Creates "<tmp>/rxroot.XXXXXX", initialises the platform layer on it and
// removes it again at the end of the test. Every case starts from the
// process-wide state of a fresh process, whatever ran before it in the same
// process: the modules are put back to their start state in SetUp.
class TestRoot : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Unit path -> real path under the root.
    std::string Real(const char *unit_path) const;
    // Writes a file at a unit path, creating its folders.
    void WriteFile(const char *unit_path, const std::string &text) const;
    std::string ReadFile(const char *unit_path) const;
    void MakeDirs(const char *unit_path) const;
    // Lays out the simulated unit's default files and devices. 0 or -1.
    int LayOutDevice() const;
    // The laid-out unit with shared memory, identified as product hw, the
    // command log cleared. 0 or -1.
    int SetUpProductUnit(const char *hw) const;
    // The entries of a unit folder but "." and "..", sorted; none when it
    // cannot be read.
    std::vector<std::string> FileNames(const char *unit_dir) const;
    // Everything in the log files ("/userdata/log"), in name order.
    std::string Logs() const;
    std::string root_;
};

// Points RECEIVER_IPC_KEY_OFFSET (inherited by child receivers) at keys of
// this process alone; RemoveOwnIpc deletes what exists at them.
void UseOwnIpcKeys();
void RemoveOwnIpc();
// Detaches this process from the three segments and clears their handles,
// as before InitSharedMemory.
void DetachSharedMemory();

// A stop hook that lets the test go on where the unit would stop.
void IgnoreStop(const char *what);

std::string ReadWholeFile(const std::string &real_path);
void RemoveTree(const std::string &path);

#endif
