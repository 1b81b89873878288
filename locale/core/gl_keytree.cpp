/*
** Keyword trees of wide characters: built once per load of the time
** category from its name lists, then asked by the date parser which keyword
** begins its input. Characters are folded to lower case on the way in and
** on the way out, so matching ignores case.
*/
#include "locale/core/gl_keytree.h"

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"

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
