/*
** Operators over typed values: the result type of every pair of operation
** classes under every operator (and with the arithmetic mode on), the
** result precision word, and tables of comparisons, arithmetic and
** negation with their codes and results: precision words, BIGINT against
** INTEGER, SMALLFLOAT narrowing, NCHAR with an undecodable character,
** NULL operands, DATE products that leave 32 bits, FLOAT + and - of text
** that is no number. Each test runs in a child process with a readied
** locale of its own.
*/
#include "sqlclient/types/rt_valop.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_as.h"
#include "sqlclient/types/tests/dec_text.h"
#include "sqlclient/types/tests/typed_values.h"
#include "sqlclient/types/tests/types_child.h"

namespace
{

using namespace typedvals;

/* A result as text: "NULL" or the value in its type's terms. */
std::string show(const rt_value_t &r)
{
    // The indicator is tested before the type, because a NULL result has no value worth decoding
    // and the tables expect the same word for every type.
    if (r.indicator < 0) return "NULL";
    switch (r.type) {
    case SQL_SMALLINT:
    // These types share the 32-bit slot, SMALLINT included. A SMALLINT result that has left 16
    // bits is therefore printed in full: negating -32768 shows as 32768.
    case SQL_INTEGER:
    case SQL_DATE:
        return std::to_string(r.v.i32);
    // std::to_string prints six decimals, so FLOAT results in the tables read 3.500000 where the
    // same number as a DECIMAL would read 3.5. The text thus tells the two representations apart.
    case SQL_FLOAT:
        return std::to_string(r.v.f64);
    case SQL_SMALLFLOAT:
        return std::to_string(r.v.f32);
    case SQL_BIGINT:
        return std::to_string(r.v.i64);
    case SQL_INT8: {
        // The value's bytes are copied into a local of the right type rather than read through a
        // cast pointer, which avoids any question of alignment or aliasing.
        qrv_int8_t i;
        memcpy(&i, r.v.bytes, sizeof i);
        int64_t x = 0;
        int8_to_long8(&i, &x);
        return std::to_string(x);
    }
    // Besides DECIMAL and MONEY, DATETIME and INTERVAL results also come here and are read as
    // decimals, so the tables list them as bare digits: 20240229003000 is 2024-02-29 00:30:00, and
    // -120000 is minus 12:00:00. An unexpected type would be read as a decimal too, which is why
    // the tests check the type separately.
    default: {
        dec_t d;
        memcpy(&d, r.v.bytes, sizeof d);
        return dectest::text_of(d);
    }
    }
}

/* Representative types of every operation class, and the letters the
** result-type tables use for the results. */
const int32_t k_types[] = {SQL_CHAR,    SQL_SMALLINT, SQL_INTEGER, SQL_FLOAT,    SQL_SMALLFLOAT,
                           SQL_DECIMAL, SQL_DATE,     SQL_MONEY,   SQL_DATETIME, SQL_INTERVAL,
                           SQL_NCHAR,   SQL_INT8,     SQL_BIGINT,  SQL_BYTE};
// The tables are indexed by position in k_types, so adding or moving a type means editing every
// row, the numeric indexes of the patched rows and the two negation strings.
const int k_ntypes = sizeof k_types / sizeof k_types[0];

// SERIAL, VARCHAR, BYTE and other codes without a letter become '?'. No expected row contains '?',
// so a result of such a type shows up as a mismatch.
char letter(int32_t code)
{
    switch (code) {
    case SQL_CHAR:
        return 'C';
    case SQL_SMALLINT:
        return 's';
    case SQL_INTEGER:
        return 'i';
    case SQL_FLOAT:
        return 'F';
    case SQL_SMALLFLOAT:
        return 'f';
    case SQL_DECIMAL:
        return 'D';
    case SQL_DATE:
        return 'T';
    case SQL_MONEY:
        return 'M';
    case SQL_DATETIME:
        return 'd';
    case SQL_INTERVAL:
        return 'V';
    case SQL_NCHAR:
        return 'N';
    case SQL_INT8:
        return '8';
    case SQL_BIGINT:
        return 'B';
    default:
        return '?';
    }
}

/* Upper triangle of a symmetric table: row r lists the results for the
** columns r .. end, in the order of k_types. */
void expect_table(int32_t op, const char *const rows[k_ntypes], rt_thread_block_t *block,
                  const char *what)
{
    // With 14 types, row r must hold 14 - r letters. Column c is found at index c - r: for DATE
    // (row 6) against DATETIME (column 8) it is rows[6][2].
    for (int r = 0; r < k_ntypes; r++) {
        // The length is asserted before any indexing, since a short row would be read past its
        // end. A failure leaves this function, and the caller goes on to its next table.
        ASSERT_EQ((int)strlen(rows[r]), k_ntypes - r) << what << " row " << r;
        for (int c = r; c < k_ntypes; c++) {
            char want = rows[r][c - r];
            int32_t a = k_types[r], b = k_types[c];
            // Both operand orders are checked against the same letter, which is what allows the
            // table to hold half the pairs. An operator whose result type depended on the order
            // would not fit this form.
            EXPECT_EQ(letter(value_result_type(a, b, op, block)), want)
                << what << " " << a << "," << b;
            EXPECT_EQ(letter(value_result_type(b, a, op, block)), want)
                << what << " " << b << "," << a;
        }
    }
}

} // namespace

/* Columns: C s i F f D T M d V N 8 B X(BYTE, class 0). */
TEST(ValueOperators, ResultTypeOfEveryClassPairAndOperator)
{
    // The empty list gives the child no environment settings of its own; the comparison test
    // passes CLIENT_LOCALE in the same place.
    typestest::in_child({}, [] {
        rt_thread_block_t *block = rt_thread_state();
        ASSERT_NE(block, nullptr);
        // In an equality SMALLFLOAT wins over every other type and FLOAT over all but SMALLFLOAT.
        // INTEGER with BIGINT gives INTEGER, not the wider type, and this decides how a large
        // BIGINT behaves in the comparison test. CHAR with a number is DECIMAL, and CHAR with
        // NCHAR is NCHAR.
        const char *const eq[k_ntypes] = {"CDDFfDTMdVNDDD",
                                          "siFfDTMdVD8Bs",
                                          "iFfDTMdVD8ii",
                                          "FfFFFFFFFFF",
                                          "ffffffffff",
                                          "DTMdVDDDD",
                                          "TMddTTTT",
                                          "MdMMMMM",
                                          "dddddd",
                                          "VVVVV",
                                          "NDDD",
                                          "888",
                                          "BB",
                                          "s"};
        // Arithmetic differs from equality in three ways. Integers of any width give DECIMAL, so a
        // sum cannot overflow the operand's own type. SMALLFLOAT gives FLOAT. DATE, MONEY,
        // DATETIME and INTERVAL win over FLOAT, where in an equality they lose to it.
        const char *const add[k_ntypes] = {"DDDFFDTMdVDDDD",
                                           "DDFFDTMdVDDDD",
                                           "DFFDTMdVDDDD",
                                           "FFFTMdVFFFF",
                                           "FFTMdVFFFF",
                                           "DTMdVDDDD",
                                           "TMddTTTT",
                                           "MdMMMMM",
                                           "dddddd",
                                           "VVVVV",
                                           "DDDD",
                                           "DDD",
                                           "DD",
                                           "D"};
        // Subtraction and division differ from addition in a few cells, so their rows are patched
        // copies. The strings own the characters while expect_table takes plain pointers, so the
        // strings have to live as long as the tables are in use.
        const char *sub[k_ntypes], *mul[k_ntypes], *div[k_ntypes];
        std::string sub_rows[k_ntypes], div_rows[k_ntypes];
        for (int r = 0; r < k_ntypes; r++) {
            sub_rows[r] = div_rows[r] = add[r];
            mul[r] = add[r];
        }
        /* DATETIME minus DATE or DATETIME is an INTERVAL; MONEY / MONEY a
        ** DECIMAL. */
        sub_rows[6][8 - 6] = 'V';
        // Indexes are row, then column minus row. The cell [6][2] is DATE with DATETIME and covers
        // both orders; [8][0] is DATETIME with itself. DATE minus DATE stays DATE here, although
        // value_sub delivers an INTEGER for it, as the arithmetic table shows.
        sub_rows[8][0] = 'V';
        div_rows[7][0] = 'D';
        // The pointers are taken after the patches are made, so they refer to the finished rows.
        for (int r = 0; r < k_ntypes; r++)
            sub[r] = sub_rows[r].c_str(), div[r] = div_rows[r].c_str();
        expect_table(OP_EQ, eq, block, "=");
        expect_table(OP_ADD, add, block, "+");
        expect_table(OP_SUB, sub, block, "-");
        expect_table(OP_MUL, mul, block, "*");
        expect_table(OP_DIV, div, block, "/");
        /* Every other comparison code and IS NULL take the general rules. */
        EXPECT_EQ(value_result_type(SQL_CHAR, SQL_CHAR, OP_LT, block), SQL_DECIMAL);
        // The same pair gives SMALLFLOAT under OP_EQ, and CHAR with CHAR gives CHAR there. A
        // caller that wants the type two values are compared in gets a different answer from OP_EQ
        // than from OP_LT or OP_GT.
        EXPECT_EQ(value_result_type(SQL_FLOAT, SQL_SMALLFLOAT, OP_GT, block), SQL_FLOAT);

        // These letters label failures and follow the order of k_types. They need a string of
        // their own because letter() has none for BYTE.
        const char neg[] = "CsiFfDTMdVN8Bs";
        // Character types negate as DECIMAL and BYTE answers SMALLINT. DATE stays DATE at this
        // level, while value_neg itself returns an INTEGER.
        const char neg_want[] = "DsiFfDTMdVD8Bs";
        for (int t = 0; t < k_ntypes; t++)
            EXPECT_EQ(letter(value_result_type(k_types[t], k_types[t], OP_NEG, block)), neg_want[t])
                << neg[t];

        /* With the arithmetic mode on, FLOAT arithmetic is DECIMAL; the
        ** comparison type of a FLOAT stays FLOAT. */
        ASSERT_EQ(rt_set_arith_mode(1), 0);
        // The mode stays set between calls, so each expectation down to the reset depends on it.
        // Without the mode the same pair gives FLOAT, as the addition table shows.
        EXPECT_EQ(value_result_type(SQL_FLOAT, SQL_INTEGER, OP_ADD, block), SQL_DECIMAL);
        // Negating a SMALLFLOAT widens it to FLOAT in this mode, where it otherwise stays
        // SMALLFLOAT. It does not become DECIMAL as the binary operators do.
        EXPECT_EQ(value_result_type(SQL_SMALLFLOAT, SQL_SMALLFLOAT, OP_NEG, block), SQL_FLOAT);
        EXPECT_EQ(value_result_type(SQL_FLOAT, SQL_INTEGER, OP_EQ, block), SQL_FLOAT);
        EXPECT_EQ(value_result_type(SQL_FLOAT, SQL_INTEGER, OP_LT, block), SQL_FLOAT);
        // This form takes no thread block, yet must follow the same mode: DECIMAL while it is on,
        // and FLOAT again once it is cleared two lines below.
        EXPECT_EQ(value_result_type_entry(SQL_SMALLFLOAT, SQL_SMALLINT, OP_MUL), SQL_DECIMAL);
        rt_set_arith_mode(0);
        EXPECT_EQ(value_result_type_entry(SQL_SMALLFLOAT, SQL_SMALLINT, OP_MUL), SQL_FLOAT);

        /* The class of a code is its low byte's. */
        const struct {
            // Classes are bit masks. SMALLFLOAT is the one entry here with two bits set, 0x208, so
            // a class must be tested with a mask and not by equality alone. Codes such as 200 and
            // SQL_TYPE_COUNT answer 0 and not an error. The entries with 0x100 and 0x800 set show
            // that bits above the low byte are ignored.
            int32_t code, cls;
        } classes[] = {{SQL_SERIAL, 0x4},
                       {SQL_VARCHAR, 0x1},
                       {SQL_NVARCHAR, 0x400},
                       {SQL_SERIAL8, 0x800},
                       {SQL_BIGSERIAL, 0x1000},
                       {SQL_SMALLFLOAT, 0x208},
                       {SQL_BOOLEAN, 0},
                       {SQL_LVARCHAR, 0},
                       {0x100 | SQL_INTEGER, 0x4},
                       {0x800 | SQL_DATE, 0x20},
                       {200, 0},
                       {SQL_TYPE_COUNT, 0}};
        for (const auto &c : classes)
            EXPECT_EQ(sql_type_op_class_of(c.code), c.cls) << c.code;
    });
}

// No child or locale is needed here, because the calls work on words and type codes and convert no
// values.
TEST(ValueOperators, ResultPrecisionWord)
{
    // For DATETIME and INTERVAL the high byte counts digits and the two low nibbles name the first
    // and last field. Reading 0x094A: nine digits, DAY (4) to SECOND (A), and nine minus two each
    // for hours, minutes and seconds leaves DAY(3). In the same way 0x0768 is HOUR(5) TO MINUTE.
    const int32_t ymd = TU_YEAR_TO_DAY, ys = TU_YEAR_TO_SECOND, hs = 0x066A, d3s = 0x094A,
                  h5m = 0x0768;
    // For numbers the high byte is the precision and the low byte the scale, with FF for floating.
    // A sum takes the larger integer part, the larger scale and one carry digit: DECIMAL(30,10)
    // twice is 20 + 10 + 1 = 31, or 0x1F0A. Products add precisions and scales: (8,2) twice is 16
    // and 4, or 0x1004. Quotients add precisions and float. Everything is cut at 32 digits.
    const struct {
        const char *what;
        // The type codes are needed beside the words, since a word alone is ambiguous. Character
        // operands and FLOAT count as 16 digits whatever their word says, and SMALLFLOAT as 8:
        // CHAR + INTEGER is 16 + 1 = 17, or 0x11FF, and SMALLFLOAT - SMALLINT is 8 + 1 = 9, or
        // 0x09FF.
        int32_t p, q, op, ta, tb, want;
    } cases[] = {
        {"INTEGER + INTEGER", 0x0A00, 0x0A00, OP_ADD, SQL_INTEGER, SQL_INTEGER, 0x0B00},
        {"DECIMAL(2,1) * INTEGER: 12 digits raised to 16", 0x0201, 0x0A00, OP_MUL, SQL_DECIMAL,
         SQL_INTEGER, 0x1001},
        {"INTEGER / INTEGER", 0x0A00, 0x0A00, OP_DIV, SQL_INTEGER, SQL_INTEGER, 0x14FF},
        {"DECIMAL(2,1) / SMALLINT: 7 raised to 16", 0x0201, 0x0500, OP_DIV, SQL_DECIMAL,
         SQL_SMALLINT, 0x10FF},
        {"DECIMAL / DECIMAL cut at 32", 0x1E00, 0x1000, OP_DIV, SQL_DECIMAL, SQL_DECIMAL, 0x20FF},
        {"CHAR + INTEGER floats", 0x0005, 0x0A00, OP_ADD, SQL_CHAR, SQL_INTEGER, 0x11FF},
        {"VARCHAR counts as character", 0x0005, 0x0A00, OP_ADD, SQL_VARCHAR, SQL_INTEGER, 0x11FF},
        {"FLOAT * FLOAT", 0x0008, 0x0008, OP_MUL, SQL_FLOAT, SQL_FLOAT, 0x20FF},
        {"SMALLFLOAT - SMALLINT", 0x0004, 0x0500, OP_SUB, SQL_SMALLFLOAT, SQL_SMALLINT, 0x09FF},
        {"DECIMAL(5,2) + floating DECIMAL(6)", 0x0502, 0x06FF, OP_ADD, SQL_DECIMAL, SQL_DECIMAL,
         0x07FF},
        {"DECIMAL(30,10) + DECIMAL(30,10)", 0x1E0A, 0x1E0A, OP_ADD, SQL_DECIMAL, SQL_DECIMAL,
         0x1F0A},
        {"DECIMAL(32,16) + DECIMAL(32,16): scale cut, floating", 0x2010, 0x2010, OP_ADD,
         SQL_DECIMAL, SQL_DECIMAL, 0x20FF},
        {"DECIMAL(8,2) * DECIMAL(8,2)", 0x0802, 0x0802, OP_MUL, SQL_DECIMAL, SQL_DECIMAL, 0x1004},
        {"DECIMAL(20,0) * DECIMAL(20,0) cut at 32", 0x1400, 0x1400, OP_MUL, SQL_DECIMAL,
         SQL_DECIMAL, 0x2000},
        {"comparison keeps the left word", 0x0802, 0x0A00, OP_EQ, SQL_DECIMAL, SQL_INTEGER, 0x0802},
        {"DATE + INTERVAL DAY TO DAY", 0, 0x0244, OP_ADD, SQL_DATE, SQL_INTERVAL, ymd},
        {"DATE - DATETIME", 0, hs, OP_SUB, SQL_DATE, SQL_DATETIME, 0x0844},
        {"DATETIME YEAR TO SECOND - DATETIME", ys, hs, OP_SUB, SQL_DATETIME, SQL_DATETIME, 0x0E4A},
        {"DATETIME HOUR TO SECOND - DATETIME", hs, ys, OP_SUB, SQL_DATETIME, SQL_DATETIME, hs},
        {"DATETIME YEAR TO DAY = HOUR TO SECOND", ymd, hs, OP_EQ, SQL_DATETIME, SQL_DATETIME, ys},
        {"DATETIME MONTH TO DAY < DAY TO HOUR", 0x0424, 0x0446, OP_LT, SQL_DATETIME, SQL_DATETIME,
         0x0626},
        {"DATETIME + INTERVAL", ys, d3s, OP_ADD, SQL_DATETIME, SQL_INTERVAL, ys},
        {"INTEGER + DATETIME", 0x0A00, ys, OP_ADD, SQL_INTEGER, SQL_DATETIME, ys},
        {"INTERVAL + DATETIME", d3s, ys, OP_ADD, SQL_INTERVAL, SQL_DATETIME, ys},
        {"INTERVAL DAY(3) TO SECOND = HOUR(5) TO MINUTE", d3s, h5m, OP_EQ, SQL_INTERVAL,
         SQL_INTERVAL, d3s},
        {"INTERVAL HOUR(5) TO MINUTE = HOUR(2) TO SECOND", h5m, hs, OP_EQ, SQL_INTERVAL,
         SQL_INTERVAL, 0x096A},
        {"INTERVAL YEAR(4) TO MONTH = DAY TO SECOND", 0x0602, d3s, OP_GE, SQL_INTERVAL,
         SQL_INTERVAL, 0x0E0A},
        {"INTERVAL DAY(3) TO HOUR * number", 0x0546, 0x0A00, OP_MUL, SQL_INTERVAL, SQL_INTEGER,
         0x0B46},
        {"INTERVAL FRACTION TO FRACTION(3) * number", 0x02CD, 0x0A00, OP_MUL, SQL_INTERVAL,
         SQL_INTEGER, 0x0CAD},
        {"INTERVAL + INTERVAL", d3s, h5m, OP_ADD, SQL_INTERVAL, SQL_INTERVAL, d3s},
        {"number * INTERVAL", 0x0A00, 0x0546, OP_MUL, SQL_INTEGER, SQL_INTERVAL, 0x0546},
    };
    // For time types a comparison spans the fields of both sides: HOUR(5) TO MINUTE with HOUR(2)
    // TO SECOND needs 5 + 2 + 2 digits, or 0x096A. INTERVAL * number widens the first field to
    // nine digits, so DAY(3) TO HOUR becomes 9 + 2 = 11, or 0x0B46. With the number on the left
    // the interval's word is kept as it is.
    for (const auto &c : cases)
        EXPECT_EQ(rt_dtime_result_qualifier(c.p, c.q, c.op, c.ta, c.tb), c.want) << c.what;

    // The values are zero because type and word are what matters here. A DATETIME or INTERVAL
    // supplies the word whichever side it is on, since a number's word has no fields to describe.
    rt_value_t dt = v_int(SQL_DATETIME, 0, ymd), iv = v_int(SQL_INTERVAL, 0, d3s),
               i = v_int(SQL_INTEGER, 1, 0x0A00), d = v_int(SQL_DECIMAL, 0, 0x0502);
    EXPECT_EQ(value_pair_precision(&dt, &i), ymd);
    EXPECT_EQ(value_pair_precision(&i, &iv), d3s);
    EXPECT_EQ(value_pair_precision(&d, &i), 0x0A00);
}

TEST(ValueOperators, ComparisonTable)
{
    // UTF-8 is set so that the two-byte letters in the NCHAR rows decode while the lone byte 0xff
    // does not. Under a single-byte locale the undecodable rows could turn into ordinary
    // comparisons.
    typestest::in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        // The locale has to be ready before the comparisons run, since the NCHAR rows depend on it
        // for decoding.
        ASSERT_EQ(rt_locale_ready(), 0);
        const int32_t d3s = 0x094A;
        // The type of the comparison decides several rows. FLOAT 0.1 equals SMALLFLOAT 0.1 because
        // both are compared in single precision; widened to double, 0.1f differs from 0.1. BIGINT
        // 5000000000 against INTEGER 1 fails with -1215 because it must first fit an INTEGER. Two
        // BIGINT operands of that size compare normally.
        const struct {
            const char *what;
            int32_t op;
            rt_value_t l, r;
            // A code of 0 does not mean true or even known: a NULL operand, or blank text against
            // a FLOAT, gives 0 with a NULL result. Undecodable NCHAR text gives 0 and false for
            // both = and !=, so != cannot be taken as the opposite of =.
            int32_t rc;
            const char *want; /* "1", "0", "NULL", or nullptr: result as it was */
        } cases[] = {
            {"INTEGER < SMALLINT", OP_LT, v_int(SQL_INTEGER, 5), v_int(SQL_SMALLINT, 7), 0, "1"},
            {"SERIAL = INTEGER", OP_EQ, v_int(SQL_SERIAL, 5), v_int(SQL_INTEGER, 5), 0, "1"},
            {"CHAR padded", OP_EQ, v_char("abc"), v_char("abc  ", SQL_VARCHAR), 0, "1"},
            {"CHAR order", OP_GT, v_char("abd"), v_char("abc"), 0, "1"},
            {"CHAR against number compares as DECIMAL", OP_EQ, v_char("10.0"),
             v_int(SQL_INTEGER, 10), 0, "1"},
            {"BIGINT = INTEGER compares as INTEGER", OP_EQ, v_big(7), v_int(SQL_INTEGER, 7), 0,
             "1"},
            {"BIGINT beyond INTEGER fails in its accessor", OP_EQ, v_big(5000000000LL),
             v_int(SQL_INTEGER, 1), -1215, nullptr},
            {"BIGINT > BIGINT", OP_GT, v_big(5000000000LL), v_big(4000000000LL), 0, "1"},
            {"INT8 >= INTEGER compares as INT8", OP_GE, v_int8(5000000000LL), v_int(SQL_INTEGER, 4),
             0, "1"},
            {"INT8 != BIGINT", OP_NE, v_int8(-3), v_big(-3), 0, "0"},
            {"FLOAT = SMALLFLOAT in single precision", OP_EQ, v_float(0.1),
             v_float(0.1, SQL_SMALLFLOAT), 0, "1"},
            {"FLOAT = FLOAT in double precision", OP_EQ, v_float(0.1), v_float((double)0.1f), 0,
             "0"},
            {"FLOAT against blank text", OP_LT, v_float(1.0), v_char("   "), 0, "NULL"},
            {"FLOAT against BYTE", OP_LT, v_float(1.0), v_int(SQL_BYTE, 0), -608, nullptr},
            {"DECIMAL < INTEGER", OP_LT, with_word(v_dec("1.5"), 0x0201), v_int(SQL_INTEGER, 2), 0,
             "1"},
            {"MONEY <= DECIMAL", OP_LE, with_word(v_dec("2", SQL_MONEY), 0x0802),
             with_word(v_dec("2.00"), 0x0502), 0, "1"},
            {"DATE > DATE", OP_GT, v_int(SQL_DATE, 45000), v_int(SQL_DATE, 44999), 0, "1"},
            {"DATETIME YEAR TO DAY = YEAR TO SECOND", OP_EQ,
             v_time(SQL_DATETIME, "2024-03-05", TU_YEAR_TO_DAY),
             v_time(SQL_DATETIME, "2024-03-05 00:00:00", TU_YEAR_TO_SECOND), 0, "1"},
            {"DATETIME <", OP_LT, v_time(SQL_DATETIME, "2024-03-05", TU_YEAR_TO_DAY),
             v_time(SQL_DATETIME, "2024-03-05 00:00:01", TU_YEAR_TO_SECOND), 0, "1"},
            {"INTERVAL >", OP_GT, v_time(SQL_INTERVAL, "1 02:00:00", d3s),
             v_time(SQL_INTERVAL, "  -1 02:00:00", d3s), 0, "1"},
            {"INTERVAL YEAR TO MONTH against DAY TO SECOND", OP_EQ,
             v_time(SQL_INTERVAL, "1-02", 0x0602), v_time(SQL_INTERVAL, "1 02:00:00", d3s), -1266,
             nullptr},
            {"NULL INTEGER", OP_EQ, v_null(SQL_INTEGER), v_int(SQL_INTEGER, 1), 0, "NULL"},
            {"NULL right", OP_NE, v_char("a"), v_null(SQL_CHAR), 0, "NULL"},
            {"NCHAR = CHAR", OP_EQ, v_char("\xc3\xa9t\xc3\xa9", SQL_NCHAR),
             v_char("\xc3\xa9t\xc3\xa9  "), 0, "1"},
            {"NVARCHAR < NCHAR", OP_LT, v_char("abc", SQL_NVARCHAR), v_char("abd", SQL_NCHAR), 0,
             "1"},
            {"NCHAR undecodable: = false", OP_EQ, v_char("a\xff", SQL_NCHAR),
             v_char("a\xff", SQL_NCHAR), 0, "0"},
            {"NCHAR undecodable: != false", OP_NE, v_char("a\xff", SQL_NCHAR), v_char("b"), 0, "0"},
            {"BYTE: the accessor refuses", OP_EQ, v_int(SQL_BYTE, 0), v_int(SQL_BYTE, 0), -608,
             nullptr},
            {"BOOLEAN compares as SMALLINT, refused", OP_EQ, v_int(SQL_BOOLEAN, 0),
             v_int(SQL_BOOLEAN, 0), -1260, nullptr},
        };
        // Each case is copied, because the operands are handed over by non-const address and the
        // table is const.
        for (auto c : cases) {
            // The result starts with a type, value and word that no comparison would produce, so
            // the checks below can tell a written field from one left alone.
            rt_value_t r = v_int(SQL_DECIMAL, 77, 0x1234);
            // The indicator 5 is neither NULL nor zero, so it can be recognised if the call leaves
            // it in place.
            r.indicator = 5;
            int32_t rc = value_compare_entry(c.op, &c.l, &c.r, &r);
            EXPECT_EQ(rc, c.rc) << c.what;
            // The type becomes SMALLINT even when the comparison fails, so a caller cannot learn
            // from it whether there was an answer.
            EXPECT_EQ(r.type, SQL_SMALLINT) << c.what;
            if (c.want == nullptr) {
                // After a failure the indicator still holds what the caller put there, while the
                // value 77 has been replaced by 0. Callers therefore have to look at the return
                // code: the result by itself would read as a valid false.
                EXPECT_EQ(r.indicator, 5) << c.what;
                EXPECT_EQ(r.v.i32, 0) << c.what;
            } else {
                EXPECT_EQ(show(r), c.want) << c.what;
                // The value is 0 for NULL as well as for false, so the two differ in the indicator
                // alone.
                EXPECT_EQ(r.v.i32, std::string(c.want) == "1" ? 1 : 0) << c.what;
            }
        }
        /* Every comparison operator over the three orders. */
        const int32_t ops[] = {OP_EQ, OP_NE, OP_LE, OP_LT, OP_GE, OP_GT};
        // Each digit belongs to the operator at the same position in ops. For "less", 011100
        // reads: = no, != yes, <= yes, < yes, >= no, > no.
        const char *const truth[3] = {"011100", "101010", "010011"}; /* less, equal, greater */
        // The order serves as the left operand against a constant 1, so 0, 1 and 2 give less,
        // equal and greater.
        for (int order = 0; order < 3; order++) {
            for (int k = 0; k < 6; k++) {
                rt_value_t l = v_int(SQL_INTEGER, order), r = v_int(SQL_INTEGER, 1), out;
                ASSERT_EQ(value_compare_entry(ops[k], &l, &r, &out), 0);
                EXPECT_EQ(out.v.i32, truth[order][k] - '0')
                    << "order " << order << " op " << ops[k];
            }
        }
        /* The result may be an operand. */
        rt_value_t a = v_int(SQL_INTEGER, 3), b = v_int(SQL_INTEGER, 4);
        // The result's type and value are rewritten by the call, so both operands must have been
        // read before that happens. Here 3 < 4 must still be seen although the answer replaces the
        // 3.
        ASSERT_EQ(value_compare_entry(OP_LT, &a, &b, &a), 0);
        EXPECT_EQ(a.type, SQL_SMALLINT);
        EXPECT_EQ(a.v.i32, 1);
    });
}

TEST(ValueOperators, ArithmeticTable)
{
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        // The array has no terminating NUL after its five bytes, so its length is passed
        // explicitly. The embedded NUL ends the number at "12", and the two nines must not count.
        static char nul_text[] = {'1', '2', '\0', '9', '9'};
        // Word examples: MONEY(8,2) + INTEGER keeps ten integer digits, two decimals and a carry,
        // so 13 and 2, or 0x0D02. A DATE adds no digits, so DATE - DATE has just the carry,
        // 0x0100. Value examples: 1 day 23 hours plus 2 hours is 49 hours, shown as 2010000; one
        // hour divided by 7 is cut to 8 whole minutes, shown as 800.
        const struct {
            const char *what;
            int32_t op;
            rt_value_t l, r;
            // Type and word are expected on failing rows too: DECIMAL / 0 returns -1202 but still
            // carries DECIMAL and 0x10FF with a NULL value. The DATE product -65536 * 32768 is
            // refused although -2147483648 fits 32 bits, so the limit is not simply the range of
            // the slot.
            int32_t rc, type, word;
            const char *want;
        } cases[] = {
            {"INTEGER + INTEGER", OP_ADD, v_int(SQL_INTEGER, 7, 0x0A00),
             v_int(SQL_INTEGER, 5, 0x0A00), 0, SQL_DECIMAL, 0x0B00, "12"},
            {"DECIMAL(2,1) * INTEGER", OP_MUL, with_word(v_dec("1.5"), 0x0201),
             v_int(SQL_INTEGER, 3, 0x0A00), 0, SQL_DECIMAL, 0x1001, "4.5"},
            {"DECIMAL(3,3) * DECIMAL(1,1): the scales add up", OP_MUL,
             with_word(v_dec("0.123"), 0x0303), with_word(v_dec("0.5"), 0x0101), 0, SQL_DECIMAL,
             0x1004, "0.0615"},
            {"DECIMAL / DECIMAL", OP_DIV, with_word(v_dec("10"), 0x0200),
             with_word(v_dec("4"), 0x0100), 0, SQL_DECIMAL, 0x10FF, "2.5"},
            {"DECIMAL / 0", OP_DIV, with_word(v_dec("1"), 0x0100), with_word(v_dec("0"), 0x0100),
             -1202, SQL_DECIMAL, 0x10FF, "NULL"},
            {"SMALLINT - INT8", OP_SUB, v_int(SQL_SMALLINT, 3, 0x0500),
             with_word(v_int8(5000000000LL), 0x1300), 0, SQL_DECIMAL, 0x1400, "-4999999997"},
            {"BIGINT + BIGINT", OP_ADD, with_word(v_big(1LL << 62), 0x1300),
             with_word(v_big(1LL << 62), 0x1300), 0, SQL_DECIMAL, 0x1400, "9223372036854775808"},
            {"MONEY + INTEGER", OP_ADD, with_word(v_dec("1.25", SQL_MONEY), 0x0802),
             v_int(SQL_INTEGER, 2, 0x0A00), 0, SQL_MONEY, 0x0D02, "3.25"},
            {"MONEY / MONEY", OP_DIV, with_word(v_dec("10", SQL_MONEY), 0x0802),
             with_word(v_dec("4", SQL_MONEY), 0x0802), 0, SQL_DECIMAL, 0x10FF, "2.5"},
            {"text + INTEGER", OP_ADD, v_char("abc"), v_int(SQL_INTEGER, 1, 0x0A00), -1213,
             SQL_DECIMAL, 0x11FF, "NULL"},
            {"BYTE + INTEGER", OP_ADD, v_int(SQL_BYTE, 0), v_int(SQL_INTEGER, 1, 0x0A00), -608,
             SQL_DECIMAL, 0x0B00, "NULL"},
            {"NULL + 1", OP_ADD, v_null(SQL_INTEGER, 0x0A00), v_int(SQL_INTEGER, 1, 0x0A00), 0,
             SQL_DECIMAL, 0x0B00, "NULL"},
            {"DATE - DATE", OP_SUB, v_int(SQL_DATE, 45000), v_int(SQL_DATE, 44990), 0, SQL_INTEGER,
             0x0100, "10"},
            {"DATE - 1", OP_SUB, v_int(SQL_DATE, 45000), v_int(SQL_INTEGER, 1, 0x0A00), 0, SQL_DATE,
             0x0B00, "44999"},
            {"DATE + 1", OP_ADD, v_int(SQL_DATE, 45000), v_int(SQL_INTEGER, 1, 0x0A00), 0, SQL_DATE,
             0x0B00, "45001"},
            {"DATE * 2", OP_MUL, v_int(SQL_DATE, 45000), v_int(SQL_INTEGER, 2, 0x0A00), 0, SQL_DATE,
             0x0A00, "90000"},
            {"DATE product beyond 32 bits", OP_MUL, v_int(SQL_DATE, 2958464),
             v_int(SQL_DATE, 2958464), -1210, SQL_DATE, 0, "NULL"},
            {"DATE product 0x80000000", OP_MUL, v_int(SQL_DATE, -65536),
             v_int(SQL_INTEGER, 32768, 0x0A00), -1210, SQL_DATE, 0x0A00, "NULL"},
            {"DATE / 2", OP_DIV, v_int(SQL_DATE, 45001), v_int(SQL_INTEGER, 2, 0x0A00), 0,
             SQL_INTEGER, 0x10FF, "22500"},
            {"DATE / 0", OP_DIV, v_int(SQL_DATE, 45001), v_int(SQL_INTEGER, 0, 0x0A00), -1202,
             SQL_INTEGER, 0x10FF, "NULL"},
            {"FLOAT + INTEGER", OP_ADD, v_float(1.5), v_int(SQL_INTEGER, 2, 0x0A00), 0, SQL_FLOAT,
             0x11FF, "3.500000"},
            {"SMALLFLOAT * SMALLFLOAT", OP_MUL, v_float(1.5, SQL_SMALLFLOAT),
             v_float(2, SQL_SMALLFLOAT), 0, SQL_FLOAT, 0x10FF, "3.000000"},
            {"FLOAT / 0.0", OP_DIV, v_float(1.0), v_float(0.0), -1202, SQL_FLOAT, 0x20FF, "NULL"},
            {"BYTE + FLOAT is reported", OP_ADD, v_int(SQL_BYTE, 0), v_float(1.5), -608, SQL_FLOAT,
             0x11FF, "NULL"},
            {"FLOAT - BOOLEAN is reported", OP_SUB, v_float(1.5), v_int(SQL_BOOLEAN, 0), -1260,
             SQL_FLOAT, 0x11FF, "NULL"},
            {"FLOAT * BYTE", OP_MUL, v_float(1.5), v_int(SQL_BYTE, 0), -608, SQL_FLOAT, 0x10FF,
             "NULL"},
            {"text with NUL / INTEGER", OP_DIV, v_char(nul_text, SQL_CHAR, 5),
             v_int(SQL_INTEGER, 4, 0x0A00), 0, SQL_DECIMAL, 0x1AFF, "3"},
            {"DATETIME + INTERVAL at a month end", OP_ADD,
             v_time(SQL_DATETIME, "2024-01-31", TU_YEAR_TO_DAY),
             v_time(SQL_INTERVAL, "1", TU_QUAL(2, TU_MONTH, TU_MONTH)), 0, SQL_DATETIME,
             TU_YEAR_TO_DAY, "20240229000000"},
            {"DATETIME - INTERVAL over a leap day", OP_SUB,
             v_time(SQL_DATETIME, "2024-03-01 00:30:00", TU_YEAR_TO_SECOND),
             v_time(SQL_INTERVAL, "1 00:00:00", TU_QUAL(11, TU_DAY, TU_SECOND)), 0, SQL_DATETIME,
             TU_YEAR_TO_SECOND, "20240229003000"},
            {"DATETIME - DATETIME", OP_SUB,
             v_time(SQL_DATETIME, "2024-03-09 12:00:00", TU_YEAR_TO_SECOND),
             v_time(SQL_DATETIME, "2024-03-10 00:00:00", TU_YEAR_TO_SECOND), 0, SQL_INTERVAL,
             TU_QUAL(14, TU_DAY, TU_SECOND), "-120000"},
            {"last DATETIME + a day", OP_ADD, v_time(SQL_DATETIME, "9999-12-31", TU_YEAR_TO_DAY),
             v_time(SQL_INTERVAL, "1", TU_QUAL(2, TU_DAY, TU_DAY)), -1204, SQL_DATETIME,
             TU_YEAR_TO_DAY, "NULL"},
            {"INTERVAL + INTERVAL", OP_ADD, v_time(SQL_INTERVAL, "1 23", TU_QUAL(4, TU_DAY, TU_HOUR)),
             v_time(SQL_INTERVAL, "2", TU_QUAL(2, TU_HOUR, TU_HOUR)), 0, SQL_INTERVAL,
             TU_QUAL(4, TU_DAY, TU_HOUR), "2010000"},
            {"INTERVAL * INTEGER widens the first field", OP_MUL,
             v_time(SQL_INTERVAL, "50 00", TU_QUAL(4, TU_DAY, TU_HOUR)), v_int(SQL_INTEGER, 3, 0x0A00),
             0, SQL_INTERVAL, TU_QUAL(11, TU_DAY, TU_HOUR), "150000000"},
            {"INTERVAL / INTEGER", OP_DIV, v_time(SQL_INTERVAL, "1:00", TU_QUAL(4, TU_HOUR, TU_MINUTE)),
             v_int(SQL_INTEGER, 7, 0x0A00), 0, SQL_INTERVAL, TU_QUAL(4, TU_HOUR, TU_MINUTE), "800"},
            {"DATETIME * INTEGER", OP_MUL, v_time(SQL_DATETIME, "2024-03-05", TU_YEAR_TO_DAY),
             v_int(SQL_INTEGER, 2, 0x0A00), -1260, SQL_DATETIME, TU_YEAR_TO_DAY, "NULL"},
            {"DATETIME / INTEGER", OP_DIV, v_time(SQL_DATETIME, "2024-03-05", TU_YEAR_TO_DAY),
             v_int(SQL_INTEGER, 2, 0x0A00), -1260, SQL_DATETIME, TU_YEAR_TO_DAY, "NULL"},
        };
        for (auto c : cases) {
            // BYTE and 0x7777 occur in no expected row, so a type or word that was not written is
            // noticed.
            rt_value_t r = v_int(SQL_BYTE, 77, 0x7777);
            // Whatever is not +, - or * falls through to division, so a row with another operator
            // code would silently be tested as a division.
            int32_t rc = c.op == OP_ADD   ? value_add(&c.l, &c.r, &r)
                         : c.op == OP_SUB ? value_sub(&c.l, &c.r, &r)
                         : c.op == OP_MUL ? value_mul(&c.l, &c.r, &r)
                                          : value_div(&c.l, &c.r, &r);
            EXPECT_EQ(rc, c.rc) << c.what;
            EXPECT_EQ(r.type, c.type) << c.what;
            EXPECT_EQ(r.encoded_length, c.word) << c.what;
            // Failed rows expect NULL: an arithmetic error clears the value, unlike a comparison
            // error, which leaves the indicator alone.
            EXPECT_EQ(show(r), c.want) << c.what;
        }

        /* The character dividend was shortened to its text. */
        rt_value_t t = v_char(nul_text, SQL_CHAR, 5), four = v_int(SQL_INTEGER, 4, 0x0A00), q;
        ASSERT_EQ(value_div(&t, &four, &q), 0);
        // value_div changes its left operand here: the length goes from 5 to 2, up to the NUL. A
        // caller that needs the original length has to save it first.
        EXPECT_EQ(t.v.text.length, 2);

        /* A FLOAT result too large returns at once; the result is untouched. */
        rt_value_t big = v_float(1e308), ten = v_float(10.0), r = v_int(SQL_BYTE, 77, 0x7777);
        // The product 1e309 is beyond the range of a double. Unlike division by zero, this failure
        // does not set the type, the word or a NULL indicator, so a caller must not use the result
        // after -1223.
        EXPECT_EQ(value_mul(&big, &ten, &r), -1223);
        EXPECT_EQ(r.type, SQL_BYTE);
        EXPECT_EQ(r.encoded_length, 0x7777);
        // The sum 2e308 also exceeds the largest double, about 1.8e308, so addition has the same
        // range check as multiplication.
        EXPECT_EQ(value_add(&big, &big, &r), -1223);

        /* With the arithmetic mode on, FLOAT arithmetic is exact DECIMAL. */
        rt_set_arith_mode(1);
        rt_value_t a = v_float(1.5), b = v_float(2.25);
        ASSERT_EQ(value_add(&a, &b, &r), 0);
        EXPECT_EQ(r.type, SQL_DECIMAL);
        // A FLOAT would print as 3.750000. The short form confirms that the value really is stored
        // as a decimal and was not just labelled as one.
        EXPECT_EQ(show(r), "3.75");
        // The mode is cleared because the cases below run in the same process and would otherwise
        // be computed under it.
        rt_set_arith_mode(0);

        /* DATE + INTERVAL DAY TO DAY is a DATETIME YEAR TO DAY, DATETIME -
        ** DATETIME an INTERVAL DAY TO the left end; whatever the DATETIME
        ** arithmetic answers, a failure leaves no value. */
        const struct {
            // The table has no expected code, since these cases fix the type and word and leave
            // the outcome open. The first two rows swap the operands of one addition and must
            // agree. In the last, DAY(2) times a number widens to nine digits, 0x0944.
            int32_t op;
            rt_value_t l, r;
            int32_t type, word;
        } timed[] = {
            {OP_ADD, v_int(SQL_DATE, 45000), v_time(SQL_INTERVAL, " 3", 0x0244), SQL_DATETIME, TU_YEAR_TO_DAY},
            {OP_ADD, v_time(SQL_INTERVAL, " 3", 0x0244), v_int(SQL_DATE, 45000), SQL_DATETIME, TU_YEAR_TO_DAY},
            {OP_SUB, v_time(SQL_DATETIME, "2024-03-05 10:00:00", TU_YEAR_TO_SECOND), v_int(SQL_DATE, 45000),
             SQL_INTERVAL, 0x0E4A},
            {OP_MUL, v_time(SQL_INTERVAL, " 3", 0x0244), v_int(SQL_INTEGER, 2, 0x0A00), SQL_INTERVAL, 0x0944},
        };
        for (auto c : timed) {
            rt_value_t out = v_int(SQL_BYTE, 77, 0x7777);
            int32_t rc = c.op == OP_ADD ? value_add(&c.l, &c.r, &out) : c.op == OP_SUB ? value_sub(&c.l, &c.r, &out)
                                                                                      : value_mul(&c.l, &c.r, &out);
            EXPECT_EQ(out.type, c.type) << c.op;
            EXPECT_EQ(out.encoded_length, c.word) << c.op;
            // Either outcome is accepted as long as the two agree: a nonzero code has to come with
            // the NULL indicator, so that the preset 77 is not taken for a value.
            EXPECT_TRUE(rc == 0 || out.indicator == -1) << c.op << " " << rc;
        }

        /* The result may be an operand. */
        rt_value_t x = v_int(SQL_INTEGER, 6, 0x0A00), y = v_int(SQL_INTEGER, 7, 0x0A00);
        // The INTEGER operand is overwritten by a result of another type, so 6 * 7 comes out as 42
        // only if both operands are read before the result is stored.
        ASSERT_EQ(value_mul(&x, &y, &x), 0);
        EXPECT_EQ(show(x), "42");
    });
}

TEST(ValueOperators, NegationTable)
{
    typestest::in_child({}, [] {
        // The character rows convert text to numbers, so the locale is readied before the first
        // negation.
        ASSERT_EQ(rt_locale_ready(), 0);
        // Most types keep their own type, but SERIAL and DATE give INTEGER and character text
        // gives DECIMAL. The SMALLINT row -32768 succeeds with 32768, a value outside 16 bits, and
        // the conversion status is the one sign of it.
        const struct {
            const char *what;
            rt_value_t v;
            int32_t rc, type;
            const char *want;
            int32_t status; /* left in the conversion status */
        } cases[] = {
            {"SMALLINT", v_int(SQL_SMALLINT, 5, 0x0500), 0, SQL_SMALLINT, "-5", 0},
            {"SMALLINT -32768: its range error stays in the status",
             v_int(SQL_SMALLINT, -32768, 0x0500), 0, SQL_SMALLINT, "32768", -1214},
            {"INTEGER", v_int(SQL_INTEGER, -7, 0x0A00), 0, SQL_INTEGER, "7", 0},
            {"SERIAL", v_int(SQL_SERIAL, 9, 0x0A00), 0, SQL_INTEGER, "-9", 0},
            {"FLOAT", v_float(2.5), 0, SQL_FLOAT, "-2.500000", 0},
            {"SMALLFLOAT", v_float(1.5, SQL_SMALLFLOAT), 0, SQL_SMALLFLOAT, "-1.500000", 0},
            {"DECIMAL", with_word(v_dec("1.25"), 0x0302), 0, SQL_DECIMAL, "-1.25", 0},
            {"DECIMAL zero keeps its sign", with_word(v_dec("0"), 0x0302), 0, SQL_DECIMAL, "0", 0},
            {"MONEY", with_word(v_dec("-3", SQL_MONEY), 0x0802), 0, SQL_MONEY, "3", 0},
            {"character", v_char("3"), 0, SQL_DECIMAL, "-3", 0},
            {"character not a number", v_char("abc"), -1213, SQL_DECIMAL, "NULL", -1213},
            {"DATE", v_int(SQL_DATE, 45000, 0x0100), 0, SQL_INTEGER, "-45000", 0},
            {"INTERVAL", v_time(SQL_INTERVAL, "1 02:00:00", 0x094A), 0, SQL_INTERVAL, "-1020000",
             0},
            {"INT8", v_int8(7), 0, SQL_INT8, "-7", 0},
            {"INT8 zero", v_int8(0), 0, SQL_INT8, "0", 0},
            {"BIGINT", v_big(-5000000000LL), 0, SQL_BIGINT, "5000000000", 0},
            {"NULL DECIMAL", v_null(SQL_DECIMAL, 0x0302), 0, SQL_DECIMAL, "NULL", 0},
            {"BOOLEAN: the accessor refuses", v_int(SQL_BOOLEAN, 0), -1260, SQL_SMALLINT, "NULL",
             -1260},
        };
        for (auto c : cases) {
            rt_value_t r = v_int(SQL_BYTE, 77, 0x7777);
            int32_t rc = value_neg(&c.v, &r);
            EXPECT_EQ(rc, c.rc) << c.what;
            EXPECT_EQ(r.type, c.type) << c.what;
            // The word is the operand's own, even when the type changes, as with DATE or text.
            // Negation does not derive a new one as the binary operators do.
            EXPECT_EQ(r.encoded_length, c.v.encoded_length) << c.what;
            EXPECT_EQ(show(r), c.want) << c.what;
            // The row after SMALLINT -32768 expects 0 again, so a status must not carry over from
            // one negation to the next. The status also has to be read before another conversion
            // replaces it.
            EXPECT_EQ(rt_get_conv_error(), c.status) << c.what;
        }
        rt_value_t dt = v_time(SQL_DATETIME, "2024-03-05", TU_YEAR_TO_DAY),
                   r = v_int(SQL_BYTE, 77, 0x7777);
        // A DATETIME has no negative. The refusal comes before the result is touched, so its type
        // is still BYTE, while text that is no number fails with DECIMAL and NULL filled in.
        EXPECT_EQ(value_neg(&dt, &r), -1266);
        EXPECT_EQ(r.type, SQL_BYTE);
    });
}
