/*
** Tests of the client locale layer against the product's locale and
** conversion objects: readying the default and named locales, the database
** locale and its converters, the failures and their codes, the locale
** library's hooks, the per-environment state cache and the code-set
** conversion into every kind of buffer. Each case that readies a locale
** runs in a child process with its own environment, as the default state is
** readied once per process.
*/
#include "sqlclient/core/rt_csconv.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/trv_test.h"

#include "locale/core/gl_create.h"
#include "locale/core/gl_cvo.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_glu.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_spec.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <ctime>

namespace {

// Cleared in every child so that the shell running the tests cannot change a result. SERVER_LOCALE
// is not in the list; the server set-up tests set or unset it themselves.
const char *const k_locale_vars[] = {"CLIENT_LOCALE", "DB_LOCALE", "DBNLS", "LC_CTYPE", "LC_COLLATE",
                                     "LC_NUMERIC", "LC_MONETARY", "LC_TIME", "DBLANG", "LANG",
                                     "DBMONEY", "DBDATE", "GL_DATE", "GL_DATETIME", "DBTIME"};

/* Runs body in a new process (run_in_new_process: the locale is readied
** once per process) whose locale variables are unset but for env; the
** child's own expectations decide its status. */
void in_child(const std::map<std::string, std::string> &env, const std::function<void()> &body)
{
    trvtest::ChildResult r = trvtest::run_in_new_process([&] {
        // Clearing comes first, since env may name the same variables.
        for (const char *v : k_locale_vars) unsetenv(v);
        for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        body();
        // An ASSERT that fails in body returns from body alone, so the failure is picked up here
        // and carried to the parent as the exit status.
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Building a std::string from a null pointer is undefined; this gives a value that can be compared
// and printed instead.
std::string str(const char *s) { return s != nullptr ? s : "(null)"; }

/* The thread's locale error as stored, also when the thread's state could
** not be completed. */
int32_t stored_locale_error()
{
    // Reads the general block directly, without going through the complete thread state. 1 means
    // that the block could not be had.
    int32_t created = 0;
    void *part = nullptr;
    if (rt_tls_block_get(&created, RT_SLOT_GENERAL, &part) != 0) return 1;
    return static_cast<rt_general_block_t *>(part)->locale_error;
}

// Looked up on each call, so it follows the thread when it is switched to another locale handle.
rt_locale_state_t *state() { return rt_thread_locale()->state; }

} // namespace

/* Nothing names a locale: the en_US.1252 contexts, the supplied
** CLIENT_LOCALE, no converter. */
TEST(RtLocale, DefaultLocale)
{
    in_child({}, [] {
        ASSERT_EQ(rt_client_locale_check(), 0);
        ASSERT_EQ(rt_locale_ready(), 0);
        rt_locale_handle_t *h = rt_thread_locale();
        EXPECT_EQ(h, &rt_default_locale);
        rt_locale_state_t *st = h->state;
        ASSERT_NE(h->context, nullptr);
        EXPECT_EQ(st->client_context, h->context);
        // Client and database text are in one code set here, so no second context is made and the
        // four converters below stay null.
        EXPECT_EQ(st->db_context, h->context) << "one shared context";
        EXPECT_EQ(st->ready, RT_LOCALE_CLIENT);
        for (const char *name : st->category) EXPECT_STREQ(name, "en_US.1252");
        for (int32_t flag : st->category_flags) EXPECT_EQ(flag, 1);
        EXPECT_STREQ(st->overrides[RT_OVR_CLIENT_LOCALE], "en_US.CP1252");
        // One bit for each override, at its RT_OVR index: 0x801 is bit 0 for CLIENT_LOCALE and bit
        // 11 for DBMONEY. A set bit marks a default the runtime filled in, not a value the user
        // gave.
        EXPECT_EQ(st->supplied, 0x801) << "CLIENT_LOCALE and the en_US DBMONEY default";
        EXPECT_EQ(st->overrides[RT_OVR_DB_LOCALE], nullptr);
        EXPECT_EQ(st->client_to_db, nullptr);
        EXPECT_EQ(st->db_to_client, nullptr);
        EXPECT_EQ(st->client_to_sys, nullptr);
        EXPECT_EQ(st->sys_to_client, nullptr);
        // The process environment has no CLIENT_LOCALE in this child; rt_getenv answers with the
        // supplied default.
        EXPECT_EQ(str(rt_getenv("CLIENT_LOCALE", RT_ENV_CLIENT_LOCALE)), "en_US.CP1252");
        EXPECT_EQ(rt_context_single_byte(h->context), 1);
    });
}

/* CLIENT_LOCALE given, DB_LOCALE derived from the client's CTYPE name. */
TEST(RtLocale, DatabaseLocaleDerivedFromClient)
{
    in_child({{"CLIENT_LOCALE", "en_us.8859-1"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        rt_locale_state_t *st = state();
        EXPECT_STREQ(st->overrides[RT_OVR_CLIENT_LOCALE], "en_US.819") << "the normal form";
        EXPECT_STREQ(st->category[RT_CAT_CTYPE], "en_US.819");
        EXPECT_STREQ(st->overrides[RT_OVR_DB_LOCALE], "en_US.819");
        // 0x802 is bit 1 for DB_LOCALE and bit 11 for DBMONEY. Bit 0 is clear because
        // CLIENT_LOCALE came from the environment.
        EXPECT_EQ(st->supplied, 0x802) << "DB_LOCALE and the en_US DBMONEY default";
        EXPECT_EQ(str(rt_getenv("DB_LOCALE", RT_ENV_DB_LOCALE)), "en_US.819");
        EXPECT_EQ(st->client_to_db, nullptr);
        EXPECT_EQ(st->db_context, st->client_context);
    });
}

/* A multibyte client locale keeps ASCII letters single bytes and reads its
** category names back from the library. */
TEST(RtLocale, MultibyteClientLocale)
{
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        rt_locale_handle_t *h = rt_thread_locale();
        ASSERT_NE(h->context, nullptr);
        EXPECT_EQ(rt_context_single_byte(h->context), 0);
        char norm[RT_LOCALE_NAME_SIZE];
        // The expected name comes from the normalizer, so the test does not depend on how UTF-8 is
        // spelled in normal form.
        rt_locale_name_normalize("en_US.utf8", norm);
        EXPECT_STREQ(state()->category[RT_CAT_CTYPE], norm);
        EXPECT_STREQ(state()->overrides[RT_OVR_DB_LOCALE], norm);

        // A second locale that is not the thread's context. Refreshing from it still overwrites
        // the category names of the thread's current state, which is what the checks below look
        // at.
        GlLocale *other = nullptr;
        int32_t flags[RT_CAT_COUNT] = {};
        ASSERT_EQ(rt_locale_create(&other, "en_us.8859-1", flags), 0);
        for (int32_t f : flags) EXPECT_EQ(f, 1);
        ASSERT_EQ(rt_locale_names_refresh(other), 0);
        for (const char *name : state()->category) EXPECT_STREQ(name, "en_US.819");
        for (int32_t f : state()->category_flags) EXPECT_EQ(f, 1);
        // The test created this locale itself and must unload it; the state took only the names.
        gl_lc_unload(other);
    });
}

/* The runtime's locale check with GL_USEGLU 2 goes through the real ICU
** wrapper the product stages: the UTF-8 client context is served by the
** bridge, and its characters come back as code points. */
TEST(RtLocale, ClientLocaleThroughTheIcuBridge)
{
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}, {"GL_USEGLU", "2"}}, [] {
        ASSERT_EQ(rt_client_locale_check(), 0);
        ASSERT_EQ(rt_locale_ready(), 0);
        rt_locale_handle_t *h = rt_thread_locale();
        ASSERT_NE(h->context, nullptr);
        // The bridge's arrays are indexed by the category number less 2.
        EXPECT_EQ(h->context->icu.flag[GL_CTYPE - 2], 1);
        ASSERT_NE(h->context->icu.handle[GL_CTYPE - 2], nullptr);
        EXPECT_STREQ(glx_getICULocName(h->context->icu.handle[GL_CTYPE - 2]), "en_US.57372");
    });
}

/* Same code set: one context; another code set: both converters and a
** database context of its own, which convert real text. */
TEST(RtLocale, DatabaseLocaleConverters)
{
    // Two spellings of one code set: what counts is the code set, not the text of the names, so no
    // converter is loaded.
    in_child({{"CLIENT_LOCALE", "en_US.1252"}, {"DB_LOCALE", "en_US.CP1252"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        EXPECT_EQ(state()->client_to_db, nullptr);
        EXPECT_EQ(state()->db_context, state()->client_context);
    });
    in_child({{"CLIENT_LOCALE", "en_US.1252"}, {"DB_LOCALE", "en_US.utf8"}}, [] {
        ASSERT_EQ(rt_locale_ready(), 0);
        rt_locale_state_t *st = state();
        ASSERT_NE(st->client_to_db, nullptr);
        ASSERT_NE(st->db_to_client, nullptr);
        EXPECT_NE(st->db_context, nullptr);
        EXPECT_NE(st->db_context, st->client_context);
        EXPECT_EQ(st->client_to_sys, nullptr) << "client and system text share the code set";
        char *out = nullptr;
        // The 6 input bytes become 3 + 2 + 1 + 3 = 9, and the terminator makes 10. On the way back
        // it is 6 + 1 = 7.
        ASSERT_EQ(rt_cs_convert_alloc(st->client_to_db, "caf\xe9 \x80", nullptr, &out), 10) << "the terminator too";
        EXPECT_STREQ(out, "caf\xc3\xa9 \xe2\x82\xac");
        char *back = nullptr;
        ASSERT_EQ(rt_cs_convert_alloc(st->db_to_client, out, nullptr, &back), 7);
        EXPECT_STREQ(back, "caf\xe9 \x80");
        // The converted buffers belong to the caller and are released with free.
        free(out);
        free(back);
    });
}

/* Set-up failures: the code each leaves, and the start-up check's -1. */
TEST(RtLocale, SetUpFailures)
{
    struct Case {
        std::map<std::string, std::string> env;
        int32_t code;
        int32_t library_code; /* what the start-up check leaves in the cell; 0 none */
    };
    // 36 characters is the longest name the normalizer keeps, so these names reach the set-up
    // whole.
    const std::string name36(36, 'a');
    // In the last case every category has its own entry in the long form, "GL_CTYPE = name ; " and
    // so on. With 36-character names the six entries take 50 + 52 + 52 + 53 + 49 + 53 = 309
    // characters.
    const Case cases[] = {
        {{{"CLIENT_LOCALE", "xx_YY.8859-1"}}, RT_EGLSPEC, GL_ENOFILE},       /* no such locale object */
        {{{"CLIENT_LOCALE", "no-spec-" + name36}}, RT_EGLSPEC, GL_ENOFILE}, /* not a spec: "os/" only */
        {{{"DBNLS", "1"}, {"LC_CTYPE", "0abc"}}, RT_EDBNLSCTYPE, 0},
        {{{"DBNLS", "2"}, {"LC_CTYPE", name36}, {"LC_COLLATE", name36}, {"LC_NUMERIC", name36},
          {"LC_MONETARY", name36}, {"LC_TIME", name36}},
         RT_EGLSPEC, 0}, /* a long form of 309 characters */
    };
    for (const Case &c : cases) {
        in_child(c.env, [&] {
            EXPECT_EQ(rt_client_locale_check(), -1);
            if (c.library_code != 0) {
                // Read straight after the check, before the rt_locale_ready at the end of the case
                // tries the set-up again and can overwrite the cell.
                int32_t *cell = _gl_ext_errno(rt_thread_locale()->context);
                ASSERT_NE(cell, nullptr) << "the hooks reach the error cell without a context";
                EXPECT_EQ(*cell, c.library_code) << "the library's code for the locale it could not load";
            }
            EXPECT_EQ(stored_locale_error(), c.code);
            EXPECT_EQ(rt_default_locale.state->ready, 0) << "the state stays not ready";
            // Kept last: a state that is not ready makes this call attempt the whole set-up once
            // more, and it must fail in the same way.
            EXPECT_LT(rt_locale_ready(), 0) << "and fails again";
        });
    }
}

/* A CLIENT_LOCALE that is not a spec is cut to 36 characters before its
** context is attempted. */
TEST(RtLocale, NonSpecClientLocaleIsCut)
{
    in_child({{"CLIENT_LOCALE", std::string(50, 'q')}}, [] {
        EXPECT_EQ(rt_client_locale_check(), -1);
        // Read from the default state directly, because the set-up failed. The name stays there in
        // its cut form: 36 of the 50 characters.
        EXPECT_EQ(str(rt_default_locale.state->overrides[RT_OVR_CLIENT_LOCALE]), std::string(36, 'q'));
    });
}

/* Two threads readying the default state at once get one set-up. */
TEST(RtLocale, ConcurrentReadying)
{
    in_child({}, [] {
        // The codes start at 1, a value that neither success nor failure is expected to give. Each
        // thread writes just its own slots, and they are read after the joins.
        int32_t rc[2] = {1, 1};
        GlLocale *ctx[2] = {};
        std::thread a([&] { rc[0] = rt_locale_ready(); ctx[0] = rt_thread_locale()->context; });
        std::thread b([&] { rc[1] = rt_locale_ready(); ctx[1] = rt_thread_locale()->context; });
        a.join();
        b.join();
        EXPECT_EQ(rc[0], 0);
        EXPECT_EQ(rc[1], 0);
        EXPECT_NE(ctx[0], nullptr);
        // Two set-ups would have left two different contexts.
        EXPECT_EQ(ctx[0], ctx[1]);
    });
}

/* A thread that finds the default state ready finds it whole: the monetary
** conventions loaded and the DBMONEY override they fill as a default for
** en_US ("$.") in place. The reader waits on the state's own ready mark, as
** every runtime call's readying does, and takes no lock of the runtime:
** only that mark orders what the set-up wrote before the read (and
** ThreadSanitizer reports the read when the mark is set too early). */
TEST(RtLocale, ReadyStateIsWholeForAnotherThread)
{
    in_child({}, [] {
        rt_locale_state_t *st = rt_default_locale.state;
        // Nothing may have readied the state yet, or the reader would find the mark set at once
        // and the test would show nothing about the order.
        ASSERT_EQ(__atomic_load_n(&st->ready, __ATOMIC_ACQUIRE), 0);
        std::string money;
        int32_t conventions = -1;
        std::thread reader([&] {
            while (__atomic_load_n(&st->ready, __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();
            // The text is copied on the reader's side, straight after the mark is seen; the copies
            // are compared after the join. The acquire load pairs with the write that publishes
            // the mark.
            money = str(st->overrides[RT_OVR_DBMONEY]);
            conventions = st->money.conventions_state;
        });
        // The set-up runs on this thread while the reader is already waiting or about to wait.
        int32_t rc = rt_locale_ready();
        reader.join();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(money, "$.");
        // conventions starts at -1, so this check is about the value the reader loaded: 0 would
        // mean conventions not yet loaded.
        EXPECT_NE(conventions, 0) << "loaded before the state was marked ready";
    });
}

/* The locale library's error numbers land in the calling thread's errno. */
TEST(RtLocale, HooksRouteLibraryErrorsToErrno)
{
    in_child({}, [] {
        // A mode the installer does not know is refused before the real set-up is made.
        EXPECT_EQ(rt_install_gl_hooks(2), -1);
        ASSERT_EQ(rt_locale_ready(), 0);
        GlLocale *ctx = rt_thread_locale()->context;
        ASSERT_NE(ctx, nullptr);
        // The same checks run on two threads with one shared context. errno names a different
        // object on each, so the address comparison proves that the cell is looked up per call and
        // not fixed when the hooks are installed.
        auto probe = [ctx] {
            EXPECT_EQ(_gl_ext_errno(ctx), reinterpret_cast<int32_t *>(&errno));
            // Library calls do not reset errno on success, so it is cleared before each call whose
            // error is looked at.
            errno = 0;
            // 0xE000 is what the lookup returns for a code set it does not know.
            EXPECT_EQ(gl_lc_spec2cs_num(ctx, "zz_ZZ.nosuchset", nullptr), 0xE000);
            EXPECT_NE(errno, 0) << "the failure's code is in errno";
            EXPECT_EQ(ctx->error_cell, 0) << "not in the context's own cell";
            CvoConverter *cv = nullptr;
            errno = 0;
            // gl_cv_load reports success as 1, unlike the runtime's calls here that return 0.
            EXPECT_EQ(gl_cv_load(&cv, "en_US.utf8", "en_US.1252", nullptr, nullptr), 1);
            ASSERT_NE(cv, nullptr);
            EXPECT_EQ(_gl_ext_errno(cv), reinterpret_cast<int32_t *>(&errno)) << "converters too";
            gl_cv_unload(cv);
        };
        probe();
        std::thread other([&] {
            errno = 0;
            probe();
        });
        // Cleared after the thread is started, since the probe on this thread left its own error
        // behind. A value other than 0 after the join would have come from the other thread.
        errno = 0;
        other.join();
        EXPECT_EQ(errno, 0) << "the other thread's errors stay on that thread";
    });
}

TEST(RtLocale, HostPutenv)
{
    in_child({}, [] {
        ASSERT_NE(rt_thread_state(), nullptr);
        EXPECT_EQ(gl_host_putenv("C3_NO_EQUALS"), -1);
        // The longest name accepted is 79 characters; 80 is refused, and so is a string without an
        // equals sign.
        EXPECT_EQ(gl_host_putenv((std::string(80, 'N') + "=x").c_str()), -1);
        EXPECT_EQ(gl_host_putenv((std::string(79, 'N') + "=x").c_str()), 0);
        EXPECT_EQ(gl_host_putenv("C3_HOOK_VAR=value"), 0);
        // -1 is passed where the variable has no row in the known environment table.
        EXPECT_EQ(str(rt_getenv("C3_HOOK_VAR", -1)), "value");
        EXPECT_EQ(gl_host_putenv("C3_HOOK_VAR="), 0);
        const char *v = rt_getenv("C3_HOOK_VAR", -1);
        // An empty value may read back as unset or as an empty string, and both are accepted. v is
        // printed only when the check fails, and then it is not null.
        EXPECT_TRUE(v == nullptr || *v == '\0') << v;
    });
}

/* The clock hooks give the local date and time now. */
TEST(RtLocale, ClockHooks)
{
    // The clock is read before and after the hooks, and either reading is accepted field by field,
    // so a run across midnight or the turn of the year does not fail.
    time_t before = time(nullptr);
    GlTime t{};
    // Set to a nonzero value so that the check for 0 below shows that the hook clears the field.
    t.reserved64 = 7;
    ASSERT_EQ(gl_host_currtime(&t), 0);
    GlCurrDate d{};
    ASSERT_EQ(gl_host_currdate(&d), 0);
    time_t after = time(nullptr);
    struct tm lo, hi;
    localtime_r(&before, &lo);
    localtime_r(&after, &hi);
    EXPECT_TRUE(t.year == lo.tm_year || t.year == hi.tm_year);
    EXPECT_TRUE(t.yday == lo.tm_yday || t.yday == hi.tm_yday);
    EXPECT_EQ(t.fraction, 0);
    EXPECT_EQ(t.reserved64, 0);
    // The two hooks count differently: GlTime has the year since 1900, as struct tm does, while
    // GlCurrDate has the full year and months from 1.
    EXPECT_TRUE(d.year == lo.tm_year + 1900 || d.year == hi.tm_year + 1900);
    EXPECT_TRUE(d.month == lo.tm_mon + 1 || d.month == hi.tm_mon + 1);
    EXPECT_TRUE(d.day == lo.tm_mday || d.day == hi.tm_mday);
    int64_t seen = 0;
    // The hook both returns the time and stores it through the pointer.
    EXPECT_GE(gl_host_time(&seen), (int64_t)before);
    EXPECT_GE(seen, (int64_t)before);
}

/* Two locale environments get two cache nodes, and a thread switches
** between them. The host gives the locales as settings (the key reads the
** settings records for them, not the process environment). */
TEST(RtLocale, CacheNodesPerEnvironment)
{
    in_child({}, [] {
        // Both settings must be in place before rt_thread_state, which readies the default state
        // from them.
        ASSERT_EQ(rt_putenv("CLIENT_LOCALE=en_US.1252"), 0);
        ASSERT_EQ(rt_putenv("DB_LOCALE=en_US.1252"), 0);
        ASSERT_NE(rt_thread_state(), nullptr);
        ASSERT_EQ(rt_thread_locale(), &rt_default_locale);
        EXPECT_EQ(rt_locale_count, 1);

        /* The default state was readied from this environment. */
        rt_locale_env_t *key = rt_locale_env_snapshot();
        ASSERT_NE(key, nullptr);
        EXPECT_STREQ(key->values[RT_OVR_DB_LOCALE], "en_US.1252");
        rt_locale_handle_t *found = nullptr;
        EXPECT_EQ(rt_locale_env_find(key, &found), 0);
        EXPECT_EQ(found, &rt_default_locale);
        rt_locale_env_snapshot_free(key);

        // A changed setting does not alter a key already taken, so a new snapshot is needed to see
        // it.
        ASSERT_EQ(rt_putenv("DB_LOCALE=en_US.utf8"), 0);
        key = rt_locale_env_snapshot();
        rt_locale_handle_t *first = nullptr;
        // Finding never creates: an unknown environment gives -1, and the caller then makes the
        // node from the same key.
        EXPECT_EQ(rt_locale_env_find(key, &first), -1);
        // With the last argument 1 the new state also becomes the thread's current one, as the
        // next check shows.
        ASSERT_EQ(rt_locale_env_create(key, &first, 1), 0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(rt_thread_locale(), first);
        EXPECT_EQ(first->state->ready, RT_LOCALE_CLIENT);
        EXPECT_NE(first->state->client_to_db, nullptr);
        rt_locale_handle_t *again = nullptr;
        EXPECT_EQ(rt_locale_env_find(key, &again), 0);
        EXPECT_EQ(again, first) << "the same environment shares the node";
        rt_locale_env_snapshot_free(key);

        ASSERT_EQ(rt_putenv("DB_LOCALE=en_US.8859-1"), 0);
        key = rt_locale_env_snapshot();
        rt_locale_handle_t *second = nullptr;
        EXPECT_EQ(rt_locale_env_find(key, &second), -1);
        ASSERT_EQ(rt_locale_env_create(key, &second, 1), 0);
        // The node does not depend on the key it was made from; second is used on after the key is
        // freed.
        rt_locale_env_snapshot_free(key);
        ASSERT_NE(second, first);
        EXPECT_EQ(rt_locale_count, 3) << "the default and two cached states";
        EXPECT_NE(second->state->client_to_db, nullptr);
        // Each state holds its own converters: one leads to UTF-8, the other to 8859-1.
        EXPECT_NE(second->state->client_to_db, first->state->client_to_db);

        // Switching back needs no new set-up; the thread just takes the cached handle and its
        // context.
        EXPECT_EQ(rt_locale_env_activate(first), 0);
        EXPECT_EQ(rt_thread_locale(), first);
        EXPECT_EQ(rt_thread_locale_context(), first->context);
        EXPECT_EQ(rt_locale_env_activate(second), 0);
        EXPECT_EQ(rt_thread_locale(), second);
        char norm[RT_LOCALE_NAME_SIZE];
        // The override is kept in normal form, so the setting en_US.8859-1 reads back as the
        // normalizer writes it.
        rt_locale_name_normalize("en_US.8859-1", norm);
        EXPECT_EQ(str(rt_getenv("DB_LOCALE", -1)), norm) << "the current state's override";

        /* A failing environment leaves the thread where it was. */
        rt_locale_env_t bad{};
        char no_locale[] = "xx_YY.8859-1";
        bad.values[RT_OVR_CLIENT_LOCALE] = no_locale;
        rt_locale_handle_t *none = nullptr;
        EXPECT_EQ(rt_locale_env_create(&bad, &none, 1), RT_EGLSPEC);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(rt_thread_locale(), second);

        // first and second are released by this call and are not used after it. The thread is
        // moved back to the default handle, which has to be readied again.
        EXPECT_EQ(rt_locale_cache_free(), 0);
        EXPECT_EQ(rt_thread_locale(), &rt_default_locale);
        EXPECT_EQ(rt_default_locale.state->ready, 0) << "nothing takes the released contexts as ready";
    });
}

/* Key matching, on hand-made states. */
TEST(RtLocale, EnvironmentMatching)
{
    // The arguments are the state's value, whether that value was a supplied default, and the
    // key's value. A supplied default matches a key without a value, and letter case is ignored.
    EXPECT_EQ(rt_locale_value_match(nullptr, 0, nullptr), 0);
    EXPECT_EQ(rt_locale_value_match("x", 0, nullptr), -1);
    EXPECT_EQ(rt_locale_value_match("x", 1, nullptr), 0);
    EXPECT_EQ(rt_locale_value_match(nullptr, 1, "x"), -1);
    EXPECT_EQ(rt_locale_value_match("Abc", 0, "aBC"), 0);
    EXPECT_EQ(rt_locale_value_match("abc", 0, "abd"), -1);

    // Writable arrays, because the override and key fields are plain char pointers. They stay on
    // the stack, and nothing here releases the state or the key.
    char cl[] = "en_US.CP1252", nls[] = "1", lang_a[] = "a", lang_b[] = "b", date[] = "MDY4/", gl_date[] = "%d";
    rt_locale_state_t st{};
    rt_locale_handle_t h{};
    h.state = &st;
    st.overrides[RT_OVR_CLIENT_LOCALE] = cl;
    st.supplied = 1 << RT_OVR_CLIENT_LOCALE;
    rt_locale_env_t key{};
    // A null key matches a state, while a null handle matches no key.
    EXPECT_EQ(rt_locale_env_match(&h, nullptr), 0);
    EXPECT_EQ(rt_locale_env_match(nullptr, &key), -1);
    EXPECT_EQ(rt_locale_env_match(&h, &key), 0) << "the supplied default matches no CLIENT_LOCALE";
    char other_case[] = "EN_us.cp1252";
    key.values[RT_OVR_CLIENT_LOCALE] = other_case;
    EXPECT_EQ(rt_locale_env_match(&h, &key), 0);
    // Put back to null so that the later steps differ only in the field they test.
    key.values[RT_OVR_CLIENT_LOCALE] = nullptr;

    st.overrides[RT_OVR_LANG] = lang_a;
    key.values[RT_OVR_LANG] = lang_b;
    EXPECT_EQ(rt_locale_env_match(&h, &key), 0) << "LANG is not compared without DBNLS on both sides";
    // LANG differs, a against b, and counts only now that both sides have DBNLS. With the same
    // LANG on both sides the match returns.
    st.overrides[RT_OVR_DBNLS] = nls;
    key.values[RT_OVR_DBNLS] = nls;
    EXPECT_EQ(rt_locale_env_match(&h, &key), -1);
    key.values[RT_OVR_LANG] = lang_a;
    EXPECT_EQ(rt_locale_env_match(&h, &key), 0);

    key.values[RT_OVR_GL_DATE] = gl_date;
    // Only the key has a GL_DATE, so the two differ until both sides carry the same DBDATE.
    EXPECT_EQ(rt_locale_env_match(&h, &key), -1);
    st.overrides[RT_OVR_DBDATE] = date;
    key.values[RT_OVR_DBDATE] = date;
    EXPECT_EQ(rt_locale_env_match(&h, &key), 0) << "with DBDATE, GL_DATE is not compared";
}

TEST(RtLocale, SpecBuildAndNames)
{
    char out[RT_LOCALE_NAME_SIZE];
    // The territory is put in upper case and the code set becomes its number, 819 for 8859-1.
    rt_locale_name_normalize("en_us.8859-1", out);
    EXPECT_STREQ(out, "en_US.819");
    rt_locale_name_normalize(std::string(50, 'z').c_str(), out);
    // A name that is no spec is cut to 36 characters, and a null name gives an empty string.
    EXPECT_EQ(std::string(out), std::string(36, 'z'));
    rt_locale_name_normalize(nullptr, out);
    EXPECT_STREQ(out, "");

    char built[RT_LOCALE_SPEC_BUF];
    int32_t flags[RT_CAT_COUNT];
    int32_t fallback = 0;
    ASSERT_EQ(rt_locale_spec_build("en_US.1252", built, flags, &fallback), 0);
    // The object's file is named after the code set number in hex: 0x04E4 is 1252.
    EXPECT_STREQ(built, "en_us\\04e4.lco");
    EXPECT_EQ(fallback, 0);
    // Reset before each call, so that each result comes from the call just made.
    fallback = 0;
    // A name with no locale object is not an error at this stage. It is passed on as an operating
    // system locale under "os/", with the category flag 0 and fallback set.
    ASSERT_EQ(rt_locale_spec_build("fr_XX.bogus", built, flags, &fallback), 0);
    EXPECT_STREQ(built, "os/fr_XX.bogus");
    EXPECT_EQ(fallback, 1);
    EXPECT_EQ(flags[0], 0);
    fallback = 0;
    // In the long form each category is resolved separately: only GL_COLLATE names an unknown
    // locale, so only its flag is 0, yet fallback is set for the whole spec.
    ASSERT_EQ(rt_locale_spec_build("GL_CTYPE = en_US.1252 ; GL_COLLATE = xx.bad ; GL_NUMERIC = en_US.1252 ; "
                                   "GL_MONETARY = en_US.1252 ; GL_TIME = en_US.1252 ; "
                                   "GL_MESSAGES = en_US.1252 ; ",
                                   built, flags, &fallback),
              0);
    // 43 characters reach just to the "os" of the second category: 11 + 14 for the first entry, 3
    // for the separator, 13 for "GL_COLLATE = " and 2 more.
    EXPECT_EQ(std::string(built).substr(0, 43), "GL_CTYPE = en_us\\04e4.lco ; GL_COLLATE = os");
    EXPECT_EQ(flags[RT_CAT_CTYPE], 1);
    EXPECT_EQ(flags[RT_CAT_COLLATE], 0);
    EXPECT_EQ(fallback, 1);

    EXPECT_STREQ(rt_old_codeset_locale("sjis"), "ja_JP.sjis-s");
    EXPECT_STREQ(rt_old_codeset_locale("ascii"), "en_US.8859-1");
    EXPECT_EQ(rt_old_codeset_locale("SJIS"), nullptr) << "names are case-sensitive";
}

TEST(RtLocale, ErrorMapping)
{
    in_child({}, [] {
        ASSERT_NE(rt_thread_state(), nullptr);
        // Pairs of a raw code and the code callers must see. Library codes fall into a few runtime
        // errors; a runtime code such as -1211 and the 0 of no error pass unchanged.
        struct {
            int32_t code, mapped;
        } cases[] = {
            {3, RT_EGLNOMEM}, {-2, RT_EGLNOMEM}, {8, RT_EGLSPEC},     {9, RT_EGLSPEC},
            {11, RT_EGLSPEC}, {21, RT_EGLSPEC},  {12, RT_ECSMIX},     {58, RT_ECSMIX},
            {-3, RT_EGLINTERNAL}, {-8, RT_EGLINTERNAL}, {-1, RT_EGLINTERNAL},
            {2, RT_EGLSPEC},  /* an unmapped library code still fails */
            {-1211, -1211}, {0, 0},
        };
        for (auto &c : cases) {
            // The raw code is stored first. Both ways of reading it afterwards must give the
            // mapped one.
            rt_set_locale_error(c.code);
            EXPECT_EQ(rt_gl_error(), c.mapped) << c.code;
            EXPECT_EQ(rt_get_locale_error(), c.mapped) << c.code;
        }
    });
}

/* ---- the server set-up (reached directly: readying refuses mode 2) ---- */

TEST(RtLocale, ServerSetUpWithTheDefaultServerLocale)
{
    in_child({}, [] {
        // in_child does not clear this variable, and the default server locale is used only when
        // it is unset.
        unsetenv("SERVER_LOCALE");
        ASSERT_NE(rt_thread_state(), nullptr);
        // The row number is used below to read the variable, so it must be the row of this name.
        ASSERT_STREQ(known_env_table[RT_ENV_SERVER_LOCALE_ROW].name, "SERVER_LOCALE");
        EXPECT_EQ(rt_locale_init(RT_LOCALE_SERVER), -1) << "readying still refuses the server mode";
        EXPECT_EQ(rt_settings_store_get("SERVER_LOCALE", -1), nullptr);
        /* Making the thread's state readied the default state in client
        ** mode; the server set-up leaves that mark and the overrides. */
        rt_locale_handle_t *h = rt_thread_locale();
        rt_locale_state_t *st = h->state;
        // Copies, not references, as the set-up works on this same state and the values are
        // compared after it.
        const int16_t ready = st->ready;
        const std::string client_locale = str(st->overrides[RT_OVR_CLIENT_LOCALE]);

        ASSERT_EQ(rt_server_locale_init(), 0);
        EXPECT_EQ(st->setup_flags & 0x1, 0x1);
        ASSERT_NE(h->context, nullptr);
        EXPECT_EQ(rt_context_single_byte(h->context), 1);
        for (const char *name : st->category) EXPECT_STREQ(name, "en_US.1252");
        for (int32_t flag : st->category_flags) EXPECT_EQ(flag, 1);
        ASSERT_NE(st->client_context, nullptr);
        // In client mode both pointers are the same context; the server set-up makes two, even
        // when they are in the same code set as here.
        EXPECT_NE(st->client_context, h->context) << "a context of its own";
        EXPECT_EQ(st->db_context, st->client_context);
        /* The default is now the settings store's value of the variable. */
        EXPECT_EQ(str(rt_settings_store_get("SERVER_LOCALE", -1)), "en_US.1252");
        EXPECT_EQ(str(rt_getenv("SERVER_LOCALE", RT_ENV_SERVER_LOCALE_ROW)), "en_US.1252");
        /* One code set: no converter at all. */
        EXPECT_EQ(st->client_to_sys, nullptr);
        EXPECT_EQ(st->sys_to_client, nullptr);
        EXPECT_EQ(st->client_to_db, nullptr);
        /* The date part is set up. */
        EXPECT_NE(st->time.months_full, nullptr);
        EXPECT_EQ(st->time.gregorian, 1);
        EXPECT_EQ(st->ready, ready);
        EXPECT_EQ(str(st->overrides[RT_OVR_CLIENT_LOCALE]), client_locale);

        /* Run again, it replaces what the first run made. */
        ASSERT_EQ(rt_server_locale_init(), 0);
        EXPECT_NE(h->context, nullptr);
        rt_locale_state_release();
    });
}

TEST(RtLocale, ServerSetUpWithAServerLocaleOfAnotherCodeSet)
{
    in_child({}, [] {
        // Set after in_child has prepared the environment and before the thread's state is made.
        setenv("SERVER_LOCALE", "en_US.utf8", 1);
        ASSERT_NE(rt_thread_state(), nullptr);
        ASSERT_EQ(rt_server_locale_init(), 0);
        rt_locale_handle_t *h = rt_thread_locale();
        rt_locale_state_t *st = h->state;
        // The categories keep describing the en_US.1252 system side; only client_context follows
        // SERVER_LOCALE and is multibyte.
        for (const char *name : st->category) EXPECT_STREQ(name, "en_US.1252");
        ASSERT_NE(st->client_context, nullptr);
        EXPECT_EQ(rt_context_single_byte(st->client_context), 0);
        EXPECT_EQ(rt_context_single_byte(h->context), 1);
        EXPECT_EQ(rt_settings_store_get("SERVER_LOCALE", -1), nullptr) << "a set variable is not stored";
        /* Server text to system text and back. */
        ASSERT_NE(st->client_to_sys, nullptr);
        ASSERT_NE(st->sys_to_client, nullptr);
        EXPECT_EQ(st->client_to_db, nullptr);
        rt_cs_buffer_t buf{};
        // The UTF-8 text is 5 bytes and becomes 4, with the terminator 5. The other way 4 bytes
        // become 5, and the count is 6.
        EXPECT_EQ(rt_cs_convert_into(st->client_to_sys, "caf\xc3\xa9", nullptr, &buf), 5) << "with the terminator";
        EXPECT_STREQ(buf.data, "caf\xe9");
        free(buf.data);
        // The buffer was just freed. Without this reset the next call would still see the old
        // pointer and capacity and write into released memory.
        buf = rt_cs_buffer_t{};
        EXPECT_EQ(rt_cs_convert_into(st->sys_to_client, "caf\xe9", nullptr, &buf), 6);
        EXPECT_STREQ(buf.data, "caf\xc3\xa9");
        free(buf.data);
        rt_locale_state_release();
    });
}

TEST(RtLocale, ServerSetUpWithAServerLocaleThatNamesNoLocale)
{
    in_child({}, [] {
        setenv("SERVER_LOCALE", "xx_YY.nosuchset", 1);
        ASSERT_NE(rt_thread_state(), nullptr);
        EXPECT_EQ(rt_server_locale_init(), -1);
        EXPECT_NE(stored_locale_error(), 0) << "the reason stays in the thread's locale error";
        rt_locale_handle_t *h = rt_thread_locale();
        // The set-up goes in order and stops at the failure: the first context stays, while the
        // client context, the converters and the stored setting were never made.
        EXPECT_NE(h->context, nullptr) << "the en_US.1252 context was made first";
        EXPECT_EQ(h->state->client_context, nullptr);
        EXPECT_EQ(h->state->client_to_sys, nullptr);
        EXPECT_EQ(rt_settings_store_get("SERVER_LOCALE", -1), nullptr);
        // A half-made state is released in the same way as a complete one.
        rt_locale_state_release();
    });
}

/* ---- code-set conversion ---- */

class CsConv : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_NE(rt_thread_state(), nullptr);
        // The target comes first and the source second, and success is 1.
        ASSERT_EQ(rt_cv_load(&to_utf8_, "en_US.utf8", "en_US.1252"), 1);
        ASSERT_EQ(rt_cv_load(&from_utf8_, "en_US.1252", "en_US.utf8"), 1);
        factor_ = gl_iconv_expansion(to_utf8_);
    }
    void TearDown() override
    {
        gl_cv_unload(to_utf8_);
        gl_cv_unload(from_utf8_);
    }
    // The room for n input bytes at the converter's largest growth, rounded up. The buffers are
    // sized by this and not by the length of the actual result.
    int32_t ceil_of(int32_t n) const { return (int32_t)std::ceil(n * factor_); }
    CvoConverter *to_utf8_ = nullptr;
    CvoConverter *from_utf8_ = nullptr;
    double factor_ = 1.0;
};

TEST_F(CsConv, IntoCallerBuffer)
{
    char out[32];
    int32_t trunc = -1;
    // Without a length the input runs to its terminator, which is converted and counted too: 3 + 2
    // + 1 = 6.
    EXPECT_EQ(rt_cs_convert(to_utf8_, "caf\xe9", nullptr, out, sizeof out, &trunc), 6);
    EXPECT_STREQ(out, "caf\xc3\xa9");
    EXPECT_EQ(trunc, 0);

    int32_t len = 4;
    // With a given length no terminator is written, so the buffer is zeroed for the string
    // comparison below.
    memset(out, 0, sizeof out);
    // "caf" takes 3 of the 4 bytes and the last character needs 2. It is left out whole, not
    // split, and len tells the caller how much input remains.
    EXPECT_EQ(rt_cs_convert(to_utf8_, "caf\xe9", &len, out, 4, &trunc), 3) << "the character that fits";
    EXPECT_EQ(trunc, 1);
    EXPECT_EQ(len, 1) << "one input byte left";
    EXPECT_EQ(std::string(out), "caf");

    len = 0;
    // A length of 0 is refused as a bad argument, and so is an output without room.
    EXPECT_EQ(rt_cs_convert(to_utf8_, "x", &len, out, 4, &trunc), -1);
    EXPECT_EQ(rt_get_locale_error(), RT_ECVARG);
    EXPECT_EQ(rt_cs_convert(to_utf8_, "x", nullptr, out, 0, &trunc), -1);
    // 0xFF occurs in no UTF-8 character, so the input itself is at fault and the error is a
    // different one.
    EXPECT_EQ(rt_cs_convert(from_utf8_, "a\xff", nullptr, out, sizeof out, &trunc), -1);
    EXPECT_EQ(rt_get_locale_error(), RT_ECVBADCHAR);

    /* Without a converter a copy, held to the output size. */
    EXPECT_EQ(rt_cs_convert(nullptr, "abc", nullptr, out, sizeof out, &trunc), 0);
    EXPECT_STREQ(out, "abc");
    char small[2] = {'#', '#'};
    EXPECT_EQ(rt_cs_convert(nullptr, "abc", nullptr, small, 2, &trunc), 0);
    EXPECT_EQ(trunc, 1);
}

TEST_F(CsConv, InPlace)
{
    char text[16] = "caf\xe9";
    int32_t trunc = -1;
    // The text grows from 4 bytes to 5 within its own array, so the size passed is that of the
    // array and not of the text.
    EXPECT_EQ(rt_cs_convert_bounded(to_utf8_, text, nullptr, sizeof text, &trunc), 6);
    EXPECT_STREQ(text, "caf\xc3\xa9");
    EXPECT_EQ(trunc, 0);

    char tight[5] = {'\xe9', '\xe9', '\xe9', '\xe9', 0};
    int32_t len = 4;
    // Four two-byte characters would need 8 bytes. Two fit in the 5, and a third would end at byte
    // 6, so 4 is returned and the cut is reported.
    EXPECT_EQ(rt_cs_convert_bounded(to_utf8_, tight, &len, sizeof tight, &trunc), 4);
    // Built with an explicit length, because the converted bytes are not checked for a terminator.
    EXPECT_EQ(std::string(tight, 4), "\xc3\xa9\xc3\xa9");
    EXPECT_EQ(trunc, 1);
    EXPECT_EQ(len, 4) << "the caller's length is not changed";

    char same[8] = "keep";
    EXPECT_EQ(rt_cs_convert_bounded(nullptr, same, nullptr, sizeof same, &trunc), 0);
    EXPECT_STREQ(same, "keep");
    char bad[8] = "a\xff";
    EXPECT_EQ(rt_cs_convert_bounded(from_utf8_, bad, nullptr, sizeof bad, &trunc), -1);
    EXPECT_EQ(rt_get_locale_error(), RT_ECVBADCHAR);
}

TEST_F(CsConv, NewBufferAndLengths)
{
    char *out = nullptr;
    // 3 + 2 bytes for the two characters and 1 for the terminator.
    EXPECT_EQ(rt_cs_convert_alloc(to_utf8_, "\x80\xe9", nullptr, &out), 6);
    EXPECT_STREQ(out, "\xe2\x82\xac\xc3\xa9");
    free(out);

    EXPECT_EQ(rt_cs_convert_alloc(from_utf8_, "a\xff", nullptr, &out), -1);
    // out still held the pointer freed above; the failing call sets it to null, so there is
    // nothing to free.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(rt_get_locale_error(), RT_ECVBADCHAR);

    // 0 means that no conversion was needed, but the caller still gets a new buffer to free.
    EXPECT_EQ(rt_cs_convert_alloc(nullptr, "plain", nullptr, &out), 0);
    EXPECT_STREQ(out, "plain");
    free(out);

    EXPECT_EQ(rt_cs_expanded_length(nullptr, 5), 5);
    EXPECT_EQ(rt_cs_expanded_length(to_utf8_, 5), ceil_of(5));
    // Without a length the terminator counts, 5 + 1 = 6; with a length exactly those bytes count.
    // The same holds through a converter, where one byte gives 2 + 1 = 3.
    EXPECT_EQ(rt_cs_converted_length(nullptr, "plain", nullptr), 6);
    int32_t len = 3;
    EXPECT_EQ(rt_cs_converted_length(nullptr, "plain", &len), 3);
    EXPECT_EQ(rt_cs_converted_length(to_utf8_, "\xe9", nullptr), 3);
    EXPECT_EQ(rt_cs_converted_length(from_utf8_, "\xff", nullptr), -1);
}

TEST_F(CsConv, GrowableBuffer)
{
    // An empty buffer, capacity 0 and no data: the first call allocates it.
    rt_cs_buffer_t buf{0, nullptr};
    EXPECT_EQ(rt_cs_convert_into(to_utf8_, "caf\xe9", nullptr, &buf), 6);
    EXPECT_STREQ(buf.data, "caf\xc3\xa9");
    // Sized for the largest growth of the 4 input bytes plus the terminator, so it can be more
    // than the 6 bytes used.
    EXPECT_EQ(buf.capacity, ceil_of(4) + 1);
    char *data = buf.data;
    int32_t len = 2;
    // A length is given, so just the 4 converted bytes are counted, and they fit the room already
    // there.
    EXPECT_EQ(rt_cs_convert_into(to_utf8_, "\xe9\xe9", &len, &buf), 4);
    EXPECT_EQ(buf.data, data) << "no growth when the size fits";
    EXPECT_EQ(std::string(buf.data, 4), "\xc3\xa9\xc3\xa9");
    std::string longer(40, '\xe9');
    // 40 characters of 2 bytes and the terminator make 81, more than the buffer held, so it grows.
    EXPECT_EQ(rt_cs_convert_into(to_utf8_, longer.c_str(), nullptr, &buf), 81);
    EXPECT_EQ(buf.capacity, ceil_of(40) + 1);
    // A failed conversion leaves the buffer usable: the next call stores into it, and one free at
    // the end is enough.
    EXPECT_EQ(rt_cs_convert_into(from_utf8_, "\xff", nullptr, &buf), -1);
    EXPECT_EQ(rt_get_locale_error(), RT_ECVBADCHAR);
    EXPECT_EQ(rt_cs_convert_into(nullptr, "copy", nullptr, &buf), 0);
    EXPECT_STREQ(buf.data, "copy");
    free(buf.data);
}

TEST_F(CsConv, BetweenSpecs)
{
    // Three answers: 0 for the same code set, 1 for different ones, and -1 for a name that is no
    // spec, so the result cannot be used as a plain yes or no.
    EXPECT_EQ(rt_cs_specs_differ("en_US.1252", "en_US.CP1252"), 0);
    EXPECT_EQ(rt_cs_specs_differ("en_US.1252", "en_US.utf8"), 1);
    EXPECT_EQ(rt_cs_specs_differ("en_US.1252", "zz"), -1);
    EXPECT_EQ(rt_cs_outbuflen_specs("en_US.utf8", "en_US.1252", 4), gl_cv_outbuflen(to_utf8_, 4));

    uint8_t *table = nullptr;
    ASSERT_EQ(rt_cs_bytemap_specs("en_US.1252", "en_US.8859-1", &table), 0);
    ASSERT_NE(table, nullptr) << "a byte-to-byte converter has a table that outlives it";
    // The table is indexed by the source byte. The cast matters for bytes from 0x80 up, which are
    // negative where char is signed.
    EXPECT_EQ(table[(uint8_t)'A'], 'A');
    EXPECT_EQ(table[0xE9], 0xE9);
    // The table comes from the locale library's allocator and goes back through it, not through
    // free.
    gl_mem_free(table);

    char out[16];
    // The call takes the addresses of the pointers and counts and moves them on, so out keeps the
    // start of the buffer for the comparison.
    char *op = out;
    int32_t room = sizeof out;
    const char *in = "caf\xe9";
    int32_t count = 4;
    // The target spec follows the output arguments and the source spec the input ones. All 4 input
    // bytes are used up, which leaves count at 0.
    EXPECT_EQ(rt_cs_convert_specs(nullptr, &op, &room, "en_US.utf8", &in, &count, "en_US.1252"), 0);
    EXPECT_EQ(std::string(out), "caf\xc3\xa9") << "terminated where the output stopped";
    EXPECT_EQ(count, 0);
}
