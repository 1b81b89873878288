/*
** Compiled MATCHES and LIKE patterns and the collation trie.
**
** A pattern becomes a list of nodes (literal runs, wildcards, class
** tokens). With translation on, literals and text are rewritten through a
** trie of the locale's ignored sequences and equivalences: a sequence that
** ends at a trie node is replaced by that node's replacement (nothing for
** an ignored one), so text and pattern compare in one canonical form.
**
** Matching follows the recursive rule of the pattern languages (a
** many-wildcard tries the rest at every later text position) but keeps it
** bounded: the rest's outcome depends only on (node, position), and the
** set of positions a wildcard tries from p contains those it tries from
** any later position, so a wildcard that failed from p fails from every
** later one. Each wildcard remembers the first position it failed from and
** never searches past it again; the tries are kept on an explicit stack,
** not the machine's, so a long pattern cannot exhaust it.
**
** One process-wide lock covers the trie, its ready flag, the predicates'
** cache and every compile and match that reads them. In single-byte
** locales a match takes shortcuts that give the same answers (see
** docs/matching.md): it distrusts nothing it is handed more than the
** general path does, and a thread's copy of what it knows of the trie is
** dropped at the first reset or build.
*/
#include "sqlclient/types/rt_pattern.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "locale/core/gl_collate.h"
#include "locale/core/gl_ctype.h"
#include "locale/core/gl_mbwc.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_locale_deps.h"
#include "sqlclient/types/rt_match.h"
#include "sqlclient/types/rt_pattern_internal.h"

namespace {

constexpr int32_t kPiece = 50; /* output characters of one translation piece */
constexpr int32_t kBlankMask = 0x400;

rt_equiv_trie_t g_trie = {nullptr, nullptr, 0, 0};

/* Set by rt_pattern_set_general: this thread's matches take the general
** path only, for tests that compare it with the shortcuts. */
thread_local bool t_general_only = false;

/* Numbers for compiled lists, and a count of changes of the trie or of the
** client context (its installing and restoring reset the trie): together
** with the context they say when a thread's memory of class answers still
** holds. */
std::atomic<uint64_t> g_compile_serial{0};
std::atomic<uint64_t> g_coll_generation{0};

/* When every sequence of the trie is one character long, translation is a
** map of characters: each one becomes its node's replacement (when it has
** a node), whatever comes before or after it. The map of the characters
** below 256, made with each build, holds its own copies, so that a thread
** may keep one and read it without the lock for as long as the generation
** it was copied at lasts. */
struct ByteMap {
    bool ok = false;
    int32_t length[256]; /* of the replacement, at most kPiece (as one
                         ** translation step hands out); -1 no node */
    int32_t at[256];     /* where the replacement begins in chars */
    std::vector<gl_wchar_t> chars;
    gl_wchar_t blank[kPiece]; /* the blank translated, as blank_translated() */
    int32_t blank_length = 0;
    /* The bytes that have a node, when there are at most kFew of them. */
    static constexpr int32_t kFew = 4;
    uint8_t special[kFew];
    int32_t specials = 0; /* -1: more than kFew */

    /* The translation of byte c: its count, *out its characters. self
    ** holds c when it stays. */
    int32_t of(uint8_t c, gl_wchar_t *self, const gl_wchar_t **out) const
    {
        if (length[c] < 0) {
            *self = c;
            *out = self;
            return 1;
        }
        *out = chars.data() + at[c];
        return length[c];
    }
};
ByteMap g_byte_map; /* of the current trie; under the lock */

} // namespace

std::recursive_mutex &rt_pattern_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

GlLocale *rt_pattern_context(rt_thread_block_t *block)
{
    if (rt_locale_ensure(block) != 0) return nullptr;
    auto *h = block != nullptr && block->locale != nullptr ? static_cast<rt_locale_handle_t *>(block->locale)
                                                           : rt_thread_locale();
    return h != nullptr ? h->context : nullptr;
}

bool rt_pattern_is_blank(GlLocale *ctx, gl_wchar_t c)
{
    if (c == 0) return false;
    return gl_wcclass(ctx, c, kBlankMask) != 0;
}

/* ---- the look-ahead window ---- */

static bool char_window_init(rt_char_window_t *w, int32_t capacity)
{
    if (capacity < 1) capacity = 1;
    w->chars = static_cast<gl_wchar_t *>(malloc((size_t)capacity * sizeof(gl_wchar_t)));
    w->lengths = static_cast<int32_t *>(malloc((size_t)capacity * sizeof(int32_t)));
    w->capacity = capacity;
    w->read = w->write = w->count = 0;
    if (w->chars == nullptr || w->lengths == nullptr) {
        free(w->chars);
        free(w->lengths);
        w->chars = nullptr;
        w->lengths = nullptr;
        return false;
    }
    return true;
}

static void char_window_free(rt_char_window_t *w)
{
    free(w->chars);
    free(w->lengths);
    w->chars = nullptr;
    w->lengths = nullptr;
}

static void char_window_reset(rt_char_window_t *w) { w->read = w->write = w->count = 0; }

/* Appends c; false when the window is full. */
static bool char_window_put(rt_char_window_t *w, gl_wchar_t c, int32_t len)
{
    if (w->count >= w->capacity) return false;
    w->chars[w->write] = c;
    w->lengths[w->write] = len;
    w->write = (w->write + 1) % w->capacity;
    w->count++;
    return true;
}

/* Takes the oldest character; false when the window is empty. */
static bool char_window_get(rt_char_window_t *w, gl_wchar_t *c, int32_t *len)
{
    if (w->count <= 0) return false;
    *c = w->chars[w->read];
    *len = w->lengths[w->read];
    w->read = (w->read + 1) % w->capacity;
    w->count--;
    return true;
}

/* Gives back the last k characters taken. */
static void char_window_unread(rt_char_window_t *w, int32_t k)
{
    if (k <= 0) return;
    w->read = ((w->read - k) % w->capacity + w->capacity) % w->capacity;
    w->count += k;
}

/* ---- the trie ---- */

static int32_t char_top_byte(uint32_t c)
{
    while (c > 0xFF) c >>= 8;
    return (int32_t)c;
}

static void equiv_nodes_free(rt_equiv_node_t *n)
{
    /* Siblings iteratively, children by recursion: depth is a sequence's
    ** length, never the list's. */
    while (n != nullptr) {
        rt_equiv_node_t *next = n->sibling;
        equiv_nodes_free(n->child);
        free(n->replacement);
        free(n);
        n = next;
    }
}

static void equiv_trie_free()
{
    g_byte_map.ok = false;
    equiv_nodes_free(g_trie.root);
    free(g_trie.index);
    g_trie.root = nullptr;
    g_trie.index = nullptr;
    g_trie.depth = 0;
}

/* Widens a NUL-terminated sequence into a new buffer; its length in *n, or
** null with *n -1 (undecodable) or -2 (no memory). */
static gl_wchar_t *widen_sequence(GlLocale *ctx, const char *s, int32_t *n)
{
    size_t len = strlen(s);
    if (len > 4096) {
        *n = -1;
        return nullptr;
    }
    auto *out = static_cast<gl_wchar_t *>(malloc((len + 1) * sizeof(gl_wchar_t)));
    if (out == nullptr) {
        *n = -2;
        return nullptr;
    }
    GlMbstowcsFn conv = ctx->mbstowcs != nullptr ? ctx->mbstowcs
                                                 : (ctx->single_byte ? _gl_is_mbstowcs : _gl_im_mbstowcs);
    int r = conv(ctx, out, s, (int32_t)(len + 1));
    if (r < 0 || (size_t)r > len) {
        free(out);
        *n = -1;
        return nullptr;
    }
    out[r] = 0;
    *n = r;
    return out;
}

/* The node of character c in the sibling list at *head, made (in sorted
** place) when missing; null for no memory. */
static rt_equiv_node_t *equiv_level_node(rt_equiv_node_t **head, gl_wchar_t c)
{
    rt_equiv_node_t **at = head;
    while (*at != nullptr && (uint32_t)(*at)->character < (uint32_t)c) at = &(*at)->sibling;
    if (*at != nullptr && (uint32_t)(*at)->character == (uint32_t)c) return *at;
    auto *n = static_cast<rt_equiv_node_t *>(calloc(1, sizeof(rt_equiv_node_t)));
    if (n == nullptr) return nullptr;
    n->character = (int32_t)c;
    n->replacement_length = -1;
    n->sibling = *at;
    *at = n;
    return n;
}

/* Inserts seq with its replacement (null: ignored). 0, or -202 / -406. */
static int32_t equiv_trie_insert(GlLocale *ctx, const char *seq, const char *repl)
{
    if (seq == nullptr || seq[0] == 0) return 0;
    int32_t n = 0;
    gl_wchar_t *ws = widen_sequence(ctx, seq, &n);
    if (ws == nullptr) return n == -2 ? RT_ENOSTATE : RT_E_DECODE;
    int32_t rc = 0;
    gl_wchar_t *wr = nullptr;
    int32_t rn = 0;
    if (n == 0) goto done;
    if (repl != nullptr) {
        wr = widen_sequence(ctx, repl, &rn);
        if (wr == nullptr) {
            rc = rn == -2 ? RT_ENOSTATE : RT_E_DECODE;
            goto done;
        }
    }
    {
        rt_equiv_node_t **level = &g_trie.root;
        rt_equiv_node_t *node = nullptr;
        for (int32_t i = 0; i < n; i++) {
            node = equiv_level_node(level, ws[i]);
            if (node == nullptr) {
                rc = RT_ENOSTATE;
                goto done;
            }
            level = &node->child;
        }
        if (n > g_trie.depth) g_trie.depth = n;
        free(node->replacement);
        node->replacement = wr;
        node->replacement_length = rn;
        wr = nullptr;
    }
done:
    free(ws);
    free(wr);
    return rc;
}

static void equiv_link(rt_equiv_node_t *level, bool top)
{
    for (rt_equiv_node_t *n = level; n != nullptr; n = n->sibling) {
        if (!top) {
            rt_equiv_node_t *t = g_trie.root;
            while (t != nullptr && (uint32_t)t->character < (uint32_t)n->character) t = t->sibling;
            n->link = t != nullptr && t->character == n->character ? t : nullptr;
        }
        equiv_link(n->child, false);
    }
}

/* The top-level or child node of c, walking on from start (or from the
** index entry of c's top byte); null when c begins no sequence there. */
static rt_equiv_node_t *equiv_trie_find(rt_equiv_node_t *start, gl_wchar_t c)
{
    rt_equiv_node_t *n = start;
    if (n == nullptr) {
        if (g_trie.index == nullptr) return nullptr;
        n = g_trie.index[char_top_byte(c)];
    }
    while (n != nullptr && (uint32_t)n->character < (uint32_t)c) n = n->sibling;
    return n != nullptr && (uint32_t)n->character == (uint32_t)c ? n : nullptr;
}

/* Makes g_byte_map from a trie whose sequences are one character long. */
static void byte_map_make()
{
    ByteMap &m = g_byte_map;
    m.chars.clear();
    for (uint32_t c = 0; c < 256; c++) {
        const rt_equiv_node_t *node = equiv_trie_find(nullptr, (gl_wchar_t)c);
        m.at[c] = (int32_t)m.chars.size();
        m.length[c] = -1;
        if (node == nullptr) continue;
        int32_t k = node->replacement_length < kPiece ? node->replacement_length : kPiece;
        m.length[c] = k > 0 ? k : 0;
        m.chars.insert(m.chars.end(), node->replacement, node->replacement + m.length[c]);
    }
    m.specials = 0;
    for (uint32_t c = 0; c < 256 && m.specials >= 0; c++) {
        if (m.length[c] < 0) continue;
        if (m.specials == ByteMap::kFew) m.specials = -1;
        else m.special[m.specials++] = (uint8_t)c;
    }
    const gl_wchar_t *b;
    gl_wchar_t self;
    m.blank_length = m.of(0x20, &self, &b);
    memcpy(m.blank, b, (size_t)m.blank_length * sizeof(gl_wchar_t));
    m.ok = true;
}

int32_t rt_equiv_trie_build_locked(char **ignore_list, GlEquivPair *equiv_list, rt_thread_block_t *block)
{
    g_coll_generation.fetch_add(1, std::memory_order_release);
    equiv_trie_free();
    rt_pattern_cache_drop();
    rt_set_conv_error_state(0, block);
    GlLocale *ctx = rt_pattern_context(block);
    if (ctx == nullptr) {
        rt_set_conv_error_state(RT_ENOSTATE, block);
        return 0;
    }
    int32_t rc = 0;
    for (char **s = ignore_list; rc == 0 && s != nullptr && *s != nullptr; s++) rc = equiv_trie_insert(ctx, *s, nullptr);
    for (GlEquivPair *p = equiv_list; rc == 0 && p != nullptr && p->member != nullptr; p++)
        rc = equiv_trie_insert(ctx, p->member, p->representative != nullptr ? p->representative : "");
    if (rc == 0) {
        equiv_link(g_trie.root, true);
        g_trie.index = static_cast<rt_equiv_node_t **>(calloc(256, sizeof(rt_equiv_node_t *)));
        if (g_trie.index == nullptr) rc = RT_ENOSTATE;
    }
    if (rc == 0) {
        /* The first node of each top byte only: the characters of one top
        ** byte need not be adjacent (wide characters of 0x01 and 0x100),
        ** and the find walks on from the first. */
        for (rt_equiv_node_t *n = g_trie.root; n != nullptr; n = n->sibling) {
            int32_t b = char_top_byte((uint32_t)n->character);
            if (g_trie.index[b] == nullptr) g_trie.index[b] = n;
        }
    }
    if (rc != 0) {
        equiv_trie_free();
        rt_set_conv_error_state(rc, block);
        return 0;
    }
    if (g_trie.depth <= 1) byte_map_make();
    return 1;
}

void rt_equiv_trie_reset_locked()
{
    g_trie.ready = 0;
    g_coll_generation.fetch_add(1, std::memory_order_release);
}

bool rt_equiv_trie_ensure(rt_thread_block_t *block)
{
    if (g_trie.ready) return true;
    GlLocale *ctx = rt_pattern_context(block);
    if (ctx == nullptr) {
        rt_set_conv_error_state(RT_ENOSTATE, block);
        return false;
    }
    g_trie.ready = (uint8_t)rt_equiv_trie_build_locked(ctx->ignore_list, ctx->equiv_list, block);
    return g_trie.ready != 0;
}

/* The look-ahead the translation needs: enough characters for the longest
** sequence in the trie, and at least the locale's own figure. */
static int32_t equiv_window_size(GlLocale *ctx)
{
    double l = ctx != nullptr && ctx->coll_factor >= 1.0 && ctx->coll_factor < 64.0 ? ctx->coll_factor : 1.0;
    int32_t w = (int32_t)std::ceil(l);
    return g_trie.depth > w ? g_trie.depth : w;
}

/* One or more passes of translation over the window (one with one_step):
** output into out (room cells), its count in *out_n; the bytes of the
** characters consumed are added to *consumed. */
static void equiv_translate_window(rt_char_window_t *w, bool one_step, gl_wchar_t *out, int32_t room,
                                   int32_t *out_n, int64_t *consumed)
{
    int32_t n = 0;
    while (w->count > 0 && n < room) {
        gl_wchar_t c;
        int32_t clen;
        char_window_get(w, &c, &clen);
        rt_equiv_node_t *node = equiv_trie_find(nullptr, c);
        if (node == nullptr) {
            out[n++] = c;
            *consumed += clen;
        } else {
            /* Follow the trie as far as the window leads. */
            int32_t got = 1, end_depth = 0, link_depth = 0;
            int64_t end_bytes = 0, link_bytes = 0, run_bytes = clen;
            rt_equiv_node_t *end = nullptr;
            if (node->replacement_length >= 0) {
                end = node;
                end_depth = 1;
                end_bytes = run_bytes;
            }
            rt_equiv_node_t *at = node;
            while (w->count > 0) {
                gl_wchar_t d;
                int32_t dlen;
                char_window_get(w, &d, &dlen);
                got++;
                /* A node without children ends every sequence through it
                ** (the find would take a null start for the top level). */
                rt_equiv_node_t *next = at->child != nullptr ? equiv_trie_find(at->child, d) : nullptr;
                if (next == nullptr) break;
                run_bytes += dlen;
                at = next;
                if (at->replacement_length >= 0) {
                    end = at;
                    end_depth = got;
                    end_bytes = run_bytes;
                }
                if (link_depth == 0 && at->link != nullptr) {
                    link_depth = got;
                    link_bytes = run_bytes - dlen;
                }
            }
            if (end != nullptr) {
                int32_t k = end->replacement_length;
                if (k > room - n) k = room - n;
                if (k > 0) memcpy(out + n, end->replacement, (size_t)k * sizeof(gl_wchar_t));
                n += k;
                *consumed += end_bytes;
                char_window_unread(w, got - end_depth);
            } else if (link_depth > 1) {
                /* The characters before the linked node stay as they are;
                ** the next pass starts afresh at the linked character. */
                char_window_unread(w, got);
                for (int32_t i = 0; i < link_depth - 1; i++) {
                    gl_wchar_t e;
                    int32_t elen;
                    if (!char_window_get(w, &e, &elen)) break;
                    if (n < room) out[n++] = e;
                }
                *consumed += link_bytes;
            } else {
                out[n++] = c;
                *consumed += clen;
                char_window_unread(w, got - 1);
            }
        }
        if (one_step) break;
    }
    *out_n = n;
}

int32_t rt_equiv_translate(const gl_wchar_t *in, int32_t in_n, gl_wchar_t *out, int32_t room)
{
    rt_char_window_t w;
    if (!char_window_init(&w, in_n)) return -1;
    for (int32_t i = 0; i < in_n; i++) char_window_put(&w, in[i], 1);
    int32_t n = 0;
    int64_t consumed = 0;
    while (w.count > 0 && n < room) {
        int32_t k = 0;
        equiv_translate_window(&w, false, out + n, room - n, &k, &consumed);
        n += k;
    }
    char_window_free(&w);
    return n;
}

/* ---- text decoding ---- */

namespace {

struct Text {
    GlLocale *ctx;
    const char *s;
    int32_t len;
    rt_thread_block_t *block;
    /* A single-byte text cut at its first NUL byte: every position below
    ** len is a character, and exhausted() is pos >= len. */
    bool bytes = false;
    /* The last question of rest_nonblank: from ask_from, the first
    ** non-blank starts at ask_at (or the answer for every later position
    ** is ask_result). */
    int32_t ask_from = -1, ask_at = -1, ask_result = 0;

    bool exhausted(int32_t pos) const { return pos >= len || (!bytes && s[pos] == 0); }

    /* Decodes the character at pos: its byte length (0 at the end), or -1
    ** with the status -202. */
    int32_t next(int32_t pos, gl_wchar_t *c) const
    {
        if (exhausted(pos)) {
            *c = 0;
            return 0;
        }
        if (ctx->single_byte) {
            *c = (uint8_t)s[pos];
            return 1;
        }
        int32_t room = len - pos < 4 ? len - pos : 4;
        int32_t r = gl_full_mbtowc(ctx, c, s + pos, room);
        if (r < 1) {
            rt_set_conv_error_state(RT_E_DECODE, block);
            return -1;
        }
        return r;
    }

    /* Where the first non-blank character at or after pos begins: its
    ** position + 1 (so always >= 1), 0 when only blanks remain, -1 on a
    ** decoding failure. */
    int32_t rest_nonblank(int32_t pos)
    {
        if (ask_from >= 0 && pos >= ask_from && (ask_at < 0 || pos <= ask_at)) {
            if (ask_at < 0) return ask_result;
            if (pos <= ask_at) return ask_at + 1;
        }
        int32_t p = pos;
        for (;;) {
            gl_wchar_t c;
            int32_t r = next(p, &c);
            if (r == 0) {
                ask_from = pos, ask_at = -1, ask_result = 0;
                return 0;
            }
            if (r < 0) {
                ask_from = pos, ask_at = -1, ask_result = -1;
                return -1;
            }
            if (!rt_pattern_is_blank(ctx, c)) {
                ask_from = pos, ask_at = p, ask_result = 0;
                return p + 1;
            }
            p += r;
        }
    }
};

int32_t blank_translated(gl_wchar_t *out, bool translate)
{
    if (!translate) {
        out[0] = 0x20;
        return 1;
    }
    gl_wchar_t b = 0x20;
    return rt_equiv_translate(&b, 1, out, kPiece);
}

/* Is the literal's text made of whole copies of the (translated) blank?
** map, when not null, holds the translated blank. */
bool literal_is_blank_run(const gl_wchar_t *lit, int32_t n, bool translate, const ByteMap *map = nullptr)
{
    gl_wchar_t own[kPiece];
    const gl_wchar_t *b = own;
    int32_t bn;
    if (map != nullptr && translate) {
        b = map->blank;
        bn = map->blank_length;
    } else {
        bn = blank_translated(own, translate);
    }
    if (bn <= 0 || n % bn != 0) return false;
    for (int32_t i = 0; i < n; i++)
        if (lit[i] != b[i % bn]) return false;
    return true;
}

bool chars_equal(GlLocale *ctx, gl_wchar_t a, gl_wchar_t b, bool translate)
{
    if (!translate || ctx->code_order) return a == b;
    gl_wchar_t x[2] = {a, 0}, y[2] = {b, 0};
    return gl_full_wcscoll(ctx, x, y) == 0;
}

bool in_range(GlLocale *ctx, gl_wchar_t c, gl_wchar_t lo, gl_wchar_t hi)
{
    if (ctx->code_order) return lo <= c && c <= hi;
    gl_wchar_t x[2] = {c, 0}, l[2] = {lo, 0}, h[2] = {hi, 0};
    return gl_full_wcscoll(ctx, x, l) >= 0 && gl_full_wcscoll(ctx, x, h) <= 0;
}

/* Answers of class tests already made in one match, for text characters
** below 256: a collation comparison is dear, and a wildcard before a class
** asks the same class about the same few characters again and again. One
** table per class (by its open node), for the first few classes of the
** pattern; filled as characters are asked about. */
struct ClassMemo {
    static constexpr int kClasses = 4;
    const rt_pattern_node_t *open[kClasses] = {};
    int8_t answer[kClasses][256]; /* -1 not asked yet, else 0 or 1 */

    /* Forgets every class. */
    void clear()
    {
        for (auto &o : open) o = nullptr;
    }

    /* The table of the class at open; null when all are taken. */
    int8_t *table(const rt_pattern_node_t *at)
    {
        for (int i = 0; i < kClasses; i++) {
            if (open[i] == at) return answer[i];
            if (open[i] == nullptr) {
                open[i] = at;
                memset(answer[i], -1, sizeof answer[i]);
                return answer[i];
            }
        }
        return nullptr;
    }
};

/* The class after its open node against c: its close node (or the end
** node of an unclosed class) when c is taken, else null. */
const rt_pattern_node_t *class_match(GlLocale *ctx, gl_wchar_t c, const rt_pattern_node_t *n, bool translate);

/* class_match through memo (which may be null) for c of 1 to 255: the
** answer depends on nothing but the class, c and the context. */
const rt_pattern_node_t *class_match_memo(GlLocale *ctx, gl_wchar_t c, const rt_pattern_node_t *n, bool translate,
                                          ClassMemo *memo)
{
    int8_t *tab = memo != nullptr && c != 0 && c < 256 ? memo->table(n) : nullptr;
    if (tab == nullptr) return class_match(ctx, c, n, translate);
    if (tab[c] < 0) tab[c] = class_match(ctx, c, n, translate) != nullptr ? 1 : 0;
    if (tab[c] == 0) return nullptr;
    /* Taken: the node after the members, found without comparing. */
    if (n->kind == PAT_NEGATE) n = n->next;
    while (n->kind != PAT_CLASS_CLOSE && n->kind != PAT_END) n = n->next;
    return n;
}

const rt_pattern_node_t *class_match(GlLocale *ctx, gl_wchar_t c, const rt_pattern_node_t *n, bool translate)
{
    if (n->kind == PAT_CLASS_CLOSE || n->kind == PAT_END) return nullptr;
    bool neg = false, hit = false;
    if (n->kind == PAT_NEGATE) {
        neg = true;
        n = n->next;
        if (n->kind == PAT_CLASS_CLOSE || n->kind == PAT_END) return n;
    }
    while (n->kind != PAT_CLASS_CLOSE && n->kind != PAT_END) {
        gl_wchar_t m = n->kind == PAT_RANGE ? (gl_wchar_t)'-' : n->kind == PAT_LITERAL ? n->text[0] : 0;
        if (n->kind == PAT_LITERAL || n->kind == PAT_RANGE) {
            if (!hit && c != 0 && chars_equal(ctx, c, m, translate)) hit = true;
            if (!hit && c == 0 && n->kind == PAT_LITERAL && rt_pattern_is_blank(ctx, m)) hit = true;
        }
        if (n->kind == PAT_LITERAL && n->next->kind == PAT_RANGE && n->next->next->kind == PAT_LITERAL) {
            if (!hit && c != 0 && in_range(ctx, c, m, n->next->next->text[0])) hit = true;
            n = n->next->next->next;
            continue;
        }
        n = n->next;
    }
    return hit != neg ? n : nullptr;
}

/* Does the rest of the list match an empty text? */
bool rest_matches_end(GlLocale *ctx, const rt_pattern_node_t *n, bool translate, const ByteMap *map)
{
    while (n != nullptr && n->kind != PAT_END) {
        switch (n->kind) {
        case PAT_MANY: n = n->next; break;
        case PAT_LITERAL:
            if (!literal_is_blank_run(n->text, n->count, translate, map)) return false;
            n = n->next;
            break;
        case PAT_CLASS_OPEN: {
            const rt_pattern_node_t *m = n->next;
            if (m->kind == PAT_CLASS_CLOSE || m->kind == PAT_END) return false;
            bool neg = m->kind == PAT_NEGATE;
            if (neg) m = m->next;
            bool blank = false;
            while (m->kind != PAT_CLASS_CLOSE && m->kind != PAT_END) {
                if (m->kind == PAT_LITERAL && rt_pattern_is_blank(ctx, m->text[0])) blank = true;
                m = m->next;
            }
            bool bare_negation = neg && (m == n->next->next);
            if (!bare_negation && blank == neg) return false;
            n = m->kind == PAT_END ? m : m->next;
            break;
        }
        default: return false;
        }
    }
    return true;
}

/* Do the literals and one-wildcards that begin list fail on the single-byte
** text s (len bytes, a NUL byte ends it early), untranslated or translated
** through map (see ByteMap)? They leave no choice, so a text that differs
** there has no other path. False whenever the answer needs more than
** comparing (the text ends, a one-wildcard meets a blank, only vanishing
** characters are left): the whole match decides then. */
bool leading_items_fail(GlLocale *ctx, const char *s, int32_t len, const rt_pattern_node_t *n, const ByteMap *map)
{
    int32_t pos = 0;
    for (; n != nullptr; n = n->next) {
        if (n->kind == PAT_LITERAL && map != nullptr) {
            /* As Match::literal through the map. */
            for (int32_t i = 0; i < n->count;) {
                gl_wchar_t self = 0;
                const gl_wchar_t *got = nullptr;
                int32_t k = 0;
                while (pos < len && s[pos] != 0) {
                    k = map->of((uint8_t)s[pos++], &self, &got);
                    if (k > 0) break;
                }
                if (k == 0) return false; /* the text ends here or after vanishing characters */
                if (k > n->count - i) return true;
                for (int32_t j = 0; j < k; j++)
                    if (got[j] != n->text[i + j]) return true;
                i += k;
            }
        } else if (n->kind == PAT_LITERAL) {
            for (int32_t i = 0; i < n->count; i++, pos++) {
                if (pos >= len || s[pos] == 0) return false;
                if ((uint8_t)s[pos] != n->text[i]) return true;
            }
        } else if (n->kind == PAT_ONE) {
            if (pos >= len || s[pos] == 0 || rt_pattern_is_blank(ctx, (uint8_t)s[pos])) return false;
            pos++;
        } else {
            return false;
        }
    }
    return false;
}

/* One match of a text against a list. */
struct Match {
    Text t;
    bool translate;      /* literals and text go through the trie */
    int32_t window_size;
    bool collate = false; /* class members compare by collation */
    ClassMemo *memo = nullptr;
    /* Translation through the byte map instead of the window (a trie of
    ** single characters, a single-byte text); null: the window. */
    const ByteMap *map = nullptr;
    gl_wchar_t self = 0; /* piece_mapped's output for a character without a node */

    /* piece() through the map: the translation of the first character at
    ** or after *at that does not vanish, *at moved past it; 0 when only
    ** vanishing characters are left. */
    int32_t piece_mapped(int32_t *at, const gl_wchar_t **out)
    {
        while (!t.exhausted(*at)) {
            int32_t k = map->of((uint8_t)t.s[(*at)++], &self, out);
            if (k > 0) return k;
        }
        return 0;
    }

    /* A translated piece of the text from pos (at most room characters):
    ** its count, or -1 on a decoding failure; *used the bytes consumed.
    ** fill is where the window's look-ahead continues. */
    int32_t piece(rt_char_window_t *w, int32_t *fill, gl_wchar_t *out, int32_t room, int64_t *used)
    {
        for (;;) {
            while (w->count < window_size && !t.exhausted(*fill)) {
                gl_wchar_t c;
                int32_t r = t.next(*fill, &c);
                if (r < 0) return -1;
                char_window_put(w, c, r);
                *fill += r;
            }
            if (w->count == 0) return 0;
            int32_t k = 0;
            equiv_translate_window(w, true, out, room, &k, used);
            if (k > 0) return k;
        }
    }

    /* The literal at pos: the position after it, or -1 when it fails. */
    int32_t literal(const rt_pattern_node_t *n, int32_t pos, rt_char_window_t *w)
    {
        int32_t i = 0;
        if (!translate) {
            while (i < n->count) {
                gl_wchar_t c;
                int32_t r = t.next(pos, &c);
                if (r < 0) return -1;
                if (r == 0) break;
                if (c != n->text[i]) return -1;
                pos += r;
                i++;
            }
        } else if (map != nullptr) {
            while (i < n->count && !t.exhausted(pos)) {
                const gl_wchar_t *got;
                int32_t k = piece_mapped(&pos, &got);
                if (k <= 0 || k > n->count - i) return -1;
                for (int32_t j = 0; j < k; j++)
                    if (got[j] != n->text[i + j]) return -1;
                i += k;
            }
        } else {
            char_window_reset(w);
            int32_t fill = pos;
            int64_t used = 0;
            while (i < n->count && (!t.exhausted(fill) || w->count > 0)) {
                gl_wchar_t buf[kPiece];
                int32_t k = piece(w, &fill, buf, kPiece, &used);
                if (k <= 0 || k > n->count - i) return -1;
                if (memcmp(buf, n->text + i, (size_t)k * sizeof(gl_wchar_t)) != 0) return -1;
                i += k;
            }
            pos += (int32_t)used;
        }
        if (i < n->count && !literal_is_blank_run(n->text + i, n->count - i, translate, map)) return -1;
        return pos;
    }

    /* The list is used up with text left at pos. */
    bool only_blank_left(int32_t pos)
    {
        if (!translate) return t.rest_nonblank(pos) == 0;
        if (map != nullptr) {
            /* Past the blanks, every character must vanish. */
            for (; !t.exhausted(pos); pos++) {
                auto c = (uint8_t)t.s[pos];
                if (rt_pattern_is_blank(ctx(), c)) continue;
                if (map->length[c] != 0) return false;
            }
            return true;
        }
        rt_char_window_t w;
        if (!char_window_init(&w, window_size + 1)) {
            rt_set_conv_error_state(RT_ENOSTATE, t.block);
            return false;
        }
        bool ok = true;
        int32_t fill = pos;
        for (;;) {
            /* Skip blanks, from the window first. */
            bool nonblank = false;
            while (!nonblank) {
                gl_wchar_t c;
                int32_t len;
                bool from_window = w.count > 0;
                if (from_window) {
                    char_window_get(&w, &c, &len);
                } else {
                    int32_t r = t.next(fill, &c);
                    if (r < 0) {
                        ok = false;
                        goto done;
                    }
                    if (r == 0) goto done;
                    fill += r;
                    len = r;
                }
                if (!rt_pattern_is_blank(ctx(), c)) {
                    /* Leave it first in the window: a character from the
                    ** window goes back, one from the text (window empty)
                    ** goes in. */
                    if (from_window) char_window_unread(&w, 1);
                    else char_window_put(&w, c, len);
                    nonblank = true;
                }
            }
            gl_wchar_t buf[kPiece];
            int64_t used = 0;
            while (w.count < window_size && !t.exhausted(fill)) {
                gl_wchar_t c;
                int32_t r = t.next(fill, &c);
                if (r < 0) {
                    ok = false;
                    goto done;
                }
                char_window_put(&w, c, r);
                fill += r;
            }
            int32_t k = 0;
            equiv_translate_window(&w, true, buf, kPiece, &k, &used);
            if (k > 0) {
                ok = false;
                goto done;
            }
        }
    done:
        char_window_free(&w);
        return ok;
    }

    GlLocale *ctx() const { return t.ctx; }

    /* From node n at pos without choice: 1 match, 0 fail, or 2 with *n and
    ** *pos at a many-wildcard. */
    int32_t straight(const rt_pattern_node_t **np, int32_t *pp, rt_char_window_t *w)
    {
        const rt_pattern_node_t *n = *np;
        int32_t pos = *pp;
        bool exhausted = false;
        while (n->kind != PAT_END) {
            if (t.exhausted(pos)) {
                exhausted = true;
                break;
            }
            switch (n->kind) {
            case PAT_LITERAL:
                pos = literal(n, pos, w);
                if (pos < 0) return 0;
                n = n->next;
                continue;
            case PAT_ONE: {
                if (t.rest_nonblank(pos) < 1) return 0;
                gl_wchar_t c;
                int32_t r = t.next(pos, &c);
                if (r < 1) return 0;
                pos += r;
                break;
            }
            case PAT_MANY:
                *np = n;
                *pp = pos;
                return 2;
            case PAT_CLASS_OPEN: {
                int32_t nb = t.rest_nonblank(pos);
                if (nb < 0) return 0;
                if (nb == 0) {
                    exhausted = true;
                    goto out;
                }
                gl_wchar_t c;
                int32_t r = t.next(pos, &c);
                if (r < 1) return 0;
                const rt_pattern_node_t *close = class_match_memo(ctx(), c, n->next, translate || collate, memo);
                if (close == nullptr) return 0;
                pos += r;
                n = close;
                break;
            }
            default: return 0; /* a class token outside a class cannot occur */
            }
            if (n->kind != PAT_END) n = n->next;
        }
    out:
        if (exhausted || t.exhausted(pos))
            return n->kind == PAT_END || rest_matches_end(ctx(), n, translate, map);
        return only_blank_left(pos) ? 1 : 0;
    }

    /* Where the blanks that end a single-byte text begin (the length when
    ** it does not end in a blank); made when first needed. */
    int32_t tail_from = -1;

    int32_t blank_tail()
    {
        if (tail_from < 0) {
            tail_from = t.len;
            while (tail_from > 0 && rt_pattern_is_blank(t.ctx, (uint8_t)t.s[tail_from - 1])) tail_from--;
        }
        return tail_from;
    }

    /* Where every character of the text begins, then where the text ends
    ** (or the first undecodable character); made when first needed. */
    std::vector<int32_t> bounds;
    bool bounds_ready = false;

    void make_bounds()
    {
        bounds_ready = true;
        if (t.bytes) return; /* every byte a character: bound i is i */
        int32_t pos = 0;
        for (;;) {
            bounds.push_back(pos);
            gl_wchar_t c;
            int32_t r = t.next(pos, &c);
            if (r < 1) break;
            pos += r;
        }
    }

    static const rt_pattern_node_t *class_end(const rt_pattern_node_t *n)
    {
        n = n->next;
        while (n->kind != PAT_CLASS_CLOSE && n->kind != PAT_END) n = n->next;
        return n;
    }

    /* Can the segment from n (up to the next many-wildcard) run into the
    ** end of the text from pos, characters compared or not? A doubt
    ** (undecodable text, a blank-only rest) counts as yes. Later positions
    ** consume no less, so the answer only turns from no to yes. */
    bool may_reach_end(const rt_pattern_node_t *n, int32_t pos, rt_char_window_t *w)
    {
        while (n->kind != PAT_END && n->kind != PAT_MANY) {
            if (t.exhausted(pos)) return true;
            if (n->kind == PAT_LITERAL) {
                if (!translate) {
                    for (int32_t i = 0; i < n->count; i++) {
                        gl_wchar_t c;
                        int32_t r = t.next(pos, &c);
                        if (r < 1) return true;
                        pos += r;
                    }
                } else if (map != nullptr) {
                    int32_t got = 0;
                    while (got < n->count) {
                        const gl_wchar_t *out;
                        int32_t k = piece_mapped(&pos, &out);
                        if (k <= 0) return true;
                        got += k;
                    }
                } else {
                    char_window_reset(w);
                    int32_t fill = pos, got = 0;
                    int64_t used = 0;
                    while (got < n->count) {
                        gl_wchar_t buf[kPiece];
                        int32_t k = piece(w, &fill, buf, kPiece, &used);
                        if (k <= 0) return true;
                        got += k;
                    }
                    pos += (int32_t)used;
                }
                n = n->next;
                continue;
            }
            if (t.rest_nonblank(pos) < 1) return true;
            gl_wchar_t c;
            int32_t r = t.next(pos, &c);
            if (r < 1) return true;
            pos += r;
            if (n->kind == PAT_CLASS_OPEN) n = class_end(n);
            if (n->kind != PAT_END) n = n->next;
        }
        return t.exhausted(pos);
    }

    /* The next try of a wildcard whose rest is known to fail wherever the
    ** segment after it reaches the next wildcard: the first position after
    ** pos from which that segment can run into the end of the text. */
    int32_t next_live_try(const rt_pattern_node_t *seg, int32_t pos, rt_char_window_t *w)
    {
        if (!bounds_ready) make_bounds();
        if (t.bytes && !translate) {
            /* Untranslated, the segment takes a fixed number of bytes,
            ** and may_reach_end(p) holds exactly when p plus that number
            ** reaches the end, or when only blanks are left at the first
            ** one-wildcard or class: the first such p, at once. */
            int32_t width = 0, first_one = -1;
            for (const rt_pattern_node_t *n = seg; n->kind != PAT_END && n->kind != PAT_MANY; n = n->next) {
                if (n->kind == PAT_LITERAL) {
                    width += n->count;
                    continue;
                }
                if (first_one < 0) first_one = width;
                width++;
                if (n->kind == PAT_CLASS_OPEN) n = class_end(n);
                if (n->kind == PAT_END) break;
            }
            int32_t first = t.len - width;
            if (first_one >= 0 && blank_tail() - first_one < first) first = blank_tail() - first_one;
            if (first <= pos) first = pos + 1;
            return first < t.len ? first : t.len;
        }
        if (t.bytes) {
            /* The bounds are 0 to the length, the length the last. The
            ** answer lies near the end when the segment is short: steps
            ** doubling back from the end bracket it first. */
            int32_t lo = pos < 0 ? 0 : pos + 1, hi = t.len;
            if (lo > hi) return t.len;
            for (int64_t step = 1; hi - step > lo; step *= 2) {
                auto at = (int32_t)(hi - step);
                if (!may_reach_end(seg, at, w)) {
                    lo = at + 1;
                    break;
                }
                hi = at;
            }
            while (lo < hi) {
                int32_t mid = lo + (hi - lo) / 2;
                if (may_reach_end(seg, mid, w)) hi = mid;
                else lo = mid + 1;
            }
            return lo;
        }
        size_t lo = (size_t)(std::upper_bound(bounds.begin(), bounds.end(), pos) - bounds.begin());
        size_t hi = bounds.size() - 1;
        if (lo > hi) return bounds.back();
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (may_reach_end(seg, bounds[mid], w)) hi = mid;
            else lo = mid + 1;
        }
        return bounds[lo];
    }

    /* A wildcard's tries: the rest after it, the position tried last, and
    ** dead once the wildcard after its segment failed for good. */
    struct Try {
        const rt_pattern_node_t *rest;
        int32_t ordinal, start, pos;
        bool dead;
    };

    int32_t run(const rt_pattern_node_t *list, int32_t node_count)
    {
        /* The tries and the failure positions live per thread and keep
        ** their room from one match to the next: a predicate evaluated row
        ** after row allocates nothing here. */
        static thread_local std::vector<Try> tries;
        static thread_local std::vector<int32_t> failed;
        tries.clear();
        failed.assign((size_t)node_count + 1, INT32_MAX);
        std::vector<int32_t> &failed_from = failed;
        const bool plain_bytes = !translate && t.ctx->single_byte;
        rt_char_window_t w = {nullptr, nullptr, 0, 0, 0, 0};
        if (translate && map == nullptr && !char_window_init(&w, window_size + 1)) {
            rt_set_conv_error_state(RT_ENOSTATE, t.block);
            return 0;
        }
        const rt_pattern_node_t *n = list;
        int32_t pos = 0, result = 0;
        for (;;) {
            int32_t r = straight(&n, &pos, &w);
            if (r == 1) {
                result = 1;
                break;
            }
            if (r == 2) {
                int32_t ord = n->ordinal;
                while (n->kind == PAT_MANY) n = n->next;
                if (n->kind == PAT_END) {
                    result = 1;
                    break;
                }
                if (pos < failed_from[(size_t)ord]) {
                    tries.push_back({n, ord, pos, pos, false});
                    continue; /* the first try: the rest from here */
                }
                if (!tries.empty()) tries.back().dead = true;
            }
            /* This path failed: the latest wildcard takes one more character. */
            bool resumed = false;
            while (!tries.empty()) {
                Try &tr = tries.back();
                int32_t np;
                if (tr.dead) {
                    np = next_live_try(tr.rest, tr.pos, &w);
                } else if (plain_bytes && tr.rest->kind == PAT_LITERAL && tr.rest->count > 0 &&
                           tr.rest->text[0] != 0 && tr.rest->text[0] < 0x100 &&
                           !rt_pattern_is_blank(t.ctx, tr.rest->text[0])) {
                    /* A rest that begins with a non-blank literal fails at
                    ** every byte but that literal's first; a NUL byte ends
                    ** the text, so the search stops there too. */
                    auto want = (uint8_t)tr.rest->text[0];
                    np = tr.pos + 1;
                    if (t.bytes) {
                        /* No NUL byte before the length (see Text::bytes). */
                        const void *hit = np < t.len ? memchr(t.s + np, want, (size_t)(t.len - np)) : nullptr;
                        np = hit != nullptr ? (int32_t)(static_cast<const char *>(hit) - t.s) : t.len;
                    } else {
                        while (np < t.len && (uint8_t)t.s[np] != want && t.s[np] != 0) np++;
                    }
                } else if (map != nullptr && t.bytes && tr.rest->kind == PAT_LITERAL && tr.rest->count > 0 &&
                           !rt_pattern_is_blank(t.ctx, tr.rest->text[0])) {
                    /* The same through the map: a try fails at once at a
                    ** byte that neither vanishes nor begins with the
                    ** literal's first character. */
                    gl_wchar_t want = tr.rest->text[0];
                    np = tr.pos + 1;
                    if (map->specials >= 0) {
                        /* Few bytes have a node: the nearest of the literal's
                        ** first character (when it has none) and of those
                        ** that vanish or begin with it, each by memchr. */
                        int32_t hit = t.len;
                        auto nearest = [&](uint8_t c) {
                            if (np >= hit) return;
                            const void *at = memchr(t.s + np, c, (size_t)(hit - np));
                            if (at != nullptr) hit = (int32_t)(static_cast<const char *>(at) - t.s);
                        };
                        if (want < 256 && map->length[want] < 0) nearest((uint8_t)want);
                        for (int32_t i = 0; i < map->specials; i++) {
                            uint8_t c = map->special[i];
                            if (map->length[c] == 0 || map->chars[(size_t)map->at[c]] == want) nearest(c);
                        }
                        if (np < hit) np = hit;
                    } else {
                        for (; np < t.len; np++) {
                            auto c = (uint8_t)t.s[np];
                            int32_t k = map->length[c];
                            if (k < 0 ? c == want : k == 0 || map->chars[(size_t)map->at[c]] == want) break;
                        }
                    }
                } else {
                    gl_wchar_t c;
                    int32_t len = t.next(tr.pos, &c);
                    np = len >= 1 ? tr.pos + len : -1;
                }
                if (np > tr.pos && !t.exhausted(np) && np < failed_from[(size_t)tr.ordinal] &&
                    t.rest_nonblank(np) >= 1) {
                    tr.pos = np;
                    n = tr.rest;
                    pos = np;
                    resumed = true;
                    break;
                }
                if (tr.start < failed_from[(size_t)tr.ordinal]) failed_from[(size_t)tr.ordinal] = tr.start;
                tries.pop_back();
                if (!tries.empty()) tries.back().dead = true;
            }
            if (!resumed) break;
        }
        if (translate && map == nullptr) char_window_free(&w);
        return result;
    }
};

} // namespace

/* ---- compiling ---- */

static rt_pattern_node_t *new_node(int32_t ordinal)
{
    auto *n = static_cast<rt_pattern_node_t *>(calloc(1, sizeof(rt_pattern_node_t)));
    if (n != nullptr) n->ordinal = ordinal;
    return n;
}

void pattern_free(rt_pattern_node_t *list)
{
    if (list == nullptr) return;
    free(list->text);
    while (list != nullptr) {
        rt_pattern_node_t *next = list->next;
        free(list);
        list = next;
    }
}

namespace {

struct Compiler {
    rt_pattern_node_t *head = nullptr, *cur = nullptr;
    gl_wchar_t *buf = nullptr;
    int32_t used = 0, cap = 0, ordinal = 0;
    bool translate = false;

    /* The current node takes kind; a new end node follows. */
    bool seal(int32_t kind)
    {
        rt_pattern_node_t *n = new_node(++ordinal);
        if (n == nullptr) return false;
        cur->kind = kind;
        if (kind != PAT_LITERAL) cur->text = buf + used;
        cur->next = n;
        cur = n;
        return true;
    }

    /* Closes the run src[0..n) into a literal node; raw copies untranslated. */
    bool literal(const gl_wchar_t *src, int32_t n, bool raw)
    {
        if (n <= 0) return true;
        gl_wchar_t *at = buf + used;
        int32_t room = cap - 1 - used, k;
        if (translate && !raw) {
            k = rt_equiv_translate(src, n, at, room);
            if (k < 0) return false;
        } else {
            k = n < room ? n : room;
            memmove(at, src, (size_t)k * sizeof(gl_wchar_t));
        }
        used += k;
        buf[used] = 0;
        cur->text = at;
        cur->count = k;
        cur->source_length = n;
        return seal(PAT_LITERAL);
    }
};

bool valid_escape(gl_wchar_t q, gl_wchar_t esc, gl_wchar_t many, gl_wchar_t one)
{
    return q == esc || q == many || q == one || (one == '?' && (q == '[' || q == ']'));
}

} // namespace

rt_pattern_node_t *rt_pattern_compile_locked(gl_wchar_t *pattern, gl_wchar_t many, gl_wchar_t one,
                                             gl_wchar_t esc, int32_t translate, rt_thread_block_t *block)
{
    if (!rt_equiv_trie_ensure(block)) return nullptr;
    GlLocale *ctx = rt_pattern_context(block);
    int32_t n = 0;
    while (pattern != nullptr && pattern[n] != 0 && n < INT32_MAX / 8) n++;
    double l = ctx != nullptr && ctx->coll_factor >= 1.0 && ctx->coll_factor < 64.0 ? ctx->coll_factor : 1.0;
    if (g_trie.depth > l) l = g_trie.depth;
    double want = translate ? std::ceil(n * l + n) + 1 : n + 1;
    /* A translated literal never outgrows its source by more than the
    ** longest replacement per character; a larger figure is no risk, as
    ** translation stops at the room it has. */
    Compiler c;
    c.translate = translate != 0;
    c.cap = want > (double)(INT32_MAX / 8) ? INT32_MAX / 8 : (int32_t)want;
    c.buf = static_cast<gl_wchar_t *>(calloc((size_t)c.cap, sizeof(gl_wchar_t)));
    c.head = c.cur = new_node(0);
    if (c.head != nullptr) c.head->serial = g_compile_serial.fetch_add(1, std::memory_order_relaxed) + 1;
    if (c.buf == nullptr || c.head == nullptr) {
        free(c.buf);
        free(c.head);
        rt_set_conv_error_state(c.buf == nullptr ? RT_ENOSTATE : RT_E_NOMEM_NODE, block);
        return nullptr;
    }
    c.head->text = c.buf;
    bool in_class = false, ok = true;
    int32_t prev = PAT_END, run = 0, run_n = 0, i = 0;
    while (ok && i < n) {
        gl_wchar_t ch = pattern[i];
        if (!in_class && ch == esc) {
            ok = c.literal(pattern + run, run_n, false);
            bool ended = i + 1 >= n;
            if (ended || !valid_escape(pattern[i + 1], esc, many, one)) {
                if (rt_db_mode_on()) rt_set_conv_error_state(RT_E_BADESCAPE, block);
                else if (block != nullptr && block->general != nullptr) block->general->escape_warning = 1;
                if (ok && (ended || rt_get_conv_error_state(block) != 0)) {
                    ok = c.seal(PAT_MANY);
                    run_n = 0;
                    break;
                }
            }
            run = i + 1;
            run_n = 1;
            prev = PAT_LITERAL;
            i += 2;
            continue;
        }
        int32_t kind = 0;
        if (!in_class) {
            if (ch == many) kind = PAT_MANY;
            else if (ch == one) kind = PAT_ONE;
            else if (ch == '[' && many == '*') kind = PAT_CLASS_OPEN;
        } else {
            if (ch == ']') kind = PAT_CLASS_CLOSE;
            else if (ch == '^' && prev == PAT_CLASS_OPEN) kind = PAT_NEGATE;
            else if (ch == '-' && prev == PAT_LITERAL) kind = PAT_RANGE;
        }
        if (kind == 0 && !in_class) {
            if (run_n == 0) run = i;
            run_n++;
            prev = PAT_LITERAL;
            i++;
            continue;
        }
        ok = c.literal(pattern + run, run_n, false);
        run_n = 0;
        if (ok) ok = kind != 0 ? c.seal(kind) : c.literal(pattern + i, 1, true);
        if (kind == PAT_CLASS_OPEN) in_class = true;
        if (kind == PAT_CLASS_CLOSE) in_class = false;
        prev = kind != 0 ? kind : PAT_LITERAL;
        i++;
    }
    if (ok && run_n > 0 && !c.literal(pattern + run, run_n, false)) {
        /* The final literal failed: the list so far is still usable. */
        rt_set_conv_error_state(RT_E_NOMEM_NODE, block);
        return c.head;
    }
    if (!ok) {
        if (rt_get_conv_error_state(block) == 0) rt_set_conv_error_state(RT_E_NOMEM_NODE, block);
        pattern_free(c.head);
        return nullptr;
    }
    return c.head;
}

namespace {

/* What a thread knows of the trie, to match without the lock: whether it
** is empty, and a copy of its byte map; good while the generation is the
** one it was taken at (any reset or build moves it on). A match that finds
** it good just before another thread's rebuild answers as if it had taken
** the lock first. */
struct TrieView {
    uint64_t generation = UINT64_MAX;
    bool identity = false;
    ByteMap map;
};
thread_local TrieView t_view;

/* Refreshes the calling thread's view (lock held, trie ready). */
void trie_view_take()
{
    uint64_t generation = g_coll_generation.load(std::memory_order_relaxed);
    if (t_view.generation == generation) return;
    t_view.identity = g_trie.root == nullptr;
    t_view.map = g_byte_map;
    t_view.generation = generation;
}

int32_t match_whole(GlLocale *ctx, const char *text, int32_t len, const rt_pattern_node_t *list, bool translate,
                    bool identity, const ByteMap *map, bool shortcuts, rt_thread_block_t *block);

/* The match in context ctx. With translation: identity, the trie is empty;
** map, else null, the trie's byte map. The caller holds the lock, or took
** both from its view, and then nothing of the trie is read here. */
int32_t match_in(GlLocale *ctx, const char *text, int32_t len, const rt_pattern_node_t *list, bool translate,
                 bool identity, const ByteMap *map, rt_thread_block_t *block)
{
    if (text == nullptr || len < 0) len = 0;
    if (text == nullptr) text = "";
    /* An empty trie translates every text and literal to itself (the
    ** compile did the same to the literals): of the translation only the
    ** class members' comparison by collation remains. Not so in a
    ** multibyte locale, where the translation's look-ahead meets an
    ** undecodable character sooner than the plain walk does. */
    const bool shortcuts = !t_general_only && ctx->single_byte;
    if (!shortcuts || !translate || identity || (map != nullptr && !map->ok)) map = nullptr;
    if (shortcuts && (!translate || identity || map != nullptr) && leading_items_fail(ctx, text, len, list, map))
        return 0;
    return match_whole(ctx, text, len, list, translate, identity, map, shortcuts, block);
}

/* match_in past its first checks (kept apart, so that a text that fails
** there pays for none of the set-up below). */
int32_t match_whole(GlLocale *ctx, const char *text, int32_t len, const rt_pattern_node_t *list, bool translate,
                    bool identity, const ByteMap *map, bool shortcuts, rt_thread_block_t *block)
{
    Match m{Text{ctx, text, len, block}, translate, 1, false, nullptr, nullptr, 0, -1, {}, false};
    if (shortcuts) {
        if (identity) {
            m.translate = false;
            m.collate = true;
        }
        m.map = map;
        const void *nul = memchr(m.t.s, 0, (size_t)m.t.len);
        if (nul != nullptr) m.t.len = (int32_t)(static_cast<const char *>(nul) - m.t.s);
        m.t.bytes = true;
    }
    if (m.translate && m.map == nullptr) m.window_size = equiv_window_size(ctx);
    int32_t nodes = 0;
    for (const rt_pattern_node_t *n = list; n != nullptr; n = n->next)
        if (n->ordinal > nodes) nodes = n->ordinal;
    if (!shortcuts) return m.run(list, nodes);
    /* Class answers hold for one list, one context and one way of
    ** comparing members; the thread keeps those of the last such triple
    ** from match to match, as a predicate runs row after row. */
    static thread_local struct {
        uint64_t serial = 0, generation = 0;
        const GlLocale *ctx = nullptr;
        bool by_collation = false;
        ClassMemo memo;
    } kept;
    uint64_t generation = g_coll_generation.load(std::memory_order_relaxed);
    bool by_collation = m.translate || m.collate;
    if (list->serial == 0 || kept.serial != list->serial || kept.generation != generation || kept.ctx != ctx ||
        kept.by_collation != by_collation) {
        kept.memo.clear();
        kept.serial = list->serial;
        kept.generation = generation;
        kept.ctx = ctx;
        kept.by_collation = by_collation;
    }
    m.memo = &kept.memo;
    return m.run(list, nodes);
}

} // namespace

int32_t rt_pattern_match_locked(const char *text, int32_t len, const rt_pattern_node_t *list, int32_t translate,
                                rt_thread_block_t *block)
{
    if (list == nullptr) return 0;
    GlLocale *ctx = rt_pattern_context(block);
    if (ctx == nullptr) {
        rt_set_conv_error_state(RT_ENOSTATE, block);
        return 0;
    }
    if (translate && !rt_equiv_trie_ensure(block)) return 0;
    if (translate && !t_general_only) trie_view_take();
    return match_in(ctx, text, len, list, translate != 0, translate != 0 && g_trie.root == nullptr, &g_byte_map,
                    block);
}

/* ---- public entries ---- */

rt_pattern_node_t *pattern_compile_st(gl_wchar_t *pattern, gl_wchar_t many, gl_wchar_t one, gl_wchar_t esc,
                                      int32_t translate, rt_thread_block_t *block)
{
    std::lock_guard<std::recursive_mutex> hold(rt_pattern_lock());
    return rt_pattern_compile_locked(pattern, many, one, esc, translate, block);
}

rt_pattern_node_t *pattern_compile(gl_wchar_t *pattern, gl_wchar_t many, gl_wchar_t one, gl_wchar_t esc,
                                   int32_t translate)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) {
        rt_set_conv_error(RT_ENOSTATE);
        return nullptr;
    }
    return pattern_compile_st(pattern, many, one, esc, translate, block);
}

int32_t pattern_match_st(const char *text, int32_t len, const rt_pattern_node_t *list, int32_t translate,
                         rt_thread_block_t *block)
{
    /* Untranslated matching reads nothing the lock covers, nor does a
    ** translating one in a single-byte locale through the thread's view of
    ** the trie while that is good. */
    if (translate == 0) {
        if (list == nullptr) return 0;
        GlLocale *ctx = rt_pattern_context(block);
        if (ctx == nullptr) {
            rt_set_conv_error_state(RT_ENOSTATE, block);
            return 0;
        }
        return match_in(ctx, text, len, list, false, false, nullptr, block);
    }
    if (!t_general_only && list != nullptr && t_view.generation == g_coll_generation.load(std::memory_order_acquire) &&
        (t_view.identity || t_view.map.ok)) {
        GlLocale *ctx = rt_pattern_context(block);
        if (ctx != nullptr && ctx->single_byte)
            return match_in(ctx, text, len, list, true, t_view.identity, &t_view.map, block);
    }
    std::lock_guard<std::recursive_mutex> hold(rt_pattern_lock());
    return rt_pattern_match_locked(text, len, list, translate, block);
}

void rt_pattern_set_general(bool on) { t_general_only = on; }

int32_t pattern_match(const char *text, int32_t len, const rt_pattern_node_t *list, int32_t translate)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) {
        rt_set_conv_error(RT_ENOSTATE);
        return 0;
    }
    return pattern_match_st(text, len, list, translate, block);
}

int32_t equiv_trie_build_st(char **ignore_list, GlEquivPair *equiv_list, rt_thread_block_t *block)
{
    std::lock_guard<std::recursive_mutex> hold(rt_pattern_lock());
    return rt_equiv_trie_build_locked(ignore_list, equiv_list, block);
}

int32_t equiv_trie_build(char **ignore_list, GlEquivPair *equiv_list)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) {
        rt_set_conv_error(RT_ENOSTATE);
        return 0;
    }
    return equiv_trie_build_st(ignore_list, equiv_list, block);
}

void rt_coll_trie_reset(void)
{
    std::lock_guard<std::recursive_mutex> hold(rt_pattern_lock());
    rt_equiv_trie_reset_locked();
}
