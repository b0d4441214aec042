// Shell command lines run by tests, for the reference tools written
// elsewhere (jq, convbin, gpsdecode, md5sum, Python).
#ifndef TESTS_SUPPORT_SHELL_H
#define TESTS_SUPPORT_SHELL_H

#include <string>

// Output of a shell command line (stderr too when the line says so); empty
// when it cannot run. *status, when given, gets its wait status (-1 when it
// did not run).
std::string ShellOutput(const std::string &cmd, int *status = nullptr);
// Whether a program of that name is on PATH.
bool HaveTool(const char *name);

#endif
