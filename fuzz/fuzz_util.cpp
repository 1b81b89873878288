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
        if (mkdtemp(tmpl.data()) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        g_temp = tmpl;
        atexit(remove_temp);
    }
    return g_temp;
}

bool write_file(const std::string &path, const void *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = size == 0 || fwrite(data, 1, size, f) == size;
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
    if (e < s || e > s + len) abort();
}

uint8_t *sqli_feed(sqli_stream_t *s, const uint8_t *data, size_t size)
{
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
    s->recv_data = s->recv_cursor = s->recv_block_start = nullptr;
    s->recv_count = 0;
    free(copy);
}

int open_descriptors(void)
{
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int n = 0;
    while (readdir(d) != nullptr) n++;
    closedir(d);
    return n;
}

DescriptorCheck::DescriptorCheck() : before_(open_descriptors()) {}

DescriptorCheck::~DescriptorCheck()
{
    int after = open_descriptors();
    if (before_ < 0 || after <= before_) return;
    fprintf(stderr, "fuzz: the input left %d descriptor(s) open; open now:\n", after - before_);
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code lec;
        fs::path target = fs::read_symlink(e.path(), lec);
        fprintf(stderr, "  %s -> %s\n", e.path().filename().c_str(), lec ? "?" : target.c_str());
    }
    abort();
}

} // namespace fuzzutil
