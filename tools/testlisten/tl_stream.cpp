/*
** The test server's byte stream over a TlLink (tl_stream.h): reading in the
** pieces the link hands out, gathering the reply of one request.
*/
#include "tools/testlisten/tl_stream.h"

#include <cstring>

namespace testlisten
{

// Replaces at_ and left_ outright, so unread bytes of the current piece would be lost: get and
// append_padded call it only when left_ is 0. A failure sticks, since failed_ is never cleared
// here and later calls return before touching the link.
bool Stream::fill()
{
    if (failed_) return false;
    const uint8_t *data = nullptr;
    int32_t size = 0;
    if (before_wait_ != nullptr) before_wait_();
    if (!link_.receive(&data, &size) || data == nullptr || size <= 0) {
        failed_ = true;
        return false;
    }
    at_ = data;
    left_ = size;
    return true;
}

// Loops over pieces: for n = 5 with 2 bytes left it copies 2, fills, then copies 3. When the
// stream ends midway, out already holds the first part, so a false result leaves it half written.
bool Stream::get(uint8_t *out, int64_t n)
{
    if (n < 0) return false;
    while (n > 0) {
        if (left_ == 0 && !fill()) return false;
        int32_t k = n < left_ ? (int32_t)n : left_;
        if (out != nullptr) {
            memcpy(out, at_, (size_t)k);
            out += k;
        }
        at_ += k;
        left_ -= k;
        n -= k;
    }
    return true;
}

int32_t Stream::split_short()
{
    uint8_t b[2];
    // The in-place reader comes here with 0 or 1 byte left; get joins that byte with the next
    // piece. The value 0xFFFF also reads as -1, which is why failed() has to decide.
    if (!get(b, 2)) return -1;
    return (int16_t)((b[0] << 8) | b[1]);
}

int32_t Stream::split_ushort()
{
    uint8_t b[2];
    if (!get(b, 2)) return -1;
    return (b[0] << 8) | b[1];
}

int32_t Stream::split_int()
{
    uint8_t b[4];
    if (!get(b, 4)) return -1;
    return (int32_t)(((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3]);
}

int64_t Stream::get_long8()
{
    uint8_t b[8];
    if (!get(b, 8)) return -1;
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | b[i];
    return (int64_t)v;
}

bool Stream::get_text(int64_t n, std::string *out, int64_t max, bool *too_long)
{
    out->clear();
    if (too_long != nullptr) *too_long = false;
    if (n < 0) return false;
    if (n > max) {
        if (too_long != nullptr) *too_long = true;
        // A dropped text still returns true while the stream holds, with *out empty, so the caller
        // must look at *too_long as well.
        return skip_padded(n);
    }
    return append_padded(n, out);
}

bool Stream::append_padded(int64_t n, std::string *out)
{
    if (n < 0) return false;
    /* straight from the link's pieces: grown by what arrives, never by
    ** the declared count */
    for (int64_t left = n; left > 0;) {
        if (left_ == 0 && !fill()) return false;
        int32_t k = left < left_ ? (int32_t)left : left_;
        out->append((const char *)at_, (size_t)k);
        at_ += k;
        left_ -= k;
        left -= k;
    }
    return (n & 1) == 0 || get(nullptr, 1);
}

void Stream::put_short(int32_t v)
{
    out_.push_back((uint8_t)((v >> 8) & 0xFF));
    out_.push_back((uint8_t)(v & 0xFF));
}

void Stream::put_int(int32_t v)
{
    uint32_t u = (uint32_t)v;
    uint8_t b[4] = {(uint8_t)(u >> 24), (uint8_t)(u >> 16), (uint8_t)(u >> 8), (uint8_t)u};
    out_.insert(out_.end(), b, b + 4);
}

void Stream::put_bytes(const void *p, size_t n)
{
    const uint8_t *b = (const uint8_t *)p;
    out_.insert(out_.end(), b, b + n);
}

void Stream::put_counted(const std::string &text)
{
    // The pad follows the cut count: a longer text goes out as 65535 bytes, which is odd, and one
    // zero byte.
    size_t n = text.size() > 0xFFFF ? 0xFFFF : text.size();
    put_short((int32_t)n);
    put_bytes(text.data(), n);
    put_pad(n);
}

bool Stream::flush()
{
    // With nothing gathered, no hook runs, last_send_ stays and the result is true.
    if (before_wait_ != nullptr && !out_.empty()) before_wait_();
    if (!out_.empty()) last_send_ = std::chrono::steady_clock::now();
    bool ok = out_.empty() || link_.send(out_.data(), out_.size());
    out_.clear();
    if (!ok) failed_ = true;
    return ok;
}

void Stream::release()
{
    link_.release();
    // at_ points into memory the link has taken back; left_ = 0 makes the next read call fill
    // first.
    left_ = 0;
}

std::string printable(const std::string &text, size_t max)
{
    std::string s = text.substr(0, max);
    for (char &c : s)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
    return s;
}

} // namespace testlisten
