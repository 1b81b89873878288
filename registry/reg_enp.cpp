/*
** The netrc password scrambler. The user name is the key: the password's
** bytes are XORed with the name's and written as "EP" and 18 three-digit
** numbers, so that the registry never holds the password as typed. This
** keeps casual eyes off the password; it is no encryption.
*/
#include "registry/reg_internal.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kDataLen = 18;   /* bytes scrambled */
constexpr size_t kTextLen = 56;   /* "EP" and 18 fields of 3 characters */

/* The number in a three-character field: leading blanks skipped, digits
** read up to the first other character. */
unsigned field_number(const char *field)
{
    size_t i = 0;
    while (i < 3 && field[i] == ' ') i++;
    unsigned v = 0;
    for (; i < 3 && field[i] >= '0' && field[i] <= '9'; i++) v = v * 10 + (unsigned)(field[i] - '0');
    return v;
}

} // namespace

uint8_t *enp_xor(const uint8_t *input, uint8_t *out18, const char *user, int32_t mode)
{
    uint8_t key[kDataLen] = {0};
    if (user != nullptr) memcpy(key, user, strnlen(user, kDataLen));
    uint8_t data[kDataLen] = {0};
    if (mode == REG_MODE_READ)
        memcpy(data, input, strnlen((const char *)input, kDataLen));
    else
        memcpy(data, input, kDataLen);
    for (size_t i = 0; i < kDataLen; i++) out18[i] = (uint8_t)(data[i] ^ key[i]);
    return out18;
}

extern "C" char *EnP(char *text, char *password, const char *user, int32_t mode)
{
    if (text == nullptr || password == nullptr) return nullptr;
    uint8_t out[kDataLen];
    if (mode != REG_MODE_WRITE) {
        enp_xor((const uint8_t *)password, out, user, mode);
        char *p = text;
        memcpy(p, "EP", 2);
        p += 2;
        for (size_t i = 0; i < kDataLen; i++, p += 3) snprintf(p, 4, "%3u", (unsigned)out[i]);
        return text;
    }
    /* Unscrambling: the text is taken within its first 57 bytes; fields
    ** beyond its end read as 0. */
    char work[kTextLen + 2] = {0};
    memcpy(work, text, strnlen(text, kTextLen + 1));
    uint8_t data[kDataLen];
    for (size_t i = 0; i < kDataLen; i++) data[i] = (uint8_t)field_number(work + 2 + 3 * i);
    enp_xor(data, out, user, REG_MODE_WRITE);
    size_t len = strnlen((const char *)out, kDataLen);
    memcpy(password, out, len);
    password[len] = '\0';
    reg_wipe(work, sizeof work);
    reg_wipe(out, sizeof out);
    reg_wipe(data, sizeof data);
    return password;
}
