/*
** The test server's fault switch and statement log (tl_inject.h).
*/
#include "tools/testlisten/tl_inject.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace testlisten
{

namespace
{

/* Blanks collapsed to one, none at either end, ASCII folded. */
std::string collapsed(const std::string &t)
{
    // A blank is held back until the next visible character, so trailing blanks are never written,
    // and leading ones are dropped because out is still empty: "  SELECT  A " gives "select a".
    std::string out;
    bool blank = false;
    for (char c : t) {
        if (isspace((unsigned char)c)) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += (char)tolower((unsigned char)c);
    }
    return out;
}

/* A signed decimal number within [lo, hi]. */
bool number(const std::string &w, int64_t lo, int64_t hi, int64_t *out)
{
    // Twenty characters hold the longest 64-bit value, sign included. On false *out keeps its old
    // value, which callers trying an optional number rely on.
    if (w.empty() || w.size() > 20) return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    long long v = strtoll(w.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
    *out = v;
    return true;
}

} // namespace

std::string TlFaultSwitch::normal_text(const std::string &text)
{
    // Quoted texts are copied whole so that comment marks inside them do not start a comment. Each
    // comment leaves one blank, so that "select{x}1" becomes "select 1" and not "select1". The
    // final collapsed() also folds case and blanks inside the quotes, as it does for the patterns.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '\'' || c == '"') {
            /* a quoted text is kept, its quotes too */
            size_t j = i + 1;
            while (j < text.size() && text[j] != c) j++;
            // Without a closing quote j is the text's size: append stops at the end, and i then
            // passes it and ends the loop. A doubled quote reads as two quoted texts side by side,
            // with the same result.
            out.append(text, i, j + 1 - i);
            i = j + 1;
        } else if (c == '{') {
            size_t j = text.find('}', i);
            i = j == std::string::npos ? text.size() : j + 1;
            out += ' ';
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            size_t j = text.find('\n', i);
            i = j == std::string::npos ? text.size() : j + 1;
            out += ' ';
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            size_t j = text.find("*/", i + 2);
            i = j == std::string::npos ? text.size() : j + 2;
            out += ' ';
        } else {
            out += c;
            i++;
        }
    }
    return collapsed(out);
}

// Splits the line into words, then reads them by position with k as the next unread word. *out may
// be partly filled when this returns false, so the caller must discard it.
bool TlFaultSwitch::parse(const std::string &text, Line *out)
{
    std::vector<std::string> w;
    size_t i = 0;
    while (i < text.size() && isspace((unsigned char)text[i])) i++;
    if (i < text.size() && text[i] == '"') {
        std::string p;
        for (i++; i < text.size(); i++) {
            if (text[i] == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    p += '"';
                    i++;
                    continue;
                }
                break;
            }
            p += text[i];
        }
        if (i >= text.size()) return false;
        i++;
        w.push_back(p);
    }
    for (;;) {
        while (i < text.size() && isspace((unsigned char)text[i])) i++;
        if (i >= text.size()) break;
        size_t a = i;
        while (i < text.size() && !isspace((unsigned char)text[i])) i++;
        w.push_back(text.substr(a, i - a));
    }
    // Both forms below read w[1] without a further check.
    if (w.size() < 2) return false;
    *out = Line();
    out->text = text;
    auto upper = [](std::string s) {
        for (char &c : s) c = (char)toupper((unsigned char)c);
        return s;
    };
    size_t k = 1;
    int64_t v = 0;
    // The word is compared after unquoting and in any case, so a pattern that is just "lowrite" is
    // read as this form, even in quotes.
    if (upper(w[0]) == "LOWRITE") {
        /* LOWRITE BYTES CODE [COUNT] */
        out->lowrite = true;
        if (w.size() < 3 || !number(w[1], 0, INT32_MAX, &out->bytes) || !number(w[2], INT32_MIN, -1, &v)) return false;
        out->sqlcode = (int32_t)v;
        k = 3;
    } else {
        out->pattern = collapsed(w[0]);
        out->written = w[0];
        // An empty pattern would be found in every statement.
        if (out->pattern.empty()) return false;
        std::string step = upper(w[1]);
        if (step == "DROP") {
            out->drop = true;
            k = 2;
        } else if (step == "STALL") {
            out->stall = true;
            k = 2;
        } else {
            if (step == "PREPARE" || step == "FETCH" || step == "PUT") {
                out->step = step == "PREPARE" ? TlFaultStep::PREPARE
                            : step == "FETCH" ? TlFaultStep::FETCH : TlFaultStep::PUT;
                k = 2;
            }
            if (k >= w.size() || !number(w[k], -32768, -1, &v)) return false;
            out->sqlcode = (int32_t)v;
            k++;
            // The first number after the code is taken as ISAM when it fits 16 bits, so a small
            // COUNT needs an ISAM before it: "-201 5" means ISAM 5 and count 1, "-201 0 5" means
            // count 5.
            if (k < w.size() && number(w[k], -32768, 32767, &v)) {
                out->isam = (int32_t)v;
                k++;
            }
        }
    }
    /* [COUNT] [SKIP N]; any other word is an option this server does not
    ** know, and the line is not read */
    if (k < w.size() && isdigit((unsigned char)w[k][0])) {
        if (!number(w[k], 1, INT32_MAX, &out->count)) return false;
        k++;
    }
    if (k + 1 < w.size() && upper(w[k]) == "SKIP") {
        if (!number(w[k + 1], 0, INT32_MAX, &out->skip)) return false;
        k += 2;
    }
    // Words left over refuse the line, a SKIP without its number included.
    return k == w.size();
}

void TlFaultSwitch::reload()
{
    struct stat sb;
    if (stat(path_.c_str(), &sb) != 0) {
        // Forgetting the file's identity too makes it be read again when it reappears, even
        // unchanged.
        lines_.clear();
        ino_ = 0;
        mtime_ns_ = size_ = -1;
        return;
    }
    int64_t mt = (int64_t)sb.st_mtim.tv_sec * 1000000000LL + sb.st_mtim.tv_nsec;
    // An unchanged file keeps lines_ with the counts and skips already used up; any reread below
    // starts them afresh. A file renamed into place shows up by its inode even if time and size
    // agree.
    if ((uint64_t)sb.st_ino == ino_ && mt == mtime_ns_ && (int64_t)sb.st_size == size_) return;
    ino_ = (uint64_t)sb.st_ino;
    mtime_ns_ = mt;
    size_ = (int64_t)sb.st_size;
    lines_.clear();
    FILE *f = fopen(path_.c_str(), "r");
    if (f == nullptr) return;
    char buf[4096];
    int lineno = 0;
    while (fgets(buf, sizeof buf, f) != nullptr) {
        lineno++;
        std::string l = buf;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        size_t first = l.find_first_not_of(" \t");
        if (first == std::string::npos || l[first] == '#') continue;
        Line line;
        if (parse(l, &line)) lines_.push_back(line);
        else fprintf(stderr, "testlisten: fault switch %s line %d not read: %s\n", path_.c_str(), lineno, l.c_str());
    }
    fclose(f);
}

bool TlFaultSwitch::take(const std::string &normal, TlFaultStep step, TlFault *out)
{
    // Held over the reload and the countdown, so that two connections cannot both use up the same
    // last count.
    std::lock_guard<std::mutex> lock(mu_);
    reload();
    for (Line &l : lines_) {
        if (l.lowrite || l.count <= 0) continue;
        // DROP and STALL strike only at RUN; other lines strike at the step they name, RUN by
        // default.
        if (l.drop || l.stall ? step != TlFaultStep::RUN : l.step != step) continue;
        if (normal.find(l.pattern) == std::string::npos) continue;
        // With SKIP 2 and count 1, runs one and two pass, the third fails and the fourth passes.
        // Lines are tried in file order, and a run struck by an earlier line does not count
        // against later ones.
        if (l.skip > 0) {
            /* this matching run goes through; a later line may still strike */
            l.skip--;
            continue;
        }
        l.count--;
        out->drop = l.drop;
        out->stall = l.stall;
        out->pattern = l.written;
        out->sqlcode = l.sqlcode;
        out->isam = l.isam;
        out->line = l.text;
        return true;
    }
    return false;
}

bool TlFaultSwitch::take_lowrite(int64_t *bytes, int32_t *code)
{
    std::lock_guard<std::mutex> lock(mu_);
    reload();
    // These lines have no pattern: each call uses up a skip or a count of the first line that
    // still has one.
    for (Line &l : lines_) {
        if (!l.lowrite || l.count <= 0) continue;
        if (l.skip > 0) {
            l.skip--;
            continue;
        }
        l.count--;
        *bytes = l.bytes;
        *code = l.sqlcode;
        return true;
    }
    return false;
}

TlStatementLog::~TlStatementLog()
{
    if (f_ != nullptr) fclose(f_);
}

bool TlStatementLog::open(const std::string &path, std::string *reason)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Opening again replaces the earlier log. If the new file cannot be opened, f_ stays null and
    // record() drops its texts silently.
    if (f_ != nullptr) fclose(f_);
    f_ = fopen(path.c_str(), "a");
    if (f_ == nullptr) {
        *reason = strerror(errno);
        return false;
    }
    failed_ = false;
    return true;
}

std::string TlStatementLog::line(int32_t connection, const std::string &text)
{
    std::string out = std::to_string(connection) + "\t";
    out.reserve(out.size() + text.size() + 16);
    for (char c : text) {
        switch (c) {
        // Escaping the backslash itself keeps records reversible: a newline gives \n, while a
        // backslash followed by the letter n gives \\n.
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

void TlStatementLog::record(int32_t connection, const std::string &text)
{
    // The record is built before the lock is taken, so other connections wait only for the write.
    std::string l = line(connection, text) + "\n";
    std::lock_guard<std::mutex> lock(mu_);
    if (f_ == nullptr || failed_) return;
    if (fwrite(l.data(), 1, l.size(), f_) != l.size() || fflush(f_) != 0) {
        // Stays set until the next successful open(), which is what limits the report to one.
        failed_ = true;
        fprintf(stderr, "testlisten: the statement log could not be written: %s\n", strerror(errno));
    }
}

} // namespace testlisten
