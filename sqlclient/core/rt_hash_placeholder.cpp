/*
** Placeholder for the runtime's hash tables, until the utilities module
** exists. A table here is one list, newest item first, whatever bucket
** count it was made with: no key is hashed. Items are the caller's and
** begin with a pointer to their key text; find and remove take the first
** item whose key equals the key. Enough for the named descriptor areas.
*/
#include "sqlclient/core/rt_core_calls.h"

#include <cstdlib>
#include <cstring>

struct rt_hash_node {
    rt_hash_node *next;
    void *item;
};

struct rt_hash_t {
    int32_t buckets;
    rt_hash_node *head;
};

static const char *item_key(void *item)
{
    const char *key;
    memcpy(&key, item, sizeof key);
    return key;
}

static bool key_equal(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) return a == b;
    return strcmp(a, b) == 0;
}

struct rt_hash_t *rt_hash_new(int32_t buckets)
{
    if (buckets <= 0) return nullptr;
    auto *t = static_cast<rt_hash_t *>(calloc(1, sizeof(rt_hash_t)));
    if (t != nullptr) t->buckets = buckets;
    return t;
}

int32_t rt_hash_add(struct rt_hash_t *table, void *item)
{
    if (table == nullptr || item == nullptr) return 0;
    auto *n = static_cast<rt_hash_node *>(malloc(sizeof(rt_hash_node)));
    if (n == nullptr) return 0;
    n->item = item;
    n->next = table->head;
    table->head = n;
    return 1;
}

void *rt_hash_find(struct rt_hash_t *table, const char *key)
{
    if (table == nullptr) return nullptr;
    for (rt_hash_node *n = table->head; n != nullptr; n = n->next)
        if (key_equal(item_key(n->item), key)) return n->item;
    return nullptr;
}

void *rt_hash_remove(struct rt_hash_t *table, const char *key)
{
    if (table == nullptr) return nullptr;
    for (rt_hash_node **p = &table->head; *p != nullptr; p = &(*p)->next) {
        if (key_equal(item_key((*p)->item), key)) {
            rt_hash_node *n = *p;
            void *item = n->item;
            *p = n->next;
            free(n);
            return item;
        }
    }
    return nullptr;
}

void rt_hash_free(struct rt_hash_t *table)
{
    if (table == nullptr) return;
    while (table->head != nullptr) {
        rt_hash_node *n = table->head;
        table->head = n->next;
        free(n);
    }
    free(table);
}
