/*
** The change log and positions: entries made and linked each way, the
** runs between entries, seeking from the start, the current position and
** the end, reading image elements and log entries, nested elements copied
** into entries and out of the image, and a model test: random logs over
** random images, every position read equal to a plain array with the same
** edits applied.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/tests/coll_make.h"
#include "testsupport/trv_cat.h"

namespace
{

using colltest::Area;
using colltest::ints;
using colltest::make_ti;
using colltest::TiPtr;
using colltest::Type;
using colltest::VarImage;

/* The entries' numbers in log order; "broken links" unless the back links
** and the last entry give the same log read from its end. */
std::string order(const coll_desc_t &d)
{
    // Each number is followed by a blank, so the expected strings end in one: entries 1, 2 and 5
    // read as 1 2 5 and a last blank. An empty log gives an empty string.
    std::string s;
    std::vector<const coll_changelog_t *> seen;
    for (const coll_changelog_t *e = d.cl_log; e != nullptr; e = e->ch_next) {
        s += std::to_string(e->ch_rownum) + " ";
        seen.push_back(e);
    }
    // The way back starts at cl_lastlog and puts each entry in front, so back ends up in forward
    // order. The two lists are compared by address: a stale cl_lastlog or one wrong ch_prev makes
    // them differ even where the numbers agree.
    std::vector<const coll_changelog_t *> back;
    for (const coll_changelog_t *e = d.cl_lastlog; e != nullptr; e = e->ch_prev) back.insert(back.begin(), e);
    return back == seen ? s : "broken links";
}

// Makes an entry but leaves it out of the log. The caller must link it, after which
// coll_changelog_free finds it, or release it with coll_log_entry_free.
coll_changelog_t *entry(coll_desc_t *d, int32_t row, int32_t mod, const std::string &data = "")
{
    // Starts at 1 so that the check for 0 shows the call wrote a result and did not leave the
    // variable alone.
    int32_t err = 1;
    coll_changelog_t *e = coll_log_new(d, row, mod, (const uint8_t *)data.data(), (int32_t)data.size(), &err);
    EXPECT_EQ(err, 0);
    return e;
}

std::string read_at(coll_cursor_t *c)
{
    // A null pointer asks for the element where it lies, and the call then sets p. A pointer to a
    // buffer would ask for a copy. A failure comes back as text such as rc 100, so a comparison
    // with the wanted element shows the code.
    uint8_t *p = nullptr;
    int32_t len = -1;
    int32_t rc = coll_cursor_read(c, &p, &len);
    if (rc != 0) return "rc " + std::to_string(rc);
    return std::string((const char *)p, (size_t)len);
}

TEST(CollLog, LinkingFourWays)
{
    TiPtr ti = make_ti(Type{{{0, 19}, {1, 13, 10}}});
    coll_desc_t d;
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, nullptr, 0), 0);
    // Made in the order 3, 1, 5, 2, so the links below cannot come out right by appending alone.
    coll_changelog_t *e3 = entry(&d, 3, COLL_LOG_INSERT, "c"), *e1 = entry(&d, 1, COLL_LOG_INSERT, "a"),
                     *e5 = entry(&d, 5, COLL_LOG_INSERT, "e"), *e2 = entry(&d, 2, COLL_LOG_INSERT, "b");
    // With no neighbour given, the entry is placed by its number. The log grows as 3, then 1 3,
    // then 1 3 5, then 1 2 3 5, which tries an insert at the head, at the end and in the middle.
    for (coll_changelog_t *e : {e3, e1, e5, e2}) EXPECT_EQ(coll_log_link(&d, e, COLL_LINK_AFTER, nullptr), e);
    EXPECT_EQ(order(d), "1 2 3 5 ");
    EXPECT_EQ(d.cl_lastlog, e5);
    // The string passed for this entry was a temporary and is gone by now, so the byte must come
    // from a copy held by the entry.
    EXPECT_EQ(std::string((const char *)e2->ch_newrow, 1), "b");
    EXPECT_EQ(e2->ch_newrowlen, 1);

    coll_changelog_t *a = entry(&d, 9, COLL_LOG_UPDATE, "x");
    // A named neighbour fixes the place. Since e5 was the last entry, cl_lastlog has to move on to
    // the new one.
    coll_log_link(&d, a, COLL_LINK_AFTER, e5);
    EXPECT_EQ(order(d), "1 2 3 5 9 ");
    EXPECT_EQ(d.cl_lastlog, a);
    coll_changelog_t *b = entry(&d, 7, COLL_LOG_DELETE);
    EXPECT_EQ(b->ch_newrow, nullptr);
    EXPECT_EQ(b->ch_newrowlen, 0);
    // Goes between 5 and 9, so both neighbours need new links while the two ends of the log stay
    // as they are.
    coll_log_link(&d, b, COLL_LINK_BEFORE, a);
    EXPECT_EQ(order(d), "1 2 3 5 7 9 ");
    coll_changelog_t *h = entry(&d, 0, COLL_LOG_INSERT, "h");
    // BEFORE with no neighbour means the head of the log, unlike AFTER with none, which goes by
    // the number.
    coll_log_link(&d, h, COLL_LINK_BEFORE, nullptr);
    EXPECT_EQ(order(d), "0 1 2 3 5 7 9 ");
    coll_changelog_t *r = entry(&d, 8, COLL_LOG_INSERT, "r");
    // The last argument is the entry that gives way: r takes the place of a, and of its role as
    // last entry. After this a is in no log, so the free of the whole log would not reach it and
    // it is released by hand.
    coll_log_link(&d, r, COLL_LINK_REPLACE, a);
    EXPECT_EQ(order(d), "0 1 2 3 5 7 8 ");
    EXPECT_EQ(d.cl_lastlog, r);
    coll_log_entry_free(a);
    // Unlinking takes the entry in either argument: here in the last one, further down in the
    // second. Here the end of the log falls back to b, there the head moves on to 1.
    coll_log_link(&d, nullptr, COLL_LINK_UNLINK, r);
    EXPECT_EQ(order(d), "0 1 2 3 5 7 ");
    EXPECT_EQ(d.cl_lastlog, b);
    coll_log_entry_free(r);
    coll_log_link(&d, h, COLL_LINK_UNLINK, nullptr);
    EXPECT_EQ(order(d), "1 2 3 5 7 ");
    coll_log_entry_free(h);
    // Releases the five entries still linked, 1 2 3 5 7, and must clear both ends so that nothing
    // points at freed entries.
    coll_changelog_free(&d);
    EXPECT_EQ(d.cl_log, nullptr);
    EXPECT_EQ(d.cl_lastlog, nullptr);
}

/* Five VARCHAR image elements e1..e5. */
struct Five {
    // The descriptor is given the bare pointer of ti and the bytes of img, so both are members and
    // last as long as d does.
    TiPtr ti = make_ti(Type{{{0, 19}, {1, 13, 10}}});
    std::unique_ptr<Area> img;
    coll_desc_t d;
    coll_cursor_t c;
    Five()
    {
        VarImage v;
        for (int i = 1; i <= 5; i++) v.add(trvtest::cat("e", i));
        std::string s = v.finish();
        // The image must outlive the constructor, and s does not: the descriptor is pointed at the
        // bytes in img.
        img = std::make_unique<Area>(s);
        EXPECT_EQ(coll_desc_init(&d, ti.get(), 0, img->data(), (int32_t)s.size()), 0);
        EXPECT_EQ(d.cl_cardinality, 5);
        EXPECT_EQ(coll_cursor_attach(&d, &c), 0);
    }
    ~Five()
    {
        // The record goes first, because its cur_log may point at an entry that the next line
        // frees.
        coll_cursor_detach(&d, &c);
        coll_changelog_free(&d);
    }
};

TEST(CollLog, UpdateAndDeleteExample)
{
    Five f;
    // Entry numbers count positions in the edited value. With e2 updated and e4 deleted the value
    // reads e1 u2 e3 e5: the update has number 2, and the delete has number 4, the place where e5
    // now stands.
    coll_changelog_t *u = entry(&f.d, 2, COLL_LOG_UPDATE, "u2");
    // Marks an entry that stands for an element of the image, as an update or a delete of one
    // does. A walk has to pass over that element; the inserts in the tests below carry no such
    // mark.
    u->ch_flag = CHANGELOG_WITH_DATA;
    coll_changelog_t *x = entry(&f.d, 4, COLL_LOG_DELETE);
    x->ch_flag = CHANGELOG_WITH_DATA;
    coll_log_link(&f.d, u, COLL_LINK_AFTER, nullptr);
    coll_log_link(&f.d, x, COLL_LINK_AFTER, nullptr);
    // Linking an entry does not change the count, so the test keeps it: five image elements less
    // the deleted one.
    f.d.cl_cardinality = 4;
    // The run is the number of unedited elements between two entries: position 1 before the
    // update, position 3 between the two, and position 4 behind the delete, which takes up no
    // position itself. Without entries the run is the whole value.
    EXPECT_EQ(get_max_run(nullptr, u, 4), 1);
    EXPECT_EQ(get_max_run(u, x, 4), 1);
    EXPECT_EQ(get_max_run(x, nullptr, 4), 1);
    EXPECT_EQ(get_max_run(nullptr, nullptr, 4), 4);

    const char *want[] = {"e1", "u2", "e3", "e5"};
    for (int n = 1; n <= 4; n++) {
        ASSERT_EQ(cursor_seek(&f.c, n, CSEEK_SET), 0);
        EXPECT_EQ(f.c.cur_pos, n);
        EXPECT_EQ(read_at(&f.c), want[n - 1]) << n;
    }
    // Position 4 is described as one element past the delete entry, so the record holds that entry
    // and an offset of 1.
    ASSERT_EQ(cursor_seek(&f.c, 4, CSEEK_SET), 0);
    EXPECT_EQ(f.c.cur_log, x);
    EXPECT_EQ(f.c.cur_runoff, 1);

    /* From 3, one back: a walk from the start. */
    ASSERT_EQ(cursor_seek(&f.c, 3, CSEEK_SET), 0);
    ASSERT_EQ(cursor_seek(&f.c, -1, CSEEK_CUR), 0);
    // Standing on an entry itself means an offset of 0, and the data then comes from the entry and
    // not from the image.
    EXPECT_EQ(f.c.cur_pos, 2);
    EXPECT_EQ(f.c.cur_log, u);
    EXPECT_EQ(f.c.cur_runoff, 0);
    EXPECT_EQ(read_at(&f.c), "u2");
    ASSERT_EQ(cursor_seek(&f.c, 1, CSEEK_CUR), 0);
    EXPECT_EQ(read_at(&f.c), "e3");
    ASSERT_EQ(cursor_seek(&f.c, 0, CSEEK_END), 0);
    EXPECT_EQ(f.c.cur_pos, 4);
    EXPECT_EQ(read_at(&f.c), "e5") << "the last element runs up to the -1 word";

    /* Past the end: 100 and the record as it was. */
    f.c.cur_flags = COLL_CUR_DELETED;
    // Taken after the deleted mark is set, so the mark is part of what the failed seeks must leave
    // alone. From position 4 of 4 they aim at 5, 0, 5, -1 and 5.
    coll_cursor_t before = f.c;
    EXPECT_EQ(cursor_seek(&f.c, 5, CSEEK_SET), 100);
    EXPECT_EQ(cursor_seek(&f.c, 0, CSEEK_SET), 100);
    EXPECT_EQ(cursor_seek(&f.c, 1, CSEEK_CUR), 100);
    EXPECT_EQ(cursor_seek(&f.c, -5, CSEEK_CUR), 100);
    EXPECT_EQ(cursor_seek(&f.c, 1, CSEEK_END), 100);
    EXPECT_EQ(memcmp(&f.c, &before, sizeof before), 0);
    ASSERT_EQ(cursor_seek(&f.c, 1, CSEEK_SET), 0);
    EXPECT_EQ(f.c.cur_flags & COLL_CUR_DELETED, 0) << "a seek clears the deleted mark";
}

TEST(CollLog, InsertBeforeEveryImageElement)
{
    Five f;
    // An insert with number 1 stands in front of the first image element and carries no data mark,
    // so the walk must still give e1 right after it.
    coll_log_link(&f.d, entry(&f.d, 1, COLL_LOG_INSERT, "new"), COLL_LINK_AFTER, nullptr);
    f.d.cl_cardinality = 6;
    ASSERT_EQ(cursor_seek(&f.c, 1, CSEEK_SET), 0);
    EXPECT_EQ(f.c.cur_runoff, 0);
    // No image element has been passed yet at this point, so the record has no place in the image.
    EXPECT_EQ(f.c.cur_loc, nullptr);
    EXPECT_EQ(f.c.cur_log, f.d.cl_log);
    EXPECT_EQ(read_at(&f.c), "new");
    for (int n = 2; n <= 6; n++) {
        ASSERT_EQ(cursor_seek(&f.c, 1, CSEEK_CUR), 0);
        EXPECT_EQ(read_at(&f.c), trvtest::cat("e", n - 1));
    }
    EXPECT_EQ(cursor_seek(&f.c, 1, CSEEK_CUR), 100);
}

TEST(CollLog, ImageLocations)
{
    Five f;
    uint8_t *at = nullptr;
    // An image of VARCHARs ends in words of four bytes that give the elements' offsets, from the
    // last element down to the first. The word of element 1 is thus the last word, and that of
    // element 3 lies eight bytes before it.
    uint8_t *last_word = f.d.cl_data + f.d.cl_datalen - 4;
    ASSERT_EQ(get_cldata_loc(&f.d, nullptr, 1, &at), 0);
    EXPECT_EQ(at, last_word);
    ASSERT_EQ(get_cldata_loc(&f.d, nullptr, 3, &at), 0);
    EXPECT_EQ(at, last_word - 8);
    ASSERT_EQ(get_cldata_loc(&f.d, last_word, 0, &at), 0);
    EXPECT_EQ(at, last_word);
    // With neither a start nor a distance there is no place to give: the call succeeds and hands
    // back null. A distance too far, as below, also gives null but with 100.
    EXPECT_EQ(get_cldata_loc(&f.d, nullptr, 0, &at), 0);
    EXPECT_EQ(at, nullptr);
    EXPECT_EQ(get_cldata_loc(&f.d, nullptr, 1000, &at), 100);
    EXPECT_EQ(at, nullptr);
    // A shallow copy used for lookups. It is never reset, so what it shares with f.d stays in the
    // hands of f.d.
    coll_desc_t empty = f.d;
    empty.cl_data = nullptr;
    empty.cl_datalen = 0;
    EXPECT_EQ(get_cldata_loc(&empty, nullptr, 0, &at), 0);
    EXPECT_EQ(get_cldata_loc(&empty, nullptr, 1, &at), 100);
    EXPECT_EQ(get_cldata_loc(&empty, last_word, 0, &at), 100);

    // INTEGER elements lie side by side without offset words. From null, 3 means the third
    // element, at byte 8; from a given place it means three steps of 4 bytes, to byte 12. That is
    // the end of the image and still allowed, while four steps give 100.
    TiPtr ti = make_ti(Type{{{0, 19}, {1, 2, 4}}});
    Area img(ints({1, 2, 3}));
    coll_desc_t d;
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, img.data(), 12), 0);
    ASSERT_EQ(get_cldata_loc(&d, nullptr, 3, &at), 0);
    EXPECT_EQ(at, img.data() + 8);
    ASSERT_EQ(get_cldata_loc(&d, img.data(), 3, &at), 0) << "one past the end is inside";
    EXPECT_EQ(at, img.data() + 12);
    EXPECT_EQ(get_cldata_loc(&d, img.data(), 4, &at), 100);
}

TEST(CollLog, RecordsAttachedOnce)
{
    Five f;
    coll_cursor_t other;
    // The constructor of Five has already attached this record. Attaching it again would tie the
    // list of records into a loop, so it is refused.
    EXPECT_EQ(coll_cursor_attach(&f.d, &f.c), COLL_E_TWICE);
    ASSERT_EQ(coll_cursor_attach(&f.d, &other), 0);
    // New records go to the end of the list, so the first one attached stays at its head.
    EXPECT_EQ(f.d.cl_curs, &f.c);
    EXPECT_EQ(f.c.cur_next, &other);
    EXPECT_EQ(other.cur_coll, &f.d);
    EXPECT_EQ(coll_cursor_detach(&f.d, &other), 0);
    EXPECT_EQ(coll_cursor_detach(&f.d, &other), -1);
    /* A position on a log entry that is not there. */
    coll_cursor_t stray = {};
    // Built by hand with a position but neither an entry nor a place in the image. Position 1 is
    // within the five elements, so the read fails on the missing place; 6 gives 100 because the
    // range is tested first.
    stray.cur_coll = &f.d;
    stray.cur_pos = 1;
    uint8_t *p = nullptr;
    int32_t len = 0;
    EXPECT_EQ(coll_cursor_read(&stray, &p, &len), COLL_E_IMAGE);
    stray.cur_pos = 6;
    EXPECT_EQ(coll_cursor_read(&stray, &p, &len), 100);
}

TEST(CollLog, NestedElementsInEntriesAndReads)
{
    /* A LIST of SET of INTEGER: elements are nested. */
    std::vector<colltest::Sample> all = colltest::samples();
    const colltest::Sample &s = all[5];
    // The sample is picked by its index, so its name is checked before anything is built on it.
    ASSERT_EQ(std::string(s.what), "LIST of SET of INTEGER");
    TiPtr ti = make_ti(s.type);
    Area img(s.data);
    coll_desc_t d;
    ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, img.data(), (int32_t)s.data.size()), 0);
    ASSERT_EQ(d.cl_cardinality, 4);
    coll_cursor_t c;
    ASSERT_EQ(coll_cursor_attach(&d, &c), 0);
    ASSERT_EQ(cursor_seek(&c, 1, CSEEK_SET), 0);
    // Room for the head, the padding and a pointer of 8 bytes, the form a read into a buffer gives
    // for a nested element. The length reported, 28, is larger than this area: the data is pointed
    // at and not copied, so the length is no count of bytes written here.
    Area buf(std::string(24, '\0'));
    uint8_t *out = buf.data();
    int32_t len = 0;
    ASSERT_EQ(coll_cursor_read(&c, &out, &len), 0);
    EXPECT_EQ(len, 12 + 8 + 8);
    EXPECT_EQ(buf.data()[11], COLL_FORM_POINTER);
    const uint8_t *ptr;
    memcpy(&ptr, buf.data() + 16, sizeof ptr);
    EXPECT_EQ(ptr, img.data() + 16) << "form 8 points into the image";
    ASSERT_EQ(cursor_seek(&c, 2, CSEEK_SET), 0);
    ASSERT_EQ(coll_cursor_read(&c, &out, &len), 0);
    EXPECT_EQ(len, 3) << "a NULL element";

    /* An entry made from an element at every alignment has room for it. */
    for (int r = 0; r < 8; r++) {
        // The padding inside a nested element depends on the address it starts at, so the source
        // is shifted through all eight offsets. The entry has its own address and therefore its
        // own padding: its data begins at byte 16 and its length is 28 for each r.
        Area src(std::string(64, '\0'));
        ASSERT_GT(collcopy(img.data(), src.data() + r, nullptr, 0, COLL_FORM_INLINE), 0);
        int32_t err = 1;
        coll_changelog_t *e = coll_log_new(&d, 1, COLL_LOG_INSERT, src.data() + r, 0, &err);
        ASSERT_NE(e, nullptr) << r;
        EXPECT_EQ(err, 0);
        EXPECT_EQ(e->ch_newrowlen, 16 + 12);
        EXPECT_EQ(coll_elem_pad(e->ch_newrow), 8);
        EXPECT_EQ(memcmp(e->ch_newrow + 16, img.data() + 16, 12), 0);
        coll_log_entry_free(e);
    }
    int32_t err = 1;
    // The three bytes of a NULL element. No size is passed for nested elements, so the entry's
    // length is worked out from the element.
    coll_changelog_t *n = coll_log_new(&d, 1, COLL_LOG_UPDATE, (const uint8_t *)"\0\1\1", 0, &err);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->ch_newrowlen, 3);
    coll_log_entry_free(n);
    /* From a descriptor element: the room of its data. */
    Area desc_form(std::string(256, '\0'));
    // Here the element carries a descriptor in place of the data, and the entry must still end up
    // with the same 12 bytes of data as from the inline form.
    ASSERT_GT(collcopy(img.data(), desc_form.data(), ti.get(), 0, COLL_FORM_DESC), 0);
    coll_changelog_t *fd = coll_log_new(&d, 1, COLL_LOG_INSERT, desc_form.data(), 0, &err);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->ch_newrowlen, 16 + 12);
    EXPECT_EQ(memcmp(fd->ch_newrow + 16, img.data() + 16, 12), 0);
    coll_log_entry_free(fd);
    /* A form it cannot copy. */
    Area bad(colltest::nested(0, ints({1}), 0));
    // A refusal gives null and leaves the reason in err, so there is nothing to free.
    EXPECT_EQ(coll_log_new(&d, 1, COLL_LOG_INSERT, bad.data(), 0, &err), nullptr);
    EXPECT_EQ(err, COLL_E_COPYFORM);
    coll_cursor_detach(&d, &c);
}

/* Random images with random edits: the log against a plain array. */
TEST(CollLog, ModelRandomLogsOverRandomImages)
{
    // A fixed seed makes each run take the same steps, and the trace of the round tells which log
    // failed.
    std::mt19937 rng(20261213);
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(round);
        bool fixed = round % 2 == 0;
        TiPtr ti = make_ti(fixed ? Type{{{0, 21}, {1, 2, 4}}} : Type{{{0, 21}, {1, 13, 20}}});
        int m = (int)(rng() % 7);
        std::vector<std::string> image_elems;
        VarImage v;
        std::string fixed_img;
        // An integer carries the tag itself. A text is zero to five copies of one letter, so empty
        // elements come up too: tag 100 gives the letter w, as 100 leaves 22 on division by 26.
        auto value = [&](int tag) {
            if (fixed) return ints({tag});
            return std::string((size_t)(rng() % 6), (char)('a' + tag % 26));
        };
        for (int i = 0; i < m; i++) {
            std::string e = value(i);
            image_elems.push_back(e);
            v.add(e);
            fixed_img += e;
        }
        std::string img_bytes = fixed ? fixed_img : v.finish();
        Area img(img_bytes);
        coll_desc_t d;
        ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, img.data(), (int32_t)img_bytes.size()), 0);
        ASSERT_EQ(d.cl_cardinality, m);

        std::vector<std::string> model;
        int tag = 100;
        // The edits are made from front to back, so linking behind the current last entry keeps
        // the log in order.
        auto link = [&](int32_t row, int32_t mod, const std::string &data, bool with_data) {
            coll_changelog_t *e = entry(&d, row, mod, data);
            if (with_data) e->ch_flag = CHANGELOG_WITH_DATA;
            coll_log_link(&d, e, COLL_LINK_AFTER, d.cl_lastlog);
        };
        // The element joins the model first, so the model's size is already the number of the new
        // entry.
        auto inserts = [&]() {
            while (rng() % 3 == 0) {
                std::string x = value(tag++);
                model.push_back(x);
                link((int32_t)model.size(), COLL_LOG_INSERT, x, false);
            }
        };
        // Each image element is kept, updated or deleted. A delete adds nothing to the model and
        // takes the next free number: with two elements so far it gets 3, and the element that
        // comes after it gets 3 as well.
        for (int i = 0; i < m; i++) {
            inserts();
            switch (rng() % 3) {
            case 0: model.push_back(image_elems[(size_t)i]); break;
            case 1: {
                std::string x = value(tag++);
                model.push_back(x);
                link((int32_t)model.size(), COLL_LOG_UPDATE, x, true);
                break;
            }
            default: link((int32_t)model.size() + 1, COLL_LOG_DELETE, "", true); break;
            }
        }
        inserts();
        int32_t k = (int32_t)model.size();
        // The entries were linked directly, so the count is set here to what the edits leave.
        d.cl_cardinality = k;

        coll_cursor_t c;
        ASSERT_EQ(coll_cursor_attach(&d, &c), 0);
        for (int32_t n = 1; n <= k; n++) {
            ASSERT_EQ(cursor_seek(&c, n, CSEEK_SET), 0) << n;
            EXPECT_EQ(read_at(&c), model[(size_t)n - 1]) << "SET " << n;
            // The same element again, now as a copy into a buffer. The longest element has 5
            // bytes, so 64 are ample.
            std::string copy(64, '\0');
            uint8_t *out = (uint8_t *)copy.data();
            int32_t len = -1;
            ASSERT_EQ(coll_cursor_read(&c, &out, &len), 0);
            EXPECT_EQ(copy.substr(0, (size_t)len), model[(size_t)n - 1]);
        }
        /* Stepping on from each position, and from the end back. */
        if (k > 0) {
            ASSERT_EQ(cursor_seek(&c, 1, CSEEK_SET), 0);
            for (int32_t n = 2; n <= k; n++) {
                ASSERT_EQ(cursor_seek(&c, 1, CSEEK_CUR), 0) << n;
                EXPECT_EQ(read_at(&c), model[(size_t)n - 1]) << "CUR " << n;
            }
            EXPECT_EQ(cursor_seek(&c, 1, CSEEK_CUR), 100);
            for (int32_t back = 0; back < k; back++) {
                // Offsets from the end run from 0 at the last element to -(k - 1) at the first.
                ASSERT_EQ(cursor_seek(&c, -back, CSEEK_END), 0);
                EXPECT_EQ(read_at(&c), model[(size_t)(k - 1 - back)]) << "END " << back;
            }
        } else {
            EXPECT_EQ(cursor_seek(&c, 1, CSEEK_SET), 100);
        }
        coll_cursor_detach(&d, &c);
        coll_changelog_free(&d);
    }
}

} // namespace
