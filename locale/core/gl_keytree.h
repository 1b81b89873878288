/*
** Keyword trees: the day and month names, AM/PM texts, era names and
** alternative digits of a locale kept as a case-folded character trie, so
** that the date parser finds the keyword that begins its input without
** comparing strings. A wide tree holds folded wide characters; its
** multibyte twin holds the bytes of folded multibyte characters.
*/
#ifndef LOCALE_CORE_GL_KEYTREE_H
#define LOCALE_CORE_GL_KEYTREE_H

#include <cstdint>

#include "locale/core/gl_locale_fwd.h"

/* One node of a wide tree. The first node of a tree and its siblings hold
** the keywords' first characters; a keyword goes on at its node's child. */
struct GlKeyNode {
    uint32_t ch;        /* case-folded wide character; 0 marks the empty keyword */
    int32_t value;      /* the keyword's value, in end nodes */
    int32_t end;        /* 1 when a keyword ends at this node */
    GlKeyNode *child;   /* the next character of keywords that go on */
    GlKeyNode *sibling; /* another character at the same depth */
};

/* One node of a multibyte tree: one byte of a case-folded multibyte
** character, so a character of k bytes takes k levels. */
struct GlMbKeyNode {
    uint8_t byte;         /* 0 marks the empty keyword among the first nodes */
    int32_t value;        /* the keyword's value, in end nodes */
    int32_t end;          /* 1 when a keyword ends at this node */
    GlMbKeyNode *child;   /* the next byte of keywords that go on */
    GlMbKeyNode *sibling; /* another byte at the same depth */
};

/* Longest folded character the multibyte trees take, in bytes. */
#define GL_MBKEY_FOLD_MAX 4

extern "C" {

/* Adds the multibyte keyword with its value to *tree (null: an empty tree);
** adding a keyword again replaces its value. 0, or -1 for a null keyword, a
** character that does not decode (the decoder's error in the context), or no
** memory (GL_ENOMEM); nodes made before a failure stay in the tree. */
int32_t gl_wkeytree_add(GlLocale *loc, GlKeyNode **tree, const char *keyword, int32_t value);

/* Finds the keyword that begins the wide input, without regard to case: 0
** with its value and the wide characters it used, or -1 when none does (also
** for a null tree or input). The first keyword that ends on the input's path
** wins; the empty keyword, when added, matches with length 0 last of all. In
** a context with a byte lower map an input character of 256 or more stops
** the match with GL_EILSEQ in the context. */
int32_t gl_wkeytree_match(GlLocale *loc, const GlKeyNode *tree, const uint32_t *input, int32_t *len,
                          int32_t *value);

/* Frees every node of the tree; null is ignored. */
void gl_wkeytree_free(GlLocale *loc, GlKeyNode *tree);

/* The multibyte twins. A keyword's characters are folded to lower case
** (the byte lower map of a single-byte context, else the context's case
** table) and stored byte by byte. Add: 0, or -1 for a null keyword, a
** character that does not decode (GL_EILSEQ) or whose fold fails or is
** longer than GL_MBKEY_FOLD_MAX bytes, or no memory (GL_ENOMEM); nodes made
** before a failure stay in the tree. Match: as gl_wkeytree_match, with the
** length in input bytes; an input character that does not decode or fold
** ends the walk. */
int32_t gl_mbkeytree_add(GlLocale *loc, GlMbKeyNode **tree, const char *keyword, int32_t value);
int32_t gl_mbkeytree_match(GlLocale *loc, const GlMbKeyNode *tree, const char *input, int32_t *len,
                           int32_t *value);
void gl_mbkeytree_free(GlLocale *loc, GlMbKeyNode *tree);

} /* extern "C" */

#endif
