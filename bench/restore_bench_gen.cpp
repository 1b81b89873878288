/*
** Makes the restore point of the restore benchmark: a server of three chunks
** (chunk 1 with 4 KB pages holding the logs, chunk 2 with 4 KB pages and
** chunk 3 with 8 KB pages, both mirrored), their chunk files, the reserve
** pages that describe them and one before-image file per chunk, whose pages
** are numbered in the chunk's own page size. Chunk files are made sparse at
** their full size, so that the benchmark measures writing pages, not growing
** files.
**
**     restore_bench_gen DIR MIB
**
** DIR receives chunks/ (c1, c2, m2, c3, m3), rp/0/ (reserved_pages,
** chunk.1 .. chunk.3) and product/etc/trconfig; MIB is the size of the
** before-image files of chunks 2 and 3 together, in MiB (half each).
*/
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_reserve.h"

namespace {

const int32_t kPage = 4096;
const int32_t kVersion = 16;
const int32_t kTimestamp = 5000;

void st16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); } /* the format is little-endian, as this host */
void st32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

/* One reserve page of chunk 1 with its records in slots 1, 2, ... */
struct ReservePage {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kPage, 0);
    int32_t slots = 0;
    int32_t next = 24;
    explicit ReservePage(int32_t number)
    {
        st32(&bytes[0], (uint32_t)number);
        st16(&bytes[4], 1);
        st16(&bytes[10], 0x1000);
        st32(&bytes[kPage - 4], kTimestamp);
    }
    void add(const void *record, int32_t len)
    {
        slots++;
        memcpy(&bytes[next], record, (size_t)len);
        st16(&bytes[kPage - 4 - 4 * slots], (uint16_t)next);
        st16(&bytes[kPage - 4 - 4 * slots + 2], (uint16_t)len);
        st16(&bytes[8], (uint16_t)slots);
        next += (len + 3) & ~3;
    }
};

struct Chunk {
    int16_t number;
    int32_t pages, pagesize;
    std::string path, mirror;
};

bool write_all(FILE *f, const void *p, size_t n) { return fwrite(p, 1, n, f) == n; }

bool make_sparse(const std::string &path, int64_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = ftruncate(fileno(f), size) == 0;
    return fclose(f) == 0 && ok;
}

/* Page p of a chunk: the header, then bytes that differ by page. */
void fill_page(uint8_t *pg, int16_t chunk, int32_t p, int32_t size)
{
    for (int32_t i = 0; i < size; i++) pg[i] = (uint8_t)(7 * chunk + 13 * p + i);
    st32(pg, (uint32_t)p);
    st16(pg + 4, (uint16_t)chunk);
    st16(pg + 8, 0);
    st16(pg + 10, 1);
    st32(pg + size - 4, (uint32_t)(1u << 24 | (uint32_t)p));
}

bool write_before_image(const std::string &path, const Chunk &c, int32_t first, int32_t count)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::vector<uint8_t> buf((size_t)c.pagesize * 128);
    bool ok = true;
    for (int32_t done = 0; ok && done < count;) {
        int32_t n = count - done < 128 ? count - done : 128;
        for (int32_t i = 0; i < n; i++) fill_page(&buf[(size_t)i * c.pagesize], c.number, first + done + i, c.pagesize);
        ok = write_all(f, buf.data(), (size_t)n * c.pagesize);
        done += n;
    }
    return fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || atoi(argv[2]) < 2) {
        fprintf(stderr, "usage: restore_bench_gen DIR MIB\n");
        return 2;
    }
    std::string dir = argv[1];
    int64_t mib = atoi(argv[2]);
    for (std::string d : {"", "/chunks", "/rp", "/rp/0", "/product", "/product/etc"}) mkdir((dir + d).c_str(), 0755);

    const int32_t half = (int32_t)(mib * 1024 * 1024 / 2);
    std::vector<Chunk> chunks = {
        {1, 2048, 4096, dir + "/chunks/c1", ""},
        {2, half / 4096, 4096, dir + "/chunks/c2", dir + "/chunks/m2"},
        {3, half / 8192, 8192, dir + "/chunks/c3", dir + "/chunks/m3"},
    };

    /* Page zero, the checkpoint and two logical logs, one storage space, the
    ** chunks and their mirrors. */
    ReservePage zero(0), logs(2), spaces(4), prim(6), mirr(8);
    st32(&zero.bytes[24 + ARC_ZERO_PAGE_VERSION_OFFSET], kVersion);
    arc_checkpoint_t cp{};
    cp.plog_chunk = 1, cp.plog_page = 100, cp.plog_size = 256, cp.kept_logid = 8;
    logs.add(&cp, sizeof cp);
    for (int16_t n = 1; n <= 2; n++) {
        uint8_t rec[32] = {};
        st16(rec, (uint16_t)n);
        st32(rec + 12, (uint32_t)(6 + n * 2));     /* log ids 8 and 10 */
        st32(rec + 16, (uint32_t)(400 + n * 512)); /* first page */
        st32(rec + 20, 1);                         /* chunk */
        st32(rec + 24, 512);                       /* size */
        logs.add(rec, sizeof rec);
    }
    dbspace_desc_t space{};
    space.number = 1, space.nchunks = 3, space.fchunk = 1, space.pagesize = 4096;
    spaces.add(&space, sizeof space);
    for (const Chunk &c : chunks) {
        for (int copy = 0; copy < 2; copy++) {
            const std::string &path = copy == 0 ? c.path : c.mirror;
            if (path.empty()) continue;
            chunk_desc_t d{};
            d.chknum = c.number, d.size = c.pages, d.pagesize = (uint16_t)c.pagesize, d.dbsnum = 1;
            d.nxchunk = c.number < 3 ? (int16_t)(c.number + 1) : 0;
            snprintf(d.path, sizeof d.path, "%s", path.c_str());
            d.namlen = (int16_t)(path.size() + 1);
            (copy == 0 ? prim : mirr).add(&d, (int32_t)offsetof(chunk_desc_t, path) + d.namlen);
            if (!make_sparse(path, (int64_t)c.pages * c.pagesize)) {
                perror(path.c_str());
                return 1;
            }
        }
    }
    FILE *f = fopen((dir + "/rp/0/reserved_pages").c_str(), "wb");
    bool ok = f != nullptr;
    for (ReservePage *p : {&zero, &logs, &spaces, &prim, &mirr})
        ok = ok && write_all(f, p->bytes.data(), p->bytes.size());
    if (f != nullptr && fclose(f) != 0) ok = false;
    /* Chunk 1: a few pages past its reserve pages; chunks 2 and 3: every page. */
    ok = ok && write_before_image(dir + "/rp/0/chunk.1", chunks[0], 20, 64) &&
         write_before_image(dir + "/rp/0/chunk.2", chunks[1], 0, chunks[1].pages) &&
         write_before_image(dir + "/rp/0/chunk.3", chunks[2], 0, chunks[2].pages);
    FILE *cfg = fopen((dir + "/product/etc/trconfig").c_str(), "w");
    ok = ok && cfg != nullptr && fprintf(cfg, "SERVERNUM 0\nRESTORE_POINT_DIR %s/rp\n", dir.c_str()) > 0;
    if (cfg != nullptr && fclose(cfg) != 0) ok = false;
    if (!ok) {
        fprintf(stderr, "restore_bench_gen: cannot write the restore point in %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
