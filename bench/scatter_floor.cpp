/*
** The least any restore must do for the saved pages of a chunk pair: each
** page of a before-image file written at its own place in the chunk and in
** its mirror (one positioned write per page and copy, alternating copies,
** as the restore does for pages that do not touch), then each file flushed
** to stable storage. Nothing else: no checks, no log clearing, no start-up.
** bench/restore_bench.sh times it next to trevask and dd, so that the part
** of trevask's time that belongs to the storage (scattered page writes and
** their flush) shows apart from trevask's own. It calls the host directly,
** without the OS layer, to be the floor.
**
**     scatter_floor [--early | --fill] PAGESIZE IMAGE CHUNK MIRROR [PAGESIZE IMAGE CHUNK MIRROR ...]
**
** Two variants show what the storage makes of other ways, not open to a
** restore as it stands: --early asks the kernel to start writing back each
** 32 MB of a file as soon as it is written (sync_file_range), so that the
** disk works while the pages are written rather than all at the flush;
** --fill writes whole 512 KB runs, the pages between the saved ones read
** back from the file first and written again unchanged (twice the bytes,
** one request per run instead of one per page; the files end the same).
**
** Each page's place comes from its header (its number, a count of 4 KB
** units, in the first four bytes, little-endian); the chunks start at
** offset 0 of their files. Prints the seconds taken; exit 1 on any failure.
*/
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

enum class Way { PAGES, EARLY, FILL };

constexpr off_t EARLY_STEP = 32L << 20;
constexpr off_t RUN = 512L << 10;

/* --fill: every 512 KB run of fd from 0 to end read, the pages of the image
** that fall in it put over it, and written back in one request. */
int fill_runs(int fd, const unsigned char *base, off_t image_size, long size, off_t end)
{
    std::vector<unsigned char> run(static_cast<size_t>(RUN));
    off_t at = 0; /* the next image page */
    for (off_t from = 0; from < end; from += RUN) {
        const off_t len = end - from < RUN ? end - from : RUN;
        if (pread(fd, run.data(), (size_t)len, from) != len) {
            perror("pread");
            return -1;
        }
        for (; at + size <= image_size; at += size) {
            const unsigned char *p = base + at;
            const off_t where = (off_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                                        (uint32_t)p[3] << 24) *
                                4096;
            if (where + size > from + len) break;
            if (where < from) {
                fprintf(stderr, "pages out of order\n");
                return -1;
            }
            memcpy(run.data() + (where - from), p, (size_t)size);
        }
        if (pwrite(fd, run.data(), (size_t)len, from) != len) {
            perror("pwrite");
            return -1;
        }
    }
    return 0;
}

/* Writes every page of one image into both copies and flushes them: 0, or
** -1 with the failure on standard error. */
int one_pair(Way way, long size, const char *image, const char *chunk, const char *mirror)
{
    int rc = -1, img = open(image, O_RDONLY);
    int fds[2] = {open(chunk, O_RDWR), open(mirror, O_RDWR)};
    struct stat st {
    };
    void *map = MAP_FAILED;
    if (img < 0 || fds[0] < 0 || fds[1] < 0 || fstat(img, &st) != 0) {
        perror("open");
    } else if (st.st_size >= size && (map = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_SHARED,
                                                 img, 0)) == MAP_FAILED) {
        perror("mmap");
    } else {
        rc = 0;
        const auto *base = static_cast<const unsigned char *>(map);
        off_t end = 0, started = 0;
        if (way == Way::FILL) {
            /* The runs reach the end of the last saved page. */
            for (off_t at = 0; at + size <= st.st_size; at += size) {
                const unsigned char *p = base + at;
                const off_t where = (off_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                                            (uint32_t)p[3] << 24) *
                                    4096;
                if (where + size > end) end = where + size;
            }
            for (int fd : fds)
                if (rc == 0) rc = fill_runs(fd, base, st.st_size, size, end);
        }
        for (off_t at = 0; way != Way::FILL && rc == 0 && map != MAP_FAILED && at + size <= st.st_size; at += size) {
            const unsigned char *p = base + at;
            const off_t where = (off_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 |
                                        (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24) *
                                4096;
            for (int fd : fds) {
                if (pwrite(fd, p, (size_t)size, where) != size) {
                    perror("pwrite");
                    rc = -1;
                    break;
                }
            }
            if (way == Way::EARLY && where + size - started >= EARLY_STEP) {
                for (int fd : fds) sync_file_range(fd, started, where + size - started, SYNC_FILE_RANGE_WRITE);
                started = where + size;
            }
        }
        for (int fd : fds) {
            if (rc == 0 && fsync(fd) != 0) {
                perror("fsync");
                rc = -1;
            }
        }
    }
    if (map != MAP_FAILED) munmap(map, (size_t)st.st_size);
    for (int fd : {img, fds[0], fds[1]})
        if (fd >= 0) close(fd);
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    Way way = Way::PAGES;
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "--early") == 0) way = Way::EARLY, first = 2;
    if (argc > 1 && strcmp(argv[1], "--fill") == 0) way = Way::FILL, first = 2;
    if (argc - first < 4 || (argc - first) % 4 != 0) {
        fprintf(stderr, "usage: scatter_floor [--early | --fill] PAGESIZE IMAGE CHUNK MIRROR [...]\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = first; i < argc; i += 4) {
        long size = strtol(argv[i], nullptr, 10);
        if (size < 4096 || size % 4096 != 0 || size > (1L << 20)) {
            fprintf(stderr, "page size must be a multiple of 4096 up to 1 MB\n");
            return 2;
        }
        if (one_pair(way, size, argv[i + 1], argv[i + 2], argv[i + 3]) != 0) return 1;
    }
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    printf("%.3f\n", d.count());
    return 0;
}
