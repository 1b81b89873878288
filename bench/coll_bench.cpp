/*
** Collection element operations against plain containers doing the same
** work. Three cases, each at two sizes so that growth shows:
**   list:  appends of 16-byte VARCHAR(20) elements to a LIST, a walk with
**          qrv_coll_next over the unbuilt log, coll_build_image, then random
**          coll_seek + coll_cursor_read; against a std::vector<std::string>
**          (push_back, iteration reading each text, concatenation into one
**          buffer with a 4-byte offset table, random indexing). Beside the
**          rebuild, its floor: the least work any rebuild of the value
**          must do, timed in the same rounds (see rebuild_floor).
**   set:   a SET of INTEGER built by inserts of distinct values; against the
**          same values loaded with value_from_stored and compared with
**          value_compare against every earlier one in a plain array.
**   equal: equality of two MULTISETs of INTEGER in different orders;
**          against std::sort of both arrays and std::equal.
**   edit:  the order of an edit in a value with a change log (no peer): a
**          LIST built by appends (one log entry per element), a record near
**          its end, and rounds of an insert at the record, a delete through
**          it, a seek 8 elements behind it and back; the same near the
**          start. At 10,000 and 20,000 entries: near the end the time
**          should not grow (the walks start from known places), near the
**          start it doubles (the entries after the edit are renumbered).
** Prints each round, the median and minimum of both sides and their ratios
** (ours / peer), and the growth of ours between the two sizes. See
** bench/README.md.
**
**   coll_bench [ROUNDS [CASE]]   (default 3 rounds, every case; CASE list,
**                                 set, equal or edit runs that case alone)
*/
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/rt_colledit.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_stored.h"
#include "sqlclient/types/rt_valop.h"

namespace
{

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double minimum(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Pair {
    std::vector<double> ours, peer;
};

void report(const char *what, const Pair &p)
{
    printf("%-22s median: ours %.4f s, peer %.4f s, ratio %.2f; minimum: ours %.4f s, peer %.4f s, ratio %.2f\n",
           what, median(p.ours), median(p.peer), median(p.ours) / median(p.peer), minimum(p.ours), minimum(p.peer),
           minimum(p.ours) / minimum(p.peer));
}

void growth(const char *what, const Pair &small, const Pair &large)
{
    printf("%-22s growth of ours (median): %.2f times\n", what, median(large.ours) / median(small.ours));
}

/* A type description of two entries: the collection and its element. */
coll_typeinfo_t *make_ti(int kind, int elem, int length)
{
    coll_typeinfo_t *ti = coll_typeinfo_alloc(2);
    ti->ti_count = 2;
    ti->ti_entries[0].type = (int16_t)kind;
    ti->ti_entries[1].seqno = 1;
    ti->ti_entries[1].level_no = 1;
    ti->ti_entries[1].type = (int16_t)elem;
    ti->ti_entries[1].length = (int16_t)length;
    return ti;
}

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

volatile uint64_t sink;

struct ListTimes {
    Pair append, walk, rebuild, seek;
    std::vector<double> floor; /* against rebuild.peer */
};

/* The floor of a rebuild: the least work any rebuild of a LIST of VARCHAR
** must do, with the elements held the cheapest way there is: their images
** (length byte and text) back to back in one buffer, their lengths in
** another. One copy of all the data into the image, an offset word per
** element and the -1 word, and the value's hash, which the rebuild is to
** leave with the image (the text hash of each element XORed; a nested
** element carries it), taken by the fastest hash there is, sixteen texts
** side by side (coll_hash_text16), on the elements as written. The image is
** img, allocated and touched by the caller beforehand: the page faults of
** a fresh image, which ours and the peer pay or not as the allocator has
** it, are left out, so the floor errs low. The image and hash come out as
** the rebuild's do; the caller checks them. Returns the image's size. */
size_t rebuild_floor(const std::string &data, const std::vector<int32_t> &lens, uint8_t *img, size_t room,
                     uint32_t &hash)
{
    size_t total = data.size() + 4 * lens.size() + 4;
    if (total > room) abort();
    memcpy(img, data.data(), data.size());
    size_t off = 0;
    const uint8_t *batch[16];
    int32_t held_lens[16];
    int held = 0;
    hash = 0;
    for (size_t i = 0; i < lens.size(); i++) {
        put_be32(img + total - 4 * (i + 1), (uint32_t)off);
        batch[held] = img + off;
        held_lens[held++] = lens[i];
        if (held == 16) {
            coll_hash_text16(batch, held_lens, &hash);
            held = 0;
        }
        off += (size_t)lens[i];
    }
    for (int j = 0; j < held; j++) hash ^= coll_hash_text(batch[j], held_lens[j]);
    put_be32(img + off, 0xFFFFFFFFu);
    return total;
}

/* The floor's elements (the list case's texts as VARCHAR element images)
** and its image, made once before the rounds so that they move nothing
** the two sides allocate. */
struct FloorData {
    std::string held;
    std::vector<int32_t> lens;
    std::vector<uint8_t> img;
    explicit FloorData(int n)
    {
        /* Sized once: no block of theirs is freed while the rounds run. */
        held.reserve((size_t)n * 17);
        lens.reserve((size_t)n);
        for (int i = 0; i < n; i++) {
            char b[17];
            snprintf(b, sizeof b, "elem%012d", i);
            held += std::string(1, (char)16) + std::string(b, 16);
            lens.push_back(17);
        }
        img.assign(held.size() + 4 * lens.size() + 4, 1);
    }
};

void list_case(int n, ListTimes &t, std::mt19937 &rng, FloorData &fl)
{
    std::vector<std::string> texts;
    for (int i = 0; i < n; i++) {
        char b[17];
        snprintf(b, sizeof b, "elem%012d", i);
        texts.emplace_back(b, 16);
    }
    std::vector<int> draw((size_t)n);
    for (int &d : draw) d = (int)(rng() % (uint32_t)n) + 1;

    /* Ours. */
    coll_typeinfo_t *ti = make_ti(SQL_LIST, SQL_VARCHAR, 20);
    coll_desc_t d;
    coll_desc_init(&d, ti, 0, nullptr, 0);
    uint8_t elem[17];
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) {
        elem[0] = 16;
        memcpy(elem + 1, texts[(size_t)i].data(), 16);
        if (qrv_coll_insert(&d, elem, 17, 0) != 0) abort();
    }
    t.append.ours.push_back(seconds_since(t0));
    coll_cursor_t c;
    coll_cursor_attach(&d, &c);
    t0 = std::chrono::steady_clock::now();
    uint8_t *p;
    int32_t len;
    uint64_t sum = 0;
    while (qrv_coll_next(&d, &c, &(p = nullptr), &len) == 0) sum += p[1];
    t.walk.ours.push_back(seconds_since(t0));
    coll_cursor_detach(&d, &c);
    t0 = std::chrono::steady_clock::now();
    if (coll_build_image(&d) != 0) abort();
    t.rebuild.ours.push_back(seconds_since(t0));
    std::string built((const char *)d.cl_data, (size_t)d.cl_datalen);
    uint32_t built_hash = d.cl_hashvalue;
    coll_cursor_attach(&d, &c);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) {
        if (coll_seek(&d, &c, draw[(size_t)i]) != 0 || coll_cursor_read(&c, &(p = nullptr), &len) != 0) abort();
        sum += p[1];
    }
    t.seek.ours.push_back(seconds_since(t0));
    coll_cursor_detach(&d, &c);
    coll_desc_reset(&d);
    free(ti);

    /* The peer. */
    t0 = std::chrono::steady_clock::now();
    std::vector<std::string> v;
    for (int i = 0; i < n; i++) v.push_back(texts[(size_t)i]);
    t.append.peer.push_back(seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    for (const std::string &s : v) sum += (uint8_t)s[0];
    t.walk.peer.push_back(seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    size_t total = 4;
    for (const std::string &s : v) total += s.size() + 4;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[total]);
    size_t off = 0;
    for (size_t i = 0; i < v.size(); i++) {
        memcpy(buf.get() + off, v[i].data(), v[i].size());
        put_be32(buf.get() + total - 4 * (i + 1), (uint32_t)off);
        off += v[i].size();
    }
    put_be32(buf.get() + off, 0xFFFFFFFFu);
    t.rebuild.peer.push_back(seconds_since(t0));
    sink = sink + buf[0];
    uint32_t floor_hash;
    t0 = std::chrono::steady_clock::now();
    size_t floor_size = rebuild_floor(fl.held, fl.lens, fl.img.data(), fl.img.size(), floor_hash);
    t.floor.push_back(seconds_since(t0));
    if (floor_size != built.size() || memcmp(fl.img.data(), built.data(), floor_size) != 0 || floor_hash != built_hash)
        abort();
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) sum += (uint8_t)v[(size_t)draw[(size_t)i] - 1][1];
    t.seek.peer.push_back(seconds_since(t0));
    sink = sink + sum;
}

void set_case(int n, Pair &t, std::mt19937 &rng)
{
    std::vector<int32_t> values((size_t)n);
    for (int i = 0; i < n; i++) values[(size_t)i] = i * 7 + 1;
    std::shuffle(values.begin(), values.end(), rng);
    std::vector<uint8_t> stored((size_t)n * 4);
    for (int i = 0; i < n; i++) put_be32(&stored[(size_t)i * 4], (uint32_t)values[(size_t)i]);

    coll_typeinfo_t *ti = make_ti(SQL_SET, SQL_INTEGER, 4);
    coll_desc_t d;
    coll_desc_init(&d, ti, 0, nullptr, 0);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++)
        if (qrv_coll_insert(&d, &stored[(size_t)i * 4], 4, 0) != 0) abort();
    t.ours.push_back(seconds_since(t0));
    if (d.cl_cardinality != n) abort();
    coll_desc_reset(&d);
    free(ti);

    rt_thread_block_t *b = rt_thread_state();
    t0 = std::chrono::steady_clock::now();
    std::vector<const uint8_t *> held;
    uint64_t equal = 0;
    for (int i = 0; i < n; i++) {
        rt_value_t nv, ev, res;
        value_from_stored(&stored[(size_t)i * 4], SQL_INTEGER, 4, &nv);
        for (const uint8_t *e : held) {
            value_from_stored(e, SQL_INTEGER, 4, &ev);
            value_compare(OP_EQ, &ev, &nv, &res, b);
            equal += (uint64_t)res.v.i32;
        }
        held.push_back(&stored[(size_t)i * 4]);
    }
    t.peer.push_back(seconds_since(t0));
    sink = sink + equal;
}

void equal_case(int n, Pair &t, std::mt19937 &rng)
{
    std::vector<int32_t> a((size_t)n);
    for (int i = 0; i < n; i++) a[(size_t)i] = (int32_t)(rng() % (uint32_t)(n / 2)) + 1;
    std::vector<int32_t> b = a;
    std::shuffle(b.begin(), b.end(), rng);
    auto image = [](const std::vector<int32_t> &v) {
        std::vector<uint8_t> img(v.size() * 4);
        for (size_t i = 0; i < v.size(); i++) put_be32(&img[i * 4], (uint32_t)v[i]);
        return img;
    };
    std::vector<uint8_t> ia = image(a), ib = image(b);
    coll_typeinfo_t *ti = make_ti(SQL_MULTISET, SQL_INTEGER, 4);
    coll_desc_t x, y;
    coll_desc_init(&x, ti, 0, ia.data(), (int32_t)ia.size());
    coll_desc_init(&y, ti, 0, ib.data(), (int32_t)ib.size());
    auto t0 = std::chrono::steady_clock::now();
    if (coll_equal(&x, &y) != 0) abort();
    t.ours.push_back(seconds_since(t0));
    coll_desc_reset(&x);
    coll_desc_reset(&y);
    free(ti);

    t0 = std::chrono::steady_clock::now();
    std::vector<int32_t> sa = a, sb = b;
    std::sort(sa.begin(), sa.end());
    std::sort(sb.begin(), sb.end());
    if (!std::equal(sa.begin(), sa.end(), sb.begin())) abort();
    t.peer.push_back(seconds_since(t0));
}

/* Seconds of `rounds` edit rounds at element `at` of a LIST of `entries`
** INTEGER elements held only in its change log. */
double edit_case(int entries, int at, int rounds)
{
    coll_typeinfo_t *ti = make_ti(SQL_LIST, SQL_INTEGER, 4);
    coll_desc_t d;
    coll_desc_init(&d, ti, 0, nullptr, 0);
    uint8_t elem[4];
    for (int i = 0; i < entries; i++) {
        put_be32(elem, (uint32_t)i);
        if (qrv_coll_insert(&d, elem, 4, 0) != 0) abort();
    }
    coll_cursor_t c;
    coll_cursor_attach(&d, &c);
    if (coll_seek(&d, &c, at) != 0) abort();
    put_be32(elem, 0xABCDu);
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; r++) {
        /* The new element goes in at the record, which stands on it. */
        if (qrv_coll_insert(&d, elem, 4, COLL_INSERT_AT_FIRST) != 0 || c.cur_pos != at) abort();
        if (coll_delete(&d, &c, 0) != 0) abort();
        if (coll_seek(&d, &c, at - 8) != 0 || coll_seek(&d, &c, at) != 0) abort();
    }
    double s = seconds_since(t0);
    if (d.cl_cardinality != entries) abort();
    coll_cursor_detach(&d, &c);
    coll_desc_reset(&d);
    free(ti);
    return s;
}

struct EditTimes {
    Pair end, start; /* ours: 10,000 entries; peer: 20,000 */
};

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    std::string only = argc > 2 ? argv[2] : "";
    if (rounds < 1 || (only != "" && only != "list" && only != "set" && only != "equal" && only != "edit")) {
        fprintf(stderr, "usage: coll_bench [ROUNDS [list|set|equal|edit]]\n");
        return 2;
    }
    bool list = only == "" || only == "list", set = only == "" || only == "set", eq = only == "" || only == "equal";
    bool edit = only == "" || only == "edit";
    if (rt_thread_state() == nullptr) {
        fprintf(stderr, "no client state (DIZUROZAVOR must name a product directory)\n");
        return 1;
    }
    std::mt19937 rng(42);
    ListTimes l10, l100;
    std::unique_ptr<FloorData> fl10, fl100;
    if (list) {
        fl10 = std::make_unique<FloorData>(10000);
        fl100 = std::make_unique<FloorData>(100000);
    }
    Pair s10, s30, e100;
    EditTimes ed;
    const int kEdits = 2000;
    for (int r = 0; r < rounds; r++) {
        if (list) {
            list_case(10000, l10, rng, *fl10);
            list_case(100000, l100, rng, *fl100);
            printf("round %d: list 100000 append %.4f/%.4f walk %.4f/%.4f rebuild %.4f/%.4f (floor %.4f) seek "
                   "%.4f/%.4f (ours/peer, s)\n",
                   r + 1, l100.append.ours.back(), l100.append.peer.back(), l100.walk.ours.back(),
                   l100.walk.peer.back(), l100.rebuild.ours.back(), l100.rebuild.peer.back(), l100.floor.back(),
                   l100.seek.ours.back(), l100.seek.peer.back());
        }
        if (set) {
            set_case(10000, s10, rng);
            set_case(30000, s30, rng);
            printf("round %d: set 30000 %.3f/%.3f (ours/peer, s)\n", r + 1, s30.ours.back(), s30.peer.back());
        }
        if (eq) {
            equal_case(100000, e100, rng);
            printf("round %d: equal %.4f/%.4f (ours/peer, s)\n", r + 1, e100.ours.back(), e100.peer.back());
        }
        if (edit) {
            ed.end.ours.push_back(edit_case(10000, 10000 - 16, kEdits));
            ed.end.peer.push_back(edit_case(20000, 20000 - 16, kEdits));
            ed.start.ours.push_back(edit_case(10000, 16, kEdits));
            ed.start.peer.push_back(edit_case(20000, 16, kEdits));
            printf("round %d: edit near the end %.4f/%.4f, near the start %.4f/%.4f (10000/20000 entries, s)\n",
                   r + 1, ed.end.ours.back(), ed.end.peer.back(), ed.start.ours.back(), ed.start.peer.back());
        }
    }
    if (list) {
        report("list 10000 append", l10.append);
        report("list 100000 append", l100.append);
        report("list 10000 walk", l10.walk);
        report("list 100000 walk", l100.walk);
        report("list 10000 rebuild", l10.rebuild);
        report("list 100000 rebuild", l100.rebuild);
        Pair floor{l100.floor, l100.rebuild.peer};
        printf("%-22s median: floor %.4f s, peer %.4f s, ratio %.2f; minimum: floor %.4f s, peer %.4f s, ratio %.2f\n",
               "list 100000 floor", median(floor.ours), median(floor.peer), median(floor.ours) / median(floor.peer),
               minimum(floor.ours), minimum(floor.peer), minimum(floor.ours) / minimum(floor.peer));
        printf("%-22s median %.2f, minimum %.2f (ours / floor)\n", "list 100000 rebuild",
               median(l100.rebuild.ours) / median(floor.ours), minimum(l100.rebuild.ours) / minimum(floor.ours));
        report("list 10000 seek", l10.seek);
        report("list 100000 seek", l100.seek);
        growth("list append", l10.append, l100.append);
        growth("list walk", l10.walk, l100.walk);
        growth("list rebuild", l10.rebuild, l100.rebuild);
        growth("list seek", l10.seek, l100.seek);
    }
    if (set) {
        report("set 10000 inserts", s10);
        report("set 30000 inserts", s30);
        growth("set inserts", s10, s30);
    }
    if (eq) report("multiset 100000 equal", e100);
    if (edit) {
        auto order = [&](const char *what, const Pair &p) {
            printf("%-22s median: 10000 entries %.2f us, 20000 entries %.2f us, growth %.2f; minimum: %.2f us, "
                   "%.2f us, growth %.2f\n",
                   what, median(p.ours) * 1e6 / kEdits, median(p.peer) * 1e6 / kEdits, median(p.peer) / median(p.ours),
                   minimum(p.ours) * 1e6 / kEdits, minimum(p.peer) * 1e6 / kEdits,
                   minimum(p.peer) / minimum(p.ours));
        };
        order("edit near the end", ed.end);
        order("edit near the start", ed.start);
    }
    return 0;
}
