/* Tests of locale contexts: the null context and its categories, the
** static contexts, freeing categories, copying categories between contexts
** and freeing both sides (leaks and double frees show under the
** sanitizers), and the localeconv record. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "locale/core/gl_locale.h"
#include "locale/core/gl_query.h"
#include "locale/core/tests/gl_locale_fixture.h"
#include "locale/core/tests/gl_test_util.h"

namespace
{

using glfix::Ctx;
using glfix::str;
using gltest::HookGuard;

// Checks what a locale context holds after it is created, freed, copied, rebuilt or refused,
// comparing fields and raw pointers directly. Cases start from null_context, which owns a newly
// made empty context, or from fixture contexts with loaded data. expect_null_category is the
// shared yardstick: it runs on a new context and again after a loaded one is freed and nulled, so
// both routes must end in the same state. Copies borrow the source's data, so the source has to
// outlive them. Failures show as a return of -1 plus a reason in the context's error_cell, which
// is cleared where a later check needs a fresh reason.
Ctx null_context()
{
    GlLocale *loc = nullptr;
    EXPECT_EQ(gl_create_null_locale_4(&loc), 0);
    return Ctx(loc);
}

// Tells an empty table from a missing one: the pointer must be set and the highest key must be 0.
// A null pointer fails here, so a context without its tables does not pass as a null context.
bool empty_table(const MbTable *t)
{
    return t != nullptr && mbt_max_key(t) == 0;
}

/* The fields of a category in its null value. */
void expect_null_category(const GlLocale *loc, int32_t c)
{
    // The helper is called in loops over the categories, so each failure message has to carry the
    // category number.
    SCOPED_TRACE("category " + std::to_string(c));
    // Category numbers start at 2 while the per-category arrays start at 0: category 2 uses slot 0
    // and category 7 uses slot 5.
    int32_t i = c - 2;
    EXPECT_STREQ(loc->cs_name[i], "");
    EXPECT_STREQ(loc->spec[i], "");
    EXPECT_EQ(loc->wcs_name[i][0], 0u);
    EXPECT_EQ(loc->wspec[i][0], 0u);
    EXPECT_EQ(loc->icu.handle[i], nullptr);
    EXPECT_EQ(loc->icu.flag[i], 0);
    // 0 means the category's data belongs to this context; gl_copy_cat sets it to 1 in the
    // destination.
    EXPECT_EQ(loc->borrowed[i], 0);
    const GlCatTexts &t = loc->texts;
    const GlLconv &lc = loc->lconv;
    switch (c) {
    case GL_CTYPE:
        // The tables exist but are empty in the null value, while the lists and maps below are
        // null pointers.
        EXPECT_TRUE(empty_table(loc->ctype));
        EXPECT_TRUE(empty_table(loc->case_table));
        EXPECT_EQ(loc->class_count, 0);
        EXPECT_EQ(loc->class_names, nullptr);
        EXPECT_EQ(loc->case_pairs, nullptr);
        EXPECT_EQ(loc->upper_map, nullptr);
        EXPECT_EQ(loc->lower_map, nullptr);
        EXPECT_EQ(loc->class_table, nullptr);
        break;
    case GL_COLLATE:
        EXPECT_TRUE(empty_table(loc->coll_table));
        EXPECT_EQ(loc->level_count, 0);
        EXPECT_EQ(loc->element_count, 0);
        EXPECT_EQ(loc->expansion_count, 0);
        EXPECT_EQ(loc->plain_coll, 0);
        EXPECT_EQ(loc->coll_kind, 0);
        // Every level is checked, although level_count is 0, so that no pointer is left behind in
        // an unused level.
        for (int l = 0; l < GL_MAX_LEVELS; l++) {
            EXPECT_EQ(loc->byte_expansions[l], nullptr);
            EXPECT_EQ(loc->weights[l], nullptr);
        }
        EXPECT_EQ(loc->elements, nullptr);
        EXPECT_EQ(loc->expansions, nullptr);
        EXPECT_EQ(loc->element_start, nullptr);
        EXPECT_EQ(loc->ignore_list, nullptr);
        EXPECT_EQ(loc->equiv_list, nullptr);
        EXPECT_EQ(loc->icu_coll, 0);
        break;
    case GL_NUMERIC:
        EXPECT_EQ(t.decimal_point, nullptr);
        EXPECT_EQ(t.wdecimal_point, nullptr);
        EXPECT_EQ(t.thousands_sep, nullptr);
        EXPECT_EQ(t.num_positive_sign, nullptr);
        EXPECT_EQ(t.num_negative_sign, nullptr);
        for (int32_t g : t.grouping)
            EXPECT_EQ(g, 0);
        // The localeconv members are separate pointers from the category texts above, so both sets
        // have to be null.
        EXPECT_EQ(lc.decimal_point, nullptr);
        EXPECT_EQ(lc.wdecimal_point, nullptr);
        EXPECT_EQ(lc.grouping, nullptr);
        EXPECT_EQ(lc.num_negative_sign, nullptr);
        break;
    case GL_MONETARY:
        EXPECT_EQ(t.int_curr_symbol, nullptr);
        EXPECT_EQ(t.currency_symbol, nullptr);
        EXPECT_EQ(t.mon_decimal_point, nullptr);
        EXPECT_EQ(t.mon_thousands_sep, nullptr);
        EXPECT_EQ(t.positive_sign, nullptr);
        EXPECT_EQ(t.negative_sign, nullptr);
        for (int32_t g : t.mon_grouping)
            EXPECT_EQ(g, 0);
        // 2147483647, the largest int32_t, stands for a number that is not available. Building the
        // localeconv record turns it into the byte 127, as the int_frac_digits check in the lconv
        // test shows.
        for (int32_t n : t.mon_numbers)
            EXPECT_EQ(n, 2147483647);
        EXPECT_EQ(lc.currency_symbol, nullptr);
        EXPECT_EQ(lc.mon_grouping, nullptr);
        EXPECT_EQ(lc.negative_sign, nullptr);
        break;
    case GL_TIME: {
        const GlTimePart &tp = loc->time;
        EXPECT_EQ(tp.calendar, 0);
        for (int d = 0; d < 7; d++)
            EXPECT_TRUE(tp.day[d] == nullptr && tp.wabday[d] == nullptr);
        // Pointers and counts must be empty together: a count left above 0 beside a null list
        // would send a loop over the names through a null pointer.
        EXPECT_TRUE(tp.mon == nullptr && tp.abmon == nullptr && tp.mon_count == 0 &&
                    tp.abmon_count == 0);
        EXPECT_TRUE(tp.am == nullptr && tp.wpm == nullptr);
        EXPECT_TRUE(tp.alt_digits == nullptr && tp.alt_digit_count == 0);
        for (GlKeyNode *tree : tp.trees)
            EXPECT_EQ(tree, nullptr);
        for (char *f : tp.formats)
            EXPECT_EQ(f, nullptr);
        EXPECT_TRUE(tp.era_texts == nullptr && tp.eras == nullptr && tp.era_count == 0);
        EXPECT_TRUE(tp.era_joined == nullptr && tp.alt_joined == nullptr);
        break;
    }
    case GL_MESSAGES:
        for (const GlMsgText &m : t.messages)
            EXPECT_TRUE(m.text == nullptr && m.wtext == nullptr);
        break;
    }
}

TEST(GlLocale, NullContextHasEveryCategoryEmpty)
{
    Ctx ctx = null_context();
    GlLocale *loc = ctx.get();
    EXPECT_EQ(loc->error_cell, 0);
    // 1.0 is the null value of both factors. The full context uses 2.0 and 3.0, so the copy test
    // can see that they were carried over.
    EXPECT_EQ(loc->case_factor, 1.0);
    EXPECT_EQ(loc->coll_factor, 1.0);
    EXPECT_EQ(loc->single_byte, 0);
    EXPECT_EQ(loc->code_order, 0);
    EXPECT_EQ(loc->icu.switched_off, 0);
    /* Strings convert as multibyte until a load finishes the context. */
    EXPECT_EQ(loc->mbstowcs, _gl_im_mbstowcs);
    EXPECT_EQ(loc->mbfstowcfs, _qrv_gl_im_mbfstowcfs);
    for (int32_t c = GL_CTYPE; c <= GL_MESSAGES; c++)
        expect_null_category(loc, c);
    /* The localeconv number bytes are clear, not 127. */
    EXPECT_EQ(loc->lconv.frac_digits, 0);
    // A null answer is a normal result for some items of an empty context, while others give an
    // empty string. Neither sets an error, which the last check of error_cell confirms.
    EXPECT_EQ(gl_nl_langinfo(loc, 55), nullptr);
    EXPECT_EQ(gl_nl_langinfo(loc, 73), nullptr);
    EXPECT_STREQ(gl_nl_langinfo(loc, 60), "");
    EXPECT_EQ(loc->error_cell, 0);
}

// Stands in for calloc and fails whatever the size, so the first allocation made through the hook
// already reports no memory.
void *no_calloc(size_t, size_t)
{
    return nullptr;
}

TEST(GlLocale, NoMemoryGivesTheStaticContextWithItsReason)
{
    HookGuard hooks;
    int32_t cell = 0;
    /* A conversion on the static context leaves another number in its cell;
    ** the next failed creation hands it out with its own reason again. */
    gl_full_mbtowc(GL_STATIC_NOMEM, nullptr, "a", 1);
    // The hook is stored under a generic function pointer type, hence the cast. The function must
    // keep calloc's parameters and result, because it is called as such.
    ASSERT_EQ(gl_setextfunc(&cell, GL_EXT_CALLOC, reinterpret_cast<gl_extfunc_t>(no_calloc)), 0);
    GlLocale *loc = nullptr;
    // Creation fails with -1 and still stores a usable pointer, so a caller has to test the return
    // value and not whether the pointer is null.
    EXPECT_EQ(gl_create_null_locale_4(&loc), -1);
    EXPECT_EQ(loc, GL_STATIC_NOMEM);
    EXPECT_EQ(loc->error_cell, GL_ENOMEM);
    EXPECT_EQ(GL_STATIC_NOFILE->error_cell, GL_ENOFILE);
    EXPECT_EQ(gl_is_static_locale(loc), 1);

    /* Neither free call, nor a copy into them, touches the static contexts. */
    gl_free_locale(GL_STATIC_NOMEM);
    gl_free_nonshared_loc(GL_STATIC_NOFILE);
    gl_free_locale(nullptr);
    gl_free_nonshared_loc(nullptr);
    // The failing allocator has to go before full_context below, which needs a real context and
    // not the static one.
    gl_setextfunc(&cell, GL_EXT_CALLOC, nullptr);
    Ctx src = glfix::full_context();
    EXPECT_EQ(gl_copy_cat(GL_STATIC_NOFILE, src.get(), GL_ALL), -1);
    // The refused copy must leave the cell at its fixed reason and not write a reason of its own
    // there.
    EXPECT_EQ(GL_STATIC_NOFILE->error_cell, GL_ENOFILE);
    // A static context has no tables at all, unlike a null context, whose ctype points to an empty
    // table.
    EXPECT_EQ(GL_STATIC_NOFILE->ctype, nullptr);
    EXPECT_STREQ(GL_STATIC_NOFILE->spec[0], "");
    /* Queries find null texts and empty lists. */
    EXPECT_EQ(gl_nl_langinfo(GL_STATIC_NOFILE, 1), nullptr);
    EXPECT_EQ(gl_nl_langinfo(GL_STATIC_NOFILE, 0), nullptr);
}

TEST(GlLocale, FreedAndNulledCategoryEqualsANewNullOne)
{
    Ctx ctx = glfix::full_context();
    GlLocale *loc = ctx.get();
    for (int32_t c = GL_CTYPE; c <= GL_MESSAGES; c++) {
        // Freeing comes first because the null values overwrite the category's pointers; the data
        // behind them must be released by then. Categories later in the loop are still loaded at
        // this point, so each one is handled beside full neighbours.
        gl_free_category(loc, c);
        gl_make_null_category(loc, c);
        expect_null_category(loc, c);
    }
    EXPECT_EQ(loc->error_cell, 0);
}

TEST(GlLocale, FreeCategoryEmptiesNamesAndLconvMembers)
{
    Ctx ctx = glfix::full_context();
    GlLocale *loc = ctx.get();
    // Makes sure there is a member to lose; otherwise the null check after the free would pass
    // without proving anything.
    ASSERT_NE(loc->lconv.decimal_point, nullptr);
    EXPECT_EQ(gl_free_category(loc, GL_NUMERIC), loc);
    EXPECT_STREQ(loc->cs_name[GL_NUMERIC - 2], "");
    EXPECT_STREQ(loc->spec[GL_NUMERIC - 2], "");
    EXPECT_EQ(loc->lconv.decimal_point, nullptr);
    EXPECT_EQ(loc->lconv.grouping, nullptr);
    /* Monetary members stay with the monetary category. */
    EXPECT_STREQ(loc->lconv.currency_symbol, "E");
    gl_free_category(loc, GL_TIME);
    EXPECT_EQ(loc->time.eras, nullptr);
    EXPECT_EQ(loc->time.trees[GL_TREE_MON], nullptr);
    /* Out of range: nothing happens. */
    EXPECT_EQ(gl_free_category(loc, 8), loc);
    EXPECT_EQ(gl_make_null_category(loc, 1), loc);
}

TEST(GlLocale, LconvIsBuiltFromTheCategoryValues)
{
    Ctx ctx = glfix::full_context();
    GlLocale *loc = ctx.get();
    // The record lies inside the context, so the pointer stays the same across rebuilds and is
    // valid only as long as the context is.
    GlLconv *lc = gl_localeconv(loc);
    ASSERT_EQ(lc, &loc->lconv);
    EXPECT_STREQ(lc->decimal_point, ",");
    EXPECT_EQ(glfix::str(lc->wdecimal_point), ",");
    EXPECT_NE(lc->decimal_point, loc->texts.decimal_point); /* its own copy */
    // A zero byte ends the list, so building a std::string from it gives exactly the group sizes:
    // two groups of 3 here, one for mon_grouping.
    EXPECT_EQ(std::string(lc->grouping), "\x03\x03");
    EXPECT_EQ(std::string(lc->mon_grouping), "\x03");
    EXPECT_STREQ(lc->int_curr_symbol, "EUR ");
    EXPECT_STREQ(lc->positive_sign, "");
    EXPECT_EQ(glfix::str(lc->wnegative_sign), "-");
    EXPECT_STREQ(lc->num_positive_sign, "+");
    EXPECT_EQ(lc->int_frac_digits, 2);
    EXPECT_EQ(lc->p_sep_by_space, 1);
    EXPECT_EQ(lc->p_sign_posn, 127);                        /* not available */
    EXPECT_EQ(static_cast<uint8_t>(lc->n_sign_posn), 0xFF); /* -1 keeps its low byte */

    /* Setting the monetary category again: same record, new values. A text
    ** of 300 bytes stays in the category but gives no member. */
    gl_free_category(loc, GL_MONETARY);
    gl_make_null_category(loc, GL_MONETARY);
    loc->texts.currency_symbol = glfix::text(std::string(300, '$'));
    loc->texts.int_curr_symbol = glfix::text("USD ");
    loc->texts.mon_grouping[0] = 16; /* more than the list holds: no member */
    loc->texts.mon_numbers[GL_MON_FRAC_DIGITS] = 3;
    // Rebuilds the monetary members from the values set above. frac_digits becomes 3, and
    // int_frac_digits goes from its earlier 2 to 127 because its number is back at the null value.
    _gl_lconv_monetary(loc);
    EXPECT_EQ(gl_localeconv(loc), lc);
    EXPECT_EQ(lc->currency_symbol, nullptr);
    EXPECT_EQ(lc->wcurrency_symbol, nullptr);
    EXPECT_STREQ(lc->int_curr_symbol, "USD ");
    EXPECT_EQ(lc->mon_grouping, nullptr);
    EXPECT_EQ(lc->frac_digits, 3);
    EXPECT_EQ(lc->int_frac_digits, 127);
    EXPECT_EQ(gl_localeconv(nullptr), nullptr);
}

TEST(GlLocale, CopyOfAllCategoriesSharesTheSourceData)
{
    // The source is declared before the copy, so on an early return from a failed ASSERT the copy
    // is destroyed first and its borrowed pointers do not outlive their owner.
    Ctx src = glfix::full_context();
    Ctx dst = null_context();
    GlLocale *s = src.get();
    GlLocale *d = dst.get();
    ASSERT_EQ(gl_copy_cat(d, s, GL_ALL), 0);
    // Equal pointers, not just equal contents, show that the data is shared and not duplicated.
    EXPECT_EQ(d->ctype, s->ctype);
    EXPECT_EQ(d->case_table, s->case_table);
    EXPECT_EQ(d->class_names, s->class_names);
    EXPECT_EQ(d->case_factor, 2.0);
    EXPECT_EQ(d->coll_table, s->coll_table);
    EXPECT_EQ(d->weights[1], s->weights[1]);
    EXPECT_EQ(d->equiv_list, s->equiv_list);
    EXPECT_EQ(d->coll_kind, 1);
    EXPECT_EQ(d->coll_factor, 3.0);
    EXPECT_EQ(d->texts.decimal_point, s->texts.decimal_point);
    EXPECT_EQ(d->texts.messages[3].text, s->texts.messages[3].text);
    EXPECT_EQ(d->time.trees[GL_TREE_MON], s->time.trees[GL_TREE_MON]);
    EXPECT_EQ(d->time.mon, s->time.mon);
    /* Its own localeconv members, equal to the source's. */
    EXPECT_NE(d->lconv.decimal_point, s->lconv.decimal_point);
    EXPECT_STREQ(d->lconv.decimal_point, ",");
    EXPECT_EQ(std::string(d->lconv.grouping), "\x03\x03");
    EXPECT_EQ(d->lconv.p_sign_posn, 127);
    /* The parsed eras stay with the source: the copy has no eras. */
    EXPECT_EQ(d->time.eras, nullptr);
    EXPECT_EQ(d->time.era_count, 0);
    for (int c = 0; c < GL_NCATEGORIES; c++) {
        EXPECT_STREQ(d->cs_name[c], "8859-1");
        EXPECT_STREQ(d->spec[c], "full.lco");
        EXPECT_EQ(d->wspec[c][0], static_cast<gl_wchar_t>('f'));
        // Marks each category as another context's data, which tells the free calls to leave it
        // alone.
        EXPECT_EQ(d->borrowed[c], 1);
    }
    EXPECT_STREQ(gl_nl_langinfo(d, 15), "January");

    /* The copy goes first; then the source frees everything once. */
    gl_free_nonshared_loc(dst.release());
    EXPECT_STREQ(gl_nl_langinfo(s, 15), "January");
}

TEST(GlLocale, CopyFreedWithTheOrdinaryFreeLeavesTheSourceAlone)
{
    Ctx src = glfix::full_context();
    Ctx dst = null_context();
    ASSERT_EQ(gl_copy_cat(dst.get(), src.get(), GL_TIME), 0);
    ASSERT_EQ(gl_copy_cat(dst.get(), src.get(), GL_NUMERIC), 0);
    /* Setting a copied category again drops only the borrowed pointers. */
    gl_free_category(dst.get(), GL_NUMERIC);
    gl_make_null_category(dst.get(), GL_NUMERIC);
    EXPECT_STREQ(src->texts.decimal_point, ",");
    // Frees the copy now, while the source is still in use, so the reads below would hit freed
    // memory if borrowed data had been released with it. LC_TIME is still borrowed at this point
    // and LC_NUMERIC no longer is.
    dst.reset();
    EXPECT_STREQ(gl_nl_langinfo(src.get(), 56), ".");
    EXPECT_STREQ(gl_nl_langinfo(src.get(), 26), "December");
    EXPECT_STREQ(src->time.eras[1]->name, "Showa");
}

TEST(GlLocale, CopyOfOneCategoryFreesTheDestinationsOwnOthers)
{
    Ctx src = glfix::full_context();
    // Held as a plain pointer because gl_free_nonshared_loc frees it at the end; an owning Ctx
    // would free it again.
    GlLocale *dst = nullptr;
    ASSERT_EQ(gl_create_null_locale_4(&dst), 0);
    ASSERT_EQ(gl_copy_cat(dst, src.get(), GL_MESSAGES), 0);
    EXPECT_STREQ(gl_nl_langinfo(dst, 71), "message 1");
    // Only the copied category is borrowed, so this context mixes shared data with its own.
    EXPECT_EQ(dst->borrowed[GL_CTYPE - 2], 0);
    /* Its own null tables go with it (the leak check would tell). */
    gl_free_nonshared_loc(dst);
}

TEST(GlLocale, CopyRefusalsChangeNothing)
{
    Ctx src = glfix::full_context();
    Ctx dst = glfix::ctype_context(glfix::euc_table(), "euc");
    GlLocale *d = dst.get();
    // Kept to show that the refused copy neither replaced nor dropped the destination's own table.
    MbTable *own = d->ctype;
    /* Destination category already loaded. */
    EXPECT_EQ(gl_copy_cat(d, src.get(), GL_CTYPE), -1);
    EXPECT_EQ(d->error_cell, GL_ELOADED);
    EXPECT_EQ(d->ctype, own);
    /* All six: stops at the loaded LC_CTYPE before touching any other. */
    d->error_cell = 0;
    EXPECT_EQ(gl_copy_cat(d, src.get(), GL_ALL), -1);
    EXPECT_EQ(d->error_cell, GL_ELOADED);
    EXPECT_EQ(d->texts.decimal_point, nullptr);
    EXPECT_STREQ(d->spec[GL_NUMERIC - 2], "");

    /* Source category not loaded (a spec but no code set counts as not). */
    Ctx empty = null_context();
    d->error_cell = 0;
    EXPECT_EQ(gl_copy_cat(d, empty.get(), GL_TIME), -1);
    EXPECT_EQ(d->error_cell, GL_ENOTLOADED);
    // Fills in only the spec; cs_name stays empty, and that is what makes the category count as
    // not loaded.
    snprintf(empty->spec[GL_TIME - 2], GL_SPEC_SLOT, "x.lco");
    EXPECT_EQ(gl_copy_cat(d, empty.get(), GL_TIME), -1);
    EXPECT_EQ(d->error_cell, GL_ENOTLOADED);
    EXPECT_EQ(gl_copy_cat(d, nullptr, GL_TIME), -1);
    EXPECT_EQ(d->error_cell, GL_ENOTLOADED);

    d->error_cell = 0;
    // 8 is one past the last category, and 0 below is refused as well.
    EXPECT_EQ(gl_copy_cat(d, src.get(), 8), -1);
    EXPECT_EQ(d->error_cell, GL_ERANGE);
    EXPECT_EQ(gl_copy_cat(d, src.get(), 0), -1);
    // Without a destination there is no cell for the reason, so only the -1 reports it. The
    // source's cell must stay 0, since it is never used to report a refusal.
    EXPECT_EQ(gl_copy_cat(nullptr, src.get(), GL_TIME), -1);
    EXPECT_EQ(src->error_cell, 0);
}

TEST(GlLocale, WideNamesAreZeroExtendedBytes)
{
    Ctx ctx = null_context();
    GlLocale *loc = ctx.get();
    // The byte A4 sits at index 5, after the five characters of "8859-". Where char is signed it
    // is negative, and widening it with its sign would give 0xFFFFFFA4 instead of 0xA4.
    snprintf(loc->cs_name[3], GL_CS_SLOT, "%s", "8859-\xA4");
    // 31 digits and the x fill indexes 0 to 31, so the terminator belongs at index 32 in both the
    // narrow and the wide name.
    snprintf(loc->spec[5], GL_SPEC_SLOT, "%s", "0123456789012345678901234567890x"); /* 32 */
    loc->wspec[2][5] = 77; /* stale: cleared behind the terminator */
    // One call widens the names of all categories, so the untouched spec in slot 2 is processed
    // too and its wide form is cleared.
    gl_widen_names(loc);
    EXPECT_EQ(loc->wcs_name[3][5], 0xA4u);
    EXPECT_EQ(loc->wcs_name[3][6], 0u);
    EXPECT_EQ(loc->wspec[5][31], static_cast<gl_wchar_t>('x'));
    EXPECT_EQ(loc->wspec[5][32], 0u);
    EXPECT_EQ(loc->wspec[2][5], 0u);
}

} // namespace
