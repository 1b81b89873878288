/*
** Two switches of the test server that benchmarks and FETCH tests use:
** row flags on chosen rows (-W), and the busy-time report (--busy), which
** sums per statement the time from reading a request to flushing its
** reply and prints it when the statement is released.
**
** Distrusts the -W text: row numbers and flag words are checked before they
** are kept. The report counts only what the serving thread measured itself.
*/
#ifndef TOOLS_TESTLISTEN_TL_BUSY_H
#define TOOLS_TESTLISTEN_TL_BUSY_H

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testlisten
{

/* The flag word of row 14 for chosen rows: row number (from 1) to flags.
** Empty: every row goes with 0. */
typedef std::map<int64_t, int32_t> TlRowFlags;

/* The row flag that marks a row with a row-level warning. */
constexpr int32_t TL_ROW_WARNING = 0x100;

/* Reads the -W list "N[:FLAGS][,...]": row numbers 1 to 2^31 - 1, FLAGS a
** 16-bit word in hex (0x optional, 1 to 4 digits, default 0x100). false
** (and *out unchanged) when an item does not read so. */
bool tl_parse_row_flags(const std::string &list, TlRowFlags *out);

/* The flags row number row goes with (0 when not chosen). */
inline int32_t tl_row_flags(const TlRowFlags &flags, int64_t row)
{
    if (flags.empty()) return 0;
    auto it = flags.find(row);
    return it == flags.end() ? 0 : it->second;
}

/* What one request did, for the report's kinds. */
enum class TlBusyKind { OTHER, FETCH, PUT };

/* The busy-time tally of one connection. Used by the serving thread only. */
class TlBusy
{
  public:
    /* A request's first message code was read (again within a request:
    ** nothing). */
    void begin();
    /* The request touches statement id; kind when it carries a fetch
    ** (9, 23) or rows to put (17, 133). */
    void touch(int32_t id, TlBusyKind kind = TlBusyKind::OTHER);
    /* The request's reply was flushed, its sending begun at sent: its time,
    ** up to sent (or up to now when sent lies before the request's start),
    ** goes to every statement it touched. Ending at the hand-over keeps the
    ** time within what the peer sees, whenever this thread runs next. */
    void end(std::chrono::steady_clock::time_point sent);
    /* Whether a request is being timed. */
    bool in_request() const { return in_request_; }
    /* The report lines of the statements not in live (released), which
    ** are then forgotten; every statement when live is null. One line
    ** each, without line end:
    **   busy: connection C, statement S, requests N in T ns, fetch F in U ns, put P in V ns */
    std::vector<std::string> take_released(int32_t connection, const std::vector<int32_t> *live);

  private:
    struct Tally {
        int64_t requests = 0, ns = 0;
        int64_t fetches = 0, fetch_ns = 0;
        int64_t puts = 0, put_ns = 0;
    };
    struct Touch {
        int32_t id;
        TlBusyKind kind;
    };
    bool in_request_ = false;
    std::chrono::steady_clock::time_point start_;
    std::vector<Touch> touched_;
    std::map<int32_t, Tally> tallies_;
};

} // namespace testlisten

#endif
