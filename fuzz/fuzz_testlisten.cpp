/*
** The test server's reading of a client's requests (tools/testlisten,
** tlserver) over what a client sends: the input is cut into the pieces the
** link hands out (a length byte, then that many bytes, each piece an exact
** heap copy), so messages split across receives are read too, and served
** over SQLite memory databases made fresh for each input. Checks: no read
** outside a piece, every answer begins with a code of the reply list, every
** request's answer ends with 12 (or with 56's or the information query's),
** and the reading ends.
*/
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "tools/testlisten/tl_messages.h"
#include "tools/testlisten/tl_session.h"
#include "tools/testlisten/tl_sql.h"
#include "tools/testlisten/tl_xa.h"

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
        static const int replies[] = {8,  10, 12, 13,  14,  15,  18,  25,  26,  39, 56, 73,
                                      81, 84, 94, 97, 98, 101, 103, 104, 109, 125, 126};
        bool known = false;
        for (int r : replies) known = known || code == r;
        /* a send that continues an unended answer (a large object's read
        ** pieces) begins where the last one stopped */
        check(known || open_);
        /* A request's answer ends with 12; 56's answer and the
        ** information query's (ended by kind 0) go at once, after what an
        ** unended request had gathered; a BYTE or TEXT value's pieces go
        ** out every 64 pieces, a large object's (97, or 107 into a client's
        ** file after 98) every 8, their answer still unended. */
        int last = (data[size - 2] << 8) | data[size - 1];
        bool info = last == 0 && memmem(data, size, "\x00\x51", 2) != nullptr;
        bool pieces = memmem(data, size, "\x00\x27\x04\x00", 4) != nullptr;
        bool lo = memmem(data, size, "\x00\x61\x00\x00", 4) != nullptr || memmem(data, size, "\x00\x62\x00\x03", 4) != nullptr;
        bool ended = last == 12 || last == 56 || info;
        check(ended || pieces || lo || open_);
        open_ = !ended;
        sent_ += size;
        return true;
    }
    void release() override
    {
        free(piece_);
        piece_ = nullptr;
    }
    size_t sent() const { return sent_; }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
    uint8_t *piece_ = nullptr;
    size_t sent_ = 0;
    bool open_ = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size > 1 << 16) return 0;
    testlisten::TlDataDir dir("fuzz", true);
    testlisten::TlConfig cfg;
    memcpy(cfg.caps, testlisten::kTlDefaultCaps, 16);
    cfg.data = &dir;
    cfg.say = quiet;
    {
        FuzzLink link(data, size);
        testlisten::TlSession session(cfg);
        session.user = "fuzz";
        testlisten::tl_serve(link, session);
    }
    /* a prepared XA branch outlives its session, not the data directory */
    testlisten::tl_xa_drop_parked(&dir);
    return 0;
}
