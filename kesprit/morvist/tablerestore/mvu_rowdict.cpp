/*
** Row compression dictionaries: loading a stored dictionary image into its
** two halves, compressing a row with the compression half (a trie of
** linked records) and expanding a compressed row with the expansion half
** (strings by 12-bit code).
**
** Everything here comes from outside: the image from a dictionary table
** (its length is that of the stored value), compressed rows from archived
** pages and log records. The loader checks every length against the image's
** end and its area; the expander reads only the loaded expansion image and
** refuses a code whose slot is damaged; the compressor reads only the loaded
** compression image and takes a record that would reach past it as no
** match. Neither the compressor nor the expander allocates anything.
*/
#include "kesprit/morvist/tablerestore/mvu_rowdict.h"

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kHeadLen = 6;  /* identifier + L */
constexpr int32_t kTailLen = 8;  /* kept word + checksum */
constexpr int32_t kHalfMin = kHeadLen + kTailLen;
constexpr uint8_t kRecNoCode = 0x80;
constexpr uint8_t kRecRun = 0x40;
constexpr uint8_t kEntryLeaf = 0x80;

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

/* Checks the half starting at image[at] against the image's end, its area
** and its checksum, without copying anything: the offset past it, or -1. */
int32_t check_half(const uint8_t *image, int32_t length, int32_t at, int32_t area, int32_t min_len)
{
    if ((int64_t)length - at < kHalfMin) return -1;
    int32_t len = (int32_t)le32(image + at + 2);
    if (len < min_len || len > area) return -1;
    if ((int64_t)length - at - kHalfMin < len) return -1;
    if (row_dict_xor(image + at + kHeadLen, len) != le32(image + at + kHeadLen + len + 4)) return -1;
    return at + kHalfMin + len;
}

/* Copies the half at image[at], checked by check_half, into dict's area. */
void copy_half(const uint8_t *image, int32_t at, row_dict_t *dict)
{
    int32_t len = (int32_t)le32(image + at + 2);
    dict->id = le16(image + at);
    dict->length = len;
    memcpy(dict->image, image + at + kHeadLen, (size_t)len);
    dict->kept = le32(image + at + kHeadLen + len);
    dict->checksum = le32(image + at + kHeadLen + len + 4);
}

/* Packs code number n (0-based) into the code area at codes. */
void put_code(uint8_t *codes, int32_t n, uint32_t code)
{
    uint8_t *p = codes + (n / 2) * 3;
    if (n % 2 == 0) {
        p[0] = (uint8_t)(code >> 4);
        p[1] = (uint8_t)((code & 0xF) << 4);
    } else {
        p[1] = (uint8_t)(p[1] | (code >> 8));
        p[2] = (uint8_t)(code & 0xFF);
    }
}

/* Bytes taken by n codes. */
int32_t code_bytes(int32_t n) { return (n / 2) * 3 + (n % 2) * 2; }

/* The record at word offset off of the node area, when `need` bytes of it
** lie inside the image; else null. */
const uint8_t *record_at(const row_dict_t *d, uint32_t off, int32_t need)
{
    int64_t at = (int64_t)ROW_DICT_ROOT_TABLE + 4 * (int64_t)off;
    if (at + need > d->length) return nullptr;
    return d->image + at;
}

} // namespace

uint32_t row_dict_xor(const uint8_t *data, int32_t length)
{
    uint32_t x = 0;
    int32_t i = 0;
    for (; i + 4 <= length; i += 4) x ^= le32(data + i);
    if (i < length) {
        uint8_t last[4] = {0, 0, 0, 0};
        memcpy(last, data + i, (size_t)(length - i));
        x ^= le32(last);
    }
    return x;
}

int row_dict_init_compression(row_dict_t *dict)
{
    memset(dict, 0, sizeof *dict);
    dict->image = static_cast<uint8_t *>(malloc(ROW_DICT_COMP_AREA));
    if (dict->image == nullptr) return -1;
    memset(dict->image, 0xCB, ROW_DICT_COMP_AREA);
    return 0;
}

int row_dict_init_expansion(row_dict_t *dict)
{
    memset(dict, 0, sizeof *dict);
    dict->image = static_cast<uint8_t *>(calloc(1, ROW_DICT_EXP_AREA));
    return dict->image == nullptr ? -1 : 0;
}

void row_dict_release(row_dict_t *dict)
{
    if (dict == nullptr) return;
    free(dict->image);
    memset(dict, 0, sizeof *dict);
}

int row_dict_load(const uint8_t *image, int32_t length, row_dict_t *compression, row_dict_t *expansion)
{
    memset(compression, 0, sizeof *compression);
    memset(expansion, 0, sizeof *expansion);
    /* The image is checked whole before the areas are taken: a refused
    ** image costs no allocation. */
    if (image == nullptr || length < 2 * kHalfMin) return -1;
    int32_t next = check_half(image, length, 0, ROW_DICT_COMP_AREA, ROW_DICT_ROOT_TABLE);
    if (next < 0 || check_half(image, length, next, ROW_DICT_EXP_AREA, 0) < 0) return -1;
    if (row_dict_init_compression(compression) != 0 || row_dict_init_expansion(expansion) != 0) {
        row_dict_release(compression);
        row_dict_release(expansion);
        return -1;
    }
    copy_half(image, 0, compression);
    copy_half(image, next, expansion);
    return 0;
}

int32_t row_expand(int32_t form, const row_dict_t *expansion, const uint8_t *row, int32_t length, uint8_t *out,
                   int32_t size)
{
    int32_t head = form == ROW_FORM_LONG ? 3 : 1;
    if (expansion == nullptr || expansion->image == nullptr || row == nullptr || length < head || size < 0) return -1;
    if (form == ROW_FORM_LONG) {
        int32_t stored = row[1] << 8 | row[2];
        if (stored < head || stored > length) return -1;
        length = stored;
    }
    int32_t area = length - head;
    if (area % 3 == 1) return -1;
    const uint8_t *p = row + head;
    const uint8_t *img = expansion->image;
    int32_t imglen = expansion->length;
    int64_t total = 0;
    int32_t ncodes = (area / 3) * 2 + (area % 3 == 2 ? 1 : 0);
    for (int32_t n = 0; n < ncodes; n++) {
        const uint8_t *g = p + (n / 2) * 3;
        uint32_t code = n % 2 == 0 ? (uint32_t)(g[0] << 4 | g[1] >> 4) : (uint32_t)((g[1] & 0xF) << 8 | g[2]);
        int64_t slot = 8 * (int64_t)code;
        if (slot >= imglen) return -1;
        int32_t len = img[slot];
        if (len == 0 || len > ROW_DICT_MAX_STRING || slot + 1 + len > imglen) return -1;
        if (total + len <= size) memcpy(out + total, img + slot + 1, (size_t)len);
        total += len;
    }
    if (total > INT32_MAX) return -1;
    return (int32_t)total;
}

int32_t row_compress(int32_t form, const row_dict_t *compression, const uint8_t *row, int32_t length, uint8_t *out)
{
    if (compression == nullptr || compression->image == nullptr || row == nullptr || length <= 4) return 0;
    if (compression->length < ROW_DICT_ROOT_TABLE) return 0;
    int32_t head = form == ROW_FORM_LONG ? 3 : 1;
    const uint8_t *img = compression->image;
    uint8_t *codes = out + head;
    int32_t ncodes = 0;
    out[0] = ROW_COMPRESSED_MARK;
    int32_t i = 0;
    while (i < length) {
        if (head + code_bytes(ncodes) > length - 3) return 0;
        uint8_t b = row[i];
        uint32_t cand = b;
        int32_t cand_end = i + 1;
        uint32_t off = le16(img + 2 * b);
        if (off != ROW_DICT_NONE && i + 1 < length) {
            int32_t pos = i + 1;
            while (pos < length) {
                const uint8_t *rec = record_at(compression, off, 4);
                if (rec == nullptr) break;
                const uint8_t *entry = nullptr;
                if (rec[1] & kRecRun) {
                    rec = record_at(compression, off, 12);
                    if (rec == nullptr || length - pos < 4 || memcmp(rec + 4, row + pos, 4) != 0) break;
                    pos += 4;
                    entry = rec + 8;
                } else {
                    int32_t n = rec[0] + 1;
                    rec = record_at(compression, off, 4 + 4 * n);
                    if (rec == nullptr) break;
                    for (int32_t k = 0; k < n; k++) {
                        if (rec[4 + 4 * k] == row[pos]) {
                            entry = rec + 4 + 4 * k;
                            break;
                        }
                    }
                    if (entry == nullptr) break;
                    pos += 1;
                }
                uint32_t value = le16(entry + 2);
                if (entry[1] & kEntryLeaf) {
                    if (value < ROW_DICT_CODES) {
                        cand = value;
                        cand_end = pos;
                    }
                    break;
                }
                const uint8_t *child = record_at(compression, value, 4);
                if (child == nullptr) break;
                uint32_t code = le16(child + 2);
                if (!(child[1] & kRecNoCode) && code < ROW_DICT_CODES) {
                    cand = code;
                    cand_end = pos;
                }
                off = value;
            }
        }
        put_code(codes, ncodes++, cand);
        i = cand_end;
    }
    int32_t total = head + code_bytes(ncodes);
    if (total > length - 3) return 0;
    if (form == ROW_FORM_LONG) {
        if (total > 0xFFFF) return 0;
        out[1] = (uint8_t)(total >> 8);
        out[2] = (uint8_t)total;
    } else if (total < 4) {
        return 0;
    }
    return total;
}

/* ---- the dictionaries of a stored image, for the engine ---- */

int mvu_rsc_build_dictionaries(const uint8_t *image, int32_t length, struct row_dict **expansion,
                               struct row_dict **compression)
{
    static const char fn[] = "mvu_rsc_build_dictionaries";
    *expansion = nullptr;
    *compression = nullptr;
    row_dict_t *exp = static_cast<row_dict_t *>(calloc(1, sizeof(row_dict_t)));
    row_dict_t *comp = nullptr;
    int rc = -1;
    if (exp == nullptr) {
        msg_write(MSG_ERROR, "%s: Cannot allocate memory to store the expansion dictionary", fn);
        goto done;
    }
    comp = static_cast<row_dict_t *>(calloc(1, sizeof(row_dict_t)));
    if (comp == nullptr) {
        msg_write(MSG_ERROR, "%s: Cannot allocate memory to store the compression dictionary", fn);
        goto done;
    }
    if (image == nullptr || row_dict_load(image, length, comp, exp) != 0) {
        msg_write(MSG_ERROR, "%s: Cannot build the compression/expansion dictionaries.", fn);
        goto done;
    }
    *expansion = exp;
    *compression = comp;
    exp = comp = nullptr;
    rc = 0;
done:
    mvu_rsc_free_dictionary(exp);
    mvu_rsc_free_dictionary(comp);
    return rc;
}

void mvu_rsc_free_dictionary(struct row_dict *dict)
{
    if (dict == nullptr) return;
    row_dict_release(dict);
    free(dict);
}
