/*
 * Runs the Python builder and a few shell commands, reducing their exit status to 0 or -1. The
 * folder filled by UpgradeKeyPair is what UpgradeTrustKey and UpgradeSignFolder read from, so it
 * must exist first.
 */
#include "support/upgrade_package.h"

#include <sys/stat.h>

#include "support/shell.h"

// Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped one
// and reopens it: a'b becomes 'a'\''b'.
static std::string Quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int UpgradeBuild(const std::vector<std::string> &args)
{
    std::string cmd = "/usr/bin/python3 " + Quoted(std::string(TESTS_DIR) + "/support/upgrade_package.py");
    for (const std::string &a : args)
        cmd += " " + Quoted(a);
    int status = -1;
    ShellOutput(cmd + " 2>&1", &status);
    return status == 0 ? 0 : -1;
}

int UpgradeKeyPair(const std::string &dir)
{
    return UpgradeBuild({"keygen", dir});
}

int UpgradeTrustKey(const std::string &root, const std::string &keydir)
{
    mkdir((root + "/app").c_str(), 0755);
    int status = -1;
    ShellOutput("cat " + Quoted(keydir + "/upgrade_pub.pem") + " >> " + Quoted(root + "/app/upgrade_keys.pem"),
                &status);
    return status == 0 ? 0 : -1;
}

int UpgradeSignFolder(const std::string &dir, const std::string &keydir, const std::vector<std::string> &names)
{
    std::vector<std::string> args = {"sign", dir, keydir + "/upgrade_key.pem"};
    args.insert(args.end(), names.begin(), names.end());
    return UpgradeBuild(args);
}

std::string UpgradeBulkText(size_t bytes)
{
    std::string text;
    // Eight digits per step, from 10000000 to 99999998; 20 bytes asked for give 16.
    for (size_t i = 0; i < bytes / 8; i++)
        text += std::to_string(10000000 + (i * 2654435761u) % 89999999);
    return text;
}

std::string UpgradeTreeListing(const std::string &dir)
{
    // Folders print no time, and LC_ALL=C keeps the order independent of the locale.
    return ShellOutput("cd " + Quoted(dir) + " && find . \\( -path ./userdata/log -o -path ./host \\) -prune -o -type d -printf '%p d\\n' -o -printf '%p %y %s %T@ %l\\n' | LC_ALL=C sort");
}
