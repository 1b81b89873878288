/* Tests of the storage-manager device against our directory storage
** manager (product/lib/xbsadir.so and xbsadwr.so): the catalogue reader
** (a table of cases), the path names, the return-code texts, the
** identification through the provider and the sm_versions file, every
** branch of make_gfd, the physical and the logical open, read and close
** with the library's forced answers, the server-number retry, and the read
** through a restore filter with its reader thread (and writes into a filter
** that has gone), and the objects of an archive read as its one volume. */
#include "kesprit/morvist/archive/arc_belquad.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_device.h"
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "kesprit/morvist/tablerestore/mvu_datetime.h"
#include "testsupport/trv_test.h"

namespace fs = std::filesystem;

namespace {

// Storage library that the fixture sets as bsalib_path for each case. store() loads the same file,
// so the objects it writes can be read back by the device under the same XBSADIR_ROOT.
const std::string kLib = std::string(TRV_PRODUCT_DIR) + "/lib/xbsadir.so";
// Used by one case only, which puts it in bsalib_path in place of kLib to see the library
// recognised with no XBSADIR_NAME set.
const std::string kDwr = std::string(TRV_PRODUCT_DIR) + "/lib/xbsadwr.so";

// Unset both before and after each case, so neither the caller's environment nor an earlier case
// decides a branch. A case that sets a further variable must add it here or restore it itself.
// XBSADIR_ROOT may stay out because SetUp overwrites it every time.
const char *const kEnvNames[] = {"XBSADIR_FAIL", "XBSADIR_ENV", "XBSADIR_NAME", "QRV_BAR_NO_BSA_PROVIDER",
                                 "QRV_BAR_USE_LONG_BUFFERS", "QRV_BAR_NO_LONG_BUFFERS", "QRV_VXM_OBJINFO_OFF",
                                 "VIZURURISERVERNUM", "BAR_BSALIB_PATH", "TRCONFIG"};

/* One catalogue line of nineteen fields. */
std::string line(const std::string &server, const std::string &object, const std::string &type, int aid, int level,
                 unsigned hi, unsigned lo, const std::string &date, const std::string &time = "10:00:00",
                 unsigned objinfo = 0)
{
    // The reader wants all nineteen fields, so the ones no case looks at carry fillers. For
    // example line("srv", "rootdbs", "ND", 1, 0, 0, 1, "2024-01-01") gives "srv rootdbs ND 0 1 0 0
    // 1 2024-01-01 10:00:00 x 0 0 0 0 y z 0 0": action id in field 5, level in 6, the two words of
    // the copy id in 7 and 8.
    return server + " " + object + " " + type + " 0 " + std::to_string(aid) + " " + std::to_string(level) + " " +
           std::to_string(hi) + " " + std::to_string(lo) + " " + date + " " + time + " x 0 0 0 0 y z 0 " +
           std::to_string(objinfo) + "\n";
}

std::string pattern(size_t n, unsigned seed)
{
    // The term i >> 12 makes neighbouring 4096-byte pages differ, so a lost, repeated or swapped
    // page shows in a comparison. With seed 1 page 0 starts with byte 17 and page 1 with 18, since
    // 4096 * 31 is a multiple of 256. The pages repeat only after 256 of them (1 MiB).
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)((i * 31 + seed * 17 + (i >> 12)) & 0xff);
    return s;
}

/* Stores data as one object through the library: the copy id's low word. */
uint32_t store(const std::string &space, const std::string &path, const std::string &data)
{
    // The library is driven here directly and not through the device under test, so a fault in the
    // device cannot hide in the stored data. A result of 0 means that nothing usable was stored;
    // callers that compare data would then fail on the read.
    void *h = dlopen(kLib.c_str(), RTLD_NOW);
    if (h == nullptr) return 0;
    auto init = (BSAInit_t)dlsym(h, "BSAInit");
    auto begin = (BSABeginTxn_t)dlsym(h, "BSABeginTxn");
    auto create = (BSACreateObject_t)dlsym(h, "BSACreateObject");
    auto send = (BSASendData_t)dlsym(h, "BSASendData");
    auto enddata = (BSAEndData_t)dlsym(h, "BSAEndData");
    auto end = (BSAEndTxn_t)dlsym(h, "BSAEndTxn");
    auto term = (BSATerminate_t)dlsym(h, "BSATerminate");
    BSA_Handle bh = 0;
    uint32_t copy = 0;
    // Zeroed first because only the two names are filled in below; the rest of the descriptor must
    // not carry stack contents into the library.
    BSA_ObjectDescriptor od;
    memset(&od, 0, sizeof od);
    snprintf(od.objName.objectSpaceName, sizeof od.objName.objectSpaceName, "%s", space.c_str());
    snprintf(od.objName.pathName, sizeof od.objName.pathName, "%s", path.c_str());
    // The chain stops at the first call that fails and leaves copy at 0. The library has filled in
    // the copy id by the time BSACreateObject returns, which is why it is taken before any data is
    // sent.
    if (init(&bh, nullptr, nullptr, nullptr) == 0 && begin(bh) == 0 && create(bh, &od, nullptr) == 0) {
        copy = od.copyId.right;
        // The lengths in BSA_DataBlock16 are 16 bits wide, so a part may not pass 65535 bytes. In
        // steps of 60000 an object of 300000 bytes goes out in five sends, and substr cuts the
        // last part to what is left.
        for (size_t off = 0; off < data.size(); off += 60000) {
            std::string part = data.substr(off, 60000);
            BSA_DataBlock16 b{(uint16_t)part.size(), (uint16_t)part.size(), part.data()};
            // Nothing after this sets copy again, so one refused part makes the whole store report
            // 0.
            if (send(bh, &b) != 0) copy = 0;
        }
        if (enddata(bh) != 0 || end(bh, BSA_VOTE_COMMIT) != 0) copy = 0;
    }
    term(bh);
    dlclose(h);
    return copy;
}

// Gives each case its own directory with the catalogue (qvbar), the object store (sm), the
// product's etc directory and the log. The engine under test keeps its state in globals, so SetUp
// and TearDown both bring those back to a known start. A case usually stores objects, writes the
// catalogue, names what to restore and then opens and reads.
class Belquad : public ::testing::Test {
  protected:
    trvtest::TempDir t;
    // The log path in force before the case, put back by TearDown so that other suites in this
    // process keep logging where they did.
    std::string saved_log;
    trvtest::EnvVar inst{"DIZUROZAVOR", nullptr}; /* put back at the end */
    void SetUp() override
    {
        saved_log = msg_log_path();
        // The log is closed before its path changes, so that this case's messages go to its own
        // file; TearDown keeps the same order.
        msg_log_close();
        msg_set_log_path(t.file("log").c_str());
        debug_parse_spec("low,belquad,belquad_filter");
        // Must come before the settings below, which override single defaults.
        arc_config_defaults();
        arc_flags = ARC_F_SM;
        // Many expected numbers in the cases rest on this block size, such as the ten filter
        // blocks of a 300003-byte object. Cases that need another size set it themselves after
        // SetUp.
        arc_config.block_size = 32768;
        snprintf(arc_config.bsalib_path, sizeof arc_config.bsalib_path, "%s", kLib.c_str());
        snprintf(arc_config.qvbar, sizeof arc_config.qvbar, "%s", t.file("qvbar").c_str());
        fs::create_directories(t.file("sm"));
        fs::create_directories(t.file("etc"));
        setenv("XBSADIR_ROOT", t.file("sm").c_str(), 1);
        /* The product's locale files (the catalogue's dates convert through
        ** the client runtime) beside our own etc directory. */
        for (const char *sub : {"roz", "msg", "lib"})
            fs::create_directory_symlink(trvtest::product_dir() + "/" + sub, t.file(sub));
        // From here on the product directory is the temporary one. The cases can therefore write
        // etc/sm_versions and etc/trconfig without touching the installed product, and inst
        // restores the old value when the fixture goes.
        setenv("DIZUROZAVOR", t.path().c_str(), 1);
        for (const char *n : kEnvNames) unsetenv(n);
        arc_server_config_path_reset();
        arc_log_info = nullptr;
        arc_log_dump_mode = 0;
        // Makes the device forget the library and the storage manager it has identified. Cases
        // call it again between their rows for the same reason: without it a changed XBSADIR_NAME
        // has no effect.
        arc_belquad_reset();
    }
    void TearDown() override
    {
        arc_belquad_reset();
        // The logical-log case points this at a local variable of its own, which is gone by now;
        // left set, a later case would follow a dangling pointer.
        arc_log_info = nullptr;
        arc_log_dump_mode = 0;
        for (const char *n : kEnvNames) unsetenv(n);
        arc_config_release_lists();
        /* The debug classes and the engine's flags set above outlive the
        ** case otherwise (later cases of this process would log as traced). */
        debug_reset();
        arc_flags = 0;
        msg_log_close();
        msg_set_log_path(saved_log.c_str());
    }
    // An absent log file reads as empty, so a check made before anything was logged fails with a
    // plain mismatch instead of a file error.
    std::string log() { return trvtest::file_exists(t.file("log")) ? trvtest::read_file(t.file("log")) : ""; }
    // Searches everything logged since SetUp, as the log is not emptied between the rows of a
    // case. A negative check therefore covers all the rows run before it.
    bool logged(const std::string &what) { return log().find(what) != std::string::npos; }
    void catalogue(const std::string &text) { trvtest::write_file(t.file("qvbar"), text); }
    /* A handle after loading the library (the identification included). */
    bar_gfd_t *handle()
    {
        // The library has to be loaded before make_gfd, whose choices depend on the storage
        // manager identified. EXPECT is used because an ASSERT cannot return from a function with
        // a result; callers check for null themselves and free the handle with free_gfd.
        EXPECT_EQ(bar_loadXBSA(), 0);
        bar_gfd_t *g = nullptr;
        EXPECT_EQ(make_gfd(&g), 0) << log();
        return g;
    }
    /* Every block of the next object: the open's result in *aid. */
    std::string read_object(int32_t *aid, void **h, int32_t *last = nullptr)
    {
        // The open hands out the buffer that the reads then fill, so the blocks are copied out one
        // at a time before the next read overwrites them.
        uint8_t *buf = nullptr;
        *aid = arc_belquad_open(h, &buf);
        std::string out;
        // 0 means no further object and -1 a failed open; both give an empty string, so callers
        // look at *aid to tell them apart.
        if (*aid <= 0) return out;
        // The bound only keeps a read that never reports its end from hanging the test; at 32768
        // bytes a block it allows over 3 GB.
        for (int i = 0; i < 100000; i++) {
            int32_t n = arc_belquad_read(*h, buf);
            if (last != nullptr) *last = n;
            if (n <= 0) break;
            out.append(reinterpret_cast<char *>(buf), (size_t)n);
        }
        return out;
    }
};

TEST_F(Belquad, ReturnCodeTexts)
{
    EXPECT_STREQ(bar_rc_text(0), "Success");
    EXPECT_STREQ(bar_rc_text(3), "System error");
    EXPECT_STREQ(bar_rc_text(18), "No more data");
    EXPECT_STREQ(bar_rc_text(28), "Object name too long");
    EXPECT_STREQ(bar_rc_text(34), "User owns objects");
    // The table ends at 34, so 35 is the first code past it and -1 the first below it. Both must
    // give the fallback text and not index outside the table.
    EXPECT_STREQ(bar_rc_text(35), "Unkown return code");
    EXPECT_STREQ(bar_rc_text(40), "Unkown return code");
    EXPECT_STREQ(bar_rc_text(-1), "Unkown return code");
}

TEST_F(Belquad, PathNames)
{
    char out[1024];
    // A dbspace path ends in the level and takes no server number, even when one is given. A log
    // path carries the first three digits of the server number, 1234 giving 123, and an unset or
    // empty number gives the wildcard.
    struct Case {
        const char *server, *object, *type;
        int level;
        const char *servernum, *want;
    } cases[] = {
        {"srv", "rootdbs", "ND", 0, nullptr, "/srv/rootdbs/0"},
        {"srv", "data", "ND", 1, "1234", "/srv/data/1"},
        {"srv", "12", "L", 0, "1234", "/srv/123/12"},
        {"srv", "12", "L", 0, "", "/srv/*/12"},
        {"srv", "12", "L", 0, nullptr, "/srv/*/12"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(bar_build_path(out, sizeof out, c.server, c.object, c.type, c.level, c.servernum), 0);
        EXPECT_STREQ(out, c.want);
    }
    /* A name that does not fit is refused, never cut into another name. */
    std::string big(1020, 's');
    // 1020 characters and the 11 of "//rootdbs/0" make 1031, more than the 1023 that fit beside
    // the terminator. The output must then be empty, so that a caller who misses the -1 does not
    // use a piece of a path.
    EXPECT_EQ(bar_build_path(out, sizeof out, big.c_str(), "rootdbs", "ND", 0, nullptr), -1);
    EXPECT_STREQ(out, "");
    // The exact limit: 1012 characters of server name and the other 11 make 1023, which fills the
    // buffer with its terminator. One character more, tried below, has to be refused.
    std::string fits(1023 - strlen("//rootdbs/0"), 's');
    EXPECT_EQ(bar_build_path(out, sizeof out, fits.c_str(), "rootdbs", "ND", 0, nullptr), 0);
    EXPECT_EQ(strlen(out), 1023u);
    EXPECT_EQ(bar_build_path(out, sizeof out, (fits + "s").c_str(), "rootdbs", "ND", 0, nullptr), -1);
}

TEST_F(Belquad, CatalogueCases)
{
    // Padded to exactly 1023 characters, as many as a 1024-byte line buffer holds, so the tail
    // added next starts just where a second read of the same line would begin. Neither action id
    // 77 nor 78 may be found.
    std::string too_long = "srv rootdbs ND 0 77 0 0 1 2024-01-01 10:00:00 x 0 0 0 0 y z 0 0 ";
    too_long += std::string(1023 - too_long.size(), 'p');
    /* The over-long line's tail would be an entry of its own if it were read as a line. */
    too_long += "\tsrv tail ND 0 78 0 0 1 2024-01-01 10:00:00 x 0 0 0 0 y z 0 0\n";
    // The order of these lines counts. The log texts checked below name the bad ones by number: 9
    // has the over-long object name, 10 the number out of range, 11 too few fields and 12 the
    // excess length. A new line belongs at the end, or those numbers must change too.
    catalogue(line("srv", "rootdbs", "ND", 1, 0, 0, 1, "2024-01-01") +
              line("srv", "rootdbs", "ND", 2, 0, 0, 2, "2024-01-02") +
              line("srv", "rootdbs", "ND", 3, 0, 0, 3, "2024-02-01") +
              line("srv", "rootdbs", "L", 4, 0, 0, 4, "2024-01-10") +
              line("srv", "rootdbs", "ND", 5, 1, 0, 5, "2024-01-11") +
              line("srv", "rootdbs", "ND", 6, 0, 0, 6, "notadate") +
              line("srv", "data1", "ND", 7, 0, 0, 7, "2024-01-03") +
              line("srv", "zero", "ND", 0, 0, 0, 8, "2024-01-03") +
              line("srv", std::string(300, 'n'), "ND", 9, 0, 0, 9, "2024-01-03") +
              "srv big ND 0 99999999999 0 0 1 2024-01-01 10:00:00 x 0 0 0 0 y z 0 0\n"
              "srv short ND 0 10 0 0 1 2024-01-01 10:00:00\n" + too_long +
              line("srv", "12", "L", 11, 0, 0, 11, "2024-01-04") +
              line("srv", "12", "L", 12, 0, 0, 12, "2024-01-05") +
              line("srv", "other", "ND", 2, 0, 0, 13, "2024-01-06"));
    // Lies between the second backup of rootdbs (2 January) and the third (1 February), so the
    // newest entry and the newest one before this time are different.
    mvu_datetime_t *pit = dt_malloc();
    ASSERT_EQ(dt_cvasc("2024-01-15 00:00:00", pit), 0);
    // For rootdbs with the point in time, action id 3 is too new. Ids 4 and 5 are in time and
    // newer than id 2, but one is a log and the other level 1, so id 2 wins. Without the point in
    // time id 3 wins. Action id 2 stands on two lines, and the later one, with copy 13, is taken.
    struct Case {
        const char *what;
        const char *space; /* null: by action id or log */
        bool with_pit;
        int aid_or_log;
        bool log;
        int want_aid; /* -1 none */
        unsigned want_copy;
    } cases[] = {
        {"the later of two before the point in time", "rootdbs", true, 0, false, 2, 2},
        {"without a point in time the newest", "rootdbs", false, 0, false, 3, 3},
        {"MATCHES pattern", "root*", true, 0, false, 2, 2},
        {"MATCHES one character", "data?", true, 0, false, 7, 7},
        {"unknown space", "nospace", false, 0, false, -1, 0},
        {"action id: the last line of it", nullptr, false, 2, false, 2, 13},
        {"action id of a log object", nullptr, false, 11, false, 11, 11},
        {"unknown action id", nullptr, false, 55, false, -1, 0},
        {"undatable line skipped", nullptr, false, 6, false, -1, 0},
        {"over-long line skipped", nullptr, false, 77, false, -1, 0},
        {"its tail is no line", nullptr, false, 78, false, -1, 0},
        {"over-long field skipped", nullptr, false, 9, false, -1, 0},
        {"number out of range skipped", "big", false, 0, false, -1, 0},
        {"too few fields skipped", "short", false, 0, false, -1, 0},
        {"log: the newest", nullptr, false, 12, true, 12, 12},
        {"log not there", nullptr, false, 13, true, -1, 0},
    };
    for (const Case &c : cases) {
        // A new handle for each row, so that fields left by an earlier find cannot pass for this
        // row's result.
        bar_gfd_t *g = handle();
        ASSERT_NE(g, nullptr);
        // The log flag is looked at first, then whether a space is named; a row with neither goes
        // by action id. The point in time plays a part only in the search by space.
        int rc = c.log ? bar_find_log(g, c.aid_or_log)
                 : c.space ? bar_find_dbspace(g, c.space, c.with_pit ? pit : nullptr)
                           : bar_find_action_id(g, c.aid_or_log);
        if (c.want_aid < 0) {
            EXPECT_EQ(rc, -1) << c.what;
        } else {
            EXPECT_EQ(rc, 0) << c.what;
            EXPECT_EQ(g->action_id, c.want_aid) << c.what;
            EXPECT_EQ(g->copy_low, c.want_copy) << c.what;
            EXPECT_STREQ(g->server, "srv");
        }
        // free_gfd takes the address of the pointer and sets it to null, which the next line
        // checks.
        free_gfd(&g);
        EXPECT_EQ(g, nullptr);
    }
    dt_free(pit);
    EXPECT_TRUE(logged("object (aid = 3) new than pit"));
    EXPECT_TRUE(logged("Unable to convert date notadate 10:00:00 error ("));
    EXPECT_TRUE(logged("Skipping action id 6"));
    EXPECT_TRUE(logged("Line 12 of " + t.file("qvbar") + " is too long"));
    EXPECT_TRUE(logged("Line 9 of " + t.file("qvbar") + " is not a catalogue entry"));
    EXPECT_TRUE(logged("Line 10 of " + t.file("qvbar") + " is not a catalogue entry"));
    EXPECT_TRUE(logged("Line 11 of " + t.file("qvbar") + " is not a catalogue entry"));

    /* The catalogue that cannot be opened. */
    fs::remove(t.file("qvbar"));
    // The handle is still made without a catalogue; the file is opened by the find, and so the
    // find is what fails.
    bar_gfd_t *g = handle();
    EXPECT_EQ(bar_find_action_id(g, 1), -1);
    free_gfd(&g);
    EXPECT_TRUE(logged("Unable to open qvbar file " + t.file("qvbar") + " - 2"));
}

TEST_F(Belquad, PhysicalObjectsByDbspaceReadBackWhole)
{
    // The first object is three full blocks and a short one of two pages, the second only five
    // pages and so less than one block. Between them they cover a read that needs further data
    // calls and one that does not.
    const std::string root = pattern(3 * 32768 + 8192, 1), data = pattern(5 * 4096, 2);
    uint32_t c1 = store("/srv", "/srv/rootdbs/0", root), c2 = store("/srv", "/srv/data/0", data);
    ASSERT_NE(c1, 0u);
    catalogue(line("srv", "rootdbs", "ND", 0, 0, 0, c1, "2024-01-01") + line("srv", "data", "ND", 9, 0, 0, c2, "2024-01-01"));
    // The objects come out in the order of this list, one for each open.
    arc_config_dbspaces("rootdbs,data");
    void *h = nullptr;
    int32_t aid = 0;
    /* Action id 0 is opened as 1 after the warning. */
    EXPECT_TRUE(read_object(&aid, &h) == root);
    EXPECT_EQ(aid, 1);
    EXPECT_STREQ(arc_belquad_object_name(h), "rootdbs");
    EXPECT_TRUE(logged("Inconsistent action id in qvbar file for object rootdbs.  If the restore completes as expected, "
                       "then ignore warning, else please run torlund to correct the qvbar file."));
    // The handle of the object before is passed in again and serves the next one; the caller
    // neither closes nor frees it in between.
    EXPECT_TRUE(read_object(&aid, &h) == data);
    ASSERT_EQ(aid, 9);
    /* Five pages: the whole object came with BSAGetObject. */
    EXPECT_EQ(static_cast<bar_gfd_t *>(h)->bar_lastfunc, BAR_LF_GETOBJECT);
    // Closing ends the session but keeps the handle, so its last function can still be looked at
    // and it can be given to another open.
    EXPECT_EQ(arc_belquad_close(h), 0);
    EXPECT_EQ(static_cast<bar_gfd_t *>(h)->bar_lastfunc, BAR_LF_NONE);
    uint8_t *buf = nullptr;
    // With the list used up the open answers 0 and sets the caller's handle to null, so there is
    // nothing left to free.
    EXPECT_EQ(arc_belquad_open(&h, &buf), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(logged("dbspace name: rootdbs\t aid: 0"));
    EXPECT_TRUE(logged("\tObject Name /srv\n\tPath /srv/data/0\n\tResource ND\n"));
    // Both objects are whole numbers of 4096-byte pages, 26 and 5, so the warning about odd blocks
    // must not appear.
    EXPECT_FALSE(logged("Data block not multiple")) << log();
}

TEST_F(Belquad, ByActionIdAndTheOddBlock)
{
    // One page and 1904 bytes, so the only block of the object is not a multiple of the page size.
    const std::string odd = pattern(6000, 3);
    uint32_t c = store("/srv", "/srv/rootdbs/0", odd);
    catalogue(line("srv", "rootdbs", "ND", 4, 0, 0, c, "2024-01-01"));
    // Only 4 is in the catalogue. The missing 5 is logged, but the restore goes on with what was
    // found, and the second open ends it with 0 and not with an error.
    arc_config_action_ids("4,5");
    void *h = nullptr;
    int32_t aid = 0;
    EXPECT_TRUE(read_object(&aid, &h) == odd);
    EXPECT_EQ(aid, 4);
    EXPECT_TRUE(logged("Using action ids, not dbspace names"));
    EXPECT_TRUE(logged("Unable to find actionid 5 in the qvbar file."));
    /* Not a whole number of pages: said, and still handed out. */
    EXPECT_TRUE(logged("Data block not multiple of pagesize(4096)."));
    uint8_t *buf = nullptr;
    EXPECT_EQ(arc_belquad_open(&h, &buf), 0);
}

TEST_F(Belquad, NothingFoundAndNoLibraryAreFailures)
{
    catalogue(line("srv", "rootdbs", "ND", 4, 0, 0, 1, "2024-01-01"));
    arc_config_dbspaces("nospace");
    void *h = nullptr;
    uint8_t *buf = nullptr;
    // Unlike a list with one name missing, a list of which nothing is found is a failure: -1 and
    // not the 0 that would read as a normal end.
    EXPECT_EQ(arc_belquad_open(&h, &buf), -1);
    EXPECT_TRUE(logged("Unable to find dbspace nospace in the qvbar file."));
    EXPECT_TRUE(logged("For point in time restore, the time specified must be after the archive was taken"));
    EXPECT_TRUE(logged("Unable setup Level 0 objects"));
    // Needed for the new path to be tried at all, since a library already loaded is not loaded a
    // second time.
    arc_belquad_reset();
    snprintf(arc_config.bsalib_path, sizeof arc_config.bsalib_path, "%s", "/no/such/libbsa.so");
    EXPECT_EQ(arc_belquad_open(&h, &buf), -1);
    EXPECT_TRUE(logged("XBSA Load DLL failed for /no/such/libbsa.so"));
    EXPECT_TRUE(logged("Unable to load dynamic library"));
}

TEST_F(Belquad, EachCallFailingWithItsMessage)
{
    const std::string data = pattern(3 * 32768, 4);
    uint32_t c = store("/srv", "/srv/rootdbs/0", data);
    // The rows show where each call is made. The open only connects, so just BSAInit fails there;
    // the transaction and the object wait for the first read. A failed BSABeginTxn leaves INIT as
    // the last function, while a failed BSAGetObject or BSAGetData is itself recorded. The
    // overcount row has the library claim 32769 bytes for a block of 32768, which must be refused
    // and not handed out.
    struct Case {
        const char *fail;
        const char *message;
        uint16_t lastfunc; /* after the failure */
        bool open_fails;
    } cases[] = {
        {"BSAInit=4", "BSAInit failed with 4, 0x4 ( Authentication failure ), pid=", 0, true},
        {"BSABeginTxn=19", "BSABeginTxn failed with 19 (No resources), pid=", BAR_LF_INIT, false},
        {"BSAGetObject=26", "Unable to locate object.\n\tBSAGetObject failed with 26 (Object not found), pid=",
         BAR_LF_GETOBJECT, false},
        {"BSAGetData=40", "BSAGetData failed with 40 (Unkown return code), pid=", BAR_LF_GETDATA, false},
        {"BSAGetData=overcount", "Storage manager returned 32769 bytes for a block of 32768", BAR_LF_GETDATA, false},
    };
    for (const Case &k : cases) {
        arc_belquad_reset();
        catalogue(line("srv", "rootdbs", "ND", 3, 0, 0, c, "2024-01-01"));
        arc_config_release_lists();
        arc_config_dbspaces("rootdbs");
        setenv("XBSADIR_FAIL", k.fail, 1);
        void *h = nullptr;
        uint8_t *buf = nullptr;
        int32_t aid = arc_belquad_open(&h, &buf);
        if (k.open_fails) {
            EXPECT_EQ(aid, -1) << k.fail;
            EXPECT_EQ(h, nullptr);
        } else {
            ASSERT_EQ(aid, 3) << k.fail << log();
            int32_t n = 0;
            // The object is three blocks long, so a correct read fails well within ten rounds; the
            // limit stops one that never does. The loop leaves the final result in n.
            for (int i = 0; i < 10 && (n = arc_belquad_read(h, buf)) > 0; i++) {
            }
            EXPECT_EQ(n, -1) << k.fail;
            EXPECT_EQ(static_cast<bar_gfd_t *>(h)->bar_lastfunc, k.lastfunc) << k.fail;
            // The close succeeds after a failed read too. It does not free the handle, which is
            // done separately below.
            EXPECT_EQ(arc_belquad_close(h), 0);
            void *done = h;
            free_gfd(reinterpret_cast<bar_gfd_t **>(&done));
        }
        EXPECT_TRUE(logged(k.message)) << k.fail << "\n" << log();
        unsetenv("XBSADIR_FAIL");
    }
    /* The ends of an object: each failure said, the close goes on. */
    struct End {
        const char *fail;
        const char *message;
        uint16_t lastfunc;
    } ends[] = {
        {"BSAEndData=5", "BSAEndData returned 5 (Bad call sequence), pid=", BAR_LF_NONE},
        {"BSAEndTxn=32", "BSAEndTxn returned 32 (Transaction aborted), pid=", BAR_LF_NONE},
        {"BSATerminate=3", "Failed in terminating XBSA connection, pid=", BAR_LF_ENDTXN},
    };
    for (const End &k : ends) {
        arc_belquad_reset();
        arc_config_release_lists();
        arc_config_dbspaces("rootdbs");
        void *h = nullptr;
        int32_t aid = 0;
        EXPECT_TRUE(read_object(&aid, &h) == data);
        ASSERT_NE(h, nullptr) << log();
        // Set only after the object has been read to its end, so that just the calls made by the
        // close can meet the forced failure.
        setenv("XBSADIR_FAIL", k.fail, 1);
        EXPECT_EQ(arc_belquad_close(h), 0);
        EXPECT_EQ(static_cast<bar_gfd_t *>(h)->bar_lastfunc, k.lastfunc) << k.fail;
        EXPECT_TRUE(logged(k.message)) << k.fail;
        unsetenv("XBSADIR_FAIL");
        free_gfd(reinterpret_cast<bar_gfd_t **>(&h));
    }
}

TEST_F(Belquad, StorageManagerFromTheProvider)
{
    ASSERT_EQ(bar_loadXBSA(), 0);
    bar_gfd_t *g = handle();
    free_gfd(&g);
    EXPECT_STREQ(arc_sm_name(), "xbsadir");
    EXPECT_TRUE(logged("Using vizururi's xbsadir version 1.0.0 as the Storage Manager. XBSA API version is 1.1.0."));
    EXPECT_TRUE(logged("Determined Storage Manager to be xbsadir."));
    /* Found once per process. */
    setenv("XBSADIR_NAME", "Other", 1);
    // The kept name is returned even though the provider would now answer otherwise; only
    // arc_belquad_reset makes it ask again.
    EXPECT_EQ(arc_sm_identify(), 1);
    EXPECT_STREQ(arc_sm_name(), "xbsadir");
    /* Folded to lower case. */
    arc_belquad_reset();
    ASSERT_EQ(bar_loadXBSA(), 0);
    EXPECT_EQ(arc_sm_identify(), 1);
    EXPECT_STREQ(arc_sm_name(), "other");
    /* A text that fills the whole length with no end is taken inside it. */
    arc_belquad_reset();
    // The name alone is longer than the provider's text may be, and the library is told to leave
    // off the terminator, so a reader that looks for the end of the string would run past the
    // buffer.
    setenv("XBSADIR_NAME", std::string(300, 'w').c_str(), 1);
    setenv("XBSADIR_FAIL", "BSAQueryServiceProvider=unterminated", 1);
    ASSERT_EQ(bar_loadXBSA(), 0);
    EXPECT_EQ(arc_sm_identify(), 1);
    // Of the 128 characters taken, 9 are the maker and its bar, which leaves 119 for the name.
    EXPECT_EQ(strlen(arc_sm_name()), 128u - strlen("vizururi|"));
    /* A failing provider: the sm_versions file. */
    arc_belquad_reset();
    unsetenv("XBSADIR_NAME");
    setenv("XBSADIR_FAIL", "BSAQueryServiceProvider=3", 1);
    // The version must equal the 1.1.0 that the library reports, or the entry would count only as
    // a fallback.
    trvtest::write_file(t.file("etc/sm_versions"), "1|1.1.0|fromfile\n");
    ASSERT_EQ(bar_loadXBSA(), 0);
    g = handle();
    free_gfd(&g);
    EXPECT_STREQ(arc_sm_name(), "fromfile");
    EXPECT_TRUE(logged("Storage Manager is not BSAQueryServiceProvider capable. Using sm_versions file"));
}

TEST_F(Belquad, SmVersionsLines)
{
    setenv("QRV_BAR_NO_BSA_PROVIDER", "1", 1);
    // One character over the longest name accepted.
    std::string long_name(129, 'n');
    // Entries that begin with 2 are passed over. The first entry of the right version decides and
    // ends the reading. If no version matches, the name is still taken as long as the entries
    // agree on it, so abc twice gives abc, while abc and def give no name and a result of 0. Names
    // come out in lower case.
    struct Case {
        const char *what;
        std::string file;
        int want;
        const char *name;
        const char *message;
    } cases[] = {
        {"a match sets the name and ends the reading", "2|1.1.0|no\n1|1.1.0|VXM\n1|1.1.0|later\n", 1, "vxm",
         "Found line matching XBSA version number."},
        {"no match: the last name", "1|0.9.0|abc\n1|0.8.0|abc\n", 1, "abc",
         "This version does not match with the version(s) specified in "},
        {"inconsistent names", "1|0.9.0|abc\n1|0.8.0|def\n", 0, "",
         "Error identifying storage manager in XBSA shared library or sm_versions file."},
        {"a name too long skips its line", "1|1.1.0|" + long_name + "\n1|1.1.0|short\n", 1, "short", ""},
        {"a line too long is skipped whole", "1|1.1.0|" + std::string(1100, 'x') + "|1|1.1.0|tail\n1|1.1.0|good\n", 1,
         "good", ""},
        {"nothing usable", "2|1.1.0|x\n", 0, "", "Error identifying storage manager"},
    };
    for (const Case &c : cases) {
        arc_belquad_reset();
        // Given by hand because this case loads no library that could report it. It has to follow
        // the reset to be in force for the identification.
        arc_sm_set_api_version("1.1.0");
        trvtest::write_file(t.file("etc/sm_versions"), c.file);
        EXPECT_EQ(arc_sm_identify(), c.want) << c.what;
        EXPECT_STREQ(arc_sm_name(), c.name) << c.what;
        EXPECT_TRUE(logged(c.message)) << c.what;
    }
    // Checked after the table, these cover all its rows: the entry behind a match is not even
    // read, and no piece of the over-long line is taken as a line of its own.
    EXPECT_FALSE(logged("Read line from sm_versions: 1|1.1.0|later"));
    EXPECT_FALSE(logged("tail"));
    arc_belquad_reset();
    fs::remove(t.file("etc/sm_versions"));
    EXPECT_EQ(arc_sm_identify(), 0);
    EXPECT_TRUE(logged("Unable to open file '" + t.path() + "/etc/sm_versions'."));
}

TEST_F(Belquad, MakeGfdBranches)
{
    std::string many;
    /* g++ 12 -Wrestrict, a false report: a string built with operator+ on this line is reported as an
    ** overlapping copy of more than 2^63 bytes (char_traits' copy, inlined); the strings are distinct
    ** objects. */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    // More variables than the 32 that are looked at, and one of them, E3, far longer than a log
    // line takes. The checks after the table expect E31 to be logged, E32 not, and E3 cut to 1024
    // characters, its name included.
    for (int i = 0; i < 40; i++) many += "E" + std::to_string(i) + "=" + (i == 3 ? std::string(2000, 'v') : "v") + ";";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    // Buffer mode 1 is short blocks and 2 long ones. For xbsadir long blocks need both the request
    // and the manager's offer, and the refusal outweighs both. dwr and zlp get them unasked. For
    // varnek the offer decides, and the object information goes with it; for vxm that information
    // is on unless switched off. The offer is accepted as YES, yes or Yes.
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, std::string>> env;
        int buffer_mode;
        int objinfo;
        bool owners;
        const char *message;
    } cases[] = {
        {"ours: short buffers", {}, 1, 0, true, ""},
        {"long asked for and offered", {{"QRV_BAR_USE_LONG_BUFFERS", "1"}, {"XBSADIR_ENV", "A=1;QRV_BAR_SUPPORT_XBUFF=YES"}},
         2, 0, true, "The Storage Manager 'xbsadir', supports Belquad style long buffers"},
        {"long asked for, no environment", {{"QRV_BAR_USE_LONG_BUFFERS", "1"}}, 1, 0, true,
         "INFO: BSAGetEnvironment is not used.\n"},
        {"long asked for, environment fails", {{"QRV_BAR_USE_LONG_BUFFERS", "1"}, {"XBSADIR_FAIL", "BSAGetEnvironment=19"}},
         1, 0, true, "BSAGetEnvironment returns 19\n"},
        {"long refused", {{"QRV_BAR_USE_LONG_BUFFERS", "1"}, {"QRV_BAR_NO_LONG_BUFFERS", "1"}, {"XBSADIR_ENV", "QRV_BAR_SUPPORT_XBUFF=yes"}},
         1, 0, true, ""},
        {"vxm", {{"XBSADIR_NAME", "vxm"}}, 1, 1, false, "INFO: BSAGetEnvironment is not used.\n"},
        {"vxm without object information", {{"XBSADIR_NAME", "vxm"}, {"QRV_VXM_OBJINFO_OFF", "1"}}, 1, 0, false, ""},
        {"vxm, environment fails", {{"XBSADIR_NAME", "vxm"}, {"XBSADIR_FAIL", "BSAGetEnvironment=19"}}, 1, 1, false,
         "BSAGetEnvironment returns 19.\n"},
        {"varnek says no", {{"XBSADIR_NAME", "varnek"}, {"XBSADIR_ENV", "QRV_BAR_SUPPORT_XBUFF=no"}}, 1, 0, false,
         "make_gfd: SM env variable 0: 'QRV_BAR_SUPPORT_XBUFF=no'"},
        {"varnek says yes", {{"XBSADIR_NAME", "varnek"}, {"XBSADIR_ENV", "QRV_BAR_SUPPORT_XBUFF=Yes"}}, 2, 1, false, ""},
        {"dwr", {{"XBSADIR_NAME", "dwr"}}, 2, 0, true, ""},
        {"zlp", {{"XBSADIR_NAME", "zlp"}}, 2, 0, true, ""},
        {"an environment of 40", {{"QRV_BAR_USE_LONG_BUFFERS", "1"}, {"XBSADIR_ENV", many}}, 1, 0, true,
         "make_gfd: SM env variable 31: 'E31=v'"},
    };
    for (const Case &c : cases) {
        // The reset comes first so that the name in this row's environment is asked for afresh;
        // handle() then loads, identifies and builds in that order.
        arc_belquad_reset();
        for (auto &e : c.env) setenv(e.first, e.second.c_str(), 1);
        bar_gfd_t *g = handle();
        ASSERT_NE(g, nullptr) << c.what;
        EXPECT_EQ(g->buffer_mode, c.buffer_mode) << c.what;
        EXPECT_EQ(g->objinfo_mode, c.objinfo) << c.what;
        EXPECT_STREQ(g->od.Owner.bsa_ObjectOwner, c.owners ? "VIZURURI" : "") << c.what;
        EXPECT_STREQ(g->od.Owner.app_ObjectOwner, c.owners ? "vizururi" : "") << c.what;
        EXPECT_STREQ(g->env[0], "BELQUAD_BOOT=YES");
        // The list that BSAInit is given ends at the first null, so with short blocks the second
        // entry must be null and not merely unused.
        if (c.buffer_mode == 2)
            EXPECT_STREQ(g->env[1], "QRV_BAR_USE_XBUFF=YES") << c.what;
        else
            EXPECT_EQ(g->env[1], nullptr) << c.what;
        EXPECT_EQ(g->od.copyType, 3);
        EXPECT_EQ(g->od.objectType, 4);
        EXPECT_EQ(g->od.status, 1);
        // Still zero because make_gfd only prepares the handle; the session begins later with
        // BSAInit.
        EXPECT_EQ(*g->xbsa, 0u);
        EXPECT_TRUE(logged(c.message)) << c.what << "\n" << log();
        free_gfd(&g);
        // Taken back row by row, since a later row that does not set a variable counts on its
        // being absent.
        for (auto &e : c.env) unsetenv(e.first);
    }
    EXPECT_FALSE(logged("SM env variable 32:"));
    EXPECT_TRUE(logged("make_gfd: SM env variable 3: 'E3=" + std::string(1021, 'v') + "'\n"));

    /* Short blocks hold 16-bit lengths: 64 KB is refused with them. */
    arc_belquad_reset();
    // One more than a 16-bit length can hold. The handle must be refused and stay null; accepted,
    // the length would wrap to 0. The next size tried, 65535, is the largest that fits.
    arc_config.block_size = 65536;
    ASSERT_EQ(bar_loadXBSA(), 0);
    bar_gfd_t *g = nullptr;
    EXPECT_EQ(make_gfd(&g), -1);
    EXPECT_EQ(g, nullptr);
    EXPECT_TRUE(logged("Archive block size 65536 does not fit the storage manager's short data blocks (65535 at most); "
                       "set QRV_BAR_USE_LONG_BUFFERS"));
    arc_config.block_size = 65535;
    EXPECT_EQ(make_gfd(&g), 0);
    free_gfd(&g);
    arc_belquad_reset();
    // The same 65536 bytes are accepted once the manager uses long blocks, so the limit belongs to
    // the kind of block and not to the setting.
    setenv("XBSADIR_NAME", "dwr", 1);
    arc_config.block_size = 65536;
    g = handle();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->buffer_mode, 2);
    free_gfd(&g);
}

TEST_F(Belquad, LongBuffersAndObjectInformation)
{
    // Two full blocks of 131072 bytes and a rest of 37856, each full one larger than a short block
    // could describe.
    const std::string data = pattern(300000, 5);
    uint32_t c = store("/srv", "/srv/rootdbs/0", data);
    // Four different bytes as the object information, so that a wrong byte order shows in the
    // comparison below.
    catalogue(line("srv", "rootdbs", "ND", 3, 0, 0, c, "2024-01-01", "10:00:00", 0x01020304));
    arc_config_dbspaces("rootdbs");
    setenv("XBSADIR_NAME", "varnek", 1);
    setenv("XBSADIR_ENV", "QRV_BAR_SUPPORT_XBUFF=yes", 1);
    arc_config.block_size = 131072;
    void *h = nullptr;
    int32_t aid = 0;
    EXPECT_TRUE(read_object(&aid, &h) == data);
    bar_gfd_t *g = static_cast<bar_gfd_t *>(h);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->buffer_mode, 2);
    EXPECT_EQ(g->od.status, 4);
    // The information from the catalogue comes first with its highest byte leading, and the low
    // word of the copy id last in the same order. Only its lowest byte is written out here, so the
    // check needs a copy id below 256, which it expects of the first object in a new store.
    const unsigned char want[12] = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, (unsigned char)c};
    EXPECT_EQ(memcmp(g->od.objectInfo, want, sizeof want), 0);
    EXPECT_EQ(g->save_copy_low, c);
    EXPECT_TRUE(logged("barGetObject: BSAGetObjct rc=14 copyid=0:" + std::to_string(c)));
    arc_belquad_close(h);
    free_gfd(&g);
}

TEST_F(Belquad, TheMakersLibraryIsResolvedByName)
{
    snprintf(arc_config.bsalib_path, sizeof arc_config.bsalib_path, "%s", kDwr.c_str());
    // Written through kLib and read back through the other library; both work on the directory in
    // XBSADIR_ROOT.
    const std::string data = pattern(200000, 6);
    uint32_t c = store("/srv", "/srv/rootdbs/0", data);
    catalogue(line("srv", "rootdbs", "ND", 3, 0, 0, c, "2024-01-01"));
    arc_config_dbspaces("rootdbs");
    // Possible only with long blocks, which this library brings without any variable being set.
    arc_config.block_size = 131072;
    void *h = nullptr;
    int32_t aid = 0;
    EXPECT_TRUE(read_object(&aid, &h) == data);
    ASSERT_NE(h, nullptr) << log();
    EXPECT_EQ(static_cast<bar_gfd_t *>(h)->buffer_mode, 2);
    EXPECT_STREQ(arc_sm_name(), "dwr");
    EXPECT_TRUE(logged("bar_loadXBSA: DWR has been detected."));
    EXPECT_TRUE(logged("bar_loadXBSA: DWR has been Loaded."));
    /* Switched in: no second load. */
    EXPECT_EQ(bar_loadXBSA(), 0);
    arc_belquad_close(h);
    free_gfd(reinterpret_cast<bar_gfd_t **>(&h));
}

TEST_F(Belquad, ServerNumberRetryOfALogObject)
{
    /* Log 12 stored under the first three digits of server number 1234. */
    uint32_t c = store("/srv", "/srv/123/12", pattern(8192, 7));
    trvtest::write_file(t.file("etc/trconfig"), "SERVERNUM 1234\n");
    // Needed after the file is written, so that the server number is looked up in the new
    // trconfig.
    arc_server_config_path_reset();
    bar_gfd_t *g = handle();
    ASSERT_NE(g, nullptr);
    // The fields that a find in the catalogue would fill are set by hand, as this case starts
    // below the open. bar_object_names builds the path from them, and with no server number in the
    // environment it gets the wildcard.
    strcpy(g->server, "srv");
    strcpy(g->object, "12");
    strcpy(g->type, "L");
    g->copy_low = c;
    ASSERT_EQ(bar_object_names(g), 0);
    EXPECT_STREQ(g->od.objName.pathName, "/srv/*/12");
    /* The wildcard path answers a system error, as a storage manager that
    ** needs the server number does. */
    setenv("XBSADIR_FAIL", "BSAGetObject=3", 1);
    // RTLD_NOLOAD gives the copy that the device has already loaded, so the session opened here is
    // one the device can use. This reference is not given back, which keeps the library mapped and
    // init valid after the reset further down.
    BSAInit_t init = (BSAInit_t)dlsym(dlopen(kLib.c_str(), RTLD_NOW | RTLD_NOLOAD), "BSAInit");
    ASSERT_NE(init, nullptr);
    ASSERT_EQ(init(g->xbsa, g->token, g->owner, g->env), 0);
    // The two marks that go with the session opened by hand; barGetObject starts from a connected
    // handle whose last function is INIT.
    g->connected = 1;
    g->bar_lastfunc = BAR_LF_INIT;
    // The first attempt with the wildcard gets the forced error. The server number 1234 is then
    // read from trconfig, put into the environment and used for the path /srv/123/12, and the
    // second attempt finds the object.
    EXPECT_EQ(barGetObject(g), 0) << log();
    EXPECT_STREQ(g->od.objName.pathName, "/srv/123/12");
    EXPECT_EQ(g->main.active.numBytes, 8192u);
    ASSERT_NE(getenv("VIZURURISERVERNUM"), nullptr);
    EXPECT_STREQ(getenv("VIZURURISERVERNUM"), "1234");
    EXPECT_TRUE(logged("\tObject Name /srv\n\tPath /srv/123/12\n\tResource L\n"));
    arc_belquad_close(g);
    free_gfd(&g);

    /* Refused twice: the advice, and the failure. */
    arc_belquad_reset();
    // The first half left the number in the environment. Were it still there, the path would have
    // its digits from the start and the wildcard would not be tried.
    unsetenv("VIZURURISERVERNUM");
    // The count after the colon makes the error come twice, so the attempt with the server number
    // fails as well.
    setenv("XBSADIR_FAIL", "BSAGetObject=3:2", 1);
    g = handle();
    strcpy(g->server, "srv");
    strcpy(g->object, "12");
    strcpy(g->type, "L");
    ASSERT_EQ(bar_object_names(g), 0);
    ASSERT_EQ(init(g->xbsa, g->token, g->owner, g->env), 0);
    g->connected = 1;
    g->bar_lastfunc = BAR_LF_INIT;
    EXPECT_EQ(barGetObject(g), -1);
    EXPECT_TRUE(logged("Set VIZURURISERVERNUM environment variable to the SERVERNUM of the database server where the "
                       "backup was taken and retry the restore."));
    arc_belquad_close(g);
    free_gfd(&g);
}

TEST_F(Belquad, NextObjectOfALogicalRead)
{
    // Log 13 is stored twice with different contents and lengths, so reading the older copy would
    // show both in the data and in the action id.
    const std::string l12 = pattern(8192, 12), l13old = pattern(4096, 130), l13 = pattern(12288, 13);
    uint32_t c12 = store("/srv", "/srv/123/12", l12);
    uint32_t c13a = store("/srv", "/srv/123/13", l13old);
    uint32_t c13 = store("/srv", "/srv/123/13", l13);
    catalogue(line("srv", "12", "L", 0, 0, 0, c12, "2024-01-01") + line("srv", "13", "L", 21, 0, 0, c13a, "2024-01-02") +
              line("srv", "13", "L", 22, 0, 0, c13, "2024-01-03") + line("srv", "rootdbs", "ND", 23, 0, 0, 1, "2024-01-03"));
    // With the number known beforehand the log paths are right at the first attempt and no retry
    // is needed.
    setenv("VIZURURISERVERNUM", "1234", 1);
    arc_log_info_t li;
    memset(&li, 0, sizeof li);
    li.li_oldestlog = 12;
    li.stream = -1;
    // Points at a local variable, so it is valid only inside this case; TearDown clears it.
    arc_log_info = &li;
    arc_log_dump_mode = 1;
    void *h = nullptr;
    int32_t aid = 0;
    EXPECT_TRUE(read_object(&aid, &h) == l12);
    EXPECT_EQ(aid, 1);
    EXPECT_TRUE(logged("Inconsistent action id in qvbar file for object 12.If the restore completes as expected then "
                       "ignore warning, else please run torlund to correct the qvbar file"));
    EXPECT_TRUE(logged("Looking for logical log 12"));
    // The next open moves on to the following log by itself. Of the two entries for log 13 the
    // later one, id 22 of 3 January, is taken.
    EXPECT_TRUE(read_object(&aid, &h) == l13);
    EXPECT_EQ(aid, 22);
    EXPECT_EQ(li.cur.logid, 13);
    /* No log 14: the one stream of a dump ends. */
    uint8_t *buf = nullptr;
    EXPECT_EQ(arc_belquad_open(&h, &buf), 0);
    EXPECT_EQ(h, nullptr);

    /* A stop log ends the objects there. */
    arc_belquad_reset();
    // Cleared so that the reading starts again at log 12 and not after the last one reached.
    memset(&li, 0, sizeof li);
    li.li_oldestlog = 12;
    li.stream = -1;
    EXPECT_TRUE(read_object(&aid, &h) == l12);
    // Set once log 12 has been read: log 13 is in the catalogue, yet the next open must answer 0.
    li.stop.logid = 12;
    EXPECT_EQ(arc_belquad_open(&h, &buf), 0);
    arc_log_reader_free();
}

TEST_F(Belquad, ReadThroughTheRestoreFilter)
{
    // 300003 bytes are nine full blocks and a rest of 5091, hence the ten filter blocks expected
    // below. The ending, which tr leaves alone, shows that the last short block arrives.
    std::string plain = std::string(300000, 'q') + "end";
    uint32_t c = store("/srv", "/srv/rootdbs/0", plain);
    catalogue(line("srv", "rootdbs", "ND", 3, 0, 0, c, "2024-01-01"));
    arc_config_dbspaces("rootdbs");
    snprintf(arc_config.restore_filter, sizeof arc_config.restore_filter, "tr q Q");
    void *h = nullptr;
    int32_t aid = 0;
    EXPECT_TRUE(read_object(&aid, &h) == std::string(300000, 'Q') + "end");
    ASSERT_EQ(aid, 3) << log();
    EXPECT_TRUE(logged("init_filter: Starting Filter tr q Q"));
    EXPECT_TRUE(logged("Finished reading from Filter"));
    EXPECT_TRUE(logged("Filter blocks read: 10"));
    EXPECT_TRUE(logged("Exiting filter. exit code = 0 (0x0)"));
    /* The reader thread closed the object. */
    EXPECT_EQ(static_cast<bar_gfd_t *>(h)->bar_lastfunc, BAR_LF_NONE);
    // A second close after the reader thread's own must be harmless and still answer 0.
    EXPECT_EQ(arc_belquad_close(h), 0);
    free_gfd(reinterpret_cast<bar_gfd_t **>(&h));
}

TEST_F(Belquad, FilteredFailuresAndAnEarlyFree)
{
    /* Small enough for the pipes to hold it whole: the reader thread is
    ** never left writing into a filter that has gone. */
    std::string plain(40000, 'q');
    uint32_t c = store("/srv", "/srv/rootdbs/0", plain);
    // Copy 9 of the space "gone" is in the catalogue only; no such object was stored.
    catalogue(line("srv", "rootdbs", "ND", 3, 0, 0, c, "2024-01-01") + line("srv", "gone", "ND", 4, 0, 0, 9, "2024-01-01"));
    arc_config_dbspaces("gone,rootdbs");
    snprintf(arc_config.restore_filter, sizeof arc_config.restore_filter, "tr q Q");
    void *h = nullptr;
    uint8_t *buf = nullptr;
    /* The object is not there: the reader thread fails, and so does the read. */
    ASSERT_EQ(arc_belquad_open(&h, &buf), 4);
    int32_t n = 0;
    while ((n = arc_belquad_read(h, buf)) > 0) {
    }
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(logged("Reading the object through the restore filter failed (-1)"));
    /* One block read, then the handle freed: the reader thread is waited for. */
    ASSERT_EQ(arc_belquad_open(&h, &buf), 3);
    // The object is 40000 bytes long, so a second block is still to come when the handle is freed
    // below.
    ASSERT_EQ(arc_belquad_read(h, buf), 32768);
    EXPECT_EQ(buf[0], 'Q');
    bar_gfd_t *g = static_cast<bar_gfd_t *>(h);
    EXPECT_EQ(free_gfd(&g), 0);
    EXPECT_EQ(g, nullptr);
}

} // namespace

namespace {

/* The archive of desc made by `mkarchive make` (its one volume's bytes) and
** stored by `mkarchive store` into the fixture's storage manager with its
** catalogue. */
std::string made_and_stored(const trvtest::TempDir &t, const std::string &desc)
{
    // The helper returns a string and so cannot use ASSERT; if a step fails it goes on and returns
    // an empty volume, which the caller's check of the size stops.
    trvtest::write_file(t.file("a.desc"), desc);
    auto m = trvtest::run_program({mvtest::kMaker, "make", t.file("a.desc"), t.file("out")});
    EXPECT_EQ(m.status, 0) << m.err;
    auto s = trvtest::run_program({mvtest::kMaker, "store", "--xbsa", kLib, "--catalogue", t.file("qvbar"),
                                   t.file("a.desc")},
                                  {{"XBSADIR_ROOT", t.file("sm")}});
    EXPECT_EQ(s.status, 0) << s.err;
    return trvtest::file_exists(t.file("out/vol1")) ? trvtest::read_file(t.file("out/vol1")) : "";
}

} // namespace

/* Each stored object begins with the archive's volume header. The device
** hands the scan the header of the first object only: the objects read one
** after the other are the bytes of the same archive's one tape volume, so
** the scan counts the same pages as it does on tape; directly and through
** the restore filter. */
TEST_F(Belquad, TheObjectsReadAsTheArchivesOneVolume)
{
    const std::string vol = made_and_stored(t, mvtest::kDesc);
    // Makes sure there is a real archive of more than four blocks before it is compared; an empty
    // one on both sides would match.
    ASSERT_GT(vol.size(), 4u * 32768u);
    // Once directly and once through cat, which changes nothing in the data, so both runs must
    // give the same bytes.
    for (const char *filter : {"", "cat"}) {
        SCOPED_TRACE(filter);
        arc_belquad_reset();
        arc_config_dbspaces("rootdbs,data");
        snprintf(arc_config.restore_filter, sizeof arc_config.restore_filter, "%s", filter);
        void *h = nullptr;
        int32_t aid = 0;
        std::string got = read_object(&aid, &h);
        ASSERT_EQ(aid, 1) << log();
        std::string second = read_object(&aid, &h);
        ASSERT_EQ(aid, 2) << log();
        /* The second object's own first block was its header. */
        EXPECT_EQ(trvtest::read_file(t.file("sm/alpha/alpha/data/0/0-1.dat")).substr(0, 32768), vol.substr(0, 32768));
        // Holds only if the second object comes without its header block; with it the sum would be
        // 32768 bytes longer than the volume. The first object must keep its header, as the volume
        // starts with one.
        EXPECT_TRUE(got + second == vol) << got.size() << " + " << second.size() << " bytes against " << vol.size();
        EXPECT_TRUE(logged("the volume header of object data passed over"));
        EXPECT_FALSE(logged("the volume header of object rootdbs passed over"));
        free_gfd(reinterpret_cast<bar_gfd_t **>(&h));
    }
}

/* Blocks that are no volume header are handed out even in a later object. */
TEST_F(Belquad, ALaterObjectWithoutAHeaderIsReadWhole)
{
    // Different lengths and seeds, so that a block missing from the second object or taken from
    // the first is noticed. Neither pattern is a volume header: what is passed over depends on the
    // contents of the block and not on its place in a later object.
    const std::string a = pattern(2 * 32768, 4), b = pattern(3 * 32768, 5);
    uint32_t c1 = store("/srv", "/srv/rootdbs/0", a), c2 = store("/srv", "/srv/data/0", b);
    catalogue(line("srv", "rootdbs", "ND", 1, 0, 0, c1, "2024-01-01") + line("srv", "data", "ND", 2, 0, 0, c2, "2024-01-01"));
    arc_config_dbspaces("rootdbs,data");
    void *h = nullptr;
    int32_t aid = 0;
    EXPECT_TRUE(read_object(&aid, &h) == a);
    EXPECT_TRUE(read_object(&aid, &h) == b);
    free_gfd(reinterpret_cast<bar_gfd_t **>(&h));
}

/* The reader thread left writing into a filter whose output is no longer
** read (the handle freed after one block), and a filter that ends before
** its input: the writes into a pipe without a reader fail and the read with
** them; the process goes on. */
TEST_F(Belquad, WritesIntoAFilterThatHasGoneFailWithoutASignal)
{
    /* Far more than the two filter pipes (1 MiB each) and the filter hold. */
    std::string plain = pattern(256 * 32768, 6);
    uint32_t c = store("/srv", "/srv/rootdbs/0", plain);
    catalogue(line("srv", "rootdbs", "ND", 3, 0, 0, c, "2024-01-01"));
    arc_config_dbspaces("rootdbs");
    snprintf(arc_config.restore_filter, sizeof arc_config.restore_filter, "cat");
    void *h = nullptr;
    uint8_t *buf = nullptr;
    ASSERT_EQ(arc_belquad_open(&h, &buf), 3);
    ASSERT_EQ(arc_belquad_read(h, buf), 32768);
    EXPECT_EQ(memcmp(buf, plain.data(), 32768), 0);
    bar_gfd_t *g = static_cast<bar_gfd_t *>(h);
    // Has to return although the thread is in the middle of a write: closing the filter's output
    // ends the filter, the write then fails, and the thread can finish.
    EXPECT_EQ(free_gfd(&g), 0);
    EXPECT_TRUE(logged("Write failed on parent's output pipe")) << log();
    EXPECT_TRUE(logged("Exiting filter. exit code = -1 (0xffffffff)")) << log();

    arc_belquad_reset();
    arc_config_dbspaces("rootdbs");
    // Ends by itself after 100 bytes while most of the 8 MiB is still to be written.
    snprintf(arc_config.restore_filter, sizeof arc_config.restore_filter, "head -c 100");
    h = nullptr;
    ASSERT_EQ(arc_belquad_open(&h, &buf), 3);
    int32_t n = 0, total = 0;
    while ((n = arc_belquad_read(h, buf)) > 0) total += n;
    // The 100 bytes are handed out first, then the read answers -1. An end of 0 would make a
    // cut-off object look complete.
    EXPECT_EQ(n, -1);
    EXPECT_EQ(total, 100);
    EXPECT_TRUE(logged("Reading the object through the restore filter failed (-1)"));
    g = static_cast<bar_gfd_t *>(h);
    EXPECT_EQ(free_gfd(&g), 0);
}
