/*
** testlisten: the project's SQL test server (docs/testlisten.md), a
** stand-in for a running server instance for tests and the demo. It speaks
** to the connection layer through asf_request only: initialises the layer,
** listens on the sqlhosts entry of the server it is given with the
** trusted-host check an instance makes, accepts transports on the main
** thread and hands each to a thread of its own, which reads its connect
** request, answers it (the connection front end below) and serves the
** association through the tlserver core, which runs the statements on
** SQLite files in the data directory. A peer that connects and says
** nothing holds its own thread only.
**
** Standard output carries one line per event, flushed at once and written
** whole under the log mutex, so that the caller can wait on them. SIGTERM
** is taken by a signal thread, which writes the stop line and ends with 0.
** An entry whose port is 0 gets a port the system picks; the ready line
** then ends with " on port N", so that the caller learns it from the line
** it waits for (and no other process can take the port between a pick and
** a bind).
**
** Started under the name norvald.exe (staged as <DIZUROZAVOR>/lib/norvald.exe,
** the server program the local pipe driver starts), it takes the command
** line the driver gives, SERVER HOST: it listens on SERVER's entry (an
** "ipcpip" one), accepts its one connection on its standard input and
** output, serves it, and ends at the client's end of stream. Its log then
** goes to standard error: standard output is the connection.
**
** At start it makes the system database zeviririv when missing and writes
** its sysdbspaces afresh from -s, -t, -b and DIR/spaces, and makes the work
** database dizazevo when it is missing.
**
** With --mux SERVER2 it also registers a multiplexing listener on SERVER2's
** entry (protocol "sqlmux"): its connections then offer multiplexing, and
** the sessions that join an accepted transport are taken by a second accept
** thread, each served on a thread of its own and logged with its slot.
**
** With -W ROWS the rows of those numbers go with row flags (a row-level
** warning by default); with --busy each statement's busy time (request read
** to reply flushed, summed) is logged when the statement is released.
** With --log-blocks the sessions' lines (each request's among them) wait
** in the log's buffer and go out when it fills, or with the next line of a
** connection's start or end: every line is still written, in order, but
** no longer before the reply it goes with (benchmarks; a caller that waits
** for a session's line must not use it).
** With --linger a connection's thread, after its "released" or "aborted"
** line, waits until the next connect has been answered (tests of the
** order of the two: the slot is free before the line).
**
** Usage: testlisten [-D DIR] [-C HEX] [-n COUNT] [-s NAME,...] [-t NAME,...]
**                   [-b NAME,...] [-L FILE] [-F FILE] [-W ROW[:FLAGS],...]
**                   [--flagged-open DB] [--busy] [--delimident] [--log-blocks] [--mux SERVER2]
**                   [--linger] [-v] SERVER
**        norvald.exe SERVER HOST
*/
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <strings.h>
#include <vector>

#include "asf/al/asfapi.h"
#include "asf/csm/asf_csm.h"
#include "asf/ns/ns_calls.h"
#include "asf/ns/ns_sqlhosts.h"
#include "oslib/os_thread.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/pf_request.h"
#include "asf/net/drv_iface.h"
#include "asf/tl/tl_transport.h"
#include "oslib/nt_security.h"
#include "tools/testlisten/tl_catalog.h"
#include "tools/testlisten/tl_messages.h"
#include "tools/testlisten/tl_session.h"
#include "tools/testlisten/tl_sql.h"
#include "tools/testlisten/tl_stream.h"

/* Which sanitizer checks this build, asked the same way whatever the
** compiler (g++ defines __SANITIZE_*__, clang answers through
** __has_feature). */
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TL_UNDER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define TL_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(TL_UNDER_ASAN)
#define TL_UNDER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(TL_UNDER_TSAN)
#define TL_UNDER_TSAN 1
#endif

/*
** Under AddressSanitizer the test server keeps 16 MB of freed memory in
** quarantine instead of the sanitizer's 256 MB. A session allocates tens of
** megabytes over its life (SQLite's statements, the row images), and with
** the larger quarantine none of it is used again: every allocation takes
** fresh pages, whose faults made the server about half of the processor
** time of the engine's suites (docs/testing.md, "Where the time of the ASan
** suite goes"). A use after free in the server is still found while the
** block is among the last 16 MB freed; the fuzzing harnesses of its
** request parsing keep the sanitizer's default. ASAN_OPTIONS still
** overrides it.
*/
#ifdef TL_UNDER_ASAN
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options()
{
    return "quarantine_size_mb=16";
}
#endif

/*
** Under ThreadSanitizer a process that ends while another of its threads
** lives first sleeps a second (atexit_sleep_ms), so that the others may
** still race with what the ending runs. The test server nearly always ends
** so, with nothing for them to race with: its usual end is the signal
** thread's _exit on SIGTERM (after which no destructor and no exit handler
** runs) while the main thread waits in its accept, and at the one
** connection's end only the signal thread lives besides, waiting in
** sigwait. (Only a start that fails after the accepts began, every accept
** failing at once, returns from main while sessions may run.) The second
** was most of a short test's time in that suite: every test stops at least
** one server, and each stop waited it idle (docs/testing.md). TSAN_OPTIONS
** still overrides it.
*/#ifdef TL_UNDER_TSAN
extern "C" __attribute__((visibility("default"), used)) const char *__tsan_default_options()
{
    return "atexit_sleep_ms=0";
}
#endif

namespace
{

/* The protocol level of the accept. */
constexpr int32_t ACCEPT_LEVEL = 316;

/* The listen kind whose accepts check the connecting user (trusted host or
** password). */
constexpr uint32_t ACCEPT_TRUSTED = 1;
/* The listen kind of an entry naming communication support modules: the
** accept checks nothing, the service accept that follows settles it per
** connection (through the chain for an entry with CSMs). */
constexpr uint32_t ACCEPT_PER_CONNECTION = 0x1000000;
/* Set when the listener's entry names CSMs. */
bool g_per_connection = false;

/* Accepts that may fail one after the other before the program gives up:
** a listener that fails at once every time would otherwise spin. */
constexpr int MAX_FAILED_ACCEPTS = 100;

/* ---- output ---- */

std::mutex g_log;

/* Where the log goes: standard output, or standard error when standard
** output is the connection (the local pipe driver's server program). */
FILE *g_log_out = stdout;

/* The commonest line, one a message of every request. */
const char kRequestLine[] = "request %d";

/* One line of the log under the log mutex; flushed when flush is set. A
** message's "request N" line is written without a formatted print: the
** same bytes, for a few of its instructions. */
void log_line(bool flush, const char *format, va_list ap) __attribute__((format(printf, 2, 0)));
void log_line(bool flush, const char *format, va_list ap)
{
    char line[32];
    size_t n = 0;
    if (strcmp(format, kRequestLine) == 0) {
        int v = va_arg(ap, int);
        memcpy(line, "request ", 8);
        n = 8;
        unsigned int u = v < 0 ? 0u - (unsigned int)v : (unsigned int)v;
        if (v < 0) line[n++] = '-';
        char digits[12];
        size_t k = 0;
        do {
            digits[k++] = (char)('0' + u % 10);
            u /= 10;
        } while (u != 0);
        while (k > 0) line[n++] = digits[--k];
        line[n++] = '\n';
    }
    std::lock_guard<std::mutex> lock(g_log);
    if (n > 0) {
        fwrite(line, 1, n, g_log_out);
    } else {
        vfprintf(g_log_out, format, ap);
        fputc('\n', g_log_out);
    }
    if (flush) fflush(g_log_out);
}

/* One line of the log, written whole and flushed. */
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    log_line(true, format, ap);
    va_end(ap);
}

/* One line of the log, left in the buffer (say, log_flush and the end of
** the process write it). */
void note(const char *format, ...) __attribute__((format(printf, 1, 2)));
void note(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    log_line(false, format, ap);
    va_end(ap);
}

/* Writes what note left in the buffer. */
void log_flush()
{
    std::lock_guard<std::mutex> lock(g_log);
    fflush(g_log_out);
}

/* --log-blocks: a session's wait for its client leaves the buffer as it
** is. */
void log_keep() {}

/* The signal thread: SIGTERM, blocked in every thread, is taken here; the
** stop line goes under the log mutex, so it never cuts another line, and
** the process ends with 0. Committed work is in the WAL files. */
void signal_thread(sigset_t set)
{
    int sig = 0;
    while (sigwait(&set, &sig) != 0 || sig != SIGTERM) {
    }
    g_log.lock();
    fputs("testlisten: stopped\n", g_log_out);
    fflush(g_log_out);
    _exit(0);
}

/* A failed request of the layer, on standard error. */
void complain(const char *what, const AsfStatus &st)
{
    fprintf(stderr, "testlisten: %s failed: asfcode %d, oserr %d%s%s\n", what, st.asfcode, st.oserr,
            st.errstr[0] != '\0' ? ", " : "", st.errstr);
}


/* The ready line's tail for listener: " on port N" when it is a socket
** listener whose entry asked for port 0, N being the port the system bound;
** "" for any other listener, whose ready line stays as it always was.
** False (after a complaint) when the bound port cannot be read: nobody
** could reach that listener. */
bool ephemeral_port_note(asf_assoc *listener, std::string *note)
{
    note->clear();
    if (listener->transport == nullptr) return true;
    DriverConn &dc = listener->transport->conn;
    if (dc.protocol_id != DRV_PROTO_TCP && dc.protocol_id != DRV_PROTO_SSL) return true;
    SockAddrForm form;
    memcpy(&form, dc.addr.bytes, sizeof form);
    if ((form.port & 0xffffu) != 0) return true; /* network order, either way 0 */
    int32_t port = sock_bound_port(&dc);
    if (port <= 0) {
        fprintf(stderr, "testlisten: the port bound for port 0 cannot be read\n");
        return false;
    }
    *note = " on port " + std::to_string(port);
    return true;
}

/* ---- the accepted association as the listener's link ---- */

/* The association's receive and send buffers, lent and given back through
** the layer's requests. */
class AsfLink : public testlisten::TlLink
{
  public:
    explicit AsfLink(asf_assoc *assoc) : assoc_(assoc) {}

    bool receive(const uint8_t **data, int32_t *size) override
    {
        release();
        AsfRequest recv;
        req_init(ASF_REQ_RECEIVE, &recv);
        recv.p.data.value16 = -1;
        AsfStatus st = asf_sync_status(assoc_);
        int32_t rc = asf_request(&st, &recv);
        rscbufctl *b = recv.p.data.buf;
        if (rc != 0 || b == nullptr || b->p == nullptr || b->size <= 0) {
            /* A client that went away ends the stream here: not an error of
            ** this program, so it is only noted. */
            say("receive ended: asfcode %d, oserr %d", st.asfcode, st.oserr);
            return false;
        }
        buf_ = b;
        *data = b->p;
        *size = b->size;
        return true;
    }

    /* In as many of the association's send buffers as it takes. */
    bool send(const uint8_t *data, size_t size) override
    {
        size_t done = 0;
        while (done < size) {
            AsfRequest lend;
            req_init(ASF_REQ_GETBUF, &lend);
            AsfStatus st = asf_sync_status(assoc_);
            rscbufctl *b = nullptr;
            if (asf_request(&st, &lend) == 0) b = lend.p.buffer.buf;
            if (b == nullptr || b->p == nullptr || b->size <= 0) {
                complain("lending the send buffer", st);
                return false;
            }
            size_t k = size - done;
            if (k > (size_t)b->size) k = (size_t)b->size;
            memcpy(b->p, data + done, k);
            b->size = (int32_t)k;
            AsfRequest send;
            req_init(ASF_REQ_SEND, &send);
            send.p.data.value16 = -1;
            send.p.data.buf = b;
            st = asf_sync_status(assoc_);
            if (asf_request(&st, &send) != 0) {
                complain("send", st);
                return false;
            }
            done += k;
        }
        return true;
    }

    void release() override
    {
        if (buf_ == nullptr) return;
        AsfRequest rel;
        req_init(ASF_REQ_RELBUF, &rel);
        rel.p.buffer.buf = buf_;
        AsfStatus st = asf_sync_status(assoc_);
        asf_request(&st, &rel);
        buf_ = nullptr;
    }

  private:
    asf_assoc *assoc_;
    rscbufctl *buf_ = nullptr;
};

/* ---- the server's state shared by connections ---- */

testlisten::TlConfig g_config;
std::mutex g_count_mu;
int g_connections = 0;
int32_t g_connection_number = 0;
int g_max_connections = 64;

/* Gives back one connection slot. */
void free_slot()
{
    std::lock_guard<std::mutex> lock(g_count_mu);
    g_connections--;
}

/* --linger: a connection's thread, once its end is logged, waits for the
** next connect to be answered (a minute at most) before it goes on, as a
** loaded machine may hold it there; a slot given back only after the line
** would then refuse that connect. */
bool g_linger = false;
std::mutex g_answer_mu;
std::condition_variable g_answer_cv;
long g_answers = 0;

/* A connect request was answered (accepted or refused). */
void connect_answered()
{
    std::lock_guard<std::mutex> lock(g_answer_mu);
    g_answers++;
    g_answer_cv.notify_all();
}

void linger_after_end()
{
    if (!g_linger) return;
    std::unique_lock<std::mutex> lock(g_answer_mu);
    long seen = g_answers;
    g_answer_cv.wait_for(lock, std::chrono::seconds(60), [&] { return g_answers > seen; });
}

/* Ends the association: an orderly release after the client's 56, an abort
** when the stream failed. slot: the association holds one of the
** connection slots, given back once the association has ended and before
** its end is logged, so that a client that reads "released" and connects
** again at once finds the slot free. */
void end_association(asf_assoc *assoc, bool orderly, bool slot)
{
    AsfStatus st = asf_sync_status(assoc);
    AsfRequest req;
    if (orderly) {
        req_init(ASF_REQ_DISCONNECT, &req);
        if (asf_request(&st, &req) == 0) {
            if (slot) free_slot();
            say("released");
            if (slot) linger_after_end();
            return;
        }
        complain("release", st);
        if (!asf_assoc_valid(assoc)) {
            if (slot) free_slot();
            return;
        }
        st = asf_sync_status(assoc);
    }
    req_init(ASF_REQ_ABORT, &req);
    req.p.value.value = ASF_ABORT_USUAL;
    asf_request(&st, &req);
    if (slot) free_slot();
    say("aborted");
    if (slot) linger_after_end();
}

/* One accepted connection: its association, link-status area (which the
** association keeps pointing at, so it lives as long as the connection)
** and session. */
struct Connection {
    asf_assoc *assoc = nullptr;
    asf_link_status link = {1, 0};
    testlisten::TlSession session{g_config};
};

/* Serves one connection on its own thread until the client's 56 or the end
** of its stream, and ends it. A client gone without 56 has its transaction
** rolled back and its handles closed by the session's end. */
void serve(Connection *c)
{
    bool orderly;
    {
        AsfLink link(c->assoc);
        orderly = testlisten::tl_serve(link, c->session);
    }
    c->session.end();
    end_association(c->assoc, orderly, true);
    delete c;
}

/* ---- the connection front end: accept and reply ---- */

/* Sends the connect reply of the given kind (0 accepted, ASF_REJECTED
** refused) with status as its payload, at level 316 under the name of the
** client's service block svc (may be null): a client of family "tr"
** requires a payload in the reply. The layer's status of the request. */
AsfStatus send_reply(asf_assoc *assoc, int32_t kind, const ServiceBlock *svc, ReplyStatus *status)
{
    ServiceBlock reply_svc;
    memset(&reply_svc, 0, sizeof reply_svc);
    if (svc != nullptr) memcpy(reply_svc.name, svc->name, sizeof reply_svc.name);
    reply_svc.name[sizeof reply_svc.name - 1] = '\0';
    char protocol[] = "sqli";
    reply_svc.protocol = protocol;
    reply_svc.level = ACCEPT_LEVEL;
    ConnectPayload payload = {PF_PAYLOAD_REPLY, status};
    AsfRequest rep;
    req_init(ASF_REQ_REPLY, &rep);
    rep.p.reply.kind = kind;
    rep.p.reply.version = -1;
    rep.p.reply.word3 = -1;
    rep.p.reply.service = &reply_svc;
    rep.p.reply.payload = &payload;
    AsfStatus st = asf_sync_status(assoc);
    if (asf_request(&st, &rep) == 0 && st.asfcode == 0) return st;
    if (st.asfcode == 0) st.asfcode = -1;
    return st;
}

/* Answers the connect request that an accept request (4, or 21 on a
** transport accepted before) read for c: st and rc are that request's
** status and result, acc its area. The database the connect names is
** opened first (a missing one refuses the connect), and a connection past
** the limit is refused. c, or null (c deleted) when the read failed or the
** connect was refused. */
Connection *answer_connect(Connection *c, int32_t rc, AsfStatus st, const AsfAcceptParams &acc)
{
    if (rc != 0 || st.asfcode < 0 || !asf_assoc_valid(acc.newassoc)) {
        complain("accept", st);
        /* A refused login (8 with the check's code): the client is told
        ** with a reject carrying that code, which also ends the association;
        ** left unanswered, the client would wait for its reply. */
        if (st.asfcode == ASF_LISTEN_FAILED && asf_assoc_valid(acc.newassoc)) {
            ReplyStatus why;
            memset(&why, 0, sizeof why);
            why.subkind = PF_REPLY_STATUS;
            why.error = st.oserr;
            AsfStatus rs = send_reply(acc.newassoc, ASF_REJECTED, acc.service, &why);
            if (rs.asfcode != 0) complain("reject", rs);
            else say("rejected: %d", why.error);
        }
        delete c;
        return nullptr;
    }
    asf_assoc *assoc = acc.newassoc;
    c->assoc = assoc;
    const ServiceBlock *svc = acc.service;
    /* The peer's identity as the association keeps it (inquire code 3):
    ** the host the trusted-host check was made for. */
    AsfRequest inq;
    req_init(ASF_REQ_INQUIRE, &inq);
    inq.p.inquire.code = 3;
    st = asf_sync_status(assoc);
    const ClientIdentity *peer = nullptr;
    if (asf_request(&st, &inq) == 0) peer = (const ClientIdentity *)inq.p.inquire.value;
    /* A session that joined a multiplexed transport names its slot; an
    ** accepted transport is "accepted". */
    const SlSession *joined = assoc->session;
    if (joined != nullptr && joined->id != 0) say("joined: slot %d", (int)joined->id);
    say("%s: user %s, host %s, protocol %s, level %d, session version %d",
        joined != nullptr && joined->id != 0 ? "session" : "accepted",
        svc != nullptr && svc->user != nullptr ? svc->user : "-",
        peer != nullptr && peer->host != nullptr ? peer->host : "-",
        svc != nullptr && svc->protocol != nullptr ? svc->protocol : "-", svc != nullptr ? svc->level : 0,
        acc.family.version);
    if (svc != nullptr && svc->user != nullptr) c->session.user = svc->user;
    /* The session settings the connect request carried (DELIMIDENT among
    ** them) are the session's from its first statement on; message 81
    ** adds its pairs after them. The layer has checked their counts. */
    /* QRV_PAD_VARCHAR=0 (its first pair, as the client's thread reads the
    ** same setting) makes the connection's VARCHAR values go unpadded. */
    if (const rt_connenv_t *env = acc.env; env != nullptr && env->names != nullptr && env->values != nullptr) {
        bool pad_seen = false;
        for (int32_t i = 0; i < env->count && c->session.env.size() < 1024; i++) {
            if (env->names[i] == nullptr || env->values[i] == nullptr) continue;
            /* only the settings the server acts on are logged, so that the
            ** log of a session without them stays as it was */
            if (strcmp(env->names[i], "DELIMIDENT") == 0)
                say("connect env DELIMIDENT=%s", testlisten::printable(env->values[i]).c_str());
            if (!pad_seen && strcmp(env->names[i], "QRV_PAD_VARCHAR") == 0) {
                pad_seen = true;
                c->session.pad_varchar = strcmp(env->values[i], "0") != 0;
                say("connect env QRV_PAD_VARCHAR=%s", testlisten::printable(env->values[i]).c_str());
            }
            c->session.env.emplace_back(env->names[i], env->values[i]);
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_count_mu);
        c->session.number = ++g_connection_number;
    }
    const ConnectPayload *asked = acc.payload;
    std::string database;
    if (asked != nullptr && asked->kind == PF_PAYLOAD_OPEN && asked->record != nullptr) {
        const OpenParams *op = (const OpenParams *)asked->record;
        say("open: kind %d, flags 0x%x, server %s, database %s", op->kind, op->flags,
            op->server != nullptr ? op->server : "-", op->database != nullptr ? op->database : "-");
        if (op->database != nullptr) database = op->database;
    }

    if (g_per_connection) {
        /* The login checked through the chain (or by trusted host when the
        ** chain did not authenticate the user); a failure ends the
        ** connection, whose chain may be in the middle of its handshake. */
        ServiceBlock own;
        memset(&own, 0, sizeof own);
        if (svc != nullptr) memcpy(own.name, svc->name, sizeof own.name);
        own.name[sizeof own.name - 1] = '\0';
        AsfRequest sa;
        req_init(ASF_REQ_SERVICE_ACCEPT, &sa);
        sa.p.service.version = -1;
        sa.p.service.word3 = -1;
        sa.p.service.service = &own;
        st = asf_sync_status(assoc);
        rc = asf_request(&st, &sa);
        asf_free(nullptr, own.user);
        if (rc != 0 || st.asfcode != 0) {
            complain("service accept", st);
            end_association(assoc, false, false);
            delete c;
            return nullptr;
        }
        bool by_chain = assoc->body != nullptr && assoc->body->login_name != nullptr && assoc->body->login_name[0] != '\0';
        say("chain open: %s", by_chain ? "user authenticated by the chain" : "user checked by trusted host");
    }

    ReplyStatus status;
    memset(&status, 0, sizeof status);
    status.subkind = PF_REPLY_STATUS;
    ReplyEntry entry;
    std::string entry_text;
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(g_count_mu);
        if (g_connections >= g_max_connections) {
            refused = true;
            status.error = -554;
            entry_text = "testlisten serves at most " + std::to_string(g_max_connections) + " connections";
        } else {
            g_connections++;
        }
    }
    if (!refused && !database.empty()) {
        int32_t warn = 0;
        testlisten::TlError e = c->session.open_database(database, &warn);
        if (e.sqlcode != 0) {
            refused = true;
            status.error = e.sqlcode;
            status.second = e.isam;
            entry_text = e.text.empty() ? database : e.text;
            std::lock_guard<std::mutex> lock(g_count_mu);
            g_connections--;
        } else {
            status.third = warn;
        }
    }
    if (refused) {
        entry.id = 0;
        entry.length = (int32_t)entry_text.size();
        entry.bytes = (uint8_t *)entry_text.data();
        status.count = 1;
        status.entries = &entry;
        say("refused: %d", status.error);
    }

    st = send_reply(assoc, 0, svc, &status);
    connect_answered();
    if (st.asfcode != 0) {
        complain("reply", st);
        if (!refused) {
            std::lock_guard<std::mutex> lock(g_count_mu);
            g_connections--;
        }
        delete c;
        return nullptr;
    }
    if (refused) {
        end_association(assoc, true, false);
        delete c;
        return nullptr;
    }
    return c;
}

/* Runs the accept request of type (4 or 22) on the listener for c, whose
** link-status area the new association keeps: the request's result, its
** status in *st and its area in *acc. */
int32_t run_accept_request(asf_assoc *listener, int32_t type, Connection *c, AsfRequest *acc, AsfStatus *st)
{
    req_init(type, acc);
    acc->p.accept.flags = ASF_SYNC;
    acc->p.accept.link = &c->link;
    *st = asf_sync_status(listener);
    return asf_request(st, acc);
}

/* Accepts the next connect request on the listener with request 4, the
** transport and its request at once, and answers it (answer_connect): the
** multiplexing listener, whose accepts take opens that sessions already
** read, and the one connection of the server program. */
Connection *accept_one(asf_assoc *listener)
{
    Connection *c = new Connection;
    AsfRequest acc;
    AsfStatus st;
    int32_t rc = run_accept_request(listener, ASF_REQ_ACCEPT, c, &acc, &st);
    return answer_connect(c, rc, st, acc.p.accept);
}

/* Accepts the next transport on the listener (request 22: the secure
** handshake of a secure entry included) and reads nothing on it. The new
** connection holding the association, or null after a complaint. */
Connection *accept_transport(asf_assoc *listener)
{
    Connection *c = new Connection;
    AsfRequest acc;
    AsfStatus st;
    int32_t rc = run_accept_request(listener, ASF_REQ_ACCEPT_TRANSPORT, c, &acc, &st);
    if (rc != 0 || st.asfcode != 0 || !asf_assoc_valid(acc.p.accept.newassoc)) {
        complain("accept", st);
        if (asf_assoc_valid(acc.p.accept.newassoc)) end_association(acc.p.accept.newassoc, false, false);
        delete c;
        return nullptr;
    }
    c->assoc = acc.p.accept.newassoc;
    return c;
}

/* The thread of a transport the main thread accepted: reads its connect
** request (request 21 on the listener's status, in the form request 4
** reads), answers it and serves the connection. A peer that is silent or
** slow holds this thread only, up to the session layer's time-out. */
void read_and_serve(asf_assoc *listener, Connection *c)
{
    AsfRequest rr;
    req_init(ASF_REQ_RECV_REQUEST, &rr);
    rr.p.accept.flags = ASF_SYNC | ASF_ACCEPT_FIRST_FORM;
    rr.p.accept.link = &c->link;
    rr.p.accept.newassoc = c->assoc;
    AsfStatus st = asf_sync_status(listener);
    int32_t rc = asf_request(&st, &rr);
    c = answer_connect(c, rc, st, rr.p.accept);
    if (c != nullptr) serve(c);
}

/* Registers the multiplexing listener of server2's entry (its protocol
** "sqlmux"): the listening association, or null after a complaint. */
asf_assoc *listen_multiplexing(const std::string &server2)
{
    static asf_link_status link = {1, 0};
    static std::string target;
    target = "@" + server2;
    AsfRequest lis;
    req_init(ASF_REQ_LISTEN, &lis);
    lis.p.listen.flags = 0;
    lis.p.listen.accept_kind = ACCEPT_TRUSTED;
    lis.p.listen.link = &link;
    lis.p.listen.target.kind = 3;
    lis.p.listen.target.text = target.data();
    AsfStatus st = asf_sync_status(nullptr);
    if (asf_request(&st, &lis) != 0 || !asf_assoc_valid(lis.p.listen.handle)) {
        complain("multiplexing listen", st);
        return nullptr;
    }
    const SlSession *s = lis.p.listen.handle->session;
    if (s == nullptr || (s->flags & SL_MUX) == 0) {
        fprintf(stderr, "testlisten: %s is not a multiplexing entry (protocol sqlmux)\n", server2.c_str());
        return nullptr;
    }
    return lis.p.listen.handle;
}

/* The second accept thread: takes the sessions that join the transports
** the main thread accepted (opens queued by any of them) and serves each
** on a thread of its own, until the listener is gone. */
void accept_joined(asf_assoc *mux_listener)
{
    int failed_in_a_row = 0;
    for (;;) {
        Connection *c = accept_one(mux_listener);
        if (c != nullptr) {
            failed_in_a_row = 0;
            std::thread(serve, c).detach();
        } else if (++failed_in_a_row >= MAX_FAILED_ACCEPTS) {
            fprintf(stderr, "testlisten: %d accepts of joined sessions failed in a row\n", failed_in_a_row);
            return;
        }
        if (!asf_assoc_valid(mux_listener)) return;
    }
}

const char kUsage[] = "usage: testlisten [-D DIR] [-C HEX] [-n COUNT] [-s NAME,...] [-t NAME,...] [-b NAME,...]"
                      " [-L FILE] [-F FILE] [-W ROW[:FLAGS],...] [--flagged-open DB] [--busy] [--delimident]"
                      " [--log-blocks]"
                      " [--mux SERVER2] [--linger] [-v] SERVER\n";

/* Adds the spaces of a -s, -t or -b list: false when a name is bad. */
bool add_spaces(const std::string &list, testlisten::TlSpace::Kind kind, std::vector<testlisten::TlSpace> *out)
{
    size_t at = 0;
    for (;;) {
        size_t comma = list.find(',', at);
        std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!testlisten::tl_space_name_ok(name)) return false;
        out->push_back(testlisten::TlSpace{name, kind});
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

/* The bits of the capability bytes -C may set (docs/testlisten.md). */
const uint8_t kOffered[8] = {0xEA, 0xFA, 0xA0, 0x00, 0x24, 0x22, 0x56, 0x03};

/* Makes dir and its parents (0700). */
bool make_dirs(const std::string &dir, std::string *reason)
{
    for (size_t at = 1; at <= dir.size(); at++) {
        if (at != dir.size() && dir[at] != '/') continue;
        std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *reason = strerror(errno);
            return false;
        }
    }
    struct stat sb;
    if (stat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode) || access(dir.c_str(), W_OK | X_OK) != 0) {
        *reason = S_ISDIR(sb.st_mode) ? strerror(EACCES) : strerror(ENOTDIR);
        return false;
    }
    return true;
}

/* Whether the program runs as the local pipe driver's server program. */
bool started_as_server_program(const char *argv0)
{
    const char *base = strrchr(argv0, '/');
    const char *back = strrchr(argv0, '\\');
    if (back != nullptr && (base == nullptr || back > base)) base = back;
    base = base != nullptr ? base + 1 : argv0;
    return strcasecmp(base, "norvald.exe") == 0 || strcasecmp(base, "norvald") == 0;
}

} // namespace

int main(int argc, char **argv)
{
    /* SQLite's allocation statistics are never read here; kept, they take a
    ** lock of the whole process around every allocation and release of
    ** every session's SQLite (about three of each per inserted row). Set
    ** before any other use of SQLite, as it requires. */
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    std::string dir, server, mux_server;
    bool verbose = false, log_blocks = false;
    std::vector<testlisten::TlSpace> spaces;
    memcpy(g_config.caps, testlisten::kTlDefaultCaps, 16);
    bool one_connection = argc > 0 && started_as_server_program(argv[0]);
    if (one_connection) {
        g_log_out = stderr;
        if (argc != 3 || argv[1][0] == '\0') {
            fprintf(stderr, "usage: norvald.exe SERVER HOST\n");
            return 2;
        }
        server = argv[1];
        say("norvald: server %s, host %s", argv[1], argv[2]);
    }
    for (int i = 1; !one_connection && i < argc; i++) {
        std::string a = argv[i];
        if ((a == "-D" || a == "-C" || a == "-n" || a == "-s" || a == "-t" || a == "-b" || a == "-L" || a == "-F" ||
             a == "-W") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "-W") {
                if (!testlisten::tl_parse_row_flags(v, &g_config.row_flags)) {
                    fprintf(stderr, "testlisten: -W %s: a row is a number from 1, its flags up to 4 hex digits\n",
                            v.c_str());
                    fputs(kUsage, stderr);
                    return 2;
                }
            } else if (a == "-F") {
                if (v.empty()) {
                    fputs(kUsage, stderr);
                    return 2;
                }
                /* read again whenever it changed; it need not exist yet */
                static testlisten::TlFaultSwitch faults(v);
                g_config.faults = &faults;
            } else if (a == "-L") {
                static testlisten::TlStatementLog log;
                std::string reason;
                if (v.empty() || !log.open(v, &reason)) {
                    fprintf(stderr, "testlisten: statement log %s: %s\n", v.c_str(), reason.c_str());
                    return 1;
                }
                g_config.statement_log = &log;
            } else if (a == "-s" || a == "-t" || a == "-b") {
                if (!add_spaces(v, a == "-s" ? testlisten::TlSpace::ORDINARY
                                   : a == "-t" ? testlisten::TlSpace::TEMP : testlisten::TlSpace::SBLOB, &spaces)) {
                    fprintf(stderr, "testlisten: %s %s: a space name is 1 to 128 letters, digits, '_' and '.'\n",
                            a.c_str(), v.c_str());
                    return 2;
                }
            } else if (a == "-D") {
                if (v.empty()) {
                    fputs(kUsage, stderr);
                    return 2;
                }
                dir = v;
            } else if (a == "-n") {
                char *end = nullptr;
                long n = strtol(v.c_str(), &end, 10);
                if (v.empty() || *end != '\0' || n < 1 || n > 1024) {
                    fputs(kUsage, stderr);
                    return 2;
                }
                g_max_connections = (int)n;
            } else {
                bool ok = v.size() == 16;
                for (int k = 0; ok && k < 8; k++) {
                    unsigned int byte = 0;
                    ok = sscanf(v.substr((size_t)k * 2, 2).c_str(), "%2x", &byte) == 1 &&
                         isxdigit((unsigned char)v[(size_t)k * 2]) && isxdigit((unsigned char)v[(size_t)k * 2 + 1]) &&
                         (byte & ~kOffered[k]) == 0;
                    g_config.caps[k] = (uint8_t)byte;
                }
                if (!ok) {
                    fprintf(stderr, "testlisten: capability bytes %s: not offered\n", v.c_str());
                    fputs(kUsage, stderr);
                    return 2;
                }
            }
        } else if (a == "--flagged-open" && i + 1 < argc) {
            std::string folded;
            if (!testlisten::TlDataDir::fold_name(argv[++i], &folded)) {
                fprintf(stderr, "testlisten: --flagged-open %s: not a database name\n", argv[i]);
                fputs(kUsage, stderr);
                return 2;
            }
            g_config.flagged_open.push_back(folded);
        } else if (a == "--mux" && i + 1 < argc && argv[i + 1][0] != '\0' && mux_server.empty()) {
            mux_server = argv[++i];
        } else if (a == "-v") {
            verbose = true;
        } else if (a == "--busy") {
            g_config.busy = true;
        } else if (a == "--delimident") {
            g_config.delimident = true;
        } else if (a == "--log-blocks") {
            log_blocks = true;
        } else if (a == "--linger") {
            g_linger = true;
        } else if (!a.empty() && a[0] != '-' && server.empty()) {
            server = a;
        } else {
            fputs(kUsage, stderr);
            return 2;
        }
    }
    if (server.empty()) {
        fputs(kUsage, stderr);
        return 2;
    }
    if (dir.empty()) {
        const char *root = getenv("DIZUROZAVOR");
        dir = std::string(root != nullptr ? root : ".") + "/tmp/testlisten/" + server;
    }
    std::string reason;
    if (!make_dirs(dir, &reason)) {
        fprintf(stderr, "testlisten: data directory %s: %s\n", dir.c_str(), reason.c_str());
        return 1;
    }
    static testlisten::TlDataDir data(dir, false);
    g_config.data = &data;
    if (!testlisten::tl_read_spaces_file(dir + "/spaces", &spaces, &reason)) {
        fprintf(stderr, "testlisten: %s\n", reason.c_str());
        return 2;
    }
    testlisten::TlError made = testlisten::tl_make_system_databases(data, spaces);
    if (made.sqlcode != 0) {
        fprintf(stderr, "testlisten: the system databases could not be made: %d %s\n", made.sqlcode,
                made.detail.c_str());
        return 1;
    }
    g_config.verbose = verbose;
    g_config.server = server;
    g_config.say = say;
    g_config.note = note;
    g_config.flush_log = log_flush;
    if (log_blocks) {
        /* The sessions' lines wait in a buffer of 64 KiB; the front end's
        ** (the ready line, each connection's start and end) still go out
        ** at once, and with them what waited. */
        static char block[1 << 16];
        if (setvbuf(g_log_out, block, _IOFBF, sizeof block) != 0) {
            fprintf(stderr, "testlisten: --log-blocks: the log's buffer cannot be set\n");
            return 1;
        }
        g_config.say = note;
        g_config.flush_log = log_keep;
    }

    /* SIGTERM is blocked in every thread (they inherit the mask) and taken
    ** by the signal thread. */
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    std::thread(signal_thread, term).detach();
    /* A client that goes away while an answer is written must not end the
    ** program. */
    signal(SIGPIPE, SIG_IGN);

    /* The security layer names the user the listen resolves its entry for
    ** and the users the accepts check, as in an instance of the server:
    ** VIZURURISERVER names the server whose keys it reads, SERVER itself
    ** when unset. */
    if (getenv("VIZURURISERVER") == nullptr) setenv("VIZURURISERVER", server.c_str(), 1);
    int32_t sec = security_init();
    if (sec != 0) {
        fprintf(stderr, "testlisten: the security layer could not be started: %d\n", sec);
        return 1;
    }

    static AsfProtocolSelect every = {"", -1, "", -1, 1};
    AsfRequest init;
    req_init(ASF_REQ_INIT, &init);
    init.p.init.flags = 0x11;
    init.p.init.value_a = 10;
    init.p.init.value_c = 100;
    init.p.init.nselect = 1;
    init.p.init.select = &every;
    AsfStatus st = asf_sync_status(nullptr);
    if (asf_request(&st, &init) != 0) {
        complain("initialise", st);
        return 1;
    }

    std::string target = "@" + server;
    /* An entry naming CSMs opens a chain per connection: its connections
    ** are authenticated by the service accept after each accept. */
    {
        SqlhostsEntry entry;
        EntryOptions opts;
        memset(&entry, 0, sizeof entry);
        memset(&opts, 0, sizeof opts);
        if (sqlhosts_lookup(SQLHOSTS_SOURCE_REGISTRY, server.c_str(), &entry) == 0 &&
            sqlhosts_options_parse(&entry, &opts) == 0)
            g_per_connection = opts.csm != nullptr && opts.csm[0] != '\0';
        entry_options_free(&opts);
    }
    static asf_link_status link = {1, 0};
    AsfRequest lis;
    req_init(ASF_REQ_LISTEN, &lis);
    lis.p.listen.flags = 0;
    lis.p.listen.accept_kind = g_per_connection ? ACCEPT_PER_CONNECTION : ACCEPT_TRUSTED;
    lis.p.listen.link = &link;
    lis.p.listen.target.kind = 3;
    lis.p.listen.target.text = target.data();
    st = asf_sync_status(nullptr);
    if (asf_request(&st, &lis) != 0 || !asf_assoc_valid(lis.p.listen.handle)) {
        complain("listen", st);
        return 1;
    }
    asf_assoc *listener = lis.p.listen.handle;
    /* A named pipe tells no peer host to check: who may open the pipe is
    ** the pipe's own business. Its connections are accepted without the
    ** trusted-host check, on a listen of their own (a named pipe listener
    ** holds nothing but its address). */
    if (listener->transport != nullptr && listener->transport->conn.protocol_id == DRV_PROTO_NPIPE) {
        AsfRequest ab;
        req_init(ASF_REQ_ABORT, &ab);
        ab.p.value.value = ASF_ABORT_USUAL;
        st = asf_sync_status(listener);
        asf_request(&st, &ab);
        req_init(ASF_REQ_LISTEN, &lis);
        lis.p.listen.flags = 0;
        lis.p.listen.accept_kind = 0;
        lis.p.listen.link = &link;
        lis.p.listen.target.kind = 3;
        lis.p.listen.target.text = target.data();
        st = asf_sync_status(nullptr);
        if (asf_request(&st, &lis) != 0 || !asf_assoc_valid(lis.p.listen.handle)) {
            complain("listen", st);
            return 1;
        }
        listener = lis.p.listen.handle;
    }
    /* The multiplexing listener, registered before the ready line so that
    ** the first connection is offered multiplexing already. */
    asf_assoc *mux_listener = nullptr;
    if (!mux_server.empty()) {
        mux_listener = listen_multiplexing(mux_server);
        if (mux_listener == nullptr) return 1;
        std::string note;
        if (!ephemeral_port_note(mux_listener, &note)) return 1;
        say("testlisten: multiplexing for @%s%s", mux_server.c_str(), note.c_str());
        std::thread(accept_joined, mux_listener).detach();
    }
    std::string port_note;
    if (!ephemeral_port_note(listener, &port_note)) return 1;
    say("testlisten: listening for %s%s", target.c_str(), port_note.c_str());

    if (one_connection) {
        /* Standard input and output carry the one connection. */
        Connection *c = accept_one(listener);
        if (c == nullptr) return 1;
        serve(c);
        say("norvald: ended");
        return 0;
    }
    /* The main thread accepts transports only; each is handed to a thread
    ** of its own, which reads its connect request, answers it and serves
    ** it, so that a peer that says nothing holds only itself. A failed
    ** accept is logged and the next one awaited, unless the listener
    ** itself is gone or every accept fails at once; a request that cannot
    ** be read or is refused fails on its own thread. */
    int failed_in_a_row = 0;
    for (;;) {
        Connection *c = accept_transport(listener);
        if (c != nullptr) {
            failed_in_a_row = 0;
            std::thread(read_and_serve, listener, c).detach();
        } else if (++failed_in_a_row >= MAX_FAILED_ACCEPTS) {
            fprintf(stderr, "testlisten: %d accepts failed in a row\n", failed_in_a_row);
            return 1;
        }
        if (!asf_assoc_valid(listener)) {
            fprintf(stderr, "testlisten: the listening association is gone\n");
            return 1;
        }
    }
}
