/*
** The world of the restore engine's SQL tests: the test server (SQLite
** underneath) on a free loopback port with a statement log and a fault
** switch, the databases each case needs made with CREATE DATABASE, the
** engine's message log in a file, and the rows read back from the
** database files with SQLite itself (read-only).
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_TESTS_MVU_SQL_FIXTURE_H
#define KESPRIT_MORVIST_TABLERESTORE_TESTS_MVU_SQL_FIXTURE_H

#include "sqlclient/stmt/tests/sqli_peer.h"

#include <sqlite3.h>
#include <stdio.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/mvu_ll_esql.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_name.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_txn.h"
#include "testsupport/listener_child.h"
#include "testsupport/server_security.h"
#include "testsupport/sqlhosts_entry.h"
#include "testsupport/test_db_open.h"

namespace mvusql
{

inline const char kServer[] = "trv_e2";

class MvuSql : public ::testing::Test
{
  public:
    trvtest::TempDir dir;
    trvtest::TempDir data;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    trvtest::EnvVar server{"VIZURURISERVER", kServer};
    std::vector<std::unique_ptr<trvtest::EnvVar>> cleared;
    rt_sql_state_t *state = nullptr;
    trvtest::ListenerChild listener;
    std::string stmtlog, faults, msglog;
    std::vector<sqlite3 *> keepers;

    /* Extra options of the server (-n COUNT ...). */
    virtual std::vector<std::string> server_options() { return {}; }
    /* DELIMIDENT for the whole case: the runtime reads it for the session
    ** environment before the first connection. */
    virtual bool delimident() { return false; }

    void SetUp() override
    {
        for (const char *v : {"VIZURURIFAILOVERTIME", "VIZURURISQLHOSTS", "VIZURURICONTIME", "VIZURURICONRETRY",
                              "OPTOFC", "OPTMSG", "SQLIDEBUG", "DBANSIWARN", "ZEZ_SQEXPLAIN", "DELIMIDENT",
                              "MVU_CONPOOL", "MVU_NORAW", "DB_LOCALE", "CLIENT_LOCALE", "ZEZ_LOGS"})
            cleared.push_back(std::make_unique<trvtest::EnvVar>(v, nullptr));
        cleared.push_back(std::make_unique<trvtest::EnvVar>("VIZURURICONRETRY", "0"));
        if (delimident()) cleared.push_back(std::make_unique<trvtest::EnvVar>("DELIMIDENT", "y"));
        stmtlog = dir.file("statements.log");
        faults = dir.file("faults");
        msglog = dir.file("debug.out");
        msg_set_log_path(msglog.c_str());
        debug_reset();
        /* The SQL layer and the work tables as a new process has them:
        ** earlier cases of the same process leave the pooling switch, the
        ** connection-name counter, the probed tables, the work database's
        ** prefix and the last log stream taken behind. The prefix counts: the
        ** first lookup of a process opens the admin connection and makes it
        ** current, so the tables' probes run there and not inside a target's
        ** transaction. */
        ASSERT_EQ(mvu_esql_reset(), 0);
        mvu_sqlcache_reset();
        mvu_admin_prefix_reset();
        mvu_name_reset();
        trvtest::write_host_files(dir.path());
        ASSERT_NE(rt_thread_state(), nullptr);
        state = rt_sql_state();
        ASSERT_NE(state, nullptr);
        ASSERT_NO_FATAL_FAILURE(trvtest::start_server_security(kServer));
        ASSERT_EQ(rt_asf_init(state), 0);
        std::vector<std::string> opts = {"-D", data.path(), "-L", stmtlog, "-F", faults};
        for (auto &o : server_options()) opts.push_back(o);
        ASSERT_NO_FATAL_FAILURE(trvtest::start_on_free_port(listener, kServer, opts));
        /* The server makes dizazevo (WITH LOG) itself. */
        ASSERT_NO_FATAL_FAILURE(create_db("dizazevo", ""));
    }

    void TearDown() override
    {
        mvu_admin_reset();
        MVU_SQLExit();
        sqlitest::end_connections_and_layer();
        msg_log_close();
        debug_reset();
        for (sqlite3 *h : keepers) sqlite3_close(h);
    }

    int32_t sqlcode() { return rt_sqlca()->sqlcode; }

    /* CREATE DATABASE name [mode] with a table t (a integer), on a
    ** connection of its own that is closed again; for dizazevo only the
    ** table. */
    void create_db(const std::string &name, const std::string &mode)
    {
        bool work = name == "dizazevo";
        std::string target = (work ? name : std::string()) + "@" + kServer;
        rt_connect(0, RT_CONNECT_NAMED, target.c_str(), "setup", nullptr, 0);
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out() << listener.err();
        if (!work) {
            ASSERT_EQ(rt_execute_immediate(("create database " + name + " " + mode).c_str()), 0)
                << name << " " << rt_sqlca()->sqlerrm;
        }
        ASSERT_EQ(rt_execute_immediate("create table t (a integer)"), 0) << rt_sqlca()->sqlerrm;
        /* An ANSI database is always inside a transaction. */
        if (mode.find("ansi") != std::string::npos) {
            ASSERT_EQ(rt_commit_work(), 0);
        }
        /* A reader of our own joins while the server's session still has
        ** the file open, and stays for the whole test: the server's last
        ** close of a database then never checkpoints under a connect that
        ** opens it at the same moment. */
        sqlite3 *h = nullptr;
        std::string path = data.path() + "/" + name + ".db";
        ASSERT_EQ(test_db_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        keepers.push_back(h);
        ASSERT_EQ(sqlite3_exec(h, "select count(*) from sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
        rt_disconnect(RT_DISC_NAMED, "setup", 0, 0);
        ASSERT_EQ(sqlcode(), 0);
    }

    void exec(const std::string &text)
    {
        ASSERT_EQ(rt_execute_immediate(text.c_str()), 0) << text << " " << sqlcode() << " " << rt_sqlca()->sqlerrm;
    }

    /* The values of column a of table t (or the query given) in database
    ** db, read with SQLite, comma-separated. */
    std::string rows(const std::string &db, const std::string &query = "select a from t order by a")
    {
        sqlite3 *h = nullptr;
        std::string out;
        std::string path = data.path() + "/" + db + ".db";
        if (test_db_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(h);
            return "open failed";
        }
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(h, query.c_str(), -1, &q, nullptr) == SQLITE_OK) {
            while (sqlite3_step(q) == SQLITE_ROW) {
                const unsigned char *v = sqlite3_column_text(q, 0);
                out += std::string(out.empty() ? "" : ",") + (v != nullptr ? (const char *)v : "NULL");
            }
        } else {
            out = sqlite3_errmsg(h);
        }
        sqlite3_finalize(q);
        sqlite3_close(h);
        return out;
    }

    /* Every row of the query in database db, read with SQLite, its columns
    ** joined by '|' (NULL as \N, a BLOB as 0x and its bytes in hex); the
    ** open's or the prepare's failure as the only row. */
    std::vector<std::string> table(const std::string &db, const std::string &query)
    {
        std::vector<std::string> out;
        sqlite3 *h = nullptr;
        std::string path = data.path() + "/" + db + ".db";
        if (test_db_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(h);
            return {"open failed"};
        }
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(h, query.c_str(), -1, &q, nullptr) != SQLITE_OK) {
            out.push_back(sqlite3_errmsg(h));
        } else {
            while (sqlite3_step(q) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(q); i++) {
                    if (i) row += "|";
                    int t = sqlite3_column_type(q, i);
                    if (t == SQLITE_NULL) {
                        row += "\\N";
                    } else if (t == SQLITE_BLOB) {
                        const unsigned char *b = static_cast<const unsigned char *>(sqlite3_column_blob(q, i));
                        int n = sqlite3_column_bytes(q, i);
                        row += "0x";
                        char two[3];
                        for (int k = 0; k < n; k++) {
                            snprintf(two, sizeof two, "%02x", b[k]);
                            row += two;
                        }
                    } else {
                        row += reinterpret_cast<const char *>(sqlite3_column_text(q, i));
                    }
                }
                out.push_back(row);
            }
        }
        sqlite3_finalize(q);
        sqlite3_close(h);
        return out;
    }

    /* The statement texts the server received since the start, in order. */
    std::vector<std::string> statements()
    {
        std::vector<std::string> out;
        if (!trvtest::file_exists(stmtlog)) return out;
        std::istringstream in(trvtest::read_file(stmtlog));
        std::string line;
        while (std::getline(in, line)) {
            size_t tab = line.find('\t');
            out.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
        }
        return out;
    }
    size_t statement_count() { return statements().size(); }
    bool sent(const std::string &text)
    {
        for (auto &s : statements())
            if (s == text) return true;
        return false;
    }

    /* The engine's message log so far. */
    std::string log()
    {
        msg_log_close();
        return trvtest::file_exists(msglog) ? trvtest::read_file(msglog) : std::string();
    }
    size_t count_in_log(const std::string &text)
    {
        std::string l = log();
        size_t n = 0;
        for (size_t p = l.find(text); p != std::string::npos; p = l.find(text, p + 1)) n++;
        return n;
    }

    /* Replaces the fault switch's file whole. */
    void set_faults(const std::string &lines)
    {
        std::string tmp = faults + ".new";
        trvtest::write_file(tmp, lines);
        ASSERT_EQ(rename(tmp.c_str(), faults.c_str()), 0);
    }
};

/* A handle of the table-level restore on database db of the test server. */
struct Handle {
    mvu_handle_t h{};
    Handle(int number, const char *db, int32_t span = 0, const char *table = "t", const char *server = kServer)
    {
        h.ah_number = number;
        h.ah_span = span;
        MVU_CreateObject(&h.ah_dstobj, server, db, nullptr, table);
    }
    ~Handle() { MVU_DestroyObject(&h.ah_dstobj); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    mvu_handle_t *p() { return &h; }
    mvu_handle_t *operator->() { return &h; }
};

} // namespace mvusql

#endif
