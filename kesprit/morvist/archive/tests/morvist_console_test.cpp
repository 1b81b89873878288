/* What a user sees of the built morvist on the console: the default engine
** configuration of the staged product reads an archive from standard input
** without -C, and every run that fails says why on standard error (whatever
** the s and v letters) and where its message log is, with the exit code
** docs/morvist.md gives. Each run is a real child in its own directory. */
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "testsupport/trv_test.h"

namespace fs = std::filesystem;

namespace {

using mvtest::kDesc;
using mvtest::kMaker;
using mvtest::kMorvist;

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

/* Runs morvist with args in directory dir, the archive bytes on standard
** input and the environment changed by env ("" removes a name). */
trvtest::ChildResult run_in(const std::string &dir, const std::vector<std::string> &args, const std::string &input,
                            const std::map<std::string, std::string> &env = {})
{
    return trvtest::run_in_child(
        [&] {
            if (chdir(dir.c_str()) != 0) return 120;
            for (const auto &[k, v] : env) {
                if (v.empty()) unsetenv(k.c_str());
                else setenv(k.c_str(), v.c_str(), 1);
            }
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            std::vector<char *> argv{(char *)kMorvist.c_str()};
            for (const std::string &a : args) argv.push_back((char *)a.c_str());
            argv.push_back(nullptr);
            execv(kMorvist.c_str(), argv.data());
            return 121;
        },
        input, 120);
}

/* The stream archive of the fixture's description, made in t/out. */
std::string stream_archive(const trvtest::TempDir &t)
{
    trvtest::write_file(t.file("a.desc"), std::string(kDesc) + "form stream\n");
    auto r = trvtest::run_program({kMaker, "make", t.file("a.desc"), t.file("out")});
    EXPECT_EQ(r.status, 0) << r.err;
    return trvtest::read_file(t.file("out/stream"));
}

/* The staged product's etc/mv_config.std reads standard input with no -C;
** a second run over the same working directory refuses the first run's
** chunk maps on the console, and -d runs again. */
TEST(MorvistConsole, DefaultConfigurationReadsStandardInput)
{
    trvtest::TempDir t;
    std::string archive = stream_archive(t);
    fs::create_directories(t.file("run"));
    const std::map<std::string, std::string> env = {{"DIZUROZAVOR", trvtest::product_dir()}};
    auto first = run_in(t.file("run"), {"-tsv"}, archive, env);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(has(first.err, "Archive Validation PASSED.\n")) << first.err;
    EXPECT_FALSE(has(first.err, "ERROR")) << first.err;
    EXPECT_TRUE(has(trvtest::read_file(t.file("run/msg.log")), "STATUS: Archive Validation PASSED.\n"));
    EXPECT_TRUE(fs::is_directory(t.file("run/CHUNK_BM"))) << "the working directory is where morvist runs";

    for (const char *letters : {"-tsv", "-t"}) {
        SCOPED_TRACE(letters);
        auto again = run_in(t.file("run"), {letters}, archive, env);
        EXPECT_EQ(again.status, 3);
        EXPECT_TRUE(has(again.err, "ERROR: The working directory holds the chunk maps of an earlier run.\n"))
            << again.err;
        EXPECT_TRUE(has(again.err, "morvist completed Validation pid = ")) << again.err;
        EXPECT_TRUE(has(again.err, "exit code: 3 (message log: msg.log)\n")) << again.err;
        EXPECT_EQ(again.out, "");
    }
    auto cleaned = run_in(t.file("run"), {"-tsvd"}, archive, env);
    EXPECT_EQ(cleaned.status, 0) << cleaned.err;
    EXPECT_TRUE(has(cleaned.err, "Archive Validation PASSED.\n")) << cleaned.err;
}

/* Each failure gives its reason on standard error, with or without the
** status letters, the end-of-run line with the message log's path, and
** exit 3; the message log holds the same lines. */
TEST(MorvistConsole, FailuresAreShownOnStandardError)
{
    trvtest::TempDir t;
    std::string archive = stream_archive(t);
    std::string product = t.file("product");
    fs::create_directories(product + "/etc");
    std::string log = t.file("msg.log");
    auto config = [&](const std::string &name, const std::string &storage) {
        trvtest::write_file(t.file(name), "MV_STORAGE " + storage + "\nMV_TAPEDEV STDIO\nMV_TAPEBLK 32\nMV_MSGPATH " +
                                              log + "\n");
        return t.file(name);
    };
    fs::create_directories(t.file("w"));
    trvtest::write_file(t.file("plain-file"), "");
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string input;
        std::string reason; /* on standard error and in the log */
        std::string log;    /* the message log named on the console */
    };
    const Case cases[] = {
        {"no configuration file", {"-t"}, archive,
         "CRITICAL ERROR: Unable to open configuration file " + product + "/etc/mv_config.std\n", ".\\msg.log"},
        {"a working directory that is a file", {"-t", "-C", config("file.cfg", t.file("plain-file"))}, archive,
         "ERROR: Unable to initialize the save page section.\n", log},
        {"a working directory that is missing", {"-tsv", "-C", config("missing.cfg", t.file("nowhere"))}, archive,
         "ERROR: Unable to initialize the save page section.\n", log},
        {"an archive that is not one", {"-t", "-C", config("good.cfg", t.file("w"))}, std::string(65536, 'x'),
         "ERROR: Archive Physical Validation Failed.\n", log},
        {"an empty standard input", {"-t", "-C", config("good.cfg", t.file("w"))}, "",
         "ERROR: Archive Physical Validation Failed.\n", log},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(t.file("run"));
        fs::create_directories(t.file("run"));
        fs::remove(log);
        fs::remove_all(t.file("w"));
        fs::create_directories(t.file("w"));
        auto r = run_in(t.file("run"), c.args, c.input, {{"DIZUROZAVOR", product}});
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_TRUE(has(r.err, c.reason)) << r.err;
        EXPECT_TRUE(has(r.err, "exit code: 3 (message log: " + c.log + ")\n")) << r.err;
        std::string logged = trvtest::read_file(c.log == log ? log : t.file("run/msg.log"));
        EXPECT_TRUE(has(logged, c.reason)) << logged;
        EXPECT_TRUE(has(logged, "morvist completed Validation pid = ")) << logged;
    }
}

} // namespace
