/*
** The one rule by which the restore engine puts names into SQL texts: a
** table, column or server name goes in as it stands only when it is a plain
** identifier, delimited when DELIMIDENT allows it, refused otherwise; a
** storage-space name is a plain identifier with dotted suffixes; a name or value inside
** quotes of the text has its quote character doubled. Names come from
** command files, the environment and the archive, so none is trusted.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_SQLNAME_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_SQLNAME_H

#include <cstddef>
#include <cstdint>
#include <string>

/* Room for what mvu_sql_ident writes (a delimited name of 128 bytes with
** every character doubled, its quotes and the NUL fit). */
#define MVU_SQL_IDENT_SIZE 260
/* Longest name or part of a storage-space name, in bytes. */
#define MVU_SQL_NAME_MAX 128

/* Quote kinds of mvu_sql_literal. */
#define MVU_SQL_LIT_OWNER 0 /* the owner of "owner".table: always double quotes */
#define MVU_SQL_LIT_VALUE 1 /* a string value: double quotes, single under DELIMIDENT */

/* Writes into out (MVU_SQL_IDENT_SIZE bytes) name as it must be spliced:
** unchanged when it is a plain identifier; in double quotes (inner ones
** doubled) when it is not and DELIMIDENT is set. 0, or -1 with the error
** "Invalid name [%s] for an SQL statement" (out then empty). */
int mvu_sql_ident(const char *name, char *out);

/* 1 when name is a storage-space name: a plain identifier, then any
** parts after single dots, each a plain identifier or a dbslice member's
** suffix (letters, digits and '_': "sl.1"), at most 128 bytes in all;
** otherwise 0 and the error "Invalid name [%s] for an SQL statement". */
int mvu_sql_space_ok(const char *name);

/* Writes text into out (size bytes) between the quotes of kind, the quote
** character doubled inside: "fr""ed", or 'fr''ed' for a value while
** DELIMIDENT is set. 0, or -1 (out empty) for a null text or a result
** that does not fit. */
int mvu_sql_literal(const char *text, int kind, char *out, size_t size);

/* 1 when name is a plain identifier exactly as given (the runtime's
** check, nothing trimmed, at most 128 bytes), else 0; writes nothing. */
int mvu_sql_plain(const char *name);

/* 1 while DELIMIDENT is set for the client runtime, else 0. */
int mvu_sql_delimident(void);

/* printf into a string sized from the result: the statement texts the
** engines build around names already passed through the two calls above.
** An empty string when the format gives nothing. */
std::string mvu_sql_fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
