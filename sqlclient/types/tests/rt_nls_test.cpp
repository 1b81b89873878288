/*
** Tests of the locale's character rules for values over the shipped
** single-byte, UTF-8 and code-order (EUC-JP) locales: comparison of
** blank-padded values, the range test, the scratch buffer, the old NLS
** categories, the byte class table and its rebuilds, and case conversion.
** Each case readies its client locale in a child process of its own, as a
** process readies its default locale once; values sit at the end of
** exact-size heap buffers so that a read past them is caught.
*/
#include "sqlclient/types/rt_nls.h"

#include "platform/win_registry.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/tests/types_child.h"
#include "testsupport/trv_test.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using typestest::in_child;

/* The calling thread's readied client context. */
GlLocale *client(const char *expect_locale)
{
    EXPECT_EQ(rt_client_locale_check(), 0) << expect_locale;
    GlLocale *ctx = rt_thread_locale()->context;
    EXPECT_NE(ctx, nullptr) << expect_locale;
    return ctx;
}

/* A value in a heap buffer of exactly its size. */
struct Value {
    std::unique_ptr<char[]> bytes;
    int32_t n;
    explicit Value(const std::string &s) : bytes(new char[s.size() > 0 ? s.size() : 1]), n((int32_t)s.size())
    {
        memcpy(bytes.get(), s.data(), s.size());
    }
    char *get() const { return bytes.get(); }
};

int sign(int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

void set_language(const char *name)
{
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "sLanguage", 0, REG_SZ, (const BYTE *)name, (DWORD)strlen(name) + 1));
    RegCloseKey(k);
}

const char *const k_locales[] = {"en_us.8859-1", "en_US.utf8", "ja_jp.ujis"};

} // namespace

/* The cases every context orders alike. */
TEST(RtNlsCompare, PaddingBlanksAndLeadingNulInEveryContext)
{
    struct Case {
        std::string a, b;
        int want;
    } cases[] = {
        {"abc", "abc   ", 0},
        {"abc   ", "abc", 0},
        {"   ", " ", 0},
        {"", "    ", 0},
        {std::string("\0x", 2), "a", -1},
        {"a", std::string("\0x", 2), 1},
        {std::string("\0", 1), "", -1},
        {"", std::string("\0", 1), 1},
        {"a", "b", -1},
        {"b", "a ", 1},
        {"", "a", -1},
    };
    for (const char *loc : k_locales) {
        in_child({{"CLIENT_LOCALE", loc}}, [&] {
            GlLocale *ctx = client(loc);
            ASSERT_NE(ctx, nullptr);
            for (const auto &c : cases) {
                Value a(c.a), b(c.b);
                int32_t status = 99;
                int32_t r = rt_nls_compare_chars(ctx, a.get(), a.n, b.get(), b.n, &status);
                EXPECT_EQ(sign(r), c.want) << loc << " [" << c.a << "] [" << c.b << "]";
                EXPECT_EQ(status, 0) << loc;
            }
        });
    }
}

/* In a code-order context the comparison is the padded byte compare: a
** byte below the blank in the longer value sorts it first. */
TEST(RtNlsCompare, CodeOrderIsThePaddedByteCompare)
{
    in_child({{"CLIENT_LOCALE", "ja_jp.ujis"}}, [] {
        GlLocale *ctx = client("ja_jp.ujis");
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(ctx->code_order, 1);
        Value a("ab"), b(std::string("ab\t", 3)), c("ab\xA4\xA2"), d("abz");
        int32_t status = 0;
        EXPECT_EQ(sign(rt_nls_compare_chars(ctx, a.get(), a.n, b.get(), b.n, &status)), 1);
        EXPECT_EQ(sign(rt_nls_compare_chars(ctx, c.get(), c.n, d.get(), d.n, &status)), 1) << "bytes, not collation";
        EXPECT_EQ(status, 0);
    });
}

/* Single-byte and multibyte collation put a and A together, before b. */
TEST(RtNlsCompare, CollationOrderNotByteOrder)
{
    for (const char *loc : {"en_us.8859-1", "en_US.utf8"}) {
        in_child({{"CLIENT_LOCALE", loc}}, [&] {
            GlLocale *ctx = client(loc);
            ASSERT_NE(ctx, nullptr);
            Value upper_b("B"), lower_a("a  ");
            int32_t status = 0;
            EXPECT_LT(rt_nls_compare_chars(ctx, lower_a.get(), lower_a.n, upper_b.get(), upper_b.n, &status), 0)
                << loc;
            EXPECT_EQ(status, 0);
        });
    }
}

/* Invalid and cut characters in a multibyte value: 0 and -202, also in the
** context's error cell; a character cut by the value's end is never read
** past (the buffers are exact). */
TEST(RtNlsCompare, InvalidSequencesGiveMinus202)
{
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        GlLocale *ctx = client("en_US.utf8");
        ASSERT_NE(ctx, nullptr);
        const std::string bad[] = {"a\xC3", "a\xFF" "b", "\xE3\x81", "x\xC3\xA9\xC3"};
        for (const auto &s : bad) {
            Value a(s), b("a");
            int32_t status = 0;
            EXPECT_EQ(rt_nls_compare_chars(ctx, a.get(), a.n, b.get(), b.n, &status), 0);
            EXPECT_EQ(status, RT_E_NLSCHAR) << s;
            EXPECT_EQ(*_gl_ext_errno(ctx), RT_E_NLSCHAR);
            status = 0;
            EXPECT_EQ(rt_nls_compare_chars(ctx, b.get(), b.n, a.get(), a.n, &status), 0);
            EXPECT_EQ(status, RT_E_NLSCHAR) << s;
        }
        Value e("\xC3\xA9  "), f("\xC3\xA9");
        int32_t status = 0;
        EXPECT_EQ(rt_nls_compare_chars(ctx, e.get(), e.n, f.get(), f.n, &status), 0);
        EXPECT_EQ(status, 0);
    });
}

/* Sizes beyond 32 bits are refused before anything is allocated or read. */
TEST(RtNlsCompare, HugeLengthsGiveMinus1211)
{
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        GlLocale *ctx = client("en_US.utf8");
        ASSERT_NE(ctx, nullptr);
        rt_thread_block_t *block = rt_thread_state();
        ASSERT_NE(block, nullptr);
        Value a("a"), b("b");
        int32_t status = 0;
        for (int32_t n : {INT32_MAX, INT32_MAX - 7, 268435456}) {
            EXPECT_EQ(rt_nls_compare_wide(ctx, a.get(), n, b.get(), 1, &status, block), 0);
            EXPECT_EQ(status, RT_E_NLSMEM) << n;
        }
        EXPECT_EQ(block->session->nls_capacity, 0) << "nothing allocated";
        EXPECT_EQ(rt_nls_scratch(2 * ((int64_t)INT32_MAX + 1), block), nullptr);
        EXPECT_EQ(rt_nls_scratch((int64_t)INT32_MAX, block), nullptr) << "the 128-byte step would overflow";
    });
}

/* The scratch buffer grows by 128-byte steps and is reused. */
TEST(RtNlsCompare, ScratchGrowsInSteps)
{
    in_child({}, [] {
        rt_thread_block_t *block = rt_thread_state();
        ASSERT_NE(block, nullptr);
        void *p = rt_nls_scratch(1, block);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(block->session->nls_capacity, 128);
        EXPECT_EQ(rt_nls_scratch(128, block), p);
        ASSERT_NE(rt_nls_scratch(129, block), nullptr);
        EXPECT_EQ(block->session->nls_capacity, 256);
        void *q = rt_nls_scratch(600, block);
        EXPECT_EQ(block->session->nls_capacity, 640);
        EXPECT_EQ(rt_nls_scratch(3, block), q);
        EXPECT_NE(rt_nls_scratch_thread(10), nullptr);
    });
}

/* Trailing blank characters: a tab is a control, not a blank; a NUL byte
** neither starts nor ends a run; a cut character stops the walk. */
TEST(RtNlsCompare, TrimmedLengthAndWideForms)
{
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        GlLocale *ctx = client("en_US.utf8");
        ASSERT_NE(ctx, nullptr);
        struct Case {
            std::string v;
            int32_t with_ctx, without;
        } cases[] = {
            {"ab  ", 2, 2},          {"ab\t", 3, 3},        {std::string("a \0 ", 4), 1, 3},
            {"ab\xC3", 2, 3},        {"\xC3\xA9 ", 2, 2},   {"", 0, 0},
            {"   ", 0, 0},
        };
        for (const auto &c : cases) {
            Value v(c.v);
            EXPECT_EQ(rt_nls_trimmed_length(ctx, v.get(), v.n), c.with_ctx) << c.v;
            EXPECT_EQ(rt_nls_trimmed_length(nullptr, v.get(), v.n), c.without) << c.v;
        }
        Value e("\xC3\xA9x  ");
        std::vector<gl_wchar_t> w(e.n + 1);
        int32_t len = e.n;
        ASSERT_EQ(rt_nls_to_wide(ctx, e.get(), &len, w.data()), 0);
        EXPECT_EQ(len, 2);
        EXPECT_EQ(w[1], (gl_wchar_t)'x');
        EXPECT_EQ(w[2], 0u);
        Value cut("x\xE3\x81");
        len = cut.n;
        EXPECT_EQ(rt_nls_to_wide(ctx, cut.get(), &len, w.data()), RT_E_NLSCHAR);
    });
}

TEST(RtNlsCompare, RangeInCollationOrder)
{
    for (const char *loc : {"en_us.8859-1", "ja_jp.ujis"}) {
        in_child({{"CLIENT_LOCALE", loc}}, [&] {
            ASSERT_NE(client(loc), nullptr);
            EXPECT_EQ(rt_nls_in_range('m', 'a', 'z'), 1) << loc;
            EXPECT_EQ(rt_nls_in_range('a', 'a', 'z'), 1) << loc;
            EXPECT_EQ(rt_nls_in_range('z', 'a', 'z'), 1) << loc;
            EXPECT_EQ(rt_nls_in_range('5', 'a', 'z'), 0) << loc;
            for (gl_wchar_t c : {(gl_wchar_t)'a', (gl_wchar_t)'m', (gl_wchar_t)'z', (gl_wchar_t)'0'})
                EXPECT_EQ(rt_nls_in_range(c, 'z', 'a'), 0) << loc << " low after high";
        });
    }
}

/* The C library's strcoll of the values without their trailing spaces. */
TEST(RtNlsCompare, StrcollForms)
{
    in_child({}, [] {
        struct Case {
            std::string a, b;
            int want;
        } cases[] = {{"abc  ", "abc", 0}, {"abc", "abd  ", -1}, {"b", "a   ", 1}, {"   ", "", 0}};
        for (const auto &c : cases) {
            Value a(c.a), b(c.b);
            int32_t status = 99;
            EXPECT_EQ(sign(rt_nls_strcoll_padded(a.get(), a.n, b.get(), b.n, &status)), c.want) << c.a << "|" << c.b;
            EXPECT_EQ(status, 0);
        }
        int32_t status = 99;
        EXPECT_EQ(rt_nls_strcoll_trim("ab  ", "ab\0\0", 4, &status), 0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(rt_nls_strcoll_trim("", "a", 1, &status), -1);
        EXPECT_EQ(rt_nls_strcoll_trim("a", "", 1, &status), 1);
        EXPECT_EQ(rt_nls_strcoll_trim("a", "b", 0, &status), 0);
        EXPECT_LT(rt_nls_strcoll_trim("a ", "b ", 2, &status), 0);
    });
}

TEST(RtNls, DbnlsMode)
{
    struct Case {
        const char *value;
        int32_t want;
    } cases[] = {{nullptr, 0}, {"1", 1}, {"2", 2}, {"3", 0}, {"10", 0}, {"", 0}, {" 1", 0}};
    for (const auto &c : cases) {
        std::map<std::string, std::string> env;
        if (c.value != nullptr) env["DBNLS"] = c.value;
        in_child(env, [&] { EXPECT_EQ(rt_dbnls_mode(), c.want) << (c.value ? c.value : "(unset)"); });
    }
}

/* DBNLS "3" still sets the five categories (to the user's default when
** no language is set) and returns 0; "1" returns the mode and marks the
** session; a language no host locale serves fails at the collation. */
TEST(RtNls, Categories)
{
    in_child({{"DBNLS", "3"}, {"CLIENT_LOCALE", "en_US.1252"}}, [] {
        EXPECT_STREQ(rt_nls_langname(), "");
        EXPECT_EQ(rt_nls_categories(), 0);
        EXPECT_EQ(rt_session_block()->nls_status & 0x2, 0);
    });
    in_child({{"DBNLS", "1"}, {"CLIENT_LOCALE", "en_US.1252"}}, [] {
        EXPECT_EQ(rt_nls_categories(), 1);
        EXPECT_EQ(rt_session_block()->nls_status & 0x2, 0x2);
        EXPECT_EQ(rt_nls_categories_refresh(), 1);
    });
    in_child({{"DBNLS", "2"}, {"CLIENT_LOCALE", "en_US.1252"}}, [] {
        set_language("Klingon");
        EXPECT_STREQ(rt_nls_langname(), "Klingon");
        EXPECT_EQ(rt_nls_categories(), RT_E_SETCOLLATE);
        int32_t status = 0;
        EXPECT_EQ(rt_nls_set_collate(nullptr, &status), RT_E_SETCOLLATE);
        EXPECT_EQ(status, RT_E_SETCOLLATE);
        EXPECT_EQ(rt_nls_set_ctype(nullptr), RT_E_SETCTYPE);
        EXPECT_EQ(rt_nls_setlocale_one_api("LC_TIME", 5, 2), -1);
        EXPECT_EQ(rt_nls_setlocale_api(2), RT_E_SETCOLLATE);
    });
}

/* ---- byte classes ---- */

TEST(RtNlsTables, InitialContents)
{
    struct Case {
        int byte;
        uint8_t cls;
    } cases[] = {{0x00, 0x20}, {0x09, 0x28}, {0x0D, 0x28}, {0x20, 0x88}, {0x21, 0x10}, {0x30, 0x04},
                 {0x41, 0x41}, {0x47, 0x01}, {0x5A, 0x01}, {0x61, 0x42}, {0x7A, 0x02}, {0x7F, 0x20},
                 {0x80, 0x02}, {0xAD, 0x02}, {0xAE, 0x10}, {0xFF, 0x10}};
    EXPECT_EQ(rt_byte_class_table[0], 0);
    for (const auto &c : cases) EXPECT_EQ(rt_byte_class_table[c.byte + 1], c.cls) << c.byte;
    EXPECT_EQ(rt_byte_upper_map[(unsigned char)'q'], 'Q');
    EXPECT_EQ(rt_byte_lower_map[(unsigned char)'Q'], 'q');
    EXPECT_EQ(rt_byte_lower_map[0xC9], 0xC9);
}

/* DBNLS unset keeps the table; a second call does nothing (the mark). */
TEST(RtNlsTables, DbnlsUnsetKeepsTheTable)
{
    in_child({}, [] {
        uint8_t before[RT_BYTE_CLASS_ENTRIES];
        memcpy(before, rt_byte_class_table, sizeof before);
        EXPECT_EQ(rt_dbnls_init(), 0);
        EXPECT_EQ(memcmp(before, rt_byte_class_table, sizeof before), 0);
    });
}

/* DBNLS "1" rebuilds from the C library: 'A' is upper, hexadecimal and
** printable; the session's copies follow; end of file stays 0. */
TEST(RtNlsTables, DbnlsOneRebuilds)
{
    in_child({{"DBNLS", "1"}, {"CLIENT_LOCALE", "en_US.1252"}}, [] {
        rt_thread_block_t *block = rt_thread_state();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(rt_dbnls_init_state(block), 0);
        EXPECT_EQ(rt_byte_class_table['A' + 1], 0x41 | 0x80);
        EXPECT_EQ(rt_byte_class_table[' ' + 1] & 0x88, 0x88);
        EXPECT_EQ(rt_byte_class_table['\t' + 1], 0x28);
        EXPECT_EQ(rt_byte_class_table['7' + 1], 0x04 | 0x40 | 0x80);
        EXPECT_EQ(rt_byte_class_table[0], 0);
        EXPECT_EQ(rt_byte_class_table[0xC9 + 1], 0) << "the C locale has no upper half";
        EXPECT_EQ(block->session->class_table['A' + 1], 0x41 | 0x80);
        EXPECT_EQ(block->session->class_table[RT_BYTE_CLASS_ENTRIES], 0);
        /* the mark: a second call rebuilds nothing (another set published
        ** in between stays in force) */
        rt_nls_tables_default_high();
        const GlByteTables *other = gl_byte_tables();
        ASSERT_EQ(rt_byte_class_table[0xC9 + 1], 0x10);
        EXPECT_EQ(rt_dbnls_init_state(block), 0);
        EXPECT_EQ(gl_byte_tables(), other);
    });
}

/* Two threads making the first use at once (a latch lets them go
** together), as two threads making the first connects do: each asks for
** the language name and runs the set-up; whichever of them builds the
** table, neither comes back before it is built, and both get the one copy
** of the name. Without the once flags ThreadSanitizer (scripts/test-tsan
** runs this suite) reports the table and the name read while written, and
** the thread that came second sees the table half built. */
TEST(RtNlsTables, FirstUseFromTwoThreadsAtOnce)
{
    for (const char *mode : {"1", "2"}) {
        in_child({{"DBNLS", mode}, {"CLIENT_LOCALE", "en_US.1252"}}, [mode] {
            std::latch go(2);
            int32_t rc[2] = {-9, -9};
            uint8_t upper_a[2] = {0, 0};
            const char *name[2] = {nullptr, nullptr};
            auto first_use = [&](int i) {
                rt_thread_block_t *block = rt_thread_state();
                go.arrive_and_wait();
                name[i] = rt_nls_langname();
                rc[i] = rt_dbnls_init_state(block);
                upper_a[i] = rt_byte_class_table['A' + 1];
            };
            std::thread one(first_use, 0), two(first_use, 1);
            one.join();
            two.join();
            for (int i = 0; i < 2; i++) {
                EXPECT_EQ(rc[i], 0) << "DBNLS " << mode << ", thread " << i;
                EXPECT_EQ(upper_a[i], 0x41 | 0x80) << "DBNLS " << mode << ", thread " << i;
            }
            ASSERT_NE(name[0], nullptr);
            EXPECT_EQ(name[0], name[1]) << "one copy of the language name";
        });
    }
}

/* Rebuilds on one thread while another reads the tables: each answer the
** reader gets (class, lower case, upper case of every byte) is one that a
** set made by one of the rebuilds gives, never a cleared entry. The
** rebuilds cycle through LC_CTYPE "C" (rt_nls_set), the default upper
** half (rt_nls_tables_default_high) and, when the host can make one, a
** Latin-1 host locale (rt_nls_refresh after LC_CTYPE changed), whose
** classes and case maps of the upper half differ. Each step is run once
** first, alone, to learn the sets it makes. Without a rebuild made aside
** the reader met bytes with no class (the table cleared, then filled), and
** ThreadSanitizer (scripts/test-tsan runs this suite) reports the race. */
TEST(RtNlsTables, RebuildWhileAnotherThreadReads)
{
    trvtest::TempDir locales;
    std::string tool = access("/usr/bin/localedef", X_OK) == 0 ? "/usr/bin/localedef" : "/usr/sbin/localedef";
    trvtest::ChildResult made =
        trvtest::run_program({tool, "-i", "en_US", "-f", "ISO-8859-1", locales.file("en_US.ISO-8859-1")});
    bool latin1 = made.status == 0 || trvtest::file_exists(locales.file("en_US.ISO-8859-1") + "/LC_CTYPE");
    in_child({{"LOCPATH", locales.path()}, {"LC_CTYPE", "C"}}, [latin1] {
        /* The rebuild steps, each 0 when it rebuilt. */
        std::vector<std::function<int32_t()>> steps = {
            [] {
                setenv("LC_CTYPE", "C", 1);
                return rt_nls_set("LC_CTYPE", "C");
            },
            [] {
                rt_nls_tables_default_high();
                return 0;
            },
        };
        if (latin1)
            steps.push_back([] {
                setenv("LC_CTYPE", "en_US.ISO-8859-1", 1);
                return rt_nls_refresh(1); /* the copy is "C": rebuilt */
            });
        /* The answers each set gives, learnt step by step. */
        std::vector<std::vector<uint8_t>> sets;
        for (auto &step : steps) {
            ASSERT_EQ(step(), 0);
            std::vector<uint8_t> set(rt_byte_class_table + 1, rt_byte_class_table + 257);
            set.insert(set.end(), rt_byte_lower_map, rt_byte_lower_map + 256);
            set.insert(set.end(), rt_byte_upper_map, rt_byte_upper_map + 256);
            sets.push_back(set);
        }
        ASSERT_NE(sets[0], sets[1]) << "the steps make different sets";
        ASSERT_EQ(sets[0]['A'], 0x41 | 0x80);
        if (latin1) {
            ASSERT_EQ(sets[2][0xC9], 0x01 | 0x80) << "0xC9 is an upper-case letter in Latin-1";
            ASSERT_EQ(sets[2][256 + 0xC9], 0xE9);
        }
        /* valid[i]: a bit per value that answer i may have */
        std::vector<std::vector<bool>> valid(768, std::vector<bool>(256, false));
        for (const auto &set : sets)
            for (size_t i = 0; i < 768; i++) valid[i][set[i]] = true;

        const int kRebuilds = 3000;
        std::latch go(2);
        std::atomic<bool> done{false};
        long passes = 0, wrong = 0;
        std::string first_wrong;
        std::thread reader([&] {
            go.arrive_and_wait();
            bool last = false;
            while (!last) {
                last = done.load(std::memory_order_acquire); /* one more pass after the end */
                for (int c = 0; c < 256; c++) {
                    uint8_t got[3] = {rt_byte_class_table[c + 1], rt_byte_lower_map[c], rt_byte_upper_map[c]};
                    for (int k = 0; k < 3; k++) {
                        if (valid[k * 256 + c][got[k]]) continue;
                        if (wrong++ == 0)
                            first_wrong = std::string(k == 0 ? "class" : k == 1 ? "lower" : "upper") + " of byte " +
                                          std::to_string(c) + ": " + std::to_string(got[k]);
                    }
                }
                passes++;
            }
        });
        int32_t failed = 0;
        std::thread rebuilder([&] {
            go.arrive_and_wait();
            for (int i = 0; i < kRebuilds; i++)
                if (steps[(size_t)i % steps.size()]() != 0) failed++;
            done.store(true, std::memory_order_release);
        });
        rebuilder.join();
        reader.join();
        EXPECT_EQ(failed, 0);
        EXPECT_GT(passes, 0);
        EXPECT_EQ(wrong, 0) << "first: " << first_wrong << " (" << passes << " passes)";
    });
}

/* A Latin-1 host locale made for the test: 0xC9 (É) becomes an upper-case
** letter whose lower case is 0xE9, both through the user's default (DBNLS)
** and through the regional language name (ENU). */
TEST(RtNlsTables, Latin1HostLocale)
{
    trvtest::TempDir locales;
    std::string tool = access("/usr/bin/localedef", X_OK) == 0 ? "/usr/bin/localedef" : "/usr/sbin/localedef";
    trvtest::ChildResult made =
        trvtest::run_program({tool, "-i", "en_US", "-f", "ISO-8859-1", locales.file("en_US.ISO-8859-1")});
    if (made.status != 0 && !trvtest::file_exists(locales.file("en_US.ISO-8859-1") + "/LC_CTYPE"))
        GTEST_SKIP() << "no Latin-1 host locale can be made here (localedef: " << made.err << ")";
    in_child({{"DBNLS", "1"}, {"CLIENT_LOCALE", "en_US.1252"}, {"LOCPATH", locales.path()}, {"LC_ALL", "en_US.ISO-8859-1"}}, [] {
        EXPECT_EQ(rt_dbnls_init(), 0);
        EXPECT_EQ(rt_byte_class_table[0xC9 + 1] & 0x1, 0x1);
        EXPECT_EQ(rt_byte_class_table[0xE9 + 1] & 0x2, 0x2);
        EXPECT_EQ(rt_byte_lower_map[0xC9], 0xE9);
        EXPECT_EQ(rt_byte_upper_map[0xE9], 0xC9);
    });
    in_child({{"LOCPATH", locales.path()}}, [] {
        set_language("ENU");
        EXPECT_EQ(rt_nls_set_ctype(nullptr), 0);
        EXPECT_EQ(rt_byte_upper_map[0xE9], 0xC9) << "ENU maps onto the Latin-1 host locale first";
        EXPECT_EQ(rt_session_block()->upper_map[0xE9], 0xC9);
        rt_nls_tables_default_high();
        EXPECT_EQ(rt_byte_class_table[0xC9 + 1], 0x10);
        EXPECT_EQ(rt_byte_class_table[0x80 + 1], 0x02);
    });
}

/* ---- case conversion ---- */

TEST(RtNlsCase, UpperLowerInPlace)
{
    struct Case {
        const char *loc;
        std::string in;
        int code;
        std::string want;
    } cases[] = {
        {"en_US.1252", "hello world", RT_CASE_UPPER, "HELLO WORLD"},
        {"en_us.8859-1", "caf\xE9", RT_CASE_UPPER, "CAF\xC9"},
        {"en_us.8859-1", "CAF\xC9 1", RT_CASE_LOWER, "caf\xE9 1"},
        {"en_US.utf8", "caf\xC3\xA9", RT_CASE_UPPER, "CAF\xC3\x89"},
        {"en_US.utf8", "\xC3\x89T\xC3\x89", RT_CASE_LOWER, "\xC3\xA9t\xC3\xA9"},
        /* an upper case that is longer is cut to the text's length */
        {"en_US.utf8", "\xC9\x90\xC9\x90", RT_CASE_UPPER, "\xE2\xB1\xAF"},
        {"en_US.utf8", "\xE2\xB1\xAF" "a", RT_CASE_LOWER, "\xC9\x90" "a"},
        /* an invalid byte: converted up to it, the rest unchanged */
        {"en_US.utf8", "ab\xFF" "cd", RT_CASE_UPPER, "AB\xFF" "cd"},
        {"ja_jp.ujis", "ab\xFF" "cd", RT_CASE_UPPER, "AB\xFF" "cd"},
    };
    for (const auto &c : cases) {
        in_child({{"CLIENT_LOCALE", c.loc}}, [&] {
            std::vector<char> text(c.in.begin(), c.in.end());
            text.push_back('\0');
            if (c.code == RT_CASE_UPPER) rt_uppercase(text.data());
            else rt_lowercase(text.data());
            EXPECT_EQ(std::string(text.data()), c.want) << c.loc << " " << c.in;
            EXPECT_EQ(text[c.in.size()], '\0');
        });
    }
    in_child({}, [] {
        rt_uppercase(nullptr);
        rt_lowercase_state(nullptr, rt_thread_state());
        char empty[1] = {'\0'};
        rt_uppercase(empty);
        EXPECT_EQ(empty[0], '\0');
        char w[] = "Mixed";
        rt_case_convert_api(RT_CASE_LOWER, w);
        EXPECT_STREQ(w, "mixed");
        rt_uppercase_state(w, rt_thread_state());
        EXPECT_STREQ(w, "MIXED");
    });
}

/* Counted conversion into exact-size outputs: a character whose image
** does not fit is left out and the rest filled with NULs; an invalid one
** gives -941 with the output converted up to it. */
TEST(RtNlsCase, CountedConversion)
{
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        ASSERT_NE(client("en_US.utf8"), nullptr);
        struct Case {
            int code;
            std::string in;
            int32_t rc;
            std::string want; /* the n output bytes */
        } cases[] = {
            {RT_CASE_UPPER, "abc", 0, "ABC"},
            {RT_CASE_UPPER, "a\xC9\x90", 0, std::string("A\0\0", 3)},
            {RT_CASE_UPPER, "\xC9\x90z", 0, std::string("\xE2\xB1\xAF", 3)},
            {RT_CASE_LOWER, "\xE2\xB1\xAF", 0, std::string("\xC9\x90\0", 3)},
            {RT_CASE_UPPER, "x\xC3", RT_E_BADCHAR, std::string("X#", 2)},
            {RT_CASE_UPPER, "a\x80" "b", RT_E_BADCHAR, "A##"},
        };
        for (const auto &c : cases) {
            Value in(c.in);
            Value out(std::string(c.in.size(), '#'));
            EXPECT_EQ(rt_case_convert_buf(c.code, in.get(), out.get(), in.n), c.rc) << c.in;
            EXPECT_EQ(std::string(out.get(), out.n), c.want) << c.in;
        }
        Value same("ab\xFF" "cd");
        EXPECT_EQ(rt_case_convert_buf(RT_CASE_UPPER, same.get(), same.get(), same.n), RT_E_BADCHAR);
        EXPECT_EQ(std::string(same.get(), same.n), "AB\xFF" "cd");
        EXPECT_EQ(rt_case_convert_buf(RT_CASE_UPPER, same.get(), same.get(), 0), 0);
    });
}

TEST(RtNlsCase, Capitalize)
{
    for (const char *loc : {"en_us.8859-1", "en_US.utf8"}) {
        in_child({{"CLIENT_LOCALE", loc}}, [&] {
            ASSERT_NE(client(loc), nullptr);
            Value in("hello WORLD, 2nd"), out(std::string(16, '#'));
            EXPECT_EQ(rt_case_capitalize(in.get(), out.get(), in.n), 0);
            EXPECT_EQ(std::string(out.get(), out.n), "Hello World, 2Nd") << loc;
        });
    }
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        ASSERT_NE(client("en_US.utf8"), nullptr);
        Value in("\xC9\x90x"), out(std::string(3, '#'));
        EXPECT_EQ(rt_case_capitalize(in.get(), out.get(), in.n), 0);
        EXPECT_EQ(std::string(out.get(), out.n), std::string("\xE2\xB1\xAF", 3)) << "the lowered x no longer fits";
        Value two("\xC9\x90"), out2(std::string(2, '#'));
        EXPECT_EQ(rt_case_capitalize(two.get(), out2.get(), two.n), 0);
        EXPECT_EQ(std::string(out2.get(), out2.n), std::string("\0\0", 2));
        Value bad("a\xFF"), out3(std::string(2, '#'));
        EXPECT_EQ(rt_case_capitalize(bad.get(), out3.get(), bad.n), RT_E_BADCHAR);
        EXPECT_EQ(out3.get()[0], 'A');
    });
}
