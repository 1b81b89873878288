/* Tests of the bridge over the real ICU wrapper library, loaded from a copy
** of the staged product: loading and its failures, twin contexts (the
** bridge against the context's own tables on the same locale object),
** conversions against the shipped conversion objects, and eight threads
** on one bridge context and converter. The bridge is process-wide, so each
** case runs in its own child process. */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "locale/core/gl_collate.h"
#include "locale/core/gl_create.h"
#include "locale/core/gl_ctype.h"
#include "locale/core/gl_cvconv.h"
#include "locale/core/gl_cvo.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_glu.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_nav.h"
#include "locale/core/gl_query.h"
#include "locale/core/gl_string.h"
#include "locale/core/tests/gl_gluicu_fixture.h"
#include "platform/gluicu/glu_api.h"
#include "testsupport/trv_test.h"

namespace
{

namespace fs = std::filesystem;

using GlGluIcu = gltest::GluIcuProduct;

TEST_F(GlGluIcu, LoadsEveryEntryPointDataAndMap)
{
    in_child([&] {
        int32_t cell = 0;
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu(&cell) == 0 && cell == 0 && _gl_glu_on());
        for (int32_t i = 0; i < GLU_FN_COUNT; i++) CHILD_CHECK(_gl_glu_fn(i) != nullptr);
        CHILD_CHECK(_gl_glu_lib_count() == 1);
        CHILD_CHECK(glx_gluMap() != nullptr);
        int16_t status = 0;
        void *h = glx_lc_open(glx_gluMap(), "en_us.utf8", &status);
        CHILD_CHECK(status == 0 && h != nullptr);
        CHILD_CHECK(std::string(glx_getICULocName(h)) == "en_US.57372");
        glx_lc_close(h);
        status = 0;
        CHILD_CHECK(glx_lc_open(glx_gluMap(), "xx_yy.utf8", &status) == nullptr && status == 15);
        CHILD_CHECK(std::string(glx_icuErrorName(7)) == "U_MEMORY_ALLOCATION_ERROR");
        std::string path = product + "/roz/dll/gluicu.so";
        CHILD_CHECK(gl_unload_glu() == 0);
        CHILD_CHECK(!_gl_glu_on() && glx_gluMap() == nullptr);
        return 0;
    });
}

/* A missing data file or map gives 8; a data file of another ICU is refused. */
TEST_F(GlGluIcu, DataAndMapFailures)
{
    struct Case {
        const char *what;
        std::function<void(const std::string &)> damage;
        int32_t error;
    };
    const Case cases[] = {
        {"no data file", [](const std::string &etc) { fs::remove(etc + "/gluicu.dat"); }, GL_ENOFILE},
        {"no locmap", [](const std::string &etc) { fs::remove(etc + "/locmap"); }, GL_ENOFILE},
        {"other ICU", [](const std::string &etc) { trvtest::write_file(etc + "/gluicu.dat", "icu 1.0\nunicode 1.0\n"); },
         GL_EBADFILE},
        {"damaged map", [](const std::string &etc) { trvtest::write_file(etc + "/locmap", "nonsense\n"); },
         GL_EBADFILE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(product);
        SetUp();
        c.damage(product + "/roz/etc");
        in_child([&] {
            int32_t cell = 0;
            gl_useglu(1);
            CHILD_CHECK(gl_init_glu(&cell) == -1);
            if (cell != c.error) fprintf(stderr, "error %d\n", cell);
            CHILD_CHECK(cell == c.error);
            return 0;
        });
    }
}

/* Every entry point that takes a handle answers a null one with a status. */
TEST_F(GlGluIcu, NullHandlesGiveAStatus)
{
    in_child([&] {
        int32_t cell = 0;
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu(&cell) == 0);
        auto fn = [](GluFn i) { return _gl_glu_fn(i); };
        int16_t st = 0;
        uint32_t wc = 0;
        char out[8];
        CHILD_CHECK(reinterpret_cast<glu_mbtouc32_t>(fn(GLU_mbtouc32))(nullptr, &wc, "a", 1, &st) == -1 && st == 7);
        st = 0;
        CHILD_CHECK(reinterpret_cast<glu_uc32tomb_t>(fn(GLU_uc32tomb))(nullptr, out, 'a', &st) == -1 && st == 7);
        st = 0;
        CHILD_CHECK(reinterpret_cast<glu_ismctype_t>(fn(GLU_ismctype))(nullptr, "a", 1, 0xFFF, &st) == 0 && st == 7);
        st = 0;
        const char *in = "a";
        char *o = out;
        int32_t inlen = 1, room = 8, subst = 0;
        CHILD_CHECK(reinterpret_cast<glu_cv_conv_t>(fn(GLU_cv_conv))(nullptr, 1, &in, &inlen, &o, &room, &subst,
                                                                      &st) == -1 &&
                    st == 7);
        st = 0;
        CHILD_CHECK(reinterpret_cast<glu_mbscoll_t>(fn(GLU_mbscoll))(nullptr, "a", -1, "b", -1, &st) == 0 && st == 7);
        st = 0;
        CHILD_CHECK(reinterpret_cast<glu_mbschr_t>(fn(GLU_mbschr))(nullptr, "a", -1, "a", 4, &st) == nullptr &&
                    st == 7);
        gl_unload_glu();
        return 0;
    });
}

/* What one context answers about one byte sequence. */
struct Answer {
    int32_t len, len_err;
    int32_t wlen, wlen_err;
    int32_t cls, cls_err;
    int32_t up, low;
    std::string up_bytes, low_bytes;
    int32_t width;
    bool operator==(const Answer &) const = default;
};

std::string show(const Answer &a)
{
    char b[256];
    snprintf(b, sizeof b, "len %d/%d wlen %d/%d cls %x/%d up %x low %x width %d", a.len, a.len_err, a.wlen,
             a.wlen_err, a.cls, a.cls_err, a.up, a.low, a.width);
    return b;
}

std::string hex(const std::string &s)
{
    std::string h;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}

/* Asks through the library's calls with the bytes in an exact-size heap
** buffer, so that a read past them is caught. */
Answer ask(GlLocale *loc, const std::string &bytes, gl_wchar_t *wc)
{
    Answer a{};
    std::vector<char> buf(bytes.begin(), bytes.end());
    auto n = static_cast<int32_t>(buf.size());
    loc->error_cell = 0;
    a.len = gl_full_mblen(loc, buf.data(), n);
    a.len_err = loc->error_cell;
    loc->error_cell = 0;
    a.wlen = _qrv_gl_full_mbtowc(loc, wc, buf.data(), n);
    a.wlen_err = loc->error_cell;
    loc->error_cell = 0;
    a.cls = _qrv_gl_im_ismctype(loc, buf.data(), n, 0xFFFF);
    a.cls_err = loc->error_cell;
    if (a.len > 0 && n <= 4) {
        char in[4] = {}, out[8] = {};
        memcpy(in, buf.data(), static_cast<size_t>(n));
        loc->error_cell = 0;
        a.up = _gl_im_tomupper(loc, out, in);
        a.up_bytes.assign(out, static_cast<size_t>(a.up & 0xFF));
        a.low = _gl_im_tomlower(loc, out, in);
        a.low_bytes.assign(out, static_cast<size_t>(a.low & 0xFF));
        char term[8] = {};
        memcpy(term, buf.data(), static_cast<size_t>(n));
        a.width = gl_mbwidth(loc, term);
    }
    loc->error_cell = 0;
    return a;
}

/* The byte sequences asked about in a locale: every byte, and for a
** multibyte code set every two-byte sequence of a stride, a sample of the
** code points' UTF-8 forms, and cut and invalid sequences. */
std::vector<std::string> samples(bool utf8, bool multibyte)
{
    std::vector<std::string> s;
    for (int b = 0; b < 256; b++) s.push_back(std::string(1, static_cast<char>(b)));
    if (utf8) {
        for (uint32_t cp = 0x80; cp < 0x110000; cp += (cp < 0x3000 ? 7 : 211)) {
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            char b[4];
            int n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
            if (n == 2) {
                b[0] = static_cast<char>(0xC0 | cp >> 6);
                b[1] = static_cast<char>(0x80 | (cp & 0x3F));
            } else if (n == 3) {
                b[0] = static_cast<char>(0xE0 | cp >> 12);
                b[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                b[2] = static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                b[0] = static_cast<char>(0xF0 | cp >> 18);
                b[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
                b[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                b[3] = static_cast<char>(0x80 | (cp & 0x3F));
            }
            s.push_back(std::string(b, static_cast<size_t>(n)));
            s.push_back(std::string(b, static_cast<size_t>(n - 1))); /* cut */
        }
        for (const char *bad : {"\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5\x80", "\xC3\x41",
                                "\xE2\x82\x41"})
            s.push_back(bad);
    } else if (multibyte) {
        for (int a = 0x80; a < 0x100; a++)
            for (int b = 0; b < 0x100; b += 3) s.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
        for (int b = 0xA1; b < 0x100; b += 5)
            s.push_back(std::string{static_cast<char>(0x8F), static_cast<char>(b), static_cast<char>(0xA1 + b % 90)});
    }
    return s;
}

/* What one context answers about a whole terminated text (in an
** exact-size heap buffer): lengths with and without trailing blanks, the
** walks forward and back, the character holding each byte, the character
** at each index, widths, and the search for each of its characters, with
** the error number after each call. */
std::string walk(GlLocale *loc, const std::string &text)
{
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    const char *s = buf.data();
    const auto n = static_cast<int32_t>(text.size());
    std::string r;
    auto put = [&](const char *what, long v) {
        r += what;
        r += '=' + std::to_string(v) + '/' + std::to_string(loc->error_cell) + ' ';
        loc->error_cell = 0;
    };
    auto off = [&](const char *p) { return p == nullptr ? -1L : static_cast<long>(p - s); };
    loc->error_cell = 0;
    put("ntsbytes", gl_mbsntsbytes(loc, s));
    put("ntsbytes_n", _qrv_gl_mbsntsbytes(loc, s, n));
    put("ntslen", gl_mbsntslen(loc, s));
    put("ntslen_n", _qrv_gl_mbsntslen(loc, s, n));
    put("mbslen", _gl_im_mbslen(loc, s));
    put("mbsbytes", gl_mbsbytes(loc, s));
    put("width5", gl_mbswidth(loc, s, 5));
    put("width", gl_mbswidth(loc, s, 100));
    put("pwidth", gl_mbspwidth(loc, s, s + n));
    for (const char *p = s; p != nullptr && p < s + n;) {
        p = gl_full_mbsnext(loc, p);
        put("next", off(p));
    }
    for (const char *p = s + n; p != nullptr && p > s;) {
        p = gl_full_mbsprev(loc, s, p);
        put("prev", off(p));
    }
    for (int32_t i = 0; i < n; i++) {
        int32_t len = 0;
        put("charoffset", gl_full_charoffset(loc, s, s + i, &len));
        put("len", len);
    }
    for (int32_t i = 0; i < 12; i++) {
        const char *p = gl_full_getmbsi(loc, s, i);
        put("getmbsi", off(p));
        if (p == nullptr) break;
        char ch[8] = {};
        int32_t cl = gl_full_mblen(loc, p, static_cast<int32_t>(s + n - p));
        loc->error_cell = 0;
        if (cl <= 0 || cl > 4) continue;
        memcpy(ch, p, static_cast<size_t>(cl));
        put("mbschr", off(gl_full_mbschr(loc, s, ch)));
    }
    return r;
}

struct TwinCase {
    const char *object;
    bool utf8, multibyte;
};

TEST_F(GlGluIcu, TwinContextsAnswerAlike)
{
    const TwinCase cases[] = {
        {"en_us\\0333.lco", false, false},
        {"en_us\\04e4.lco", false, false},
        {"en_us\\e01c.lco", true, true},
        {"th_th\\e01d.lco", false, false},
        {"ja_jp\\03a4.lco", false, true},
        {"ja_jp\\e007.lco", false, true},
    };
    for (const TwinCase &c : cases) {
        SCOPED_TRACE(c.object);
        in_child([&] {
            int32_t cell = 0;
            gl_useglu(1);
            CHILD_CHECK(gl_init_glu(&cell) == 0);
            GlLocale *loc = nullptr;
            CHILD_CHECK(gl_create_null_locale_4(&loc) == 0);
            char *text = gl_setlocale_4(loc, GL_CTYPE, c.object);
            if (text == nullptr) fprintf(stderr, "error %d\n", loc->error_cell);
            CHILD_CHECK(text != nullptr);
            gl_destroystring(text);
            CHILD_CHECK(loc->icu.flag[GL_CTYPE - 2] == 1);
            CHILD_CHECK(gl_mb_loc_max(loc) == loc->ctype->max_key_len);
            int failures = 0;
            for (const std::string &s : samples(c.utf8, c.multibyte)) {
                gl_wchar_t ucs = 0, packed = 0;
                Answer bridge = ask(loc, s, &ucs);
                CHILD_CHECK(gl_toggle_glu(loc, 1) == 0);
                Answer own = ask(loc, s, &packed);
                CHILD_CHECK(gl_toggle_glu(loc, 0) == 0);
                bool same = bridge == own;
                /* The same character: the UCS-4 value written back through
                ** the bridge reads back as that value (a character with two
                ** codes is written in its preferred one); a single-byte code
                ** without a Unicode value reads as U+FFFD and has no class. */
                int32_t n = 0;
                gl_wchar_t back = 0;
                if (same && own.wlen > 0 && !(ucs == 0xFFFD && own.cls == 0)) {
                    char out[8] = {};
                    n = gl_full_wctomb(loc, out, ucs);
                    same = n > 0 && _qrv_gl_full_mbtowc(loc, &back, out, n) == n && back == ucs;
                }
                if (!same && failures++ < 10)
                    fprintf(stderr, "%s: bytes %s: bridge %s, own %s; U+%04X back %d U+%04X\n", c.object,
                            hex(s).c_str(), show(bridge).c_str(), show(own).c_str(), ucs, n, back);
            }
            /* Whole texts of the characters both read alike: runs of seven
            ** with blanks inside and after, an invalid sequence inside, a
            ** character cut by the terminator. */
            std::vector<std::string> chars, invalid;
            for (const std::string &s : samples(c.utf8, c.multibyte)) {
                gl_wchar_t wc = 0;
                CHILD_CHECK(gl_toggle_glu(loc, 1) == 0);
                Answer own = ask(loc, s, &wc);
                CHILD_CHECK(gl_toggle_glu(loc, 0) == 0);
                if (own.len > 0 && own.len == static_cast<int32_t>(s.size()))
                    chars.push_back(s);
                else if (own.len < 0 && own.len_err == GL_EILSEQ && s.find('\0') == std::string::npos)
                    invalid.push_back(s);
            }
            /* Every byte is a character of a single-byte code set. */
            CHILD_CHECK(!chars.empty() && (invalid.empty() == !(c.utf8 || c.multibyte)));
            const size_t step = std::max<size_t>(1, chars.size() / 400);
            int texts = 0;
            for (size_t i = 0; i + 7 * step < chars.size(); i += 7 * step) {
                std::string t;
                for (size_t k = 0; k < 7; k++) t += chars[i + k * step] + (k == 3 ? " " : "");
                const std::string &last = chars[i + 6 * step];
                std::vector<std::string> variants = {t, t + "  ", t + " \t", t + last.substr(0, last.size() - 1)};
                if (!invalid.empty()) variants.push_back(t.substr(0, t.size() / 2) + invalid[(i / step) % invalid.size()] + t);
                for (const std::string &text : variants) {
                    texts++;
                    std::string bridge = walk(loc, text);
                    CHILD_CHECK(gl_toggle_glu(loc, 1) == 0);
                    std::string own = walk(loc, text);
                    CHILD_CHECK(gl_toggle_glu(loc, 0) == 0);
                    if (bridge != own && failures++ < 10)
                        fprintf(stderr, "%s: text %s:\n bridge %s\n own    %s\n", c.object, hex(text).c_str(),
                                bridge.c_str(), own.c_str());
                }
            }
            CHILD_CHECK(texts > 20);
            CHILD_CHECK(failures == 0);
            gl_lc_unload(loc);
            gl_unload_glu();
            return 0;
        });
    }
}

} // namespace

namespace
{

const char *const CODE_SETS[] = {"8859-1", "cp1252", "utf8", "sjis", "thai620"};
constexpr int N_SETS = 5;

/* A UTF-8 text of letters of every shipped code set and some without a
** form in most of them. */
std::string universal_text()
{
    std::string t = "Plain ASCII, digits 0123456789 and controls\t\x01\x7F; ";
    t += "Latin: caf\xC3\xA9 na\xC3\xAFve \xC3\x9F \xC3\x86 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xC5\x92 \xC2\xA0; ";
    t += "Thai: \xE0\xB8\x81\xE0\xB8\xB2\xE0\xB9\x80\xE0\xB8\x94\xE0\xB9\x8C; ";
    t += "Japanese: \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE3\x81\x8B\xE3\x81\xAA \xEF\xBD\xB6\xEF\xBE\x85 \xE2\x89\x92; ";
    t += "others: \xD0\x96 \xCE\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD.";
    return t;
}

struct ConvRun {
    int32_t rc, err, consumed, produced, subst;
    std::string out;
    bool operator==(const ConvRun &) const = default;
};

/* One conversion of text with an output buffer of exactly room bytes. */
ConvRun convert(CvoConverter *cv, const std::string &text, int32_t room)
{
    std::vector<char> in(text.begin(), text.end());
    std::vector<char> out(static_cast<size_t>(room));
    const char *ip = in.data();
    char *op = out.data();
    auto inlen = static_cast<int32_t>(in.size());
    int32_t left = room, subst = 0;
    cv->error = 0;
    ConvRun r{};
    r.rc = gl_miconv(cv, &ip, &inlen, &op, &left, &subst);
    r.err = cv->error;
    r.consumed = static_cast<int32_t>(ip - in.data());
    r.produced = static_cast<int32_t>(op - out.data());
    r.subst = subst;
    r.out.assign(out.data(), static_cast<size_t>(r.produced));
    return r;
}

} // namespace

/* Every served pair: the bridge's conversion against the shipped
** conversion object on the same texts (each source's own form of a mixed
** text, then with an invalid byte and with a cut character), with room for
** all and rooms one byte short of each character's end. */
TEST_F(GlGluIcu, ConversionsAgreeWithTheConversionObjects)
{
    in_child([&] {
        CvoConverter *own[N_SETS][N_SETS] = {};
        for (int t = 0; t < N_SETS; t++)
            for (int s = 0; s < N_SETS; s++)
                if (t != s) CHILD_CHECK(gl_cv_load(&own[t][s], CODE_SETS[t], CODE_SETS[s], nullptr, nullptr) == 1 && !own[t][s]->is_bridge);
        /* Each source's form of the mixed text, made by the objects. */
        std::string texts[N_SETS];
        texts[2] = universal_text();
        for (int s = 0; s < N_SETS; s++) {
            if (s == 2) continue;
            ConvRun r = convert(own[s][2], texts[2], 4 * static_cast<int32_t>(texts[2].size()));
            CHILD_CHECK(r.rc == 0);
            texts[s] = r.out;
        }
        int32_t cell = 0;
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu(&cell) == 0 && _gl_glu_on());
        int failures = 0;
        bool seen_err[16] = {}, seen_subst = false;
        for (int t = 0; t < N_SETS; t++) {
            for (int s = 0; s < N_SETS; s++) {
                if (t == s) continue;
                CvoConverter *bridge = nullptr;
                CHILD_CHECK(gl_cv_load(&bridge, CODE_SETS[t], CODE_SETS[s], nullptr, nullptr) == 1 && bridge->is_bridge == 1);
                std::vector<std::string> inputs = {texts[s], texts[s] + "\xFF" + "tail"};
                if (s == 2) inputs.push_back(texts[s] + "\xE6\x97");
                if (s == 3) inputs.push_back(texts[s] + "\x88");
                for (const std::string &in : inputs) {
                    ConvRun whole = convert(own[t][s], in, 4 * static_cast<int32_t>(in.size()) + 4);
                    std::vector<int32_t> rooms = {4 * static_cast<int32_t>(in.size()) + 4};
                    for (int32_t k = 1; k < whole.produced && rooms.size() < 60; k += 7) rooms.push_back(k);
                    for (int32_t room : rooms) {
                        ConvRun a = convert(own[t][s], in, room), b = convert(bridge, in, room);
                        if (a.err >= 0 && a.err < 16) seen_err[a.err] = true;
                        seen_subst = seen_subst || a.subst != 0;
                        if (!(a == b) && failures++ < 10)
                            fprintf(stderr, "%s<-%s room %d: own rc %d err %d in %d out %d subst %d; bridge rc %d err %d in %d out %d subst %d\n",
                                    CODE_SETS[t], CODE_SETS[s], room, a.rc, a.err, a.consumed, a.produced, a.subst,
                                    b.rc, b.err, b.consumed, b.produced, b.subst);
                    }
                }
                gl_cv_unload(bridge);
            }
        }
        CHILD_CHECK(failures == 0);
        /* The texts reached every outcome. */
        CHILD_CHECK(seen_err[0] && seen_err[GL_EILSEQ] && seen_err[GL_EINVAL] && seen_err[GL_E2BIG] && seen_subst);
        for (auto &row : own)
            for (CvoConverter *cv : row)
                if (cv != nullptr) gl_cv_unload(cv);
        gl_unload_glu();
        return 0;
    });
}

/* Eight threads on one bridge context and one converter give the results
** of one thread. */
TEST_F(GlGluIcu, EightThreadsShareOneContextAndConverter)
{
    in_child([&] {
        int32_t cell = 0;
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu(&cell) == 0);
        GlLocale *loc = nullptr;
        CHILD_CHECK(gl_create_null_locale_4(&loc) == 0);
        char *text = gl_setlocale_4(loc, GL_CTYPE, "en_us\\e01c.lco");
        CHILD_CHECK(text != nullptr);
        gl_destroystring(text);
        CvoConverter *cv = nullptr;
        CHILD_CHECK(gl_cv_load(&cv, "sjis", "utf8", nullptr, nullptr) == 1 && cv->is_bridge == 1);
        const std::string input = universal_text();
        auto work = [&](std::string *result) {
            std::string r;
            for (int round = 0; round < 20; round++) {
                for (size_t i = 0; i < input.size();) {
                    gl_wchar_t wc = 0;
                    int32_t n = _qrv_gl_full_mbtowc(loc, &wc, input.data() + i, static_cast<int32_t>(input.size() - i));
                    if (n <= 0) break;
                    int32_t cls = _qrv_gl_im_ismctype(loc, input.data() + i, n, 0xFFFF);
                    r += std::to_string(wc) + ":" + std::to_string(cls) + " ";
                    i += static_cast<size_t>(n);
                }
                std::vector<char> out(4 * input.size());
                const char *ip = input.data();
                char *op = out.data();
                auto inlen = static_cast<int32_t>(input.size());
                int32_t room = static_cast<int32_t>(out.size()), subst = 0;
                int32_t rc = gl_miconv(cv, &ip, &inlen, &op, &room, &subst);
                r += std::to_string(rc) + "/" + std::to_string(subst) + "/" + std::string(out.data(), static_cast<size_t>(op - out.data()));
            }
            *result = r;
        };
        std::string single;
        work(&single);
        std::string results[8];
        std::vector<std::thread> threads;
        for (auto &res : results) threads.emplace_back(work, &res);
        for (auto &t : threads) t.join();
        for (const auto &res : results) CHILD_CHECK(res == single);
        gl_cv_unload(cv);
        gl_lc_unload(loc);
        gl_unload_glu();
        return 0;
    });
}

/* en_US order of a word list: the bridge's collation agrees with the
** shipped object's (no two words of the list rest on its code tie-break);
** sort keys order as the compare; a key buffer one byte short holds the
** key's first bytes and nothing beyond. */
TEST_F(GlGluIcu, CollationAgreesWithTheShippedObject)
{
    in_child([&] {
        /* ISO 8859-1 words. */
        const std::vector<std::string> words = {
            "apple", "Apple", "APPLE", "apples", "\xE4pple", "\xC4pple", "banana", "ba\xF1" "ana", "zebra",
            "Zebra", "\xE9" "clair", "eclair", "Eclair", "\xE9" "cole", "ecole", "r\xE9sum\xE9", "resume",
            "Resume", "stra\xDF" "e", "strasse", "co-op", "coop", "a b", "ab", "10", "9", "\xC6" "on", "aeon",
            ""};
        GlLocale *own = nullptr;
        CHILD_CHECK(gl_create_null_locale_4(&own) == 0);
        char *text = gl_setlocale_4(own, GL_ALL, "en_us\\0333.lco");
        CHILD_CHECK(text != nullptr && own->icu_coll == 0);
        gl_destroystring(text);
        int32_t cell = 0;
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu(&cell) == 0 && _gl_glu_on());
        GlLocale *icu = nullptr;
        CHILD_CHECK(gl_create_null_locale_4(&icu) == 0);
        text = gl_setlocale_4(icu, GL_ALL, "en_us\\0333.lco");
        CHILD_CHECK(text != nullptr && icu->icu_coll == 1);
        gl_destroystring(text);
        auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
        int failures = 0;
        for (const std::string &a : words) {
            for (const std::string &b : words) {
                int o = sign(_gl_im_mbscoll(own, a.c_str(), b.c_str()));
                int i = sign(_gl_im_mbscoll(icu, a.c_str(), b.c_str()));
                if (o != i && failures++ < 10) fprintf(stderr, "'%s' '%s': own %d bridge %d\n", a.c_str(), b.c_str(), o, i);
                /* Keys order as the compare. */
                char ka[512], kb[512];
                int32_t la = gl_full_mbsxfrm(icu, ka, a.c_str(), sizeof ka);
                int32_t lb = gl_full_mbsxfrm(icu, kb, b.c_str(), sizeof kb);
                CHILD_CHECK(la >= 0 && la < 512 && lb >= 0 && lb < 512);
                CHILD_CHECK(sign(strcmp(ka, kb)) == i);
            }
            /* A buffer one byte short: the key's first bytes, no 0, no more. */
            char full[512];
            int32_t len = gl_full_mbsxfrm(icu, full, a.c_str(), sizeof full);
            if (len == 0) continue;
            std::vector<char> shortbuf(static_cast<size_t>(len));
            CHILD_CHECK(gl_full_mbsxfrm(icu, shortbuf.data(), a.c_str(), len) == len);
            CHILD_CHECK(memcmp(shortbuf.data(), full, static_cast<size_t>(len)) == 0);
        }
        CHILD_CHECK(failures == 0);
        gl_lc_unload(icu);
        gl_lc_unload(own);
        gl_unload_glu();
        return 0;
    });
}

namespace
{

/* Bytes of a heap buffer of exactly their size, read one at a time. */
struct ByteSource {
    const char *p;
    size_t left;
};

int take_byte(void *arg)
{
    auto *s = static_cast<ByteSource *>(arg);
    if (s->left == 0) return -1;
    s->left--;
    return static_cast<unsigned char>(*s->p++);
}

} // namespace

/* The stream and search entry points called directly, with characters
** ending exact-size heap buffers (the sanitizer catches a read past them). */
TEST_F(GlGluIcu, StreamAndSearchEntryPointsReadOnlyTheirBytes)
{
    in_child([&] {
        int32_t cell = 0;
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu(&cell) == 0);
        int16_t st = 0;
        void *h = glx_lc_open(glx_gluMap(), "en_US.57372", &st);
        CHILD_CHECK(h != nullptr && st == 0);
        auto getmb = reinterpret_cast<glu_getmb_t>(_gl_glu_fn(GLU_getmb));
        auto mbschr = reinterpret_cast<glu_mbschr_t>(_gl_glu_fn(GLU_mbschr));
        auto mblen = reinterpret_cast<glu_mblen_t>(_gl_glu_fn(GLU_mblen));
        auto ismctype = reinterpret_cast<glu_ismctype_t>(_gl_glu_fn(GLU_ismctype));
        struct Case {
            std::string bytes;
            int32_t rc, len;
            int16_t status;
        };
        const Case cases[] = {
            {"\xE2\x82\xAC", 0, 3, 0},   {"\xF0\x9F\x98\x80", 0, 4, 0}, {"a", 0, 1, 0},
            {"\xE2\x82", -1, 2, 7},      {"\xC3\x41", -1, 2, 1},        {"\xFF", -1, 1, 1},
            {"", -1, 0, 16},
        };
        for (const Case &c : cases) {
            std::vector<char> in(c.bytes.begin(), c.bytes.end());
            ByteSource src{in.data(), in.size()};
            char buf[4];
            int32_t len = -5;
            st = 0;
            CHILD_CHECK(getmb(h, buf, take_byte, &src, &len, &st) == c.rc && len == c.len && st == c.status);
            if (c.rc == 0) CHILD_CHECK(memcmp(buf, in.data(), in.size()) == 0);
            if (in.empty()) continue;
            /* 4 means at most 4: only the character's own bytes are read
            ** (a cut one is decided by the byte after its buffer). */
            if (c.status == 7) continue;
            st = 0;
            int32_t n = mblen(h, in.data(), 4, &st);
            CHILD_CHECK(c.rc == 0 ? n == c.len && st == 0 : n == -1 && st == c.status);
            st = 0;
            ismctype(h, in.data(), 4, 0xFFFF, &st);
            std::string counted(in.begin(), in.end());
            st = 0;
            CHILD_CHECK(mblen(h, in.data(), static_cast<int32_t>(in.size()), &st) == (c.rc == 0 ? c.len : -1));
        }
        /* The search: terminated text, the character at most 4 bytes. */
        std::string text = std::string("a\xC3\xA9\xE2\x82\xAC") + '\0';
        std::vector<char> s(text.begin(), text.end());
        std::vector<char> euro = {'\xE2', '\x82', '\xAC'};
        st = 0;
        CHILD_CHECK(mbschr(h, s.data(), -1, euro.data(), 4, &st) == s.data() + 3 && st == 0);
        std::vector<char> zed = {'z'};
        CHILD_CHECK(mbschr(h, s.data(), -1, zed.data(), 4, &st) == nullptr && st == 0);
        std::vector<char> bad = {'\xC3', '\x41'};
        CHILD_CHECK(mbschr(h, s.data(), -1, bad.data(), 4, &st) == nullptr && st == 1);
        /* The wide stream reader through the C library's getc. */
        std::string path = tmp.file("in");
        trvtest::write_file(path, "\xE2\x82\xAC\xC3");
        FILE *f = fopen(path.c_str(), "r");
        CHILD_CHECK(f != nullptr);
        auto fgetuc32 = reinterpret_cast<glu_fgetuc32_t>(_gl_glu_fn(GLU_fgetuc32));
        st = 0;
        CHILD_CHECK(fgetuc32(h, f, &st) == 0x20AC && st == 0);
        CHILD_CHECK(fgetuc32(h, f, &st) == -1 && st == 7);
        fclose(f);
        glx_lc_close(h);
        gl_unload_glu();
        return 0;
    });
}

namespace
{

int sign_of(int v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

/* Two texts' places, each at the start of a readable page (its first
** sixteen bytes readable: the wrapper's one step checks it) and at the end
** of that page, before one that cannot be read (the walk checks it). */
struct GuardedTexts {
    size_t page = 0;
    char *map = nullptr;
    GuardedTexts()
    {
        long p = sysconf(_SC_PAGESIZE);
        if (p < 4096) return;
        page = static_cast<size_t>(p);
        void *m = mmap(nullptr, page * 4, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        map = static_cast<char *>(m);
        if (mprotect(map + page, page, PROT_NONE) != 0 || mprotect(map + 3 * page, page, PROT_NONE) != 0) {
            munmap(map, page * 4);
            map = nullptr;
        }
    }
    ~GuardedTexts()
    {
        if (map != nullptr) munmap(map, page * 4);
    }
    bool ok() const { return map != nullptr; }
    /* Text k's place at its page's start. */
    char *at_start(int k) const { return map + 2 * page * static_cast<size_t>(k); }
    /* Text k's place when it has n bytes and its terminator ends its page. */
    char *at_end(int k, size_t n) const { return at_start(k) + page - (n + 1); }
};

/* The tests' random numbers: a linear congruence, its upper 24 bits. */
struct Lcg {
    uint32_t seed;
    uint32_t operator()()
    {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    }
};

} // namespace

/* In a child: the bridge loaded and a UTF-8 English locale whose
** collation ICU serves, or null when either fails. */
static GlLocale *utf8_icu_locale()
{
    int32_t cell = 0;
    gl_useglu(1);
    if (gl_init_glu(&cell) != 0) return nullptr;
    GlLocale *loc = nullptr;
    if (gl_create_null_locale_4(&loc) != 0) return nullptr;
    char *text = gl_setlocale_4(loc, GL_ALL, "en_us\\e01c.lco");
    if (text == nullptr || loc->icu_coll != 1) return nullptr;
    gl_destroystring(text);
    return loc;
}

/* The compare of UTF-8 texts (the collator reading UTF-8 after the texts
** are checked) answers as the compare of their wide forms (the collator
** reading UTF-16): the same order, ties between texts the collator finds
** equal broken by UTF-16 units (U+E0001 before U+FEFF, though its code
** point is higher), and invalid or cut texts refused with their status. */
TEST_F(GlGluIcu, Utf8CompareAgreesWithTheWideCompare)
{
    in_child([&] {
        GlLocale *loc = utf8_icu_locale();
        CHILD_CHECK(loc != nullptr);
        const std::vector<std::string> words = {
            "", "a", "A", "ab", "a\x01" "b", "a\xEF\xBB\xBF", "a\xF3\xA0\x80\x81", "\xC3\xA9" "cole", "ecole",
            "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80", "\xEE\x80\x80", "stra\xC3\x9F" "e", "strasse", "Zebra",
            "z\xCC\x81", "\xC5\xBA"};
        int failures = 0;
        for (const std::string &a : words) {
            for (const std::string &b : words) {
                gl_wchar_t wa[32] = {}, wb[32] = {};
                CHILD_CHECK(_gl_im_mbstowcs(loc, wa, a.c_str(), 32) >= 0 && _gl_im_mbstowcs(loc, wb, b.c_str(), 32) >= 0);
                int m = sign_of(loc->coll(loc, a.c_str(), b.c_str()));
                int f = sign_of(loc->fcoll(loc, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                           static_cast<int32_t>(b.size())));
                int w = sign_of(gl_full_wcscoll(loc, wa, wb));
                if ((m != w || f != w || (m == 0) != (a == b)) && failures++ < 10)
                    fprintf(stderr, "%s / %s: terminated %d counted %d wide %d\n", hex(a).c_str(), hex(b).c_str(), m,
                            f, w);
            }
        }
        CHILD_CHECK(failures == 0);
        CHILD_CHECK(loc->coll(loc, "a\xF3\xA0\x80\x81", "a\xEF\xBB\xBF") < 0);
        CHILD_CHECK(loc->error_cell == 0);
        /* Refused texts: status in the cell, result 0. */
        struct Bad {
            const char *text;
            int32_t len, error;
        } bad[] = {
            {"ab\xC3", -1, GL_EILSEQ},   /* cut by the terminator: invalid */
            {"ab\xC3", 3, GL_EINVAL},    /* cut by the count */
            {"a\xC3\x41", -1, GL_EILSEQ}, {"\xED\xA0\x80", -1, GL_EILSEQ}, {"\xF4\x90\x80\x80", 4, GL_EILSEQ},
            {"\xFF", -1, GL_EILSEQ},
        };
        for (const Bad &c : bad) {
            loc->error_cell = 0;
            int r = c.len < 0 ? loc->coll(loc, "a", c.text) : loc->fcoll(loc, "a", 1, c.text, c.len);
            if (loc->error_cell != c.error) fprintf(stderr, "%s: error %d\n", hex(c.text).c_str(), loc->error_cell);
            CHILD_CHECK(r == 0 && loc->error_cell == c.error);
            loc->error_cell = 0;
            r = c.len < 0 ? loc->coll(loc, c.text, "a") : loc->fcoll(loc, c.text, c.len, "a", 1);
            CHILD_CHECK(r == 0 && loc->error_cell == c.error);
        }
        gl_lc_unload(loc);
        gl_unload_glu();
        return 0;
    });
}

/* A short terminated text is checked in one vector step where its first
** sixteen bytes lie in its page, and by the byte walk where they do not:
** random texts of every kind of byte (ASCII, two-byte characters, leads
** cut or without their continuation, stray continuations, three- and
** four-byte characters, bytes no character starts with) compared at a
** page's start (the step) and ending at the last byte before an unreadable
** page (the walk, which also shows that no byte past the page is read)
** give the same order and the same error. */
TEST_F(GlGluIcu, ShortTextsCheckedInOneStepAnswerAsTheWalk)
{
    in_child([&] {
        GlLocale *loc = utf8_icu_locale();
        CHILD_CHECK(loc != nullptr);
        GuardedTexts places;
        CHILD_CHECK(places.ok());
        const char *const pieces[] = {"a", "Z", "e", "\x01", "\x7F", " ", "\xC3\xA9", "\xC2\x80", "\xDF\xBF",
                                      "\xC3", "\xC2", "\xDF", "\x80", "\xBF", "\xC0\x80", "\xC1\xBF",
                                      "\xE6\x97\xA5", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xED\xA0\x80",
                                      "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xF5", "\xFF", "\xFE", "\xE6\x97"};
        const size_t npieces = sizeof pieces / sizeof pieces[0];
        Lcg next{69u};
        int failures = 0;
        for (int round = 0; round < 4000; round++) {
            std::string t[2];
            for (std::string &x : t) {
                size_t want = next() % 19;
                while (x.size() < want) x += pieces[next() % (round % 3 == 0 ? 7 : npieces)];
            }
            char *stepped[2], *walked[2];
            for (int k = 0; k < 2; k++) {
                stepped[k] = places.at_start(k);
                walked[k] = places.at_end(k, t[k].size());
                memcpy(stepped[k], t[k].c_str(), t[k].size() + 1);
                memcpy(walked[k], t[k].c_str(), t[k].size() + 1);
            }
            loc->error_cell = 0;
            int s = sign_of(loc->coll(loc, stepped[0], stepped[1]));
            int se = loc->error_cell;
            loc->error_cell = 0;
            int w = sign_of(loc->coll(loc, walked[0], walked[1]));
            int we = loc->error_cell;
            loc->error_cell = 0;
            if ((s != w || se != we) && failures++ < 10)
                fprintf(stderr, "%s / %s: one step %d (error %d), walk %d (error %d)\n", hex(t[0]).c_str(),
                        hex(t[1]).c_str(), s, se, w, we);
        }
        CHILD_CHECK(failures == 0);
        gl_lc_unload(loc);
        gl_unload_glu();
        return 0;
    });
}

/* The compare of a text checked in one step with one checked by the walk
** (the first sixteen bytes of one lie in its page, of the other not) answers
** as the compare of both walked, whichever is first; the bytes after the
** stepped text's terminator, which its vector reads, are random leads,
** continuations and others, and change nothing. */
TEST_F(GlGluIcu, OneTextSteppedTheOtherWalkedAnswerAsBothWalked)
{
    in_child([&] {
        GlLocale *loc = utf8_icu_locale();
        CHILD_CHECK(loc != nullptr);
        GuardedTexts places;
        CHILD_CHECK(places.ok());
        const char *const pieces[] = {"a", "Z", "\x7F", "\xC3\xA9", "\xC2\x80", "\xDF\xBF", "\xC3", "\x80",
                                      "\xC1\xBF", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xE0", "\xFF"};
        const uint8_t after[] = {0x80, 0xBF, 0xC2, 0xDF, 0xC0, 0xE0, 0xFF, 0x41};
        const size_t npieces = sizeof pieces / sizeof pieces[0];
        Lcg next{1969u};
        int failures = 0;
        for (int round = 0; round < 3000; round++) {
            std::string t[2];
            for (std::string &x : t) {
                size_t want = next() % 16;
                while (x.size() < want) x += pieces[next() % (round % 2 == 0 ? 6 : npieces)];
            }
            char *stepped[2], *walked[2];
            for (int k = 0; k < 2; k++) {
                stepped[k] = places.at_start(k);
                walked[k] = places.at_end(k, t[k].size());
                for (int i = 0; i < 32; i++) stepped[k][i] = static_cast<char>(after[next() % sizeof after]);
                memcpy(stepped[k], t[k].c_str(), t[k].size() + 1);
                memcpy(walked[k], t[k].c_str(), t[k].size() + 1);
            }
            loc->error_cell = 0;
            int w = sign_of(loc->coll(loc, walked[0], walked[1]));
            int we = loc->error_cell;
            for (int first = 0; first < 2; first++) {
                loc->error_cell = 0;
                const char *x = first == 0 ? stepped[0] : walked[0], *y = first == 0 ? walked[1] : stepped[1];
                int m = sign_of(loc->coll(loc, x, y));
                int me = loc->error_cell;
                if ((m != w || me != we) && failures++ < 10)
                    fprintf(stderr, "%s / %s (text %d stepped): %d (error %d), both walked %d (error %d)\n",
                            hex(t[0]).c_str(), hex(t[1]).c_str(), first, m, me, w, we);
            }
        }
        CHILD_CHECK(failures == 0);
        gl_lc_unload(loc);
        gl_unload_glu();
        return 0;
    });
}

namespace
{

int plain_order()
{
    return 1;
}

/* Sign of the compare of a and b under object spec, with the bridge (its
** collation served through ICU's collator) or the object's own tables. */
int order_in(const char *spec, bool bridge, const std::string &a, const std::string &b)
{
    GlLocale *loc = nullptr;
    if (gl_create_null_locale_4(&loc) != 0) return 9;
    if (!bridge) gl_useglu(0);
    char *text = gl_setlocale_4(loc, GL_ALL, spec);
    if (text == nullptr) return 9;
    gl_destroystring(text);
    int r = (loc->icu_coll == 1) == bridge ? sign_of(loc->coll(loc, a.c_str(), b.c_str())) : 9;
    gl_lc_unload(loc);
    return r;
}

} // namespace

/* The bridge collates with ICU's collator of the locale, not with the rules
** of the locale's shipped object: Japanese kana in dictionary order through
** the bridge (katakana A before hiragana I), code-set order in the shipped
** object (hiragana, then katakana); Thai through the bridge with the leading
** vowel after its consonant, as the object's Thai rules also have it. The
** host's collation callback answering 1 asks for the plain Unicode order:
** ideographs by code point (U+4E00 before U+4E9C), where the Japanese
** collator has the JIS order (U+4E9C first). */
TEST_F(GlGluIcu, CollationFollowsTheCollatorNotTheObjectsRules)
{
    const std::string ka_a = "\x83\x41", hi_i = "\x82\xA2";     /* Shift-JIS katakana A, hiragana I */
    const std::string kanji_a = "\x88\x9F", kanji_ichi = "\x88\xEA"; /* U+4E9C, U+4E00 */
    in_child([&] {
        int32_t cell = 0;
        /* The shipped objects first, while the bridge is not allowed. */
        CHILD_CHECK(order_in("ja_jp\\03a4.lco", false, ka_a, hi_i) == 1);
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu(&cell) == 0 && _gl_glu_on());
        CHILD_CHECK(order_in("ja_jp\\03a4.lco", true, ka_a, hi_i) == -1);
        CHILD_CHECK(order_in("ja_jp\\03a4.lco", true, kanji_a, kanji_ichi) == -1);
        /* Thai (TIS-620): KO KAI + AA, SARA E + KO KAI + AA, KHO KHAI + AA. */
        const std::string kaa = "\xA1\xD2", ekaa = "\xE0\xA1\xD2", khaa = "\xA2\xD2";
        CHILD_CHECK(order_in("th_th\\e01d.lco", true, kaa, ekaa) == -1);
        CHILD_CHECK(order_in("th_th\\e01d.lco", true, ekaa, khaa) == -1);
        /* The plain Unicode order on the host's request. */
        CHILD_CHECK(gl_setextfunc(&cell, GL_EXT_UCA, reinterpret_cast<gl_extfunc_t>(plain_order)) == 0);
        CHILD_CHECK(order_in("ja_jp\\03a4.lco", true, kanji_a, kanji_ichi) == 1);
        CHILD_CHECK(gl_setextfunc(&cell, GL_EXT_UCA, nullptr) == 0);
        CHILD_CHECK(order_in("ja_jp\\03a4.lco", true, kanji_a, kanji_ichi) == -1);
        gl_unload_glu();
        return 0;
    });
    /* The Thai rules of the shipped object agree on those three words. */
    in_child([&] {
        const std::string kaa = "\xA1\xD2", ekaa = "\xE0\xA1\xD2", khaa = "\xA2\xD2";
        CHILD_CHECK(order_in("th_th\\e01d.lco", false, kaa, ekaa) == -1);
        CHILD_CHECK(order_in("th_th\\e01d.lco", false, ekaa, khaa) == -1);
        return 0;
    });
}
