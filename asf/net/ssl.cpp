/*
** The SSL layer: secure sockets for "socssl" over the security toolkit, a
** library loaded at run time (zur8ssl_64.dll). The layer loads it once per
** process, checks its version, reads conssl.cfg for the key store, opens
** the toolkit's environment, and wraps each connected socket in a secure
** socket whose network I/O comes back to this layer's callbacks over the
** plain socket. It does no cryptography itself.
**
** Distrusted: the toolkit (every entry point must be found, every call's
** code is checked, its version text is read only within the length it
** returns, its error texts are cut to fit), and conssl.cfg (read in bounded
** pieces; a key store or stash path that does not fit is refused, never
** cut into the name of another file). One lock guards the toolkit record:
** its creation and load, its shut-down, and the count of secure sockets,
** so that the environment is closed only after the last secure socket.
*/
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "asf/net/drv_iface.h"
#include "asf/net/wsk_shim.h"
#include "oslib/nt_api.h"
#include "oslib/os_const.h"
#include "oslib/os_thread.h"
#include "oslib/osvercmp.h"
#include "platform/win_base.h"
#include "platform/win_crt.h"
#include "platform/win_crt_stream.h"
#include "platform/zur8ssl/zur_api.h"
#include "sqlclient/core/rt_env.h"

#define SSL_SRC "ssl"
#define SSL_MIN_VERSION "7.0.4.27"
/* Longest texts kept: the library name and configuration path, a loader or
** toolkit message in errstr. */
#define SSL_PATH_MAX 335
#define SSL_ERRSTR_MAX 428
/* conssl.cfg is read in pieces of this many characters. */
#define SSL_PIECE_MAX 687

namespace
{

typedef int (*env_open_fn)(zur_handle *);
typedef int (*env_init_fn)(zur_handle);
typedef int (*env_close_fn)(zur_handle *);
typedef int (*soc_open_fn)(zur_handle, zur_handle *);
typedef int (*soc_init_fn)(zur_handle);
typedef int (*soc_close_fn)(zur_handle *);
typedef int (*soc_io_fn)(zur_handle, char *, int, int *);
typedef int (*set_enum_fn)(zur_handle, int, int);
typedef int (*get_enum_fn)(zur_handle, int, int *);
typedef int (*set_num_fn)(zur_handle, int, int);
typedef int (*get_num_fn)(zur_handle, int, int *);
typedef int (*set_buf_fn)(zur_handle, int, const char *, int);
typedef int (*get_buf_fn)(zur_handle, int, const char **, int *);
typedef int (*set_cb_fn)(zur_handle, int, void *);
typedef int (*get_cert_fn)(zur_handle, const char *, void **);
typedef const char *(*strerror_fn)(int);

/* The toolkit record: one per process. */
struct SslToolkit {
    void *lib;
    zur_handle env;
    env_open_fn environment_open;
    env_init_fn environment_init;
    env_close_fn environment_close;
    soc_open_fn secure_soc_open;
    soc_init_fn secure_soc_init;
    soc_close_fn secure_soc_close;
    soc_io_fn secure_soc_read;
    soc_io_fn secure_soc_write;
    set_enum_fn attribute_set_enum;
    get_enum_fn attribute_get_enum;
    set_num_fn attribute_set_numeric_value;
    get_num_fn attribute_get_numeric_value;
    set_buf_fn attribute_set_buffer;
    get_buf_fn attribute_get_buffer;
    set_cb_fn attribute_set_callback;
    get_cert_fn get_cert_by_label;
    strerror_fn strerror_text;
};

/* The 17 entry points in the record's order. */
const char *const entry_names[17] = {
    "zur_environment_open",       "zur_environment_init",       "zur_environment_close",
    "zur_secure_soc_open",        "zur_secure_soc_init",        "zur_secure_soc_close",
    "zur_secure_soc_read",        "zur_secure_soc_write",       "zur_attribute_set_enum",
    "zur_attribute_get_enum",     "zur_attribute_set_numeric_value",
    "zur_attribute_get_numeric_value", "zur_attribute_set_buffer", "zur_attribute_get_buffer",
    "zur_attribute_set_callback", "zur_get_cert_by_label",      "zur_strerror"};

struct EnumPair {
    int attr;
    int value;
};
const EnumPair env_settings[10] = {{471, 1},   {404, 513}, {436, 1},   {437, 1},   {438, 1},
                                   {416, 547}, {420, 573}, {421, 575}, {401, 505}, {410, 534}};

std::mutex toolkit_lock;
SslToolkit *toolkit;      /* guarded by toolkit_lock */
int32_t open_sockets;     /* secure sockets of the environment; guarded */
bool term_pending;        /* ssl_term came while sockets were open; guarded */
int32_t loads;            /* successful loads in this process; guarded */
zur_io_callbacks io_callbacks;

/* The secure socket record. */
struct SslSocket {
    zur_handle soc;
    SslToolkit *tk;  /* held open by this socket's share */
    int32_t code;    /* recorded by the callbacks: 6 or a connection-layer code */
    int32_t oserr;   /* errno of that failure, or 0 */
    int64_t deadline; /* steady-clock milliseconds; 0: no time limit */
};

int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void copy_errstr(AsfStatus *st, const char *text)
{
    if (st == nullptr) return;
    size_t n = text != nullptr ? strlen(text) : 0;
    if (n > SSL_ERRSTR_MAX) n = SSL_ERRSTR_MAX;
    if (n >= sizeof st->errstr) n = sizeof st->errstr - 1;
    if (n > 0) memcpy(st->errstr, text, n);
    st->errstr[n] = '\0';
}

/* -28014 with errno and the toolkit's text for code (or the code itself). */
void toolkit_failure(AsfStatus *st, SslToolkit *tk, int code, int32_t line)
{
    int err = errno;
    asf_set_error(st, DRV_E_SSL_TOOLKIT, err, SSL_SRC, line);
    const char *text = tk != nullptr && tk->strerror_text != nullptr ? tk->strerror_text(code) : nullptr;
    char num[16];
    if (text == nullptr) {
        snprintf(num, sizeof num, "%d", code);
        text = num;
    }
    copy_errstr(st, text);
}

/* Unloads and frees a toolkit record whose environment is closed. */
void drop_toolkit(SslToolkit *tk)
{
    if (tk == nullptr) return;
    if (tk->lib != nullptr) os_dlclose(tk->lib);
    asf_free(nullptr, tk);
}

/* Closes the environment and drops the record; called under the lock. */
void shut_down_locked()
{
    if (toolkit == nullptr) return;
    if (toolkit->env != nullptr) toolkit->environment_close(&toolkit->env);
    toolkit->env = nullptr;
    drop_toolkit(toolkit);
    toolkit = nullptr;
    term_pending = false;
}

/* The load, under the lock: 0 with toolkit set, or -1 with st set and
** nothing left behind. */
int32_t load_locked(AsfStatus *st)
{
    io_callbacks.read = ssl_io_read;
    io_callbacks.write = ssl_io_write;
    io_callbacks.unused2 = nullptr;
    io_callbacks.nop = ssl_io_nop;
    io_callbacks.unused4 = nullptr;
    io_callbacks.unused5 = nullptr;

    auto *tk = (SslToolkit *)asf_calloc(nullptr, sizeof(SslToolkit));
    if (tk == nullptr)
        return asf_set_error(st, ASF_E_NOMEM, errno != 0 ? errno : OS_ENOMEM, SSL_SRC, __LINE__), -1;
    char name[SSL_PATH_MAX + 1];
    if (ssl_dll_name(name, "_64") != 0) {
        asf_free(nullptr, tk);
        return asf_set_error(st, ASF_E_NOMEM, OS_ENOMEM, SSL_SRC, __LINE__), -1;
    }

    SetLastError(0);
    tk->lib = os_dlopen(name, 0);
    bool found = tk->lib != nullptr;
    void **slots = (void **)&tk->environment_open;
    for (int i = 0; found && i < 17; i++) {
        slots[i] = os_dlsym(tk->lib, entry_names[i]);
        found = slots[i] != nullptr;
    }
    if (!found) {
        /* The loader's own answer tells a missing file from a bad one. */
        DWORD why = GetLastError();
        char text[SSL_ERRSTR_MAX + 1];
        os_dlerror(text, sizeof text);
        if (tk->lib == nullptr && why == ERROR_MOD_NOT_FOUND) {
            asf_set_error(st, DRV_E_SSL_VERSION, OS_ENOENT, SSL_SRC, __LINE__);
            copy_errstr(st, SSL_MIN_VERSION);
        } else {
            asf_set_error(st, DRV_E_SSL_TOOLKIT, errno, SSL_SRC, __LINE__);
            copy_errstr(st, text);
        }
        drop_toolkit(tk);
        return -1;
    }

    auto *cfg = (SslConfig *)asf_calloc(nullptr, sizeof(SslConfig));
    if (cfg == nullptr) {
        drop_toolkit(tk);
        return asf_set_error(st, ASF_E_NOMEM, errno != 0 ? errno : OS_ENOMEM, SSL_SRC, __LINE__), -1;
    }
    if (ssl_read_config(cfg) != 0) {
        asf_set_error(st, DRV_E_SSL_CONFIG, errno, SSL_SRC, __LINE__);
        asf_free(nullptr, cfg);
        drop_toolkit(tk);
        return -1;
    }

    int rc = tk->environment_open(&tk->env);
    if (rc != 0) {
        toolkit_failure(st, tk, rc, __LINE__);
        tk->env = nullptr;
        asf_free(nullptr, cfg);
        drop_toolkit(tk);
        return -1;
    }
    const char *version = nullptr;
    int vlen = 0;
    rc = tk->attribute_get_buffer(tk->env, ZUR_ENV_VERSION, &version, &vlen);
    if (rc != 0) {
        toolkit_failure(st, tk, rc, __LINE__);
    } else if (vlen <= 0 || version == nullptr || ssl_version_ok(version, vlen) != 0) {
        asf_set_error(st, DRV_E_SSL_VERSION, 0, SSL_SRC, __LINE__);
        copy_errstr(st, SSL_MIN_VERSION);
        rc = -1;
    } else {
        rc = tk->attribute_set_callback(tk->env, ZUR_ENV_IO_CALLBACK, &io_callbacks);
        if (rc == 0)
            rc = tk->attribute_set_buffer(tk->env, ZUR_ENV_KEYSTORE, cfg->keystore,
                                          (int)strlen(cfg->keystore));
        if (rc == 0 && cfg->stash[0] != '\0')
            rc = tk->attribute_set_buffer(tk->env, ZUR_ENV_STASH, cfg->stash, (int)strlen(cfg->stash));
        for (int i = 0; rc == 0 && i < 10; i++)
            rc = tk->attribute_set_enum(tk->env, env_settings[i].attr, env_settings[i].value);
        if (rc == 0) rc = tk->environment_init(tk->env);
        if (rc != 0) toolkit_failure(st, tk, rc, __LINE__);
    }
    asf_free(nullptr, cfg);
    if (rc != 0) {
        tk->environment_close(&tk->env);
        tk->env = nullptr;
        drop_toolkit(tk);
        return -1;
    }
    toolkit = tk;
    loads++;
    return 0;
}

SslSocket *secure_of(SockPriv *priv)
{
    return priv != nullptr ? (SslSocket *)priv->secure : nullptr;
}

/* Takes one secure socket's share of the environment: the toolkit record
** while the environment is open, else null with st set. */
SslToolkit *take_share(AsfStatus *st)
{
    std::lock_guard<std::mutex> guard(toolkit_lock);
    if (toolkit == nullptr || toolkit->env == nullptr) {
        if (load_locked(st) != 0) return nullptr;
    }
    term_pending = false;
    open_sockets++;
    return toolkit;
}

/* Gives a share back; the last one after ssl_term closes the environment. */
void give_share()
{
    std::lock_guard<std::mutex> guard(toolkit_lock);
    if (open_sockets > 0) open_sockets--;
    if (open_sockets == 0 && term_pending) shut_down_locked();
}

/* The host part of an address text host|service|protocol. */
std::string host_of(const char *address)
{
    if (address == nullptr) return std::string();
    const char *bar = strchr(address, '|');
    return bar != nullptr ? std::string(address, (size_t)(bar - address)) : std::string(address);
}

int32_t handshake(SockPriv *priv, int32_t fd, const char *host, int role, AsfStatus *st)
{
    if (priv == nullptr || st == nullptr)
        return asf_set_error(st, ASF_E_BADARG, 0, SSL_SRC, __LINE__), -1;
    SslToolkit *tk = take_share(st);
    if (tk == nullptr) return -1;
    SslSocket *ss = secure_of(priv);
    if (ss == nullptr) {
        ss = (SslSocket *)asf_calloc(nullptr, sizeof(SslSocket));
        if (ss == nullptr) {
            give_share();
            return asf_set_error(st, ASF_E_NOMEM, errno != 0 ? errno : OS_ENOMEM, SSL_SRC, __LINE__), -1;
        }
        priv->secure = ss;
    }
    ss->code = 0;
    ss->oserr = 0;
    ss->deadline = 0;
    ss->tk = tk;
    int rc = tk->secure_soc_open(tk->env, &ss->soc);
    if (rc == 0) {
        SockPriv *self = priv;
        rc = tk->attribute_set_buffer(ss->soc, ZUR_SOC_USER_DATA, (const char *)&self, 8);
        if (rc == 0) rc = tk->attribute_set_numeric_value(ss->soc, ZUR_SOC_DESCRIPTOR, fd);
        if (rc == 0) rc = tk->attribute_set_enum(ss->soc, ZUR_SOC_ROLE, role);
        if (rc == 0 && role == ZUR_ROLE_CLIENT) {
            std::string h = host_of(host);
            if (!h.empty()) rc = tk->attribute_set_buffer(ss->soc, ZUR_SOC_PEER_HOST, h.data(), (int)h.size());
        }
        if (rc == 0) rc = tk->secure_soc_init(ss->soc);
        if (rc == 0) return 0;
        /* The failing call's code is kept before the close may touch errno. */
        toolkit_failure(st, tk, rc, __LINE__);
        tk->secure_soc_close(&ss->soc);
    } else {
        toolkit_failure(st, tk, rc, __LINE__);
    }
    ss->soc = nullptr;
    asf_free(nullptr, ss);
    priv->secure = nullptr;
    give_share();
    return -1;
}

/* The code a socket failure records: 6 for "would block", else the
** connection layer's code for it. */
void record(SslSocket *ss, int err, bool reading)
{
    if (ss == nullptr) return;
    if (err == OS_EWOULDBLOCK || err == OS_EAGAIN) {
        ss->code = ASF_TIMEOUT;
        ss->oserr = 0;
    } else {
        ss->code = reading && err == 54 ? DRV_E_CLOSED : DRV_E_OS;
        ss->oserr = err;
    }
}

SslSocket *secure_of_user(char *user)
{
    SockPriv *priv = nullptr;
    if (user != nullptr) memcpy(&priv, user, sizeof priv);
    return secure_of(priv);
}

/* Trims the line end and reports whether the piece ended a line. */
bool ends_line(const char *piece)
{
    size_t n = strlen(piece);
    return n > 0 && piece[n - 1] == '\n';
}

/* Copies the next blank-separated word of *p (at most cap - 1 characters)
** into out; its full length is returned. */
size_t next_word(const char **p, char *out, size_t cap)
{
    const char *s = *p;
    while (*s == ' ' || *s == '\t') s++;
    const char *b = s;
    while (*s != '\0' && *s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') s++;
    size_t n = (size_t)(s - b);
    size_t k = n < cap - 1 ? n : cap - 1;
    memcpy(out, b, k);
    out[k] = '\0';
    *p = s;
    return n;
}

bool file_exists_for_reading(const char *path)
{
    int fd = _open(path, OS_O_RDONLY);
    if (fd >= 0) {
        _close(fd);
        return true;
    }
    return errno != OS_ENOENT;
}

} // namespace

int32_t ssl_dll_name(char *out, const char *middle)
{
    if (out == nullptr) return -1;
    int n = snprintf(out, SSL_PATH_MAX + 1, "%s%d%s%s%s", "zur", 8, "ssl", middle != nullptr ? middle : "",
                     ".dll");
    return n < 0 || n > SSL_PATH_MAX ? -1 : 0;
}

int32_t ssl_version_ok(const char *version, int32_t len)
{
    if (version == nullptr || len <= 0 || len > 64) return -1;
    char text[65];
    memcpy(text, version, (size_t)len);
    text[len] = '\0';
    return os_version_compare(text, SSL_MIN_VERSION) < 0 ? -1 : 0;
}

int32_t ssl_read_config(SslConfig *cfg)
{
    if (cfg == nullptr) return -1;
    memset(cfg, 0, sizeof *cfg);
    const char *dir = rt_getenv("DIZUROZAVOR", RT_ENV_DIZUROZAVOR);
    if (dir == nullptr) return -1;
    char path[SSL_PATH_MAX + 1];
    int n = snprintf(path, sizeof path, "%s\\etc\\conssl.cfg", dir);
    if (n < 0 || n > SSL_PATH_MAX) {
        errno = OS_ENAMETOOLONG;
        return -1;
    }
    int32_t rc = 0;
    int fd = _open(path, OS_O_RDONLY | OS_O_TEXT);
    if (fd < 0 && errno != OS_ENOENT) return -1;
    FILE *f = fd >= 0 ? _fdopen(fd, "r") : nullptr;
    if (fd >= 0 && f == nullptr) {
        int err = errno;
        _close(fd);
        errno = err;
        return -1;
    }
    char piece[SSL_PIECE_MAX + 1];
    while (f != nullptr && fgets(piece, sizeof piece, f) != nullptr) {
        bool too_long = !ends_line(piece) && !feof(f);
        if (too_long) {
            char rest[SSL_PIECE_MAX + 1];
            while (fgets(rest, sizeof rest, f) != nullptr && !ends_line(rest)) {
            }
        }
        const char *p = piece;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v') p++;
        if (*p == '\0' || *p == '#') continue;
        char key[SSL_PIECE_MAX + 1], value[SSL_PIECE_MAX + 1];
        next_word(&p, key, sizeof key);
        size_t vlen = next_word(&p, value, sizeof value);
        bool ours = strcmp(key, "SSL_KEYSTORE_FILE") == 0 || strcmp(key, "SSL_KEYSTORE_STH") == 0;
        if (too_long) {
            fprintf(stderr, "WARNING: %s line too long in config file %s\n", key, path);
            /* A cut path names another file: the load is refused. */
            if (ours) rc = -1;
            continue;
        }
        if (vlen == 0 || value[0] == '#') continue;
        if (vlen > SSL_VALUE_MAX) {
            fprintf(stderr, "WARNING: %s value too long in config file %s\n", key, path);
            if (ours) rc = -1;
            continue;
        }
        if (strcmp(key, "SSL_KEYSTORE_FILE") == 0) memcpy(cfg->keystore, value, vlen + 1);
        else if (strcmp(key, "SSL_KEYSTORE_STH") == 0) memcpy(cfg->stash, value, vlen + 1);
    }
    if (f != nullptr && ferror(f)) rc = -1;
    if (f != nullptr) fclose(f);
    if (rc != 0) {
        errno = OS_EINVAL;
        return -1;
    }
    if (cfg->keystore[0] == '\0')
        snprintf(cfg->keystore, sizeof cfg->keystore, "%s\\etc\\client.kdb", dir);
    if (cfg->stash[0] == '\0') snprintf(cfg->stash, sizeof cfg->stash, "%s\\etc\\client.sth", dir);
    if (!file_exists_for_reading(cfg->stash)) cfg->stash[0] = '\0';
    return 0;
}

int32_t ssl_init(AsfStatus *st)
{
    std::lock_guard<std::mutex> guard(toolkit_lock);
    if (toolkit != nullptr && toolkit->env != nullptr) {
        term_pending = false;
        return 0;
    }
    return load_locked(st);
}

int32_t ssl_term(void)
{
    std::lock_guard<std::mutex> guard(toolkit_lock);
    if (toolkit == nullptr) return 0;
    if (open_sockets > 0) {
        term_pending = true;
        return 0;
    }
    shut_down_locked();
    return 0;
}

int32_t ssl_connect(SockPriv *priv, int32_t fd, const char *address, AsfStatus *st)
{
    return handshake(priv, fd, address, ZUR_ROLE_CLIENT, st);
}

int32_t ssl_accept(SockPriv *priv, int32_t fd, AsfStatus *st)
{
    return handshake(priv, fd, nullptr, ZUR_ROLE_SERVER, st);
}

int32_t ssl_read(SockPriv *priv, uint8_t *buf, int32_t len, int32_t *count, AsfStatus *st)
{
    SslSocket *ss = secure_of(priv);
    if (ss == nullptr || ss->soc == nullptr || st == nullptr || count == nullptr)
        return asf_set_error(st, DRV_E_OS, OS_EBADF, SSL_SRC, __LINE__), -1;
    st->asfcode = 0;
    st->oserr = 0;
    ss->code = 0;
    ss->oserr = 0;
    ss->deadline = st->timeout > 0 ? now_ms() + st->timeout : 0;
    *count = 0;
    SslToolkit *tk = ss->tk;
    errno = 0;
    int rc = tk->secure_soc_read(ss->soc, (char *)buf, len, count);
    ss->deadline = 0;
    if (rc == 0) return 0;
    if (ss->code != 0)
        asf_set_error(st, ss->code, ss->oserr, SSL_SRC, __LINE__);
    else
        toolkit_failure(st, tk, rc, __LINE__);
    *count = -1;
    return -1;
}

int32_t ssl_write(SockPriv *priv, const uint8_t *buf, int32_t len, int32_t *count, AsfStatus *st)
{
    SslSocket *ss = secure_of(priv);
    if (ss == nullptr || ss->soc == nullptr || st == nullptr || count == nullptr)
        return asf_set_error(st, DRV_E_OS, OS_EBADF, SSL_SRC, __LINE__), -1;
    st->asfcode = 0;
    st->oserr = 0;
    ss->code = 0;
    ss->oserr = 0;
    *count = 0;
    SslToolkit *tk = ss->tk;
    errno = 0;
    int rc = tk->secure_soc_write(ss->soc, (char *)buf, len, count);
    if (rc == 0) return 0;
    if (ss->code != 0)
        asf_set_error(st, ss->code, ss->oserr, SSL_SRC, __LINE__);
    else
        toolkit_failure(st, tk, rc, __LINE__);
    *count = -1;
    return -1;
}

int32_t ssl_held(SockPriv *priv)
{
    SslSocket *ss = secure_of(priv);
    if (ss == nullptr || ss->soc == nullptr) return 0;
    int held = 0;
    if (ss->tk->attribute_get_numeric_value(ss->soc, ZUR_SOC_HELD_BYTES, &held) != 0) return 0;
    return held > 0 ? held : 0;
}

int32_t ssl_close(SockPriv *priv, int32_t)
{
    SslSocket *ss = secure_of(priv);
    if (ss == nullptr) return 0;
    if (ss->soc != nullptr) ss->tk->secure_soc_close(&ss->soc);
    ss->soc = nullptr;
    asf_free(nullptr, ss);
    priv->secure = nullptr;
    give_share();
    return 0;
}

int32_t ssl_load_count(void)
{
    std::lock_guard<std::mutex> guard(toolkit_lock);
    return loads;
}

int32_t ssl_socket_count(void)
{
    std::lock_guard<std::mutex> guard(toolkit_lock);
    return open_sockets;
}

int ssl_io_read(int fd, void *buf, int len, char *user)
{
    SslSocket *ss = secure_of_user(user);
    if (ss != nullptr && ss->deadline > 0) {
        int64_t left = ss->deadline - now_ms();
        int32_t n = left > 0 ? drv_wait(fd, 0, (int32_t)left, 4) : 0;
        if (n <= 0) {
            int err = n == 0 ? OS_EWOULDBLOCK : errno;
            record(ss, err, true);
            errno = err;
            return -1;
        }
    }
    for (;;) {
        errno = 0;
        int n = wsk_recv((SOCKET)fd, (char *)buf, len, 0);
        if (n >= 0) return n;
        if (errno == OS_EINTR) continue;
        int err = errno;
        record(ss, err, true);
        errno = err;
        return -1;
    }
}

int ssl_io_write(int fd, void *buf, int len, char *user)
{
    SslSocket *ss = secure_of_user(user);
    int sent = 0;
    while (sent < len) {
        errno = 0;
        int n = wsk_send((SOCKET)fd, (const char *)buf + sent, len - sent, 0);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == OS_EINTR) continue;
        int err = n < 0 ? errno : OS_EIO;
        /* What went out is reported, or the toolkit would send it again. */
        if (sent > 0 && (err == OS_EWOULDBLOCK || err == OS_EAGAIN)) return sent;
        record(ss, err, false);
        errno = err;
        return -1;
    }
    return sent;
}

int ssl_io_nop(int, int, void *)
{
    return 0;
}
