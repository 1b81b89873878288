/*
** Helpers shared by the libFuzzer harnesses: the product directory the
** build staged, a private temporary directory per fuzzing process (removed
** at exit), whole-file writes, a reader of the fuzzer's input in pieces and
** an SQLI stream that reads the input as the server's bytes, and the check
** that an input leaves no descriptor open behind it.
*/
#ifndef FUZZ_FUZZ_UTIL_H
#define FUZZ_FUZZ_UTIL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

struct sqli_stream_t;

namespace fuzzutil {

/* Points DIZUROZAVOR at the staged product unless the caller set it, and
** keeps the message log and the stand-in's state out of the product. */
void use_product(void);
/* The product directory in use. */
std::string product_dir(void);

/* A fresh directory of this process, made on first use, removed at exit. */
const std::string &temp_dir(void);

/* Writes data to path (replacing it); false on failure. */
bool write_file(const std::string &path, const void *data, size_t size);
/* Removes everything below dir (dir itself stays). */
void empty_dir(const std::string &dir);

/* Aborts (a finding) when end, unless null, lies outside the len bytes
** from start: where a reader says it stopped must be within its text. */
void check_within(const void *start, size_t len, const void *end);

/* Makes s (cleared) read an exact-size heap copy of data as what the
** server sent. It has no association: sends fail, and once the bytes run out
** the rest reads as 0xFF, as after a lost connection. The copy, for
** sqli_unfeed; null when memory runs out (s then untouched). */
uint8_t *sqli_feed(sqli_stream_t *s, const uint8_t *data, size_t size);
/* Detaches s from the copy and frees it. */
void sqli_unfeed(sqli_stream_t *s, uint8_t *copy);

/* The descriptors open in this process (the entries of /proc/self/fd), or
** -1 when they cannot be counted. */
int open_descriptors(void);

/* The check of one input of a harness that opens files or sockets: made
** first thing in LLVMFuzzerTestOneInput, it notes the descriptors open,
** and when it goes out of scope aborts (a finding), listing what is open,
** if the input left a descriptor open on what an earlier input already
** left one open on (a file by its path; a pipe, socket or other object by
** its kind): a leak is found at its second input, not as "Too many open
** files" an hour later. The first descriptor left on each is let pass
** once, for what the code under test opens on first use and keeps for the
** process (the message log, a loaded object). */
class DescriptorCheck {
  public:
    DescriptorCheck();
    ~DescriptorCheck();
    DescriptorCheck(const DescriptorCheck &) = delete;
    DescriptorCheck &operator=(const DescriptorCheck &) = delete;

  private:
    std::string before_; /* "fd target\n" of each descriptor open */
};

/* Takes the fuzzer's input piece by piece: a byte, a 16-bit number, or a
** piece ended by a separator (the rest when there is none). */
class Input {
  public:
    Input(const uint8_t *data, size_t size) : p_(data), left_(size) {}
    size_t left() const { return left_; }
    const uint8_t *rest() const { return p_; }
    uint8_t byte()
    {
        if (left_ == 0) return 0;
        left_--;
        return *p_++;
    }
    uint16_t u16() { return (uint16_t)(byte() | (byte() << 8)); }
    /* The bytes before the next occurrence of sep (consumed), or the rest. */
    std::string piece(const char *sep)
    {
        size_t n = strlen(sep);
        const uint8_t *end = p_ + left_;
        for (const uint8_t *q = p_; q + n <= end; q++) {
            if (memcmp(q, sep, n) == 0) {
                std::string s((const char *)p_, (size_t)(q - p_));
                left_ -= (size_t)(q - p_) + n;
                p_ = q + n;
                return s;
            }
        }
        std::string s((const char *)p_, left_);
        p_ = end;
        left_ = 0;
        return s;
    }

  private:
    const uint8_t *p_;
    size_t left_;
};

} // namespace fuzzutil

#endif
