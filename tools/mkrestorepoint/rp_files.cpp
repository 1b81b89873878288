/*
** mkrestorepoint: the files of a restore point (reserve pages, before-image
** files) and of its chunks, and the check of the chunks after a restore.
** What a page must hold is computed once, by expected_page, for both.
*/
#include "tools/mkrestorepoint/rp_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "kesprit/morvist/archive/arc_page.h"
#include "tools/mkrestorepoint/rp_pages.h"

namespace fs = std::filesystem;

namespace rp {

namespace {

// Writes a restore point with the chunk files it belongs to, and later checks those chunks against
// the same computed contents. make_restore_point and verify_chunks both start with build_reserve,
// which produces the reserve pages in a saved and a current edition, and both ask expected_page
// what a chunk page must hold, so the writing and the check cannot drift apart. The restore-point
// files keep the current page header; pages inside chunks of format version 12 or lower get the
// older one. Deliberate breaks in the description damage the restore-point files, not the chunks
// as made.
struct FileCloser {
    void operator()(FILE *f) const
    {
        if (f) fclose(f);
    }
};
typedef std::unique_ptr<FILE, FileCloser> File;

// The values index the count array in verify_chunks, so they must stay 0 to 2 or that array must
// change with them.
enum Origin { CURRENT, CLEARED, RESTORED };

/* The reserve pages, as saved (with their faults) and as chunk 1 holds them now. */
struct ReserveSet {
    std::vector<Page> saved;
    std::vector<Page> current;
};

// Builds both editions first and plants the faults in the saved one alone, because the chunk
// itself starts out sound. err must be empty on entry: the range checks report a failure by
// leaving text in it.
bool build_reserve(const Desc &d, ReserveSet &r, std::string &err)
{
    if (!reserve_pages(d, d.timestamp, r.saved, err) ||
        !reserve_pages(d, d.timestamp + RP_TS_CURRENT_SHIFT, r.current, err) ||
        !plant_reserve_faults(d, r.saved, err))
        return false;
    /* Chunk 1's own pages begin after the reserve pages. */
    int32_t n = (int32_t)r.current.size();
    // Testing the first page of a log is enough, since a log extends upward from there.
    auto below = [&](int32_t chunk, int32_t page) { return chunk == 1 && page < n; };
    if (below(d.plog.chunk, d.plog.page)) err = "plog lies in the reserve pages of chunk 1 (pages 0 to ";
    for (const auto &[num, l] : d.logs)
        if (below(l.chunk, l.page)) err = "log " + std::to_string(num) + " lies in the reserve pages of chunk 1 (pages 0 to ";
    if (d.saves.count(1) && !d.saves.at(1).empty() && *d.saves.at(1).begin() < n)
        err = "save 1 names reserve pages of chunk 1 (pages 0 to ";
    if (!err.empty()) {
        // Ends whichever message was set last: with 14 reserve pages it closes with "(pages 0 to
        // 13)".
        err += std::to_string(n - 1) + ")";
        return false;
    }
    return true;
}

// Tells whether the page lies in the physical log or a log file of this chunk. The range is half
// open: a log at page 100 with 50 pages covers 100 to 149. The sum is taken in 64 bits so that a
// log near the top of the int32_t range does not wrap.
bool in_log(const Desc &d, const Chunk &c, int32_t page)
{
    auto hit = [&](const Log &l) {
        return l.chunk == c.num && page >= l.page && (int64_t)page < (int64_t)l.page + l.pages;
    };
    if (hit(d.plog)) return true;
    for (const auto &[n, l] : d.logs)
        if (hit(l)) return true;
    return false;
}

// Used both when writing the files and when predicting a restore, so pages whose before-image file
// was left out are not expected to come back.
bool before_image_written(const Desc &d, int32_t chunk)
{
    return !d.space_skipped(chunk) && d.find_break("no-before", chunk) == nullptr;
}

/* The page that page number `page` (a 4 KB unit number) of chunk c holds:
** as made, or after a restore. */
Page expected_page(const Desc &d, const ReserveSet &r, const Chunk &c, int32_t page, bool restored, Origin &origin)
{
    Page p;
    origin = CURRENT;
    // Works in layers, each overriding the one before: contents as made, zeroed logs, reserve
    // pages, saved pages. The order of the blocks below therefore decides the result and the
    // origin reported.
    bool reserve = c.num == 1 && page < (int32_t)r.current.size();
    if (reserve) {
        p = r.current[(size_t)page];
        if (d.version <= 12) to_older_header(1, p);
    } else {
        p = data_page(c.num, page, d.current, c.pagesize);
        if (d.version <= 12) to_older_header(c.num, p);
    }
    if (!restored) return p;
    // Comes before the test for a skipped space, so a log is expected to be zeroed even where no
    // page is restored.
    if (in_log(d, c, page)) {
        p.assign((size_t)c.pagesize, 0);
        origin = CLEARED;
    }
    if (d.space_skipped(c.num)) return p;
    if (reserve) {
        // The index fits, because both editions come from the same records and differ only in
        // timestamps, which leaves the page count equal.
        p = r.saved[(size_t)page];
        as_restored(d, 1, p);
        origin = RESTORED;
    }
    auto s = d.saves.find(c.num);
    // A saved page inside a log ends up RESTORED, not CLEARED, as this runs after the zeroing.
    if (s != d.saves.end() && s->second.count(page) && before_image_written(d, c.num)) {
        p = data_page(c.num, page, d.saved, c.pagesize);
        as_restored(d, c.num, p);
        origin = RESTORED;
    }
    return p;
}

/* Where page `page` lies in a copy at `offset`: offset and page number both
** count 4 KB units, whatever the chunk's page size, so the page lies at
** (offset + page) x 4096. The restore places saved pages and clears logs
** the same way. */
int64_t page_position(int64_t offset, int32_t page) { return (offset + page) * RP_UNIT; }

bool write_all(FILE *f, const void *buf, size_t n) { return n == 0 || fwrite(buf, 1, n, f) == n; }

// Writes the pages and then the tail. Once a step fails, ok stays false and the remaining writes
// are skipped.
bool write_file(const std::string &path, const std::vector<Page> &pages, const std::string &tail, std::string &err)
{
    File f(fopen(path.c_str(), "wb"));
    bool ok = f != nullptr;
    for (const Page &p : pages) ok = ok && write_all(f.get(), p.data(), p.size());
    ok = ok && write_all(f.get(), tail.data(), tail.size());
    // Closed by hand and not by FileCloser, because buffered bytes may only reach the disk in
    // fclose and the deleter would drop that error.
    if (f && fclose(f.release()) != 0) ok = false;
    if (!ok) err = path + ": cannot be written";
    return ok;
}

/* A short text saying what a page holds, for the report. */
std::string describe(const Page &p)
{
    if (std::all_of(p.begin(), p.end(), [](uint8_t b) { return b == 0; })) return "zeros";
    // data_page puts a zero-padded 48-byte mark after the header, so the text is read up to its
    // first zero byte and never into the pattern that follows.
    if (p.size() >= 72 && memcmp(p.data() + PG_HEADER_SIZE, "chunk ", 6) == 0)
        return std::string((const char *)p.data() + PG_HEADER_SIZE, strnlen((const char *)p.data() + PG_HEADER_SIZE, 48));
    char text[96];
    snprintf(text, sizeof text, "a page with header %u/%u", (unsigned)pg_ld32(p.data(), 0), (unsigned)pg_ld16(p.data(), 4));
    return text;
}

} // namespace

// Checks the description before creating anything, so a result of 2 leaves the disk untouched. A
// result of 1 can leave files already written.
int make_restore_point(const Desc &d, const std::string &outdir, std::string &err)
{
    ReserveSet r;
    if (!build_reserve(d, r, err)) return 2;
    std::error_code ec;
    fs::create_directories(outdir, ec);
    if (ec) {
        err = outdir + ": " + ec.message();
        return 1;
    }

    /* reserved_pages */
    std::vector<Page> rsv = r.saved;
    std::string tail;
    if (d.find_break("reserved-empty")) rsv.clear();
    if (const Break *b = d.find_break("reserved-cut")) {
        // The count is held between 0 and the pages present: 5 keeps pages 0 to 4, and a number
        // too large keeps them all.
        int64_t keep = std::clamp<int64_t>(b->num("pages", RP_RESERVE_MIN_PAGES), 0, (int64_t)rsv.size());
        rsv.resize((size_t)keep);
    }
    // The tail is at least one byte and less than a page, so the file ends in an incomplete page:
    // 5000 bytes asked for become 4095.
    if (const Break *b = d.find_break("reserved-partial"))
        tail.assign((size_t)std::clamp<int64_t>(b->num("bytes", 100), 1, RP_UNIT - 1), '\x5a');
    if (!write_file((fs::path(outdir) / "reserved_pages").string(), rsv, tail, err)) return 1;

    /* Before-image files. */
    for (const auto &[n, c] : d.chunks) {
        // A chunk that passes this test but has no saved pages still gets a file, an empty one.
        if (!before_image_written(d, n)) continue;
        std::vector<Page> pages;
        auto s = d.saves.find(n);
        if (s != d.saves.end())
            for (int32_t p : s->second) pages.push_back(data_page(n, p, d.saved, c.pagesize));
        // Appends a page whose header and mark name another chunk, by default the next number, in
        // this chunk's file.
        if (const Break *b = d.find_break("foreign-page", n))
            pages.push_back(data_page((int32_t)b->num("other", n + 1), (int32_t)b->num("page", 0), d.saved, c.pagesize));
        std::string part;
        if (const Break *b = d.find_break("before-partial", n))
            part.assign((size_t)std::clamp<int64_t>(b->num("bytes", c.pagesize / 2), 1, c.pagesize - 1), '\x5a');
        if (!write_file((fs::path(outdir) / ("chunk." + std::to_string(n))).string(), pages, part, err)) return 1;
    }

    /* Chunk files: each path emptied once, then every chunk (and mirror)
    ** written at its offset. */
    std::set<std::string> paths;
    // The set holds a path shared by several chunks once. Emptying the file in the writing loop
    // instead would wipe the chunks already written to it.
    for (const auto &[n, c] : d.chunks) {
        paths.insert(c.path);
        if (!c.mirror.empty()) paths.insert(c.mirror);
    }
    for (const std::string &p : paths) {
        // The error code is not tested here; a directory that could not be made shows in the fopen
        // below.
        fs::create_directories(fs::path(p).parent_path(), ec);
        File f(fopen(p.c_str(), "wb"));
        if (!f) {
            err = p + ": cannot be created";
            return 1;
        }
    }
    for (const auto &[n, c] : d.chunks) {
        for (int copy = 0; copy < 2; copy++) {
            const std::string &path = copy == 0 ? c.path : c.mirror;
            if (path.empty()) continue;
            int64_t offset = copy == 0 ? c.offset : c.mirror_offset;
            // Opening for both input and output keeps the existing contents, where output alone
            // would truncate the file and lose its other chunks.
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            /* Page after page, each at its page_position. */
            f.seekp((std::streamoff)page_position(offset, 0));
            // The position is set once and each write moves it on, so c.units() has to match the
            // page size in 4 KB units: 4 for a 16 KB page.
            for (int32_t p = 0; f && p < c.pages; p += c.units()) {
                Origin o;
                Page page = expected_page(d, r, c, p, false, o);
                f.write((const char *)page.data(), (std::streamsize)page.size());
            }
            // Closing flushes, and a failure there or in an earlier step stays in the stream state
            // for the test below.
            f.close();
            if (!f) {
                err = path + ": cannot be written";
                return 1;
            }
        }
    }
    return 0;
}

// Wrong pages are counted and the check goes on, but an unreadable file ends it at once, after the
// lines for earlier files have been printed.
int64_t verify_chunks(const Desc &d, bool restored, FILE *out, std::string &err)
{
    ReserveSet r;
    if (!build_reserve(d, r, err)) return -2;
    int64_t wrong_total = 0;
    for (const auto &[n, c] : d.chunks) {
        for (int copy = 0; copy < 2; copy++) {
            const std::string &path = copy == 0 ? c.path : c.mirror;
            if (path.empty()) continue;
            int64_t offset = copy == 0 ? c.offset : c.mirror_offset;
            std::ifstream f(path, std::ios::binary);
            if (!f) {
                err = path + ": cannot be read";
                return -1;
            }
            int64_t count[3] = {0, 0, 0}, wrong = 0;
            Page actual((size_t)c.pagesize);
            for (int32_t p = 0; p < c.pages; p += c.units()) {
                Origin o;
                Page want = expected_page(d, r, c, p, restored, o);
                /* A position past the end of the file reads as a short page. */
                f.seekg((std::streamoff)page_position(offset, p));
                f.read((char *)actual.data(), (std::streamsize)actual.size());
                size_t got = f ? actual.size() : (size_t)f.gcount();
                // A short read sets the end and fail bits; without clearing them every later page
                // of the file would fail too.
                f.clear();
                if (got != actual.size() || actual != want) {
                    if (got != actual.size()) std::fill(actual.begin() + (long)got, actual.end(), 0);
                    // Counting goes on past the tenth wrong page; only the printing stops.
                    if (++wrong <= 10) {
                        std::string holds = got == actual.size() ? describe(actual) : "a short page";
                        std::string expected = describe(want);
                        if (holds == expected) {
                            /* Alike by their headers: name the first byte that differs. */
                            size_t at = 0;
                            while (at < want.size() && actual[at] == want[at]) at++;
                            char a[64], b[64];
                            snprintf(a, sizeof a, " whose byte %zu is 0x%02X", at, (unsigned)actual[at]);
                            snprintf(b, sizeof b, " whose byte %zu is 0x%02X", at, (unsigned)want[at]);
                            holds += a;
                            expected += b;
                        }
                        fprintf(out, "chunk %d %s page %d: holds %s, expected %s\n", (int)n, copy ? "mirror" : "primary",
                                (int)p, holds.c_str(), expected.c_str());
                    }
                } else {
                    count[o]++;
                }
            }
            fprintf(out, "chunk %d %s %s: %lld restored, %lld unchanged, %lld cleared, %lld wrong\n", (int)n,
                    copy ? "mirror" : "primary", path.c_str(), (long long)count[RESTORED], (long long)count[CURRENT],
                    (long long)count[CLEARED], (long long)wrong);
            // Primary and mirror count separately, so a page wrong in both adds two.
            wrong_total += wrong;
        }
    }
    return wrong_total;
}

} // namespace rp
