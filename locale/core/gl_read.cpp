/*
** Token readers over the hook table's stream functions, for the library's
** text data files, and a few small routines that several parts share.
*/
#include "locale/core/gl_read.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "locale/core/gl_ext.h"

namespace {

// Characters are taken from a stream one at a time and turned into numbers and words; helpers for
// line ends, digit counts, powers and counted byte strings stand beside the readers. The decimal,
// real and word readers push back the character that ends a token, so calls can follow one another
// on one stream. The hexadecimal readers push nothing back, so the stream must already stand at
// the first digit. Between calls only the stream's position carries over.
bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

int hex_value(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // End of input lands here too, so a hexadecimal reader gives 0 for it as for a real zero
    // digit.
    return 0;
}

/* Pushes c back unless it is end of input. */
void push_back(int c, FILE *stream)
{
    if (c != EOF) _gl_ext_ungetc(c, stream);
}

int32_t cbytes_length(const void *s)
{
    int32_t len;
    // Copied because the string may start at an address not aligned for a 32-bit read.
    memcpy(&len, s, sizeof len);
    return len;
}

} // namespace

extern "C" {

void gl_skip_space(FILE *stream)
{
    int c;
    do {
        c = _gl_ext_fgetc(stream);
    } while (c != EOF && isspace(static_cast<unsigned char>(c)));
    push_back(c, stream);
}

void gl_skip_blank(FILE *stream)
{
    int c = _gl_ext_fgetc(stream);
    if (c != ' ') push_back(c, stream);
}

int gl_read_newline(FILE *stream)
{
    int c = _gl_ext_fgetc(stream);
    if (c == '\n') return 1;
    push_back(c, stream);
    return 0;
}

int gl_read_hex_digit(FILE *stream)
{
    return hex_value(_gl_ext_getc(stream));
}

int gl_read_hex_byte(FILE *stream)
{
    // Separate statements fix the reading order, which operands of one expression would not. The
    // characters 3 and A give 3 * 16 + 10 = 58.
    int hi = gl_read_hex_digit(stream);
    int lo = gl_read_hex_digit(stream);
    return hi * 16 + lo;
}

uint32_t gl_read_hex(FILE *stream, int32_t count)
{
    uint32_t v = 0;
    // Eight digits fill 32 bits. The characters 1F4 with count 3 give 1, then 31, then 500.
    for (int32_t i = 0; i < count && i < 8; i++) v = v * 16 + static_cast<uint32_t>(gl_read_hex_digit(stream));
    return v;
}

int32_t gl_read_int(FILE *stream)
{
    char field[GL_INT_FIELD + 1];
    size_t n = 0;

    // Only one blank is passed: with two blanks before 42, the second is pushed back and the
    // result is 0.
    gl_skip_blank(stream);
    int c = _gl_ext_fgetc(stream);
    if (!is_digit(c) && c != '-' && c != '+') {
        /* No number starts here: leave the character for the caller. */
        push_back(c, stream);
        return 0;
    }
    field[n++] = static_cast<char>(c);
    while (true) {
        c = _gl_ext_fgetc(stream);
        if (!is_digit(c)) break;
        // Digits beyond the field are still consumed, so the next token starts after the whole
        // number.
        if (n < GL_INT_FIELD) field[n++] = static_cast<char>(c);
    }
    push_back(c, stream);
    field[n] = '\0';

    /* The value as the platform's 32-bit strtol gives it: out-of-range
    ** numbers stop at the nearest limit. */
    long long v = strtoll(field, nullptr, 10);
    // strtoll already stops at the limits of its own type, so even 40 digits compare correctly
    // here; 3000000000 becomes 2147483647.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

double gl_read_real(FILE *stream)
{
    char field[GL_REAL_FIELD + 1];
    size_t n = 0;
    while (n < GL_REAL_FIELD) {
        int c = _gl_ext_fgetc(stream);
        if (c == EOF) break;
        if (!is_digit(c) && c != 'E' && c != 'e' && c != '.' && c != '-' && c != '+') {
            _gl_ext_ungetc(c, stream);
            break;
        }
        field[n++] = static_cast<char>(c);
    }
    field[n] = '\0';
    // Only the characters were checked, not their order. atof converts the longest valid start, so
    // 1.5-2 gives 1.5 and an empty field 0.
    return atof(field);
}

int gl_read_word(char *buf, int32_t size, FILE *stream)
{
    if (buf == nullptr || size < 1) return -1;
    int32_t n = 0;
    int result = -1;
    // One byte is kept for the terminator. With size 4, the word abc fills the buffer and gives -1
    // even if a blank follows, since that blank is not read.
    while (n < size - 1) {
        int c = _gl_ext_getc(stream);
        if (c == EOF) break;
        if (isspace(static_cast<unsigned char>(c))) {
            _gl_ext_ungetc(c, stream);
            // White space met first gives an empty word and still 0, so leading space has to be
            // skipped beforehand.
            result = 0;
            break;
        }
        buf[n++] = static_cast<char>(c);
    }
    buf[n] = '\0';
    return result;
}

int gl_line_truncated(const char *text)
{
    // An empty text must leave here, since the index below would fall before its start.
    if (text == nullptr || text[0] == '\0') return 1;
    return text[strlen(text) - 1] != '\n' ? 1 : 0;
}

int gl_chop_newline(char *text)
{
    if (text == nullptr || text[0] == '\0') return 1;
    size_t n = strlen(text);
    if (text[n - 1] != '\n') return 1;
    text[n - 1] = '\0';
    return 0;
}

int32_t gl_digit_count(int32_t value, int32_t base)
{
    if (base < 2) return 1;
    // Dividing before the sign change keeps INT32_MIN negatable, and the digit removed is the 1
    // that count starts with. For -100 in base 10, v runs 10, 1, 0 and count reaches 3.
    int32_t v = value / base;
    if (v < 0) v = -v;
    int32_t count = 1;
    while (v > 0) {
        count++;
        v /= base;
    }
    return count;
}

int32_t gl_digit_count_u(uint32_t value, uint32_t base)
{
    if (base < 2) return 1;
    uint32_t v = value / base;
    int32_t count = 1;
    while (v > 0) {
        count++;
        v /= base;
    }
    return count;
}

int gl_str_all_space(const char *text)
{
    if (text == nullptr) return 1;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
        /* 0xFF is the end-of-file value seen through a signed byte. */
        unsigned idx = *p == 0xFF ? 0u : 1u + *p;
        // The class table has an extra entry in front, so a blank, byte 32, is looked up at 33.
        if ((ascii_class_table[idx] & 0x08) == 0) return 0;
    }
    return 1;
}

void gl_assert_fail(const char *file, int32_t line)
{
    fprintf(stderr, "Assert in %s at line %ld failed.\n", file != nullptr ? file : "",
            static_cast<long>(line));
    fflush(stderr);
    exit(1);
}

int32_t gl_int_power(int32_t base, int32_t exp)
{
    uint32_t r = 1;
    // Unsigned multiplication wraps on overflow, where signed would be undefined; -2 to the third
    // still converts back to -8.
    for (int32_t i = 0; i < exp; i++) r *= static_cast<uint32_t>(base);
    return static_cast<int32_t>(r);
}

double gl_real_power(double base, int32_t exp)
{
    double r = 1.0;
    if (exp >= 0) {
        for (int32_t i = 0; i < exp; i++) r *= base;
    } else {
        // Counting up from exp avoids negating it, which would overflow for INT32_MIN.
        for (int32_t i = exp; i < 0; i++) r /= base;
    }
    return r;
}

int gl_cbytes_add(const void *src, int32_t n, void *dst)
{
    if (src == nullptr || dst == nullptr) return -1;
    int32_t len = cbytes_length(src);
    if (len < 0) return -1;
    const unsigned char *s = static_cast<const unsigned char *>(src) + sizeof(int32_t);
    unsigned char *d = static_cast<unsigned char *>(dst) + sizeof(int32_t);
    memcpy(dst, &len, sizeof len);

    bool subtract = n < 0;
    // Widening before the negation gives INT32_MIN a magnitude too.
    uint64_t mag = subtract ? static_cast<uint64_t>(-static_cast<int64_t>(n)) : static_cast<uint64_t>(n);
    int carry = 0;
    // The least significant byte comes last, so the carry moves towards the front. Each source
    // byte is read before its target is written, so src and dst may be the same string. Adding 2
    // to 01 FF makes 257, stored as 01 with carry 1, then 1 + 0 + 1, giving 02 01.
    for (int32_t i = len - 1; i >= 0; i--) {
        int t = subtract ? s[i] - static_cast<int>(mag & 0xFF) - carry
                         : s[i] + static_cast<int>(mag & 0xFF) + carry;
        if (subtract) {
            carry = t < 0 ? 1 : 0;
            t += carry * 256;
        } else {
            carry = t > 0xFF ? 1 : 0;
            t -= carry * 256;
        }
        d[i] = static_cast<unsigned char>(t);
        mag >>= 8;
    }
    return 0;
}

int gl_cbytes_equal(const void *a, const void *b)
{
    if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
    int32_t la = cbytes_length(a);
    int32_t lb = cbytes_length(b);
    // Equal negative lengths count as different, which also keeps them out of memcmp's unsigned
    // size.
    if (la != lb || la < 0) return 0;
    return memcmp(static_cast<const unsigned char *>(a) + sizeof(int32_t),
                  static_cast<const unsigned char *>(b) + sizeof(int32_t),
                  static_cast<size_t>(la)) == 0
               ? 1
               : 0;
}

uint32_t gl_cbytes_to_uint(const void *s)
{
    if (s == nullptr) return 0;
    int32_t len = cbytes_length(s);
    const unsigned char *p = static_cast<const unsigned char *>(s) + sizeof(int32_t);
    uint32_t v = 0;
    // Beyond four bytes the earlier ones are shifted out and the last four remain; 01 02 gives
    // 258.
    for (int32_t i = 0; i < len; i++) v = (v << 8) | p[i];
    return v;
}

} /* extern "C" */
