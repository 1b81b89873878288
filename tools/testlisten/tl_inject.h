/*
** The test server's statement log (-L FILE): every statement text a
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

namespace testlisten
{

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
