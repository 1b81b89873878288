/* Tests of the built morvist's log dump (-L) on log backups mkarchive
** makes: every printed record type and the default cases line by line,
** with and without the verbose header lines; two logs in directory form
** (the log switch); a log file device with the volume prompts answered by
** the test as an operator would; and standard input with ZEZ_SINGLE_TAPE. */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "kesprit/morvist/archive/tests/morvist_fixture.h"
#include "testsupport/trv_test.h"

namespace fs = std::filesystem;

namespace {

using mvtest::kMaker;
using mvtest::kMorvist;

// Writes a description file from a fixed header plus logs, then has the archive maker build it
// into out. With "form dir" in logs the tests use out itself as the log device; without it they
// read one file per log, such as out/logvol17. An ASSERT that fails here leaves only this helper:
// the failure is recorded, but the calling test carries on.
void make(const trvtest::TempDir &t, const std::string &logs)
{
    trvtest::write_file(t.file("a.desc"), "block 32768\nspace 1\nchunk 1 space=1 units=64 path=c1\n" + logs);
    auto r = trvtest::run_program({kMaker, "make", t.file("a.desc"), t.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
}

/* The engine configuration: the log device and the archive device. */
std::string config(const trvtest::TempDir &t, const std::string &ltapedev, const std::string &tapedev = "/dev/null")
{
    fs::create_directories(t.file("w"));
    // The message log goes into the test's own temporary directory, where each test reads it back
    // as msg.log. MV_LTAPEBLK 32 goes with the "block 32768" that make writes (32 * 1024).
    trvtest::write_file(t.file("mv.cfg"), "MV_STORAGE " + t.file("w") + "\nMV_TAPEDEV " + tapedev +
                                              "\nMV_TAPEBLK 32\nMV_LTAPEDEV " + ltapedev +
                                              "\nMV_LTAPEBLK 32\nMV_MSGPATH " + t.file("msg.log") + "\n");
    return t.file("mv.cfg");
}

/* The record lines of the message log: every line without a class prefix
** after the first log block header. */
std::string record_lines(const std::string &log)
{
    // Once switched on, the flag stays on, so text from every later log block is collected too.
    // The header line that switches it on has a class prefix and is itself dropped.
    std::istringstream in(log);
    std::string line, out;
    bool on = false;
    while (std::getline(in, line)) {
        if (line.rfind("STATUS: Log tape log block header", 0) == 0) on = true;
        if (!on) continue;
        // rfind(p, 0) can match only at position 0, so this is a starts-with test. An empty line
        // matches no prefix and is kept, which the CINDEX texts with their blank lines rely on.
        bool prefixed = false;
        for (const char *p : {"STATUS: ", "TIME: ", "ERROR", "WARNING: ", "DBG", "CRITICAL"})
            if (line.rfind(p, 0) == 0) prefixed = true;
        if (!prefixed) out += line + "\n";
    }
    return out;
}

/* One record of the every-type log: its description line, lh_flags and text. */
struct Printed {
    // The words after "record " in the description file. The first one doubles as the type name
    // expected in the verbose header, except for "raw" records.
    std::string desc;
    // Printed as eight hex digits in the verbose header; it must agree with any flags= in desc.
    uint32_t flags;
    // The exact output, line ends included. It is empty for a record that prints no line of its
    // own; the verbose run still expects that record's header line.
    std::string text;
};

// The table drives both the input and the expected output, and rows are matched to the maker's
// record list by index, so their order is the order in the log. The CLR row refers to the label
// "first", which the test puts on row 0.
const std::vector<Printed> &every_type()
{
    // Times are seconds since 1970 shown in UTC: 1700000000 is 2023-11-14 22:13:20, and 100
    // seconds more gives 22:15:00. Each open= entry of a checkpoint gives user, begin log, log and
    // offset, so 22:16:17:0x400 prints as UID 22, Begin Log 16, Log 17, Offset 0x00000400.
    static const std::vector<Printed> v = {
        {"BEGIN xid=5 time=1700000000 user=100 pid=4242", 0,
         "TX    5 BEGIN WORK at 2023-11-14 22:13:20 for User 100 PID 4242\n"},
        {"COMMIT xid=5 time=1700000100", 0, "TX    5 COMMIT WORK  at 2023-11-14 22:15:00\n"},
        {"ROLLBACK xid=6", 0, "TX    6 ROLLBACK WORK\n"},
        {"BEGCOM xid=7", 0, "TX    7 Begin 2 phase commit\n"},
        {"BUILD xid=8 table=0x200005 first=16 next=32 nolog", 0,
         "TX    8 CREATE TABLE 0x00200005:<unkonwn> \n\tFIRST EXTENT 16 NEXT EXTENT 32  WITH NO LOG\n"},
        {"BUILD xid=8 table=0x200006 first=4 next=8", 0,
         "TX    8 CREATE TABLE 0x00200006:<unkonwn> \n\tFIRST EXTENT 4 NEXT EXTENT 8 \n"},
        {"ERASE xid=9 partnum=0x100002", 0, "TX    9 DROP TABLE \n"},
        {"CINDEX xid=10", 0, "TX   10 CREATE   INDEX  \n\n\t)\n\n"},
        {"CINDEX xid=10 unique", 0, "TX   10 CREATE UNIQUE  INDEX  \n\n\t)\n\n"},
        {"CINDEX xid=10 cluster primary", 0, "TX   10 CREATE CLUSTER PRIMARY  INDEX  \n\n\t)\n\n"},
        {"CLUSIDX xid=10 unique cluster", 0, "TX   10 CREATE UNIQUE CLUSTER  INDEX  \n\n\t)\n\n"},
        {"DINDEX xid=11", 0, "TX   11 DROP INDEX  ON table \n"},
        {"PNSIZES xid=12 partnum=0x100003 first=8 next=16", 0,
         "TX   12 ALTER TABLE  0x00100003 FIRST EXTENT 8 NEXT EXTENT 16\n"},
        {"ADDDBS xid=13 name=datadbs", 0, "TX   13 Create dbspace datadbs\n"},
        {"DRPDBS xid=14 name=datadbs number=3", 0, "TX   14 Drop dbspace datadbs Number 3\n"},
        {"BLDCL xid=15 name=orders name2=shop first=4 next=8", 0,
         "TX   15 CREATE TABLE orders:shop \n\tFIRST EXTENT 4 NEXT EXTENT 8 \n"},
        {"BLDCL xid=15 first=2 next=3 nolog", 0,
         "TX   15 CREATE TABLE <unkonwn>:<unkonwn> \n\tFIRST EXTENT 2 NEXT EXTENT 3  WITH NO LOG\n"},
        {"PBINSERT xid=16 flags=0x10 partnum=0x100002 rowid=0x201 link=0x301", 0x10,
         "TX 16 flg 0x10 BLOB INSERT table(0x00100002) RID 0x00000201  PRID 0x00000301\n"},
        {"PBDELETE xid=16 partnum=0x100002 rowid=0x202 link=0x302", 0,
         "TX 16 flg 0x0 BLOB DELETE table(0x00100002) RID 0x00000202  PRID 0x00000302\n"},
        {"HINSERT xid=17 partnum=0x100002 rowid=0x101 text=abc", 0,
         "TX 17 INSERT INTO  table(0x00100002) ROWID 0x00000101\n"},
        {"HDELETE xid=18 partnum=0x100002 rowid=0x102", 0,
         "TX   18 DELETE FROM 0x00100002 WHERE rowid = '0x00000102' \n"},
        {"HDELETE xid=18 partnum=0x100002 rowid=0x103 link=7", 0,
         "TX   18 DELETE FROM 0x00100002 WHERE rowid = '0x00000103' \n\t AND fragment = 0x00100002\n"},
        {"HUPBEF xid=19 partnum=0x100002 rowid=0x104 text=old", 0, ""},
        {"HUPAFT xid=19 partnum=0x100002 rowid=0x104 text=new", 0, ""},
        {"RINSERT xid=20 flags=0x2 partnum=0x100002 rowid=0x105 link=0x106", 0x2,
         "TX   20 flgs 0x2 REM INSERT 0x00100002 rid='0x105' prid='0x106'\n"},
        {"RDELETE xid=20 partnum=0x100002 rowid=0x105 link=0x106", 0,
         "TX   20 flgs 0x0 REM DELETE 0x00100002 rid='0x105' prid='0x106'\n"},
        {"RUPBEF xid=20 partnum=0x100002 rowid=0x105 link=0x106", 0,
         "TX   20 flgs 0x0 REM UPDATE BEFORE 0x00100002 rid='0x105' prid='0x106'\n"},
        {"RUPAFT xid=20 partnum=0x100002 rowid=0x105 link=0x106", 0,
         "TX   20 flgs 0x0 REM UPDATE AFTER 0x00100002 rid='0x105' prid='0x106'\n"},
        {"LCKLVL xid=21 partnum=0x100002 mode=page", 0, "TX   21 ALTER TABLE 0x00100002 LOCK MODE page \n"},
        {"LCKLVL xid=21 partnum=0x100002 mode=row", 0, "TX   21 ALTER TABLE 0x00100002 LOCK MODE row \n"},
        {"CKPOINT xid=0", 0, "TX    0 CHECKPOINT Number Open Transactions 0\n \n"},
        {"CKPOINT xid=0 open=1:17:17:0x18,22:16:17:0x400,333:15:16:0x12345", 0,
         "TX    0 CHECKPOINT Number Open Transactions 3\n"
         "\t\tUID 1     Begin Log 17      Log 17 Offset 0x00000018\n"
         "\t\tUID 22    Begin Log 16      Log 17 Offset 0x00000400\n"
         "\t\tUID 333   Begin Log 15      Log 16 Offset 0x00012345\n \n"},
        {"CLR xid=5 undo=@first", 0, "TX    5 type [CLR]\n"},
        {"raw type=0 xid=23 bytes=0102", 0, "TX   23 type [UNKNOWN]\n"},
        {"raw type=120 xid=24", 0, "TX   24 type [DREXEFUNC]\n"},
        {"raw type=166 xid=25", 0, "TX   25 type [UNKNOWN]\n"},
        {"raw type=200 xid=26", 0, "TX   26 type [UNKNOWN]\n"},
        {"ROLLBACK xid=27 subsystem=1", 0, ""},
    };
    return v;
}

const char *type_name_of(const std::string &desc)
{
    // Static so that the returned pointer outlives the call; the next call overwrites it, so a
    // caller has to copy the name first.
    static std::string n;
    n = desc.substr(0, desc.find(' '));
    return n.c_str();
}

// Puts every table row into one log, builds the expected plain and verbose texts from the table
// and the maker's logrecords file, then dumps the same log both ways and compares.
TEST(MorvistLogDump, EveryRecordTypeLineByLine)
{
    trvtest::TempDir t;
    std::string logs = "form dir\nlog id=17\n";
    bool first = true;
    for (const Printed &p : every_type()) {
        // Only the first record gets the label; the CLR record's undo=@first needs it to resolve.
        logs += "record " + p.desc + (first ? " label=first" : "") + "\n";
        first = false;
    }
    make(t, logs);
    std::vector<std::vector<std::string>> refs;
    {
        // Each line has six columns. The first three form the record's printed position, the
        // fourth is its type number and the sixth its size; the fifth is read only to keep the
        // columns in step.
        std::ifstream f(t.file("out/logrecords"));
        std::string a, b, c, d, e, g;
        while (f >> a >> b >> c >> d >> e >> g) refs.push_back({a, b, c, d, e, g});
    }
    // Has to stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(refs.size(), every_type().size());
    std::string plain, verbose;
    for (size_t i = 0; i < refs.size(); i++) {
        const Printed &p = every_type()[i];
        plain += p.text;
        char head[160];
        // A "raw" description carries no type name, so the name follows from the type number: 120
        // has one, while the table's other raw types (0, 166 and 200) print as UNKNOWN.
        std::string name = p.desc.rfind("raw", 0) == 0
                               ? (refs[i][3] == "120" ? "DREXEFUNC" : "UNKNOWN")
                               : type_name_of(p.desc);
        // Position fields are upper-case hex, so a first column of 17 prints as 0011, while size
        // and type stay decimal. The flags come from the table, not from logrecords.
        snprintf(head, sizeof head, "\t%04X:%05X:%04X   size %-4d     type %2d %08x   %s\n", atoi(refs[i][0].c_str()),
                 atoi(refs[i][1].c_str()), atoi(refs[i][2].c_str()), atoi(refs[i][5].c_str()),
                 atoi(refs[i][3].c_str()), p.flags, name.c_str());
        verbose += head + p.text;
    }
    std::string cfg = config(t, t.file("out"));
    for (bool v : {false, true}) {
        SCOPED_TRACE(v ? "verbose" : "plain");
        // Each pass must see only its own output, since record_lines collects everything after the
        // first block header it finds.
        fs::remove(t.file("msg.log"));
        auto r = trvtest::run_program({kMorvist, "-C", cfg, v ? "-tv" : "-t", "-L", "17"},
                                      {{"TZ", "UTC"}, {"QRV_SARNEL_FILE_PREFIX", "alpha_0"},
                                       {"ASAN_OPTIONS", "detect_leaks=0"}},
                                      "", 120);
        std::string log = trvtest::read_file(t.file("msg.log"));
        /* The record of log subsystem 1 is an error line: the run ends with 3. */
        EXPECT_EQ(r.status, 3) << log;
        // Looked for in the whole log, because record_lines drops lines that begin with ERROR.
        EXPECT_NE(log.find("ERROR: Log Subsystem (1) invalid\n"), std::string::npos) << log;
        EXPECT_NE(log.find("Log Dump run ended with 3."), std::string::npos) << log;
        EXPECT_EQ(record_lines(log), v ? verbose : plain) << log;
    }
}

// Logs 17, 18 and 20 are made and the dump starts at 17. It has to move on to 18 by itself and end
// normally at the gap, so the xid 2 rollback in log 20 must not appear.
TEST(MorvistLogDump, DirectoryFormFollowsTheLogSwitch)
{
    trvtest::TempDir t;
    make(t, "form dir\nlog id=17\nrecord BEGIN xid=1 time=0\nrecord raw type=200 xid=1 pad=9000\n"
            "log id=18\nrecord ROLLBACK xid=1\nlog id=20\nrecord ROLLBACK xid=2\n");
    auto r = trvtest::run_program({kMorvist, "-C", config(t, t.file("out")), "-t", "-L", "17"},
                                  {{"TZ", "UTC"}, {"QRV_SARNEL_FILE_PREFIX", "alpha_0"},
                                   {"ASAN_OPTIONS", "detect_leaks=0"}},
                                  "", 120);
    std::string log = trvtest::read_file(t.file("msg.log"));
    EXPECT_EQ(r.status, 0) << log;
    EXPECT_NE(log.find("Switching to log 18"), std::string::npos) << log;
    /* Log 19 is missing: the directory's sequence ends there. */
    EXPECT_EQ(record_lines(log), "TX    1 BEGIN WORK at 1970-01-01 00:00:00 for User 0 PID 0\n"
                                 "TX    1 type [UNKNOWN]\n"
                                 "TX    1 ROLLBACK WORK\n")
        << log;
    EXPECT_NE(log.find("Log Dump run ended with 0."), std::string::npos) << log;
}

TEST(MorvistLogDump, ALogFileDeviceAsksForEachTape)
{
    trvtest::TempDir t;
    make(t, "log id=17\nrecord ROLLBACK xid=1\nlog id=18\nrecord ROLLBACK xid=2\n");
    // Nothing exists at this path yet; the first prompt's answer puts a volume there.
    std::string dev = t.file("logtape");
    /* At each prompt the operator puts the next volume in the device and
    ** answers, or answers 0 when none is left. */
    std::vector<std::string> volumes{t.file("out/logvol17"), t.file("out/logvol18")}, prompts;
    // The callback sees each line morvist prints and returns what to type. An empty string means
    // no answer, so lines other than the prompts pass by.
    auto r = mvtest::run_operated(t.path(), {"-C", config(t, dev), "-t", "-L", "17"}, {"TZ=UTC"},
                                  [&](const std::string &line, pid_t) -> std::string {
                                      if (line.rfind("Please put in", 0) != 0) return "";
                                      prompts.push_back(line);
                                      // The prompt has already been counted, so the third one
                                      // exceeds the two volumes and is answered 0, which ends the
                                      // dump.
                                      if (prompts.size() > volumes.size()) return "0\n";
                                      // Both volumes go to the same path, so the second copy must
                                      // be allowed to replace the first; otherwise copy_file would
                                      // throw. The copy is finished before the answer is returned,
                                      // so the volume is in place when morvist reads on.
                                      fs::copy_file(volumes[prompts.size() - 1], dev,
                                                    fs::copy_options::overwrite_existing);
                                      return "\n";
                                  });
    std::string log = trvtest::read_file(t.file("msg.log"));
    EXPECT_EQ(r.status, 0) << log;
    // Guards the three indexed checks below.
    ASSERT_EQ(prompts.size(), 3u) << log;
    EXPECT_EQ(prompts[0], "Please put in log tape with log id 17.");
    // The follow-up prompts name the log just read, not the one wanted: 17 is named again before
    // volume 18 goes in, and 18 once that has been read.
    EXPECT_EQ(prompts[1], "Please put in next log tape. Current log id is 17.");
    EXPECT_EQ(prompts[2], "Please put in next log tape. Current log id is 18.");
    EXPECT_EQ(record_lines(log), "TX    1 ROLLBACK WORK\nTX    2 ROLLBACK WORK\n") << log;
}

TEST(MorvistLogDump, StandardInputWithASingleTape)
{
    trvtest::TempDir t;
    make(t, "log id=17\nrecord ROLLBACK xid=1\nrecord COMMIT xid=1 time=86400\n");
    // The log volume's bytes are the program's standard input, selected by STDIO as the archive
    // device. The configured log device names a file that is never created, so the records can
    // only come from the input.
    auto r = trvtest::run_program({kMorvist, "-C", config(t, t.file("unused"), "STDIO"), "-t", "-L", "17"},
                                  {{"TZ", "UTC"}, {"ZEZ_SINGLE_TAPE", "1"}, {"ASAN_OPTIONS", "detect_leaks=0"}},
                                  trvtest::read_file(t.file("out/logvol17")), 120);
    std::string log = trvtest::read_file(t.file("msg.log"));
    EXPECT_EQ(r.status, 0) << log << r.err;
    // 86400 seconds is one day, hence 1970-01-02 at midnight in UTC.
    EXPECT_EQ(record_lines(log), "TX    1 ROLLBACK WORK\nTX    1 COMMIT WORK  at 1970-01-02 00:00:00\n") << log;
}

// Three command lines that must be refused with exit code 2, as opposed to the 3 of a dump that
// ran and met an error: -b in place of -t, -P together with -L, and a log id that is not a number.
TEST(MorvistLogDump, OnlyWithATapeDeviceAndAsTheOnlyDriver)
{
    trvtest::TempDir t;
    std::string cfg = config(t, t.file("out"));
    // The first set spells out its type because the element type of the braced list is deduced
    // from it; the other two are converted to that type.
    for (std::vector<std::string> args : {std::vector<std::string>{"-C", cfg, "-b", "-L", "17"},
                                          {"-C", cfg, "-t", "-P", "-L", "17"},
                                          {"-C", cfg, "-t", "-L", "x"}}) {
        args.insert(args.begin(), kMorvist);
        auto r = trvtest::run_program(args, {{"ASAN_OPTIONS", "detect_leaks=0"}});
        EXPECT_EQ(r.status, 2) << r.err;
    }
}

} // namespace
