/*
** The standard file and print calls wrapped for code-set conversion: file
** names go from the client to the operating system's code set, the working
** directory and read text come back the other way, and print arguments are
** converted from the database (or client) code set before printing.
*/
#include "sqlclient/core/rt_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "locale/core/gl_mbwc.h"
#include "oslib/os_const.h"
#include "platform/win_crt.h"
#include "platform/win_dir.h"
#include "sqlclient/core/rt_csconv.h"
#include "sqlclient/core/rt_locale.h"

namespace {

rt_locale_state_t *state_of(rt_thread_block_t *block)
{
    if (block != nullptr && block->locale != nullptr)
        return static_cast<rt_locale_handle_t *>(block->locale)->state;
    return rt_thread_locale_state();
}

/* path in the operating system's code set into out (cap bytes, terminator
** included): true, or false when it cannot be converted or does not fit. */
bool sys_path(const char *path, char *out, int32_t cap)
{
    if (path == nullptr) return false;
    int32_t truncated = 0;
    int32_t rc = rt_cs_convert(rt_thread_locale_state()->client_to_sys, path, nullptr, out, cap, &truncated);
    if (rc < 0 || truncated) return false;
    return memchr(out, '\0', (size_t)cap) != nullptr;
}

/* Prints n bytes of a segment that takes no argument, "%%" as one '%'. */
int64_t print_text(FILE *stream, const char *s, size_t n)
{
    int64_t total = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] == '%' && i + 1 < n && s[i + 1] == '%') i++;
        if (fputc(static_cast<unsigned char>(s[i]), stream) == EOF) return -1;
        total++;
    }
    return total;
}

/* Kinds of argument a conversion takes. */
enum ArgKind { ARG_NONE, ARG_DOUBLE, ARG_TEXT, ARG_INT, ARG_POINTER };

ArgKind kind_of(char letter)
{
    switch (letter) {
    case 'e': case 'E': case 'f': case 'g': case 'G': return ARG_DOUBLE;
    case 's': case 'S': return ARG_TEXT;
    case 'c': case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': return ARG_INT;
    case 'p': return ARG_POINTER;
    default: return ARG_NONE;
    }
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/* Prints format segment by segment, each conversion with its own argument.
** Text arguments of the letters in convert go through cv first (one whose
** conversion fails is printed as it is). The bytes printed, or -1 when a
** print failed. A dry run prints nothing and returns -1 as soon as a text
** argument cannot be converted, else 0. */
int64_t print_segments(FILE *stream, const char *format, va_list *ap, CvoConverter *cv, const char *convert,
                       bool dry)
{
    int64_t total = 0;
    bool failed = false;
    const char *seg = format;
    const char *p = format;
    while (*p != '\0') {
        if (*p != '%') {
            p++;
            continue;
        }
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        /* flags, width and precision up to the first letter */
        const char *q = p + 1;
        bool star = false;
        while (*q != '\0' && !is_letter(*q)) {
            if (*q == '*') star = true;
            q++;
        }
        if (*q == '\0') { /* no letter: the rest is text */
            p = q;
            break;
        }
        char letter = *q;
        bool long_form = false;
        if (letter == 'l' && q[1] != '\0' && strchr("dioxXu", q[1]) != nullptr) {
            long_form = true;
            letter = q[1];
            q++;
        }
        const char *end = q + 1;
        ArgKind kind = star ? ARG_NONE : kind_of(letter);
        size_t len = (size_t)(end - seg);
        if (kind == ARG_NONE) {
            int64_t r = dry ? 0 : print_text(stream, seg, len);
            if (r < 0) failed = true;
            else total += r;
            seg = p = end;
            continue;
        }
        if (dry) {
            switch (kind) {
            case ARG_DOUBLE: (void)va_arg(*ap, double); break;
            case ARG_INT: (void)va_arg(*ap, int32_t); break;
            case ARG_POINTER: (void)va_arg(*ap, void *); break;
            default: {
                const char *arg = va_arg(*ap, const char *);
                char *copy = nullptr;
                if (arg != nullptr && strchr(convert, letter) != nullptr) {
                    if (rt_cs_convert_alloc(cv, arg, nullptr, &copy) < 0) return -1;
                    free(copy);
                }
            }
            }
            seg = p = end;
            continue;
        }
        /* the segment as its own format: an l-form loses its 'l' (32-bit) */
        char *one = static_cast<char *>(malloc(len + 1));
        if (one == nullptr) return -1;
        memcpy(one, seg, len);
        one[len] = '\0';
        if (long_form) {
            one[len - 2] = letter;
            one[len - 1] = '\0';
        }
        int r = 0;
        switch (kind) {
        case ARG_DOUBLE: r = fprintf(stream, one, va_arg(*ap, double)); break;
        case ARG_INT: r = fprintf(stream, one, (int)va_arg(*ap, int32_t)); break;
        case ARG_POINTER: r = fprintf(stream, one, va_arg(*ap, void *)); break;
        case ARG_TEXT: {
            const char *arg = va_arg(*ap, const char *);
            if (letter == 'S') one[strlen(one) - 1] = 's';
            char *copy = nullptr;
            if (arg != nullptr && strchr(convert, letter) != nullptr) {
                if (rt_cs_convert_alloc(cv, arg, nullptr, &copy) < 0) copy = nullptr;
            }
            r = fprintf(stream, one, copy != nullptr ? copy : arg != nullptr ? arg : "(null)");
            free(copy);
            break;
        }
        default: break;
        }
        free(one);
        if (r < 0) failed = true;
        else total += r;
        seg = p = end;
    }
    if (dry) return 0;
    if (*seg != '\0') {
        int64_t r = print_text(stream, seg, strlen(seg));
        if (r < 0) failed = true;
        else total += r;
    }
    return failed ? -1 : total;
}

} // namespace

/* ---- file names ---- */

int32_t rt_cs_sys_path(const char *path, char *out, int32_t cap)
{
    if (out == nullptr || cap <= 0) return -1;
    return sys_path(path, out, cap) ? 0 : -1;
}

FILE *rt_cs_fopen(const char *path, const char *mode)
{
    char name[RT_CS_FOPEN_MAX];
    if (mode == nullptr || !sys_path(path, name, sizeof name)) return nullptr;
    name[RT_CS_FOPEN_MAX - 1] = '\0';
    return plat_fopen_ex(name, mode, 0, 0644); /* owner writes, others read */
}

int rt_cs_creat(const char *path, int pmode)
{
    char name[RT_CS_PATH_MAX];
    if (!sys_path(path, name, sizeof name)) return -1;
    return _creat(name, pmode);
}

int rt_cs_open(const char *path, int flags)
{
    char name[RT_CS_PATH_MAX];
    if (!sys_path(path, name, sizeof name)) return -1;
    /* a file made here is its owner's to read and write */
    return _open(name, flags, OS_S_IREAD | OS_S_IWRITE);
}

int rt_cs_access(const char *path, int mode)
{
    char name[RT_CS_PATH_MAX];
    if (!sys_path(path, name, sizeof name)) return -1;
    return _access(name, mode);
}

int rt_cs_stat(const char *path, struct _stat *buf)
{
    char name[RT_CS_PATH_MAX];
    if (!sys_path(path, name, sizeof name)) return -1;
    return _stat(name, buf);
}

int rt_cs_chdir(const char *path)
{
    char name[RT_CS_DIR_MAX];
    if (!sys_path(path, name, sizeof name)) return -1;
    return _chdir(name);
}

int rt_cs_getcwd(char *buf)
{
    if (buf == nullptr) return -1;
    char sys[RT_CS_CWD_BUF];
    if (_getcwd(sys, sizeof sys) == nullptr) return -1;
    char out[RT_CS_DIR_MAX];
    int32_t truncated = 0;
    int32_t rc = rt_cs_convert(rt_thread_locale_state()->sys_to_client, sys, nullptr, out, sizeof out, &truncated);
    if (rc < 0 || truncated || memchr(out, '\0', sizeof out) == nullptr) return -1;
    memcpy(buf, out, strlen(out) + 1);
    return 0;
}

int32_t rt_cs_convert_argv(CvoConverter *cv, int32_t count, char **argv)
{
    if (rt_locale_ready() != 0) return -1;
    if (cv == nullptr || argv == nullptr) return 0;
    for (int32_t i = 0; i < count && argv[i] != nullptr; i++) {
        char *copy = nullptr;
        if (rt_cs_convert_alloc(cv, argv[i], nullptr, &copy) < 0 || copy == nullptr) {
            rt_set_locale_error(RT_EGLNOMEM);
            return -1;
        }
        argv[i] = copy;
    }
    return 0;
}

/* ---- the converting reader ---- */

int rt_cs_fgetc_state(FILE *stream, rt_thread_block_t *block)
{
    if (block == nullptr || block->general == nullptr) return RT_ENOSTATE;
    CvoConverter *cv = state_of(block)->sys_to_client;
    if (cv == nullptr) return fgetc(stream);
    auto &rd = block->general->reader;
    if (rd.fill > 0 && rd.read_pos >= 0 && rd.read_pos < rd.fill) {
        int c = rd.bytes[rd.read_pos++];
        if (rd.read_pos >= rd.fill) rd.read_pos = rd.fill = 0;
        return c;
    }
    rd.read_pos = rd.fill = 0;
    /* One character of the stream: bytes are taken until the converter
    ** accepts them whole (a character of the system's code set has at most
    ** 4 bytes), so that the stream is read by its own code set's rules. */
    char in[4];
    int32_t have = 0;
    while (have < 4) {
        int c = fgetc(stream);
        if (c == EOF) {
            if (have > 0) rt_set_locale_error_state(RT_ECVBADCHAR, block);
            return -1;
        }
        in[have++] = (char)c;
        int32_t left = have, truncated = 0;
        char out[sizeof rd.bytes];
        int32_t n = rt_cs_convert(cv, in, &left, out, sizeof out, &truncated);
        if (n > 0 && left == 0 && !truncated) {
            memcpy(rd.bytes, out, (size_t)n);
            rd.fill = n;
            rd.read_pos = 1;
            if (rd.read_pos >= rd.fill) rd.read_pos = rd.fill = 0;
            return static_cast<unsigned char>(out[0]);
        }
        if (truncated) break;
    }
    rt_set_locale_error_state(RT_ECVBADCHAR, block);
    return -1;
}

int rt_cs_fgetc(FILE *stream)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return RT_ENOSTATE;
    return rt_cs_fgetc_state(stream, block);
}

/* ---- printing ---- */

int32_t rt_cs_vfprintf(FILE *stream, int32_t all, const char *format, va_list ap)
{
    if (stream == nullptr || format == nullptr || format[0] == '\0') return -1;
    GlLocale *ctx = rt_thread_locale_state()->client_context;
    if (ctx != nullptr && gl_mbsbytes(ctx, format) <= 0) return -1;
    va_list args;
    va_copy(args, ap);
    print_segments(stream, format, &args, rt_thread_locale_state()->db_to_client, all ? "sS" : "S", false);
    va_end(args);
    return 0;
}

int32_t rt_cs_fprintf(FILE *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int32_t rc = rt_cs_vfprintf(stream, 0, format, ap);
    va_end(ap);
    return rc;
}

int32_t rt_cs_fprintf_all(FILE *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int32_t rc = rt_cs_vfprintf(stream, 1, format, ap);
    va_end(ap);
    return rc;
}

int32_t rt_cs_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int32_t rc = rt_cs_vfprintf(stdout, 0, format, ap);
    va_end(ap);
    return rc;
}

int32_t rt_cs_printf_all(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int32_t rc = rt_cs_vfprintf(stdout, 1, format, ap);
    va_end(ap);
    return rc;
}

int32_t rt_os_fprintf(FILE *stream, const char *format, ...)
{
    if (stream == nullptr || format == nullptr) return -1;
    CvoConverter *cv = rt_thread_locale_state()->client_to_sys;
    va_list ap;
    va_start(ap, format);
    int64_t rc;
    if (cv == nullptr) {
        rc = vfprintf(stream, format, ap);
    } else {
        char *converted = nullptr;
        if (rt_cs_convert_alloc(cv, format, nullptr, &converted) < 0 || converted == nullptr) {
            rc = -1;
        } else {
            /* every text is converted before anything is printed */
            va_list check;
            va_copy(check, ap);
            rc = print_segments(stream, converted, &check, cv, "s", true);
            va_end(check);
            if (rc == 0) rc = print_segments(stream, converted, &ap, cv, "s", false);
            free(converted);
        }
    }
    va_end(ap);
    return rc > INT32_MAX ? INT32_MAX : (int32_t)rc;
}
