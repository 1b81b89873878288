/*
** The DBAPICODE translation file and object names as the runtime reads
** them. The input is a 16-bit length (low byte first), a file of that length
** (or the rest), then a name (the rest, to its first NUL):
** - the file is written where DBAPICODE points (the message directory of a
**   product directory of this process) and loaded: a load must succeed
**   exactly for a file of at least 518 bytes that begins with "crtc00", and
**   then translate every byte through the file's own tables; a refusal
**   records one of the three known codes;
** - the name goes through the object-name parser with buffers of exactly
**   their promised size, the identifier check and quoting, the keyword
**   lookup, name shortening and owner shortening, in a UTF-8 client
**   locale with DELIMIDENT set: every result is a known code, every output
**   ends inside its buffer, every start and length lies inside the name.
*/
#include "fuzz/fuzz_util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_names.h"

static std::string g_file;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    namespace fs = std::filesystem;
    const std::string staged = fuzzutil::product_dir();
    const std::string product = fuzzutil::temp_dir() + "/product";
    fs::create_directories(product + "/msg/en_us/04E4");
    fs::create_symlink(staged + "/roz", product + "/roz");
    setenv("DIZUROZAVOR", product.c_str(), 1);
    setenv("CLIENT_LOCALE", "en_US.utf8", 1);
    setenv("DELIMIDENT", "y", 1);
    setenv("DBAPICODE", "fuzz.tbl", 1);
    g_file = product + "/msg/en_us/04E4/fuzz.tbl";
    return 0;
}

static void check_terminated(const std::vector<char> &buf)
{
    if (memchr(buf.data(), '\0', buf.size()) == nullptr) abort();
}

static void file_case(const uint8_t *data, size_t size)
{
    if (!fuzzutil::write_file(g_file, data, size)) return;
    dbapicode_unload();
    int32_t rc = dbapicode_load();
    bool valid = size >= RT_DBAPICODE_FILE_SIZE && memcmp(data, RT_DBAPICODE_MAGIC, 6) == 0;
    if ((rc == 0) != valid) abort();
    if (rc != 0) {
        int32_t code = *rt_sqlcode();
        if (rc != -1 || (code != RT_E_DBAPICODE_MAGIC && code != RT_E_DBAPICODE_OPEN)) abort();
        return;
    }
    char all[256], out[257];
    for (int i = 0; i < 256; i++) all[i] = (char)i;
    if (dbapicode_from_db(all, out, 256) != 0 || out[256] != '\0') abort();
    if (memcmp(out, data + 6, 256) != 0) abort();
    if (dbapicode_to_db(all, out, 256) != 0 || out[256] != '\0') abort();
    if (memcmp(out, data + 262, 256) != 0) abort();
}

static void name_case(const std::string &name)
{
    /* The wide form of the name never has more characters than bytes. */
    const int32_t n = (int32_t)name.size();
    GlLocale *ctx = rt_locale_ready() == 0 ? rt_thread_locale_context() : nullptr;
    if (ctx != nullptr) {
        std::vector<std::vector<char>> b(RT_ON_PARTS, std::vector<char>(RT_OBJNAME_BUF_SIZE, 'Z'));
        char *bufs[RT_ON_PARTS];
        for (int i = 0; i < RT_ON_PARTS; i++) bufs[i] = b[i].data();
        int32_t starts[RT_ON_PARTS], lengths[RT_ON_PARTS], quoted = -1;
        int32_t rc = rt_objname_parse(ctx, name.c_str(), name.size() & 1, bufs, starts, lengths, &quoted);
        if (rc != 0 && rc != RT_ON_ETOOLONG && rc != RT_ON_EQUOTE && rc != RT_ON_EINVALID && rc != RT_ON_ECONVERT)
            abort();
        if (quoted != 0 && quoted != 1) abort();
        for (int i = 0; i < RT_ON_PARTS; i++) {
            check_terminated(b[i]);
            if (starts[i] < -1 || starts[i] > n || lengths[i] < 0 || starts[i] + lengths[i] > n) abort();
            if (starts[i] == -1 && lengths[i] != 0) abort();
        }
        /* The same scan with some buffers left out. */
        bufs[RT_ON_NAME] = nullptr;
        bufs[RT_ON_SERVER] = nullptr;
        (void)rt_objname_parse(ctx, name.c_str(), 0, bufs, nullptr, nullptr, nullptr);
    }

    std::vector<char> ident(RT_IDENT_MAX + 1);
    int32_t rc = rt_ident_check(name.c_str(), name.size() & 2, ident.data());
    if (rc != 0 && rc != -1) abort();
    if (rc == 0) check_terminated(ident);

    std::vector<char> quoted(RT_IDENT_QUOTE_SIZE);
    rc = rt_ident_quote(name.c_str(), quoted.data());
    if (rc != 0 && rc != -1) abort();
    check_terminated(quoted);

    int32_t f1 = -5, f2 = -5;
    int32_t row = rt_sql_keyword_lookup(name.c_str(), &f1, &f2);
    if (row < -1 || row >= RT_SQL_KEYWORD_COUNT || (row == -1 && f1 != 0)) abort();

    for (int32_t size : {1, 5, n + 1}) {
        std::vector<char> copy(name.begin(), name.end());
        copy.resize((size_t)(size > n + 1 ? size : n + 1), '\0');
        std::vector<char> exact(copy.begin(), copy.begin() + size);
        int32_t at = rt_name_shorten(exact.data(), size, n & 1);
        if (at < 0 || at >= size || exact[(size_t)at] != '\0') abort();
    }

    std::vector<char> owner(name.begin(), name.end());
    owner.push_back('\0');
    (void)rt_objname_shorten_owner(owner.data());
    if (strlen(owner.data()) > (size_t)n) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    fuzzutil::Input in(data, size);
    size_t file_size = in.u16();
    if (file_size > in.left()) file_size = in.left();
    const uint8_t *file = in.rest();
    file_case(file, file_size);
    const char *rest = reinterpret_cast<const char *>(file + file_size);
    size_t left = in.left() - file_size;
    name_case(std::string(rest, strnlen(rest, left)));
    return 0;
}
