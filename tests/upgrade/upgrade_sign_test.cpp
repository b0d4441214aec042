// The signed manifest: trusted keys, the signature, the listed digests and
// the pruning of unlisted files. Keys and signatures come from openssl.
#include "upgrade/upgrade_sign.h"

#include <unistd.h>

#include <fstream>

#include "support/shell.h"
#include "support/test_root.h"
#include "support/upgrade_package.h"

namespace {

// Each test starts with a folder signed by a fresh key pair that the unit does not yet trust, so a
// test has to call Trust before Load can succeed. Load fills m_, and the later file checks and
// pruning work from that loaded list rather than from the manifest on disk.
class UpgradeSign : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(UpgradeKeyPair(root_ + "/host"), 0) << "openssl missing?";
        WriteFile("/userdata/upgrade/upgrade.sh", "#!/bin/sh\necho hi\n");
        WriteFile("/userdata/upgrade/GNSS.bin", std::string(70000, 'g'));
        ASSERT_EQ(UpgradeSignFolder(Real("/userdata/upgrade"), root_ + "/host", {"upgrade.sh", "GNSS.bin"}), 0);
    }
    void Trust(const std::string &keydir) { ASSERT_EQ(UpgradeTrustKey(root_, keydir), 0); }
    int Load() { return UpgradeManifestLoad("/userdata/upgrade", &m_); }
    UpgradeManifest m_;
};

TEST_F(UpgradeSign, SignedFolderVerifiesAndListsItsFiles)
{
    Trust(root_ + "/host");
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(m_.count, 2);
    EXPECT_EQ(UpgradeManifestCheckFile(&m_, "/userdata/upgrade", "upgrade.sh"), 0);
    EXPECT_EQ(UpgradeManifestCheckFile(&m_, "/userdata/upgrade", "GNSS.bin"), 0);
    EXPECT_EQ(UpgradeManifestCheckFile(&m_, "/userdata/upgrade", "www.bin"), -1);
}

// Any of several trusted keys will do; a key that is not listed, or no key
// file at all, verifies nothing.
TEST_F(UpgradeSign, OnlyATrustedKeyVerifies)
{
    EXPECT_EQ(Load(), -1); // no key file
    MakeDirs("/other");
    ASSERT_EQ(UpgradeKeyPair(Real("/other")), 0);
    Trust(Real("/other"));
    EXPECT_EQ(Load(), -1);
    // A refused load must leave no entries behind, or a caller that went on with the manifest
    // would find names to accept.
    EXPECT_EQ(m_.count, 0);
    Trust(root_ + "/host");
    EXPECT_EQ(Load(), 0);
}

TEST_F(UpgradeSign, ChangesAfterSigningAreRefused)
{
    Trust(root_ + "/host");
    std::string manifest = ReadFile("/userdata/upgrade/manifest.json");
    std::string sig = ReadFile("/userdata/upgrade/manifest.json.sig");
    // The added space keeps the JSON valid, so only the signature over the exact bytes can catch
    // it. The cut signature keeps 63 bytes, while the flipped one keeps its length and differs in
    // one bit of its first byte.
    struct Case {
        const char *what;
        const char *file;
        std::string text;
    } cases[] = {
        {"manifest edited", "/userdata/upgrade/manifest.json", manifest + " "},
        {"signature cut", "/userdata/upgrade/manifest.json.sig", sig.substr(0, 63)},
        {"signature flipped", "/userdata/upgrade/manifest.json.sig", std::string(1, (char)(sig[0] ^ 1)) + sig.substr(1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(c.file, c.text);
        EXPECT_EQ(Load(), -1);
        // Both files are put back whichever one was changed, so the next case fails through its
        // own edit alone.
        WriteFile("/userdata/upgrade/manifest.json", manifest);
        WriteFile("/userdata/upgrade/manifest.json.sig", sig);
    }
    unlink(Real("/userdata/upgrade/manifest.json.sig").c_str());
    EXPECT_EQ(Load(), -1); // unsigned
    WriteFile("/userdata/upgrade/manifest.json.sig", sig);
    // This load must succeed: it shows the restored pair is good, and its digests are what the two
    // file checks below compare against.
    ASSERT_EQ(Load(), 0);
    // A listed file changed, or replaced by a link to the same bytes.
    WriteFile("/userdata/upgrade/upgrade.sh", "#!/bin/sh\nrm -rf /\n");
    EXPECT_EQ(UpgradeManifestCheckFile(&m_, "/userdata/upgrade", "upgrade.sh"), -1);
    // The bytes are the same, so the digest would match; the refusal has to come from the entry
    // being a link.
    WriteFile("/elsewhere/GNSS.bin", ReadFile("/userdata/upgrade/GNSS.bin"));
    unlink(Real("/userdata/upgrade/GNSS.bin").c_str());
    symlink(Real("/elsewhere/GNSS.bin").c_str(), Real("/userdata/upgrade/GNSS.bin").c_str());
    EXPECT_EQ(UpgradeManifestCheckFile(&m_, "/userdata/upgrade", "GNSS.bin"), -1);
}

// A manifest signed by the trusted key is still refused when a name is not
// plain or a digest is not 64 lower-case hex characters.
TEST_F(UpgradeSign, MalformedSignedManifestIsRefused)
{
    Trust(root_ + "/host");
    // A well-formed digest, so "../x" can fail only by its name; d.substr(1) leaves 63 characters,
    // one too few.
    std::string d(64, 'a');
    for (const std::string &json : {"{\"files\": {\"../x\": \"" + d + "\"}}",
                                    "{\"files\": {\"a\": \"" + std::string(64, 'A') + "\"}}",
                                    "{\"files\": {\"a\": \"" + d.substr(1) + "\"}}", std::string("{\"files\": []}"),
                                    std::string("not json")}) {
        SCOPED_TRACE(json);
        WriteFile("/userdata/upgrade/manifest.json", json);
        int status = -1;
        // Each text is signed anew with the trusted key. With the old signature, Load would fail
        // at that step and the content checks would go untested.
        ShellOutput("openssl pkeyutl -sign -rawin -inkey '" + root_ + "/host/upgrade_key.pem' -in '" +
                        Real("/userdata/upgrade/manifest.json") + "' -out '" +
                        Real("/userdata/upgrade/manifest.json.sig") + "'",
                    &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(Load(), -1);
    }
}

TEST_F(UpgradeSign, PruneDeletesWhatIsNotListedWithoutFollowingLinks)
{
    Trust(root_ + "/host");
    ASSERT_EQ(Load(), 0);
    // One unlisted entry of each kind: a plain file, a directory with content, and a link to a
    // directory outside the folder.
    WriteFile("/userdata/upgrade/extra.sh", "x");
    WriteFile("/userdata/upgrade/sub/deep", "x");
    WriteFile("/app/keep/ConfigFile.json", "{}");
    symlink(Real("/app/keep").c_str(), Real("/userdata/upgrade/link").c_str());
    EXPECT_EQ(UpgradeManifestPrune(&m_, "/userdata/upgrade"), 0);
    // The manifest and its signature stay although the signed list does not name them.
    EXPECT_EQ(FileNames("/userdata/upgrade"),
              (std::vector<std::string>{"GNSS.bin", "manifest.json", "manifest.json.sig", "upgrade.sh"}));
    // The link went but its target kept its file; pruning through the link would have emptied
    // /app/keep.
    EXPECT_EQ(ReadFile("/app/keep/ConfigFile.json"), "{}");
}

} // namespace
