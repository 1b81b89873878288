/* Tests of the locale library's host hook table, its dispatchers, defaults
** and error-cell convention. */
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <thread>
#include <ctime>
#include <string>
#include <vector>

#include "locale/core/gl_ext.h"
#include "locale/core/tests/gl_test_util.h"
#include "testsupport/trv_test.h"

namespace {

using gltest::HookGuard;

// The hook table takes hooks of many signatures through one pointer type. The cast checks nothing,
// so a hook whose parameters or result don't fit its slot still compiles and goes wrong only when
// it is called; check the signature by hand when adding one.
template <typename Fn> gl_extfunc_t as_ext(Fn f)
{
    return reinterpret_cast<gl_extfunc_t>(f);
}

/* Counting memory hooks that fall back on the library's own defaults. */
int n_malloc, n_free, n_calloc, n_realloc;
// Falls back on gl_ext_malloc, the default itself, and not on a dispatcher such as
// _gl_ext1_malloc, which would look in the slot and call this hook again without end.
void *count_malloc(size_t n)
{
    n_malloc++;
    return gl_ext_malloc(n);
}
void count_free(void *p)
{
    n_free++;
    gl_ext_free(p);
}
void *count_calloc(size_t c, size_t n)
{
    n_calloc++;
    return gl_ext_calloc(c, n);
}
void *count_realloc(void *p, size_t n)
{
    n_realloc++;
    return gl_ext_realloc(p, n);
}
// The counters are shared by the tests of this file, so each count starts from here, after the
// hooks are installed and before the calls being measured.
void reset_counts()
{
    n_malloc = n_free = n_calloc = n_realloc = 0;
}

TEST(GlExt, StartStateErrorCellIsTheObjectAndUcaHasNoDefault)
{
    HookGuard g;
    int32_t cell = 0;
    // With no hook installed, the error cell is the very word passed in, so the pointer comes back
    // unchanged.
    EXPECT_EQ(_gl_ext_errno(&cell), &cell);
    EXPECT_EQ(_gl_ext_UCA(), -1);
    _gl_set_error(&cell, GL_EBADFILE);
    EXPECT_EQ(cell, GL_EBADFILE);
    _gl_set_error(nullptr, GL_EBADFILE); /* a null object receives nothing */
    EXPECT_EQ(_gl_get_error(nullptr), 0);
}

TEST(GlExt, SlotNumberOutOfRangeIsRefusedAndTableUnchanged)
{
    HookGuard g;
    int32_t cell = 0;
    // Fills a slot and then switches the table off. The hook stays in its slot, so if one of the
    // refused calls below switched the table on again, count_malloc would run and be counted.
    ASSERT_EQ(gl_setextfunc(&cell, GL_EXT_MALLOC, as_ext(count_malloc)), 0);
    _gl_reset_ext_func();
    // -1 lies just below the first slot and 21 is refused at the upper end; the other two are far
    // outside. The cell is cleared in each round so that an earlier GL_ERANGE can't pass for a new
    // one.
    for (int32_t slot : {-1, 21, 1000, INT32_MIN}) {
        cell = 0;
        EXPECT_EQ(gl_setextfunc(&cell, slot, as_ext(count_malloc)), -1) << slot;
        EXPECT_EQ(cell, GL_ERANGE) << slot;
    }
    /* The refused calls did not switch the table back on. */
    reset_counts();
    gl_mem_free(gl_mem_alloc(8));
    EXPECT_EQ(n_malloc, 0);
}

TEST(GlExt, MemorySlotsRouteEveryAllocationAndNullRestoresDefault)
{
    HookGuard g;
    int32_t cell = 0;
    gl_setextfunc(&cell, GL_EXT_MALLOC, as_ext(count_malloc));
    gl_setextfunc(&cell, GL_EXT_FREE, as_ext(count_free));
    gl_setextfunc(&cell, GL_EXT_CALLOC, as_ext(count_calloc));
    gl_setextfunc(&cell, GL_EXT_REALLOC, as_ext(count_realloc));
    reset_counts();

    // A request for zero bytes answers null and a null free is ignored, both before dispatch. The
    // counters can't go below zero, so a sum of 0 proves that neither hook ran.
    EXPECT_EQ(gl_mem_alloc(0), nullptr); /* never reaches the hook */
    gl_mem_free(nullptr);
    EXPECT_EQ(n_malloc + n_free, 0);

    void *p = gl_mem_alloc(16);
    ASSERT_NE(p, nullptr);
    // The block may move, so p takes the new address before it is freed.
    p = _gl_ext_realloc(p, 64);
    gl_mem_free(p);
    char *s = static_cast<char *>(_gl_ext1_calloc(nullptr, 4, 4));
    ASSERT_NE(s, nullptr);
    // Byte 15 is the last of the 4 * 4 = 16 that were asked for, so this checks that the cleared
    // area reaches its end.
    EXPECT_EQ(s[15], 0);
    gl_destroystring(s);
    void *q = _gl_ext1_realloc(nullptr, _gl_ext1_malloc(nullptr, 3), 9);
    _gl_ext1_free(nullptr, q);
    // Two mallocs are the 16-byte and the 3-byte block, two reallocs are p to 64 and the small one
    // to 9, one calloc is s. The three frees are p, s through gl_destroystring, and q.
    EXPECT_EQ(n_malloc, 2);
    EXPECT_EQ(n_realloc, 2);
    EXPECT_EQ(n_calloc, 1);
    EXPECT_EQ(n_free, 3);

    /* A null function puts only its own slot back on the default. */
    ASSERT_EQ(gl_setextfunc(&cell, GL_EXT_MALLOC, nullptr), 0);
    reset_counts();
    gl_mem_free(gl_mem_alloc(8));
    // The allocation went to the default and was not counted, while the free hook is still in
    // place and counted the release.
    EXPECT_EQ(n_malloc, 0);
    EXPECT_EQ(n_free, 1);
}

TEST(GlExt, ResetSwitchesOffAndNextInstallSwitchesKeptSlotsBackOn)
{
    HookGuard g;
    int32_t cell = 0;
    gl_setextfunc(&cell, GL_EXT_MALLOC, as_ext(count_malloc));
    _gl_reset_ext_func();
    reset_counts();
    gl_mem_free(gl_mem_alloc(8));
    EXPECT_EQ(n_malloc, 0);

    // Installing a null function in an unrelated slot is enough to switch the whole table on. The
    // malloc slot was never cleared, so count_malloc answers the next allocation and the count
    // becomes 1.
    gl_setextfunc(&cell, GL_EXT_FOPEN, nullptr);
    gl_mem_free(gl_mem_alloc(8));
    EXPECT_EQ(n_malloc, 1);
}

/* Stream hooks that record their slot and fall back on the defaults. */
std::vector<int> stream_calls;
// Each stream hook notes its slot number before it does the work, so stream_calls holds the order
// of the calls as well as their number. Like the memory hooks, they call the defaults directly to
// avoid coming back to themselves.
int s_fclose(FILE *f)
{
    stream_calls.push_back(GL_EXT_FCLOSE);
    return gl_ext_fclose(f);
}
int s_feof(FILE *f)
{
    stream_calls.push_back(GL_EXT_FEOF);
    return gl_ext_feof(f);
}
int s_ferror(FILE *f)
{
    stream_calls.push_back(GL_EXT_FERROR);
    return gl_ext_ferror(f);
}
int s_fgetc(FILE *f)
{
    stream_calls.push_back(GL_EXT_FGETC);
    return gl_ext_fgetc(f);
}
char *s_fgets(char *b, int32_t n, FILE *f)
{
    stream_calls.push_back(GL_EXT_FGETS);
    return gl_ext_fgets(b, n, f);
}
FILE *s_fopen(const char *n, const char *m)
{
    stream_calls.push_back(GL_EXT_FOPEN);
    return gl_ext_fopen(n, m);
}
int s_fseek(FILE *f, int32_t o, int w)
{
    stream_calls.push_back(GL_EXT_FSEEK);
    return gl_ext_fseek(f, o, w);
}
int32_t s_ftell(FILE *f)
{
    stream_calls.push_back(GL_EXT_FTELL);
    return gl_ext_ftell(f);
}
size_t s_fwrite(const void *d, int32_t s, int32_t n, FILE *f)
{
    stream_calls.push_back(GL_EXT_FWRITE);
    return gl_ext_fwrite(d, s, n, f);
}
int s_getc(FILE *f)
{
    stream_calls.push_back(GL_EXT_GETC);
    return gl_ext_getc(f);
}
int s_ungetc(int c, FILE *f)
{
    stream_calls.push_back(GL_EXT_UNGETC);
    return gl_ext_ungetc(c, f);
}

// Fills the stream slots, uses each dispatcher at least once on real files and compares the
// recorded slots with the expected order. The file text is chosen so that the positions can be
// worked out by hand.
TEST(GlExt, StreamSlotsCarryEveryStreamCall)
{
    HookGuard g;
    trvtest::TempDir dir;
    trvtest::write_file(dir.file("in.txt"), "ab\ncd\n");
    int32_t cell = 0;
    gl_setextfunc(&cell, GL_EXT_FCLOSE, as_ext(s_fclose));
    gl_setextfunc(&cell, GL_EXT_FEOF, as_ext(s_feof));
    gl_setextfunc(&cell, GL_EXT_FERROR, as_ext(s_ferror));
    gl_setextfunc(&cell, GL_EXT_FGETC, as_ext(s_fgetc));
    gl_setextfunc(&cell, GL_EXT_FGETS, as_ext(s_fgets));
    gl_setextfunc(&cell, GL_EXT_FOPEN, as_ext(s_fopen));
    gl_setextfunc(&cell, GL_EXT_FSEEK, as_ext(s_fseek));
    gl_setextfunc(&cell, GL_EXT_FTELL, as_ext(s_ftell));
    gl_setextfunc(&cell, GL_EXT_FWRITE, as_ext(s_fwrite));
    gl_setextfunc(&cell, GL_EXT_GETC, as_ext(s_getc));
    gl_setextfunc(&cell, GL_EXT_UNGETC, as_ext(s_ungetc));
    stream_calls.clear();

    /* The library names files the Windows way; the default open accepts it. */
    std::string winpath = dir.path() + "\\in.txt";
    FILE *f = _gl_ext_fopen(winpath.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(_gl_ext_fgetc(f), 'a');
    EXPECT_EQ(_gl_ext_getc(f), 'b');
    EXPECT_EQ(_gl_ext_ungetc('b', f), 'b');
    char line[8];
    EXPECT_EQ(_gl_ext_fgets(line, sizeof line, f), line);
    EXPECT_STREQ(line, "b\n");
    // In "ab\ncd\n" the bytes a, b and the line end are at 0, 1 and 2. The pushed-back b is read
    // again by fgets along with the line end, which leaves the position at 3, on the c.
    EXPECT_EQ(_gl_ext_ftell(f), 3);
    // Origin 2 is the end of the file. The seek alone doesn't raise the end-of-file mark; the
    // failed fgetc that follows does, so feof must be asked after it.
    EXPECT_EQ(_gl_ext_fseek(f, 0, 2), 0);
    EXPECT_EQ(_gl_ext_fgetc(f), EOF);
    EXPECT_NE(_gl_ext_feof(f), 0);
    EXPECT_EQ(_gl_ext_ferror(f), 0);
    EXPECT_EQ(_gl_ext_fclose(f), 0);

    FILE *w = _gl_ext_fopen(dir.file("out.txt").c_str(), "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(_gl_ext_fwrite("xyz", 1, 3, w), 3u);
    // The close writes out the buffered text; reading the file back before it could find it empty.
    _gl_ext_fclose(w);
    EXPECT_EQ(trvtest::read_file(dir.file("out.txt")), "xyz");

    // The first eleven entries belong to the file that is read, the last three to the one that is
    // written. A new stream call above needs its entry here at the same place.
    std::vector<int> want = {GL_EXT_FOPEN, GL_EXT_FGETC, GL_EXT_GETC,  GL_EXT_UNGETC, GL_EXT_FGETS,
                             GL_EXT_FTELL, GL_EXT_FSEEK, GL_EXT_FGETC, GL_EXT_FEOF,   GL_EXT_FERROR,
                             GL_EXT_FCLOSE, GL_EXT_FOPEN, GL_EXT_FWRITE, GL_EXT_FCLOSE};
    EXPECT_EQ(stream_calls, want);

    /* Switched off, the same calls reach the defaults only. */
    _gl_reset_ext_func();
    stream_calls.clear();
    f = _gl_ext_fopen(dir.file("in.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(_gl_ext_fgetc(f), 'a');
    _gl_ext_fclose(f);
    EXPECT_TRUE(stream_calls.empty());
}

TEST(GlExt, GetenvSlotAndNonEmptyLookup)
{
    HookGuard g;
    {
        // Stands in for the environment only inside this block. The lookups after the block must
        // see the process's real variables again.
        gltest::FakeEnv env({{"GLX_SET", "value"}, {"GLX_EMPTY", ""}});
        EXPECT_STREQ(_gl_ext_getenv("GLX_SET"), "value");
        EXPECT_STREQ(gl_getenv_nonempty("GLX_SET"), "value");
        // An empty value and an unset variable give the same answer here, while the plain
        // dispatcher further down returns the empty text.
        EXPECT_EQ(gl_getenv_nonempty("GLX_EMPTY"), nullptr);
        EXPECT_EQ(gl_getenv_nonempty("GLX_UNSET"), nullptr);
    }
    /* Default: the real environment. */
    gltest::EnvGuard e("GLX_REAL_EMPTY", std::string());
    EXPECT_STREQ(_gl_ext_getenv("GLX_REAL_EMPTY"), "");
    EXPECT_EQ(gl_getenv_nonempty("GLX_REAL_EMPTY"), nullptr);
}

int32_t host_cell;
void *errno_hook_seen;
// Gives the same host cell for whatever object is passed and records the object, so the test can
// see that it reached the hook.
int32_t *errno_hook(void *obj)
{
    errno_hook_seen = obj;
    return &host_cell;
}

TEST(GlExt, ErrnoSlotSendsReportsToTheHostCell)
{
    HookGuard g;
    int32_t obj = 0;
    ASSERT_EQ(gl_setextfunc(&obj, GL_EXT_ERRNO, as_ext(errno_hook)), 0);
    host_cell = 0;
    EXPECT_EQ(gl_setextfunc(&obj, 22, nullptr), -1);
    EXPECT_EQ(host_cell, GL_ERANGE);
    // The report went to host_cell alone, so the object's own word stays 0. Reading the error
    // below still gives GL_ERANGE because the read asks the same hook for the cell.
    EXPECT_EQ(obj, 0);
    EXPECT_EQ(errno_hook_seen, &obj);
    EXPECT_EQ(_gl_get_error(&obj), GL_ERANGE);

    /* Put back on its default, the object's own word is the cell again. */
    gl_setextfunc(&obj, GL_EXT_ERRNO, nullptr);
    EXPECT_EQ(gl_setextfunc(&obj, 22, nullptr), -1);
    EXPECT_EQ(obj, GL_ERANGE);
}

int fixed_date(GlCurrDate *d)
{
    d->month = 3;
    d->day = 5;
    d->year = 2024;
    return 0;
}

TEST(GlExt, DateAndTimeDefaultsAndDateSlot)
{
    HookGuard g;
    // The clock is read several times, so a second may pass between the calls and the expected
    // values. The checks run only if the second is the same before and after; otherwise the
    // measurement is repeated, three times at most.
    for (int attempt = 0; attempt < 3; attempt++) {
        time_t before = time(nullptr);
        GlCurrDate d{};
        GlTime t{};
        // Non-zero start values show that the call itself writes zeros into these fields.
        t.reserved64 = 77;
        t.reserved32 = 77;
        t.fraction = 77;
        ASSERT_EQ(_gl_ext_currdate(&d), 0);
        ASSERT_EQ(_gl_ext_currtime(&t), 0);
        struct tm now;
        localtime_r(&before, &now);
        if (time(nullptr) != before) continue; /* a second passed: measure again */
        // The date counts months from 1 and holds the full year, while the time keeps the bases of
        // struct tm. In March 2024, d has month 3 and year 2024, t has mon 2 and year 124.
        EXPECT_EQ(d.month, now.tm_mon + 1);
        EXPECT_EQ(d.day, now.tm_mday);
        EXPECT_EQ(d.year, now.tm_year + 1900);
        EXPECT_EQ(t.sec, now.tm_sec);
        EXPECT_EQ(t.min, now.tm_min);
        EXPECT_EQ(t.hour, now.tm_hour);
        EXPECT_EQ(t.mday, now.tm_mday);
        EXPECT_EQ(t.mon, now.tm_mon);
        EXPECT_EQ(t.year, now.tm_year);
        EXPECT_EQ(t.wday, now.tm_wday);
        EXPECT_EQ(t.yday, now.tm_yday);
        EXPECT_EQ(t.fraction, 0);
        EXPECT_EQ(t.reserved64, 0);
        EXPECT_EQ(t.reserved32, 0);
        break;
    }

    int32_t cell = 0;
    gl_setextfunc(&cell, GL_EXT_CURRDATE, as_ext(fixed_date));
    GlCurrDate d{};
    ASSERT_EQ(_gl_ext_currdate(&d), 0);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 5);
    EXPECT_EQ(d.year, 2024);
}

TEST(GlExt, DefaultPutenvCopiesTheAssignment)
{
    HookGuard g;
    gltest::EnvGuard e("GLX_PUT", std::nullopt);
    {
        std::string assignment = "GLX_PUT=first";
        ASSERT_EQ(_gl_ext_putenv(assignment.c_str()), 0);
        // Overwrites the text with the same number of characters after the call. An implementation
        // that kept the caller's pointer, as POSIX putenv does, would now have lost the variable.
        assignment.assign(assignment.size(), 'x'); /* the caller's text is its own */
    }
    EXPECT_STREQ(getenv("GLX_PUT"), "first");
    EXPECT_STREQ(_gl_ext_getenv("GLX_PUT"), "first");
    // An empty value removes the variable instead of setting it to empty text. An argument without
    // an equals sign, or with no name before it, is refused with -1.
    EXPECT_EQ(_gl_ext_putenv("GLX_PUT="), 0);
    EXPECT_EQ(getenv("GLX_PUT"), nullptr);
    EXPECT_EQ(_gl_ext_putenv("no-assignment"), -1);
    EXPECT_EQ(_gl_ext_putenv("=value"), -1);
}

int uca_hook()
{
    return 42;
}

TEST(GlExt, UcaSlotIsCalledWhenFilled)
{
    HookGuard g;
    int32_t cell = 0;
    gl_setextfunc(&cell, GL_EXT_UCA, as_ext(uca_hook));
    EXPECT_EQ(_gl_ext_UCA(), 42);
    _gl_reset_ext_func();
    // With the table off the dispatcher is back to -1, its answer when there is no hook.
    EXPECT_EQ(_gl_ext_UCA(), -1);
}

} // namespace

namespace {
char hooked_value[] = "hooked";
char *hooked_getenv(const char *)
{
    return hooked_value;
}
} // namespace

/* The runtime installs its hooks again at every locale activation, so at
** every connect, while other threads read them through the dispatchers.
** Two installers and a reader at once: under ThreadSanitizer the plain
** table was a data race at the first round; every answer the reader gets
** is the default's or the hook's, never anything else. */
TEST(GlExt, InstallWhileOtherThreadsInstallAndRead)
{
    HookGuard g;
    gltest::EnvGuard e("GLX_RACE_UNSET", std::nullopt);
    const int rounds = 2000;
    // Holds the two installers and the reader until all three have arrived, so their loops overlap
    // instead of running one after the other.
    std::latch start(3);
    auto installer = [&] {
        start.arrive_and_wait();
        // Each installer has its own error cell; a shared one would add a second race to the one
        // being tested.
        int32_t cell = 0;
        for (int i = 0; i < rounds; i++) gl_setextfunc(&cell, GL_EXT_GETENV, as_ext(&hooked_getenv));
    };
    // Only the reader writes this, and it is read after the join, so it needs no atomic.
    int bad = 0;
    std::thread a(installer), b(installer);
    std::thread reader([&] {
        start.arrive_and_wait();
        for (int i = 0; i < rounds; i++) {
            const char *v = _gl_ext_getenv("GLX_RACE_UNSET");
            // The real variable is unset, so null is the default's answer. The other allowed
            // answer is compared by address, which also catches a damaged pointer.
            if (v != nullptr && v != hooked_value) bad++;
        }
    });
    a.join();
    b.join();
    reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(_gl_ext_getenv("GLX_RACE_UNSET"), hooked_value);
}
