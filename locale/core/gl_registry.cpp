/*
** The code-set registry: names of code sets and their 16-bit numbers, read
** from the registry file the product installs, cached once per process, and
** backed by a built-in table when the file cannot be read; and the maps
** between the library's private code-set numbers and CCSIDs. The cache is
** rebuilt at every locale set-up of the client runtime, while other
** threads may be looking names up: it is replaced whole and walked under
** one lock, and a replaced list is freed only after it is unlinked.
*/
#include "locale/core/gl_registry.h"

#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_file.h"

namespace {

/* The fallback when the registry file cannot be read; kept in step with
** data/codesets/registry.txt, from which the installed file is made. */
const GlCsEntry builtin_table[] = {
    {"ebcdic", 37},
    {"ebcdic-us", 37},
    {"ascii", 364},
    {"unitedstates", 437},
    {"cp437", 437},
    {"greek", 737},
    {"greek", 737},
    {"8859-7", 813},
    {"latin-greek", 813},
    {"c", 819},
    {"posix", 819},
    {"8859-1", 819},
    {"latin-1", 819},
    {"korhstextsbcs", 833},
    {"ccsid833", 833},
    {"korhstdbcs", 834},
    {"ccsid834", 834},
    {"tchhstdbcs", 835},
    {"ccsid835", 835},
    {"schhstextsbcs", 836},
    {"ccsid836", 836},
    {"schhstdbcs", 837},
    {"ccsid837", 837},
    {"pc-latin-1", 850},
    {"pc-latin-2", 852},
    {"pc-data-hebrew", 856},
    {"pc-hebrew-saa", 856},
    {"pc-cyrillic", 866},
    {"cis-1", 866},
    {"pc866", 866},
    {"8859-2", 912},
    {"latin-2", 912},
    {"cyrillic-8bit", 915},
    {"8859-5", 915},
    {"latin-cyrillic", 915},
    {"8859-8", 916},
    {"latin-hebrew", 916},
    {"8859-9", 920},
    {"latin-5", 920},
    {"ccsid932", 932},
    {"sjis-s", 932},
    {"pc-sjis", 932},
    {"korhstmxexsbcs", 933},
    {"csid933", 933},
    {"schmxexsbcs", 935},
    {"ccsid935", 935},
    {"tchhstmxexsbcs", 937},
    {"ccsid937", 937},
    {"iso-7-german", 1011},
    {"646de", 1011},
    {"iso-7-danish", 1017},
    {"pc1046", 1046},
    {"arabic-pc", 1046},
    {"8859-6", 1089},
    {"latin-arabic", 1089},
    {"east-europe", 1250},
    {"cp1250", 1250},
    {"pc-slavic", 1251},
    {"cp1251", 1251},
    {"west-europe", 1252},
    {"cp1252", 1252},
    {"pc-greek", 1253},
    {"cp1253", 1253},
    {"pc-latin5", 1254},
    {"cp1254", 1254},
    {"pc-turkish", 1254},
    {"pc-hebrew", 1255},
    {"cp1255", 1255},
    {"pc-arabic", 1256},
    {"cp1256", 1256},
    {"eucjp", 5050},
    {"tchhstexsbcs", 28709},
    {"ccsid28709", 29709},
    {"8859-3", 57346},
    {"latin-3", 57346},
    {"8859-4", 57347},
    {"latin-4", 57347},
    {"unicode", 57349},
    {"sjis", 57350},
    {"shift-jis", 57350},
    {"ujis", 57351},
    {"big5", 57352},
    {"big-5", 57352},
    {"sbig5", 57353},
    {"shift-big-5", 57353},
    {"ccdc", 57354},
    {"cccii", 57355},
    {"ksc", 57356},
    {"ks5601", 57356},
    {"cp949", 57356},
    {"gb", 57357},
    {"gb2312-80", 57357},
    {"guobiao2312", 57357},
    {"chngcase", 57358},
    {"banga", 57359},
    {"shift1", 57360},
    {"rot13", 57361},
    {"swap0to9", 57362},
    {"pcwin", 57363},
    {"qacvtest", 57365},
    {"swap09-nl", 57366},
    {"qa-unix-client", 57367},
    {"qa-unix-server", 57368},
    {"qa-win-client", 57369},
    {"mik", 57370},
    {"utf8", 57372},
    {"thai", 57373},
    {"thai620", 57373},
    {"sopstw", 57374},
    {"euctw", 57375},
    {"cns", 57375},
    {"tst", 57376},
    {"qa-win-950", 57377},
    {"cns-extended", 57378},
    {"eucxtw", 57378},
    {"qa-win-932", 57379},
    {"koi-8", 57382},
    {"csk", 57383},
    {"mazovia", 57384},
    {"maz", 57384},
    {"roman8", 57385},
    {"qa-win-unicode", 57386},
    {"qa-unix-big5", 57387},
    {nullptr, 0},
};
static_assert(sizeof builtin_table / sizeof builtin_table[0] == 124, "built-in table size");

/* The cache: process-wide; both pointers are read and written only under
** cache_lock, and a list is never changed once it is linked. */
std::mutex cache_lock;
GlRegEntry *cache_head;
const GlCsEntry *cache_builtin;

/* Links head (or, when it is null and builtin is true, the built-in table)
** as the cache and answers the list it replaced, for the caller to free
** outside the lock. */
GlRegEntry *cache_replace(GlRegEntry *head, bool builtin)
{
    std::lock_guard<std::mutex> hold(cache_lock);
    GlRegEntry *old = cache_head;
    cache_head = head;
    cache_builtin = head == nullptr && builtin ? builtin_table : nullptr;
    return old;
}

struct CcsidMap {
    uint16_t cs;
    uint16_t ccsid;
    bool reversible;
};

constexpr bool little_endian = std::endian::native == std::endian::little;

const CcsidMap ccsid_map[] = {
    {57349, little_endian ? uint16_t(1202) : uint16_t(1200), true},
    {57350, 943, true},
    {57351, 33722, true},
    {57352, 950, true},
    {57356, 949, true},
    {57357, 1383, true},
    {57372, 1208, true},
    {57373, 874, true},
    {57375, 964, true},
    {57382, 878, true},
    {57385, 1051, true},
    {57388, 848, true},
    /* One way only: CCSID 921 stands for itself. */
    {57390, 921, false},
    {57391, 923, true},
    {57392, little_endian ? uint16_t(1234) : uint16_t(1232), true},
};

void free_list(GlRegEntry *e)
{
    while (e != nullptr) {
        GlRegEntry *next = e->next;
        free(e);
        e = next;
    }
}

/* The registry file: the given path, else the data-file search. Both use
** the standard stream functions. */
FILE *open_registry(void *errobj, const char *registry)
{
    if (registry != nullptr && registry[0] != '\0') return gl_ext_fopen(registry, "r");
    return gl_open_object_file_std(errobj, "registry", "cm", "3");
}

/* Lower-cases the first 21 characters of name into key. */
void make_key(const char *name, char key[GL_CS_NAME_MAX + 1])
{
    size_t n = 0;
    for (; n < GL_CS_NAME_MAX && name[n] != '\0'; n++)
        key[n] = static_cast<char>(tolower(static_cast<unsigned char>(name[n])));
    key[n] = '\0';
}

/* A name of 1 or more decimal digits whose value fits 16 bits. */
bool decimal_name(const char *name, uint16_t *num)
{
    if (name[0] == '\0') return false;
    uint32_t v = 0;
    for (const char *p = name; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<uint32_t>(*p - '0');
        if (v > 0xFFFF) return false;
    }
    *num = static_cast<uint16_t>(v);
    return true;
}

/* Looks the key up in the registry file. 1 with *num set when the lookup is
** decided (found, or failed with its error stored); 0 when the file holds no
** such name. */
int lookup_in_file(void *errobj, const char *key, const char *registry, uint16_t *num)
{
    FILE *f = open_registry(errobj, registry);
    if (f == nullptr) {
        if (_gl_get_error(errobj) != GL_ENOMEM) _gl_set_error(errobj, GL_ENOTFOUND);
        *num = GL_CS_NONE;
        return 1;
    }
    char tok[GL_CS_NAME_MAX + 1];
    int decided = 0;
    *num = GL_CS_NONE;
    while (true) {
        int r = gl_registry_read_token(f, tok, sizeof tok);
        if (r < 0) {
            _gl_set_error(errobj, GL_EBADFILE);
            decided = 1;
            break;
        }
        if (r == 0) break;
        if (strcmp(tok, key) == 0) {
            *num = gl_registry_read_number(errobj, f);
            decided = 1;
            break;
        }
        if (!gl_registry_skip_line(f)) {
            _gl_set_error(errobj, GL_EBADFILE);
            decided = 1;
            break;
        }
    }
    fclose(f);
    return decided;
}

bool is_space(int c)
{
    return c != EOF && isspace(static_cast<unsigned char>(c));
}

} // namespace

extern "C" {

int gl_registry_read_token(FILE *stream, char *buf, int32_t size)
{
    if (stream == nullptr || buf == nullptr || size < 1) return 0;
    buf[0] = '\0';
    int c;
    while (true) {
        do {
            c = fgetc(stream);
        } while (is_space(c));
        if (c != '#') break;
        do {
            c = fgetc(stream);
        } while (c != EOF && c != '\n');
    }
    if (c == EOF) return 0;
    if (!isgraph(static_cast<unsigned char>(c))) return -1;

    int32_t n = 0;
    while (c != EOF && isgraph(static_cast<unsigned char>(c))) {
        /* A name longer than the field ends the reading like the file's end. */
        if (n >= size - 1) {
            buf[0] = '\0';
            return 0;
        }
        buf[n++] = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        c = fgetc(stream);
    }
    buf[n] = '\0';
    while (is_space(c)) c = fgetc(stream);
    if (c == EOF) return 0; /* the name is the last thing in the file */
    ungetc(c, stream);
    return 1;
}

int gl_registry_skip_line(FILE *stream)
{
    int c;
    while ((c = fgetc(stream)) != EOF)
        if (c == '\n') return 1;
    return 0;
}

uint16_t gl_registry_read_number(void *errobj, FILE *stream)
{
    int c;
    do {
        c = fgetc(stream);
    } while (is_space(c));
    if (c == EOF || c < '0' || c > '9') {
        if (c != EOF) ungetc(c, stream);
        _gl_set_error(errobj, GL_EBADFILE);
        return GL_CS_NONE;
    }
    uint32_t v = 0;
    while (c >= '0' && c <= '9') {
        v = (v * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFF;
        c = fgetc(stream);
    }
    if (c == EOF) {
        _gl_set_error(errobj, GL_EBADFILE);
        return GL_CS_NONE;
    }
    ungetc(c, stream);
    return static_cast<uint16_t>(v);
}

uint16_t gl_cs_name2cs_num(void *errobj, const char *name, const char *registry)
{
    if (name == nullptr) name = "";
    char key[GL_CS_NAME_MAX + 1];
    make_key(name, key);

    bool cached = false;
    {
        std::lock_guard<std::mutex> hold(cache_lock);
        if (cache_head != nullptr) {
            cached = true;
            for (const GlRegEntry *e = cache_head; e != nullptr; e = e->next)
                if (strcmp(e->name, key) == 0) return e->num;
        } else if (cache_builtin != nullptr) {
            cached = true;
            for (const GlCsEntry *e = cache_builtin; e->name != nullptr; e++)
                if (strcmp(e->name, key) == 0) return e->num;
        }
    }
    if (!cached) {
        uint16_t num;
        if (lookup_in_file(errobj, key, registry, &num)) return num;
    }

    uint16_t num;
    if (decimal_name(name, &num)) return num;
    _gl_set_error(errobj, GL_EINVAL);
    return GL_CS_NONE;
}

void gl_cache_registry(void *errobj, const char *registry)
{
    FILE *f = open_registry(errobj, registry);
    if (f == nullptr) {
        free_list(cache_replace(nullptr, true));
        _gl_set_error(errobj, GL_ENOTFOUND);
        return;
    }

    GlRegEntry *head = nullptr;
    GlRegEntry **tail = &head;
    int32_t err = 0;
    char tok[GL_CS_NAME_MAX + 1];
    while (true) {
        int r = gl_registry_read_token(f, tok, sizeof tok);
        if (r < 0) {
            err = GL_EBADFILE;
            break;
        }
        if (r == 0) break;
        GlRegEntry *e = static_cast<GlRegEntry *>(malloc(sizeof(GlRegEntry)));
        if (e == nullptr) {
            err = GL_ENOMEM;
            break;
        }
        memcpy(e->name, tok, sizeof e->name);
        e->next = nullptr;
        e->num = gl_registry_read_number(nullptr, f);
        if (e->num == GL_CS_NONE) {
            free(e);
            err = GL_EBADFILE;
            break;
        }
        *tail = e;
        tail = &e->next;
        if (!gl_registry_skip_line(f)) break;
    }
    fclose(f);

    if (err != 0) {
        free_list(head);
        free_list(cache_replace(nullptr, true));
        _gl_set_error(errobj, err);
        return;
    }
    free_list(cache_replace(head, false));
}

void gl_free_registry_cache(void)
{
    free_list(cache_replace(nullptr, false));
}

uint16_t gl_cs_nums2ccsid(void *, uint16_t cs)
{
    if (cs < GL_CS_NONE) return cs;
    for (const CcsidMap &m : ccsid_map)
        if (m.cs == cs) return m.ccsid;
    return 0;
}

uint16_t gl_ccsid2cs_nums(void *, uint16_t ccsid)
{
    if (ccsid >= GL_CS_NONE) return 0;
    for (const CcsidMap &m : ccsid_map)
        if (m.reversible && m.ccsid == ccsid) return m.cs;
    return ccsid;
}

const GlCsEntry *_gl_registry_builtin(void)
{
    return builtin_table;
}

const GlRegEntry *_gl_registry_cached(void)
{
    std::lock_guard<std::mutex> hold(cache_lock);
    return cache_head;
}

int _gl_registry_builtin_active(void)
{
    std::lock_guard<std::mutex> hold(cache_lock);
    return cache_builtin != nullptr ? 1 : 0;
}

} /* extern "C" */
