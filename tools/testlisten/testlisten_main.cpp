/*
** testlisten: a stand-in for a running server instance, for tests and the
** demo (docs/testlisten.md). It speaks to the connection layer through
** asf_request only: initialises the layer, listens on the sqlhosts entry of
** the server it is given with the trusted-host check an instance makes,
** accepts one connection after the other, answers each connect request with
** an accept (protocol level 316, status without error) and then answers the
** few SQLI messages a client sends while it connects and disconnects
** (tl_serve.h, shared with its fuzzing harness):
** 126 (capabilities), 81 (environment), 84 (leave check) and 56 (end). Any
** other message gets an error reply. It runs no statements.
**
** Standard output carries one line per event, flushed at once, so that the
** caller can wait on them: the ready line once the listen succeeded, then
** per connection its accept, every request code, the environment pairs and
** its end. SIGTERM ends the program with status 0.
**
** Started under the name norvald.exe (staged as <DIZUROZAVOR>/lib/norvald.exe,
** the server program the local pipe driver starts), it takes the command
** line the driver gives, SERVER HOST: it listens on SERVER's entry (an
** "ipcpip" one), accepts its one connection on its standard input and
** output, serves it, and ends at the client's end of stream. Its log then
** goes to standard error: standard output is the connection.
**
** Usage: testlisten SERVER
**        norvald.exe SERVER HOST
*/
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "asf/al/asfapi.h"
#include "asf/ns/ns_calls.h"
#include "asf/pfslsqi/pf_request.h"
#include "asf/net/drv_iface.h"
#include "asf/tl/tl_transport.h"
#include "oslib/nt_security.h"
#include "tools/testlisten/tl_serve.h"

namespace
{

/* The protocol level of the accept. */
constexpr int32_t ACCEPT_LEVEL = 316;

/* The listen kind whose accepts check the connecting user (trusted host or
** password). */
constexpr uint32_t ACCEPT_TRUSTED = 1;

/* Accepts that may fail one after the other before the program gives up:
** a listener that fails at once every time would otherwise spin. */
constexpr int MAX_FAILED_ACCEPTS = 100;

/* ---- output ---- */

const char kStopped[] = "testlisten: stopped\n";

/* Where the log goes: standard output, or standard error when standard
** output is the connection. */
int g_log_fd = STDOUT_FILENO;
FILE *g_log = stdout;

/* SIGTERM: the line that says so and the end. Only calls that are safe in
** a handler; log lines block the signal while they are written, so the
** line never lands inside another. The operating system closes the
** listening socket and a connection being served. */
extern "C" void on_term(int)
{
    ssize_t ignored = write(g_log_fd, kStopped, sizeof kStopped - 1);
    (void)ignored;
    _exit(0);
}

/* One line on standard output, flushed, with SIGTERM held off meanwhile. */
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...)
{
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &old);
    va_list ap;
    va_start(ap, format);
    vfprintf(g_log, format, ap);
    va_end(ap);
    fputc('\n', g_log);
    fflush(g_log);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

/* A failed request of the layer, on standard error. */
void complain(const char *what, const AsfStatus &st)
{
    fprintf(stderr, "testlisten: %s failed: asfcode %d, oserr %d%s%s\n", what, st.asfcode, st.oserr,
            st.errstr[0] != '\0' ? ", " : "", st.errstr);
}

AsfStatus fresh_status(asf_assoc *a)
{
    AsfStatus st;
    memset(&st, 0, sizeof st);
    st.flags = ASF_SYNC;
    st.timeout = -1;
    st.ascid = a;
    return st;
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
        AsfStatus st = fresh_status(assoc_);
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
            AsfStatus st = fresh_status(assoc_);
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
            st = fresh_status(assoc_);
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
        AsfStatus st = fresh_status(assoc_);
        asf_request(&st, &rel);
        buf_ = nullptr;
    }

  private:
    asf_assoc *assoc_;
    rscbufctl *buf_ = nullptr;
};

/* Ends the association: an orderly release after the client's 56, an abort
** when the stream failed. */
void end_association(asf_assoc *assoc, bool orderly)
{
    AsfStatus st = fresh_status(assoc);
    AsfRequest req;
    if (orderly) {
        req_init(ASF_REQ_DISCONNECT, &req);
        if (asf_request(&st, &req) == 0) {
            say("released");
            return;
        }
        complain("release", st);
        if (!asf_assoc_valid(assoc)) return;
        st = fresh_status(assoc);
    }
    req_init(ASF_REQ_ABORT, &req);
    req.p.value.value = ASF_ABORT_USUAL;
    asf_request(&st, &req);
    say("aborted");
}

/* Serves one accepted association until the client's 56 or the end of its
** stream, and ends it. */
void serve(asf_assoc *assoc)
{
    AsfLink link(assoc);
    bool orderly = testlisten::serve_messages(link, say);
    end_association(assoc, orderly);
}

/* ---- accept and reply ---- */

/* Accepts the next connect request on the listener and answers it. link is
** the new association's link-status area: the association keeps pointing
** at it (its out-of-band byte lands there), so it must outlive the
** association. The new association, or null when the accept or the reply
** failed (the layer has then dropped it). */
asf_assoc *accept_one(asf_assoc *listener, asf_link_status *link)
{
    *link = {1, 0};
    AsfRequest acc;
    req_init(ASF_REQ_ACCEPT, &acc);
    acc.p.accept.flags = ASF_SYNC;
    acc.p.accept.link = link;
    AsfStatus st = fresh_status(listener);
    if (asf_request(&st, &acc) != 0 || st.asfcode < 0 || !asf_assoc_valid(acc.p.accept.newassoc)) {
        complain("accept", st);
        return nullptr;
    }
    asf_assoc *assoc = acc.p.accept.newassoc;
    const ServiceBlock *svc = acc.p.accept.service;
    /* The peer's identity as the association keeps it (inquire code 3):
    ** the host the trusted-host check was made for. */
    AsfRequest inq;
    req_init(ASF_REQ_INQUIRE, &inq);
    inq.p.inquire.code = 3;
    st = fresh_status(assoc);
    const ClientIdentity *peer = nullptr;
    if (asf_request(&st, &inq) == 0) peer = (const ClientIdentity *)inq.p.inquire.value;
    say("accepted: user %s, host %s, protocol %s, level %d, session version %d",
        svc != nullptr && svc->user != nullptr ? svc->user : "-",
        peer != nullptr && peer->host != nullptr ? peer->host : "-",
        svc != nullptr && svc->protocol != nullptr ? svc->protocol : "-", svc != nullptr ? svc->level : 0,
        acc.p.accept.family.version);
    const ConnectPayload *asked = acc.p.accept.payload;
    if (asked != nullptr && asked->kind == PF_PAYLOAD_OPEN && asked->record != nullptr) {
        const OpenParams *op = (const OpenParams *)asked->record;
        say("open: kind %d, flags 0x%x, server %s, database %s", op->kind, op->flags,
            op->server != nullptr ? op->server : "-", op->database != nullptr ? op->database : "-");
    }

    /* The accept: level 316 and a status without error (a client of
    ** family "tr" requires a payload in the reply). */
    ServiceBlock reply_svc;
    memset(&reply_svc, 0, sizeof reply_svc);
    if (svc != nullptr) memcpy(reply_svc.name, svc->name, sizeof reply_svc.name);
    reply_svc.name[sizeof reply_svc.name - 1] = '\0';
    char protocol[] = "sqli";
    reply_svc.protocol = protocol;
    reply_svc.level = ACCEPT_LEVEL;
    ReplyStatus ok;
    memset(&ok, 0, sizeof ok);
    ok.subkind = PF_REPLY_STATUS;
    ConnectPayload payload = {PF_PAYLOAD_REPLY, &ok};
    AsfRequest rep;
    req_init(ASF_REQ_REPLY, &rep);
    rep.p.reply.kind = 0;
    rep.p.reply.version = -1;
    rep.p.reply.word3 = -1;
    rep.p.reply.service = &reply_svc;
    rep.p.reply.payload = &payload;
    st = fresh_status(assoc);
    if (asf_request(&st, &rep) != 0 || st.asfcode != 0) {
        complain("reply", st);
        return nullptr;
    }
    return assoc;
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
    bool one_connection = argc > 0 && started_as_server_program(argv[0]);
    if (one_connection) {
        g_log_fd = STDERR_FILENO;
        g_log = stderr;
        if (argc != 3 || argv[1][0] == '\0') {
            fprintf(stderr, "usage: norvald.exe SERVER HOST\n");
            return 2;
        }
        say("norvald: server %s, host %s", argv[1], argv[2]);
    } else if (argc != 2 || argv[1][0] == '\0') {
        fprintf(stderr, "usage: testlisten SERVER\n");
        return 2;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    /* A client that goes away while an answer is written must not end the
    ** program. */
    signal(SIGPIPE, SIG_IGN);

    /* The security layer names the user the listen resolves its entry for
    ** and the users the accepts check, as in an instance of the server:
    ** VIZURURISERVER names the server whose keys it reads, SERVER itself
    ** when unset. */
    if (getenv("VIZURURISERVER") == nullptr) setenv("VIZURURISERVER", argv[1], 1);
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
    AsfStatus st = fresh_status(nullptr);
    if (asf_request(&st, &init) != 0) {
        complain("initialise", st);
        return 1;
    }

    std::string target = std::string("@") + argv[1];
    asf_link_status link = {1, 0};
    AsfRequest lis;
    req_init(ASF_REQ_LISTEN, &lis);
    lis.p.listen.flags = 0;
    lis.p.listen.accept_kind = ACCEPT_TRUSTED;
    lis.p.listen.link = &link;
    lis.p.listen.target.kind = 3;
    lis.p.listen.target.text = target.data();
    st = fresh_status(nullptr);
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
        st = fresh_status(listener);
        asf_request(&st, &ab);
        req_init(ASF_REQ_LISTEN, &lis);
        lis.p.listen.flags = 0;
        lis.p.listen.accept_kind = 0;
        lis.p.listen.link = &link;
        lis.p.listen.target.kind = 3;
        lis.p.listen.target.text = target.data();
        st = fresh_status(nullptr);
        if (asf_request(&st, &lis) != 0 || !asf_assoc_valid(lis.p.listen.handle)) {
            complain("listen", st);
            return 1;
        }
        listener = lis.p.listen.handle;
    }
    say("testlisten: listening for %s", target.c_str());

    /* Connections one after the other; SIGTERM ends the loop. A failed
    ** accept (a client refused, a malformed request) is logged and the
    ** next one is awaited, unless the listener itself is gone or every
    ** accept fails at once. */
    int failed_in_a_row = 0;
    asf_link_status conn_link = {1, 0};
    for (;;) {
        asf_assoc *assoc = accept_one(listener, &conn_link);
        if (one_connection) {
            /* Standard input and output carried the one connection. */
            if (assoc == nullptr) return 1;
            serve(assoc);
            say("norvald: ended");
            return 0;
        }
        if (assoc != nullptr) {
            failed_in_a_row = 0;
            serve(assoc);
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
