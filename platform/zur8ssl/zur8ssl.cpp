/*
** The security toolkit over OpenSSL: environments that hold a key store and
** the caller's I/O callbacks, and secure sockets whose record layer runs
** through those callbacks (a BIO of our own), never through a socket of
** ours. It negotiates TLS 1.2 or 1.3 only; a client verifies the server's
** chain against the key store's trusted issuers and the host it was given.
**
** Distrusted: every handle (checked by a magic word before use), every
** attribute number and value (only those the callers are known to pass are
** accepted), every length, and the key store and stash file, which are read
** with bounded sizes and refused as a whole when anything in them is
** unexpected. OpenSSL's per-thread error queue is cleared around every call,
** so that one socket's failure is never read as another's.
*/
#include "platform/zur8ssl/zur_api.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// Runs TLS connections for callers who hold opaque handles and supply their own read and write
// functions. An environment is opened, given its callbacks and key store path, then initialised,
// which builds one SSL_CTX; sockets opened from it need a descriptor and a role before their
// handshake, and the handshake must end well before data moves. Calls go down through OpenSSL to
// the callback BIO, which leaves what it met in flags on the socket, and failure_code turns those
// flags and OpenSSL's own state into one return code. Attribute setters work only until the object
// is initialised or its handshake has begun.
#define ZUR_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

const uint32_t kEnvMagic = 0x5a454e56;  /* "ZENV" */
const uint32_t kSocMagic = 0x5a534f43;  /* "ZSOC" */
const uint32_t kDeadMagic = 0x64656164; /* freed */

/* Key store and stash files larger than these are refused. */
const long kKeystoreMax = 1L << 20;
const size_t kPassMax = 1023;
const int kPathMax = 4095;
const int kHostMax = 255;

// One accepted pair of attribute and value. Nothing is stored when a caller sets one: the setter
// only agrees or refuses, and the getter reports the value from the table. Setting 471 to 1 gives
// ZUR_OK, setting it to 0 gives ZUR_E_VALUE.
struct EnumSetting {
    int attr;
    int value;
};
const EnumSetting env_enums[] = {{471, 1},   {404, 513}, {436, 1},   {437, 1},   {438, 1},
                                 {416, 547}, {420, 573}, {421, 575}, {401, 505}, {410, 534}};

// Owns one reference to ctx and one to own_cert, both null until zur_environment_init. The inited
// flag freezes the settings, because the context and the key store are built from them once.
struct ZurEnv {
    uint32_t magic;
    bool inited;
    bool have_callbacks;
    zur_io_callbacks cb;
    std::string keystore;
    std::string stash;
    SSL_CTX *ctx;
    bool has_key;
    std::string own_label; /* subject common name of this side's certificate */
    X509 *own_cert;
};

// Owns ssl, which in turn owns the BIO whose data pointer leads back to this object, so the object
// must outlive ssl and must not move. The callbacks are a copy, which lets a socket go on after
// its environment is closed. A role of 0 means not yet set.
struct ZurSoc {
    uint32_t magic;
    SSL *ssl;
    zur_io_callbacks cb;
    char user[8];
    bool have_user;
    int fd;
    bool have_fd;
    int role;
    std::string host;
    bool started; /* the handshake was begun: settings are fixed */
    bool done;    /* the handshake ended well */
    /* What the callbacks met during the current call. */
    bool io_failed;
    bool eof;
    int stored_code; /* a handshake's failure, kept for the next init call */
};

// Both structs begin with their magic word, so a socket's handle given here reads as a different
// word and yields null. The attribute calls rely on this to find out which kind of object they
// were given.
ZurEnv *env_of(zur_handle h)
{
    auto *e = static_cast<ZurEnv *>(h);
    return e != nullptr && e->magic == kEnvMagic ? e : nullptr;
}

ZurSoc *soc_of(zur_handle h)
{
    auto *s = static_cast<ZurSoc *>(h);
    return s != nullptr && s->magic == kSocMagic ? s : nullptr;
}

/* ---- the BIO over the callbacks ---- */

bool would_block(int err)
{
    // 35 counts as would-block beside the build platform's own constants, whatever values those
    // have.
    return err == 35 || err == EAGAIN || err == EWOULDBLOCK;
}

// OpenSSL's way out to the caller's write function. A return of 0 means nothing was sent; the
// retry flag alone tells OpenSSL whether to report a wait or an error, so it is cleared on entry
// and set only for a would-block.
int cb_write(BIO *b, const char *data, size_t len, size_t *done)
{
    auto *s = static_cast<ZurSoc *>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    *done = 0;
    if (s == nullptr || s->cb.write == nullptr) return 0;
    // The callback takes an int, so one call offers at most 0x40000000 bytes; reporting fewer
    // bytes than asked is allowed, and OpenSSL sends the rest in another call.
    int n = len > 0x40000000 ? 0x40000000 : (int)len;
    // A callback may fail without setting errno; a stale EAGAIN would then pass for a would-block
    // and the caller would wait for nothing.
    errno = 0;
    int r = s->cb.write(s->fd, const_cast<char *>(data), n, s->user);
    if (r > 0 && r <= n) {
        *done = (size_t)r;
        return 1;
    }
    if (r < 0 && would_block(errno)) {
        BIO_set_retry_write(b);
        return 0;
    }
    // Reached by a hard error, by a write of 0 bytes and by a count larger than was offered, which
    // cannot be believed.
    s->io_failed = true;
    return 0;
}

// The counterpart of cb_write for incoming bytes, with one more outcome: a result of 0 is the end
// of the stream and is kept apart from a failure, since failure_code reports the two differently.
int cb_read(BIO *b, char *buf, size_t len, size_t *done)
{
    auto *s = static_cast<ZurSoc *>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    *done = 0;
    if (s == nullptr || s->cb.read == nullptr) return 0;
    int n = len > 0x40000000 ? 0x40000000 : (int)len;
    errno = 0;
    int r = s->cb.read(s->fd, buf, n, s->user);
    if (r > 0 && r <= n) {
        *done = (size_t)r;
        return 1;
    }
    if (r == 0) {
        s->eof = true;
        return 0;
    }
    if (r < 0 && would_block(errno)) {
        BIO_set_retry_read(b);
        return 0;
    }
    s->io_failed = true;
    return 0;
}

// OpenSSL flushes the BIO during the handshake and takes a result of 0 as failure. Nothing is
// buffered here, so the flush has already succeeded; other commands are answered as unsupported.
long cb_ctrl(BIO *, int cmd, long, void *)
{
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int cb_create(BIO *b)
{
    // OpenSSL refuses reads and writes on a BIO that is not marked as initialised. The data
    // pointer is still null at this point; zur_secure_soc_open sets it.
    BIO_set_init(b, 1);
    return 1;
}

// Nothing to release: the data pointer leads to the ZurSoc, which zur_secure_soc_close deletes
// itself.
int cb_destroy(BIO *)
{
    return 1;
}

/* The method is made once and freed when the library is unloaded. */
BIO_METHOD *method_made;

__attribute__((destructor)) void free_method()
{
    BIO_meth_free(method_made);
    method_made = nullptr;
}

// The static local runs its initialiser once, even when several threads arrive together, and the
// assignment inside it hands the pointer to free_method as well. A failed allocation is kept as
// null, so later calls return null without a new try.
BIO_METHOD *callback_method()
{
    static BIO_METHOD *method = method_made = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zur callbacks");
        if (m == nullptr) return m;
        BIO_meth_set_write_ex(m, cb_write);
        BIO_meth_set_read_ex(m, cb_read);
        BIO_meth_set_ctrl(m, cb_ctrl);
        BIO_meth_set_create(m, cb_create);
        BIO_meth_set_destroy(m, cb_destroy);
        return m;
    }();
    return method;
}

/* ---- the key store ---- */

/* The whole file, when it is no larger than limit. */
bool read_file(const std::string &name, long limit, std::string *out, bool *missing)
{
    *missing = false;
    /* Callers write paths in either separator form, as on the platform. */
    std::string path(name);
    for (char &c : path)
        if (c == '\\') c = '/';
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *missing = errno == ENOENT;
        return false;
    }
    out->clear();
    char buf[8192];
    size_t n;
    bool ok = true;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        // Checked before the append, so out never grows past limit. With the key store's limit of
        // 1048576 bytes, 128 full chunks of 8192 fit and one byte more is refused.
        if ((long)(out->size() + n) > limit) {
            ok = false;
            break;
        }
        out->append(buf, n);
    }
    if (ferror(f)) ok = false;
    fclose(f);
    return ok;
}

// What pass_cb is given and what it reports back: asked stays false when the key block was never
// found to be encrypted, which tells a wrong passphrase from damaged data.
struct Passphrase {
    std::string text;
    bool given;
    bool asked;
};

int pass_cb(char *buf, int size, int, void *u)
{
    auto *p = static_cast<Passphrase *>(u);
    p->asked = true;
    // Without a stash file the callback fails, where OpenSSL's default one would prompt on the
    // terminal. A passphrase larger than the buffer is refused and not cut, as a shortened one
    // would only fail later as a wrong one.
    if (!p->given || size <= 0 || p->text.size() > (size_t)size) return -1;
    memcpy(buf, p->text.data(), p->text.size());
    return (int)p->text.size();
}

// The text is cut at 255 bytes by the buffer; a subject without a common name gives an empty
// string.
std::string common_name(X509 *x)
{
    char cn[256];
    X509_NAME *n = X509_get_subject_name(x);
    int len = n != nullptr ? X509_NAME_get_text_by_NID(n, NID_commonName, cn, sizeof cn) : -1;
    return len > 0 ? std::string(cn, (size_t)len) : std::string();
}

/* Loads the key store into e->ctx: the private key (at most one), the
** certificate that matches it and those after it as this side's chain,
** every other certificate as a trusted issuer. */
int load_keystore(ZurEnv *e)
{
    if (e->keystore.empty()) return ZUR_E_KEYSTORE_OPEN;
    std::string text;
    bool missing = false;
    // When the file cannot be opened text stays empty, while a file that is too large has already
    // left its first chunks there, so text.empty() separates the two codes.
    if (!read_file(e->keystore, kKeystoreMax, &text, &missing))
        return missing || text.empty() ? ZUR_E_KEYSTORE_OPEN : ZUR_E_KEYSTORE_FORMAT;

    Passphrase pass{std::string(), false, false};
    if (!e->stash.empty()) {
        std::string st;
        // The 2 leaves room for a line ending: 1023 characters with CR and LF make 1025 bytes and
        // are read. The same 1025 bytes without a line ending pass here and fail the size test
        // below.
        if (!read_file(e->stash, (long)kPassMax + 2, &st, &missing)) return ZUR_E_STASH;
        size_t end = st.find_first_of("\r\n");
        if (end != std::string::npos) st.resize(end);
        if (st.size() > kPassMax) return ZUR_E_STASH;
        pass.text = st;
        pass.given = true;
    }

    int rc = ZUR_OK;
    std::vector<X509 *> certs;
    EVP_PKEY *key = nullptr;
    // The BIO reads text in place, so text must stay unchanged until in is freed. The cast to int
    // holds because read_file kept the size within kKeystoreMax.
    BIO *in = BIO_new_mem_buf(text.data(), (int)text.size());
    if (in == nullptr) return ZUR_E_NOMEM;
    for (;;) {
        char *name = nullptr, *header = nullptr;
        unsigned char *data = nullptr;
        long len = 0;
        // The loop ends on the reason found in the queue, so an error left from an earlier block
        // must not be there.
        ERR_clear_error();
        if (PEM_read_bio(in, &name, &header, &data, &len) != 1) {
            unsigned long err = ERR_peek_last_error();
            /* The end of the text, or text after the last block. */
            if (ERR_GET_REASON(err) != PEM_R_NO_START_LINE) rc = ZUR_E_KEYSTORE_FORMAT;
            break;
        }
        if (strcmp(name, PEM_STRING_X509) == 0) {
            const unsigned char *p = data;
            X509 *x = d2i_X509(nullptr, &p, len);
            // d2i_X509 moves p past what it decoded; bytes left over mean the block holds more
            // than one certificate.
            if (x == nullptr || p != data + len) {
                X509_free(x);
                rc = ZUR_E_KEYSTORE_FORMAT;
            } else {
                certs.push_back(x);
            }
        } else if (strcmp(name, PEM_STRING_PKCS8INF) == 0 || strcmp(name, PEM_STRING_PKCS8) == 0 ||
                   strcmp(name, "RSA PRIVATE KEY") == 0 || strcmp(name, "EC PRIVATE KEY") == 0) {
            if (key != nullptr) {
                rc = ZUR_E_KEYSTORE_FORMAT; /* a second key */
            } else {
                // PEM_read_bio has already consumed the block, so it is written out again, header
                // included, and OpenSSL's key reader handles the plain, PKCS #8 and encrypted
                // forms from that copy.
                BIO *kb = BIO_new(BIO_s_mem());
                if (kb == nullptr || PEM_write_bio(kb, name, header, data, len) <= 0) {
                    rc = ZUR_E_NOMEM;
                } else {
                    key = PEM_read_bio_PrivateKey(kb, nullptr, pass_cb, &pass);
                    if (key == nullptr) rc = pass.asked ? ZUR_E_KEY_PASSWORD : ZUR_E_KEYSTORE_FORMAT;
                }
                BIO_free(kb);
            }
        } else {
            rc = ZUR_E_KEYSTORE_FORMAT;
        }
        // Released before rc is looked at, so a refused block frees its parts too.
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (rc != ZUR_OK) break;
    }
    BIO_free(in);

    // A leaf equal to certs.size() means none. Without a key it stays so, and every certificate
    // becomes a trusted issuer; such an environment serves clients, while a server socket is
    // refused in zur_secure_soc_init. For the order issuer, own, intermediate and a key matching
    // own, leaf is 1: certificate 0 is trusted and certificate 2 is sent in the chain.
    size_t leaf = certs.size();
    if (rc == ZUR_OK && key != nullptr) {
        for (size_t i = 0; i < certs.size() && leaf == certs.size(); i++)
            if (X509_check_private_key(certs[i], key) == 1) leaf = i;
        if (leaf == certs.size()) rc = ZUR_E_KEYSTORE_FORMAT; /* a key without its certificate */
    }
    if (rc == ZUR_OK) {
        X509_STORE *store = SSL_CTX_get_cert_store(e->ctx);
        for (size_t i = 0; i < leaf && rc == ZUR_OK; i++)
            if (X509_STORE_add_cert(store, certs[i]) != 1) rc = ZUR_E_KEYSTORE_FORMAT;
        if (rc == ZUR_OK && key != nullptr) {
            if (SSL_CTX_use_certificate(e->ctx, certs[leaf]) != 1 ||
                SSL_CTX_use_PrivateKey(e->ctx, key) != 1 || SSL_CTX_check_private_key(e->ctx) != 1)
                rc = ZUR_E_KEYSTORE_FORMAT;
            for (size_t i = leaf + 1; i < certs.size() && rc == ZUR_OK; i++)
                if (SSL_CTX_add1_chain_cert(e->ctx, certs[i]) != 1) rc = ZUR_E_KEYSTORE_FORMAT;
            /* Without certificates after the key's own, OpenSSL completes the
            ** chain it sends from the trusted issuers, by a verification in
            ** every handshake. The store is complete here and never changes
            ** afterwards, so that chain is built once now: the same
            ** certificates go out, without the verification per handshake.
            ** A chain whose verification fails is kept as far as it was
            ** built, as the handshake would send it; one the security level
            ** refuses is left to the handshake, which refuses it the same way. */
            if (rc == ZUR_OK && leaf + 1 == certs.size())
                (void)SSL_CTX_build_cert_chain(e->ctx, SSL_BUILD_CHAIN_FLAG_IGNORE_ERROR |
                                                           SSL_BUILD_CHAIN_FLAG_CLEAR_ERROR);
            // Recorded only after every step has succeeded. The extra reference is needed because
            // the loop below drops the one held by certs.
            if (rc == ZUR_OK) {
                e->has_key = true;
                e->own_cert = certs[leaf];
                X509_up_ref(e->own_cert);
                e->own_label = common_name(e->own_cert);
            }
        }
    }
    // The store and the context took references of their own, so these are released on success and
    // on failure alike.
    for (X509 *x : certs) X509_free(x);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return rc;
}

/* ---- outcome of an OpenSSL call on a secure socket ---- */

int verify_code(long v)
{
    // Folds OpenSSL's verification results into four codes a caller can act on; a result not
    // listed becomes ZUR_E_BAD_CERT.
    switch (v) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
        return ZUR_E_EXPIRED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return ZUR_E_NAME;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return ZUR_E_UNTRUSTED;
    default:
        return ZUR_E_BAD_CERT;
    }
}

/* The code for a failed SSL call whose result was r. */
int failure_code(ZurSoc *s, int r, bool handshake)
{
    // SSL_get_error also looks at the thread's error queue, so it must run before anything clears
    // or adds to it, and begin_call must have emptied the queue before the SSL call.
    int err = SSL_get_error(s->ssl, r);
    int code;
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        code = ZUR_E_WOULD_BLOCK;
    } else if (err == SSL_ERROR_ZERO_RETURN) {
        code = ZUR_E_CLOSED;
    } else if (handshake && s->role == ZUR_ROLE_CLIENT &&
               SSL_get_verify_result(s->ssl) != X509_V_OK) {
        code = verify_code(SSL_get_verify_result(s->ssl));
    } else if (s->io_failed) {
        code = ZUR_E_IO;
    } else if (s->eof) {
        // During a handshake the end of the stream is reported as a closed connection; later it
        // means the data stopped without the peer's closing alert.
        code = handshake ? ZUR_E_CLOSED : ZUR_E_PROTOCOL;
    } else {
        // OpenSSL reports an alert received from the peer as SSL_AD_REASON_OFFSET, which is 1000,
        // plus the alert's number: handshake_failure is alert 40 and arrives as reason 1040,
        // giving ZUR_E_PEER_REFUSED.
        unsigned long e = ERR_peek_last_error();
        int reason = ERR_GET_REASON(e);
        bool alert = ERR_GET_LIB(e) == ERR_LIB_SSL && reason >= SSL_AD_REASON_OFFSET &&
                     reason < SSL_AD_REASON_OFFSET + 256;
        code = alert ? ZUR_E_PEER_REFUSED : handshake ? ZUR_E_HANDSHAKE : ZUR_E_PROTOCOL;
    }
    ERR_clear_error();
    return code;
}

// Must come before each SSL call whose result goes to failure_code; otherwise a flag from an
// earlier call would explain a failure it did not cause.
void begin_call(ZurSoc *s)
{
    s->io_failed = false;
    s->eof = false;
    ERR_clear_error();
}

// Decides how the peer's certificate is matched: an address is compared with the address entries,
// a name with the host names.
bool is_ip_literal(const std::string &h)
{
    ASN1_OCTET_STRING *a = a2i_IPADDRESS(h.c_str());
    if (a == nullptr) return false;
    ASN1_OCTET_STRING_free(a);
    return true;
}

} // namespace

ZUR_EXPORT int zur_environment_open(zur_handle *env)
{
    if (env == nullptr) return ZUR_E_ARGUMENT;
    *env = nullptr;
    // The parentheses zero the whole object before the strings are built, so ctx, own_cert and the
    // flags start out empty.
    auto *e = new (std::nothrow) ZurEnv();
    if (e == nullptr) return ZUR_E_NOMEM;
    e->magic = kEnvMagic;
    *env = e;
    return ZUR_OK;
}

ZUR_EXPORT int zur_environment_init(zur_handle env)
{
    ZurEnv *e = env_of(env);
    if (e == nullptr) return ZUR_E_HANDLE;
    if (e->inited) return ZUR_E_STATE;
    if (!e->have_callbacks) return ZUR_E_STATE;
    ERR_clear_error();
    if (callback_method() == nullptr) return ZUR_E_NOMEM;
    e->ctx = SSL_CTX_new(TLS_method());
    if (e->ctx == nullptr) return ZUR_E_NOMEM;
    SSL_CTX_set_min_proto_version(e->ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(e->ctx, TLS1_3_VERSION);
    // With no tickets and no session cache, connections are not resumed and each one runs a full
    // handshake. The ticket count is set to 0 as well, since a TLS 1.3 server would still send
    // tickets with SSL_OP_NO_TICKET alone.
    SSL_CTX_set_options(e->ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION |
                                    SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(e->ctx, 0);
    SSL_CTX_set_session_cache_mode(e->ctx, SSL_SESS_CACHE_OFF);
    // After a would-block the caller may repeat a write from a different buffer; without this mode
    // OpenSSL refuses the retry when the address has changed.
    SSL_CTX_set_mode(e->ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    int rc = load_keystore(e);
    // The environment goes back to its state before the call. As inited is still false, the caller
    // may set another key store or stash path and try again.
    if (rc != ZUR_OK) {
        SSL_CTX_free(e->ctx);
        e->ctx = nullptr;
        X509_free(e->own_cert);
        e->own_cert = nullptr;
        e->has_key = false;
        return rc;
    }
    e->inited = true;
    return ZUR_OK;
}

ZUR_EXPORT int zur_environment_close(zur_handle *env)
{
    if (env == nullptr) return ZUR_E_ARGUMENT;
    ZurEnv *e = env_of(*env);
    if (e == nullptr) return ZUR_E_HANDLE;
    SSL_CTX_free(e->ctx); /* secure sockets still open hold their own reference */
    X509_free(e->own_cert);
    e->magic = kDeadMagic;
    delete e;
    *env = nullptr;
    return ZUR_OK;
}

ZUR_EXPORT int zur_secure_soc_open(zur_handle env, zur_handle *soc)
{
    if (soc == nullptr) return ZUR_E_ARGUMENT;
    *soc = nullptr;
    ZurEnv *e = env_of(env);
    if (e == nullptr) return ZUR_E_HANDLE;
    if (!e->inited) return ZUR_E_STATE;
    auto *s = new (std::nothrow) ZurSoc();
    if (s == nullptr) return ZUR_E_NOMEM;
    ERR_clear_error();
    s->ssl = SSL_new(e->ctx);
    BIO *b = s->ssl != nullptr ? BIO_new(callback_method()) : nullptr;
    // SSL_free accepts null, so this covers both a failed SSL_new and a failed BIO_new.
    if (b == nullptr) {
        SSL_free(s->ssl);
        delete s;
        ERR_clear_error();
        return ZUR_E_NOMEM;
    }
    BIO_set_data(b, s);
    // The same BIO serves both directions, and SSL_set_bio takes over its single reference;
    // SSL_free releases it later.
    SSL_set_bio(s->ssl, b, b);
    s->magic = kSocMagic;
    s->cb = e->cb;
    s->fd = -1;
    s->role = 0;
    *soc = s;
    return ZUR_OK;
}

// May be called repeatedly: after ZUR_E_WOULD_BLOCK the next call carries the handshake on, and
// after success it returns ZUR_OK at once. Any other failure met from the role set-up onward is
// final for this socket.
ZUR_EXPORT int zur_secure_soc_init(zur_handle soc)
{
    ZurSoc *s = soc_of(soc);
    if (s == nullptr) return ZUR_E_HANDLE;
    if (s->done) return ZUR_OK;
    if (s->stored_code != 0) return s->stored_code;
    if (!s->have_fd || s->role == 0) return ZUR_E_STATE;
    if (!s->started) {
        if (s->role == ZUR_ROLE_SERVER) {
            // SSL_new copied the certificate from the context, so null here means the key store
            // held no private key.
            if (SSL_get_certificate(s->ssl) == nullptr) return s->stored_code = ZUR_E_NO_KEY;
            SSL_set_accept_state(s->ssl);
            SSL_set_verify(s->ssl, SSL_VERIFY_NONE, nullptr);
        } else {
            SSL_set_connect_state(s->ssl);
            SSL_set_verify(s->ssl, SSL_VERIFY_PEER, nullptr);
            if (!s->host.empty()) {
                X509_VERIFY_PARAM *vp = SSL_get0_param(s->ssl);
                // A star in the certificate must stand for a whole label: *.site.example can
                // match, w*.site.example cannot.
                X509_VERIFY_PARAM_set_hostflags(vp, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
                // A name is also sent to the server in the server name extension, which carries
                // host names and no addresses, so the address branch leaves it out.
                bool ok = is_ip_literal(s->host)
                              ? X509_VERIFY_PARAM_set1_ip_asc(vp, s->host.c_str()) == 1
                              : X509_VERIFY_PARAM_set1_host(vp, s->host.c_str(), s->host.size()) == 1 &&
                                    SSL_set_tlsext_host_name(s->ssl, s->host.c_str()) == 1;
                if (!ok) {
                    ERR_clear_error();
                    return s->stored_code = ZUR_E_VALUE;
                }
            }
        }
        // Set after the role and host were applied to ssl; from here the setters refuse changes,
        // which could no longer reach it.
        s->started = true;
    }
    begin_call(s);
    int r = SSL_do_handshake(s->ssl);
    if (r == 1) {
        s->done = true;
        ERR_clear_error();
        return ZUR_OK;
    }
    int code = failure_code(s, r, true);
    // A would-block is not an end, so storing it would stop the next call from continuing.
    if (code != ZUR_E_WOULD_BLOCK) s->stored_code = code;
    return code;
}

ZUR_EXPORT int zur_secure_soc_close(zur_handle *soc)
{
    if (soc == nullptr) return ZUR_E_ARGUMENT;
    ZurSoc *s = soc_of(*soc);
    if (s == nullptr) return ZUR_E_HANDLE;
    if (s->done) {
        /* One try at the closing alert: a send that would block or fails
        ** is given up, the peer then sees the connection end. */
        begin_call(s);
        SSL_shutdown(s->ssl);
        ERR_clear_error();
    }
    // Must come before delete: the BIO freed with ssl still points at this object.
    SSL_free(s->ssl);
    s->magic = kDeadMagic;
    delete s;
    *soc = nullptr;
    return ZUR_OK;
}

ZUR_EXPORT int zur_secure_soc_read(zur_handle soc, char *buf, int len, int *count)
{
    ZurSoc *s = soc_of(soc);
    if (s == nullptr) return ZUR_E_HANDLE;
    if (buf == nullptr || count == nullptr || len < 0) return ZUR_E_ARGUMENT;
    *count = 0;
    if (!s->done) return ZUR_E_STATE;
    // The same answer as for a peer that closed, ZUR_OK with a count of 0, so only a call with a
    // nonzero len can tell the caller about the end.
    if (len == 0) return ZUR_OK;
    begin_call(s);
    size_t n = 0;
    if (SSL_read_ex(s->ssl, buf, (size_t)len, &n) == 1) {
        *count = (int)n;
        return ZUR_OK;
    }
    int code = failure_code(s, 0, false);
    if (code == ZUR_E_CLOSED) return ZUR_OK; /* count 0: the peer closed */
    return code;
}

// Partial writes are not enabled, so on ZUR_OK count equals len. After ZUR_E_WOULD_BLOCK part of
// the record may be out already, and the call must be repeated with the same bytes and length.
ZUR_EXPORT int zur_secure_soc_write(zur_handle soc, char *buf, int len, int *count)
{
    ZurSoc *s = soc_of(soc);
    if (s == nullptr) return ZUR_E_HANDLE;
    if (buf == nullptr || count == nullptr || len < 0) return ZUR_E_ARGUMENT;
    *count = 0;
    if (!s->done) return ZUR_E_STATE;
    if (len == 0) return ZUR_OK;
    begin_call(s);
    size_t n = 0;
    if (SSL_write_ex(s->ssl, buf, (size_t)len, &n) == 1) {
        *count = (int)n;
        return ZUR_OK;
    }
    return failure_code(s, 0, false);
}

ZUR_EXPORT int zur_attribute_set_enum(zur_handle h, int attr, int value)
{
    if (ZurEnv *e = env_of(h)) {
        if (e->inited) return ZUR_E_STATE;
        for (const auto &s : env_enums)
            if (s.attr == attr) return s.value == value ? ZUR_OK : ZUR_E_VALUE;
        return ZUR_E_ATTRIBUTE;
    }
    if (ZurSoc *s = soc_of(h)) {
        if (attr != ZUR_SOC_ROLE) return ZUR_E_ATTRIBUTE;
        if (s->started) return ZUR_E_STATE;
        if (value != ZUR_ROLE_CLIENT && value != ZUR_ROLE_SERVER) return ZUR_E_VALUE;
        s->role = value;
        return ZUR_OK;
    }
    return ZUR_E_HANDLE;
}

ZUR_EXPORT int zur_attribute_get_enum(zur_handle h, int attr, int *value)
{
    if (value == nullptr) return ZUR_E_ARGUMENT;
    if (ZurEnv *e = env_of(h)) {
        (void)e;
        for (const auto &s : env_enums)
            if (s.attr == attr) return *value = s.value, ZUR_OK;
        return ZUR_E_ATTRIBUTE;
    }
    if (ZurSoc *s = soc_of(h)) {
        if (attr != ZUR_SOC_ROLE) return ZUR_E_ATTRIBUTE;
        if (s->role == 0) return ZUR_E_STATE;
        *value = s->role;
        return ZUR_OK;
    }
    return ZUR_E_HANDLE;
}

ZUR_EXPORT int zur_attribute_set_numeric_value(zur_handle h, int attr, int value)
{
    ZurSoc *s = soc_of(h);
    // A valid environment gets a different code from a bad handle: the object is known but has no
    // numeric attributes.
    if (s == nullptr) return env_of(h) != nullptr ? ZUR_E_ATTRIBUTE : ZUR_E_HANDLE;
    if (attr != ZUR_SOC_DESCRIPTOR) return ZUR_E_ATTRIBUTE;
    if (s->started) return ZUR_E_STATE;
    if (value < 0) return ZUR_E_VALUE;
    s->fd = value;
    s->have_fd = true;
    return ZUR_OK;
}

ZUR_EXPORT int zur_attribute_get_numeric_value(zur_handle h, int attr, int *value)
{
    if (value == nullptr) return ZUR_E_ARGUMENT;
    ZurSoc *s = soc_of(h);
    if (s == nullptr) return env_of(h) != nullptr ? ZUR_E_ATTRIBUTE : ZUR_E_HANDLE;
    if (attr == ZUR_SOC_DESCRIPTOR) {
        if (!s->have_fd) return ZUR_E_STATE;
        *value = s->fd;
        return ZUR_OK;
    }
    // Bytes OpenSSL has decrypted but not yet handed out. Waiting on the descriptor does not show
    // them, so a caller should ask here before it blocks.
    if (attr == ZUR_SOC_HELD_BYTES) {
        *value = s->done ? SSL_pending(s->ssl) : 0;
        return ZUR_OK;
    }
    return ZUR_E_ATTRIBUTE;
}

ZUR_EXPORT int zur_attribute_set_buffer(zur_handle h, int attr, const char *buf, int len)
{
    if (buf == nullptr || len < 0) return ZUR_E_ARGUMENT;
    if (ZurEnv *e = env_of(h)) {
        // The version can be read but not set, hence ZUR_E_STATE and not the code for an unknown
        // attribute.
        if (attr != ZUR_ENV_KEYSTORE && attr != ZUR_ENV_STASH)
            return attr == ZUR_ENV_VERSION ? ZUR_E_STATE : ZUR_E_ATTRIBUTE;
        if (e->inited) return ZUR_E_STATE;
        // The path later reaches fopen as a C string, which would end at an inner NUL. The file is
        // not opened here, so a wrong path shows up in zur_environment_init.
        if (len == 0 || len > kPathMax || memchr(buf, '\0', (size_t)len) != nullptr) return ZUR_E_VALUE;
        (attr == ZUR_ENV_KEYSTORE ? e->keystore : e->stash).assign(buf, (size_t)len);
        return ZUR_OK;
    }
    if (ZurSoc *s = soc_of(h)) {
        if (s->started) return ZUR_E_STATE;
        if (attr == ZUR_SOC_USER_DATA) {
            // The eight bytes are opaque here and go unchanged to each read and write callback.
            if (len != (int)sizeof s->user) return ZUR_E_VALUE;
            memcpy(s->user, buf, sizeof s->user);
            s->have_user = true;
            return ZUR_OK;
        }
        if (attr == ZUR_SOC_PEER_HOST) {
            // An inner NUL would let the checks disagree: the address test and the server name
            // stop at it, while the host match is given the full length.
            if (len == 0 || len > kHostMax || memchr(buf, '\0', (size_t)len) != nullptr)
                return ZUR_E_VALUE;
            s->host.assign(buf, (size_t)len);
            return ZUR_OK;
        }
        return ZUR_E_ATTRIBUTE;
    }
    return ZUR_E_HANDLE;
}

// The pointers lead into the object itself, so they hold until the attribute is set again or the
// handle is closed. User data has no closing NUL and must be read by len. A path or host that was
// not set comes back as an empty text with ZUR_OK, while unset user data gives ZUR_E_ATTRIBUTE.
ZUR_EXPORT int zur_attribute_get_buffer(zur_handle h, int attr, const char **buf, int *len)
{
    if (buf == nullptr || len == nullptr) return ZUR_E_ARGUMENT;
    if (ZurEnv *e = env_of(h)) {
        static const char version[] = ZUR_VERSION_TEXT;
        switch (attr) {
        case ZUR_ENV_VERSION:
            *buf = version;
            *len = (int)sizeof version - 1;
            return ZUR_OK;
        case ZUR_ENV_KEYSTORE:
        case ZUR_ENV_STASH: {
            const std::string &v = attr == ZUR_ENV_KEYSTORE ? e->keystore : e->stash;
            *buf = v.c_str();
            *len = (int)v.size();
            return ZUR_OK;
        }
        default:
            return ZUR_E_ATTRIBUTE;
        }
    }
    if (ZurSoc *s = soc_of(h)) {
        if (attr == ZUR_SOC_USER_DATA && s->have_user) {
            *buf = s->user;
            *len = (int)sizeof s->user;
            return ZUR_OK;
        }
        if (attr == ZUR_SOC_PEER_HOST) {
            *buf = s->host.c_str();
            *len = (int)s->host.size();
            return ZUR_OK;
        }
        return ZUR_E_ATTRIBUTE;
    }
    return ZUR_E_HANDLE;
}

ZUR_EXPORT int zur_attribute_set_callback(zur_handle h, int attr, void *callbacks)
{
    ZurEnv *e = env_of(h);
    if (e == nullptr) return soc_of(h) != nullptr ? ZUR_E_ATTRIBUTE : ZUR_E_HANDLE;
    if (attr != ZUR_ENV_IO_CALLBACK) return ZUR_E_ATTRIBUTE;
    if (e->inited) return ZUR_E_STATE;
    auto *cb = static_cast<const zur_io_callbacks *>(callbacks);
    if (cb == nullptr || cb->read == nullptr || cb->write == nullptr) return ZUR_E_VALUE;
    // The struct is copied, so the caller's own may go away after the call.
    e->cb = *cb;
    e->have_callbacks = true;
    return ZUR_OK;
}

// Finds only this side's own certificate, by an exact match with its common name. No reference is
// added for the caller, who must not free the result or use it after the environment is closed.
ZUR_EXPORT int zur_get_cert_by_label(zur_handle env, const char *label, void **cert)
{
    ZurEnv *e = env_of(env);
    if (e == nullptr) return ZUR_E_HANDLE;
    if (label == nullptr || cert == nullptr) return ZUR_E_ARGUMENT;
    *cert = nullptr;
    if (!e->inited) return ZUR_E_STATE;
    if (e->own_cert == nullptr || e->own_label != label) return ZUR_E_NOT_FOUND;
    *cert = e->own_cert;
    return ZUR_OK;
}

ZUR_EXPORT const char *zur_strerror(int code)
{
    // Indexed by the code itself, so the order must follow the numbering of the codes. The 23
    // texts cover 0 to 22; any other code gives null.
    static const char *const texts[] = {
        "Success",
        "Not enough memory",
        "The handle is not valid for this call",
        "The attribute is not supported",
        "The attribute value is not supported",
        "The call is not valid in the object's present state",
        "The key store cannot be opened",
        "The key store holds damaged or unexpected data",
        "The stash file cannot be read",
        "The private key cannot be decrypted (wrong or missing stash file)",
        "The key store holds no private key and certificate for a server",
        "The peer's certificate is not signed by a trusted issuer",
        "The peer's certificate has expired or is not yet valid",
        "The peer's certificate does not name the host",
        "The peer's certificate was refused",
        "The peer refused the secure handshake",
        "The secure handshake failed",
        "The peer closed the connection during the secure handshake",
        "A socket call of the I/O callbacks failed",
        "The I/O callbacks would block",
        "The peer broke the secure protocol",
        "No certificate has that label",
        "An argument is missing or out of range",
    };
    if (code < 0 || code >= (int)(sizeof texts / sizeof texts[0])) return nullptr;
    return texts[code];
}
