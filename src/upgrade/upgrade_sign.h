// The signed manifest of an upgrade package or folder: "manifest.json"
// ({"files": {"<name>": "<sha256 hex>"}}) and "manifest.json.sig", the raw
// Ed25519 signature of its bytes by a key listed in UPGRADE_KEYS_FILE.
#ifndef UPGRADE_UPGRADE_SIGN_H
#define UPGRADE_UPGRADE_SIGN_H

#define UPGRADE_KEYS_FILE "/app/upgrade_keys.pem"
#define UPGRADE_MANIFEST_NAME "manifest.json"
#define UPGRADE_MANIFEST_SIG "manifest.json.sig"
#define UPGRADE_MANIFEST_MAX 32

typedef struct tag_UpgradeManifest_s {
    int count;
    char name[UPGRADE_MANIFEST_MAX][128];
    char sha256[UPGRADE_MANIFEST_MAX][65];
} UpgradeManifest;

// 0 when the manifest of the unit folder dir verifies with a trusted key and
// lists only plain names with well-formed digests; m then holds it. -1
// otherwise (no key file: nothing verifies).
int UpgradeManifestLoad(const char *dir, UpgradeManifest *m);
// 0 when name is listed and dir's regular file of that name has its digest.
int UpgradeManifestCheckFile(const UpgradeManifest *m, const char *dir, const char *name);
// Deletes, unread, every entry of dir that the manifest does not list (the
// manifest and its signature stay). 0 or -1.
int UpgradeManifestPrune(const UpgradeManifest *m, const char *dir);

#endif
