/*
** The test listener's reading of a client's SQLI messages (tools/testlisten,
** tl_serve.h) over what a client sends: the input is cut into the pieces the
** link hands out (a length byte, then that many bytes, each piece an exact
** heap copy), so messages split across receives are read too. Checks: no
** read outside a piece, every answer sent begins with a code the listener
** answers (126, 12, 84, 56 or the error reply 13), and the reading ends.
*/
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/testlisten/tl_serve.h"

namespace
{

void check(bool ok)
{
    if (!ok) abort();
}

/* The log line is formatted, so its arguments are read, and dropped. */
void quiet(const char *format, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
}

class FuzzLink : public testlisten::TlLink
{
  public:
    FuzzLink(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    ~FuzzLink() override { release(); }

    bool receive(const uint8_t **data, int32_t *size) override
    {
        release();
        if (at_ >= size_) return false;
        size_t n = data_[at_++];
        if (n == 0) n = 1;
        if (n > size_ - at_) n = size_ - at_;
        if (n == 0) return false;
        piece_ = (uint8_t *)malloc(n);
        if (piece_ == nullptr) return false;
        memcpy(piece_, data_ + at_, n);
        at_ += n;
        *data = piece_;
        *size = (int32_t)n;
        return true;
    }
    bool send(const uint8_t *data, size_t size) override
    {
        check(size >= 2);
        int code = (data[0] << 8) | data[1];
        check(code == testlisten::MSG_CAPS || code == testlisten::MSG_END || code == testlisten::MSG_LEAVE_CHECK ||
              code == testlisten::MSG_BYE || code == testlisten::MSG_ERROR);
        sends_++;
        return true;
    }
    void release() override
    {
        free(piece_);
        piece_ = nullptr;
    }
    size_t sends() const { return sends_; }
    size_t size() const { return size_; }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
    uint8_t *piece_ = nullptr;
    size_t sends_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16) return 0;
    FuzzLink link(data, size);
    testlisten::serve_messages(link, quiet);
    /* Every message costs at least its two code bytes. */
    check(link.sends() <= link.size() / 2 + 1);
    return 0;
}
