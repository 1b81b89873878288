/*
** The test server's BYTE and TEXT values (tl_blob.h): descriptors with
** their check word, input pieces staged in the connection's TEMP table
** _tl_pieces, output pieces read with SQLite's incremental BLOB I/O.
*/
#include "tools/testlisten/tl_blob.h"

#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <random>

#include "sqlclient/types/stored_form.h"
#include "tools/testlisten/tl_dialect.h"
#include "tools/testlisten/tl_stream.h"

namespace testlisten
{

/* ---- the check word: SipHash-2-4 ---- */

uint64_t tl_keyed_hash(const uint64_t key[2], const uint8_t *m, size_t n)
{
    // b must lie between 1 and 63, as a shift by 64 is undefined; the rounds below use 13, 16, 17,
    // 21 and 32.
    auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    uint64_t v0 = 0x736f6d6570736575ULL ^ key[0], v1 = 0x646f72616e646f6dULL ^ key[1];
    uint64_t v2 = 0x6c7967656e657261ULL ^ key[0], v3 = 0x7465646279746573ULL ^ key[1];
    auto round = [&]() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    // For n = 13 the loop takes 8 bytes and leaves 5 to the last word; for a descriptor's 40 bytes
    // it takes them all.
    size_t whole = n - n % 8;
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t w = 0;
        // Builds the word low byte first whatever the host's byte order, and needs no alignment of
        // m.
        for (int k = 7; k >= 0; k--) w = (w << 8) | m[i + (size_t)k];
        v3 ^= w;
        round();
        round();
        v0 ^= w;
    }
    // This word is mixed in even when no bytes are left over, so that the length counts too: 40
    // bytes give 40 << 56. At most 7 left-over bytes fill the lower 56 bits and cannot run into
    // the length byte.
    uint64_t last = (uint64_t)(n & 0xFF) << 56;
    for (size_t k = 0; k < n % 8; k++) last |= (uint64_t)m[whole + k] << (8 * k);
    v3 ^= last;
    round();
    round();
    v0 ^= last;
    v2 ^= 0xFF;
    for (int r = 0; r < 4; r++) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

namespace
{

/* The process's secret, drawn once; each session's key mixes in a count
** of sessions, so that one connection's descriptors are forged ones on
** another. */
void session_key(uint64_t key[2])
{
    static std::once_flag once;
    static uint64_t secret[2];
    static std::atomic<uint64_t> sessions{0};
    // Sessions may start on several threads at once; the later ones wait here until the secret is
    // complete.
    std::call_once(once, [] {
        std::random_device rd;
        for (uint64_t &w : secret) w = ((uint64_t)rd() << 32) ^ rd();
    });
    // The atomic increment gives two sessions starting together different counts. The multiplier
    // below is odd, so different counts also give different products modulo 2^64, and both key
    // words differ between sessions.
    uint64_t n = ++sessions;
    key[0] = secret[0] ^ n;
    key[1] = secret[1] + (n * 0x9E3779B97F4A7C15ULL);
}

// High byte first, keeping the low 16 bits only: 40 becomes 00 28.
void put16(uint8_t *p, int32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

// Gives 0 to 65535 and no negative value, so a source number up to 32767 comes back as put16 wrote
// it.
int32_t get16(const uint8_t *p) { return (p[0] << 8) | p[1]; }

bool word_char(char c) { return isalnum((unsigned char)c) || c == '_' || c == '$'; }

/* Positions in an SQLite text at parenthesis depth 0, outside quotes: the
** end of the first SELECT's keyword and DISTINCT or ALL after it, the
** commas of its list, the FROM ending it. false when there is none. */
bool select_list(const std::string &sql, size_t *start, std::vector<size_t> *commas, size_t *from)
{
    // In "select distinct b from t" start first becomes 6, behind SELECT, then 15, behind
    // DISTINCT; from becomes 18 and commas stays empty. The caller cuts the items out of the text
    // by these positions.
    int depth = 0;
    bool seen_select = false;
    *start = 0;
    commas->clear();
    for (size_t i = 0; i < sql.size();) {
        char c = sql[i];
        // A doubled quote needs no case of its own: 'it''s' is passed over as two literals
        // standing side by side.
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            char close = c == '[' ? ']' : c;
            i++;
            while (i < sql.size() && sql[i] != close) i++;
            i++;
            continue;
        }
        if (c == '(') depth++;
        if (c == ')') depth--;
        // In "select f(a, b), c" only the second comma splits the list; the first stands at depth
        // 1.
        if (depth == 0 && c == ',' && seen_select) commas->push_back(i);
        if (word_char(c)) {
            size_t a = i;
            while (i < sql.size() && word_char(sql[i])) i++;
            std::string w = sql.substr(a, i - a);
            for (char &ch : w) ch = (char)tolower((unsigned char)ch);
            // Words inside parentheses are passed over, so the SELECT and FROM of a subquery or of
            // a WITH clause's body are not taken for the statement's own.
            if (depth != 0) continue;
            if (!seen_select && w == "select") {
                seen_select = true;
                *start = i;
            } else if (seen_select && *start == a - 1 && (w == "distinct" || w == "all")) {
                *start = i;
            } else if (seen_select && w == "from") {
                *from = a;
                return true;
            }
            // i already stands behind the word; the increment below would skip the character after
            // it, perhaps a comma or a parenthesis.
            continue;
        }
        i++;
    }
    return false;
}

/* An item that only names a column ("b", "t.b", "\"t\".b"). */
bool names_a_column(const std::string &item)
{
    size_t a = 0, b = item.size();
    while (a < b && isspace((unsigned char)item[a])) a++;
    while (b > a && isspace((unsigned char)item[b - 1])) b--;
    if (a == b) return false;
    // An operator, a parenthesis or an inner blank makes the item an expression: "b as x" and
    // "length(b)" both give false, and tl_blob_select then leaves them as written.
    for (size_t i = a; i < b; i++)
        if (!word_char(item[i]) && item[i] != '.' && item[i] != '"') return false;
    // A leading digit means a number such as 1.5, whose characters would pass the loop above.
    return !isdigit((unsigned char)item[a]);
}

/* The qualifier of an item that names its column as "q.column" (a table
** or an alias of the FROM list), else "": the row's rowid is "q.rowid"
** in a join that names the table through an alias. */
std::string item_qualifier(const std::string &item)
{
    if (!names_a_column(item)) return std::string();
    size_t a = 0, b = item.size();
    while (a < b && isspace((unsigned char)item[a])) a++;
    while (b > a && isspace((unsigned char)item[b - 1])) b--;
    // The last dot splits off the column, so "main.t.b" gives "main.t". Quote marks stay in the
    // result, which goes back into SQL text as it is.
    size_t dot = item.rfind('.', b);
    if (dot == std::string::npos || dot <= a) return std::string();
    return item.substr(a, dot - a);
}

/* The integer the query gives for its texts ?1, ?2, ...; 0 when none. */
int32_t lookup_int(sqlite3 *db, const std::string &sql, const std::vector<std::string> &args)
{
    sqlite3_stmt *q = nullptr;
    int32_t v = 0;
    // A query that cannot be prepared, for instance because its table does not exist, also ends as
    // 0; finalizing the null statement does nothing.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
        for (size_t i = 0; i < args.size(); i++)
            sqlite3_bind_text(q, (int)i + 1, args[i].c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(q) == SQLITE_ROW) v = sqlite3_column_int(q, 0);
    }
    sqlite3_finalize(q);
    return v;
}

/* The session's number of a source, registering it: 0 when the session
** numbered as many as it may. */
int32_t source_number(TlBlobState &b, const TlBlobSource &src)
{
    for (size_t i = 0; i < b.sources.size(); i++) {
        const TlBlobSource &s = b.sources[i];
        // Database, table and column make the identity. A source met again keeps its number, so
        // descriptors already sent still lead to it, while its table and column numbers are
        // refreshed.
        if (s.db == src.db && s.table == src.table && s.column == src.column) {
            b.sources[i] = src;
            return (int32_t)i + 1;
        }
    }
    // The number travels in a 16-bit descriptor field, and 0 is kept free to mean refusal, which
    // is why numbers start at 1.
    if (b.sources.size() >= TL_BLOB_SOURCES_MAX) return 0;
    b.sources.push_back(src);
    return (int32_t)b.sources.size();
}

bool ensure_stage_table(sqlite3 *db, TlBlobState &b)
{
    // The flag spares later values the CREATE. After a failure it stays false and the next value
    // tries again.
    if (b.stage_table) return true;
    b.stage_table = sqlite3_exec(db, "CREATE TEMP TABLE IF NOT EXISTS _tl_pieces(v INTEGER, seq INTEGER, data BLOB,"
                                     " PRIMARY KEY(v, seq))", nullptr, nullptr, nullptr) == SQLITE_OK;
    return b.stage_table;
}

} // namespace

// The key is drawn with the state, so descriptors pass the check only against the state that made
// them.
TlBlobState::TlBlobState() { session_key(key); }

void tl_blob_descriptor(const TlBlobState &b, int32_t source, int64_t rowid, int64_t size, bool null,
                        uint8_t out[TL_BLOB_DESC])
{
    // The check word covers the first 40 bytes, including those no field fills, so these must have
    // a fixed value.
    memset(out, 0, TL_BLOB_DESC);
    // A NULL, or a source number outside the list, gives a descriptor with nothing but the flag:
    // no mark, no source and no check word.
    if (null || source < 1 || (size_t)source > b.sources.size()) {
        put16(out + 38, 0x01);
        return;
    }
    const TlBlobSource &src = b.sources[(size_t)source - 1];
    put16(out, TL_BLOB_MARK);
    put16(out + 2, source);
    st_int4_be(src.tabid, out + 4);
    st_int4_be(1, out + 8);
    st_int4_be((int32_t)size, out + 12);
    st_long8_be2(rowid, out + 16);
    put16(out + 32, src.colno);
    // Must come after every other field is in place: a byte among the first 40 changed later no
    // longer matches. The flags at 38 are still zero here, which tl_blob_descriptor_check relies
    // on.
    uint64_t h = tl_keyed_hash(b.key, out, 40);
    st_long8_be2((int64_t)h, out + 40);
}

bool tl_blob_descriptor_check(const TlBlobState &b, const uint8_t in[TL_BLOB_DESC], int32_t *source, int64_t *rowid)
{
    if (get16(in) != TL_BLOB_MARK) return false;
    int32_t n = get16(in + 2);
    // The caller uses the number as an index into the sources, so the range is checked here.
    if (n < 1 || (size_t)n > b.sources.size()) return false;
    // The flags are cleared in a copy, leaving the caller's bytes as they came.
    uint8_t copy[TL_BLOB_DESC];
    memcpy(copy, in, TL_BLOB_DESC);
    /* the fields the client may have set itself: the flags */
    put16(copy + 38, 0);
    uint64_t h = tl_keyed_hash(b.key, copy, 40);
    // The row number and source are among the hashed bytes, so a descriptor altered to name
    // another row fails here. The outputs are set only once this has passed.
    if ((uint64_t)ld_long8_be2(in + 40) != h) return false;
    *source = n;
    *rowid = ld_long8_be2(in + 16);
    return true;
}

std::string tl_blob_schema(const TlBlobSource &src, const std::string &connection_db,
                           const std::vector<std::string> &attached)
{
    // Turns the source's database back into the schema name SQLite knows it by at this moment. The
    // empty result means that the database is not attached now, and callers treat the value as not
    // to be found.
    if (src.db.empty()) return "temp";
    if (src.db == connection_db) return "main";
    for (const std::string &a : attached)
        if (a == src.db) return a;
    return "";
}

// Replaces the prepared statement by one that also yields the rowid behind each BYTE or TEXT
// column. For "select id, b from t" with b such a column, b becomes a CASE giving its length or
// type name, and "t".rowid is added as column 2 behind the visible 0 and 1. The new statement has
// no parameters bound, so binding must follow this call. On an error *ps is still the caller's own
// statement.
TlError tl_blob_select(sqlite3 *db, const std::string &connection_db, TlBlobState &b, const std::string &sql,
                       const std::vector<TlColumn> &cols, sqlite3_stmt **ps, std::vector<TlBlobColumn> *out)
{
    out->clear();
    std::vector<std::string> refs;
    for (size_t c = 0; c < cols.size(); c++) {
        if (cols[c].t.type != TL_BYTE && cols[c].t.type != TL_TEXT) continue;
        const char *table = sqlite3_column_table_name(*ps, (int)c);
        const char *origin = sqlite3_column_origin_name(*ps, (int)c);
        const char *schema = sqlite3_column_database_name(*ps, (int)c);
        // SQLite names no origin for an expression's result, and without a table and column there
        // is nothing a descriptor could point to.
        if (table == nullptr || origin == nullptr || schema == nullptr)
            return tl_error(-554, "testlisten sends BYTE and TEXT values only of table columns");
        TlBlobSource src;
        // Stored by database and not by schema name, so that tl_blob_schema can find it again; the
        // empty name stands for the temporary schema.
        src.db = strcmp(schema, "main") == 0 ? connection_db : strcmp(schema, "temp") == 0 ? "" : schema;
        src.table = table;
        src.column = origin;
        // SQLite counts columns from 0, the descriptor from 1.
        src.colno = lookup_int(db, "SELECT cid + 1 FROM pragma_table_info(?1, ?2) WHERE name = ?3",
                               {table, schema, origin});
        if (strcmp(schema, "temp") != 0)
            src.tabid = lookup_int(db, "SELECT tabid FROM " + tl_quoted(schema, '"') + "._tl_tables WHERE tabname = ?1", {table});
        TlBlobColumn bc;
        bc.col = (int32_t)c;
        bc.source = source_number(b, src);
        if (bc.source == 0) return tl_error(-554, "testlisten numbers at most 32767 BYTE and TEXT columns per connection");
        out->push_back(bc);
        refs.push_back(table);
    }
    // Without such columns the statement stays as the caller prepared it.
    if (out->empty()) return TlError();
    size_t start = 0, from = 0;
    std::vector<size_t> commas;
    if (!select_list(sql, &start, &commas, &from))
        return tl_error(-554, "testlisten sends BYTE and TEXT values only of table columns");
    /* the items: typeof() where an item only names its column */
    std::vector<std::pair<size_t, size_t>> items;
    size_t a = start;
    for (size_t k : commas) {
        if (k > from) break;
        items.push_back({a, k});
        a = k + 1;
    }
    items.push_back({a, from});
    // A star breaks the match of items to columns: "select * from t" on three columns is one item.
    // The values are then selected as they are, and the qualifier form is not tried.
    bool per_item = items.size() == cols.size();
    /* three forms of the hidden rowid: the table's own name, the one
    ** table of the statement, the qualifier each item is written with */
    for (int form = 0; form < 3; form++) {
        // The table's own name fails when the FROM list gives it an alias, and a bare rowid is
        // ambiguous in a join; the qualifiers cover those cases, provided every BYTE or TEXT item
        // has one.
        std::vector<std::string> quals;
        if (form == 2) {
            if (!per_item) break;
            for (const TlBlobColumn &bc : *out) {
                const auto &it = items[(size_t)bc.col];
                quals.push_back(item_qualifier(sql.substr(it.first, it.second - it.first)));
                if (quals.back().empty()) break;
            }
            if (quals.size() != out->size() || quals.back().empty()) break;
        }
        std::string text;
        size_t at = 0;
        // Worked on as a copy, so a form that fails leaves *out as it was for the next.
        std::vector<TlBlobColumn> got = *out;
        if (per_item) {
            // The columns were collected in ascending order, so the text can be copied from left
            // to right, with at marking how far it has got.
            for (TlBlobColumn &bc : got) {
                const auto &it = items[(size_t)bc.col];
                std::string item = sql.substr(it.first, it.second - it.first);
                if (!names_a_column(item)) continue;
                /* a BLOB's length with its type: neither reads the value */
                text += sql.substr(at, it.first - at) + " CASE typeof(" + item + ") WHEN 'blob' THEN length(" + item +
                        ") ELSE typeof(" + item + ") END ";
                at = it.second;
                bc.type_only = true;
            }
        }
        text += sql.substr(at, from - at);
        for (size_t k = 0; k < got.size(); k++) {
            text += form == 0 ? ", " + tl_quoted(refs[k], '"') + ".rowid "
                    : form == 1 ? ", rowid "
                                : ", " + quals[k] + ".rowid ";
            // Hidden columns follow the visible ones in the order of out: with 3 visible columns
            // and 2 values, the rowids are columns 3 and 4.
            got[k].rowid_col = (int32_t)(cols.size() + k);
        }
        text += sql.substr(from);
        sqlite3_stmt *next = nullptr;
        // Preparing is the test of the form. The column count confirms that the visible columns
        // kept their places, since the rowid positions were computed from them.
        if (sqlite3_prepare_v2(db, text.c_str(), (int)text.size(), &next, nullptr) == SQLITE_OK &&
            sqlite3_column_count(next) == (int)(cols.size() + got.size())) {
            sqlite3_finalize(*ps);
            *ps = next;
            *out = got;
            return TlError();
        }
        sqlite3_finalize(next);
    }
    return tl_error(-554, "testlisten sends BYTE and TEXT values only of one table's rows");
}

void tl_blob_image(sqlite3 *db, const std::string &connection_db, const std::vector<std::string> &attached,
                   const TlBlobState &b, const TlBlobColumn &c, sqlite3_stmt *ps, bool live, std::vector<uint8_t> &out)
{
    uint8_t d[TL_BLOB_DESC];
    int type = sqlite3_column_type(ps, c.col);
    bool null = type == SQLITE_NULL;
    /* the item gives a BLOB's length in place of its type name */
    bool length = c.type_only && type == SQLITE_INTEGER;
    // The CASE gives an integer only for a BLOB; any other value comes as its type name, so a NULL
    // arrives as the text "null" and not as an SQL NULL.
    if (c.type_only && !null && !length) {
        const unsigned char *t = sqlite3_column_text(ps, c.col);
        null = t == nullptr || strcmp((const char *)t, "null") == 0;
    }
    int64_t rowid = sqlite3_column_int64(ps, c.rowid_col);
    // Stays 0 when the database is not attached or the row cannot be opened; the descriptor is
    // still made, and not as a NULL.
    int64_t size = 0;
    if (!null && length && live) {
        /* a BLOB's length, read with the row that stands in the table now */
        if (!tl_blob_schema(b.sources[(size_t)c.source - 1], connection_db, attached).empty())
            size = sqlite3_column_int64(ps, c.col);
    } else if (!null) {
        // Without a length that may be used, the value is opened just to ask its size, which does
        // not read its content.
        const TlBlobSource &src = b.sources[(size_t)c.source - 1];
        std::string schema = tl_blob_schema(src, connection_db, attached);
        sqlite3_blob *h = nullptr;
        if (!schema.empty() && sqlite3_blob_open(db, schema.c_str(), src.table.c_str(), src.column.c_str(), rowid, 0,
                                                 &h) == SQLITE_OK)
            size = sqlite3_blob_bytes(h);
        sqlite3_blob_close(h);
    }
    tl_blob_descriptor(b, c.source, rowid, size, null, d);
    out.insert(out.end(), d, d + TL_BLOB_DESC);
}

TlPiecesEnd tl_blob_read_value(Stream &s, sqlite3 *db, TlBlobState &b, int64_t *stage, int64_t *size, bool *too_big)
{
    *stage = 0;
    *size = 0;
    *too_big = false;
    sqlite3_stmt *ins = nullptr;
    bool own_txn = false;
    if (db != nullptr && ensure_stage_table(db, b)) {
        // One transaction around all pieces spares a commit for each. Inside a transaction of the
        // caller's nothing is begun, and so nothing is committed at the end.
        if (sqlite3_get_autocommit(db) && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK)
            own_txn = true;
        if (sqlite3_prepare_v2(db, "INSERT INTO temp._tl_pieces(v, seq, data) VALUES(?1, ?2, ?3)", -1, &ins,
                               nullptr) != SQLITE_OK) {
            sqlite3_finalize(ins);
            ins = nullptr;
        }
        *stage = b.next_stage++;
    }
    // Every early way out of the loop leaves this standing; only a 40 or a piece of length 0
    // changes it.
    TlPiecesEnd end = TL_PIECES_BROKEN;
    std::vector<uint8_t> piece;
    int64_t total = 0;
    for (int64_t seq = 0;; seq++) {
        int32_t code = s.get_short();
        if (s.failed()) break;
        if (code == 40) {
            end = TL_PIECES_GAVE_UP;
            break;
        }
        if (code != 39) break;
        int32_t n = s.get_short();
        // Checked before the cast to size_t, which would turn a negative length into a huge one.
        if (s.failed() || n < 0) break;
        if (n == 0) {
            end = TL_PIECES_DONE;
            break;
        }
        piece.resize((size_t)n);
        // Pieces are padded to an even length: one of 5 bytes takes 6 in the stream, and leaving
        // the sixth would shift every later code.
        if (!s.get(piece.data(), n) || ((n & 1) && !s.get(nullptr, 1))) break;
        total += n;
        // Once set, the remaining pieces are still read and counted but no longer staged, so the
        // stream stays in step and *size gives the full length.
        if (total > TL_BLOB_MAX) *too_big = true;
        if (ins != nullptr && !*too_big) {
            sqlite3_reset(ins);
            sqlite3_bind_int64(ins, 1, *stage);
            sqlite3_bind_int64(ins, 2, seq);
            // SQLITE_STATIC avoids a copy; the step below is done with the bytes before the next
            // piece overwrites them.
            sqlite3_bind_blob(ins, 3, piece.data(), n, SQLITE_STATIC);
            // A failed insert is reported through the same flag as an oversized value.
            if (sqlite3_step(ins) != SQLITE_DONE) *too_big = true;
        }
    }
    sqlite3_finalize(ins);
    // Runs after a broken or abandoned value too; its pieces stay in the table until
    // tl_blob_drop_staged removes them.
    if (own_txn) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    *size = total;
    return end;
}

int tl_blob_write_staged(sqlite3 *db, const std::string &schema, const std::string &table, const std::string &column,
                         int64_t rowid, int64_t stage)
{
    sqlite3_blob *h = nullptr;
    // Opened for writing. Incremental I/O cannot change a value's size, so the row must already
    // hold one with room for all the staged bytes.
    int rc = sqlite3_blob_open(db, schema.c_str(), table.c_str(), column.c_str(), rowid, 1, &h);
    sqlite3_stmt *q = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db, "SELECT data FROM temp._tl_pieces WHERE v = ?1 ORDER BY seq", -1, &q, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(q, 1, stage);
        int64_t at = 0, limit = sqlite3_blob_bytes(h);
        int step;
        while (rc == SQLITE_OK && (step = sqlite3_step(q)) == SQLITE_ROW) {
            int n = sqlite3_column_bytes(q, 0);
            // With room for 10 bytes and two pieces of 6, the second is refused, as 6 + 6 > 10.
            // The first is already written by then, and undoing it is left to the caller's
            // transaction.
            if (at + n > limit) {
                rc = SQLITE_MISMATCH;
                break;
            }
            rc = sqlite3_blob_write(h, sqlite3_column_blob(q, 0), n, (int)at);
            at += n;
        }
        // Tells the end of the pieces from a failed read. step is looked at only while rc is good,
        // which means the loop ended through it.
        if (rc == SQLITE_OK && step != SQLITE_DONE) rc = step;
    }
    sqlite3_finalize(q);
    sqlite3_blob_close(h);
    return rc;
}

int tl_blob_bind_staged(sqlite3 *db, sqlite3_stmt *st, int index, int64_t stage)
{
    // Unlike tl_blob_write_staged this needs no existing row, but holds the whole value in memory.
    sqlite3_stmt *q = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT data FROM temp._tl_pieces WHERE v = ?1 ORDER BY seq", -1, &q, nullptr);
    std::string whole;
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(q, 1, stage);
        int step;
        while ((step = sqlite3_step(q)) == SQLITE_ROW)
            whole.append((const char *)sqlite3_column_blob(q, 0), (size_t)sqlite3_column_bytes(q, 0));
        if (step != SQLITE_DONE) rc = step;
    }
    sqlite3_finalize(q);
    if (rc != SQLITE_OK) return rc;
    // SQLite must take its own copy, as whole ends with this call. A stage without pieces binds an
    // empty BLOB and not a NULL, because data() is not null.
    return sqlite3_bind_blob64(st, index, whole.data(), whole.size(), SQLITE_TRANSIENT);
}

void tl_blob_drop_staged(sqlite3 *db, const std::vector<int64_t> &stages)
{
    if (db == nullptr || stages.empty()) return;
    sqlite3_stmt *q = nullptr;
    // Also fails when no value was ever staged on this connection and the table does not exist;
    // there is nothing to delete then.
    if (sqlite3_prepare_v2(db, "DELETE FROM temp._tl_pieces WHERE v = ?1", -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return;
    }
    for (int64_t v : stages) {
        sqlite3_reset(q);
        sqlite3_bind_int64(q, 1, v);
        sqlite3_step(q);
    }
    sqlite3_finalize(q);
}

TlError tl_blob_send(Stream &s, sqlite3 *db, const std::string &connection_db, const std::vector<std::string> &attached,
                     TlBlobState &b, const uint8_t desc[TL_BLOB_DESC])
{
    const TlError unknown = tl_error(-554, "unknown BYTE/TEXT descriptor");
    int32_t source = 0;
    int64_t rowid = 0;
    if (db == nullptr || !tl_blob_descriptor_check(b, desc, &source, &rowid)) return unknown;
    const TlBlobSource &src = b.sources[(size_t)source - 1];
    std::string schema = tl_blob_schema(src, connection_db, attached);
    /* the value kept from the 38 before, moved to this row: a row it
    ** cannot move to is opened anew (and found missing as before) */
    sqlite3_blob *h = nullptr;
    // Moving an open handle to another row is cheaper than opening one, but works only within the
    // same table and column of the same connection, hence the comparisons.
    if (b.held != nullptr && b.held_db == db && b.held_source == source && b.held_schema == schema &&
        sqlite3_blob_reopen(b.held, rowid) == SQLITE_OK) {
        h = b.held;
        // h owns the handle now; without this the call below would close it while it is about to
        // be read.
        b.held = nullptr;
    }
    tl_blob_let_go(b);
    if (h == nullptr &&
        (schema.empty() ||
         sqlite3_blob_open(db, schema.c_str(), src.table.c_str(), src.column.c_str(), rowid, 0, &h) != SQLITE_OK)) {
        sqlite3_blob_close(h);
        return unknown;
    }
    int64_t size = sqlite3_blob_bytes(h);
    uint8_t piece[TL_BLOB_PIECE];
    TlError out;
    int32_t pieces = 0;
    for (int64_t at = 0; at < size;) {
        int n = (int)(size - at < TL_BLOB_PIECE ? size - at : TL_BLOB_PIECE);
        if (sqlite3_blob_read(h, piece, n, (int)at) != SQLITE_OK) {
            out = unknown;
            break;
        }
        // The same framing as tl_blob_read_value takes in: 39, the length, the bytes and a pad
        // after an odd length.
        s.put_short(39);
        s.put_short(n);
        s.put_bytes(piece, (size_t)n);
        s.put_pad((size_t)n);
        at += n;
        /* the reply never holds a whole value */
        if (++pieces % 64 == 0 && !s.flush()) break;
    }
    // The handle passes to the state for the next call. It stays open until then or until
    // tl_blob_let_go, and SQLite refuses sqlite3_close while it is open.
    if (out.sqlcode == 0) {
        b.held = h;
        b.held_db = db;
        b.held_source = source;
        b.held_schema = schema;
    } else {
        sqlite3_blob_close(h);
    }
    // The closing empty piece is sent after a failed read as well, so the receiver's loop ends;
    // the refusals further up return before anything is sent.
    s.put_short(39);
    s.put_short(0);
    return out;
}

void tl_blob_let_go(TlBlobState &b)
{
    // May be called at any time and repeatedly. The source and schema fields can stay, since
    // tl_blob_send looks at them only when held is set.
    if (b.held == nullptr) return;
    sqlite3_blob_close(b.held);
    b.held = nullptr;
    b.held_db = nullptr;
}

} // namespace testlisten
