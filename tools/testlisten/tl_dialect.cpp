/*
** The engines' dialect (tl_dialect.h): rewrite passes over a classified
** statement's tokens, the SQLite text they make with its map back to the
** client's text, and the SQL functions SQLite lacks.
*/
#include "tools/testlisten/tl_dialect.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cctype>
#include <cstdlib>

#include "tools/testlisten/tl_catalog.h"
#include "tools/testlisten/tl_sql.h"
#include "tools/testlisten/tl_types.h"

namespace testlisten
{

const char kTlArithmeticError[] = "testlisten arithmetic error ";

namespace
{

bool is_kind(const std::vector<TlToken> &t, size_t i, TlToken::Kind k) { return i < t.size() && t[i].kind == k; }

/* Words that end a FROM item rather than name its alias. */
bool clause_word(const std::string &w)
{
    static const char *words[] = {"where", "join", "order", "group", "inner", "left", "right", "outer", "cross",
                                  "having", "union", "on", "for", "into", "full", "natural", "set", "values",
                                  "limit", "intersect", "except", "select"};
    for (const char *x : words)
        if (w == x) return true;
    return false;
}

/* The SQLite text, piece by piece, with where each piece came from. */
struct Builder {
    std::string out;
    std::vector<TlSpan> *map;

    /* len bytes emitted for the client's bytes at pos (same length). */
    void exact(const std::string &text, size_t pos, size_t len)
    {
        if (len == 0) return;
        map->push_back({out.size(), pos, len, true});
        out += text;
    }
    /* Text that stands for what the client wrote at pos. */
    void other(const std::string &s, size_t pos)
    {
        if (s.empty()) return;
        map->push_back({out.size(), pos, s.size(), false});
        out += s;
    }
};

/* The token positions where a table's name stands: after FROM (and the
** commas of its list), JOIN, UPDATE, INTO, TABLE, and CREATE INDEX's ON;
** kAliasPlace where SQLite takes an alias after the name (FROM, JOIN,
** UPDATE). */
const char kTablePlace = 1, kAliasPlace = 2;
std::vector<char> table_places(const std::vector<TlToken> &t, int32_t type)
{
    std::vector<char> at(t.size() + 1, 0);
    bool index_on = type == TL_ST_CREATE_INDEX;
    for (size_t i = 0; i + 1 < t.size(); i++) {
        if (t[i].kind != TlToken::WORD || t[i].delimited) continue;
        const std::string &w = t[i].text;
        if (w == "on" && index_on) {
            at[i + 1] = kTablePlace;
            index_on = false;
            continue;
        }
        if (w != "from" && w != "join" && w != "update" && w != "into" && w != "table") continue;
        size_t j = i + 1;
        for (;;) {
            TlName n;
            if (!tl_name_at(t, j, &n)) break;
            at[j] = w == "from" || w == "join" || w == "update" ? kAliasPlace : kTablePlace;
            j = n.next;
            if (w != "from") break;
            if (tl_is_word(t, j, "as")) j++;
            if (is_kind(t, j, TlToken::WORD) && (t[j].delimited || !clause_word(t[j].text))) j++;
            if (!tl_is_punct(t, j, ",")) break;
            j++;
        }
    }
    return at;
}

const size_t kNoToken = (size_t)-1;

/* Words that join or start expressions: never an operand's edge. */
bool operator_word(const TlToken &k)
{
    static const char *words[] = {"and", "or", "not", "in", "is", "between", "like", "matches", "escape", "when",
                                  "then", "else", "select", "where", "by", "on", "set", "values", "from", "having",
                                  "as", "distinct", "unique", "all", "exists", "return", "first", "skip", "limit"};
    if (k.kind != TlToken::WORD || k.delimited) return false;
    for (const char *w : words)
        if (k.text == w) return true;
    return false;
}

/* Each '(' and ')' token's partner, and each CASE's and END's, found
** once per text (kNoToken: none). */
struct Partners {
    std::vector<size_t> at;

    explicit Partners(const std::vector<TlToken> &t) : at(t.size(), kNoToken)
    {
        std::vector<size_t> parens, cases;
        for (size_t k = 0; k < t.size(); k++) {
            if (tl_is_punct(t, k, "(")) parens.push_back(k);
            if (tl_is_punct(t, k, ")") && !parens.empty()) {
                at[k] = parens.back();
                at[parens.back()] = k;
                parens.pop_back();
            }
            if (tl_is_word(t, k, "case") && !t[k].delimited) cases.push_back(k);
            if (tl_is_word(t, k, "end") && !t[k].delimited && !cases.empty()) {
                at[k] = cases.back();
                at[cases.back()] = k;
                cases.pop_back();
            }
        }
    }
};

/* Whether the '-' or '+' at t[k] is a sign rather than an operator: it
** follows no operand. */
bool sign_at(const std::vector<TlToken> &t, size_t k)
{
    if (!tl_is_punct(t, k, "-") && !tl_is_punct(t, k, "+")) return false;
    if (k == 0) return true;
    const TlToken &p = t[k - 1];
    if (p.kind == TlToken::PUNCT) return p.text != ")";
    return operator_word(p);
}

/* The first token of the operand whose last token is t[e] (signs
** included); kNoToken when t[e] ends no operand. */
size_t operand_start(const std::vector<TlToken> &t, const Partners &p, size_t e)
{
    if (e >= t.size()) return kNoToken;
    size_t s = e;
    const TlToken &k = t[e];
    if (tl_is_punct(t, e, ")")) {
        s = p.at[e];
        if (s == kNoToken) return kNoToken;
        /* a function's name, maybe db[@server]: before it */
        if (s > 0 && t[s - 1].kind == TlToken::WORD && !t[s - 1].delimited && !operator_word(t[s - 1])) {
            s--;
            if (s >= 2 && tl_is_punct(t, s - 1, ":") && t[s - 2].kind == TlToken::WORD) s -= 2;
            if (s >= 2 && tl_is_punct(t, s - 1, "@") && t[s - 2].kind == TlToken::WORD) s -= 2;
        }
    } else if (tl_is_word(t, e, "end") && !k.delimited) {
        s = p.at[e];
        if (s == kNoToken) return kNoToken;
    } else if (k.kind == TlToken::NUMBER || k.kind == TlToken::STRING || k.kind == TlToken::MARKER ||
               k.kind == TlToken::QUOTED || (k.kind == TlToken::WORD && !operator_word(k))) {
        /* table.column, "owner".table.column */
        while (s >= 2 && tl_is_punct(t, s - 1, ".") &&
               (t[s - 2].kind == TlToken::WORD || t[s - 2].kind == TlToken::QUOTED))
            s -= 2;
    } else {
        return kNoToken;
    }
    while (s > 0 && sign_at(t, s - 1)) s--;
    return s;
}

/* The token after the operand that starts at t[i] (signs and '||' joined
** operands included); kNoToken when none starts there. */
size_t operand_end(const std::vector<TlToken> &t, const Partners &p, size_t i)
{
    for (;;) {
        while (i < t.size() && (tl_is_punct(t, i, "-") || tl_is_punct(t, i, "+") || tl_is_punct(t, i, "~"))) i++;
        if (i >= t.size()) return kNoToken;
        const TlToken &k = t[i];
        if (tl_is_punct(t, i, "(") || (tl_is_word(t, i, "case") && !k.delimited)) {
            i = p.at[i];
            if (i == kNoToken) return kNoToken;
            i++;
        } else if ((k.kind == TlToken::WORD && !operator_word(k)) || k.kind == TlToken::QUOTED) {
            /* db:function( and db@server:function( */
            if (k.kind == TlToken::WORD && tl_is_punct(t, i + 1, ":") && is_kind(t, i + 2, TlToken::WORD)) i += 2;
            else if (k.kind == TlToken::WORD && tl_is_punct(t, i + 1, "@") && is_kind(t, i + 2, TlToken::WORD) &&
                     tl_is_punct(t, i + 3, ":") && is_kind(t, i + 4, TlToken::WORD))
                i += 4;
            i++;
            if (tl_is_punct(t, i, "(")) {
                i = p.at[i];
                if (i == kNoToken) return kNoToken;
                i++;
            } else {
                while (tl_is_punct(t, i, ".") && is_kind(t, i + 1, TlToken::WORD)) i += 2;
            }
        } else if (k.kind == TlToken::NUMBER || k.kind == TlToken::STRING || k.kind == TlToken::MARKER) {
            i++;
        } else {
            return kNoToken;
        }
        if (!tl_is_punct(t, i, "||")) return i;
        i++;
    }
}

} // namespace

std::string tl_quoted(const std::string &s, char q)
{
    std::string r(1, q);
    for (char c : s) {
        r += c;
        if (c == q) r += c;
    }
    return r + q;
}

bool tl_name_at(const std::vector<TlToken> &t, size_t i, TlName *out)
{
    *out = TlName();
    out->first = i;
    if (!is_kind(t, i, TlToken::WORD)) {
        /* "owner".table without DELIMIDENT */
        if (is_kind(t, i, TlToken::QUOTED) && tl_is_punct(t, i + 1, ".") && is_kind(t, i + 2, TlToken::WORD)) {
            out->owner = t[i].text;
            out->name = t[i + 2].text;
            out->name_tok = i + 2;
            out->next = i + 3;
            return true;
        }
        return false;
    }
    size_t j = i;
    if (!t[j].delimited && tl_is_punct(t, j + 1, ":")) {
        out->db = t[j].text;
        j += 2;
    } else if (!t[j].delimited && tl_is_punct(t, j + 1, "@") && is_kind(t, j + 2, TlToken::WORD) &&
               tl_is_punct(t, j + 3, ":")) {
        out->db = t[j].text;
        out->server = t[j + 2].text;
        j += 4;
    }
    if ((is_kind(t, j, TlToken::QUOTED) || is_kind(t, j, TlToken::WORD)) && tl_is_punct(t, j + 1, ".") &&
        is_kind(t, j + 2, TlToken::WORD)) {
        out->owner = t[j].text;
        j += 2;
    }
    if (!is_kind(t, j, TlToken::WORD)) return false;
    out->name = t[j].text;
    out->name_tok = j;
    out->next = j + 1;
    return true;
}

std::string tl_name_schema(sqlite3 *db, const TlName &n)
{
    if (!n.db.empty() && db != nullptr && sqlite3_db_filename(db, n.db.c_str()) != nullptr) return n.db;
    return "main";
}

TlError tl_dialect_rewrite(const std::string &text, const TlDialect &d, TlStatementText *st)
{
    if (st->type == TL_ST_CREATE_TABLE && !st->sql.empty()) return TlError();
    const std::vector<TlToken> &t = st->tokens;
    size_t n = t.size();
    std::vector<bool> set(n, false);
    std::vector<std::string> repl(n), before(n);
    std::string tail;
    for (const auto &[i, s] : st->replace)
        if (i < n) {
            set[i] = true;
            repl[i] = s;
        }
    st->attach.clear();

    /* A database (and server) prefix: dropped for the current database,
    ** the attached database's schema name for another. */
    auto prefix = [&](const TlName &nm, bool function) -> TlError {
        if (!nm.server.empty() && strcasecmp(nm.server.c_str(), d.server.c_str()) != 0) {
            TlError e = tl_error(-554, "testlisten serves only @" + d.server);
            e.offset = (int32_t)t[nm.first].pos;
            return e;
        }
        size_t end = nm.owner.empty() ? nm.name_tok : nm.name_tok - 2;
        if (!nm.db.empty()) {
            std::string folded;
            if (!TlDataDir::fold_name(nm.db, &folded)) {
                TlError e = tl_error(-354, nm.db);
                e.offset = (int32_t)t[nm.first].pos;
                return e;
            }
            for (size_t k = nm.first; k < end; k++) {
                set[k] = true;
                repl[k].clear();
            }
            if (!function && folded != d.dbname) {
                repl[nm.first] = tl_quoted(folded, '"') + ".";
                if (std::find(st->attach.begin(), st->attach.end(), folded) == st->attach.end())
                    st->attach.push_back(folded);
            }
        }
        /* the owner: the name that follows stands for its table (below) */
        if (!nm.owner.empty())
            for (size_t k = end; k < nm.name_tok; k++) {
                set[k] = true;
                repl[k].clear();
            }
        return TlError();
    };

    /* A table's owner: looked up in the connection's database and in those
    ** attached already (the others once they are); another owner's table
    ** of an ANSI database is written as SQLite holds it, with its name as
    ** the alias where one may follow and none does, so that name.column
    ** still reads. */
    st->stored.clear();
    auto owned = [&](const TlName &nm, bool alias_place) -> TlError {
        if (d.db == nullptr || st->type == TL_ST_CREATE_TABLE) return TlError();
        std::string schema = "main", folded;
        if (!nm.db.empty() && TlDataDir::fold_name(nm.db, &folded) && folded != d.dbname) {
            if (sqlite3_db_filename(d.db, folded.c_str()) == nullptr) return TlError();
            schema = folded;
        }
        std::string stored;
        TlError e = tl_catalog_stored_name(d.db, schema, nm.owner, d.user, nm.name, &stored);
        if (e.sqlcode != 0) {
            e.offset = (int32_t)t[nm.first].pos;
            return e;
        }
        if (stored == nm.name) return TlError();
        st->stored[nm.name_tok] = stored;
        set[nm.name_tok] = true;
        repl[nm.name_tok] = tl_quoted(stored, '"');
        size_t j = nm.next;
        bool aliased = tl_is_word(t, j, "as") || (is_kind(t, j, TlToken::WORD) && (t[j].delimited || !clause_word(t[j].text)));
        if (alias_place && !aliased) repl[nm.name_tok] += " as " + tl_quoted(nm.name, '"');
        return TlError();
    };

    std::vector<char> places = table_places(t, st->type);
    for (size_t i = 0; i < n; i++) {
        TlName nm;
        if (places[i] && tl_name_at(t, i, &nm)) {
            TlError e = prefix(nm, false);
            if (e.sqlcode == 0) e = owned(nm, places[i] == kAliasPlace);
            if (e.sqlcode != 0) return e;
        } else if (is_kind(t, i, TlToken::WORD) && !t[i].delimited && (i == 0 || !tl_is_punct(t, i - 1, ".")) &&
                   tl_name_at(t, i, &nm) && !nm.db.empty() && nm.owner.empty() && tl_is_punct(t, nm.next, "(")) {
            /* db:function(...) */
            TlError e = prefix(nm, true);
            if (e.sqlcode != 0) return e;
        }
    }

    /* SELECT FIRST n and SELECT UNIQUE. */
    for (size_t i = 0; i < n; i++) {
        if (!tl_is_word(t, i, "select") || t[i].delimited) continue;
        size_t j = i + 1;
        std::string limit;
        if (tl_is_word(t, j, "first") && is_kind(t, j + 1, TlToken::NUMBER) &&
            t[j + 1].text.find_first_not_of("0123456789") == std::string::npos) {
            limit = t[j + 1].text;
            set[j] = set[j + 1] = true;
            repl[j].clear();
            repl[j + 1].clear();
            j += 2;
        }
        if (tl_is_word(t, j, "unique") && !t[j].delimited) {
            set[j] = true;
            repl[j] = "distinct";
        }
        if (limit.empty()) continue;
        size_t k = j;
        int depth = 0;
        for (; k < n; k++) {
            if (tl_is_punct(t, k, "(")) depth++;
            if (tl_is_punct(t, k, ")")) {
                if (depth == 0) break;
                depth--;
            }
            if (depth == 0 && (tl_is_word(t, k, "union") || tl_is_word(t, k, "intersect") || tl_is_word(t, k, "except")))
                break;
        }
        if (k < n) before[k] += " limit " + limit + " ";
        else tail += " limit " + limit;
    }

    /* '/' is this system's quotient (tl_div below), not SQLite's
    ** truncating one between integers: "a * b / c" becomes
    ** "tl_div(a * b, c)", the left operand being the run of '*', '/', '%'
    ** and '||' operands before it (they bind as tightly, from the left),
    ** the right one the operand after it. An operand this reading does not
    ** find leaves the '/' to SQLite with its left side made a double. */
    std::vector<std::string> after(n);
    Partners partners(t);
    /* the left operand's first token of each '/' rewritten: the next '/'
    ** of the same run starts there too (read once, not again per '/') */
    std::vector<size_t> run_start(n, kNoToken);
    for (size_t i = 0; i < n; i++) {
        if (set[i] || !tl_is_punct(t, i, "/")) continue;
        size_t s = i > 0 ? operand_start(t, partners, i - 1) : kNoToken;
        while (s != kNoToken && s >= 2 &&
               (tl_is_punct(t, s - 1, "*") || tl_is_punct(t, s - 1, "/") || tl_is_punct(t, s - 1, "%") ||
                tl_is_punct(t, s - 1, "||"))) {
            if (run_start[s - 1] != kNoToken) {
                s = run_start[s - 1];
                break;
            }
            s = operand_start(t, partners, s - 2);
        }
        size_t e = operand_end(t, partners, i + 1);
        if (s == kNoToken || e == kNoToken) {
            before[i] += " * 1.0 ";
            continue;
        }
        before[s] += "tl_div(";
        run_start[i] = s;
        set[i] = true;
        repl[i] = ",";
        after[e - 1] += ")";
    }

    /* CREATE INDEX: DISTINCT is UNIQUE, CLUSTER and the storage clauses
    ** after the column list are recorded nowhere and dropped. */
    if (st->type == TL_ST_CREATE_INDEX) {
        for (size_t i = 1; i < n && !tl_is_word(t, i, "index"); i++) {
            if (tl_is_word(t, i, "distinct")) {
                set[i] = true;
                repl[i] = "unique";
            } else if (tl_is_word(t, i, "cluster")) {
                set[i] = true;
                repl[i].clear();
            }
        }
        size_t i = 0;
        while (i < n && !tl_is_punct(t, i, "(")) i++;
        int depth = 0;
        for (; i < n; i++) {
            if (tl_is_punct(t, i, "(")) depth++;
            if (tl_is_punct(t, i, ")") && --depth == 0) break;
        }
        for (size_t k = i + 1; k < n; k++) {
            set[k] = true;
            repl[k].clear();
        }
    }

    st->map.clear();
    Builder b{"", &st->map};
    /* The blanks before a token go out with the token's text: several
    ** blanks around dropped tokens become one, a comment one blank. */
    size_t at = n > 0 ? t[0].pos : 0, gap_at = 0;
    bool pending = false, clean = true;
    for (size_t i = 0; i < n; i++) {
        if (i > 0 && t[i].pos > at) {
            if (!pending) gap_at = at;
            for (size_t q = at; q < t[i].pos; q++)
                if (!isspace((unsigned char)text[q])) clean = false;
            pending = true;
        }
        std::string piece;
        bool exact = false;
        if (set[i]) piece = repl[i];
        else if (t[i].kind == TlToken::WORD && t[i].delimited) piece = tl_quoted(t[i].text, '"');
        else if (t[i].kind == TlToken::WORD) piece = t[i].text, exact = true;
        else if (t[i].kind == TlToken::QUOTED) piece = tl_quoted(t[i].text, '\'');
        else piece = text.substr(t[i].pos, t[i].len), exact = true;
        at = t[i].pos + t[i].len;
        if (piece.empty() && before[i].empty() && after[i].empty()) {
            clean = false;
            continue;
        }
        if (pending) {
            if (clean) b.exact(text.substr(gap_at, t[i].pos - gap_at), gap_at, t[i].pos - gap_at);
            else b.other(" ", gap_at);
        }
        pending = false;
        clean = true;
        b.other(before[i], t[i].pos);
        if (exact) b.exact(piece, t[i].pos, t[i].len);
        else b.other(piece, t[i].pos);
        b.other(after[i], t[i].pos + t[i].len);
    }
    b.other(tail, text.size());
    st->sql = std::move(b.out);
    return TlError();
}

int32_t tl_client_offset(const TlStatementText &st, int32_t sql_offset)
{
    if (sql_offset < 0 || st.map.empty()) return 0;
    size_t off = (size_t)sql_offset;
    auto it = std::upper_bound(st.map.begin(), st.map.end(), off,
                               [](size_t o, const TlSpan &s) { return o < s.sql_pos; });
    if (it == st.map.begin()) return 0;
    --it;
    if (off >= it->sql_pos + it->len) return (int32_t)(it->client_pos + (it->exact ? it->len : 0));
    return (int32_t)(it->exact ? it->client_pos + (off - it->sql_pos) : it->client_pos);
}

namespace
{

void fn_nvl(sqlite3_context *c, int, sqlite3_value **v)
{
    sqlite3_result_value(c, sqlite3_value_type(v[0]) == SQLITE_NULL ? v[1] : v[0]);
}

/* Exact truncation of a DECIMAL text to places digits after the point
** (negative: zeros before it); false when the text is no plain number. */
bool trunc_text(const std::string &s, int64_t places, std::string *out)
{
    size_t i = 0;
    std::string sign;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) sign = s[i++] == '-' ? "-" : "";
    size_t dot = s.find('.', i);
    std::string whole = s.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (whole.empty() && frac.empty()) return false;
    for (char c : whole + frac)
        if (!isdigit((unsigned char)c)) return false;
    /* g++ 12 -Wrestrict, a false report: the string's own assign of a one-byte literal is reported as an
    ** overlapping copy of more than 2^63 bytes (char_traits' copy, inlined). */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    if (whole.empty()) whole = "0";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    if (places >= 0) {
        if ((int64_t)frac.size() > places) frac.resize((size_t)places);
    } else {
        frac.clear();
        size_t zeros = (size_t)std::min<int64_t>(-places, (int64_t)whole.size());
        for (size_t k = whole.size() - zeros; k < whole.size(); k++) whole[k] = '0';
    }
    if (whole.find_first_not_of('0') == std::string::npos && frac.find_first_not_of('0') == std::string::npos)
        sign.clear();
    *out = sign + whole + (frac.empty() ? "" : "." + frac);
    return true;
}

void fn_trunc(sqlite3_context *c, int argc, sqlite3_value **v)
{
    int64_t places = argc > 1 ? sqlite3_value_int64(v[1]) : 0;
    if (places > 64) places = 64;
    if (places < -64) places = -64;
    switch (sqlite3_value_type(v[0])) {
    case SQLITE_NULL: sqlite3_result_null(c); return;
    case SQLITE_INTEGER: {
        int64_t x = sqlite3_value_int64(v[0]);
        if (places < 0) {
            if (places < -18) {
                x = 0;
            } else {
                int64_t p = 1;
                for (int64_t k = 0; k < -places; k++) p *= 10;
                x -= x % p;
            }
        }
        sqlite3_result_int64(c, x);
        return;
    }
    case SQLITE_TEXT: {
        std::string s((const char *)sqlite3_value_text(v[0]), (size_t)sqlite3_value_bytes(v[0])), out;
        if (trunc_text(s, places, &out)) {
            /* a whole number is an INTEGER again, so that it compares
            ** with numbers and parameters as one */
            errno = 0;
            char *end = nullptr;
            long long x = out.find('.') == std::string::npos ? strtoll(out.c_str(), &end, 10) : 0;
            if (end != nullptr && *end == '\0' && errno == 0) sqlite3_result_int64(c, x);
            else sqlite3_result_text(c, out.c_str(), (int)out.size(), SQLITE_TRANSIENT);
            return;
        }
        break;
    }
    default: break;
    }
    double x = sqlite3_value_double(v[0]), f = std::pow(10.0, (double)places);
    sqlite3_result_double(c, std::trunc(x * f) / f);
}

/* An arithmetic failure as SQLite's error: the text tl_error_from_sqlite
** reads the code from. */
void arithmetic_error(sqlite3_context *c, int32_t code)
{
    std::string m = kTlArithmeticError + std::to_string(code);
    sqlite3_result_error(c, m.c_str(), -1);
}

/* MOD(a, m) as this system computes it: NULL with a NULL operand, a zero
** modulus -1202 as a zero divisor is. */
void fn_mod(sqlite3_context *c, int, sqlite3_value **v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL) {
        sqlite3_result_null(c);
        return;
    }
    if (sqlite3_value_numeric_type(v[0]) == SQLITE_INTEGER && sqlite3_value_numeric_type(v[1]) == SQLITE_INTEGER) {
        int64_t a = sqlite3_value_int64(v[0]), m = sqlite3_value_int64(v[1]);
        if (m == 0) arithmetic_error(c, -1202);
        else if (m == -1) sqlite3_result_int64(c, 0);
        else sqlite3_result_int64(c, a % m);
        return;
    }
    double m = sqlite3_value_double(v[1]);
    if (m == 0) arithmetic_error(c, -1202);
    else sqlite3_result_double(c, std::fmod(sqlite3_value_double(v[0]), m));
}

/* A stored number as decimal text: integers and DECIMAL texts; false for
** anything else. */
bool decimal_of(sqlite3_value *v, dec_t *out)
{
    std::string s;
    if (sqlite3_value_type(v) == SQLITE_INTEGER) s = std::to_string(sqlite3_value_int64(v));
    else if (sqlite3_value_type(v) == SQLITE_TEXT) s.assign((const char *)sqlite3_value_text(v), (size_t)sqlite3_value_bytes(v));
    else return false;
    return tl_dec_from_text(s, out) == 0;
}

/* a / b as this system divides: integers and DECIMALs exactly (the
** client library's decimal division, 16 pairs of digits), a REAL
** operand in doubles; a zero divisor -1202. An exact integer quotient is
** an INTEGER; another quotient a double holds to SQLite's 15 printed
** digits is a REAL, so that it compares with numbers as one; a longer one
** is its decimal text, whole. */
void fn_div(sqlite3_context *c, int, sqlite3_value **v)
{
    int ta = sqlite3_value_type(v[0]), tb = sqlite3_value_type(v[1]);
    if (ta == SQLITE_NULL || tb == SQLITE_NULL) {
        sqlite3_result_null(c);
        return;
    }
    if (ta == SQLITE_INTEGER && tb == SQLITE_INTEGER) {
        int64_t a = sqlite3_value_int64(v[0]), b = sqlite3_value_int64(v[1]);
        if (b == 0) return arithmetic_error(c, -1202);
        if (!(a == INT64_MIN && b == -1) && a % b == 0) {
            sqlite3_result_int64(c, a / b);
            return;
        }
    }
    dec_t a, b, q;
    if (ta == SQLITE_FLOAT || tb == SQLITE_FLOAT || !decimal_of(v[0], &a) || !decimal_of(v[1], &b)) {
        double y = sqlite3_value_double(v[1]);
        if (y == 0) return arithmetic_error(c, -1202);
        sqlite3_result_double(c, sqlite3_value_double(v[0]) / y);
        return;
    }
    int32_t rc = dec_div(&a, &b, &q);
    if (rc != 0) return arithmetic_error(c, rc);
    std::string text = tl_dec_to_text(q, -1);
    size_t digits = 0;
    bool leading = true;
    for (char ch : text) {
        if (!isdigit((unsigned char)ch)) continue;
        if (leading && ch == '0') continue;
        leading = false;
        digits++;
    }
    /* trailing zeros of the fraction count for nothing */
    if (text.find('.') != std::string::npos)
        for (size_t k = text.size(); k > 0 && text[k - 1] == '0'; k--) digits--;
    if (digits <= 15) sqlite3_result_double(c, strtod(text.c_str(), nullptr));
    else sqlite3_result_text(c, text.c_str(), (int)text.size(), SQLITE_TRANSIENT);
}

void fn_bitval(sqlite3_context *c, int, sqlite3_value **v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL) {
        sqlite3_result_null(c);
        return;
    }
    sqlite3_result_int(c, (sqlite3_value_int64(v[0]) & sqlite3_value_int64(v[1])) != 0 ? 1 : 0);
}

} // namespace

void tl_dialect_functions(sqlite3 *db)
{
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function(db, "nvl", 2, flags, nullptr, fn_nvl, nullptr, nullptr);
    sqlite3_create_function(db, "trunc", 1, flags, nullptr, fn_trunc, nullptr, nullptr);
    sqlite3_create_function(db, "trunc", 2, flags, nullptr, fn_trunc, nullptr, nullptr);
    sqlite3_create_function(db, "mod", 2, flags, nullptr, fn_mod, nullptr, nullptr);
    sqlite3_create_function(db, "bitval", 2, flags, nullptr, fn_bitval, nullptr, nullptr);
    sqlite3_create_function(db, "tl_div", 2, flags, nullptr, fn_div, nullptr, nullptr);
}

} // namespace testlisten
