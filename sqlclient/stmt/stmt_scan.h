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

/* ---- routine texts ----
** The counted scanners below stop at the length or at the terminator,
** whichever comes first; the others at the terminator. */

/* Token codes of the routine scanner. */
#define STMT_TOKEN_UNCLOSED (-2)     /* a comment or quote not closed before the end */
#define STMT_TOKEN_END (-1)          /* the end of the text */
#define STMT_TOKEN_OTHER 0
#define STMT_TOKEN_END_WORD 1        /* "end" (any word that begins with it) */
#define STMT_TOKEN_PROCEDURE 2
#define STMT_TOKEN_SEMICOLON 3
#define STMT_TOKEN_FUNCTION 4
#define STMT_TOKEN_EXTERNAL_NAME 5   /* "external", "name" 9 characters on */

/* 1 when the first length bytes of text are a CREATE [DBA] PROCEDURE or
** FUNCTION whose definition is still open: END PROCEDURE or END FUNCTION
** not yet followed by a final ';' (a ';' with blanks after it leaves the
** text open), a comment or quote not closed, and for a function no
** EXTERNAL NAME. 0 otherwise, also for any other statement. */
int32_t stmt_routine_text_check(const char *text, int32_t length);

/* The code of the next token of the first length bytes of text from byte
** *pos on (STMT_TOKEN_*); *pos moves past it (to the end for an unclosed
** comment or quote). */
int32_t stmt_routine_token(const char *text, int32_t length, int32_t *pos);

/* Moves *text past blanks and brace and double-dash comments, bounded by
** end (null: the terminator only). 1 when a comment does not close before
** the end (*text then at the end), else 0. Slash-star comments are not
** skipped here. */
int32_t stmt_skip_comments(const char **text, const char *end);

/* The position of word (lower case) as a whole word of text after the
** first ')' that closes a group at depth 1, or, without one, after OF TYPE;
** the position of ';' or of the end when it is not there. A single quote
** never closed in the parenthesis scan gives the end. */
const char *stmt_find_word_after_type(const char *text, const char *word);

/* The position after one word (letters, digits, '_', '$' after the first),
** quoted string or other character of text; the end stays. */
const char *stmt_skip_word(const char *text);

/* For text at a quote: the position of the closing quote (a doubled quote
** stays inside), or of the end. */
const char *stmt_skip_quoted(const char *text);

/* 0 when the first n characters of text equal word (lower case) once the
** upper-case letters of text are lowered; else 1. */
int32_t stmt_word_equal(const char *word, const char *text, int32_t n);

/* Moves the bytes from start through last up by n positions (the last
** byte first); nothing for n of 0 or less or last before start. start. */
char *stmt_shift_right(char *start, char *last, int32_t n);

#endif
