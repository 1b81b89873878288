/*
** The client's byte stream as the test server reads and answers it: the
** bytes arrive in pieces through a TlLink (the accepted association in
** testlisten, the fuzzer's input in fuzz_testlisten, a byte buffer in the
** tests) and are read as one stream; replies are gathered into one buffer
** and sent once per request.
**
** Distrusts every count and length that arrives: nothing is allocated by a
** declared size, texts grow only by the bytes that actually came, and once
** the stream ended every read fails.
*/
#ifndef TOOLS_TESTLISTEN_TL_STREAM_H
#define TOOLS_TESTLISTEN_TL_STREAM_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testlisten
{

/* Where the bytes come from and go to. */
class TlLink
{
  public:
    virtual ~TlLink() = default;
    /* The next piece of received bytes (size > 0) into *data and *size;
    ** the piece before it may be given back now. false at the end of the
    ** stream. */
    virtual bool receive(const uint8_t **data, int32_t *size) = 0;
    /* Sends size bytes; false when they could not go. */
    virtual bool send(const uint8_t *data, size_t size) = 0;
    /* Gives back the last piece received, if any. */
    virtual void release() = 0;
};

/* Longest text taken from the wire (a statement text, a name); a longer
** one is read and dropped in pieces. */
constexpr int64_t TL_TEXT_MAX = 16 * 1024 * 1024;

class Stream
{
  public:
    explicit Stream(TlLink &link) : link_(link) {}

    /* hook (or null) runs before each send and before each read from the
    ** link, which may wait for the client: what the session held back
    ** (its log's last lines) goes out before the client can see the
    ** reply or the session waits. */
    void before_wait(void (*hook)()) { before_wait_ = hook; }

    /* Whether the stream ended or a send failed. */
    bool failed() const { return failed_; }

    /* n bytes into out (dropped when out is null); false once the stream
    ** failed. */
    bool get(uint8_t *out, int64_t n);
    /* n bytes and the pad byte when n is odd, dropped. */
    bool skip_padded(int64_t n) { return get(nullptr, n + (n & 1)); }
    /* Signed and unsigned 16-bit, signed 32-bit values; -1 after the end
    ** (check failed()). Read in place when the piece at hand holds them. */
    int32_t get_short()
    {
        if (left_ < 2) return split_short();
        int32_t v = (int16_t)((at_[0] << 8) | at_[1]);
        at_ += 2;
        left_ -= 2;
        return v;
    }
    int32_t get_ushort()
    {
        if (left_ < 2) return split_ushort();
        int32_t v = (at_[0] << 8) | at_[1];
        at_ += 2;
        left_ -= 2;
        return v;
    }
    int32_t get_int()
    {
        if (left_ < 4) return split_int();
        int32_t v = (int32_t)(((uint32_t)at_[0] << 24) | ((uint32_t)at_[1] << 16) | ((uint32_t)at_[2] << 8) | at_[3]);
        at_ += 4;
        left_ -= 4;
        return v;
    }
    int64_t get_long8();
    /* A length: i32 when wide, else u16. */
    int64_t get_length(bool wide) { return wide ? (int64_t)get_int() : (int64_t)get_ushort(); }
    /* n bytes and their pad into *out, taken as they arrive; when n passes
    ** max the bytes are read past and *too_long set. */
    bool get_text(int64_t n, std::string *out, int64_t max, bool *too_long);
    /* n bytes and their pad appended to *out as they arrive (the caller
    ** bounds n). */
    bool append_padded(int64_t n, std::string *out);
    /* A u16-counted text and its pad. */
    bool get_counted(std::string *out, int64_t max, bool *too_long)
    {
        int32_t n = get_ushort();
        return n >= 0 && get_text(n, out, max, too_long);
    }
    /* Drops what was received and not read: the rest of a message whose
    ** form is unknown. The client waits for the answer after sending it. */
    void drop_received() { left_ = 0; }

    /* ---- the reply being gathered ---- */
    void put_short(int32_t v);
    void put_int(int32_t v);
    void put_bytes(const void *p, size_t n);
    void put_pad(size_t n)
    {
        if (n & 1) out_.push_back(0);
    }
    /* A u16 count, the bytes and a zero byte when the count is odd. */
    void put_counted(const std::string &text);
    /* A length as put_length's peer reads it: i32 when wide, else i16. */
    void put_length(int64_t v, bool wide)
    {
        if (wide) put_int((int32_t)v);
        else put_short((int32_t)v);
    }
    std::vector<uint8_t> &out() { return out_; }

    /* Sends what was gathered; false when the link refused. */
    bool flush();
    /* When the last flush that had bytes began sending them: the moment a
    ** reply is handed to the peer, which cannot have it before. */
    std::chrono::steady_clock::time_point last_send() const { return last_send_; }
    /* Gives the piece being read back to the link. */
    void release();

  private:
    std::chrono::steady_clock::time_point last_send_{};
    bool fill();
    /* The values above when they lie across pieces (or the stream ended). */
    int32_t split_short();
    int32_t split_ushort();
    int32_t split_int();

    TlLink &link_;
    void (*before_wait_)() = nullptr;
    const uint8_t *at_ = nullptr;
    int32_t left_ = 0;
    bool failed_ = false;
    std::vector<uint8_t> out_;
};

/* text with every control character (a line end among them) shown as '?'
** and cut at max bytes, so that a value from the wire never makes a line of
** its own. */
std::string printable(const std::string &text, size_t max = 200);

} // namespace testlisten

#endif
