/* Tests of Thai collation in TIS-620: words in dictionary order (leading
** vowels after their consonant, tone marks deciding only otherwise equal
** words), the rules for marks, leading vowels and trailing blanks, the
** sort key's form and its output bounds, and the wide-character entry
** points of a Thai context. */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "locale/core/gl_collate.h"
#include "locale/core/gl_thai.h"
#include "locale/core/tests/gl_coll_fixture.h"

namespace
{

using glcoll::show;
using glcoll::sign;
using glfix::Ctx;

/* TIS-620 bytes of a UTF-8 text of ASCII and Thai letters: the Thai block
** U+0E01-U+0E5B is 0xA1-0xFB. */
std::string tis(const std::string &utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            i++;
            continue;
        }
        uint32_t cp = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6 |
                      (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
        out += static_cast<char>(cp - 0x0E00 + 0xA0);
        i += 3;
    }
    return out;
}

/* A single-byte context whose collation is the Thai rules. */
Ctx thai_context()
{
    Ctx ctx = glfix::ctype_context(glfix::latin_table(), "thai620");
    ctx->coll_kind = 2;
    return ctx;
}

std::string thai_key(const std::string &s)
{
    int n = _gl_thaismoxfrm(nullptr, nullptr, s.c_str(), 0);
    std::string k(static_cast<size_t>(n) + 1, '\x7F');
    EXPECT_EQ(_gl_thaismoxfrm(nullptr, k.data(), s.c_str(), n + 1), n);
    EXPECT_EQ(k[static_cast<size_t>(n)], '\0');
    k.resize(static_cast<size_t>(n));
    return k;
}

/* Dictionary order: consonants first, a leading vowel after the consonant
** it precedes in writing, and tone marks only between otherwise equal
** words (none, then mai ek, then mai tho). */
const std::vector<std::string> dictionary = {
    "กบ",  "กา", "กิน", "เก่ง", "แก", "โกง", "ใกล้", "ไก่", "ขา", "ข่า", "ข้า", "ขาก", "ขาว", "เขา",
    "เข้า", "นา", "น่า", "น้า",  "ปา", "ป่า",  "ป้า",  "แม่", "แม้", "ไม่", "ไม้", "เสือ", "เสื่อ"};

TEST(GlThai, DictionaryOrderByCompareAndByKey)
{
    std::vector<std::string> words, keys;
    for (const auto &w : dictionary) {
        words.push_back(tis(w));
        keys.push_back(thai_key(words.back()));
    }
    for (size_t i = 0; i < words.size(); i++) {
        for (size_t j = 0; j < words.size(); j++) {
            int expected = i < j ? -1 : i > j ? 1 : 0;
            SCOPED_TRACE(dictionary[i] + " vs " + dictionary[j]);
            EXPECT_EQ(sign(_gl_thaismocoll(nullptr, words[i].c_str(), words[j].c_str())), expected);
            EXPECT_EQ(sign(keys[i].compare(keys[j])), expected);
        }
    }
}

TEST(GlThai, LeadingVowelSortsAfterItsConsonant)
{
    const char *ka = "\xA1", *e_ka = "\xE0\xA1", *kho = "\xA2";
    EXPECT_GT(_gl_thaismocoll(nullptr, e_ka, ka), 0);
    EXPECT_LT(_gl_thaismocoll(nullptr, e_ka, kho), 0);
    EXPECT_LT(_gl_thaismocoll(nullptr, ka, e_ka), 0);
    EXPECT_GT(_gl_thaismocoll(nullptr, kho, e_ka), 0);
    EXPECT_GT(thai_key(e_ka), thai_key(ka));
    EXPECT_LT(thai_key(e_ka), thai_key(kho));
    /* Two leading vowels: the consonants decide, then the vowels. */
    EXPECT_LT(_gl_thaismocoll(nullptr, "\xE0\xA1", "\xE1\xA1"), 0);
    EXPECT_LT(_gl_thaismocoll(nullptr, "\xE1\xA1", "\xE0\xA2"), 0);
    /* A leading vowel with nothing after it. */
    EXPECT_LT(_gl_thaismocoll(nullptr, "\xE0", "\xA1"), 0);
    EXPECT_GT(_gl_thaismocoll(nullptr, "\xA1\xE0", "\xA1"), 0);
}

TEST(GlThai, MarksCountOnlyWhenTheRestIsEqual)
{
    /* The first differing mark decides, as a byte difference. */
    EXPECT_EQ(_gl_thaismocoll(nullptr, "\xA1\xE8\xD2", "\xA1\xE9\xD2"), 0xE8 - 0xE9);
    EXPECT_EQ(_gl_thaismocoll(nullptr, "\xA1\xE9\xD2", "\xA1\xE8\xD2"), 1);
    /* An extra mark sorts after, wherever it stands. */
    EXPECT_EQ(_gl_thaismocoll(nullptr, "\xA1\xD2\xE8", "\xA1\xD2"), 1);
    EXPECT_EQ(_gl_thaismocoll(nullptr, "\xA1\xD2", "\xA1\xE8\xD2"), -1);
    /* The letters decide before any mark. */
    EXPECT_LT(_gl_thaismocoll(nullptr, "\xA1\xE9\xD2", "\xA1\xD2\xA1"), 0);
    /* 0xED and 0xEE are letters to the comparison, marks to the key. */
    EXPECT_EQ(_gl_thaismocoll(nullptr, "\xA1\xED", "\xA1\xA2"), 0xED - 0xA2);
    EXPECT_EQ(thai_key("\xA1\xED"), std::string("\xA1\x01\xFE\x94"));
}

TEST(GlThai, CompareReturnsByteDifferencesAndIgnoresTrailingBlanks)
{
    EXPECT_EQ(_gl_thaismocoll(nullptr, "a", "c"), 'a' - 'c');
    EXPECT_EQ(_gl_thaismocoll(nullptr, "abc", "abc  "), 0);
    EXPECT_EQ(_gl_thaismocoll(nullptr, "abc  ", "abc"), 0);
    EXPECT_EQ(_gl_thaismocoll(nullptr, "abc ", "abcd"), ' ' - 'd');
    EXPECT_EQ(_gl_thaismocoll(nullptr, "abc", "abc x"), -1);
    EXPECT_EQ(_gl_thaismocoll(nullptr, "abc x", "abc"), 1);
    EXPECT_EQ(_gl_thaismocoll(nullptr, "", ""), 0);
    EXPECT_EQ(_qrv_gl_thaismoncoll(nullptr, "abcX", 3, "abcY", 3), 0);
    /* A counted string also ends at a 0 byte. */
    EXPECT_EQ(_qrv_gl_thaismoncoll(nullptr, "ab\0c", 4, "ab", 2), 0);
}

TEST(GlThai, KeyForm)
{
    /* Main part, a 1, then per mark 256 - its position and its image. */
    EXPECT_EQ(thai_key("\xE0\xA1\xE8"), std::string("\xA1\xE0\x01\xFD\x8F"));
    EXPECT_EQ(thai_key(""), "");
    EXPECT_EQ(thai_key("\xA1\xA2"), "\xA1\xA2");
    /* Two leading vowels in a row: the second, then the held one. */
    EXPECT_EQ(thai_key("\xE0\xE1\xA1"), std::string("\xE1\xE0\xA1"));
    /* Every mark image: 0xE7-0xEE become 0x8E-0x95, after the main part. */
    EXPECT_EQ(thai_key("\xA1\xE7\xEE"), std::string("\xA1\x01\xFE\x8E\xFE\x95"));
    /* A vowel still held at the end is written last. */
    EXPECT_EQ(thai_key("\xA1\xE4"), std::string("\xA1\xE4"));
}

TEST(GlThai, KeyOutputBounds)
{
    char buf[300];
    /* Empty key: result 0 and an output of 0 bytes only. */
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(_gl_thaismoxfrm(nullptr, buf, "", 1), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'x');
    /* A short key: the rest of the output, up to 256 bytes, is zeros. */
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(_gl_thaismoxfrm(nullptr, buf, "\xE0\xA1\xE8", 20), 5);
    EXPECT_EQ(std::string(buf, 20), std::string("\xA1\xE0\x01\xFD\x8F", 5) + std::string(15, '\0'));
    EXPECT_EQ(buf[20], 'x');
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(_gl_thaismoxfrm(nullptr, buf, "\xA1", sizeof buf), 1);
    EXPECT_EQ(std::string(buf + 1, 255), std::string(255, '\0'));
    EXPECT_EQ(buf[256], 'x');
    /* Too small: the first bytes, no 0, nothing past the size. */
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(_gl_thaismoxfrm(nullptr, buf, "\xE0\xA1\xE8", 3), 5);
    EXPECT_EQ(std::string(buf, 4), "\xA1\xE0\x01x");
    /* A null output stores nothing. */
    EXPECT_EQ(_gl_thaismoxfrm(nullptr, nullptr, "\xE0\xA1\xE8", 100), 5);
}

TEST(GlThai, LongStringsHaveWholeKeys)
{
    /* 300 syllables of consonant and tone mark: a main part of 300 bytes
    ** and a mark part of 601, beyond the 256 bytes the key once had. */
    std::string s;
    for (int i = 0; i < 300; i++)
        s += std::string("\xA1\xE8");
    std::vector<char> out(2000, 'x');
    EXPECT_EQ(_gl_thaismoxfrm(nullptr, out.data(), s.c_str(), 2000), 901);
    EXPECT_EQ(out[901], '\0');
    EXPECT_EQ(out[902], 'x');
    EXPECT_EQ(std::string(out.data(), 300), std::string(300, '\xA1'));
    EXPECT_EQ(out[300], '\x01');
    /* Positions 2, 3, ... are held as 254, 253, ... down to 1. */
    EXPECT_EQ(static_cast<unsigned char>(out[301]), 254);
    EXPECT_EQ(static_cast<unsigned char>(out[301 + 2 * 253]), 1);
    EXPECT_EQ(static_cast<unsigned char>(out[301 + 2 * 299]), 1);
    EXPECT_EQ(static_cast<unsigned char>(out[900]), 0x8F);
    /* A 256-byte output takes the first 256 bytes, and nothing after. */
    std::vector<char> small(300, 'x');
    EXPECT_EQ(_gl_thaismoxfrm(nullptr, small.data(), s.c_str(), 256), 901);
    EXPECT_EQ(std::string(small.data(), 256), std::string(256, '\xA1'));
    EXPECT_EQ(small[256], 'x');
    /* Long keys still order as the strings compare. */
    std::string t = s;
    t[599] = '\xE9';
    EXPECT_LT(_gl_thaismocoll(nullptr, s.c_str(), t.c_str()), 0);
    EXPECT_LT(thai_key(s), thai_key(t));
}

/* Where a mark stands decides as in the comparison: a mark that meets a
** letter of the other string sorts after it, so an earlier mark sorts
** after a later one; and marks never outweigh letters, however long the
** common start. */
TEST(GlThai, KeysOrderMarksAsTheComparisonDoes)
{
    std::vector<std::pair<std::string, std::string>> less = {
        {"\xA1\xA2\xE8", "\xA1\xE8\xA2"}, /* mark on the second, on the first */
        {"\xA2\xE9\xD2", "\xA2\xD2\xA1"}, /* ข้า before ขาก */
        {std::string(40, 'x') + "\xA1\xE8", std::string(40, 'x') + "\xA1!"},
        {std::string(200, 'x') + tis("ข้า"), std::string(200, 'x') + tis("ขาก")},
        {"ab", "ab\xE8"}};
    for (const auto &[a, b] : less) {
        SCOPED_TRACE(show(a) + " < " + show(b));
        EXPECT_LT(_gl_thaismocoll(nullptr, a.c_str(), b.c_str()), 0);
        EXPECT_GT(_gl_thaismocoll(nullptr, b.c_str(), a.c_str()), 0);
        EXPECT_LT(thai_key(a), thai_key(b));
    }
}

/* Random words of well-formed syllables (an optional leading vowel, a
** consonant, an optional tone mark, an optional vowel and final): the keys
** order every pair as the comparison does. */
TEST(GlThai, KeysAgreeWithTheComparisonOnRandomWords)
{
    std::mt19937 rng(11);
    auto pick = [&rng](const std::vector<std::string> &v) {
        return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
    };
    const std::vector<std::string> leads = {"", "", "\xE0", "\xE1", "\xE4"};
    const std::vector<std::string> consonants = {"\xA1", "\xA2", "\xB9", "\xC1"};
    const std::vector<std::string> tones = {"", "", "\xE8", "\xE9"};
    const std::vector<std::string> vowels = {"", "\xD2", "\xD4"};
    const std::vector<std::string> finals = {"", "", "\xA7"};
    std::vector<std::string> words;
    for (int i = 0; i < 300; i++) {
        std::string w;
        int syllables = std::uniform_int_distribution<int>(0, 3)(rng);
        for (int k = 0; k < syllables; k++)
            w += pick(leads) + pick(consonants) + pick(tones) + pick(vowels) + pick(finals);
        words.push_back(w);
    }
    std::vector<std::string> keys;
    for (const auto &w : words)
        keys.push_back(thai_key(w));
    int failures = 0;
    for (size_t i = 0; i < words.size() && failures < 5; i++)
        for (size_t j = 0; j < words.size() && failures < 5; j++) {
            int c = sign(_gl_thaismocoll(nullptr, words[i].c_str(), words[j].c_str()));
            int k = sign(keys[i].compare(keys[j]));
            if (c != k) {
                ADD_FAILURE() << show(words[i]) << " vs " << show(words[j]) << ": compare " << c
                              << ", keys " << k;
                failures++;
            }
        }
}

TEST(GlThai, ErrorsOfTheEntryPoints)
{
    Ctx ctx = thai_context();
    GlLocale *loc = ctx.get();
    EXPECT_EQ(_qrv_gl_thaismoncoll(loc, "a", -1, "b", 1), 0);
    EXPECT_EQ(loc->error_cell, 56);
    loc->error_cell = 0;
    EXPECT_EQ(_gl_thaismocoll(loc, nullptr, "b"), 0);
    EXPECT_EQ(loc->error_cell, GL_ENULLARG);
    loc->error_cell = 0;
    EXPECT_EQ(_gl_thaismoxfrm(loc, nullptr, nullptr, 0), -1);
    EXPECT_EQ(loc->error_cell, GL_ENULLARG);
}

/* The wide-character and multibyte entry points of a Thai context go to
** the Thai rules, also for strings long enough to need the heap. */
TEST(GlThai, WideAndMultibyteEntryPointsUseTheThaiRules)
{
    Ctx ctx = thai_context();
    GlLocale *loc = ctx.get();
    auto wide = [](const std::string &s) {
        std::vector<gl_wchar_t> w;
        for (unsigned char c : s)
            w.push_back(c);
        w.push_back(0);
        return w;
    };
    for (size_t pad : {size_t{0}, size_t{200}}) {
        std::string prefix(pad, 'a');
        std::vector<std::string> words;
        for (const auto &w : dictionary)
            words.push_back(prefix + tis(w));
        for (size_t i = 0; i + 1 < words.size(); i++) {
            auto a = wide(words[i]), b = wide(words[i + 1]);
            SCOPED_TRACE(dictionary[i]);
            EXPECT_LT(gl_full_wcscoll(loc, a.data(), b.data()), 0);
            EXPECT_GT(_qrv_gl_full_wcscoll(loc, b.data(), -1, a.data(), -1), 0);
            EXPECT_LT(_gl_im_mbscoll(loc, words[i].c_str(), words[i + 1].c_str()), 0);
            std::string ka = glcoll::key(loc, words[i]), kb = glcoll::key(loc, words[i + 1]);
            EXPECT_EQ(ka, thai_key(words[i]));
            EXPECT_LT(ka, kb);
            std::vector<char> buf(1024);
            EXPECT_EQ(gl_wcsxfrm(loc, buf.data(), a.data(), 1024), static_cast<int32_t>(ka.size()));
            EXPECT_EQ(std::string(buf.data()), ka);
        }
    }
    /* Equal but for trailing blanks. */
    auto a = wide("abc"), b = wide("abc  ");
    EXPECT_EQ(gl_full_wcscoll(loc, a.data(), b.data()), 0);
    /* A wide value that is no byte does not convert: 0. */
    std::vector<gl_wchar_t> bad = {'a', 0x1234, 0};
    EXPECT_EQ(gl_full_wcscoll(loc, bad.data(), a.data()), 0);
    EXPECT_EQ(gl_wcsxfrm(loc, nullptr, bad.data(), 0), -1);
}

} // namespace
