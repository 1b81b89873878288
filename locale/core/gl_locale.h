/*
** The locale context: the record that every call of the locale library
** takes, holding the six categories read from locale objects (character
** type, collation, numeric, monetary, time, messages), the tables and
** methods derived from them, the localeconv record and the ICU bridge part;
** the null value of each category, creating, copying and freeing contexts,
** and the two static contexts handed out when a context cannot be made.
*/
#ifndef LOCALE_CORE_GL_LOCALE_H
#define LOCALE_CORE_GL_LOCALE_H

#include <cstddef>
#include <cstdint>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_glu.h"
#include "locale/core/gl_keytree.h"
#include "locale/core/gl_locale_fwd.h"
#include "locale/core/gl_mbtable.h"

/* A wide character of the library: in a locale served by the library's own
** tables the character's bytes packed most significant first, in a locale
** served by the ICU bridge a UCS-4 code point. Never the host's wchar_t. */
typedef uint32_t gl_wchar_t;

/* Category numbers; per-category arrays are indexed by number - 2. */
#define GL_ALL 1
#define GL_CTYPE 2
#define GL_COLLATE 3
#define GL_NUMERIC 4
#define GL_MONETARY 5
#define GL_TIME 6
#define GL_MESSAGES 7
#define GL_NCATEGORIES 6

/* Error numbers of contexts beyond the common ones of gl_ext.h. */
#define GL_EGROUPING 4   /* a grouping list of more than 15 values */
#define GL_ECSMIX 12     /* the categories name different code sets */
#define GL_ENOTLOADED 18 /* copy: the source category is not loaded */
#define GL_ELOADED 19    /* copy: the destination category is already loaded */
#define GL_EERA 49       /* an era definition of the wrong form */
#define GL_ECALENDAR 50  /* a calendar name not in the calendar table */
#define GL_EVERSION 51   /* a locale object of another format version */
#define GL_ESETCAT 55    /* setting a category failed, no better reason */
#define GL_ENOCHARS 57   /* an empty character-type table at initialisation */
#define GL_ECSCTYPE 58   /* a category of another code set than LC_CTYPE */

/* Sizes of the name slots: code-set names of at most 19 characters, specs
** (locale object names) of at most 32. */
#define GL_CS_SLOT 21
#define GL_SPEC_SLOT 33

/* Grouping lists: a count and up to 15 group sizes. */
#define GL_GROUPING_LEN 16

/* Largest collation level count. */
#define GL_MAX_LEVELS 8

/* Monetary number of a null category ("not available"). */
#define GL_MON_UNSET 2147483647

/* Method slots, chosen when a context is finished. */
typedef int (*GlCollFn)(GlLocale *loc, const char *a, const char *b);
typedef int (*GlCollCountedFn)(GlLocale *loc, const char *a, int32_t alen, const char *b,
                               int32_t blen);
typedef int (*GlXfrmFn)(GlLocale *loc, char *dst, const char *src, int32_t size);
typedef int (*GlMbstowcsFn)(GlLocale *loc, gl_wchar_t *dst, const char *src, int32_t count);
typedef int (*GlMbfstowcfsFn)(GlLocale *loc, gl_wchar_t *dst, const char *src, int32_t srclen,
                              int32_t count);

/* A locale-defined class; its bit in a class set is 0x800 << number. */
struct GlClassName {
    int32_t number;
    char *name;
};

/* Case forms of one character (0: unchanged in that direction). */
struct GlCasePair {
    gl_wchar_t upper;
    gl_wchar_t lower;
};
static_assert(sizeof(GlCasePair) == 8, "GlCasePair layout");

/* A multi-character collating element and its weight position. */
struct GlCollElement {
    int32_t count;
    gl_wchar_t *chars;
    uint16_t position;
};

/* The characters one character expands to when weighed. */
struct GlCollExpansion {
    int32_t count;
    gl_wchar_t *chars;
};

/* A member of a class of equally weighed characters and its class's
** representative; equal representatives stand next to each other. */
struct GlEquivPair {
    char *member;
    char *representative;
};

/* One parsed era definition. */
struct GlEra {
    int32_t direction; /* +1 or -1 */
    int32_t offset;    /* year number of the era's first year */
    int32_t start_day, start_month, start_year;
    int32_t end_day, end_month, end_year;
    int32_t end_kind; /* 1 open to the future, -1 open to the past, 0 dated */
    char *name;
    char *name2;
    char *format;
    gl_wchar_t *wformat;
};

/* The localeconv record: POSIX order, a wide twin after every string, and
** the signs of plain numbers added. */
struct GlLconv {
    char *decimal_point;
    gl_wchar_t *wdecimal_point;
    char *thousands_sep;
    gl_wchar_t *wthousands_sep;
    char *grouping;
    char *int_curr_symbol;
    gl_wchar_t *wint_curr_symbol;
    char *currency_symbol;
    gl_wchar_t *wcurrency_symbol;
    char *mon_decimal_point;
    gl_wchar_t *wmon_decimal_point;
    char *mon_thousands_sep;
    gl_wchar_t *wmon_thousands_sep;
    char *mon_grouping;
    char *positive_sign;
    gl_wchar_t *wpositive_sign;
    char *negative_sign;
    gl_wchar_t *wnegative_sign;
    char *num_positive_sign;
    gl_wchar_t *wnum_positive_sign;
    char *num_negative_sign;
    gl_wchar_t *wnum_negative_sign;
    char int_frac_digits;
    char frac_digits;
    char p_cs_precedes;
    char p_sep_by_space;
    char n_cs_precedes;
    char n_sep_by_space;
    char p_sign_posn;
    char n_sign_posn;
};

/* The eight monetary numbers, in localeconv order. */
enum {
    GL_MON_INT_FRAC_DIGITS,
    GL_MON_FRAC_DIGITS,
    GL_MON_P_CS_PRECEDES,
    GL_MON_P_SEP_BY_SPACE,
    GL_MON_N_CS_PRECEDES,
    GL_MON_N_SEP_BY_SPACE,
    GL_MON_P_SIGN_POSN,
    GL_MON_N_SIGN_POSN,
    GL_MON_NUMBERS
};

/* A messages text and its wide twin. */
struct GlMsgText {
    char *text;
    gl_wchar_t *wtext;
};

/* The numeric, monetary and messages values as read. */
struct GlCatTexts {
    char *decimal_point;
    gl_wchar_t *wdecimal_point;
    char *thousands_sep;
    gl_wchar_t *wthousands_sep;
    int32_t grouping[GL_GROUPING_LEN];
    char *int_curr_symbol;
    gl_wchar_t *wint_curr_symbol;
    char *currency_symbol;
    gl_wchar_t *wcurrency_symbol;
    char *mon_decimal_point;
    gl_wchar_t *wmon_decimal_point;
    char *mon_thousands_sep;
    gl_wchar_t *wmon_thousands_sep;
    int32_t mon_grouping[GL_GROUPING_LEN];
    char *positive_sign;
    gl_wchar_t *wpositive_sign;
    char *negative_sign;
    gl_wchar_t *wnegative_sign;
    char *num_positive_sign;
    gl_wchar_t *wnum_positive_sign;
    char *num_negative_sign;
    gl_wchar_t *wnum_negative_sign;
    int32_t mon_numbers[GL_MON_NUMBERS];
    GlMsgText messages[4];
};

/* The eight keyword trees of the time category. */
enum {
    GL_TREE_ABDAY,
    GL_TREE_DAY,
    GL_TREE_ABMON,
    GL_TREE_MON,
    GL_TREE_ERA2,
    GL_TREE_ERA,
    GL_TREE_ALT_DIGITS,
    GL_TREE_AMPM,
    GL_TREES
};

/* The seven time formats. */
enum {
    GL_FMT_D,
    GL_FMT_D_T,
    GL_FMT_T,
    GL_FMT_T_AMPM,
    GL_FMT_ERA_D,
    GL_FMT_ERA_D_T,
    GL_FMT_ERA_T,
    GL_FORMATS
};

/* The time category. Day names run from Sunday. */
struct GlTimePart {
    int32_t calendar; /* 1 gregorian, 2 hebrew, 3 islamic, 4 arabic; 0 when null */
    char *abday[7];
    gl_wchar_t *wabday[7];
    char *day[7];
    gl_wchar_t *wday[7];
    char **abmon;
    gl_wchar_t **wabmon;
    int32_t abmon_count;
    char **mon;
    gl_wchar_t **wmon;
    int32_t mon_count;
    char *am;
    char *pm;
    gl_wchar_t *wam;
    gl_wchar_t *wpm;
    char **alt_digits;
    gl_wchar_t **walt_digits;
    int32_t alt_digit_count;
    GlKeyNode *trees[GL_TREES];
    char *formats[GL_FORMATS];
    gl_wchar_t *wformats[GL_FORMATS];
    char **era_texts;
    GlEra **eras; /* parsed eras; null in a copied category */
    int32_t era_count;
    char *era_joined;
    gl_wchar_t *wera_joined;
    char *alt_joined;
    gl_wchar_t *walt_joined;
};

struct GlLocale {
    int32_t error_cell; /* reached through _gl_ext_errno; must stay first */
    GlCollFn coll;
    GlCollCountedFn fcoll;
    GlXfrmFn xfrm;
    GlMbstowcsFn mbstowcs;
    GlMbfstowcfsFn mbfstowcfs;
    double case_factor;
    double coll_factor;
    uint8_t *upper_map; /* single-byte contexts only */
    uint8_t *lower_map;
    uint16_t *class_table;
    int32_t single_byte;
    /* 1 when the character table holds every UTF-8 character: the string
    ** families then scan well-formed text by its bytes (gl_utf8scan.h). */
    int32_t utf8_table;
    /* 1 when the character table is multibyte and every byte below 0x80 is
    ** a character of its own: the string families then find and compare by
    ** bytes and confirm with the table's walk (gl_table_prefix). */
    int32_t ascii_table;
    int32_t code_order;
    char **ignore_list;      /* ended by null */
    GlEquivPair *equiv_list; /* ended by a null member */
    int32_t icu_coll;
    /* character type */
    MbTable *ctype;
    int32_t class_count;
    GlClassName *class_names;
    MbTable *case_table;
    GlCasePair *case_pairs;
    /* collation: from level_count to coll_kind the data a copy shares */
    MbTable *coll_table;
    int32_t level_count;
    int32_t last_position;
    int32_t expansion_count;
    int32_t element_count;
    int32_t largest_weight;
    uint32_t level_flags[GL_MAX_LEVELS];
    uint16_t *weights[GL_MAX_LEVELS];
    GlCollExpansion *expansions;
    GlCollElement *elements;
    int32_t plain_coll;
    GlCollExpansion **byte_expansions[GL_MAX_LEVELS]; /* 256 entries each */
    int32_t *element_start;                           /* 256 flags, or null */
    int32_t coll_kind;                                /* 0 none, 1 tables, 2 Thai, 3 ICU */
    GlCatTexts texts;
    GlTimePart time;
    GlLconv lconv;
    char cs_name[GL_NCATEGORIES][GL_CS_SLOT];
    gl_wchar_t wcs_name[GL_NCATEGORIES][GL_CS_SLOT];
    char spec[GL_NCATEGORIES][GL_SPEC_SLOT];
    gl_wchar_t wspec[GL_NCATEGORIES][GL_SPEC_SLOT];
    /* 1 for a category whose data belongs to the context it was copied
    ** from: freeing this context leaves that data alone. */
    int32_t borrowed[GL_NCATEGORIES];
    /* The column widths of the ASCII characters in formatted fields and the
    ** "full_width" class mask, worked out once the context is finished
    ** (gl_ready_ascii_widths) for a context whose classes are its own
    ** tables; ascii_widths_ready 0 when they are not worked out, or the
    ** character type has changed since. */
    int32_t ascii_widths_ready;
    int32_t ascii_narrow; /* every ASCII character one column */
    /* Bit d: the ASCII digit '0' + d is of the digit class (by the table's
    ** root, else the class look-up), kept with the widths. */
    int32_t ascii_digits;
    int32_t full_width_class;
    int8_t ascii_widths[128];
    GlLocIcu icu; /* the bridge part stays last */
};
static_assert(offsetof(GlLocale, error_cell) == 0, "the error cell is the context's address");

/* The two static contexts: all zero but the error cell. */
#define GL_STATIC_NOMEM (&gl_nomem_locale)
#define GL_STATIC_NOFILE (&gl_nofile_locale)

extern "C" {

extern GlLocale gl_nomem_locale;  /* error cell GL_ENOMEM */
extern GlLocale gl_nofile_locale; /* error cell GL_ENOFILE */

/* 1 for either static context. */
int32_t gl_is_static_locale(const GlLocale *loc);

/* Creates a null context (every category empty, string conversion methods
** of a multibyte code set) in *out: 0; -1 with *out the static no-memory
** context. */
int32_t gl_create_null_locale_4(GlLocale **out);

/* Sets the category (2 to 7) to its null value without freeing what it
** held (callers free it first); a table that cannot be made stays null with
** GL_ENOMEM in the cell. Returns loc. */
GlLocale *gl_make_null_category(GlLocale *loc, int32_t category);

/* Frees the category's data (2 to 7; only the context's own parts of a
** copied category), empties its names and releases its bridge handle.
** Returns loc. */
GlLocale *gl_free_category(GlLocale *loc, int32_t category);

/* Makes dst's category (1: all six) use src's data, then finishes dst: 0,
** or -1 with GL_ENOTLOADED (the source category has no spec or code set) or
** GL_ELOADED (the destination's has one) in dst's cell, nothing changed;
** GL_ERANGE for a category outside 1..7. A null or static destination is
** refused without a report. src must outlive dst. */
int32_t gl_copy_cat(GlLocale *dst, GlLocale *src, int32_t category);

/* Frees a destination of gl_copy_cat (the shared data is left alone);
** null and the static contexts are ignored. */
void gl_free_nonshared_loc(GlLocale *loc);

/* Frees every category, the byte maps and the context; null and the static
** contexts are ignored. */
void gl_free_locale(GlLocale *loc);

/* Releases the category's bridge handle: closed unless another category of
** the context holds it too. */
void gl_release_icu_locale(GlLocale *loc, int32_t category);

/* Fills the wide code-set names and specs from the byte forms. */
void gl_widen_names(GlLocale *loc);

/* Frees and rebuilds the localeconv record's numeric (or monetary) members
** from the category's values: texts below 256 bytes are copied with their
** wide twins, the grouping becomes bytes; the monetary numbers become bytes
** (GL_MON_UNSET gives 127). A member that cannot be made stays null. */
void _gl_lconv_numeric(GlLocale *loc);
void _gl_lconv_monetary(GlLocale *loc);

/* A copy of a text held by a context (up to its four NUL bytes) with four
** NUL bytes after it, through the library's allocator; null for null or on
** no memory. */
char *_gl_text_dup(const char *text);
/* Bytes of such a text before its first run of four NUL bytes. */
size_t _gl_text_len(const char *text);

/* The finishing step that every load, setting and copy of a category ends
** with (flags, byte maps, methods, code-set agreement): 0 or -1. Kept with
** the locale object loader. */
int32_t gl_finish_locale(GlLocale *loc);

/* The shared locale list's reference for a context: -1 when the context is
** not in the list; otherwise its count, decreased by one, the node unlinked
** and freed (the context itself left alone) when it reaches 0. Kept with
** locale creation and sharing. */
int32_t _gl_lc_node_unref(GlLocale *loc);

} /* extern "C" */

#endif
