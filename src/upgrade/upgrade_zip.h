// ZIP archives of the firmware upgrade, read in-process.
#ifndef UPGRADE_UPGRADE_ZIP_H
#define UPGRADE_UPGRADE_ZIP_H

// Flat: every member a plain name ("cfg.ini"), written into the folder.
// Web pages: every member under "www/", written without that prefix.
#define UPGRADE_ZIP_FLAT 0
#define UPGRADE_ZIP_WWW 1

// Room kept free on the target's file system.
#define UPGRADE_ZIP_MARGIN (16ull * 1024 * 1024)
#define UPGRADE_ZIP_MAX_MEMBERS 1000

// Extracts the archive at the unit path zip_path into the existing unit
// folder dir_path. The whole archive is refused (-1, a log line, nothing
// left of what it wrote) when one member is not a regular file with an
// acceptable name for the mode, a name repeats, a member would replace an
// existing entry, the archive has more than UPGRADE_ZIP_MAX_MEMBERS members,
// or its bytes, counted while inflating, would leave less than
// UPGRADE_ZIP_MARGIN free. Files are made 0600 in flat mode; 0644 and
// folders 0755 in web-page mode. 0 on success.
int UpgradeZipExtract(const char *zip_path, const char *dir_path, int mode);

#endif
