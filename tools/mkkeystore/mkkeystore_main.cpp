/*
** mkkeystore: makes the certificates, key stores and stash files of the
** security toolkit (docs/ssl.md) for tests, the demo and installations:
**
**   mkkeystore issuer PREFIX [--cn NAME] [--signed-by PREFIX] [--days N]
**       an issuer: PREFIX.crt and PREFIX.key, self-signed or signed by
**       another issuer (an intermediate).
**   mkkeystore cert PREFIX --signed-by PREFIX [--cn NAME] [--name DNS]...
**       [--ip ADDRESS]... [--days N] [--expired]
**       a server certificate for the names and addresses given.
**   mkkeystore store FILE.kdb [--trust PREFIX]... [--key PREFIX [--chain PREFIX]...]
**       [--stash FILE.sth [--pass TEXT]]
**       a key store: the trusted issuers, then the key's certificate and
**       its chain, then the private key, encrypted with the stash file's
**       pass phrase when a stash file is named (a random one unless --pass).
**
** Exit status 0, 1 when a file cannot be read or written, 2 for a wrong
** command line. Keys are EC P-256; certificates are signed with SHA-256.
*/
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace
{

// Hands back exit status 2, so that a caller can end with return usage().
int usage()
{
    fprintf(stderr, "usage: mkkeystore issuer PREFIX [--cn NAME] [--signed-by PREFIX] [--days N]\n"
                    "       mkkeystore cert PREFIX --signed-by PREFIX [--cn NAME] [--name DNS]... "
                    "[--ip ADDRESS]... [--days N] [--expired]\n"
                    "       mkkeystore store FILE [--trust PREFIX]... [--key PREFIX [--chain "
                    "PREFIX]...] [--stash FILE [--pass TEXT]]\n");
    return 2;
}

// Also prints what OpenSSL has queued and empties that queue. A plain file failure usually queues
// nothing there, so only the first line appears.
int fail(const std::string &what)
{
    fprintf(stderr, "mkkeystore: %s\n", what.c_str());
    ERR_print_errors_fp(stderr);
    return 1;
}

// Null stands both for a file that cannot be opened and for one without a readable PEM
// certificate. Only the first certificate in the file is read, and the caller frees it.
X509 *read_cert(const std::string &prefix)
{
    FILE *f = fopen((prefix + ".crt").c_str(), "r");
    if (f == nullptr) return nullptr;
    X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    return x;
}

// Null on failure, as in read_cert; the caller frees the key. The keys make() writes are
// unencrypted, so OpenSSL has no pass phrase to ask for.
EVP_PKEY *read_key(const std::string &prefix)
{
    FILE *f = fopen((prefix + ".key").c_str(), "r");
    if (f == nullptr) return nullptr;
    EVP_PKEY *k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    return k;
}

// The value is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". Key identifiers are
// worked out from the certificates in the context, so x needs its public key set before this is
// called.
bool add_ext(X509 *x, X509 *issuer, int nid, const std::string &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION *e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (e == nullptr) return false;
    // X509_add_ext puts a copy into the certificate (-1 means at the end), so the extension made
    // here is still ours to free.
    bool ok = X509_add_ext(x, e, -1) == 1;
    X509_EXTENSION_free(e);
    return ok;
}

/* Makes a key and a certificate signed by (issuer, issuer_key), or by
** itself when issuer is null, and writes PREFIX.crt and PREFIX.key. */
int make(const std::string &prefix, const std::string &cn, bool ca, X509 *issuer,
         EVP_PKEY *issuer_key, const std::string &san, long days, bool expired)
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *x = X509_new();
    if (key == nullptr || x == nullptr) return fail("cannot make a key");
    int rc = 0;
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial number positive within 16 bytes: a first byte of 0xff
    // becomes 0x7f. With the bit set, DER would need a leading zero byte.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
    // The version field counts from zero, so 2 means X.509 v3, the version that allows the
    // extensions added below.
    X509_set_version(x, 2);
    // An expired certificate ran from 30 days ago until yesterday, whatever days says.
    if (expired) {
        X509_gmtime_adj(X509_getm_notBefore(x), -60L * 60 * 24 * 30);
        X509_gmtime_adj(X509_getm_notAfter(x), -60L * 60 * 24);
    } else {
        // Starting an hour back lets a peer whose clock is a little behind accept a new
        // certificate.
        X509_gmtime_adj(X509_getm_notBefore(x), -60L * 60);
        X509_gmtime_adj(X509_getm_notAfter(x), 60L * 60 * 24 * days);
    }
    // This name belongs to x: adding the CN changes the certificate in place, and it must not be
    // freed separately.
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char *)cn.c_str(), -1, -1, 0);
    X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(x, key);
    X509 *signer = issuer != nullptr ? issuer : x;
    // The order matters when self-signed: signer is then x itself, and the authority key
    // identifier is taken from the subject key identifier added just before it.
    bool ok = add_ext(x, signer, NID_subject_key_identifier, "hash") &&
              add_ext(x, signer, NID_authority_key_identifier, "keyid:always");
    if (ca)
        ok = ok && add_ext(x, signer, NID_basic_constraints, "critical,CA:TRUE") &&
             add_ext(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    else
        ok = ok && add_ext(x, signer, NID_basic_constraints, "CA:FALSE") &&
             add_ext(x, signer, NID_key_usage, "critical,digitalSignature") &&
             add_ext(x, signer, NID_ext_key_usage, "serverAuth,clientAuth") &&
             (san.empty() || add_ext(x, signer, NID_subject_alt_name, san));
    // Signing comes last because the signature covers every field and extension set above.
    if (!ok || X509_sign(x, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
        rc = fail("cannot make the certificate of " + prefix);
    } else {
        FILE *c = fopen((prefix + ".crt").c_str(), "w");
        // Opened by descriptor so that a new key file is created readable by its owner only, which
        // fopen cannot ask for.
        int kfd = open((prefix + ".key").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        FILE *k = kfd >= 0 ? fdopen(kfd, "w") : nullptr;
        // fdopen takes over the descriptor only when it succeeds.
        if (k == nullptr && kfd >= 0) close(kfd);
        if (c == nullptr || k == nullptr || PEM_write_X509(c, x) != 1 ||
            PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
            rc = fail("cannot write " + prefix + ".crt and .key");
        // Buffered bytes may reach the disk only at the close, so a full disk can show up here.
        // Both files are closed even after an earlier failure.
        if (c != nullptr && fclose(c) != 0) rc = fail("cannot write " + prefix + ".crt");
        if (k != nullptr && fclose(k) != 0) rc = fail("cannot write " + prefix + ".key");
    }
    X509_free(x);
    EVP_PKEY_free(key);
    return rc;
}

// Serves both issuer and cert; argv[0] is the PREFIX. The name, address and expiry options are
// accepted only when ca is false, and are a usage error otherwise.
int cmd_make(bool ca, int argc, char **argv)
{
    if (argc < 1) return usage();
    std::string prefix = argv[0], cn, signed_by, san;
    long days = 825;
    bool expired = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has = i + 1 < argc;
        if (a == "--cn" && has) cn = argv[++i];
        else if (a == "--signed-by" && has) signed_by = argv[++i];
        else if (a == "--days" && has) days = atol(argv[++i]);
        else if (a == "--name" && has && !ca) san += (san.empty() ? "DNS:" : ",DNS:") + std::string(argv[++i]);
        else if (a == "--ip" && has && !ca) san += (san.empty() ? "IP:" : ",IP:") + std::string(argv[++i]);
        else if (a == "--expired" && !ca) expired = true;
        else return usage();
    }
    // atol gives 0 for text that is no number, so that is refused here too.
    if (days < 1 || (!ca && signed_by.empty())) return usage();
    // The default CN is the last part of the path: "out/ca" gives "ca".
    if (cn.empty()) {
        size_t slash = prefix.rfind('/');
        cn = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    }
    X509 *issuer = nullptr;
    EVP_PKEY *issuer_key = nullptr;
    if (!signed_by.empty()) {
        issuer = read_cert(signed_by);
        issuer_key = read_key(signed_by);
        if (issuer == nullptr || issuer_key == nullptr) {
            X509_free(issuer);
            EVP_PKEY_free(issuer_key);
            return fail("cannot read the issuer " + signed_by);
        }
    }
    // Without --signed-by both issuer pointers are null, which makes the certificate self-signed.
    int rc = make(prefix, cn, ca, issuer, issuer_key, san, days, expired);
    X509_free(issuer);
    EVP_PKEY_free(issuer_key);
    return rc;
}

// On a read error the part already read stays in out; cmd_store then gives up without writing it.
bool append_file(std::string *out, const std::string &path)
{
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool write_file(const std::string &path, const std::string &text, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write.
    return fclose(f) == 0 && ok;
}

// Gathers the whole store in memory and writes only once every input has been read, so an
// unreadable input leaves an existing store untouched.
int cmd_store(int argc, char **argv)
{
    if (argc < 1) return usage();
    std::string out = argv[0], key, stash, pass;
    std::vector<std::string> trust, chain;
    bool have_pass = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has = i + 1 < argc;
        if (a == "--trust" && has) trust.push_back(argv[++i]);
        else if (a == "--key" && has) key = argv[++i];
        else if (a == "--chain" && has) chain.push_back(argv[++i]);
        else if (a == "--stash" && has) stash = argv[++i];
        else if (a == "--pass" && has) pass = argv[++i], have_pass = true;
        else return usage();
    }
    // A chain needs a key and a pass phrase needs a stash file. Line breaks are refused because
    // the stash file holds the phrase as one line.
    if ((!chain.empty() && key.empty()) || (have_pass && stash.empty()) ||
        pass.find_first_of("\r\n") != std::string::npos)
        return usage();
    std::string text;
    for (const auto &t : trust)
        if (!append_file(&text, t + ".crt")) return fail("cannot read " + t + ".crt");
    if (!key.empty()) {
        if (!append_file(&text, key + ".crt")) return fail("cannot read " + key + ".crt");
        for (const auto &c : chain)
            if (!append_file(&text, c + ".crt")) return fail("cannot read " + c + ".crt");
        EVP_PKEY *k = read_key(key);
        if (k == nullptr) return fail("cannot read " + key + ".key");
        // Each of 18 random bytes picks one character: 65 % 62 is 3, which gives 'D'.
        if (!stash.empty() && !have_pass) {
            unsigned char r[18];
            RAND_bytes(r, sizeof r);
            static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
            for (unsigned char c : r) pass += digits[c % 62];
        }
        BIO *b = BIO_new(BIO_s_mem());
        int ok = stash.empty() ? PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr)
                               : PEM_write_bio_PKCS8PrivateKey(b, k, EVP_aes_256_cbc(), pass.data(),
                                                               (int)pass.size(), nullptr, nullptr);
        EVP_PKEY_free(k);
        char *data = nullptr;
        // data points into the BIO's own memory, so it must be copied into text before BIO_free.
        long len = BIO_get_mem_data(b, &data);
        if (ok != 1 || len <= 0) {
            BIO_free(b);
            return fail("cannot write the key");
        }
        text.append(data, (size_t)len);
        BIO_free(b);
    }
    if (!write_file(out, text, 0600)) return fail("cannot write " + out);
    if (!stash.empty() && !write_file(stash, pass + "\n", 0600)) return fail("cannot write " + stash);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    if (cmd == "issuer") return cmd_make(true, argc - 2, argv + 2);
    if (cmd == "cert") return cmd_make(false, argc - 2, argv + 2);
    if (cmd == "store") return cmd_store(argc - 2, argv + 2);
    return usage();
}
