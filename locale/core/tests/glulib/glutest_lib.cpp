/*
** A stand-in ICU wrapper library for the loader's tests (gl_glu_test.cpp),
** kept for what the real wrapper (platform/gluicu) cannot show: a refused
** memory hand-over, a missing entry point, an unloadable file, the order of
** loading over several libraries, and a record of what the loader loaded
** and handed over; every other bridge test runs on the real wrapper. It
** implements the wrapper's header (platform/gluicu/glu_api.h) with simple
** behaviour the tests can check (its data files are "glutest.dat" and
** "locmap", it serves the UTF-8 locales, its locale handles carry their
** names, its wide-character calls handle UTF-8 and UCS-4, its string
** conversions to multibyte handle ASCII, its class, case, width and
** next-character calls know ASCII, Latin-1 letters, the East Asian wide
** blocks and a private-use area that does not print, its stream readers
** read UTF-8) and records what the locale library hands to it. Built twice:
** complete, and (GLUTEST_OMIT_ENTRY) without glu_mbsSortKeyCollBound.
** Environment: GLUTEST_TRACE names a file that gets one line per load and
** unload (with the data and map loads and unloads); GLUTEST_SETMEM_RESULT
** is the result of glu_setMemoryFunctions; GLUTEST_HOLD ("<w>,<r>", two
** descriptors) makes the hand-over write a byte to w and then wait for a
** byte on r, so that a test can hold a load half-done while another thread
** arrives.
*/
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include "locale/core/tests/glulib/glutest_state.h"
#include "platform/gluicu/glu_api.h"

namespace {

GlutestState state;

/* One line "<what> <file name of this library><extra>" in the trace file. */
void trace(const char *what, const char *extra)
{
    const char *file = getenv("GLUTEST_TRACE");
    if (file == nullptr) return;
    Dl_info info;
    const char *self = dladdr(reinterpret_cast<void *>(&trace), &info) != 0 ? info.dli_fname : "?";
    const char *base = strrchr(self, '/');
    FILE *f = fopen(file, "a");
    if (f == nullptr) return;
    fprintf(f, "%s %s%s\n", what, base != nullptr ? base + 1 : self, extra);
    fclose(f);
}

__attribute__((constructor)) void on_load()
{
    trace("load", "");
}

/* Also tells whether the data and map loaded were given back. */
__attribute__((destructor)) void on_unload()
{
    char extra[64];
    snprintf(extra, sizeof extra, " data %d/%d map %d/%d", state.data_unloads, state.data_loads,
             state.map_unloads, state.map_loads);
    trace("unload", extra);
}

void *take(size_t n)
{
    return state.mem_malloc != nullptr ? state.mem_malloc(nullptr, n) : malloc(n);
}

void give_back(void *p)
{
    if (state.mem_free != nullptr)
        state.mem_free(nullptr, p);
    else
        free(p);
}

/* Whether dir (in either separator form) holds the file. */
bool file_in(const char *dir, const char *name)
{
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    for (char *p = path; *p != '\0'; p++)
        if (*p == '\\') *p = '/';
    FILE *f = fopen(path, "rb");
    if (f == nullptr) return false;
    fclose(f);
    return true;
}

/* The zero value of a result type (nothing for void). */
template <typename T> T nothing()
{
    return T();
}

} // namespace

extern "C" {

GlutestState *glutest_state(void)
{
    return &state;
}

int32_t glu_getIcuDataFileName(char *buf, int32_t size)
{
    snprintf(buf, static_cast<size_t>(size), "%s", "glutest.dat");
    return 0;
}

void *glu_loadIcuData(const char *dir, const char *name, int16_t *status)
{
    state.data_loads++;
    snprintf(state.data_dir, sizeof state.data_dir, "%s", dir);
    if (!file_in(dir, name)) {
        *status = 21;
        return nullptr;
    }
    return take(16);
}

void glu_unloadIcuData(void *data)
{
    state.data_unloads++;
    give_back(data);
}

void *glu_loadMapData(const char *dir, int16_t *status)
{
    state.map_loads++;
    snprintf(state.map_dir, sizeof state.map_dir, "%s", dir);
    if (!file_in(dir, "locmap")) {
        *status = 22;
        return nullptr;
    }
    return take(16);
}

void glu_unloadMapData(void *map)
{
    state.map_unloads++;
    give_back(map);
}

int32_t glu_setMemoryFunctions(void *(*m)(const void *, size_t), void *(*r)(const void *, void *, size_t),
                               void (*f)(const void *, void *), void *(*c)(const void *, size_t, size_t))
{
    state.set_memory_calls++;
    const char *hold = getenv("GLUTEST_HOLD");
    int entered = -1, release = -1;
    if (hold != nullptr && sscanf(hold, "%d,%d", &entered, &release) == 2) {
        char b = 'h';
        ssize_t n = write(entered, &b, 1);
        (void)n;
        while (read(release, &b, 1) < 0) {
        }
    }
    const char *result = getenv("GLUTEST_SETMEM_RESULT");
    if (result != nullptr && atoi(result) != 0) return atoi(result);
    state.mem_malloc = m;
    state.mem_realloc = r;
    state.mem_free = f;
    state.mem_calloc = c;
    return 0;
}

void glu_setFgetcFunc(glu_fgetc_fn fn)
{
    state.set_stream_calls++;
    state.fgetc_fn = reinterpret_cast<void *>(fn);
}

void glu_setFseekFunc(glu_fseek_fn fn)
{
    state.set_stream_calls++;
    state.fseek_fn = reinterpret_cast<void *>(fn);
}

void glu_setFtellFunc(glu_ftell_fn fn)
{
    state.set_stream_calls++;
    state.ftell_fn = reinterpret_cast<void *>(fn);
}

void glu_setFerrorFunc(glu_ferror_fn fn)
{
    state.set_stream_calls++;
    state.ferror_fn = reinterpret_cast<void *>(fn);
}

void glu_setFeofFunc(glu_feof_fn fn)
{
    state.set_stream_calls++;
    state.feof_fn = reinterpret_cast<void *>(fn);
}

void glu_setUCAFunc(glu_uca_fn fn)
{
    state.uca_fn = reinterpret_cast<void *>(fn);
}

void glu_setPrintMessageFunc(void (*fn)(const char *))
{
    state.print_fn = reinterpret_cast<void *>(fn);
    if (fn != nullptr) fn("glutest: messages go to the library log");
}

void glu_setMessageLevel(int32_t level)
{
    state.message_level = level;
}

void glu_setMessageSubLevel(int32_t level)
{
    state.message_sublevel = level;
}

void *glu_lc_open(void *map, const char *name, int16_t *status)
{
    state.lc_opens++;
    if (map == nullptr || name == nullptr) {
        *status = 7;
        return nullptr;
    }
    auto *loc = static_cast<GlutestLocale *>(take(sizeof(GlutestLocale)));
    snprintf(loc->name, sizeof loc->name, "%s", name);
    return loc;
}

void glu_lc_close(void *loc)
{
    state.lc_closes++;
    give_back(loc);
}

const char *glu_getICULocName(void *loc)
{
    return static_cast<GlutestLocale *>(loc)->name;
}

const char *glu_getICUCvtName(void *)
{
    return "glutest converter";
}

const char *glu_icuErrorName(int32_t code)
{
    return code == 0 ? "GLUTEST_OK" : "GLUTEST_FAILED";
}

/* Class bits of a code point: ASCII by the C library's tests; U+3000 a
** blank; U+0080-U+009F controls; the private-use area U+E000-U+F8FF
** nothing (it does not print); any other a printable letter. */
static int32_t class_of(uint32_t cp)
{
    int32_t bits = 0;
    if (cp < 0x80) {
        int c = static_cast<int>(cp);
        if (isalpha(c)) bits |= 0x4 | (isupper(c) ? 0x1 : 0x2);
        if (isdigit(c)) bits |= 0x8;
        if (isspace(c)) bits |= 0x10;
        if (iscntrl(c)) bits |= 0x20;
        if (ispunct(c)) bits |= 0x40;
        if (isgraph(c)) bits |= 0x80;
        if (isprint(c)) bits |= 0x100;
        if (isxdigit(c)) bits |= 0x200;
        if (c == ' ' || c == '\t') bits |= 0x400;
        return bits;
    }
    if (cp < 0xA0) return 0x20;
    if (cp == 0x3000) return 0x10 | 0x100 | 0x400;
    if (cp >= 0xE000 && cp <= 0xF8FF) return 0;
    return 0x4 | 0x80 | 0x100;
}

static int32_t utf8_decode(const char *s, int32_t n, uint32_t *wc);

/* Class bits of the first character within n bytes. */
int32_t glu_ismctype(void *, const char *s, int32_t n, int32_t mask, int16_t *status)
{
    state.ismctype_calls++;
    if (n < 1) return 0;
    uint32_t cp = 0;
    if (utf8_decode(s, n, &cp) < 0) {
        *status = 10;
        return 0;
    }
    return class_of(cp) & mask;
}

int32_t glu_isuc32type(uint32_t wc, int32_t mask)
{
    return class_of(wc) & mask;
}

/* Case of ASCII and Latin-1 letters. */
uint32_t glu_uc32toupper(void *, uint32_t wc, int16_t *)
{
    if ((wc >= 'a' && wc <= 'z') || (wc >= 0xE0 && wc <= 0xFE && wc != 0xF7)) return wc - 0x20;
    return wc;
}

uint32_t glu_uc32tolower(void *, uint32_t wc, int16_t *)
{
    if ((wc >= 'A' && wc <= 'Z') || (wc >= 0xC0 && wc <= 0xDE && wc != 0xD7)) return wc + 0x20;
    return wc;
}

/* Two columns for the East Asian wide blocks, one otherwise. */
static int32_t columns_of(uint32_t cp)
{
    bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                (cp >= 0xFF00 && cp <= 0xFF60);
    return wide ? 2 : 1;
}

int32_t glu_uc32width(uint32_t wc, int16_t *)
{
    return columns_of(wc);
}

int32_t glu_mbwidth(void *, const char *s, int16_t *status)
{
    uint32_t cp = 0;
    if (utf8_decode(s, -1, &cp) < 0) {
        *status = 10;
        return -1;
    }
    return columns_of(cp);
}

int32_t glu_case_conv_outbuflen(void *, int32_t n)
{
    return 3 * n;
}

char *glu_mbsnext(void *, const char *pos, int32_t n, int16_t *status, const void *)
{
    uint32_t cp = 0;
    int32_t len = utf8_decode(pos, n, &cp);
    if (len < 0) {
        *status = 10;
        return nullptr;
    }
    return const_cast<char *>(pos) + (len == 0 ? 1 : len);
}

int32_t glu_ucs32tombs(void *, char *out, int32_t size, const uint32_t *ws, int32_t count, int16_t *status)
{
    int32_t n = 0;
    for (int32_t i = 0; (count < 0 || i < count) && ws[i] != 0; i++) {
        if (ws[i] > 0x7F) {
            *status = 10;
            return -1;
        }
        if (n + 1 >= size) break;
        out[n++] = static_cast<char>(ws[i]);
    }
    if (n < size) out[n] = '\0';
    return n;
}

int32_t glu_ucs32toucs(uint16_t *out, int32_t size, const uint32_t *ws, int32_t count, int16_t *status)
{
    int32_t n = 0;
    for (int32_t i = 0; (count < 0 || i < count) && ws[i] != 0; i++) {
        if (ws[i] > 0xFFFF) {
            *status = 10;
            return -1;
        }
        if (n + 1 >= size) break;
        out[n++] = static_cast<uint16_t>(ws[i]);
    }
    if (n < size) out[n] = 0;
    return n;
}

/* One UTF-8 character within n bytes (-1: no limit): its length (0 for
** NUL) and code point, or -1 for a malformed or cut one. */
static int32_t utf8_decode(const char *s, int32_t n, uint32_t *wc)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    if (n == 0) return -1;
    int32_t len = p[0] < 0x80 ? 1
                  : (p[0] & 0xE0) == 0xC0 ? 2
                  : (p[0] & 0xF0) == 0xE0 ? 3
                  : (p[0] & 0xF8) == 0xF0 ? 4
                                          : -1;
    if (len < 0 || (n > 0 && n < len)) return -1;
    uint32_t v = len == 1 ? p[0] : p[0] & (0x3F >> (len - 1));
    for (int32_t i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80) return -1;
        v = v << 6 | (p[i] & 0x3F);
    }
    *wc = v;
    return v == 0 ? 0 : len;
}

int32_t glu_mbtouc32(void *, uint32_t *wc, const char *s, int32_t n, int16_t *status)
{
    int32_t len = utf8_decode(s, n, wc);
    if (len < 0) *status = 10;
    return len;
}

int32_t glu_uc32tomb(void *, char *out, uint32_t wc, int16_t *status)
{
    auto *o = reinterpret_cast<unsigned char *>(out);
    if (wc < 0x80) {
        o[0] = static_cast<unsigned char>(wc);
        return 1;
    }
    if (wc < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | wc >> 6);
        o[1] = static_cast<unsigned char>(0x80 | (wc & 0x3F));
        return 2;
    }
    if (wc < 0x10000) {
        o[0] = static_cast<unsigned char>(0xE0 | wc >> 12);
        o[1] = static_cast<unsigned char>(0x80 | (wc >> 6 & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (wc & 0x3F));
        return 3;
    }
    if (wc < 0x110000) {
        o[0] = static_cast<unsigned char>(0xF0 | wc >> 18);
        o[1] = static_cast<unsigned char>(0x80 | (wc >> 12 & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (wc >> 6 & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (wc & 0x3F));
        return 4;
    }
    *status = 10;
    return -1;
}

int32_t glu_mblen(void *, const char *s, int32_t n, int16_t *status)
{
    uint32_t wc = 0;
    int32_t len = utf8_decode(s, n, &wc);
    if (len < 0) *status = 10;
    return len;
}

int32_t glu_mbstoucs32(void *, uint32_t *out, int32_t capacity, const char *s, int32_t n, int16_t *status)
{
    int32_t stored = 0, pos = 0;
    while (stored < capacity && (n < 0 || pos < n)) {
        uint32_t wc = 0;
        int32_t len = utf8_decode(s + pos, n < 0 ? -1 : n - pos, &wc);
        if (len < 0) {
            *status = 10;
            return -1;
        }
        out[stored] = wc;
        if (len == 0) return stored;
        stored++;
        pos += len;
    }
    return stored;
}

/* One UTF-8 character read a byte at a time with get, each byte checked as
** it comes: 0 with its bytes in buf and its code point; -1 with *status 16
** (nothing to read), 7 (the input ends inside it) or 10 (invalid). */
static int32_t read_utf8(int (*get)(void *), void *arg, char *buf, int32_t *len, uint32_t *wc,
                         int16_t *status)
{
    *len = 0;
    int c = get(arg);
    if (c < 0) {
        *status = 16;
        return -1;
    }
    buf[0] = static_cast<char>(c);
    *len = 1;
    int32_t need = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : -1;
    if (need < 0) {
        *status = 10;
        return -1;
    }
    for (int32_t i = 1; i < need; i++) {
        c = get(arg);
        if (c < 0) {
            *status = 7;
            return -1;
        }
        buf[i] = static_cast<char>(c);
        *len = i + 1;
        if ((c & 0xC0) != 0x80) {
            *status = 10;
            return -1;
        }
    }
    if (utf8_decode(buf, need, wc) < 0) {
        *status = 10;
        return -1;
    }
    return 0;
}

int32_t glu_getmb(void *, char *buf, int (*get)(void *), void *arg, int32_t *len, int16_t *status)
{
    uint32_t wc = 0;
    return read_utf8(get, arg, buf, len, &wc, status);
}

/* Reads through the getc function the library handed over. At the end of
** the input it gives -1 without a status, leaving the reason to the stream. */
int32_t glu_fgetuc32(void *, FILE *stream, int16_t *status)
{
    struct Source {
        int (*fn)(FILE *);
        FILE *f;
    } src = {reinterpret_cast<int (*)(FILE *)>(state.fgetc_fn), stream};
    if (src.fn == nullptr) {
        *status = 5;
        return -1;
    }
    auto get = [](void *arg) {
        auto *s = static_cast<Source *>(arg);
        return s->fn(s->f);
    };
    char buf[4];
    int32_t len = 0;
    uint32_t wc = 0;
    int16_t st = 0;
    if (read_utf8(get, &src, buf, &len, &wc, &st) < 0) {
        if (st == 10) *status = st;
        return -1;
    }
    return static_cast<int32_t>(wc);
}

int32_t glu_mb_loc_max(void *, int16_t *)
{
    return 4;
}

int32_t glu_mb_loc_min(void *, int16_t *)
{
    return 1;
}

/* First UTF-8 character of s (terminated when n is -1) equal to the one at
** ch; records the handle's name. A null handle is refused with status 7. */
char *glu_mbschr(void *loc, const char *s, int32_t n, const char *ch, int32_t chn, int16_t *status)
{
    state.mbschr_calls++;
    snprintf(state.mbschr_locale, sizeof state.mbschr_locale, "%s",
             loc != nullptr ? static_cast<GlutestLocale *>(loc)->name : "(null)");
    if (loc == nullptr || s == nullptr || ch == nullptr) {
        *status = 7;
        return nullptr;
    }
    uint32_t want = 0;
    int32_t want_len = utf8_decode(ch, chn, &want);
    if (want_len < 0) {
        *status = 10;
        return nullptr;
    }
    for (int32_t pos = 0; n < 0 || pos < n;) {
        uint32_t cp = 0;
        int32_t len = utf8_decode(s + pos, n < 0 ? -1 : n - pos, &cp);
        if (len < 0) {
            *status = 10;
            return nullptr;
        }
        if (len == 0) return nullptr;
        if (want_len > 0 && cp == want) return const_cast<char *>(s + pos);
        pos += len;
    }
    return nullptr;
}

void *glu_assign_global_struct(void *arg)
{
    return arg;
}

/* The bridge serves the UTF-8 locales: normal forms of code set 57372. */
int32_t glu_useIcuLocCall(void *map, const char *name, int16_t *)
{
    if (map == nullptr || name == nullptr) return 0;
    const char *cs = strchr(name, '.');
    if (cs == nullptr || strncmp(cs, ".57372", 6) != 0) return 0;
    return cs[6] == '\0' || cs[6] == '@' ? 1 : 0;
}

/* Entry points the bridge only looks up: their forms, doing nothing. */
int32_t glu_useIcuCvtCall(void *, int32_t, int32_t, int32_t, int16_t *)
{
    return nothing<int32_t>();
}
void *glu_cv_open(void *, int32_t, int32_t, int16_t *)
{
    return nothing<void *>();
}
void glu_cv_close(void *)
{
    return nothing<void>();
}
void *glu_lc_clone(void *, int16_t *)
{
    return nothing<void *>();
}
int32_t glu_cv_conv(void *, int32_t, const char **, int32_t *, char **, int32_t *, int32_t *, int16_t *)
{
    return nothing<int32_t>();
}
double glu_iconv_expansion(void *)
{
    return nothing<double>();
}
int32_t glu_mbtouc(void *, uint16_t *, const char *, int32_t, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_uctomb(void *, char *, uint16_t, int16_t *)
{
    return nothing<int32_t>();
}
uint16_t glu_mbtoupper(void *, char *, const char *, int32_t, int16_t *)
{
    return nothing<uint16_t>();
}
uint16_t glu_mbtolower(void *, char *, const char *, int32_t, int16_t *)
{
    return nothing<uint16_t>();
}
int32_t glu_mbstoucs(void *, uint16_t *, int32_t, const char *, int32_t, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_ucstombs(void *, char *, int32_t, const uint16_t *, int32_t, int16_t *)
{
    return nothing<int32_t>();
}
char *glu_mbsprev(void *, const char *, const char *, int16_t *)
{
    return nothing<char *>();
}
int32_t glu_charoffset(void *, const char *, const char *, int32_t *, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_mbsntsbytes(void *, const char *, int32_t, int16_t *, int32_t)
{
    return nothing<int32_t>();
}
int32_t glu_mbstoupper(void *, char *, const char *, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_mbstoupper_len(void *, char *, const char *, int32_t, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_mbstolower(void *, char *, const char *, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_mbstolower_len(void *, char *, const char *, int32_t, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_ucs32toupper(void *, uint32_t *, const uint32_t *, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_ucs32tolower(void *, uint32_t *, const uint32_t *, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_mbslen(void *, const char *, int32_t, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_mbsbytes(void *, const char *, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_ucs32len(const uint32_t *)
{
    return nothing<int32_t>();
}
const uint32_t *glu_ucs32uc32(const uint32_t *, uint32_t)
{
    return nothing<const uint32_t *>();
}
int32_t glu_mbswidth(void *, const char *, int32_t, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_ucs32width(const uint32_t *, int32_t, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_mbspwidth(void *, const char *, const char *, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_ucs32pwidth(const uint32_t *, const uint32_t *, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_ucscoll(void *, const uint16_t *, int32_t, const uint16_t *, int32_t, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_ucsxfrm(void *, char *, int32_t, const uint16_t *, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_ucs32coll(void *, const uint32_t *, int32_t, const uint32_t *, int32_t, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_ucs32xfrm(void *, char *, int32_t, const uint32_t *, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_mbscoll(void *, const char *, int32_t, const char *, int32_t, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_mbsxfrm(void *, char *, int32_t, const char *, int16_t *)
{
    return nothing<int32_t>();
}
int32_t glu_mbsCollBound(void *, int32_t, int16_t *)
{
    return nothing<int32_t>();
}
#ifndef GLUTEST_OMIT_ENTRY
int32_t glu_mbsSortKeyCollBound(void *, int32_t, int16_t *)
{
    return nothing<int32_t>();
}
#endif
char *glu_getmbsi(void *, const char *, int32_t, int16_t *)
{
    return nothing<char *>();
}
char *glu_putmbsi(void *, char *, int32_t, const char *, int16_t *)
{
    return nothing<char *>();
}
int32_t glu_ucstoucs32(uint32_t *, int32_t, const uint16_t *, int32_t, int16_t *)
{
    return nothing<int32_t>();
}

} /* extern "C" */
