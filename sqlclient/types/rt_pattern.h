/*
** Compiled MATCHES and LIKE patterns, matched against multibyte text of
** the client locale, optionally through the locale's collation
** equivalences (characters it ignores, sequences it sorts as equal); and
** the LIKE and MATCHES predicates over typed values that use them.
**
** A pattern compiles to a list of rt_pattern_node_t. With translation on,
** pattern literals and the text are both rewritten through one
** process-wide trie built from the locale's ignore and equivalence lists,
** so that text equal under the collation matches. The predicates keep the
** last compiled pattern for reuse row after row.
**
** The trie, its ready flag and the predicates' cache are process-wide; one
** lock covers everything that reads or writes them (compile, match with
** translation, trie build, the cache), so threads may evaluate predicates
** at the same time. A match without translation takes no lock, nor does a
** translating one in a single-byte locale while its thread's view of the
** trie (empty or not, a copy of its byte map) is as new as the trie. docs/matching.md describes the rules and why matching
** is bounded in time and depth.
*/
#ifndef SQLCLIENT_TYPES_RT_PATTERN_H
#define SQLCLIENT_TYPES_RT_PATTERN_H

#include <cstdint>

#include "locale/core/gl_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_match.h"
#include "sqlclient/types/rt_value.h"

enum rt_pattern_kind {
    PAT_END = 0,
    PAT_LITERAL = 1,
    PAT_MANY = -1,
    PAT_ONE = -2,
    PAT_CLASS_OPEN = -3,
    PAT_CLASS_CLOSE = -4,
    PAT_NEGATE = -5,
    PAT_RANGE = -6,
};

typedef struct rt_pattern_node_t {
    int32_t kind;
    gl_wchar_t *text;      /* a literal's characters; the first node owns the buffer */
    int32_t count;         /* characters of the literal after translation */
    int32_t source_length; /* pattern characters it was made from */
    struct rt_pattern_node_t *next;
    int32_t ordinal;       /* position in the list, for the matcher's memory */
    uint64_t serial;       /* the first node: this compile's number, never reused */
} rt_pattern_node_t;

typedef struct rt_equiv_node_t {
    int32_t character;
    struct rt_equiv_node_t *child;
    struct rt_equiv_node_t *sibling;
    struct rt_equiv_node_t *link; /* the top-level node of the same character */
    gl_wchar_t *replacement;
    int32_t replacement_length;   /* -1 no sequence ends here, 0 ignorable */
} rt_equiv_node_t;

typedef struct rt_equiv_trie_t {
    rt_equiv_node_t *root;
    rt_equiv_node_t **index; /* 256 entries: first top-level node per top byte */
    int32_t depth;           /* the longest sequence, in characters */
    uint8_t ready;
} rt_equiv_trie_t;

typedef struct rt_char_window_t {
    gl_wchar_t *chars;
    int32_t *lengths;
    int32_t capacity, read, write, count;
} rt_char_window_t;

/* The errors of this part besides those of rt_match.h. */
#define RT_E_NOTCHAR (-1203)
#define RT_E_NOMEM_NODE (-1211)
#define RT_E_DECODE (-202)

/* Compiles pattern (NUL-terminated 32-bit characters; may be changed) with
** many-wildcard many, one-wildcard one and escape esc; translate non-zero
** rewrites literals through the trie (built first when not ready). The
** list, to be freed with pattern_free; null with the conversion status set
** on failure. An invalid escape under the database-mode mark stops the
** compile with a trailing PAT_MANY and -1278 in the status; the list is
** still returned. The public form sets -406 without thread state. */
rt_pattern_node_t *pattern_compile(gl_wchar_t *pattern, gl_wchar_t many, gl_wchar_t one, gl_wchar_t esc,
                                   int32_t translate);
rt_pattern_node_t *pattern_compile_st(gl_wchar_t *pattern, gl_wchar_t many, gl_wchar_t one, gl_wchar_t esc,
                                      int32_t translate, rt_thread_block_t *block);
/* Text (len bytes of the client locale; a NUL byte ends it early) against
** list: 1 match, 0 no match (undecodable text: 0 and status -202). Work is
** about list nodes x text characters, and no recursion. The public form
** sets -406 and gives 0 without thread state. */
int32_t pattern_match(const char *text, int32_t len, const rt_pattern_node_t *list, int32_t translate);
int32_t pattern_match_st(const char *text, int32_t len, const rt_pattern_node_t *list, int32_t translate,
                         rt_thread_block_t *block);
/* Frees a list from pattern_compile; null is allowed. */
void pattern_free(rt_pattern_node_t *list);
/* Rebuilds the process-wide trie from the two lists (ignored sequences;
** pairs of a sequence and the sequence it collates equal to), dropping the
** predicates' cached pattern. 1 built, 0 failed with the status set. The
** ready flag is not changed. The public form sets -406 and gives 0
** without thread state. */
int32_t equiv_trie_build(char **ignore_list, GlEquivPair *equiv_list);
int32_t equiv_trie_build_st(char **ignore_list, GlEquivPair *equiv_list, rt_thread_block_t *block);

/* The predicates. op: 52 MATCHES, 53 NOT MATCHES, 56 LIKE, 57 NOT LIKE;
** left is the text, right the pattern. The result is a SMALLINT 1 or 0, a
** NULL SMALLINT when either operand is NULL. 0 or an error: -1203 for an
** operand that is not character-like, -1278 for an invalid escape under
** the database-mode mark that matching reaches, -406 without thread state;
** undecodable text or pattern is a false outcome with 0 returned.
** value_match and value_match_st use the escape '\'; value_match_warn also
** reports in *warned whether an invalid escape was tolerated. */
extern "C" {
int32_t value_match(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result);
int32_t value_match_st(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result,
                       struct rt_thread_block_t *block);
}
int32_t value_match_esc(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result, gl_wchar_t esc);
int32_t value_match_warn(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result, gl_wchar_t esc,
                         int32_t *warned);
int32_t value_match_op(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result, gl_wchar_t esc,
                       rt_thread_block_t *block);
/* A character value as a new NUL-terminated 32-bit string without its
** trailing blanks (free it with free), or null with the status set:
** -1211 no memory, -202 a NUL byte or an undecodable sequence. */
gl_wchar_t *value_pattern_wide(const rt_value_t *value, rt_thread_block_t *block);

#endif
