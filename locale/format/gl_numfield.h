/*
** Locale number fields: one integer (a magnitude and a sign, base 2 to 36)
** or one double written as a field of wide characters into a bounded
** output, with the context's thousands separator, grouping, decimal point
** and numeric signs, and widths counted in display columns. The output
** cursor and the field-flags word are shared with the engines that call
** these writers (printf-style, time, money).
*/
#ifndef LOCALE_FORMAT_GL_NUMFIELD_H
#define LOCALE_FORMAT_GL_NUMFIELD_H

#include <cstdint>

#include "locale/core/gl_locale.h"

/* The field-flags word of a directive. */
#define GL_FF_GROUP 0x1   /* flag ': thousands separators */
#define GL_FF_LEFT 0x2    /* flag -: pad after the text */
#define GL_FF_PLUS 0x4    /* flag +: positive sign on values that are not negative */
#define GL_FF_SPACE 0x8   /* flag space: spaces in place of the positive sign */
#define GL_FF_ZERO 0x10   /* flag 0: pad with '0' */
#define GL_FF_UPPER 0x80  /* X and p: upper-case letters and "0X" */
#define GL_FF_ALT 0x100   /* flag #: alternate form */
#define GL_FF_ARGS 0x200  /* the engine has an argument list */
#define GL_FF_STAR 0x400  /* '*' width seen without an argument list */

/* Styles of a double field. */
#define GL_STYLE_E 1
#define GL_STYLE_G 3
#define GL_STYLE_LE 5 /* 'e' */
#define GL_STYLE_F 6
#define GL_STYLE_LG 7 /* 'g' */

/* Directions of a grouping walk. */
#define GL_GROUP_BACKWARD 0 /* digits written from the right (integers) */
#define GL_GROUP_FORWARD 1  /* digits written from the left (doubles) */

/* A double field wider than this many columns is refused. */
#define GL_DOUBLE_WIDTH_MAX 99

/* Where an engine writes: the next character's place, the characters used
** so far with the terminator's place counted (an engine starts it at 1, so
** a field of n characters fits while count + n <= capacity) and the
** capacity in wide characters, terminator included. The rest is a cache of
** the display widths of ASCII characters met during one engine call. */
struct GlOutCursor {
    gl_wchar_t *pos;
    int32_t count;
    int32_t capacity;
    int32_t widths_ready; /* full_width and known are set */
    int32_t full_width;   /* the context's "full_width" class mask */
    int32_t all_narrow;   /* every character is one column wide */
    uint64_t known[2];    /* bit c: widths[c] holds the width of c */
    int8_t widths[128];
};

/* A walk over a grouping list (a count and up to 15 sizes, counted from
** the decimal point leftward). */
struct GlGroupWalk {
    const int32_t *grouping;
    int32_t mode;       /* GL_GROUP_BACKWARD or GL_GROUP_FORWARD */
    int32_t separators; /* separators still to write */
    int32_t left;       /* digits still to write in the current group */
    int32_t index;      /* the current group's number from the decimal point */
};

extern "C" {

/* "00" to "99" in a row: the two digits of n at 2 * n. */
extern const char gl_digit_pairs[201];

/* Sets up a cursor over out (capacity wide characters, terminator
** included) with count 1. */
void gl_out_cursor_init(GlOutCursor *cur, gl_wchar_t *out, int32_t capacity);

/* Display columns of one character for a field width: the context's width
** (gl_wcwidth), with a character that does not print counted as one
** column; the context's cell is left as it was. */
int32_t gl_field_wcwidth(GlLocale *loc, GlOutCursor *cur, gl_wchar_t wc);

/* Writes the magnitude in base (2 to 36) as a field: precision (-1 none)
** is the least number of digits, width (display columns) the least width,
** flags as above. The whole field is tested against the capacity before
** anything is written. 0; -1 with the context's cell set: GL_E2BIG (14) the
** field does not fit (cursor unchanged), GL_ERANGE (9) a base outside 2 to
** 36, GL_EILSEQ (1) a sign or separator that does not convert. The 32-bit
** form takes a 32-bit magnitude. */
int32_t gl_format_integer(GlLocale *loc, uint64_t magnitude, int32_t negative, int32_t base,
                          GlOutCursor *cur, int32_t width, int32_t precision, uint32_t flags);
int32_t gl_format_integer32(GlLocale *loc, uint32_t magnitude, int32_t negative, int32_t base,
                            GlOutCursor *cur, int32_t width, int32_t precision, uint32_t flags);

/* Writes a double as a field of the style (GL_STYLE_*; any other number is
** 'f') with width, precision (-1: 6) and flags. Characters are tested
** against the capacity one by one, so a field that does not fit is left
** partly written. 0; -1 with GL_E2BIG (the output is full, or a width of
** 100 or more), GL_EILSEQ (the decimal point, a sign or the separator does
** not convert). Infinities and NaN are written as the printf-style engine
** writes them. */
int32_t gl_format_double(GlLocale *loc, double value, GlOutCursor *cur, int32_t width,
                         int32_t precision, uint32_t flags, int32_t style);

/* The number of separators that digits integer digits take under the
** context's numeric grouping; *first (may be null) receives the size of
** the first group to write: the first listed size for GL_GROUP_BACKWARD,
** the digit count of the leftmost (partial) group for GL_GROUP_FORWARD. */
int32_t gl_group_count(GlLocale *loc, int32_t digits, int32_t mode, int32_t *first);

/* Starts a walk over digits digits under grouping (null or a count of 0:
** no grouping). gl_group_insert is called after each digit written, in the
** walk's direction: 1 when a separator goes after that digit now, else 0. */
void gl_group_start(GlGroupWalk *walk, const int32_t *grouping, int32_t digits, int32_t mode);
int32_t gl_group_insert(GlGroupWalk *walk);

/* Writes the sign of a field at the cursor: the negative sign for a
** negative value, else the positive sign with GL_FF_PLUS, else one space
** per character of the positive sign with GL_FF_SPACE, else nothing; each
** character tested against the capacity. 0; -1 with GL_E2BIG or
** GL_EILSEQ. */
int32_t gl_put_sign(GlLocale *loc, int32_t negative, uint32_t flags, GlOutCursor *cur);

/* Display columns of a converted number text (ASCII), where each '.' counts
** as the display width of the context's decimal point. */
int32_t gl_text_display_width(GlLocale *loc, const char *text);

} /* extern "C" */

/* The numeric and monetary texts of a context as wide characters. */
enum GlNumTextKind {
    GL_NT_POINT,     /* decimal point; "." without a numeric category */
    GL_NT_SEP,       /* thousands separator; empty without one */
    GL_NT_PLUS,      /* numeric positive sign; "+" without one */
    GL_NT_MINUS,     /* numeric negative sign; "-" without one */
    GL_NT_MON_POINT, /* monetary decimal point; "." without a monetary category */
    GL_NT_MON_SEP,   /* monetary thousands separator; empty without one */
    GL_NT_MON_PLUS,  /* monetary positive sign; empty without one */
    GL_NT_MON_MINUS  /* monetary negative sign; empty without one */
};

/* Characters of a numeric text converted here when the context holds no
** wide twin of it (buffers handed to gl_numeric_text hold this many). */
#define GL_NUM_TEXT_MAX 32

/* One numeric text: *text points at the context's wide twin, or at buf
** (GL_NUM_TEXT_MAX characters) when it is converted here, terminated, and
** *len is its length. false with GL_EILSEQ when a character does not
** convert. */
bool gl_numeric_text(GlLocale *loc, int32_t kind, gl_wchar_t *buf, const gl_wchar_t **text, int32_t *len);

/* gl_field_wcwidth with the cursor's cache looked at first, in line. */
inline int32_t gl_cursor_wcwidth(GlLocale *loc, GlOutCursor *cur, gl_wchar_t wc)
{
    if (cur->widths_ready) {
        if (cur->all_narrow) return 1;
        if (wc < 128 && ((cur->known[wc >> 6] >> (wc & 63)) & 1) != 0) return cur->widths[wc];
    }
    return gl_field_wcwidth(loc, cur, wc);
}

#endif
