/*
** Speed of the logical-log restore's record filter: partn_dropped over
** RECORDS log records (HINSERT, 56 bytes) of partnums drawn at random, half
** of them tables of the filter, against a binary search (std::binary_search)
** of the same partnums read from the same records over a sorted array of
** the TABLES restored partnums. The filter is built without SQL over four
** storage spaces and runs past the common rollforward point, so that only
** membership decides, as for most of a log. Both sides' answers are
** checked equal first; each side is timed ROUNDS times (first side
** alternating), and the median and minimum of both with the ratios
** ours / search are printed. Target: 1.5.
**
** Then, when built with the test support (TRV_STAGE_BENCH_SQL), the
** staging side: ROWS logged row changes (HINSERT records of 100 tables, in
** transactions of 10 with their BEGIN and COMMIT) through the record filter
** and the STAGE executor into mvu_control and mvu_log_stage of the test
** server (testlisten, SQLite underneath) over loopback TCP, as the stager
** driver runs them; against SQLite's C API inserting the same ROWS rows
** (all columns, the record as a BLOB) into a table of mvu_log_stage's
** layout with one prepared INSERT, committing every 100 rows, in a file of
** the same data directory with the server's settings (WAL, synchronous
** NORMAL). Row counts are compared after each round. Target: 8. Two
** floors are timed in the same rounds on the same connection: the
** control rows alone (each transaction's BEGIN WORK, control-row INSERT,
** its UPDATE and forced COMMIT WORK, through the stager's functions, no
** records) and two round trips a transaction (BEGIN WORK and COMMIT WORK
** with nothing between: the least a stager that commits every
** transaction on its own sends).
**
**     stage_bench [RECORDS] [TABLES] [ROUNDS] [ROWS]
**         (default 10000000, 1000, 5, 1000000; at least 3 rounds)
*/
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/logrestore/arc_log_filter.h"

#ifdef TRV_STAGE_BENCH_SQL
#include <sqlite3.h>

#include <string>

#include "asf/net/tests/drv_test_util.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"
#include "kesprit/morvist/logrestore/mvu_xid.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "sqlclient/core/rt_conncalls.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_session.h"
#include "testsupport/listener_child.h"
#include "testsupport/server_security.h"
#include "testsupport/sqlhosts_entry.h"
#include "testsupport/trv_test.h"
#endif

namespace {

constexpr size_t kPool = 65536; /* distinct records, cycled */
constexpr uint32_t kLen = 56;

double seconds(const std::function<void()> &fn)
{
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

#ifdef TRV_STAGE_BENCH_SQL
const char kServer[] = "trv_stgb";
constexpr int kTables = 100;
constexpr int kPerTx = 10;
constexpr uint32_t kRecLen = 64;

/* The HINSERT record of row change i (its transaction xid). */
void row_record(int64_t i, uint32_t xid, uint8_t *r)
{
    memset(r, 0, kRecLen);
    pg_st32(r, 0, kRecLen);
    uint16_t type = 40;
    memcpy(r + 6, &type, 2);
    pg_st32(r, 24, xid);
    pg_st32(r, 36, (uint32_t)((1 << 20) | (int32_t)(2 + 2 * (i % kTables))));
    pg_st32(r, 44, (uint32_t)(0x100 + i / kTables));
    for (uint32_t o = 56; o + 4 <= kRecLen; o += 4) pg_st32(r, o, (uint32_t)i * 31 + o);
}

/* A BEGIN or COMMIT record of xid. */
void end_record(uint16_t type, uint32_t xid, uint8_t *r)
{
    memset(r, 0, 48);
    pg_st32(r, 0, 48);
    memcpy(r + 6, &type, 2);
    pg_st32(r, 24, xid);
}

/* ROWS row changes staged through the filter and the executor into fresh
** work tables: the seconds, or a negative number on failure. */
double stage_round(int64_t rows)
{
    if (mvu_admin_set_connection() != 0) return -1;
    mvu_stage_drop_tables();
    if (mvu_stage_setup() != 0 || mvu_stage_prepare() != 0) return -1;
    mvu_xid_free();
    std::vector<uint8_t> buf((size_t)(kPerTx + 2) * kRecLen);
    std::vector<log_record_ref_t> refs((size_t)kPerTx + 2);
    uint32_t pos = 0x1000;
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0, tx = 0; i < rows; tx++) {
        uint32_t xid = (uint32_t)(1 + tx % 30000);
        int n = 0;
        auto add = [&](uint8_t *r) {
            refs[(size_t)n] = {2, pos, 0, 0, 0, r};
            pos += 0x40;
            n++;
        };
        end_record(LOG_BEGIN, xid, &buf[0]);
        add(&buf[0]);
        for (int k = 0; k < kPerTx && i < rows; k++, i++) {
            row_record(i, xid, &buf[(size_t)n * kRecLen]);
            add(&buf[(size_t)n * kRecLen]);
        }
        end_record(LOG_COMMIT, xid, &buf[(size_t)n * kRecLen]);
        add(&buf[(size_t)n * kRecLen]);
        if (pos > 0x7F000000u) pos = 0x1000;
        if (log_record_exec(arc_log_stage_record, refs.data(), n) != 0) return -1;
    }
    do_commit(1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/* The floor the stager's statements set while every transaction commits
** on its own: for each transaction of the round, its control row written
** (BEGIN WORK, the INSERT whose serial the records carry) and its end
** recorded (the UPDATE and the forced COMMIT WORK), through the stager's
** own functions, with no record rows at all. The seconds, or negative. */
double floor_round(int64_t rows)
{
    if (mvu_admin_set_connection() != 0) return -1;
    mvu_stage_drop_tables();
    if (mvu_stage_setup() != 0 || mvu_stage_prepare() != 0) return -1;
    mvu_xid_free();
    uint8_t rec[48];
    uint32_t pos = 0x1000;
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0, tx = 0; i < rows; tx++, i += kPerTx) {
        uint32_t xid = (uint32_t)(1 + tx % 30000);
        log_record_ref_t ref = {2, pos, 0, 0, 0, rec};
        end_record(LOG_BEGIN, xid, rec);
        if (log_record_exec(arc_log_stage_record, &ref, 1) != 0) return -1;
        /* The control row as the transaction's first record writes it;
        ** counted as one record, so that its end is recorded. */
        if (mvu_xid_control_id(xid) < 0 || mvu_xid_count_next(xid) < 0) return -1;
        ref.pos = pos += 0x40 * (kPerTx + 1);
        end_record(LOG_COMMIT, xid, rec);
        if (log_record_exec(arc_log_stage_record, &ref, 1) != 0) return -1;
        pos += 0x40;
        if (pos > 0x7F000000u) pos = 0x1000;
    }
    do_commit(1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/* The least any staging that commits each transaction on its own makes:
** two round trips a transaction (BEGIN WORK, COMMIT WORK), nothing in
** between. The seconds, or negative. */
double two_trips_round(int64_t rows)
{
    if (mvu_admin_set_connection() != 0) return -1;
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < rows; i += kPerTx)
        if (mvu_stage_begin_work() != 0 || do_commit(1) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/* The same rows through SQLite's C API: the seconds, or negative. */
double sqlite_round(const std::string &file, int64_t rows)
{
    remove(file.c_str());
    sqlite3 *db = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db,
                     "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; create table mvu_log_stage (ls_cnt "
                     "integer primary key, ls_id integer, ls_xid integer, ls_logstream integer, ls_loguniqid integer, "
                     "ls_logpos integer, ls_flags integer, ls_type integer, ls_partnum integer, ls_rowid integer, "
                     "ls_link integer, ls_record blob)",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        fprintf(stderr, "stage_bench: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db, "insert into mvu_log_stage values (null, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &ins,
                       nullptr);
    uint8_t rec[kRecLen];
    uint32_t pos = 0x1000;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int64_t i = 0; i < rows; i++) {
        uint32_t xid = (uint32_t)(1 + (i / kPerTx) % 30000);
        row_record(i, xid, rec);
        int64_t v[10] = {100 + i / kPerTx, xid, 1, 2, pos, 0, 40, pg_ld32(rec, 36), pg_ld32(rec, 44), 0};
        pos += 0x40;
        for (int k = 0; k < 10; k++) sqlite3_bind_int64(ins, k + 1, v[k]);
        sqlite3_bind_blob(ins, 11, rec, (int)kRecLen, SQLITE_TRANSIENT);
        if (sqlite3_step(ins) != SQLITE_DONE) {
            fprintf(stderr, "stage_bench: sqlite insert: %s\n", sqlite3_errmsg(db));
            sqlite3_finalize(ins);
            sqlite3_close(db);
            return -1;
        }
        sqlite3_reset(ins);
        if ((i + 1) % 100 == 0) {
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        }
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long long count_rows(const std::string &file)
{
    sqlite3 *db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 30000);
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(db, "select count(*) from mvu_log_stage", -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW)
            n = sqlite3_column_int64(q, 0);
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return n;
}

/* The staging half: 0, or 1 on failure. */
int staging_half(int64_t rows, int rounds)
{
    trvtest::TempDir root, data;
    setenv("TRV_PLATFORM_ROOT", root.path().c_str(), 1);
    if (getenv("DIZUROZAVOR") == nullptr) setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 1);
    setenv("VIZURURISERVER", kServer, 1);
    for (const char *v : {"VIZURURISQLHOSTS", "OPTOFC", "OPTMSG", "SQLIDEBUG", "MVU_CONPOOL", "MVU_NORAW",
                          "DELIMIDENT", "ZEZ_SQEXPLAIN"})
        unsetenv(v);
    std::string msglog = root.path() + "/stage_bench.log";
    msg_set_log_path(msglog.c_str());
    trvtest::write_host_files(root.path());
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 1;
    trvtest::start_server_security(kServer);
    if (rt_asf_init(state) != 0) return 1;
    trvtest::ListenerChild listener;
    trvtest::start_on_free_port(listener, kServer, {"-D", data.path()});
    if (listener.port() <= 0) {
        fprintf(stderr, "stage_bench: testlisten did not start: %s\n", listener.err().c_str());
        return 1;
    }
    /* 100 restored tables of space 1, past the common rollforward point. */
    std::vector<log_filter_entry_t> e(kTables);
    for (int i = 0; i < kTables; i++) e[(size_t)i].partnum = (1 << 20) | (2 + 2 * i);
    if (log_filter_setup_entries(e.data(), kTables) != 0) return 1;
    arc_log_info->crp = arc_log_info->crp_copy = {1, 1, 0};
    arc_log_info->stream = 1;
    printf("staging: %lld row changes of %d tables in transactions of %d, %d rounds\n", (long long)rows, kTables,
           kPerTx, rounds);
    std::vector<double> a, b, f, t;
    for (int r = 0; r < rounds; r++) {
        double low = floor_round(rows);
        if (low < 0) {
            fprintf(stderr, "stage_bench: the floor's round %d failed\n", r + 1);
            return 1;
        }
        f.push_back(low);
        double two = two_trips_round(rows);
        if (two < 0) {
            fprintf(stderr, "stage_bench: the two-trip round %d failed\n", r + 1);
            return 1;
        }
        t.push_back(two);
        double ours = stage_round(rows);
        long long staged = count_rows(data.path() + "/dizazevo.db");
        std::string lite_file = data.path() + "/lite" + std::to_string(r) + ".db";
        double lite = sqlite_round(lite_file, rows);
        long long inserted = count_rows(lite_file);
        if (ours < 0 || lite < 0 || staged != rows || inserted != rows) {
            msg_log_close();
            fprintf(stderr, "stage_bench: round %d failed (staged %lld, inserted %lld); see %s\n%s\n", r + 1,
                    staged, inserted, msglog.c_str(), trvtest::read_file(msglog).c_str());
            return 1;
        }
        a.push_back(ours);
        b.push_back(lite);
        printf("round %d: staging %.3f s, sqlite %.3f s, ratio %.2f; control rows alone %.3f s, ratio %.2f; "
               "two trips a transaction %.3f s, ratio %.2f\n",
               r + 1, ours, lite, ours / lite, low, low / lite, two, two / lite);
    }
    double ma = median(a), mb = median(b), mf = median(f);
    double na = *std::min_element(a.begin(), a.end()), nb = *std::min_element(b.begin(), b.end());
    double nf = *std::min_element(f.begin(), f.end());
    printf("median: staging %.3f s, sqlite %.3f s, ratio %.2f\n", ma, mb, ma / mb);
    printf("minimum: staging %.3f s, sqlite %.3f s, ratio %.2f\n", na, nb, na / nb);
    printf("median: control rows alone %.3f s, sqlite %.3f s, ratio %.2f; staging / control rows %.2f\n", mf, mb,
           mf / mb, ma / mf);
    printf("minimum: control rows alone %.3f s, sqlite %.3f s, ratio %.2f; staging / control rows %.2f\n", nf, nb,
           nf / nb, na / nf);
    double mt = median(t), nt = *std::min_element(t.begin(), t.end());
    printf("median: two trips a transaction %.3f s, sqlite %.3f s, ratio %.2f\n", mt, mb, mt / mb);
    printf("minimum: two trips a transaction %.3f s, sqlite %.3f s, ratio %.2f\n", nt, nb, nt / nb);
    arc_log_filter_free();
    mvu_admin_reset();
    listener.stop();
    return 0;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    long records = argc > 1 ? atol(argv[1]) : 10000000;
    int tables = argc > 2 ? atoi(argv[2]) : 1000;
    int rounds = argc > 3 ? atoi(argv[3]) : 5;
    long long rows = argc > 4 ? atoll(argv[4]) : 1000000;
    if (records < 1 || tables < 1 || rounds < 3 || rows < 1) {
        fprintf(stderr, "usage: stage_bench [RECORDS] [TABLES] [ROUNDS>=3] [ROWS]\n");
        return 2;
    }
    msg_set_log_path("/dev/null");
    msg_set_console_echo(0);
    static dbspace_desc_t spaces[5];
    for (int i = 1; i <= 4; i++) {
        spaces[i].number = i;
        spaces[i].logpos[0] = 1;
        arc_dbspace_table[i] = &spaces[i];
    }
    std::mt19937 rng(42);
    std::vector<log_filter_entry_t> e((size_t)tables);
    std::vector<int32_t> sorted((size_t)tables);
    for (int i = 0; i < tables; i++) {
        int32_t p = (int32_t)((1 + i % 4) << 20) | (int32_t)(2 * (i / 4) + 2);
        e[(size_t)i].partnum = p;
        sorted[(size_t)i] = p;
    }
    std::sort(sorted.begin(), sorted.end());
    if (log_filter_setup_entries(e.data(), tables) != 0) return 1;
    arc_log_info->crp = arc_log_info->crp_copy = {1, 0, 0};
    std::vector<uint8_t> pool(kPool * kLen, 0);
    for (size_t k = 0; k < kPool; k++) {
        uint8_t *r = &pool[k * kLen];
        int32_t p = sorted[rng() % sorted.size()] + (int32_t)(rng() % 2); /* odd: not a table */
        pg_st32(r, 0, kLen);
        uint16_t type = 40;
        memcpy(r + 6, &type, 2);
        pg_st32(r, 36, (uint32_t)p);
    }
    /* Answers equal. */
    for (size_t k = 0; k < kPool; k++) {
        log_record_ref_t ref = {5, 0x1000, 0, 0, 0, &pool[k * kLen]};
        int a = partn_dropped(&ref);
        int b = std::binary_search(sorted.begin(), sorted.end(), (int32_t)pg_ld32(ref.rec, 36)) ? 0 : 1;
        if (a != b) {
            fprintf(stderr, "answers differ at record %zu\n", k);
            return 1;
        }
    }
    volatile long sink = 0;
    auto ours = [&] {
        long dropped = 0;
        for (long n = 0; n < records; n++) {
            log_record_ref_t ref = {5, 0x1000, 0, 0, 0, &pool[(size_t)(n % (long)kPool) * kLen]};
            dropped += partn_dropped(&ref);
        }
        sink = sink + dropped;
    };
    auto search = [&] {
        long dropped = 0;
        for (long n = 0; n < records; n++) {
            const uint8_t *r = &pool[(size_t)(n % (long)kPool) * kLen];
            dropped += std::binary_search(sorted.begin(), sorted.end(), (int32_t)pg_ld32(r, 36)) ? 0 : 1;
        }
        sink = sink + dropped;
    };
    std::vector<double> a, b;
    for (int r = 0; r < rounds; r++) {
        if (r % 2 == 0) {
            a.push_back(seconds(ours));
            b.push_back(seconds(search));
        } else {
            b.push_back(seconds(search));
            a.push_back(seconds(ours));
        }
        printf("round %d: filter %.3f s, binary search %.3f s\n", r + 1, a.back(), b.back());
    }
    double ma = median(a), mb = median(b);
    double na = *std::min_element(a.begin(), a.end()), nb = *std::min_element(b.begin(), b.end());
    printf("median: filter %.3f s, binary search %.3f s, ratio %.2f\n", ma, mb, ma / mb);
    printf("minimum: filter %.3f s, binary search %.3f s, ratio %.2f\n", na, nb, na / nb);
    arc_log_filter_free();
    for (int i = 1; i <= 4; i++) arc_dbspace_table[i] = nullptr;
#ifdef TRV_STAGE_BENCH_SQL
    static dbspace_desc_t space1;
    space1.number = 1;
    space1.logpos[0] = 1;
    arc_dbspace_table[1] = &space1;
    return staging_half(rows, rounds);
#else
    (void)rows;
    printf("staging: not built (needs the test support and SQLite)\n");
    return 0;
#endif
}
