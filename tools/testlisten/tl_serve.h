/*
** The test listener's side of the SQLI stream (docs/testlisten.md): it reads
** the messages a client sends while it connects and disconnects and answers
** them. The bytes come and go through a TlLink, which testlisten fills from
** its accepted association and its fuzzing harness (fuzz_testlisten) from
** the fuzzer's input, so that both run the same reading of wire input.
** Header only: the program and the harness each include it once.
*/
#ifndef TOOLS_TESTLISTEN_TL_SERVE_H
#define TOOLS_TESTLISTEN_TL_SERVE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testlisten
{

/* SQLI message codes the listener reads and writes. */
constexpr int MSG_END = 12;
constexpr int MSG_ERROR = 13;
constexpr int MSG_BYE = 56;
constexpr int MSG_ENV = 81;
constexpr int MSG_LEAVE_CHECK = 84;
constexpr int MSG_CAPS = 126;

/* The environment message's item of name/value pairs. */
constexpr int ENV_ITEM_PAIRS = 6;
/* Items read from one environment message at most. */
constexpr int ENV_ITEMS_MAX = 64;

/* The error answered to a message the listener does not serve: "The
** statement cannot be used here." */
constexpr int SQLCODE_NOT_SERVED = -554;

/* Capability bytes answered to message 126. Byte 0 bit 0x80: the client
** sends its environment and the server answers messages 84 and 56. Byte 5
** bit 0x08 and byte 7 bit 0x10 stay clear: they would start exchanges at
** connect time that the listener does not take part in. Bytes 8 to 15 mark
** the answer as the listener's. */
inline constexpr uint8_t kCaps[16] = {0x80, 0x30, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      'T',  'L',  'S',  'N',  0x00, 0x00, 0x01, 0x00};

/* One line of the log, printf-style (the caller adds the line end). */
typedef void (*TlSay)(const char *format, ...);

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

/* The client's stream: reads the link's pieces as one byte stream and
** gathers answers until they are flushed. */
class Stream
{
  public:
    explicit Stream(TlLink &link) : link_(link) {}

    /* Whether the stream ended or a send failed. */
    bool failed() const { return failed_; }

    /* The next 16-bit value, sign-extended; -1 once the stream failed. */
    int get_short()
    {
        uint8_t b[2];
        if (!get(b, 2)) return -1;
        return (int16_t)((b[0] << 8) | b[1]);
    }
    /* The next 16-bit value without sign; -1 once the stream failed. */
    int get_ushort()
    {
        uint8_t b[2];
        if (!get(b, 2)) return -1;
        return (b[0] << 8) | b[1];
    }
    /* n bytes into out (when given), false once the stream failed. */
    bool get(uint8_t *out, int32_t n)
    {
        while (n > 0) {
            if (left_ == 0 && !fill()) return false;
            int32_t k = n < left_ ? n : left_;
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
    /* Drops what was received and not read: the rest of a message whose
    ** form is unknown. The client waits for the answer after sending it. */
    void drop_received() { left_ = 0; }

    void put_short(int v)
    {
        out_.push_back((uint8_t)((v >> 8) & 0xFF));
        out_.push_back((uint8_t)(v & 0xFF));
    }
    void put_bytes(const uint8_t *p, size_t n) { out_.insert(out_.end(), p, p + n); }
    /* A 16-bit count, the bytes and a zero byte when the count is odd. */
    void put_counted(const std::string &text)
    {
        put_short((int)text.size());
        put_bytes((const uint8_t *)text.data(), text.size());
        if (text.size() % 2 != 0) out_.push_back(0);
    }

    /* Sends what was put; false when the link refused. */
    bool flush()
    {
        bool ok = out_.empty() || link_.send(out_.data(), out_.size());
        out_.clear();
        if (!ok) failed_ = true;
        return ok;
    }

    /* Gives the piece being read back to the link. */
    void release()
    {
        link_.release();
        left_ = 0;
    }

  private:
    bool fill()
    {
        if (failed_) return false;
        const uint8_t *data = nullptr;
        int32_t size = 0;
        if (!link_.receive(&data, &size) || data == nullptr || size <= 0) {
            failed_ = true;
            return false;
        }
        at_ = data;
        left_ = size;
        return true;
    }

    TlLink &link_;
    const uint8_t *at_ = nullptr;
    int32_t left_ = 0;
    bool failed_ = false;
    std::vector<uint8_t> out_;
};

/* text with every control character (a line end among them) shown as '?',
** so that a value from the wire never makes a line of its own. */
inline std::string printable(std::string text)
{
    for (char &c : text)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
    return text;
}

/* The 12 that ends a client's message; false (and the rest of what was
** received dropped) when something else comes. */
inline bool read_end(Stream &s)
{
    int code = s.get_short();
    if (code == MSG_END) return true;
    if (code != -1) s.drop_received();
    return false;
}

inline void answer_error(Stream &s, int request)
{
    s.put_short(MSG_ERROR);
    s.put_short(SQLCODE_NOT_SERVED);
    s.put_short(0); /* ISAM code */
    s.put_short(0); /* offset */
    s.put_counted("testlisten serves no statements (message " + std::to_string(request) + ")");
    s.put_short(MSG_END);
}

/* Message 126: the client's capability bytes (a 16-bit count, the bytes
** and their pad) and the end code. */
inline bool serve_caps(Stream &s)
{
    int n = s.get_ushort();
    if (n < 0 || !s.get(nullptr, n + (n & 1)) || !read_end(s)) return false;
    s.put_short(MSG_CAPS);
    s.put_short((int)sizeof kCaps);
    s.put_bytes(kCaps, sizeof kCaps);
    s.put_short(MSG_END);
    return true;
}

/* The name/value pairs of an environment item: the two padded maxima, then
** counted names and values up to a name count of 0. Logged one per line;
** an item whose pairs run past its length is logged as cut. */
inline void log_env_pairs(const std::vector<uint8_t> &item, TlSay say)
{
    size_t at = 4;
    auto counted = [&](std::string *out) {
        if (at > item.size() || item.size() - at < 2) return false;
        size_t n = (size_t)((item[at] << 8) | item[at + 1]);
        at += 2;
        if (n == 0) {
            out->clear();
            return true;
        }
        if (n > item.size() - at) return false;
        out->assign((const char *)item.data() + at, n);
        at += n + (n & 1);
        return true;
    };
    for (;;) {
        std::string name, value;
        if (!counted(&name)) {
            say("  (environment item cut)");
            return;
        }
        if (name.empty()) return;
        if (!counted(&value)) {
            say("  (environment item cut)");
            return;
        }
        say("  env %s=%s", printable(name).c_str(), printable(value).c_str());
    }
}

/* Message 81: items (type, 16-bit length, bytes) up to a type of 0, then
** the end code. The pairs item is logged. */
inline bool serve_env(Stream &s, TlSay say)
{
    for (int items = 0; items < ENV_ITEMS_MAX; items++) {
        int type = s.get_short();
        if (type == 0) {
            if (!read_end(s)) return false;
            s.put_short(MSG_END);
            return true;
        }
        int n = s.get_ushort();
        if (type == -1 || n < 0) return false;
        std::vector<uint8_t> item((size_t)n);
        if (!s.get(item.data(), n)) return false;
        if (type == ENV_ITEM_PAIRS) log_env_pairs(item, say);
    }
    s.drop_received();
    return false;
}

/* Message 84: no transaction is open. */
inline bool serve_leave_check(Stream &s)
{
    if (!read_end(s)) return false;
    s.put_short(MSG_LEAVE_CHECK);
    s.put_short(0);
    s.put_short(MSG_END);
    return true;
}

/* Reads and answers messages until the client's 56 or the end of the
** stream; each message's code is logged. true when the client ended with
** 56 and its answer went out (the connection is then released in order),
** false when the stream ended or a send failed (it is aborted). */
inline bool serve_messages(TlLink &link, TlSay say)
{
    Stream s(link);
    bool orderly = false;
    for (;;) {
        int code = s.get_short();
        if (s.failed()) break;
        say("request %d", code);
        bool ok;
        if (code == MSG_CAPS) {
            ok = serve_caps(s);
        } else if (code == MSG_ENV) {
            ok = serve_env(s, say);
        } else if (code == MSG_LEAVE_CHECK) {
            ok = serve_leave_check(s);
        } else if (code == MSG_BYE) {
            /* The client reads one code and then releases. */
            s.put_short(MSG_BYE);
            orderly = s.flush();
            break;
        } else {
            s.drop_received();
            ok = false;
        }
        if (s.failed()) break;
        if (!ok) answer_error(s, code);
        if (!s.flush()) break;
    }
    s.release();
    return orderly;
}

} // namespace testlisten

#endif
