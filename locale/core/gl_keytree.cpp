/*
** Keyword trees: built once per load of the time category from its name
** lists, then asked by the date parser which keyword begins its input.
** Characters are folded to lower case on the way in and on the way out, so
** matching ignores case. The wide tree stores one folded wide character per
** node; the multibyte tree one byte of a folded multibyte character per
** node. Keywords come from locale objects and input from the user: neither
** is trusted to decode, and a fold is never let write past its buffer.
*/
#include "locale/core/gl_keytree.h"

#include <cstring>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_nav.h"

namespace
{

/* Case folding: through the byte lower map where the context has one (a
** wide character of 256 or more has no byte and stays as it is, with
** GL_EILSEQ), else through the context's case table. */
gl_wchar_t fold(GlLocale *loc, gl_wchar_t wc)
{
    if (loc->lower_map != nullptr) {
        if (wc < 256) return loc->lower_map[wc];
        _gl_set_error(loc, GL_EILSEQ);
        return wc;
    }
    return _gl_im_towlower(loc, wc);
}

/* The next character of a keyword: its byte count (0 at the terminator)
** and value, or -1. */
int32_t decode(GlLocale *loc, const char *p, gl_wchar_t *wc)
{
    if (loc->single_byte) {
        *wc = static_cast<uint8_t>(*p);
        return *wc != 0 ? 1 : 0;
    }
    return gl_full_mbtowc(loc, wc, p, 4);
}

GlKeyNode *new_node(GlLocale *loc, gl_wchar_t ch)
{
    auto *node = static_cast<GlKeyNode *>(gl_mem_alloc(sizeof(GlKeyNode)));
    if (node == nullptr) {
        _gl_set_error(loc, GL_ENOMEM);
        return nullptr;
    }
    *node = GlKeyNode{ch, 0, 0, nullptr, nullptr};
    return node;
}

/* ---- multibyte trees ---- */

/* One character of multibyte text, folded. */
struct MbFolded {
    int32_t in_len;                        /* bytes of the character in the text */
    int32_t out_len;                       /* bytes of its folded form */
    uint8_t bytes[GL_MBKEY_FOLD_MAX];
};

/* Length of the character at p: 1 in a single-byte context (0 at a NUL),
** else the decoder's with a limit of 4 bytes; 0 at the terminator, -1 for a
** sequence that does not decode. */
int32_t mb_char_len(GlLocale *loc, const char *p)
{
    if (loc->single_byte) return *p != '\0' ? 1 : 0;
    return gl_full_mblen(loc, p, 4);
}

/* Folds the character of len bytes at p: the byte lower map on its first
** byte, else the context's multibyte case mapping. false when the fold
** fails (0), reads other than the character's bytes, or gives nothing or
** more than GL_MBKEY_FOLD_MAX bytes (the scratch buffer has room to spare
** for whatever the mapping writes, so a longer image is refused, not let
** overrun). */
bool mb_fold(GlLocale *loc, const char *p, int32_t len, MbFolded *f)
{
    f->in_len = len;
    if (loc->lower_map != nullptr) {
        f->bytes[0] = loc->lower_map[static_cast<uint8_t>(*p)];
        f->out_len = 1;
        return len == 1;
    }
    char scratch[16];
    int32_t packed = _gl_im_tomlower(loc, scratch, p);
    int32_t read = (packed >> 8) & 0xFF, written = packed & 0xFF;
    if (packed == 0 || read != len || written < 1 || written > GL_MBKEY_FOLD_MAX) {
        if (packed != 0 && written > GL_MBKEY_FOLD_MAX) _gl_set_error(loc, GL_EILSEQ);
        return false;
    }
    memcpy(f->bytes, scratch, static_cast<size_t>(written));
    f->out_len = written;
    return true;
}

GlMbKeyNode *new_mb_node(GlLocale *loc, uint8_t byte)
{
    auto *node = static_cast<GlMbKeyNode *>(gl_mem_alloc(sizeof(GlMbKeyNode)));
    if (node == nullptr) {
        _gl_set_error(loc, GL_ENOMEM);
        return nullptr;
    }
    *node = GlMbKeyNode{byte, 0, 0, nullptr, nullptr};
    return node;
}

/* The node of byte among *slot and its siblings, appended after the last
** sibling (or made the first node) when there is none; null when no memory. */
GlMbKeyNode *mb_step(GlLocale *loc, GlMbKeyNode **slot, uint8_t byte)
{
    while (*slot != nullptr && (*slot)->byte != byte)
        slot = &(*slot)->sibling;
    if (*slot == nullptr) *slot = new_mb_node(loc, byte);
    return *slot;
}

/* The node of byte among level and its siblings, or null. */
const GlMbKeyNode *mb_find(const GlMbKeyNode *level, uint8_t byte)
{
    while (level != nullptr && level->byte != byte)
        level = level->sibling;
    return level;
}

} // namespace

extern "C" {

int32_t gl_wkeytree_add(GlLocale *loc, GlKeyNode **tree, const char *keyword, int32_t value)
{
    if (keyword == nullptr || tree == nullptr) return -1;
    gl_wchar_t wc = 0;
    int32_t len = decode(loc, keyword, &wc);
    if (len < 0) return -1;
    gl_wchar_t ch = fold(loc, wc);
    if (*tree == nullptr) {
        *tree = new_node(loc, ch);
        if (*tree == nullptr) return -1;
    }
    GlKeyNode *node = *tree;
    const char *p = keyword + len;
    for (;;) {
        if (node->ch != ch) {
            if (node->sibling == nullptr) {
                node->sibling = new_node(loc, ch);
                if (node->sibling == nullptr) return -1;
            }
            node = node->sibling;
            continue;
        }
        len = decode(loc, p, &wc);
        if (len < 0) return -1;
        if (len == 0) {
            node->value = value;
            node->end = 1;
            return 0;
        }
        ch = fold(loc, wc);
        if (node->child == nullptr) {
            node->child = new_node(loc, ch);
            if (node->child == nullptr) return -1;
        }
        node = node->child;
        p += len;
    }
}

int32_t gl_wkeytree_match(GlLocale *loc, const GlKeyNode *tree, const uint32_t *input, int32_t *len,
                          int32_t *value)
{
    if (tree == nullptr || input == nullptr) return -1;
    const GlKeyNode *level = tree;
    for (int32_t i = 0; input[i] != 0 && level != nullptr; i++) {
        gl_wchar_t ch = fold(loc, input[i]);
        const GlKeyNode *n = level;
        while (n != nullptr && n->ch != ch)
            n = n->sibling;
        if (n == nullptr) break;
        if (n->end) {
            if (value != nullptr) *value = n->value;
            if (len != nullptr) *len = i + 1;
            return 0;
        }
        level = n->child;
    }
    for (const GlKeyNode *n = tree; n != nullptr; n = n->sibling) {
        if (n->end && n->ch == 0) {
            if (value != nullptr) *value = n->value;
            if (len != nullptr) *len = 0;
            return 0;
        }
    }
    return -1;
}

void gl_wkeytree_free(GlLocale *loc, GlKeyNode *tree)
{
    /* Siblings in a loop, children by recursion: depth stays the length of
    ** the longest keyword. */
    while (tree != nullptr) {
        GlKeyNode *next = tree->sibling;
        gl_wkeytree_free(loc, tree->child);
        gl_mem_free(tree);
        tree = next;
    }
}

} /* extern "C" */

extern "C" {

int32_t gl_mbkeytree_add(GlLocale *loc, GlMbKeyNode **tree, const char *keyword, int32_t value)
{
    if (keyword == nullptr || tree == nullptr) return -1;
    GlMbKeyNode **level = tree;
    GlMbKeyNode *node = nullptr;
    const char *p = keyword;
    while (gl_ismbsterm(loc, p) == 0) {
        int32_t len = mb_char_len(loc, p);
        if (len <= 0) {
            /* Not the terminator, yet nothing decodes here. */
            if (len == 0) _gl_set_error(loc, GL_EILSEQ);
            return -1;
        }
        MbFolded f;
        if (!mb_fold(loc, p, len, &f)) return -1;
        for (int32_t i = 0; i < f.out_len; i++) {
            node = mb_step(loc, level, f.bytes[i]);
            if (node == nullptr) return -1;
            level = &node->child;
        }
        p += len;
    }
    /* The empty keyword ends at a node of byte 0 among the first nodes. */
    if (node == nullptr) {
        node = mb_step(loc, tree, 0);
        if (node == nullptr) return -1;
    }
    node->value = value;
    node->end = 1;
    return 0;
}

int32_t gl_mbkeytree_match(GlLocale *loc, const GlMbKeyNode *tree, const char *input, int32_t *len,
                           int32_t *value)
{
    if (tree == nullptr || input == nullptr) return -1;
    const GlMbKeyNode *level = tree;
    int32_t used = 0;
    while (level != nullptr) {
        int32_t clen = mb_char_len(loc, input + used);
        if (clen <= 0) break;
        MbFolded f;
        if (!mb_fold(loc, input + used, clen, &f)) break;
        /* Down one level per folded byte. */
        const GlMbKeyNode *n = mb_find(level, f.bytes[0]);
        for (int32_t i = 1; i < f.out_len && n != nullptr; i++)
            n = mb_find(n->child, f.bytes[i]);
        if (n == nullptr) break;
        used += clen;
        if (n->end) {
            if (value != nullptr) *value = n->value;
            if (len != nullptr) *len = used;
            return 0;
        }
        level = n->child;
    }
    for (const GlMbKeyNode *n = tree; n != nullptr; n = n->sibling) {
        if (n->end && n->byte == 0) {
            if (value != nullptr) *value = n->value;
            if (len != nullptr) *len = 0;
            return 0;
        }
    }
    return -1;
}

void gl_mbkeytree_free(GlLocale *loc, GlMbKeyNode *tree)
{
    /* Siblings in a loop, children by recursion: depth stays the byte
    ** length of the longest keyword. */
    while (tree != nullptr) {
        GlMbKeyNode *next = tree->sibling;
        gl_mbkeytree_free(loc, tree->child);
        gl_mem_free(tree);
        tree = next;
    }
}

} /* extern "C" */
