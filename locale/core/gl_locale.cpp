/*
** Locale contexts: creation as a null context, the null value and freeing
** of each category, copying categories between contexts, freeing, and the
** localeconv record built from the numeric and monetary values. A copied
** category is borrowed: the destination points at its source's data and
** never frees it, whichever free call reaches the destination.
*/
#include "locale/core/gl_locale.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "locale/core/gl_file.h"
#include "locale/core/gl_mbwc.h"

namespace
{

// Being constexpr, this lets both static contexts be constinit, so they hold their error number
// before any run-time initialiser can ask for a locale. All pointers, counts and names stay zero.
constexpr GlLocale make_static(int32_t err)
{
    GlLocale loc{};
    loc.error_cell = err;
    return loc;
}

// Takes the pointer by reference so the owner's field is nulled along with the free. free_context
// depends on that: it releases the byte maps and localeconv members again after gl_free_category
// has already done so.
template <typename T> void release(T *&p)
{
    gl_mem_free(p);
    p = nullptr;
}

// GL_ALL (1) is refused here; only gl_copy_cat expands it. A category that passes gives an index
// of 0 to 5 when 2 is subtracted, which the per-category arrays rely on.
bool valid_category(int32_t category)
{
    return category >= GL_CTYPE && category <= GL_MESSAGES;
}

/* The wide twin of a text through the context's string conversion method;
** null for a null text, without a method, or when it does not convert. */
gl_wchar_t *widen_text(GlLocale *loc, const char *text)
{
    if (text == nullptr || loc->mbstowcs == nullptr) return nullptr;
    size_t len = _gl_text_len(text);
    // Keeps the byte size of the twin, terminator included, within int32_t: the longest accepted
    // text has 536870910 bytes, and 536870911 characters of 4 bytes make 2147483644.
    if (len >= INT32_MAX / sizeof(gl_wchar_t)) return nullptr;
    // One wide character per byte plus a terminator is the upper bound, since a multibyte
    // character takes at least one byte; the block may be longer than the converted text.
    auto *twin = static_cast<gl_wchar_t *>(gl_mem_alloc((len + 1) * sizeof(gl_wchar_t)));
    if (twin == nullptr) {
        _gl_set_error(loc, GL_ENOMEM);
        return nullptr;
    }
    int r = loc->mbstowcs(loc, twin, text, static_cast<int32_t>(len + 1));
    // A text that does not convert loses only its twin; lconv_text keeps the narrow copy it made
    // before.
    if (r < 0) {
        gl_mem_free(twin);
        return nullptr;
    }
    // The terminator goes at the converted length but never past the last element. For a text of 3
    // bytes, a result of 2 ends the twin at index 2, while a result of 4 is held to index 3.
    twin[static_cast<size_t>(r) < len ? r : len] = 0;
    return twin;
}

/* A localeconv text member: a copy of the category text and its twin; a
** text of 256 bytes or more gives none. */
void lconv_text(GlLocale *loc, const char *text, char **member, gl_wchar_t **wmember)
{
    *member = nullptr;
    *wmember = nullptr;
    // Both members are already null here, so every early return leaves a defined record. The
    // longest text taken has 255 bytes.
    if (text == nullptr || _gl_text_len(text) >= 256) return;
    *member = _gl_text_dup(text);
    if (*member == nullptr) {
        _gl_set_error(loc, GL_ENOMEM);
        return;
    }
    *wmember = widen_text(loc, *member);
}

/* Grouping as bytes: count c (1 to 15, all the list can hold) bytes, each
** the low byte of a group size, then a NUL; any other count gives none. */
char *lconv_grouping(GlLocale *loc, const int32_t *list)
{
    int32_t c = list[0];
    // The count is checked before it is used as a size and an index: with at most 15 sizes the
    // loop reads no further than list[15], the last entry. A list of 2, 3, 3 gives the bytes 3, 3,
    // NUL, and a zeroed list gives null.
    if (c < 1 || c >= GL_GROUPING_LEN) return nullptr;
    auto *g = static_cast<char *>(gl_mem_alloc(static_cast<size_t>(c) + 1));
    if (g == nullptr) {
        _gl_set_error(loc, GL_ENOMEM);
        return nullptr;
    }
    for (int32_t i = 0; i < c; i++)
        g[i] = static_cast<char>(list[i + 1] & 0xFF);
    g[c] = '\0';
    return g;
}

// The signs of plain numbers stand at the end of GlLconv but are built from the numeric category,
// so they are released here and not with the monetary signs.
void free_lconv_numeric(GlLconv *lc)
{
    release(lc->decimal_point);
    release(lc->wdecimal_point);
    release(lc->thousands_sep);
    release(lc->wthousands_sep);
    release(lc->grouping);
    release(lc->num_positive_sign);
    release(lc->wnum_positive_sign);
    release(lc->num_negative_sign);
    release(lc->wnum_negative_sign);
}

/* The eight number bytes are left as they are. */
void free_lconv_monetary(GlLconv *lc)
{
    release(lc->int_curr_symbol);
    release(lc->wint_curr_symbol);
    release(lc->currency_symbol);
    release(lc->wcurrency_symbol);
    release(lc->mon_decimal_point);
    release(lc->wmon_decimal_point);
    release(lc->mon_thousands_sep);
    release(lc->wmon_thousands_sep);
    release(lc->mon_grouping);
    release(lc->positive_sign);
    release(lc->wpositive_sign);
    release(lc->negative_sign);
    release(lc->wnegative_sign);
}

/* A list of count texts (and, when given, its wide twin) and the arrays. */
void free_list(char **&list, gl_wchar_t **&wlist, int32_t count)
{
    // Either array may be null by itself, so each is tested per entry. The count comes by value
    // and the caller's field keeps its old number until forget_category clears it.
    for (int32_t i = 0; i < count; i++) {
        if (list != nullptr) gl_mem_free(list[i]);
        if (wlist != nullptr) gl_mem_free(wlist[i]);
    }
    release(list);
    release(wlist);
}

// Reads era_count, so it has to run before forget_category resets the time part. Single entries
// may be null and are skipped.
void free_eras(GlTimePart *tp)
{
    if (tp->eras != nullptr) {
        for (int32_t i = 0; i < tp->era_count; i++) {
            GlEra *era = tp->eras[i];
            if (era == nullptr) continue;
            gl_mem_free(era->name);
            gl_mem_free(era->name2);
            gl_mem_free(era->format);
            gl_mem_free(era->wformat);
            gl_mem_free(era);
        }
    }
    release(tp->eras);
}

/* What a category holds that may be shared with a copy. */
void free_shared_data(GlLocale *loc, int32_t category)
{
    // Most pointers are freed here without being cleared, so they dangle until forget_category
    // runs. gl_free_category calls that afterwards; a new caller must do the same, and must skip
    // this call for a borrowed category.
    switch (category) {
    case GL_CTYPE:
        mbt_free(loc->ctype);
        mbt_free(loc->case_table);
        if (loc->class_names != nullptr)
            for (int32_t i = 0; i < loc->class_count; i++)
                gl_mem_free(loc->class_names[i].name);
        gl_mem_free(loc->class_names);
        gl_mem_free(loc->case_pairs);
        break;
    case GL_COLLATE:
        mbt_free(loc->coll_table);
        for (int32_t l = 0; l < GL_MAX_LEVELS; l++) {
            gl_mem_free(loc->weights[l]);
            gl_mem_free(loc->byte_expansions[l]);
        }
        // The characters of each element are separate blocks and go before the array that holds
        // their addresses; the expansions below follow the same order.
        if (loc->elements != nullptr)
            for (int32_t i = 0; i < loc->element_count; i++)
                gl_mem_free(loc->elements[i].chars);
        gl_mem_free(loc->elements);
        if (loc->expansions != nullptr)
            for (int32_t i = 0; i < loc->expansion_count; i++)
                gl_mem_free(loc->expansions[i].chars);
        gl_mem_free(loc->expansions);
        gl_mem_free(loc->element_start);
        // The list carries no count: its null entry ends the walk.
        if (loc->ignore_list != nullptr)
            for (char **p = loc->ignore_list; *p != nullptr; p++)
                gl_mem_free(*p);
        gl_mem_free(loc->ignore_list);
        // Neighbouring pairs of one class share a representative pointer, which must be freed
        // once. With pairs (a, R1), (b, R1), (c, R2), R1 goes with the first pair, is skipped at
        // the second, and R2 goes with the third. Only the previous pointer is remembered, so a
        // class whose pairs were split up would have its representative freed twice.
        if (loc->equiv_list != nullptr) {
            const char *last_rep = nullptr;
            for (GlEquivPair *p = loc->equiv_list; p->member != nullptr; p++) {
                gl_mem_free(p->member);
                if (p->representative != last_rep) gl_mem_free(p->representative);
                last_rep = p->representative;
            }
        }
        gl_mem_free(loc->equiv_list);
        break;
    case GL_NUMERIC: {
        GlCatTexts *t = &loc->texts;
        gl_mem_free(t->decimal_point);
        gl_mem_free(t->wdecimal_point);
        gl_mem_free(t->thousands_sep);
        gl_mem_free(t->wthousands_sep);
        gl_mem_free(t->num_positive_sign);
        gl_mem_free(t->wnum_positive_sign);
        gl_mem_free(t->num_negative_sign);
        gl_mem_free(t->wnum_negative_sign);
        break;
    }
    case GL_MONETARY: {
        GlCatTexts *t = &loc->texts;
        gl_mem_free(t->int_curr_symbol);
        gl_mem_free(t->wint_curr_symbol);
        gl_mem_free(t->currency_symbol);
        gl_mem_free(t->wcurrency_symbol);
        gl_mem_free(t->mon_decimal_point);
        gl_mem_free(t->wmon_decimal_point);
        gl_mem_free(t->mon_thousands_sep);
        gl_mem_free(t->wmon_thousands_sep);
        gl_mem_free(t->positive_sign);
        gl_mem_free(t->wpositive_sign);
        gl_mem_free(t->negative_sign);
        gl_mem_free(t->wnegative_sign);
        break;
    }
    case GL_TIME: {
        GlTimePart *tp = &loc->time;
        for (int32_t i = 0; i < 7; i++) {
            gl_mem_free(tp->abday[i]);
            gl_mem_free(tp->wabday[i]);
            gl_mem_free(tp->day[i]);
            gl_mem_free(tp->wday[i]);
        }
        free_list(tp->abmon, tp->wabmon, tp->abmon_count);
        free_list(tp->mon, tp->wmon, tp->mon_count);
        gl_mem_free(tp->am);
        gl_mem_free(tp->pm);
        gl_mem_free(tp->wam);
        gl_mem_free(tp->wpm);
        free_list(tp->alt_digits, tp->walt_digits, tp->alt_digit_count);
        for (int32_t i = 0; i < GL_TREES; i++)
            gl_wkeytree_free(loc, tp->trees[i]);
        for (int32_t i = 0; i < GL_FORMATS; i++) {
            gl_mem_free(tp->formats[i]);
            gl_mem_free(tp->wformats[i]);
        }
        // free_list takes its arrays by reference and so needs a variable even where there are no
        // wide twins.
        gl_wchar_t **no_twins = nullptr;
        // The era texts are shared data, whereas the parsed eras are left to free_own_data.
        // era_count must survive this call because free_eras still walks by it.
        free_list(tp->era_texts, no_twins, tp->era_count);
        gl_mem_free(tp->era_joined);
        gl_mem_free(tp->wera_joined);
        gl_mem_free(tp->alt_joined);
        gl_mem_free(tp->walt_joined);
        break;
    }
    case GL_MESSAGES:
        for (GlMsgText &m : loc->texts.messages) {
            gl_mem_free(m.text);
            gl_mem_free(m.wtext);
        }
        break;
    }
}

/* What a category holds that is always the context's own, also in a copy:
** the byte maps, the localeconv members and the parsed eras. */
void free_own_data(GlLocale *loc, int32_t category)
{
    // Collation and messages have no case because they hold nothing here that a copy would own by
    // itself.
    switch (category) {
    case GL_CTYPE:
        release(loc->upper_map);
        release(loc->lower_map);
        release(loc->class_table);
        break;
    case GL_NUMERIC:
        free_lconv_numeric(&loc->lconv);
        break;
    case GL_MONETARY:
        free_lconv_monetary(&loc->lconv);
        break;
    case GL_TIME:
        free_eras(&loc->time);
        break;
    }
}

/* Clears the category's data fields without freeing anything. */
void forget_category(GlLocale *loc, int32_t category)
{
    // Whatever is still owned must be freed before this runs, as the last pointers to it are lost.
    // The two size factors, the monetary numbers and the borrowed flag are left as they are;
    // callers set those they need.
    GlCatTexts *t = &loc->texts;
    switch (category) {
    case GL_CTYPE:
        loc->ctype = nullptr;
        // The stored widths were worked out from the character type that is now going away.
        loc->ascii_widths_ready = 0;
        loc->class_count = 0;
        loc->class_names = nullptr;
        loc->case_table = nullptr;
        loc->case_pairs = nullptr;
        break;
    case GL_COLLATE:
        loc->coll_table = nullptr;
        loc->level_count = 0;
        loc->last_position = 0;
        loc->expansion_count = 0;
        loc->element_count = 0;
        loc->largest_weight = 0;
        for (int32_t l = 0; l < GL_MAX_LEVELS; l++) {
            loc->level_flags[l] = 0;
            loc->weights[l] = nullptr;
            loc->byte_expansions[l] = nullptr;
        }
        loc->expansions = nullptr;
        loc->elements = nullptr;
        loc->plain_coll = 0;
        loc->element_start = nullptr;
        loc->coll_kind = 0;
        loc->ignore_list = nullptr;
        loc->equiv_list = nullptr;
        loc->icu_coll = 0;
        break;
    case GL_NUMERIC:
        t->decimal_point = nullptr;
        t->wdecimal_point = nullptr;
        t->thousands_sep = nullptr;
        t->wthousands_sep = nullptr;
        // The list lies inside the context, so there is nothing to free; a zero count makes
        // lconv_grouping give no grouping.
        memset(t->grouping, 0, sizeof t->grouping);
        t->num_positive_sign = nullptr;
        t->wnum_positive_sign = nullptr;
        t->num_negative_sign = nullptr;
        t->wnum_negative_sign = nullptr;
        break;
    case GL_MONETARY:
        t->int_curr_symbol = nullptr;
        t->wint_curr_symbol = nullptr;
        t->currency_symbol = nullptr;
        t->wcurrency_symbol = nullptr;
        t->mon_decimal_point = nullptr;
        t->wmon_decimal_point = nullptr;
        t->mon_thousands_sep = nullptr;
        t->wmon_thousands_sep = nullptr;
        memset(t->mon_grouping, 0, sizeof t->mon_grouping);
        t->positive_sign = nullptr;
        t->wpositive_sign = nullptr;
        t->negative_sign = nullptr;
        t->wnegative_sign = nullptr;
        break;
    case GL_TIME:
        // Resets the counts, trees and formats in one step, and the pointer to the parsed eras
        // with them, so free_eras has to come first.
        loc->time = GlTimePart{};
        break;
    case GL_MESSAGES:
        for (GlMsgText &m : t->messages)
            m = GlMsgText{};
        break;
    }
}

/* The category's names emptied, its bridge handle released, its ICU flag 0. */
void empty_names(GlLocale *loc, int32_t category)
{
    int32_t i = category - 2;
    // Empty names are what mark a category as not loaded: gl_copy_cat looks at the first byte of
    // the spec and of the code-set name.
    memset(loc->cs_name[i], 0, sizeof loc->cs_name[i]);
    memset(loc->wcs_name[i], 0, sizeof loc->wcs_name[i]);
    memset(loc->spec[i], 0, sizeof loc->spec[i]);
    memset(loc->wspec[i], 0, sizeof loc->wspec[i]);
    gl_release_icu_locale(loc, category);
    loc->icu.flag[i] = 0;
}

MbTable *new_table(GlLocale *loc)
{
    MbTable *t = mbt_create(2, 0, nullptr);
    if (t == nullptr) _gl_set_error(loc, GL_ENOMEM);
    return t;
}

/* Points dst's category at src's data. */
void borrow_category(GlLocale *dst, const GlLocale *src, int32_t category)
{
    // Overwrites dst's pointers without freeing them, so gl_copy_cat frees the category first.
    // Only pointers and plain values are taken over; the byte maps are not among them.
    GlCatTexts *d = &dst->texts;
    const GlCatTexts *s = &src->texts;
    switch (category) {
    case GL_CTYPE:
        dst->ctype = src->ctype;
        dst->class_count = src->class_count;
        dst->class_names = src->class_names;
        dst->case_table = src->case_table;
        dst->case_pairs = src->case_pairs;
        /* Callers size case-mapping buffers by it. */
        dst->case_factor = src->case_factor;
        break;
    case GL_COLLATE:
        dst->coll_table = src->coll_table;
        dst->level_count = src->level_count;
        dst->last_position = src->last_position;
        dst->expansion_count = src->expansion_count;
        dst->element_count = src->element_count;
        dst->largest_weight = src->largest_weight;
        for (int32_t l = 0; l < GL_MAX_LEVELS; l++) {
            dst->level_flags[l] = src->level_flags[l];
            dst->weights[l] = src->weights[l];
            dst->byte_expansions[l] = src->byte_expansions[l];
        }
        dst->expansions = src->expansions;
        dst->elements = src->elements;
        dst->plain_coll = src->plain_coll;
        dst->element_start = src->element_start;
        dst->coll_kind = src->coll_kind;
        dst->ignore_list = src->ignore_list;
        dst->equiv_list = src->equiv_list;
        /* Callers size sort-key buffers by it. */
        dst->coll_factor = src->coll_factor;
        break;
    case GL_NUMERIC:
        d->decimal_point = s->decimal_point;
        d->wdecimal_point = s->wdecimal_point;
        d->thousands_sep = s->thousands_sep;
        d->wthousands_sep = s->wthousands_sep;
        // Grouping lists are arrays inside the context and are copied by value, unlike the texts
        // around them, which stay shared.
        memcpy(d->grouping, s->grouping, sizeof d->grouping);
        d->num_positive_sign = s->num_positive_sign;
        d->wnum_positive_sign = s->wnum_positive_sign;
        d->num_negative_sign = s->num_negative_sign;
        d->wnum_negative_sign = s->wnum_negative_sign;
        break;
    case GL_MONETARY:
        d->int_curr_symbol = s->int_curr_symbol;
        d->wint_curr_symbol = s->wint_curr_symbol;
        d->currency_symbol = s->currency_symbol;
        d->wcurrency_symbol = s->wcurrency_symbol;
        d->mon_decimal_point = s->mon_decimal_point;
        d->wmon_decimal_point = s->wmon_decimal_point;
        d->mon_thousands_sep = s->mon_thousands_sep;
        d->wmon_thousands_sep = s->wmon_thousands_sep;
        memcpy(d->mon_grouping, s->mon_grouping, sizeof d->mon_grouping);
        d->positive_sign = s->positive_sign;
        d->wpositive_sign = s->wpositive_sign;
        d->negative_sign = s->negative_sign;
        d->wnegative_sign = s->wnegative_sign;
        // Has to be in place before _gl_lconv_monetary runs below, since that call turns these
        // numbers into the record's bytes.
        memcpy(d->mon_numbers, s->mon_numbers, sizeof d->mon_numbers);
        break;
    case GL_TIME:
        dst->time = src->time;
        /* The parsed eras stay with the source; without them the copy has
        ** no eras at all, so that no era lookup reaches a missing array. */
        dst->time.eras = nullptr;
        dst->time.era_count = 0;
        break;
    case GL_MESSAGES:
        for (int32_t i = 0; i < 4; i++)
            d->messages[i] = s->messages[i];
        break;
    }
    // The names make dst's category count as loaded. The wide forms are not copied here;
    // gl_copy_cat fills them from these bytes with gl_widen_names.
    int32_t i = category - 2;
    memcpy(dst->cs_name[i], src->cs_name[i], sizeof dst->cs_name[i]);
    memcpy(dst->spec[i], src->spec[i], sizeof dst->spec[i]);
    // This flag makes gl_free_category pass over free_shared_data, so the source's blocks are not
    // freed a second time.
    dst->borrowed[i] = 1;
    // The localeconv members are dst's own copies and are built from the pointers just borrowed.
    // Their wide twins go through the conversion method dst has at this moment, before gl_copy_cat
    // reaches gl_finish_locale.
    if (category == GL_NUMERIC) _gl_lconv_numeric(dst);
    if (category == GL_MONETARY) _gl_lconv_monetary(dst);
}

/* Every category, then the block: what both free calls end with. */
void free_context(GlLocale *loc)
{
    // Each category is freed according to its own borrowed flag, so a context may mix loaded and
    // copied categories. The context block goes last because all the steps before it still read
    // it.
    for (int32_t c = GL_CTYPE; c <= GL_MESSAGES; c++)
        gl_free_category(loc, c);
    release(loc->upper_map);
    release(loc->lower_map);
    release(loc->class_table);
    free_lconv_numeric(&loc->lconv);
    free_lconv_monetary(&loc->lconv);
    _gl_ext_free(loc);
}

} // namespace

extern "C" {

// These two are known by their address. The create, copy and free calls test for them so that they
// are neither filled nor handed to the allocator.
constinit GlLocale gl_nomem_locale = make_static(GL_ENOMEM);
constinit GlLocale gl_nofile_locale = make_static(GL_ENOFILE);

// Compares addresses, not contents. Null gives 0, so callers test for null separately.
int32_t gl_is_static_locale(const GlLocale *loc)
{
    return loc == &gl_nomem_locale || loc == &gl_nofile_locale ? 1 : 0;
}

// A single NUL does not end the text, because code sets with wide units have zero bytes inside
// characters: the bytes a, 0, b, 0, 0, 0, 0 give 3. The text must really end in four NUL bytes; an
// ordinary C string would be read past its end.
size_t _gl_text_len(const char *text)
{
    if (text == nullptr) return 0;
    size_t n = 0;
    while (text[n] != '\0' || text[n + 1] != '\0' || text[n + 2] != '\0' || text[n + 3] != '\0')
        n++;
    return n;
}

char *_gl_text_dup(const char *text)
{
    if (text == nullptr) return nullptr;
    size_t n = _gl_text_len(text);
    // The four extra bytes let the copy be measured by _gl_text_len and duplicated again. There is
    // no context to report to, so a caller such as lconv_text records the lack of memory.
    auto *copy = static_cast<char *>(gl_mem_alloc(n + 4));
    if (copy == nullptr) return nullptr;
    memcpy(copy, text, n);
    memset(copy + n, 0, 4);
    return copy;
}

int32_t gl_create_null_locale_4(GlLocale **out)
{
    // The zeroed block matters: gl_make_null_category releases the byte maps and localeconv
    // members, which must be null and not random on a new context.
    auto *loc = static_cast<GlLocale *>(_gl_ext_calloc(1, sizeof(GlLocale)));
    if (loc == nullptr) {
        /* A conversion on the static context may have left another number. */
        gl_nomem_locale.error_cell = GL_ENOMEM;
        *out = &gl_nomem_locale;
        return -1;
    }
    // Cleared before the categories are set up. A table that cannot be made in the loop below
    // shows only in this cell, and the call still returns 0.
    loc->error_cell = 0;
    *out = loc;
    // The zeroed block would leave both factors at 0, and buffers sized by them would have no
    // room.
    loc->case_factor = 1.0;
    loc->coll_factor = 1.0;
    /* Until a load finishes the context, strings convert as multibyte. */
    loc->mbstowcs = _gl_im_mbstowcs;
    loc->mbfstowcfs = _qrv_gl_im_mbfstowcfs;
    // The handle is nulled first because gl_make_null_category ends in gl_release_icu_locale,
    // which would try to close any other value.
    for (int32_t c = GL_CTYPE; c <= GL_MESSAGES; c++) {
        loc->icu.handle[c - 2] = nullptr;
        gl_make_null_category(loc, c);
    }
    loc->icu.switched_off = 0;
    return 0;
}

GlLocale *gl_make_null_category(GlLocale *loc, int32_t category)
{
    if (loc == nullptr || gl_is_static_locale(loc) || !valid_category(category)) return loc;
    // Drops the old pointers before anything new is made. On a loaded category this loses its
    // data, hence the rule that callers free it first.
    forget_category(loc, category);
    switch (category) {
    case GL_CTYPE:
        loc->ctype = new_table(loc);
        loc->case_table = new_table(loc);
        // The byte maps belong to the character type just replaced and would no longer match the
        // new empty table.
        free_own_data(loc, GL_CTYPE);
        break;
    case GL_COLLATE:
        loc->coll_table = new_table(loc);
        break;
    case GL_NUMERIC:
        free_lconv_numeric(&loc->lconv);
        break;
    case GL_MONETARY:
        // Zero is a valid monetary number, so "not available" needs a value of its own;
        // _gl_lconv_monetary turns it into 127.
        for (int32_t &n : loc->texts.mon_numbers)
            n = GL_MON_UNSET;
        free_lconv_monetary(&loc->lconv);
        break;
    }
    loc->borrowed[category - 2] = 0;
    empty_names(loc, category);
    return loc;
}

GlLocale *gl_free_category(GlLocale *loc, int32_t category)
{
    if (loc == nullptr || gl_is_static_locale(loc) || !valid_category(category)) return loc;
    // The order matters: the borrowed flag is read before it is cleared, and both freeing steps
    // need the pointers and counts that forget_category then wipes. Unlike gl_make_null_category,
    // this leaves the tables null and makes no empty ones.
    if (!loc->borrowed[category - 2]) free_shared_data(loc, category);
    free_own_data(loc, category);
    forget_category(loc, category);
    loc->borrowed[category - 2] = 0;
    empty_names(loc, category);
    return loc;
}

int32_t gl_copy_cat(GlLocale *dst, GlLocale *src, int32_t category)
{
    if (dst == nullptr || gl_is_static_locale(dst)) return -1;
    if (category < GL_ALL || category > GL_MESSAGES) {
        _gl_set_error(dst, GL_ERANGE);
        return -1;
    }
    // GL_ALL becomes the range 2 to 7; a single category is a range of one, so the same two loops
    // serve both.
    int32_t first = category == GL_ALL ? GL_CTYPE : category;
    int32_t last = category == GL_ALL ? GL_MESSAGES : category;
    // All categories are checked before the first is changed, so a failure at the last one still
    // leaves dst as it was. Either name being empty makes the source not loaded, and either being
    // set makes the destination loaded. The same context given as both therefore ends in
    // GL_ELOADED.
    for (int32_t c = first; c <= last; c++) {
        int32_t i = c - 2;
        if (src == nullptr || src->spec[i][0] == '\0' || src->cs_name[i][0] == '\0') {
            _gl_set_error(dst, GL_ENOTLOADED);
            return -1;
        }
        if (dst->spec[i][0] != '\0' || dst->cs_name[i][0] != '\0') {
            _gl_set_error(dst, GL_ELOADED);
            return -1;
        }
    }
    for (int32_t c = first; c <= last; c++) {
        // Even a category that counts as not loaded may own the empty tables made at creation;
        // borrowing over them would lose them.
        gl_free_category(dst, c);
        borrow_category(dst, src, c);
    }
    // Runs after all categories are borrowed, so one pass covers every name, and before the
    // finishing step.
    gl_widen_names(dst);
    /* Its failure shows in the destination's cell only. */
    gl_finish_locale(dst);
    return 0;
}

void gl_free_nonshared_loc(GlLocale *loc)
{
    if (loc == nullptr || gl_is_static_locale(loc)) return;
    // Only a count still above 0 keeps the context alive. Both 0, the last reference gone, and -1,
    // a context not in the list, go on to free it.
    if (_gl_lc_node_unref(loc) > 0) return;
    free_context(loc);
}

// Does not consult the shared list as gl_free_nonshared_loc does: the context goes at once,
// whatever references others hold. Borrowed categories are still spared through their flags.
void gl_free_locale(GlLocale *loc)
{
    if (loc == nullptr || gl_is_static_locale(loc)) return;
    // Large enough for a 64-bit address: 17 characters of text, 16 digits, the newline and the NUL
    // make 35.
    char line[64];
    snprintf(line, sizeof line, "freeing locale 0x%" PRIxPTR "\n",
             reinterpret_cast<uintptr_t>(loc));
    gl_log_message(line);
    free_context(loc);
}

void gl_release_icu_locale(GlLocale *loc, int32_t category)
{
    if (loc == nullptr || !valid_category(category)) return;
    int32_t i = category - 2;
    void *h = loc->icu.handle[i];
    if (h == nullptr) return;
    // Several categories may hold one handle, and only the last holder closes it. With three
    // holders, the first two releases just null their slots and the third calls glx_lc_close.
    bool shared = false;
    for (int32_t j = 0; j < GL_NCATEGORIES; j++)
        if (j != i && loc->icu.handle[j] == h) shared = true;
    if (!shared) glx_lc_close(h);
    loc->icu.handle[i] = nullptr;
}

void gl_widen_names(GlLocale *loc)
{
    if (loc == nullptr || gl_is_static_locale(loc)) return;
    for (int32_t c = 0; c < GL_NCATEGORIES; c++) {
        // Once the first NUL is met the rest of the slot is written as zeros, so neither leftover
        // bytes of the narrow name nor the tail of an earlier, longer wide name remains.
        bool ended = false;
        for (int32_t k = 0; k < GL_CS_SLOT; k++) {
            // The cast to uint8_t prevents sign extension where char is signed: the byte 0xE9
            // becomes 0xE9 and not 0xFFFFFFE9.
            uint8_t b = ended ? 0 : static_cast<uint8_t>(loc->cs_name[c][k]);
            loc->wcs_name[c][k] = b;
            if (b == 0) ended = true;
        }
        ended = false;
        for (int32_t k = 0; k < GL_SPEC_SLOT; k++) {
            uint8_t b = ended ? 0 : static_cast<uint8_t>(loc->spec[c][k]);
            loc->wspec[c][k] = b;
            if (b == 0) ended = true;
        }
    }
}

void _gl_lconv_numeric(GlLocale *loc)
{
    if (loc == nullptr || gl_is_static_locale(loc)) return;
    GlLconv *lc = &loc->lconv;
    const GlCatTexts *t = &loc->texts;
    // lconv_text nulls the members it is given without freeing them, so the old strings must go
    // first or they would be lost on every rebuild.
    free_lconv_numeric(lc);
    lconv_text(loc, t->decimal_point, &lc->decimal_point, &lc->wdecimal_point);
    lconv_text(loc, t->thousands_sep, &lc->thousands_sep, &lc->wthousands_sep);
    lc->grouping = lconv_grouping(loc, t->grouping);
    lconv_text(loc, t->num_positive_sign, &lc->num_positive_sign, &lc->wnum_positive_sign);
    lconv_text(loc, t->num_negative_sign, &lc->num_negative_sign, &lc->wnum_negative_sign);
}

void _gl_lconv_monetary(GlLocale *loc)
{
    if (loc == nullptr || gl_is_static_locale(loc)) return;
    GlLconv *lc = &loc->lconv;
    const GlCatTexts *t = &loc->texts;
    free_lconv_monetary(lc);
    lconv_text(loc, t->int_curr_symbol, &lc->int_curr_symbol, &lc->wint_curr_symbol);
    lconv_text(loc, t->currency_symbol, &lc->currency_symbol, &lc->wcurrency_symbol);
    lconv_text(loc, t->mon_decimal_point, &lc->mon_decimal_point, &lc->wmon_decimal_point);
    lconv_text(loc, t->mon_thousands_sep, &lc->mon_thousands_sep, &lc->wmon_thousands_sep);
    lc->mon_grouping = lconv_grouping(loc, t->mon_grouping);
    lconv_text(loc, t->positive_sign, &lc->positive_sign, &lc->wpositive_sign);
    lconv_text(loc, t->negative_sign, &lc->negative_sign, &lc->wnegative_sign);
    // The order must follow the GL_MON_ enumeration, because entry i receives mon_numbers[i]; a
    // changed order would put values in the wrong members without any error.
    char *bytes[GL_MON_NUMBERS] = {&lc->int_frac_digits, &lc->frac_digits,   &lc->p_cs_precedes,
                                   &lc->p_sep_by_space,  &lc->n_cs_precedes, &lc->n_sep_by_space,
                                   &lc->p_sign_posn,     &lc->n_sign_posn};
    for (int32_t i = 0; i < GL_MON_NUMBERS; i++) {
        // The unset value needs its own test: its low byte alone would be 255, not the 127 that
        // stands for "not available". Other numbers keep their low byte, so 2 stays 2.
        int32_t v = t->mon_numbers[i];
        *bytes[i] = static_cast<char>(v == GL_MON_UNSET ? 127 : (v & 0xFF));
    }
}

GlLocIcu *_gl_loc_icu(GlLocale *loc)
{
    return &loc->icu;
}

} /* extern "C" */
