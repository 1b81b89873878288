/* Tests of the backup layer's generic list: ordering and uniqueness per
** element type, the cursor, merges, sorting with runs, and the refusals. */
#include "kesprit/morvist/archive/llist.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "testsupport/trv_test.h"

namespace {

// Follows the next links from the head and leaves the cursor alone, so a test can read the order
// and still check the cursor afterwards. Each element is read as an int32_t, so the list must be
// one of ELEM_TP_INT.
std::vector<int32_t> ints(llist_t *l)
{
    std::vector<int32_t> v;
    for (llist_node_t *n = l->head; n != nullptr; n = n->next) v.push_back(*static_cast<int32_t *>(n->elem));
    return v;
}

TEST(Llist, SortedInsertKeepsOrderAndPutsTheCursorOnTheNewNode)
{
    // Each value lands in a different place: 5 in the empty list, 3 before the head, 4 between the
    // two.
    int32_t v5 = 5, v3 = 3, v4 = 4;
    int err = -1;
    llist_t *l = llist_create(nullptr, ELEM_TP_INT, nullptr, nullptr, LL_F_SORT, &err);
    ASSERT_NE(l, nullptr);
    // A list created without a first element is valid but reports LL_EEMPTY, so success is judged
    // by the returned pointer and not by err alone.
    EXPECT_EQ(err, LL_EEMPTY);
    for (int32_t *p : {&v5, &v3, &v4}) {
        // The list keeps the caller's pointer, not a copy: the same address comes back. The
        // elements must therefore outlive the list.
        EXPECT_EQ(llist_insert(l, p, &err), p);
        EXPECT_EQ(err, LL_OK);
    }
    EXPECT_EQ(ints(l), (std::vector<int32_t>{3, 4, 5}));
    EXPECT_EQ(llist_current(l, &err), &v4);
    // Destroy takes the address of the list pointer so that it can set the caller's variable to
    // null.
    llist_destroy(&l, 0, &err);
    EXPECT_EQ(l, nullptr);
}

/* Every element type orders by its own comparison; a table of inserts and
** the order expected. */
TEST(Llist, EachElementTypeOrdersByItsValues)
{
    int err;
    {
        float f[] = {2.5f, -1.0f, 0.0f};
        llist_t *l = llist_create(nullptr, ELEM_TP_FLOAT, nullptr, nullptr, LL_F_SORT, &err);
        for (float &x : f) llist_insert(l, &x, &err);
        EXPECT_EQ(*static_cast<float *>(llist_first(l, &err)), -1.0f);
        EXPECT_EQ(*static_cast<float *>(llist_last(l, &err)), 2.5f);
        llist_destroy(&l, 0, &err);
    }
    {
        // The difference of the two extremes does not fit in an int64_t, so a comparison made by
        // subtracting would put them in the wrong order.
        int64_t v[] = {INT64_MAX, INT64_MIN, 0};
        llist_t *l = llist_create(nullptr, ELEM_TP_INT8, nullptr, nullptr, LL_F_SORT, &err);
        for (int64_t &x : v) llist_insert(l, &x, &err);
        // Positions count from 1, so nth 1 is the head and nth 3 the last of three.
        EXPECT_EQ(*static_cast<int64_t *>(llist_nth(l, 1, &err)), INT64_MIN);
        EXPECT_EQ(*static_cast<int64_t *>(llist_nth(l, 3, &err)), INT64_MAX);
        llist_destroy(&l, 0, &err);
    }
    {
        char a[] = "b", b[] = "\xe9", c[] = "a";
        llist_t *l = llist_create(nullptr, ELEM_TP_STR, nullptr, nullptr, LL_F_SORT, &err);
        for (char *s : {a, b, c}) llist_insert(l, s, &err);
        /* Bytes compare unsigned: 0xE9 sorts after the letters. */
        EXPECT_STREQ(static_cast<char *>(llist_nth(l, 1, &err)), "a");
        EXPECT_STREQ(static_cast<char *>(llist_nth(l, 3, &err)), "\xe9");
        llist_destroy(&l, 0, &err);
    }
    {
        // The elements handed over under ELEM_TP_LONG_DOUBLE are plain doubles, here and in the
        // print test.
        double d[] = {1.0, -2.0};
        llist_t *l = llist_create(nullptr, ELEM_TP_LONG_DOUBLE, nullptr, nullptr, LL_F_SORT, &err);
        for (double &x : d) llist_insert(l, &x, &err);
        EXPECT_EQ(*static_cast<double *>(llist_first(l, &err)), -2.0);
        llist_destroy(&l, 0, &err);
    }
    // NaN compares as greater from either side, so the comparator gives no consistent order once a
    // NaN is in a list.
    double nan = 0.0 / 0.0, one = 1.0, two = 2.0;
    EXPECT_EQ(llist_cmp_double(&one, &two), -1);
    EXPECT_EQ(llist_cmp_double(&nan, &one), 1);
    EXPECT_EQ(llist_cmp_double(&one, &nan), 1);
}

TEST(Llist, UniqueListReturnsTheElementAlreadyPresent)
{
    // a and b hold equal values at different addresses, so the returned pointer tells which of the
    // two the list kept.
    int32_t a = 4, b = 4, c = 7;
    int err;
    llist_t *l = llist_create(&a, ELEM_TP_INT, nullptr, nullptr, LL_F_UNIQ, &err);
    EXPECT_EQ(err, LL_OK);
    llist_insert(l, &c, &err);
    // The cursor stands on 7 after the insert above, so the equal 4 lies behind it. The refused
    // insert returns the element already held and moves the cursor there.
    EXPECT_EQ(llist_insert(l, &b, &err), &a);
    EXPECT_EQ(err, LL_EPRESENT);
    EXPECT_EQ(llist_count(l, &err), 2);
    EXPECT_EQ(llist_current(l, &err), &a);
    /* The walk from the head finds the duplicate too. */
    int32_t d = 7;
    llist_first(l, &err);
    EXPECT_EQ(llist_insert(l, &d, &err), &c);
    EXPECT_EQ(err, LL_EPRESENT);
    llist_destroy(&l, 0, &err);
}

TEST(Llist, CursorMovesAndRemoval)
{
    int32_t v[] = {1, 2, 3};
    int err;
    // An unordered insert goes after the cursor and takes the cursor with it, so the two inserts
    // below append: 1, then 1 2, then 1 2 3.
    llist_t *l = llist_create(&v[0], ELEM_TP_INT, nullptr, nullptr, LL_F_NONE, &err);
    llist_insert(l, &v[1], &err);
    llist_insert(l, &v[2], &err);
    EXPECT_EQ(ints(l), (std::vector<int32_t>{1, 2, 3}));

    /* nth past the end: error 7, cursor unchanged. */
    llist_nth(l, 2, &err);
    EXPECT_EQ(llist_nth(l, 10, &err), nullptr);
    EXPECT_EQ(err, LL_ENONEXT);
    EXPECT_EQ(llist_current(l, &err), &v[1]);
    // A position below 1 is taken as the first. The cursor really moves to the head, which is why
    // the step back below finds nothing.
    EXPECT_EQ(llist_nth(l, -3, &err), &v[0]);

    EXPECT_EQ(llist_prev(l, &err), nullptr);
    EXPECT_EQ(err, LL_ENOPREV);
    llist_last(l, &err);
    // A failed step leaves the cursor where it was, on 3, so the step back that follows gives 2.
    EXPECT_EQ(llist_next(l, &err), nullptr);
    EXPECT_EQ(err, LL_ENONEXT);
    EXPECT_EQ(llist_prev(l, &err), &v[1]);

    /* Removing the last element moves the cursor to the one before it. */
    EXPECT_EQ(llist_remove(l, &v[2], &err), &v[1]);
    EXPECT_EQ(llist_current(l, &err), &v[1]);
    int32_t absent = 9;
    EXPECT_EQ(llist_remove(l, &absent, &err), nullptr);
    EXPECT_EQ(err, LL_ENOTFOUND);
    EXPECT_EQ(llist_remove(l, &v[0], &err), &v[1]);
    // A null element means the node under the cursor. It is the last one left, so there is nothing
    // to return, and only err tells this success from a failure.
    EXPECT_EQ(llist_remove(l, nullptr, &err), nullptr);
    EXPECT_EQ(err, LL_OK);
    EXPECT_EQ(llist_count(l, &err), 0);
    EXPECT_EQ(err, LL_EEMPTY);
    EXPECT_EQ(llist_first(l, &err), nullptr);
    EXPECT_EQ(err, LL_EEMPTY);
    llist_destroy(&l, 0, &err);
}

TEST(Llist, RefusalsNeverDereference)
{
    int err = -1;
    int32_t x = 1;
    EXPECT_EQ(llist_insert(nullptr, &x, &err), nullptr);
    EXPECT_EQ(err, LL_EARGS);
    llist_t *l = llist_create(nullptr, ELEM_TP_INT, nullptr, nullptr, LL_F_NONE, &err);
    EXPECT_EQ(llist_insert(l, nullptr, &err), nullptr);
    EXPECT_EQ(err, LL_EARGS);
    EXPECT_EQ(llist_remove(nullptr, nullptr, &err), nullptr);
    EXPECT_EQ(err, LL_EARGS);
    // The cursor step and the count treat a null list as an empty one and report LL_EEMPTY, while
    // insert, remove, merge and sort answer LL_EARGS.
    EXPECT_EQ(llist_next(nullptr, &err), nullptr);
    EXPECT_EQ(err, LL_EEMPTY);
    EXPECT_EQ(llist_count(nullptr, &err), 0);
    EXPECT_EQ(err, LL_EEMPTY);
    llist_merge(nullptr, l, &err);
    EXPECT_EQ(err, LL_EARGS);
    EXPECT_EQ(llist_sort(nullptr, nullptr, nullptr, nullptr, nullptr, &err), LL_EARGS);
    llist_t *none = nullptr;
    llist_destroy(&none, 1, &err);
    EXPECT_EQ(err, LL_EARGS);
    /* An ordered record list needs a comparator. */
    EXPECT_EQ(llist_create(nullptr, ELEM_TP_STC, nullptr, nullptr, LL_F_SORT, &err), nullptr);
    EXPECT_EQ(err, LL_EARGS);
    /* A list with nodes and no cursor: an unordered insert goes to the head. */
    llist_insert(l, &x, &err);
    l->current = nullptr;
    int32_t y = 2;
    llist_insert(l, &y, &err);
    EXPECT_EQ(ints(l), (std::vector<int32_t>{2, 1}));
    llist_destroy(&l, 0, &err);
}

// The destructor gets no context argument, so its calls are counted here. A test that reads the
// count must set it to 0 first.
int g_destroyed;
// Receives the address of the element pointer. It frees nothing, because the elements are local
// arrays and vectors of the tests.
void count_destroy(void **e)
{
    g_destroyed++;
    *e = nullptr;
}

TEST(Llist, DestroyCallsTheDestructorOnlyWhenAskedAndGiven)
{
    int32_t v[] = {1, 2};
    int err;
    g_destroyed = 0;
    llist_t *l = llist_create(&v[0], ELEM_TP_INT, count_destroy, nullptr, LL_F_NONE, &err);
    llist_insert(l, &v[1], &err);
    // The second argument decides whether elements go with the nodes: 0 leaves them alone even
    // though a destructor was given, 1 calls it once for each element, twice below.
    llist_destroy(&l, 0, &err);
    EXPECT_EQ(g_destroyed, 0);
    l = llist_create(&v[0], ELEM_TP_INT, count_destroy, nullptr, LL_F_NONE, &err);
    llist_insert(l, &v[1], &err);
    llist_destroy(&l, 1, &err);
    EXPECT_EQ(g_destroyed, 2);
    l = llist_create(&v[0], ELEM_TP_INT, nullptr, nullptr, LL_F_NONE, &err);
    llist_destroy(&l, 1, &err); /* no destructor: nothing is called */
    EXPECT_EQ(err, LL_OK);
}

// The vectors give the order of insertion, not always that of the list: source {3, 2} under
// LL_F_SORT is already 2, 3 when merged, so appending it to 5, 1 gives 5, 1, 2, 3.
struct MergeCase {
    const char *what;
    int32_t tflags, sflags;
    std::vector<int32_t> target, source, expect;
    // Source elements dropped as duplicates and handed to the destructor. Merging {2, 4, 4, 10}
    // into unique {1, 4, 9} drops both 4s, so 2.
    int destroyed;
};

TEST(Llist, MergesByTheFlagsOfBothLists)
{
    const MergeCase cases[] = {
        {"ordered into ordered", LL_F_SORT, LL_F_SORT, {1, 4, 9}, {2, 4, 10}, {1, 2, 4, 4, 9, 10}, 0},
        {"unique target drops equals", LL_F_UNIQ, LL_F_SORT, {1, 4, 9}, {2, 4, 4, 10}, {1, 2, 4, 9, 10}, 2},
        {"unordered target appends", LL_F_NONE, LL_F_SORT, {5, 1}, {3, 2}, {5, 1, 2, 3}, 0},
        {"unordered source inserted", LL_F_SORT, LL_F_NONE, {1, 5}, {7, 0, 3}, {0, 1, 3, 5, 7}, 0},
        {"unordered into unique", LL_F_UNIQ, LL_F_NONE, {1, 5}, {5, 0}, {0, 1, 5}, 1},
        {"empty ordered target", LL_F_SORT, LL_F_SORT, {}, {1, 2}, {1, 2}, 0},
        {"empty unique target, sorted source", LL_F_UNIQ, LL_F_SORT, {}, {1, 1, 2}, {1, 2}, 1},
    };
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The lists point into these copies, so the vectors must not be resized until both lists
        // are destroyed.
        std::vector<int32_t> tv = c.target, sv = c.source;
        int err;
        g_destroyed = 0;
        llist_t *t = llist_create(nullptr, ELEM_TP_INT, count_destroy, nullptr, c.tflags, &err);
        llist_t *s = llist_create(nullptr, ELEM_TP_INT, count_destroy, nullptr, c.sflags, &err);
        /* Build unordered lists in the given order by appending. */
        for (int32_t &x : tv) {
            // On the first pass the list is empty and this call fails; its error is ignored, and
            // the insert overwrites err.
            llist_last(t, &err);
            llist_insert(t, &x, &err);
        }
        for (int32_t &x : sv) {
            llist_last(s, &err);
            llist_insert(s, &x, &err);
        }
        llist_merge(t, s, &err);
        EXPECT_EQ(err, LL_OK);
        EXPECT_EQ(ints(t), c.expect);
        // The merge empties the source but does not free the list itself, so the caller still
        // destroys both.
        EXPECT_EQ(s->head, nullptr);
        EXPECT_EQ(g_destroyed, c.destroyed);
        if (t->head != nullptr) {
            EXPECT_EQ(t->current, t->head);
        }
        llist_destroy(&t, 0, &err);
        llist_destroy(&s, 0, &err);
    }
    int err;
    // Lists of different element types cannot be merged, even when both are empty.
    llist_t *a = llist_create(nullptr, ELEM_TP_INT, nullptr, nullptr, LL_F_NONE, &err);
    llist_t *b = llist_create(nullptr, ELEM_TP_DOUBLE, nullptr, nullptr, LL_F_NONE, &err);
    llist_merge(a, b, &err);
    EXPECT_EQ(err, LL_EARGS);
    llist_destroy(&a, 0, &err);
    llist_destroy(&b, 0, &err);
}

// The key gives the order; the tag names the record in the output and, by its case, marks the
// start or continuation of a run.
struct Rec {
    int key;
    char tag;
};
// Compares rather than subtracts, so no pair of keys can overflow. The second half yields 1 for
// greater and 0 for equal.
int by_key(const void *a, const void *b)
{
    int x = static_cast<const Rec *>(a)->key, y = static_cast<const Rec *>(b)->key;
    return x < y ? -1 : x > y;
}
/* A lower-case tag continues the run of the record before it. */
int same_run(const void *, const void *b) { return static_cast<const Rec *>(b)->tag >= 'a'; }

std::string tags(llist_t *l)
{
    std::string s;
    for (llist_node_t *n = l->head; n != nullptr; n = n->next) s += static_cast<Rec *>(n->elem)->tag;
    return s;
}

TEST(Llist, SortMovesNodesAndKeepsRunsTogether)
{
    // Keys 9 and 0 of x and y would send them to the two ends in a plain sort, so finding them
    // still behind A and B shows that runs move whole.
    Rec r[] = {{3, 'C'}, {1, 'A'}, {9, 'x'}, {2, 'B'}, {0, 'y'}, {5, 'D'}};
    int err;
    // The comparator alone does not order the list: under LL_F_NONE the records stay as appended
    // until llist_sort is called.
    llist_t *l = llist_create(nullptr, ELEM_TP_STC, nullptr, by_key, LL_F_NONE, &err);
    for (Rec &x : r) {
        llist_last(l, &err);
        llist_insert(l, &x, &err);
    }
    ASSERT_EQ(tags(l), "CAxByD");
    /* Runs: C, Ax, By, D ordered by their first keys 3, 1, 2, 5. */
    EXPECT_EQ(llist_sort(l, nullptr, nullptr, by_key, same_run, &err), LL_OK);
    EXPECT_EQ(tags(l), "AxByCD");
    /* Without runs, only the part from B to C. */
    EXPECT_EQ(llist_sort(l, &r[3], &r[0], by_key, nullptr, &err), LL_OK);
    EXPECT_EQ(tags(l), "AxyBCD");
    /* An end before the start, or an element not in the list. */
    EXPECT_EQ(llist_sort(l, &r[5], &r[1], by_key, nullptr, &err), LL_ENOTFOUND);
    Rec stranger{4, 'z'};
    EXPECT_EQ(llist_sort(l, &stranger, nullptr, by_key, nullptr, &err), LL_ENOTFOUND);
    EXPECT_EQ(tags(l), "AxyBCD");
    llist_destroy(&l, 0, &err);

    llist_t *ints_list = llist_create(nullptr, ELEM_TP_INT, nullptr, nullptr, LL_F_NONE, &err);
    // by_key reads a Rec and must not run on int elements. The list is also empty, yet the answer
    // is LL_EARGS, not LL_EEMPTY.
    EXPECT_EQ(llist_sort(ints_list, nullptr, nullptr, by_key, nullptr, &err), LL_EARGS);
    llist_destroy(&ints_list, 0, &err);
}

/* The printed list, captured from standard error in a child. */
TEST(Llist, PrintShowsEveryElementTypeAndTheCursor)
{
    // Printing goes to standard error, so it runs in a child whose output is captured; the checks
    // are made afterwards on the text of both lists together.
    trvtest::ChildResult r = trvtest::run_in_child([] {
        int err;
        double d = 2.5;
        // Too large for 32 bits, so a print that cut the value down would show another number.
        int64_t big = -5000000000LL;
        llist_t *l = llist_create(&d, ELEM_TP_LONG_DOUBLE, nullptr, nullptr, LL_F_UNIQ, &err);
        llist_print(l, "doubles");
        llist_destroy(&l, 0, &err);
        l = llist_create(&big, ELEM_TP_INT8, nullptr, nullptr, LL_F_SORT, &err);
        llist_print(l, nullptr);
        llist_destroy(&l, 0, &err);
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("doubles address: 0x"), std::string::npos) << r.err;
    // The list was created with LL_F_UNIQ alone; a unique list is also an ordered one, and both
    // flags are shown.
    EXPECT_NE(r.err.find("\tlength: 1\ttype: ELEM_TP_LONG_DOUBLE\tflags: LL_F_UNIQ & LL_F_SORT\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" 2.5<=== current node\n"), std::string::npos) << r.err;
    // Without a title the line starts with "List" in its place.
    EXPECT_NE(r.err.find("List address: 0x"), std::string::npos) << r.err;
    // Only the second list can match: in the first one's line LL_F_UNIQ follows "flags: ".
    EXPECT_NE(r.err.find("flags: LL_F_SORT\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" -5000000000<=== current node"), std::string::npos) << r.err;
}

} // namespace
