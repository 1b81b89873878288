/*
** The test server's translation of statement texts alone (tools/testlisten:
** tokenizer, classifier, the dialect's rewrite and its offset map): the
** first byte chooses DELIMIDENT (bit 0), the current database (bit 1) and
** the owners' lookup (bit 2: the memory database is an ANSI database of
** user "tester" with a table t of its own and one of owner "o", held as
** "o.t"), the rest is the statement text. Checks: the translation ends,
** its text stays within a bound of the input's size, every mapped offset
** lies inside the input; the text is then prepared on the memory database
** with the dialect's functions (its result does not matter, only that
** SQLite is given a whole text).
*/
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_util.h"
#include "tools/testlisten/tl_dialect.h"
#include "tools/testlisten/tl_translate.h"

namespace
{

void check(bool ok)
{
    if (!ok) abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 1 || size > 65536) return 0;
    std::string text((const char *)data + 1, size - 1);
    testlisten::TlStatementText st;
    if (testlisten::tl_classify(text, &st, (data[0] & 1) != 0).sqlcode != 0) return 0;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return 0;
    }
    testlisten::tl_dialect_functions(db);
    sqlite3_exec(db,
                 "CREATE TABLE t(a INTEGER, s TEXT); CREATE TABLE u(a INTEGER); CREATE TABLE \"o.t\"(a INTEGER);"
                 "CREATE TABLE _tl_database(mode INTEGER, owner TEXT); INSERT INTO _tl_database VALUES(2, 'tester');"
                 "CREATE TABLE _tl_tables(tabid INTEGER PRIMARY KEY, tabname TEXT, owner TEXT);"
                 "INSERT INTO _tl_tables VALUES(100, 't', 'tester'), (101, 'u', 'tester'), (102, 'o.t', 'o')",
                 nullptr, nullptr, nullptr);
    testlisten::TlDialect d;
    d.delimident = (data[0] & 1) != 0;
    d.dbname = (data[0] & 2) != 0 ? "d1" : "";
    d.server = "trv_tl";
    if ((data[0] & 4) != 0) {
        d.db = db;
        d.user = "tester";
    }
    if (testlisten::tl_dialect_rewrite(text, d, &st).sqlcode != 0) {
        sqlite3_close(db);
        return 0;
    }
    /* quotes at most double a token, a prefix adds its quotes, an owner's
    ** table its alias, FIRST n moves its number to the end, every '/'
    ** becomes "tl_div(" before its left operand, "," and ")" after its
    ** right one (or gains " * 1.0 " before it): bounded by a multiple of
    ** the input */
    size_t slashes = 0;
    for (char c : text) slashes += c == '/';
    check(st.sql.size() <= 3 * text.size() + 8 * slashes + 64);
    for (size_t k = 0; k <= st.sql.size(); k++) {
        int32_t o = testlisten::tl_client_offset(st, (int32_t)k);
        check(o >= 0 && (size_t)o <= text.size());
    }
    sqlite3_stmt *ps = nullptr;
    sqlite3_prepare_v2(db, st.sql.c_str(), (int)st.sql.size(), &ps, nullptr);
    if (ps != nullptr && sqlite3_stmt_readonly(ps)) {
        for (int rows = 0; rows < 16 && sqlite3_step(ps) == SQLITE_ROW; rows++) {
        }
    }
    sqlite3_finalize(ps);
    sqlite3_close(db);
    return 0;
}
