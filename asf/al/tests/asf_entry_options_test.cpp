/*
** The chosen entry's options as the lower layers read them through an
** association: the options of the deep copy the association holds, and
** nothing for an association without one or a handle that names none.
*/
#include <gtest/gtest.h>

#include <cstring>

#include "asf/al/tests/al_test_util.h"
#include "asf/ns/ns_server.h"

using namespace altest;

namespace {

class AsfEntryOptions : public Layer {};

TEST_F(AsfEntryOptions, OptionsOfTheChosenEntryOnly)
{
    asf_assoc *a = make(ASF_KIND_CLIENT);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(asf_assoc_entry_options(a), nullptr) << "no entry chosen yet";
    EXPECT_EQ(asf_assoc_entry_options(nullptr), nullptr);

    /* The entry a connect keeps: a copy of a resolved entry, parsed options
    ** with an owned text. */
    SqlhostsEntry src;
    memset(&src, 0, sizeof src);
    strcpy(src.prototype, "soctcp");
    strcpy(src.options, "b=4096,k=0,csm=(A,B)");
    ServerEntry e;
    memset(&e, 0, sizeof e);
    ASSERT_EQ(sqlhosts_options_parse(&src, &e.options), 0);
    e.server = asf_strdup(nullptr, "srv");
    a->body->entry = asf_server_entry_copy(nullptr, &e);
    asf_server_entry_free(nullptr, &e, 0);
    ASSERT_NE(a->body->entry, nullptr);

    EntryOptions *o = asf_assoc_entry_options(a);
    ASSERT_EQ(o, &a->body->entry->options);
    EXPECT_EQ(o->buffer_size, 4096);
    EXPECT_EQ(o->link_flags & 1u, 0u);
    EXPECT_STREQ(o->csm, "A,B");

    /* A handle kept after its association is gone names nothing (under
    ** AddressSanitizer a read through it would fail the test). */
    asf_server_entry_free(nullptr, a->body->entry, 1);
    a->body->entry = nullptr;
    EXPECT_EQ(asf_assoc_entry_options(a), nullptr);
    ASSERT_EQ(asf_assoc_destroy(a), 0);
    EXPECT_EQ(asf_assoc_entry_options(a), nullptr);
}

} // namespace
