/*
** Tests of the runtime's file and text utilities on real files in a
** temporary directory and in child processes: paths and lists with the
** error cell, the hash table, temporary names taken by several processes at
** once, the statement-text buffer, sorting and de-duplication, and the
** wrappers that convert names and text between a UTF-8 client and a
** Windows-1252 operating system.
*/
#include "sqlclient/core/rt_files.h"

#include "oslib/os_const.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/trv_cat.h"
#include "testsupport/trv_test.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Owns the malloc'ed result: copies it and frees it. Null becomes the text "(null)", so the tables
// below can compare failures and successes as plain strings.
std::string take(char *p)
{
    std::string s = p != nullptr ? p : "(null)";
    free(p);
    return s;
}

// Runs the body in a new process, so the locale state it builds stays out of the other tests. The
// five locale variables are removed first and only then are the caller's set, so a value inherited
// from the shell cannot leak in. Failed checks cross the process border as status 1, with their
// text in r.out and r.err.
void in_child(const std::map<std::string, std::string> &env, const std::function<void()> &body)
{
    trvtest::ChildResult r = trvtest::run_in_new_process([&] {
        for (const char *v : {"CLIENT_LOCALE", "DB_LOCALE", "DBNLS", "LC_CTYPE", "LC_COLLATE"}) unsetenv(v);
        for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        body();
        // A failed ASSERT in the body only returns from the body, so the result is taken from
        // HasFailure() and not from how the body ended.
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

/* Client text in UTF-8, operating-system text in Windows-1252: the two
** converters put into the thread's ready locale state. */
void utf8_client_on_1252_system()
{
    // The locale state must be ready before the converters are stored in it. A failed ASSERT here
    // leaves this helper only; the caller's body goes on, but the failure still reaches the
    // child's exit status.
    ASSERT_EQ(rt_client_locale_check(), 0);
    rt_locale_state_t *st = rt_thread_locale_state();
    CvoConverter *to = nullptr, *from = nullptr;
    // The target code set comes before the source: client_to_sys turns UTF-8 into 1252,
    // sys_to_client the reverse. Success is 1 here, not 0.
    ASSERT_EQ(rt_cv_load(&to, "en_US.1252", "en_US.utf8"), 1);
    ASSERT_EQ(rt_cv_load(&from, "en_US.utf8", "en_US.1252"), 1);
    st->client_to_sys = to;
    st->sys_to_client = from;
}

// The five digits rt_temp_name puts in place of XXXXX: process id 1234567 gives "34567" and 42
// gives "00042".
std::string pid5(pid_t pid)
{
    char b[8];
    snprintf(b, sizeof b, "%05u", (unsigned)pid % 100000u);
    return b;
}

} // namespace

/* ---- paths and lists ---- */

TEST(RtFiles, PathOperations)
{
    // Calls are kept as lambdas so that each runs just before its own error cell is read; called
    // in the table itself, they would overwrite one another's cell. Note the two joins:
    // rt_path_join3 adds no separator without a directory ("x.dat"), while rt_path_join does
    // ("\x").
    struct Case {
        std::function<char *()> call;
        std::string want;
        int32_t cell;
    } cases[] = {
        {[] { return rt_path_join3("c:\\tmp", "x", ".dat"); }, "c:\\tmp\\x.dat", 0},
        {[] { return rt_path_join3(nullptr, "x", ".dat"); }, "x.dat", 0},
        {[] { return rt_path_join3("", "", nullptr); }, "(null)", RT_UE_NOTHING},
        {[] { return rt_path_join3(nullptr, nullptr, nullptr); }, "(null)", RT_UE_NOTHING},
        {[] { return rt_path_join(nullptr, "x"); }, "\\x", 0},
        {[] { return rt_path_join("d", "x"); }, "d\\x", 0},
        {[] { return rt_join_colon("host", "svc"); }, "host:svc", 0},
        {[] { return rt_join_colon(nullptr, "svc"); }, "(null)", RT_UE_NULL},
        {[] { return rt_join_colon("host", ""); }, "(null)", RT_UE_EMPTY},
        {[] { return rt_path_dir("c:\\dir\\f.txt"); }, "c:\\dir", 0},
        {[] { return rt_path_dir("\\f"); }, "\\", 0},
        {[] { return rt_path_dir("/tmp/a/f"); }, "/tmp/a", 0},
        {[] { return rt_path_dir("f"); }, "(null)", RT_UE_EMPTYRES},
        {[] { return rt_path_dir(nullptr); }, "(null)", RT_UE_NULL},
        {[] { return rt_path_dir(""); }, "(null)", RT_UE_EMPTY},
        {[] { return rt_path_base("c:\\dir\\f.txt", ".txt"); }, "f", 0},
        {[] { return rt_path_base("c:\\dir\\f.txt", nullptr); }, "f.txt", 0},
        {[] { return rt_path_base("c:\\dir\\f.txt", ".dat"); }, "f.txt", 0},
        {[] { return rt_path_base("c:\\dir\\", nullptr); }, "(null)", RT_UE_EMPTYRES},
        {[] { return rt_path_base("c:\\dir\\.txt", ".txt"); }, "(null)", RT_UE_EMPTYRES},
        {[] { return rt_path_base(nullptr, ".txt"); }, "(null)", RT_UE_NULL},
    };
    int i = 0;
    for (auto &c : cases) {
        // A value no case expects, so a successful call must itself write 0 to pass; a cell left
        // over from the case before would not show that.
        rt_util_error = 12345;
        EXPECT_EQ(take(c.call()), c.want) << "case " << i;
        EXPECT_EQ(rt_util_error, c.cell) << "case " << i;
        i++;
    }
}

TEST(RtFiles, ListElements)
{
    // The cursor moves along "a;;b" and the literal stays unchanged. The gap between the two
    // separators is an element of its own, returned as an allocated "" with the cell at 0.
    const char *list = "a;;b";
    const char *cursor = list;
    EXPECT_EQ(take(rt_list_next(&cursor)), "a");
    EXPECT_EQ(take(rt_list_next(&cursor)), "");
    EXPECT_EQ(rt_util_error, 0);
    EXPECT_EQ(take(rt_list_next(&cursor)), "b");
    // The end of the list is null with RT_UE_EMPTY, which a caller can tell from an empty element
    // ("" and 0) and from a null list (RT_UE_NULL).
    EXPECT_EQ(rt_list_next(&cursor), nullptr);
    EXPECT_EQ(rt_util_error, RT_UE_EMPTY);
    EXPECT_EQ(rt_list_next(nullptr), nullptr);
    EXPECT_EQ(rt_util_error, RT_UE_NULL);
    const char *none = nullptr;
    EXPECT_EQ(rt_list_next(&none), nullptr);
    EXPECT_EQ(rt_util_error, RT_UE_NULL);
}

/* In a child: the wrappers read the thread's locale state. */
TEST(RtFiles, RemoveAndRename)
{
    trvtest::TempDir dir;
    in_child({}, [&] {
        std::string a = dir.file("a"), b = dir.file("b");
        trvtest::write_file(a, "x");
        EXPECT_EQ(rt_file_rename(a.c_str(), b.c_str()), 0);
        EXPECT_EQ(rt_util_error, 0);
        EXPECT_TRUE(trvtest::file_exists(b));
        EXPECT_EQ(rt_file_readable(b.c_str()), 1);
        EXPECT_EQ(rt_file_readable(a.c_str()), 0);
        // The first rename moved the file away, so the same call now fails and the cell holds the
        // system's error number instead of one of the RT_UE_ values.
        EXPECT_EQ(rt_file_rename(a.c_str(), b.c_str()), -1);
        EXPECT_EQ(rt_util_error, OS_ENOENT);
        EXPECT_EQ(rt_file_remove(b.c_str()), 0);
        EXPECT_EQ(rt_util_error, 0);
        EXPECT_EQ(rt_file_remove(b.c_str()), -1);
        EXPECT_EQ(rt_util_error, OS_ENOENT);
        EXPECT_EQ(rt_file_remove(nullptr), -1);
        EXPECT_EQ(rt_util_error, RT_UE_NULL);
        EXPECT_EQ(rt_file_remove(""), -1);
        EXPECT_EQ(rt_util_error, RT_UE_EMPTY);
        EXPECT_EQ(rt_file_rename("x", nullptr), -1);
        EXPECT_EQ(rt_util_error, RT_UE_NULL);
        /* the system's separator is taken too */
        std::string c = dir.path() + "\\c";
        // Created under the name with '/', removed under the name with '\': both must reach the
        // same file.
        trvtest::write_file(dir.file("c"), "x");
        EXPECT_EQ(rt_file_remove(c.c_str()), 0);
        EXPECT_FALSE(trvtest::file_exists(dir.file("c")));
    });
}

/* ---- the hash table ---- */

TEST(RtHash, StringBuckets)
{
    // For one letter the bucket is its code modulo the count: 'a' is 97 and 97 mod 13 is 6. A null
    // key counts as the empty one and lands in bucket 0.
    struct Case {
        const char *key;
        int32_t buckets, want;
    } cases[] = {{"a", 13, 6}, {"abcd", 13, 3}, {"customer", 13, 11}, {"abcd", 65536, 3812},
                 {"customer", 65536, 674}, {"", 7, 0}, {nullptr, 7, 0}};
    for (const auto &c : cases) EXPECT_EQ(rt_hash_string(c.key, c.buckets), c.want) << (c.key ? c.key : "null");
}

TEST(RtHash, ManyKeysFewBucketsDuplicatesNewestFirst)
{
    // rt_hash_add receives nothing but the item's address, so the table has to find the key inside
    // the item. Keep key as the first member.
    struct Item {
        const char *key;
        int id;
    };
    EXPECT_EQ(rt_hash_new(0), nullptr);
    EXPECT_EQ(rt_hash_new(-3), nullptr);
    // With 500 keys in 3 buckets at least one bucket holds 167 or more, so finding each key
    // depends on walking the chain and comparing keys, not on the bucket alone.
    rt_hash_t *t = rt_hash_new(3);
    ASSERT_NE(t, nullptr);
    std::vector<std::string> keys;
    for (int i = 0; i < 500; i++) keys.push_back("key" + std::to_string(i));
    std::vector<Item> items;
    items.reserve(keys.size() + 2);
    // Only pointers to the key texts are kept. All strings are in place before the first c_str()
    // is taken, since growing the keys vector later could move them and leave the items pointing
    // at freed memory.
    for (size_t i = 0; i < keys.size(); i++) items.push_back({keys[i].c_str(), (int)i});
    for (auto &it : items) ASSERT_EQ(rt_hash_add(t, &it), 1);
    for (size_t i = 0; i < keys.size(); i++) {
        auto *found = static_cast<Item *>(rt_hash_find(t, keys[i].c_str()));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->id, (int)i);
    }
    // The same key with another id shows which entry answers: find gives 1007, the first remove
    // takes out 1007 only, item 7 then shows again, and after the second remove the key is gone.
    Item dup{"key7", 1007};
    ASSERT_EQ(rt_hash_add(t, &dup), 1);
    EXPECT_EQ(static_cast<Item *>(rt_hash_find(t, "key7"))->id, 1007);
    EXPECT_EQ(static_cast<Item *>(rt_hash_remove(t, "key7"))->id, 1007);
    EXPECT_EQ(static_cast<Item *>(rt_hash_find(t, "key7"))->id, 7);
    EXPECT_EQ(static_cast<Item *>(rt_hash_remove(t, "key7"))->id, 7);
    EXPECT_EQ(rt_hash_find(t, "key7"), nullptr);
    EXPECT_EQ(rt_hash_remove(t, "key7"), nullptr);
    EXPECT_EQ(rt_hash_find(t, "nope"), nullptr);
    EXPECT_EQ(static_cast<Item *>(rt_hash_find(t, "key499"))->id, 499);
    EXPECT_EQ(rt_hash_find(nullptr, "a"), nullptr);
    EXPECT_EQ(rt_hash_add(nullptr, &dup), 0);
    // The items belong to the vector and the stack, so the table may free its own nodes but never
    // what they point to.
    rt_hash_free(t);
    rt_hash_free(nullptr);
}

/* ---- temporary names ---- */

/* A fresh process: aaa then aab with the last five digits of its id; each
** name is a created, owner-only file; a taken name or a planted link is
** passed over. */
TEST(RtTempName, NamesAreCreatedFilesInOrder)
{
    trvtest::TempDir dir;
    in_child({}, [&] {
        // Taken inside the child, because the name carries the id of the process that calls
        // rt_temp_name.
        std::string p = pid5(getpid());
        // NNN becomes the counter letters and XXXXX the id digits; the text around them stays. The
        // name is written into the caller's buffer at equal length, so the string's size remains
        // right, and the same pointer is returned.
        std::string t1 = dir.file("tNNNXXXXX.tmp");
        ASSERT_EQ(rt_temp_name(t1.data()), t1.data());
        EXPECT_EQ(t1, dir.file("taaa" + p + ".tmp"));
        struct stat st;
        ASSERT_EQ(stat(t1.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::string t2 = dir.file("tNNNXXXXX.tmp");
        ASSERT_NE(rt_temp_name(t2.data()), nullptr);
        EXPECT_EQ(t2, dir.file("taab" + p + ".tmp"));
        /* taken by someone else, and a planted link */
        trvtest::write_file(dir.file("taac" + p), "other");
        // The link's target does not exist, so opening through the link would create it. With taac
        // taken and taad a link, the next name handed out must be taae.
        ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("taad" + p).c_str()), 0);
        std::string t3 = dir.file("tNNNXXXXX");
        ASSERT_NE(rt_temp_name(t3.data()), nullptr);
        EXPECT_EQ(t3, dir.file("taae" + p));
        EXPECT_EQ(trvtest::read_file(dir.file("taac" + p)), "other");
        EXPECT_FALSE(trvtest::file_exists(dir.file("target"))) << "the link was not followed";
        EXPECT_EQ(rt_temp_name(nullptr), nullptr);
        EXPECT_EQ(rt_util_error, RT_UE_NULL);
        // Four X instead of five: without the full NNNXXXXX there is nothing to replace, and the
        // call fails before any file is made.
        char no_slot[] = "tmpNNNXXXX";
        EXPECT_EQ(rt_temp_name(no_slot), nullptr);
        EXPECT_EQ(rt_util_error, RT_UE_NOTHING);
        // A missing directory is a different failure from a taken name: trying further letters
        // could not help, and the cell reports the cause.
        std::string missing = dir.file("no/such/tNNNXXXXX");
        EXPECT_EQ(rt_temp_name(missing.data()), nullptr);
        EXPECT_EQ(rt_util_error, OS_ENOENT);
    });
}

/* Every value follows its predecessor: the last letter steps, 'z' wraps
** with a carry, three z letters give "aaa"; 17576 steps come back. */
TEST(RtTempName, CounterWraps)
{
    in_child({}, [] {
        // Three letters without a terminator, hence the explicit length wherever a string is made
        // from it.
        char c[3];
        rt_temp_counter_next(c);
        std::string first(c, 3), prev = first;
        bool wrapped = false;
        // There are 26 * 26 * 26 = 17576 values. These 17575 steps visit all the others, and the
        // one after the loop must return to the first.
        for (int i = 1; i < 17576; i++) {
            rt_temp_counter_next(c);
            std::string want = prev;
            // Computes the expected successor independently: a 'z' becomes 'a' and carries to the
            // letter on its left, any other letter steps and ends the carry. So "azz" gives "baa",
            // and "zzz" gives "aaa".
            for (int k = 2; k >= 0; k--) {
                if (want[k] != 'z') {
                    want[k]++;
                    break;
                }
                want[k] = 'a';
            }
            ASSERT_EQ(std::string(c, 3), want) << "after " << prev;
            if (prev == "zzz") wrapped = true;
            prev = want;
        }
        // Starting from "aaa" the loop ends on "zzz" without stepping past it, so the wrap is then
        // seen only in the extra step below.
        EXPECT_TRUE(wrapped || first == "aaa");
        rt_temp_counter_next(c);
        EXPECT_EQ(std::string(c, 3), first);
    });
}

/* Four processes and two threads each take names in one directory at
** once: no name is given twice and each is a file. */
TEST(RtTempName, SeveralProcessesNeverShareAName)
{
    trvtest::TempDir dir;
    constexpr int kProcs = 4, kNames = 100;
    int fds[kProcs][2];
    pid_t pids[kProcs];
    for (int i = 0; i < kProcs; i++) {
        ASSERT_EQ(pipe(fds[i]), 0);
        pids[i] = fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0) {
            // The child leaves through _exit on each path, which skips destructors and the test
            // framework's own exit work; those belong to the parent. Status 2 means no name was
            // given, 3 a short write.
            close(fds[i][0]);
            std::string out;
            for (int k = 0; k < kNames; k++) {
                std::string t = dir.file("sNNNXXXXX");
                if (rt_temp_name(t.data()) == nullptr) _exit(2);
                out += t + "\n";
            }
            if (write(fds[i][1], out.data(), out.size()) != (ssize_t)out.size()) _exit(3);
            _exit(0);
        }
        // The parent's copy of the write end must go, or its read loop would never see the end of
        // the data. Closing it before the next fork also keeps later children from inheriting it.
        close(fds[i][1]);
    }
    std::set<std::string> names;
    // Each pipe is drained to its end before waitpid: a child blocked on a full pipe could not
    // exit, and both sides would wait for ever.
    for (int i = 0; i < kProcs; i++) {
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[i][0], buf, sizeof buf)) > 0) got.append(buf, (size_t)n);
        close(fds[i][0]);
        int status = 0;
        ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        size_t at = 0;
        while (at < got.size()) {
            size_t nl = got.find('\n', at);
            std::string name = got.substr(at, nl - at);
            // insert() reports false in second when the name is already in the set, which is how a
            // name given to two processes, or twice to one, shows up.
            EXPECT_TRUE(names.insert(name).second) << "given twice: " << name;
            EXPECT_TRUE(trvtest::file_exists(name)) << name;
            at = nl + 1;
        }
    }
    EXPECT_EQ(names.size(), (size_t)(kProcs * kNames));
}

/* Threads of one process share the counter: each takes its own letters. */
TEST(RtTempName, ThreadsNeverShareAName)
{
    trvtest::TempDir dir;
    in_child({}, [&] {
        constexpr int kThreads = 4, kNames = 150;
        // One inner vector per thread, all created before the threads start. Each thread appends
        // only to its own, so no lock is needed, and the results are read only after the joins.
        std::vector<std::vector<std::string>> got(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            // t is captured by value because the loop goes on changing it while the threads run.
            // The id digits are the same in all four, so only the letters can keep their names
            // apart.
            threads.emplace_back([&, t] {
                for (int k = 0; k < kNames; k++) {
                    std::string name = dir.file("hNNNXXXXX");
                    if (rt_temp_name(name.data()) != nullptr) got[t].push_back(name);
                }
            });
        }
        for (auto &th : threads) th.join();
        std::set<std::string> all;
        for (const auto &v : got) {
            // A failed call adds nothing to the list, so it shows here as a count below 150.
            EXPECT_EQ(v.size(), (size_t)kNames);
            for (const auto &n : v) EXPECT_TRUE(all.insert(n).second) << n;
        }
    });
}

/* With every one of the 17576 names taken the call fails instead of
** cycling for ever. */
TEST(RtTempName, FullDirectoryFails)
{
    trvtest::TempDir dir;
    in_child({}, [&] {
        std::string p = pid5(getpid());
        char c[3];
        // Wherever the counter stands, 17576 steps pass through every letter combination once, so
        // each name the template below could produce exists beforehand.
        for (int i = 0; i < 17576; i++) {
            rt_temp_counter_next(c);
            std::string name = dir.file(trvtest::cat("f", std::string(c, 3), p));
            FILE *f = fopen(name.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fclose(f);
        }
        std::string t = dir.file("fNNNXXXXX");
        EXPECT_EQ(rt_temp_name(t.data()), nullptr);
        EXPECT_EQ(rt_util_error, OS_EEXIST);
    });
}

/* ---- the statement-text buffer, sorting, de-duplication ---- */

TEST(RtFiles, StateBufferGrowsBy512)
{
    // Zeroed memory is the starting state the buffer needs: no block yet and a size of 0.
    auto *st = static_cast<rt_sql_state_t *>(calloc(1, sizeof(rt_sql_state_t)));
    ASSERT_NE(st, nullptr);
    // Sizes go up in steps of 512: 1 gives 512, a request for 512 then fits and keeps the block,
    // and 1025 gives 3 * 512 = 1536.
    EXPECT_EQ(rt_state_buffer_grow(1, st), 0);
    EXPECT_EQ(st->stmt_w5, 512);
    void *first = st->buf3;
    EXPECT_EQ(rt_state_buffer_grow(512, st), 0);
    EXPECT_EQ(st->buf3, first);
    EXPECT_EQ(rt_state_buffer_grow(1025, st), 0);
    EXPECT_EQ(st->stmt_w5, 1536);
    // Fills the whole recorded size, so a block smaller than stmt_w5 claims would be overrun here,
    // where a memory checker can notice.
    memset(st->buf3, 'x', 1536);
    void *kept = st->buf3;
    // A refused request must leave both the block and its size as they were, so the caller can go
    // on using the text already there.
    EXPECT_EQ(rt_state_buffer_grow((int64_t)INT32_MAX + 1, st), -1);
    EXPECT_EQ(st->buf3, kept);
    EXPECT_EQ(st->stmt_w5, 1536);
    // INT32_MAX is 2147483647; rounded up to a multiple of 512 it is 2147483648, one more than the
    // 32-bit size field can hold.
    EXPECT_EQ(rt_state_buffer_grow(INT32_MAX, st), -1) << "the 512-byte step would pass 32 bits";
    free(st->buf3);
    free(st);
}

TEST(RtFiles, DedupAndCollationSort)
{
    // Equal neighbours collapse to one and the single-space entry is dropped; an empty list gives
    // 0.
    struct Case {
        std::vector<const char *> in, want;
    } cases[] = {
        {{"a", "a", "b"}, {"a", "b"}},
        {{" ", "a"}, {"a"}},
        {{"a", "b", "b", "b", "c", "c"}, {"a", "b", "c"}},
        {{}, {}},
    };
    for (const auto &c : cases) {
        std::vector<char *> list;
        for (const char *s : c.in) list.push_back(strdup(s));
        // The returned count covers the kept entries at the front. The array still holds every
        // original pointer once, so the caller frees over the old length, not the new one.
        int32_t n = rt_strlist_dedup(list.data(), (int32_t)list.size());
        ASSERT_EQ(n, (int32_t)c.want.size());
        for (int32_t i = 0; i < n; i++) EXPECT_STREQ(list[i], c.want[i]);
        for (char *p : list) free(p); /* the dropped ones are still there to free */
    }
    in_child({}, [] {
        ASSERT_EQ(rt_client_locale_check(), 0);
        std::vector<const char *> names = {"b", "B", "a", "A"};
        // qsort hands the comparison function the addresses of the array's slots, so it receives
        // pointers to char pointers.
        qsort(names.data(), names.size(), sizeof(char *), rt_collate_compare);
        // Case is folded because the order of "a" against "A" is left open. Byte order would give
        // A, B, a, b and fail on the second entry.
        EXPECT_EQ(tolower(names[0][0]), 'a');
        EXPECT_EQ(tolower(names[1][0]), 'a') << "collation, not byte order";
        EXPECT_EQ(tolower(names[3][0]), 'b');
    });
}

/* ---- converting wrappers ---- */

/* A name with é made through the wrappers is on disk in the system's bytes
** and comes back in the client's; names that cannot be converted or do not
** fit touch nothing. */
TEST(RtCsWrap, NamesConvertToTheSystemCodeSet)
{
    trvtest::TempDir dir;
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [&] {
        utf8_client_on_1252_system();
        // The letter é is C3 A9 in UTF-8 and the single byte E9 in 1252, so the name on disk is
        // one byte shorter than the one passed in.
        std::string client_name = dir.file("caf\xC3\xA9");
        FILE *f = rt_cs_fopen(client_name.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("x", f);
        fclose(f);
        EXPECT_TRUE(trvtest::file_exists(dir.file("caf\xE9")));
        EXPECT_FALSE(trvtest::file_exists(client_name));
        EXPECT_EQ(rt_cs_access(client_name.c_str(), CRT_ACCESS_READ), 0);
        struct _stat st;
        ASSERT_EQ(rt_cs_stat(client_name.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 1);
        EXPECT_EQ(st.st_mode & OS_S_IFMT, OS_S_IFREG);
        int fd = rt_cs_creat(dir.file("n\xC3\xA9w").c_str(), OS_S_IREAD | OS_S_IWRITE);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_TRUE(trvtest::file_exists(dir.file("n\xE9w")));
        fd = rt_cs_open(dir.file("n\xC3\xA9w").c_str(), OS_O_RDONLY);
        EXPECT_GE(fd, 0);
        close(fd);

        // The directory is made with the system's byte directly, then entered by its client name.
        // chdir thus tests one direction and getcwd the other; the last four bytes are '/', 'd'
        // and the two of é.
        ASSERT_EQ(mkdir(dir.file("d\xE9").c_str(), 0700), 0);
        ASSERT_EQ(rt_cs_chdir(dir.file("d\xC3\xA9").c_str()), 0);
        char cwd[RT_CS_CWD_BUF];
        ASSERT_EQ(rt_cs_getcwd(cwd), 0);
        std::string got = cwd;
        EXPECT_EQ(got.substr(got.size() - 4), "/d\xC3\xA9");

        /* a name that is not client text, and names too long */
        EXPECT_EQ(rt_cs_fopen(dir.file("Lbad\xFF").c_str(), "w"), nullptr);
        // The byte FF never occurs in UTF-8, so the conversion has to fail, and the wrapper must
        // return before anything is created.
        EXPECT_EQ(rt_cs_creat(dir.file("Lbad\xFF").c_str(), OS_S_IWRITE), -1);
        EXPECT_EQ(rt_cs_access(dir.file("Lbad\xFF").c_str(), 0), -1);
        // The directory, one slash and the filler make exactly 261 characters, whatever the length
        // of the temporary path.
        std::string long261 = dir.path() + "/" + std::string(261 - dir.path().size() - 1, 'L');
        ASSERT_EQ(long261.size(), 261u);
        EXPECT_EQ(rt_cs_fopen(long261.c_str(), "w"), nullptr);
        EXPECT_EQ(rt_cs_creat(long261.c_str(), OS_S_IWRITE), -1);
        EXPECT_EQ(rt_cs_open(long261.c_str(), OS_O_RDWR | OS_O_CREAT), -1);
        std::string long1025 = dir.path() + "/" + std::string(1025 - dir.path().size() - 1, 'D');
        EXPECT_EQ(rt_cs_chdir(long1025.c_str()), -1);
        EXPECT_EQ(rt_cs_access(nullptr, 0), -1);
        // The refused names that could have created a file contain a capital L and no other entry
        // does, so one search of the listing shows that nothing was left behind.
        std::string listing = trvtest::run_program({"ls", dir.path()}).out;
        EXPECT_EQ(listing.find('L'), std::string::npos) << listing;
    });
}

/* A file in the system's code set reads as client bytes. */
TEST(RtCsWrap, ReaderGivesClientBytes)
{
    trvtest::TempDir dir;
    // Byte 80 is the euro sign in 1252 and takes three bytes in UTF-8 (E2 82 AC), so one byte read
    // from the file must be handed out over several calls.
    trvtest::write_file(dir.file("in"), "caf\xE9\n\x80");
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [&] {
        utf8_client_on_1252_system();
        FILE *f = fopen(dir.file("in").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string got;
        int c;
        while ((c = rt_cs_fgetc(f)) >= 0) got += (char)c;
        fclose(f);
        EXPECT_EQ(got, "caf\xC3\xA9\n\xE2\x82\xAC");
        // Once the end is reached the thread's reader holds no bytes, so nothing left over could
        // turn up in the next file read.
        EXPECT_EQ(rt_thread_state()->general->reader.fill, 0);
    });
    in_child({}, [&] {
        FILE *f = fopen(dir.file("in").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(rt_cs_fgetc(f), 'c') << "no converter: the bytes as they are";
        fclose(f);
    });
}

/* Print forms: %S converted from the database code set, %s only in the
** _all forms; "%%", 32-bit l-forms, '*', %n and unknown letters as text. */
TEST(RtCsWrap, PrintForms)
{
    trvtest::TempDir dir;
    // The print forms use the converter from the database to the client code set, which the locale
    // check loads because the two locales differ. The operating-system converters play no part
    // here.
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}, {"DB_LOCALE", "en_US.1252"}}, [&] {
        ASSERT_EQ(rt_client_locale_check(), 0);
        ASSERT_NE(rt_thread_locale_state()->db_to_client, nullptr);
        std::string path = dir.file("out");
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // %*d, %n and %q come out as written and consume no argument, which is why the list goes
        // straight from 255 to 'z' for %c. The l-forms take 32-bit values. The same text appears
        // converted under %S and unchanged under %s. Success is 0, not a byte count.
        EXPECT_EQ(rt_cs_fprintf(f, "%d %S %s %%|%5.1f|%ld|%lx|%*d|%n|%q|%c\n", 42, "caf\xE9", "caf\xE9", 2.5,
                                (int32_t)-7, (int32_t)255, 'z'),
                  0);
        // The width applies after conversion: the three bytes E9 t E9 become five, so %-6s adds a
        // single space. A null text prints as "(null)".
        EXPECT_EQ(rt_cs_fprintf_all(f, "[%-6s][%S]\n", "\xE9t\xE9", (const char *)nullptr), 0);
        EXPECT_EQ(rt_cs_fprintf(f, "tail %%"), 0);
        fclose(f);
        EXPECT_EQ(trvtest::read_file(path),
                  "42 caf\xC3\xA9 caf\xE9 %|  2.5|-7|ff|%*d|%n|%q|z\n"
                  "[\xC3\xA9t\xC3\xA9 ][(null)]\n" /* 5 bytes padded to 6 */
                  "tail %");
        EXPECT_EQ(rt_cs_fprintf(stdout, nullptr), -1);
        EXPECT_EQ(rt_cs_fprintf(stdout, ""), -1);
    });
}

/* The operating-system form converts the format and %s texts; every
** conversion gets its own argument, also past the fifteenth. */
TEST(RtCsWrap, OsPrintConvertsEveryArgument)
{
    trvtest::TempDir dir;
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [&] {
        utf8_client_on_1252_system();
        std::string path = dir.file("out");
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        int32_t n = rt_os_fprintf(f, "\xC3\xA9 %s=%d%%\n", "caf\xC3\xA9", 5);
        // Unlike rt_cs_fprintf this returns a length, counted in the system's bytes: é, space,
        // four for café, "=5%" and the newline make 10, where the client form would have 12.
        EXPECT_EQ(n, 10);
        // The %s is the seventeenth conversion and a number follows it, so an argument list that
        // slipped out of step would show in the last two fields.
        rt_os_fprintf(f, "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %s %d\n", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                      11, 12, 13, 14, 15, 16, "\xC3\xA9", 18);
        // The whole line is given up, the leading "1 " included: the file contents expected below
        // hold only the first two lines.
        EXPECT_EQ(rt_os_fprintf(f, "%d %s\n", 1, "bad\xFF"), -1) << "an argument that is not client text";
        fclose(f);
        EXPECT_EQ(trvtest::read_file(path), "\xE9 caf\xE9=5%\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 \xE9 18\n");
    });
}

TEST(RtCsWrap, ConvertArgv)
{
    in_child({{"CLIENT_LOCALE", "en_US.utf8"}}, [] {
        utf8_client_on_1252_system();
        char a0[] = "prog", a1[] = "caf\xC3\xA9";
        char *argv[] = {a0, a1, nullptr};
        // Without a converter the call succeeds and leaves the caller's pointers in place.
        EXPECT_EQ(rt_cs_convert_argv(nullptr, 2, argv), 0);
        EXPECT_EQ(argv[1], a1);
        // The count of 5 is larger than the array; the null entry has to end the loop, or it would
        // read past it.
        ASSERT_EQ(rt_cs_convert_argv(rt_thread_locale_state()->client_to_sys, 5, argv), 0);
        EXPECT_STREQ(argv[1], "caf\xE9");
        // Even "prog", which converts to the same bytes, is replaced by a new block. After a
        // conversion both entries are therefore the caller's to free.
        EXPECT_NE(argv[0], a0);
        free(argv[0]);
        free(argv[1]);
    });
}
