/*
** Wildcard matching of the table-level restore: LIKE and MATCHES of the
** command file's filters, and MATCHES-style name patterns elsewhere in the
** engine. One rule with three configurable characters (any-string,
** one-character, escape); MATCHES mode adds bracketed classes; text used up
** matches the rest of the pattern as if padded with blanks.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_MATCH_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_MATCH_H

#include <cstdint>

/* Operator codes of the filter (mvu_filter_node_t) and the scanner's
** COMPARISON values. */
enum mvu_op_code {
    MVU_OP_NOOP = 0,
    MVU_OP_CONS = 1,
    MVU_OP_COL = 2,
    MVU_OP_NOT = 18,
    MVU_OP_ISNULL = 20,
    MVU_OP_NOTNULL = 21,
    MVU_OP_AND = 24,
    MVU_OP_OR = 25,
    MVU_OP_EQ = 26,
    MVU_OP_NE = 27,
    MVU_OP_LE = 28,
    MVU_OP_LT = 29,
    MVU_OP_GE = 30,
    MVU_OP_GT = 31,
    MVU_OP_MATCH = 32,
    MVU_OP_NMATCH = 33,
    MVU_OP_LIKE = 36,
    MVU_OP_NLIKE = 37,
    MVU_OP_BETWEEN = 46,
};

/* Trace name of an operator code ("OP_LIKE"); "<UNKNOWN>" outside the
** table. */
const char *mvu_op_name(int32_t op);

/* 1 when the NUL-terminated text matches the pattern, else 0. '*' as the
** any-string character selects MATCHES mode (classes). Bytes compare as
** signed 8-bit values. Time O(text x pattern), no recursion. */
int mvu_match_wild(const char *text, const char *pattern, char any, char one, char escape);
/* LIKE ('%', '_', '\') or MATCHES ('*', '?', '\'); the N forms negate. Any
** other operator: 0. */
int mvu_match_op(const char *text, const char *pattern, int32_t op);
/* As mvu_match_op on value cut at len (or its first NUL) without trailing
** blanks; value is never read past len. */
int mvu_match_op_trimmed(const char *value, int32_t len, const char *pattern, int32_t pattern_len, int32_t op);
/* mvu_match_op with MATCHES. */
int mvu_match_pattern(const char *text, const char *pattern);

#endif
