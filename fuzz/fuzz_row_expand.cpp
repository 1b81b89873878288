/*
** Row compression dictionaries: the first byte picks the mode.
** Mode 0 (even): a dictionary image of the 24-bit length that follows
** (little-endian), then compressed rows, each a 16-bit length, a 16-bit
** area size and its bytes. The image is loaded from an exact-size heap copy
** with that length; each row is expanded from an exact-size copy into an
** area of exactly the size asked, and the same bytes are compressed as an
** uncompressed row. Nothing may be read outside the image or a row, nothing
** written past an area; an expansion that does not fit still counts its
** whole length, and a compressed result is shorter than its row by 3 bytes
** at least.
** Mode 1 (odd): sample rows separated by newlines are learned, the
** dictionary built, its image loaded, and every sample must come back
** whole through compress then expand.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kesprit/morvist/tablerestore/mvu_rowdict.h"
#include "kesprit/morvist/tablerestore/mvu_rowdict_build.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

uint8_t *copy_of(const uint8_t *p, size_t n)
{
    uint8_t *c = static_cast<uint8_t *>(malloc(n > 0 ? n : 1));
    if (n > 0) memcpy(c, p, n);
    return c;
}

void rows_through(const row_dict_t *cmp, const row_dict_t *exp, const uint8_t *p, size_t left)
{
    while (left >= 4) {
        size_t len = (size_t)(p[0] | p[1] << 8);
        int32_t size = p[2] | p[3] << 8;
        p += 4;
        left -= 4;
        if (len > left) len = left;
        uint8_t *row = copy_of(p, len);
        uint8_t *out = static_cast<uint8_t *>(malloc(size > 0 ? (size_t)size : 1));
        for (int form : {ROW_FORM_SHORT, ROW_FORM_LONG}) {
            int32_t n = row_expand(form, exp, row, (int32_t)len, out, size);
            require(n >= -1);
            /* Every code stands for 1 to 15 bytes. */
            require(n <= (int64_t)len * 10 + 15);
        }
        free(out);
        uint8_t *cbuf = static_cast<uint8_t *>(malloc(len > 0 ? len : 1));
        for (int form : {ROW_FORM_SHORT, ROW_FORM_LONG}) {
            int32_t c = row_compress(form, cmp, row, (int32_t)len, cbuf);
            require(c == 0 || (c >= 3 && c <= (int32_t)len - 3));
            if (c > 0) require(cbuf[0] == ROW_COMPRESSED_MARK);
        }
        free(cbuf);
        free(row);
        p += len;
        left -= len;
    }
}

void raw_mode(const uint8_t *data, size_t size)
{
    if (size < 3) return;
    size_t ilen = (size_t)(data[0] | data[1] << 8 | data[2] << 16);
    data += 3;
    size -= 3;
    if (ilen > size) ilen = size;
    uint8_t *image = copy_of(data, ilen);
    row_dict_t cmp, exp;
    int rc = row_dict_load(image, (int32_t)ilen, &cmp, &exp);
    free(image);
    if (rc != 0) {
        require(cmp.image == nullptr && exp.image == nullptr);
        return;
    }
    require(cmp.length >= ROW_DICT_ROOT_TABLE && cmp.length <= ROW_DICT_COMP_AREA);
    require(exp.length >= 0 && exp.length <= ROW_DICT_EXP_AREA);
    rows_through(&cmp, &exp, data + ilen, size - ilen);
    row_dict_release(&cmp);
    row_dict_release(&exp);
}

void built_mode(const uint8_t *data, size_t size)
{
    std::vector<std::vector<uint8_t>> rows;
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (i == size || data[i] == '\n') {
            if (i > start) rows.emplace_back(data + start, data + i);
            start = i + 1;
        }
    }
    row_dict_trie_t *trie = nullptr;
    if (row_dict_trie_init(&trie) != 0) return;
    for (const auto &r : rows) row_dict_learn(trie, r.data(), (int32_t)r.size());
    row_dict_exp_builder_t eb{};
    row_dict_cmp_builder_t cb{};
    if (row_dict_finish(trie) == 0 && row_dict_exp_init(&eb) == 0 && row_dict_cmp_init(&cb) == 0 &&
        row_dict_build_expansion(&eb, trie) == 0 && row_dict_build_compression(&cb, trie) == 0) {
        std::vector<uint8_t> img = row_dict_image(&cb, &eb);
        uint8_t *image = copy_of(img.data(), img.size());
        row_dict_t cmp, exp;
        require(row_dict_load(image, (int32_t)img.size(), &cmp, &exp) == 0);
        free(image);
        for (const auto &r : rows) {
            uint8_t *row = copy_of(r.data(), r.size());
            uint8_t *c = static_cast<uint8_t *>(malloc(r.size()));
            int32_t n = row_compress(ROW_FORM_SHORT, &cmp, row, (int32_t)r.size(), c);
            if (n > 0) {
                uint8_t *back = static_cast<uint8_t *>(malloc(r.size()));
                require(row_expand(ROW_FORM_SHORT, &exp, c, n, back, (int32_t)r.size()) == (int32_t)r.size());
                require(memcmp(back, row, r.size()) == 0);
                free(back);
            }
            free(c);
            free(row);
        }
        row_dict_release(&cmp);
        row_dict_release(&exp);
    }
    row_dict_exp_free(&eb);
    row_dict_cmp_free(&cb);
    row_dict_trie_free(trie);
}

} // namespace

/* Nothing to set up: the dictionary code needs no product or log. */
extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    if (data[0] & 1)
        built_mode(data + 1, size - 1);
    else
        raw_mode(data + 1, size - 1);
    return 0;
}
