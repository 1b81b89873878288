/*
** XA transaction branches of the test server: messages 82 and 66 (open
** and close of the connection's resource), 72 (start, TMJOIN, TMRESUME),
** 68 (end: TMSUCCESS, TMFAIL, TMSUSPEND), 70 (prepare), 67 (commit, one
** or two phase), 65 (rollback), 69 (forget), 71 (recover) and 74 (query),
** each answered 73 and an i16 XA result.
**
** A branch is a SQLite transaction of its connection: of the handle the
** connection works on, or, once another branch starts there while it is
** not active, of a handle of its own set aside with its statements until
** it is resumed or joined (it then takes the connection's handle back) or
** ended by prepare, commit or rollback. Branches are listed in
** one server-wide registry under one mutex, so that a second start of a
** known XID is refused and recover sees every prepared branch; a prepared
** branch outlives its connection: its handle, transaction open, is parked
** in the registry and ended there by a commit or rollback of its XID from
** any connection.
**
** Distrusts the XIDs: lengths outside 1 to 64 (global id) and 0 to 64
** (branch qualifier) are XAER_INVAL, and only the bytes those lengths
** name take part in comparisons; recover never lists more than asked.
*/
#ifndef TOOLS_TESTLISTEN_TL_XA_H
#define TOOLS_TESTLISTEN_TL_XA_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/testlisten/tl_errors.h"

namespace testlisten
{

class Stream;
struct TlSession;

/* XA results and flags as the client's switch knows them. */
enum : int32_t {
    TL_XA_OK = 0,
    TL_XA_RDONLY = 3,
    TL_XA_RBROLLBACK = 100,
    TL_XAER_RMERR = -3,
    TL_XAER_NOTA = -4,
    TL_XAER_INVAL = -5,
    TL_XAER_PROTO = -6,
    TL_XAER_DUPID = -8,
};
constexpr int32_t TL_TMJOIN = 0x200000;
constexpr int32_t TL_TMENDRSCAN = 0x800000;
constexpr int32_t TL_TMSTARTRSCAN = 0x1000000;
constexpr int32_t TL_TMSUSPEND = 0x2000000;
constexpr int32_t TL_TMSUCCESS = 0x4000000;
constexpr int32_t TL_TMRESUME = 0x8000000;
constexpr int32_t TL_TMNOWAIT = 0x10000000;
constexpr int32_t TL_TMFAIL = 0x20000000;
constexpr int32_t TL_TMONEPHASE = 0x40000000;
constexpr int32_t TL_TMASYNC = (int32_t)0x80000000u;

/* An XID as the wire carries it: format id, global id and branch
** qualifier lengths, 128 data bytes. */
struct TlXid {
    int32_t format = -1;
    int32_t gtrid = 0;
    int32_t bqual = 0;
    uint8_t data[128] = {};
};

/* Whether two XIDs name one branch (format, lengths and the bytes they
** cover). */
bool tl_xid_equal(const TlXid &a, const TlXid &b);

struct TlXaBranch;

/* One connection's XA side. */
struct TlXaState {
    bool open = false;                      /* 82 came, 66 not yet */
    std::shared_ptr<TlXaBranch> branch;     /* the branch on this connection */
    std::vector<TlXid> scan;                /* a recover scan's XIDs */
    size_t scan_at = 0;
    bool scanning = false;
};

/* Whether code is one of the XA messages (65 to 72, 74, 82). */
bool tl_xa_message(int32_t code);

/* Reads XA message code of session ss and, when run, answers it (73, the
** result, for 71 the count and XIDs); an error that goes with the result
** into *err (the caller answers it after the 73). false when the stream
** failed. */
bool tl_xa_serve(Stream &s, TlSession &ss, int32_t code, bool run, TlError *err);

/* Whether message code may run on ss now: a connection whose branch is
** ended, suspended or prepared runs no statement (its transaction is the
** branch's), and one whose branch is active takes no COMMIT, ROLLBACK or
** BEGIN (19, 20, 35, 115). 0 or the refusal (-554). */
TlError tl_xa_refuses(const TlSession &ss, int32_t code);

/* Whether ss's transaction is an XA branch that is not active on it
** (ended, suspended or prepared): the connection holds no transaction of
** its own then (message 84 answers 0). */
bool tl_xa_detached(const TlSession &ss);

/* The session is ending: a prepared branch of it is parked in the
** registry with the session's handle (taken from the session), any other
** branch is rolled back with the session. */
void tl_xa_session_end(TlSession &ss);

/* Prepared branches parked in the registry (for tests and logs). */
size_t tl_xa_parked_count();

class TlDataDir;
/* Rolls back and closes every parked branch of data's databases: data is
** going away (a test's or the fuzzer's data directory). */
void tl_xa_drop_parked(TlDataDir *data);

} // namespace testlisten

#endif
