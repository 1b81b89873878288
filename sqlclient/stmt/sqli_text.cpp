/*
** Request messages that carry text in the database code set: statement
** texts (messages 1 and 2), the cursor name (3), the database name (36) and
** a file's text (message 1 again). The text is converted with the thread's
** client-to-database converter, or passed through the DBAPICODE outgoing
** hook when that translation is switched on; limits are always checked on
** the bytes that are sent, since conversion can make a text longer.
*/
#include <cstdlib>
#include <cstring>
#include <vector>

#include "locale/core/gl_nav.h"
#include "oslib/os_string.h"
#include "platform/win_crt_fs.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/core/rt_csconv.h"
#include "sqlclient/core/rt_files.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/stmt/stmt_scan.h"

static void plain_copy(const char *src, char *dst, int32_t len)
{
    if (len > 0) memcpy(dst, src, (size_t)len);
    dst[len < 0 ? 0 : len] = '\0';
}

int32_t sqli_dbapicode_active = 0;
void (*sqli_dbapicode_to_db)(const char *src, char *dst, int32_t len) = plain_copy;
void (*sqli_dbapicode_from_db)(const char *src, char *dst, int32_t len) = plain_copy;

namespace
{

constexpr int32_t kShortLimit = 0xFFFF;
constexpr int32_t kCursorNameRoom = 129;
constexpr size_t kFileNameMax = 260;

/* A text ready to be sent: data and len, with the buffer it owns (if any). */
struct DbText {
    const char *data = nullptr;
    int32_t len = 0;
    char *owned = nullptr;
    DbText() = default;
    DbText(const DbText &) = delete;
    DbText &operator=(const DbText &) = delete;
    DbText(DbText &&o) noexcept : data(o.data), len(o.len), owned(o.owned) { o.owned = nullptr; }
    ~DbText() { free(owned); }
};

void set_code(int32_t code, rt_sql_state_t *state) { rt_set_sqlcode(code, state->back); }

/* The locale layer's code of the last failed conversion, as sqlcode. */
int32_t locale_failure(rt_sql_state_t *state)
{
    int32_t code = rt_get_locale_error_state(state->back);
    if (code >= 0) code = -406; /* a failure must never read as success */
    set_code(code, state);
    return code;
}

struct CvoConverter *client_to_db() { return rt_thread_locale_state()->client_to_db; }

/* text (n bytes) as the database receives it. translate: the DBAPICODE
** hook may stand in for the converter. 0, or the locale error (set as
** sqlcode) when the text cannot be converted, -406 without memory. */
int32_t to_db(const char *text, int32_t n, bool translate, rt_sql_state_t *state, DbText *out)
{
    out->data = text;
    out->len = n;
    if (n <= 0) return 0;
    if (translate && sqli_dbapicode_active != 0) {
        char *buf = static_cast<char *>(malloc((size_t)n + 1));
        if (buf == nullptr) {
            set_code(-406, state);
            return -406;
        }
        sqli_dbapicode_to_db(text, buf, n);
        out->owned = buf;
        out->data = buf;
        return 0;
    }
    struct CvoConverter *cv = client_to_db();
    if (cv == nullptr) return 0;
    int32_t left = n;
    char *buf = nullptr;
    int32_t got = rt_cs_convert_alloc(cv, text, &left, &buf);
    if (got < 0 || buf == nullptr) return locale_failure(state);
    out->owned = buf;
    out->data = buf;
    out->len = got;
    return 0;
}

bool long_texts(rt_sql_state_t *state) { return (state->connection->caps[7] & SQLI_CAP7_LONG_LENGTH) != 0; }

/* Code, marker count, len and the padded bytes of message 1 or 2. */
int32_t put_text_message(int32_t code, int32_t markers, const DbText &t, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (sqli_put_short(code, s) != 0 || sqli_put_short(markers, s) != 0) return -1;
    if (sqli_put_length(state, state->connection->caps, t.len) != 0) return -1;
    return sqli_put_padded(t.data, t.len, s);
}

} // namespace

int32_t sqli_put_command_text(const char *const *pieces, int32_t markers, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    /* Every piece is converted before anything is written, so that a
    ** total too long for the connection writes nothing. */
    std::vector<DbText> conv;
    int64_t total = 0;
    for (const char *const *p = pieces; p != nullptr && *p != nullptr; p++) {
        size_t n = strlen(*p);
        if (n > (size_t)INT32_MAX - 1) {
            set_code(-460, state);
            return -460;
        }
        DbText t;
        int32_t rc = to_db(*p, (int32_t)n, true, state, &t);
        if (rc != 0) return rc;
        total += t.len;
        if (total > INT32_MAX || (!long_texts(state) && total > kShortLimit)) {
            set_code(-460, state);
            return -460;
        }
        conv.push_back(std::move(t));
    }
    if (sqli_put_short(1, s) != 0 || sqli_put_short(markers, s) != 0) return -1;
    if (sqli_put_length(state, state->connection->caps, (int32_t)total) != 0) return -1;
    for (const DbText &t : conv)
        if (t.len > 0 && sqli_put_bytes(t.data, t.len, s) != 0) return -1;
    if ((total & 1) != 0 && sqli_put_pad(s) != 0) return -1;
    return 0;
}

int32_t sqli_put_prepare_text(const char *text, rt_sql_state_t *state)
{
    if (sqli_state_stream(state) == nullptr) return -1;
    if (text == nullptr) text = "";
    int32_t markers = rt_count_markers(text);
    GlLocale *ctx = rt_thread_locale_context();
    if (ctx != nullptr && rt_context_single_byte(ctx) == 0) {
        for (const char *p = text; *p != '\0';) {
            p = gl_full_mbsnext(ctx, p);
            if (p == nullptr) {
                set_code(-202, state);
                return -1;
            }
        }
    }
    size_t n = strlen(text);
    if (n > (size_t)INT32_MAX) {
        set_code(-460, state);
        return -1;
    }
    int32_t len = trimmed_length(text, (int32_t)n);
    DbText t;
    if (to_db(text, len, true, state, &t) != 0) return -1;
    if (!long_texts(state) && t.len > kShortLimit) {
        set_code(-460, state);
        return -1;
    }
    return put_text_message(2, markers, t, state) == 0 ? 0 : -1;
}

int32_t sqli_put_cursor_name(const char *name, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    if (name == nullptr) name = "";
    size_t n = strlen(name);
    char conv[kCursorNameRoom];
    struct CvoConverter *cv = client_to_db();
    if (cv != nullptr && n > 0 && n < (size_t)kCursorNameRoom) {
        int32_t left = (int32_t)n, truncated = 0;
        int32_t got = rt_cs_convert(cv, name, &left, conv, kCursorNameRoom - 1, &truncated);
        /* a name that does not convert whole goes as the client wrote it */
        if (got > 0 && truncated == 0) {
            conv[got] = '\0';
            name = conv;
            n = (size_t)got;
        }
    }
    if (n > (size_t)kShortLimit) return -1;
    if (sqli_put_short(3, s) != 0) return -1;
    return sqli_put_counted(name, (int32_t)n, s);
}

int32_t sqli_put_database(const char *name, int32_t mode, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    if (name == nullptr) name = "";
    size_t n = strlen(name);
    if (n > (size_t)kShortLimit) return -1;
    DbText t;
    int32_t rc = to_db(name, (int32_t)n, false, state, &t);
    if (rc != 0) return rc;
    if (t.len > kShortLimit) return -1;
    if (sqli_put_short(36, s) != 0 || sqli_put_counted(t.data, t.len, s) != 0) return -1;
    return sqli_put_short(mode, s);
}

int32_t sqli_put_file_text(const char *filename, rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    int32_t rc = 0;
    int32_t fd = -1;
    char *text = nullptr;
    DbText t;
    char name[kFileNameMax + 1];
    char sys_name[RT_CS_PATH_MAX];
    struct _stat st;
    int32_t got = 0;

    if (filename == nullptr || strlen(filename) > kFileNameMax) {
        rc = -461;
        goto done;
    }
    strcpy(name, filename);
    name[trimmed_length(name, (int32_t)strlen(name))] = '\0';
    /* The name is client text: converted once into the system's code set,
    ** as every converting file call converts it, and that one name is both
    ** measured and opened. */
    if (rt_cs_sys_path(name, sys_name, (int32_t)sizeof sys_name) != 0 || _stat(sys_name, &st) != 0 ||
        st.st_size < 0 || st.st_size > INT32_MAX - 1) {
        rc = -461;
        goto done;
    }
    /* text mode: line ends are translated while reading */
    fd = rt_file_open(sys_name, 1);
    if (fd < 0 || rt_file_text_mode(fd) != 0) {
        rc = -461;
        goto done;
    }
    text = static_cast<char *>(malloc((size_t)st.st_size + 1));
    if (text == nullptr) {
        rc = -406;
        goto done;
    }
    /* the length is what the reads give, which text mode can make shorter;
    ** the buffer bounds it should the file have grown since */
    while (got < (int32_t)st.st_size) {
        int32_t n = 0;
        if (rt_file_read(fd, text + got, (int32_t)st.st_size - got, &n) != 0) {
            rc = -463;
            goto done;
        }
        if (n == 0) break;
        got += n;
    }
    if (to_db(text, got, false, state, &t) != 0) {
        sqli_put_code(40, state);
        rc = -463;
        goto done;
    }
    /* the limit is on the bytes sent, which conversion can lengthen */
    if (!long_texts(state) && t.len > kShortLimit) {
        rc = -461;
        goto done;
    }
    if (put_text_message(1, 0, t, state) != 0) {
        rc = -1;
        goto done;
    }
done:
    if (fd >= 0 && rt_file_close(fd) != 0 && rc == 0) {
        sqli_put_code(40, state);
        rc = -462;
    }
    free(text);
    if (rc < -1) set_code(rc, state);
    return rc;
}
