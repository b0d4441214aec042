/*
 * Runs a command line through popen and reads its output to the end before pclose collects the
 * wait status; the tool check looks only at that status.
 */
#include "support/shell.h"

#include <stdio.h>

std::string ShellOutput(const std::string &cmd, int *status)
{
    std::string out;
    if (status != nullptr)
        *status = -1;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (status != nullptr)
        *status = st;
    return out;
}

bool HaveTool(const char *name)
{
    int status;
    ShellOutput(std::string("command -v ") + name + " >/dev/null 2>&1", &status);
    return status == 0;
}
