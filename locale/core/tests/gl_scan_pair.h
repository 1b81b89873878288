/*
** Helpers of the tests that hold a context's byte scans against its general
** walk: a shipped object loaded and finished, texts on the heap at exactly
** their size (so that a read past one is caught by the address sanitizer),
** and the string families called in both contexts with their results and
** error cells compared.
*/
#ifndef LOCALE_CORE_TESTS_GL_SCAN_PAIR_H
#define LOCALE_CORE_TESTS_GL_SCAN_PAIR_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "locale/core/gl_string.h"
#include "locale/core/tests/gl_lcobject_util.h"

namespace gllc
{

/* The shipped object file (under the lc11 directory), read whole and
** finished; a failure is reported against the calling test. */
inline Ctx load_finished(const char *file)
{
    Loaded l = load_whole(shipped(file));
    EXPECT_EQ(l.read, 0) << file;
    EXPECT_EQ(l.finish, 0) << file;
    return std::move(l.ctx);
}

/* A terminated heap copy of exactly its bytes. */
struct Text {
    std::unique_ptr<char[]> p;
    explicit Text(const std::string &s) : p(new char[s.size() + 1])
    {
        memcpy(p.get(), s.data(), s.size());
        p[s.size()] = '\0';
    }
    const char *get() const { return p.get(); }
};

/* The offset of p in base, or -1 for no find. */
inline long at(const char *base, const char *p)
{
    return p == nullptr ? -1 : static_cast<long>(p - base);
}

/* A context with its scans (fast) and the same context without them
** (walk), which the fixture loads and sets up. */
struct ScanPair {
    Ctx fast, walk;

    /* One call in both contexts: the same result and cell. */
    void same(const char *what, const std::function<long(GlLocale *)> &call, const std::string &note)
    {
        _gl_set_error(fast.get(), 99);
        _gl_set_error(walk.get(), 99);
        long a = call(fast.get()), b = call(walk.get());
        EXPECT_EQ(a, b) << what << ": " << note;
        EXPECT_EQ(_gl_get_error(fast.get()), _gl_get_error(walk.get())) << what << ": " << note;
    }

    /* Every string family over text, with other to compare with, sub to
    ** find and set to span. */
    void all(const std::string &text, const std::string &other, const std::string &sub, const std::string &set,
             const std::string &note)
    {
        Text t(text), o(other), u(sub), st(set);
        const char *s = t.get();
        same("mbscmp", [&](GlLocale *l) { return long{gl_full_mbscmp(l, s, o.get())}; }, note);
        same("mbscmp rev", [&](GlLocale *l) { return long{gl_full_mbscmp(l, o.get(), s)}; }, note);
        same("mbschr", [&](GlLocale *l) { return at(s, gl_full_mbschr(l, s, u.get())); }, note);
        same("mbsmbs", [&](GlLocale *l) { return at(s, gl_full_mbsmbs(l, s, u.get())); }, note);
        same("mbsspn", [&](GlLocale *l) { return long{gl_full_mbsspn(l, s, st.get())}; }, note);
        same("mbscspn", [&](GlLocale *l) { return long{gl_full_mbscspn(l, s, st.get())}; }, note);
        same("mbspbrk", [&](GlLocale *l) { return at(s, gl_full_mbspbrk(l, s, st.get())); }, note);
        same("qrv mbsspn", [&](GlLocale *l) { return long{_qrv_gl_mbsspn(l, s, -1, st.get(), -1)}; }, note);
    }

    /* Each piece put into base at its start, either side of the 16-, 32-
    ** and 64-byte block edges, in its middle and at its end; each such
    ** text through all() with every substring, the other text being the
    ** same, the base, cut just after the piece's place or changed after
    ** the piece, and the sets in turn. */
    void pieces_everywhere(const std::string &base, const std::vector<std::string> &pieces,
                           const std::vector<std::string> &subs, const std::vector<std::string> &sets)
    {
        for (const auto &piece : pieces) {
            for (size_t pos : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{31}, size_t{32}, size_t{33},
                               size_t{63}, size_t{64}, base.size() / 2, base.size()}) {
                std::string text = base.substr(0, pos) + piece + base.substr(pos);
                std::string note = "piece of " + std::to_string(piece.size()) + " bytes at " + std::to_string(pos);
                for (size_t i = 0; i < subs.size(); i++) {
                    std::string other = i % 4 == 0   ? text
                                        : i % 4 == 1 ? base
                                        : i % 4 == 2 ? text.substr(0, pos + 1)
                                                     : text;
                    if (i % 4 == 3 && text.size() > pos + piece.size() + 2) other[pos + piece.size() + 1] ^= 1;
                    all(text, other, subs[i], sets[i % sets.size()], note + " case " + std::to_string(i));
                }
            }
        }
    }
};

} // namespace gllc

#endif
