/*
** The test server's catalogue: in every database the read-only views
** systables, syscolumns, sysindexes, sysconstraints and sysreferences over
** SQLite's schema and the server's own tables (_tl_tables with stable
** tabids from 100, _tl_columns, _tl_constraints); the system database
** zeviririv with sysdbspaces, and the work database dizazevo.
**
** Distrusts space names (1 to 128 letters, digits, '_' and '.', checked
** before they are stored) and never lets a statement write a catalogue
** table (-554).
*/
#ifndef TOOLS_TESTLISTEN_TL_CATALOG_H
#define TOOLS_TESTLISTEN_TL_CATALOG_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/testlisten/tl_errors.h"
#include "tools/testlisten/tl_translate.h"

struct sqlite3;

namespace testlisten
{

class TlDataDir;

/* The system database and the work database the engines use. */
extern const char kTlSystemDatabase[];  /* "zeviririv" */
extern const char kTlWorkDatabase[];    /* "dizazevo" */

/* The catalogue's tables and views (IF NOT EXISTS: run on every database
** made, and on an opened one that lacks them). */
extern const char kTlCatalogSchema[];

/* Whether name (folded) is one of the catalogue tables. */
bool tl_catalog_table(const std::string &name);

/* Records table st.table (just made by st.sql) with owner: its tabid, kind
** and storage, and its constraints with the SQLite index each uses. 0 or
** the SQLite error. */
TlError tl_catalog_add_table(sqlite3 *db, const TlStatementText &st, const std::string &owner);

/* The name SQLite holds a table under, in the database attached as schema,
** for the table name the text gives with owner ("" none) on a connection
** of user. A database without ANSI mode holds one table of a name: the
** name itself, and an owner given must be the table's (else -206). An ANSI
** database keeps tables per owner (the one given, else user): a table
** made by its owner keeps its name, other owners' are held as
** "owner.name"; none of that owner -206. A name no table of ours has
** (missing, a catalogue view, the session's TEMP table) stays as it is.
** Owners are compared without regard to case. 0 or -206. */
TlError tl_catalog_stored_name(sqlite3 *db, const std::string &schema, const std::string &owner,
                               const std::string &user, const std::string &name, std::string *stored);

/* The name CREATE TABLE name (of owner, "" the connecting user) makes in
** db's own database: name itself, except in an ANSI database for another
** owner than user, or when name is taken by another owner's table, where
** it is "owner.name". The owner having a table of that name already: -310.
** 0 or -310. */
TlError tl_catalog_new_name(sqlite3 *db, const std::string &owner, const std::string &user, const std::string &name,
                            std::string *stored);

/* Forgets table name (its catalogue rows, constraints and serial counter). */
TlError tl_catalog_drop_table(sqlite3 *db, const std::string &name);

/* The space CREATE TABLE's PUT clause named first for table.column in the
** database attached as schema ("main" the connection's own), or "" when
** none was named. */
std::string tl_catalog_put_space(sqlite3 *db, const std::string &schema, const std::string &table,
                                 const std::string &column);

/* Runs ALTER TABLE st (tl_alter_table read it) on the table in schema,
** all or nothing in one savepoint: ADD (a column that exists -328), DROP
** (a missing column -217; indexes and constraints naming a dropped column
** go first), MODIFY (a missing column -217; the table rebuilt with every
** row converted, a value that does not convert its error; ansi: text cut
** is -1279), TYPE (the kind recorded). ADD and DROP on a RAW table are
** -23857, on a table fragmented by RANGE or INTERVAL -999. 0 or the
** error. */
TlError tl_catalog_alter(sqlite3 *db, const std::string &schema, const TlStatementText &st, bool ansi);

/* Runs SET CONSTRAINTS st on db's own database, all or nothing:
** disabling a UNIQUE or PRIMARY KEY constraint (or, with INDEXES, an
** index) drops its SQLite index and keeps its definition, marked
** disabled; enabling makes it again, and duplicates then give -371 naming
** it (everything staying as it was). Referential and check constraints
** are only marked. A name that is no constraint -554. 0 or the error. */
TlError tl_catalog_set_constraints(sqlite3 *db, const TlStatementText &st);

/* Whether table (in schema) has an index on exactly cols, in that order
** ("-" before a DESC column). */
bool tl_index_on_columns(sqlite3 *db, const std::string &schema, const std::string &table,
                         const std::vector<std::string> &cols);

/* A storage space of sysdbspaces. */
struct TlSpace {
    std::string name;
    enum Kind { ORDINARY, TEMP, SBLOB } kind = ORDINARY;
};

/* Whether name is a space name: 1 to 128 letters, digits, '_', '.'. */
bool tl_space_name_ok(const std::string &name);

/* Reads DIR/spaces (lines "NAME [temp | sblob]", '#' comments): true and
** the spaces appended, false with *reason when a line is bad. A missing
** file adds nothing. */
bool tl_read_spaces_file(const std::string &path, std::vector<TlSpace> *out, std::string *reason);

/* Makes zeviririv when it is missing (no logging) and writes its
** sysdbspaces afresh from spaces (dbsnum from 1 in order; "rootdbs" when
** spaces is empty); makes dizazevo WITH LOG when it is missing. 0 or the
** error. */
TlError tl_make_system_databases(TlDataDir &data, const std::vector<TlSpace> &spaces);

} // namespace testlisten

#endif
