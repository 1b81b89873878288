/*
** The CSM configuration file: real files in a temp dir, read by
** csm_config_load, as a table of lines and the codes (or definitions) they
** give; the side value of library strings; the support pieces (error
** texts, cursors, frames).
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asf/csm/csm.h"
#include "testsupport/trv_test.h"

namespace {

// Holds the outcome of one load and frees the configuration when it leaves scope, also when an
// ASSERT ends the test early.
struct Loaded {
    CsmConfig *cfg = nullptr;
    CsmErrorBlock eb{};
    int32_t rc = 0;
    ~Loaded()
    {
        // A separate block takes any error from the freeing. After a failed load cfg is null, and
        // the call is made all the same.
        CsmErrorBlock s;
        csm_config_free(&cfg, &s);
    }
};

// Pass a fresh Loaded: a configuration already held in it would be overwritten without being
// freed.
void load(trvtest::TempDir &dir, const std::string &text, Loaded &out)
{
    std::string path = dir.file("concsm.cfg");
    trvtest::write_file(path, text);
    out.rc = csm_config_load(&out.cfg, path.c_str(), &out.eb);
}

std::vector<std::string> names(const CsmList &l)
{
    std::vector<std::string> v;
    // List order is kept, so comparing the result also checks the order of the definitions.
    for (CsmListNode *n = l.first; n != nullptr; n = n->next) v.push_back(((CsmDefinition *)n->data)->name);
    return v;
}

TEST(CsmConfig, LinesAndTheirCodes)
{
    std::string n40(40, 'N');
    // The two names agree in their first 31 characters and differ only after that, so they become
    // the same name once cut.
    std::string clash1 = std::string(31, 'K') + "aaaa", clash2 = std::string(31, 'K') + "bbbb";
    // For code 0 the definition names are compared, otherwise the code and message. In the length
    // cases the text before the x's is 9 characters: 9 + 1014 = 1023 still loads, 9 + 1015 = 1024
    // is a syntax error. The line end is not counted.
    struct Case {
        const char *what;
        std::string text;
        int32_t code;          /* 0: loads */
        std::vector<std::string> defs;
        const char *msg;
    } cases[] = {
        {"comments and blanks only", "# one\n\n   \n\t# two\r\n", 0, {}, ""},
        {"group with bodies", "G A(\"/a.so\"),B(\"/b.so\")\n", 0, {"G", "A", "B"}, ""},
        {"defined again later", "A(\"/a.so\")\nA(\"/b.so\")\n", CSM_E_REDEFINED, {}, ""},
        {"lone new name", "AB\n", CSM_E_NODEF, {}, ""},
        {"new name then comma", "AB, C(\"/c.so\")\n", CSM_E_NODEF, {}, ""},
        {"group listing itself", "G G\n", CSM_E_SELFGROUP, {}, "G"},
        {"empty body", "A()\n", CSM_E_NOBUILTIN, {}, ""},
        {"empty first item", "A(,\"g\")\n", CSM_E_NOBUILTIN, {}, ""},
        {"fourth item", "A(\"/a\",\"g\",\"c\",)\n", CSM_E_SYNTAX, {}, ""},
        {"two strings in one item", "A(\"/a\" \"g\")\n", CSM_E_SYNTAX, {}, ""},
        {"name in a body", "A(x)\n", CSM_E_SYNTAX, {}, ""},
        {"missing )", "A(\"/a\"\n", CSM_E_SYNTAX, {}, ""},
        {"a string first", "\"x\"\n", CSM_E_SYNTAX, {}, ""},
        {"a bad character", "A(\"/a\") $\n", CSM_E_SYNTAX, {}, ""},
        {"')' after a body", "A(\"/a\"))\n", CSM_E_SYNTAX, {}, ""},
        {"',' after a body", "A(\"/a\"),B(\"/b\")\n", 0, {"A", "B"}, ""},
        {"40-character name", n40 + "(\"/a\")\n", 0, {std::string(31, 'N')}, ""},
        {"names clashing after 31", clash1 + "(\"/a\")\n" + clash2 + "(\"/b\")\n", CSM_E_REDEFINED, {}, ""},
        {"case ignored", "abc(\"/a\")\nABC(\"/b\")\n", CSM_E_REDEFINED, {}, ""},
        {"comment after a definition", "A(\"/a\") # the module\n", 0, {"A"}, ""},
        {"1023-character line", "A(\"/a\") #" + std::string(1014, 'x') + "\n", 0, {"A"}, ""},
        {"1024-character line", "A(\"/a\") #" + std::string(1015, 'x') + "\n", CSM_E_SYNTAX, {}, ""},
        {"long line without line end", "A(\"" + std::string(1100, 'p') + "\")", CSM_E_SYNTAX, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Directory and result are made anew for each case, so a file or configuration cannot
        // carry over to the next.
        trvtest::TempDir dir;
        Loaded l;
        load(dir, c.text, l);
        if (c.code == 0) {
            ASSERT_EQ(l.rc, 0) << l.eb.code << " " << l.eb.msg;
            // Fatal, because the next check reads through cfg.
            ASSERT_NE(l.cfg, nullptr);
            EXPECT_EQ(names(l.cfg->defs), c.defs);
        } else {
            EXPECT_EQ(l.rc, -1);
            EXPECT_EQ(l.eb.code, c.code);
            EXPECT_STREQ(l.eb.msg, c.msg);
            EXPECT_EQ(l.cfg, nullptr) << "nothing installed";
        }
    }
}

TEST(CsmConfig, DefinitionsKeepTheirPartsAndMembers)
{
    trvtest::TempDir dir;
    Loaded l;
    // The first line defines G together with its members A and B; H only lists names defined
    // earlier. B names a library for each side, S only one for the server.
    load(dir, "G A(\"/a.so\", \"glob\", \"conn\"),B(\"client=c:\\m.dll,server=d:\\s.dll\")\n"
              "S(\"server=d:\\s.dll\")\nH A, S\n",
         l);
    ASSERT_EQ(l.rc, 0) << l.eb.code;
    // Lower case on purpose: the lookup finds G regardless of case.
    CsmDefinition *g = csm_config_find(l.cfg, "g");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(names(g->members), (std::vector<std::string>{"A", "B"}));
    CsmDefinition *a = csm_config_find(l.cfg, "A");
    EXPECT_STREQ(a->library, "/a.so");
    EXPECT_STREQ(a->global_options, "glob");
    EXPECT_STREQ(a->conn_options, "conn");
    // Only the client part is kept, so S, which has none, ends up with an empty library instead of
    // failing the load.
    EXPECT_STREQ(csm_config_find(l.cfg, "B")->library, "c:\\m.dll");
    EXPECT_STREQ(csm_config_find(l.cfg, "S")->library, "");
    EXPECT_EQ(names(csm_config_find(l.cfg, "H")->members), (std::vector<std::string>{"A", "S"}));

    /* A library of this side that is empty fails at its first use. */
    const char *text = "S";
    CsmChain *chain = nullptr;
    CsmErrorBlock eb{};
    EXPECT_EQ(csm_chain_new(&chain, l.cfg, nullptr, &text, 0, &eb), -1);
    EXPECT_EQ(eb.code, CSM_E_LOAD);
    // Called after the failure too, with whatever csm_chain_new left in chain.
    csm_chain_free(chain);
}

TEST(CsmConfig, MissingFileAndUndefinedName)
{
    trvtest::TempDir dir;
    CsmConfig *cfg = nullptr;
    CsmErrorBlock eb{};
    // The file is never created, so the open itself fails and the message is the path.
    std::string path = dir.file("none.cfg");
    EXPECT_EQ(csm_config_load(&cfg, path.c_str(), &eb), -1);
    EXPECT_EQ(eb.code, CSM_E_OPEN);
    EXPECT_EQ(eb.msg, path);

    Loaded l;
    // A file with nothing but a comment loads, giving a configuration without definitions in which
    // any name is undefined.
    load(dir, "# nothing\n", l);
    ASSERT_EQ(l.rc, 0);
    const char *text = "ZIP";
    CsmChain *chain = nullptr;
    EXPECT_EQ(csm_chain_new(&chain, l.cfg, nullptr, &text, 0, &eb), -1);
    EXPECT_EQ(eb.code, CSM_E_UNDEFINED);
    EXPECT_STREQ(eb.msg, "ZIP");
    csm_chain_free(chain);
}

TEST(CsmConfig, SideValues)
{
    // A string without keywords is taken whole. The keyword is matched without regard to case and
    // blanks before '=' are skipped, but blanks after it belong to the value: "CLIENT = /x y.so"
    // gives " /x y.so". A longer word such as clientx does not match.
    struct {
        const char *in, *out;
    } cases[] = {
        {"/lib/m.so", "/lib/m.so"},
        {"client=c:\\m.dll,server=d:\\s.dll", "c:\\m.dll"},
        {"server=d:\\s.dll,CLIENT = /x y.so", " /x y.so"},
        {"server=d:\\s.dll", ""},
        {"clientx,client=/ok", "/ok"},
    };
    for (auto &c : cases) {
        char out[CSM_STRING_MAX + 1];
        EXPECT_EQ(csm_side_value(c.in, out), 0);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char kw[16];
    csm_side_keyword(kw);
    EXPECT_STREQ(kw, "farnholt");
}

TEST(CsmSupport, ErrorTexts)
{
    CsmErrorBlock eb{};
    // A value no setter writes, so a stray change to result would show.
    eb.result = 7;
    // The L suffix matters: the setter reads a long from its variable arguments, and a plain 4
    // would be passed as an int.
    csm_error_set(&eb, CSM_E_VERSION, 4L, "V4");
    EXPECT_STREQ(eb.msg, "4: V4");
    EXPECT_EQ(eb.result, 7) << "result untouched";
    csm_error_set(&eb, 0);
    EXPECT_EQ(eb.code, CSM_E_ZERO);
    EXPECT_STREQ(eb.msg, "0");
    csm_error_set(&eb, CSM_E_STATE, "M", 9L);
    EXPECT_STREQ(eb.msg, "M : 9");
    csm_error_set(&eb, CSM_E_PARSER, -3L);
    EXPECT_STREQ(eb.msg, "-3");
    csm_error_set(&eb, CSM_E_OPEN, "/p");
    EXPECT_STREQ(eb.msg, "/p");
    csm_error_set(&eb, CSM_E_ENDED);
    EXPECT_STREQ(eb.msg, "");
    /* A module's text is taken within its 256 bytes, terminated or not. */
    CsmStatus st;
    // Fills the whole structure, so msg has no terminator anywhere. The two numbers are set
    // afterwards, as they were overwritten as well.
    memset(&st, 'x', sizeof st);
    st.code = -4711;
    st.oserr = 5;
    csm_error_from_status(&eb, &st);
    // -4711 lies outside -5013 to -5001, so the general code is stored and the module's own is
    // kept beside it; -5003 further down lies inside and passes unchanged.
    EXPECT_EQ(eb.code, CSM_MOD_ERROR);
    EXPECT_EQ(eb.module_code, -4711);
    EXPECT_EQ(strlen(eb.msg), 255u);
    st.code = -5003;
    csm_error_from_status(&eb, &st);
    EXPECT_EQ(eb.code, -5003);
}

TEST(CsmSupport, CursorReversalAndFrames)
{
    CsmList l;
    csm_list_init(&l);
    // The elements live in this array, not on the heap, so each removal below has to leave the
    // data unfreed.
    int v[4] = {1, 2, 3, 4};
    for (int &x : v) ASSERT_EQ(csm_list_append(&l, &x), 0);
    CsmCursor c;
    csm_cursor_init(&c, &l, 1);
    EXPECT_EQ(*(int *)csm_cursor_next(&c), 1);
    EXPECT_EQ(*(int *)csm_cursor_next(&c), 2);
    // The cursor stays on 2 and only its direction changes, which is why the next step gives 1 and
    // the one after that runs off the list.
    csm_cursor_reverse(&c);
    EXPECT_EQ(*(int *)csm_cursor_next(&c), 1) << "the neighbour on the other side";
    EXPECT_EQ(csm_cursor_next(&c), nullptr);
    // A cursor past the end does not come back by itself; it has to be set up again, here from the
    // last element.
    csm_cursor_init(&c, &l, 2);
    EXPECT_EQ(*(int *)csm_cursor_next(&c), 4);
    // The remainder serves as the compare result, and 0 counts as a match: 2 and 4 are removed, 1
    // and 3 stay. The list is returned because it is not empty.
    EXPECT_EQ(csm_list_remove(&l, [](const void *e, const void *) { return *(const int *)e % 2; }, nullptr,
                              CSM_KEEP, 0),
              &l);
    EXPECT_EQ(csm_list_count(&l), 2);
    // A null compare removes the remaining two, and the null result reports the empty list.
    EXPECT_EQ(csm_list_remove(&l, nullptr, nullptr, CSM_KEEP, 0), nullptr);

    CsmInstance *inst = csm_instance_new(nullptr, nullptr, CSM_KIND_HEAD);
    ASSERT_NE(inst, nullptr);
    // Remembered so that the check below can tell the original bottom frame from a replacement.
    CsmFrame *bottom = csm_top(inst);
    CsmErrorBlock eb{};
    ASSERT_EQ(csm_frame_push(inst, &eb), 0);
    EXPECT_EQ(inst->depth, 2);
    csm_frame_pop(inst);
    // One pop more than there were pushes: at depth 1 it does nothing.
    csm_frame_pop(inst);
    EXPECT_EQ(inst->depth, 1);
    EXPECT_EQ(csm_top(inst), bottom) << "the bottom frame stays";

    CsmStack *s = csm_stack_new();
    EXPECT_EQ(csm_stack_push(s, v), 1);
    // The refusal frees nothing, so the stack can still be popped on the next line.
    EXPECT_EQ(csm_stack_free(s), -1) << "not while it holds something";
    EXPECT_EQ(csm_stack_pop(s), v);
    EXPECT_EQ(csm_stack_push(nullptr, v), -2);
    EXPECT_EQ(csm_stack_free(s), 0);
    csm_instance_free(inst);
}

} // namespace
