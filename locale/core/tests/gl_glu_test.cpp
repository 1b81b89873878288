/* Tests of the ICU bridge with the stand-in wrapper libraries: the switch
** (off by default, GL_USEGLU, tolerant mode 2), the list file, loading and
** lookup of every entry point, the services handed over, data and map,
** unloading, the shims and the context toggle. The bridge is process-wide
** and stays off once unloaded, so each case runs in its own child process. */
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_file.h"
#include "locale/core/gl_glu.h"
#include "locale/core/gl_locale.h"
#include "locale/core/tests/gl_test_util.h"
#include "locale/core/tests/glulib/glutest_state.h"
#include "platform/windows.h"
#include "testsupport/trv_test.h"

#include "testsupport/trv_asan.h"


namespace {

namespace fs = std::filesystem;
using gltest::HookGuard;

/* In a child process: report a failed check on standard error and end the
** child with status 1. */
#define CHILD_CHECK(cond)                                                                  \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);      \
            return 1;                                                                      \
        }                                                                                  \
    } while (0)

// Makes a null pointer comparable: a missing text shows up as a failed check and not as a crash of
// the child.
std::string str(const char *s)
{
    return s != nullptr ? s : "(null)";
}

int counted_opens;
// Counts in the process where it runs. A child's count never reaches the parent, so each child
// starts from the parent's untouched 0.
FILE *counting_fopen(const char *name, const char *mode)
{
    counted_opens++;
    return gl_ext_fopen(name, mode);
}

int counted_mallocs;
void *counting_malloc(size_t n)
{
    counted_mallocs++;
    return malloc(n);
}

// Builds a small product tree in a temporary directory and runs each case in a child. What the
// child leaves behind for the parent is its exit status and the trace file in which the wrapper
// libraries note their loading and unloading.
class GlGlu : public ::testing::Test {
  protected:
    void SetUp() override
    {
        fs::create_directories(product + "/roz/etc");
        fs::create_directories(product + "/roz/dll");
        for (const char *lib : {"glutest", "glutest_noentry", "glutest_broken"})
            fs::copy_file(std::string(TRV_GLUTEST_DIR) + "/" + lib + ".so", dll(lib));
        trvtest::write_file(product + "/roz/etc/glutest.dat", "data\n");
        trvtest::write_file(product + "/roz/etc/locmap", "map\n");
    }

    std::string dll(const std::string &name) const { return product + "/roz/dll/" + name + ".so"; }
    // Replaces the whole list file. It may be called inside a child as well, since the file is on
    // disk and both processes see it.
    void list(const std::string &text) const { trvtest::write_file(product + "/roz/etc/64-dllregistry.48", text); }
    // A trace file that was never created reads as empty text, which means that no wrapper library
    // was loaded.
    std::string trace() const
    {
        return trvtest::file_exists(tmp.file("trace")) ? trvtest::read_file(tmp.file("trace")) : "";
    }

    /* Runs fn in a child whose environment holds the product directory, the
    ** trace file and env ("" removes a variable); fails the test unless the
    ** child returns 0. */
    void in_child(const std::map<std::string, std::string> &env, const std::function<int()> &fn)
    {
        trvtest::ChildResult r = trvtest::run_in_child([&] {
            setenv("DIZUROZAVOR", product.c_str(), 1);
            setenv("GLUTEST_TRACE", tmp.file("trace").c_str(), 1);
            unsetenv("GL_PATH");
            unsetenv("GL_USEGLU");
            // The case's own variables come after the defaults and can override them. An empty
            // value removes the variable, so {"DIZUROZAVOR", ""} gives a child without a product
            // directory.
            for (const auto &[k, v] : env) {
                if (v.empty())
                    unsetenv(k.c_str());
                else
                    setenv(k.c_str(), v.c_str(), 1);
            }
            int rc = fn();
#if TRV_TEST_ASAN
            // Looks for leaks only after a case that passed, and turns one into status 99. Doing
            // it here lets it cover what fn left behind before the process goes away.
            if (rc == 0 && __lsan_do_recoverable_leak_check() != 0) rc = 99;
#endif
            return rc;
        });
        EXPECT_EQ(r.status, 0) << r.err << r.out;
    }

    /* The wrapper's record of its calls (the library stays loaded once more). */
    static GlutestState *state_of(const std::string &path)
    {
        // Loading a library that is already loaded gives the same instance and one more reference.
        // That reference is not given back here, so a test that wants the library really unloaded
        // has to call FreeLibrary for it.
        HMODULE h = LoadLibraryA(path.c_str());
        if (h == nullptr) return nullptr;
        auto fn = reinterpret_cast<glutest_state_fn>(
            reinterpret_cast<void (*)(void)>(GetProcAddress(h, "glutest_state")));
        return fn != nullptr ? fn() : nullptr;
    }

    trvtest::TempDir tmp;
    // Initialised from tmp, so it has to be declared after it.
    const std::string product = tmp.path() + "/product";
    HookGuard hooks;
};

TEST_F(GlGlu, OffUntilTheHostAllowsIt)
{
    list("glutest.dll\n");
    // The environment asks for the bridge, but gl_useglu has not been called. Both are needed:
    // initialising succeeds, loads nothing, and the shims answer null.
    in_child({{"GL_USEGLU", "2"}}, [&] {
        int32_t cell = 0;
        CHILD_CHECK(gl_init_glu(&cell) == 0);
        CHILD_CHECK(!_gl_glu_on());
        CHILD_CHECK(glx_gluMap() == nullptr);
        CHILD_CHECK(_gl_glu_lib_count() == 0);
        CHILD_CHECK(glx_icuErrorName(0) == nullptr);
        CHILD_CHECK(roz_assign_global_struct(&cell) == nullptr);
        CHILD_CHECK(trace().empty()); /* no library touched */
        /* The stage was not marked done: allowed now, it loads. */
        gl_useglu(2);
        CHILD_CHECK(gl_init_glu(&cell) == 0);
        CHILD_CHECK(_gl_glu_on());
        CHILD_CHECK(glx_gluMap() != nullptr);
        return 0;
    });
    // Exactly one load, made by the second initialisation after gl_useglu; the first left no
    // trace.
    EXPECT_EQ(trace(), "load glutest.so\n");
}

TEST_F(GlGlu, GlUsegluOtherThanOneOrTwoKeepsItOffForGood)
{
    /* No list file: any attempt to read it would fail the call. */
    for (const char *value : {"", "0", "3", "on"}) {
        in_child({{"GL_USEGLU", value}}, [&] {
            int32_t cell = 0;
            gl_useglu(2);
            CHILD_CHECK(gl_init_glu(&cell) == 0);
            CHILD_CHECK(cell == 0);
            CHILD_CHECK(!_gl_glu_on());
            /* The stage is done: asking later changes nothing. */
            setenv("GL_USEGLU", "2", 1);
            // Variable and list would now both allow loading. The first call has already settled
            // the question for this process, so nothing changes.
            list("glutest.dll\n");
            CHILD_CHECK(gl_init_glu(&cell) == 0);
            CHILD_CHECK(gl_init_glu_dll(&cell) == 0);
            CHILD_CHECK(!_gl_glu_on());
            CHILD_CHECK(glx_gluMap() == nullptr);
            return 0;
        });
        EXPECT_EQ(trace(), "") << value;
        // The child wrote the list to disk. It must go, or the next round would start with a list
        // file and no longer show that none is read.
        fs::remove(product + "/roz/etc/64-dllregistry.48");
    }
}

TEST_F(GlGlu, LoadsEveryEntryPointHandsOverServicesAndUnloads)
{
    list("glutest.dll\n");
    in_child({{"GL_USEGLU", "1"}}, [&] {
        int32_t cell = 0;
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu(&cell) == 0);
        CHILD_CHECK(cell == 0);
        CHILD_CHECK(_gl_glu_on());
        CHILD_CHECK(_gl_glu_lib_count() == 1);
        const char *path = nullptr;
        CHILD_CHECK(_gl_glu_lib_error(0, nullptr, &path) == 0);
        // The recorded path keeps the Windows spelling and the .dll name from the list, although
        // the file copied into the tree ends in .so.
        CHILD_CHECK(str(path) == product + "\\roz\\dll\\glutest.dll");

        HMODULE h = LoadLibraryA(dll("glutest").c_str());
        CHILD_CHECK(h != nullptr);
        // Looks up each name independently and compares addresses, so a table entry filled under
        // the wrong name or index is found.
        for (int32_t i = 0; i < GLU_FN_COUNT; i++) {
            FARPROC p = GetProcAddress(h, _gl_glu_fn_name(i));
            CHILD_CHECK(p != nullptr);
            CHILD_CHECK(_gl_glu_fn(i) == reinterpret_cast<gl_extfunc_t>(p));
        }
        CHILD_CHECK(str(_gl_glu_fn_name(GLU_lc_clone)) == "glu_lc_clone");
        // Some entry points have two places in the table with one exported name, so an index can't
        // be recovered from the name alone. The index GLU_FN_COUNT itself is out of range and
        // gives null.
        CHILD_CHECK(str(_gl_glu_fn_name(GLU_lc_clone_2)) == "glu_lc_clone");
        CHILD_CHECK(str(_gl_glu_fn_name(GLU_ucstombs_2)) == "glu_ucstombs");
        CHILD_CHECK(_gl_glu_fn_name(GLU_FN_COUNT) == nullptr);

        GlutestState *st = state_of(dll("glutest"));
        CHILD_CHECK(st != nullptr);
        CHILD_CHECK(st->set_memory_calls == 1);
        // The wrapper gets the dispatchers and not the hooks of the moment. A hook installed later
        // is therefore used by the wrapper without a new hand-over, as the counting malloc below
        // shows.
        CHILD_CHECK(st->mem_malloc == _gl_ext1_malloc && st->mem_realloc == _gl_ext1_realloc);
        CHILD_CHECK(st->mem_free == _gl_ext1_free && st->mem_calloc == _gl_ext1_calloc);
        CHILD_CHECK(st->fgetc_fn == reinterpret_cast<void *>(_gl_ext_getc));
        CHILD_CHECK(st->fseek_fn == reinterpret_cast<void *>(_gl_ext_fseek));
        CHILD_CHECK(st->ftell_fn == reinterpret_cast<void *>(_gl_ext_ftell));
        CHILD_CHECK(st->ferror_fn == reinterpret_cast<void *>(_gl_ext_ferror));
        CHILD_CHECK(st->feof_fn == reinterpret_cast<void *>(_gl_ext_feof));
        CHILD_CHECK(st->uca_fn == reinterpret_cast<void *>(_gl_ext_UCA));
        CHILD_CHECK(st->print_fn == reinterpret_cast<void *>(gl_log_message));
        CHILD_CHECK(st->message_level == 0xFFFF && st->message_sublevel == 1);
        CHILD_CHECK(st->data_loads == 1 && st->map_loads == 1);
        CHILD_CHECK(str(st->data_dir) == product + "\\roz\\etc");
        CHILD_CHECK(str(st->map_dir) == product + "\\roz\\etc");

        /* Initialised once: later calls return at once. */
        CHILD_CHECK(gl_init_glu(&cell) == 0 && gl_init_glu_dorfan(&cell) == 0);
        CHILD_CHECK(gl_init_glu_dll(&cell) == 0);
        // Still one load of each and one hand-over, although three more initialisations have
        // returned 0.
        CHILD_CHECK(st->data_loads == 1 && st->map_loads == 1 && st->set_memory_calls == 1);

        /* The shims; the wrapper's memory comes through the malloc hook. */
        int32_t hc = 0;
        gl_setextfunc(&hc, GL_EXT_MALLOC, reinterpret_cast<gl_extfunc_t>(counting_malloc));
        int16_t status = 0;
        void *loc = glx_lc_open(glx_gluMap(), "fr_fr.utf8", &status);
        CHILD_CHECK(loc != nullptr && status == 0);
        // Opening the locale allocated once, and that request travelled from the wrapper through
        // the dispatcher to the hook installed a moment ago.
        CHILD_CHECK(counted_mallocs == 1);
        CHILD_CHECK(str(glx_getICULocName(loc)) == "fr_fr.utf8");
        CHILD_CHECK(glx_getICULocName(nullptr) == nullptr);
        CHILD_CHECK(glx_getICUCvtName(nullptr) == nullptr);
        CHILD_CHECK(str(glx_getICUCvtName(loc)) == "glutest converter");
        CHILD_CHECK(str(glx_icuErrorName(0)) == "GLUTEST_OK");
        glx_lc_close(loc);
        CHILD_CHECK(st->lc_opens == 1 && st->lc_closes == 1);
        const uint32_t wide[] = {'h', 'i', 0};
        char mb[8] = {};
        uint16_t ucs[8] = {};
        // A length of -1 means that the text runs to its zero. The result 2 counts h and i without
        // the terminator.
        CHILD_CHECK(glx_ucs32tombs(nullptr, mb, sizeof mb, wide, -1, &status) == 2);
        CHILD_CHECK(str(mb) == "hi");
        CHILD_CHECK(glx_ucs32toucs(ucs, 8, wide, -1, &status) == 2 && ucs[1] == 'i');
        const uint32_t wide_big[] = {0x20AC, 0};
        // Cleared first so that the 10 checked below comes from this conversion. The wrapper can't
        // convert 0x20AC and answers -1.
        status = 0;
        CHILD_CHECK(glx_ucs32tombs(nullptr, mb, sizeof mb, wide_big, -1, &status) == -1 && status == 10);
        CHILD_CHECK(roz_assign_global_struct(&cell) == &cell);

        /* Unloading releases data, map and libraries and switches off for good. */
        CHILD_CHECK(FreeLibrary(h) && FreeLibrary(h)); /* this test's own two loads */
        CHILD_CHECK(gl_unload_glu() == 0);
        CHILD_CHECK(!_gl_glu_on());
        CHILD_CHECK(glx_gluMap() == nullptr);
        CHILD_CHECK(_gl_glu_lib_count() == 0);
        CHILD_CHECK(_gl_glu_fn(GLU_icuErrorName) == nullptr);
        CHILD_CHECK(glx_icuErrorName(0) == nullptr);
        CHILD_CHECK(glx_lc_open(nullptr, "en_us.utf8", &status) == nullptr);
        CHILD_CHECK(roz_assign_global_struct(&cell) == nullptr);
        // After an unload, initialising reports success but loads nothing, so a caller can't take
        // a result of 0 to mean that the bridge is on. A second unload is harmless too.
        CHILD_CHECK(gl_init_glu(&cell) == 0);
        CHILD_CHECK(!_gl_glu_on() && glx_gluMap() == nullptr);
        CHILD_CHECK(gl_unload_glu() == 0);
        return 0;
    });
    // The pairs for data and map match, so what was loaded was also released before the library
    // went.
    EXPECT_EQ(trace(), "load glutest.so\nunload glutest.so data 1/1 map 1/1\n");
}

TEST_F(GlGlu, EntryPointsComeFromTheLastLibraryOfTheList)
{
    // The first library lacks an entry point and the second has it. Loading as a whole must still
    // succeed, so a gap is judged after the full list and not library by library.
    list("glutest_noentry.dll\nglutest.dll\n");
    in_child({{"GL_USEGLU", "2"}}, [&] {
        int32_t cell = 0;
        gl_useglu(2);
        CHILD_CHECK(gl_init_glu(&cell) == 0);
        CHILD_CHECK(_gl_glu_on());
        CHILD_CHECK(_gl_glu_lib_count() == 2);
        /* The first library lacks this one; the second has it. */
        HMODULE h = LoadLibraryA(dll("glutest").c_str());
        CHILD_CHECK(_gl_glu_fn(GLU_mbsSortKeyCollBound) != nullptr);
        // Comparing with the address from glutest itself shows which of the two libraries filled
        // the place.
        CHILD_CHECK(_gl_glu_fn(GLU_mbsSortKeyCollBound) ==
                    reinterpret_cast<gl_extfunc_t>(GetProcAddress(h, "glu_mbsSortKeyCollBound")));
        return 0;
    });
    EXPECT_EQ(trace(), "load glutest_noentry.so\nload glutest.so\n");
}

TEST_F(GlGlu, AtMostFourLibrariesAreLoaded)
{
    // Copies under different names, so that each one loads as a library of its own and has its own
    // line in the trace.
    for (const char *name : {"a", "b", "c"}) fs::copy_file(dll("glutest_noentry"), dll(name));
    /* An empty line, a Windows line end and a last line without one. */
    list("a.dll\nb.dll\n\nc.dll\r\nglutest.dll\nglutest_broken.dll\nnosuch.dll");
    in_child({{"GL_USEGLU", "1"}}, [&] {
        int32_t cell = 0;
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu(&cell) == 0);
        CHILD_CHECK(_gl_glu_on());
        // The blank line takes no place and the carriage return is not part of the name, so a, b,
        // c and glutest fill the four places. The last two names would fail to load, but they are
        // never reached.
        CHILD_CHECK(_gl_glu_lib_count() == 4);
        return 0;
    });
    EXPECT_EQ(trace(), "load a.so\nload b.so\nload c.so\nload glutest.so\n");
}

TEST_F(GlGlu, MissingEntryPointFailsAndTheNextCallTriesAgain)
{
    list("glutest_noentry.dll\n");
    in_child({{"GL_USEGLU", "2"}}, [&] {
        int32_t cell = 0;
        gl_useglu(2);
        // The library itself loads, but no library in the list has the missing entry point. Mode 2
        // does not excuse this.
        CHILD_CHECK(gl_init_glu(&cell) == -1);
        CHILD_CHECK(cell == GL_ENOFILE);
        CHILD_CHECK(!_gl_glu_on());
        const char *text = nullptr;
        CHILD_CHECK(_gl_glu_lib_error(0, &text, nullptr) == ERROR_PROC_NOT_FOUND);
        CHILD_CHECK(str(text) == "The specified procedure could not be found.\r\n");
        CHILD_CHECK(glx_gluMap() == nullptr);

        // The child corrects the list on disk. The failed stage was not marked done, so the next
        // call reads the list afresh.
        list("glutest.dll\n");
        cell = 0;
        CHILD_CHECK(gl_init_glu(&cell) == 0);
        CHILD_CHECK(cell == 0 && _gl_glu_on());
        // One and not two: the library of the failed attempt no longer counts.
        CHILD_CHECK(_gl_glu_lib_count() == 1);
        return 0;
    });
    /* The retry released what the failed stage had loaded. */
    EXPECT_EQ(trace(), "load glutest_noentry.so\nunload glutest_noentry.so data 0/0 map 0/0\nload glutest.so\n");
}

TEST_F(GlGlu, LibraryThatDoesNotLoadIsToleratedOnlyInModeTwo)
{
    list("glutest_broken.dll\nglutest.dll\n");
    // Capability is what the host passes to gl_useglu, useglu what the environment says. The
    // failure is tolerated only if both are 2; a 1 on either side makes it an error with
    // GL_ENOFILE.
    struct Case {
        int32_t capability;
        const char *useglu;
        int32_t rc, error;
    } cases[] = {{2, "2", 0, 0}, {2, "1", -1, GL_ENOFILE}, {1, "2", -1, GL_ENOFILE}};
    for (const auto &c : cases) {
        in_child({{"GL_USEGLU", c.useglu}}, [&] {
            int32_t cell = 0;
            gl_useglu(c.capability);
            CHILD_CHECK(gl_init_glu(&cell) == c.rc);
            CHILD_CHECK(cell == c.error);
            CHILD_CHECK(!_gl_glu_on());
            const char *text = nullptr;
            /* A function it imports is missing. */
            CHILD_CHECK(_gl_glu_lib_error(0, &text, nullptr) == ERROR_PROC_NOT_FOUND);
            CHILD_CHECK(str(text) == "The specified procedure could not be found.\r\n");
            if (c.rc == 0) {
                /* Switched off: the capability went back to 0. */
                CHILD_CHECK(gl_init_glu(&cell) == 0);
                CHILD_CHECK(cell == 0 && !_gl_glu_on());
            }
            return 0;
        });
        // The list goes on with a good library, yet nothing was loaded: the failure of the first
        // ends the stage, tolerated or not.
        EXPECT_EQ(trace(), "") << c.capability << c.useglu;
    }
}

TEST_F(GlGlu, MissingLibraryIsAnErrorEvenInModeTwo)
{
    list("nosuch.dll\nglutest.dll\n");
    in_child({{"GL_USEGLU", "2"}}, [&] {
        int32_t cell = 0;
        gl_useglu(2);
        CHILD_CHECK(gl_init_glu(&cell) == -1);
        CHILD_CHECK(cell == GL_ENOFILE);
        // A file that is not there has its own code, different from the one for a file that can't
        // be linked, and it is an error with both switches at 2.
        CHILD_CHECK(_gl_glu_lib_error(0, nullptr, nullptr) == ERROR_MOD_NOT_FOUND);
        return 0;
    });
    EXPECT_EQ(trace(), "");
}

TEST_F(GlGlu, RefusedMemoryHandOver)
{
    list("glutest.dll\n");
    // GL_USEGLU is 2 in both rounds, so the capability alone decides whether the refusal is
    // tolerated.
    for (int32_t capability : {2, 1}) {
        in_child({{"GL_USEGLU", "2"}, {"GLUTEST_SETMEM_RESULT", "5"}}, [&] {
            int32_t cell = 0;
            gl_useglu(capability);
            int32_t rc = gl_init_glu(&cell);
            CHILD_CHECK(!_gl_glu_on());
            CHILD_CHECK(glx_gluMap() == nullptr);
            if (capability == 2) {
                CHILD_CHECK(rc == 0 && cell == 0);
            } else {
                // The cell holds the wrapper's own result 5, set through GLUTEST_SETMEM_RESULT,
                // and not one of the library's usual codes.
                CHILD_CHECK(rc == -1 && cell == 5);
            }
            return 0;
        });
    }
}

TEST_F(GlGlu, MissingPiecesOfTheProduct)
{
    list("glutest.dll\n");
    // The empty value removes DIZUROZAVOR in the child, so there is no product tree in which to
    // find the list.
    in_child({{"GL_USEGLU", "1"}, {"DIZUROZAVOR", ""}}, [&] {
        int32_t cell = 0;
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu(&cell) == -1 && cell == GL_ENOFILE);
        return 0;
    });
    fs::remove(product + "/roz/etc/64-dllregistry.48");
    in_child({{"GL_USEGLU", "1"}}, [&] {
        int32_t cell = 0;
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu_dll(&cell) == -1 && cell == GL_ENOFILE);
        return 0;
    });

    /* Data and map missing: the library stage is done, the rest is tried
    ** again at the next call. */
    list("glutest.dll\n");
    fs::remove(product + "/roz/etc/glutest.dat");
    fs::remove(product + "/roz/etc/locmap");
    in_child({{"GL_USEGLU", "1"}}, [&] {
        int32_t cell = 0;
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu(&cell) == -1 && cell == GL_ENOFILE);
        CHILD_CHECK(glx_gluMap() == nullptr);
        // The files come back one at a time: with the data alone the call still fails for want of
        // the map, and with both it succeeds.
        trvtest::write_file(product + "/roz/etc/glutest.dat", "data\n");
        cell = 0;
        CHILD_CHECK(gl_init_glu(&cell) == -1 && cell == GL_ENOFILE);
        trvtest::write_file(product + "/roz/etc/locmap", "map\n");
        cell = 0;
        CHILD_CHECK(gl_init_glu(&cell) == 0 && cell == 0);
        CHILD_CHECK(glx_gluMap() != nullptr);
        GlutestState *st = state_of(dll("glutest"));
        // The data was loaded by the second call and kept for the third, and the memory functions
        // were handed over just once. A failed call doesn't undo the parts that were already
        // finished.
        CHILD_CHECK(st->data_loads == 1 && st->map_loads == 1 && st->set_memory_calls == 1);
        return 0;
    });
    EXPECT_EQ(trace(), "load glutest.so\n");
}

TEST_F(GlGlu, ThreadsReachingTheFirstInitialisationTogetherLoadOnce)
{
    list("glutest.dll\n");
    in_child({{"GL_USEGLU", "1"}}, [&] {
        /* The first thread is held inside the wrapper's set-up until the
        ** second one has started its own initialisation. */
        int entered[2], release[2];
        CHILD_CHECK(pipe(entered) == 0 && pipe(release) == 0);
        // Tells the wrapper where to announce that it has been entered and where to wait for
        // permission to go on. It is set before the threads start, because changing the
        // environment while another thread reads it is not allowed.
        setenv("GLUTEST_HOLD", (std::to_string(entered[1]) + "," + std::to_string(release[0])).c_str(), 1);
        gl_useglu(1);
        int32_t cells[2] = {0, 0};
        // -9 is a result that the checks would not accept, so a thread that never stored its own
        // is noticed.
        int32_t rcs[2] = {-9, -9};
        std::thread a([&] { rcs[0] = gl_init_glu(&cells[0]); });
        char byte;
        // Blocks until the first thread is inside the wrapper, so the second one is started while
        // the first initialisation is still unfinished.
        CHILD_CHECK(read(entered[0], &byte, 1) == 1);
        std::latch b_started(1);
        std::thread b([&] {
            // Signals just before the call, as after it would be too late: the call may wait for
            // the first thread, which waits for the release below.
            b_started.count_down();
            rcs[1] = gl_init_glu_dorfan(&cells[1]);
        });
        b_started.wait();
        CHILD_CHECK(write(release[1], "gg", 2) == 2); /* one for each, should both get in */
        a.join();
        b.join();
        CHILD_CHECK(rcs[0] == 0 && rcs[1] == 0 && cells[0] == 0 && cells[1] == 0);
        GlutestState *st = state_of(dll("glutest"));
        // Had both threads run the set-up, the counts would be 2. The second thread must also not
        // return early, which its result and cell above cover.
        CHILD_CHECK(st->set_memory_calls == 1);
        CHILD_CHECK(st->data_loads == 1 && st->map_loads == 1);
        return 0;
    });
    EXPECT_EQ(trace(), "load glutest.so\n");
}

TEST_F(GlGlu, StartUpLoadingUsesTheDefaultStreamHooks)
{
    list("glutest.dll\n");
    /* The ordinary initialisation searches its data through the host's hooks... */
    in_child({{"GL_USEGLU", "1"}}, [&] {
        int32_t cell = 0;
        gl_setextfunc(&cell, GL_EXT_FOPEN, reinterpret_cast<gl_extfunc_t>(counting_fopen));
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu(&cell) == 0);
        // The exact number depends on how many places are searched, so the check asks only that
        // the host's hook was used.
        CHILD_CHECK(counted_opens > 0);
        return 0;
    });
    /* ...the start-up one with the defaults, and puts the host's back. */
    in_child({{"GL_USEGLU", "1"}}, [&] {
        int32_t cell = 0;
        gl_setextfunc(&cell, GL_EXT_FOPEN, reinterpret_cast<gl_extfunc_t>(counting_fopen));
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu_dorfan(&cell) == 0);
        // Starts from 0, because the opens counted by the previous child stayed in that process.
        CHILD_CHECK(counted_opens == 0);
        CHILD_CHECK(_gl_get_extfunc(GL_EXT_FOPEN) == reinterpret_cast<gl_extfunc_t>(counting_fopen));
        CHILD_CHECK(_gl_ext_func_enabled());
        GlutestState *st = state_of(dll("glutest"));
        CHILD_CHECK(st->lc_opens == 1 && st->lc_closes == 1 && st->ismctype_calls == 1);
        /* Handed over, taken away while loading, handed over again. */
        CHILD_CHECK(st->set_stream_calls == 15);
        CHILD_CHECK(st->fgetc_fn == reinterpret_cast<void *>(_gl_ext_getc));
        return 0;
    });
    /* A failed start-up also puts the host's hooks back. */
    fs::remove(product + "/roz/etc/locmap");
    in_child({{"GL_USEGLU", "1"}}, [&] {
        int32_t cell = 0;
        gl_setextfunc(&cell, GL_EXT_FOPEN, reinterpret_cast<gl_extfunc_t>(counting_fopen));
        // Leaves the hook in its slot but switches the table off. After the failure both must be
        // as before, the slot filled and the table still off, so restoring can't simply install
        // the hook again, which would switch it on.
        _gl_reset_ext_func();
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu_dorfan(&cell) == -1 && cell == GL_ENOFILE);
        CHILD_CHECK(_gl_get_extfunc(GL_EXT_FOPEN) == reinterpret_cast<gl_extfunc_t>(counting_fopen));
        CHILD_CHECK(!_gl_ext_func_enabled());
        return 0;
    });
}

TEST_F(GlGlu, UnloadWithoutAMapDoesNothing)
{
    list("glutest.dll\n");
    fs::remove(product + "/roz/etc/locmap");
    in_child({{"GL_USEGLU", "1"}}, [&] {
        int32_t cell = 0;
        // Before any initialisation there is nothing to release, and the call still returns 0.
        CHILD_CHECK(gl_unload_glu() == 0);
        gl_useglu(1);
        CHILD_CHECK(gl_init_glu(&cell) == -1);
        CHILD_CHECK(gl_unload_glu() == 0);
        // Without a map the unload stops before it reaches the libraries, so the one that was
        // loaded stays and the trace has no unload line.
        CHILD_CHECK(_gl_glu_lib_count() == 1);
        return 0;
    });
    EXPECT_EQ(trace(), "load glutest.so\n");
}

TEST_F(GlGlu, ToggleSavesAndRestoresTheContextsFlags)
{
    GlLocale *loc = nullptr;
    ASSERT_EQ(gl_create_null_locale_4(&loc), 0);
    GlLocIcu *icu = _gl_loc_icu(loc);
    // A mix of ones and zeros, so that restoring is seen to bring back each flag and not just to
    // set them all.
    const int32_t flags[GL_GLU_CATEGORIES] = {1, 0, 1, 0, 0, 1};
    int handles[GL_GLU_CATEGORIES];
    for (int i = 0; i < GL_GLU_CATEGORIES; i++) {
        icu->flag[i] = flags[i];
        // The addresses of local variables serve as handles that differ from each other; they are
        // compared and never read through.
        icu->handle[i] = &handles[i];
    }
    // Category numbers start at 2, so category 2 is index 0 and category 7 is index 5, the last. 1
    // and 8 lie just outside and give null.
    EXPECT_EQ(glx_gluLoc(loc, 2), &handles[0]);
    EXPECT_EQ(glx_gluLoc(loc, 7), &handles[5]);
    EXPECT_EQ(glx_gluLoc(loc, 1), nullptr);
    EXPECT_EQ(glx_gluLoc(loc, 8), nullptr);

    EXPECT_EQ(gl_toggle_glu(loc, 0), -1); /* not switched off */
    // 1 saves the flags and clears them, 0 brings them back. Each is accepted only from the
    // opposite state, and other values such as 2 are refused with -1.
    EXPECT_EQ(gl_toggle_glu(loc, 1), 0);
    for (int i = 0; i < GL_GLU_CATEGORIES; i++) {
        EXPECT_EQ(icu->flag[i], 0);
        EXPECT_EQ(icu->saved_flag[i], flags[i]);
    }
    EXPECT_EQ(gl_toggle_glu(loc, 1), -1); /* the saved flags stay as saved */
    // If the second call had been carried out, it would have saved the cleared flags over the real
    // ones, and restoring would give only zeros.
    for (int i = 0; i < GL_GLU_CATEGORIES; i++) EXPECT_EQ(icu->saved_flag[i], flags[i]);
    EXPECT_EQ(gl_toggle_glu(loc, 2), -1);
    EXPECT_EQ(gl_toggle_glu(loc, 0), 0);
    for (int i = 0; i < GL_GLU_CATEGORIES; i++) EXPECT_EQ(icu->flag[i], flags[i]);
    EXPECT_EQ(icu->switched_off, 0);
    EXPECT_EQ(gl_toggle_glu(nullptr, 1), -1);
    gl_free_locale(loc);
}

} // namespace
