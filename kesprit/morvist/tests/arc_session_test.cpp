/* Tests of the engine session: set-up in both modes, the labelled listings,
** the INFO files, the trailer check and the validation reset. */
#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/tests/engine_test_util.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

using enginetest::log_body;

namespace {

// Checks the life of an engine session, from set-up with and without a working directory to the
// validation reset, along with the text listings of chunks, logs and storage spaces. Tests fill
// arc_config and arc_flags first and then call arc_init, which returns the shared session record
// or null. Listings are compared as exact text, since they go both to the INFO files and to the
// message log. Directory contents and log messages are checked after the RUN_CHILD body has
// finished.
bool is_dir(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Session, RestorePointModeBuildsNoDirectory)
{
    trvtest::TempDir t;
    // Neither "missing" nor "storage" exists. With the restore-point flag, set-up must succeed
    // anyway and create neither of them, which is why the parent "missing" is checked at the end.
    std::string storage = t.file("missing/storage");
    RUN_CHILD([&] {
        msg_set_log_path(t.file("log").c_str());
        arc_config_defaults();
        strcpy(arc_config.storage_dir, storage.c_str());
        strcpy(arc_config.session_name, "sess");
        // An arbitrary value that shows the session record takes its chunk_lrus from the
        // configuration.
        arc_config.chunk_lrus = 77;
        arc_flags = ARC_F_RESTORE_POINT;
        // A planted entry, so that the null found after arc_init proves the table was cleared and
        // not merely empty from the start.
        arc_chunk_table[5] = (chunk_desc_t *)calloc(1, sizeof(chunk_desc_t));
        arc_session_t *s = arc_init(1);
        CHILD_CHECK(s != nullptr);
        CHILD_CHECK(s == arc_session);
        CHILD_CHECK_EQ(s->chunk_lrus, 77);
        CHILD_CHECK_EQ(s->counter0, 0);
        CHILD_CHECK_EQ(s->counter1, 1);
        CHILD_CHECK(s->cur_dbspace == nullptr);
        CHILD_CHECK(arc_chunk_table[5] == nullptr); /* tables emptied */
        /* A second start keeps the record. */
        CHILD_CHECK(arc_init(1) == s);
        return 0;
    });
    EXPECT_FALSE(trvtest::file_exists(t.file("missing")));
}

// The working directory is the storage directory plus the cleaned session name. Cleaning turns the
// dot into an underscore but keeps the space, so "a.b c" becomes "a_b c", with SAVE and INFO made
// beneath it.
TEST(Session, WorkingDirectoryWithCleanedSessionName)
{
    trvtest::TempDir t;
    RUN_CHILD([&] {
        msg_set_log_path(t.file("log").c_str());
        arc_config_defaults();
        strcpy(arc_config.storage_dir, t.path().c_str());
        strcpy(arc_config.session_name, "a.b c");
        arc_flags = 0;
        CHILD_CHECK(arc_init(0) != nullptr);
        CHILD_CHECK_EQ(std::string(arc_config.work_dir), t.path() + "/a_b c");
        return 0;
    });
    EXPECT_TRUE(is_dir(t.file("a_b c")));
    EXPECT_TRUE(is_dir(t.file("a_b c/SAVE")));
    EXPECT_TRUE(is_dir(t.file("a_b c/INFO")));

    char out[256];
    // Each punctuation character is replaced on its own, so "#-" becomes two underscores. Letters,
    // digits and spaces pass through.
    EXPECT_EQ(arc_session_clean_name("x!y@z#-w 1", out), 0);
    EXPECT_STREQ(out, "x_y_z__w 1");
    // 256 characters plus the terminator need 257 bytes, one more than out holds, so the name is
    // refused and not cut.
    std::string too_long(256, 'n');
    EXPECT_EQ(arc_session_clean_name(too_long.c_str(), out), -1);
}

// Set-up can fail at two points, the session directory and the save section. Each failure must
// return null and log the cause, followed by a line naming the step.
TEST(Session, SetupFailuresAreReported)
{
    trvtest::TempDir t;
    std::string log = t.file("log");
    trvtest::write_file(t.file("plainfile"), "x");
    RUN_CHILD([&] {
        msg_set_log_path(log.c_str());
        arc_config_defaults();
        /* The storage directory is a file: the session directory cannot be made. */
        strcpy(arc_config.storage_dir, t.file("plainfile").c_str());
        strcpy(arc_config.session_name, "s");
        arc_flags = 0;
        CHILD_CHECK(arc_init(0) == nullptr);
        /* No session name and a missing storage directory: SAVE cannot be made. */
        arc_config.session_name[0] = '\0';
        strcpy(arc_config.storage_dir, t.file("nowhere").c_str());
        CHILD_CHECK(arc_init(0) == nullptr);
        return 0;
    });
    bool header_ok;
    std::string body = log_body(trvtest::read_file(log), &header_ok);
    // System error numbers are matched loosely as digits, but the order and number of lines are
    // fixed because regex_match covers the whole body. The second access message ends with an
    // empty line.
    std::regex expected("ERROR: Error \\d+ Unable to access [^\n]*plainfile/s\n"
                        "ERROR: Unable to initialize the session.\n"
                        "ERROR: Error\\(\\d+\\) Unable to access [^\n]*nowhere\n\n"
                        "ERROR: Unable to initialize the save page section.\n");
    EXPECT_TRUE(std::regex_match(body, expected)) << body;
}

chunk_desc_t make_chunk(int flags)
{
    chunk_desc_t c;
    memset(&c, 0, sizeof c);
    c.chknum = 2;
    c.nxchunk = 3;
    // Larger than 4294967295, so a listing that squeezed the offset into 32 bits would print a
    // wrong number.
    c.offset = 5000000000LL;
    c.size = 1000;
    // Printed either as the free page count or as a log id, depending on the flags given.
    c.nfree = 17;
    c.dbsnum = 1;
    c.overhead = 4;
    c.flags = flags;
    strcpy(c.path, "/data/chunk2");
    c.namlen = 12;
    return c;
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything and must build
// their records themselves. The stream is closed before the file is read, because buffered text
// might not be on disk earlier.
std::string listing(void (*fn)(FILE *))
{
    trvtest::TempDir t;
    FILE *f = fopen(t.file("out").c_str(), "w");
    fn(f);
    fclose(f);
    return trvtest::read_file(t.file("out"));
}

TEST(Listings, ChunkLogFileAndStorageSpace)
{
    std::string chunk = listing([](FILE *f) {
        chunk_desc_t c = make_chunk(0x40);
        arc_list_chunk(f, &c);
    });
    // Flags are printed in hex, left-aligned in ten columns, so "40" is followed by eight spaces
    // that belong to the expected text.
    EXPECT_EQ(chunk, "\n"
                     "    Chunk number                   2\n"
                     "    Next chunk in DBspace          3\n"
                     "    Chunk offset                   5000000000\n"
                     "    Chunk size                     1000\n"
                     "    Number of free pages           17\n"
                     "    DBspace number                 1\n"
                     "    Overhead                       4\n"
                     "    Flags                          40        \n"
                     "    Chunk name length              12\n"
                     "    Chunk path                     /data/chunk2\n");
    std::string logid = listing([](FILE *f) {
        // 0x240 is the earlier 0x40 plus 0x200. With that extra bit the value 17 is labelled as
        // the log id of the chunk's creation, and the free page line must be gone.
        chunk_desc_t c = make_chunk(0x240);
        arc_list_chunk(f, &c);
    });
    EXPECT_NE(logid.find("    Log ID of chunk creation       17\n"), std::string::npos);
    EXPECT_EQ(logid.find("Number of free pages"), std::string::npos);

    std::string log = listing([](FILE *f) {
        logfile_t l;
        memset(&l, 0, sizeof l);
        l.number = 3;
        // Also printed in hex, so 0x15 appears as 15 and not as 21. Chunk 1 and first page 700 are
        // joined as 1_700.
        l.flags = 0x15;
        l.id = 42;
        l.chunk = 1;
        l.fpage = 700;
        l.size = 250;
        l.used = 12;
        arc_list_logfile(f, &l);
    });
    EXPECT_EQ(log, " Log file number                3\n"
                   " Log file flags                 15        \n"
                   " Log ID                         42\n"
                   " Physical location              1_700\n"
                   " Log size                       250\n"
                   " Number pages used              12\n"
                   "\n");

    std::string blob = listing([](FILE *f) {
        dbspace_desc_t d;
        memset(&d, 0, sizeof d);
        d.number = 4;
        // This flag selects the "BLOBpage size" label, where 8192 bytes print as a bare 8. The
        // plain space further down gets "Page size" with a KB unit.
        d.flags = 0x10;
        d.fchunk = 6;
        d.nchunks = 2;
        d.created = 0;
        d.pagesize = 8192;
        // Exactly 18 characters, so the listing must stop at the field width; reading on to a zero
        // byte would run into whatever follows the name.
        memcpy(d.name, "blobspace_eighteen", 18); /* fills the field, no terminator */
        memcpy(d.owner, "dbowner1", 8);
        arc_list_dbspace(f, &d);
    });
    std::regex expected("\n"
                        "    DBspace number                 4\n"
                        "    Flags                          10        \n"
                        "    First chunk                    6\n"
                        "    Number of chunks               2\n"
                        "    Date/Time created              19\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"
                        "    BLOBpage size                  8\n"
                        "    Name                           blobspace_eighteen\n"
                        "    Owner                          dbowner1\n");
    EXPECT_TRUE(std::regex_match(blob, expected)) << blob;
    std::string plain = listing([](FILE *f) {
        dbspace_desc_t d;
        memset(&d, 0, sizeof d);
        d.number = 1;
        d.pagesize = 4096;
        arc_list_dbspace(f, &d);
    });
    EXPECT_NE(plain.find("    Page size                      4 KB\n"), std::string::npos);
    arc_list_chunk(nullptr, nullptr); /* no stream: nothing */
}

TEST(Listings, InfoFilesAndTheMessageLog)
{
    trvtest::TempDir t;
    std::string log = t.file("log");
    RUN_CHILD([&] {
        msg_set_log_path(log.c_str());
        arc_config_defaults();
        strcpy(arc_config.storage_dir, t.path().c_str());
        arc_flags = 0;
        CHILD_CHECK(arc_init(0) != nullptr);
        // The tables keep pointers to these records, so they are static. Both copies start with
        // chunk number 2, and the second is renumbered to match its table slot.
        static chunk_desc_t c1 = make_chunk(0), c9 = make_chunk(0);
        c9.chknum = 9;
        arc_chunk_table[2] = &c1;
        arc_chunk_table[9] = &c9;
        static logfile_t l;
        l.number = 1;
        arc_logfile_table[1] = &l;
        CHILD_CHECK_EQ(arc_info_write_all(), 0);
        // The same listings are sent to the message log as well, so both destinations can be
        // checked below.
        msg_list_chunk(&c9);
        msg_list_logfile(&l);
        arc_chunk_table[2] = arc_chunk_table[9] = nullptr;
        arc_logfile_table[1] = nullptr;
        // Opening with 0 must leave the listing as it was, since the content of chunks is checked
        // after this call. Closing takes the address of the pointer and sets it to null, so a
        // stale stream cannot be used again.
        FILE *f = arc_info_open("chunks", 0);
        CHILD_CHECK(f != nullptr);
        arc_info_close(&f);
        CHILD_CHECK(f == nullptr);
        CHILD_CHECK(arc_info_open_read("nothing-here") == nullptr);
        return 0;
    });
    std::string chunks = trvtest::read_file(t.file("INFO/chunks"));
    // rfind with position 0 tests that the text starts with this string. The listings follow table
    // order, so chunk 2 has to come before chunk 9.
    EXPECT_EQ(chunks.rfind("\n    Chunk number                   2\n", 0), 0u);
    EXPECT_NE(chunks.find("    Chunk number                   9\n"), std::string::npos);
    EXPECT_LT(chunks.find("Chunk number                   2"), chunks.find("Chunk number                   9"));
    EXPECT_EQ(trvtest::read_file(t.file("INFO/logs")).rfind(" Log file number                1\n", 0), 0u);
    // No storage space was entered in its table, so this listing has no content.
    EXPECT_EQ(trvtest::read_file(t.file("INFO/dbspace")), "");
    std::string body = trvtest::read_file(log);
    EXPECT_NE(body.find("    Chunk number                   9\n"), std::string::npos);
    EXPECT_NE(body.find(" Log file number                1\n"), std::string::npos);
    EXPECT_NE(body.find("ERROR: Unable to open file(" + t.path() + "/INFO/nothing-here) error 2\n"),
              std::string::npos)
        << body;
}

TEST(Session, TrailerCheckAndArchiveControlPages)
{
    trvtest::TempDir t;
    std::string log = t.file("log");
    RUN_CHILD([&] {
        msg_set_log_path(log.c_str());
        arc_config_defaults();
        strcpy(arc_config.storage_dir, t.path().c_str());
        arc_flags = 0;
        CHILD_CHECK(arc_init(0) != nullptr);
        arc_config.ol_version = 5;
        arc_config.pipe_flags = 0x10000000u;
        CHILD_CHECK_EQ(arc_tcp_read_all(), 0); /* family 5: nothing to read */
        arc_config.ol_version = 9;
        // With version 9 the trailer page AC.0006 is required. While it is missing, both the
        // trailer check and the full read must fail.
        CHILD_CHECK_EQ(arc_trailer_check(), -1);
        CHILD_CHECK(arc_tcp_read_all() != 0);
        // A page of 4096 zero bytes is enough here, which shows that these calls do not insist on
        // particular header contents. SAVE lies directly under the temporary directory because no
        // session name was set.
        std::string page(4096, '\0');
        trvtest::write_file(t.file("SAVE/AC.0006"), page);
        CHILD_CHECK_EQ(arc_trailer_check(), 0);
        CHILD_CHECK_EQ(arc_tcp_read_all(), 0);
        return 0;
    });
    EXPECT_NE(trvtest::read_file(log).find("ERROR: Failed to find archive trailer page(" + t.path() +
                                           "/SAVE/AC.0006).\n"),
              std::string::npos);
}

// The reset has to work on files left by an earlier run, so the tree is built by hand and arc_init
// is not called first. Old content must go, while CHUNK_BM, SAVE and INFO must exist afterwards.
TEST(Session, ValidationResetRemovesEarlierWorkingFiles)
{
    trvtest::TempDir t;
    std::string log = t.file("log");
    mkdir(t.file("CHUNK_BM").c_str(), 0755);
    trvtest::write_file(t.file("CHUNK_BM/map.1"), "bits");
    mkdir(t.file("SAVE").c_str(), 0755);
    mkdir(t.file("SAVE/nested").c_str(), 0755);
    trvtest::write_file(t.file("SAVE/RS.1_0"), "page");
    trvtest::write_file(t.file("SAVE/nested/x"), "y");
    mkdir(t.file("INFO").c_str(), 0755);
    trvtest::write_file(t.file("INFO/chunks"), "old");
    trvtest::write_file(t.file("find_file"), "found");
    RUN_CHILD([&] {
        msg_set_log_path(log.c_str());
        arc_config_defaults();
        strcpy(arc_config.storage_dir, t.path().c_str());
        // Set directly because arc_init, which would normally derive it from the storage
        // directory, is not called by this test.
        strcpy(arc_config.work_dir, t.path().c_str());
        strcpy(arc_config.find_file, t.file("find_file").c_str());
        arc_flags = 0;
        CHILD_CHECK_EQ(arc_validation_reset(), 0);
        return 0;
    });
    /* The chunk section is made again, empty. */
    EXPECT_TRUE(is_dir(t.file("CHUNK_BM")));
    EXPECT_FALSE(trvtest::file_exists(t.file("CHUNK_BM/map.1")));
    EXPECT_FALSE(trvtest::file_exists(t.file("find_file")));
    // The test never creates mv_status, so this shows that the reset leaves none behind. Together
    // with the last check, it means that a file already absent must not be logged as an error.
    EXPECT_FALSE(trvtest::file_exists(t.file("mv_status")));
    EXPECT_TRUE(is_dir(t.file("SAVE")));
    EXPECT_FALSE(trvtest::file_exists(t.file("SAVE/RS.1_0")));
    EXPECT_FALSE(trvtest::file_exists(t.file("INFO/chunks")));
    EXPECT_TRUE(is_dir(t.file("INFO")));
    std::regex line("TIME: \\[[^\\]]+\\] All old validation files removed.\n");
    std::string body = trvtest::read_file(log);
    EXPECT_TRUE(std::regex_search(body, line)) << body;
    EXPECT_EQ(body.find("ERROR"), std::string::npos) << body;
}

} // namespace
