/*
** Variable-length data descriptors through the public calls on a real
** thread state: the sizing calls' edge cases and the ownership rules (a
** program's buffer is never freed or replaced by the sizing calls) as one
** table, then the calls that need no table.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "sqlclient/complex/rt_vardesc.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"

namespace
{

/* How a case's descriptor starts. */
enum Start { NONE, RUNTIME_8, RUNTIME_EMPTY, PROGRAM_4, PROGRAM_16, PROGRAM_NOBUF, PROGRAM_SIZE_NOBUF };

// One row of the table: make() builds the descriptor that start names, op runs a single call on
// its address, and the remaining fields are what the test compares afterwards.
struct VarCase {
    const char *what;
    Start start;
    // Takes the address of the descriptor pointer because a call may create the descriptor, as
    // setdata and flag do when they begin with null.
    std::function<int32_t(var_desc_t **)> op;
    // Compared with the call's return value; when negative it is also the sqlcode expected,
    // otherwise sqlcode must be 0. The getlen row returns 8 and still expects sqlcode 0.
    int32_t rc;
    // A used of -9 turns off both comparisons and the check that a descriptor exists, so rows
    // whose descriptor stays null need it. Such rows must also leave program_buffer_kept false and
    // bytes null, since those checks dereference the descriptor.
    int32_t used, size; /* -9: not checked */
    bool program_buffer_kept; /* the program's array is still the buffer */
    const char *bytes;        /* the buffer's first bytes, null: not checked */
    // May count one byte past the text to include the terminating zero: 11 for "0123456789" checks
    // ten digits and the zero after them.
    int32_t nbytes;
};

class VarDesc : public ::testing::Test
{
  protected:
    // Stands for a buffer the program owns. It is part of the fixture, not heap memory, so it must
    // never reach a free.
    char program[16];

    void SetUp() override
    {
        // The assertions are fatal because each later step needs the one before: the thread block
        // is dereferenced for its SQL state, which is then cleared so that a test starts without
        // an earlier error code.
        ASSERT_EQ(rt_library_init(), 0);
        rt_thread_block_t *b = rt_thread_state();
        ASSERT_NE(b, nullptr);
        rt_sql_state_t *st = b->sql_state;
        ASSERT_NE(st, nullptr);
        rt_clear_sqlca(st);
    }

    // Builds the starting state of a case. The array is refilled with 'p' each time, so bytes a
    // call did not write can be recognized: 5 bytes set into PROGRAM_16 leave "01234ppp".
    var_desc_t *make(Start s)
    {
        memset(program, 'p', sizeof program);
        var_desc_t *d = nullptr;
        if (s == NONE) return nullptr;
        // EXPECT rather than ASSERT, as gtest's fatal assertions work only in functions returning
        // void.
        EXPECT_EQ(rt_var_create(&d), 0);
        EXPECT_EQ(d->flags, VAR_RTALLOC);
        switch (s) {
        case RUNTIME_8:
            EXPECT_EQ(rt_var_setdata(&d, "abcdefgh", 8), 0);
            break;
        case RUNTIME_EMPTY: break;
        case PROGRAM_4: case PROGRAM_16: case PROGRAM_NOBUF: case PROGRAM_SIZE_NOBUF:
            // Must come before the fields are set: flag 0 resets the buffer and capacity, so a
            // program buffer stored earlier would be dropped again.
            EXPECT_EQ(rt_var_flag(&d, 0), 0);
            d->buffer = (s == PROGRAM_NOBUF || s == PROGRAM_SIZE_NOBUF) ? nullptr : program;
            // PROGRAM_4 declares only 4 of the array's 16 bytes, PROGRAM_NOBUF declares 0, and
            // PROGRAM_SIZE_NOBUF claims 16 with a null buffer, which separates "too big" from "no
            // buffer" in the expected codes.
            d->capacity = s == PROGRAM_4 ? 4 : s == PROGRAM_NOBUF ? 0 : 16;
            d->used = 0;
            break;
        default: break;
        }
        return d;
    }

    /* Frees what the runtime allocated and leaves the program's array. */
    void release(var_desc_t *d)
    {
        if (d == nullptr) return;
        // rt_var_free frees whatever buffer the descriptor holds, so the fixture's array has to be
        // detached first.
        if (d->buffer == program) d->buffer = nullptr;
        EXPECT_EQ(rt_var_free(&d), 0);
        EXPECT_EQ(d, nullptr);
    }
};

TEST_F(VarDesc, EdgeCasesAndOwnership)
{
    const char ten[] = "0123456789";
    const char zero5[5] = {0, 0, 0, 0, 0};
    // Where a descriptor existed beforehand, a failing row expects its length and size unchanged:
    // 5 bytes into PROGRAM_4 give RT_E_VAR_TOO_BIG with 0 and 4 still in place. A runtime buffer
    // grows to the size asked for (8 to 10) but keeps its capacity for shorter data (3 bytes leave
    // 8).
    const VarCase cases[] = {
        {"setdata of 10 bytes on no descriptor makes one", NONE,
         [&](var_desc_t **d) { return rt_var_setdata(d, ten, 10); }, 0, 10, 10, false, "0123456789", 11},
        {"setdata of 0 bytes on no descriptor leaves one", NONE,
         [&](var_desc_t **d) { return rt_var_setdata(d, ten, 0); }, RT_E_VAR_BAD_ARG, 0, 0, false, nullptr, 0},
        {"setdata without bytes", RUNTIME_8,
         [&](var_desc_t **d) { return rt_var_setdata(d, nullptr, 3); }, RT_E_VAR_BAD_ARG, 8, 8, false, nullptr, 0},
        {"setdata of a negative count", RUNTIME_8,
         [&](var_desc_t **d) { return rt_var_setdata(d, ten, -1); }, RT_E_VAR_BAD_ARG, 8, 8, false, nullptr, 0},
        {"setdata grows a runtime buffer", RUNTIME_8,
         [&](var_desc_t **d) { return rt_var_setdata(d, ten, 10); }, 0, 10, 10, false, "0123456789", 11},
        {"setdata keeps a large enough runtime buffer", RUNTIME_8,
         [&](var_desc_t **d) { return rt_var_setdata(d, "xyz", 3); }, 0, 3, 8, false, "xyzdefgh", 8},
        {"setdata after flag 0: size 0", PROGRAM_NOBUF,
         [&](var_desc_t **d) { return rt_var_setdata(d, ten, 5); }, RT_E_VAR_TOO_BIG, 0, 0, false, nullptr, 0},
        {"setdata into a program buffer too small", PROGRAM_4,
         [&](var_desc_t **d) { return rt_var_setdata(d, ten, 5); }, RT_E_VAR_TOO_BIG, 0, 4, true, "pppp", 4},
        {"setdata into a program buffer", PROGRAM_16,
         [&](var_desc_t **d) { return rt_var_setdata(d, ten, 5); }, 0, 5, 16, true, "01234ppp", 8},
        {"setdata on a program descriptor without buffer", PROGRAM_SIZE_NOBUF,
         [&](var_desc_t **d) { return rt_var_setdata(d, ten, 5); }, RT_E_VAR_BAD_ARG, 0, 16, false, nullptr, 0},
        {"setdata of 0 bytes on a program descriptor without buffer", PROGRAM_SIZE_NOBUF,
         [&](var_desc_t **d) { return rt_var_setdata(d, ten, 0); }, 0, 0, 16, false, nullptr, 0},
        {"alloc_data of 4 over 8 bytes zeroes 5", RUNTIME_8,
         [&](var_desc_t **d) { return rt_var_alloc_data(d, 4); }, 0, 8, 8, false, "\0\0\0\0\0fgh", 8},
        {"alloc_data of 20 replaces a runtime buffer", RUNTIME_8,
         [&](var_desc_t **d) { return rt_var_alloc_data(d, 20); }, 0, 20, 20, false, zero5, 5},
        {"alloc_data of 20 keeps a program buffer", PROGRAM_16,
         [&](var_desc_t **d) { return rt_var_alloc_data(d, 20); }, RT_E_VAR_TOO_BIG, 0, 16, true, "pppp", 4},
        {"alloc_data of 16 on a program buffer of 16 stays inside it", PROGRAM_16,
         [&](var_desc_t **d) { return rt_var_alloc_data(d, 16); }, 0, 0, 16, true, zero5, 5},
        {"alloc_data of 0", RUNTIME_EMPTY,
         [&](var_desc_t **d) { return rt_var_alloc_data(d, 0); }, RT_E_VAR_BAD_ARG, 0, 0, false, nullptr, 0},
        {"alloc_data on no descriptor", NONE,
         [&](var_desc_t **d) { return rt_var_alloc_data(d, 3); }, 0, 3, 3, false, "\0\0\0", 4},
        {"setlen above the size keeps the length", RUNTIME_8,
         [&](var_desc_t **d) { return rt_var_setlen(d, 9); }, RT_E_VAR_TOO_BIG, 8, 8, false, nullptr, 0},
        {"setlen negative", RUNTIME_8,
         [&](var_desc_t **d) { return rt_var_setlen(d, -1); }, RT_E_VAR_BAD_ARG, 8, 8, false, nullptr, 0},
        {"setlen within the size", RUNTIME_8,
         [&](var_desc_t **d) { return rt_var_setlen(d, 2); }, 0, 2, 8, false, "abcdefgh", 8},
        {"setlen without descriptor", NONE,
         [&](var_desc_t **d) { return rt_var_setlen(d, 2); }, RT_E_VAR_NO_DESC, -9, -9, false, nullptr, 0},
        {"flag 0 frees a runtime buffer", RUNTIME_8,
         [&](var_desc_t **d) { return rt_var_flag(d, 0); }, 0, 0, 0, false, nullptr, 0},
        {"flag 0 on a program buffer lets it go unfreed", PROGRAM_16,
         [&](var_desc_t **d) { return rt_var_flag(d, 0); }, 0, 0, 0, false, nullptr, 0},
        {"flag with a bad mode", RUNTIME_8,
         [&](var_desc_t **d) { return rt_var_flag(d, 2); }, RT_E_VAR_BAD_ARG, 8, 8, false, nullptr, 0},
        {"flag on no descriptor makes one", NONE,
         [&](var_desc_t **d) { return rt_var_flag(d, 1); }, 0, 0, 0, false, nullptr, 0},
        {"release_data", RUNTIME_8,
         [&](var_desc_t **d) { return rt_var_release_data(d); }, 0, 0, 0, false, nullptr, 0},
        {"release_data without descriptor", NONE,
         [&](var_desc_t **d) { return rt_var_release_data(d); }, RT_E_VAR_BAD_ARG, -9, -9, false, nullptr, 0},
        {"setnull with a bad mode", RUNTIME_8,
         [&](var_desc_t **d) { return rt_var_setnull(d, 5); }, RT_E_VAR_BAD_ARG, 8, 8, false, nullptr, 0},
        {"setnull without descriptor", NONE,
         [&](var_desc_t **d) { return rt_var_setnull(d, 1); }, RT_E_VAR_BAD_ARG, -9, -9, false, nullptr, 0},
        {"isnull without descriptor", NONE,
         [&](var_desc_t **d) { return rt_var_isnull(d); }, RT_E_VAR_BAD_ARG, -9, -9, false, nullptr, 0},
        {"getlen without descriptor", NONE,
         [&](var_desc_t **d) { return rt_var_getlen(d); }, RT_E_VAR_NO_DESC, -9, -9, false, nullptr, 0},
        {"getlen", RUNTIME_8, [&](var_desc_t **d) { return rt_var_getlen(d); }, 8, 8, 8, false, nullptr, 0},
    };
    // Each row gets its own descriptor, but the sqlca is not cleared between rows, so a successful
    // row after a failing one also expects the code to be back at 0.
    for (const VarCase &c : cases) {
        SCOPED_TRACE(c.what);
        var_desc_t *d = make(c.start);
        int32_t rc = c.op(&d);
        EXPECT_EQ(rc, c.rc);
        /* A failure is the thread's sqlcode; getlen's result is a length. */
        EXPECT_EQ(rt_sqlca()->sqlcode, c.rc < 0 ? c.rc : 0);
        if (c.used != -9) {
            // Fatal, since the next lines dereference the descriptor; a failure here ends the
            // whole test, not just this row.
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->used, c.used);
            EXPECT_EQ(d->capacity, c.size);
        }
        // Compares the pointer itself, which catches a buffer replaced by a copy with the same
        // contents.
        if (c.program_buffer_kept) {
            EXPECT_EQ(d->buffer, program);
        }
        if (c.bytes != nullptr) {
            ASSERT_NE(d->buffer, nullptr);
            // Strings built with explicit lengths compare embedded zeros too, as "\0\0\0\0\0fgh"
            // over 8 bytes requires.
            EXPECT_EQ(std::string(d->buffer, (size_t)c.nbytes), std::string(c.bytes, (size_t)c.nbytes));
        }
        // Has to follow the checks, because it detaches the buffer and frees the descriptor.
        release(d);
    }
}

// One descriptor goes through the steps in order, each relying on the state the previous one left.
TEST_F(VarDesc, NullFlagAndData)
{
    var_desc_t *d = nullptr;
    // getdata returns null both for a missing descriptor and for a null value; only sqlcode tells
    // them apart, RT_E_VAR_NO_DESC here and 0 further down.
    EXPECT_EQ(rt_var_getdata(&d), nullptr);
    EXPECT_EQ(rt_sqlca()->sqlcode, RT_E_VAR_NO_DESC);
    ASSERT_EQ(rt_var_setdata(&d, "abc", 3), 0);
    EXPECT_STREQ(rt_var_getdata(&d), "abc");
    EXPECT_EQ(rt_var_setnull(&d, 1), 0);
    EXPECT_EQ(rt_var_isnull(&d), 1);
    EXPECT_EQ(rt_var_getdata(&d), nullptr);
    EXPECT_EQ(rt_sqlca()->sqlcode, 0);
    // Storing data clears the null flag set above, with no setnull call in between.
    ASSERT_EQ(rt_var_setdata(&d, "de", 2), 0);
    EXPECT_EQ(rt_var_isnull(&d), 0);
    EXPECT_EQ(rt_var_getlen(&d), 2);
    /* The runtime calls leave the sqlca alone. */
    rt_set_error(-999);
    // The -999 placed in the sqlca beforehand must survive, which shows that success does not
    // reset the code either.
    EXPECT_EQ(rt_var_free_data(&d), 0);
    EXPECT_EQ(d->buffer, nullptr);
    EXPECT_EQ(rt_sqlca()->sqlcode, -999);
    var_desc_t *none = nullptr;
    EXPECT_EQ(rt_var_free_data(&none), RT_E_VAR_BAD_ARG);
    EXPECT_EQ(rt_var_free(&d), 0);
    EXPECT_EQ(d, nullptr);
    // Freeing a null descriptor succeeds, unlike rt_var_free_data, which returns RT_E_VAR_BAD_ARG
    // for one.
    EXPECT_EQ(rt_var_free(&d), 0);
}

/* rt_var_free frees whatever the descriptor holds, as it promises. */
TEST_F(VarDesc, FreeTakesAProgramBufferToo)
{
    var_desc_t *d = nullptr;
    ASSERT_EQ(rt_var_flag(&d, 0), 0);
    // Heap memory, because this test leaves the buffer attached and rt_var_free will free it;
    // release() detaches the fixture's array for the same reason.
    d->buffer = static_cast<char *>(malloc(8));
    d->capacity = 8;
    EXPECT_EQ(rt_var_free(&d), 0); /* ASan reports a leak otherwise */
    EXPECT_EQ(d, nullptr);
}

} // namespace
