/*
** The engines' dialect for the test server: the passes that turn a
** classified statement's tokens into the text SQLite runs (comments
** dropped, double quotes as strings or delimited identifiers, database,
** server and owner prefixes of names, SELECT FIRST n and UNIQUE, CREATE
** INDEX's storage clauses), with every piece of the result mapped back to
** the client's text so that an error offset is the client's; and the SQL
** functions the engines call that SQLite lacks (NVL, TRUNC, MOD, BITVAL,
** and the exact quotient TL_DIV that '/' becomes).
**
** Distrusts the text: a database name passes the data directory's check
** (-354), a server other than this server's is refused (-554), and the
** result never grows by more than a bounded amount per token.
*/
#ifndef TOOLS_TESTLISTEN_TL_DIALECT_H
#define TOOLS_TESTLISTEN_TL_DIALECT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/testlisten/tl_errors.h"
#include "tools/testlisten/tl_translate.h"

struct sqlite3;

namespace testlisten
{

/* What the rewrite needs of the connection. */
struct TlDialect {
    bool delimident = false;  /* DELIMIDENT among the environment pairs */
    std::string dbname;       /* the connection's database, folded ("" none) */
    std::string server;       /* this server's name */
    /* the connection's handle and user: names at a table's place are
    ** looked up by owner (nullptr: owners are dropped unchecked) */
    sqlite3 *db = nullptr;
    std::string user;
};

/* A name at a table's place: [db[@server]:][owner.]name, the owner
** "quoted" or a word. */
struct TlName {
    std::string db;      /* as written, folded; "" when none */
    std::string server;  /* "" when none */
    std::string owner;   /* "" when none */
    std::string name;    /* the table (or function) */
    size_t first = 0;    /* its first token */
    size_t name_tok = 0; /* the name's token */
    size_t next = 0;     /* the token after it */
};

/* Reads the name starting at token i: true and *out, or false when no
** name starts there. */
bool tl_name_at(const std::vector<TlToken> &t, size_t i, TlName *out);

/* The schema SQLite knows a name's table under on db: the database's
** name when it is attached there, else "main". */
std::string tl_name_schema(sqlite3 *db, const TlName &n);

/* Builds st->sql and st->map from st's tokens (classified from text),
** st->replace and the dialect's passes; the databases the text names
** besides the current one into st->attach. With d.db, a name at a table's
** place is looked up by owner (tl_catalog_stored_name) in the connection's
** database and in those already attached: another owner's table of an ANSI
** database is written as SQLite holds it, into st->stored too. 0, -354
** (bad database name), -554 (another server), -206 (no table of the owner
** named). A CREATE TABLE's sql (tl_create_table) is kept. */
TlError tl_dialect_rewrite(const std::string &text, const TlDialect &d, TlStatementText *st);

/* The client's offset for an offset into st.sql: 0 when it maps nowhere. */
int32_t tl_client_offset(const TlStatementText &st, int32_t sql_offset);

/* s in quote character q (' for an SQL string, " for an identifier),
** inner q doubled. */
std::string tl_quoted(const std::string &s, char q);

/* The beginning of the message of an SQL function's arithmetic failure;
** the code (-1202, ...) follows it. */
extern const char kTlArithmeticError[];

/* Registers the dialect's SQL functions on db (tl_div: this system's
** quotient, which the rewrite puts for '/'). */
void tl_dialect_functions(sqlite3 *db);

} // namespace testlisten

#endif
