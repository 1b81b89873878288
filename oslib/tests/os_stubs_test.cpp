/* Tests of the OS layer's constant stubs (file-open services, the client
** user record, the process services): their answers as one table, that the
** ones which do nothing write nothing, and the two with process-wide state
** called from eight threads at once. */
#include "oslib/nt_api.h"
#include "oslib/nt_uid.h"
#include "oslib/os_file.h"
#include "testsupport/trv_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

struct StubCase {
    const char *name;
    std::function<long()> call;
    long want;
};

TEST(ConstantStubs, AnswersAsOneTable)
{
    int dummy = 0;
    const StubCase cases[] = {
        {"os_mode_0660_a", [] { return (long)os_mode_0660_a(); }, 432},
        {"os_mode_0660_b", [] { return (long)os_mode_0660_b(); }, 432},
        {"os_mode_0660_c", [] { return (long)os_mode_0660_c(); }, 432},
        {"os_id_max", [] { return (long)os_id_max(); }, 65535},
        {"os_stub_zero", [] { return (long)os_stub_zero(); }, 0},
        {"os_stub_one", [] { return (long)os_stub_one(); }, 1},
        {"os_undefined_a", [] { return (long)strcmp(os_undefined_a(), "undefined"); }, 0},
        {"os_undefined_b", [] { return (long)strcmp(os_undefined_b(), "undefined"); }, 0},
        {"nt_getuid_static", [] { return (long)nt_getuid_static(); }, 1234},
        {"nt_chown_static", [] { return (long)nt_chown_static("/no/such/file", 5, 6); }, 0},
        {"nt_stub4_static", [&] { return (long)nt_stub4_static(&dummy, nullptr, &dummy, nullptr); }, 0},
        {"nt_stub0_static", [] { return (long)nt_stub0_static(); }, 0},
        {"os_api_stub_a", [] { return (long)os_api_stub_a(); }, 0},
        {"os_api_stub_b", [] { return (long)os_api_stub_b(); }, 0},
    };
    for (const StubCase &c : cases) EXPECT_EQ(c.call(), c.want) << c.name;
    /* The client's getuid agrees with its user record. */
    ASSERT_NE(nt_getpwuid_static(nt_getuid_static()), nullptr);
    EXPECT_EQ(nt_getpwuid_static(nt_getuid_static())->pw_uid, nt_getuid_static());
    EXPECT_EQ(dummy, 0);
}

TEST(ConstantStubs, TheOnesThatDoNothingWriteNothing)
{
    auto r = trvtest::run_in_child([] {
        os_stub_void();
        nt_noop_static_a();
        nt_noop_static_b();
        fflush(nullptr);
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(ConstantStubs, ZeroRecordAndKeptText)
{
    os_zero_record_t *rec = os_zero_record();
    ASSERT_NE(rec, nullptr);
    for (int32_t &w : rec->word) w = 77;
    EXPECT_EQ(os_zero_record(), rec) << "one process-wide record";
    for (int32_t w : rec->word) EXPECT_EQ(w, 0);

    /* The pointer itself is kept, not a copy of the text. */
    static char text[] = "kept";
    os_text_store(text);
    EXPECT_EQ(os_text_fetch(), text);
    os_text_store(nullptr);
    EXPECT_EQ(os_text_fetch(), nullptr);
}

/* Eight threads start together (a latch) and each stores and fetches many
** times; under ThreadSanitizer a plain store would be reported. Every
** fetched pointer must be one of the eight texts. */
TEST(ConstantStubs, EightThreadsAtOnce)
{
    constexpr int kThreads = 8, kRounds = 2000;
    static const char *const texts[kThreads] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"};
    std::latch start(kThreads);
    std::atomic<int> bad{0};
    os_zero_record_t *first = os_zero_record();
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; t++) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; i++) {
                os_zero_record_t *rec = os_zero_record();
                if (rec != first) bad++;
                for (int32_t &w : rec->word)
                    if (__atomic_load_n(&w, __ATOMIC_RELAXED) != 0) bad++;
                os_text_store(texts[t]);
                const char *got = os_text_fetch();
                bool known = false;
                for (const char *k : texts) known = known || got == k;
                if (!known) bad++;
            }
        });
    }
    for (std::thread &th : pool) th.join();
    EXPECT_EQ(bad.load(), 0);
    os_text_store(nullptr);
}

} // namespace
