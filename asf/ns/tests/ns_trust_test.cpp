/* Tests of the trusted-host check, the .netrc reader, the line reader and
** the sqlhosts text file reader, all over real files in a temp dir: each
** test has its own platform root, so hosts.equiv lies in its own
** <root>/windows/system32/drivers/etc. */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "asf/ns/ns_trust.h"
#include "oslib/os_net.h"
#include "testsupport/trv_test.h"

namespace {

using trvtest::EnvVar;
using trvtest::TempDir;

/* ---------------- line reader ---------------- */

std::vector<std::string> read_lines(const std::string &path, int32_t max, std::vector<int32_t> *lens)
{
    // Collects every line until the reader reports its end. The text may be cut to max while the
    // length in lens counts the whole line, which is why both are kept.
    std::vector<std::string> out;
    LineReader *r = asf_bfile_open(path.c_str(), "r", 1);
    EXPECT_NE(r, nullptr);
    // The function returns a value, so ASSERT cannot be used to leave it; the expectation records
    // the failure and this line stops the null reader from being used.
    if (r == nullptr) return out;
    // The maximum of lr_read_line leaves out the NUL, so even max 0 needs one byte.
    std::vector<char> buf((size_t)max + 1);
    int32_t n;
    // The guard ends the loop if the reader never reports its end, so such an error fails the test
    // and does not hang it. Its 10000 lies well above the 1500 lines of the largest file here.
    for (int guard = 0; guard < 10000 && (n = lr_read_line(r, buf.data(), max)) >= 0; guard++) {
        out.emplace_back(buf.data());
        if (lens != nullptr) lens->push_back(n);
    }
    /* Once ended, the reader stays at the end. */
    EXPECT_EQ(lr_read_line(r, buf.data(), max), -1);
    EXPECT_EQ(lr_close(r), 0);
    return out;
}

TEST(LineReader, Lines)
{
    // White space goes at the start of a line but stays at its end, so " two " gives "two " with
    // length 4. A cut line is read to its end: "abcdefghij" with maximum 4 stores "abcd", returns
    // 10, and the next call starts at "next". Byte 255 ends the data for good, though what stood
    // before it on its line, "tw", still counts as a line.
    struct Case {
        const char *name;
        std::string data;
        int32_t max;
        std::vector<std::string> lines;
        std::vector<int32_t> lens;
    } cases[] = {
        {"blank lines and leading white space vanish", "\n\n  one\n\t\v\f two \n\n", 20,
         {"one", "two "}, {3, 4}},
        {"carriage return stays", "a\r\nb", 20, {"a\r", "b"}, {2, 1}},
        {"long line cut, next read starts at the next line", "abcdefghij\nnext\n", 4,
         {"abcd", "next"}, {10, 4}},
        {"byte 255 ends the data", std::string("one\ntw\xffo\nthree\n"), 20, {"one", "tw"},
         {3, 2}},
        {"byte 255 first", std::string("\xff" "one\n"), 20, {}, {}},
        {"empty file", "", 20, {}, {}},
        {"maximum 0 stores nothing and counts all", "xyz\n", 0, {""}, {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        trvtest::write_file(dir.file("f"), c.data);
        std::vector<int32_t> lens;
        EXPECT_EQ(read_lines(dir.file("f"), c.max, &lens), c.lines);
        EXPECT_EQ(lens, c.lens);
    }
}

TEST(LineReader, LinesAcrossBufferRefills)
{
    TempDir dir;
    std::string data;
    std::vector<std::string> want;
    // The numbered lines grow from 5 to 8 characters, so together they make 12390 bytes and a
    // buffer can end in the middle of a line. A lost or doubled byte shows as a wrong number.
    for (int i = 0; i < 1500; i++) {
        want.push_back("line" + std::to_string(i));
        data += want.back() + "\n";
    }
    // Guards the test itself: if the buffer grows, the data might fit in one or two fills and the
    // refills would go untested.
    ASSERT_GT(data.size(), 2u * LR_BUFFER_SIZE);
    trvtest::write_file(dir.file("f"), data);
    EXPECT_EQ(read_lines(dir.file("f"), 64, nullptr), want);
}

TEST(LineReader, TokensAndRewind)
{
    TempDir dir;
    trvtest::write_file(dir.file("f"), " alpha\tbeta\n\ngammadelta ");
    LineReader *r = asf_bfile_open(dir.file("f").c_str(), "r", 1);
    ASSERT_NE(r, nullptr);
    // lr_read_token takes the size of the buffer with the NUL, unlike lr_read_line, whose maximum
    // leaves it out. Six bytes thus hold the five letters of "gamma".
    char tok[6];
    EXPECT_EQ(lr_read_token(r, tok, sizeof tok), 5);
    EXPECT_STREQ(tok, "alpha");
    EXPECT_EQ(lr_read_token(r, tok, sizeof tok), 4);
    EXPECT_STREQ(tok, "beta");
    EXPECT_EQ(lr_read_token(r, tok, sizeof tok), 10); /* counted whole, stored cut */
    EXPECT_STREQ(tok, "gamma");
    EXPECT_EQ(lr_read_token(r, tok, sizeof tok), -1);
    // Rewinding also lifts the end state reached just before, and the first token is read again.
    EXPECT_EQ(lr_rewind(r), 0);
    EXPECT_EQ(lr_read_token(r, tok, sizeof tok), 5);
    EXPECT_STREQ(tok, "alpha");
    EXPECT_EQ(lr_close(r), 0);
}

TEST(LineReader, OpenModes)
{
    TempDir dir;
    EXPECT_EQ(asf_bfile_open(dir.file("missing").c_str(), "r", 1), nullptr);
    // Mode "rw" is refused with null.
    EXPECT_EQ(asf_bfile_open(dir.file("x").c_str(), "rw", 1), nullptr);
    EXPECT_EQ(lr_close(nullptr), -1);
    // This variant hands back a bare descriptor, closed with asf_fd_close and not with lr_close.
    // Mode "w" creates the missing file.
    int32_t fd = asf_bfile_open_fd(dir.file("w").c_str(), "w");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(asf_fd_close(fd), 0);
    EXPECT_TRUE(trvtest::file_exists(dir.file("w")));
}

/* ---------------- sqlhosts text file ---------------- */

TEST(SqlhostsFile, EntriesAndMalformedLines)
{
    TempDir dir;
    // One character over the width, so the whole line is passed over.
    std::string long_server(SQLHOSTS_SERVER_MAX + 1, 's');
    /* Fields at their widths leave 500 characters of options within the
    ** line's 1024; the rest of the line is dropped. */
    std::string cut_server(SQLHOSTS_SERVER_MAX, 'c'), cut_host(SQLHOSTS_HOST_MAX, 'h'),
        cut_service(SQLHOSTS_SERVICE_MAX, 'v');
    // The four fields and their separators take 128 + 1 + 8 + 1 + 256 + 1 + 128 + 1 = 524
    // characters. The line limit of 1024 leaves 500 for the options: "b=" and 498 of the 700
    // nines.
    std::string long_line = cut_server + " trsoctcp " + cut_host + " " + cut_service + " b=" +
                            std::string(700, '9');
    // The line stays well below 1024, so it is dropped for the width of its options and not for
    // its length.
    std::string long_opts = "big trsoctcp h2 svc2 " + std::string(SQLHOSTS_OPTIONS_MAX + 1, 'o');
    trvtest::write_file(dir.file("sqlhosts"),
                        "# a comment\n"
                        "\n"
                        "   one\ttrsoctcp  hostA  1526\n"
                        "two|trsoctcp|hostB|svc |b=4096,k=0\n"
                        "three trsoctcp hostC\n" /* three fields: no entry */
                        + long_server + " trsoctcp h s\n"   /* server over its width */
                        + long_opts + "\n"                   /* options over their width */
                        + long_line + "\n"                   /* over 1024: cut, kept */
                        + "#four trsoctcp h s\n"
                          "last ipcpip - prog\n");
    LineReader *r = asf_bfile_open(dir.file("sqlhosts").c_str(), "r", 1);
    ASSERT_NE(r, nullptr);
    // Only the entries the caller gets are listed: comments, blank lines, the line with three
    // fields and those with a field too wide are skipped inside the call. In the second row the
    // service ends at the blank, so the options begin with the bar behind it.
    struct Want {
        const char *server, *nettype, *family, *prototype, *host, *service;
        std::string options;
    } want[] = {
        {"one", "trsoctcp", "tr", "soctcp", "hostA", "1526", ""},
        {"two", "trsoctcp", "tr", "soctcp", "hostB", "svc", "|b=4096,k=0"},
        {cut_server.c_str(), "trsoctcp", "tr", "soctcp", cut_host.c_str(), cut_service.c_str(),
         "b=" + std::string(SQLHOSTS_LINE_MAX - 524 - 2, '9')},
        {"last", "ipcpip", "", "", "-", "prog", ""},
    };
    // One entry serves all reads, so a field left over from the line before would show, such as
    // the options of "two" in a line without any.
    SqlhostsEntry e;
    memset(&e, 0, sizeof e);
    for (const Want &w : want) {
        SCOPED_TRACE(w.server);
        ASSERT_EQ(sqlhosts_read_file(r, &e), 0);
        EXPECT_STREQ(e.server, w.server);
        EXPECT_STREQ(e.nettype, w.nettype);
        EXPECT_STREQ(e.family, w.family);
        EXPECT_STREQ(e.prototype, w.prototype);
        EXPECT_STREQ(e.host, w.host);
        EXPECT_STREQ(e.service, w.service);
        EXPECT_EQ(std::string(e.options), w.options);
    }
    EXPECT_EQ(sqlhosts_read_file(r, &e), -1);
    // At the end the entry is emptied, so the last line cannot be mistaken for one more.
    EXPECT_STREQ(e.server, "");
    EXPECT_EQ(sqlhosts_read_file(nullptr, &e), -1);
    EXPECT_EQ(sqlhosts_read_file(r, nullptr), -1);
    EXPECT_EQ(lr_close(r), 0);
}

/* ---------------- trusted hosts ---------------- */

class Trust : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The directory comes first because the variable takes its path. A root of its own keeps
        // the machine's real hosts.equiv out of the tests.
        root_ = std::make_unique<TempDir>();
        env_ = std::make_unique<EnvVar>("TRV_PLATFORM_ROOT", root_->path().c_str());
        etc_ = root_->path() + "/windows/system32/drivers/etc";
        std::filesystem::create_directories(etc_);
    }
    void TearDown() override
    {
        // Undone in the opposite order: the variable is put back before the directory it names is
        // removed.
        env_.reset();
        root_.reset();
    }
    void equiv(const std::string &data) { trvtest::write_file(etc_ + "/hosts.equiv", data); }
    // Runs the check and looks at its outputs in the same breath, so each table row tests them
    // too. The start values 77, 0 and "junk" differ from what is expected, so a match means that
    // the call wrote them.
    int32_t check(const char *user, const char *password, const char *host, uint32_t security)
    {
        uint16_t uid = 77;
        int32_t second = 0;
        char message[16] = "junk";
        int32_t rc = trust_check_user(user, password, host, security, &uid, &second, message);
        // A missing or empty host is turned away with no expectation on the outputs. Otherwise
        // second is 1 and the message empty, and a refusal sets the user id to 1; the id after a
        // success is left open.
        if (rc != TRUST_ERR_NO_HOST) {
            EXPECT_EQ(second, 1);
            EXPECT_STREQ(message, "");
            if (rc != 0) { EXPECT_EQ(uid, 1); }
        }
        return rc;
    }
    std::unique_ptr<TempDir> root_;
    std::unique_ptr<EnvVar> env_;
    std::string etc_;
};

TEST_F(Trust, LocalHostWithoutPassword)
{
    /* No hosts.equiv, and its check switched off: only the local host. */
    char self[TRUST_HOST_MAX + 1];
    ASSERT_EQ(os_gethostname(self, sizeof self), 0);
    std::string upper = self;
    // toupper is undefined for negative values, hence the cast to unsigned char. The upper-case
    // name must still count as the local host.
    for (char &c : upper) c = (char)toupper((unsigned char)c);
    // "localhost2" shows that the whole name is compared and not just its beginning. Null and the
    // empty text share one error of their own.
    struct {
        const char *host;
        int32_t rc;
    } cases[] = {
        {"LOCALHOST", 0}, {"localhost", 0}, {self, 0}, {upper.c_str(), 0},
        {"elsewhere.example", TRUST_ERR_NOT_TRUSTED}, {"localhost2", TRUST_ERR_NOT_TRUSTED},
        {"", TRUST_ERR_NO_HOST}, {nullptr, TRUST_ERR_NO_HOST},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host != nullptr ? c.host : "(null)");
        EXPECT_EQ(check("alice", nullptr, c.host, 0), c.rc);
    }
}

TEST_F(Trust, FailedLogonWithPasswordSkipsHostsFiles)
{
    // This file would trust everybody and bit 0 of the security value is set, so BAD_PASSWORD
    // shows that a wrong password is not saved by the hosts file, not even for the local host.
    equiv("+\n");
    EXPECT_EQ(check("no_such_user_trv", "secret", "localhost", 3), TRUST_ERR_BAD_PASSWORD);
    EXPECT_EQ(check("no_such_user_trv", "secret", "farhost", 3), TRUST_ERR_BAD_PASSWORD);
    uint16_t uid = 9;
    int32_t second = 0;
    // Without a password the logon itself fails with -1 and still sets the user id, to 1.
    EXPECT_EQ(trust_logon("no_such_user_trv", nullptr, "farhost", 3, &uid, &second, nullptr), -1);
    EXPECT_EQ(uid, 1);
}

TEST_F(Trust, HostsEquiv)
{
    const std::string wide_user(TRUST_USER_MAX, 'a');
    // The line is one character over the maximum: 7 for the host, maximum - 12 blanks and 6 for
    // "alicex". Cut at the maximum it would end in "alice" and match, so a line that is too long
    // has to be dropped whole.
    std::string cut_line = "farhost" + std::string(TRUST_LINE_MAX - 7 - 5, ' ') + "alicex\n";
    // Lines are taken in order and the first that decides wins: "farhost" before "-farhost"
    // trusts, the other way round refuses. "-alice" ends the search for alice even with a "+"
    // later, but bob goes on to the next line. A "+" stands for any host or any user in its place.
    // Only bit 0 of security opens the file, so 1 and 3 read it and 2 does not.
    struct {
        const char *name;
        std::string file; /* empty: no file */
        const char *user, *host;
        uint32_t security;
        int32_t rc;
    } cases[] = {
        {"plus alone trusts every host and user", "+\n", "alice", "farhost", 1, 0},
        {"plus alone, other user", "+\n", "bob", "other.example", 3, 0},
        {"security bit 0 clear: file not read", "+\n", "alice", "farhost", 2,
         TRUST_ERR_NOT_TRUSTED},
        {"no file", "", "alice", "farhost", 1, TRUST_ERR_NOT_TRUSTED},
        {"host alone trusts its users", "farhost\n", "alice", "farhost", 1, 0},
        {"names compare without case", "FarHost ALICE\n", "alice", "FARHOST", 1, 0},
        {"host name's trailing blanks go", "farhost\n", "alice", "farhost  \t", 1, 0},
        {"-host before a matching line", "-farhost\nfarhost\n+\n", "alice", "farhost", 1,
         TRUST_ERR_NOT_TRUSTED},
        {"-host of another host", "-nearhost\nfarhost\n", "alice", "farhost", 1, 0},
        {"matching line before -host", "farhost\n-farhost\n", "alice", "farhost", 1, 0},
        {"host|user", "farhost|alice\n", "alice", "farhost", 1, 0},
        {"host|user, other user", "farhost|alice\n", "bob", "farhost", 1,
         TRUST_ERR_NOT_TRUSTED},
        {"host +", "farhost +\n", "bob", "farhost", 1, 0},
        {"-user refused even with a later trust", "farhost -alice\nfarhost alice\n+\n", "alice",
         "farhost", 1, TRUST_ERR_NOT_TRUSTED},
        {"-user leaves the others", "farhost -alice\n+ +\n", "bob", "farhost", 1, 0},
        {"+ with a user", "+ bob\n", "bob", "anyhost", 1, 0},
        {"+ with another user", "+ bob\n", "alice", "anyhost", 1, TRUST_ERR_NOT_TRUSTED},
        {"comment lines", "#farhost\n  # farhost alice\n", "alice", "farhost", 1,
         TRUST_ERR_NOT_TRUSTED},
        {"byte 255 ends the data", std::string("nearhost\n\xff" "farhost\n"), "alice",
         "farhost", 1, TRUST_ERR_NOT_TRUSTED},
        {"a cut line is not read", cut_line, "alice", "farhost", 1, TRUST_ERR_NOT_TRUSTED},
        {"a line at the maximum is read",
         "farhost" + std::string(TRUST_LINE_MAX - 7 - 5, ' ') + "alice\n", "alice", "farhost", 1,
         0},
        {"a user field over its width is not read",
         "farhost " + wide_user + "b\n", wide_user.c_str(),
         "farhost", 1, TRUST_ERR_NOT_TRUSTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one root, so the file of the row before is removed; otherwise a row
        // without a file would still find one.
        std::filesystem::remove(etc_ + "/hosts.equiv");
        if (!c.file.empty()) equiv(c.file);
        EXPECT_EQ(check(c.user, nullptr, c.host, c.security), c.rc);
    }
}

TEST_F(Trust, HostsEquivNeedsUserId)
{
    equiv("+\n");
    // Here 1 means trusted and 0 not, the reverse of trust_check_user. The file trusts everybody,
    // so the zeros below come from the user id 0 and from the cleared security bit.
    EXPECT_EQ(trust_hosts_equiv("alice", 1, nullptr, "farhost", 1), 1);
    EXPECT_EQ(trust_hosts_equiv("alice", 0, nullptr, "farhost", 1), 0);
    EXPECT_EQ(trust_hosts_equiv("alice", 1, nullptr, "farhost", 0), 0);
}

/* ---------------- .netrc ---------------- */

/* Runs in dir for the life of the object (.netrc is read from the current
** directory). */
class InDir {
  public:
    // Changes the directory of the whole process, so objects must be nested and tests using it
    // cannot run in parallel threads.
    explicit InDir(const std::string &dir)
    {
        char buf[4096];
        // If the current directory cannot be read, the root serves as the place to go back to.
        old_ = getcwd(buf, sizeof buf) != nullptr ? buf : "/";
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    // The negation uses the result of chdir, which a plain cast to void does not do for every
    // compiler; a destructor could not report the failure anyway.
    ~InDir() { (void)!chdir(old_.c_str()); }

  private:
    std::string old_;
};

TEST(Netrc, Files)
{
    // One character over the token width; such a password is left empty and not stored in part.
    std::string long_pw(NETRC_TOKEN_MAX + 1, 'p');
    // The result is 0 once the machine is found, even if no password is. An entry ends at the next
    // "machine", so the password of a second entry is not taken over. A macdef is skipped up to a
    // blank line, so "password bad" inside it does not count. The word after "account" is its
    // value, even when it reads "password".
    struct {
        const char *name;
        std::string file; /* empty: no file */
        const char *host;
        int32_t rc;
        const char *user, *password;
    } cases[] = {
        {"one machine", "machine farhost login alice password s3cret\n", "farhost", 0, "alice",
         "s3cret"},
        {"two entries for one host: the first", 
         "machine farhost login alice password one\nmachine farhost login bob password two\n",
         "farhost", 0, "alice", "one"},
        {"first entry without password, second has one",
         "machine farhost login alice\nmachine farhost password two\n", "farhost", 0, "alice",
         ""},
        {"other machines skipped",
         "machine near login x password y\n\nmachine farhost\n\tlogin alice password z\n",
         "farhost", 0, "alice", "z"},
        {"host compares exactly", "machine FARHOST login alice password z\n", "farhost", -1,
         "dflt", ""},
        {"macdef holding the word password",
         "machine farhost login alice macdef init\nput password bad\nquit\n\npassword good\n",
         "farhost", 0, "alice", "good"},
        {"macdef runs to the end of the data",
         "machine farhost macdef init\npassword bad\n", "farhost", 0, "dflt", ""},
        {"account value skipped", "machine farhost account password login alice\n", "farhost",
         0, "alice", ""},
        {"no login: default user", "machine farhost password pw\n", "farhost", 0, "dflt", "pw"},
        {"machine not found", "machine near login x\n", "farhost", -1, "dflt", ""},
        {"byte 255 ends the data",
         std::string("machine farhost login alice\xff password pw\n"), "farhost", 0, "alice",
         ""},
        {"a password over the token width is not kept",
         "machine farhost login alice password " + long_pw + "\n", "farhost", 0, "alice", ""},
        {"no file: nothing set", "", "farhost", -1, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.file.empty()) trvtest::write_file(dir.file(".netrc"), c.file);
        // Declared after dir, so it is destroyed first and the process has left the directory
        // before that is removed.
        InDir in(dir.path());
        // The junk shows what was written: a host that is not found gives the default user and an
        // empty password, a missing file empties both.
        char user[NETRC_TOKEN_MAX + 1] = "junk", password[NETRC_TOKEN_MAX + 1] = "junk";
        EXPECT_EQ(trust_netrc_file(c.host, "dflt", user, password), c.rc);
        EXPECT_STREQ(user, c.user);
        EXPECT_STREQ(password, c.password);
    }
}

} // namespace
