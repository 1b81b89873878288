/*
** Tests of the message catalogs: the reader on catalogs that the catalog
** compiler (tools/mkmsgcat) makes in temp directories, damaged catalog
** files, the path search, the language of one call against another
** thread's, and the catalogs the build ships in the product directory.
*/
#include "sqlclient/core/rt_msgcat.h"

#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/trv_test.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string compiler() { return trvtest::product_dir() + "/../tools/mkmsgcat"; }

/* Compiles the texts into a catalog at path with the real compiler. */
void compile(const std::string &path, const std::map<int32_t, std::string> &texts, bool force_long = false)
{
    std::string src = path + ".txt";
    std::string body;
    for (const auto &[n, t] : texts) body += std::to_string(n) + " " + t + "\n";
    trvtest::write_file(src, body);
    std::vector<std::string> argv = {compiler()};
    if (force_long) argv.push_back("-l");
    argv.insert(argv.end(), {"-o", path, src});
    trvtest::ChildResult r = trvtest::run_program(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string unknown(int32_t n) { return "Unknown error message number '" + std::to_string(n) + "'\n"; }

/* Runs body on a new thread, which has its own client state (its own
** product directory and catalog cache). */
void on_new_thread(const std::function<void()> &body)
{
    std::thread t(body);
    t.join();
}

void in_child(const std::map<std::string, std::string> &env, const std::function<void()> &body)
{
    trvtest::ChildResult r = trvtest::run_in_new_process([&] {
        for (const char *v : {"DBLANG", "CLIENT_LOCALE", "DBNLS", "LANG", "QRV_FREE_FD"}) unsetenv(v);
        for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        /* A product directory of a test gets the real locale objects. */
        const char *dir = getenv("DIZUROZAVOR");
        std::string base = dir != nullptr ? dir : "";
        /* A trailing backslash is no part of the directory. */
        while (!base.empty() && base.back() == '\\') base.pop_back();
        std::string roz = dir != nullptr ? base + "/roz" : "";
        if (dir != nullptr && access(roz.c_str(), F_OK) != 0)
            (void)!symlink((trvtest::product_dir() + "/roz").c_str(), roz.c_str());
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

struct Text {
    int32_t rc;
    std::string text;
};

Text get(int32_t n, const char *language = nullptr, int32_t size = 512)
{
    std::vector<char> buf((size_t)size + 1, '\0');
    int32_t len = -5;
    int32_t rc = msg_get_text_api(n, buf.data(), size, &len, language);
    return {rc, std::string(buf.data())};
}

/* Forces path as the thread's catalog for the life of the object. */
struct Forced {
    explicit Forced(const std::string &path) { EXPECT_EQ(msg_force_catalog(path.c_str()), 0); }
    ~Forced()
    {
        msg_force_catalog(nullptr);
        msg_catalog_close_api();
    }
};

class MsgCat : public ::testing::Test {
  protected:
    trvtest::TempDir dir;
};

TEST_F(MsgCat, EveryNumberFoundAndNeighboursMissingForBothEntrySizes)
{
    struct Case {
        int count;
        int32_t first;
        bool force_long;
        uint16_t magic;
    };
    const Case cases[] = {
        {1, -1500, false, 0xFE68},   {8, -1500, false, 0xFE68},  {9, -1500, false, 0xFE68},
        {20, -1500, false, 0xFE68},  {1000, -3000, false, 0xFE68}, {1, -1500, true, 0xFE69},
        {8, -1500, true, 0xFE69},    {9, -1500, true, 0xFE69},   {20, -1500, true, 0xFE69},
        {1000, -3000, true, 0xFE69}, {20, -40000, false, 0xFE69}, {1000, -100000, false, 0xFE69},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + " first " + std::to_string(c.first) +
                     (c.force_long ? " long" : ""));
        std::map<int32_t, std::string> texts;
        /* Numbers 3 apart, texts of 1 to 3 bytes: short texts would pass
        ** for index entries if a probe read beyond the index. */
        for (int i = 0; i < c.count; i++) texts[c.first + 3 * i] = std::string(1 + i % 3, (char)('a' + i % 26));
        std::string path = dir.file("cat" + std::to_string(c.count) + (c.force_long ? "l" : "") +
                                    std::to_string(-c.first) + ".qem");
        compile(path, texts, c.force_long);
        std::string bytes = trvtest::read_file(path);
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(((uint8_t)bytes[0] << 8) | (uint8_t)bytes[1], c.magic);
        Forced forced(path);
        for (const auto &[n, t] : texts) {
            Text got = get(n);
            ASSERT_EQ(got.rc, 0) << n;
            ASSERT_EQ(got.text, t) << n;
            for (int32_t d : {-1, 1}) {
                Text miss = get(n + d);
                ASSERT_EQ(miss.rc, MSG_E_NOTFOUND) << n + d;
                ASSERT_EQ(miss.text, unknown(n + d));
            }
        }
    }
}

TEST_F(MsgCat, DamagedFilesGiveTheirCodeAndTheMissingNumberText)
{
    std::string good = dir.file("good.qem");
    compile(good, {{-1228, "one"}, {-1230, "two"}, {-1232, "three"}});
    const std::string bytes = trvtest::read_file(good); /* 4 + 3 * 8 index bytes, then "threetwoone" */
    struct Case {
        const char *name;
        std::string data;
        int32_t rc;
    };
    std::string bad_magic = bytes, negative = bytes, index_past = bytes, text_past = bytes;
    bad_magic[1] = '\x67';
    negative[2] = '\x80';
    index_past[3] = '\x09';                     /* 9 entries: 76 bytes of index in a 39-byte file */
    text_past = bytes.substr(0, bytes.size() - 2); /* "one", the text of -1228, runs past the end */
    const Case cases[] = {
        {"bad magic", bad_magic, MSG_E_NOTCAT},
        {"negative count", negative, MSG_E_NOTCAT},
        {"index past the end", index_past, MSG_E_NOTCAT},
        {"text past the end", text_past, MSG_E_INDEX},
        {"header cut short", bytes.substr(0, 3), MSG_E_NOTCAT},
        {"empty file", "", MSG_E_NOTCAT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("damaged.qem");
        trvtest::write_file(path, c.data);
        Forced forced(path);
        Text got = get(-1228);
        EXPECT_EQ(got.rc, c.rc);
        EXPECT_EQ(got.text, unknown(-1228));
    }
    /* The last block of a catalog whose texts are all empty ends with the
    ** file: it is read whole, and every number is found. */
    std::string empties = dir.file("empties.qem");
    std::map<int32_t, std::string> texts;
    for (int i = 0; i < 9; i++) texts[100 + i] = "";
    compile(empties, texts);
    Forced forced(empties);
    for (const auto &[n, t] : texts) {
        Text got = get(n);
        EXPECT_EQ(got.rc, 0) << n;
        EXPECT_EQ(got.text, "");
    }
}

TEST_F(MsgCat, FileCutWhileOpenGivesMinus1231NotAHalfText)
{
    std::string path = dir.file("shrinks.qem");
    compile(path, {{-1232, "first"}, {-1228, "the last text of the file"}});
    Forced forced(path);
    ASSERT_EQ(get(-1232).text, "first");
    /* The catalog stays open; the file loses the end of the last text. */
    ASSERT_EQ(truncate(path.c_str(), (off_t)(trvtest::read_file(path).size() - 4)), 0);
    Text got = get(-1228);
    EXPECT_EQ(got.rc, MSG_E_INDEX);
    EXPECT_EQ(got.text, unknown(-1228));
}

TEST_F(MsgCat, LongTextIsCutWithMinus1232)
{
    std::string path = dir.file("long.qem");
    std::string text(200, 'x');
    text[158] = 'y';
    text[159] = 'z';
    compile(path, {{-1000, text}});
    Forced forced(path);
    char buf[160];
    int32_t len = 0;
    EXPECT_EQ(msg_get_text_api(-1000, buf, sizeof buf, &len, nullptr), MSG_E_CUT);
    EXPECT_EQ(std::string(buf), text.substr(0, 159));
    EXPECT_EQ(len, 200);
}

TEST_F(MsgCat, FreeFdClosesTheCatalogAfterEachText)
{
    std::string path = dir.file("fd.qem");
    compile(path, {{1, "a"}, {2, "b"}});
    in_child({{"QRV_FREE_FD", "1"}}, [&] {
        Forced forced(path);
        EXPECT_EQ(get(1).text, "a");
        EXPECT_EQ(rt_general_block()->catalog_fd, -1);
        EXPECT_EQ(get(2).text, "b");
        EXPECT_EQ(rt_general_block()->catalog_fd, -1);
    });
    in_child({}, [&] {
        Forced forced(path);
        EXPECT_EQ(get(1).text, "a");
        EXPECT_GE(rt_general_block()->catalog_fd, 0);
    });
}

TEST_F(MsgCat, FallbackFormatsOnlyWithTheirOneConversion)
{
    struct Case {
        const char *fmt32766;
        std::string expected;
    };
    const Case cases[] = {
        {"No text for %d (100%%)", "No text for 7 (100%)"},
        {"%s%s%s%s", unknown(7)},
        {"%d and %d", unknown(7)},
        {"%n%d", unknown(7)},
        {"%5d", unknown(7)},
        {"no conversion", unknown(7)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fmt32766);
        std::string path = dir.file("fmt.qem");
        compile(path, {{1, "one"}, {32766, c.fmt32766}});
        Forced forced(path);
        Text got = get(7);
        EXPECT_EQ(got.rc, MSG_E_NOTFOUND);
        EXPECT_EQ(got.text, c.expected);
    }
    EXPECT_EQ(msg_format_ok("Cannot open '%s'%%", 's'), 1);
    EXPECT_EQ(msg_format_ok("%s %s", 's'), 0);
    EXPECT_EQ(msg_format_ok("%d", 's'), 0);
    EXPECT_EQ(msg_format_ok("100%", 'd'), 0);
}

TEST_F(MsgCat, MissingCatalogGivesTheCannotOpenText)
{
    std::string empty = dir.path();
    in_child({{"DIZUROZAVOR", empty}}, [] {
        Text got = get(-1829);
        EXPECT_EQ(got.rc, MSG_E_NOOPEN);
        EXPECT_EQ(got.text, "Cannot open file 'rt.qem'\n");
        Text self = get(MSG_CANNOT_OPEN);
        EXPECT_EQ(self.rc, -1);
        /* 32766's own catalog is missing too: the cannot-open text. */
        Text unknown_self = get(MSG_UNKNOWN);
        EXPECT_EQ(unknown_self.rc, MSG_E_NOOPEN);
        EXPECT_EQ(unknown_self.text, "Cannot open file 'os.qem'\n");
    });
}

TEST_F(MsgCat, CatalogOfANumber)
{
    struct Case {
        int32_t number;
        int32_t rc;
        const char *file;
    };
    const Case cases[] = {
        {1, 0, "os.qem"},        {79, 0, "os.qem"},      {80, MSG_E_NORANGE, "os.qem"},
        {32765, 0, "os.qem"},    {32766, 0, "os.qem"},   {100, 0, "sql.qem"},
        {999, 0, "sql.qem"},     {1228, 0, "rtval.qem"}, {1829, 0, "rt.qem"},
        {23101, 0, "loc.qem"},   {36000, 0, "state.qem"}, {2000000000, MSG_E_NORANGE, "os.qem"},
    };
    for (const Case &c : cases) {
        const char *file = nullptr;
        EXPECT_EQ(msg_catalog_for(c.number, &file), c.rc) << c.number;
        EXPECT_STREQ(file, c.file) << c.number;
    }
}

/* Makes a catalog holding message 2 with text in product/sub/os.qem. */
void place(const std::string &product, const std::string &sub, const std::string &text)
{
    std::string d = product + "/" + sub;
    ASSERT_EQ(system(("mkdir -p '" + d + "'").c_str()), 0);
    compile(d + "/os.qem", {{2, text}});
}

TEST_F(MsgCat, PathCandidatesInOrder)
{
    const std::string p = dir.path();
    /* DBLANG xx (no locale of that name), CLIENT_LOCALE en_US.CP1252. */
    const std::vector<std::string> order = {"msg/xx",     "xx",         "msg/en_us/04e4", "msg/en_US.CP1252",
                                            "msg/en_us/04E4", "msg/en_US.1252", "msg", "msg/english"};
    /* The locale library's name of the directory, as the path holds it;
    ** the platform reads the backslash as a separator. */
    auto as_found = [](const std::string &sub) { return sub == "msg/en_us/04e4" ? "msg/en_us\\04e4" : sub; };
    /* Each child places the catalogs it reads: a child after other cases
    ** is this program started again, which runs the body up to its call,
    ** so catalogs placed out here would be compiled again in every one. */
    in_child({{"DIZUROZAVOR", p}, {"DBLANG", "xx"}, {"CLIENT_LOCALE", "en_US.CP1252"}}, [&] {
        for (const std::string &sub : order) place(p, sub, sub);
        for (const std::string &sub : order) {
            EXPECT_EQ(std::string(msg_find_file("os.qem")), p + "/" + as_found(sub) + "/os.qem");
            msg_catalog_close_api();
            EXPECT_EQ(get(2).text, sub);
            EXPECT_EQ(unlink((p + "/" + sub + "/os.qem").c_str()), 0);
        }
        EXPECT_EQ(std::string(msg_find_file("os.qem")), "");
    });
    /* DBLANG unset: LANG counts when DBNLS is 1 or 2. */
    /* Placed once in the directory: forked children share it. */
    auto place_both = [&] {
        if (!trvtest::file_exists(p + "/msg/yy/os.qem")) place(p, "msg/yy", "yy");
        if (!trvtest::file_exists(p + "/msg/en_us/04E4/os.qem")) place(p, "msg/en_us/04E4", "default");
    };
    /* A LANG that names no locale keeps the thread's locale from being
    ** readied: search on the thread's block as stored. */
    auto raw_find = [] {
        int32_t created = 0;
        void *general = nullptr, *block = nullptr;
        EXPECT_EQ(rt_library_init(), 0);
        EXPECT_EQ(rt_tls_block_get(&created, RT_SLOT_GENERAL, &general), 0);
        EXPECT_EQ(rt_tls_block_get(&created, RT_SLOT_BLOCK, &block), 0);
        const char *path = msg_path_build("os.qem", nullptr, static_cast<rt_thread_block_t *>(block));
        return std::string(path != nullptr ? path : "(null)");
    };
    in_child({{"DIZUROZAVOR", p}, {"DBNLS", "1"}, {"LANG", "yy"}, {"CLIENT_LOCALE", "en_US.1252"}}, [&] {
        place_both();
        EXPECT_EQ(raw_find(), p + "/msg/yy/os.qem");
    });
    in_child({{"DIZUROZAVOR", p}, {"LANG", "yy"}, {"CLIENT_LOCALE", "en_US.1252"}}, [&] {
        place_both();
        EXPECT_EQ(raw_find(), p + "/msg/en_us/04E4/os.qem");
    });
    /* A directory ending in a backslash is taken without it. */
    in_child({{"DIZUROZAVOR", p + "\\"}}, [&] {
        place_both();
        EXPECT_EQ(get(2).text, "default");
    });
}

TEST_F(MsgCat, ALanguageAppliesToItsOwnCallOnly)
{
    const std::string p = dir.path();
    place(p, "msg/xx", "from DBLANG");
    place(p, "msg/en_US.1252", "from the language");
    in_child({{"DIZUROZAVOR", p}, {"DBLANG", "xx"}}, [&] {
        constexpr int kRounds = 200;
        std::latch start(2);
        int wrong_a = 0, wrong_b = 0;
        std::thread a([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; i++) {
                msg_catalog_close_api();
                if (get(2).text != "from DBLANG") wrong_a++;
            }
        });
        std::thread b([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; i++) {
                msg_catalog_close_api();
                if (get(2, "en_US.1252").text != "from the language") wrong_b++;
            }
        });
        a.join();
        b.join();
        EXPECT_EQ(wrong_a, 0);
        EXPECT_EQ(wrong_b, 0);
        /* And afterwards, on this thread, L is still DBLANG. */
        EXPECT_EQ(get(2).text, "from DBLANG");
    });
}

/* Run in a fresh process by the test below: the locale must not have been
** readied before. */
TEST(MsgCatChild, DISABLED_LocaleFailure)
{
    ASSERT_EQ(rt_library_init(), 0);
    /* The thread's block as stored: a locale that cannot be readied keeps
    ** the public entries from completing it. */
    int32_t created = 0;
    void *general = nullptr, *block = nullptr;
    ASSERT_EQ(rt_tls_block_get(&created, RT_SLOT_GENERAL, &general), 0);
    ASSERT_EQ(rt_tls_block_get(&created, RT_SLOT_BLOCK, &block), 0);
    char buf[64];
    memset(buf, 0, sizeof buf);
    int32_t len = 0;
    EXPECT_EQ(msg_get_for_state(-1829, buf, (int32_t)sizeof buf, &len, static_cast<rt_thread_block_t *>(block)),
              -23101);
    EXPECT_STREQ(buf, "Unable to load locale categories.");
    /* Cut to the buffer like any text. */
    EXPECT_EQ(msg_get_for_state(-1829, buf, 7, &len, static_cast<rt_thread_block_t *>(block)), -23101);
    EXPECT_STREQ(buf, "Unable");
}

TEST(MsgCat2, LocaleFailureGivesTheFixedText)
{
    trvtest::ChildResult r = trvtest::run_program(
        {"/proc/self/exe", "--gtest_also_run_disabled_tests", "--gtest_filter=MsgCatChild.DISABLED_LocaleFailure"},
        {{"CLIENT_LOCALE", "xx_YY.8859-1"}, {"DB_LOCALE", ""}, {"DBNLS", ""}, {"DBLANG", ""}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

TEST_F(MsgCat, CatalogsAlternateAndAreReused)
{
    on_new_thread([] {
        EXPECT_EQ(get(-1829).rc, 0);
        EXPECT_STREQ(rt_general_block()->catalog_name, "rt.qem");
        int32_t fd = rt_general_block()->catalog_fd;
        EXPECT_EQ(get(-1833).rc, 0);
        EXPECT_EQ(rt_general_block()->catalog_fd, fd);
        EXPECT_EQ(get(-23101).rc, 0);
        EXPECT_STREQ(rt_general_block()->catalog_name, "loc.qem");
        EXPECT_EQ(get(-1829).rc, 0);
        EXPECT_STREQ(rt_general_block()->catalog_name, "rt.qem");
        EXPECT_EQ(msg_select_table_api('s'), 0);
        EXPECT_STREQ(rt_general_block()->catalog_name, "");
        EXPECT_EQ(msg_select_table_api('c'), 0);
        EXPECT_EQ(msg_select_table_api('x'), -1);
    });
}

TEST_F(MsgCat, TextCacheAndStreams)
{
    on_new_thread([] {
        char *cache = msg_text_cached(-1829);
        ASSERT_NE(cache, nullptr);
        std::string first = cache;
        EXPECT_NE(first.find("%s"), std::string::npos);
        EXPECT_EQ(msg_text_cached(-1829), cache);
        FILE *f = nullptr;
        int32_t len = 0;
        ASSERT_EQ(msg_open_stream_len(-1829, &len, &f), 0);
        std::string text((size_t)len, '\0');
        EXPECT_EQ(fread(text.data(), 1, (size_t)len, f), (size_t)len);
        fclose(f);
        EXPECT_EQ(text, first);
        /* The thread's own catalog is still usable after the stream closed. */
        EXPECT_EQ(get(-1833).rc, 0);
        EXPECT_EQ(msg_open_stream(-77777, &f), MSG_E_NOTFOUND);
        EXPECT_EQ(f, nullptr);
    });
}

/* ---- the shipped catalogs ---- */

/* Error numbers the runtime declares in its headers (#define X_E... (-N)). */
std::set<int32_t> declared_errors()
{
    std::set<int32_t> out;
    std::string root = std::string(TRV_SOURCE_DIR) + "/sqlclient";
    trvtest::ChildResult r = trvtest::run_program({"/bin/sh", "-c", "find '" + root + "' -name '*.h' | sort"});
    std::regex def(R"(^#define [A-Z0-9_]*_E[A-Z0-9_]* +\((-[0-9]{3,})\))");
    std::istringstream files(r.out);
    std::string file;
    while (std::getline(files, file)) {
        std::ifstream in(file);
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_search(line, m, def)) out.insert(std::stoi(m[1]));
    }
    return out;
}

/* Message numbers and error numbers of the SQLSTATE map's source. */
std::set<int32_t> sqlstate_numbers()
{
    std::set<int32_t> out;
    std::ifstream in(std::string(TRV_SOURCE_DIR) + "/data/sqlstate/sqlstate.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string kind, a, b;
        w >> kind >> a >> b;
        if (kind == "state") out.insert(std::stoi(b));
        if (kind == "error" && std::stoi(a) != 0) out.insert(std::stoi(a));
    }
    return out;
}

TEST(MsgCatShipped, EveryDeclaredErrorAndSqlstateMessageHasItsOwnText)
{
    std::set<int32_t> numbers = declared_errors();
    EXPECT_GT(numbers.size(), 40u);
    for (int32_t n : sqlstate_numbers()) numbers.insert(n);
    for (int32_t n : {-1227, -1228, -1229, -1230, -1231, -1232, 32765, 32766}) numbers.insert(n);
    on_new_thread([&] {
        std::set<std::string> seen;
        for (int32_t n : numbers) {
            Text got = get(n, nullptr, 8192);
            EXPECT_EQ(got.rc, 0) << n << ": " << got.text;
            EXPECT_FALSE(got.text.empty()) << n;
        }
    });
}

TEST(MsgCatShipped, QuotedTextsByteForByte)
{
    on_new_thread([] {
        for (int32_t code : {-23101, -23102, -23104, -23108, -23110, -23111, -23115, -1212, -1211}) {
            Text got = get(code);
            EXPECT_EQ(got.rc, 0) << code;
            EXPECT_EQ(got.text, msg_fixed_text(code)) << code;
        }
        EXPECT_EQ(get(32765).text, "Cannot open file '%s'\n");
        EXPECT_EQ(get(32766).text, "Unknown error message number '%d'\n");
        Text miss = get(-1999);
        EXPECT_EQ(miss.rc, MSG_E_NOTFOUND);
        EXPECT_EQ(miss.text, unknown(-1999));
    });
}

TEST(MsgCatShipped, LowerCaseCodeSetCandidateFindsTheDefaultCatalogs)
{
    in_child({{"CLIENT_LOCALE", "en_US.CP1252"}}, [] {
        std::string path = msg_find_file("os.qem");
        EXPECT_NE(path.find("04e4"), std::string::npos) << path;
        EXPECT_EQ(get(2).rc, 0);
    });
}

} // namespace
