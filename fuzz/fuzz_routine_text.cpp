/*
** The routine-text scanners on arbitrary texts in a UTF-8 client locale.
** The first two input bytes pick a length (up to 4 past the text, where
** the terminator must bound the scan), the third the word looked for after
** the type; the rest is the text, in an exact-size terminated heap copy
** and, for lengths within it, an unterminated copy of exactly the length.
** Through stmt_routine_text_check, the token loop, stmt_skip_comments and
** stmt_find_word_after_type: every position stays inside the text, the
** token loop ends, and both copies give the same answers.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/stmt_scan.h"

static void check(bool ok)
{
    if (!ok) abort();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("CLIENT_LOCALE", "en_US.utf8", 1);
    if (rt_thread_state() == nullptr) abort();
    return 0;
}

/* The token loop over the first length bytes: positions only move
** forward, stay within the length, and the loop ends. */
static void token_loop(const char *text, int32_t length)
{
    int32_t pos = 0, still = 0;
    for (int32_t calls = 0;; calls++) {
        check(calls <= 3 * length + 8);
        int32_t before = pos;
        int32_t code = stmt_routine_token(text, length, &pos);
        check(code >= STMT_TOKEN_UNCLOSED && code <= STMT_TOKEN_EXTERNAL_NAME);
        check(pos >= before && pos <= length);
        if (code < 0) return;
        still = pos == before ? still + 1 : 0;
        check(still <= 2);
        if (pos >= length) return;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > 1 << 14) return 0;
    static const char *const k_words[] = {"under", "of", "type", "x", "", "\xc3\xa9t\xc3\xa9"};
    std::string text((const char *)data + 3, size - 3);
    int32_t n = (int32_t)text.size();
    int32_t length = (int32_t)((data[0] << 8 | data[1]) % (uint32_t)(n + 5));
    const char *word = k_words[data[2] % (sizeof k_words / sizeof k_words[0])];

    char *term = (char *)malloc((size_t)n + 1);
    if (term == nullptr) return 0;
    memcpy(term, text.data(), (size_t)n);
    term[n] = '\0';
    int32_t shown = (int32_t)strnlen(term, (size_t)n); /* the text up to its terminator */

    int32_t open = stmt_routine_text_check(term, length);
    check(open == 0 || open == 1);
    token_loop(term, length < shown ? length : shown);

    const char *p = term;
    int32_t unclosed = stmt_skip_comments(&p, nullptr);
    check(unclosed == 0 || unclosed == 1);
    check(p >= term && p <= term + shown);

    const char *at = stmt_find_word_after_type(term, word);
    check(at != nullptr && at >= term && at <= term + shown);
    const char *w = stmt_skip_word(term);
    check(w >= term && w <= term + shown);

    if (length <= n) {
        /* the same bytes, bounded by the length alone */
        char *bare = (char *)malloc(length > 0 ? (size_t)length : 1);
        if (bare != nullptr) {
            memcpy(bare, text.data(), (size_t)length);
            check(stmt_routine_text_check(bare, length) == open);
            int32_t bound = length < shown ? length : shown;
            token_loop(bare, bound);
            const char *q = bare;
            int32_t u = stmt_skip_comments(&q, bare + bound);
            check(u == 0 || u == 1);
            check(q >= bare && q <= bare + bound);
            free(bare);
        }
    }
    free(term);
    return 0;
}
