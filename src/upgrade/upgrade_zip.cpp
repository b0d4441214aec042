/*
 * Unpacks a ZIP archive into an existing folder and fails as a whole when one member fails.
 * UpgradeZipExtract opens the archive and the folder; a first pass checks each member's name, type
 * and stated size before a second pass writes. Both passes derive the target path with
 * ZipMemberPath, so the path checked is the path written. A ZipJob carries the shared state: the
 * space budget, which shrinks as bytes are inflated, and the top-level entries created, which are
 * removed when a later step fails. Paths are walked by descriptor from the target folder, one
 * component at a time.
 */
#include "upgrade/upgrade_zip.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <set>
#include <string>
#include <vector>

#include "common/storage/storage.h"
#include "platform/platform.h"
#include "tools/log/log.h"

#define ZIP_CHUNK 65536
#define WWW_PREFIX "www/"

typedef struct tag_ZipJob_s {
    zip_t *za;
    int dir_fd;
    int mode;
    uint64_t budget;  // bytes the members may still take
    std::vector<std::string> made; // top-level entries created, for the clean-up
} ZipJob;

// One component of a member name: not empty, not "." or "..", no separator
// or control character.
static int ZipPlainComponent(const char *s, size_t len)
{
    if (len == 0 || len > 255 || (len == 1 && s[0] == '.') || (len == 2 && s[0] == '.' && s[1] == '.'))
        return 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return 0;
    }
    return 1;
}

// The path of a member below the target folder, checked for the mode: the
// name itself (flat), or the name without "www/" (web pages). *is_dir is set
// for a folder member ("www/js/"). -1 when the name is refused; 1 for the
// "www/" member itself, which needs nothing.
static int ZipMemberPath(const char *name, int mode, std::string *path, int *is_dir)
{
    *is_dir = 0;
    if (mode == UPGRADE_ZIP_FLAT) {
        if (!ZipPlainComponent(name, strlen(name)))
            return -1;
        *path = name;
        return 0;
    }
    if (strncmp(name, WWW_PREFIX, strlen(WWW_PREFIX)) != 0)
        return -1;
    std::string rest = name + strlen(WWW_PREFIX);
    if (rest.empty()) {
        *is_dir = 1;
        return 1;
    }
    if (rest.back() == '/') {
        *is_dir = 1;
        rest.pop_back();
    }
    size_t start = 0;
    // The test is <= so that an empty last component is looked at too: "www/js//" loses one slash,
    // leaving "js/", whose second component has length 0 and is refused. "www//a" fails at its
    // first component.
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        if (!ZipPlainComponent(rest.c_str() + start, end - start))
            return -1;
        start = end + 1;
    }
    *path = rest;
    return 0;
}

// Regular files only, folders in web-page mode: no links, devices or pipes.
static int ZipMemberTypeOk(zip_t *za, zip_uint64_t i, int is_dir)
{
    zip_uint8_t opsys;
    zip_uint32_t attr;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0)
        return 0;
    if (opsys == ZIP_OPSYS_UNIX) {
        // Unix archives keep the file mode in the upper 16 bits: 0x81A40000 gives 0x81A4, octal
        // 100644, a regular file. A type of 0 means none was recorded, and the form of the name
        // then decides.
        mode_t type = (attr >> 16) & S_IFMT;
        if (type == 0)
            return 1;
        return is_dir ? type == S_IFDIR : type == S_IFREG;
    }
    // MS-DOS attribute byte: 0x10 marks a folder.
    return is_dir || !(attr & 0x10);
}

// Checks every member before anything is written.
static int ZipCheckMembers(ZipJob *job)
{
    zip_int64_t n = zip_get_num_entries(job->za, 0);
    if (n < 0 || n > UPGRADE_ZIP_MAX_MEMBERS) {
        LogWrite(LOG_INFO, "upgrade archive refused: %lld members\r\n", (long long)n);
        return -1;
    }
    std::set<std::string> seen;
    uint64_t total = 0;
    for (zip_int64_t i = 0; i < n; i++) {
        zip_stat_t st;
        std::string path;
        int is_dir;
        // The raw flag gives the name's bytes unconverted; ZipExtractMember asks the same way, so
        // both passes see the same name.
        if (zip_stat_index(job->za, (zip_uint64_t)i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
            !(st.valid & ZIP_STAT_SIZE)) {
            LogWrite(LOG_INFO, "upgrade archive refused: member %lld unreadable\r\n", (long long)i);
            return -1;
        }
        int rc = ZipMemberPath(st.name, job->mode, &path, &is_dir);
        if (rc < 0 || !ZipMemberTypeOk(job->za, (zip_uint64_t)i, is_dir) || (is_dir && st.size != 0)) {
            LogWrite(LOG_INFO, "upgrade archive refused: member name or type\r\n");
            return -1;
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            LogWrite(LOG_INFO, "upgrade archive refused: encrypted member\r\n");
            return -1;
        }
        // Names are compared after mapping, so "www/a" and "www/a/" count as the same entry. A
        // bare "www/" has rc 1 and is left out.
        if (rc == 0 && !seen.insert(path).second) {
            LogWrite(LOG_INFO, "upgrade archive refused: duplicate member\r\n");
            return -1;
        }
        total += st.size;
    }
    // Stated sizes may be untrue; this early test spares the writing, and ZipCopyMember counts the
    // real bytes.
    if (total > job->budget) {
        LogWrite(LOG_INFO, "upgrade archive refused: %llu bytes, room for %llu\r\n", (unsigned long long)total,
                 (unsigned long long)job->budget);
        return -1;
    }
    return 0;
}

// Keeps the first component, once: "js/lib/a.js" is remembered as "js". Callers add a name just
// after creating it, so entries that existed before are not put up for removal.
static void ZipRemember(ZipJob *job, const std::string &path)
{
    std::string top = path.substr(0, path.find('/'));
    for (const std::string &m : job->made)
        if (m == top)
            return;
    job->made.push_back(top);
}

// Opens (creating as needed, 0755) the folders of path's leading components;
// a descriptor of the innermost one, or -1. *leaf points at the last
// component.
static int ZipOpenParent(ZipJob *job, const std::string &path, size_t *leaf)
{
    // A duplicate, because the loop closes each folder as it steps into the next and job->dir_fd
    // must stay open for later members.
    int fd = dup(job->dir_fd);
    size_t start = 0, slash;
    while (fd >= 0 && (slash = path.find('/', start)) != std::string::npos) {
        // For "js/app.js" the loop makes or opens "js" and ends with start at 3, the leaf
        // "app.js".
        std::string comp = path.substr(start, slash - start);
        if (mkdirat(fd, comp.c_str(), 0700) == 0) {
            if (start == 0)
                ZipRemember(job, path);
            // Set apart from mkdirat because the umask would cut the mode given there.
            fchmodat(fd, comp.c_str(), 0755, 0);
        } else if (errno != EEXIST) {
            close(fd);
            return -1;
        }
        // An existing entry is accepted above, and this open then fails if it is a link or not a
        // folder; next is -1 and ends the loop.
        int next = openat(fd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        start = slash + 1;
    }
    *leaf = start;
    return fd;
}

static int ZipWriteAll(int fd, const char *buf, size_t len)
{
    while (len > 0) {
        ssize_t w = write(fd, buf, len);
        if (w <= 0) {
            if (w < 0 && errno == EINTR)
                continue;
            return -1;
        }
        buf += w;
        len -= (size_t)w;
    }
    return 0;
}

// Inflates member i into fd, counting: no more than its stated size and no
// more than the budget left.
static int ZipCopyMember(ZipJob *job, zip_uint64_t i, uint64_t stated, int fd)
{
    zip_file_t *zf = zip_fopen_index(job->za, i, 0);
    if (zf == NULL)
        return -1;
    static thread_local char buf[ZIP_CHUNK];
    uint64_t got = 0;
    int rc = 0;
    for (;;) {
        zip_int64_t r = zip_fread(zf, buf, sizeof(buf));
        if (r < 0) {
            rc = -1;
            break;
        }
        if (r == 0)
            break;
        got += (uint64_t)r;
        // Testing r against the budget before subtracting keeps the unsigned value from wrapping.
        // With 100 bytes stated, a chunk that brings got to 101 stops the copy before that chunk
        // is written.
        if (got > stated || (uint64_t)r > job->budget) {
            LogWrite(LOG_INFO, "upgrade archive refused: member inflates past its size\r\n");
            rc = -1;
            break;
        }
        job->budget -= (uint64_t)r;
        if (ZipWriteAll(fd, buf, (size_t)r) != 0) {
            rc = -1;
            break;
        }
    }
    if (zip_fclose(zf) != 0)
        rc = -1;
    return rc == 0 && got == stated ? 0 : -1;
}

static int ZipExtractMember(ZipJob *job, zip_uint64_t i)
{
    zip_stat_t st;
    std::string path;
    int is_dir;
    if (zip_stat_index(job->za, i, ZIP_FL_ENC_RAW, &st) != 0)
        return -1;
    int rc = ZipMemberPath(st.name, job->mode, &path, &is_dir);
    if (rc != 0)
        return rc == 1 ? 0 : -1;
    // The added slash makes ZipOpenParent treat the folder itself as a parent: "js/" creates "js"
    // and leaves an empty leaf.
    if (is_dir)
        path += "/";
    size_t leaf = 0;
    int dfd = ZipOpenParent(job, path, &leaf);
    if (dfd < 0)
        return -1;
    if (is_dir) {
        close(dfd);
        return 0;
    }
    const char *name = path.c_str() + leaf;
    // O_EXCL refuses an existing name instead of overwriting it. The file stays 0600 while it is
    // being filled.
    int fd = openat(dfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && leaf == 0)
        ZipRemember(job, path);
    close(dfd);
    if (fd < 0) {
        LogWrite(LOG_INFO, "upgrade archive refused: cannot create member (%s)\r\n", strerror(errno));
        return -1;
    }
    rc = ZipCopyMember(job, i, st.size, fd);
    if (rc == 0 && job->mode == UPGRADE_ZIP_WWW)
        rc = fchmod(fd, 0644);
    // A late write error can surface at close, so its result counts.
    if (close(fd) != 0)
        rc = -1;
    return rc;
}

// Bytes free to ordinary users less the margin: 100 MiB free gives 84 MiB, 10 MiB gives 0. A
// failed query also gives 0, so an archive that holds data is then refused.
static uint64_t ZipBudget(const char *dir_path)
{
    struct statvfs sv;
    if (PlatStatvfs(dir_path, &sv) != 0)
        return 0;
    uint64_t avail = (uint64_t)sv.f_bavail * (uint64_t)sv.f_frsize;
    return avail > UPGRADE_ZIP_MARGIN ? avail - UPGRADE_ZIP_MARGIN : 0;
}

int UpgradeZipExtract(const char *zip_path, const char *dir_path, int mode)
{
    if (mode != UPGRADE_ZIP_FLAT && mode != UPGRADE_ZIP_WWW)
        return -1;
    int zfd = PlatOpen(zip_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (zfd < 0 || fstat(zfd, &st) != 0 || !S_ISREG(st.st_mode)) {
        LogWrite(LOG_INFO, "upgrade archive %s cannot be read\r\n", zip_path);
        if (zfd >= 0)
            close(zfd);
        return -1;
    }
    int err = 0;
    zip_t *za = zip_fdopen(zfd, ZIP_RDONLY, &err);
    if (za == NULL) {
        // After a failed zip_fdopen the descriptor is still ours to close; on success libzip owns
        // it and zip_discard lets it go.
        close(zfd);
        LogWrite(LOG_INFO, "upgrade archive %s is not a ZIP archive (%d)\r\n", zip_path, err);
        return -1;
    }
    ZipJob job;
    job.za = za;
    job.mode = mode;
    job.budget = ZipBudget(dir_path);
    job.dir_fd = PlatOpen(dir_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int rc = job.dir_fd < 0 ? -1 : ZipCheckMembers(&job);
    zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; rc == 0 && i < n; i++)
        rc = ZipExtractMember(&job, (zip_uint64_t)i);
    if (rc != 0 && job.dir_fd >= 0) {
        LogWrite(LOG_INFO, "upgrade archive %s refused\r\n", zip_path);
        for (const std::string &m : job.made)
            RecordRemoveAt(job.dir_fd, m.c_str());
    }
    if (job.dir_fd >= 0)
        close(job.dir_fd);
    zip_discard(za);
    return rc;
}
