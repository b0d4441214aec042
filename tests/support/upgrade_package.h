// Upgrade packages, folders and keys for tests, made by upgrade_package.py
// (Python's zipfile and hashlib, the openssl tool): never by our own code.
#ifndef TESTS_SUPPORT_UPGRADE_PACKAGE_H
#define TESTS_SUPPORT_UPGRADE_PACKAGE_H

#include <stddef.h>

#include <string>
#include <vector>

// Runs the builder with these arguments (see its usage); 0 when it succeeded.
int UpgradeBuild(const std::vector<std::string> &args);
// A key pair in the real folder dir: dir/upgrade_key.pem, dir/upgrade_pub.pem.
int UpgradeKeyPair(const std::string &dir);
// Appends the public key of keydir (made by UpgradeKeyPair) to the trusted
// keys of the device root ("/app/upgrade_keys.pem").
int UpgradeTrustKey(const std::string &root, const std::string &keydir);
// Signs the listed files of the real folder dir with keydir's private key.
int UpgradeSignFolder(const std::string &dir, const std::string &keydir, const std::vector<std::string> &names);
// Every entry below the device root dir but the log folder and host/, one
// line each (path, type, and but for folders size, modification time, link
// target), sorted: two
// listings differ when any entry was added, removed, replaced or written.
std::string UpgradeTreeListing(const std::string &dir);
// About bytes of digits that compress poorly: pages that take the install a
// while, so that its stage can be seen.
std::string UpgradeBulkText(size_t bytes);

#endif
