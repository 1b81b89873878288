/*
** Stored forms of column values: big-endian integers, floating-point numbers
** in the connection's float order, blank-padded and length-prefixed
** character fields, and the unsigned byte compare they are tested with.
** The same bytes travel on disk pages, in archived rows and on the wire, so
** integers are assembled with shifts, never through the host's memory order.
*/
#include "sqlclient/types/stored_form.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "oslib/os_string.h"

namespace {

/* The host's own float order tag. Data in order "IEEEM" is reversed on a
   host whose tag differs. */
constexpr std::string_view host_float_tag =
    std::endian::native == std::endian::big ? "IEEEM" : "IEEEI";

/* The float NULL pattern; the 4-byte forms use its first four bytes. */
constexpr unsigned char float_null_pattern[8] = {0xff, 0xff, 0xff, 0xff,
                                                 0xff, 0xff, 0xff, 0xff};

// True only when the data is tagged most significant byte first and the host is not. Any other
// order value leaves the bytes alone, and on a big-endian host nothing is ever reversed.
bool order_reverses(int32_t order)
{
    return order == FLOAT_ORDER_MSB_FIRST && host_float_tag != "IEEEM";
}

/* Copies n bytes, backwards when reverse is set. */
void copy_ordered(const void *src, void *dst, int n, bool reverse)
{
    const auto *s = static_cast<const unsigned char *>(src);
    auto *d = static_cast<unsigned char *>(dst);
    if (!reverse) {
        std::memcpy(d, s, n);
        return;
    }
    // The source and destination must not overlap, since a backwards copy in place would read
    // bytes it had already overwritten. With n = 4, 3F 80 00 00 becomes 00 00 80 3F.
    for (int i = 0; i < n; i++)
        d[i] = s[n - 1 - i];
}

double load_float(const void *src, bool reverse)
{
    float f;
    // Copying into a local float lets src sit at any alignment, as a column inside a row may.
    copy_ordered(src, &f, sizeof f, reverse);
    return f;
}

void store_float(double value, void *dst, bool reverse)
{
    // Narrowing rounds to the nearest float, so 0.1 reads back as about 0.100000001.
    float f = static_cast<float>(value);
    copy_ordered(&f, dst, sizeof f, reverse);
}

double load_double(const void *src, bool reverse)
{
    double d;
    copy_ordered(src, &d, sizeof d, reverse);
    return d;
}

void store_double(double value, void *dst, bool reverse)
{
    copy_ordered(&value, dst, sizeof value, reverse);
}

// These bits are a NaN, which compares unequal even to itself, so a NULL has to be recognised by
// its flag or its bytes, not with ==.
double float_null_value()
{
    double d;
    std::memcpy(&d, float_null_pattern, sizeof d);
    return d;
}

void set_flag(int16_t *is_null, int16_t v)
{
    if (is_null)
        *is_null = v;
}

double ld_float_null_aware(const void *src, int16_t *is_null, bool reverse)
{
    // The raw bytes can be tested before any reversal because the pattern reads the same in both
    // directions. The 8-byte pattern is returned explicitly, since widening a 4-byte NaN would
    // leave the low bits of the double zero.
    if (std::memcmp(src, float_null_pattern, 4) == 0) {
        set_flag(is_null, 1);
        return float_null_value();
    }
    set_flag(is_null, 0);
    return load_float(src, reverse);
}

double ld_double_null_aware(const void *src, int16_t *is_null, bool reverse)
{
    // No separate return for NULL is needed here: the eight stored bytes already are the NULL
    // double, reversed or not.
    set_flag(is_null, std::memcmp(src, float_null_pattern, 8) == 0 ? 1 : 0);
    return load_double(src, reverse);
}

} // namespace

extern "C" {

int32_t ld_int4_be(const void *src)
{
    const auto *b = static_cast<const unsigned char *>(src);
    // Each byte is widened to unsigned before the shift, because a first byte of 0x80 or more
    // would overflow a signed int. FF FF FF FE gives 0xFFFFFFFE, which is -2.
    uint32_t v = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    return static_cast<int32_t>(v);
}

void st_int4_be(int32_t value, void *dst)
{
    auto *b = static_cast<unsigned char *>(dst);
    uint32_t v = static_cast<uint32_t>(value);
    b[0] = (unsigned char)(v >> 24);
    b[1] = (unsigned char)(v >> 16);
    b[2] = (unsigned char)(v >> 8);
    b[3] = (unsigned char)v;
}

int64_t ld_long8_be2(const void *src)
{
    const auto *b = static_cast<const unsigned char *>(src);
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = v << 8 | b[i];
    return static_cast<int64_t>(v);
}

void st_long8_be2(int64_t value, void *dst)
{
    auto *b = static_cast<unsigned char *>(dst);
    uint64_t v = static_cast<uint64_t>(value);
    // Fills from the last byte backwards, taking the low eight bits each round, so 258 ends in 01
    // 02 after six zero bytes.
    for (int i = 7; i >= 0; i--) {
        b[i] = (unsigned char)v;
        v >>= 8;
    }
}

void st_short_host(int value, void *dst)
{
    // Higher bits are dropped silently: 65537 is stored as 1. Unlike the 4-byte and 8-byte
    // integers, the result depends on the host's byte order.
    uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(dst, &v, sizeof v);
}

double ld_float(const void *src) { return load_float(src, false); }
void st_float(double value, void *dst) { store_float(value, dst, false); }
double ld_float_ord(const void *src, int32_t order) { return load_float(src, order_reverses(order)); }
void st_float_ord(double value, void *dst, int32_t order) { store_float(value, dst, order_reverses(order)); }
double ld_double(const void *src) { return load_double(src, false); }
void st_double(double value, void *dst) { store_double(value, dst, false); }
double ld_double_ord(const void *src, int32_t order) { return load_double(src, order_reverses(order)); }
void st_double_ord(double value, void *dst, int32_t order) { store_double(value, dst, order_reverses(order)); }

double ld_float_or_null(const void *src, int16_t *is_null)
{
    return ld_float_null_aware(src, is_null, false);
}

double ld_float_or_null_ord(const void *src, int16_t *is_null, int32_t order)
{
    return ld_float_null_aware(src, is_null, order_reverses(order));
}

void st_float_or_null(double value, void *dst, int16_t is_null)
{
    if (is_null)
        std::memcpy(dst, float_null_pattern, 4);
    else
        st_float(value, dst);
}

void st_float_or_null_ord(double value, void *dst, int16_t is_null, int32_t order)
{
    // The pattern is written without regard to order, as reversing it would change nothing; value
    // is ignored.
    if (is_null)
        std::memcpy(dst, float_null_pattern, 4);
    else
        st_float_ord(value, dst, order);
}

double ld_double_or_null(const void *src, int16_t *is_null)
{
    return ld_double_null_aware(src, is_null, false);
}

double ld_double_or_null_ord(const void *src, int16_t *is_null, int32_t order)
{
    return ld_double_null_aware(src, is_null, order_reverses(order));
}

void st_double_or_null(double value, void *dst, int16_t is_null)
{
    // The flag alone selects the pattern, but a value whose own bytes are all 0xff also reads back
    // as NULL.
    if (is_null)
        std::memcpy(dst, float_null_pattern, 8);
    else
        st_double(value, dst);
}

void st_double_or_null_ord(double value, void *dst, int16_t is_null, int32_t order)
{
    if (is_null)
        std::memcpy(dst, float_null_pattern, 8);
    else
        st_double_ord(value, dst, order);
}

void ld_fixchar(const char *field, int32_t len, char *out)
{
    // For "AB" padded to five bytes n is 2. The NUL goes in after the copy, so with out equal to
    // field it cannot overwrite text still to be copied.
    int32_t n = trimmed_length(field, len);
    /* block_copy keeps the in-place case (out == field) safe. */
    block_copy(field, out, n);
    out[n] = '\0';
}

void st_fixchar(const char *text, char *field, int32_t len)
{
    int32_t n = 0;
    if (text != nullptr)
        n = str_length_bounded(text, len);
    block_copy(text, field, n);
    // The test keeps a negative difference away from memset, where the cast to size_t would make
    // it huge.
    if (len > n)
        std::memset(field + n, ' ', (size_t)(len - n));
}

void ld_varchar(const void *field, int32_t max, char *out)
{
    const auto *b = static_cast<const unsigned char *>(field);
    // The length is read as an unsigned byte, so 128 to 255 stay positive. A NULL field (length 1,
    // byte 0x00) comes out as an empty string, just as a length of 0 does; telling them apart
    // takes a look at the field itself.
    int32_t n = b[0];
    if (max < 0)
        max = 0;
    if (n > max)
        n = max;
    std::memcpy(out, b + 1, (size_t)n);
    out[n] = '\0';
}

void st_varchar(const char *text, void *field, int32_t n)
{
    auto *b = static_cast<unsigned char *>(field);
    if (n < 0)
        n = 0;
    // Only the length byte and one data byte are touched here; the rest of the field keeps its old
    // contents, whereas the text path below fills it to n.
    if (text == nullptr) {
        b[0] = 1;
        if (n >= 1)
            b[1] = 0;
        return;
    }
    /* The length byte holds at most 255 and the field at most n: a longer
       text is cut rather than written past the field. */
    int32_t len = str_length_bounded(text, n < 255 ? n : 255);
    // The length counts the text without its padding: "AB" with n = 5 is stored as 02 41 42 20 20
    // 20.
    b[0] = (unsigned char)len;
    std::memcpy(b + 1, text, (size_t)len);
    std::memset(b + 1 + len, ' ', (size_t)(n - len));
}

int byte_compare(const void *a, const void *b, int32_t n)
{
    if (n <= 0)
        return 0;
    // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1. Bytes compare
    // unsigned: 0x80 sorts after 0x7F.
    int r = std::memcmp(a, b, (size_t)n);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

} // extern "C"
