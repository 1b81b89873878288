/* Tests of the runtime's per-thread client state and one-time
** initialisation: blocks per thread, release at thread end, failure to make
** a state (-406 and the static fallbacks), LOCK_DEBUG tracing of the
** runtime's mutexes, concurrent first calls, settings flags, accessors. */
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/trv_test.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <latch>
#include <sys/stat.h>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using trvtest::TempDir;

/* The in-process tests initialise the runtime, which reads LOCK_DEBUG; the
** machine's own setting must not reach them. */
const bool g_env_cleared = [] {
    if (getenv("TRV_RT_SCENARIO") == nullptr) unsetenv("LOCK_DEBUG");
    return true;
}();

/* Runs fn on a new thread and waits for it. */
void on_new_thread(const std::function<void()> &fn) { std::thread(fn).join(); }

size_t list_length()
{
    size_t n = 0;
    for (rt_thread_block_t *b = rt_block_list; b != nullptr; b = b->next) n++;
    return n;
}

bool listed(rt_thread_block_t *block)
{
    for (rt_thread_block_t *b = rt_block_list; b != nullptr; b = b->next)
        if (b == block) return true;
    return false;
}

/* ---- allocation failures ---- */

std::atomic<size_t> g_fail_size{0}; /* 0: every allocation fails */

void *failing_alloc(size_t count, size_t size)
{
    size_t want = g_fail_size.load();
    if (want == 0 || count * size == want) return nullptr;
    return calloc(count, size);
}

struct AllocFailure {
    explicit AllocFailure(size_t size)
    {
        g_fail_size = size;
        rt_thread_alloc_hook_set(failing_alloc);
    }
    ~AllocFailure() { rt_thread_alloc_hook_set(nullptr); }
};

TEST(RtThreadState, OneBlockPerThreadNewestFirst)
{
    ASSERT_NE(rt_thread_state(), nullptr);
    constexpr int N = 12;
    std::vector<rt_thread_block_t *> blocks(N);
    std::latch made(N), done(1);
    std::vector<std::thread> ts;
    for (int i = 0; i < N; i++) {
        ts.emplace_back([&, i] {
            rt_thread_block_t *b = rt_thread_state();
            EXPECT_EQ(rt_thread_state(), b) << "same block on the same thread";
            blocks[i] = b;
            made.count_down();
            done.wait(); /* stay alive while the list is inspected */
        });
    }
    made.wait();
    std::set<rt_thread_block_t *> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), (size_t)N);
    EXPECT_EQ(distinct.count(nullptr), 0u);
    EXPECT_EQ(distinct.count(rt_thread_state()), 0u);
    for (auto *b : blocks) {
        EXPECT_TRUE(listed(b));
        EXPECT_EQ(b->complete, 1);
    }
    done.count_down();
    for (auto &t : ts) t.join();

    /* Newest first: B made after A stands before it. */
    rt_thread_block_t *a = nullptr, *b = nullptr;
    std::latch a_made(1), b_made(1), end(1);
    std::thread ta([&] {
        a = rt_thread_state();
        a_made.count_down();
        end.wait();
    });
    a_made.wait();
    std::thread tb([&] {
        b = rt_thread_state();
        b_made.count_down();
        end.wait();
    });
    b_made.wait();
    EXPECT_EQ(rt_block_list, b);
    EXPECT_EQ(b->next, a);
    end.count_down();
    ta.join();
    tb.join();
}

TEST(RtThreadState, BlocksAreReleasedWhenTheirThreadsEnd)
{
    ASSERT_NE(rt_thread_state(), nullptr);
    size_t before = list_length();
    for (int round = 0; round < 25; round++) {
        std::vector<std::thread> ts;
        for (int i = 0; i < 8; i++)
            ts.emplace_back([] {
                ASSERT_NE(rt_thread_state(), nullptr);
                rt_set_conv_error(-1213);
            });
        for (auto &t : ts) t.join();
    }
    EXPECT_EQ(list_length(), before) << "200 ended threads left no block behind";
    /* A thread that releases its own block gets a new one on its next call,
    ** and only that one is released when it ends. */
    std::thread([] {
        rt_thread_block_t *b = rt_thread_state();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(rt_block_list_link(b, 0), 0);
        EXPECT_NE(rt_thread_state(), nullptr);
    }).join();
    EXPECT_EQ(list_length(), before);
}

TEST(RtThreadState, PartsAreSetUp)
{
    on_new_thread([] {
        rt_thread_block_t *b = rt_thread_state();
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->general, nullptr);
        EXPECT_EQ(b->general->catalog_fd, -1);
        EXPECT_EQ(b->general->last_word, -1);
        EXPECT_EQ(b->general->status, 0);
        EXPECT_EQ(b->general->back, b);

        rt_session_block_t *sb = b->session;
        ASSERT_NE(sb, nullptr);
        EXPECT_EQ(sb->words[0], 0);
        EXPECT_EQ(sb->words[1], -1);
        EXPECT_EQ(sb->words[2], -1);
        EXPECT_EQ(sb->host_word, -1);
        EXPECT_EQ(sb->word4, -1);
        EXPECT_EQ(sb->session_status, 0);
        EXPECT_EQ(sb->back, b);
        EXPECT_EQ(sb->class_table[0], 0x00);
        EXPECT_EQ(sb->class_table[1 + 'A'], 0x41);
        EXPECT_EQ(sb->class_table[1 + ' '], 0x88);
        EXPECT_EQ(sb->class_table[1 + 0xFF], 0x10);
        EXPECT_EQ(sb->class_table[257], 0x00);
        EXPECT_EQ(sb->lower_map[(uint8_t)'Q'], 'q');
        EXPECT_EQ(sb->upper_map[(uint8_t)'q'], 'Q');
        EXPECT_EQ(thr_state_for_context(b), sb) << "an existing session block is returned as is";

        rt_sql_state_t *st = b->sql_state;
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->stmt_w1, 1);
        EXPECT_EQ(st->coll_words[1], -1);
        EXPECT_EQ(st->coll_words[2], -1);
        EXPECT_EQ(st->stmt_w6[1], -1);
        EXPECT_EQ(st->back, b);
        ASSERT_NE(st->sqlca, nullptr);
        ASSERT_NE(st->sqlcode, nullptr);
        ASSERT_NE(st->sqlstate, nullptr);
        EXPECT_EQ(rt_sqlca(), st->sqlca);
        EXPECT_EQ(rt_sqlca()->sqlcode, 0);

        ASSERT_NE(b->locale_env, nullptr);
        EXPECT_EQ(b->locale_env->back, b);
        EXPECT_EQ(b->locale, nullptr);
        EXPECT_EQ(rt_general_block(), b->general);
        EXPECT_EQ(rt_session_block(), sb);
        EXPECT_EQ(rt_locale_env_record(), b->locale_env);
        EXPECT_EQ(rt_sql_state(), st);
        EXPECT_EQ(rt_sql_state_part(), st);
    });
}

TEST(RtThreadState, NoStateGivesMinus406AndTheStaticFallbacks)
{
    ASSERT_EQ(rt_library_init(), 0);
    on_new_thread([] {
        AllocFailure fail(0);
        EXPECT_EQ(rt_thread_state(), nullptr);
        EXPECT_EQ(rt_sql_state(), nullptr);
        EXPECT_EQ(rt_sqlca()->sqlcode, -406);
        EXPECT_EQ(*rt_sqlcode(), -406);
        EXPECT_STREQ(rt_sqlstate(), "S1001");
        EXPECT_EQ(rt_sqlca_ensure(), rt_sqlca());
        EXPECT_EQ(rt_get_conv_error(), -406);
        EXPECT_EQ(rt_set_conv_error(-1213), 0);
        EXPECT_EQ(rt_get_locale_error(), -406);
        EXPECT_EQ(rt_set_locale_error(-23101), -406);
        EXPECT_EQ(rt_general_status(), -406);
        EXPECT_EQ(rt_set_arith_mode(1), -406);
        EXPECT_EQ(rt_float_format(), -1);
        EXPECT_EQ(rt_long_identifiers(), 0);
        EXPECT_EQ(rt_session_status(), 0);
        EXPECT_EQ(rt_session_is_open_api(), 0);
        EXPECT_EQ(rt_session_set_open_api(1), 0);
        EXPECT_EQ(rt_session_word(), 0);
        int32_t record[185] = {740};
        EXPECT_EQ(rt_login_record_check(record), 0);
        rt_set_long_identifiers_api();
        rt_set_float_format_api(1);
        rt_session_word_set(3);
        EXPECT_EQ(rt_general_block_new(), nullptr);
    });
}

/* A part that cannot be made fails the state without endless recursion (the
** failure report reads the sqlca, which asks for the state again), and a
** later call on the same thread completes the block from where it stopped. */
TEST(RtThreadState, APartThatCannotBeMadeIsMadeLater)
{
    for (size_t size : {sizeof(rt_sql_state_t), sizeof(rt_sqlca_t), sizeof(rt_general_block_t),
                        sizeof(rt_session_block_t), sizeof(rt_locale_env_t)}) {
        on_new_thread([size] {
            rt_general_block_t *general = nullptr;
            {
                AllocFailure fail(size);
                EXPECT_EQ(rt_thread_state(), nullptr) << size;
                EXPECT_EQ(rt_sqlca()->sqlcode, -406) << size;
                EXPECT_STREQ(rt_sqlstate(), "S1001");
                int32_t created;
                void *block = nullptr;
                ASSERT_EQ(rt_tls_block_get(&created, RT_SLOT_BLOCK, &block), 0);
                general = static_cast<rt_thread_block_t *>(block)->general;
            }
            rt_thread_block_t *b = rt_thread_state();
            ASSERT_NE(b, nullptr) << size;
            if (general != nullptr) {
                EXPECT_EQ(b->general, general) << "kept, not made again";
            }
            ASSERT_NE(b->sql_state, nullptr);
            ASSERT_NE(b->sql_state->sqlca, nullptr);
            EXPECT_EQ(rt_sqlca(), b->sql_state->sqlca);
            EXPECT_EQ(b->complete, 1);
        });
    }
}

TEST(RtThreadState, SettingsFlagsOfANewSqlState)
{
    struct Case {
        std::map<std::string, const char *> env; /* null: unset */
        uint16_t want;
    };
    const uint16_t mask = RT_SF_AUTOFREE_ON | RT_SF_AUTOFREE_OFF | RT_SF_DEFERRED_PREPARE |
                          RT_SF_NO_PAD_VARCHAR | RT_SF_BLANK_NOT_NULL;
    const Case cases[] = {
        {{}, 0},
        {{{"QRV_AUTOFREE", "1"}}, RT_SF_AUTOFREE_ON},
        {{{"QRV_AUTOFREE", "0"}}, RT_SF_AUTOFREE_OFF},
        {{{"QRV_AUTOFREE", "2"}}, 0},
        {{{"QRV_AUTOFREE", "10"}}, 0},
        {{{"QRV_DEFERRED_PREPARE", "1"}}, RT_SF_DEFERRED_PREPARE},
        {{{"QRV_DEFERRED_PREPARE", "11"}}, 0},
        {{{"QRV_PAD_VARCHAR", "0"}}, RT_SF_NO_PAD_VARCHAR},
        {{{"QRV_PAD_VARCHAR", "00"}}, 0},
        {{{"BLANK_STRINGS_NOT_NULL", ""}}, RT_SF_BLANK_NOT_NULL},
        {{{"BLANK_STRINGS_NOT_NULL", "no"}}, RT_SF_BLANK_NOT_NULL},
        {{{"QRV_AUTOFREE", "1"}, {"QRV_DEFERRED_PREPARE", "1"}, {"QRV_PAD_VARCHAR", "0"}},
         RT_SF_AUTOFREE_ON | RT_SF_DEFERRED_PREPARE | RT_SF_NO_PAD_VARCHAR},
    };
    const char *names[] = {"QRV_AUTOFREE", "QRV_DEFERRED_PREPARE", "QRV_PAD_VARCHAR",
                           "BLANK_STRINGS_NOT_NULL"};
    for (const Case &c : cases) {
        for (const char *n : names) unsetenv(n);
        for (auto &[k, v] : c.env) setenv(k.c_str(), v, 1);
        uint16_t got = 0xFFFF;
        on_new_thread([&] {
            rt_sql_state_t *st = rt_sql_state();
            ASSERT_NE(st, nullptr);
            got = st->flags & mask;
            EXPECT_TRUE(st->flags & RT_SF_SQLCA_CLEARED);
        });
        EXPECT_EQ(got, c.want) << (c.env.empty() ? "none" : c.env.begin()->first + "=" + c.env.begin()->second);
    }
    for (const char *n : names) unsetenv(n);
}

TEST(RtThreadState, Accessors)
{
    on_new_thread([] {
        rt_thread_block_t *b = rt_thread_state();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(rt_get_conv_error(), 0);
        EXPECT_EQ(rt_set_conv_error(-1213), -1213);
        EXPECT_EQ(rt_get_conv_error_state(b), -1213);
        EXPECT_EQ(rt_set_locale_error_state(-23101, b), -23101);
        EXPECT_EQ(rt_get_locale_error(), -23101);
        EXPECT_EQ(rt_long_identifiers(), 0);
        rt_set_long_identifiers_api();
        EXPECT_EQ(rt_long_identifiers_state(b), 0x10);
        EXPECT_EQ(rt_float_format(), 0);
        rt_set_float_format_api(2);
        EXPECT_EQ(rt_float_format_state(b), 2);
        EXPECT_EQ(rt_set_float_format(1, b), 1);
        EXPECT_EQ(rt_set_arith_mode(5), 0);
        EXPECT_EQ(rt_set_arith_mode_state(0, b), 5) << "returns the previous mode";
        EXPECT_EQ(rt_general_status(), 0);
        EXPECT_EQ(rt_session_is_open_api(), 0);
        EXPECT_EQ(rt_session_set_open_api(1), 1);
        EXPECT_EQ(rt_session_is_open(b), 1);
        EXPECT_EQ(rt_session_word(), -1);
        rt_session_word_set(77);
        EXPECT_EQ(rt_session_word(), 77);
        EXPECT_EQ(rt_session_status(), 0);
        b->session->session_status = 3;
        EXPECT_EQ(rt_session_status_state(b), 3);
        rt_set_db_mode_global(0x12345);
        EXPECT_EQ(rt_db_mode_mark, 0x2345);
        rt_set_db_mode_global(0xFFFF);
        EXPECT_EQ(rt_db_mode_mark, -1);
        rt_set_db_mode_global(0);
        int32_t rec[2] = {1, -9};
        EXPECT_EQ(rt_record_second_word(rec), -9);
        rt_free_if(nullptr);
        rt_free_if(malloc(8));
        rt_general_block_t *gb = rt_general_block_new();
        ASSERT_NE(gb, nullptr);
        EXPECT_EQ(gb->catalog_fd, -1);
        EXPECT_EQ(gb->last_word, -1);
        free(gb);
        EXPECT_EQ(rt_init_hook(), 0);
    });
}

TEST(RtThreadState, LoginRecordCheck)
{
    on_new_thread([] {
        int32_t good[185] = {740}, bad[185] = {741};
        EXPECT_EQ(rt_login_record_check(good), 1);
        EXPECT_EQ(rt_login_record_check(bad), 87);
        rt_sql_state()->conn_request = 1;
        EXPECT_EQ(rt_login_record_check(bad), 1) << "while the runtime runs its own request";
        rt_sql_state()->conn_request = 0;
    });
}

/* Releasing blocks: one not in the list is released and reported; the
** release of every block leaves an empty list and a new block is made on
** the next call. Leaks would fail the sanitizer. */
TEST(RtThreadState, ReleasingBlocks)
{
    auto *loose = static_cast<rt_thread_block_t *>(calloc(1, sizeof(rt_thread_block_t)));
    loose->general = rt_general_block_new();
    loose->general->text_cache = static_cast<char *>(malloc(160));
    loose->locale_env = static_cast<rt_locale_env_t *>(calloc(1, sizeof(rt_locale_env_t)));
    loose->locale_env->values[0] = strdup("en_us.8859-1");
    loose->locale_env->values[14] = strdup("%Y");
    loose->spare = malloc(4);
    EXPECT_EQ(rt_block_list_link(loose, 0), -1);
    rt_locale_env_free(nullptr);

    rt_thread_block_t *mine = rt_thread_state();
    ASSERT_NE(mine, nullptr);
    mine->sql_state->buf1 = malloc(10);
    free(mine->sql_state->diag_area);
    mine->sql_state->diag_area = malloc(10);
    mine->session->nls_buffer = malloc(10);
    rt_thread_blocks_free_all();
    EXPECT_EQ(rt_block_list, nullptr);
    int32_t created = 0;
    void *part = nullptr;
    ASSERT_EQ(rt_tls_block_get(&created, RT_SLOT_SQL_STATE, &part), 0);
    EXPECT_EQ(created, 1) << "a fresh block and part";
    EXPECT_NE(rt_thread_state(), nullptr);
    EXPECT_EQ(list_length(), 1u);
}

/* The library can be ended and started again; blocks stay with their
** threads because the slot is kept. */
TEST(RtThreadState, TermAndInitAgain)
{
    rt_thread_block_t *b = rt_thread_state();
    ASSERT_NE(b, nullptr);
    ASSERT_NE(rt_settings_mutex, nullptr);
    EXPECT_EQ(rt_library_term(), 0);
    EXPECT_EQ(rt_library_initialised(), 0);
    EXPECT_EQ(rt_settings_mutex, nullptr);
    EXPECT_EQ(rt_library_term(), 0);
    EXPECT_EQ(rt_thread_state(), b);
    EXPECT_EQ(rt_library_initialised(), 1);
    EXPECT_NE(rt_locale_cache_mutex, nullptr);
    EXPECT_EQ(rt_mutex_lock(rt_locale_cache_mutex), 0);
    EXPECT_EQ(rt_mutex_unlock(rt_locale_cache_mutex), 0);
}

/* The block rt_thread_state answers with is the thread's slot value after
** each way the slot or the block can change: the answer is noted per thread
** and must follow every such change. Each case runs on a thread of its own
** and checks, after its change, that the answer is complete, listed, the
** slot's own, given again on the next call, and that the call leaves the
** last error as the slot's read does. */
TEST(RtThreadState, TheAnswerFollowsTheSlot)
{
    auto slot_value = [] {
        int32_t created = 0;
        void *block = nullptr;
        EXPECT_EQ(rt_tls_block_get(&created, RT_SLOT_BLOCK, &block), 0);
        return static_cast<rt_thread_block_t *>(block);
    };
    struct Case {
        const char *name;
        std::function<void(rt_thread_block_t *)> change;
    };
    const Case cases[] = {
        {"nothing", [](rt_thread_block_t *) {}},
        {"own block unlinked and released", [](rt_thread_block_t *b) { EXPECT_EQ(rt_block_list_link(b, 0), 0); }},
        {"own block released", [](rt_thread_block_t *b) {
             rt_block_list_link(b, 2);
         }},
        {"every block released", [](rt_thread_block_t *) { rt_thread_blocks_free_all(); }},
        {"the sqlca gone, as a failed set-up leaves it", [](rt_thread_block_t *b) {
             rt_sql_state_t *st = b->sql_state;
             free(st->sqlca);
             free(st->sqlcode);
             free(st->sqlstate);
             st->sqlca = nullptr;
             st->sqlcode = nullptr;
             st->sqlstate = nullptr;
         }},
        {"the locale record gone", [](rt_thread_block_t *b) {
             rt_locale_env_free(b->locale_env);
             b->locale_env = nullptr;
         }},
        {"library ended", [](rt_thread_block_t *) { EXPECT_EQ(rt_library_term(), 0); }},
        {"another thread's block released", [](rt_thread_block_t *) {
             rt_thread_block_t *other = nullptr;
             std::latch made(1), released(1);
             std::thread t([&] {
                 other = rt_thread_state();
                 made.count_down();
                 released.wait();
             });
             made.wait();
             /* the other thread's block: its slot keeps it, this thread's
             ** answer is untouched */
             EXPECT_EQ(rt_block_list_link(other, 0), 0);
             released.count_down();
             t.join();
         }},
    };
    for (const Case &c : cases) {
        on_new_thread([&] {
            rt_thread_block_t *before = rt_thread_state();
            ASSERT_NE(before, nullptr) << c.name;
            EXPECT_EQ(rt_thread_state(), before) << c.name;
            c.change(before);
            SetLastError(ERROR_INVALID_PARAMETER);
            rt_thread_block_t *b = rt_thread_state();
            ASSERT_NE(b, nullptr) << c.name;
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS) << c.name;
            EXPECT_EQ(b, slot_value()) << c.name;
            EXPECT_TRUE(listed(b)) << c.name;
            EXPECT_EQ(b->complete, 1) << c.name;
            ASSERT_NE(b->sql_state, nullptr) << c.name;
            EXPECT_NE(b->sql_state->sqlca, nullptr) << c.name;
            EXPECT_NE(b->general, nullptr) << c.name;
            EXPECT_NE(b->session, nullptr) << c.name;
            EXPECT_NE(b->locale_env, nullptr) << c.name;
            EXPECT_EQ(rt_library_initialised(), 1) << c.name;
            SetLastError(ERROR_INVALID_PARAMETER);
            EXPECT_EQ(rt_thread_state(), b) << c.name;
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS) << c.name;
            EXPECT_EQ(rt_sqlca(), b->sql_state->sqlca) << c.name;
        });
    }
}

/* ---- scenarios that need a process of their own ---- */

std::string self_exe() { return "/proc/self/exe"; }

trvtest::ChildResult run_scenario(const std::string &name,
                                  std::map<std::string, std::string> env)
{
    env["TRV_RT_SCENARIO"] = name;
    return trvtest::run_program({self_exe(), "--gtest_filter=RtChild.DISABLED_Scenario", "--gtest_also_run_disabled_tests"}, env);
}

std::string pid_of(const trvtest::ChildResult &r)
{
    size_t at = r.out.find("PID=");
    if (at == std::string::npos) return "";
    return r.out.substr(at + 4, r.out.find('\n', at) - at - 4);
}

/* The child side: runs the scenario named in TRV_RT_SCENARIO. */
TEST(RtChild, DISABLED_Scenario)
{
    const char *name = getenv("TRV_RT_SCENARIO");
    if (name == nullptr) GTEST_SKIP() << "run by the other tests in a process of its own";
    printf("PID=%lu\n", (unsigned long)GetCurrentProcessId());
    fflush(stdout);
    std::string s = name;
    if (s == "concurrent") {
        /* Many threads make the first runtime calls of the process at once. */
        constexpr int N = 16;
        std::latch go(N), held(N);
        std::vector<rt_thread_block_t *> blocks(N);
        std::vector<int32_t> inits(N, -7);
        std::vector<std::thread> ts;
        for (int i = 0; i < N; i++)
            ts.emplace_back([&, i] {
                go.arrive_and_wait();
                if (i % 2)
                    inits[i] = rt_library_init();
                else
                    inits[i] = 0;
                blocks[i] = rt_thread_state();
                /* every block alive at once: a thread that ended would free
                ** its block, and a later one could be given the same address */
                held.arrive_and_wait();
            });
        for (auto &t : ts) t.join();
        for (int i = 0; i < N; i++) {
            EXPECT_EQ(inits[i], 0);
            EXPECT_NE(blocks[i], nullptr);
        }
        EXPECT_EQ(std::set<rt_thread_block_t *>(blocks.begin(), blocks.end()).size(), (size_t)N);
        EXPECT_NE(rt_conn_list_mutex, nullptr);
        EXPECT_NE(rt_locale_cache_mutex, nullptr);
        /* A second initialisation does not read LOCK_DEBUG again. */
        std::string other = std::string(getenv("TRV_RT_DIR")) + "/other";
        setenv("LOCK_DEBUG", ("1;" + other).c_str(), 1);
        EXPECT_EQ(rt_library_init(), 0);
        EXPECT_FALSE(trvtest::file_exists(other + std::to_string(GetCurrentProcessId())));
    } else if (s == "mutexes") {
        EXPECT_NE(rt_thread_state(), nullptr);
        EXPECT_EQ(rt_mutex_lock(rt_settings_mutex), 0);
        EXPECT_EQ(rt_mutex_lock(rt_settings_mutex), 0);
        EXPECT_EQ(rt_mutex_unlock(rt_settings_mutex), 0);
        EXPECT_EQ(rt_mutex_unlock(rt_settings_mutex), 0);
        EXPECT_EQ(asf_mutex_lock(rt_conn_list_mutex), 0);
        EXPECT_EQ(asf_mutex_unlock(rt_conn_list_mutex), 0);
        EXPECT_EQ(rt_library_term(), 0);
    }
}

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

/* Ids of the trace lines with the given letter, in file order. */
std::vector<long> ids_of(const std::string &trace, char letter)
{
    std::vector<long> ids;
    for (size_t at = trace.find("\n["); at != std::string::npos; at = trace.find("\n[", at + 1)) {
        long id;
        int count;
        unsigned obj;
        char op;
        if (sscanf(trace.c_str() + at, "\n[%ld %d %x %c", &id, &count, &obj, &op) == 4 && op == letter)
            ids.push_back(id);
    }
    return ids;
}

TEST(RtLockDebug, Forms)
{
    TempDir dir;
    struct Case {
        std::string value; /* "%s" is the prefix */
        bool file;
        int dumps;         /* table dumps written */
    };
    const std::string p = dir.file("lk");
    const Case cases[] = {
        {"2;" + p, true, 11 + 11 + 1}, /* after each create and close, and the final one */
        {p, true, 1},                  /* level 1: only the final dump */
        {"3;" + p, true, 1},           /* other levels act as 1 */
        {"4;" + p, true, 11 + 16 + 11 + 1}, /* and after each of the 16 locks and unlocks */
        {"0;" + p, false, 0},
        {"x;" + p, false, 0},
        {std::string(260, '0') + "2;" + p, false, 0}, /* 256 characters or more: off */
    };
    for (const Case &c : cases) {
        trvtest::remove_tree(dir.path());
        mkdir(dir.path().c_str(), 0700);
        trvtest::ChildResult r = run_scenario("mutexes", {{"LOCK_DEBUG", c.value}});
        ASSERT_EQ(r.status, 0) << c.value << "\n" << r.out << r.err;
        std::string pid = pid_of(r);
        ASSERT_FALSE(pid.empty());
        std::string file = p + pid;
        EXPECT_EQ(trvtest::file_exists(file), c.file) << c.value;
        if (!c.file) continue;
        std::string trace = trvtest::read_file(file);
        /* Ids 1 to 11 in creation order; closed in that order except that
        ** the locale cache mutex (11) goes before the locale init mutex (10). */
        EXPECT_EQ(ids_of(trace, 'C'), (std::vector<long>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        EXPECT_EQ(ids_of(trace, 'D'), (std::vector<long>{1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 10}));
        /* The thread state readies the client locale under the locale init
        ** mutex (10), which the SQL state made during the set-up takes again
        ** (finding the set-up under way); the first settings lookup builds
        ** the settings store under the settings mutex (6, taken again by the
        ** nested lookups); then the scenario's own locks. */
        EXPECT_EQ(ids_of(trace, 'L'), (std::vector<long>{10, 6, 6, 6, 10, 6, 6, 1}));
        EXPECT_EQ(ids_of(trace, 'U'), (std::vector<long>{6, 6, 10, 6, 10, 6, 6, 1}));
        EXPECT_EQ(count_of(trace, "<---ID--LCount--LObj----->"), c.dumps) << c.value;
        EXPECT_NE(trace.find("\n[    6     2   "), std::string::npos) << "second lock counts 2";
        std::string tail = "\n<---Total Act objs    0-->\n\n";
        ASSERT_GE(trace.size(), tail.size());
        EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail);
        if (c.value[0] == '2') {
            EXPECT_NE(trace.find("\n<---Total Act objs   11-->\n"), std::string::npos);
        }
    }
}

TEST(RtLockDebug, ConcurrentFirstCallsInitialiseOnce)
{
    TempDir dir;
    const std::string p = dir.file("lk");
    trvtest::ChildResult r =
        run_scenario("concurrent", {{"LOCK_DEBUG", p}, {"TRV_RT_DIR", dir.path()}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string trace = trvtest::read_file(p + pid_of(r));
    EXPECT_EQ(ids_of(trace, 'C'), (std::vector<long>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}))
        << "the eleven mutexes made once";
}

} // namespace
