/* Tests of the multibyte string family in a context whose LC_CTYPE the ICU
** bridge serves, over the real wrapper library on a copy of the staged
** product: the character search handed to the wrapper with the collation
** handle when the bridge serves the collation too and with the
** character-type handle when it does not (told apart by giving the two
** handles different code sets), and the terminator offsets that cat, ncat
** and the terminated compare measure through the bridge. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "locale/core/gl_glu.h"
#include "locale/core/gl_string.h"
#include "locale/core/tests/gl_gluicu_fixture.h"

namespace
{

using GlStringBridge = gltest::GluIcuProduct;

/* The UTF-8 search cases every context with a UTF-8 character-type handle
** shares. */
int search_utf8(GlLocale *loc)
{
    const char *s = "a\xC3\xA9" "b\xE3\x81\x82\xC3\xA9";
    CHILD_CHECK(gl_full_mbschr(loc, s, "\xC3\xA9") == s + 1);
    CHILD_CHECK(gl_full_mbschr(loc, s, "\xE3\x81\x82") == s + 4);
    /* A lead byte alone is no match for the whole character. */
    CHILD_CHECK(gl_full_mbschr(loc, s, "b") == s + 3);
    loc->error_cell = 9;
    CHILD_CHECK(gl_full_mbschr(loc, s, "z") == nullptr && loc->error_cell == 0);
    /* The last occurrence searches on after each match. */
    CHILD_CHECK(gl_full_mbsrchr(loc, s, "\xC3\xA9") == s + 7);
    CHILD_CHECK(loc->error_cell == 0);
    /* The wrapper's status reaches the cell: an invalid text, a cut one. */
    CHILD_CHECK(gl_full_mbschr(loc, "a\xC3\x41", "z") == nullptr && loc->error_cell == GL_EILSEQ);
    loc->error_cell = 0;
    CHILD_CHECK(gl_full_mbsrchr(loc, "\xC3\xA9\xC3\x41", "\xC3\xA9") == nullptr && loc->error_cell == GL_EILSEQ);
    loc->error_cell = 0;
    CHILD_CHECK(gl_full_mbschr(loc, "a\xE3\x81", "z") == nullptr && loc->error_cell == GL_EILSEQ);
    return 0;
}

TEST_F(GlStringBridge, CharacterSearchThroughTheRealWrapper)
{
    with_bridge_context("en_us.utf8", "en_us.utf8", search_utf8);
    with_bridge_context("en_us.utf8", nullptr, search_utf8);
}

/* A Shift-JIS collation handle with a UTF-8 character-type handle: the
** search reads the text as Shift-JIS only when it is handed the collation
** handle. */
TEST_F(GlStringBridge, CharacterSearchTakesTheCollationHandle)
{
    const char *s = "a\x82\xA0" "b\x83\x41";
    with_bridge_context("en_us.utf8", "ja_jp.sjis-s", [&](GlLocale *loc) {
        CHILD_CHECK(gl_full_mbschr(loc, s, "\x83\x41") == s + 4);
        /* 41 is a trail byte inside 83 41, never the letter A. */
        CHILD_CHECK(gl_full_mbschr(loc, s, "A") == nullptr && loc->error_cell == 0);
        return 0;
    });
}

TEST_F(GlStringBridge, CharacterSearchWithoutBridgedCollationTakesTheCharacterTypeHandle)
{
    const char *s = "a\x82\xA0" "b\x83\x41";
    with_bridge_context("en_us.utf8", nullptr, [&](GlLocale *loc) {
        CHILD_CHECK(loc->icu.handle[GL_COLLATE - 2] == nullptr);
        CHILD_CHECK(gl_full_mbschr(loc, s, "\x83\x41") == nullptr && loc->error_cell == GL_EILSEQ);
        return 0;
    });
    with_bridge_context("ja_jp.sjis-s", nullptr, [&](GlLocale *loc) {
        CHILD_CHECK(gl_full_mbschr(loc, s, "\x83\x41") == s + 4);
        return 0;
    });
}

TEST_F(GlStringBridge, TerminatorOffsetsAndWalksThroughTheBridge)
{
    with_bridge_context("en_us.utf8", nullptr, [](GlLocale *loc) {
        /* cat and ncat write after the measured string, not one byte
        ** before its end. */
        char dst[16];
        memcpy(dst, "a\xC3\xA9", 4);
        memset(dst + 4, 'x', sizeof dst - 4);
        CHILD_CHECK(gl_full_mbscat(loc, dst, "\xE3\x81\x82") == dst);
        CHILD_CHECK(memcmp(dst, "a\xC3\xA9\xE3\x81\x82", 7) == 0 && dst[7] == 'x');
        CHILD_CHECK(_qrv_gl_mbscat(loc, dst, -1, "b", -1) == 6 + 2);
        CHILD_CHECK(strcmp(dst, "a\xC3\xA9\xE3\x81\x82" "b") == 0);
        CHILD_CHECK(_qrv_gl_mbsncat(loc, dst, -1, "\xC3\xA9z", -1, 1) == 9);
        CHILD_CHECK(strcmp(dst, "a\xC3\xA9\xE3\x81\x82" "b\xC3\xA9") == 0 && dst[10] == 'x');
        CHILD_CHECK(gl_mbsncpy(loc, dst, "\xE3\x81\x82" "cd", 2) == dst && strcmp(dst, "\xE3\x81\x82" "c") == 0);

        /* The terminated compare measures each string without its
        ** terminator; an invalid string is an error from the wrapper's
        ** walk, no compare, and cat writes nothing. */
        CHILD_CHECK(_qrv_gl_mbscmp(loc, "ab\xC3\xA9", -1, "ab", -1) == 2);
        CHILD_CHECK(_qrv_gl_mbscmp(loc, "ab", -1, "ab\xC3\xA9", -1) == -2);
        loc->error_cell = 0;
        CHILD_CHECK(_qrv_gl_mbscmp(loc, "ab\xC3", -1, "ab", -1) == 0 && loc->error_cell != 0);
        memcpy(dst, "q", 2);
        loc->error_cell = 0;
        CHILD_CHECK(gl_full_mbscat(loc, dst, "z\xC3") == nullptr && loc->error_cell != 0);
        CHILD_CHECK(strcmp(dst, "q") == 0);

        /* Walks by whole characters through the wrapper. */
        CHILD_CHECK(gl_full_mbscmp(loc, "\xC3\xA9", "z") == 1);
        CHILD_CHECK(gl_full_mbsspn(loc, "\xC3\xA9\xC3\xA9" "a", "\xC3\xA9") == 2);
        const char *s = "x\xE3\x81\x82y";
        CHILD_CHECK(gl_full_mbsmbs(loc, s, "\xE3\x81\x82y") == s + 1);
        CHILD_CHECK(_qrv_gl_mbsmbs(loc, s, 5, "y", 1) == s + 4);
        CHILD_CHECK(_qrv_gl_mbsspn(loc, s, 4, "x\xE3\x81\x82", 4) == 2);
        loc->error_cell = 0;
        CHILD_CHECK(_qrv_gl_mbschr(loc, s, 3, "y", 1) == nullptr && loc->error_cell == GL_EINVAL);
        return 0;
    });
}

} // namespace
