/* Tests of sqlhosts entries: the nettype split and the entry check, the
** field reader and the inline line, and the options language. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "asf/ns/ns_sqlhosts.h"
#include "testsupport/trv_test.h"

namespace {

// Builds an entry the way these tests need it: zeroed, filled field by field, then split, so
// family and prototype come from nettype and are not passed in. snprintf cuts a text that is too
// wide without a word, so a test of widths has to go through sqlhosts_parse_inline or keep its
// options within 512 characters.
SqlhostsEntry make_entry(const char *nettype, const char *options, const char *host = "h",
                         const char *service = "1526", const char *server = "srv")
{
    SqlhostsEntry e;
    // The zeroing matters for a nettype that is not split: "soctcp" must leave family and
    // prototype as empty texts, not as stack garbage.
    memset(&e, 0, sizeof e);
    snprintf(e.server, sizeof e.server, "%s", server);
    snprintf(e.nettype, sizeof e.nettype, "%s", nettype);
    snprintf(e.host, sizeof e.host, "%s", host);
    snprintf(e.service, sizeof e.service, "%s", service);
    snprintf(e.options, sizeof e.options, "%s", options);
    sqlhosts_nettype_split(&e);
    return e;
}

// Lets a pointer that may be null be compared as a string. Building std::string from null is
// undefined, so a missing text turns into "(null)" and shows as a plain mismatch.
std::string s(const char *p) { return p != nullptr ? p : "(null)"; }

} // namespace

TEST(SqlhostsEntry, NettypeSplitAndCheck)
{
    // The last six characters become the prototype and what stands before them the family:
    // "rawsoctcp" gives "raw" and "soctcp". Of a longer name the last 14 characters count, so
    // "abcdefghijsoctcp" loses "ab" and leaves "cdefghij" as family.
    struct Case {
        const char *nettype, *host, *service, *family, *proto;
        int32_t check;
    } cases[] = {
        {"trsoctcp", "h", "1526", "tr", "soctcp", 0},
        {"soctcp", "h", "1526", "", "", -1},          /* 6 characters: nothing split */
        {"abcdefghijsoctcp", "h", "1", "cdefghij", "soctcp", -1}, /* 16: last 14 used */
        {"xxsoctcp", "h", "1526", "xx", "soctcp", -1}, /* unknown family */
        {"xxsoctcp", "-", "1526", "xx", "soctcp", 0},  /* "-" host passes anyway */
        {"kyipcpip", "h", "-", "ky", "ipcpip", 0},
        {"rawsoctcp", "h", "1", "raw", "soctcp", 0},
        {"trsoctcp", "", "1526", "tr", "soctcp", -1},
    };
    for (const Case &c : cases) {
        SqlhostsEntry e = make_entry(c.nettype, "", c.host, c.service);
        EXPECT_STREQ(e.family, c.family) << c.nettype;
        EXPECT_STREQ(e.prototype, c.proto) << c.nettype;
        // The check weighs fields against each other: the unknown family "xx" fails with host "h"
        // but passes with "-", and a good family still fails when the host is empty.
        EXPECT_EQ(sqlhosts_entry_check(&e), c.check) << c.nettype << " " << c.host;
    }
    SqlhostsEntry e = make_entry("trsoctcp", "");
    // This entry has the same values as the first table row, which passes, so the failure can only
    // come from the emptied server name.
    e.server[0] = '\0';
    EXPECT_EQ(sqlhosts_entry_check(&e), -1) << "no server name";
}

TEST(SqlhostsEntry, FieldReader)
{
    // Blanks in front, a bar between and blanks behind cover the ways a field can start and end.
    // The reader moves p forward, and each call goes on where the last one stopped.
    const char *line = "  ab|cdef  \t";
    const char *p = line;
    // Three characters and the terminating NUL: the maximum of 3 passed below does not count the
    // NUL.
    char out[4];
    EXPECT_EQ(sqlhosts_next_field(&p, out, 3), 2);
    EXPECT_STREQ(out, "ab");
    // The pointer rests on the separator and not behind it; the next call skips it.
    EXPECT_EQ(*p, '|');
    // A caller can tell a cut field by a result above its maximum: 4 is returned for "cdef" while
    // only "cde" is stored. The pointer still moves past the whole field.
    EXPECT_EQ(sqlhosts_next_field(&p, out, 3), 4) << "whole length beyond the maximum";
    EXPECT_STREQ(out, "cde");
    // Blanks alone make no field. The result is -1, not 0, and the output is emptied so that no
    // earlier field is left in it.
    EXPECT_EQ(sqlhosts_next_field(&p, out, 3), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(*p, '\0');
}

TEST(SqlhostsEntry, InlineLine)
{
    // The text must be a writable array, because a successful parse writes a NUL over the first
    // bar.
    char text[] = "srv1 trsoctcp host1 1526 b=512,k=0|rest";
    SqlhostsEntry e;
    memset(&e, 0, sizeof e);
    ASSERT_EQ(sqlhosts_parse_inline(text, &e), 0);
    EXPECT_STREQ(e.server, "srv1");
    EXPECT_STREQ(e.nettype, "trsoctcp");
    EXPECT_STREQ(e.family, "tr");
    EXPECT_STREQ(e.host, "host1");
    EXPECT_STREQ(e.service, "1526");
    // The options keep "|rest" although the caller's text ends before it: the bar belongs to the
    // options here, and the cut touches only the text passed in.
    EXPECT_STREQ(e.options, "b=512,k=0|rest");
    EXPECT_STREQ(text, "srv1 trsoctcp host1 1526 b=512,k=0") << "cut at the first '|'";

    // With bars between the fields the first one follows the server name, so the same cut leaves
    // just "srv2" in the text while the entry still gets its four fields.
    char bars[] = "srv2|trsoctcp|h|1";
    ASSERT_EQ(sqlhosts_parse_inline(bars, &e), 0);
    EXPECT_STREQ(e.service, "1");
    // The entry is used again without clearing, so this also shows that options of the previous
    // line do not survive a line that has none.
    EXPECT_STREQ(e.options, "");
    EXPECT_STREQ(bars, "srv2");

    EXPECT_EQ(sqlhosts_parse_inline(nullptr, &e), -1);

    /* A field over its width fails the line; nothing is cut. */
    struct Over {
        // Each row makes one field a single character too wide, in the order server, nettype,
        // host, service, options. The widths are 128, 16, 256, 128 and 512.
        std::string line;
    } over[] = {
        {std::string(129, 's') + " trsoctcp h 1"},
        {"s " + std::string(17, 'n') + " h 1"},
        {"s trsoctcp " + std::string(257, 'h') + " 1"},
        {"s trsoctcp h " + std::string(129, '1')},
        {"s trsoctcp h 1 " + std::string(513, 'o')},
    };
    for (const Over &o : over) {
        // The parse works on a copy so that the original stays at hand for the comparison that
        // shows a refused line was not cut.
        std::string copy = o.line;
        EXPECT_EQ(sqlhosts_parse_inline(copy.data(), &e), NS_ERR_BAD_LINE) << o.line.size();
        // A refused line must not leave a half-filled entry that looks usable. The entry held
        // "srv2" before the first row, so the empty name comes from the parser.
        EXPECT_STREQ(e.server, "");
        EXPECT_EQ(copy, o.line) << "text left as it was";
    }
    // All five fields at full width together: 128 + 16 + 256 + 128 + 512 and four blanks make 1044
    // characters. It shows that the limits hold per field and that no smaller limit on the whole
    // line gets in the way.
    std::string fits = std::string(128, 's') + " " + std::string(16, 'n') + " " + std::string(256, 'h') +
                       " " + std::string(128, '1') + " " + std::string(512, 'o');
    EXPECT_EQ(sqlhosts_parse_inline(fits.data(), &e), 0);
}

TEST(SqlhostsOptions, Tokens)
{
    // Room for four pairs, matching the 4 passed below. The tokenizer fills the two arrays side by
    // side, key i with value i.
    char *k[4], *v[4];
    // Commas and blanks separate items, but not inside brackets, and brackets nest: "(A(B,C)D)x"
    // ends at the comma after x. A '#' ends the text even without a blank before it. Only the
    // first '=' divides an item, so "a=x=y" has the value "x=y". An item without a value makes the
    // whole text fail with -1, while separators alone give 0.
    struct Case {
        const char *text;
        int32_t n;
        const char *k0, *v0, *k1, *v1;
    } cases[] = {
        {"a=1, b=2", 2, "a", "1", "b", "2"},
        {"csm=(A,B x) b=2", 2, "csm", "(A,B x)", "b", "2"},
        {"csm=(A(B,C)D)x,b=1", 2, "csm", "(A(B,C)D)x", "b", "1"},
        {"k=1 # comment s=0", 1, "k", "1", nullptr, nullptr},
        {"k=1#s=0", 1, "k", "1", nullptr, nullptr},
        {"csm=(open b=1", 1, "csm", "(open b=1", nullptr, nullptr}, /* unclosed bracket */
        {"  ,, ", 0, nullptr, nullptr, nullptr, nullptr},
        {"a=1 b", -1, nullptr, nullptr, nullptr, nullptr},
        {"a=", -1, nullptr, nullptr, nullptr, nullptr},
        {"a=x=y", 1, "a", "x=y", nullptr, nullptr},
        {"a=1 b=2 c=3 d=4 e=5", 4, "a", "1", "b", "2"}, /* the fifth item is ignored */
    };
    for (const Case &c : cases) {
        // A writable copy, kept until the comparisons are over, since the tokenizer takes a
        // non-const text and hands back pointers.
        std::string t = c.text;
        int32_t n = sqlhosts_options_tokens(4, k, v, t.data());
        EXPECT_EQ(n, c.n) << c.text;
        // The count is tested first because entries of k and v beyond it are not set, and on -1
        // none of them may be read.
        if (n >= 1 && c.k0 != nullptr) {
            EXPECT_STREQ(k[0], c.k0) << c.text;
            EXPECT_STREQ(v[0], c.v0) << c.text;
        }
        if (n >= 2 && c.k1 != nullptr) {
            EXPECT_STREQ(k[1], c.k1) << c.text;
            EXPECT_STREQ(v[1], c.v1) << c.text;
        }
    }
}

TEST(SqlhostsOptions, CheckedInteger)
{
    // Digits only, without sign or blank, and at most ten of them: "0000000001" is 1. The value is
    // held to the 32-bit range, so 2147483647 passes and 2147483648 does not. As no negative
    // number is accepted, -1 is free to mean an error.
    struct Case {
        const char *text;
        int32_t v;
    } cases[] = {{"0", 0}, {"140", 140}, {"2147483647", 2147483647}, {"2147483648", -1},
                 {"0000000001", 1}, {"12345678901", -1}, {"", -1}, {"-1", -1}, {"1a", -1},
                 {" 1", -1}};
    for (const Case &c : cases) EXPECT_EQ(sqlhosts_option_int(c.text), c.v) << c.text;
}

/* One table from (nettype, options, session mux set) to the result and the
** fields it sets. */
TEST(SqlhostsOptions, Parse)
{
    // Works as a marker because no row expects -1 in any of these fields.
    const int D = -1; /* not looked at */
    // Rows are filled by position, so a new member has to go at the end or every row shifts. Error
    // rows stop after rc and take the defaults below.
    struct Case {
        const char *nettype;
        std::string options;
        bool mux;
        int32_t rc;
        int security = D, flags2 = D, link = D, bufsize = D, multiplex = D, random = D, ivalue = D,
            pam = D;
        // These texts have no "not looked at" value: a successful row compares all of them, so a
        // null csm means that the parser must leave csm null.
        const char *csm = nullptr, *pam_serv = nullptr, *group = "", *alt = "", *a = "";
    };
    // Texts at their width and one over. They are declared before the table because some rows keep
    // c_str() pointers into them.
    std::string g128(128, 'g'), g129(129, 'g'), a255(255, 'a'), a256(256, 'a');
    // Repeated keys differ: a second csm is an error, while of two pam_serv or pamauth items the
    // first is kept. PAM needs s=4, pam_serv and pamauth together, and any one missing refuses the
    // entry. Unknown keys and an empty key pass without effect, but an item without a value fails.
    Case cases[] = {
        /* presets */
        {"trsoctcp", "", false, 0, 3, 1, 1, 0, 0, 0, 0, 0, nullptr, nullptr, "", "", ""},
        /* b */
        {"trsoctcp", "b=100", false, 0, 3, 1, 1, 140, 0, 0, 0, 0, nullptr, nullptr, "", "", ""},
        {"trsoctcp", "b=4096", false, 0, D, D, D, 4096, D, D, D, D, nullptr, nullptr, "", "", ""},
        {"trsoctcp", "b=32768", false, 0, D, D, D, 32768, D, D, D, D, nullptr, nullptr, "", "", ""},
        {"trsoctcp", "b=0", false, NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "b=32769", false, NS_ERR_BAD_OPTIONS},
        {"kyipcpip", "b=lots", false, 0, D, D, D, 0, D, D, D, D, nullptr, nullptr, "", "", ""},
        /* k, r, s, i, c, m, l */
        {"trsoctcp", "k=2", false, NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "r=2", false, NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "s=5", false, NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "i=-1", false, NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "c=2", false, NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "m=x", false, NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "k=0,r=0,l=0", false, 0, 3, 0, 2, D, D, D, D, D, nullptr, nullptr, "", "", ""},
        {"trsoctcp", "l=3", false, 0, D, D, 5, D, D, D, D, D, nullptr, nullptr, "", "", ""},
        {"trsoctcp", "l=9", false, 0, D, D, 1, D, D, D, D, D, nullptr, nullptr, "", "", ""},
        {"trsoctcp", "l=x", false, 0, D, D, 1, D, D, D, D, D, nullptr, nullptr, "", "", ""},
        {"trsoctcp", "m=1", false, 0, D, D, D, D, 0, D, D, D, nullptr, nullptr, "", "", ""},
        {"trsoctcp", "m=257", true, 0, D, D, D, D, 1, D, D, D, nullptr, nullptr, "", "", ""},
        {"trsoctcp", "c=1,i=42", false, 0, D, D, D, D, D, 1, 42, D, nullptr, nullptr, "", "", ""},
        {"trsoctcp", "s=0", false, 0, 0, D, D, D, D, D, D, D, nullptr, nullptr, "", "", ""},
        {"trsoctcp", "s=1", false, 0, 1, D, D, D, D, D, D, D, nullptr, nullptr, "", "", ""},
        {"trsoctcp", "s=2", false, 0, 2, D, D, D, D, D, D, D, nullptr, nullptr, "", "", ""},
        {"trsoctcp", "s=7,s=6", false, 0, 8, D, D, D, D, D, D, D, nullptr, nullptr, "", "", ""},
        /* csm */
        {"trsoctcp", "csm=(A,B)", false, 0, 3, D, D, D, D, D, D, D, "A,B", nullptr, "", "", ""},
        {"trsoctcp", "csm=A,csm=B", false, NS_ERR_BAD_OPTIONS},
        {"trIPCSHM", "csm=A", false, NS_ERR_BAD_OPTIONS},
        {"tripcshm", "csm=A", false, NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "csm=GSSCSM", false, 0, 16, D, D, D, D, D, D, D, "GSSCSM", nullptr, "", "", ""},
        {"trsoctcp", "s=7,csm=X", false, NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "csm=GSSCSM,s=4", false, NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "csm=GSSCSM,s=4,pam_serv=(p),pamauth=password", false, 0, 20, D, D, D, D, D, D,
         1, "GSSCSM", "p", "", "", ""},
        /* PAM */
        {"trsoctcp", "pam_serv=p", false, NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "s=4,pam_serv=p", false, NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "s=4,pamauth=password", false, NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "s=4,pam_serv=p,pam_serv=q,pamauth=challenge,pamauth=password", false, 0, 7, D, D, D,
         D, D, D, 2, nullptr, "p", "", "", ""},
        {"trsoctcp", "s=4,pam_serv=p,pamauth=other", false, NS_ERR_BAD_OPTIONS},
        {"dripcnmp", "s=4,pam_serv=p,pamauth=challenge", false, NS_ERR_BAD_OPTIONS},
        /* texts and their widths: nothing is cut */
        {"trsoctcp", "g=" + g128 + ",e=alt", false, 0, D, D, D, D, D, D, D, D, nullptr, nullptr,
         g128.c_str(), "alt", ""},
        {"trsoctcp", "g=" + g129, false, NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "e=" + g129, false, NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "a=" + a255, false, 0, D, D, D, D, D, D, D, D, nullptr, nullptr, "", "", a255.c_str()},
        {"trsoctcp", "a=" + a256, false, NS_ERR_BAD_OPTIONS},
        /* keys that are ignored, comments, item count */
        {"trsoctcp", "d=1,f=x,q=y,t=9,Z=1,xyz=1,=3", false, 0, 3, 1, 1, 0, 0, 0, 0, 0, nullptr, nullptr, "",
         "", ""},
        {"trsoctcp", "k=0 # s=5", false, 0, D, D, 0, D, D, D, D, D, nullptr, nullptr, "", "", ""},
        {"trsoctcp", "k=0 s", false, NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "k=0 s=", false, NS_ERR_BAD_OPTIONS},
    };
    for (const Case &c : cases) {
        // Set anew for each row and put back at the end of the loop body, so a row with the
        // variable on cannot influence the next.
        trvtest::EnvVar mux("QRV_SESSION_MUX", c.mux ? "1" : nullptr);
        // The widest options here are "a=" and 256 characters, 258 in all, so make_entry does not
        // cut them and a refusal comes from the parser.
        SqlhostsEntry e = make_entry(c.nettype, c.options.c_str());
        EntryOptions o;
        // The fill pattern makes a field that the parser forgets to preset visible, where zeroes
        // would pass for the preset 0.
        memset(&o, 0x5a, sizeof o);
        // Pointers cannot keep the pattern: they would be wild addresses if the parser or the free
        // routine ever looked at them.
        o.csm = o.pam_serv = o.cfd = nullptr;
        int32_t rc = sqlhosts_options_parse(&e, &o);
        std::string what = std::string(c.nettype) + " " + c.options.substr(0, 40);
        EXPECT_EQ(rc, c.rc) << what;
        // After an error the caller has nothing to free, and the row leaves the loop without
        // calling entry_options_free. A text left behind by a failing parse would show here.
        if (rc != 0) {
            EXPECT_EQ(o.csm, nullptr) << what;
            EXPECT_EQ(o.pam_serv, nullptr) << what;
            EXPECT_EQ(o.cfd, nullptr) << what;
            continue;
        }
        // The preset is 3. GSSCSM alone gives 16, and with a complete PAM set it gives 20, which
        // is 16 + 4; PAM without it gives 7, which is 3 + 4.
        if (c.security != D) { EXPECT_EQ(o.security, c.security) << what; }
        if (c.flags2 != D) { EXPECT_EQ(o.flags2, c.flags2) << what; }
        // The value combines k and l. The preset k sets 1 and k=0 clears it, while l=0 adds 2 and
        // l=3 adds 4: "k=0,r=0,l=0" gives 2, "l=3" gives 1 + 4 = 5, and an unknown l adds nothing.
        if (c.link != D) { EXPECT_EQ((int)o.link_flags, c.link) << what; }
        // A small size is raised, not refused: b=100 becomes 140. The range ends at 32768, b=0 is
        // an error, and on "kyipcpip" a text that is no number passes as 0.
        if (c.bufsize != D) { EXPECT_EQ(o.buffer_size, c.bufsize) << what; }
        // The option needs the environment's consent: m=1 without the variable gives 0, m=257 with
        // it gives 1.
        if (c.multiplex != D) { EXPECT_EQ(o.multiplex, c.multiplex) << what; }
        if (c.random != D) { EXPECT_EQ(o.random_start, c.random) << what; }
        if (c.ivalue != D) { EXPECT_EQ(o.i_value, c.ivalue) << what; }
        // The password method gives 1. The row naming challenge first and password second gives 2,
        // so the first one stands.
        if (c.pam != D) { EXPECT_EQ(o.pam_mode, c.pam) << what; }
        // Brackets around a whole value are taken off: "(A,B)" arrives as "A,B" and "(p)" as "p".
        EXPECT_EQ(s(o.csm), s(c.csm)) << what;
        EXPECT_EQ(s(o.pam_serv), s(c.pam_serv)) << what;
        EXPECT_STREQ(o.group, c.group) << what;
        EXPECT_STREQ(o.alt_name, c.alt) << what;
        EXPECT_STREQ(o.a_text, c.a) << what;
        // The texts behind csm, pam_serv and cfd belong to o, so each successful row releases them
        // before o goes out of scope.
        entry_options_free(&o);
    }
}

/* A 33rd item is never read, even when it would be an error. */
TEST(SqlhostsOptions, ThirtyThirdItemIgnored)
{
    std::string text;
    // The key d has no effect but still counts as an item, so these 32 use up the whole allowance.
    for (int i = 0; i < 32; i++) text += "d=1,";
    // s=5 is refused when it is read, as the Parse table shows, so a result of 0 proves that the
    // parser stopped before it.
    text += "s=5";
    SqlhostsEntry e = make_entry("trsoctcp", text.c_str());
    EntryOptions o;
    EXPECT_EQ(sqlhosts_options_parse(&e, &o), 0);
    entry_options_free(&o);
}

/* cfd on an ipcstr entry must fit 70 characters once the installation
** directory is put in front of a relative value; sto, rto and cltbind. */
TEST(SqlhostsOptions, TextsAndCfd)
{
    trvtest::EnvVar dir("DIZUROZAVOR", "/opt/prod");
    // For an absolute path only the text itself counts: '/' with 68 characters and the NUL is 70,
    // with 69 it is 71 and fails. The last row shows that another prototype is not held to this
    // limit.
    struct Case {
        const char *nettype;
        std::string options;
        int32_t rc;
    } cases[] = {
        {"tripcstr", "cfd=" + std::string(59, 'c'), 0},   /* "/opt/prod/" + 59 + NUL = 70 */
        {"tripcstr", "cfd=" + std::string(60, 'c'), NS_ERR_BAD_OPTIONS},
        {"tripcstr", "cfd=/" + std::string(68, 'c'), 0},
        {"tripcstr", "cfd=/" + std::string(69, 'c'), NS_ERR_BAD_OPTIONS},
        {"trsoctcp", "cfd=" + std::string(200, 'c'), 0},
    };
    for (const Case &c : cases) {
        SqlhostsEntry e = make_entry(c.nettype, c.options.c_str());
        // Not filled beforehand, yet freed after failing rows too: the parser has to set the text
        // pointers even when it returns an error.
        EntryOptions o;
        EXPECT_EQ(sqlhosts_options_parse(&e, &o), c.rc) << c.options.size();
        entry_options_free(&o);
    }
    // The first of two cfd items is kept and loses its brackets. The text is 344 characters long,
    // so it fits the options field uncut.
    SqlhostsEntry e = make_entry("trsoctcp", ("cfd=(first),cfd=second,sto=12,rto=x,cltbind=" +
                                              std::string(300, 'b')).c_str());
    EntryOptions o;
    ASSERT_EQ(sqlhosts_options_parse(&e, &o), 0);
    EXPECT_EQ(s(o.cfd), "first");
    EXPECT_EQ(o.sto, 12);
    // A value that is no number counts as 0 here and does not fail the entry.
    EXPECT_EQ(o.rto, 0);
    // Unlike group and alt_name, which refuse a text that is too wide, this one is cut from 300
    // characters.
    EXPECT_EQ(std::string(o.cltbind), std::string(256, 'b')) << "the client bind address keeps 256";
    entry_options_free(&o);
}

/* The change check runs its program, started directly, on a changed file
** in directories whose names hold blanks, and not on an unchanged one. */
TEST(SqlhostsSync, RunsProgramOnChange)
{
    trvtest::TempDir tmp;
    std::string prod = tmp.path() + "/my prod";
    std::string out = tmp.path() + "/args";
    ASSERT_EQ(mkdir(prod.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((prod + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((prod + "/etc").c_str(), 0755), 0);
    trvtest::write_file(prod + "/etc/sqlhosts", "srv trsoctcp h 1526\n");
    std::string script = prod + "/bin/pellwick.exe";
    // The script writes each argument on a line of its own, so the test can see where one ends,
    // and leaves with 3, a code that is easy to tell from 0 and -1.
    trvtest::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + "'\nexit 3\n");
    // The program is started directly, so the file itself must be executable; being readable by a
    // shell is not enough.
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    trvtest::EnvVar dir("DIZUROZAVOR", prod.c_str());
    // Without this variable the check falls back to etc/sqlhosts under the installation directory,
    // the file written above.
    trvtest::EnvVar hosts("VIZURURISQLHOSTS", nullptr);

    // Zero stands for no time seen yet, so the first call must take the file as changed.
    int64_t seen = 0;
    // When the program runs, its exit code is the result, and the file's time comes back through
    // the pointer.
    EXPECT_EQ(sqlhosts_sync_check(&seen), 3);
    EXPECT_NE(seen, 0);
    std::string args = trvtest::read_file(out);
    EXPECT_EQ(args.substr(0, 8), "-source\n");
    // Had the path been split at its blank, "my" and "prod" would stand on two lines and this
    // search would fail.
    EXPECT_NE(args.find("my prod"), std::string::npos) << args;
    // Removed so that its absence after the second call proves that the program was not started
    // again.
    ASSERT_EQ(unlink(out.c_str()), 0);
    int64_t again = seen;
    EXPECT_EQ(sqlhosts_sync_check(&again), seen) << "unchanged: the time";
    EXPECT_FALSE(trvtest::file_exists(out)) << "the program is not run";

    // Hides the setting above until the end of the test. A named file that does not exist gives
    // -1, even with a time already seen.
    trvtest::EnvVar none("VIZURURISQLHOSTS", (tmp.path() + "/missing").c_str());
    EXPECT_EQ(sqlhosts_sync_check(&again), -1);
}
