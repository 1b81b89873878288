/*
** The numeric, monetary, messages and time sections of a locale object and
** the initialisation that follows each: wide twins of the texts, the
** localeconv members, the parsed eras with the joined era and
** alternative-digit texts, and the keyword trees the date parser uses.
*/
#include <climits>
#include <cstring>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_keytree.h"
#include "locale/core/gl_lcobject.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_read.h"

namespace
{

// Ties the calendar line of a time section to the number kept in GlTimePart. No entry uses 0,
// which gl_read_time relies on to tell that nothing matched.
struct Calendar {
    // Keeps the newline, because gl_read_time compares it with the line as it was read. A name at
    // the end of the file without a newline therefore does not match.
    const char *line;
    // "gregorian" has nine letters and fills the ten places together with its terminator, so a
    // longer name needs a larger array.
    gl_wchar_t wide[10];
    int32_t number;
};

/* The calendars a time section may name; numbers as the time part keeps them. */
const Calendar CALENDARS[] = {
    {"gregorian\n", {'g', 'r', 'e', 'g', 'o', 'r', 'i', 'a', 'n', 0}, 1},
    {"hebrew\n", {'h', 'e', 'b', 'r', 'e', 'w', 0}, 2},
    {"islamic\n", {'i', 's', 'l', 'a', 'm', 'i', 'c', 0}, 3},
    {"arabic\n", {'a', 'r', 'a', 'b', 'i', 'c', 0}, 4},
};

// Null stands both for a count of 0 and for memory that ran out, so a caller that treats null as
// GL_ENOMEM must rule out 0 first. Callers also rely on the entries starting as null: gl_widen
// releases the old value of the slot it fills, and a failed gl_parse_era releases the names of its
// era.
template <typename T> T *zalloc(size_t count)
{
    if (count == 0) return nullptr;
    return static_cast<T *>(_gl_ext_calloc(count, sizeof(T)));
}

// Clears the pointer as well as freeing it, so a later release or free of the same slot cannot
// free the block twice.
template <typename T> void release(T *&p)
{
    gl_mem_free(p);
    p = nullptr;
}

/* A text of a section; the first error wins. */
bool text_field(FILE *stream, char **out, int32_t *err)
{
    // The reader's error goes into a local first, so that it cannot overwrite an earlier one in
    // *err.
    int32_t e = 0;
    *out = gl_read_hex_string(stream, &e);
    if (*out != nullptr) return true;
    if (*err == 0) *err = e;
    return false;
}

/* ---- time section ---- */

/* Entries count and the count line: -1 with GL_EBADFILE when the count has
** no newline or is beyond the bound. */
int32_t list_count(FILE *stream, int32_t *err)
{
    int32_t n = gl_read_int(stream);
    // The newline is consumed before the bound is tested, and a missing newline fails even when
    // the number itself is good.
    if (!gl_read_newline(stream) || n > GL_LC_LIST_MAX) {
        *err = GL_EBADFILE;
        return -1;
    }
    // A negative count is taken as an empty list; -1 is kept for failure.
    return n < 0 ? 0 : n;
}

/* A text of the time section: any text that cannot be read is a missing
** text (GL_ENOMEM), except one longer than the bound. */
bool time_text(FILE *stream, char **out, int32_t *err)
{
    int32_t e = 0;
    *out = gl_read_hex_string(stream, &e);
    if (*out != nullptr) return true;
    *err = e == GL_EBADFILE ? GL_EBADFILE : GL_ENOMEM;
    return false;
}

/* A list of texts; on failure what was read is freed and the count is 0. */
bool time_list(FILE *stream, char ***list, int32_t *count, int32_t *err)
{
    *list = nullptr;
    *count = 0;
    int32_t n = list_count(stream, err);
    if (n < 0) return false;
    // Returns before the allocation, as zalloc gives null for 0 and that would be reported as out
    // of memory.
    if (n == 0) return true;
    char **l = zalloc<char *>(static_cast<size_t>(n));
    if (l == nullptr) {
        *err = GL_ENOMEM;
        return false;
    }
    for (int32_t i = 0; i < n; i++) {
        if (!time_text(stream, &l[i], err)) {
            // Only the entries before i are freed, since time_text left l[i] null when it failed.
            // The list and count of the caller are still null and 0 here.
            for (int32_t j = 0; j < i; j++)
                gl_mem_free(l[j]);
            gl_mem_free(l);
            return false;
        }
    }
    *list = l;
    *count = n;
    return true;
}

/* ---- initialisation ---- */

/* What every initialisation starts with: -1 (no table, or the methods
** cannot be installed), 0 with GL_ENOCHARS (no characters), 1 to go on. */
int32_t init_start(GlLocale *loc)
{
    if (loc == nullptr || gl_is_static_locale(loc)) return -1;
    // The character table is needed before the methods are installed and before the mbt_max_key
    // test below, which reads it.
    if (loc->ctype == nullptr) {
        _gl_set_error(loc, GL_ENOMEM);
        return -1;
    }
    if (gl_install_methods(loc) != 0) return -1;
    if (mbt_max_key(loc->ctype) == 0) {
        _gl_set_error(loc, GL_ENOCHARS);
        return 0;
    }
    return 1;
}

/* A twin whose failure leaves it null and fails nothing. */
void twin(GlLocale *loc, gl_wchar_t **result, const char *text)
{
    gl_widen(loc, result, text);
}

/* The multibyte form of wide characters [from, to): single-byte contexts
** take each low byte, others encode through the code set. Null with
** GL_ENOMEM when a character does not convert or memory runs out. */
char *narrow(GlLocale *loc, const gl_wchar_t *w, int32_t from, int32_t to)
{
    // Allows four bytes for a character and four for the closing NULs. Three characters get 3 * 4
    // + 4 = 16 bytes, and an empty range still gets its terminator.
    size_t room = static_cast<size_t>(to - from) * 4 + 4;
    auto *out = static_cast<char *>(gl_mem_alloc(room));
    if (out == nullptr) {
        _gl_set_error(loc, GL_ENOMEM);
        return nullptr;
    }
    size_t n = 0;
    for (int32_t i = from; i < to; i++) {
        if (loc->single_byte) {
            out[n++] = static_cast<char>(w[i] & 0xFF);
            continue;
        }
        // A result of 0 counts as a failure too, because the character would otherwise vanish from
        // the text without notice.
        int32_t k = gl_full_wctomb(loc, out + n, w[i]);
        if (k <= 0) {
            gl_mem_free(out);
            _gl_set_error(loc, GL_ENOMEM);
            return nullptr;
        }
        n += static_cast<size_t>(k);
    }
    memset(out + n, 0, 4);
    return out;
}

/* An era number: an optional '-', then digits (none give 0); values beyond
** 32 bits stop at the limit. */
int32_t era_number(const gl_wchar_t *w, int32_t len, int32_t *i)
{
    bool negative = false;
    if (*i < len && w[*i] == '-') {
        negative = true;
        (*i)++;
    }
    long long v = 0;
    while (*i < len && w[*i] >= '0' && w[*i] <= '9') {
        // Digits past the limit are still consumed, so that the caller finds the separator behind
        // them, but v no longer grows and cannot overflow. For "99999999999" v stops at 9999999999
        // after ten digits, the eleventh is skipped, and the result is 2147483647, or -2147483647
        // with a '-'.
        if (v <= INT_MAX) v = v * 10 + (w[*i] - '0');
        (*i)++;
    }
    if (v > INT_MAX) v = INT_MAX;
    return static_cast<int32_t>(negative ? -v : v);
}

// Moves *i past c only on a match. On a mismatch or at the end of the text *i stays where it was.
bool expect_char(const gl_wchar_t *w, int32_t len, int32_t *i, gl_wchar_t c)
{
    if (*i >= len || w[*i] != c) return false;
    (*i)++;
    return true;
}

/* A date year/month/day. */
bool era_date(const gl_wchar_t *w, int32_t len, int32_t *i, int32_t *year, int32_t *month, int32_t *day)
{
    *year = era_number(w, len, i);
    if (!expect_char(w, len, i, '/')) return false;
    *month = era_number(w, len, i);
    if (!expect_char(w, len, i, '/')) return false;
    *day = era_number(w, len, i);
    return true;
}

/* The index of the next ':' from i, or -1. */
int32_t next_colon(const gl_wchar_t *w, int32_t len, int32_t i)
{
    for (; i < len; i++)
        if (w[i] == ':') return i;
    return -1;
}

// Accepts null, which lets parse_eras clean up an array whose last entry could not be allocated.
void free_era(GlEra *era)
{
    if (era == nullptr) return;
    gl_mem_free(era->name);
    gl_mem_free(era->name2);
    gl_mem_free(era->format);
    gl_mem_free(era->wformat);
    gl_mem_free(era);
}

// Walks the array with the current era_count, so that count must still be the one the array was
// built with. Afterwards eras is null and a second call does nothing.
void free_eras(GlTimePart *tp)
{
    if (tp->eras != nullptr)
        for (int32_t i = 0; i < tp->era_count; i++)
            free_era(tp->eras[i]);
    release(tp->eras);
}

/* The texts joined by the code set's newline, ended by four NUL bytes;
** null (and true) for an empty list. */
bool join_texts(GlLocale *loc, char *const *texts, int32_t count, char **out)
{
    // The old text goes first, so an empty list or any failure leaves *out null instead of
    // outdated.
    release(*out);
    if (count <= 0 || texts == nullptr) return true;
    char sep[8];
    int32_t seplen = gl_full_wctomb(loc, sep, '\n');
    if (seplen <= 0) return false;
    // Counts a separator for every text although the last one gets none, which leaves seplen bytes
    // spare. "ab" and "c" with a one-byte newline give 4 + 3 + 2 = 9, of which 4 bytes of text and
    // 4 NULs are used.
    size_t total = 4;
    for (int32_t i = 0; i < count; i++)
        total += _gl_text_len(texts[i]) + static_cast<size_t>(seplen);
    auto *joined = static_cast<char *>(gl_mem_alloc(total));
    if (joined == nullptr) {
        _gl_set_error(loc, GL_ENOMEM);
        return false;
    }
    size_t n = 0;
    for (int32_t i = 0; i < count; i++) {
        if (i > 0) {
            memcpy(joined + n, sep, static_cast<size_t>(seplen));
            n += static_cast<size_t>(seplen);
        }
        size_t len = _gl_text_len(texts[i]);
        if (len > 0) memcpy(joined + n, texts[i], len);
        n += len;
    }
    memset(joined + n, 0, 4);
    *out = joined;
    return true;
}

// Parses the era texts into a new array and then joins the era texts and the alternative digits.
// Needs era_count above 0, because zalloc's null for an empty array would be reported as
// GL_ENOMEM.
bool parse_eras(GlLocale *loc)
{
    GlTimePart *tp = &loc->time;
    free_eras(tp);
    GlEra **eras = zalloc<GlEra *>(static_cast<size_t>(tp->era_count));
    if (eras == nullptr) {
        _gl_set_error(loc, GL_ENOMEM);
        return false;
    }
    for (int32_t i = 0; i < tp->era_count; i++) {
        eras[i] = zalloc<GlEra>(1);
        if (eras[i] == nullptr || gl_parse_era(loc, eras[i], i) != 0) {
            if (eras[i] == nullptr) _gl_set_error(loc, GL_ENOMEM);
            // Runs up to and including i: the era that failed may be allocated, and free_era takes
            // null if it is not.
            for (int32_t j = 0; j <= i; j++)
                free_era(eras[j]);
            gl_mem_free(eras);
            return false;
        }
    }
    // The array is published only once every era has parsed, so other code sees either null or a
    // full array without null entries. A failure in the joins below leaves it in place.
    tp->eras = eras;
    return join_texts(loc, tp->era_texts, tp->era_count, &tp->era_joined) &&
           join_texts(loc, tp->alt_digits, tp->alt_digit_count, &tp->alt_joined);
}

/* Builds one keyword tree from scratch and puts it in place of the old. */
bool build_tree(GlLocale *loc, int32_t which, char *const *texts, int32_t count)
{
    GlKeyNode *tree = nullptr;
    for (int32_t i = 0; i < count; i++) {
        // A missing text is skipped but still uses up its index, so the number stored with a
        // keyword remains its position in the list.
        if (texts[i] == nullptr) continue;
        if (gl_wkeytree_add(loc, &tree, texts[i], i) != 0) {
            gl_wkeytree_free(loc, tree);
            return false;
        }
    }
    // The old tree is freed only after the new one is complete. If an add fails, the locale keeps
    // the old tree.
    gl_wkeytree_free(loc, loc->time.trees[which]);
    loc->time.trees[which] = tree;
    return true;
}

bool build_trees(GlLocale *loc)
{
    GlTimePart *tp = &loc->time;
    // Without parsed eras the two era trees are built from empty lists, which replaces any earlier
    // ones by null.
    int32_t eras = tp->eras != nullptr ? tp->era_count : 0;
    /* Era names and second names gathered from the parsed eras. */
    char **era_names = nullptr;
    char **era_names2 = nullptr;
    if (eras > 0) {
        era_names = zalloc<char *>(static_cast<size_t>(eras));
        era_names2 = zalloc<char *>(static_cast<size_t>(eras));
        if (era_names == nullptr || era_names2 == nullptr) {
            gl_mem_free(era_names);
            gl_mem_free(era_names2);
            _gl_set_error(loc, GL_ENOMEM);
            return false;
        }
        for (int32_t i = 0; i < eras; i++) {
            // The names are borrowed from the parsed eras. Only the two gathering arrays are freed
            // below, not the texts.
            era_names[i] = tp->eras[i]->name;
            era_names2[i] = tp->eras[i]->name2;
        }
    }
    // The position is the value the tree stores: 0 for am, 1 for pm.
    char *ampm[2] = {tp->am, tp->pm};
    // Stops at the first tree that fails. Trees built before it are already in place, while the
    // later ones remain as they were.
    bool ok = build_tree(loc, GL_TREE_ERA, era_names, eras) && build_tree(loc, GL_TREE_ERA2, era_names2, eras) &&
              build_tree(loc, GL_TREE_MON, tp->mon, tp->mon_count) &&
              build_tree(loc, GL_TREE_ABMON, tp->abmon, tp->abmon_count) && build_tree(loc, GL_TREE_DAY, tp->day, 7) &&
              build_tree(loc, GL_TREE_ABDAY, tp->abday, 7) &&
              build_tree(loc, GL_TREE_ALT_DIGITS, tp->alt_digits, tp->alt_digit_count) &&
              build_tree(loc, GL_TREE_AMPM, ampm, 2);
    gl_mem_free(era_names);
    gl_mem_free(era_names2);
    return ok;
}

/* The wide twins of a list (an array of count pointers), all or none. */
bool widen_list(GlLocale *loc, gl_wchar_t ***wlist, char *const *list, int32_t count)
{
    // The old twins are freed with the count of the new list, so the list must not change its
    // length between two initialisations.
    if (*wlist != nullptr) {
        for (int32_t i = 0; i < count; i++)
            gl_mem_free((*wlist)[i]);
        release(*wlist);
    }
    if (count <= 0) return true;
    gl_wchar_t **w = zalloc<gl_wchar_t *>(static_cast<size_t>(count));
    if (w == nullptr) {
        _gl_set_error(loc, GL_ENOMEM);
        return false;
    }
    for (int32_t i = 0; i < count; i++) {
        if (gl_widen(loc, &w[i], list[i]) != 0) {
            // Entry i needs no freeing, because gl_widen leaves its result null when it fails.
            // *wlist was released above and stays null.
            for (int32_t j = 0; j < i; j++)
                gl_mem_free(w[j]);
            gl_mem_free(w);
            return false;
        }
    }
    *wlist = w;
    return true;
}

/* The seven twins of a name group, all or none. */
bool widen_group(GlLocale *loc, gl_wchar_t **wnames, char *const *names)
{
    for (int32_t i = 0; i < 7; i++) {
        if (gl_widen(loc, &wnames[i], names[i]) != 0) {
            // These slots belong to the locale and are used again, so they must be nulled as well
            // as freed: the gl_widen of a later initialisation releases whatever it finds in them.
            for (int32_t j = 0; j < i; j++)
                release(wnames[j]);
            return false;
        }
    }
    return true;
}

// Makes the wide twins of the time section and stops at the first failure, leaving the earlier
// twins in place. A missing text is no failure, as gl_widen returns 0 for null. It needs the eras
// and joined texts that parse_eras prepares.
bool widen_time(GlLocale *loc)
{
    GlTimePart *tp = &loc->time;
    static const int32_t order[GL_FORMATS] = {GL_FMT_D,     GL_FMT_T,      GL_FMT_D_T, GL_FMT_T_AMPM,
                                              GL_FMT_ERA_D, GL_FMT_ERA_D_T, GL_FMT_ERA_T};
    for (int32_t f : order)
        if (gl_widen(loc, &tp->wformats[f], tp->formats[f]) != 0) return false;
    if (tp->eras != nullptr)
        for (int32_t i = 0; i < tp->era_count; i++)
            if (gl_widen(loc, &tp->eras[i]->wformat, tp->eras[i]->format) != 0) return false;
    return widen_list(loc, &tp->walt_digits, tp->alt_digits, tp->alt_digit_count) &&
           widen_list(loc, &tp->wmon, tp->mon, tp->mon_count) &&
           widen_list(loc, &tp->wabmon, tp->abmon, tp->abmon_count) && widen_group(loc, tp->wday, tp->day) &&
           widen_group(loc, tp->wabday, tp->abday) && gl_widen(loc, &tp->wam, tp->am) == 0 &&
           gl_widen(loc, &tp->wpm, tp->pm) == 0 && gl_widen(loc, &tp->wera_joined, tp->era_joined) == 0 &&
           gl_widen(loc, &tp->walt_joined, tp->alt_joined) == 0;
}

} // namespace

extern "C" {

// Reads one line holding a byte count and then that many hex bytes. A count of 0 gives an empty
// text, not null, so null means failure alone. The errors are GL_EBADFILE for a count out of
// range, GL_ENOMEM for no memory and GL_ENOFILE for a missing newline. The caller frees the text
// with gl_mem_free.
char *gl_read_hex_string(FILE *stream, int32_t *err)
{
    int32_t n = gl_read_int(stream);
    if (n < 0 || n > GL_LC_TEXT_MAX) {
        *err = GL_EBADFILE;
        return nullptr;
    }
    gl_skip_blank(stream);
    auto *text = static_cast<char *>(gl_mem_alloc(static_cast<size_t>(n) + 4));
    if (text == nullptr) {
        *err = GL_ENOMEM;
        return nullptr;
    }
    for (int32_t i = 0; i < n; i++)
        text[i] = static_cast<char>(gl_read_hex_byte(stream));
    // Four NULs end the text, one more than a single terminator of up to three bytes would need;
    // the allocation above reserves them beyond n.
    memset(text + n, 0, 4);
    if (!gl_read_newline(stream)) {
        gl_mem_free(text);
        *err = GL_ENOFILE;
        return nullptr;
    }
    return text;
}

// Stores the count in list[0] and the numbers behind it, so the line "2 3 3" becomes {2, 3, 3}. An
// error already in *err is kept.
int32_t gl_read_int_list(FILE *stream, int32_t *list, int32_t *err)
{
    int32_t count = gl_read_int(stream);
    // One place of the list is taken by the count itself, hence the bound of GL_GROUPING_LEN - 1
    // numbers.
    if (count > GL_GROUPING_LEN - 1) {
        if (*err == 0) *err = GL_EGROUPING;
        return -1;
    }
    list[0] = count;
    for (int32_t i = 1; i <= count; i++)
        list[i] = gl_read_int(stream);
    if (!gl_read_newline(stream)) {
        if (*err == 0) *err = GL_EBADFILE;
        return -1;
    }
    return 0;
}

int32_t gl_read_numeric(FILE *stream, GlCatTexts *t, int32_t *err)
{
    *err = 0;
    // Nulled before reading, so that after a failure the texts not reached are null and can be
    // told from those read, which stay in t. Old pointers are overwritten without being freed, so
    // t must not own any here.
    t->decimal_point = t->thousands_sep = t->num_positive_sign = t->num_negative_sign = nullptr;
    if (!text_field(stream, &t->decimal_point, err) || !text_field(stream, &t->thousands_sep, err) ||
        gl_read_int_list(stream, t->grouping, err) != 0 || !text_field(stream, &t->num_positive_sign, err) ||
        !text_field(stream, &t->num_negative_sign, err))
        return -1;
    return 0;
}

int32_t gl_read_monetary(FILE *stream, GlCatTexts *t, int32_t *err)
{
    *err = 0;
    /* A text that fails leaves its number and reading goes on; the read
    ** ends once the first number has been read. */
    text_field(stream, &t->int_curr_symbol, err);
    text_field(stream, &t->currency_symbol, err);
    text_field(stream, &t->mon_decimal_point, err);
    text_field(stream, &t->mon_thousands_sep, err);
    // A bad grouping list ends the read at once, before the two sign texts are assigned; the
    // failed texts above do not.
    if (gl_read_int_list(stream, t->mon_grouping, err) != 0) return -1;
    text_field(stream, &t->positive_sign, err);
    text_field(stream, &t->negative_sign, err);
    for (int32_t i = 0; i < GL_MON_NUMBERS; i++) {
        int32_t v = gl_read_int(stream);
        if (!gl_read_newline(stream)) {
            if (*err == 0) *err = GL_EBADFILE;
            return -1;
        }
        t->mon_numbers[i] = v;
        if ((i == 0 || i == 6) && *err != 0) return -1;
    }
    return 0;
}

int32_t gl_read_messages(FILE *stream, GlCatTexts *t, int32_t *err)
{
    *err = 0;
    // A separate pass over all messages before the first read, so that a failure in the middle
    // leaves the rest null.
    for (GlMsgText &m : t->messages)
        m.text = nullptr;
    for (GlMsgText &m : t->messages)
        if (!text_field(stream, &m.text, err)) return -1;
    return 0;
}

// Reads the section in the fixed order of the file. The part is reset first without freeing
// anything, so it must own nothing on entry. After -1 it holds what was read up to the failure,
// and that remains to be freed.
int32_t gl_read_time(FILE *stream, GlTimePart *tp, int32_t *err)
{
    *err = 0;
    *tp = GlTimePart{};
    char line[GL_LC_CALENDAR];
    if (_gl_ext_fgets(line, sizeof line, stream) == nullptr || gl_line_truncated(line)) {
        *err = GL_EBADFILE;
        return -1;
    }
    for (const Calendar &c : CALENDARS)
        if (strcmp(line, c.line) == 0) tp->calendar = c.number;
    // Still 0 from the reset above when no table entry matched the line.
    if (tp->calendar == 0) {
        *err = GL_ECALENDAR;
        return -1;
    }
    for (char *&d : tp->abday)
        if (!time_text(stream, &d, err)) return -1;
    for (char *&d : tp->day)
        if (!time_text(stream, &d, err)) return -1;
    if (!time_list(stream, &tp->abmon, &tp->abmon_count, err) || !time_list(stream, &tp->mon, &tp->mon_count, err))
        return -1;
    // The order is that of the file, not of the format indexes, and the am and pm texts stand
    // between the formats. Reordering these entries would put texts in the wrong fields.
    char **six[6] = {&tp->formats[GL_FMT_D_T], &tp->formats[GL_FMT_D], &tp->formats[GL_FMT_T],
                     &tp->am,                  &tp->pm,                &tp->formats[GL_FMT_T_AMPM]};
    for (char **p : six)
        if (!time_text(stream, p, err)) return -1;
    if (!time_list(stream, &tp->era_texts, &tp->era_count, err)) return -1;
    char **three[3] = {&tp->formats[GL_FMT_ERA_D], &tp->formats[GL_FMT_ERA_T], &tp->formats[GL_FMT_ERA_D_T]};
    for (char **p : three)
        if (!time_text(stream, p, err)) return -1;
    if (!time_list(stream, &tp->alt_digits, &tp->alt_digit_count, err)) return -1;
    return 0;
}

// Replaces *result by a newly allocated wide form of text. *result must be null or an owned block,
// since it is freed first. Null text gives null and success; on -1 *result is null too.
int32_t gl_widen(GlLocale *loc, gl_wchar_t **result, const char *text)
{
    release(*result);
    if (text == nullptr) return 0;
    size_t len = _gl_text_len(text);
    // Keeps len + 1 within the int32_t passed to the converter and the byte size below within
    // INT32_MAX.
    if (len >= static_cast<size_t>(INT32_MAX) / sizeof(gl_wchar_t)) {
        _gl_set_error(loc, GL_ENOMEM);
        return -1;
    }
    // One wide character per byte is enough room, since a multibyte character takes at least one
    // byte.
    auto *w = static_cast<gl_wchar_t *>(gl_mem_alloc((len + 1) * sizeof(gl_wchar_t)));
    if (w == nullptr) {
        _gl_set_error(loc, GL_ENOMEM);
        return -1;
    }
    // The locale's own converter is preferred, with the library's as the fallback when none is
    // installed.
    GlMbstowcsFn convert = loc->mbstowcs != nullptr ? loc->mbstowcs : _gl_im_mbstowcs;
    int r = convert(loc, w, text, static_cast<int32_t>(len + 1));
    if (r < 0) {
        gl_mem_free(w);
        return -1;
    }
    // Ends the text after the characters converted, but never beyond the last place allocated.
    // With len 4, a result of 3 puts the terminator at w[3] and a result of 5 at w[4].
    w[static_cast<size_t>(r) < len ? static_cast<size_t>(r) : len] = 0;
    *result = w;
    return 0;
}

int32_t gl_init_numeric(GlLocale *loc)
{
    int32_t r = init_start(loc);
    if (r <= 0) return r;
    GlCatTexts *t = &loc->texts;
    twin(loc, &t->wdecimal_point, t->decimal_point);
    twin(loc, &t->wthousands_sep, t->thousands_sep);
    twin(loc, &t->wnum_positive_sign, t->num_positive_sign);
    twin(loc, &t->wnum_negative_sign, t->num_negative_sign);
    // Comes after the twins, because gl_widen frees the old ones and anything taken from them
    // earlier would be stale.
    _gl_lconv_numeric(loc);
    return 1;
}

int32_t gl_init_monetary(GlLocale *loc)
{
    int32_t r = init_start(loc);
    if (r <= 0) return r;
    GlCatTexts *t = &loc->texts;
    twin(loc, &t->wint_curr_symbol, t->int_curr_symbol);
    twin(loc, &t->wcurrency_symbol, t->currency_symbol);
    twin(loc, &t->wmon_decimal_point, t->mon_decimal_point);
    twin(loc, &t->wmon_thousands_sep, t->mon_thousands_sep);
    twin(loc, &t->wpositive_sign, t->positive_sign);
    twin(loc, &t->wnegative_sign, t->negative_sign);
    _gl_lconv_monetary(loc);
    return 1;
}

// Returns what init_start gives when that is not 1. A message whose twin cannot be made has a null
// wtext, and the result is still 1.
int32_t gl_init_messages(GlLocale *loc)
{
    int32_t r = init_start(loc);
    if (r <= 0) return r;
    for (GlMsgText &m : loc->texts.messages)
        twin(loc, &m.wtext, m.text);
    return 1;
}

int32_t gl_init_time(GlLocale *loc)
{
    int32_t r = init_start(loc);
    if (r <= 0) return r;
    // Eras come first: build_trees takes their names and widen_time their formats. The test for 0
    // keeps parse_eras from an empty allocation, which it would report as GL_ENOMEM.
    if (loc->time.era_count != 0 && !parse_eras(loc)) return -1;
    if (!build_trees(loc) || !widen_time(loc)) return -1;
    return 1;
}

// Parses era text n, fields separated by ':': direction, offset, start date, end date or open end,
// two names, format. Since err guards the steps, the first error skips the rest and falls through
// to one cleanup. The era must come zeroed, as a failure releases its three texts.
int32_t gl_parse_era(GlLocale *loc, GlEra *era, int32_t n)
{
    GlTimePart *tp = &loc->time;
    if (n < 0 || n >= tp->era_count || tp->era_texts == nullptr || tp->era_texts[n] == nullptr) {
        _gl_set_error(loc, GL_EERA);
        return -1;
    }
    const char *text = tp->era_texts[n];
    int32_t len = _gl_im_mbslen(loc, text);
    if (len < 0) return -1;
    auto *w = static_cast<gl_wchar_t *>(gl_mem_alloc((static_cast<size_t>(len) + 1) * sizeof(gl_wchar_t)));
    if (w == nullptr) {
        _gl_set_error(loc, GL_ENOMEM);
        return -1;
    }
    int32_t err = 0;
    int32_t i = 0;
    int32_t colon = -1;
    int32_t colon2 = -1;
    // The length was measured on the same text, so any other count means the two conversions
    // disagree and the indexes below could not be trusted.
    if (_gl_im_mbstowcs(loc, w, text, len + 1) != len) {
        gl_mem_free(w);
        return -1;
    }
    if (len > 0 && (w[0] == '+' || w[0] == '-')) {
        era->direction = w[0] == '+' ? 1 : -1;
        i = 1;
    } else {
        err = GL_EERA;
    }
    if (err == 0 && !expect_char(w, len, &i, ':')) err = GL_EERA;
    if (err == 0) era->offset = era_number(w, len, &i);
    if (err == 0 && !expect_char(w, len, &i, ':')) err = GL_EERA;
    if (err == 0 && !era_date(w, len, &i, &era->start_year, &era->start_month, &era->start_day)) err = GL_EERA;
    if (err == 0 && !expect_char(w, len, &i, ':')) err = GL_EERA;
    if (err == 0) {
        // "+*" and "-*" mark an open end, kept as end_kind 1 and -1 with a zero date. A sign
        // without '*' is an error, so unlike the start year an end year cannot be negative.
        if (i + 1 < len && (w[i] == '+' || w[i] == '-') && w[i + 1] == '*') {
            era->end_kind = w[i] == '+' ? 1 : -1;
            era->end_year = era->end_month = era->end_day = 0;
            i += 2;
        } else if (i < len && (w[i] == '+' || w[i] == '-')) {
            err = GL_EERA;
        } else if (!era_date(w, len, &i, &era->end_year, &era->end_month, &era->end_day)) {
            err = GL_EERA;
        } else {
            era->end_kind = 0;
        }
    }
    if (err == 0 && !expect_char(w, len, &i, ':')) err = GL_EERA;
    /* The names run to their ':'; the format takes the rest. */
    if (err == 0 && ((colon = next_colon(w, len, i)) < 0 || (colon2 = next_colon(w, len, colon + 1)) < 0))
        err = GL_ENOMEM;
    if (err == 0) {
        // Each step runs only if the one before succeeded, so testing format alone covers all
        // three. In "+:1:1990/01/01:+*:Aa:Bb:%Y" i is 18, colon 20 and colon2 23, which gives
        // "Aa", "Bb" and "%Y".
        era->name = narrow(loc, w, i, colon);
        era->name2 = era->name != nullptr ? narrow(loc, w, colon + 1, colon2) : nullptr;
        era->format = era->name2 != nullptr ? narrow(loc, w, colon2 + 1, len) : nullptr;
        era->wformat = nullptr;
        if (era->format == nullptr) err = GL_ENOMEM;
    }
    gl_mem_free(w);
    if (err == 0) return 0;
    // The names must be nulled here, since parse_eras passes the failed era on to free_era, which
    // would otherwise free them again.
    release(era->name);
    release(era->name2);
    release(era->format);
    _gl_set_error(loc, err);
    return -1;
}

} /* extern "C" */
