/*
** Test helpers of the DECIMAL tests: a dec_t from plain decimal text
** ("-123.45"; no exponent form) and back, and stored bytes as hex text.
*/
#ifndef SQLCLIENT_TYPES_TESTS_DEC_TEXT_H
#define SQLCLIENT_TYPES_TESTS_DEC_TEXT_H

#include <cstdio>
#include <string>
#include <vector>

#include "sqlclient/types/rt_dec.h"

namespace dectest {

/* Builds d from text of digits with an optional sign and point, scaled by
** 100^shift; returns dec_build's result. "NULL" makes a NULL. */
inline int32_t dec_of(const std::string &text, dec_t *d, int32_t shift = 0)
{
    if (text == "NULL") {
        dec_set_null(d);
        return 0;
    }
    size_t i = 0;
    int32_t sign = 1;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) sign = text[i++] == '-' ? 0 : 1;
    std::string ip, fp;
    bool point = false;
    for (; i < text.size(); i++) {
        if (text[i] == '.') point = true;
        else (point ? fp : ip) += text[i];
    }
    if (ip.size() % 2) ip = "0" + ip;
    if (fp.size() % 2) fp += "0";
    std::string all = ip + fp;
    std::vector<uint8_t> pairs;
    for (size_t k = 0; k < all.size(); k += 2) pairs.push_back((uint8_t)((all[k] - '0') * 10 + (all[k + 1] - '0')));
    return dec_build(d, sign, (int32_t)(ip.size() / 2) + shift, pairs.data(), (int32_t)pairs.size());
}

inline dec_t dec(const std::string &text)
{
    dec_t d;
    dec_of(text, &d);
    return d;
}

/* "NULL", "0", or the plain decimal text of the record ("-0.0012"). */
inline std::string text_of(const dec_t &d)
{
    if (d.sign == -1) return "NULL";
    if (d.ndigits == 0) return d.sign == 1 && d.exponent == -64 ? "0" : "bad-zero";
    std::string digits;
    for (int i = 0; i < d.ndigits; i++) {
        digits += (char)('0' + d.digits[i] / 10 % 10);
        digits += (char)('0' + d.digits[i] % 10);
    }
    int32_t e = d.exponent;
    if (e > d.ndigits) digits += std::string(2 * (size_t)(e - d.ndigits), '0');
    if (e < 0) {
        digits = std::string(2 * (size_t)-e, '0') + digits;
        e = 0;
    }
    std::string ip = digits.substr(0, 2 * (size_t)e), fp = digits.substr(2 * (size_t)e);
    size_t nz = ip.find_first_not_of('0');
    ip = nz == std::string::npos ? "0" : ip.substr(nz);
    while (!fp.empty() && fp.back() == '0') fp.pop_back();
    return (d.sign == 0 ? "-" : "") + ip + (fp.empty() ? "" : "." + fp);
}

inline std::string hex(const uint8_t *b, int32_t n)
{
    std::string s;
    for (int32_t i = 0; i < n; i++) {
        char t[4];
        snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

} // namespace dectest

#endif
