/*
** Column image sizes as the row walkers step by them, and the element
** sizes of host variable arrays, as one table each.
*/
#include <gtest/gtest.h>

#include "sqlclient/stmt/rt_rowsize.h"

namespace
{

struct SizeCase {
    int32_t type;
    int32_t length;
    int32_t expect;
};

TEST(RowSize, StoredLengthOfEveryImageKind)
{
    const SizeCase cases[] = {
        {0, 20, 20},            /* CHAR(20) */
        {15, 7, 7},             /* NCHAR(7) */
        {0x100 | 0, 5, 5},      /* NOT NULL flag above the type is ignored */
        {13, 255, 256},         /* VARCHAR(255): length byte + 255 */
        {13, (10 << 8) | 40, 41}, /* VARCHAR(40,10): minimum in the high byte */
        {16, 3, 4},
        {1, 0, 2},
        {2, 0, 4}, {6, 0, 4}, {7, 0, 4},
        {17, 0, 10}, {18, 0, 10},
        {52, 0, 8}, {53, 0, 8},
        {4, 0, 4}, {3, 0, 8},
        {5, (10 << 8) | 2, 6},  /* DECIMAL(10,2) */
        {5, (10 << 8) | 3, 7},  /* odd scale adds one */
        {8, (16 << 8) | 2, 9},
        {10, (14 << 8) | 10, 8}, /* DATETIME YEAR TO SECOND */
        {14, (5 << 8) | (2 << 4) | 4, 4},
        {11, 0, 56}, {12, 0, 56},
        /* Images with their own length header: nothing until it is read. */
        {19, 0, 0}, {20, 100, 0}, {21, 0, 0}, {22, 0, 0}, {23, 0, 0},
        {40, 30, 0}, {41, 8, 0}, {43, 2048, 0}, {45, 1, 0},
        /* No image at all. */
        {9, 0, 0}, {99, 4, 0}, {0, -3, 0},
    };
    for (const SizeCase &c : cases)
        EXPECT_EQ(rt_stored_length(c.type, c.length), c.expect) << "type " << c.type << " length " << c.length;
}

TEST(RowSize, HostVariableElementSizes)
{
    const SizeCase cases[] = {
        /* Character types: the declared length itself. */
        {0, 21, 21}, {13, 256, 256}, {15, 9, 9}, {16, 12, 12},
        {100, 11, 11}, {109, 33, 33}, {114, 41, 41}, {116, 260, 260},
        {100, 0, 0},            /* no length: no element size */
        /* Everything else: the size of the variable in memory. */
        {101, 0, 2}, {102, 0, 4}, {103, 0, 8}, {104, 0, 4}, {105, 0, 8},
        {107, 0, 22}, {110, 0, 4}, {111, 0, 22}, {112, 0, 24}, {115, 0, 24},
        {113, 0, 112},          /* a locator */
        {117, 0, 12}, {118, 0, 120}, {123, 0, 120}, {122, 0, 1}, {125, 0, 8},
        {1, 0, 2}, {2, 0, 4}, {5, (10 << 8) | 2, 22},
        {11, 0, 112}, {12, 0, 112},
        {108, 10, 10}, {119, 50, 50},
    };
    for (const SizeCase &c : cases)
        EXPECT_EQ(rt_host_var_size(c.type, c.length), c.expect) << "type " << c.type << " length " << c.length;
}

} // namespace
