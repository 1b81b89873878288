/*
** Statement texts for the test server (tl_translate.h): tokens, statement
** types, CREATE TABLE's column types, the types of select-list items and
** markers.
*/
#include "tools/testlisten/tl_translate.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "tools/testlisten/tl_catalog.h"
#include "tools/testlisten/tl_coll.h"
#include "tools/testlisten/tl_dialect.h"
#include "tools/testlisten/tl_sql.h"

namespace testlisten
{

// The bounds check lets callers probe past the end of the tokens without a test of their own. w
// has to be lower case, because tokenize folds plain words, and a delimited identifier never
// matches, so a column called "where" in quotes is not taken for the keyword.
bool tl_is_word(const std::vector<TlToken> &t, size_t i, const char *w)
{
    return i < t.size() && t[i].kind == TlToken::WORD && !t[i].delimited && t[i].text == w;
}

// Compares the whole text, so "<" does not match a "<=" token. As with tl_is_word, an index past
// the end is simply no match.
bool tl_is_punct(const std::vector<TlToken> &t, size_t i, const char *p)
{
    return i < t.size() && t[i].kind == TlToken::PUNCT && t[i].text == p;
}

namespace
{

bool word_char(char c) { return isalnum((unsigned char)c) || c == '_' || c == '$'; }

// Appends to *out without clearing it, and returns false for a string or comment that is never
// closed. Each token keeps its pos and len in t, quotes included; sqlite_text, span and the error
// offsets rely on those positions, so the tokens are usable only together with the text they came
// from.
bool tokenize(const std::string &t, bool delimident, std::vector<TlToken> *out, bool comments = true)
{
    size_t i = 0, n = t.size();
    while (i < n) {
        char c = t[i];
        if (isspace((unsigned char)c)) {
            i++;
            continue;
        }
        if (!comments) {
            /* a value's text: braces are punctuation, nothing is a comment */
        } else if (c == '-' && i + 1 < n && t[i + 1] == '-') {
            while (i < n && t[i] != '\n') i++;
            continue;
        } else if (c == '/' && i + 1 < n && t[i + 1] == '*') {
            size_t e = t.find("*/", i + 2);
            if (e == std::string::npos) return false;
            i = e + 2;
            continue;
        } else if (c == '{') {
            size_t e = t.find('}', i + 1);
            if (e == std::string::npos) return false;
            i = e + 1;
            continue;
        }
        TlToken k{TlToken::PUNCT, "", i, 1};
        if (c == '\'' || c == '"') {
            std::string s;
            size_t j = i + 1;
            for (;;) {
                if (j >= n) return false;
                if (t[j] == c) {
                    // A doubled quote stands for one quote inside the text: 'it''s' gives a text
                    // of 4 characters but a len of 7, since len also counts the outer quotes and
                    // both inner ones.
                    if (j + 1 < n && t[j + 1] == c) {
                        s += c;
                        j += 2;
                        continue;
                    }
                    break;
                }
                s += t[j++];
            }
            k.kind = c == '\'' ? TlToken::STRING : TlToken::QUOTED;
            // With delimident, double quotes make a name whose case is kept. Without it the token
            // stays QUOTED, which sqlite_text and token_sql write as a string in single quotes.
            if (c == '"' && delimident) {
                k.kind = TlToken::WORD;
                k.delimited = true;
            }
            k.text = s;
            k.len = j + 1 - i;
            i = j + 1;
        } else if (isdigit((unsigned char)c) || (c == '.' && i + 1 < n && isdigit((unsigned char)t[i + 1]))) {
            size_t j = i;
            while (j < n && isdigit((unsigned char)t[j])) j++;
            if (j < n && t[j] == '.') {
                j++;
                while (j < n && isdigit((unsigned char)t[j])) j++;
            }
            if (j < n && (t[j] == 'e' || t[j] == 'E')) {
                // The exponent is taken only when a digit follows, with or without a sign: 1e5 and
                // 1e-5 are one number, while 12e becomes the number 12 and the word e. A sign
                // before the number is a token of its own, which literal and Typer put together
                // again.
                size_t e = j + 1;
                if (e < n && (t[e] == '+' || t[e] == '-')) e++;
                if (e < n && isdigit((unsigned char)t[e])) {
                    j = e;
                    while (j < n && isdigit((unsigned char)t[j])) j++;
                }
            }
            k.kind = TlToken::NUMBER;
            k.text = t.substr(i, j - i);
            k.len = j - i;
            i = j;
        } else if (isalpha((unsigned char)c) || c == '_' || (unsigned char)c >= 0x80) {
            // Bytes from 0x80 up count as letters, so names in a multi-byte encoding stay in one
            // token. Digits and '$' may continue a word but not start one.
            size_t j = i;
            while (j < n && (word_char(t[j]) || (unsigned char)t[j] >= 0x80)) j++;
            k.kind = TlToken::WORD;
            for (size_t q = i; q < j; q++) k.text += (char)tolower((unsigned char)t[q]);
            k.len = j - i;
            i = j;
        } else if (c == '?') {
            k.kind = TlToken::MARKER;
            k.text = "?";
            i++;
        } else {
            // What fits no earlier case becomes punctuation of one character, or of two when the
            // pair is in this list. So no character makes tokenize fail; the statement's reader
            // refuses what it does not expect.
            static const char *two[] = {"<=", ">=", "<>", "!=", "||", "::", "=="};
            k.text = std::string(1, c);
            for (const char *p : two)
                if (i + 1 < n && t[i] == p[0] && t[i + 1] == p[1]) k.text = p;
            k.len = k.text.size();
            i += k.len;
        }
        out->push_back(k);
    }
    return true;
}


/* The text of tokens [a, b) as the client wrote them. */
std::string span(const std::string &text, const std::vector<TlToken> &t, size_t a, size_t b)
{
    // An empty range, or one starting past the last token, gives an empty text; b itself must not
    // pass the number of tokens.
    if (a >= b || a >= t.size()) return "";
    size_t end = t[b - 1].pos + t[b - 1].len;
    return text.substr(t[a].pos, end - t[a].pos);
}

/* The SQLite text of tokens [a, b): words folded, delimited identifiers
** in double quotes, double-quoted texts as strings. */
std::string sqlite_text(const std::string &text, const std::vector<TlToken> &t, size_t a, size_t b)
{
    std::string out;
    size_t at = a < t.size() ? t[a].pos : text.size();
    for (size_t i = a; i < b && i < t.size(); i++) {
        // What lies between two tokens, such as blanks and line ends, is copied as written; at
        // holds the end of the previous token. It starts at the first token's pos, so nothing in
        // front of the range gets in.
        out += text.substr(at, t[i].pos - at);
        if (t[i].kind == TlToken::WORD && t[i].delimited) {
            out += tl_quoted(t[i].text, '"');
        } else if (t[i].kind == TlToken::WORD) {
            out += t[i].text;
        } else if (t[i].kind == TlToken::QUOTED) {
            out += tl_quoted(t[i].text, '\'');
        } else {
            out += text.substr(t[i].pos, t[i].len);
        }
        at = t[i].pos + t[i].len;
    }
    return out;
}

/* A column type at t[*i]: 0 and *out, or the error. */
TlError column_type(const std::vector<TlToken> &t, size_t *i, bool ansi, TlType *out)
{
    // On success *i stands just past the type. On an error it may already have moved, so a caller
    // that wants to report the place keeps its own index, as column_head does.
    if (*i >= t.size() || t[*i].kind != TlToken::WORD) return tl_error(-201);
    std::string w = t[(*i)++].text;
    *out = TlType();
    // Reads an optional "(a)" or "(a, b)". Without parentheses it returns true with both numbers
    // at -1 and *i where it was, so below -1 means "not written"; on a malformed list it returns
    // false and *i also stays.
    auto two_numbers = [&](int64_t *a, int64_t *b) {
        *a = -1;
        *b = -1;
        if (!tl_is_punct(t, *i, "(")) return true;
        size_t j = *i + 1;
        if (j >= t.size() || t[j].kind != TlToken::NUMBER) return false;
        *a = strtoll(t[j].text.c_str(), nullptr, 10);
        j++;
        if (tl_is_punct(t, j, ",")) {
            if (j + 1 >= t.size() || t[j + 1].kind != TlToken::NUMBER) return false;
            *b = strtoll(t[j + 1].text.c_str(), nullptr, 10);
            j += 2;
        }
        if (!tl_is_punct(t, j, ")")) return false;
        *i = j + 1;
        return true;
    };
    int64_t a = -1, b = -1;
    if (w == "character" && tl_is_word(t, *i, "varying")) {
        (*i)++;
        w = "varchar";
    }
    if (w == "double" && tl_is_word(t, *i, "precision")) {
        (*i)++;
        w = "float";
    }
    if (w == "char" || w == "character" || w == "nchar") {
        // A second number is refused. CHAR without a length is CHAR(1).
        if (!two_numbers(&a, &b) || b != -1) return tl_error(-201);
        if (a == -1) a = 1;
        if (a < 1 || a > 32767) return tl_error(-201);
        out->type = w == "nchar" ? TL_NCHAR : TL_CHAR;
        out->length = (int32_t)a;
    } else if (w == "varchar" || w == "nvarchar") {
        // The length must be written here: without it a is still -1 and fails the range test.
        if (!two_numbers(&a, &b) || a < 1 || a > 255) return tl_error(-201);
        if (b == -1) b = 0;
        if (b < 0 || b > a) return tl_error(-201);
        out->type = w == "nvarchar" ? TL_NVARCHAR : TL_VARCHAR;
        // Two values share the length word: the second number in the high byte, the maximum in the
        // low one. VARCHAR(20, 5) gives 5 * 256 + 20 = 1300, which is why text_length masks with
        // 0xFF to get 20 back.
        out->length = (int32_t)((b << 8) | a);
    } else if (w == "lvarchar") {
        if (!two_numbers(&a, &b) || b != -1) return tl_error(-201);
        if (a == -1) a = 2048;
        if (a < 1 || a > TL_LVARCHAR_MAX) return tl_error(-201);
        out->type = TL_LVARCHAR;
        out->length = (int32_t)a;
    } else if (w == "serial" || w == "serial8" || w == "bigserial") {
        /* the start (n) is read by CREATE TABLE */
        *out = w == "serial" ? TlType{TL_SERIAL, 4, false}
               : w == "serial8" ? TlType{TL_SERIAL8, 10, false} : TlType{TL_BIGSERIAL, 8, false};
    } else if (w == "smallint") {
        *out = {TL_SMALLINT, 2, false};
    } else if (w == "integer" || w == "int") {
        *out = {TL_INTEGER, 4, false};
    } else if (w == "int8") {
        *out = {TL_INT8, 10, false};
    } else if (w == "bigint") {
        *out = {TL_BIGINT, 8, false};
    } else if (w == "date") {
        *out = {TL_DATE, 4, false};
    } else if (w == "float") {
        // FLOAT(n) is accepted so that the parentheses are read past; the number changes nothing
        // in the type.
        if (!two_numbers(&a, &b)) return tl_error(-201);
        *out = {TL_FLOAT, 8, false};
    } else if (w == "smallfloat" || w == "real") {
        *out = {TL_SMALLFLOAT, 4, false};
    } else if (w == "decimal" || w == "dec" || w == "numeric" || w == "money") {
        bool money = w == "money";
        if (!two_numbers(&a, &b)) return tl_error(-201);
        if (a == -1) a = 16;
        if (a < 1 || a > 32) return tl_error(-201);
        // 255 is the scale recorded when none was written and none is implied, and the one value
        // the next test lets pass above the precision. MONEY gets 2 instead when its precision has
        // room for it, and an ANSI database gives plain DECIMAL the scale 0.
        if (b == -1) b = money ? (a >= 2 ? 2 : 255) : (ansi ? 0 : 255);
        if (b != 255 && (b < 0 || b > a)) return tl_error(-201);
        out->type = money ? TL_MONEY : TL_DECIMAL;
        // Precision in the high byte, scale in the low one: DECIMAL(10, 2) gives 10 * 256 + 2 =
        // 2562, plain DECIMAL outside ANSI mode 16 * 256 + 255 = 4351.
        out->length = (int32_t)((a << 8) | b);
    } else if (w == "boolean") {
        *out = {TL_BOOLEAN, 1, false};
    } else if (w == "blob" || w == "clob") {
        /* the length word is the handle's size */
        *out = {w == "blob" ? TL_SBLOB : TL_SCLOB, 72, false};
    } else if (w == "byte" || w == "text") {
        /* the length word is the descriptor's size */
        *out = {w == "byte" ? TL_BYTE : TL_TEXT, 56, false};
    } else if (w == "datetime" || w == "interval") {
        /* start [(n)] TO end [(p)] */
        static const char *names[] = {"year", "", "month", "", "day", "", "hour", "", "minute", "", "second"};
        // A field's code is its index in names: year 0, month 2, day 4, hour 6, minute 8, second
        // 10. The loop steps by two, so the filler entries at odd places are not compared.
        // FRACTION is 12; anything else is -1, tested once both ends are read.
        auto code_of = [&](const std::string &word) {
            for (int c = 0; c <= 10; c += 2)
                if (word == names[c]) return c;
            return word == "fraction" ? 12 : -1;
        };
        bool dt = w == "datetime";
        if (*i >= t.size() || t[*i].kind != TlToken::WORD) return tl_error(-201);
        int32_t start = code_of(t[(*i)++].text);
        int64_t n = -1, dummy = -1;
        // Only an INTERVAL may give digits to its first field. For a DATETIME the "(" is left in
        // place, and the test for TO refuses it.
        if (!dt && tl_is_punct(t, *i, "(") && (!two_numbers(&n, &dummy) || dummy != -1)) return tl_error(-201);
        if (!tl_is_word(t, *i, "to") || *i + 1 >= t.size()) return tl_error(-201);
        (*i)++;
        int32_t end = code_of(t[(*i)++].text);
        int64_t p = -1;
        if (tl_is_punct(t, *i, "(") && (!two_numbers(&p, &dummy) || dummy != -1)) return tl_error(-201);
        if (start < 0 || end < 0) return tl_error(-201);
        // An end of FRACTION carries its number of digits: FRACTION(5) becomes 15 and a bare
        // FRACTION 13, so codes above 15 are out of range.
        if (end == 12) end = 10 + (p <= 0 ? 3 : (int32_t)p);
        if (end > 15) return tl_error(-201);
        if (start == 12) start = 12;
        // The digits of the first field: 4 for a year and 2 for the others, unless an INTERVAL
        // names its own count. A start of FRACTION adds none, as its digits come from the end code
        // alone.
        int32_t width = start == 12 ? 0 : (n > 0 ? (int32_t)n : (start == 0 ? 4 : 2));
        int32_t digits = start == 12 ? end - 10 : end - start + width;
        // Total digits, start and end packed in one word. YEAR TO SECOND has 10 - 0 + 4 = 14
        // digits and gives 14 * 256 + 10 = 3594; INTERVAL HOUR(3) TO MINUTE has 8 - 6 + 3 = 5 and
        // gives 5 * 256 + 6 * 16 + 8 = 1384. tl_qualifier_ok then judges the combination.
        int32_t q = (digits << 8) | (start << 4) | end;
        if (!tl_qualifier_ok(q, dt)) return tl_error(-201);
        out->type = dt ? TL_DATETIME : TL_INTERVAL;
        out->length = q;
    } else if (w == "set" || w == "multiset" || w == "list" || w == "row") {
        (*i)--;
        // The index was stepped back, so the collection's reader starts at the word set, multiset,
        // list or row itself. It is handed column_type as an argument.
        return tl_coll_column_type(t, i, ansi, column_type, out);
    } else {
        return tl_error(-201);
    }
    return TlError();
}

/* A table the statement names, with its alias. */
struct TableRef {
    TlName n;
    std::string alias;
    std::string stored; /* the name SQLite holds it under, when another */
    const std::string &sqlite_name() const { return stored.empty() ? n.name : stored; }
};

/* The name SQLite holds the table named by n under (st.stored). */
std::string stored_name(const TlStatementText &st, const TlName &n)
{
    // The map's key is the index of the name's token, not the name, so the same name written twice
    // in a statement can stand for two tables.
    auto it = st.stored.find(n.name_tok);
    return it != st.stored.end() ? it->second : n.name;
}

/* The statement's tables: names after FROM (and its commas), JOIN,
** UPDATE, INTO, TABLE. */
std::vector<TableRef> statement_tables(const TlStatementText &st)
{
    const std::vector<TlToken> &t = st.tokens;
    std::vector<TableRef> names;
    // Scans every token whatever its depth, so tables of subqueries are in the list too, in the
    // order written. tl_classify depends on that order: it takes the first entry as the target of
    // a write.
    for (size_t i = 0; i + 1 < t.size(); i++) {
        if (t[i].kind != TlToken::WORD || t[i].delimited) continue;
        const std::string &w = t[i].text;
        if (w == "from" || w == "join" || w == "update" || w == "into" || w == "table") {
            size_t j = i + 1;
            for (;;) {
                TableRef r;
                if (!tl_name_at(t, j, &r.n)) break;
                auto it = st.stored.find(r.n.name_tok);
                if (it != st.stored.end()) r.stored = it->second;
                j = r.n.next;
                /* an alias */
                if (tl_is_word(t, j, "as")) j++;
                // A word after the name is its alias unless it is one of these, which begin the
                // next part of the statement. A word missing from this list would be swallowed as
                // an alias: without "set", UPDATE t SET would give t the alias set.
                if (j < t.size() && t[j].kind == TlToken::WORD && !tl_is_word(t, j, "where") && !tl_is_word(t, j, "join") &&
                    !tl_is_word(t, j, "order") && !tl_is_word(t, j, "group") && !tl_is_word(t, j, "inner") &&
                    !tl_is_word(t, j, "left") && !tl_is_word(t, j, "having") && !tl_is_word(t, j, "union") &&
                    !tl_is_word(t, j, "set") && !tl_is_word(t, j, "values") && !tl_is_word(t, j, "on") &&
                    !tl_is_word(t, j, "for") && !tl_is_word(t, j, "select"))
                    r.alias = t[j++].text;
                names.push_back(r);
                // Only FROM has a list of tables. After UPDATE t SET a = 1 a comma leads to
                // another assignment, so the other words take one name each.
                if (w != "from") break;
                if (!tl_is_punct(t, j, ",")) break;
                j++;
            }
        }
    }
    return names;
}

/* Looks up column name in the statement's tables (table: the qualifier
** written before it, a table's name or alias). */
bool find_column(sqlite3 *db, const std::vector<TableRef> &tables, const std::string &table, const std::string &name,
                 TlColumn *out)
{
    // The first match wins, in statement order: an unqualified name that two tables share gets the
    // type of the table written first. A qualifier may be the table's name or its alias, and both
    // are accepted even when an alias was given.
    for (const TableRef &tab : tables) {
        if (!table.empty() && table != tab.n.name && table != tab.alias) continue;
        for (const TlColumn &c : tl_table_columns(db, tab.sqlite_name(), tl_name_schema(db, tab.n)))
            if (c.name == name) {
                *out = c;
                return true;
            }
    }
    return false;
}

bool is_kind_number(const std::vector<TlToken> &t, size_t i) { return i < t.size() && t[i].kind == TlToken::NUMBER; }

// The eight-byte types are left out on purpose: arith has answered for them before it asks this.
bool is_integer_type(int32_t t) { return t == TL_SMALLINT || t == TL_INTEGER || t == TL_SERIAL; }

bool is_serial_type(int32_t t) { return t == TL_SERIAL || t == TL_SERIAL8 || t == TL_BIGSERIAL; }

/* Types an expression of tokens [a, b): true and *out, or false. */
struct Typer {
    // The two references are not copied, so the lists must outlive the Typer; both users build it
    // beside them on the stack.
    sqlite3 *db;
    const std::vector<TableRef> &tables;
    const std::vector<TlToken> &t;

    // Reads one operand and moves i past it. On false i may stand anywhere inside the operand, so
    // a caller gives up or works on a copy of its index. Names are looked up through find_column,
    // so a column that no listed table has also ends in false.
    bool term(size_t &i, size_t b, TlType *out)
    {
        if (i >= b) return false;
        const TlToken &k = t[i];
        // A sign does not change the type, so it is passed over and the operand behind it decides.
        if (tl_is_punct(t, i, "-") || tl_is_punct(t, i, "+")) {
            i++;
            return term(i, b, out);
        }
        if (tl_is_punct(t, i, "(")) {
            i++;
            if (!expr(i, b, out) || !tl_is_punct(t, i, ")")) return false;
            i++;
            return true;
        }
        if (k.kind == TlToken::NUMBER) {
            i++;
            // The exponent is looked for before the point, so 1.5e3 is a FLOAT and not a DECIMAL.
            if (k.text.find_first_of("eE") != std::string::npos) {
                *out = {TL_FLOAT, 8, false};
            } else if (k.text.find('.') != std::string::npos) {
                size_t dot = k.text.find('.');
                // Precision and scale come from the digits as written: 12.34 has 5 characters with
                // the point at 2, so s = 2, p = 4 and the length word is 4 * 256 + 2 = 1026. A
                // precision over 32 is cut to 32, and the scale never passes the precision.
                int32_t s = (int32_t)(k.text.size() - dot - 1), p = (int32_t)(k.text.size() - 1);
                if (p < 1) p = 1;
                if (p > 32) p = 32;
                *out = {TL_DECIMAL, (p << 8) | (s > p ? p : s), false};
            } else {
                // strtoll sets errno only on failure, so an old value must be cleared first.
                // 2147483647 is an INTEGER, 2147483648 an INT8, and a number too large for 64 bits
                // a DECIMAL of 32 digits.
                errno = 0;
                long long v = strtoll(k.text.c_str(), nullptr, 10);
                if (errno == ERANGE) *out = {TL_DECIMAL, (32 << 8) | 0, false};
                else if (v > 2147483647LL) *out = {TL_INT8, 10, false};
                else *out = {TL_INTEGER, 4, false};
            }
            return true;
        }
        if (k.kind == TlToken::STRING || k.kind == TlToken::QUOTED) {
            i++;
            // The length is that of the text without its quotes, and at least 1, as CHAR(0) is no
            // column type.
            int32_t n = (int32_t)k.text.size();
            *out = {TL_CHAR, n < 1 ? 1 : n, false};
            return true;
        }
        if (k.kind != TlToken::WORD) return false;
        /* db:function( and db@server:function( name the function only */
        TlName fn;
        if (!k.delimited && tl_name_at(t, i, &fn) && !fn.db.empty() && fn.owner.empty() && fn.next < b &&
            tl_is_punct(t, fn.next, "(")) {
            i = fn.name_tok;
            return term(i, b, out);
        }
        /* function call */
        if (tl_is_punct(t, i + 1, "(")) {
            std::string f = k.text;
            i += 2;
            if (f == "count") {
                // The argument is skipped by counting parentheses and not typed, since the "*" of
                // count(*) is no expression. Depth starts at 1 for the "(" already passed, and i
                // ends behind the matching ")"; running into b first is a failure.
                int depth = 1;
                while (i < b && depth > 0) {
                    if (tl_is_punct(t, i, "(")) depth++;
                    if (tl_is_punct(t, i, ")")) depth--;
                    i++;
                }
                *out = {TL_INTEGER, 4, false};
                return depth == 0;
            }
            if (tl_is_word(t, i, "distinct") || tl_is_word(t, i, "all")) i++;
            TlType arg;
            if (!expr(i, b, &arg)) return false;
            TlType second;
            bool two = false;
            // Only these four functions take a second argument. For another one the comma is left
            // standing and the test for ")" fails. TRUNC may go without it; NVL, MOD and BITVAL
            // may not.
            if (tl_is_punct(t, i, ",") && (f == "nvl" || f == "trunc" || f == "mod" || f == "bitval")) {
                i++;
                if (!expr(i, b, &second)) return false;
                two = true;
            }
            if ((f == "nvl" || f == "mod" || f == "bitval") && !two) return false;
            if (!tl_is_punct(t, i, ")")) return false;
            i++;
            if (f == "bitval") {
                *out = {TL_INTEGER, 4, false};
                return true;
            }
            if (f == "mod") {
                *out = arith(arg, second);
                return out->type >= 0;
            }
            // The result has the type of the first argument; NVL's second one is read but has no
            // say. NOT NULL is dropped because the result need not keep the column's promise.
            if (f == "min" || f == "max" || f == "nvl" || f == "abs" || f == "trunc") {
                *out = arg;
                out->notnull = false;
                return true;
            }
            if (f == "trim" || f == "lower" || f == "upper") {
                // The longest result is as long as the argument. A VARCHAR keeps its maximum in
                // the low byte of the length word, so that is masked out; an argument that is no
                // text counts as 255.
                int32_t n = arg.type == TL_VARCHAR || arg.type == TL_NVARCHAR ? (arg.length & 0xFF)
                            : arg.type == TL_CHAR || arg.type == TL_NCHAR || arg.type == TL_LVARCHAR
                                ? arg.length
                                : 255;
                *out = n > 255 ? TlType{TL_LVARCHAR, n, false} : TlType{TL_VARCHAR, n, false};
                return true;
            }
            // A function not handled above has no type here. tl_type_results then answers -554 if
            // SQLite could not name the column either, and tl_type_markers keeps its fallback
            // type.
            return false;
        }
        /* column, maybe qualified */
        std::string table, name = k.text;
        i++;
        // Takes one qualifier: in t.a the word t becomes the table and a the column. find_column
        // matches it against names and aliases.
        if (tl_is_punct(t, i, ".") && i + 1 < b && t[i + 1].kind == TlToken::WORD) {
            table = name;
            name = t[i + 1].text;
            i += 2;
        }
        TlColumn c;
        if (!find_column(db, tables, table, name, &c)) return false;
        *out = c.t;
        out->notnull = false;
        return true;
    }

    bool expr(size_t &i, size_t b, TlType *out)
    {
        // Operators are taken from left to right without precedence: a + b * c is typed as if (a +
        // b) * c, as only the type is wanted and not the value. Reading stops at the first token
        // that is no operator, with true, so the caller must check that i reached the end it
        // expected.
        if (!term(i, b, out)) return false;
        while (i < b && t[i].kind == TlToken::PUNCT &&
               (t[i].text == "+" || t[i].text == "-" || t[i].text == "*" || t[i].text == "/" || t[i].text == "||")) {
            std::string op = t[i].text;
            i++;
            TlType r;
            if (!term(i, b, &r)) return false;
            if (op == "||") {
                // The lengths add up: a VARCHAR(20) joined with 'abc' gives VARCHAR(23). Past 255
                // the sum no longer fits a VARCHAR's low byte, so the type becomes LVARCHAR.
                int32_t n = text_length(*out) + text_length(r);
                *out = n > 255 ? TlType{TL_LVARCHAR, n, false} : TlType{TL_VARCHAR, n, false};
            } else if (op == "/" && (arith(*out, r).type == TL_INT8 || arith(*out, r).type == TL_INTEGER)) {
                /* integers divide into this system's quotient, a DECIMAL */
                *out = {TL_DECIMAL, (32 << 8) | 255, false};
            } else {
                *out = arith(*out, r);
                // A type of -1 is arith's way to say that the operands have no arithmetic type, as
                // for two texts or a DATE and an INTEGER.
                if (out->type < 0) return false;
            }
        }
        return true;
    }

    static int32_t text_length(const TlType &x)
    {
        if (x.type == TL_VARCHAR || x.type == TL_NVARCHAR) return x.length & 0xFF;
        if (x.type == TL_CHAR || x.type == TL_NCHAR || x.type == TL_LVARCHAR) return x.length;
        // An operand of another type counts as 20 characters, a flat estimate for its text form.
        return 20;
    }

    static TlType arith(const TlType &a, const TlType &b)
    {
        // The order of this list is the order of strength: FLOAT beats DECIMAL whichever side it
        // is on. The operand's own length word is kept and not widened, and with the same type on
        // both sides a's is taken.
        for (int32_t ty : {TL_FLOAT, TL_SMALLFLOAT, TL_MONEY, TL_DECIMAL}) {
            if (a.type == ty) return {a.type, a.length, false};
            if (b.type == ty) return {b.type, b.length, false};
        }
        // One eight-byte operand is enough for INT8. This has to come before the test below, which
        // knows the smaller integers only.
        if (a.type == TL_INT8 || a.type == TL_BIGINT || b.type == TL_INT8 || b.type == TL_BIGINT ||
            a.type == TL_SERIAL8 || a.type == TL_BIGSERIAL || b.type == TL_SERIAL8 || b.type == TL_BIGSERIAL)
            return {TL_INT8, 10, false};
        if (is_integer_type(a.type) && is_integer_type(b.type)) return {TL_INTEGER, 4, false};
        return {-1, 0, false};
    }
};

/* Defined with CREATE TABLE's reading below. */
bool name_list(const std::vector<TlToken> &t, size_t *i, std::vector<std::string> *out);

} // namespace

bool tl_tokenize(const std::string &text, std::vector<TlToken> *out, bool value_text)
{
    out->clear();
    // Double quotes never make names here. value_text turns comments off, so that a '{' in a value
    // is punctuation and does not swallow what follows it.
    return tokenize(text, false, out, !value_text);
}

TlError tl_column_type(const std::vector<TlToken> &t, size_t *i, bool ansi, TlType *out)
{
    return column_type(t, i, ansi, out);
}

TlError tl_classify(const std::string &text, TlStatementText *out, bool delimident)
{
    *out = TlStatementText();
    // The tokens are built inside *out and stay there after the call: tl_create_table,
    // tl_alter_table, tl_canonical_literals and the two typing functions work on them instead of
    // reading the text again.
    std::vector<TlToken> &t = out->tokens;
    if (!tokenize(text, delimident, &t)) return tl_error(-201);
    /* One trailing ';' is taken; any other is a second statement. */
    if (!t.empty() && tl_is_punct(t, t.size() - 1, ";")) t.pop_back();
    // Runs after the trailing ';' was removed, so one found here splits two statements and is
    // refused with its position. A ';' inside a string is part of that token and is not met. The
    // same pass counts the markers.
    for (size_t i = 0; i < t.size(); i++) {
        if (tl_is_punct(t, i, ";")) {
            TlError e = tl_error(-201);
            e.offset = (int32_t)t[i].pos;
            return e;
        }
        if (t[i].kind == TlToken::MARKER) out->markers++;
    }
    if (t.empty()) return tl_error(-201);
    if (tl_coll_element_query(t)) return tl_error(-554, "testlisten does not query collection elements");
    // Words that begin with _tl_ belong to the server's own tables. A delimited name counts as
    // well, as it is also a WORD, while a string with such a text does not. Most statement kinds
    // answer -206 when the flag is set.
    bool own_table = false;
    for (const TlToken &k : t)
        if (k.kind == TlToken::WORD && k.text.compare(0, 4, "_tl_") == 0) own_table = true;
    const std::string &w0 = t[0].text;
    // Looks for a WHERE outside parentheses. In UPDATE t SET a = (SELECT b FROM u WHERE u.k = 1)
    // the WHERE belongs to the subquery, so the statement counts as one that touches all rows.
    // *current is written only when a WHERE was found.
    auto has_where = [&](bool *current) {
        int depth = 0;
        for (size_t i = 0; i < t.size(); i++) {
            if (tl_is_punct(t, i, "(")) depth++;
            if (tl_is_punct(t, i, ")")) depth--;
            if (depth == 0 && tl_is_word(t, i, "where")) {
                *current = tl_is_word(t, i + 1, "current") && tl_is_word(t, i + 2, "of");
                return true;
            }
        }
        return false;
    };
    // A quoted first word is a name and no keyword. This test stands before the comparisons with
    // w0, which look at the text alone.
    if (t[0].kind != TlToken::WORD || t[0].delimited) return tl_error(-201);
    if (w0 == "select") {
        // Only INTO followed by one of these three words is refused here; another INTO in a SELECT
        // passes this loop.
        for (size_t i = 0; i + 1 < t.size(); i++)
            if (tl_is_word(t, i, "into") && (tl_is_word(t, i + 1, "temp") || tl_is_word(t, i + 1, "raw") || tl_is_word(t, i + 1, "scratch")))
                return tl_error(-554, "testlisten does not serve SELECT ... INTO TEMP");
        out->type = TL_ST_SELECT;
    } else if (w0 == "insert") {
        out->type = TL_ST_INSERT;
        /* the target, whose serial value the answer carries */
        size_t i = 1;
        while (i < t.size() && !tl_is_word(t, i, "into")) i++;
        TlName name;
        // A missing name is no error here: table then stays empty and the statement still has the
        // type INSERT.
        if (tl_name_at(t, i + 1, &name)) {
            out->table = name.name;
            out->owner = name.owner;
            out->table_db = name.db;
        }
    } else if ((w0 == "update" && !tl_is_word(t, 1, "statistics")) || w0 == "delete") {
        bool current = false;
        bool where = has_where(&current);
        if (current) return tl_error(-554, "testlisten does not serve WHERE CURRENT OF");
        // Whether a WHERE is there becomes part of the type, so later code need not search the
        // tokens again.
        out->type = w0 == "update" ? (where ? TL_ST_UPDATE : TL_ST_UPDATE_ALL) : (where ? TL_ST_DELETE : TL_ST_DELETE_ALL);
    } else if (w0 == "create" || w0 == "drop") {
        size_t i = 1;
        bool create = w0 == "create";
        if (tl_is_word(t, i, "database")) {
            if (i + 1 >= t.size() || t[i + 1].kind != TlToken::WORD) return tl_error(-201);
            out->dbname = t[i + 1].text;
            out->type = create ? TL_ST_CREATE_DATABASE : TL_ST_DROP_DATABASE;
            // WITH LOG and WITH BUFFERED LOG both give TL_LOG_LOGGED, and MODE ANSI raises that to
            // TL_LOG_ANSI. Without WITH, logmode keeps its default. The last test refuses whatever
            // is left behind these clauses.
            size_t j = i + 2;
            if (create && tl_is_word(t, j, "with")) {
                j++;
                if (tl_is_word(t, j, "buffered")) j++;
                if (!tl_is_word(t, j, "log")) return tl_error(-201);
                j++;
                out->logmode = TL_LOG_LOGGED;
                if (tl_is_word(t, j, "mode")) {
                    if (!tl_is_word(t, j + 1, "ansi")) return tl_error(-201);
                    out->logmode = TL_LOG_ANSI;
                    j += 2;
                }
            }
            if (j != t.size()) return tl_error(-201);
            return TlError();
        }
        // The kind of table is only passed over; tl_create_table finds it again as the word in
        // front of TABLE.
        if (tl_is_word(t, i, "temp") || tl_is_word(t, i, "raw") || tl_is_word(t, i, "static") ||
            tl_is_word(t, i, "operational") || tl_is_word(t, i, "standard"))
            i++;
        if (tl_is_word(t, i, "table")) {
            TlName name;
            if (!tl_name_at(t, i + 1, &name)) return tl_error(-201);
            out->table = name.name;
            out->owner = name.owner;
            // Tests the table's own name before the general own_table flag, because CREATE and
            // DROP answer with different errors and the message carries the name.
            if (out->table.compare(0, 4, "_tl_") == 0) return tl_error(create ? -310 : -206, out->table);
            if (tl_catalog_table(out->table)) return tl_error(-554, "testlisten catalogue tables are read-only");
            out->type = create ? TL_ST_CREATE_TABLE : TL_ST_DROP_TABLE;
            if (!create) return own_table ? tl_error(-206) : TlError();
            return TlError();
        }
        while (tl_is_word(t, i, "unique") || tl_is_word(t, i, "distinct") || tl_is_word(t, i, "cluster")) i++;
        if (tl_is_word(t, i, "index")) {
            out->type = create ? TL_ST_CREATE_INDEX : TL_ST_DROP_INDEX;
            /* the table and its columns, for the check of an index on the
            ** same columns */
            size_t k = i;
            while (create && k < t.size() && !tl_is_word(t, k, "on")) k++;
            TlName on;
            if (create && tl_name_at(t, k + 1, &on) && tl_is_punct(t, on.next, "(")) {
                out->table = on.name;
                out->owner = on.owner;
                out->table_db = on.db;
                // Collects the key's columns with their direction: for (a, b DESC) the list
                // becomes "a" and "-b". Tokens that are no words, such as the commas, are skipped,
                // and an ASC or DESC is stepped over so that it is not taken for a column.
                for (size_t c = on.next + 1; c < t.size() && !tl_is_punct(t, c, ")"); c++) {
                    if (t[c].kind != TlToken::WORD) continue;
                    bool desc = tl_is_word(t, c + 1, "desc");
                    out->index_columns.push_back((desc ? "-" : "") + t[c].text);
                    if (desc || tl_is_word(t, c + 1, "asc")) c++;
                }
            }
            return own_table ? tl_error(-206) : TlError();
        }
        // Nothing served matched, so the message names the word at which reading stopped, in
        // capitals: CREATE VIEW v answers with "CREATE VIEW". When the statement ends there, that
        // part is empty.
        std::string what = i < t.size() ? t[i].text : "";
        for (char &c : what) c = (char)toupper((unsigned char)c);
        return tl_error(-554, "testlisten does not serve " + std::string(create ? "CREATE " : "DROP ") + what);
    } else if (w0 == "truncate" || (w0 == "lock" && tl_is_word(t, 1, "table")) ||
               (w0 == "unlock" && tl_is_word(t, 1, "table"))) {
        /* TRUNCATE [TABLE] t [DROP | REUSE STORAGE]; LOCK TABLE t IN
        ** {EXCLUSIVE | SHARE} MODE; UNLOCK TABLE t */
        size_t i = 1;
        if (tl_is_word(t, i, "table")) i++;
        TlName name;
        if (!tl_name_at(t, i, &name)) return tl_error(-201);
        out->table = name.name;
        out->owner = name.owner;
        out->table_db = name.db;
        // From here i stands behind the table's name and each kind moves it over its own clause.
        // The shared test after the branches then refuses leftover tokens, so a new clause must
        // advance i.
        i = name.next;
        if (w0 == "truncate") {
            out->type = TL_ST_TRUNCATE;
            if ((tl_is_word(t, i, "drop") || tl_is_word(t, i, "reuse")) && tl_is_word(t, i + 1, "storage")) i += 2;
        } else if (w0 == "lock") {
            out->type = TL_ST_LOCK_TABLE;
            if (!tl_is_word(t, i, "in") || !(tl_is_word(t, i + 1, "exclusive") || tl_is_word(t, i + 1, "share")) ||
                !tl_is_word(t, i + 2, "mode"))
                return tl_error(-201);
            // Holds "exclusive" or "share", already folded to lower case by tokenize.
            out->lock_mode = t[i + 1].text;
            i += 3;
        } else {
            out->type = TL_ST_UNLOCK_TABLE;
        }
        if (i != t.size()) return tl_error(-201);
        if (own_table) return tl_error(-206);
        if (tl_catalog_table(out->table)) return tl_error(-554, "testlisten catalogue tables are read-only");
        return TlError();
    } else if (w0 == "update" && tl_is_word(t, 1, "statistics")) {
        /* [LOW | MEDIUM | HIGH] [FOR TABLE [t [(columns)]]] */
        size_t i = 2;
        if (tl_is_word(t, i, "low") || tl_is_word(t, i, "medium") || tl_is_word(t, i, "high")) i++;
        if (tl_is_word(t, i, "for") && tl_is_word(t, i + 1, "table")) {
            i += 2;
            TlName name;
            // The table may be missing after FOR TABLE; out->table then stays empty, which is also
            // the case when there is no FOR at all.
            if (tl_name_at(t, i, &name)) {
                out->table = name.name;
                out->owner = name.owner;
                out->table_db = name.db;
                i = name.next;
                // The column list is checked for its form and then dropped.
                std::vector<std::string> cols;
                if (tl_is_punct(t, i, "(") && !name_list(t, &i, &cols)) return tl_error(-201);
            }
        }
        /* the distributions' options are taken and change nothing */
        while (i < t.size() && t[i].kind == TlToken::WORD) i++;
        if (i != t.size()) return tl_error(-201);
        out->type = TL_ST_UPDATE_STATISTICS;
        return TlError();
    } else if (w0 == "database") {
        if (t.size() < 2 || t[1].kind != TlToken::WORD) return tl_error(-201);
        out->dbname = t[1].text;
        // EXCLUSIVE is accepted as the third word but leaves no trace in *out.
        if (t.size() > 3 || (t.size() == 3 && !tl_is_word(t, 2, "exclusive"))) return tl_error(-201);
        out->type = TL_ST_DATABASE;
        return TlError();
    } else if (w0 == "close" && tl_is_word(t, 1, "database") && t.size() == 2) {
        out->type = TL_ST_CLOSE_DATABASE;
        return TlError();
    } else if (w0 == "begin" && (t.size() == 1 || (t.size() == 2 && tl_is_word(t, 1, "work")))) {
        out->type = TL_ST_BEGIN;
        return TlError();
    } else if ((w0 == "commit" || w0 == "rollback") && (t.size() == 1 || (t.size() == 2 && tl_is_word(t, 1, "work")))) {
        out->type = w0 == "commit" ? TL_ST_COMMIT : TL_ST_ROLLBACK;
        return TlError();
    } else if (w0 == "set") {
        if (tl_is_word(t, 1, "lock") && tl_is_word(t, 2, "mode") && tl_is_word(t, 3, "to")) {
            out->type = TL_ST_SET;
            // NOT WAIT gives 0, WAIT alone 3600 and WAIT 10 gives 10. The token counts are part of
            // each test, so extra words end in -201.
            if (tl_is_word(t, 4, "not") && tl_is_word(t, 5, "wait") && t.size() == 6) out->lock_wait = 0;
            else if (tl_is_word(t, 4, "wait") && t.size() == 5) out->lock_wait = 3600;
            else if (tl_is_word(t, 4, "wait") && t.size() == 6 && t[5].kind == TlToken::NUMBER)
                out->lock_wait = (int32_t)strtol(t[5].text.c_str(), nullptr, 10);
            else return tl_error(-201);
            return TlError();
        }
        /* SET CONSTRAINTS name, ... {DISABLED | ENABLED}; SET [INDEXES,]
        ** [TRIGGERS,] CONSTRAINTS FOR t {DISABLED | ENABLED} */
        size_t i = 1;
        bool indexes = false;
        // Reads INDEXES and TRIGGERS in either order, each with an optional comma, and stops at
        // the first other word. Only INDEXES is remembered. When nothing was read, i is still 1
        // and the tests below start at the word after SET.
        for (;;) {
            if (tl_is_word(t, i, "indexes")) indexes = true;
            else if (!tl_is_word(t, i, "triggers")) break;
            i++;
            if (tl_is_punct(t, i, ",")) i++;
        }
        if (tl_is_word(t, i, "constraints")) {
            i++;
            // The last word decides between enabling and disabling, so it is checked first, and
            // end then marks it as the limit for what lies between.
            bool last_ok = t.size() > i && (tl_is_word(t, t.size() - 1, "enabled") || tl_is_word(t, t.size() - 1, "disabled"));
            if (!last_ok) return tl_error(-201);
            out->set_enable = tl_is_word(t, t.size() - 1, "enabled");
            out->set_indexes = indexes;
            out->type = TL_ST_SET_CONSTRAINTS;
            size_t end = t.size() - 1;
            if (tl_is_word(t, i, "for")) {
                TlName name;
                // The name must reach exactly to the last word; anything between them is an error.
                if (!tl_name_at(t, i + 1, &name) || name.next != end) return tl_error(-201);
                out->table = name.name;
                out->owner = name.owner;
                out->table_db = name.db;
                return TlError();
            }
            // INDEXES goes with a table only, so it is refused in front of a list of constraint
            // names.
            if (indexes) return tl_error(-201);
            while (i < end) {
                std::string n;
                // An owner may be a plain word or a quoted text: "joe".c1 is kept as joe.c1.
                // Without a '.' the single word is the name.
                if ((t[i].kind == TlToken::WORD || t[i].kind == TlToken::QUOTED) && tl_is_punct(t, i + 1, ".") &&
                    i + 2 < end && t[i + 2].kind == TlToken::WORD) {
                    n = t[i].text + "." + t[i + 2].text;
                    i += 3;
                } else if (t[i].kind == TlToken::WORD) {
                    n = t[i++].text;
                } else {
                    return tl_error(-201);
                }
                out->alter_names.push_back(n);
                // The i++ inside the test consumes the comma, so the next round starts at the next
                // name. After the last name i equals end and nothing is consumed.
                if (i < end && !tl_is_punct(t, i++, ",")) return tl_error(-201);
            }
            if (out->alter_names.empty()) return tl_error(-201);
            return TlError();
        }
        /* taken, changing nothing: every statement reads a committed
        ** snapshot and plans are SQLite's */
        if (tl_is_word(t, 1, "explain") || tl_is_word(t, 1, "pdqpriority") || tl_is_word(t, 1, "optimization") ||
            tl_is_word(t, 1, "isolation")) {
            out->type = TL_ST_SET;
            out->set_noop = true;
            out->set_isolation = tl_is_word(t, 1, "isolation");
            return TlError();
        }
        return tl_error(-554, "testlisten does not serve this SET statement");
    } else if (w0 == "alter" && tl_is_word(t, 1, "table")) {
        // Reads only the target here; the ADD, DROP, MODIFY or TYPE part is left to
        // tl_alter_table, which starts from the same tokens.
        TlName name;
        if (!tl_name_at(t, 2, &name)) return tl_error(-201);
        out->table = name.name;
        out->table_db = name.db;
        out->owner = name.owner;
        out->type = TL_ST_ALTER_TABLE;
        if (own_table) return tl_error(-206);
        if (tl_catalog_table(out->table)) return tl_error(-554, "testlisten catalogue tables are read-only");
        return TlError();
    } else if (w0 == "grant" || w0 == "revoke") {
        return tl_error(-554, std::string("testlisten does not serve ") + (w0 == "grant" ? "GRANT" : "REVOKE"));
    } else if (w0 == "execute" && tl_is_word(t, 1, "procedure")) {
        // The message carries the third word, the procedure's name, or nothing when the statement
        // ends before it.
        return tl_error(-674, t.size() > 2 ? t[2].text : "");
    } else {
        return tl_error(-201);
    }
    // SELECT, INSERT, UPDATE and DELETE arrive here, as the other kinds have returned by now. A
    // word that begins with _tl_ anywhere in them is enough for the error, a column or an alias
    // included.
    if (own_table) return tl_error(-206);
    /* the catalogue is read-only: a write's target is the first table */
    if (out->type == TL_ST_INSERT || out->type == TL_ST_UPDATE || out->type == TL_ST_UPDATE_ALL ||
        out->type == TL_ST_DELETE || out->type == TL_ST_DELETE_ALL) {
        // Only the first table is tested, so a write may still read the catalogue in a subquery.
        // This works because statement_tables keeps the written order, in which the target comes
        // before the tables it is filled from.
        std::vector<TableRef> tables = statement_tables(*out);
        if (!tables.empty() && tl_catalog_table(tables[0].n.name))
            return tl_error(-554, "testlisten catalogue tables are read-only");
    }
    return TlError();
}

namespace
{

/* The names of a parenthesised list at t[*i] ('(' name, ... ')'): true
** and *i past it. */
bool name_list(const std::vector<TlToken> &t, size_t *i, std::vector<std::string> *out)
{
    // On failure *i is unchanged, but *out may already hold some names. An empty list "()" is
    // refused, and ASC or DESC behind a name is accepted and dropped.
    if (!tl_is_punct(t, *i, "(")) return false;
    size_t j = *i + 1;
    for (;;) {
        if (j >= t.size() || t[j].kind != TlToken::WORD) return false;
        out->push_back(t[j].text);
        j++;
        if (tl_is_word(t, j, "asc") || tl_is_word(t, j, "desc")) j++;
        if (tl_is_punct(t, j, ")")) break;
        if (!tl_is_punct(t, j, ",")) return false;
        j++;
    }
    *i = j + 1;
    return true;
}

/* A column's name and type at t[*i]: 0 and *i past the type, or the
** error at the column's offset. */
TlError column_head(const std::vector<TlToken> &t, size_t *i, bool ansi, TlColumn *c)
{
    if (*i >= t.size() || t[*i].kind != TlToken::WORD) return tl_error(-201);
    c->name = t[*i].text;
    // Kept because column_type moves *i: the error is reported at the column's name, not at the
    // place inside the type where reading stopped.
    size_t at = *i;
    (*i)++;
    TlError e = column_type(t, i, ansi, &c->t);
    if (e.sqlcode != 0) e.offset = (int32_t)t[at].pos;
    return e;
}

/* The ')' that closes the '(' at t[open], before end; end when none. */
size_t closing_paren(const std::vector<TlToken> &t, size_t open, size_t end)
{
    // t[open] has to be a "(", otherwise depth would start wrong. Callers compare the result with
    // their end to see whether the parenthesis was closed.
    int depth = 0;
    for (size_t b = open; b < end; b++) {
        if (tl_is_punct(t, b, "(")) depth++;
        if (tl_is_punct(t, b, ")") && --depth == 0) return b;
    }
    return end;
}

std::string joined(const std::vector<std::string> &names)
{
    std::string s;
    for (const std::string &n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

/* The current local time in a DATETIME column's storage form (its
** qualifier's fields of YYYY-MM-DD HH:MM:SS.FFFFF), as an SQLite default. */
std::string current_default(const TlType &ty)
{
    // Without a DATETIME qualifier the defaults 0 and 10 give the full form from year to second. A
    // DATE has its own form and returns at once.
    int32_t start = 0, end = 10;
    if (ty.type == TL_DATETIME) {
        start = (ty.length >> 4) & 0xF;
        end = ty.length & 0xF;
    } else if (ty.type == TL_DATE) {
        return "(date('now', 'localtime'))";
    }
    // The table gives the place of each field in YYYY-MM-DD HH:MM:SS.FFFFF by its code: month (2)
    // at 5, hour (6) at 11, second (10) at 17, fraction (12) at 20.
    static const int from[] = {0, 0, 5, 5, 8, 8, 11, 11, 14, 14, 17, 17, 20};
    // The end of the last field: four characters for a year, two for the others, or as many digits
    // as the fraction has. HOUR TO FRACTION(3) has start 6 and end 13, so at = 11, to = 23 and the
    // text is substr(..., 12, 12), as SQLite counts from 1.
    int to = end <= 10 ? from[end] + (end == 0 ? 4 : 2) : 20 + (end - 10);
    int at = start <= 12 ? from[start] : 20;
    // SQLite's %f gives three digits after the point; the appended '00' makes five, enough for
    // FRACTION(5). The outer parentheses are needed, because SQLite takes an expression as a
    // default only inside them.
    return "(substr(strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime') || '00', " + std::to_string(at + 1) + ", " +
           std::to_string(to - at) + "))";
}

} // namespace

TlError tl_create_table(const std::string &text, bool ansi, TlStatementText *st)
{
    // Needs the tokens made from this very text, since pieces of it are copied by position. Each
    // element of the list is read once and gives two results: what the server records (columns,
    // constraints, serials) and the text SQLite gets. UNIQUE and PRIMARY KEY go into the first
    // only.
    const std::vector<TlToken> &t = st->tokens;
    size_t i = 0;
    while (i < t.size() && !tl_is_word(t, i, "table")) i++;
    TlName name;
    if (!tl_name_at(t, i + 1, &name)) return tl_error(-201);
    st->owner = name.owner;
    // The word before TABLE: in CREATE RAW TABLE, TABLE is token 2 and token 1 gives RAW. In plain
    // CREATE TABLE i is 1, so there is no such word and the kind is STANDARD.
    st->table_kind = i >= 2 ? t[i - 1].text : "standard";
    for (char &c : st->table_kind) c = (char)toupper((unsigned char)c);
    i = name.next;
    if (!tl_is_punct(t, i, "(")) return tl_error(-201);
    bool temp = tl_is_word(t, 1, "temp");
    /* st->table: the name SQLite is to hold it under, when another
    ** (tl_catalog_new_name) */
    std::string held = !st->table.empty() && st->table != name.name ? tl_quoted(st->table, '"')
                                                                     : sqlite_text(text, t, name.name_tok, name.name_tok + 1);
    std::string sql = std::string(temp ? "create temp table " : "create table ") + held + " (";
    i++;
    std::set<std::string> seen;
    bool first = true;
    /* a CONSTRAINT name: after its constraint (this system's order) or
    ** before it */
    auto take_name = [&](size_t *q, size_t end, size_t before_count) -> bool {
        if (!tl_is_word(t, *q, "constraint")) return false;
        if (*q + 1 >= end || t[*q + 1].kind != TlToken::WORD) return false;
        std::string n = t[*q + 1].text;
        if (st->constraints.size() > before_count && st->constraints.back().name.empty())
            st->constraints.back().name = n;
        else
            st->constraints.push_back(TlConstraint{'?', n, {}, "", {}});
        *q += 2;
        return true;
    };
    /* a constraint named before it: the pending entry takes its kind */
    auto add = [&](TlConstraint c, size_t before_count) {
        // Replaces the pending entry instead of adding a second one, and carries its name over.
        // Without that, the '?' entry would remain and the check at the end of the element would
        // refuse the table.
        if (st->constraints.size() > before_count && st->constraints.back().type == '?') {
            c.name = st->constraints.back().name;
            st->constraints.back() = c;
        } else {
            st->constraints.push_back(c);
        }
    };
    /* REFERENCES name [(cols)] at t[*q]: the SQLite text, or "" */
    auto references = [&](size_t *q, TlConstraint *c) -> std::string {
        TlName ref;
        if (!tl_name_at(t, *q + 1, &ref)) return "";
        c->type = 'R';
        c->ptable = ref.name;
        c->powner = ref.owner;
        *q = ref.next;
        std::string out = " references " + sqlite_text(text, t, ref.name_tok, ref.name_tok + 1);
        if (tl_is_punct(t, *q, "(")) {
            if (!name_list(t, q, &c->pcolumns)) return "";
            out += " (" + joined(c->pcolumns) + ")";
        }
        /* ON DELETE CASCADE is recorded nowhere: nothing is enforced */
        if (tl_is_word(t, *q, "on") && tl_is_word(t, *q + 1, "delete") && tl_is_word(t, *q + 2, "cascade")) *q += 3;
        return out;
    };
    for (;;) {
        /* one element: up to a ',' or the closing ')' at depth 0 */
        size_t a = i;
        int depth = 0;
        // Counting the depth keeps the comma of DECIMAL(10, 2) inside its element. The loop ends
        // at a ',' or the list's own ')'; reaching the end of the tokens, or an element without
        // tokens, is an error.
        while (i < t.size() && !(depth == 0 && (tl_is_punct(t, i, ",") || tl_is_punct(t, i, ")")))) {
            if (tl_is_punct(t, i, "(")) depth++;
            if (tl_is_punct(t, i, ")")) depth--;
            i++;
        }
        if (i >= t.size() || a == i) return tl_error(-201);
        size_t count = st->constraints.size();
        static const char *constraints[] = {"unique", "primary", "foreign", "check", "constraint", "distinct"};
        bool table_constraint = false;
        // The second token decides, so that a column may bear one of these names: UNIQUE (a) is a
        // constraint, while unique INTEGER is a column. CONSTRAINT as the first word needs no such
        // support.
        for (const char *c : constraints)
            if (tl_is_word(t, a, c) && (tl_is_punct(t, a + 1, "(") || tl_is_word(t, a + 1, "key") || std::string(c) == "constraint"))
                table_constraint = true;
        std::string element;
        if (table_constraint) {
            size_t q = a;
            // Here a name in front of the constraint is taken, and a second call after add takes
            // one behind it. If neither is there, both calls return false and q does not move.
            take_name(&q, i, count);
            TlConstraint c;
            if ((tl_is_word(t, q, "unique") || tl_is_word(t, q, "distinct")) && tl_is_punct(t, q + 1, "(")) {
                q++;
                if (!name_list(t, &q, &c.columns)) return tl_error(-201);
                /* the server's own index (tl_catalog) */
            } else if (tl_is_word(t, q, "primary") && tl_is_word(t, q + 1, "key")) {
                q += 2;
                c.type = 'P';
                if (!name_list(t, &q, &c.columns)) return tl_error(-201);
                // st->columns holds the columns read so far, so this marks those written ahead of
                // the PRIMARY KEY clause.
                for (TlColumn &col : st->columns)
                    for (const std::string &n : c.columns)
                        if (col.name == n) col.t.notnull = true;
            } else if (tl_is_word(t, q, "foreign") && tl_is_word(t, q + 1, "key")) {
                q += 2;
                if (!name_list(t, &q, &c.columns) || !tl_is_word(t, q, "references")) return tl_error(-201);
                std::string r = references(&q, &c);
                if (r.empty()) return tl_error(-201);
                element = "foreign key (" + joined(c.columns) + ")" + r;
            } else if (tl_is_word(t, q, "check") && tl_is_punct(t, q + 1, "(")) {
                size_t b = closing_paren(t, q + 1, i);
                // closing_paren answers i when the parenthesis is not closed inside this element.
                if (b >= i) return tl_error(-201);
                c.type = 'C';
                element = sqlite_text(text, t, q, b + 1);
                q = b + 1;
            } else {
                return tl_error(-201);
            }
            add(c, count);
            take_name(&q, i, count);
            // The constraint and its name must use up the whole element; leftover tokens are an
            // error and are not passed on to SQLite.
            if (q != i) return tl_error(-201);
        } else {
            TlColumn c;
            size_t j = a;
            TlError e = column_head(t, &j, ansi, &c);
            if (e.sqlcode != 0) return e;
            // insert tells whether the name is new, so a column named twice is refused here before
            // SQLite sees the text.
            if (!seen.insert(c.name).second) return tl_error(-201);
            element = c.name + " " + tl_storage_decl(c.t);
            bool serial = is_serial_type(c.t.type);
            if (serial) {
                int64_t start = 1;
                // column_type leaves the "(" of SERIAL(100) unread, so the start value is taken
                // here and j moves over its three tokens. Without one the start is 1.
                if (tl_is_punct(t, j, "(")) {
                    if (!is_kind_number(t, j + 1) || !tl_is_punct(t, j + 2, ")")) return tl_error(-201);
                    // On overflow strtoll returns the largest 64-bit value, which is also the
                    // limit for the two eight-byte serials, so only errno tells the two apart. It
                    // has to be cleared before the call.
                    errno = 0;
                    start = strtoll(t[j + 1].text.c_str(), nullptr, 10);
                    int64_t max = c.t.type == TL_SERIAL ? 2147483647LL : INT64_MAX;
                    if (errno == ERANGE || start < 1 || start > max) return tl_error(-201);
                    j += 3;
                }
                st->serials.push_back({c.name, start});
            }
            // The loop header does not move q: each branch has to advance it, or the loop would
            // never end. The branches may come in any order, as a column's options do.
            for (size_t q = j; q < i;) {
                if (take_name(&q, i, count)) continue;
                if (tl_is_word(t, q, "not") && tl_is_word(t, q + 1, "null")) {
                    c.t.notnull = true;
                    /* a serial column is filled after the row is in:
                    ** SQLite is not told it is NOT NULL */
                    if (!serial) element += " not null";
                    q += 2;
                } else if (tl_is_word(t, q, "unique") || tl_is_word(t, q, "distinct")) {
                    /* UNIQUE and PRIMARY KEY are the server's own indexes
                    ** (tl_catalog), so that they can be disabled */
                    add(TlConstraint{'U', "", {c.name}, "", {}}, count);
                    q++;
                } else if (tl_is_word(t, q, "primary") && tl_is_word(t, q + 1, "key")) {
                    add(TlConstraint{'P', "", {c.name}, "", {}}, count);
                    c.t.notnull = true;
                    if (!serial) element += " not null";
                    q += 2;
                } else if (tl_is_word(t, q, "references")) {
                    TlConstraint r{'R', "", {c.name}, "", {}};
                    std::string s = references(&q, &r);
                    if (s.empty()) return tl_error(-201);
                    add(r, count);
                    element += s;
                } else if (tl_is_word(t, q, "default") && q + 1 < i) {
                    /* the current date or time in the column's fields; a
                    ** literal as written; USER and the server names are
                    ** not kept */
                    size_t v = q + 1;
                    if (tl_is_word(t, v, "today") || tl_is_word(t, v, "current") || tl_is_word(t, v, "sysdate")) {
                        // The fields come from the column's type and not from the words behind
                        // CURRENT; a qualifier such as YEAR TO SECOND is therefore read past and
                        // dropped.
                        element += " default " + current_default(c.t);
                        q = v + 1;
                        if (tl_is_word(t, v, "current") || tl_is_word(t, v, "sysdate")) {
                            /* [start TO end [(n)]] */
                            if (q + 2 < i + 1 && t[q].kind == TlToken::WORD && tl_is_word(t, q + 1, "to")) q += 3;
                            if (tl_is_punct(t, q, "(") && q + 2 < i && tl_is_punct(t, q + 2, ")")) q += 3;
                        }
                    } else if (tl_is_word(t, v, "datetime") && tl_is_punct(t, v + 1, "(")) {
                        size_t b = v + 2;
                        std::string lit;
                        while (b < i && !tl_is_punct(t, b, ")")) b++;
                        // The value is cut from the source text by position, because tokenize has
                        // broken 2024-01-31 10:00 into numbers and signs. Blanks before the ")"
                        // are removed so that the stored text has no tail.
                        lit = text.substr(t[v + 2].pos, t[b].pos - t[v + 2].pos);
                        while (!lit.empty() && lit.back() == ' ') lit.pop_back();
                        element += " default '" + lit + "'";
                        q = b + 1;
                        if (q + 2 < i + 1 && t[q].kind == TlToken::WORD && tl_is_word(t, q + 1, "to")) q += 3;
                        if (tl_is_punct(t, q, "(") && q + 2 < i && tl_is_punct(t, q + 2, ")")) q += 3;
                    } else if (tl_is_word(t, v, "user") || tl_is_word(t, v, "sitename") ||
                               tl_is_word(t, v, "dbservername")) {
                        // Nothing is added to element, so the column ends up without a default.
                        q = v + 1;
                    } else if (tl_is_punct(t, v, "-") && v + 1 < i) {
                        // A negative number is two tokens, the sign and the number, so both are
                        // copied and passed; the last branch copies one token.
                        element += " default " + sqlite_text(text, t, v, v + 2);
                        q = v + 2;
                    } else {
                        element += " default " + sqlite_text(text, t, v, v + 1);
                        q = v + 1;
                    }
                } else if ((c.t.type == TL_BYTE || c.t.type == TL_TEXT) && tl_is_word(t, q, "in") && q + 1 < i &&
                           t[q + 1].kind == TlToken::WORD) {
                    /* IN TABLE or IN space: where the value is kept,
                    ** recorded nowhere */
                    q += 2;
                } else if (tl_is_word(t, q, "check") && tl_is_punct(t, q + 1, "(")) {
                    size_t b = closing_paren(t, q + 1, i);
                    if (b >= i) return tl_error(-201);
                    add(TlConstraint{'C', "", {c.name}, "", {}}, count);
                    element += " " + sqlite_text(text, t, q, b + 1);
                    q = b + 1;
                } else {
                    // A word not known here goes to SQLite as it stands, one token at a time, and
                    // SQLite decides whether it accepts the text.
                    element += " " + sqlite_text(text, t, q, q + 1);
                    q++;
                }
            }
            // Pushed after the options were read, because they may still set c.t.notnull. Both
            // lists grow together here, so entry k of one describes the same column as entry k of
            // the other.
            st->columns.push_back(c);
            st->alter_columns_sql.push_back(element);
        }
        /* a CONSTRAINT name no constraint took */
        for (size_t k = count; k < st->constraints.size(); k++)
            if (st->constraints[k].type == '?') return tl_error(-201);
        // A table-level UNIQUE or PRIMARY KEY leaves element empty; skipping it also avoids a
        // stray comma in the SQL.
        if (!element.empty()) {
            if (!first) sql += ", ";
            first = false;
            sql += element;
        }
        if (tl_is_punct(t, i, ")")) break;
        i++;
    }
    i++;
    /* the storage clauses after the list are recorded, never given to
    ** SQLite: the strategy of FRAGMENT BY / PARTITION BY and the spaces
    ** IN names */
    for (size_t k = i; k < t.size(); k++) {
        // The first clause counts: once fragmentation is filled, later matches are ignored. ROUND
        // ROBIN is joined from its two words; otherwise the word after BY is taken, such as
        // "expression".
        if ((tl_is_word(t, k, "fragment") || tl_is_word(t, k, "partition")) && tl_is_word(t, k + 1, "by") &&
            k + 2 < t.size() && st->fragmentation.empty()) {
            size_t w = k + 2;
            if (tl_is_word(t, w, "round") && tl_is_word(t, w + 1, "robin")) st->fragmentation = "round robin";
            else if (t[w].kind == TlToken::WORD) st->fragmentation = t[w].text;
        }
        /* PUT col IN (space, ...) [(options)], col IN ..., ...: the
        ** first space of each column */
        if (tl_is_word(t, k, "put") && !t[k].delimited) {
            size_t w = k + 1;
            while (w + 2 < t.size() && t[w].kind == TlToken::WORD && tl_is_word(t, w + 1, "in")) {
                // sp is the first space's token, one further when the spaces stand in parentheses.
                // emplace keeps the first entry if a column is named twice.
                size_t sp = w + 2 + (tl_is_punct(t, w + 2, "(") ? 1 : 0);
                if (sp >= t.size() || t[sp].kind != TlToken::WORD) break;
                st->put_spaces.emplace(t[w].text, t[sp].text);
                /* past the space list and an option list in parentheses */
                size_t e = sp + 1;
                // Two rounds at most: the first passes the parenthesised list of spaces, the
                // second an option list behind it. If the space was written without parentheses
                // the first round stops at once and e stays behind its name.
                for (int groups = 0; groups < 2 && e < t.size(); groups++) {
                    if (groups == 0 && !tl_is_punct(t, w + 2, "(")) break;
                    if (groups == 1 && !tl_is_punct(t, e, "(")) break;
                    e = closing_paren(t, groups == 0 ? w + 2 : e, t.size()) + 1;
                }
                // Another round needs a comma, a column name and IN; anything else ends the PUT
                // clause and leaves the tokens to the outer scan.
                if (!tl_is_punct(t, e, ",") || e + 1 >= t.size() || t[e + 1].kind != TlToken::WORD ||
                    !tl_is_word(t, e + 2, "in"))
                    break;
                w = e + 1;
            }
        }
        if (tl_is_word(t, k, "in")) {
            size_t w = k + 1;
            bool list = tl_is_punct(t, w, "(");
            if (list) w++;
            while (w < t.size() && t[w].kind == TlToken::WORD) {
                st->spaces += (st->spaces.empty() ? "" : ",") + t[w].text;
                if (!tl_is_punct(t, w + 1, ",")) break;
                /* IN dbs1, dbs2: a list of spaces; in an expression
                ** strategy a ',' starts the next expression instead */
                if (!list && w + 3 < t.size() && t[w + 3].kind == TlToken::PUNCT && !tl_is_punct(t, w + 3, ","))
                    break;
                w += 2;
            }
        }
    }
    sql += ")";
    st->sql = sql;
    // A list of constraints alone is no table. st->sql is already set at this point, so callers
    // must go by the returned error.
    if (st->columns.empty()) return tl_error(-201);
    return TlError();
}

namespace
{

/* A literal at tokens [a, b): a number (maybe negative), a string, NULL.
** Its text into *v, false when the range is something else. */
bool literal(const std::vector<TlToken> &t, size_t a, size_t b, TlWireValue *v)
{
    *v = TlWireValue();
    // Numbers and texts both go out as CHAR text; tl_to_storage turns them into the column's form.
    // The word NULL is not matched here: alter_add_default handles it before calling, and
    // tl_canonical_literals leaves it as the client wrote it.
    v->type = TL_CHAR;
    if (b == a + 1 && t[a].kind == TlToken::NUMBER) {
        v->s = t[a].text;
        return true;
    }
    // The sign and the number are joined without the blank that may lie between them, so "- 5"
    // becomes "-5".
    if (b == a + 2 && tl_is_punct(t, a, "-") && t[a + 1].kind == TlToken::NUMBER) {
        v->s = "-" + t[a + 1].text;
        return true;
    }
    if (b == a + 1 && (t[a].kind == TlToken::STRING || t[a].kind == TlToken::QUOTED)) {
        v->s = t[a].text;
        return true;
    }
    return false;
}

/* The storage form of a literal as SQL text. */
std::string storage_sql(const TlValue &v)
{
    switch (v.kind) {
    case TlValue::INT: return std::to_string(v.i);
    case TlValue::REAL: {
        char b[64];
        // 17 significant digits are enough for a double to be read back as the same value.
        snprintf(b, sizeof b, "%.17g", v.d);
        return b;
    }
    case TlValue::TEXT: {
        std::string q = "'";
        // Quotes inside the text are doubled, so that the value cannot end the SQL string early.
        for (char c : v.s) q += c == '\'' ? std::string("''") : std::string(1, c);
        return q + "'";
    }
    default: return "NULL";
    }
}

} // namespace

namespace
{

/* ALTER TABLE ADD's DEFAULT of column c, its word at t[*j]: a literal
** (a sign allowed) or NULL, made the column's storage form as SQLite text
** into *sql; *j moves past it. 0; -554 for the defaults SQLite cannot give
** rows a table already has (TODAY, CURRENT, USER, ...); the literal's
** conversion error at its offset. */
TlError alter_add_default(const std::vector<TlToken> &t, size_t *j, size_t end, bool ansi, const TlColumn &c,
                          std::string *sql)
{
    // *j stands at the word DEFAULT and moves only on success, so alter_add can still copy the
    // tokens as written after an error.
    size_t a = *j + 1;
    if (a >= end) return tl_error(-201);
    if (tl_is_word(t, a, "null")) {
        *sql = "NULL";
        *j = a + 1;
        return TlError();
    }
    size_t b = a + (tl_is_punct(t, a, "-") ? 2 : 1);
    TlWireValue v;
    // -554 is more than a message here: alter_add takes it as "not a literal" and goes on, while
    // another error ends the statement. b > end is tested first, so a lone "-" at the end does not
    // read past the list.
    if (b > end || !literal(t, a, b, &v)) return tl_error(-554, "testlisten adds columns with literal defaults only");
    TlValue out;
    int32_t rc = tl_to_storage(v, c.t, ansi, &out);
    if (rc != 0) {
        TlError e = tl_error(rc);
        e.offset = (int32_t)t[a].pos;
        return e;
    }
    *sql = storage_sql(out);
    *j = b;
    return TlError();
}

/* A token as SQL text that tokenizes back into the same token (a string
** the engines wrote in double quotes in single ones). */
std::string token_sql(const TlToken &k)
{
    switch (k.kind) {
    // A delimited name gets its double quotes back; alter_add then has to tokenize with delimident
    // on, or the name would come out as a string.
    case TlToken::WORD: return k.delimited ? tl_quoted(k.text, '"') : k.text;
    case TlToken::QUOTED: case TlToken::STRING: return tl_quoted(k.text, '\'');
    default: return k.text;
    }
}

/* ALTER TABLE ADD's columns at t[i, end): read as CREATE TABLE reads its
** column list (constraints, CONSTRAINT names, defaults), over a text made
** of the tokens with each literal default already in the column's
** storage form; BEFORE column is passed over (new columns go last). */
TlError alter_add(const std::vector<TlToken> &t, size_t i, size_t end, bool ansi, TlStatementText *st)
{
    std::string body;
    bool delimident = false;
    std::map<std::string, std::string> defaults;
    bool rebuild = false;
    for (size_t seg = i; seg < end;) {
        size_t seg_end = seg;
        int depth = 0;
        // Finds the end of one column's definition; the depth keeps the comma in DECIMAL(10, 2)
        // from splitting it.
        while (seg_end < end && !(depth == 0 && tl_is_punct(t, seg_end, ","))) {
            if (tl_is_punct(t, seg_end, "(")) depth++;
            if (tl_is_punct(t, seg_end, ")")) depth--;
            seg_end++;
        }
        TlColumn c;
        size_t j = seg;
        // The column is read here to learn its type, which the default's conversion needs, and to
        // find j, the first token behind the type. Its tokens are still copied below, and
        // tl_create_table reads them again.
        TlError e = column_head(t, &j, ansi, &c);
        if (e.sqlcode != 0) return e;
        if (is_serial_type(c.t.type)) return tl_error(-554, "testlisten does not add serial columns");
        // Copies the column's tokens one by one, changing some. The tests with k >= j leave the
        // name and type alone, so a column may itself be called default or before.
        for (size_t k = seg; k < seg_end; k++) {
            if (t[k].kind == TlToken::WORD && t[k].delimited) delimident = true;
            if (k >= j && tl_is_word(t, k, "before") && !t[k].delimited && k + 1 < seg_end) {
                k++;
                continue;
            }
            if (k >= j && tl_is_word(t, k, "default") && !t[k].delimited) {
                size_t q = k;
                std::string sql;
                TlError de = alter_add_default(t, &q, seg_end, ansi, c, &sql);
                if (de.sqlcode == 0) {
                    body += " default " + sql;
                    defaults[c.name] = sql;
                    // q stands behind the default, and the loop's own k++ makes up for the minus
                    // one.
                    k = q - 1;
                    continue;
                }
                // A default that is no literal falls through and is copied word by word for
                // tl_create_table to read. That function drops USER and the server names, while
                // the current date or time cannot be added to an existing SQLite table and sets
                // rebuild.
                if (de.sqlcode != -554) return de;
                /* the current date or time: SQLite adds no column whose
                ** default is not a constant */
                if (tl_is_word(t, k + 1, "today") || tl_is_word(t, k + 1, "current") ||
                    tl_is_word(t, k + 1, "sysdate") || tl_is_word(t, k + 1, "datetime"))
                    rebuild = true;
            }
            if (k >= j && (tl_is_word(t, k, "check") || tl_is_word(t, k, "references")) && !t[k].delimited)
                rebuild = true;
            /* "owner".table stays a name, not a string */
            /* g++ 12 -Wrestrict, a false report: the insert of " " in front of a new string (operator+, the
            ** else branch) is reported as an overlapping copy of more than 2^63 bytes (char_traits' copy,
            ** inlined). */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
            if (t[k].kind == TlToken::QUOTED && tl_is_punct(t, k + 1, ".")) body += " " + tl_quoted(t[k].text, '"');
            else body += " " + token_sql(t[k]);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        }
        // The separator goes between columns only; a trailing one would make tl_create_table find
        // an empty element.
        if (seg_end < end) body += " ,";
        seg = seg_end + 1;
    }
    // The table name is made up and never reaches the caller, since st->sql is not copied. It may
    // begin with _tl_ because tl_create_table is called directly, without the name test in
    // tl_classify.
    std::string text = "create table _tl_add (" + body + " )";
    TlStatementText cols;
    cols.type = TL_ST_CREATE_TABLE;
    if (!tokenize(text, delimident, &cols.tokens)) return tl_error(-201);
    TlError e = tl_create_table(text, ansi, &cols);
    if (e.sqlcode != 0) {
        // The offset inside the made text means nothing to the client, so it is replaced by the
        // place where the list of columns begins in the real statement.
        e.offset = (int32_t)t[i].pos;
        return e;
    }
    for (const TlConstraint &c : cols.constraints)
        if (c.type != 'U' && c.type != 'P' && c.type != 'C' && c.type != 'R') return tl_error(-201);
    // Only now is *st changed, after the whole list has been read; an error above leaves it as it
    // was.
    st->columns = cols.columns;
    st->constraints = cols.constraints;
    st->alter_columns_sql = cols.alter_columns_sql;
    st->alter_defaults = defaults;
    st->alter_rebuild = rebuild;
    st->alter_action = "add";
    return TlError();
}

} // namespace

TlError tl_alter_table(bool ansi, TlStatementText *st)
{
    const std::vector<TlToken> &t = st->tokens;
    TlName name;
    if (!tl_name_at(t, 2, &name)) return tl_error(-201);
    // Index 2 is the token after ALTER TABLE. From here i goes through the action word and an
    // optional "(", and end is the limit before the matching last ")", so the code below treats
    // lists with and without parentheses alike.
    size_t i = name.next;
    if (i >= t.size() || t[i].kind != TlToken::WORD) return tl_error(-201);
    std::string action = t[i].text;
    i++;
    bool list = tl_is_punct(t, i, "(");
    if (list) i++;
    size_t end = t.size();
    if (list) {
        if (!tl_is_punct(t, t.size() - 1, ")")) return tl_error(-201);
        end = t.size() - 1;
    }
    if (action == "type") {
        // Needs parentheses with exactly one word in them, as in TYPE (RAW).
        if (!list || end != i + 1 || t[i].kind != TlToken::WORD) return tl_error(-201);
        std::string kind = t[i].text;
        if (kind != "raw" && kind != "operational" && kind != "standard" && kind != "static") return tl_error(-201);
        for (char &c : kind) c = (char)toupper((unsigned char)c);
        st->table_kind = kind;
        st->alter_action = action;
        return TlError();
    }
    if (action == "drop") {
        for (; i < end; i++) {
            if (t[i].kind != TlToken::WORD) return tl_error(-201);
            st->alter_names.push_back(t[i].text);
            // ++i steps onto the comma and the loop's i++ onto the next name.
            if (i + 1 < end && !tl_is_punct(t, ++i, ",")) return tl_error(-201);
        }
        if (st->alter_names.empty()) return tl_error(-201);
        st->alter_action = action;
        return TlError();
    }
    if (action != "add" && action != "modify")
        return tl_error(-554, "testlisten serves ALTER TABLE ADD, DROP, MODIFY and TYPE only");
    // ADD leaves here, as it allows constraints and defaults and goes through CREATE TABLE's
    // reader. The loop below reads the simpler columns of MODIFY.
    if (action == "add") return alter_add(t, i, end, ansi, st);
    std::set<std::string> seen;
    while (i < end) {
        TlColumn c;
        size_t j = i;
        TlError e = column_head(t, &j, ansi, &c);
        if (e.sqlcode != 0) return e;
        if (is_serial_type(c.t.type))
            return tl_error(-554, "testlisten does not " + action + " serial columns");
        /* NOT NULL is recorded; constraints need the table rebuilt */
        while (j < end && !tl_is_punct(t, j, ",")) {
            if (tl_is_word(t, j, "not") && tl_is_word(t, j + 1, "null")) {
                c.t.notnull = true;
                j += 2;
            } else if (tl_is_word(t, j, "before") && j + 1 < end) {
                j += 2;
            } else if (action == "add" && tl_is_word(t, j, "default")) {
                TlError de = alter_add_default(t, &j, end, ansi, c, &st->alter_defaults[c.name]);
                if (de.sqlcode != 0) return de;
            } else {
                return tl_error(-554, "testlisten adds columns without constraints only");
            }
        }
        if (!seen.insert(c.name).second) return tl_error(-201);
        st->columns.push_back(c);
        // j stands at a comma or at end; one step over the comma starts the next column.
        i = j < end ? j + 1 : j;
    }
    if (st->columns.empty()) return tl_error(-201);
    st->alter_action = action;
    return TlError();
}

TlError tl_canonical_literals(sqlite3 *db, bool ansi, TlStatementText *st)
{
    const std::vector<TlToken> &t = st->tokens;
    std::map<size_t, std::string> &replace = st->replace;
    // Cleared first so that nothing from an earlier run on the same statement stays. Keys are
    // token indexes, and tokens without an entry keep their text.
    replace.clear();
    /* the literal at [a, b) for column c */
    auto take = [&](size_t a, size_t b, const TlColumn &c) -> TlError {
        TlWireValue v;
        // An expression, a marker or NULL is no literal: it succeeds without an entry and is left
        // to SQLite.
        if (!literal(t, a, b, &v)) return TlError();
        TlValue out;
        int32_t rc = tl_to_storage(v, c.t, ansi, &out);
        if (rc != 0) {
            TlError e = tl_error(rc, rc == -391 ? c.name : "");
            e.offset = (int32_t)t[a].pos;
            return e;
        }
        // The first token carries the new text and the others get an empty one. For -5 at tokens 7
        // and 8 in an integer column, entry 7 becomes the whole number with its sign and entry 8
        // nothing, so the sign is not written twice.
        replace[a] = storage_sql(out);
        for (size_t i = a + 1; i < b; i++) replace[i] = "";
        return TlError();
    };
    if (st->type == TL_ST_INSERT) {
        size_t i = 0;
        while (i < t.size() && !tl_is_word(t, i, "into")) i++;
        TlName name;
        if (!tl_name_at(t, i + 1, &name)) return TlError();
        std::vector<TlColumn> all = tl_table_columns(db, stored_name(*st, name), tl_name_schema(db, name)), targets;
        size_t j = name.next;
        if (tl_is_punct(t, j, "(")) {
            for (j++; j < t.size() && !tl_is_punct(t, j, ")"); j++) {
                if (t[j].kind != TlToken::WORD) continue;
                TlColumn c;
                // A name the table does not have still takes a place in targets, with an empty
                // name, so that later values meet their own columns. The loop over the values
                // skips such an entry.
                c.name.clear();
                for (const TlColumn &x : all)
                    if (x.name == t[j].text) c = x;
                targets.push_back(c);
            }
            j++;
        } else {
            targets = all;
        }
        // INSERT ... SELECT has no literals to match with columns by position, so it is left as it
        // is.
        if (!tl_is_word(t, j, "values") || !tl_is_punct(t, j + 1, "(")) return TlError();
        size_t a = j + 2, position = 0;
        int depth = 0;
        for (size_t k = a; k < t.size(); k++) {
            if (tl_is_punct(t, k, "(")) depth++;
            // close is worked out before depth goes down. In VALUES (1, f(2, 3)) the ")" of f is
            // met at depth 1 and only lowers it; the next one is met at depth 0 and ends the row.
            // The comma inside f does not advance position for the same reason.
            bool close = tl_is_punct(t, k, ")") && depth == 0;
            if (tl_is_punct(t, k, ")") && depth > 0) depth--;
            if (depth == 0 && (close || tl_is_punct(t, k, ","))) {
                if (position < targets.size() && !targets[position].name.empty()) {
                    TlError e = take(a, k, targets[position]);
                    if (e.sqlcode != 0) return e;
                }
                position++;
                a = k + 1;
                if (close) break;
            }
        }
    } else if (st->type == TL_ST_UPDATE || st->type == TL_ST_UPDATE_ALL) {
        TlName name;
        if (!tl_name_at(t, 1, &name)) return TlError();
        std::vector<TlColumn> all = tl_table_columns(db, stored_name(*st, name), tl_name_schema(db, name));
        size_t k = name.next;
        while (k < t.size() && !tl_is_word(t, k, "set")) k++;
        k++;
        // Goes through assignments of the form name = value. Another form, such as a list of
        // columns in parentheses, ends the loop and its literals stay as written.
        while (k + 2 < t.size() && t[k].kind == TlToken::WORD && tl_is_punct(t, k + 1, "=")) {
            size_t a = k + 2, b = a;
            int depth = 0;
            // The value runs to a comma or WHERE outside parentheses, so neither the commas of a
            // function call nor the WHERE of a subquery cuts it short.
            while (b < t.size() && !(depth == 0 && (tl_is_punct(t, b, ",") || tl_is_word(t, b, "where")))) {
                if (tl_is_punct(t, b, "(")) depth++;
                if (tl_is_punct(t, b, ")")) depth--;
                b++;
            }
            for (const TlColumn &x : all)
                if (x.name == t[k].text) {
                    TlError e = take(a, b, x);
                    if (e.sqlcode != 0) return e;
                }
            if (!tl_is_punct(t, b, ",")) break;
            k = b + 1;
        }
    }
return TlError();
}

TlError tl_type_results(sqlite3 *db, const TlStatementText &st, void *prepared, std::vector<TlColumn> *out)
{
    out->clear();
    // prepared has to be the sqlite3_stmt made for st. Each of its columns is typed by three means
    // in turn: the table column SQLite says it comes from, the result's name looked up in the
    // statement's tables, and Typer on the text of the select-list item.
    sqlite3_stmt *ps = (sqlite3_stmt *)prepared;
    int n = sqlite3_column_count(ps);
    const std::vector<TlToken> &t = st.tokens;
    std::vector<TableRef> tables = statement_tables(st);
    /* The select list's items. */
    std::vector<std::pair<size_t, size_t>> items;
    size_t i = 1;
    /* SELECT [FIRST n] [DISTINCT | UNIQUE | ALL]: the items come after. */
    if (tl_is_word(t, i, "first") && i + 1 < t.size() && t[i + 1].kind == TlToken::NUMBER) i += 2;
    while (tl_is_word(t, i, "distinct") || tl_is_word(t, i, "unique") || tl_is_word(t, i, "all")) i++;
    bool star = false;
    size_t a = i;
    int depth = 0;
    // Runs one past the last token so that a SELECT without FROM also closes its last item. Commas
    // and FROM inside parentheses do not count.
    for (; i <= t.size(); i++) {
        bool end = i == t.size() || (depth == 0 && tl_is_word(t, i, "from"));
        if (end || (depth == 0 && tl_is_punct(t, i, ","))) {
            items.push_back({a, i});
            a = i + 1;
            if (end) break;
            continue;
        }
        if (tl_is_punct(t, i, "(")) depth++;
        if (tl_is_punct(t, i, ")")) depth--;
        // Tells the "*" of a whole row from a multiplication: it must be the item's first token or
        // follow "t.". With one such item the items no longer line up with SQLite's columns, so
        // star turns off every use of items by position.
        if (tl_is_punct(t, i, "*") && (i == a || (i >= 2 && tl_is_punct(t, i - 1, ".") && i - 2 == a))) star = true;
    }
    for (int c = 0; c < n; c++) {
        TlColumn col;
        const char *table = sqlite3_column_table_name(ps, c);
        const char *origin = sqlite3_column_origin_name(ps, c);
        const char *name = sqlite3_column_name(ps, c);
        bool typed = false;
        const char *schema = sqlite3_column_database_name(ps, c);
        // SQLite gives both names only for a result that is a plain table column, and null for an
        // expression. The schema is passed on when it is not main, so that a TEMP or attached
        // table's columns are looked up in the right place.
        if (table != nullptr && origin != nullptr) {
            TableRef r;
            r.n.name = table;
            if (schema != nullptr && strcmp(schema, "main") != 0) r.n.db = schema;
            typed = find_column(db, {r}, "", origin, &col);
        }
        /* a view's column (the catalogue's): the view's own entry */
        if (!typed && name != nullptr && find_column(db, tables, "", name, &col)) typed = true;
        std::string item_name;
        if (!star && (size_t)c < items.size()) {
            size_t b = items[(size_t)c].second, s = items[(size_t)c].first;
            /* an alias: AS name, or a last word after an expression */
            size_t e = b;
            std::string alias;
            // Three forms of alias are known: "a + 1 AS x", "a x" and "max(a) x". In "a + b" the
            // last word follows an operator and in "t.a" a point, so neither is taken for an
            // alias. e ends up behind the expression without its alias.
            if (b >= s + 2 && t[b - 1].kind == TlToken::WORD && tl_is_word(t, b - 2, "as")) {
                alias = t[b - 1].text;
                e = b - 2;
            } else if (b >= s + 2 && t[b - 1].kind == TlToken::WORD && t[b - 2].kind != TlToken::PUNCT) {
                alias = t[b - 1].text;
                e = b - 1;
            } else if (b >= s + 2 && t[b - 1].kind == TlToken::WORD && tl_is_punct(t, b - 2, ")")) {
                alias = t[b - 1].text;
                e = b - 1;
            }
            if (!typed) {
                Typer ty{db, tables, t};
                size_t q = s;
                TlType tt;
                // q has to reach e exactly: expr also returns true when it stops early at a token
                // it does not know. The item is counted from 1 in the message.
                if (!ty.expr(q, e, &tt) || q != e)
                    return tl_error(-554, "testlisten cannot type select-list item " + std::to_string(c + 1));
                col.t = tt;
            }
            // The name is chosen in order: the alias, the column's own name for "a" or "t.a", else
            // the expression's text in parentheses.
            if (!alias.empty()) item_name = alias;
            else if (origin != nullptr && e == s + 1) item_name = origin;
            else if (origin != nullptr && e == s + 3 && tl_is_punct(t, s + 1, ".")) item_name = origin;
            else {
                std::string txt;
                for (size_t q = s; q < e; q++) {
                    // One blank stands for whatever gap the client left, so "a  +  1" is named "(a
                    // + 1)" and "a+1" stays "(a+1)". Words come out folded; other tokens are cut
                    // from the prepared statement's text by position, which relies on st.tokens
                    // having the same offsets there.
                    if (q > s && t[q].pos > t[q - 1].pos + t[q - 1].len) txt += " ";
                    std::string piece = t[q].kind == TlToken::WORD ? t[q].text : span(sqlite3_sql(ps), t, q, q + 1);
                    txt += piece;
                }
                // 126 characters and the two parentheses make 128, the limit applied to every name
                // below.
                item_name = "(" + txt.substr(0, 126) + ")";
            }
        } else if (!typed) {
            return tl_error(-554, "testlisten cannot type select-list item " + std::to_string(c + 1));
        }
        col.name = !item_name.empty() ? item_name : (origin != nullptr ? origin : (name != nullptr ? name : ""));
        if (col.name.size() > 128) col.name.resize(128);
        out->push_back(col);
    }
    return TlError();
}

TlError tl_type_markers(sqlite3 *db, const TlStatementText &st, std::vector<TlColumn> *out)
{
    out->clear();
    const std::vector<TlToken> &t = st.tokens;
    std::vector<TableRef> tables = statement_tables(st);
    // The type for a marker whose place tells nothing: it is described as VARCHAR(255). Each
    // marker gets exactly one entry in *out, in statement order, so this also keeps the numbering
    // right.
    TlColumn fallback;
    fallback.t = {TL_VARCHAR, 255, false};
    /* INSERT: the target columns by position in VALUES. */
    std::vector<TlColumn> targets;
    size_t values_at = t.size();
    if (st.type == TL_ST_INSERT) {
        size_t i = 0;
        while (i < t.size() && !tl_is_word(t, i, "into")) i++;
        TlName name;
        if (tl_name_at(t, i + 1, &name)) {
            std::vector<TlColumn> all = tl_table_columns(db, stored_name(st, name), tl_name_schema(db, name));
            size_t j = name.next;
            if (tl_is_punct(t, j, "(")) {
                j++;
                while (j < t.size() && !tl_is_punct(t, j, ")")) {
                    if (t[j].kind == TlToken::WORD) {
                        // A name the table does not have keeps the fallback type but still fills
                        // its position, so that the values after it are matched correctly.
                        TlColumn c = fallback;
                        c.name = t[j].text;
                        for (const TlColumn &x : all)
                            if (x.name == t[j].text) c = x;
                        targets.push_back(c);
                    }
                    j++;
                }
                j++;
            } else {
                targets = all;
            }
            // Points behind the "(" of VALUES. If the statement has no VALUES list it stays at
            // t.size(), and the tests by position below never hold.
            if (tl_is_word(t, j, "values") && tl_is_punct(t, j + 1, "(")) values_at = j + 2;
        }
    }
    size_t position = 0;
    int depth = 0;
    for (size_t i = 0; i < t.size(); i++) {
        if (i >= values_at) {
            // Depth is 0 directly inside the list and -1 after its ")". In VALUES (?, f(?), ?) the
            // first and third marker take the types of columns 1 and 3, while the one inside f has
            // depth 1 and goes through the search below.
            if (tl_is_punct(t, i, "(")) depth++;
            if (tl_is_punct(t, i, ")")) depth--;
            if (depth == 0 && tl_is_punct(t, i, ",")) position++;
        }
        if (t[i].kind != TlToken::MARKER) continue;
        TlColumn c = fallback;
        if (i >= values_at && depth == 0 && position < targets.size()) {
            c = targets[position];
        } else {
            /* column op ?, BETWEEN ? AND ?, IN (?, ...) */
            size_t j = i;
            if (j > 0 && t[j - 1].kind == TlToken::PUNCT &&
                (t[j - 1].text == "=" || t[j - 1].text == "<" || t[j - 1].text == ">" || t[j - 1].text == "<=" ||
                 t[j - 1].text == ">=" || t[j - 1].text == "<>" || t[j - 1].text == "!=" || t[j - 1].text == "=="))
                j--;
            else if (j > 0 && (tl_is_word(t, j - 1, "like") || tl_is_word(t, j - 1, "matches")))
                j--;
            else if (j > 0 && (tl_is_word(t, j - 1, "between")))
                j--;
            else if (j > 1 && tl_is_word(t, j - 1, "and") && (tl_is_word(t, j - 3, "between")))
                j -= 3;
            else {
                /* inside IN ( ... ) */
                size_t k = j;
                while (k > 0 && (t[k - 1].kind == TlToken::MARKER || t[k - 1].kind == TlToken::NUMBER ||
                                 t[k - 1].kind == TlToken::STRING || tl_is_punct(t, k - 1, ",")))
                    k--;
                if (k > 1 && tl_is_punct(t, k - 1, "(") && tl_is_word(t, k - 2, "in")) j = k - 2;
                if (j > 0 && tl_is_word(t, j - 1, "not")) j--;
            }
            if (j != i && j > 0 && tl_is_punct(t, j - 1, ")")) {
                /* A computed number on the left (trunc(a/b) = ?): the value
                ** is bound as a number, so that SQLite compares numbers. */
                int d = 0;
                size_t o = j - 1;
                // Goes back from the ")" to its matching "(", counting depth. It also stops at
                // token 0, since o has no sign and would wrap; d is then not 0 if the parentheses
                // do not match, and the type test below fails.
                for (;; o--) {
                    if (tl_is_punct(t, o, ")")) d++;
                    if (tl_is_punct(t, o, "(")) d--;
                    if (d == 0 || o == 0) break;
                }
                // The word before the "(" is the function's name, so typing starts there: for
                // trunc(a / b) = ? it starts at trunc. The expression must end exactly at j, the
                // operator.
                size_t from = o > 0 && t[o - 1].kind == TlToken::WORD ? o - 1 : o;
                Typer ty{db, tables, t};
                size_t q = from;
                TlType tt;
                if (d == 0 && ty.expr(q, j, &tt) && q == j &&
                    (tt.type == TL_SMALLINT || tt.type == TL_INTEGER || tt.type == TL_INT8 || tt.type == TL_BIGINT ||
                     tt.type == TL_FLOAT || tt.type == TL_SMALLFLOAT || tt.type == TL_DECIMAL || tt.type == TL_MONEY))
                    c.t = {TL_FLOAT, 8, false};
            } else if (j != i && j > 0 && t[j - 1].kind == TlToken::WORD) {
                std::string table, name = t[j - 1].text;
                // Reads a qualified column backwards: the name at j - 1, the point at j - 2 and
                // the table or alias at j - 3. If no table has the column, c keeps the fallback
                // type.
                if (j > 2 && tl_is_punct(t, j - 2, ".")) {
                    table = t[j - 3].text;
                }
                TlColumn found;
                if (find_column(db, tables, table, name, &found)) c = found;
            }
        }
        // The marker takes the column's type but not its NOT NULL, as a comparison or an insert
        // may be given a null value.
        c.t.notnull = false;
        out->push_back(c);
    }
    return TlError();
}

} // namespace testlisten
