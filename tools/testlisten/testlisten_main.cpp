/*
** testlisten: a stand-in for a running server instance, for tests and the
** demo (docs/testlisten.md). It speaks to the connection layer through
** asf_request only: initialises the layer, listens on the sqlhosts entry of
** the server it is given with the trusted-host check an instance makes,
** accepts one connection after the other, answers each connect request with
** an accept (protocol level 316, status without error) and then answers the
** few SQLI messages a client sends while it connects and disconnects:
** 126 (capabilities), 81 (environment), 84 (leave check) and 56 (end). Any
** other message gets an error reply. It runs no statements.
**
** Standard output carries one line per event, flushed at once, so that the
** caller can wait on them: the ready line once the listen succeeded, then
** per connection its accept, every request code, the environment pairs and
** its end. SIGTERM ends the program with status 0.
**
** Usage: testlisten SERVER
*/
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "asf/al/asfapi.h"
#include "asf/ns/ns_calls.h"
#include "asf/pfslsqi/pf_request.h"
#include "oslib/nt_security.h"

namespace
{

/* SQLI message codes this program reads and writes. */
constexpr int MSG_END = 12;
constexpr int MSG_ERROR = 13;
constexpr int MSG_BYE = 56;
constexpr int MSG_ENV = 81;
constexpr int MSG_LEAVE_CHECK = 84;
constexpr int MSG_CAPS = 126;

/* The environment message's item of name/value pairs. */
constexpr int ENV_ITEM_PAIRS = 6;

/* The error answered to a message this program does not serve: "The
** statement cannot be used here." */
constexpr int SQLCODE_NOT_SERVED = -554;

/* The protocol level of the accept. */
constexpr int32_t ACCEPT_LEVEL = 316;

/* The listen kind whose accepts check the connecting user (trusted host or
** password). */
constexpr uint32_t ACCEPT_TRUSTED = 1;

/* Accepts that may fail one after the other before the program gives up:
** a listener that fails at once every time would otherwise spin. */
constexpr int MAX_FAILED_ACCEPTS = 100;

/* Capability bytes answered to message 126. Byte 0 bit 0x80: the client
** sends its environment and the server answers messages 84 and 56. Byte 5
** bit 0x08 and byte 7 bit 0x10 stay clear: they would start exchanges at
** connect time that this program does not take part in. Bytes 8 to 15 mark
** the answer as this program's. */
const uint8_t kCaps[16] = {0x80, 0x30, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
                           'T',  'L',  'S',  'N',  0x00, 0x00, 0x01, 0x00};

/* ---- output ---- */

const char kStopped[] = "testlisten: stopped\n";

/* SIGTERM: the line that says so and the end. Only calls that are safe in
** a handler; log lines block the signal while they are written, so the
** line never lands inside another. The operating system closes the
** listening socket and a connection being served. */
extern "C" void on_term(int)
{
    ssize_t ignored = write(STDOUT_FILENO, kStopped, sizeof kStopped - 1);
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
    vfprintf(stdout, format, ap);
    va_end(ap);
    fputc('\n', stdout);
    fflush(stdout);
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

/* ---- the SQLI stream of one accepted association ---- */

class Stream
{
  public:
    explicit Stream(asf_assoc *assoc) : assoc_(assoc) {}

    /* The last failure of the layer (asfcode), 0 while none. */
    int32_t failure() const { return failure_; }

    /* The next 16-bit value, sign-extended; -1 once the stream failed. */
    int get_short()
    {
        uint8_t b[2];
        if (!get(b, 2)) return -1;
        return (int16_t)((b[0] << 8) | b[1]);
    }
    /* The next 16-bit value without sign; -1 once the stream failed. */
    int get_ushort()
    {
        uint8_t b[2];
        if (!get(b, 2)) return -1;
        return (b[0] << 8) | b[1];
    }
    /* n bytes into out (when given), false once the stream failed. */
    bool get(uint8_t *out, int32_t n)
    {
        while (n > 0) {
            if (left_ == 0 && !fill()) return false;
            int32_t k = n < left_ ? n : left_;
            if (out != nullptr) {
                memcpy(out, at_, (size_t)k);
                out += k;
            }
            at_ += k;
            left_ -= k;
            n -= k;
        }
        return true;
    }
    /* Drops what was received and not read: the rest of a message whose
    ** form is unknown. The client waits for the answer after sending it. */
    void drop_received() { left_ = 0; }

    void put_short(int v)
    {
        out_.push_back((uint8_t)((v >> 8) & 0xFF));
        out_.push_back((uint8_t)(v & 0xFF));
    }
    void put_bytes(const uint8_t *p, size_t n) { out_.insert(out_.end(), p, p + n); }
    /* A 16-bit count, the bytes and a zero byte when the count is odd. */
    void put_counted(const std::string &text)
    {
        put_short((int)text.size());
        put_bytes((const uint8_t *)text.data(), text.size());
        if (text.size() % 2 != 0) out_.push_back(0);
    }

    /* Sends what was put, in as many of the association's send buffers as
    ** it takes. false when the layer refused. */
    bool flush()
    {
        size_t done = 0;
        while (done < out_.size()) {
            AsfRequest lend;
            req_init(ASF_REQ_GETBUF, &lend);
            AsfStatus st = fresh_status(assoc_);
            rscbufctl *b = nullptr;
            if (asf_request(&st, &lend) == 0) b = lend.p.buffer.buf;
            if (b == nullptr || b->p == nullptr || b->size <= 0) {
                return fail("lending the send buffer", st);
            }
            size_t k = out_.size() - done;
            if (k > (size_t)b->size) k = (size_t)b->size;
            memcpy(b->p, out_.data() + done, k);
            b->size = (int32_t)k;
            AsfRequest send;
            req_init(ASF_REQ_SEND, &send);
            send.p.data.value16 = -1;
            send.p.data.buf = b;
            st = fresh_status(assoc_);
            if (asf_request(&st, &send) != 0) return fail("send", st);
            done += k;
        }
        out_.clear();
        return true;
    }

    /* Gives the received buffer back to the layer. */
    void release_buffer()
    {
        if (buf_ == nullptr) return;
        AsfRequest rel;
        req_init(ASF_REQ_RELBUF, &rel);
        rel.p.buffer.buf = buf_;
        AsfStatus st = fresh_status(assoc_);
        asf_request(&st, &rel);
        buf_ = nullptr;
        left_ = 0;
    }

  private:
    bool fill()
    {
        if (failure_ != 0) return false;
        release_buffer();
        AsfRequest recv;
        req_init(ASF_REQ_RECEIVE, &recv);
        recv.p.data.value16 = -1;
        AsfStatus st = fresh_status(assoc_);
        int32_t rc = asf_request(&st, &recv);
        rscbufctl *b = recv.p.data.buf;
        if (rc != 0 || b == nullptr || b->p == nullptr || b->size <= 0) {
            /* A client that went away ends the stream here: not an error of
            ** this program, so it is only noted. */
            failure_ = rc != 0 && st.asfcode != 0 ? st.asfcode : -1;
            say("receive ended: asfcode %d, oserr %d", st.asfcode, st.oserr);
            return false;
        }
        buf_ = b;
        at_ = b->p;
        left_ = b->size;
        return true;
    }
    bool fail(const char *what, const AsfStatus &st)
    {
        complain(what, st);
        failure_ = st.asfcode != 0 ? st.asfcode : -1;
        out_.clear();
        return false;
    }

    asf_assoc *assoc_;
    rscbufctl *buf_ = nullptr;
    const uint8_t *at_ = nullptr;
    int32_t left_ = 0;
    int32_t failure_ = 0;
    std::vector<uint8_t> out_;
};

/* ---- answering the messages ---- */

/* The 12 that ends a client's message; false (and the rest of what was
** received dropped) when something else comes. */
bool read_end(Stream &s)
{
    int code = s.get_short();
    if (code == MSG_END) return true;
    if (code != -1) s.drop_received();
    return false;
}

void answer_error(Stream &s, int request)
{
    s.put_short(MSG_ERROR);
    s.put_short(SQLCODE_NOT_SERVED);
    s.put_short(0); /* ISAM code */
    s.put_short(0); /* offset */
    s.put_counted("testlisten serves no statements (message " + std::to_string(request) + ")");
    s.put_short(MSG_END);
}

/* Message 126: the client's capability bytes (a 16-bit count, the bytes
** and their pad) and the end code. */
bool serve_caps(Stream &s)
{
    int n = s.get_ushort();
    if (n < 0 || !s.get(nullptr, n + (n & 1)) || !read_end(s)) return false;
    s.put_short(MSG_CAPS);
    s.put_short((int)sizeof kCaps);
    s.put_bytes(kCaps, sizeof kCaps);
    s.put_short(MSG_END);
    return true;
}

/* text with every control character (a line end among them) shown as '?',
** so that a value from the wire never makes a line of its own. */
std::string printable(std::string text)
{
    for (char &c : text)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
    return text;
}

/* The name/value pairs of an environment item: the two padded maxima, then
** counted names and values up to a name count of 0. Logged one per line;
** an item whose pairs run past its length is logged as cut. */
void log_env_pairs(const std::vector<uint8_t> &item)
{
    size_t at = 4;
    auto counted = [&](std::string *out) {
        if (at + 2 > item.size()) return false;
        size_t n = (size_t)((item[at] << 8) | item[at + 1]);
        at += 2;
        if (n == 0) {
            out->clear();
            return true;
        }
        if (n > item.size() - at) return false;
        out->assign((const char *)item.data() + at, n);
        at += n + (n & 1);
        return true;
    };
    for (;;) {
        std::string name, value;
        if (!counted(&name)) {
            say("  (environment item cut)");
            return;
        }
        if (name.empty()) return;
        if (!counted(&value)) {
            say("  (environment item cut)");
            return;
        }
        say("  env %s=%s", printable(name).c_str(), printable(value).c_str());
    }
}

/* Message 81: items (type, 16-bit length, bytes) up to a type of 0, then
** the end code. The pairs item is logged. */
bool serve_env(Stream &s)
{
    for (int items = 0; items < 64; items++) {
        int type = s.get_short();
        if (type == 0) {
            if (!read_end(s)) return false;
            s.put_short(MSG_END);
            return true;
        }
        int n = s.get_ushort();
        if (type == -1 || n < 0) return false;
        std::vector<uint8_t> item((size_t)n);
        if (!s.get(item.data(), n)) return false;
        if (type == ENV_ITEM_PAIRS) log_env_pairs(item);
    }
    s.drop_received();
    return false;
}

/* Message 84: no transaction is open. */
bool serve_leave_check(Stream &s)
{
    if (!read_end(s)) return false;
    s.put_short(MSG_LEAVE_CHECK);
    s.put_short(0);
    s.put_short(MSG_END);
    return true;
}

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
** stream. */
void serve(asf_assoc *assoc)
{
    Stream s(assoc);
    bool orderly = false;
    for (;;) {
        int code = s.get_short();
        if (s.failure() != 0) break;
        say("request %d", code);
        bool ok;
        if (code == MSG_CAPS) {
            ok = serve_caps(s);
        } else if (code == MSG_ENV) {
            ok = serve_env(s);
        } else if (code == MSG_LEAVE_CHECK) {
            ok = serve_leave_check(s);
        } else if (code == MSG_BYE) {
            /* The client reads one code and then releases. */
            s.put_short(MSG_BYE);
            orderly = s.flush();
            break;
        } else {
            s.drop_received();
            ok = false;
        }
        if (s.failure() != 0) break;
        if (!ok) answer_error(s, code);
        if (!s.flush()) break;
    }
    s.release_buffer();
    end_association(assoc, orderly);
}

/* ---- accept and reply ---- */

/* Accepts the next connect request on the listener and answers it. The new
** association, or null when the accept or the reply failed (the layer has
** then dropped it). */
asf_assoc *accept_one(asf_assoc *listener)
{
    asf_link_status link = {1, 0};
    AsfRequest acc;
    req_init(ASF_REQ_ACCEPT, &acc);
    acc.p.accept.flags = ASF_SYNC;
    acc.p.accept.link = &link;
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

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] == '\0') {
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
    say("testlisten: listening for %s", target.c_str());

    /* Connections one after the other; SIGTERM ends the loop. A failed
    ** accept (a client refused, a malformed request) is logged and the
    ** next one is awaited, unless the listener itself is gone or every
    ** accept fails at once. */
    int failed_in_a_row = 0;
    for (;;) {
        asf_assoc *assoc = accept_one(listener);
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
