/*
** The registry stand-in. Each hive (HKEY_LOCAL_MACHINE, and
** HKEY_CURRENT_USER per host user) is one text file under
** <root>/registry/; its volatile keys live in a second file under
** <root>/registry/volatile-<boot id>/, which the next boot no longer reads.
** Every call loads the hive under a shared flock of <root>/registry/lock,
** and every change rewrites the file it touched (temporary file, fsync,
** rename) under the exclusive lock, so that processes never see half a
** file and never lose each other's updates. Format: docs/design-decisions.md.
*/
#include "platform/win_registry.h"
#include "platform/win_windir.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Answers the Reg* calls by building a tree of keys and values from text for a single call and
// dropping it afterwards. A call first turns its handle into a copied KeyObj, then gives with_hive
// a lambda that finds the key again through resolve, works on the tree and sets a dirty flag for
// the file its change belongs to. with_hive loads before the lambda and writes afterwards, and
// only if the lambda returned ERROR_SUCCESS. Between calls the process keeps just the handle
// table, so a handle is a path plus an id that is checked afresh against the files.
enum Hive { HIVE_LM = 0, HIVE_CU = 1 };

// One value of a key. An empty name is the unnamed value, which callers reach by passing a null
// name. The data is the raw bytes in the form the caller gets back, terminating NULs included.
struct RegValue {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

// One node of the loaded tree. Children are held through unique_ptr, so a RegKey pointer stays
// good while its siblings are added or removed. Values are held directly, so a RegValue pointer is
// good only until the values vector changes.
struct RegKey {
    std::string name;
    // Zero belongs to the root, whose id is never read from the file; new_key_id never returns
    // zero for the others.
    uint64_t id = 0; /* tells a key from a later one of the same name */
    uint64_t time = 0; /* last write, FILETIME units */
    // Decides which of the two hive files the key and its values are written to. A key below a
    // volatile key must itself be volatile.
    bool is_volatile = false;
    std::vector<RegValue> values;
    std::vector<std::unique_ptr<RegKey>> children;
};

/* A hive as loaded: the tree, which of its two files changed, and where
** they live. */
struct HiveState {
    RegKey root;
    // Set by the operation when a key kept in the persistent file changed. Unless one of the flags
    // is set, with_hive writes no hive file, however the tree was altered.
    bool dirty_persistent = false;
    bool dirty_volatile = false;
};

/* An open key: which hive, the path as stored, the key's identity and the
** access asked for. */
struct KeyObj {
    Hive hive;
    // Names from the hive root down, in their stored spelling; empty for the root itself.
    std::vector<std::string> path;
    // Compared with the id found at the path on later use, which is how a handle to a deleted key
    // is told from one to its successor.
    uint64_t id;
    // The mask given at open time, kept as asked; has_access tests it when the handle is used.
    REGSAM access;
};

constexpr uintptr_t kKeyBase = 0x40000000u; /* key handles: base + (slot+1)*4 */
// Distance from the FILETIME origin (1601) to the Unix epoch (1970), in units of 100 nanoseconds.
constexpr uint64_t kFiletimeEpoch = 116444736000000000ull;

// Guards g_keys and the objects it points to. Hive work is done on a copy of the KeyObj, so this
// lock is not held while files are read or the flock is awaited.
std::mutex g_keys_lock;
// Indexed by slot; a null entry is a free slot for key_new to take again. The vector does not
// shrink, so slot numbers of open handles stay put.
std::vector<KeyObj *> g_keys;

/* ---------- names ---------- */

int fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Folds ASCII letters only and ignores the locale, so bytes above 0x7f must match exactly. This is
// the equality that makes two key or value names the same.
bool name_eq(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (fold((unsigned char)a[i]) != fold((unsigned char)b[i])) return false;
    return true;
}

/* The enumeration order: case-insensitive, ties (impossible within one
** key) broken by the bytes themselves so that the order is total. */
bool name_less(const std::string &a, const std::string &b)
{
    // Letters are compared as upper case, so "ab" comes before "a_" ('B' is 0x42, '_' is 0x5f).
    // When one name is the start of the other the shorter comes first: "Run" before "run2".
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        int x = fold((unsigned char)a[i]), y = fold((unsigned char)b[i]);
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

uint64_t filetime_now()
{
    // The clock is brought to nanoseconds first and then divided by 100, which gives the FILETIME
    // unit before the epoch is shifted.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return (uint64_t)(ns / 100) + kFiletimeEpoch;
}

uint64_t new_key_id()
{
    // The generator is shared by all threads of the process and is not safe to call concurrently,
    // hence the mutex around the draw.
    static std::mutex m;
    static std::mt19937_64 gen{std::random_device{}() ^
                               (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count()};
    std::lock_guard<std::mutex> g(m);
    uint64_t v;
    // Zero is drawn again because it is the root's id, and load_file takes it to mean that a key
    // line carried no id.
    do v = gen();
    while (v == 0);
    return v;
}

/* Splits a subkey path at backslashes. An empty path gives no components;
** one trailing backslash is allowed; an empty component elsewhere (leading
** or doubled backslash) or a component of more than 255 characters is not. */
LONG split_path(const char *sub, std::vector<std::string> *out)
{
    out->clear();
    if (sub == nullptr || *sub == '\0') return ERROR_SUCCESS;
    std::string_view s(sub);
    // "Software\App\" thus gives "Software" and "App". A lone backslash becomes empty here and
    // then fails in the loop as an empty component, with ERROR_BAD_PATHNAME.
    if (s.back() == '\\') s.remove_suffix(1);
    size_t start = 0;
    while (true) {
        size_t cut = s.find('\\', start);
        std::string_view part = s.substr(start, cut == std::string_view::npos ? s.npos : cut - start);
        if (part.empty()) return ERROR_BAD_PATHNAME;
        // The limit is on each component, not on the path as a whole. Components found before the
        // bad one stay in out, so callers must not use it after an error.
        if (part.size() > REG_MAX_KEY_NAME) return ERROR_INVALID_PARAMETER;
        out->emplace_back(part);
        if (cut == std::string_view::npos) break;
        start = cut + 1;
    }
    return ERROR_SUCCESS;
}

// Returns a pointer into the tree, owned by the parent; it dies when the child is erased or the
// tree is dropped at the end of with_hive.
RegKey *find_child(RegKey *k, std::string_view name)
{
    for (auto &c : k->children)
        if (name_eq(c->name, name)) return c.get();
    return nullptr;
}

// A null name and an empty one both mean the unnamed value. The result points into the values
// vector, so it must not be used after a push_back or erase on it.
RegValue *find_value(RegKey *k, const char *name)
{
    std::string_view n = name ? name : "";
    for (auto &v : k->values)
        if (name_eq(v.name, n)) return &v;
    return nullptr;
}

// An empty path returns k itself, which is how root handles resolve. The first missing component
// ends the walk with null.
RegKey *walk(RegKey *k, const std::vector<std::string> &path)
{
    for (auto &p : path) {
        k = find_child(k, p);
        if (k == nullptr) return nullptr;
    }
    return k;
}

/* ---------- where the files are ---------- */

bool state_root(std::string *out) { return plat_state_root(out); }

std::string boot_id()
{
    // Read once per process and kept, as it cannot change while the process lives. Only letters
    // and digits are taken, so the text can serve as part of a directory name; without a readable
    // id the directory is "volatile-unknown".
    static std::string id = [] {
        std::string s;
        FILE *f = fopen("/proc/sys/kernel/random/boot_id", "r");
        if (f) {
            int c;
            while ((c = fgetc(f)) != EOF && s.size() < 64)
                if (isalnum(c)) s.push_back((char)c);
            fclose(f);
        }
        return s.empty() ? std::string("unknown") : s;
    }();
    return id;
}

std::string hive_file_name(Hive h)
{
    if (h == HIVE_LM) return "HKEY_LOCAL_MACHINE.reg";
    // The user id keeps users apart in the shared directory: user 1000 gets
    // HKEY_CURRENT_USER.1000.reg.
    return "HKEY_CURRENT_USER." + std::to_string((unsigned long)getuid()) + ".reg";
}

const char *hive_title(Hive h) { return h == HIVE_LM ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER"; }

// Makes each missing directory from the top down. For "/a/b" the prefixes are "" (skipped), "/a"
// and "/a/b"; one that exists already is no error.
bool mkdirs(const std::string &dir)
{
    std::string cur;
    size_t i = 0;
    while (i <= dir.size()) {
        size_t cut = dir.find('/', i);
        if (cut == std::string::npos) cut = dir.size();
        cur = dir.substr(0, cut);
        if (!cur.empty() && mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
        i = cut + 1;
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so the end result is
    // checked to be a directory.
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* Volatile directories of earlier boots are removed by the first writer
** of this boot. */
void remove_stale_volatile(const std::string &regdir)
{
    DIR *d = opendir(regdir.c_str());
    if (d == nullptr) return;
    std::string keep = "volatile-" + boot_id();
    // The names are collected first and removed after the directory is closed, so that the removal
    // does not disturb the readdir loop.
    std::vector<std::string> stale;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        // The prefix test leaves the lock file and the persistent hive files alone, and the
        // comparison with keep spares this boot's directory.
        if (n.rfind("volatile-", 0) == 0 && n != keep) stale.push_back(regdir + "/" + n);
    }
    closedir(d);
    for (auto &dir : stale) {
        if (DIR *sd = opendir(dir.c_str())) {
            // rmdir succeeds only on an empty directory, so the files inside go first. Failures
            // are ignored: what remains is met again by the next writer.
            while (struct dirent *e = readdir(sd)) {
                if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                    unlink((dir + "/" + e->d_name).c_str());
            }
            closedir(sd);
        }
        rmdir(dir.c_str());
    }
}

/* ---------- text format ---------- */

void put_quoted(std::string &out, std::string_view s)
{
    // Bytes outside printable ASCII become \xNN, so a newline (\x0a) or a NUL (\x00) in a name or
    // string cannot break the line format. tokenize undoes exactly these escapes.
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back((char)c);
        } else if (c >= 0x20 && c < 0x7f) {
            out.push_back((char)c);
        } else {
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    out.push_back('"');
}

void put_hex(std::string &out, std::string_view data)
{
    // Room for a space, two digits and the NUL that snprintf adds.
    char b[4];
    for (unsigned char c : data) {
        snprintf(b, sizeof b, " %02x", c);
        out += b;
    }
}

/* Strings of a REG_MULTI_SZ when its data is the canonical list (each
** string non-empty and terminated, then one more NUL); false otherwise. */
bool multi_sz_list(const std::string &d, std::vector<std::string_view> *out)
{
    out->clear();
    if (d.size() < 2 || d[d.size() - 1] != '\0' || d[d.size() - 2] != '\0') return false;
    // Two NULs alone are the empty list, which put_value writes as "multi_sz" with no strings
    // after it.
    if (d.size() == 2) return true;
    // Leaves out the closing NUL of the list, so that body ends with the terminator of its last
    // string and the find below always hits.
    std::string_view body(d.data(), d.size() - 1);
    size_t i = 0;
    while (i < body.size()) {
        size_t z = body.find('\0', i);
        // An empty string inside the list, as in "a", NUL, NUL, NUL. The text form has no way to
        // say it, so put_value falls back to hex for such data.
        if (z == i) return false;
        out->push_back(body.substr(i, z - i));
        i = z + 1;
    }
    return true;
}

// Picks a readable form only where parse_value rebuilds the same bytes from it. Data that does not
// fit its type, such as a REG_DWORD of 3 bytes, is written as "hex:" with the type number and the
// bytes, so nothing is lost.
void put_value(std::string &out, const RegValue &v)
{
    out += "value ";
    put_quoted(out, v.name);
    std::vector<std::string_view> list;
    const std::string &d = v.data;
    if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && !d.empty() && d.back() == '\0') {
        out += v.type == REG_SZ ? " sz " : " expand_sz ";
        // The last NUL is left out of the text and put back by parse_value. NULs before it survive
        // as \x00.
        put_quoted(out, std::string_view(d.data(), d.size() - 1));
    } else if (v.type == REG_DWORD && d.size() == 4) {
        // Assembled byte by byte as little-endian, whatever the host's order: 78 56 34 12 is
        // written as 0x12345678.
        uint32_t x = (uint32_t)(uint8_t)d[0] | (uint32_t)(uint8_t)d[1] << 8 |
                     (uint32_t)(uint8_t)d[2] << 16 | (uint32_t)(uint8_t)d[3] << 24;
        char b[24];
        snprintf(b, sizeof b, " dword 0x%08x", x);
        out += b;
    } else if (v.type == REG_MULTI_SZ && multi_sz_list(d, &list)) {
        out += " multi_sz";
        for (auto s : list) {
            out.push_back(' ');
            put_quoted(out, s);
        }
    } else if (v.type == REG_BINARY) {
        out += " binary";
        put_hex(out, d);
    } else {
        out += " hex:" + std::to_string((unsigned long)v.type);
        put_hex(out, d);
    }
    out.push_back('\n');
}

/* Writes the keys of one kind (volatile or not) in enumeration order; the
** root key line always goes into the persistent file. */
void put_keys(std::string &out, RegKey *k, std::vector<std::string> &path, bool want_volatile)
{
    // Parents are written before their children, which load_file depends on: it looks up the
    // parent of each key line in the tree built so far.
    if (k->is_volatile == want_volatile || (path.empty() && !want_volatile)) {
        out += "key";
        for (auto &p : path) {
            out.push_back(' ');
            put_quoted(out, p);
        }
        char b[64];
        snprintf(b, sizeof b, " id=%016llx time=%llu\n", (unsigned long long)k->id,
                 (unsigned long long)k->time);
        out += b;
        // Pointers are sorted instead of the values, which leaves the tree as it is. The fixed
        // order makes the same content give the same text.
        std::vector<const RegValue *> vals;
        for (auto &v : k->values) vals.push_back(&v);
        std::sort(vals.begin(), vals.end(),
                  [](const RegValue *a, const RegValue *b) { return name_less(a->name, b->name); });
        for (auto *v : vals) put_value(out, *v);
    }
    // Goes down also through keys not written in this pass, because a volatile key may hang below
    // a persistent one; its line carries the full path.
    std::vector<RegKey *> kids;
    for (auto &c : k->children) kids.push_back(c.get());
    std::sort(kids.begin(), kids.end(),
              [](const RegKey *a, const RegKey *b) { return name_less(a->name, b->name); });
    for (auto *c : kids) {
        path.push_back(c->name);
        put_keys(out, c, path, want_volatile);
        // Restores path for the next sibling, so that it is empty again when the outermost call
        // returns.
        path.pop_back();
    }
}

// One word of a line, with escapes already undone.
struct Token {
    std::string text;
    // Keeps names apart from keywords: a key named "id=5" is written in quotes and so is not read
    // as the id attribute.
    bool quoted;
};

bool hexval(char c, int *v)
{
    if (c >= '0' && c <= '9') *v = c - '0';
    else if (c >= 'a' && c <= 'f') *v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') *v = c - 'A' + 10;
    else return false;
    return true;
}

// Splits a line into bare words and quoted strings; false for a string without its closing quote
// or an unknown escape. A carriage return counts as blank, so files with CRLF line ends load as
// well.
bool tokenize(std::string_view line, std::vector<Token> *out)
{
    out->clear();
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        Token t;
        if (c == '"') {
            t.quoted = true;
            i++;
            while (true) {
                if (i >= line.size()) return false;
                char q = line[i++];
                if (q == '"') break;
                if (q != '\\') {
                    t.text.push_back(q);
                    continue;
                }
                if (i >= line.size()) return false;
                char e = line[i++];
                if (e == '\\' || e == '"') {
                    t.text.push_back(e);
                } else if (e == 'x') {
                    int hi, lo;
                    // Both digits must lie within the line before they are read; a line cut short
                    // after "\x" is an error.
                    if (i + 2 > line.size() || !hexval(line[i], &hi) || !hexval(line[i + 1], &lo))
                        return false;
                    t.text.push_back((char)(hi * 16 + lo));
                    i += 2;
                } else {
                    return false;
                }
            }
        } else {
            t.quoted = false;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                t.text.push_back(line[i++]);
        }
        out->push_back(std::move(t));
    }
    return true;
}

bool parse_u64(const std::string &s, int base, uint64_t *v)
{
    if (s.empty()) return false;
    // strtoull reports overflow only through errno, so it must be cleared beforehand. The test of
    // end below refuses trailing characters, as in "12z".
    errno = 0;
    char *end = nullptr;
    unsigned long long x = strtoull(s.c_str(), &end, base);
    if (errno != 0 || *end != '\0') return false;
    *v = x;
    return true;
}

// Takes the tokens from index from on, each a bare pair of hex digits. No tokens at all is valid
// and gives empty data.
bool parse_hex_bytes(const std::vector<Token> &t, size_t from, std::string *out)
{
    for (size_t i = from; i < t.size(); i++) {
        int hi, lo;
        if (t[i].quoted || t[i].text.size() != 2 || !hexval(t[i].text[0], &hi) ||
            !hexval(t[i].text[1], &lo))
            return false;
        out->push_back((char)(hi * 16 + lo));
    }
    return true;
}

// Rebuilds a value from the tokens of its line: the word "value", the quoted name, the bare kind,
// then the data. It is the inverse of put_value, so a change to one form needs the same change in
// the other.
bool parse_value(const std::vector<Token> &t, RegValue *v)
{
    if (t.size() < 3 || !t[1].quoted || t[2].quoted) return false;
    v->name = t[1].text;
    const std::string &kind = t[2].text;
    v->data.clear();
    if (kind == "sz" || kind == "expand_sz") {
        if (t.size() != 4 || !t[3].quoted) return false;
        v->type = kind == "sz" ? REG_SZ : REG_EXPAND_SZ;
        v->data = t[3].text;
        v->data.push_back('\0');
    } else if (kind == "dword") {
        uint64_t x;
        // Base 0 lets the prefix decide, so the 0x form that put_value writes and plain decimal
        // are both accepted.
        if (t.size() != 4 || t[3].quoted || !parse_u64(t[3].text, 0, &x) || x > 0xFFFFFFFFull)
            return false;
        v->type = REG_DWORD;
        // Lowest byte first: 0x12345678 becomes 78 56 34 12, the order put_value reads.
        for (int i = 0; i < 4; i++) v->data.push_back((char)((x >> (8 * i)) & 0xFF));
    } else if (kind == "multi_sz") {
        v->type = REG_MULTI_SZ;
        for (size_t i = 3; i < t.size(); i++) {
            // An empty string would look like the end of the list to whoever reads the data.
            if (!t[i].quoted || t[i].text.empty()) return false;
            v->data += t[i].text;
            v->data.push_back('\0');
        }
        // The empty list has no string terminator to precede the closing NUL, so one is added here
        // to get the two NULs multi_sz_list expects.
        if (t.size() == 3) v->data.push_back('\0');
        v->data.push_back('\0');
    } else if (kind == "binary") {
        v->type = REG_BINARY;
        if (!parse_hex_bytes(t, 3, &v->data)) return false;
    } else if (kind.rfind("hex:", 0) == 0) {
        uint64_t ty;
        // The type number after "hex:" is decimal and must fit a DWORD.
        if (!parse_u64(kind.substr(4), 10, &ty) || ty > 0xFFFFFFFFull) return false;
        v->type = (DWORD)ty;
        if (!parse_hex_bytes(t, 3, &v->data)) return false;
    } else {
        return false;
    }
    return true;
}

/* Reads one hive file into the tree. A missing file is an empty hive; a
** file that does not parse is ERROR_BADDB (and is left untouched). */
LONG load_file(const std::string &file, RegKey *root, bool is_volatile)
{
    FILE *f = fopen(file.c_str(), "rb");
    if (f == nullptr) {
        if (errno == ENOENT) return ERROR_SUCCESS;
        // Covers failures such as missing permission. They must not pass for an empty hive, or the
        // next change would replace the file with almost nothing.
        return (LONG)plat_set_error_from_errno(errno, file.c_str());
    }
    std::string text;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    bool bad = ferror(f) != 0;
    fclose(f);
    if (bad) return ERROR_CANTREAD;

    RegKey *cur = nullptr; /* key that value lines belong to; null: skip them */
    bool header = false;
    std::vector<Token> t;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // Accepts a last line without a newline.
        if (nl == std::string::npos) nl = text.size();
        std::string_view line(text.data() + pos, nl - pos);
        pos = nl + 1;
        if (line.empty() || line[0] == '#') continue;
        if (!tokenize(line, &t)) return ERROR_BADDB;
        if (t.empty()) continue;
        if (t[0].quoted) return ERROR_BADDB;
        if (!header) {
            // Comment and blank lines may precede the header, but the first line with content must
            // be "trvreg 1"; another format number is refused rather than guessed at.
            if (t.size() != 2 || t[0].text != "trvreg" || t[1].text != "1") return ERROR_BADDB;
            header = true;
            continue;
        }
        if (t[0].text == "key") {
            // Quoted tokens build the path from the root down, bare ones are attributes. A key
            // line without quoted tokens is the root.
            std::vector<std::string> path;
            uint64_t id = 0, tm = 0;
            for (size_t i = 1; i < t.size(); i++) {
                if (t[i].quoted) {
                    // A backslash separates components in split_path, so a stored name that held
                    // one could not be opened again.
                    if (t[i].text.empty() || t[i].text.size() > REG_MAX_KEY_NAME ||
                        t[i].text.find('\\') != std::string::npos)
                        return ERROR_BADDB;
                    path.push_back(t[i].text);
                } else if (t[i].text.rfind("id=", 0) == 0) {
                    if (!parse_u64(t[i].text.substr(3), 16, &id)) return ERROR_BADDB;
                } else if (t[i].text.rfind("time=", 0) == 0) {
                    if (!parse_u64(t[i].text.substr(5), 10, &tm)) return ERROR_BADDB;
                } else {
                    return ERROR_BADDB;
                }
            }
            if (path.empty()) {
                // Only the persistent file describes the root. Its id is parsed but not taken
                // over, so the root keeps id 0, which root handles rely on.
                cur = is_volatile ? nullptr : root;
                if (cur) cur->time = tm;
                continue;
            }
            std::string leaf = path.back();
            path.pop_back();
            // The parent must already be in the tree: from an earlier line of this file or, for a
            // volatile key, from the persistent file loaded before it.
            RegKey *parent = walk(root, path);
            if (parent == nullptr) {
                /* A volatile key whose persistent parent is gone. */
                if (!is_volatile) return ERROR_BADDB;
                // Values that follow are skipped too, and keys below this one meet the same fate
                // because their parent is not found either.
                cur = nullptr;
                continue;
            }
            // Refuses a second key of the same name, case ignored. This also catches a volatile
            // key that clashes with a persistent one.
            if (find_child(parent, leaf) != nullptr) return ERROR_BADDB;
            if (!is_volatile && parent->is_volatile) return ERROR_BADDB;
            auto k = std::make_unique<RegKey>();
            k->name = leaf;
            k->id = id ? id : new_key_id();
            k->time = tm;
            k->is_volatile = is_volatile;
            // The pointer stays good after the move below, since the key itself is on the heap and
            // only its owner changes.
            cur = k.get();
            parent->children.push_back(std::move(k));
        } else if (t[0].text == "value") {
            RegValue v;
            if (!parse_value(t, &v) || v.name.size() > REG_MAX_VALUE_NAME) return ERROR_BADDB;
            // The line is parsed before it is skipped, so a malformed value is still ERROR_BADDB
            // under a key that is left out.
            if (cur == nullptr) continue;
            if (find_value(cur, v.name.c_str()) != nullptr) return ERROR_BADDB;
            cur->values.push_back(std::move(v));
        } else {
            return ERROR_BADDB;
        }
    }
    // An empty file counts as an empty hive, but text without the header, even if only comments,
    // does not.
    if (!header && !text.empty()) return ERROR_BADDB;
    return ERROR_SUCCESS;
}

/* Replaces file with text: a temporary file in the same directory, synced,
** then renamed over it. */
LONG save_file(const std::string &file, const std::string &text, mode_t perm)
{
    // The temporary file must be in the target's directory, because rename cannot cross file
    // systems.
    std::string tmpl = file + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return (LONG)plat_set_error_from_errno(errno, file.c_str());
    LONG rc = ERROR_SUCCESS;
    size_t done = 0;
    // write may take only part of the text or be interrupted, so it is repeated from where it
    // stopped. A result of zero is treated as a full disk to keep the loop from running forever.
    while (done < text.size()) {
        ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            rc = (LONG)plat_set_error_from_errno(w < 0 ? errno : ENOSPC, file.c_str());
            break;
        }
        done += (size_t)w;
    }
    // mkstemp creates the file for its owner only; fchmod sets the final mode exactly, unaffected
    // by the umask.
    if (rc == ERROR_SUCCESS && fchmod(fd, perm) != 0) rc = (LONG)plat_set_error_from_errno(errno, nullptr);
    // The data is synced before the rename, so the name does not come to point at contents that
    // have not reached the disk.
    if (rc == ERROR_SUCCESS && fsync(fd) != 0) rc = (LONG)plat_set_error_from_errno(errno, nullptr);
    if (close(fd) != 0 && rc == ERROR_SUCCESS) rc = (LONG)plat_set_error_from_errno(errno, nullptr);
    if (rc == ERROR_SUCCESS && rename(name.data(), file.c_str()) != 0)
        rc = (LONG)plat_set_error_from_errno(errno, file.c_str());
    // On failure the old file still stands under its name and only the temporary one is removed.
    if (rc != ERROR_SUCCESS) unlink(name.data());
    return rc;
}

/* Runs op on the loaded hive under the registry lock (exclusive when
** writing) and saves whichever file op changed. */
template <typename Op> LONG with_hive(Hive hive, bool writing, Op op)
{
    // The op gets the tree by reference and its pointers into it end with this call, so results
    // must be copied out inside op. It runs at most once, after both files have loaded.
    std::string root;
    if (!state_root(&root)) return ERROR_CANTOPEN;
    std::string regdir = root + "/registry";
    std::string voldir = regdir + "/volatile-" + boot_id();
    std::string name = hive_file_name(hive);

    int lockfd = -1;
    if (writing) {
        // Only writers create the directory. For a reader a missing directory just means missing
        // files, and so an empty hive.
        if (!mkdirs(regdir)) return (LONG)plat_set_error_from_errno(errno, regdir.c_str());
        lockfd = open((regdir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lockfd < 0) return (LONG)plat_set_error_from_errno(errno, regdir.c_str());
    } else {
        /* A reader that may not create the lock file reads without it:
        ** each file is replaced whole by rename, never rewritten in place. */
        lockfd = open((regdir + "/lock").c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (lockfd >= 0) {
        // The lock belongs to this call's own open of the file, so it also keeps threads of one
        // process apart. Calling with_hive again from inside a writing op would therefore wait for
        // itself.
        while (flock(lockfd, writing ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                LONG e = (LONG)plat_set_error_from_errno(errno, nullptr);
                close(lockfd);
                return e;
            }
        }
    }

    HiveState st;
    // The persistent file comes first because volatile keys may have persistent parents, which
    // must be in the tree by then.
    LONG rc = load_file(regdir + "/" + name, &st.root, false);
    if (rc == ERROR_SUCCESS) rc = load_file(voldir + "/" + name, &st.root, true);
    if (rc == ERROR_SUCCESS) rc = op(st);
    // An op that fails halfway leaves no trace: its changes are in the tree only, and the tree is
    // dropped.
    if (rc == ERROR_SUCCESS && writing && (st.dirty_persistent || st.dirty_volatile)) {
        // Other users may read the machine hive, while a user's own hive is readable by that user
        // alone.
        mode_t perm = hive == HIVE_LM ? 0644 : 0600;
        std::vector<std::string> path;
        if (st.dirty_persistent) {
            std::string text = std::string("# ") + hive_title(hive) +
                               ": keys of the registry stand-in. Format: docs/design-decisions.md.\n"
                               "trvreg 1\n";
            put_keys(text, &st.root, path, false);
            rc = save_file(regdir + "/" + name, text, perm);
        }
        // Skipped when saving the persistent file failed, so the error returned is the first one.
        if (rc == ERROR_SUCCESS && st.dirty_volatile) {
            if (!mkdirs(voldir)) {
                rc = (LONG)plat_set_error_from_errno(errno, voldir.c_str());
            } else {
                std::string text = std::string("# ") + hive_title(hive) +
                                   ": volatile keys of this boot.\ntrvreg 1\n";
                put_keys(text, &st.root, path, true);
                rc = save_file(voldir + "/" + name, text, perm);
            }
        }
    }
    // Done while the exclusive lock is still held, so two writers do not clean up at once. It runs
    // whether or not the operation succeeded and does not alter rc.
    if (writing) remove_stale_volatile(regdir);
    if (lockfd >= 0) close(lockfd); /* releases the flock */
    return rc;
}

/* ---------- key handles ---------- */

bool predefined(HKEY k, Hive *h)
{
    // These handles are constants with no slot in g_keys, so they are tested before a handle value
    // is decoded.
    if (k == HKEY_LOCAL_MACHINE) {
        *h = HIVE_LM;
        return true;
    }
    if (k == HKEY_CURRENT_USER) {
        *h = HIVE_CU;
        return true;
    }
    return false;
}

/* A copy of the key object behind k (the predefined roots included). */
bool key_lookup(HKEY k, KeyObj *out)
{
    Hive h;
    if (predefined(k, &h)) {
        *out = KeyObj{h, {}, 0, KEY_ALL_ACCESS};
        return true;
    }
    uintptr_t v = (uintptr_t)k;
    // Slot handles lie above the base in steps of 4; any other value is refused before it is used
    // as an index.
    if (v <= kKeyBase || ((v - kKeyBase) & 3) != 0) return false;
    // Undoes the sum in key_new: 0x40000008 is 8 above the base, 8 / 4 - 1 = slot 1.
    size_t slot = (v - kKeyBase) / 4 - 1;
    std::lock_guard<std::mutex> g(g_keys_lock);
    if (slot >= g_keys.size() || g_keys[slot] == nullptr) return false;
    *out = *g_keys[slot];
    return true;
}

LONG key_new(const KeyObj &obj, PHKEY result)
{
    // The table gets its own copy, which RegCloseKey deletes.
    auto *o = new (std::nothrow) KeyObj(obj);
    if (o == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    std::lock_guard<std::mutex> g(g_keys_lock);
    // The lowest free slot is taken, so the value of a closed handle may soon name another key.
    size_t slot = 0;
    while (slot < g_keys.size() && g_keys[slot] != nullptr) slot++;
    if (slot == g_keys.size()) g_keys.push_back(nullptr);
    g_keys[slot] = o;
    *result = (HKEY)(kKeyBase + (slot + 1) * 4);
    return ERROR_SUCCESS;
}

/* The key that an open handle names in the loaded hive; null when it was
** deleted (or deleted and made again: a new key, not this one). */
RegKey *resolve(HiveState &st, const KeyObj &o)
{
    // Both tests matter: the path may lead to a new key of the same name, which then has another
    // id. Root handles hold id 0 and an empty path, so they always resolve.
    RegKey *k = walk(&st.root, o.path);
    if (k == nullptr || k->id != o.id) return nullptr;
    return k;
}

// All bits of need must be present; holding some of them is not enough.
bool has_access(const KeyObj &o, REGSAM need) { return (o.access & need) == need; }

/* Makes the canonical stored form of string types: terminated, and a
** multi-string list ends with its empty string. */
std::string normalise(DWORD type, const BYTE *data, DWORD cb)
{
    std::string d(reinterpret_cast<const char *>(data), data ? cb : 0);
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // "ab" given with 2 bytes is stored as 3. Data that already ends in NUL is left alone, and
        // empty data becomes a single NUL.
        if (d.empty() || d.back() != '\0') d.push_back('\0');
    } else if (type == REG_MULTI_SZ) {
        // Two steps: end the last string, then end the list. The bytes "a", NUL, "b" get both
        // NULs, while empty data ends up as two NULs, the empty list.
        if (d.empty() || d.back() != '\0') d.push_back('\0');
        if (d.size() < 2 || d[d.size() - 2] != '\0') d.push_back('\0');
    }
    return d;
}

LONG copy_name(const std::string &name, LPSTR out, LPDWORD cch)
{
    // The size passed in counts the NUL, the one passed back does not: a name of 3 characters
    // needs at least 4 and reports 3. On ERROR_MORE_DATA the buffer and *cch are untouched.
    if (*cch <= name.size()) return ERROR_MORE_DATA;
    memcpy(out, name.data(), name.size());
    out[name.size()] = '\0';
    *cch = (DWORD)name.size();
    return ERROR_SUCCESS;
}

void set_filetime(PFILETIME ft, uint64_t t)
{
    if (ft == nullptr) return;
    ft->dwLowDateTime = (DWORD)(t & 0xFFFFFFFFu);
    ft->dwHighDateTime = (DWORD)(t >> 32);
}

// Gives enumeration its index order, the same order as in the file. The pointers belong to the
// tree and must not outlive the op.
std::vector<RegKey *> sorted_children(RegKey *k)
{
    std::vector<RegKey *> v;
    for (auto &c : k->children) v.push_back(c.get());
    std::sort(v.begin(), v.end(), [](RegKey *a, RegKey *b) { return name_less(a->name, b->name); });
    return v;
}

std::vector<RegValue *> sorted_values(RegKey *k)
{
    std::vector<RegValue *> v;
    for (auto &x : k->values) v.push_back(&x);
    std::sort(v.begin(), v.end(),
              [](RegValue *a, RegValue *b) { return name_less(a->name, b->name); });
    return v;
}

bool local_machine_name(const char *m)
{
    // A null name, an empty one or one of backslashes alone means this computer.
    if (m == nullptr) return true;
    while (*m == '\\') m++;
    if (*m == '\0') return true;
    // Zero-filled and passed one byte short, so the name is terminated even if gethostname cuts it
    // off.
    char host[256] = {0};
    if (gethostname(host, sizeof host - 1) != 0) return false;
    // Both forms match: on a host called alpha.lan, "\\ALPHA" and "\\alpha.lan" are local.
    std::string_view full(host), shortname = full.substr(0, full.find('.'));
    return name_eq(m, full) || name_eq(m, shortname);
}

} // namespace

extern "C" LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD, REGSAM sam, PHKEY result)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyObj base;
    if (!key_lookup(key, &base)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> rel;
    LONG rc = split_path(subkey, &rel);
    if (rc != ERROR_SUCCESS) return rc;
    // Starts from the base key's path; the lambda appends to it and fills in the id. The access is
    // the one asked for here, not inherited from the base handle.
    KeyObj out{base.hive, base.path, 0, sam};
    rc = with_hive(base.hive, false, [&](HiveState &st) -> LONG {
        RegKey *k = resolve(st, base);
        if (k == nullptr) return ERROR_KEY_DELETED;
        for (auto &p : rel) {
            k = find_child(k, p);
            if (k == nullptr) return ERROR_FILE_NOT_FOUND;
            // The stored spelling is kept, not the caller's. With an empty subkey nothing is
            // appended and the result is a second handle to the same key.
            out.path.push_back(k->name);
        }
        out.id = k->id;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    return key_new(out, result);
}

extern "C" LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD, LPSTR, DWORD options,
                                   REGSAM sam, const SECURITY_ATTRIBUTES *, PHKEY result,
                                   LPDWORD disposition)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyObj base;
    if (!key_lookup(key, &base)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> rel;
    LONG rc = split_path(subkey, &rel);
    if (rc != ERROR_SUCCESS) return rc;
    bool want_volatile = (options & REG_OPTION_VOLATILE) != 0;
    KeyObj out{base.hive, base.path, 0, sam};
    DWORD disp = REG_OPENED_EXISTING_KEY;
    // Runs as a writer even when the key turns out to exist, since looking and creating must
    // happen under one exclusive lock. Without a dirty flag no hive file is rewritten.
    rc = with_hive(base.hive, true, [&](HiveState &st) -> LONG {
        RegKey *k = resolve(st, base);
        if (k == nullptr) return ERROR_KEY_DELETED;
        // Makes every missing component on the way, not just the last: for "A\B\C" with only A
        // present, B and C are both created and both take the volatile option.
        for (auto &p : rel) {
            RegKey *c = find_child(k, p);
            if (c == nullptr) {
                // Tested only when something has to be created, so a handle without this right can
                // still open existing keys through this call.
                if (!has_access(base, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
                // A persistent key below a volatile one would have no parent in the persistent
                // file, and load_file would refuse that file from then on.
                if (k->is_volatile && !want_volatile) return ERROR_CHILD_MUST_BE_VOLATILE;
                auto nk = std::make_unique<RegKey>();
                nk->name = p;
                nk->id = new_key_id();
                nk->time = filetime_now();
                nk->is_volatile = want_volatile;
                k->time = nk->time;
                c = nk.get();
                k->children.push_back(std::move(nk));
                disp = REG_CREATED_NEW_KEY;
                /* The parent's time stamp is kept in the parent's file. */
                (k->is_volatile ? st.dirty_volatile : st.dirty_persistent) = true;
                (want_volatile ? st.dirty_volatile : st.dirty_persistent) = true;
            }
            // An existing key keeps its own kind; the volatile option does not change it.
            k = c;
            out.path.push_back(k->name);
        }
        out.id = k->id;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    // Reports a new key if at least one component was created. The outputs are set only after the
    // hive has been saved.
    if (disposition) *disposition = disp;
    return key_new(out, result);
}

extern "C" LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data,
                                    LPDWORD cb)
{
    KeyObj o;
    if (!key_lookup(key, &o)) return ERROR_INVALID_HANDLE;
    if (data != nullptr && cb == nullptr) return ERROR_INVALID_PARAMETER;
    if (!has_access(o, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    return with_hive(o.hive, false, [&](HiveState &st) -> LONG {
        RegKey *k = resolve(st, o);
        if (k == nullptr) return ERROR_KEY_DELETED;
        RegValue *v = find_value(k, name);
        if (v == nullptr) return ERROR_FILE_NOT_FOUND;
        // The type is given even when the data does not fit, so a call that ends in
        // ERROR_MORE_DATA still tells type and size.
        if (type) *type = v->type;
        if (cb == nullptr) return ERROR_SUCCESS;
        DWORD need = (DWORD)v->data.size();
        if (data != nullptr) {
            // A value of 6 bytes with *cb at 4 sets *cb to 6 and copies nothing. With a null data
            // pointer the size alone is returned, with ERROR_SUCCESS.
            if (*cb < need) {
                *cb = need;
                return ERROR_MORE_DATA;
            }
            if (need) memcpy(data, v->data.data(), need);
        }
        *cb = need;
        return ERROR_SUCCESS;
    });
}

extern "C" LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE *data,
                                  DWORD cb)
{
    KeyObj o;
    if (!key_lookup(key, &o)) return ERROR_INVALID_HANDLE;
    if (data == nullptr && cb != 0) return ERROR_NOACCESS;
    if (type == REG_DWORD && cb != 4) return ERROR_INVALID_PARAMETER;
    std::string vname = name ? name : "";
    if (vname.size() > REG_MAX_VALUE_NAME) return ERROR_INVALID_PARAMETER;
    if (!has_access(o, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    // Done before the hive is locked, on the caller's buffer. The stored size may therefore exceed
    // cb by up to two bytes for string types.
    std::string stored = normalise(type, data, cb);
    return with_hive(o.hive, true, [&](HiveState &st) -> LONG {
        RegKey *k = resolve(st, o);
        if (k == nullptr) return ERROR_KEY_DELETED;
        RegValue *v = find_value(k, vname.c_str());
        if (v == nullptr) {
            k->values.push_back(RegValue{vname, type, stored});
        } else {
            v->type = type; /* the name keeps the case it was created with */
            v->data = stored;
        }
        // Values live in the file of their key, so the key's kind decides which file is marked.
        k->time = filetime_now();
        (k->is_volatile ? st.dirty_volatile : st.dirty_persistent) = true;
        return ERROR_SUCCESS;
    });
}

extern "C" LSTATUS RegDeleteValueA(HKEY key, LPCSTR name)
{
    KeyObj o;
    if (!key_lookup(key, &o)) return ERROR_INVALID_HANDLE;
    if (!has_access(o, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    return with_hive(o.hive, true, [&](HiveState &st) -> LONG {
        RegKey *k = resolve(st, o);
        if (k == nullptr) return ERROR_KEY_DELETED;
        RegValue *v = find_value(k, name);
        if (v == nullptr) return ERROR_FILE_NOT_FOUND;
        // v points into the vector, so its distance from the start is its index. The pointer is
        // dead after the erase.
        k->values.erase(k->values.begin() + (v - k->values.data()));
        k->time = filetime_now();
        (k->is_volatile ? st.dirty_volatile : st.dirty_persistent) = true;
        return ERROR_SUCCESS;
    });
}

extern "C" LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subkey)
{
    KeyObj o;
    if (!key_lookup(key, &o)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> rel;
    LONG rc = split_path(subkey, &rel);
    if (rc != ERROR_SUCCESS) return rc;
    // The key behind the handle itself cannot be deleted this way; a path below it must be given.
    if (rel.empty()) return ERROR_INVALID_PARAMETER;
    return with_hive(o.hive, true, [&](HiveState &st) -> LONG {
        RegKey *parent = resolve(st, o);
        if (parent == nullptr) return ERROR_KEY_DELETED;
        // The last component is split off to find the parent, which owns the key to be erased.
        // This alters the captured rel, which is fine as the op runs once.
        std::string leaf = rel.back();
        rel.pop_back();
        parent = walk(parent, rel);
        RegKey *victim = parent ? find_child(parent, leaf) : nullptr;
        if (victim == nullptr) return ERROR_FILE_NOT_FOUND;
        // Only a key without subkeys can go; its values go with it. Victim and parent may live in
        // different files, such as a volatile key below a persistent one, so each marks its own.
        if (!victim->children.empty()) return ERROR_ACCESS_DENIED;
        (victim->is_volatile ? st.dirty_volatile : st.dirty_persistent) = true;
        (parent->is_volatile ? st.dirty_volatile : st.dirty_persistent) = true;
        parent->time = filetime_now();
        // The erase destroys the key, so victim must not be used afterwards. Handles still open on
        // it, in other processes too, get ERROR_KEY_DELETED from their next call.
        for (size_t i = 0; i < parent->children.size(); i++) {
            if (parent->children[i].get() == victim) {
                parent->children.erase(parent->children.begin() + (ptrdiff_t)i);
                break;
            }
        }
        return ERROR_SUCCESS;
    });
}

extern "C" LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD cch, LPDWORD,
                                 LPSTR cls, LPDWORD cch_cls, PFILETIME last_write)
{
    KeyObj o;
    if (!key_lookup(key, &o)) return ERROR_INVALID_HANDLE;
    if (name == nullptr || cch == nullptr) return ERROR_INVALID_PARAMETER;
    if (!has_access(o, KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    return with_hive(o.hive, false, [&](HiveState &st) -> LONG {
        RegKey *k = resolve(st, o);
        if (k == nullptr) return ERROR_KEY_DELETED;
        // Sorted afresh from the files on each call, so an index holds only while the key is
        // unchanged: once item 0 is deleted, the former item 1 answers to 0.
        auto kids = sorted_children(k);
        if (index >= kids.size()) return ERROR_NO_MORE_ITEMS;
        RegKey *c = kids[index];
        LONG r = copy_name(c->name, name, cch);
        if (r != ERROR_SUCCESS) return r;
        // Keys have no class here, so it is reported as empty.
        if (cls && cch_cls && *cch_cls > 0) cls[0] = '\0';
        if (cch_cls) *cch_cls = 0;
        set_filetime(last_write, c->time);
        return ERROR_SUCCESS;
    });
}

extern "C" LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD cch, LPDWORD,
                                 LPDWORD type, LPBYTE data, LPDWORD cb)
{
    KeyObj o;
    if (!key_lookup(key, &o)) return ERROR_INVALID_HANDLE;
    if (name == nullptr || cch == nullptr || (data != nullptr && cb == nullptr))
        return ERROR_INVALID_PARAMETER;
    if (!has_access(o, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    return with_hive(o.hive, false, [&](HiveState &st) -> LONG {
        RegKey *k = resolve(st, o);
        if (k == nullptr) return ERROR_KEY_DELETED;
        auto vals = sorted_values(k);
        if (index >= vals.size()) return ERROR_NO_MORE_ITEMS;
        RegValue *v = vals[index];
        // The name comes first: if it does not fit, type and data are left untouched. If only the
        // data does not fit, the name and type have already been given along with the needed size.
        LONG r = copy_name(v->name, name, cch);
        if (r != ERROR_SUCCESS) return r;
        if (type) *type = v->type;
        if (cb == nullptr) return ERROR_SUCCESS;
        DWORD need = (DWORD)v->data.size();
        if (data != nullptr) {
            if (*cb < need) {
                *cb = need;
                return ERROR_MORE_DATA;
            }
            if (need) memcpy(data, v->data.data(), need);
        }
        *cb = need;
        return ERROR_SUCCESS;
    });
}

extern "C" LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR cls, LPDWORD cch_cls, LPDWORD,
                                    LPDWORD subkeys, LPDWORD max_subkey_len, LPDWORD max_cls_len,
                                    LPDWORD values, LPDWORD max_value_name_len,
                                    LPDWORD max_value_len, LPDWORD security_len,
                                    PFILETIME last_write)
{
    KeyObj o;
    if (!key_lookup(key, &o)) return ERROR_INVALID_HANDLE;
    if (!has_access(o, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    return with_hive(o.hive, false, [&](HiveState &st) -> LONG {
        RegKey *k = resolve(st, o);
        if (k == nullptr) return ERROR_KEY_DELETED;
        // Name lengths leave out the NUL, so a buffer for copy_name needs one more. The data
        // length is in bytes and includes the stored NULs of strings.
        DWORD msk = 0, mvn = 0, mvl = 0;
        for (auto &c : k->children) msk = std::max(msk, (DWORD)c->name.size());
        for (auto &v : k->values) {
            mvn = std::max(mvn, (DWORD)v.name.size());
            mvl = std::max(mvl, (DWORD)v.data.size());
        }
        if (cls && cch_cls && *cch_cls > 0) cls[0] = '\0';
        if (cch_cls) *cch_cls = 0;
        if (subkeys) *subkeys = (DWORD)k->children.size();
        if (max_subkey_len) *max_subkey_len = msk;
        if (max_cls_len) *max_cls_len = 0;
        if (values) *values = (DWORD)k->values.size();
        if (max_value_name_len) *max_value_name_len = mvn;
        if (max_value_len) *max_value_len = mvl;
        if (security_len) *security_len = 0;
        set_filetime(last_write, k->time);
        return ERROR_SUCCESS;
    });
}

extern "C" LSTATUS RegCloseKey(HKEY key)
{
    Hive h;
    // The predefined roots have no slot to free, so closing them succeeds and changes nothing.
    if (predefined(key, &h)) return ERROR_SUCCESS;
    uintptr_t v = (uintptr_t)key;
    if (v <= kKeyBase || ((v - kKeyBase) & 3) != 0) return ERROR_INVALID_HANDLE;
    size_t slot = (v - kKeyBase) / 4 - 1;
    KeyObj *o = nullptr;
    {
        std::lock_guard<std::mutex> g(g_keys_lock);
        if (slot < g_keys.size()) {
            // Taken out of the table under the lock, so of two threads closing the same handle
            // only one gets the object and the other gets ERROR_INVALID_HANDLE. Calls already at
            // work are unaffected, as they hold a copy.
            o = g_keys[slot];
            g_keys[slot] = nullptr;
        }
    }
    if (o == nullptr) return ERROR_INVALID_HANDLE;
    delete o;
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegConnectRegistryA(LPCSTR machine, HKEY key, PHKEY result)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!local_machine_name(machine)) return ERROR_BAD_NETPATH;
    Hive h;
    if (!predefined(key, &h)) return ERROR_INVALID_HANDLE;
    // A root handle in a slot of its own, to be closed with RegCloseKey. No hive file is touched
    // here, so an unreadable hive shows up only on the first use.
    return key_new(KeyObj{h, {}, 0, KEY_ALL_ACCESS}, result);
}
