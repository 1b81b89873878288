/* Helpers shared by the libFuzzer harnesses (see fuzz_util.h). */
#include "fuzz/fuzz_util.h"

#include "sqlclient/stmt/sqli_stream.h"
#include "testsupport/trv_paths.h"

#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fuzzutil {

namespace fs = std::filesystem;

void use_product(void)
{
    if (getenv("DIZUROZAVOR") == nullptr) setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 1);
    // temp_dir() reads TMPDIR at its first call and keeps the result, so a harness that wants
    // another base must set TMPDIR before calling this.
    std::string platform = temp_dir() + "/platform";
    fs::create_directories(platform);
    setenv("TRV_PLATFORM_ROOT", platform.c_str(), 1);
}

std::string product_dir(void)
{
    const char *d = getenv("DIZUROZAVOR");
    return d != nullptr ? d : TRV_PRODUCT_DIR;
}

namespace {
std::string g_temp;
void remove_temp()
{
    std::error_code ec;
    if (!g_temp.empty()) fs::remove_all(g_temp, ec);
}
} // namespace

const std::string &temp_dir(void)
{
    if (g_temp.empty()) {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/trvfuzz.XXXXXX";
        // mkdtemp() replaces the X's in place, so tmpl then holds the real name; g_temp is set
        // only after success, since non-empty means made.
        if (mkdtemp(tmpl.data()) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        g_temp = tmpl;
        // Exit handlers run in reverse order, so this one, registered after g_temp was
        // constructed, runs while the string still exists.
        atexit(remove_temp);
    }
    return g_temp;
}

bool write_file(const std::string &path, const void *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    // fclose() comes first so that the file is closed even after a short write, and a failed flush
    // also counts as failure.
    return fclose(f) == 0 && ok;
}

void empty_dir(const std::string &dir)
{
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

void check_within(const void *start, size_t len, const void *end)
{
    if (end == nullptr) return;
    const char *s = static_cast<const char *>(start);
    const char *e = static_cast<const char *>(end);
    // The position just past the text is allowed: with len 4, start + 4 passes and start + 5
    // aborts.
    if (e < s || e > s + len) abort();
}

uint8_t *sqli_feed(sqli_stream_t *s, const uint8_t *data, size_t size)
{
    // At least one byte is requested, so that null means only that memory ran out, not that the
    // input was empty.
    uint8_t *copy = static_cast<uint8_t *>(malloc(size > 0 ? size : 1));
    if (copy == nullptr) return nullptr;
    if (size > 0) memcpy(copy, data, size);
    memset(s, 0, sizeof *s);
    s->status.flags = ASF_SYNC;
    s->status.timeout = -1;
    s->recv_data = copy;
    s->recv_cursor = copy;
    s->recv_block_start = copy;
    s->recv_count = (int32_t)size;
    return copy;
}

void sqli_unfeed(sqli_stream_t *s, uint8_t *copy)
{
    // The stream outlives the input, so its pointers are cleared and none is left on the freed
    // copy.
    s->recv_data = s->recv_cursor = s->recv_block_start = nullptr;
    s->recv_count = 0;
    free(copy);
}

int open_descriptors(void)
{
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    // The count includes ".", ".." and the descriptor opendir() holds: with only 0, 1 and 2 open
    // it is 6.
    int n = 0;
    while (readdir(d) != nullptr) n++;
    closedir(d);
    return n;
}

namespace {

/* What descriptor fd (a name of /proc/self/fd) is open on: a path, or the
** kind of object ("pipe", "socket", "anon_inode") without its number. */
std::string target_of(const fs::path &fd)
{
    std::error_code ec;
    std::string t = fs::read_symlink(fd, ec).string();
    if (ec) return "?";
    size_t colon = t.find(":[");
    // "pipe:[123]" becomes "pipe", so that pipes of different inputs compare equal; a path is kept
    // whole.
    if (t.empty() || t[0] != '/') t = t.substr(0, colon);
    return t;
}

/* "fd target\n" of each descriptor of this process, in the order listed;
** the directory's own descriptor left out. */
std::string descriptor_list()
{
    std::string out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::string t = target_of(e.path());
        if (t.rfind("/proc/", 0) == 0 && t.size() > 6 && t.find("/fd", 6) != std::string::npos) continue;
        out += e.path().filename().string() + " " + t + "\n";
    }
    return out;
}

/* The targets an input was let leave a descriptor on, once each. */
std::string g_excused;

} // namespace

DescriptorCheck::DescriptorCheck() : before_(descriptor_list()) {}

DescriptorCheck::~DescriptorCheck()
{
    std::string after = descriptor_list();
    if (after == before_) return;
    bool leak = false;
    size_t at = 0;
    while (at < after.size()) {
        size_t end = after.find('\n', at);
        std::string line = after.substr(at, end - at + 1);
        at = end + 1;
        // The newline put before both strings makes whole lines match: without it "1 pipe" would
        // be found inside "11 pipe".
        if (("\n" + before_).find("\n" + line) != std::string::npos) continue;
        std::string target = line.substr(line.find(' ') + 1);
        if (("\n" + g_excused).find("\n" + target) != std::string::npos) {
            leak = true;
            break;
        }
        // The target keeps its newline as separator. It counts from here on, so a second new pipe
        // in the same input is already a leak.
        g_excused += target;
    }
    if (!leak) return;
    fprintf(stderr, "fuzz: the input left a descriptor open where an earlier one did; open now:\n%s", after.c_str());
    abort();
}

} // namespace fuzzutil
