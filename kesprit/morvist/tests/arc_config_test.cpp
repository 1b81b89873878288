/* Tests of the configuration: line parsing, the server configuration file,
** the engine configuration file, lists and the configuration print. */
#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tests/engine_test_util.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using enginetest::EnvGuard;
using enginetest::log_body;

namespace {

// Checks how configuration text becomes settings, from a single line up to whole files, and what
// is printed or logged on the way. The lower-level tests call the line parser and the directory
// expansion directly; the tests above them write a server or engine file into a temporary
// directory and have a child process read it. The parser fills process-wide state such as
// arc_config and arc_flags, so the child keeps those changes, the working directory and the
// environment out of the other tests. Inside a child the order matters: set the environment, reset
// the remembered server file path, choose the log, set defaults, then read. What the child logged
// is compared afterwards by the parent, from the file left in the temporary directory.
TEST(ConfigLine, KeyAndValue)
{
    // For the failing rows too, key and value are part of the contract: an unclosed quote gives an
    // empty value, while "KEY #value" fails but still hands back "#value". Quotes keep inner
    // blanks and end the value, so in the row with "x y" the trailing z is dropped; without
    // quotes, blanks between words stay and those at the end go.
    struct Case {
        const char *line;
        int rc;
        const char *key, *value;
    } cases[] = {
        {"TAPEDEV /dev/tape\n", 0, "TAPEDEV", "/dev/tape"},
        {"KEY  a b c   # comment\n", 0, "KEY", "a b c"},
        {"KEY\ta b\t \n", 0, "KEY", "a b"},
        {"  KEY two words\n", 0, "KEY", "two words"},
        {"KEY value # comment\n", 0, "KEY", "value"},
        {"KEY 'a  b' # comment\n", 0, "KEY", "a  b"},
        {"KEY \"x y\" z\n", 0, "KEY", "x y"},
        {"KEY 'unclosed\n", -1, "KEY", ""},
        {"KEY ''\n", -1, "KEY", ""},
        {"# comment line\n", -1, "#", "comment"},
        {"\n", -1, "", ""},
        {"KEY #value\n", -1, "KEY", "#value"},
        {"KEY\n", -1, "KEY", ""},
        {"KEY value\r\n", 0, "KEY", "value"},
    };
    for (const Case &c : cases) {
        // Both buffers start uninitialised, so the string comparisons below hold only if the
        // parser writes a terminated text to each of them, even when it returns -1.
        char key[ARC_CONFIG_LINE], value[ARC_CONFIG_LINE];
        EXPECT_EQ(arc_config_parse_line(c.line, key, value), c.rc) << c.line;
        EXPECT_STREQ(key, c.key) << c.line;
        EXPECT_STREQ(value, c.value) << c.line;
    }
}

// The function gets no buffer size, so the caller's array has to be as large as the function
// assumes; 256 bytes are used here. Either kind of slash may follow the variable name and is kept
// as written, but the name with nothing after it is refused.
TEST(ConfigExpand, InstallationDirectory)
{
    EnvGuard d("DIZUROZAVOR", "/opt/qv");
    char text[256] = "$DIZUROZAVOR\\rp";
    EXPECT_EQ(arc_expand_instdir(text), 0);
    EXPECT_STREQ(text, "/opt/qv\\rp");
    strcpy(text, "$DIZUROZAVOR/a/b");
    EXPECT_EQ(arc_expand_instdir(text), 0);
    EXPECT_STREQ(text, "/opt/qv/a/b");
    strcpy(text, "$DIZUROZAVOR");
    EXPECT_EQ(arc_expand_instdir(text), -1);
    // 250 characters of directory plus the 7 of "/abcdef" make 257, which with the terminator does
    // not fit in the 256 bytes of text.
    std::string long_dir(250, 'd');
    EnvGuard d2("DIZUROZAVOR", long_dir.c_str());
    strcpy(text, "$DIZUROZAVOR/abcdef");
    EXPECT_EQ(arc_expand_instdir(text), -1);
    EXPECT_STREQ(text, "$DIZUROZAVOR/abcdef"); /* unchanged: never cut */
    // The refused call left text as it was, so the same string serves for the case without the
    // variable.
    EnvGuard d3("DIZUROZAVOR", nullptr);
    EXPECT_EQ(arc_expand_instdir(text), -1);
}

/* A product directory at t/inst with the server file given. */
std::string make_instdir(const trvtest::TempDir &t, const std::string &trconfig)
{
    // The path returned lies inside t, so t has to outlive every use of it.
    std::string inst = t.file("inst");
    // mkdir makes one level at a time, so inst has to exist before etc.
    mkdir(inst.c_str(), 0755);
    mkdir((inst + "/etc").c_str(), 0755);
    trvtest::write_file(inst + "/etc/trconfig", trconfig);
    return inst;
}

TEST(ServerConfig, RestorePointDirectoryWithExpansionAndComment)
{
    trvtest::TempDir t;
    /* The product directory written the platform's way, as a relative path. */
    mkdir(t.file("C:").c_str(), 0755);
    // The directories are made with forward slashes while the child names them as C:\qv. The file
    // is found only if the reader takes a backslash as a separator too, and the values checked
    // below show that it was read.
    mkdir(t.file("C:/qv").c_str(), 0755);
    mkdir(t.file("C:/qv/etc").c_str(), 0755);
    trvtest::write_file(t.file("C:/qv/etc/trconfig"),
                        "# server configuration\n"
                        "SERVERNUM 3\n"
                        "RESTORE_POINT_DIR $DIZUROZAVOR\\rp   # where restore points live\n");
    RUN_CHILD([&] {
        // C: is an ordinary directory under t here, so the path resolves only from that working
        // directory.
        CHILD_CHECK(chdir(t.path().c_str()) == 0);
        EnvGuard d("DIZUROZAVOR", "C:\\qv");
        EnvGuard tr("TRCONFIG", nullptr);
        // Has to come after both environment changes, because the path is made from DIZUROZAVOR
        // and the optional file name in TRCONFIG.
        arc_server_config_path_reset();
        msg_set_log_path(t.file("log").c_str());
        arc_config_defaults();
        CHILD_CHECK_EQ(std::string(arc_server_config_path()), std::string("C:\\qv/etc/trconfig"));
        CHILD_CHECK_EQ(arc_read_server_config(), 0);
        // The comment is cut off, the variable is expanded and the server number is added as a
        // last directory: C:\qv, then \rp, then \3.
        CHILD_CHECK_EQ(std::string(arc_config.restore_point_dir), std::string("C:\\qv\\rp\\3"));
        CHILD_CHECK_EQ(arc_config.servernum, 3);
        CHILD_CHECK_EQ(std::string(arc_config.qvbar), std::string("C:\\qv/etc/qvbar.3"));
        return 0;
    });
}

// Covers the rules for repeated keys and the units of the numbers. The first line that parses
// wins: TAPEBLK stays 16 although 32 follows, while the unclosed RESTORE_FILTER does not parse and
// so gives way to the second one.
TEST(ServerConfig, DefaultsQuotesFirstKeyAndDevices)
{
    trvtest::TempDir t;
    mkdir(t.file("tapes").c_str(), 0755);
    trvtest::write_file(t.file("afile"), "x");
    std::string inst = make_instdir(t, "TAPEBLK 16\n"
                                       "TAPEBLK 32\n"
                                       "RESTORE_FILTER 'unclosed filter\n"
                                       "RESTORE_FILTER 'gzip -d -c'  # the filter\n"
                                       "TAPEDEV " + t.file("tapes") + "\n"
                                       "LTAPEDEV " + t.file("afile") + "/\n"
                                       "LTAPEBLK 0x10\n"
                                       "BAR_XFER_BUF_SIZE 2\n"
                                       "BAR_BSALIB_PATH $DIZUROZAVOR/lib/libbsa.so\n");
    RUN_CHILD([&] {
        EnvGuard d("DIZUROZAVOR", inst.c_str());
        arc_server_config_path_reset();
        msg_set_log_path(t.file("log").c_str());
        arc_config_defaults();
        // Set beforehand to show that reading clears it again when LTAPEDEV turns out not to be a
        // directory.
        arc_flags = ARC_F_LTAPEDEV_DIR;
        CHILD_CHECK_EQ(arc_read_server_config(), 0);
        CHILD_CHECK_EQ(arc_config.tapeblk, 16 * 1024);
        // Hexadecimal is accepted: 0x10 is 16, taken as kilobytes, so 16384 bytes.
        CHILD_CHECK_EQ(arc_config.ltapeblk, 16 * 1024);
        // This size counts units of 4096 bytes, not kilobytes: 2 gives 8192.
        CHILD_CHECK_EQ(arc_config.xfer_size, 2 * 4096);
        CHILD_CHECK_EQ(std::string(arc_config.restore_filter), std::string("gzip -d -c"));
        // A directory gets a trailing backslash and its flag. For LTAPEDEV below, which names a
        // plain file, the trailing slash is removed instead.
        CHILD_CHECK_EQ(std::string(arc_config.tapedev), t.file("tapes") + "\\");
        CHILD_CHECK(arc_flags & ARC_F_TAPEDEV_DIR);
        CHILD_CHECK_EQ(std::string(arc_config.ltapedev), t.file("afile"));
        CHILD_CHECK(!(arc_flags & ARC_F_LTAPEDEV_DIR));
        CHILD_CHECK_EQ(std::string(arc_config.bsalib_path), inst + "/lib/libbsa.so");
        /* No RESTORE_POINT_DIR, no SERVERNUM. */
        CHILD_CHECK_EQ(std::string(arc_config.restore_point_dir), inst + "\\tmp\\0");
        return 0;
    });
}

// BAR_BSALIB_PATH is the bare variable with no slash after it, which the expansion refuses. The
// whole read then fails, and neither the tape device nor the default restore point directory is
// set.
TEST(ServerConfig, InvalidValueStopsTheReading)
{
    trvtest::TempDir t;
    std::string inst = make_instdir(t, "SERVERNUM 5\n"
                                       "BAR_BSALIB_PATH $DIZUROZAVOR\n"
                                       "TAPEDEV /dev/tape\n");
    std::string log = t.file("log");
    RUN_CHILD([&] {
        EnvGuard d("DIZUROZAVOR", inst.c_str());
        arc_server_config_path_reset();
        msg_set_log_path(log.c_str());
        arc_config_defaults();
        CHILD_CHECK_EQ(arc_read_server_config(), -1);
        CHILD_CHECK_EQ(std::string(arc_config.tapedev), std::string(""));
        CHILD_CHECK_EQ(std::string(arc_config.restore_point_dir), std::string(""));
        return 0;
    });
    bool header_ok;
    // The whole log is compared, so the failure has to give exactly one message, with the value as
    // written in the file and not an expanded form.
    EXPECT_EQ(log_body(trvtest::read_file(log), &header_ok),
              "ERROR: Invalid BAR_BSALIB_PATH value of $DIZUROZAVOR in trconfig file.\n\n");
}

TEST(ServerConfig, OverlongValuesAndLinesAreRefusedNotCut)
{
    trvtest::TempDir t;
    std::string long_path(300, 'p');
    // The long line stands first on purpose. As the first setting of a key wins, a reader that
    // split it would take TAPEBLK 99 from the tail and the expected 4 would lose.
    std::string long_line = "X" + std::string(700, ' ') + "TAPEBLK 99\n";
    std::string inst = make_instdir(t, long_line + "TAPEBLK 4\nTAPEDEV /" + long_path + "\n");
    std::string log = t.file("log");
    RUN_CHILD([&] {
        EnvGuard d("DIZUROZAVOR", inst.c_str());
        arc_server_config_path_reset();
        msg_set_log_path(log.c_str());
        arc_config_defaults();
        /* The tail of the over-long line is not read as a line of its own. */
        int32_t blk = 0;
        CHILD_CHECK_EQ(arc_server_config_number("TAPEBLK", &blk), 0);
        CHILD_CHECK_EQ(blk, 4);
        CHILD_CHECK_EQ(arc_read_server_config(), -1);
        CHILD_CHECK_EQ(std::string(arc_config.tapedev), std::string(""));
        return 0;
    });
    // Only the start of the value is looked for; the message has to name the key and show the
    // refused path.
    EXPECT_NE(trvtest::read_file(log).find("ERROR: Invalid TAPEDEV value of /ppp"), std::string::npos);
}

// Separates two outcomes: a server file that does not exist is no error and returns 0, while a
// path too long to be built returns -1.
TEST(ServerConfig, MissingFileAndOverlongPath)
{
    trvtest::TempDir t;
    /* g++ 12 -Wrestrict, a false report: a string built with operator+ in the child below is reported as an
    ** overlapping copy of more than 2^63 bytes (char_traits' copy, inlined into the lambda, whose
    ** lines all count as the RUN_CHILD line); the strings are distinct objects. */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    RUN_CHILD([&] {
        EnvGuard d("DIZUROZAVOR", t.path().c_str());
        EnvGuard tr("TRCONFIG", "other.cfg");
        arc_server_config_path_reset();
        msg_set_log_path(t.file("log").c_str());
        arc_config_defaults();
        CHILD_CHECK_EQ(std::string(arc_server_config_path()), t.path() + "/etc/other.cfg");
        CHILD_CHECK_EQ(arc_read_server_config(), 0);
        // With no file at all the directory stays empty, unlike a file that merely lacks
        // RESTORE_POINT_DIR, where the default under tmp is filled in.
        CHILD_CHECK_EQ(std::string(arc_config.restore_point_dir), std::string(""));
        CHILD_CHECK(arc_server_config_lookup("TAPEDEV") == nullptr);
        char out[8];
        CHILD_CHECK_EQ(arc_server_config_string("TAPEDEV", out, sizeof out), -1);

        // TRCONFIG still names other.cfg, so the path would be 121 characters of directory plus 14
        // of "/etc/other.cfg", 135 in all. It is refused, not shortened.
        std::string deep = "/" + std::string(120, 'd');
        EnvGuard d2("DIZUROZAVOR", deep.c_str());
        // Without this the path found for the earlier directory could still be in use.
        arc_server_config_path_reset();
        CHILD_CHECK(arc_server_config_path() == nullptr);
        CHILD_CHECK_EQ(arc_read_server_config(), -1);
        return 0;
    });
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

TEST(ServerConfig, LookupStringAndNumber)
{
    trvtest::TempDir t;
    // The lower-case line comes first, so a comparison that ignored case would give 1 and not
    // 0x1F, which is 31.
    std::string inst = make_instdir(t, "servernum 1\nSERVERNUM 0x1F\nNAME longer-than-eight\n");
    RUN_CHILD([&] {
        EnvGuard d("DIZUROZAVOR", inst.c_str());
        arc_server_config_path_reset();
        msg_set_log_path(t.file("log").c_str());
        int32_t n = 0;
        CHILD_CHECK_EQ(arc_server_config_number("SERVERNUM", &n), 0);
        CHILD_CHECK_EQ(n, 31); /* keys compare with case */
        char small[8], big[32];
        // The value has 17 characters and needs 18 bytes with its terminator: it fails for 8 and
        // fits in 32. A value that does not fit is an error, never a shortened copy.
        CHILD_CHECK_EQ(arc_server_config_string("NAME", small, sizeof small), -1);
        CHILD_CHECK_EQ(arc_server_config_string("NAME", big, sizeof big), 0);
        CHILD_CHECK_EQ(std::string(big), std::string("longer-than-eight"));
        return 0;
    });
}

/* Writes the engine file and reads it with the log in the temp dir. */
struct EngineRun {
    // Declared first, so it is constructed before the paths that point into it and destroyed after
    // them. The EngineRun has to stay alive until the parent has read the log.
    trvtest::TempDir t;
    std::string inst, file, log;
    explicit EngineRun(const std::string &body)
    {
        // An empty server file leaves the engine file as the source of the values under test.
        inst = make_instdir(t, "");
        log = t.file("msg.log");
        file = t.file("mv.cfg");
        // The log path goes ahead of the body, so that the messages about the body's keys are
        // found in log.
        trvtest::write_file(file, "MV_MSGPATH " + log + "\n" + body);
    }
};

// Versions outside the supported set are mapped, not refused: 6 and 8 become 7, 0 becomes 5, and
// both -3 and 12 become 9. The chunk map count is held between 3 and 300, so 1000 gives 300 and 1
// gives 3, while 0x20 is read as 32.
TEST(EngineConfig, VersionMappingAndChunkMapCap)
{
    struct Case {
        const char *ol, *lrus;
        int version, lru_count;
    } cases[] = {{"6", "1000", 7, 300}, {"8", "1", 7, 3},   {"9", "50", 9, 50},
                 {"0", "300", 5, 300},  {"-3", "3", 9, 3}, {"12", "0x20", 9, 32}};
    for (const Case &c : cases) {
        // A fresh file and child for each row keep one row's settings from reaching the next.
        EngineRun e(std::string("MV_OL_VERSION ") + c.ol + "\nMV_CHUNK_LRUS " + c.lrus + "\n");
        RUN_CHILD([&] {
            EnvGuard d("DIZUROZAVOR", e.inst.c_str());
            arc_server_config_path_reset();
            CHILD_CHECK_EQ(arc_read_engine_config(e.file.c_str()), 0);
            CHILD_CHECK_EQ(arc_config.ol_version, c.version);
            CHILD_CHECK_EQ(arc_config.chunk_lrus, c.lru_count);
            return 0;
        });
    }
}

// One file mixes valid, out-of-range and unknown keys, and the read still has to return 0: a bad
// timeout or chunk number is logged and passed over, and an unknown key does not stop the reading.
TEST(EngineConfig, KeysDefaultsAndOverrides)
{
    EngineRun e("MV_DEBUG high,page\n"
                "MV_STORAGE /data/store\n"
                "MV_FIND_FILE /data/find\n"
                "MV_VERBOSE 1\n"
                "MV_TAPEBLOCK 64\n"
                "MV_LTAPEBLK 32\n"
                "MV_TAPEDEV STDIO\n"
                "MV_TIMEOUT -5\n"
                "MV_MAX_ERRORS 20\n"
                "MV_COMMAND_FILE /data/cmd file.sql\n"
                "MV_FLAGS 0x400\n"
                "MV_EMR_CHUNK 1500\n"
                "MV_EMR_CHUNK 0\n"
                "UNKNOWN_KEY 1\n");
    RUN_CHILD([&] {
        EnvGuard d("DIZUROZAVOR", e.inst.c_str());
            arc_server_config_path_reset();
        // The engine file has no filter key, so the value checked below can only come from the
        // environment.
        EnvGuard f("MV_RESTORE_FILTER", "gunzip -c");
        EnvGuard z("ZEZ_LOGS", nullptr);
        arc_flags = 0;
        CHILD_CHECK_EQ(arc_read_engine_config(e.file.c_str()), 0);
        CHILD_CHECK_EQ(std::string(arc_config.storage_dir), std::string("/data/store"));
        CHILD_CHECK_EQ(std::string(arc_config.find_file), std::string("/data/find"));
        CHILD_CHECK_EQ(arc_flags, ARC_F_VERBOSE | ARC_F_STDIO | ARC_F_TAPE);
        CHILD_CHECK_EQ(arc_config.tapeblk, 64 * 1024);
        // The transfer size follows the tape block size here, both 65536 bytes, as the file does
        // not set it separately.
        CHILD_CHECK_EQ(arc_config.xfer_size, 64 * 1024);
        CHILD_CHECK_EQ(arc_config.ltapeblk, 32 * 1024);
        // The refused -5 leaves the default of 300 in force.
        CHILD_CHECK_EQ(arc_config.timeout, 300);
        CHILD_CHECK_EQ(msg_max_errors(), 20);
        CHILD_CHECK_EQ(debug_flags(), 0x803u);
        CHILD_CHECK_EQ(std::string(arc_config_command_file()), std::string("/data/cmd file.sql"));
        CHILD_CHECK_EQ(std::string(arc_config.restore_filter), std::string("gunzip -c"));
        // The table is indexed by chunk number, so it has to reach beyond 1500. A chunk asked for
        // is marked -1 and one not asked for -2, as its neighbour 1499 shows.
        CHILD_CHECK_EQ(arc_emr_chunk_count, 2000);
        CHILD_CHECK_EQ(arc_emr_chunks[1500], -1);
        CHILD_CHECK_EQ(arc_emr_chunks[1499], -2);
        CHILD_CHECK_EQ(arc_config.slot_check, 3);
        CHILD_CHECK_EQ(std::string(msg_log_path()), e.log);
        return 0;
    });
    bool header_ok;
    std::string body = log_body(trvtest::read_file(e.log), &header_ok);
    EXPECT_NE(body.find("ERROR(arc_config  :"), std::string::npos) << body; /* debugging was on */
    // The text searched for starts at the closing bracket, because with debugging on a source
    // position stands between ERROR and the message.
    EXPECT_NE(body.find(") Invalid timeout value of -5 seconds.\n\n"), std::string::npos) << body;
    EXPECT_NE(body.find("STATUS: Restoring chunk number 1500\n"), std::string::npos);
    EXPECT_NE(body.find("Invalid EMR_CHUNK = 0\n"), std::string::npos);
}

// Two failures of the engine read: options that exclude each other, and a file that cannot be
// opened. Both return -1 and leave a message in the log.
TEST(EngineConfig, IllegalOptionCombinationAndMissingFile)
{
    EngineRun e("MV_CLEANUP 1\nMV_FLAGS 0x80\n");
    RUN_CHILD([&] {
        EnvGuard d("DIZUROZAVOR", e.inst.c_str());
            arc_server_config_path_reset();
        arc_flags = 0;
        CHILD_CHECK_EQ(arc_read_engine_config(e.file.c_str()), -1);
        return 0;
    });
    bool header_ok;
    EXPECT_EQ(log_body(trvtest::read_file(e.log), &header_ok),
              "ERROR: Illegal command line options.\n\tDo not mix 'MV_CLEANUP' and 'R' together.\n");

    trvtest::TempDir t;
    std::string missing = t.file("none.cfg");
    RUN_CHILD([&] {
        /* The default log path is relative: the run stays inside the temp dir. */
        CHILD_CHECK(chdir(t.path().c_str()) == 0);
        EnvGuard d("DIZUROZAVOR", t.path().c_str());
        EnvGuard z("ZEZ_LOGS", nullptr);
        arc_config_defaults();
        // Set after the defaults, which might otherwise overwrite it; the failed read must leave
        // it alone.
        strcpy(arc_config.pipe_name, "\\\\.\\pipe\\kept");
        CHILD_CHECK_EQ(arc_read_engine_config(missing.c_str()), -1);
        CHILD_CHECK_EQ(std::string(arc_config.pipe_name), std::string("\\\\.\\pipe\\kept"));
        CHILD_CHECK_EQ(std::string(msg_log_path()), std::string(".\\msg.log"));
        return 0;
    });
    // The child logged to .\msg.log, and the parent finds that as msg.log in the temporary
    // directory, so the backslash acted as a separator.
    EXPECT_EQ(log_body(trvtest::read_file(t.file("msg.log")), &header_ok),
              "CRITICAL ERROR: Unable to open configuration file " + missing + "\n");
}

// Action ids and dbspaces share list_count and exclude each other: setting one list releases the
// other. Both lists in the file have three entries, so the count alone would not show the change;
// the null actionid_list and the release message do.
TEST(EngineConfig, ListsAndPointInTime)
{
    EngineRun e("MV_ACTIONID 1,0x10;010\nMV_DBSPACES rootdbs,data1 data2\nMV_TIME 2024-01-01 10:00:00\n");
    /* MV_TIME converts through the client runtime, which reads the
    ** product's locale files and message catalogs. */
    for (const char *sub : {"roz", "msg", "lib"})
        ASSERT_EQ(symlink((trvtest::product_dir() + "/" + sub).c_str(), (e.inst + "/" + sub).c_str()), 0);
    RUN_CHILD([&] {
        EnvGuard d("DIZUROZAVOR", e.inst.c_str());
            arc_server_config_path_reset();
        CHILD_CHECK_EQ(arc_read_engine_config(e.file.c_str()), 0);
        CHILD_CHECK_EQ(arc_config.list_count, 3);
        CHILD_CHECK(arc_config.actionid_list == nullptr);
        CHILD_CHECK_EQ(std::string(arc_config.dbspace_list[2]), std::string("data2"));
        // The list ends with a null pointer after its last name.
        CHILD_CHECK(arc_config.dbspace_list[3] == nullptr);
        /* MV_TIME converts as YEAR TO SECOND. */
        CHILD_CHECK(arc_config.point_in_time != nullptr);
        char text[DTIME_TEXT_SIZE];
        CHILD_CHECK_EQ(arc_config.point_in_time->dt_qualifier, 3594);
        CHILD_CHECK_EQ(dtime_to_text(arc_config.point_in_time, text), 0);
        CHILD_CHECK_EQ(std::string(text), std::string("2024-01-01 10:00:00"));
        /* A text that does not convert falls back to the latest archive. */
        arc_config_time("2024-13-01 10:00:00");
        CHILD_CHECK(arc_config.point_in_time == nullptr);
        arc_config_print_lists();
        // A colon separates entries too, and this call replaces the dbspace list. The log
        // therefore shows three dbspaces, their release, then ids 7 and 8.
        arc_config_action_ids("7:8");
        arc_config_print_lists();
        arc_config_release_lists();
        CHILD_CHECK_EQ(arc_config.list_count, 0);
        return 0;
    });
    bool header_ok;
    std::string body = log_body(trvtest::read_file(e.log), &header_ok);
    EXPECT_NE(body.find("STATUS: Releasing action id list\n"), std::string::npos);
    EXPECT_EQ(body.find("Unable to convert date 2024-01-01"), std::string::npos) << body;
    EXPECT_NE(body.find("WARNING: Resetting the restore time to 2024-13-01 10:00:00\n"), std::string::npos) << body;
    EXPECT_NE(body.find("ERROR: Unable to convert date 2024-13-01 10:00:00 error (-1263)\n\tUsing latest archive\n"),
              std::string::npos)
        << body;
    // One unbroken text proves the order as well: each list is printed before it is released.
    EXPECT_NE(body.find("STATUS: MV_DBSPACES\t\t rootdbs\nSTATUS: MV_DBSPACES\t\t data1\n"
                        "STATUS: MV_DBSPACES\t\t data2\nSTATUS: Releasing dbspace list\n"
                        "STATUS: MV_ACTIONID\t\t 7\nSTATUS: MV_ACTIONID\t\t 8\n"
                        "STATUS: Releasing action id list\n"),
              std::string::npos)
        << body;
}

// The banner is matched by a pattern, since its release and compile texts vary; the status lines
// after it are compared exactly. Keys left out of the file show their fallback, such as 0 KB for
// MV_LTAPEBLOCK and 300 for the timeout.
TEST(ConfigPrint, StatusLinesByDevice)
{
    EngineRun e("MV_STORAGE /store\nMV_TAPEDEV /dev/rmt0\nMV_TAPEBLOCK 32\nMV_LTAPEDEV /dev/rmt1\n");
    RUN_CHILD([&] {
        EnvGuard d("DIZUROZAVOR", e.inst.c_str());
            arc_server_config_path_reset();
        EnvGuard s("ZEZ_SINGLE_TAPE", nullptr);
        arc_flags = 0;
        CHILD_CHECK_EQ(arc_read_engine_config(e.file.c_str()), 0);
        char prog[] = "trevask";
        char *argv[] = {prog, nullptr};
        arc_print_config(1, argv);
        return 0;
    });
    bool header_ok;
    std::string body = log_body(trvtest::read_file(e.log), &header_ok);
    std::regex banner("^STATUS: Vizururi QVX Restore Point Utility, Version 8.0\n"
                      "Program Name:\ttrevask\nVersion:\t8.0\nReleased:\t[^\n]+\n"
                      "Client SDK:\ttrevask sqlclient 8.0\nEmbedded SQL:\ttrevask embedded SQL 8.0\n"
                      "Compiled:\t[^\n]+\n\n");
    EXPECT_TRUE(std::regex_search(body, banner)) << body;
    // Cuts off the variable banner, so that the rest can be compared as a whole and an extra or
    // missing line is noticed.
    std::string rest = body.substr(body.find("STATUS: MV_STORAGE"));
    EXPECT_EQ(rest, "STATUS: MV_STORAGE\t\t /store\n"
                    "STATUS: MV_MSGPATH\t\t " + e.log + "\n"
                    "STATUS: MV_VERBOSE\t\t off\n"
                    "STATUS: MV_TAPEDEV\t\t /dev/rmt0\n"
                    "STATUS: MV_TAPEBLOCK\t\t 32 KB\n"
                    "STATUS: MV_LTAPEDEV\t\t /dev/rmt1\n"
                    "STATUS: MV_LTAPEBLOCK\t\t 0 KB\n"
                    "STATUS: MV_TIMEOUT\t\t 300\n"
                    "STATUS: MV_SESSION\t\t <Not Set>\n");
}

TEST(ConfigPrint, BannerOnStandardOutputAndVersionEndsTheRun)
{
    trvtest::TempDir t;
    std::string log = t.file("log");
    // Run directly and not through RUN_CHILD, because both the exit status and the standard output
    // of the child are needed.
    trvtest::ChildResult r = trvtest::run_in_child([&] {
        msg_set_log_path(log.c_str());
        arc_flags = 0;
        arc_print_banner("trevask", 1);
        // With the version flag set, printing the banner ends the process with status 0. If it
        // returned, the child would end with 5 and the status check would fail.
        arc_flags = ARC_F_VERBOSE | ARC_F_VERSION;
        arc_print_banner("trevask", 1);
        return 5; /* not reached: the second banner ends the run */
    });
    EXPECT_EQ(r.status, 0);
    std::string one = "Vizururi QVX Restore Point Utility, Version 8.0\nProgram Name:\ttrevask\n";
    EXPECT_EQ(r.out.find(one), 0u) << r.out;
    // Searching from position 1 skips the first banner and so finds only the second.
    EXPECT_NE(r.out.find(one, 1), std::string::npos);
    EXPECT_NE(trvtest::read_file(log).find("\n\n\nSTATUS: trevask completed  pid = "), std::string::npos)
        << trvtest::read_file(log);
}

// The scanner keeps its position in process-wide variables, so it runs in a child and starts from
// the beginning.
TEST(OptionScanner, LettersArgumentsAndErrors)
{
    RUN_CHILD([] {
        char a0[] = "prog", a1[] = "-ab", a2[] = "-ffile", a3[] = "-f", a4[] = "next", a5[] = "-x",
             a6[] = "--", a7[] = "-a";
        char *argv[] = {a0, a1, a2, a3, a4, a5, a6, a7, nullptr};
        int argc = 8;
        std::string seen;
        int c;
        while ((c = arc_getopt(argc, argv, "abf:")) != -1) {
            seen += (char)c;
            // arc_optarg has to be null after a letter without an argument. If it kept "next" from
            // -f, the unknown -x would add "?=next;" and not a plain "?".
            if (arc_optarg) seen += std::string("=") + arc_optarg + ";";
        }
        CHILD_CHECK_EQ(seen, std::string("abf=file;f=next;?"));
        // The scan stops after "--" at index 6, so 7 is the next argument and the -a there is not
        // taken as an option.
        CHILD_CHECK_EQ(arc_optind, 7);
        CHILD_CHECK_EQ(arc_optopt, 'x');
        return 0;
    });
}

} // namespace
