/*
** Whole multibyte and wide characters on streams. Reading walks the
** context's character-type table one byte at a time, so that it never takes
** a byte beyond the character it reads; writing measures the character
** first and then puts all its bytes. Streams are reached only through the
** hook table's dispatchers; contexts whose LC_CTYPE the ICU bridge serves
** hand the reading of one character to the wrapper.
*/
#include "locale/core/gl_mbio.h"

#include <climits>
#include <cstring>

#include "locale/core/gl_icu_call.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_nav.h"
#include "locale/core/gl_query.h"

namespace
{

/* Byte walks are the short way only where the context's own tables serve. */
bool single_byte(const GlLocale *loc)
{
    return loc->single_byte != 0 && !glicu::serves_ctype(loc);
}

/* A byte source over a stream's fgetc hook that remembers whether a read
** failed, so that the stream's flags can tell why. */
struct StreamSource {
    FILE *stream;
    int32_t failed;
};

int stream_get(void *arg)
{
    auto *src = static_cast<StreamSource *>(arg);
    int c = _gl_ext_fgetc(src->stream);
    if (c < 0 || c > 255) {
        src->failed = 1;
        return -1;
    }
    return c;
}

/* The put-byte callback of the stream calls: one byte with the fwrite hook. */
int stream_put(int byte, void *arg)
{
    unsigned char b = static_cast<unsigned char>(byte);
    return _gl_ext_fwrite(&b, 1, 1, static_cast<FILE *>(arg)) == 1 ? 0 : -1;
}

/* Why a read of the stream failed: end of file (GL_EEND before the first
** byte of a character, GL_EINVAL inside one), a stream error, or neither. */
int32_t read_failure(FILE *stream, bool inside)
{
    if (_gl_ext_feof(stream) != 0) return inside ? GL_EINVAL : GL_EEND;
    if (_gl_ext_ferror(stream) != 0) return GL_EIO;
    return GL_EREAD;
}

/* Reads one character with get, walking the table from its root: its bytes
** into buf (at most MBT_MAX_KEY), their count in *len and the packed value
** in *wc. 0, or the error code: GL_EEND (no byte at all), GL_EINVAL (no byte
** inside a character), GL_EILSEQ. *got_none tells that get gave -1. */
int32_t walk_input(const GlLocale *loc, gl_getbyte_t get, void *arg, char *buf, int32_t *len,
                   gl_wchar_t *wc, bool *got_none)
{
    const MbNode *node = loc->ctype != nullptr ? &loc->ctype->root : nullptr;
    gl_wchar_t v = 0;
    *len = 0;
    *got_none = false;
    for (int32_t i = 0;; i++) {
        int c = get(arg);
        if (c < 0 || c > 255) {
            *got_none = true;
            return i == 0 ? GL_EEND : GL_EINVAL;
        }
        uint8_t b = static_cast<uint8_t>(c);
        buf[i] = static_cast<char>(b);
        *len = i + 1;
        v = (v << 8) | b;
        uint8_t state =
            node != nullptr && node->state_map != nullptr ? node->state_map[b] : MBT_NONE;
        if (state == MBT_END) {
            *wc = v;
            return 0;
        }
        /* An inner entry on the fourth byte would need a fifth: no
        ** character is that long. */
        if (state != MBT_INNER || i + 1 == MBT_MAX_KEY || node->children == nullptr ||
            node->child_index == nullptr)
            return GL_EILSEQ;
        node = &node->children[node->child_index[b]];
    }
}

/* Puts the first len bytes of ch. 0; or -1 with GL_EIO and the bytes put
** before the failing one in *count. */
int32_t put_bytes(GlLocale *loc, const char *ch, int32_t len, gl_putbyte_t put, void *arg,
                  int32_t *count)
{
    for (int32_t i = 0; i < len; i++) {
        if (put(static_cast<unsigned char>(ch[i]), arg) == -1) {
            *count = i;
            _gl_set_error(loc, GL_EIO);
            return -1;
        }
    }
    *count = len;
    return 0;
}

/* gl_putmb and _qrv_gl_putmb; counted: the terminator is measured as a
** character of its own width. */
int32_t putmb(GlLocale *loc, const char *ch, int32_t n, gl_putbyte_t put, void *arg,
              int32_t *count, bool counted)
{
    int32_t scratch = 0;
    if (count == nullptr) count = &scratch;
    *count = 0;
    if (ch == nullptr) return -1;
    if (put == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    if (n == -1) n = gl_mb_loc_max(loc);
    int32_t len;
    if (single_byte(loc)) {
        if (n <= 0) {
            _gl_set_error(loc, GL_EINVAL);
            return -1;
        }
        len = counted || ch[0] != '\0' ? 1 : 0;
    } else if (counted) {
        len = n > 0 ? glicu::measure_char(loc, ch, n) : -1;
        if (n <= 0) _gl_set_error(loc, GL_EINVAL);
    } else {
        len = gl_full_mblen(loc, ch, n);
    }
    if (len < 0) return -1;
    if (len > 0) return put_bytes(loc, ch, len, put, arg, count);
    /* The terminator: its first byte (NUL) as often as its width. */
    int32_t width = gl_mb_loc_min(loc);
    if (width < 1 || width > MBT_MAX_KEY) width = 1;
    const char zeros[MBT_MAX_KEY] = {0, 0, 0, 0};
    return put_bytes(loc, zeros, width, put, arg, count);
}

/* Reads one wide value from the stream: 0 with *wc, or -1 with the code in
** the context's cell. */
int32_t read_wide(GlLocale *loc, FILE *stream, gl_wchar_t *wc)
{
    if (stream == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_fgetuc32_t>(loc, GLU_fgetuc32);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(glicu::ctype_handle(loc), stream, &status);
        if (r == -1) {
            /* The wrapper reads through the library's own stream hooks: a
            ** failure it does not explain is explained by the stream. */
            _gl_set_error(loc, status > 0 ? status : read_failure(stream, false));
            return -1;
        }
        glicu::take_status(loc, status);
        *wc = static_cast<gl_wchar_t>(r);
        return 0;
    }
    StreamSource src = {stream, 0};
    char buf[MBT_MAX_KEY];
    int32_t len = 0;
    bool got_none = false;
    int32_t err = walk_input(loc, stream_get, &src, buf, &len, wc, &got_none);
    if (err == 0) return 0;
    if (got_none) err = read_failure(stream, len > 0);
    _gl_set_error(loc, err);
    return -1;
}

/* One byte of a single-byte stream for the line readers: 0 with *byte, or
** -1 with the code in the cell. A -1 with neither flag set is the byte FF
** when ff_ok, else end of input. */
int32_t read_byte(GlLocale *loc, FILE *stream, bool ff_ok, uint8_t *byte)
{
    int c = _gl_ext_fgetc(stream);
    if (c >= 0 && c <= 255) {
        *byte = static_cast<uint8_t>(c);
        return 0;
    }
    int32_t err = read_failure(stream, false);
    if (err == GL_EREAD) {
        if (ff_ok) {
            *byte = 0xFF;
            return 0;
        }
        err = GL_EEND;
    }
    _gl_set_error(loc, err);
    return -1;
}

} // namespace

extern "C" {

int32_t gl_getmb(GlLocale *loc, char *buf, gl_getbyte_t get, void *arg, int32_t *len)
{
    int32_t scratch = 0;
    if (len == nullptr) len = &scratch;
    *len = 0;
    if (buf == nullptr || get == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_getmb_t>(loc, GLU_getmb);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(glicu::ctype_handle(loc), buf, get, arg, len, &status);
        glicu::take_status(loc, status);
        return r;
    }
    gl_wchar_t wc = 0;
    bool got_none = false;
    int32_t err = walk_input(loc, get, arg, buf, len, &wc, &got_none);
    if (err == 0) return 0;
    _gl_set_error(loc, err);
    return -1;
}

int32_t gl_putmb(GlLocale *loc, const char *ch, int32_t n, gl_putbyte_t put, void *arg,
                 int32_t *count)
{
    return putmb(loc, ch, n, put, arg, count, false);
}

int32_t _qrv_gl_putmb(GlLocale *loc, const char *ch, int32_t n, gl_putbyte_t put, void *arg,
                      int32_t *count)
{
    return putmb(loc, ch, n, put, arg, count, true);
}

const char *gl_fputmb(GlLocale *loc, const char *ch, FILE *stream)
{
    if (stream == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return nullptr;
    }
    int32_t count = 0;
    return gl_putmb(loc, ch, MBT_MAX_KEY, stream_put, stream, &count) == 0 ? ch : nullptr;
}

gl_wchar_t gl_fputwc(GlLocale *loc, gl_wchar_t wc, FILE *stream)
{
    /* Bytes after the character stay zero: a 0 value is the terminator. */
    char buf[MBT_MAX_KEY] = {0, 0, 0, 0};
    if (single_byte(loc)) {
        /* A value above 255 is no character of a single-byte code set; its
        ** low byte would be another character. */
        if (wc > 0xFF) {
            _gl_set_error(loc, GL_EILSEQ);
            return GL_WEOF;
        }
        buf[0] = static_cast<char>(wc);
    } else if (gl_full_wctomb(loc, buf, wc) < 0) {
        _gl_set_error(loc, GL_EILSEQ);
        return GL_WEOF;
    }
    return gl_fputmb(loc, buf, stream) != nullptr ? wc : GL_WEOF;
}

int32_t gl_fputmbs(GlLocale *loc, const char *s, FILE *stream)
{
    if (s == nullptr || stream == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    const char *end = s;
    if (single_byte(loc)) {
        end = s + strlen(s);
    } else {
        while (gl_ismbsterm(loc, end) == 0) {
            end = gl_full_mbsnext(loc, end);
            if (end == nullptr) return -1;
        }
    }
    /* The hook takes 32-bit counts: a longer string goes in pieces. */
    for (const char *p = s; p < end;) {
        int32_t piece = end - p > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end - p);
        if (_gl_ext_fwrite(p, 1, piece, stream) != static_cast<size_t>(piece)) {
            _gl_set_error(loc, GL_EIO);
            return -1;
        }
        p += piece;
    }
    return 0;
}

int32_t gl_fputwcs(GlLocale *loc, const gl_wchar_t *ws, FILE *stream)
{
    if (ws == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    for (; *ws != 0; ws++)
        if (gl_fputwc(loc, *ws, stream) == GL_WEOF) return -1;
    return 0;
}

int32_t gl_full_fgetmb(GlLocale *loc, char *buf, FILE *stream)
{
    if (stream == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    StreamSource src = {stream, 0};
    int32_t len = 0;
    if (gl_getmb(loc, buf, stream_get, &src, &len) == 0) return len;
    /* End of file keeps what the walk found (nothing read, or a cut
    ** character); a stream error replaces it. */
    if (src.failed && _gl_ext_feof(stream) == 0 && _gl_ext_ferror(stream) != 0)
        _gl_set_error(loc, GL_EIO);
    return -1;
}

gl_wchar_t gl_full_fgetwc(GlLocale *loc, FILE *stream)
{
    gl_wchar_t wc = 0;
    return read_wide(loc, stream, &wc) == 0 ? wc : GL_WEOF;
}

char *gl_fgetmbs(GlLocale *loc, char *buf, int32_t size, FILE *stream)
{
    if (buf == nullptr || stream == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return nullptr;
    }
    bool bytewise = single_byte(loc);
    int32_t width = gl_mb_loc_min(loc);
    if (width < 1 || width > MBT_MAX_KEY) width = 1;
    int32_t room = size > 0 ? size : 0;
    int32_t pos = 0;
    for (;;) {
        char ch[MBT_MAX_KEY];
        int32_t len = 1;
        if (bytewise) {
            uint8_t b = 0;
            if (read_byte(loc, stream, true, &b) != 0) return nullptr;
            ch[0] = static_cast<char>(b);
        } else {
            len = gl_full_fgetmb(loc, ch, stream);
            if (len < 0) return nullptr;
        }
        bool newline = len == width && ch[len - 1] == '\n';
        for (int32_t i = 0; newline && i < len - 1; i++)
            if (ch[i] != '\0') newline = false;
        int32_t need = newline ? len + width : len;
        if (need > room - pos) {
            _gl_set_error(loc, GL_E2BIG);
            return nullptr;
        }
        memcpy(buf + pos, ch, static_cast<size_t>(len));
        pos += len;
        if (newline) {
            memset(buf + pos, 0, static_cast<size_t>(width));
            return buf;
        }
    }
}

gl_wchar_t *gl_fgetwcs(GlLocale *loc, gl_wchar_t *buf, int32_t size, FILE *stream)
{
    if (buf == nullptr || stream == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return nullptr;
    }
    bool bytewise = single_byte(loc);
    int32_t room = size > 0 ? size : 0;
    int32_t pos = 0;
    for (;;) {
        gl_wchar_t wc = 0;
        if (bytewise) {
            uint8_t b = 0;
            if (read_byte(loc, stream, false, &b) != 0) return nullptr;
            wc = b;
        } else if (read_wide(loc, stream, &wc) != 0) {
            return nullptr;
        }
        bool newline = wc == 10;
        if ((newline ? 2 : 1) > room - pos) {
            _gl_set_error(loc, GL_E2BIG);
            return nullptr;
        }
        buf[pos++] = wc;
        if (newline) {
            buf[pos] = 0;
            return buf;
        }
    }
}

} /* extern "C" */
