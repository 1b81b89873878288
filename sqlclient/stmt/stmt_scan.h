/*
** Looking into statement texts without parsing SQL: counting the '?'
** parameter markers that PREPARE announces, recognising SET, LIST and
** MULTISET literals (whose braces are not comments), testing cursor names
** against the ANSI reserved words, cutting a text into tokens, and hiding
** the secret literals of a statement in the copy the protocol trace writes.
**
** The marker counter, the literal test, the blank skipper and the word
** comparison work in the calling thread's client locale, one whole
** character at a time, so that a trail byte of a multibyte character is
** never taken for a quote or a brace. The tokenizer and the masking walk
** bytes with the ASCII classes: they only look for ASCII syntax.
*/
#ifndef SQLCLIENT_STMT_STMT_SCAN_H
#define SQLCLIENT_STMT_STMT_SCAN_H

#include <cstdint>

/* Size of the reserved-word test's working copy; a word of this many bytes
** or more is not a reserved word. */
#define STMT_RESERVED_WORD_MAX 272

/* The number of '?' parameter markers of a statement text, outside quotes,
** comments ("--" to newline, slash-star to star-slash, braces) and inside
** collection literals; 0 for a null text. */
int32_t rt_count_markers(const char *text);

/* 1 when a SET, LIST or MULTISET literal (any case) starts at pos: the
** keyword, blanks, then the '{' at brace, the next '{' of the text at or
** after pos (null: none). 0 otherwise, and when no memory can be had for
** a long stretch. */
int32_t stmt_is_coll_literal(const char *pos, const char *brace);

/* The first character of text that is not blank in the thread's locale
** (the terminator at worst); null for null. */
const char *stmt_skip_blanks(const char *text);

/* Compares at most n characters of text and word, ignoring the case of
** letters, in the thread's locale: -1, 0 or 1. Each side counts at most
** 256 characters. */
int32_t stmt_word_compare(const char *text, const char *word, int32_t n);

/* 0 when word, lower-cased in the thread's locale, is one of the 99 ANSI
** reserved words; -1 otherwise, also for null and for a word of
** STMT_RESERVED_WORD_MAX bytes or more (never copied). */
int32_t ansi_reserved_word(const char *word);

/* The start of the next token of text, its end in *end. Blanks and
** comments are skipped; optimizer hints, quoted strings, numbers, words
** (set, list or multiset with the blanks and '{' after them), two-byte
** operators and single bytes are tokens. Start and end are equal at the
** end of the text and at an unterminated quote, brace or dash comment. */
const char *sql_next_token(const char *text, const char **end);

/* Overwrites in place, with 'X', the characters between the quotes of the
** quoted arguments of encrypt_aes, encrypt_tdes, decrypt_binary and
** decrypt_char, and of every quoted text after ENCRYPTION PASSWORD. The
** quotes and the text's length stay. Nothing for null. */
void sqlidebug_mask_literals(char *text);

#endif
