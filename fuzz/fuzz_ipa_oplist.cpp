/*
** Rows of older table versions: a partition page, its version pages and
** alter-descriptor pages made from the input and served to
** arc_pt_read_saved from a working directory the harness makes, then rows
** rebuilt through MVU_RowAlter. The input: a page count, per page its
** logical page (0x10 is the partition's), flags, header word 16, a slot
** count and per slot a length and its bytes, then bytes written over the
** page (damage); the rest is rows, each a version byte, a length and its
** bytes. Every page and row is an exact-size heap block, every default
** buffer is sized to what it holds: nothing may be read outside them; every
** accepted list passes mvu_verify_oplist; a rebuilt row is never longer
** than the newest row size and is exactly that size when it is not packed;
** each row comes out of the compiled plans as out of the walk of the lists
** (a second handle that walks them), or fails in both; chains that come
** back end; the run ends.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/tablerestore/mvu_ipa.h"
#include "sqlclient/core/rt_thread.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

constexpr int32_t kPage = 4096;
constexpr uint32_t kSpace = 0x100000u;
constexpr uint32_t kPartnum = kSpace | 0x10u;

std::vector<std::string> written;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    msg_set_log_path("/dev/null");
    const std::string &dir = fuzzutil::temp_dir();
    snprintf(arc_config.work_dir, sizeof arc_config.work_dir, "%s", dir.c_str());
    mkdir((dir + "/SAVE").c_str(), 0700);
    rt_thread_state();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size > 65536) return 0;
    for (const std::string &p : written) unlink(p.c_str());
    written.clear();
    size_t at = 0;
    auto byte = [&]() -> uint32_t { return at < size ? data[at++] : 0; };
    auto u16 = [&]() -> uint32_t { return byte() | (byte() << 8); };
    auto u32 = [&]() -> uint32_t { return u16() | (u16() << 16); };
    int npages = (int)(byte() % 9);
    std::vector<uint8_t> page(kPage);
    for (int p = 0; p < npages; p++) {
        uint32_t lp = byte();
        uint16_t flags = (uint16_t)u16();
        uint32_t next = u32();
        int nslots = (int)(byte() % 12);
        arc_pg_init(page.data(), kPage, lp, 3, flags);
        pg_st32(page.data(), 16, next);
        for (int s = 0; s < nslots; s++) {
            size_t len = u16() % 2048;
            if (len > size - at) len = size - at;
            arc_pg_add_slot(page.data(), kPage, data + at, (int32_t)len);
            at += len;
        }
        int ndamage = (int)(byte() % 8);
        for (int k = 0; k < ndamage; k++) {
            uint32_t off = u16() % kPage;
            page[off] = (uint8_t)byte();
        }
        char name[64];
        snprintf(name, sizeof name, "/SAVE/PT.%08X", kSpace | lp);
        std::string path = std::string(arc_config.work_dir) + name;
        FILE *f = fopen(path.c_str(), "wb");
        if (f == nullptr) abort();
        fwrite(page.data(), 1, page.size(), f);
        fclose(f);
        written.push_back(path);
    }
    mvu_ipa_handle_t *h = nullptr;
    mvu_ipa_handle_t *walk = nullptr;
    for (int r = 0; r < 16 && at < size; r++) {
        int32_t version = (int32_t)byte();
        size_t len = u16() % 8192;
        if (len > size - at) len = size - at;
        uint8_t *row = static_cast<uint8_t *>(malloc(len > 0 ? len : 1));
        if (len > 0) memcpy(row, data + at, len);
        at += len;
        uint8_t *out = nullptr;
        int32_t outlen = -1;
        int rc = MVU_RowAlter(&h, row, (int32_t)len, kPartnum, (uint32_t)r, version, &out, &outlen);
        if (rc == 0) {
            require(h != nullptr && out != nullptr && outlen >= 0 && outlen <= h->ih_newrow);
            if (h->ih_ncols == 0) require(outlen == h->ih_newrow);
        }
        /* The walk of the lists, on its own handle over the same element. */
        if (walk == nullptr && mvu_ipa_setup(&walk, kPartnum) == 0) walk->ih_flags |= IPA_H_WALK;
        if (walk != nullptr) {
            std::vector<uint8_t> planned;
            if (rc == 0) planned.assign(out, out + outlen);
            uint8_t *wout = nullptr;
            int32_t woutlen = -1;
            int wrc = MVU_RowAlter(&walk, row, (int32_t)len, kPartnum, (uint32_t)r, version, &wout, &woutlen);
            require(wrc == rc);
            if (rc == 0)
                require(woutlen == (int32_t)planned.size() &&
                        (woutlen == 0 || memcmp(wout, planned.data(), (size_t)woutlen) == 0));
        }
        if (h != nullptr && h->ih_elem != nullptr) {
            const mvu_ipa_elem_t *e = h->ih_elem;
            for (int32_t v = 0; v < e->ie_nvers; v++)
                if (e->ie_vers[v].pv_first >= 0)
                    require(mvu_verify_oplist(h, e->ie_vers[v].pv_first, e->ie_ops, e->ie_opfill) == 0);
        }
        free(row);
    }
    mvu_ipa_hfree(&walk);
    MVU_IPAClose(&h);
    require(ipa_list == nullptr);
    return 0;
}
