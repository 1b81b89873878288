/*
** The test server's catalogue (tl_catalog.h).
*/
#include "tools/testlisten/tl_catalog.h"

#include <sqlite3.h>
#include <strings.h>

#include <cstring>

#include <cctype>
#include <cstdio>

#include "tools/testlisten/tl_dialect.h"
#include "tools/testlisten/tl_sql.h"

namespace testlisten
{

// tl_make_system_databases makes both: the first without logging, its sysdbspaces rows rewritten
// at each call, the second with logging and left as it is once it exists.
const char kTlSystemDatabase[] = "zeviririv";
const char kTlWorkDatabase[] = "dizazevo";

/* tabids run from 100 and are never given twice (AUTOINCREMENT); the
** views add to the columns the engines read a few of our own, named tl_. */
const char kTlCatalogSchema[] =
    "CREATE TABLE IF NOT EXISTS _tl_tables(tabid INTEGER PRIMARY KEY AUTOINCREMENT, tabname TEXT NOT NULL UNIQUE,"
    " owner TEXT NOT NULL, kind TEXT NOT NULL DEFAULT 'STANDARD', fragmentation TEXT, spaces TEXT);"
    "INSERT INTO sqlite_sequence(name, seq) SELECT '_tl_tables', 99"
    " WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = '_tl_tables');"
    "CREATE TABLE IF NOT EXISTS _tl_constraints(constrid INTEGER PRIMARY KEY AUTOINCREMENT, constrname TEXT NOT NULL,"
    " owner TEXT NOT NULL, tabid INTEGER NOT NULL, constrtype TEXT NOT NULL, columns TEXT, idxname TEXT,"
    " ptabname TEXT, pcolumns TEXT, disabled INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS _tl_disabled_indexes(idxname TEXT PRIMARY KEY, tabname TEXT NOT NULL,"
    " sql TEXT NOT NULL, idxtype TEXT NOT NULL, columns TEXT);"
    "CREATE TABLE IF NOT EXISTS _tl_serial(tabname TEXT PRIMARY KEY, colname TEXT NOT NULL, coltype INTEGER NOT NULL,"
    " last INTEGER NOT NULL);"
    /* another owner's table of an ANSI database is held as "owner.name":
    ** the catalogue shows the name alone */
    "CREATE VIEW IF NOT EXISTS systables AS SELECT CASE WHEN substr(t.tabname, 1, length(t.owner) + 1) ="
    " t.owner || '.' THEN substr(t.tabname, length(t.owner) + 2) ELSE t.tabname END AS tabname,"
    " t.owner, t.tabid, 'T' AS tabtype,"
    " (SELECT count(*) FROM _tl_columns c WHERE c.tabname = t.tabname) AS ncols, t.kind AS tl_kind,"
    " t.fragmentation AS tl_fragmentation, t.spaces AS tl_spaces FROM _tl_tables t;"
    "CREATE VIEW IF NOT EXISTS syscolumns AS SELECT c.colname, t.tabid, c.colno, c.coltype, c.collength,"
    " c.extended_id AS extended_id FROM _tl_columns c JOIN _tl_tables t ON t.tabname = c.tabname;"
    "CREATE VIEW IF NOT EXISTS sysindexes AS SELECT m.name AS idxname, t.owner, t.tabid,"
    " CASE WHEN il.\"unique\" THEN 'U' ELSE 'D' END AS idxtype,"
    " (SELECT group_concat(CASE WHEN x.desc THEN '-' ELSE '' END || x.name, ',') FROM pragma_index_xinfo(m.name) x"
    " WHERE x.key = 1) AS tl_columns, 0 AS tl_disabled"
    " FROM sqlite_master m JOIN _tl_tables t ON t.tabname = m.tbl_name"
    " JOIN pragma_index_list(m.tbl_name) il ON il.name = m.name WHERE m.type = 'index'"
    /* disabled objects stay listed */
    " UNION ALL SELECT d.idxname, t.owner, t.tabid, d.idxtype, d.columns, 1 FROM _tl_disabled_indexes d"
    " JOIN _tl_tables t ON t.tabname = d.tabname"
    " UNION ALL SELECT c.idxname, c.owner, c.tabid, 'U', c.columns, 1 FROM _tl_constraints c"
    " WHERE c.disabled = 1 AND c.idxname IS NOT NULL;"
    "CREATE VIEW IF NOT EXISTS sysconstraints AS SELECT constrid, constrname, owner, tabid, constrtype, idxname,"
    " columns AS tl_columns, disabled AS tl_disabled FROM _tl_constraints;"
    "CREATE VIEW IF NOT EXISTS sysreferences AS SELECT c.constrid, p.tabid AS ptabid,"
    " (SELECT k.constrid FROM _tl_constraints k WHERE k.tabid = p.tabid AND k.constrtype = 'P') AS \"primary\","
    " c.pcolumns AS tl_pcolumns FROM _tl_constraints c LEFT JOIN _tl_tables p ON p.tabname = c.ptabname"
    " WHERE c.constrtype = 'R';"
    /* the views' columns, so that statements on them are typed */
    "INSERT OR IGNORE INTO _tl_columns(tabname, colno, colname, coltype, collength) VALUES"
    "('systables', 1, 'tabname', 13, 128), ('systables', 2, 'owner', 0, 32), ('systables', 3, 'tabid', 2, 4), "
    "('systables', 4, 'tabtype', 0, 1), ('systables', 5, 'ncols', 1, 2), ('systables', 6, 'tl_kind', 13, 32), "
    "('systables', 7, 'tl_fragmentation', 13, 32), ('systables', 8, 'tl_spaces', 13, 255), "
    "('syscolumns', 1, 'colname', 13, 128), ('syscolumns', 2, 'tabid', 2, 4), "
    "('syscolumns', 3, 'colno', 1, 2), ('syscolumns', 4, 'coltype', 1, 2), "
    "('syscolumns', 5, 'collength', 2, 4), ('syscolumns', 6, 'extended_id', 2, 4), "
    "('sysindexes', 1, 'idxname', 13, 128), ('sysindexes', 2, 'owner', 0, 32), "
    "('sysindexes', 3, 'tabid', 2, 4), ('sysindexes', 4, 'idxtype', 0, 1), "
    "('sysindexes', 5, 'tl_columns', 13, 255), ('sysindexes', 6, 'tl_disabled', 2, 4), "
    "('sysconstraints', 1, 'constrid', 2, 4), ('sysconstraints', 2, 'constrname', 13, 128), "
    "('sysconstraints', 3, 'owner', 0, 32), ('sysconstraints', 4, 'tabid', 2, 4), "
    "('sysconstraints', 5, 'constrtype', 0, 1), ('sysconstraints', 6, 'idxname', 13, 128), "
    "('sysconstraints', 7, 'tl_columns', 13, 255), ('sysconstraints', 8, 'tl_disabled', 2, 4), "
    "('sysreferences', 1, 'constrid', 2, 4), ('sysreferences', 2, 'ptabid', 2, 4), "
    "('sysreferences', 3, 'primary', 2, 4), ('sysreferences', 4, 'tl_pcolumns', 13, 255);";

/* The spaces of CREATE TABLE's PUT clauses, made when first needed. */
const char kTlPutSchema[] = "CREATE TABLE IF NOT EXISTS _tl_put(tabname TEXT NOT NULL, colname TEXT NOT NULL,"
                            " space TEXT NOT NULL, PRIMARY KEY(tabname, colname))";

// Compared exactly, upper and lower case being different, so a name has to arrive folded.
// tl_catalog_stored_name lets these names through without an owner check, since the views have no
// row in _tl_tables. sysdbspaces is made only in the system database, yet counts here for every
// database.
bool tl_catalog_table(const std::string &name)
{
    static const char *names[] = {"systables", "syscolumns", "sysindexes", "sysconstraints", "sysreferences",
                                  "sysdbspaces"};
    for (const char *n : names)
        if (name == n) return true;
    return false;
}

namespace
{

// The form in which _tl_constraints keeps column lists: {"a", "b"} becomes "a,b", without quotes
// or blanks. columns_sql splits it again, and dropping a column searches it for ",name,", so a
// change of the separator must reach both.
std::string joined(const std::vector<std::string> &names)
{
    std::string s;
    for (const std::string &n : names) s += (s.empty() ? "" : ",") + n;
    return s;
}

// For statements that return no rows. The result is SQLite's extended code, so a caller that asks
// for a class of error masks it first: a unique violation is 2067, and 2067 & 0xFF is 19,
// SQLITE_CONSTRAINT.
int step_done(sqlite3 *db, sqlite3_stmt *q)
{
    return sqlite3_step(q) == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(db);
}

// SQLite binds values but not identifiers, so the schema, table, column and index names that go
// into SQL text here pass through this.
std::string ident(const std::string &s)
{
    return tl_quoted(s, '"');
}


/* Quoted names, ',' between. */
std::string ident_list(const std::vector<std::string> &names)
{
    std::string s;
    for (const std::string &n : names) s += (s.empty() ? "" : ", ") + ident(n);
    return s;
}

/* Runs sql with the text parameters: SQLITE_OK or the result. */
int run(sqlite3 *db, const std::string &sql, const std::vector<std::string> &params)
{
    // Every parameter is bound as text, numbers too: the INTEGER affinity of columns such as
    // tabid, colno or constrid turns "105" back into 105 when it is stored or compared. Only the
    // first statement of sql is prepared, so a script of several belongs to tl_exec.
    sqlite3_stmt *q = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr);
    for (size_t k = 0; rc == SQLITE_OK && k < params.size(); k++)
        sqlite3_bind_text(q, (int)k + 1, params[k].c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = step_done(db, q);
    sqlite3_finalize(q);
    return rc;
}

/* The constraints of table (tabid, owner) in schema recorded in
** _tl_constraints, numbered for their default names from number + 1; a
** UNIQUE or PRIMARY KEY constraint's index is the server's own, named by
** the constraint's id, so that it can be dropped and made again (SET
** CONSTRAINTS). SQLITE_OK or the failing step's result. */
int add_constraints(sqlite3 *db, const std::string &schema, const std::string &table, int64_t tabid,
                    const std::string &owner, const std::vector<TlConstraint> &constraints, size_t number)
{
    // The prefix for catalogue tables and for the new index's name. In CREATE INDEX the schema
    // stands before the index and the table goes without one, as SQLite's syntax demands.
    std::string s = ident(schema) + ".";
    sqlite3_stmt *con = nullptr;
    int rc = sqlite3_prepare_v2(db, ("INSERT INTO " + s + "_tl_constraints(constrname, owner, tabid, constrtype,"
                                     " columns, idxname, ptabname, pcolumns) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
                                        .c_str(),
                                -1, &con, nullptr);
    for (size_t k = 0; rc == SQLITE_OK && k < constraints.size(); k++) {
        const TlConstraint &c = constraints[k];
        // One prepared INSERT serves all the constraints. Its bindings are cleared each time,
        // since a reset keeps them: otherwise a UNIQUE constraint after a foreign key would be
        // recorded with that key's parent table and columns. Parameter 6, the index name, is left
        // unbound and so starts as NULL.
        sqlite3_reset(con);
        sqlite3_clear_bindings(con);
        /* the default name: the kind's letter, the tabid and the number */
        std::string name = c.name;
        // With tabid 105 and number 0, the second constraint of a CREATE TABLE gets "u105_2" if it
        // is UNIQUE. ALTER TABLE passes the count of constraints the table has, so its default
        // names go on from there.
        if (name.empty())
            name = std::string(1, (char)tolower(c.type)) + std::to_string(tabid) + "_" + std::to_string(number + k + 1);
        std::string cols = joined(c.columns), pcols = joined(c.pcolumns), type(1, c.type);
        sqlite3_bind_text(con, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(con, 2, owner.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(con, 3, tabid);
        sqlite3_bind_text(con, 4, type.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(con, 5, cols.c_str(), -1, SQLITE_TRANSIENT);
        if (c.type == 'R') {
            sqlite3_bind_text(con, 7, c.ptable.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(con, 8, pcols.c_str(), -1, SQLITE_TRANSIENT);
        }
        rc = step_done(db, con);
        // The index comes after the row because its name needs the constrid the row was given: 7
        // makes "_tl_c7", which is then written back as idxname. Over rows that hold a value twice
        // the CREATE fails with SQLITE_CONSTRAINT, and the caller decides which error that
        // becomes.
        if (rc == SQLITE_OK && (c.type == 'U' || c.type == 'P')) {
            int64_t id = sqlite3_last_insert_rowid(db);
            std::string idx = "_tl_c" + std::to_string(id);
            rc = tl_exec(db, "CREATE UNIQUE INDEX " + s + ident(idx) + " ON " + ident(table) + " (" +
                                 ident_list(c.columns) + ")");
            if (rc == SQLITE_OK)
                rc = run(db, "UPDATE " + s + "_tl_constraints SET idxname = ?1 WHERE constrid = ?2",
                         {idx, std::to_string(id)});
        }
    }
    sqlite3_finalize(con);
    return rc;
}

} // namespace

// Records a table in _tl_tables with its constraints and PUT spaces. The table itself must exist
// in SQLite by now, because the UNIQUE and PRIMARY KEY indexes are created on it here.
TlError tl_catalog_add_table(sqlite3 *db, const TlStatementText &st, const std::string &owner)
{
    /* TEMP tables are the connection's own: not in the catalogue, their
    ** UNIQUE and PRIMARY KEY indexes named by the table */
    if (st.table_kind == "TEMP") {
        // The number in the name is the constraint's place among all of the table's, not among the
        // indexed ones: a CHECK followed by a UNIQUE on t gives "_tl_c_t_2". Constraints of other
        // types leave no record for a TEMP table.
        for (size_t k = 0; k < st.constraints.size(); k++) {
            const TlConstraint &c = st.constraints[k];
            if (c.type != 'U' && c.type != 'P') continue;
            int rc = tl_exec(db, "CREATE UNIQUE INDEX temp." + ident("_tl_c_" + st.table + "_" + std::to_string(k + 1)) +
                                     " ON " + ident(st.table) + " (" + ident_list(c.columns) + ")");
            if (rc != SQLITE_OK) return tl_error_from_sqlite(db, rc);
        }
        return TlError();
    }
    sqlite3_stmt *ins = nullptr;
    int rc = sqlite3_prepare_v2(db, "INSERT INTO _tl_tables(tabname, owner, kind, fragmentation, spaces)"
                                    " VALUES(?1, ?2, ?3, ?4, ?5)", -1, &ins, nullptr);
    // An absent fragmentation or space list stays NULL instead of becoming an empty text, and the
    // kind "TABLE" is recorded as "STANDARD". alter_steps reads kind and fragmentation back to
    // decide what it refuses.
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(ins, 1, st.table.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, owner.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, st.table_kind == "TABLE" ? "STANDARD" : st.table_kind.c_str(), -1, SQLITE_TRANSIENT);
        if (!st.fragmentation.empty()) sqlite3_bind_text(ins, 4, st.fragmentation.c_str(), -1, SQLITE_TRANSIENT);
        if (!st.spaces.empty()) sqlite3_bind_text(ins, 5, st.spaces.c_str(), -1, SQLITE_TRANSIENT);
        rc = step_done(db, ins);
    }
    // The tabid is the rowid SQLite just gave, so it is read before another INSERT moves it on.
    // After a failed INSERT it means nothing, and the rc test below keeps it from being used.
    int64_t tabid = sqlite3_last_insert_rowid(db);
    if (rc == SQLITE_OK) rc = add_constraints(db, "main", st.table, tabid, owner, st.constraints, 0);
    /* the PUT clauses' spaces, which qrv_lo_col_sbinfo names */
    if (rc == SQLITE_OK && !st.put_spaces.empty()) rc = tl_exec(db, kTlPutSchema);
    // REPLACE on the key (tabname, colname) lets a space left over from an earlier table of the
    // same name give way to the new one.
    for (auto p = st.put_spaces.begin(); rc == SQLITE_OK && p != st.put_spaces.end(); ++p)
        rc = run(db, "INSERT OR REPLACE INTO _tl_put(tabname, colname, space) VALUES(?1, ?2, ?3)",
                 {st.table, p->first, p->second});
    TlError e = rc == SQLITE_OK ? TlError() : tl_error_from_sqlite(db, rc);
    sqlite3_finalize(ins);
    return e;
}

std::string tl_catalog_put_space(sqlite3 *db, const std::string &schema, const std::string &table,
                                 const std::string &column)
{
    // Stays empty when nothing is recorded: no _tl_put table (the prepare fails), no row for the
    // column, or a NULL. Callers cannot tell these apart.
    std::string space;
    sqlite3_stmt *q = nullptr;
    /* a database that never had a PUT clause has no _tl_put */
    if (sqlite3_prepare_v2(db, ("SELECT space FROM " + ident(schema) + "._tl_put WHERE tabname = ?1 AND colname = ?2")
                                   .c_str(),
                           -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(q, 2, column.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(q) == SQLITE_ROW && sqlite3_column_text(q, 0) != nullptr)
            space = (const char *)sqlite3_column_text(q, 0);
    }
    sqlite3_finalize(q);
    return space;
}

namespace
{

/* The logging mode of the database attached as schema (TL_LOG_NONE when
** it cannot be read). */
int32_t database_mode(sqlite3 *db, const std::string &schema)
{
    // A mode that cannot be read counts as TL_LOG_NONE and so as not ANSI, which makes the two
    // name functions below leave names as they are written.
    sqlite3_stmt *q = nullptr;
    int32_t mode = TL_LOG_NONE;
    if (sqlite3_prepare_v2(db, ("SELECT mode FROM " + ident(schema) + "._tl_database").c_str(), -1, &q, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
        mode = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    return mode;
}

/* The tables of schema whose catalogue name is name: (held as, owner). */
std::vector<std::pair<std::string, std::string>> tables_named(sqlite3 *db, const std::string &schema,
                                                              const std::string &name)
{
    std::vector<std::pair<std::string, std::string>> out;
    sqlite3_stmt *q = nullptr;
    // For "t1" this finds the table held as "t1", whoever owns it, and one held as "bob.t1" if its
    // owner is bob. The order by tabid puts the oldest first, which is the one an owner is checked
    // against outside ANSI databases. Both columns are NOT NULL, so their texts can be taken
    // without a test.
    if (sqlite3_prepare_v2(db, ("SELECT tabname, owner FROM " + ident(schema) +
                                "._tl_tables WHERE tabname = ?1 OR tabname = owner || '.' || ?1 ORDER BY tabid")
                                   .c_str(),
                           -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(q) == SQLITE_ROW)
            out.push_back({(const char *)sqlite3_column_text(q, 0), (const char *)sqlite3_column_text(q, 1)});
    }
    sqlite3_finalize(q);
    return out;
}

/* Owners are compared without regard to case: written without quotes an
** owner arrives folded, while the connecting user is kept as given. */
bool same_owner(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

} // namespace

TlError tl_catalog_stored_name(sqlite3 *db, const std::string &schema, const std::string &owner,
                               const std::string &user, const std::string &name, std::string *stored)
{
    *stored = name;
    // *stored already holds the name as written, so each early return with no error means "use it
    // unchanged". The catalogue's own names end here because they belong to no owner.
    if (db == nullptr || name.empty() || tl_catalog_table(name)) return TlError();
    /* the session's TEMP table comes first, as SQLite looks it up */
    if (owner.empty() && schema == "main" && !tl_table_columns(db, name, "temp").empty()) return TlError();
    std::vector<std::pair<std::string, std::string>> found = tables_named(db, schema, name);
    /* no such table: SQLite answers for it (-206), or a view of ours */
    if (found.empty()) return TlError();
    // Outside ANSI databases the name alone identifies the table, so a given owner is only
    // checked. A wrong one is answered like a missing table, with -206 and -111.
    if (database_mode(db, schema) != TL_LOG_ANSI) {
        if (!owner.empty() && !same_owner(owner, found[0].second)) return tl_error(-206, name, -111);
        return TlError();
    }
    // In an ANSI database a name without owner means the user's own table. With tables held as
    // "t1" (alice) and "bob.t1" (bob), bob's plain t1 resolves to "bob.t1" and alice's to "t1".
    const std::string &want = owner.empty() ? user : owner;
    for (const auto &f : found)
        if (same_owner(f.second, want)) {
            *stored = f.first;
            return TlError();
        }
    // The name exists, but for other owners only; to this user it is a missing table.
    return tl_error(-206, name, -111);
}

TlError tl_catalog_new_name(sqlite3 *db, const std::string &owner, const std::string &user, const std::string &name,
                            std::string *stored)
{
    *stored = name;
    // Only ANSI databases let two owners use one name, so elsewhere the name is kept and no owner
    // is looked at.
    if (database_mode(db, "main") != TL_LOG_ANSI) return TlError();
    const std::string &want = owner.empty() ? user : owner;
    // Only the same owner's table is a clash (-310); another owner's table of that name sends the
    // new one to the "owner.name" form below.
    for (const auto &f : tables_named(db, "main", name))
        if (same_owner(f.second, want)) return tl_error(-310, name);
    // A user's own table takes the plain name while nothing in the database has it, be it a table,
    // index or view. NOCASE follows SQLite, for which T1 and t1 are one name.
    if (same_owner(want, user)) {
        sqlite3_stmt *q = nullptr;
        // Starts as taken, so that a failed lookup leads to the qualified name, such as "bob.t1",
        // and not to a plain name that may be in use.
        bool taken = true;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM main.sqlite_master WHERE name = ?1 COLLATE NOCASE", -1, &q,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(q, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            taken = sqlite3_step(q) == SQLITE_ROW;
        }
        sqlite3_finalize(q);
        if (!taken) return TlError();
    }
    *stored = want + "." + name;
    return TlError();
}

TlError tl_catalog_drop_table(sqlite3 *db, const std::string &name)
{
    /* its constraints, disabled indexes and serial counter go with it */
    static const char *steps[] = {
        "DELETE FROM _tl_constraints WHERE tabid IN (SELECT tabid FROM _tl_tables WHERE tabname = ?1)",
        "DELETE FROM _tl_disabled_indexes WHERE tabname = ?1",
        "DELETE FROM _tl_serial WHERE tabname = ?1",
        "DELETE FROM _tl_tables WHERE tabname = ?1",
    };
    // The order matters: the constraints are found through the table's tabid, so its _tl_tables
    // row must go last. With that row gone first, the subquery would be empty and the constraints
    // would stay behind.
    for (const char *sql : steps) {
        int rc = run(db, sql, {name});
        if (rc != SQLITE_OK) return tl_error_from_sqlite(db, rc);
    }
    /* _tl_put is there only once a PUT clause was recorded */
    sqlite3_stmt *q = nullptr;
    // Asked first because a DELETE from a table that does not exist fails to prepare, which would
    // make every DROP TABLE fail in a database that never saw a PUT clause.
    bool has_put = sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name = '_tl_put'", -1, &q, nullptr) ==
                       SQLITE_OK &&
                   sqlite3_step(q) == SQLITE_ROW;
    sqlite3_finalize(q);
    if (has_put) {
        int rc = run(db, "DELETE FROM _tl_put WHERE tabname = ?1", {name});
        if (rc != SQLITE_OK) return tl_error_from_sqlite(db, rc);
    }
    return TlError();
}

namespace
{

/* The table's kind and fragmentation strategy from _tl_tables. */
void table_kind(sqlite3 *db, const std::string &schema, const std::string &table, std::string *kind,
                std::string *fragmentation)
{
    // Without a row both outputs stay as the caller set them. alter_steps passes empty strings,
    // which match none of the kinds and strategies it refuses.
    sqlite3_stmt *q = nullptr;
    std::string sql = "SELECT kind, fragmentation FROM " + ident(schema) + "._tl_tables WHERE tabname = ?1";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(q) == SQLITE_ROW) {
            const unsigned char *k = sqlite3_column_text(q, 0), *f = sqlite3_column_text(q, 1);
            *kind = k != nullptr ? (const char *)k : "";
            *fragmentation = f != nullptr ? (const char *)f : "";
        }
    }
    sqlite3_finalize(q);
}

/* The stored value of a column as an input value, for its conversion
** into another column type. */
TlWireValue stored_value(sqlite3_stmt *q, int col)
{
    TlWireValue v;
    // SQLite types each value, not the column, so the storage class is asked row by row. Text and
    // blobs both go as TL_LVARCHAR with their byte count, which keeps zero bytes inside a value.
    switch (sqlite3_column_type(q, col)) {
    case SQLITE_NULL: v.null = true; break;
    case SQLITE_INTEGER: v.type = TL_BIGINT, v.i = sqlite3_column_int64(q, col); break;
    case SQLITE_FLOAT: v.type = TL_FLOAT, v.d = sqlite3_column_double(q, col); break;
    default:
        v.type = TL_LVARCHAR;
        v.s.assign((const char *)sqlite3_column_blob(q, col), (size_t)sqlite3_column_bytes(q, col));
        break;
    }
    return v;
}

/* The column elements of a CREATE TABLE text as SQLite keeps it, split at
** the commas of its outer parentheses: false when it does not read so. */
bool create_elements(const std::string &sql, std::string *head, std::vector<std::string> *out)
{
    // "CREATE TABLE t(a INTEGER, b TEXT DEFAULT ',', CHECK (a IN (1,2)))" gives three elements:
    // the comma in quotes is jumped over and the one in the inner list stands at depth 3. The
    // blank after a comma stays at the front of the next element.
    size_t open = std::string::npos;
    int depth = 0;
    size_t a = 0;
    for (size_t i = 0; i < sql.size(); i++) {
        char c = sql[i];
        if (c == '\'' || c == '"') {
            // Jumps to the closing quote, so commas and parentheses inside a literal or quoted
            // name do not count. A doubled quote needs no case of its own: 'it''s' reads as two
            // quoted runs side by side. A quote that does not close makes the text unreadable.
            size_t j = sql.find(c, i + 1);
            if (j == std::string::npos) return false;
            i = j;
            continue;
        }
        if (c == '(') {
            if (depth++ == 0) {
                open = i;
                a = i + 1;
            }
        } else if (c == ')') {
            // The parenthesis that brings the depth back to 0 ends the list, so its last element
            // is stored here and not at a comma.
            if (--depth == 0) {
                out->push_back(sql.substr(a, i - a));
                *head = sql.substr(0, open);
                return true;
            }
        } else if (c == ',' && depth == 1) {
            out->push_back(sql.substr(a, i - a));
            a = i + 1;
        }
    }
    return false;
}

/* The column elements of table's CREATE text in schema (*elements) and
** the texts of its indexes and triggers (*again): false when the table's
** definition does not read so. */
bool read_definition(sqlite3 *db, const std::string &schema, const std::string &table,
                     std::vector<std::string> *elements, std::vector<std::string> *again)
{
    std::string create;
    sqlite3_stmt *q = nullptr;
    // Rows without text are the indexes SQLite makes itself for UNIQUE and PRIMARY KEY in a CREATE
    // TABLE; they come back with the new table and cannot be created by hand.
    std::string sql = "SELECT type, sql FROM " + ident(schema) + ".sqlite_master WHERE tbl_name = ?1 AND sql IS NOT NULL";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(q) == SQLITE_ROW) {
            std::string type = (const char *)sqlite3_column_text(q, 0);
            std::string text = (const char *)sqlite3_column_text(q, 1);
            if (type == "table") create = text;
            else again->push_back(text);
        }
    }
    sqlite3_finalize(q);
    std::string head;
    // False both for a table that was not found and for text that does not split; the callers
    // answer -554 before they have changed anything.
    return !create.empty() && create_elements(create, &head, elements);
}

/* The indexes and triggers of a rebuilt table made again, in its schema. */
int make_again(sqlite3 *db, const std::string &schema, const std::vector<std::string> &again)
{
    int rc = SQLITE_OK;
    for (size_t k = 0; rc == SQLITE_OK && k < again.size(); k++) {
        std::string text = again[k];
        if (schema != "main") {
            /* "CREATE [UNIQUE] INDEX name ON" / "CREATE TRIGGER name": the
            ** schema before the object's name */
            size_t at = text.find(' ', text.find(' ', 0) + 1);
            // SQLite stores these texts without a schema, and run as they are they would be looked
            // up in main. In "CREATE INDEX i ON t(a)" the second blank is at 12, so the schema
            // goes in at 13; UNIQUE adds a word, so one more blank is passed.
            if (text.compare(0, 13, "CREATE UNIQUE") == 0 || text.compare(0, 13, "create unique") == 0)
                at = text.find(' ', at + 1);
            if (at != std::string::npos) text.insert(at + 1, ident(schema) + ".");
        }
        rc = tl_exec(db, text);
    }
    return rc;
}

/* ALTER TABLE ADD of columns SQLite's ADD COLUMN cannot take: the table
** rebuilt (SQLite's documented way: a new table with the old columns and
** the new ones, the rows copied, the old table dropped, the new one
** renamed, its indexes and triggers made again); the rows' new columns
** take their defaults, and a row a new column's NOT NULL or CHECK
** refuses is the statement's error (the caller's savepoint undoes it). */
TlError add_by_rebuild(sqlite3 *db, const std::string &schema, const TlStatementText &st,
                       const std::vector<TlColumn> &cols)
{
    std::string s = ident(schema) + ".";
    std::vector<std::string> elements, again;
    if (!read_definition(db, schema, st.table, &elements, &again))
        return tl_error(-554, "testlisten cannot read the table's definition");
    // The name can be fixed because the table lives only inside the caller's savepoint: at the end
    // it is renamed, and on an error it is rolled back.
    std::string fresh = "_tl_rebuild";
    std::string sql = "CREATE TABLE " + s + ident(fresh) + " (";
    // The old elements go in as stored, which keeps their defaults and checks, and the new ones
    // follow, matching the column numbers that alter_steps hands out from the old count upward.
    for (size_t k = 0; k < elements.size(); k++) sql += (k > 0 ? "," : "") + elements[k];
    for (const std::string &e : st.alter_columns_sql) sql += ", " + e;
    sql += ")";
    int rc = tl_exec(db, sql);
    std::string names;
    // Only the old columns are named, so SQLite fills the new ones with their defaults. The rowid
    // is copied as well, since BYTE and TEXT descriptors find their row by it.
    for (const TlColumn &c : cols) names += ", " + ident(c.name);
    if (rc == SQLITE_OK)
        rc = tl_exec(db, "INSERT INTO " + s + ident(fresh) + "(rowid" + names + ") SELECT rowid" + names + " FROM " + s +
                             ident(st.table));
    if (rc == SQLITE_OK) rc = tl_exec(db, "DROP TABLE " + s + ident(st.table));
    if (rc == SQLITE_OK) rc = tl_exec(db, "ALTER TABLE " + s + ident(fresh) + " RENAME TO " + ident(st.table));
    // Last, because the saved texts name the table by its final name, and because the old indexes
    // and triggers hold their names until DROP TABLE takes them away.
    if (rc == SQLITE_OK) rc = make_again(db, schema, again);
    return rc == SQLITE_OK ? TlError() : tl_error_from_sqlite(db, sqlite3_extended_errcode(db));
}

/* ALTER TABLE MODIFY: the table rebuilt (SQLite's way: a new table, the
** rows copied, the old one dropped, the new one renamed, its indexes and
** triggers made again) with the columns' new declarations, every row's
** value converted by the column type's conversion; a value that does not
** convert is its error (the caller's savepoint undoes everything). */
TlError modify_steps(sqlite3 *db, const std::string &schema, const TlStatementText &st, const std::vector<TlColumn> &cols,
                     bool ansi)
{
    std::string s = ident(schema) + ".";
    std::vector<std::string> elements, again;
    if (!read_definition(db, schema, st.table, &elements, &again))
        return tl_error(-554, "testlisten cannot read the table's definition");
    // Tried in this order and the first match ends the search, so the longer forms must stand
    // before "TEXT": the other way round, "TEXT COLLATE RTRIM" would lose only its first word and
    // the old collation would stay in the new declaration.
    static const char *decls[] = {"TEXT COLLATE RTRIM", "TEXT COLLATE TL_DECIMAL", "INTEGER", "REAL", "TEXT", "BLOB"};
    std::vector<int> changed;   /* result column of each modified column, in cols' order */
    for (const TlColumn &m : st.columns) {
        bool found = false;
        // Looks for the element that begins with the column's name. For "\"qty\" INTEGER" the
        // closing quote is at 4, so b is 5 and the name is the 3 characters from 1. It is folded
        // to lower case before it is compared with the name in the statement.
        for (std::string &e : elements) {
            size_t a = e.find_first_not_of(" \t\n");
            if (a == std::string::npos) continue;
            size_t b = a;
            bool quoted = e[a] == '"';
            if (quoted) b = e.find('"', a + 1) + 1;
            else
                while (b < e.size() && (isalnum((unsigned char)e[b]) || e[b] == '_' || e[b] == '$')) b++;
            std::string name = e.substr(quoted ? a + 1 : a, quoted ? b - a - 2 : b - a);
            for (char &c : name) c = (char)tolower((unsigned char)c);
            if (name != m.name) continue;
            /* the declaration after the name, and its NOT NULL, are the
            ** new column's; defaults and checks stay */
            std::string rest = e.substr(b);
            // Traced for " INTEGER not null default 0": the old type is cut off, then " not null"
            // (9 characters), which leaves " default 0". The new type and, if wanted, a new " not
            // null" go between the name and that rest.
            size_t d = rest.find_first_not_of(" \t\n");
            for (const char *decl : decls)
                if (d != std::string::npos && strncasecmp(rest.c_str() + d, decl, strlen(decl)) == 0) {
                    rest = rest.substr(d + strlen(decl));
                    break;
                }
            for (size_t k; (k = rest.find(" not null")) != std::string::npos;) rest.erase(k, 9);
            e = e.substr(0, b) + " " + tl_storage_decl(m.t) + (m.t.notnull ? " not null" : "") + rest;
            found = true;
        }
        // No element begins with this name, so the text was not read as expected; stopping here
        // leaves the table untouched.
        if (!found) return tl_error(-554, "testlisten cannot read the table's definition");
    }
    std::string fresh = "_tl_rebuild";
    std::string sql = "CREATE TABLE " + s + ident(fresh) + " (";
    for (size_t k = 0; k < elements.size(); k++) sql += (k > 0 ? "," : "") + elements[k];
    sql += ")";
    int rc = tl_exec(db, sql);
    if (rc != SQLITE_OK) return tl_error_from_sqlite(db, sqlite3_extended_errcode(db));
    /* the rows, converted */
    std::string names, marks;
    // Parameter 1 is the rowid, so column k is bound at k + 2 and read from result column k + 1:
    // with two columns the marks are "?1, ?2, ?3".
    for (size_t k = 0; k < cols.size(); k++) {
        names += ", " + ident(cols[k].name);
        marks += ", ?" + std::to_string(k + 2);
    }
    sqlite3_stmt *q = nullptr, *ins = nullptr;
    rc = sqlite3_prepare_v2(db, ("SELECT rowid" + names + " FROM " + s + ident(st.table)).c_str(), -1, &q, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db, ("INSERT INTO " + s + ident(fresh) + "(rowid" + names + ") VALUES(?1" + marks + ")").c_str(),
                                -1, &ins, nullptr);
    TlError e;
    // Two kinds of failure stop the copy: e holds a value that does not convert, rc an INSERT that
    // SQLite refused, for instance by a CHECK kept from the old declaration. In both cases the old
    // table is still in place.
    while (rc == SQLITE_OK && e.sqlcode == 0 && sqlite3_step(q) == SQLITE_ROW) {
        sqlite3_reset(ins);
        sqlite3_bind_int64(ins, 1, sqlite3_column_int64(q, 0));
        for (size_t k = 0; k < cols.size() && e.sqlcode == 0; k++) {
            const TlColumn *m = nullptr;
            for (const TlColumn &c : st.columns)
                if (c.name == cols[k].name) m = &c;
            // A column the statement does not modify is passed on as the value it is, with its
            // storage class and without conversion.
            if (m == nullptr) {
                sqlite3_bind_value(ins, (int)k + 2, sqlite3_column_value(q, (int)k + 1));
                continue;
            }
            TlValue v;
            // The stored value is treated like one a client sends, so MODIFY follows the same
            // conversion rules as an INSERT into the new type. Only -391 carries the column's
            // name; other codes go without.
            int32_t code = tl_to_storage(stored_value(q, (int)k + 1), m->t, ansi, &v);
            if (code != 0) e = tl_error(code, code == -391 ? m->name : "");
            else tl_bind(ins, (int)k + 2, v);
        }
        if (e.sqlcode == 0 && sqlite3_step(ins) != SQLITE_DONE) rc = sqlite3_extended_errcode(db);
    }
    // Both statements end before DROP TABLE, which SQLite refuses while a SELECT on the table is
    // still open.
    sqlite3_finalize(q);
    sqlite3_finalize(ins);
    if (e.sqlcode != 0) return e;
    if (rc == SQLITE_OK) rc = tl_exec(db, "DROP TABLE " + s + ident(st.table));
    if (rc == SQLITE_OK) rc = tl_exec(db, "ALTER TABLE " + s + ident(fresh) + " RENAME TO " + ident(st.table));
    if (rc == SQLITE_OK) rc = make_again(db, schema, again);
    // The rebuilt table alone would leave the old types in the catalogue, so each modified
    // column's row is rewritten. coltype carries the TL_NOTNULL bit with the type, and an empty
    // extended name is stored as NULL.
    for (const TlColumn &m : st.columns) {
        if (rc != SQLITE_OK) break;
        rc = run(db, "UPDATE " + s + "_tl_columns SET coltype = ?3, collength = ?4, extended_id = ?5,"
                     " extended_name = NULLIF(?6, '') WHERE tabname = ?1 AND colname = ?2",
                 {st.table, m.name, std::to_string(m.t.type | (m.t.notnull ? TL_NOTNULL : 0)), std::to_string(m.t.length),
                  m.t.type == TL_LVARCHAR ? "1" : m.t.type == TL_BOOLEAN ? "5" : std::to_string(tl_sblob_extid(m.t.type)), m.t.xname});
    }
    return rc == SQLITE_OK ? TlError() : tl_error_from_sqlite(db, sqlite3_extended_errcode(db));
}

TlError alter_steps(sqlite3 *db, const std::string &schema, const TlStatementText &st, bool ansi)
{
    std::string s = ident(schema) + ".", table = s + ident(st.table);
    std::vector<TlColumn> cols = tl_table_columns(db, st.table, schema);
    // No recorded columns means no such table.
    if (cols.empty()) return tl_error(-206, st.table, -111);
    std::string kind, fragmentation;
    table_kind(db, schema, st.table, &kind, &fragmentation);
    // Changes the catalogue only; nothing in the SQLite table depends on the kind. It stands
    // before the test for RAW, so a RAW table can still be turned back into another kind.
    if (st.alter_action == "type")
        return run(db, "UPDATE " + s + "_tl_tables SET kind = ?1 WHERE tabname = ?2", {st.table_kind, st.table}) ==
                       SQLITE_OK
                   ? TlError()
                   : tl_error_from_sqlite(db, sqlite3_extended_errcode(db));
    auto has = [&](const std::string &name) {
        for (const TlColumn &c : cols)
            if (c.name == name) return true;
        return false;
    };
    if (st.alter_action == "modify") {
        // All names are checked before the rebuild starts, so an unknown column costs no copying.
        for (const TlColumn &c : st.columns)
            if (!has(c.name)) return tl_error(-217, c.name);
        return modify_steps(db, schema, st, cols, ansi);
    }
    /* the reactions the engines are built for */
    if (kind == "RAW") return tl_error(-23857);
    if (fragmentation == "range" || fragmentation == "interval") return tl_error(-999);
    if (st.alter_action == "add") {
        for (const TlColumn &c : st.columns)
            if (has(c.name)) return tl_error(-328, c.name);
        int colno = (int)cols.size();
        // A rebuild brings in all new columns at once, and the loop below then only records them;
        // otherwise the loop adds each with its own ADD COLUMN. Either way numbering goes on from
        // the old count: after 3 columns the first new one is 4.
        if (st.alter_rebuild) {
            TlError e = add_by_rebuild(db, schema, st, cols);
            if (e.sqlcode != 0) return e;
        }
        for (const TlColumn &c : st.columns) {
            auto d = st.alter_defaults.find(c.name);
            std::string def = d != st.alter_defaults.end() ? " DEFAULT " + d->second : "";
            int rc = SQLITE_OK;
            if (!st.alter_rebuild)
                rc = tl_exec(db, "ALTER TABLE " + table + " ADD COLUMN " + ident(c.name) + " " + tl_storage_decl(c.t) + def);
            if (rc == SQLITE_OK)
                rc = run(db, "INSERT INTO " + s + "_tl_columns(tabname, colno, colname, coltype, collength, extended_id,"
                             " extended_name) VALUES(?1, ?2, ?3, ?4, ?5, ?6, NULLIF(?7, ''))",
                         {st.table, std::to_string(++colno), c.name,
                          std::to_string(c.t.type | (c.t.notnull ? TL_NOTNULL : 0)), std::to_string(c.t.length),
                          c.t.type == TL_LVARCHAR ? "1" : c.t.type == TL_BOOLEAN ? "5" : std::to_string(tl_sblob_extid(c.t.type)), c.t.xname});
            if (rc != SQLITE_OK) return tl_error_from_sqlite(db, sqlite3_extended_errcode(db));
        }
        /* the new columns' constraints, numbered after the table's */
        if (!st.constraints.empty()) {
            // With 2 constraints recorded for tabid 104, count is 2 and an unnamed UNIQUE becomes
            // "u104_3". The constraints come after the columns because their indexes need the
            // columns to exist.
            int64_t tabid = 0, count = 0;
            std::string owner;
            sqlite3_stmt *q = nullptr;
            if (sqlite3_prepare_v2(db, ("SELECT t.tabid, t.owner, (SELECT count(*) FROM " + s +
                                        "_tl_constraints c WHERE c.tabid = t.tabid) FROM " + s +
                                        "_tl_tables t WHERE t.tabname = ?1")
                                           .c_str(),
                                   -1, &q, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(q, 1, st.table.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(q) == SQLITE_ROW) {
                    tabid = sqlite3_column_int64(q, 0);
                    owner = (const char *)sqlite3_column_text(q, 1);
                    count = sqlite3_column_int64(q, 2);
                }
            }
            sqlite3_finalize(q);
            // tabids start at 100, so 0 can only mean that no row was read.
            if (tabid == 0) return tl_error(-554, "testlisten cannot read the table's definition");
            int rc = add_constraints(db, schema, st.table, tabid, owner, st.constraints, (size_t)count);
            /* a unique index over values the rows hold twice */
            if ((rc & 0xFF) == SQLITE_CONSTRAINT) return tl_error(-371, st.table);
            if (rc != SQLITE_OK) return tl_error_from_sqlite(db, rc);
        }
        return TlError();
    }
    // Every name is checked before the first column goes. The columns are then dropped one by one,
    // each step leaving the catalogue in line with the table.
    for (const std::string &n : st.alter_names)
        if (!has(n)) return tl_error(-217, n);
    for (const std::string &n : st.alter_names) {
        /* the indexes on the column first: SQLite refuses to drop an
        ** indexed column, this system drops them with it */
        std::vector<std::string> indexes;
        sqlite3_stmt *q = nullptr;
        // Takes each index that holds the column anywhere in its key, those of UNIQUE and PRIMARY
        // KEY constraints included, since add_constraints makes them with CREATE INDEX (origin
        // 'c'). The names are collected first so that the query is closed before DROP INDEX runs.
        std::string sql = "SELECT il.name FROM pragma_index_list(?1, ?2) il WHERE il.origin = 'c' AND EXISTS"
                          " (SELECT 1 FROM pragma_index_info(il.name, ?2) x WHERE x.name = ?3)";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(q, 1, st.table.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(q, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(q, 3, n.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(q) == SQLITE_ROW) indexes.push_back((const char *)sqlite3_column_text(q, 0));
        }
        sqlite3_finalize(q);
        int rc = SQLITE_OK;
        for (size_t k = 0; rc == SQLITE_OK && k < indexes.size(); k++) rc = tl_exec(db, "DROP INDEX " + s + ident(indexes[k]));
        // Commas around the list and around the name make it match whole names: "ab,c" becomes
        // ",ab,c,", which holds ",c," but not ",b,". A constraint over several columns goes
        // entirely when one of them is dropped.
        if (rc == SQLITE_OK)
            rc = run(db, "DELETE FROM " + s + "_tl_constraints WHERE tabid = (SELECT tabid FROM " + s +
                             "_tl_tables WHERE tabname = ?1) AND (',' || replace(columns, ' ', '') || ',') LIKE ?2",
                     {st.table, "%," + n + ",%"});
        if (rc == SQLITE_OK) rc = tl_exec(db, "ALTER TABLE " + table + " DROP COLUMN " + ident(n));
        /* the column table: the column out, the later ones one number
        ** down (each moved out of the key's way first) */
        int dropped = 0;
        for (const TlColumn &c : cols)
            if (c.name == n) break;
            else dropped++;
        dropped++;
        if (rc == SQLITE_OK)
            rc = run(db, "DELETE FROM " + s + "_tl_columns WHERE tabname = ?1 AND colname = ?2", {st.table, n});
        for (int k = dropped + 1; rc == SQLITE_OK && k <= (int)cols.size(); k++)
            rc = run(db, "UPDATE " + s + "_tl_columns SET colno = ?2 WHERE tabname = ?1 AND colno = ?3",
                     {st.table, std::to_string(k - 1), std::to_string(k)});
        // Read again because the next name in the list must be counted with the new numbers and
        // the smaller total.
        if (rc == SQLITE_OK) cols = tl_table_columns(db, st.table, schema);
        if (rc != SQLITE_OK) return tl_error_from_sqlite(db, sqlite3_extended_errcode(db));
    }
    return TlError();
}

} // namespace

namespace
{

// A row of _tl_constraints with the name its table is held under. Texts that are NULL there, such
// as idxname for a foreign key, are empty here; columns is the comma list joined() wrote.
struct Constraint {
    int64_t id;
    std::string name, type, idxname, columns, table;
    bool disabled;
};

// where is SQL text that may use c for the constraint and t for its table, with ?1 onward filled
// from params, so names from a statement belong in params. A query that cannot be prepared gives
// an empty list, the same as no match.
std::vector<Constraint> constraints_where(sqlite3 *db, const std::string &where, const std::vector<std::string> &params)
{
    std::vector<Constraint> out;
    sqlite3_stmt *q = nullptr;
    std::string sql = "SELECT c.constrid, c.constrname, c.constrtype, c.idxname, c.columns, t.tabname, c.disabled"
                      " FROM _tl_constraints c JOIN _tl_tables t ON t.tabid = c.tabid WHERE " + where +
                      " ORDER BY c.constrid";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return out;
    }
    for (size_t k = 0; k < params.size(); k++) sqlite3_bind_text(q, (int)k + 1, params[k].c_str(), -1, SQLITE_TRANSIENT);
    auto text = [&](int col) {
        const unsigned char *v = sqlite3_column_text(q, col);
        return std::string(v != nullptr ? (const char *)v : "");
    };
    while (sqlite3_step(q) == SQLITE_ROW)
        out.push_back({sqlite3_column_int64(q, 0), text(1), text(2), text(3), text(4), text(5), sqlite3_column_int(q, 6) != 0});
    sqlite3_finalize(q);
    return out;
}

/* The columns text of _tl_constraints as a quoted list. */
std::string columns_sql(const std::string &columns)
{
    // The way back from joined(): "a,b" becomes "\"a\", \"b\"". Empty pieces are passed over, so
    // an empty text gives an empty list.
    std::vector<std::string> names;
    size_t at = 0;
    while (at <= columns.size()) {
        size_t comma = columns.find(',', at);
        std::string n = columns.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!n.empty()) names.push_back(n);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return ident_list(names);
}

TlError set_constraint(sqlite3 *db, const Constraint &c, bool enable)
{
    // Work is needed only when disabled equals enable: a disabled one to be enabled, or an enabled
    // one to be disabled. In the other two cases the constraint is already as wanted, and creating
    // or dropping its index would fail.
    if (c.disabled != enable) return TlError();
    int rc = SQLITE_OK;
    // Disabling drops the index but keeps its name in the row, from which enabling makes it again
    // and sysindexes goes on listing it. A constraint without an index, such as a foreign key,
    // only has its flag changed.
    if (!c.idxname.empty()) {
        if (enable)
            rc = tl_exec(db, "CREATE UNIQUE INDEX " + ident(c.idxname) + " ON " + ident(c.table) + " (" +
                                 columns_sql(c.columns) + ")");
        else
            rc = tl_exec(db, "DROP INDEX " + ident(c.idxname));
        // Rows that became duplicates while the constraint was off make the new unique index fail,
        // which is reported as -371 with the constraint's name.
        if ((rc & 0xFF) == SQLITE_CONSTRAINT) return tl_error(-371, c.name);
    }
    if (rc == SQLITE_OK)
        rc = run(db, "UPDATE _tl_constraints SET disabled = ?1 WHERE constrid = ?2",
                 {enable ? "0" : "1", std::to_string(c.id)});
    return rc == SQLITE_OK ? TlError() : tl_error_from_sqlite(db, sqlite3_extended_errcode(db));
}

/* The table's own indexes (not a constraint's): disabled, each is kept in
** _tl_disabled_indexes with its CREATE text; enabled, made again. */
TlError set_indexes(sqlite3 *db, const std::string &table, bool enable)
{
    sqlite3_stmt *q = nullptr;
    int rc = SQLITE_OK;
    if (!enable) {
        std::vector<std::vector<std::string>> rows;
        // Indexes named "_tl_c..." are left out because set_constraint handles them; the escaped
        // underscores match only themselves, not any character as LIKE would have it. The last
        // column lists the key with '-' before descending columns, the form sysindexes shows.
        rc = sqlite3_prepare_v2(db,
                                "SELECT m.name, m.sql, CASE WHEN il.\"unique\" THEN 'U' ELSE 'D' END,"
                                " (SELECT group_concat(CASE WHEN x.desc THEN '-' ELSE '' END || x.name, ',')"
                                " FROM pragma_index_xinfo(m.name) x WHERE x.key = 1)"
                                " FROM sqlite_master m JOIN pragma_index_list(?1) il ON il.name = m.name"
                                " WHERE m.type = 'index' AND m.tbl_name = ?1 AND il.origin = 'c'"
                                " AND m.name NOT LIKE '\\_tl\\_c%' ESCAPE '\\'",
                                -1, &q, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(q) == SQLITE_ROW) {
                std::vector<std::string> r;
                for (int k = 0; k < 4; k++) {
                    const unsigned char *v = sqlite3_column_text(q, k);
                    r.push_back(v != nullptr ? (const char *)v : "");
                }
                rows.push_back(r);
            }
        }
        sqlite3_finalize(q);
        // The rows were all read and the query closed before this loop, as DROP INDEX cannot run
        // under an open read. Each CREATE text is saved before its index goes, since sqlite_master
        // forgets it with the drop.
        for (size_t k = 0; rc == SQLITE_OK && k < rows.size(); k++) {
            rc = run(db, "INSERT INTO _tl_disabled_indexes(idxname, tabname, sql, idxtype, columns) VALUES(?1, ?2, ?3, ?4, ?5)",
                     {rows[k][0], table, rows[k][1], rows[k][2], rows[k][3]});
            if (rc == SQLITE_OK) rc = tl_exec(db, "DROP INDEX " + ident(rows[k][0]));
        }
        return rc == SQLITE_OK ? TlError() : tl_error_from_sqlite(db, sqlite3_extended_errcode(db));
    }
    std::vector<std::pair<std::string, std::string>> saved;
    rc = sqlite3_prepare_v2(db, "SELECT idxname, sql FROM _tl_disabled_indexes WHERE tabname = ?1", -1, &q, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(q) == SQLITE_ROW)
            saved.push_back({(const char *)sqlite3_column_text(q, 0), (const char *)sqlite3_column_text(q, 1)});
    }
    sqlite3_finalize(q);
    // An entry is deleted only once its index exists again. If the rows now hold a value twice, a
    // unique index fails with -371 and the caller's savepoint takes back the ones already made.
    for (size_t k = 0; rc == SQLITE_OK && k < saved.size(); k++) {
        rc = tl_exec(db, saved[k].second);
        if ((rc & 0xFF) == SQLITE_CONSTRAINT) return tl_error(-371, saved[k].first);
        if (rc == SQLITE_OK) rc = run(db, "DELETE FROM _tl_disabled_indexes WHERE idxname = ?1", {saved[k].first});
    }
    return rc == SQLITE_OK ? TlError() : tl_error_from_sqlite(db, sqlite3_extended_errcode(db));
}

/* The condition on a constraint named "owner.constraint" in SET
** CONSTRAINTS: the owner compared without regard to case, since an owner
** written without quotes reaches here in lower case while the catalogue
** keeps the connecting user's name as the client gave it ("SYSTEM"). */
const char *owner_match() { return "c.constrname = ?1 AND c.owner = ?2 COLLATE NOCASE"; }

TlError set_steps(sqlite3 *db, const TlStatementText &st)
{
    std::vector<Constraint> list;
    // A table name selects all its constraints; otherwise they are named one by one. Each name is
    // looked up before anything is changed.
    if (!st.table.empty()) {
        if (tl_table_columns(db, st.table).empty()) return tl_error(-206, st.table, -111);
        list = constraints_where(db, "t.tabname = ?1", {st.table});
    } else {
        for (const std::string &n : st.alter_names) {
            // "bob.u105_1" splits at the first dot into the owner bob and the constraint u105_1.
            // Without an owner the name may match constraints of several tables, and all of them
            // are set.
            size_t dot = n.find('.');
            std::vector<Constraint> one =
                dot == std::string::npos
                    ? constraints_where(db, "c.constrname = ?1", {n})
                    : constraints_where(db, owner_match(), {n.substr(dot + 1), n.substr(0, dot)});
            if (one.empty()) return tl_error(-554, "testlisten has no constraint " + n);
            list.insert(list.end(), one.begin(), one.end());
        }
    }
    for (const Constraint &c : list) {
        TlError e = set_constraint(db, c, st.set_enable);
        if (e.sqlcode != 0) return e;
    }
    // The table's own indexes follow its constraints.
    if (st.set_indexes) return set_indexes(db, st.table, st.set_enable);
    return TlError();
}

} // namespace

TlError tl_catalog_set_constraints(sqlite3 *db, const TlStatementText &st)
{
    // A savepoint works both inside the client's transaction and without one, where BEGIN would
    // fail in the first case.
    if (tl_exec(db, "SAVEPOINT tl_set") != SQLITE_OK) return tl_error_from_sqlite(db, sqlite3_extended_errcode(db));
    TlError e = set_steps(db, st);
    // ROLLBACK TO undoes the steps but leaves the savepoint open, so RELEASE has to follow on this
    // path as well. e was built before, so the rollback cannot change what the client is told.
    tl_exec(db, e.sqlcode == 0 ? "RELEASE tl_set" : "ROLLBACK TO tl_set; RELEASE tl_set");
    return e;
}

TlError tl_catalog_alter(sqlite3 *db, const std::string &schema, const TlStatementText &st, bool ansi)
{
    if (tl_exec(db, "SAVEPOINT tl_alter") != SQLITE_OK) return tl_error_from_sqlite(db, sqlite3_extended_errcode(db));
    // alter_steps and the rebuilds return from the middle of their work, with a half-filled
    // _tl_rebuild or with indexes already dropped. They rely on this savepoint, which covers
    // attached databases too, and must not be called without it.
    TlError e = alter_steps(db, schema, st, ansi);
    tl_exec(db, e.sqlcode == 0 ? "RELEASE tl_alter" : "ROLLBACK TO tl_alter; RELEASE tl_alter");
    return e;
}

bool tl_index_on_columns(sqlite3 *db, const std::string &schema, const std::string &table,
                         const std::vector<std::string> &cols)
{
    // The columns as one text, '-' before a descending one: {"a", "-b"} gives "a,-b". It has to
    // equal an index's whole key in the same order, so an index on a, b, c does not answer for a,
    // b.
    std::string want;
    for (const std::string &c : cols) want += (want.empty() ? "" : ",") + c;
    sqlite3_stmt *q = nullptr;
    bool found = false;
    // The inner query is sorted by seqno so that group_concat sees the key in its order, and key =
    // 1 leaves out the rowid that SQLite adds to the end of an index.
    if (sqlite3_prepare_v2(db,
                           "SELECT (SELECT group_concat(c, ',') FROM (SELECT CASE WHEN x.desc THEN '-' ELSE '' END"
                           " || x.name AS c FROM pragma_index_xinfo(il.name, ?2) x WHERE x.key = 1 ORDER BY x.seqno))"
                           " FROM pragma_index_list(?1, ?2) il",
                           -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return false;
    }
    sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(q, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
    while (!found && sqlite3_step(q) == SQLITE_ROW) {
        const unsigned char *c = sqlite3_column_text(q, 0);
        found = c != nullptr && want == (const char *)c;
    }
    sqlite3_finalize(q);
    return found;
}

bool tl_space_name_ok(const std::string &name)
{
    // Accepts 1 to 128 letters, digits, '_' and '.'. The cast is needed because isalnum is
    // undefined for negative values, which a plain char can have for bytes above 127.
    if (name.empty() || name.size() > 128) return false;
    for (char c : name)
        if (!isalnum((unsigned char)c) && c != '_' && c != '.') return false;
    return true;
}

bool tl_read_spaces_file(const std::string &path, std::vector<TlSpace> *out, std::string *reason)
{
    FILE *f = fopen(path.c_str(), "r");
    // A file that cannot be opened is no error: *out stays as it was, and tl_make_system_databases
    // falls back to one space when its list is empty.
    if (f == nullptr) return true;
    char line[512];
    int number = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof line, f) != nullptr) {
        number++;
        std::string l = line;
        // fgets stops after 511 characters, so a piece without a line end is either the file's
        // last line, which is accepted, or the start of a line too long for the buffer.
        if (l.find('\n') == std::string::npos && !feof(f)) {
            *reason = path + ":" + std::to_string(number) + ": line too long";
            ok = false;
            break;
        }
        // The remark is cut before the line is split, so "work1 temp # scratch" gives the words
        // work1 and temp, and a line with nothing but a remark has no words and is skipped.
        size_t hash = l.find('#');
        if (hash != std::string::npos) l.resize(hash);
        std::vector<std::string> words;
        size_t at = 0;
        while (at < l.size()) {
            while (at < l.size() && isspace((unsigned char)l[at])) at++;
            size_t b = at;
            while (at < l.size() && !isspace((unsigned char)l[at])) at++;
            if (at > b) words.push_back(l.substr(b, at - b));
        }
        if (words.empty()) continue;
        TlSpace s;
        s.name = words[0];
        // One word is an ordinary space, two need temp or sblob as the second, written in lower
        // case; anything else fails with the line's number.
        if (words.size() == 2 && words[1] == "temp") s.kind = TlSpace::TEMP;
        else if (words.size() == 2 && words[1] == "sblob") s.kind = TlSpace::SBLOB;
        else if (words.size() != 1) ok = false;
        // Spaces of the lines before a bad one are already in *out, so a caller that gets false
        // should not use the list.
        if (!ok || !tl_space_name_ok(s.name)) {
            *reason = path + ":" + std::to_string(number) + ": expected NAME [temp | sblob]";
            ok = false;
            break;
        }
        out->push_back(s);
    }
    fclose(f);
    return ok;
}

TlError tl_make_system_databases(TlDataDir &data, const std::vector<TlSpace> &spaces)
{
    std::vector<TlSpace> list = spaces;
    // With no spaces given there is still one, so sysdbspaces is not empty.
    if (list.empty()) list.push_back(TlSpace{"rootdbs", TlSpace::ORDINARY});
    /* made once, its spaces written afresh at every start in one
    ** transaction: the file is never removed under another process that
    ** may read it */
    sqlite3 *db = nullptr;
    TlError e = data.create(kTlSystemDatabase, TL_LOG_NONE, "testlisten", &db);
    // -330 says the database is already there, so it is opened instead. query_only is turned off
    // because with it on SQLite would refuse the writes below.
    if (e.sqlcode == -330) {
        int32_t mode = 0;
        e = data.open(kTlSystemDatabase, &db, &mode);
        if (e.sqlcode == 0) tl_exec(db, "PRAGMA query_only = OFF");
    }
    if (e.sqlcode != 0) return e;
    // Dropping and deleting first lets one script serve a new and an existing database. The rows
    // in _tl_columns give the view's columns their types, as the catalogue schema does for its own
    // views.
    int rc = tl_exec(db, "BEGIN; DROP VIEW IF EXISTS sysdbspaces; DROP TABLE IF EXISTS _tl_sysdbspaces;"
                         "DELETE FROM _tl_columns WHERE tabname = 'sysdbspaces';"
                         "CREATE TABLE _tl_sysdbspaces(dbsnum INTEGER PRIMARY KEY, name TEXT NOT NULL,"
                         " is_temp INTEGER NOT NULL, is_sbspace INTEGER NOT NULL);"
                         "CREATE VIEW sysdbspaces AS SELECT dbsnum, name, is_temp, is_sbspace AS tl_is_sbspace"
                         " FROM _tl_sysdbspaces;"
                         "INSERT INTO _tl_columns(tabname, colno, colname, coltype, collength) VALUES"
                         " ('sysdbspaces', 1, 'dbsnum', 2, 4), ('sysdbspaces', 2, 'name', 13, 128),"
                         " ('sysdbspaces', 3, 'is_temp', 2, 4), ('sysdbspaces', 4, 'tl_is_sbspace', 2, 4);");
    sqlite3_stmt *ins = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db, "INSERT INTO _tl_sysdbspaces VALUES(?1, ?2, ?3, ?4)", -1, &ins, nullptr);
    for (size_t k = 0; rc == SQLITE_OK && k < list.size(); k++) {
        sqlite3_reset(ins);
        // Spaces are numbered from 1 in the order of the list, so moving a line in the file
        // changes the dbsnum of the spaces after it.
        sqlite3_bind_int64(ins, 1, (int64_t)k + 1);
        sqlite3_bind_text(ins, 2, list[k].name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 3, list[k].kind == TlSpace::TEMP ? 1 : 0);
        sqlite3_bind_int(ins, 4, list[k].kind == TlSpace::SBLOB ? 1 : 0);
        rc = step_done(db, ins);
    }
    sqlite3_finalize(ins);
    if (rc == SQLITE_OK) rc = tl_exec(db, "COMMIT");
    // The error is taken before ROLLBACK, which would replace the connection's error state with
    // its own result.
    e = rc == SQLITE_OK ? TlError() : tl_error_from_sqlite(db, rc);
    if (rc != SQLITE_OK) tl_exec(db, "ROLLBACK");
    // Closed before e is tested, so that the connection is given back after a failure as well.
    data.close(kTlSystemDatabase, db);
    if (e.sqlcode != 0) return e;
    e = data.create(kTlWorkDatabase, TL_LOG_LOGGED, "testlisten", &db);
    // An existing work database is kept with its contents; only a new one comes with a connection
    // to close here.
    if (e.sqlcode == -330) return TlError();
    if (e.sqlcode != 0) return e;
    data.close(kTlWorkDatabase, db);
    return TlError();
}

} // namespace testlisten
