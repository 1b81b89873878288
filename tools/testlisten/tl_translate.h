/*
** The test server's reading of statement texts: the tokenizer, the
** statement classifier with this system's statement types, CREATE TABLE
** column types, the typing of select-list items and '?' markers, and the
** text SQLite is given (unquoted identifiers folded to lower case; the
** dialect hook rewrites the rest, same offsets or mapped back).
**
** Distrusts the text: only this system's statements are taken (PRAGMA,
** ATTACH, two statements in one text are refused), the server's own _tl_
** tables are out of reach, and an item it cannot type is refused rather
** than described wrongly.
*/
#ifndef TOOLS_TESTLISTEN_TL_TRANSLATE_H
#define TOOLS_TESTLISTEN_TL_TRANSLATE_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/testlisten/tl_errors.h"
#include "tools/testlisten/tl_types.h"

struct sqlite3;

namespace testlisten
{

/* Statement types. */
enum : int32_t {
    TL_ST_DATABASE = 1,
    TL_ST_SELECT = 2,
    TL_ST_UPDATE = 4,
    TL_ST_DELETE = 5,
    TL_ST_INSERT = 6,
    TL_ST_CREATE_DATABASE = 12,
    TL_ST_DROP_DATABASE = 13,
    TL_ST_CREATE_TABLE = 14,
    TL_ST_DROP_TABLE = 15,
    TL_ST_CREATE_INDEX = 16,
    TL_ST_DROP_INDEX = 17,
    TL_ST_BEGIN = 20,
    TL_ST_ALTER_TABLE = 21,
    TL_ST_LOCK_TABLE = 22,
    TL_ST_UNLOCK_TABLE = 23,
    TL_ST_TRUNCATE = 26,
    TL_ST_SET = 27,
    TL_ST_SET_CONSTRAINTS = 28,
    TL_ST_UPDATE_STATISTICS = 29,
    TL_ST_CLOSE_DATABASE = 31,
    TL_ST_DELETE_ALL = 32,
    TL_ST_UPDATE_ALL = 33,
    TL_ST_COMMIT = 35,
    TL_ST_ROLLBACK = 36,
};

struct TlToken {
    enum Kind { WORD, QUOTED, STRING, NUMBER, MARKER, PUNCT } kind;
    std::string text; /* WORD folded to lower case; STRING without quotes */
    size_t pos;       /* offset in the client's text */
    size_t len;
    bool delimited = false; /* WORD from a double-quoted identifier (DELIMIDENT): case kept */
};

/* One piece of the SQLite text and where it came from: an exact piece is
** the client's bytes (offsets inside it map one to one), another maps to
** the start of what it replaced. */
struct TlSpan {
    size_t sql_pos;
    size_t client_pos;
    size_t len;
    bool exact;
};

/* A constraint of CREATE TABLE: type 'U' unique, 'P' primary key, 'R'
** referential, 'C' check; its name ("" for the default name). */
struct TlConstraint {
    char type = 'U';
    std::string name;
    std::vector<std::string> columns;
    std::string ptable;                 /* 'R': the referenced table */
    std::vector<std::string> pcolumns;  /* 'R': its columns ("" its key) */
    std::string powner = std::string(); /* 'R': the owner it is named with, "" none */
};

/* What the classifier found. */
struct TlStatementText {
    int32_t type = 0;
    std::vector<TlToken> tokens;
    std::string sql;        /* the text SQLite runs */
    /* DATABASE-family statements: the database name and logging mode. */
    std::string dbname;
    int32_t logmode = 0;
    /* CREATE TABLE (and INSERT's target): table name and columns. */
    std::string table;
    std::vector<TlColumn> columns;
    std::vector<TlConstraint> constraints;
    /* CREATE TABLE: the serial columns and their starts */
    std::vector<std::pair<std::string, int64_t>> serials;
    /* INSERT: the database the target's name gives ("" none) */
    std::string table_db;
    std::string owner;          /* the owner the statement's table is named with, "" none */
    std::string table_kind;     /* STANDARD, RAW, STATIC, OPERATIONAL, TEMP */
    std::string fragmentation;  /* the strategy of FRAGMENT BY / PARTITION BY */
    std::string spaces;         /* the spaces the storage clauses name, ',' between */
    /* CREATE TABLE's PUT clauses: a column and the first space named for
    ** its large objects, by column name */
    std::map<std::string, std::string> put_spaces;
    /* CREATE INDEX: its columns, "-" before a DESC one. LOCK TABLE: the
    ** mode's word (exclusive, share). */
    std::vector<std::string> index_columns;
    std::string lock_mode;
    /* ALTER TABLE: "add" (columns), "drop" (alter_names) or "type"
    ** (table_kind). */
    std::string alter_action;
    std::vector<std::string> alter_names;
    /* ALTER TABLE ADD: a column's DEFAULT in its storage form as SQLite
    ** text, by column name */
    std::map<std::string, std::string> alter_defaults;
    /* ALTER TABLE ADD of a column SQLite's ADD COLUMN cannot take (a CHECK,
    ** a REFERENCES, a default of the current date or time): the table is
    ** rebuilt with each new column's definition (alter_columns_sql, in
    ** st->columns' order). */
    bool alter_rebuild = false;
    std::vector<std::string> alter_columns_sql;
    /* SET CONSTRAINTS: names ("owner.name" or "name") in alter_names, or
    ** FOR table (with INDEXES: its indexes too); ENABLED or DISABLED. */
    bool set_enable = false, set_indexes = false;
    /* SET LOCK MODE: the wait in seconds (-1 not given). */
    int32_t lock_wait = 0;
    int32_t markers = 0;
    /* SET statements that are taken and change nothing; SET ISOLATION. */
    bool set_noop = false, set_isolation = false;
    /* Tokens whose SQLite text is given (token index to text; "" drops
    ** the token): the literals made canonical. */
    std::map<size_t, std::string> replace;
    /* Where each piece of sql came from (tl_dialect.h). */
    std::vector<TlSpan> map;
    /* Databases other than the current one that the text names. */
    std::vector<std::string> attach;
    /* Names at a table's place (by the name's token) that SQLite holds
    ** under another name: another owner's table of an ANSI database. */
    std::map<size_t, std::string> stored;
};

/* Reads text: its statement type and the SQLite text. tl_error(0) or the
** error (-201 unreadable, -554 not served, -674 routine, -310/-206 for
** the server's own tables). */
TlError tl_classify(const std::string &text, TlStatementText *out, bool delimident = false);

/* Token i is the word w (folded), or the punctuation p. */
bool tl_is_word(const std::vector<TlToken> &t, size_t i, const char *w);
bool tl_is_punct(const std::vector<TlToken> &t, size_t i, const char *p);

/* CREATE TABLE's columns and its SQLite text (st classified as CREATE
** TABLE, st->table the name SQLite is to hold it under; ansi the
** database's mode): 0 or -201, or the column type's error. */
TlError tl_create_table(const std::string &text, bool ansi, TlStatementText *st);

/* ALTER TABLE's action (st classified as ALTER TABLE): ADD (column type
** [NOT NULL], ...) into st->columns, DROP (column, ...) into
** st->alter_names, TYPE (kind) into st->table_kind; ADD's columns take
** CREATE TABLE's constraints and defaults (into st->constraints and
** st->alter_columns_sql). 0, -201, the column type's or a default's
** conversion error, or -554 for what is not served (constraints in
** MODIFY, serial columns). */
TlError tl_alter_table(bool ansi, TlStatementText *st);

/* Literals of INSERT ... VALUES and UPDATE ... SET for a column of known
** type put into the column's storage form (st->replace). 0 or the
** conversion error (its offset the literal's). */
TlError tl_canonical_literals(sqlite3 *db, bool ansi, TlStatementText *st);

/* The types of a prepared statement's result columns (SELECT) or of its
** markers (any statement), from the database's column table. 0 or the
** error (-554 "testlisten cannot type select-list item N"). */
TlError tl_type_results(sqlite3 *db, const TlStatementText &st, void *prepared, std::vector<TlColumn> *out);
TlError tl_type_markers(sqlite3 *db, const TlStatementText &st, std::vector<TlColumn> *out);

/* The tokens of text (no DELIMIDENT): false when it does not read. A
** value's text (value_text, as a collection's text form) has no comments:
** its braces are punctuation. A sign is never part of a number. */
bool tl_tokenize(const std::string &text, std::vector<TlToken> *out, bool value_text = false);
/* A column type at t[*i] as CREATE TABLE reads it: 0 and *out, or the
** error. */
TlError tl_column_type(const std::vector<TlToken> &t, size_t *i, bool ansi, TlType *out);

} // namespace testlisten

#endif
