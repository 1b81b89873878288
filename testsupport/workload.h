/*
** The logical-restore workload generator of the road tests and the apply
** benchmark. From a seed it writes one mkarchive description: the tables
** and their rows as of the archive checkpoint (column and row statements)
** and the log records of transactions before, across and after the
** checkpoint (table-aware records), and it predicts, by its own replay of
** the transactions, the rows a logical restore must leave in each target
** and the counts the applier reports. It trusts nothing of the restore: the
** prediction comes from its own model of the transactions (rows keyed by
** their first column, which no record changes).
*/
#ifndef TESTSUPPORT_WORKLOAD_H
#define TESTSUPPORT_WORKLOAD_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wl {

struct Options {
    uint32_t seed = 1;
    /* Road shape: every kind of transaction the road (e) list names (CI).
    ** Bench shape: `changes` logged row changes over `tables` tables, half
    ** inserts, three tenths updates, a fifth deletes, in transactions of
    ** `per_tx`, all committed after the checkpoint. */
    bool bench = false;
    int32_t tables = 3;
    int32_t rows = 24;          /* rows of each table when the log begins */
    int32_t transactions = 40;  /* road shape: transactions after the checkpoint */
    int64_t changes = 0;        /* bench shape */
    int32_t per_tx = 10;        /* bench shape */
    int32_t records_per_log = 3000; /* a new log after this many records */
    std::string space_name = "rootdbs";
};

/* Counts the applier reports for one target ("Logically recovered"). */
struct Counts {
    int64_t inserted = 0, deleted = 0, updated = 0;
    bool operator==(const Counts &o) const
    {
        return inserted == o.inserted && deleted == o.deleted && updated == o.updated;
    }
};

struct Table {
    std::string name;    /* source table; the target is name + "_t" */
    std::string columns; /* "k integer, c char(8), ..." */
    bool varchar = false;
};

/* The generator's record of the log (its events, changes, transactions). */
struct Store;

class Workload
{
  public:
    explicit Workload(const Options &o);
    ~Workload();
    Workload(const Workload &) = delete;
    Workload &operator=(const Workload &) = delete;

    /* The mkarchive description (archive in stream form, the logs in the
    ** directory form with host `host` and servernum `servernum`), chunk
    ** file c1 in the description's directory. */
    std::string description() const;
    /* The restore command file: sources in database src, targets
    ** NAME_t in database target_db, SET TRUNCATE CONTINUE, and RESTORE TO
    ** CURRENT or to the point in time pit ("YYYY-MM-DD hh:mm:ss", UTC). */
    std::string commands(const std::string &pit = "", const std::string &target_db = "tgt") const;
    const std::vector<Table> &tables() const { return tables_; }

    /* The rows each target must hold after the logical restore, ordered by
    ** k, each "k|c|n|d|b[|v]" as sqlite3 prints them (NULL as \N). With a
    ** stop time, the log is read up to the first BEGIN, COMMIT or ROLLBACK
    ** later than it, and what is open there is rolled back. */
    std::map<std::string, std::vector<std::string>> predict(int64_t stop_time = 0) const;
    /* The counts each target reports after a whole run. */
    std::map<std::string, Counts> counts() const;
    /* The rows of each table in the archive (the checkpoint's state). */
    std::map<std::string, std::vector<std::string>> archived() const;

    /* The changes of the transactions committed after the checkpoint, in
    ** commit order, for the benchmark's peers: "B" and "C" around each
    ** transaction, "I TABLE K v|v|..." an insert, "D TABLE K" a delete,
    ** "U TABLE K NAME:v|NAME:v<tab>v|v|..." an update (the columns set,
    ** then the whole new row; rows by their key k; bench
    ** shape: inserts, deletes and updates only). */
    std::string plain_changes() const;
    /* The times of the COMMIT records after the checkpoint, in log order;
    ** a point in time between two of them stops the second one's. */
    std::vector<int64_t> commit_times() const;
    /* Text of a time as the command file takes it (UTC). */
    static std::string time_text(int64_t t);
    /* Number of log records, transactions, logs, first log id. */
    int64_t records() const { return nrecords_; }
    int32_t first_log() const { return 10; }
    int32_t logs() const { return nlogs_; }
    std::string host = "alpha";
    int32_t servernum = 0;

  private:
    Options o_;
    std::vector<Table> tables_;
    std::unique_ptr<Store> s_;
    mutable int64_t nrecords_ = 0;
    mutable int32_t nlogs_ = 1;
};

} // namespace wl

#endif
