/*
** Row flags on chosen rows and the busy-time report of the test server
** (tl_busy.h).
*/
#include "tools/testlisten/tl_busy.h"

#include <algorithm>
#include <cstdio>

namespace testlisten
{

namespace
{

/* Decimal digits of text as a number in 1 .. 2^31 - 1, or -1. */
int64_t row_number(const std::string &text)
{
    // At most ten digits keep v below 10^10, so the 64-bit sum cannot overflow; the range check at
    // the end then refuses 0 and 2147483648, which the length check lets through.
    if (text.empty() || text.size() > 10) return -1;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= 2147483647LL ? v : -1;
}

/* 1 to 4 hex digits (after an optional 0x) as a 16-bit word, or -1. */
int32_t flag_word(const std::string &text)
{
    // The prefix counts only when a digit can follow it: "0x" alone is read from index 0 and fails
    // at its 'x', while "0x100" is read from index 2 as 256.
    size_t at = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    if (text.size() == at || text.size() - at > 4) return -1;
    int32_t v = 0;
    for (size_t i = at; i < text.size(); i++) {
        char c = text[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

} // namespace

bool tl_parse_row_flags(const std::string &list, TlRowFlags *out)
{
    // Items gather in got so that a bad one leaves *out as it was. "3,7:40" gives row 3 the flags
    // 0x100 and row 7 the flags 0x40; a row named twice keeps its last flags, and a trailing comma
    // leaves an empty item, which fails.
    TlRowFlags got;
    size_t at = 0;
    for (;;) {
        size_t comma = list.find(',', at);
        std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t colon = item.find(':');
        int64_t row = row_number(item.substr(0, colon));
        int32_t flags = colon == std::string::npos ? TL_ROW_WARNING : flag_word(item.substr(colon + 1));
        if (row < 0 || flags < 0) return false;
        got[row] = flags;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    *out = got;
    return true;
}

void TlBusy::begin()
{
    if (in_request_) return;
    in_request_ = true;
    start_ = std::chrono::steady_clock::now();
}

void TlBusy::touch(int32_t id, TlBusyKind kind)
{
    if (!in_request_ || id <= 0) return;
    for (Touch &t : touched_) {
        // A statement is listed once per request, so end() counts the request once for it. OTHER
        // does not wipe out a FETCH or PUT noted before; between those two the later one wins.
        if (t.id != id) continue;
        if (kind != TlBusyKind::OTHER) t.kind = kind;
        return;
    }
    touched_.push_back({id, kind});
}

void TlBusy::end(std::chrono::steady_clock::time_point sent)
{
    if (!in_request_) return;
    std::chrono::steady_clock::time_point stop = sent >= start_ ? sent : std::chrono::steady_clock::now();
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start_).count();
    // Every touched statement is charged the whole time, not a share: a request of 500 ns that
    // touched two statements adds 500 ns to both, so the report's times can sum to more than the
    // clock's.
    for (const Touch &t : touched_) {
        Tally &y = tallies_[t.id];
        y.requests++;
        y.ns += ns;
        if (t.kind == TlBusyKind::FETCH) {
            y.fetches++;
            y.fetch_ns += ns;
        } else if (t.kind == TlBusyKind::PUT) {
            y.puts++;
            y.put_ns += ns;
        }
    }
    touched_.clear();
    in_request_ = false;
}

std::vector<std::string> TlBusy::take_released(int32_t connection, const std::vector<int32_t> *live)
{
    std::vector<std::string> lines;
    for (auto it = tallies_.begin(); it != tallies_.end();) {
        if (live != nullptr && std::find(live->begin(), live->end(), it->first) != live->end()) {
            ++it;
            continue;
        }
        const Tally &y = it->second;
        char line[256];
        snprintf(line, sizeof line,
                 "busy: connection %d, statement %d, requests %lld in %lld ns, fetch %lld in %lld ns, put %lld in %lld ns",
                 (int)connection, (int)it->first, (long long)y.requests, (long long)y.ns, (long long)y.fetches,
                 (long long)y.fetch_ns, (long long)y.puts, (long long)y.put_ns);
        lines.push_back(line);
        // erase hands back the following entry. The tally is gone with its line, so an id used
        // again starts from zero.
        it = tallies_.erase(it);
    }
    return lines;
}

} // namespace testlisten
