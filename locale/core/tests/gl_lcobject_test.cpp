/* Tests of loading locale objects: every shipped object loads whole and
** category by category with the values its generator wrote; the header
** and section rules; code-set agreement of categories; the finishing step's
** flags, byte maps and methods. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "locale/core/gl_keytree.h"
#include "locale/core/gl_lcobject.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_registry.h"
#include "locale/core/tests/gl_lcobject_util.h"

namespace
{

using namespace gllc;

// One row of expectations per object file. The row drives both parameterized tests, so a new
// shipped object needs only a new row in SHIPPED, not new test code.
struct Shipped {
    const char *file;
    // Code-set name expected in the cs_name slot of every category, compared as a string.
    const char *cs;
    // Number the registry must return for that name; LoadsWhole looks it up from the loaded
    // context, not from the cs field.
    uint16_t cs_num;
    // Besides being compared, this picks the branch of expect_loaded: 1 requires the byte tables
    // and single-byte converters, 0 requires that the class table and upper map are absent.
    int32_t single_byte;
    // 1 for the objects that carry ordinary weight tables, 2 for the Thai object, which has no
    // levels and uses its own comparison methods.
    int32_t coll_kind;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// Shipped. Without it a failing parameter would be printed as raw bytes instead of a file name.
void PrintTo(const Shipped &s, std::ostream *os)
{
    *os << s.file;
}

// default.lco carries the same expectations as en_us/04e4.lco. The Thai row is the only one that
// is single-byte and yet not of collation kind 1, so neither column can be derived from the other.
const Shipped SHIPPED[] = {
    {"en_us/0333.lco", "8859-1", 819, 1, 1},  {"en_us/04e4.lco", "cp1252", 1252, 1, 1},
    {"default.lco", "cp1252", 1252, 1, 1},    {"en_us/e01c.lco", "utf8", 57372, 0, 1},
    {"ja_jp/03a4.lco", "sjis-s", 932, 0, 1},  {"ja_jp/e007.lco", "ujis", 57351, 0, 1},
    {"th_th/e01d.lco", "thai620", 57373, 1, 2},
};

// Holds no state: each test loads its own contexts, so no test depends on what another one
// changed.
class ShippedObject : public ::testing::TestWithParam<Shipped>
{
};

/* What every loaded context of a shipped object holds. */
void expect_loaded(const GlLocale *loc, const Shipped &s)
{
    // Every category carries its own copy of the code-set name, and a load must fill them all. The
    // category number is streamed so that a failure tells which slot is wrong.
    for (int c = 0; c < GL_NCATEGORIES; c++) EXPECT_STREQ(loc->cs_name[c], s.cs) << c;
    EXPECT_EQ(loc->single_byte, s.single_byte);
    EXPECT_EQ(loc->coll_kind, s.coll_kind);
    EXPECT_NE(loc->coll, nullptr);
    EXPECT_NE(loc->fcoll, nullptr);
    EXPECT_NE(loc->xfrm, nullptr);
    if (s.single_byte) {
        EXPECT_EQ(loc->mbstowcs, _gl_is_mbstowcs);
        EXPECT_EQ(loc->mbfstowcfs, _qrv_gl_is_mbfstowcfs);
        // A fatal assertion in a helper returns from the helper only; the calling test goes on.
        // These guards therefore protect the indexing just below, not the code after the call.
        ASSERT_NE(loc->class_table, nullptr);
        ASSERT_NE(loc->upper_map, nullptr);
        ASSERT_NE(loc->lower_map, nullptr);
        // The byte table is a flattened copy of the ctype tree, so both ways of looking up a
        // character must give the same class bits. The cast keeps bytes above 0x7F from becoming
        // negative indexes where char is signed.
        EXPECT_EQ(loc->class_table[static_cast<uint8_t>('A')], value_of(loc->ctype, "A"));
        EXPECT_EQ(loc->upper_map[static_cast<uint8_t>('q')], 'Q');
        EXPECT_EQ(loc->lower_map[static_cast<uint8_t>('Q')], 'q');
    } else {
        // Multibyte contexts get the general converter and no byte-indexed tables, since one byte
        // does not identify a character there. Callers have to expect null pointers.
        EXPECT_EQ(loc->mbstowcs, _gl_im_mbstowcs);
        EXPECT_EQ(loc->class_table, nullptr);
        EXPECT_EQ(loc->upper_map, nullptr);
    }
    /* ASCII classes are the same in every shipped code set. */
    EXPECT_EQ(value_of(loc->ctype, "A") & 0x7FF, 0x385);
    // The mask 0x7FF keeps the low eleven bits. Bit 0x800 is left out because an object may define
    // a class of its own there, as the UTF-8 one does with full_width.
    EXPECT_EQ(value_of(loc->ctype, "z") & 0x7FF, 0x186);
    EXPECT_EQ(value_of(loc->ctype, "7") & 0x7FF, 0x388);
    // The case table yields an index into case_pairs, and 0 means the character has no pair. Hence
    // the check for a positive index before it is used.
    int32_t a = value_of(loc->case_table, "a");
    ASSERT_GT(a, 0);
    EXPECT_EQ(loc->case_pairs[a].upper, static_cast<gl_wchar_t>('A'));
    EXPECT_EQ(loc->case_pairs[a].lower, static_cast<gl_wchar_t>('a'));
    // Both letters of a pair lead to the same entry, so one lookup serves conversion in either
    // direction.
    EXPECT_EQ(value_of(loc->case_table, "A"), a);

    /* Texts and their twins. */
    EXPECT_EQ(text_of(loc->texts.decimal_point), ".");
    EXPECT_EQ(wide_of(loc->texts.wdecimal_point), ascii_wide("."));
    // lconv offers the same text as a plain C string, while texts.decimal_point is read through
    // text_of.
    EXPECT_STREQ(loc->lconv.decimal_point, ".");
    EXPECT_EQ(loc->time.calendar, 1);
    EXPECT_EQ(loc->time.mon_count, 12);
    EXPECT_EQ(loc->time.abmon_count, 12);
    // Only the wide twins are checked here, for presence alone; their contents depend on the
    // language and are compared in the tests of single objects.
    for (int i = 0; i < 12; i++) {
        EXPECT_NE(loc->time.wmon[i], nullptr);
        EXPECT_NE(loc->time.wabmon[i], nullptr);
    }
    for (int i = 0; i < 7; i++) {
        EXPECT_NE(loc->time.wday[i], nullptr);
        EXPECT_NE(loc->time.wabday[i], nullptr);
    }
    EXPECT_NE(loc->time.trees[GL_TREE_MON], nullptr);
    EXPECT_NE(loc->time.trees[GL_TREE_ABDAY], nullptr);
    EXPECT_NE(loc->time.trees[GL_TREE_AMPM], nullptr);
    EXPECT_NE(loc->time.wformats[GL_FMT_D], nullptr);
    for (const GlMsgText &m : loc->texts.messages) EXPECT_NE(m.wtext, nullptr);
    EXPECT_EQ(text_of(loc->texts.messages[2].text).empty(), false);
}

// The whole load must succeed in both stages, reading and finishing, and leave the error cell at 0
// before any content is looked at.
TEST_P(ShippedObject, LoadsWhole)
{
    const Shipped &s = GetParam();
    Loaded l = load_whole(shipped(s.file));
    ASSERT_EQ(l.read, 0) << "error " << l.error;
    EXPECT_EQ(l.finish, 0);
    EXPECT_EQ(l.error, 0);
    expect_loaded(l.ctx.get(), s);
    // The registry lookup reports into a cell of its own, so it cannot disturb the context's error
    // cell.
    int32_t cell = 0;
    EXPECT_EQ(gl_cs_name2cs_num(&cell, l.ctx->cs_name[0], nullptr), s.cs_num);
}

// Loading one category at a time must end in the same state as one pass over the file. The first
// half checks the absolute expectations, the second compares the two contexts field by field.
TEST_P(ShippedObject, LoadsCategoryByCategoryAsWhole)
{
    const Shipped &s = GetParam();
    std::string text = shipped(s.file);
    Loaded parts = load_by_category(text);
    ASSERT_EQ(parts.read, 0) << "error " << parts.error;
    EXPECT_EQ(parts.finish, 0);
    EXPECT_EQ(parts.error, 0);
    expect_loaded(parts.ctx.get(), s);

    Loaded whole = load_whole(text);
    ASSERT_EQ(whole.read, 0);
    const GlLocale *a = whole.ctx.get();
    const GlLocale *b = parts.ctx.get();
    EXPECT_EQ(a->case_factor, b->case_factor);
    EXPECT_EQ(a->coll_factor, b->coll_factor);
    EXPECT_EQ(a->class_count, b->class_count);
    EXPECT_EQ(a->level_count, b->level_count);
    EXPECT_EQ(a->last_position, b->last_position);
    EXPECT_EQ(a->expansion_count, b->expansion_count);
    EXPECT_EQ(a->largest_weight, b->largest_weight);
    EXPECT_EQ(a->coll, b->coll);
    // Positions run from 0 to last_position, hence the + 1, and a weight takes two bytes: last
    // position 255 gives 256 * 2 = 512 bytes per level. For the Thai object level_count is 0, so
    // its null weight pointers are not touched.
    for (int l = 0; l < a->level_count; l++)
        EXPECT_EQ(memcmp(a->weights[l], b->weights[l], (static_cast<size_t>(a->last_position) + 1) * 2), 0);
    // Only single-byte contexts have this table. Its 512 bytes are 256 entries of 16 bits, one for
    // each byte value.
    if (a->class_table != nullptr) {
        EXPECT_EQ(memcmp(a->class_table, b->class_table, 512), 0);
    }
    EXPECT_EQ(text_of(a->texts.currency_symbol), text_of(b->texts.currency_symbol));
    EXPECT_EQ(text_of(a->time.mon[11]), text_of(b->time.mon[11]));
    EXPECT_EQ(wide_of(a->time.wmon[11]), wide_of(b->time.wmon[11]));
    EXPECT_EQ(a->time.era_count, b->time.era_count);
    EXPECT_EQ(a->time.alt_digit_count, b->time.alt_digit_count);
    EXPECT_EQ(text_of(a->time.era_joined), text_of(b->time.era_joined));
    EXPECT_EQ(text_of(a->texts.messages[3].text), text_of(b->texts.messages[3].text));
    EXPECT_EQ(a->lconv.frac_digits, b->lconv.frac_digits);
}

INSTANTIATE_TEST_SUITE_P(LcObject, ShippedObject, ::testing::ValuesIn(SHIPPED));

// Spot checks of one object in depth. The expected values mirror the object's source data, so
// regenerating the object with other data means changing them here too.
TEST(LcObject, EnglishInLatin1HoldsWhatWasWritten)
{
    Loaded l = load_whole(shipped("en_us/0333.lco"));
    ASSERT_EQ(l.read, 0);
    GlLocale *loc = l.ctx.get();
    /* Classes, also through the byte class table. */
    EXPECT_EQ(loc->class_table[(uint8_t)' '], 0x510);
    EXPECT_EQ(loc->class_table[(uint8_t)'\t'], 0x430);
    EXPECT_EQ(loc->class_table[0xE9], 0x186); /* e acute */
    EXPECT_EQ(loc->class_table[0xD7] & 0x4, 0);  /* multiplication sign */
    // No classes beyond the built-in ones are defined, in contrast to the UTF-8 object, which
    // names one.
    EXPECT_EQ(loc->class_count, 0);
    /* Case pairs beyond ASCII. */
    int32_t e = value_of(loc->case_table, "\xE9");
    ASSERT_GT(e, 0);
    EXPECT_EQ(loc->case_pairs[e].upper, 0xC9u);
    EXPECT_EQ(loc->case_pairs[e].lower, 0xE9u);
    // The multiplication sign has no case pair, which shows as index 0; the byte maps below must
    // then map it to itself.
    EXPECT_EQ(value_of(loc->case_table, "\xD7"), 0);
    /* The byte case maps follow the case pairs. */
    EXPECT_EQ(loc->upper_map[0xE9], 0xC9);
    EXPECT_EQ(loc->lower_map[0xC9], 0xE9);
    EXPECT_EQ(loc->upper_map[0xD7], 0xD7);
    EXPECT_EQ(loc->upper_map[0xFF], 0xFF); /* y diaeresis has no capital in this code set */
    EXPECT_EQ(loc->case_factor, 1.0);
    /* Numbers and money. */
    EXPECT_EQ(text_of(loc->texts.thousands_sep), ",");
    // The stored grouping starts with its count: {1, 3} is one group of three digits. The lconv
    // form drops the count and becomes the C string "\x03".
    EXPECT_EQ(loc->texts.grouping[0], 1);
    EXPECT_EQ(loc->texts.grouping[1], 3);
    EXPECT_EQ(std::string(loc->lconv.grouping), "\x03");
    // The fourth character, a space, is part of the text: it separates the international symbol
    // from the amount and must survive loading.
    EXPECT_EQ(text_of(loc->texts.int_curr_symbol), "USD ");
    EXPECT_EQ(text_of(loc->texts.currency_symbol), "$");
    EXPECT_EQ(text_of(loc->texts.positive_sign), "");
    EXPECT_STREQ(loc->lconv.currency_symbol, "$");
    EXPECT_EQ(loc->lconv.frac_digits, 2);
    EXPECT_EQ(loc->lconv.p_cs_precedes, 1);
    EXPECT_EQ(wide_of(loc->lconv.wint_curr_symbol), ascii_wide("USD "));
    /* Time. */
    EXPECT_EQ(text_of(loc->time.abday[0]), "Sun");
    EXPECT_EQ(text_of(loc->time.day[6]), "Saturday");
    EXPECT_EQ(text_of(loc->time.mon[0]), "January");
    EXPECT_EQ(text_of(loc->time.abmon[11]), "Dec");
    EXPECT_EQ(text_of(loc->time.formats[GL_FMT_D]), "%m/%d/%Y");
    EXPECT_EQ(text_of(loc->time.am), "AM");
    // With no eras the pointers stay null, so readers must test the count or the pointer before
    // using either list.
    EXPECT_EQ(loc->time.era_count, 0);
    EXPECT_EQ(loc->time.eras, nullptr);
    EXPECT_EQ(loc->time.era_joined, nullptr);
    EXPECT_EQ(loc->time.alt_joined, nullptr);
    // The matcher reads up to a terminating 0, which ascii_wide does not supply. The input is in
    // capitals to show that month names match regardless of case.
    std::vector<gl_wchar_t> march = ascii_wide("MARCH 3");
    march.push_back(0);
    int32_t len = 0, value = -1;
    ASSERT_EQ(gl_wkeytree_match(loc, loc->time.trees[GL_TREE_MON], march.data(), &len, &value), 0);
    // Keyword values are indexes from 0, so March is 2. The length 5 covers "MARCH" only; the
    // space and the digit remain for the caller.
    EXPECT_EQ(value, 2);
    EXPECT_EQ(len, 5);
    /* Messages in file order. */
    EXPECT_EQ(text_of(loc->texts.messages[0].text), "^[yY]");
    EXPECT_EQ(text_of(loc->texts.messages[3].text), "no");
    /* Collation: four forward levels, expansions, no elements. */
    EXPECT_EQ(loc->level_count, 4);
    EXPECT_EQ(loc->last_position, 255);
    EXPECT_EQ(loc->element_count, 0);
    ASSERT_GT(loc->expansion_count, 0);
    // Expansions without elements, and all levels forward, select the expansion methods. An
    // element would select the exp_elem pair, and a backward level the general one.
    EXPECT_EQ(loc->coll, _gl_is_mbscoll_exp);
    EXPECT_EQ(loc->fcoll, _qrv_gl_is_mbfscoll_exp);
    EXPECT_EQ(loc->xfrm, gl_full_mbsxfrm);
    EXPECT_EQ(loc->code_order, 0);
    EXPECT_EQ(loc->ignore_list, nullptr);
    EXPECT_EQ(loc->equiv_list, nullptr);
    EXPECT_EQ(loc->element_start, nullptr);
    /* Sharp s weighs as "ss" at the first level. */
    const GlCollExpansion *sharp = loc->byte_expansions[0][0xDF];
    // The entry is null for bytes without an expansion, as 's' shows below, so it has to be
    // checked before count and chars are read.
    ASSERT_NE(sharp, nullptr);
    ASSERT_EQ(sharp->count, 2);
    EXPECT_EQ(sharp->chars[0], static_cast<gl_wchar_t>('s'));
    EXPECT_EQ(loc->byte_expansions[0][static_cast<uint8_t>('s')], nullptr);
    // Expansion tables are kept per level: sharp s expands at the first level but has a weight of
    // its own at the fourth. Index 4 lies past the four levels and has no table at all.
    EXPECT_EQ(loc->byte_expansions[3][0xDF], nullptr);
    EXPECT_EQ(loc->byte_expansions[4], nullptr);
    // One byte may turn into two characters, so the factor cannot be less than 2.
    EXPECT_GE(loc->coll_factor, 2.0);
}

// The multibyte counterpart of the test above, with characters of one to three bytes looked up,
// converted and encoded.
TEST(LcObject, EnglishInUtf8HoldsWhatWasWritten)
{
    Loaded l = load_whole(shipped("en_us/e01c.lco"));
    ASSERT_EQ(l.read, 0);
    GlLocale *loc = l.ctx.get();
    // The longest key in the ctype table is four bytes, the longest UTF-8 form.
    EXPECT_EQ(mbt_max_key(loc->ctype), 4);
    EXPECT_EQ(loc->case_factor, 1.5);
    ASSERT_EQ(loc->class_count, 1);
    EXPECT_EQ(loc->class_names[0].number, 0);
    EXPECT_STREQ(loc->class_names[0].name, "full_width");
    EXPECT_EQ(value_of(loc->ctype, "\xC3\xA9") & 0x7FF, 0x186);
    EXPECT_NE(value_of(loc->ctype, "\xE4\xB8\x80") & 0x800, 0); /* an ideograph is full width */
    int32_t e = value_of(loc->case_table, "\xC3\xA9");
    ASSERT_GT(e, 0);
    // Wide characters here are the character's bytes packed together, not Unicode code points:
    // capital E acute is the bytes C3 89 and so 0xC389, not 0xC9.
    EXPECT_EQ(loc->case_pairs[e].upper, 0xC389u);
    EXPECT_EQ(text_of(loc->texts.currency_symbol), "$");
    EXPECT_EQ(wide_of(loc->time.wmon[4]), ascii_wide("May"));
    EXPECT_EQ(loc->coll, _gl_im_mbscoll);
    /* The encoder walks the collation table. */
    char out[4];
    // The packed value 0xE282AC unpacks into the three bytes E2 82 AC, the euro sign. The return
    // value is the byte count and no terminator is promised, hence the explicit length in the
    // comparison.
    EXPECT_EQ(_gl_sl_wctomb(loc, out, 0xE282AC), 3);
    EXPECT_EQ(std::string(out, 3), "\xE2\x82\xAC");
    EXPECT_EQ(_gl_sl_wctomb(loc, out, 'A'), 1);
    EXPECT_EQ(out[0], 'A');
    loc->error_cell = 0;
    // 0xC3 alone is only the lead byte of a longer character, so it is refused. Below, 0xC328
    // fails because 0x28 cannot follow that lead byte. The cell is cleared before each call so
    // that each code comes from its own call.
    EXPECT_EQ(_gl_sl_wctomb(loc, out, 0xC3), -1);
    EXPECT_EQ(loc->error_cell, GL_EILSEQ);
    loc->error_cell = 0;
    EXPECT_EQ(_gl_sl_wctomb(loc, out, 0xC328), -1);
    EXPECT_EQ(loc->error_cell, GL_EILSEQ);
}

/* The eras of both Japanese objects; the names in the code set's bytes. */
struct JapaneseCase {
    const char *file;
    // Name of the fifth era in the bytes of this object's code set.
    const char *reiwa;
    // Alternative digit for zero in the same code set.
    const char *zero;
};

TEST(LcObject, JapaneseErasAndAlternativeDigits)
{
    // Both objects hold the same Japanese data in different encodings, so only the byte strings
    // differ between rows; dates, counts and methods must be equal.
    const JapaneseCase cases[] = {{"ja_jp/03a4.lco", "\x97\xDF\x98\x61", "\x81\x5A"},
                                  {"ja_jp/e007.lco", "\xCE\xE1\xCF\xC2", "\xA1\xBB"}};
    for (const JapaneseCase &c : cases) {
        SCOPED_TRACE(c.file);
        Loaded l = load_whole(shipped(c.file));
        ASSERT_EQ(l.read, 0) << l.error;
        GlLocale *loc = l.ctx.get();
        GlTimePart &tp = loc->time;
        ASSERT_EQ(tp.era_count, 5);
        ASSERT_NE(tp.eras, nullptr);
        // The first era's definition begins "+:1:1868/09/08:1": the plus sign gives direction 1,
        // the next field offset 1, then comes the start date.
        const GlEra *meiji = tp.eras[0];
        EXPECT_EQ(meiji->direction, 1);
        EXPECT_EQ(meiji->offset, 1);
        EXPECT_EQ(meiji->start_year, 1868);
        EXPECT_EQ(meiji->start_month, 9);
        EXPECT_EQ(meiji->start_day, 8);
        EXPECT_EQ(meiji->end_year, 1912);
        EXPECT_EQ(meiji->end_month, 7);
        EXPECT_EQ(meiji->end_day, 29);
        EXPECT_EQ(meiji->end_kind, 0);
        EXPECT_EQ(text_of(meiji->name2), "M");
        const GlEra *reiwa = tp.eras[4];
        EXPECT_EQ(reiwa->start_year, 2019);
        EXPECT_EQ(reiwa->start_month, 5);
        EXPECT_EQ(reiwa->start_day, 1);
        // An era still running has end kind 1 and no end date, so end_year stays 0. An end date
        // may be read only for eras of kind 0, such as the first one.
        EXPECT_EQ(reiwa->end_kind, 1);
        EXPECT_EQ(reiwa->end_year, 0);
        EXPECT_EQ(text_of(reiwa->name), c.reiwa);
        EXPECT_EQ(text_of(reiwa->name2), "R");
        EXPECT_EQ(text_of(reiwa->format).substr(0, 6), "%EC%Ey");
        ASSERT_NE(reiwa->wformat, nullptr);
        EXPECT_EQ(reiwa->wformat[0], static_cast<gl_wchar_t>('%'));
        /* The joined era text: the five definitions, one per line. */
        std::string joined = text_of(tp.era_joined);
        // Line breaks stand between entries and not after the last: five eras give 4. The hundred
        // alternative digits below give 99 for the same reason.
        EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 4);
        EXPECT_EQ(joined.substr(0, 16), "+:1:1868/09/08:1");
        EXPECT_NE(tp.wera_joined, nullptr);
        ASSERT_EQ(tp.alt_digit_count, 100);
        EXPECT_EQ(text_of(tp.alt_digits[0]), c.zero);
        EXPECT_NE(tp.walt_joined, nullptr);
        std::string alt = text_of(tp.alt_joined);
        EXPECT_EQ(std::count(alt.begin(), alt.end(), '\n'), 99);
        /* The second era names find their era. */
        const gl_wchar_t r[] = {'r', 0};
        // The tree's value is the index into tp.eras: 'r' finds "R" regardless of case and gives
        // 4, the entry checked above as reiwa.
        int32_t len = 0, value = -1;
        ASSERT_EQ(gl_wkeytree_match(loc, tp.trees[GL_TREE_ERA2], r, &len, &value), 0);
        EXPECT_EQ(value, 4);
        EXPECT_NE(tp.trees[GL_TREE_ERA], nullptr);
        EXPECT_NE(tp.trees[GL_TREE_ALT_DIGITS], nullptr);
        /* Code-set order collation. */
        EXPECT_EQ(loc->plain_coll, 1);
        EXPECT_EQ(loc->code_order, 1);
        EXPECT_EQ(loc->level_count, 1);
        // Last position 0 means a single weight row shared by all characters. Its weight 0x8002 is
        // 2 with the mark bit 0x8000 set, so the weight alone cannot order them.
        EXPECT_EQ(loc->last_position, 0);
        EXPECT_EQ(loc->weights[0][0], 0x8002);
        EXPECT_EQ(loc->coll, _gl_im_mbscoll);
    }
}

// Kind 2 replaces the weight-driven comparison altogether: three Thai methods, no levels and null
// weight pointers.
TEST(LcObject, ThaiObjectUsesThaiCollation)
{
    Loaded l = load_whole(shipped("th_th/e01d.lco"));
    ASSERT_EQ(l.read, 0);
    GlLocale *loc = l.ctx.get();
    EXPECT_EQ(loc->coll_kind, 2);
    EXPECT_EQ(loc->coll, _gl_thaismocoll);
    EXPECT_EQ(loc->fcoll, _qrv_gl_thaismoncoll);
    EXPECT_EQ(loc->xfrm, _gl_thaismoxfrm);
    EXPECT_EQ(loc->level_count, 0);
    EXPECT_EQ(loc->weights[0], nullptr);
    EXPECT_EQ(loc->class_table[0xA1] & 0x4, 0x4); /* ko kai is a letter */
    ASSERT_EQ(loc->time.alt_digit_count, 10);
    EXPECT_EQ(text_of(loc->time.alt_digits[0]), "\xF0");
    // In a single-byte code set the wide value equals the byte. The digits run from 0xF0 for zero
    // to 0xF9 for nine.
    EXPECT_EQ(wide_of(loc->time.walt_digits[9]), std::vector<gl_wchar_t>{0xF9});
    /* Alternative digits without eras: no joined text. */
    EXPECT_EQ(loc->time.era_count, 0);
    EXPECT_EQ(loc->time.alt_joined, nullptr);
}

/* ---- the header ---- */

struct HeaderCase {
    const char *what;
    std::string text;
    // Return value of the header check: 1 accepts and 0 refuses, the reverse of the load
    // functions, where 0 is success.
    int32_t result;
    // Compared only when the header is refused.
    int32_t err;
    // Compared only when the header is accepted.
    const char *name;
};

// The two fixed opening lines. The cases append the count line, any lines to skip and the code-set
// name.
const std::string L12 = "FILE_TYPE=locale_object\nCOMPILER_VERSION=11\n";

TEST(LcObject, HeaderRules)
{
    // The count includes the first three lines, so count - 3 lines are skipped before the name: 3
    // skips none, 5 skips two. Only the part after '=' matters in the count line, so "H=5" works.
    // A name may have up to 19 characters, and a skipped line, unlike one between sections, must
    // fit the buffer.
    const HeaderCase cases[] = {
        {"shipped form", L12 + "HEADER_LINES=4\nX=1\n8859-1\n", 1, 0, "8859-1"},
        {"count 3: the name follows", L12 + "HEADER_LINES=3\nutf8\n", 1, 0, "utf8"},
        {"count 5 skips two lines", L12 + "H=5\nLOCALE=x\nY\ncp1252\n", 1, 0, "cp1252"},
        {"other first line", "FILE_TYPE=locale\nCOMPILER_VERSION=11\nH=3\nutf8\n", 0, 11, ""},
        {"version 10", "FILE_TYPE=locale_object\nCOMPILER_VERSION=10\nH=3\nutf8\n", 0, 51, ""},
        {"no version line", "FILE_TYPE=locale_object\n", 0, 11, ""},
        {"no '=' in the count", L12 + "HEADER_LINES 3\nutf8\n", 0, 11, ""},
        {"count 2", L12 + "H=2\nutf8\n", 0, 11, ""},
        {"count past the end", L12 + "H=9\nA\nB\n", 0, 11, ""},
        {"name of 19", L12 + "H=3\n" + std::string(19, 'n') + "\n", 1, 0, "nnnnnnnnnnnnnnnnnnn"},
        {"name of 20", L12 + "H=3\n" + std::string(20, 'n') + "\n", 0, 11, ""},
        {"empty name", L12 + "H=3\n\n", 0, 11, ""},
        {"name without newline", L12 + "H=3\nutf8", 0, 11, ""},
        /* 127 bytes with the newline fill the 128-byte buffer. */
        {"line of 127 bytes", L12 + "H=4\n" + std::string(126, 'x') + "\nutf8\n", 1, 0, "utf8"},
        {"line of 128 bytes", L12 + "H=4\n" + std::string(127, 'x') + "\nutf8\n", 0, 11, ""},
        {"line of 10000", L12 + "H=4\n" + std::string(10000, 'x') + "\nutf8\n", 0, 11, ""},
        {"first line without newline", "FILE_TYPE=locale_object", 0, 11, ""},
        {"empty file", "", 0, 11, ""},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.what);
        MemStream in(c.text);
        // Both outputs start with values no case expects, so a check that returned without storing
        // its result would be noticed.
        char name[GL_CS_SLOT] = "untouched";
        int32_t err = -1;
        EXPECT_EQ(gl_check_locale_header(in.get(), name, &err), c.result);
        if (c.result == 1) {
            EXPECT_STREQ(name, c.name);
        } else {
            EXPECT_EQ(err, c.err);
        }
    }
}

TEST(LcObject, HeaderFaultsFailBothLoads)
{
    std::string text = shipped("en_us/0333.lco");
    // The replaced name has 23 characters, over the limit of 19. The other rows break the version,
    // the file type and the header count; only the version has an error code of its own.
    const std::pair<std::string, int32_t> cases[] = {
        {replaced(text, "COMPILER_VERSION=11", "COMPILER_VERSION=10"), 51},
        {replaced(text, "FILE_TYPE=locale_object", "FILE_TYPE=locale_objekt"), 11},
        {replaced(text, "\n8859-1\n", "\n8859-1-with-a-long-name\n"), 11},
        {replaced(text, "HEADER_LINES=7", "HEADER_LINES=2"), 11},
    };
    for (const auto &c : cases) {
        Loaded whole = load_whole(c.first);
        EXPECT_EQ(whole.read, 1);
        EXPECT_EQ(whole.error, c.second);
        // The raw pointer is handed straight to a new Ctx, which owns the context and frees it at
        // the end of each pass.
        GlLocale *loc = null_context().release();
        Ctx ctx(loc);
        EXPECT_EQ(load_category(loc, GL_CTYPE, c.first), 1);
        EXPECT_EQ(loc->error_cell, c.second);
        // A refused header must leave the category without a code-set name; a name left there
        // would take part in later code-set comparisons.
        EXPECT_STREQ(loc->cs_name[0], "");
    }
}

/* ---- sections ---- */

TEST(LcObject, SectionsAreFoundInOrderPastOtherLines)
{
    std::string text = shipped("en_us/0333.lco");
    /* Lines before a section's header line are skipped, long ones too. */
    std::string noted = text;
    // The line of 300 '#' begins like a section header and is longer than a header line may be. It
    // must be passed over as a whole, without a piece of it being taken for a header.
    for (const char *name : {"LC_CTYPE", "LC_COLLATE", "LC_NUMERIC", "LC_MONETARY", "LC_TIME", "LC_MESSAGES"})
        noted = replaced(noted, std::string("### ") + name + "\n",
                         "# note\n" + std::string(300, '#') + "\n### " + name + "\n");
    Loaded l = load_whole(noted);
    EXPECT_EQ(l.read, 0) << l.error;
    EXPECT_EQ(load_by_category(noted).read, 0);

    /* A missing section, or sections out of order, fail with 11. */
    Loaded missing = load_whole(replaced(text, "### LC_TIME\n", "### LC_TIMES\n"));
    // "### LC_TIMES" merely begins like the wanted header; the line has to match entirely.
    EXPECT_EQ(missing.read, 1);
    EXPECT_EQ(missing.error, GL_EBADFILE);
    // The three offsets cut the text so that the monetary section lands before the numeric one,
    // with both bodies intact. A whole load only moves forward: by the time it has found the
    // numeric section, the monetary one is behind it.
    size_t num = section_at(text, "LC_NUMERIC"), mon = section_at(text, "LC_MONETARY"),
           tim = section_at(text, "LC_TIME");
    std::string swapped = text.substr(0, num) + text.substr(mon, tim - mon) + text.substr(num, mon - num) +
                          text.substr(tim);
    Loaded out_of_order = load_whole(swapped);
    EXPECT_EQ(out_of_order.read, 1);
    EXPECT_EQ(out_of_order.error, GL_EBADFILE);
    /* One category at a time, each is found wherever it is. */
    EXPECT_EQ(load_by_category(swapped).read, 0);
    /* A section header inside a longer line is not one. */
    Loaded inside = load_whole(replaced(text, "### LC_NUMERIC\n", "x### LC_NUMERIC\n"));
    EXPECT_EQ(inside.read, 1);
    EXPECT_EQ(inside.error, GL_EBADFILE);
}

// The factor follows the last case pair on the same line and may be left out.
TEST(LcObject, CaseExpansionFactor)
{
    std::string text = shipped("en_us/0333.lco");
    // This is the only place the cases change: the pair's 16 digits are kept and the rest of the
    // line is replaced. A missing factor gives 4.0, the blank before a number is optional, and
    // text, nan and inf are refused.
    const std::string last_pair = "000000de000000fe 1\n";
    const struct {
        const char *rest;
        int32_t read;
        double factor;
    } cases[] = {
        {"\n", 0, 4.0}, {" 1.5\n", 0, 1.5}, {"2\n", 0, 2.0}, {" x\n", 1, 0},
        {"x\n", 1, 0},  {" nan\n", 1, 0},   {" inf\n", 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rest);
        std::string t = replaced(text, last_pair, std::string("000000de000000fe") + c.rest);
        Loaded l = load_whole(t);
        EXPECT_EQ(l.read, c.read);
        if (c.read == 0) {
            EXPECT_EQ(l.ctx->case_factor, c.factor);
        } else {
            EXPECT_EQ(l.error, GL_EBADFILE);
        }
    }
}

// The first category loaded fixes the code set of the context, and later ones must agree with it.
TEST(LcObject, CategoryOfAnotherCodeSetIsRefused)
{
    Ctx ctx = null_context();
    GlLocale *loc = ctx.get();
    ASSERT_EQ(load_category(loc, GL_CTYPE, shipped("en_us/0333.lco")), 0);
    EXPECT_EQ(load_category(loc, GL_NUMERIC, shipped("ja_jp/03a4.lco")), 1);
    EXPECT_EQ(loc->error_cell, GL_ECSCTYPE);
    // The name decides: cp1252 is refused beside 8859-1 although both are single-byte sets.
    EXPECT_EQ(load_category(loc, GL_TIME, shipped("en_us/04e4.lco")), 1);
    EXPECT_EQ(loc->error_cell, GL_ECSCTYPE);
    /* The same code set under the same name is accepted. */
    EXPECT_EQ(load_category(loc, GL_NUMERIC, shipped("en_us/0333.lco")), 0);
    EXPECT_EQ(text_of(loc->texts.decimal_point), ".");
    // 8 is no category number. The call passes no stream, so the range must be checked before
    // anything is read.
    EXPECT_EQ(gl_read_category(loc, 8, nullptr), 1);
    EXPECT_EQ(loc->error_cell, GL_ERANGE);
}

// Copying a category does not stop on a code-set mismatch; it leaves the code in the error cell,
// and the finishing step then fails.
TEST(LcObject, FinishingStepFindsCategoriesThatDisagree)
{
    Loaded ja = load_whole(shipped("ja_jp/03a4.lco"));
    ASSERT_EQ(ja.read, 0);
    Loaded en = load_whole(shipped("en_us/0333.lco"));
    ASSERT_EQ(en.read, 0);
    /* A copy takes loaded categories only: ones with a name. */
    for (int c = 0; c < GL_NCATEGORIES; c++) snprintf(ja.ctx->spec[c], GL_SPEC_SLOT, "ja_jp.sjis-s");
    GlLocale *loc = en.ctx.get();
    /* The messages category is not compared. */
    gl_free_category(loc, GL_MESSAGES);
    // Freeing alone is not enough: the slot is reset to the null category before another one is
    // copied in.
    gl_make_null_category(loc, GL_MESSAGES);
    ASSERT_EQ(gl_copy_cat(loc, ja.ctx.get(), GL_MESSAGES), 0);
    EXPECT_EQ(loc->error_cell, 0);
    gl_free_category(loc, GL_TIME);
    gl_make_null_category(loc, GL_TIME);
    ASSERT_EQ(gl_copy_cat(loc, ja.ctx.get(), GL_TIME), 0);
    // The copy itself returned 0, so a caller who looks only at the return value would miss the
    // mismatch.
    EXPECT_EQ(loc->error_cell, GL_ECSMIX);
    EXPECT_EQ(gl_finish_locale(loc), -1);
    EXPECT_EQ(loc->error_cell, GL_ECSMIX);
    /* The copy goes before its source. */
    en.ctx.reset();
}

TEST(LcObject, FinishingStepClearsTheCellAndKeepsByteMaps)
{
    Loaded l = load_whole(shipped("en_us/04e4.lco"));
    ASSERT_EQ(l.read, 0);
    GlLocale *loc = l.ctx.get();
    // A stale error is planted to show that a successful finish resets the cell.
    loc->error_cell = GL_EILSEQ;
    // A value no case pair would produce: if the finishing step rebuilt the map, 'x' would be back
    // at 'X'.
    loc->upper_map[(uint8_t)'x'] = '!';
    uint16_t cls = loc->class_table[0x80];
    EXPECT_EQ(gl_finish_locale(loc), 0);
    EXPECT_EQ(loc->error_cell, 0);
    /* Case maps are kept as they are; the class table is rebuilt. */
    EXPECT_EQ(loc->upper_map[(uint8_t)'x'], '!');
    EXPECT_EQ(loc->class_table[0x80], cls);
    EXPECT_EQ(loc->class_table[0x80] & 0x40, 0x40); /* the euro sign is punctuation */
}

} // namespace
