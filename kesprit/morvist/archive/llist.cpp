/*
** The generic list of the backup layer. Every operation checks its list and
** element before touching them, so a null list or element is an error code,
** never a dereference.
*/
#include "kesprit/morvist/archive/llist.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Links caller-owned element pointers into a chain and keeps one cursor on it. Insertion consults
// the cursor for its place, and a successful insert, removal or move resets it, so each call
// affects where the next one starts. Ordered work goes through elem_compare, which reads elements
// by the list's type, while lookups for removal and sorting go by pointer identity. Nodes have no
// back link, so finding a predecessor rescans from the head. Outcomes are reported through err,
// which callers may leave null.
void set_err(int *err, int code)
{
    if (err != nullptr) *err = code;
}

// A size of 0 becomes 1 because calloc(1, 0) may return null, which callers read as out of memory.
// The zeroing also gives new lists and nodes their null links.
void *alloc_or_report(size_t size)
{
    void *p = calloc(1, size == 0 ? 1 : size);
    if (p == nullptr) fputs("malloc() failure\n", stderr);
    return p;
}

// Compares instead of subtracting, since a difference can overflow: -2000000000 minus 2000000000
// does not fit in 32 bits, yet this gives -1.
template <typename T> int cmp_values(const void *a, const void *b)
{
    T x = *static_cast<const T *>(a), y = *static_cast<const T *>(b);
    if (x < y) return -1;
    if (x == y) return 0;
    return 1; /* also when the pair is unordered */
}

/* Orders two elements of the list by its type. */
int elem_compare(const llist_t *list, const void *a, const void *b)
{
    switch (list->type) {
    case ELEM_TP_INT:
    case ELEM_TP_INT4: return cmp_values<int32_t>(a, b);
    case ELEM_TP_FLOAT: return cmp_values<float>(a, b);
    case ELEM_TP_DOUBLE:
    case ELEM_TP_LONG_DOUBLE: return cmp_values<double>(a, b);
    case ELEM_TP_INT8: return cmp_values<int64_t>(a, b);
    case ELEM_TP_STR: {
        int c = strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case ELEM_TP_STC:
        if (list->comparator == nullptr) return 0;
        {
            int c = list->comparator(a, b);
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
    default: return 0;
    }
}

// LL_F_UNIQ implies ordering even without LL_F_SORT, because the duplicate search stops at the
// first greater element.
bool ordered(const llist_t *list) { return (list->flags & (LL_F_UNIQ | LL_F_SORT)) != 0; }

/* A list that can be walked: error 5 for none or no nodes. */
bool walkable(llist_t *list, int *err)
{
    if (list == nullptr || list->head == nullptr) {
        set_err(err, LL_EEMPTY);
        return false;
    }
    return true;
}

// The destructor gets the address of this function's own copy of the pointer, so nulling it leaves
// the node's elem unchanged. Callers therefore free the node straight after.
void destroy_elem(const llist_t *list, void *elem)
{
    if (list->destructor != nullptr) list->destructor(&elem);
}

llist_node_t *last_node(llist_node_t *n)
{
    while (n != nullptr && n->next != nullptr) n = n->next;
    return n;
}

/* The node before n, or none when n is the head or absent. */
llist_node_t *node_before(llist_t *list, llist_node_t *n)
{
    for (llist_node_t *p = list->head; p != nullptr; p = p->next)
        if (p->next == n) return p;
    return nullptr;
}

// Matches the address, not the value: an equal element stored elsewhere is not found. If one
// pointer was inserted twice, the node nearer the head is returned.
llist_node_t *node_of(llist_t *list, const void *elem)
{
    for (llist_node_t *p = list->head; p != nullptr; p = p->next)
        if (p->elem == elem) return p;
    return nullptr;
}

} // namespace

void *llist_alloc(size_t size) { return alloc_or_report(size); }

void llist_free(void **ref)
{
    if (ref == nullptr) return;
    free(*ref);
    *ref = nullptr;
}

int llist_cmp_int(const void *a, const void *b) { return cmp_values<int32_t>(a, b); }
int llist_cmp_int4(const void *a, const void *b) { return cmp_values<int32_t>(a, b); }
int llist_cmp_int8(const void *a, const void *b) { return cmp_values<int64_t>(a, b); }
int llist_cmp_float(const void *a, const void *b) { return cmp_values<float>(a, b); }
int llist_cmp_double(const void *a, const void *b) { return cmp_values<double>(a, b); }
int llist_cmp_long_double(const void *a, const void *b) { return cmp_values<double>(a, b); }

llist_t *llist_create(void *first, int32_t type, llist_destructor_t destructor, llist_compare_t comparator,
                      int32_t flags, int *err)
{
    // Without a comparator elem_compare answers 0 for each pair, and a unique list would take its
    // second element for a duplicate of the first.
    if (type == ELEM_TP_STC && (flags & (LL_F_UNIQ | LL_F_SORT)) != 0 && comparator == nullptr) {
        set_err(err, LL_EARGS);
        return nullptr;
    }
    auto *list = static_cast<llist_t *>(alloc_or_report(sizeof(llist_t)));
    if (list == nullptr) {
        set_err(err, LL_ENOMEM);
        return nullptr;
    }
    list->type = type;
    list->destructor = destructor;
    list->comparator = type == ELEM_TP_STC ? comparator : nullptr;
    list->flags = flags;
    // An empty list comes back together with LL_EEMPTY, so success is judged by the returned
    // pointer and not by the code.
    if (first == nullptr) {
        set_err(err, LL_EEMPTY);
        return list;
    }
    auto *node = static_cast<llist_node_t *>(alloc_or_report(sizeof(llist_node_t)));
    // The list is released but first is not; it still belongs to the caller.
    if (node == nullptr) {
        free(list);
        set_err(err, LL_ENOMEM);
        return nullptr;
    }
    node->elem = first;
    list->head = list->current = node;
    set_err(err, LL_OK);
    return list;
}

// The place is found before the node is allocated, so a duplicate costs no allocation and a memory
// failure leaves chain and cursor as they were.
void *llist_insert(llist_t *list, void *elem, int *err)
{
    if (list == nullptr || elem == nullptr) {
        set_err(err, LL_EARGS);
        return nullptr;
    }
    /* after: the node the new one follows; none means at the head. */
    llist_node_t *after = nullptr;
    if (list->head != nullptr) {
        if (!ordered(list)) {
            after = list->current; /* with no cursor: at the head */
        } else {
            llist_node_t *from;
            // A cursor at or before the wanted place shortens the walk. In 10, 20, 30 with the
            // cursor on 20, inserting 25 starts behind 20 and stops at 30, while inserting 5
            // restarts at the head. A missing cursor counts as greater and restarts there too.
            int c = list->current != nullptr ? elem_compare(list, list->current->elem, elem) : 1;
            if (c == 0) {
                after = list->current;
                from = nullptr; /* nothing to walk */
            } else if (c < 0) {
                after = list->current;
                from = list->current->next;
            } else {
                after = nullptr;
                from = list->head;
            }
            for (llist_node_t *p = from; p != nullptr; p = p->next) {
                int pc = elem_compare(list, p->elem, elem);
                // A unique list steps onto the equal node so that the test after the loop finds it
                // in after. A merely sorted list stops in front of it, so the new element precedes
                // its equals.
                if (pc == 0 && (list->flags & LL_F_UNIQ)) {
                    after = p;
                    break;
                }
                if (pc >= 0) break;
                after = p;
            }
            if ((list->flags & LL_F_UNIQ) && after != nullptr && elem_compare(list, after->elem, elem) == 0) {
                list->current = after;
                set_err(err, LL_EPRESENT);
                return after->elem;
            }
        }
    }
    auto *node = static_cast<llist_node_t *>(alloc_or_report(sizeof(llist_node_t)));
    if (node == nullptr) {
        set_err(err, LL_ENOMEM);
        return nullptr;
    }
    node->elem = elem;
    if (after == nullptr) {
        node->next = list->head;
        list->head = node;
    } else {
        node->next = after->next;
        after->next = node;
    }
    list->current = node;
    set_err(err, LL_OK);
    return elem;
}

// Frees the node but not the element, even when the list has a destructor, so the caller must hold
// on to elem or release it. A null result with error 0 means that the list is now empty.
void *llist_remove(llist_t *list, void *elem, int *err)
{
    if (list == nullptr) {
        set_err(err, LL_EARGS);
        return nullptr;
    }
    if (!walkable(list, err)) return nullptr;
    llist_node_t *n = elem != nullptr ? node_of(list, elem) : list->current;
    if (n == nullptr) {
        set_err(err, LL_ENOTFOUND);
        return nullptr;
    }
    llist_node_t *prev = node_before(list, n);
    if (prev == nullptr) list->head = n->next;
    else prev->next = n->next;
    // Removing B from A, B, C moves the cursor to C; removing C from A, C moves it back to A.
    list->current = n->next != nullptr ? n->next : prev;
    free(n);
    set_err(err, LL_OK);
    return list->current != nullptr ? list->current->elem : nullptr;
}

void *llist_first(llist_t *list, int *err)
{
    if (!walkable(list, err)) return nullptr;
    list->current = list->head;
    set_err(err, LL_OK);
    return list->current->elem;
}

void *llist_last(llist_t *list, int *err)
{
    if (!walkable(list, err)) return nullptr;
    list->current = last_node(list->head);
    set_err(err, LL_OK);
    return list->current->elem;
}

void *llist_next(llist_t *list, int *err)
{
    if (!walkable(list, err)) return nullptr;
    // The null result ends a first/next loop with the cursor still on the last node, so an insert
    // into an unordered list right after such a loop appends.
    if (list->current == nullptr || list->current->next == nullptr) {
        set_err(err, LL_ENONEXT);
        return nullptr;
    }
    list->current = list->current->next;
    set_err(err, LL_OK);
    return list->current->elem;
}

void *llist_prev(llist_t *list, int *err)
{
    if (!walkable(list, err)) return nullptr;
    llist_node_t *p = list->current != nullptr ? node_before(list, list->current) : nullptr;
    if (p == nullptr) {
        set_err(err, LL_ENOPREV);
        return nullptr;
    }
    list->current = p;
    set_err(err, LL_OK);
    return p->elem;
}

void *llist_current(llist_t *list, int *err)
{
    if (!walkable(list, err)) return nullptr;
    set_err(err, LL_OK);
    return list->current != nullptr ? list->current->elem : nullptr;
}

void *llist_nth(llist_t *list, int32_t pos, int *err)
{
    if (!walkable(list, err)) return nullptr;
    llist_node_t *n = list->head;
    // A pos of 3 makes two moves; 0 or a negative pos makes none and stays on the head.
    for (int32_t i = 1; i < pos && n != nullptr; i++) n = n->next;
    if (n == nullptr) {
        set_err(err, LL_ENONEXT);
        return nullptr;
    }
    list->current = n;
    set_err(err, LL_OK);
    return n->elem;
}

int32_t llist_count(llist_t *list, int *err)
{
    if (!walkable(list, err)) return 0;
    int32_t n = 0;
    for (llist_node_t *p = list->head; p != nullptr; p = p->next) n++;
    set_err(err, LL_OK);
    return n;
}

void llist_destroy(llist_t **ref, int destroy, int *err)
{
    if (ref == nullptr || *ref == nullptr) {
        set_err(err, LL_EARGS);
        return;
    }
    llist_t *list = *ref;
    llist_node_t *n = list->head;
    while (n != nullptr) {
        llist_node_t *next = n->next;
        // With destroy at 0 the elements outlive the list and remain the caller's to free.
        if (destroy) destroy_elem(list, n->elem);
        free(n);
        n = next;
    }
    free(list);
    *ref = nullptr;
    set_err(err, LL_OK);
}

void llist_merge(llist_t *target, llist_t *source, int *err)
{
    if (target == nullptr || source == nullptr || target == source || target->type != source->type ||
        target->destructor != source->destructor) {
        set_err(err, LL_EARGS);
        return;
    }
    bool uniq = (target->flags & LL_F_UNIQ) != 0;
    /* The source's order serves when the target keeps no stricter one. */
    bool source_fits = !ordered(target) || (uniq ? (source->flags & LL_F_UNIQ) != 0 : ordered(source));
    // The chain can be taken over whole if its order is strict enough. A sorted source may hold 2,
    // 2, which a unique target cannot accept, so that pair goes through the merge below.
    if (target->head == nullptr && source_fits) {
        target->head = source->head;
    } else if (!ordered(target)) {
        llist_node_t *tail = last_node(target->head);
        if (tail == nullptr) target->head = source->head;
        else tail->next = source->head;
    } else if (ordered(source)) {
        /* Two ordered runs: merge them, dropping what a unique target holds. */
        llist_node_t *a = target->head, *b = source->head;
        llist_node_t *out = nullptr, *tail = nullptr;
        auto append = [&](llist_node_t *n) {
            n->next = nullptr;
            if (tail == nullptr) out = n;
            else tail->next = n;
            tail = n;
        };
        while (b != nullptr) {
            // Saved first, because append clears the node's next link and a dropped node is freed.
            llist_node_t *bn = b->next;
            while (a != nullptr && elem_compare(target, a->elem, b->elem) < 0) {
                llist_node_t *an = a->next;
                append(a);
                a = an;
            }
            // The first test finds an equal element still waiting in the target, the second one
            // already appended, such as an earlier twin from the source. Target 1, 3 with source
            // 1, 2, 2 drops the 1, appends a 2, drops the other 2 against the tail and ends as 1,
            // 2, 3.
            bool dup = uniq && ((a != nullptr && elem_compare(target, a->elem, b->elem) == 0) ||
                                (tail != nullptr && elem_compare(target, tail->elem, b->elem) == 0));
            if (dup) {
                destroy_elem(target, b->elem);
                free(b);
            } else {
                append(b);
            }
            b = bn;
        }
        while (a != nullptr) {
            llist_node_t *an = a->next;
            append(a);
            a = an;
        }
        target->head = out;
    } else {
        /* An unordered source into an ordered target: one insert each. */
        llist_node_t *n = source->head;
        while (n != nullptr) {
            llist_node_t *next = n->next;
            int e = LL_OK;
            // The insert makes a node of its own, so the source's node is freed below once its
            // element was moved or destroyed.
            llist_insert(target, n->elem, &e);
            if (e == LL_EPRESENT) {
                destroy_elem(target, n->elem);
            } else if (e != LL_OK) {
                /* Out of memory: what is left stays in the source. */
                source->head = n;
                source->current = n;
                target->current = target->head;
                set_err(err, e);
                return;
            }
            free(n);
            n = next;
        }
    }
    // The nodes now belong to the target or are gone. Links kept here would make both lists free
    // the same memory.
    source->head = nullptr;
    source->current = nullptr;
    target->current = target->head;
    set_err(err, LL_OK);
}

int llist_sort(llist_t *list, void *first, void *end, llist_compare_t cmp, llist_compare_t run_cmp, int *err)
{
    if (cmp == nullptr && list != nullptr) cmp = list->comparator;
    if (list == nullptr || list->type != ELEM_TP_STC || cmp == nullptr) {
        set_err(err, LL_EARGS);
        return LL_EARGS;
    }
    if (list->head == nullptr) {
        set_err(err, LL_EEMPTY);
        return LL_EEMPTY;
    }
    llist_node_t *from = first != nullptr ? node_of(list, first) : list->head;
    llist_node_t *to = end != nullptr ? node_of(list, end) : last_node(list->head);
    /* The end must lie at or after the start. */
    bool reached = false;
    // A missing from or to also leaves reached false.
    for (llist_node_t *p = from; p != nullptr && !reached; p = p->next) reached = p == to;
    if (from == nullptr || to == nullptr || !reached) {
        set_err(err, LL_ENOTFOUND);
        return LL_ENOTFOUND;
    }
    struct Run {
        llist_node_t *first, *last;
    };
    std::vector<Run> runs;
    llist_node_t *after = to->next;
    for (llist_node_t *p = from; p != after;) {
        Run r{p, p};
        // Without run_cmp each node is a run of its own. If nodes 3, 3a, 1 have a non-zero
        // run_cmp(3, 3a), the runs are {3, 3a} and {1}, and the result is 1, 3, 3a. The test
        // against after keeps a run inside the range.
        while (run_cmp != nullptr && r.last->next != after && run_cmp(r.last->elem, r.last->next->elem) != 0)
            r.last = r.last->next;
        runs.push_back(r);
        p = r.last->next;
    }
    // Runs are compared by their first node alone, and those that compare equal keep their former
    // order.
    std::stable_sort(runs.begin(), runs.end(),
                     [&](const Run &a, const Run &b) { return cmp(a.first->elem, b.first->elem) < 0; });
    // Looked up before links change. Null means that the range starts at the head, so the list's
    // head pointer receives the first run.
    llist_node_t *before = node_before(list, from);
    llist_node_t *prev = before;
    for (const Run &r : runs) {
        if (prev == nullptr) list->head = r.first;
        else prev->next = r.first;
        prev = r.last;
    }
    // prev is now the last run's tail, and at least one run exists because from is not null.
    // Without this link the tail would keep its old successor, and the chain could loop or lose
    // nodes.
    prev->next = after;
    set_err(err, LL_OK);
    return LL_OK;
}

void llist_print(llist_t *list, const char *name)
{
    // Indexed by the type value, so the order must follow the ELEM_TP_ numbers 0 to 7. A new type
    // needs a name here and a wider bound in the test below.
    static const char *const type_names[] = {"ELEM_TP_INT",  "ELEM_TP_FLOAT", "ELEM_TP_DOUBLE", "ELEM_TP_STR",
                                             "ELEM_TP_STC",  "ELEM_TP_INT4",  "ELEM_TP_INT8",
                                             "ELEM_TP_LONG_DOUBLE"};
    /* Addresses as the platform prints them: 0x and 16 hexadecimal digits. */
    fprintf(stderr, "%s address: 0x%016" PRIXPTR, name != nullptr ? name : "List", (uintptr_t)list);
    if (list == nullptr) {
        fputc('\n', stderr);
        return;
    }
    int32_t count = 0;
    for (llist_node_t *p = list->head; p != nullptr; p = p->next) count++;
    const char *type = list->type >= 0 && list->type <= 7 ? type_names[list->type] : "unknown";
    const char *flags = (list->flags & LL_F_UNIQ)   ? "LL_F_UNIQ & LL_F_SORT"
                        : (list->flags & LL_F_SORT) ? "LL_F_SORT"
                                                    : "LL_F_NONE";
    fprintf(stderr, "\tlength: %d\ttype: %s\tflags: %s\n", count, type, flags);
    int32_t pos = 1;
    for (llist_node_t *p = list->head; p != nullptr; p = p->next, pos++) {
        // This is the address of the node; for ELEM_TP_STC the element's own address follows as
        // its value.
        fprintf(stderr, "\telem %5d: 0x%016" PRIXPTR " ", pos, (uintptr_t)p);
        switch (list->type) {
        case ELEM_TP_INT:
        case ELEM_TP_INT4: fprintf(stderr, "%d", *static_cast<int32_t *>(p->elem)); break;
        case ELEM_TP_FLOAT: fprintf(stderr, "%g", (double)*static_cast<float *>(p->elem)); break;
        case ELEM_TP_DOUBLE: fprintf(stderr, "%g", *static_cast<double *>(p->elem)); break;
        case ELEM_TP_STR: fprintf(stderr, "%s", static_cast<char *>(p->elem)); break;
        case ELEM_TP_STC: fprintf(stderr, "0x%016" PRIXPTR, (uintptr_t)p->elem); break;
        case ELEM_TP_INT8: fprintf(stderr, "%" PRId64, *static_cast<int64_t *>(p->elem)); break;
        /* The element is a pointer to a double, whatever the name says. */
        case ELEM_TP_LONG_DOUBLE: fprintf(stderr, "%Lg", (long double)*static_cast<double *>(p->elem)); break;
        default: fputs("unknown", stderr); break;
        }
        if (p == list->current) fputs("<=== current node", stderr);
        fputc('\n', stderr);
    }
}
