/*
** The command-file parser of the table-level restore: MVU_Parse opens the
** command file and runs the grammar over the scanner's tokens; the
** statements' actions build the command model (tables, columns, storage
** lists, commands with their filters) and set the restore options. The
** parse state (database, server, ANSI flag) lives as long as the process.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_PARSE_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_PARSE_H

#include <cstdint>

/* Parses the command file at path into the command model: 0, or -1 after
** the first error (its message written; what was built stays). */
int MVU_Parse(const char *path);
/* Parses the open command file: 0 when every statement was read, 1 on the
** first error. */
int mvu_yyparse(void);
/* The PDQ priority SET PDQPRIORITY stored: 0 until set. */
int mvu_get_pdqpriority(void);

/* The text of grammar rule number as the state trace's "Reduce by" lines
** give it ("lhs : a b"; "lhs :" for an empty rule), "" for no such rule.
** Made at build time from the grammar. */
const char *mvu_parse_rule_text(int number);

/* The parse state, for the engine's reports and the tests: the current
** database and server ("" when none). */
const char *mvu_parse_database(void);
const char *mvu_parse_server(void);

#endif
