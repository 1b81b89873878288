/*
** The test server's fault switch (-F FILE) and statement log (-L FILE).
**
** The fault switch makes chosen statements fail with codes no real
** condition of this server produces (a long transaction, no temporary
** space, a table altered since PREPARE), or drops their connection. Its
** file is read again whenever it changed (tests replace it whole by
** rename while the server runs); one line a fault:
**     PATTERN [PREPARE | FETCH | PUT] SQLCODE [ISAM [COUNT]] [SKIP N]
**     PATTERN DROP [COUNT] [SKIP N]
**     PATTERN STALL [COUNT] [SKIP N]
**     LOWRITE BYTES CODE [COUNT] [SKIP N]
** PATTERN is one word, or a text in double quotes ("" for a quote); it is
** compared with blanks collapsed and case folded against the statement's
** text with its comments removed, blanks collapsed and case folded. The
** next COUNT (default 1) matching runs fail; with SKIP N the first N
** matching runs go through first, so that a test fails the N+1st run of a
** statement. STALL holds the matching run unanswered until its connection
** ends (a test kills its client at a known statement). Distrusts the file: a line
** that does not read so is reported once and ignored; numbers are
** checked against their ranges.
**
** The statement log (-L FILE): every statement text a
** client sends, whole, one record per statement with the connection's
** number, so that tests compare the texts the engines send byte for byte.
** A record is one line: the connection number, a tab, the text with '\\'
** written "\\\\", a newline "\\n", a carriage return "\\r" and a tab "\\t".
**
** Shared by every connection's thread: records are written whole under
** the log's mutex and flushed at once. Distrusts nothing it is given but
** the file: a failed write is reported once on the server's log and the
** records after it are dropped, the server goes on.
*/
#ifndef TOOLS_TESTLISTEN_TL_INJECT_H
#define TOOLS_TESTLISTEN_TL_INJECT_H

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace testlisten
{

/* Where a fault strikes. */
enum class TlFaultStep { PREPARE, RUN, FETCH, PUT };

/* A fault that struck. */
struct TlFault {
    bool drop = false;      /* end the connection */
    bool stall = false;     /* answer nothing until the connection ends */
    std::string pattern;    /* the line's pattern as written */
    int32_t sqlcode = 0;
    int32_t isam = 0;
    std::string line;       /* the file's line, for the log */
};

class TlFaultSwitch
{
  public:
    /* The file named by -F; it need not exist yet (no faults then). */
    explicit TlFaultSwitch(std::string path) : path_(std::move(path)) {}

    /* The statement text as faults compare it: comments removed, blanks
    ** collapsed to one, ASCII letters folded to lower case. */
    static std::string normal_text(const std::string &text);

    /* Whether a fault of step matches the statement (its normal text):
    ** true and *out when one does, its count then taken by one. */
    bool take(const std::string &normal, TlFaultStep step, TlFault *out);
    /* The next LOWRITE fault: true with the bytes to write and the code. */
    bool take_lowrite(int64_t *bytes, int32_t *code);

  private:
    struct Line {
        std::string pattern;
        std::string written; /* the pattern as the file has it */
        TlFaultStep step = TlFaultStep::RUN;
        bool drop = false, stall = false, lowrite = false;
        int32_t sqlcode = 0, isam = 0;
        int64_t bytes = 0;
        int64_t count = 1;
        int64_t skip = 0;   /* matching runs let through before COUNT fail */
        std::string text;
    };
    /* Reads the file again when it is another one or changed; under mu_. */
    void reload();
    bool parse(const std::string &text, Line *out);

    std::string path_;
    std::mutex mu_;
    std::vector<Line> lines_;
    uint64_t ino_ = 0;
    int64_t mtime_ns_ = -1, size_ = -1;
};

class TlStatementLog
{
  public:
    TlStatementLog() = default;
    ~TlStatementLog();
    TlStatementLog(const TlStatementLog &) = delete;
    TlStatementLog &operator=(const TlStatementLog &) = delete;

    /* Opens path for appending: false with *reason when it cannot. */
    bool open(const std::string &path, std::string *reason);
    /* Writes the record of text sent on connection number. */
    void record(int32_t connection, const std::string &text);
    /* The record's line for text (without the line end). */
    static std::string line(int32_t connection, const std::string &text);

  private:
    std::mutex mu_;
    FILE *f_ = nullptr;
    bool failed_ = false;
};

} // namespace testlisten

#endif
