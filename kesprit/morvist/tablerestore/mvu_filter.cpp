/*
** Filter expressions of the table-level restore. A tree comes from the
** command file and may be arbitrarily deep (a chain of thousands of ANDs):
** every walk uses an explicit stack, never the C stack.
*/
#include "kesprit/morvist/tablerestore/mvu_filter.h"

#include <cstdlib>
#include <vector>

#include "sqlclient/stmt/rt_sqlda.h"

namespace {

/* Frees a constant's record and its own storage (the text of a character
** constant belongs to the constant). */
void free_constant(sqlvar *v)
{
    if (v == nullptr) return;
    free(v->sqlvalue);
    free(v->sqlnull);
    free(v);
}

} // namespace

void mvu_filter_free(mvu_filter_node_t *tree)
{
    std::vector<mvu_filter_node_t *> stack;
    if (tree != nullptr) stack.push_back(tree);
    while (!stack.empty()) {
        mvu_filter_node_t *n = stack.back();
        stack.pop_back();
        if (n->left != nullptr) stack.push_back(n->left);
        if (n->right != nullptr) stack.push_back(n->right);
        if (n->next != nullptr) stack.push_back(n->next);
        free_constant(n->column);
        free_constant(n->value);
        free(n);
    }
}
