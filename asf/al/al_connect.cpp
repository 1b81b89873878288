/*
** The connect loop: the body of a connect request. The target becomes a
** server list (name service); the entries are tried one after another,
** each attempt one pf_connect, under a time budget taken from the status
** block's time-out. A refused or silent entry is retried after a doubling
** pause or, when the list has several entries, left for the next one
** (failover); a definite answer of a server (a rejection, a redirection)
** marks where later passes restart. No pause ever runs past the budget,
** and an entry is retried only while the budget has time left.
*/
#include "asf/al/al_connect.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "asf/al/al_internal.h"
#include "asf/csm/asf_csm.h"
#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/pf_connect.h"
#include "oslib/os_net.h"
#include "oslib/os_thread.h"
#include "platform/win_file.h"
#include "platform/win_module_path.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_files.h"

#define AL_SRC "asf/al/asfapi"

namespace
{

int32_t fail(AsfStatus *status, int32_t code, int32_t line)
{
    asf_set_error(status, code, 0, AL_SRC, line);
    return -1;
}

void put_errstr(AsfStatus *status, const char *text)
{
    if (text == nullptr || text[0] == '\0') return;
    size_t n = strnlen(text, ASF_ERRSTR_COPY);
    memcpy(status->errstr, text, n);
    status->errstr[n] = '\0';
}

OpenParams *open_params(const AsfConnectParams *area)
{
    if (area->options == nullptr || area->options->kind != PF_PAYLOAD_OPEN) return nullptr;
    return (OpenParams *)area->options->record;
}

int64_t ceil_div(int64_t a, int64_t b)
{
    return b <= 0 ? 0 : (a + b - 1) / b;
}

void free_replies(AsfConnectParams *area)
{
    asf_service_free(nullptr, area->reply_service);
    area->reply_service = nullptr;
    asf_payload_free(nullptr, area->reply_payload);
    area->reply_payload = nullptr;
}

/* The first item text of a redirecting reply, or null. */
const char *redirect_item(const ConnectPayload *reply)
{
    if (reply == nullptr || reply->kind != PF_PAYLOAD_REPLY || reply->record == nullptr) return nullptr;
    const auto *tl = (const TextList *)reply->record;
    if (tl->subkind == PF_REPLY_STATUS || tl->count < 1 || tl->texts == nullptr) return nullptr;
    return tl->texts[0];
}

/* Keeps the replies in the association and, after success, a copy of the
** entry with its password scrambled. */
int32_t keep_outcome(AsfStatus *status, AsfAssocBody *body, AsfConnectParams *area, const ServerEntry *entry,
                     bool connected)
{
    asf_service_free(nullptr, body->service);
    body->service = area->reply_service;
    asf_payload_free(nullptr, body->payload);
    body->payload = area->reply_payload != nullptr && area->reply_payload->kind == PF_PAYLOAD_REPLY
                        ? area->reply_payload
                        : nullptr;
    if (!connected) return 0;
    ServerEntry *copy = asf_server_entry_copy(nullptr, entry);
    if (copy == nullptr) {
        pf_close(status, 10, nullptr);
        return fail(status, ASF_E_NOMEM, __LINE__);
    }
    if (copy->password != nullptr) {
        char clear[129];
        int32_t n = (int32_t)strnlen(copy->password, 128);
        memcpy(clear, copy->password, (size_t)n);
        clear[n] = '\0';
        asf_scramble_password(copy->password, clear, n, 0);
        memset(clear, 0, sizeof clear);
    }
    if (body->entry != nullptr) asf_server_entry_free(nullptr, body->entry, 1);
    body->entry = copy;
    return 0;
}

bool tried(const std::vector<std::string> &seen, const char *address)
{
    for (const std::string &s : seen)
        if (address != nullptr && s == address) return true;
    return false;
}

/* Sleeps the interval, never past the time left of the budget. */
void pause_within(int64_t start, int64_t budget, int64_t interval)
{
    int64_t now = al_now(nullptr);
    int64_t left = now < start ? 0 : budget - (now - start);
    int64_t s = interval < left ? interval : left;
    if (s > 0) asf_sleep((int32_t)(s > INT32_MAX ? INT32_MAX : s));
}

/* The checks both connect forms make first: a status block, the connect
** area and list (else missing_code), the layer record (-25557) and the
** association (-25546). The list is freed when a check fails. */
int32_t loop_setup(AsfStatus *status, AsfConnectParams *area, ServerList *list, int32_t missing_code)
{
    int32_t code = 0;
    if (status == nullptr) {
        asf_server_list_free(nullptr, list);
        return -1;
    }
    status->asfcode = 0;
    status->oserr = 0;
    if (area == nullptr || list == nullptr)
        code = missing_code;
    else if (asf_global_get(0) == nullptr)
        code = ASF_E_NOTOWNER;
    else if (!asf_assoc_valid(status->ascid))
        code = ASF_E_BADASSOC;
    if (code == 0) return 0;
    asf_server_list_free(nullptr, list);
    return fail(status, code, __LINE__);
}

bool time_left(int64_t start, int64_t budget)
{
    int64_t now = al_now(nullptr);
    return now >= start && now - start < budget;
}

/* The multiplexed transport of another client association to the same
** address, or null. -1 (with -25557) when the lock or the owner fails. */
int32_t find_shared(AsfStatus *status, const ServerEntry *entry, asf_assoc **shared)
{
    *shared = nullptr;
    asf_global *g = asf_global_get(0);
    if (g == nullptr || asf_mutex_lock(g->mutex) != 0) return fail(status, ASF_E_NOTOWNER, __LINE__);
    int32_t rc = 0;
    if (asf_owner_set() != 0) {
        rc = fail(status, ASF_E_NOTOWNER, __LINE__);
    } else {
        asf_assoc *self = status->ascid;
        for (asf_assoc *c = g->clients; c != nullptr && *shared == nullptr; c = c->body->next) {
            const ServerEntry *e = c->body->entry;
            if (c == self || e == nullptr || e->address == nullptr || entry->address == nullptr ||
                strcmp(e->address, entry->address) != 0)
                continue;
            int32_t *count = nullptr;
            uint8_t *flags = nullptr;
            SlSessionAnswer ans = {nullptr, nullptr};
            DrvInquiry inq = {SL_INQ_SESSIONS, (int32_t *)(void *)&ans};
            status->ascid = c;
            int32_t irc = sl_inquire(status, &inq);
            status->ascid = self;
            status->asfcode = 0;
            count = ans.count;
            flags = ans.flags;
            if (irc == 0 && flags != nullptr && count != nullptr && (*flags & SL_MUX) != 0 && *count < SL_MAX_SESSIONS)
                *shared = c;
        }
    }
    if (asf_mutex_unlock(g->mutex) != 0) rc = fail(status, ASF_E_NOTOWNER, __LINE__);
    return rc;
}

/* The transport an attempt on e may join, for the synchronous loop and the
** asynchronous connect alike. Only the server program's own service, and
** not over shared memory, multiplexes: for any other the entry's setting
** is cleared here, so no offer goes out either. When e still multiplexes,
** *shared is the first client association to its address whose transport
** takes one more session (none: null). 0, or -1 with -25557 (the global
** lock, or another thread owns the layer). */
int32_t join_candidate(AsfStatus *status, const AsfConnectParams *area, ServerEntry *e, asf_assoc **shared)
{
    *shared = nullptr;
    if (!(strncmp(area->service->name, "norvald", 12) == 0 && strncmp(e->protocol, "ipcshm", 8) != 0))
        e->options.multiplex = 0;
    if (e->options.multiplex == 0) return 0;
    return find_shared(status, e, shared);
}

enum class Attempt { connected, judge, stop };

/* One attempt on entry e, the same for the synchronous loop and the
** asynchronous connect. For the attempt a login of the current user (kind
** 17) goes out as a user login (kind 1) and an entry naming CSMs without
** its password; both are put back after. The transport to join is chosen,
** pf_connect runs, and when it connected: an entry without CSMs of the
** families "tw", "tr" or "ky" needs a reply payload (else -25590); for an
** entry naming CSMs the configuration is loaded once, the client chain
** opened and the reply read through it (a reply payload already there is
** -25590). connected: the association is open; judge: the status block
** holds the attempt's failure for the caller to classify; stop: the
** connect ends with *stop_code. */
Attempt attempt_entry(AsfStatus *status, AsfConnectParams *area, ServerEntry *e, int32_t *stop_code)
{
    asf_global *g = asf_global_get(0);
    AsfAssocBody *body = status->ascid->body;
    *stop_code = 0;
    int32_t saved_kind = e->login_kind;
    char *saved_password = e->password;
    bool csm = asf_entry_has_csm(e) != 0;
    if (e->login_kind == NS_LOGIN_CURRENT) e->login_kind = NS_LOGIN_USER;
    if (csm) e->password = nullptr;
    asf_assoc *shared = nullptr;
    int32_t rc = join_candidate(status, area, e, &shared);
    if (rc == 0) rc = pf_connect(status, e, area, &g->identity, &body->peer, shared);
    else *stop_code = status->asfcode;
    e->login_kind = saved_kind;
    e->password = saved_password;
    if (*stop_code != 0) return Attempt::stop;
    if (rc != 0) return Attempt::judge;

    if (!csm) {
        if ((strcmp(e->family, "tw") == 0 || strcmp(e->family, "tr") == 0 || strcmp(e->family, "ky") == 0) &&
            area->reply_payload == nullptr) {
            *stop_code = AL_E_NOREPLYDATA;
            return Attempt::stop;
        }
        return Attempt::connected;
    }
    /* Loaded or not is asked under the layer mutex only: another thread's
    ** first connect may be loading the configuration this moment. */
    if (asf_csm_load_once(status) != 0) {
        *stop_code = status->asfcode;
        return Attempt::stop;
    }
    if (area->reply_payload != nullptr) {
        *stop_code = AL_E_NOREPLYDATA;
        return Attempt::stop;
    }
    /* The chain opens once the configuration is loaded; the reply then
    ** comes through it. */
    CsmConnParams params;
    if (asf_csm_client_open(status, e, &g->identity, area->service, nullptr, &body->peer, area, e->server, e->address,
                            e, e->options.csm, 0, &params) != 0) {
        *stop_code = status->asfcode;
        return Attempt::stop;
    }
    if (pf_receive_reply(status, &area->reply_payload, &area->result, &body->peer, area) != 0) return Attempt::judge;
    return Attempt::connected;
}

} // namespace

int64_t al_connect_budget(int32_t timeout_ms)
{
    if (timeout_ms < 0) return 80;
    int64_t s = ((int64_t)timeout_ms + 999) / 1000;
    return s > INT32_MAX ? INT32_MAX : s;
}

int32_t al_failover_timeout(const char *value, int32_t conn_kind)
{
    int64_t ms = 0;
    if (value != nullptr && value[0] != '\0') {
        int64_t n = 0;
        bool ok = true;
        for (const char *p = value; *p != '\0'; p++) {
            if (*p < '0' || *p > '9') {
                ok = false;
                break;
            }
            if (n < INT32_MAX) n = n * 10 + (*p - '0');
        }
        if (ok) ms = n * 1000;
    }
    if (ms > INT32_MAX) ms = INT32_MAX;
    int64_t floor = conn_kind == 1 ? 10000 : 3000;
    if (ms < floor) ms = floor;
    return (int32_t)ms;
}

int64_t al_now(int64_t *out)
{
    time_t raw = time(nullptr);
    int64_t t = raw == (time_t)-1 ? -1 : (int64_t)raw;
    if (out != nullptr) *out = t;
    return t;
}

int32_t al_retry_schedule(int64_t start, int64_t budget, int32_t retry, int32_t entries_left, int64_t *now,
                          int64_t *share, int64_t *interval)
{
    if (now == nullptr || share == nullptr || interval == nullptr) return ASF_E_NOTOWNER;
    *share = 0;
    if (*interval > 0)
        *interval = *interval > INT32_MAX ? INT64_MAX / 4 : *interval * 2;
    else
        *interval = 1;
    if (al_now(now) < 0 || *now < start) return AL_E_CLOCK;
    if (budget <= 0) return 0;
    int64_t left = budget - (*now - start);
    if (left < 0) left = 0;
    if (retry <= 0 || entries_left <= 0) {
        if (*interval > left) *interval = left;
        return 0;
    }
    *share = ceil_div(left, entries_left);
    int64_t cap = ceil_div(*share, retry);
    if (*interval > cap) *interval = cap;
    return 0;
}

int32_t al_connect_classify(const AsfStatus *status, int64_t last, int64_t share, int32_t *cls)
{
    int32_t code = status->asfcode;
    int32_t oserr = status->oserr;
    if (code == 0) {
        *cls = AL_CLASS_CONNECTED;
    } else if (code == ASF_REJECTED) {
        *cls = (oserr == -329 || oserr == -27009 || oserr == -25539) ? AL_CLASS_NEXT : AL_CLASS_FINAL;
    } else if (code == ASF_REDIRECTED) {
        *cls = AL_CLASS_RETRY;
    } else if (code == SL_E_NOREPLY || code == -25580 || code == DRV_E_CONNECT) {
        int64_t now = al_now(nullptr);
        if (now < 0 || now < last) {
            *cls = AL_CLASS_FINAL;
            return AL_E_CLOCK;
        }
        *cls = now - last < share ? AL_CLASS_RETRY : AL_CLASS_NEXT;
    } else if (code == -27000 || code == -25599 || code == -25588) {
        *cls = AL_CLASS_NEXT;
    } else {
        *cls = AL_CLASS_FINAL;
    }
    return 0;
}

int32_t al_option_append(ServerEntry *entry, const char *option, const char *protocol)
{
    if (entry == nullptr || option == nullptr) return -1;
    while (*option == ' ') option++;
    const char *eq = strchr(option, '=');
    if (eq == nullptr) return -1;
    const char *value = eq + 1;
    while (*value == ' ') value++;
    if (*value == '\0') return -1;
    std::string addr = std::string(value) + "|" + (protocol != nullptr ? protocol : "");
    std::string name(option, (size_t)(eq - option));
    char *a = asf_strdup(nullptr, addr.c_str());
    char *n = asf_strdup(nullptr, name.c_str());
    if (a == nullptr || n == nullptr) {
        asf_free(nullptr, a);
        asf_free(nullptr, n);
        return -1;
    }
    asf_free(nullptr, entry->address);
    entry->address = a;
    asf_free(nullptr, entry->server);
    entry->server = n;
    entry->options.group[0] = '\0';
    entry->options.alt_name[0] = '\0';
    return 0;
}

void al_assoc_name(AsfStatus *status, const char *user, const char *server, const char *host)
{
    if (status == nullptr) return;
    if (server != nullptr && host != nullptr && strcmp(server, host) == 0) host = nullptr;
    if (host != nullptr)
        snprintf(status->errstr, ASF_ERRSTR_COPY + 1, "%s@%s[%s]", user != nullptr ? user : "",
                 server != nullptr ? server : "", host);
    else
        snprintf(status->errstr, ASF_ERRSTR_COPY + 1, "%s@%s%s", user != nullptr ? user : "",
                 server != nullptr ? server : "", "");
}

void al_assoc_reset(AsfAssocBody *body)
{
    if (body == nullptr) return;
    memset(&body->connect, 0, sizeof body->connect);
    asf_identity_clear(nullptr, &body->peer);
    asf_identity_reset(&body->peer);
}

int32_t asf_program_path(char *buf, int32_t size)
{
    if (buf == nullptr || size <= 0) return -1;
    DWORD n = GetModuleFileNameA(nullptr, buf, (DWORD)size);
    if (n == 0 || n >= (DWORD)size) {
        buf[0] = '\0';
        return -1;
    }
    return (int32_t)n;
}

int32_t al_client_identity(ClientIdentity *id)
{
    int mask = _umask(0);
    _umask(mask);
    if (id == nullptr) return ASF_E_NOTOWNER;
    id->pid = (int32_t)getpid();
    id->word = 0;
    id->uid = (int32_t)getuid();
    id->gid = (int32_t)getgid();
    id->umask = (uint32_t)mask;
    char path[1026];
    if (asf_program_path(path, (int32_t)sizeof path) < 0) path[0] = '\0';
    char host[257];
    char cwd[RT_CS_CWD_BUF];
    const char *computer = os_computer_name();
    int32_t rc = 0;
    asf_identity_clear(nullptr, id);
    id->program = asf_strdup(nullptr, path);
    if (computer != nullptr) id->computer = asf_strdup(nullptr, computer);
    if (id->program == nullptr || (computer != nullptr && id->computer == nullptr)) {
        rc = ASF_E_NOMEM;
    } else if (os_gethostname(host, (int32_t)sizeof host) != 0) {
        rc = ASF_E_NOMEM;
    } else if ((id->host = asf_strdup(nullptr, host)) == nullptr) {
        rc = ASF_E_NOMEM;
    } else if (rt_cs_getcwd(cwd) != 0) {
        rc = NS_ERR_CWD;
    } else if ((id->cwd = asf_strdup(nullptr, cwd)) == nullptr) {
        rc = ASF_E_NOMEM;
    }
    if (rc != 0) asf_identity_clear(nullptr, id);
    return rc;
}

int32_t al_identity_init(AsfStatus *status, uint32_t flags)
{
    if (status == nullptr) return -1;
    status->asfcode = 0;
    status->oserr = 0;
    if ((flags & 0x10) == 0) return 0;
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return fail(status, ASF_E_NOTOWNER, __LINE__);
    int32_t rc = al_client_identity(&g->identity);
    if (rc != 0) return fail(status, rc, __LINE__);
    return ns_init_hook(status, nullptr);
}

int32_t al_exec_hook(AsfStatus *status, void *arg)
{
    if (status == nullptr) return -1;
    status->asfcode = 0;
    status->oserr = 0;
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return fail(status, ASF_E_NOTOWNER, __LINE__);
    asf_identity_clear(nullptr, &g->identity);
    return ns_exec_hook(status, arg);
}

int32_t al_do_connect(AsfStatus *status, AsfConnectParams *area)
{
    if (status == nullptr) return -1;
    status->asfcode = 0;
    status->oserr = 0;
    if (area == nullptr || area->service == nullptr || area->options == nullptr || open_params(area) == nullptr)
        return fail(status, ASF_E_BADARG, __LINE__);
    asf_assoc *a = status->ascid;
    if (!asf_assoc_valid(a)) return fail(status, ASF_E_BADASSOC, __LINE__);
    ServiceBlock *svc = area->service;
    OpenParams *op = open_params(area);

    al_assoc_reset(a->body);
    area->reply_service = nullptr;
    area->reply_payload = nullptr;
    if (svc->user_kind == 1 && svc->user != nullptr && svc->password == nullptr &&
        strcmp(svc->name, "srvqrvn") != 0 && strcmp(svc->name, "kesprit") != 0)
        return fail(status, AL_E_NOPASSWORD, __LINE__);

    int32_t mode = op->kind == 1 ? 1 : 0;
    int64_t budget = al_connect_budget(status->timeout);
    LoginRequest login;
    memset(&login, 0, sizeof login);
    login.kind = svc->user_kind;
    login.user = svc->user;
    login.password = svc->password;
    ConnectTarget target = {area->target.kind, area->target.text};
    ServerList *list = nullptr;
    int32_t rc = ns_resolve(status, mode, &login, &target, &list, area->env, &op->flags);
    if (rc != 0) return rc;
    if (list == nullptr) return fail(status, ASF_E_NOTOWNER, __LINE__);
    if (list->count <= 0) {
        asf_server_list_free(nullptr, list);
        return fail(status, AL_E_NOENTRY, __LINE__);
    }
    int64_t start = al_now(nullptr);
    if (start < 0) {
        asf_server_list_free(nullptr, list);
        return fail(status, AL_E_CLOCK, __LINE__);
    }
    asf_global *g = asf_global_get(0);
    /* The process id changes only in a child that took the layer over:
    ** written only then, so that connects running at once on several
    ** threads only read the shared identity. */
    int32_t pid = (int32_t)getpid();
    if (strcmp(svc->name, "srvqrvn") != 0 && g != nullptr && g->identity.pid != pid) g->identity.pid = pid;
    uint32_t how = status->flags & 3;
    if (how == ASF_SYNC)
        rc = al_connect_loop(status, area, list, start, budget);
    else if (how == ASF_ASYNC)
        rc = al_connect_async(status, area, list, start, budget);
    else {
        asf_server_list_free(nullptr, list);
        return fail(status, ASF_E_BADARG, __LINE__);
    }
    if (rc != -1 && svc->password != nullptr)
        for (char *p = svc->password; *p != '\0'; p++) *p = '\0';
    return rc;
}

int32_t al_connect_loop(AsfStatus *status, AsfConnectParams *area, ServerList *list, int64_t start, int64_t budget)
{
    if (loop_setup(status, area, list, ASF_E_BADARG) != 0) return -1;
    asf_assoc *a = status->ascid;
    AsfAssocBody *body = a->body;
    area->reply_service = nullptr;
    area->reply_payload = nullptr;
    OpenParams *op = open_params(area);
    int32_t conn_kind = op != nullptr ? op->kind : 0;
    int32_t retry = area->retry;

    int64_t now = 0;
    int64_t share = 0;
    int64_t interval = 0;
    int32_t pending = 0;
    int32_t rc = al_retry_schedule(start, budget, retry, list->count, &now, &share, &interval);
    if (rc != 0) {
        asf_server_list_free(nullptr, list);
        return fail(status, rc, __LINE__);
    }
    int64_t last = now;
    int32_t caller_timeout = status->timeout;
    int32_t pass_limit = caller_timeout < 30000 ? 1 : 3;
    int32_t passes = 0;
    int32_t restart = 0;
    int32_t n = list->count;
    bool failover = list->count > 1;
    int32_t failover_ms = failover ? al_failover_timeout(rt_getenv("VIZURURIFAILOVERTIME", -1), conn_kind) : 0;
    std::vector<std::string> seen;
    ServerEntry *last_entry = nullptr;
    bool connected = false;
    int32_t i = 0;

    while (i < n) {
        pending = 0;
        if (failover) {
            status->timeout = failover_ms;
        } else {
            int64_t t = al_now(nullptr);
            if (caller_timeout <= 0 || t < 0) {
                status->timeout = caller_timeout;
            } else {
                int64_t ms = (int64_t)caller_timeout - (t - start) * 1000;
                status->timeout = (int32_t)(ms < 1000 ? 1000 : ms);
            }
            i = restart;
        }
        ServerEntry *e = &list->entries[i];
        last_entry = e;
        if (e->preset_error != 0) {
            pending = e->preset_error;
            i++;
            interval = 0;
            continue;
        }
        if (e->address != nullptr && !tried(seen, e->address)) seen.emplace_back(e->address);
        int32_t stop_code = 0;
        Attempt outcome = attempt_entry(status, area, e, &stop_code);
        if (outcome == Attempt::stop) {
            pending = stop_code;
            break;
        }
        if (outcome == Attempt::connected) {
            connected = true;
            break;
        }

        int32_t cls = AL_CLASS_FINAL;
        if (al_connect_classify(status, last, share, &cls) != 0) {
            pending = AL_E_CLOCK;
            break;
        }
        int32_t code = status->asfcode;
        if ((cls == AL_CLASS_RETRY || cls == AL_CLASS_NEXT) &&
            (code == ASF_REJECTED || code == ASF_REDIRECTED || code == 0) && status->oserr != -27009 &&
            status->oserr != -25539)
            restart = i;

        bool stop = false;
        bool again_now = false;
        if (cls == AL_CLASS_NEXT) {
            int32_t src = al_retry_schedule(start, budget, retry, list->count - i, &now, &share, &interval);
            last = now;
            if (src != 0) {
                pending = src;
                break;
            }
            i++;
            interval = 0;
        } else if (cls == AL_CLASS_RETRY) {
            int32_t src = al_retry_schedule(start, budget, retry, list->count - i, &now, &share, &interval);
            last = now;
            pending = src;
            const char *item = code == ASF_REDIRECTED ? redirect_item(area->reply_payload) : nullptr;
            if (item != nullptr && al_option_append(e, item, e->protocol) == 0) {
                /* The entry now names one server, not a group; its code
                ** stays for the end should the budget run out first. */
                if (op != nullptr) op->flags &= ~NS_FLAG_GROUP;
                /* Straight on only to an address not yet tried. */
                again_now = !tried(seen, e->address);
            }
            if (!time_left(start, budget)) {
                stop = true;
            } else if (again_now) {
                if (!failover) restart = i;
            } else if (!failover) {
                pause_within(start, budget, interval);
                if (!time_left(start, budget)) stop = true;
            } else {
                i++;
                interval = 0;
            }
        } else {
            if (!failover)
                stop = true;
            else {
                i++;
                interval = 0;
            }
        }
        if (stop) break;

        if (failover && i >= n) {
            if (passes > pass_limit) break;
            passes++;
            i = 0;
            n = restart + 1;
        }
        if (i < n) {
            pf_close(status, 10, nullptr);
            /* The close does not change the outcome kept for the end. */
            status->asfcode = code;
            free_replies(area);
        }
    }

    status->timeout = caller_timeout;
    if (connected) {
        status->asfcode = 0;
        status->oserr = 0;
    } else if (pending != 0) {
        asf_set_error(status, pending, 0, AL_SRC, __LINE__);
    }
    int32_t result = connected ? 0 : -1;
    if (keep_outcome(status, body, area, last_entry, connected) != 0) result = -1;
    int32_t code = status->asfcode;
    if (!connected && (code == -25588 || code == DRV_E_CONNECT || code == -25559 || code == -25558) &&
        last_entry != nullptr)
        put_errstr(status, last_entry->server);
    asf_server_list_free(nullptr, list);
    return result;
}

/* ---- the asynchronous connect ---- */

namespace
{

/* Runs one attempt on entry index of the saved list: the synchronous
** loop's attempt, run to its end here (the dispatcher runs connects
** synchronously), chain and all for an entry naming CSMs. Its outcome is
** then judged by al_connect_callback as a completion. True when the
** connect ends at once with *stop_code (a failed search for a transport to
** join, a missing reply payload, the CSM configuration or chain). */
bool async_start(AsfStatus *status, AsfRequest *req, int32_t *stop_code)
{
    AlConnectState *cs = &status->ascid->body->connect;
    uint32_t flags = status->flags;
    status->flags = ASF_SYNC;
    Attempt outcome = attempt_entry(status, &req->p.connect, &cs->list->entries[cs->index], stop_code);
    status->flags = flags;
    return outcome == Attempt::stop;
}

/* Ends the asynchronous connect with code (0: the status block keeps the
** last attempt's outcome). Unless connected (whose replies were kept
** then), the replies of the last attempt go to the association as the
** synchronous loop leaves them, freed by the disconnect. */
void async_finish(AsfStatus *status, AsfRequest *req, int32_t code, bool connected = false)
{
    asf_assoc *a = status->ascid;
    AlConnectState *cs = &a->body->connect;
    if (!connected) keep_outcome(status, a->body, &req->p.connect, nullptr, false);
    if (code != 0) {
        asf_set_error(status, code, 0, AL_SRC, __LINE__);
        if ((code == -25588 || code == -25559) && cs->list != nullptr && cs->index < cs->list->count)
            put_errstr(status, cs->list->entries[cs->index].server);
    }
    asf_server_list_free(nullptr, cs->list);
    cs->list = nullptr;
    status->asyncfunc = cs->saved_func;
    if (status->asyncfunc != nullptr) status->asyncfunc(status, req);
}

} // namespace

int32_t al_connect_async(AsfStatus *status, AsfConnectParams *area, ServerList *list, int64_t start, int64_t budget)
{
    if (loop_setup(status, area, list, ASF_E_NOTOWNER) != 0) return -1;
    asf_assoc *a = status->ascid;
    AlConnectState *cs = &a->body->connect;
    area->reply_service = nullptr;
    area->reply_payload = nullptr;
    if (list->count <= 0) {
        asf_server_list_free(nullptr, list);
        return fail(status, AL_E_NOENTRY, __LINE__);
    }
    cs->list = list;
    cs->index = 0;
    cs->start = start;
    cs->budget = budget;
    cs->retry = area->retry;
    cs->interval = 0;
    int32_t rc = al_retry_schedule(start, budget, cs->retry, list->count, &cs->last_schedule, &cs->share, &cs->interval);
    if (rc != 0) {
        asf_server_list_free(nullptr, list);
        cs->list = nullptr;
        return fail(status, rc, __LINE__);
    }
    cs->saved_func = status->asyncfunc;
    status->asyncfunc = al_connect_callback;
    /* The request block is the connect area's container. */
    AsfRequest *req = (AsfRequest *)((uint8_t *)area - offsetof(AsfRequest, p));
    int32_t stop_code = 0;
    if (async_start(status, req, &stop_code))
        async_finish(status, req, stop_code);
    else
        al_connect_callback(status, req);
    return 0;
}

void al_connect_callback(AsfStatus *status, AsfRequest *req)
{
    asf_assoc *a = status->ascid;
    if (!asf_assoc_valid(a) || req == nullptr) return;
    AsfAssocBody *body = a->body;
    AlConnectState *cs = &body->connect;
    AsfConnectParams *area = &req->p.connect;
    for (;;) {
        int32_t cls = AL_CLASS_FINAL;
        if (al_connect_classify(status, cs->last_schedule, cs->share, &cls) != 0) {
            async_finish(status, req, AL_E_CLOCK);
            return;
        }
        if (cls == AL_CLASS_CONNECTED) {
            /* The chosen entry's password is kept scrambled here as well. */
            int32_t krc = keep_outcome(status, body, area, &cs->list->entries[cs->index], true);
            async_finish(status, req, krc != 0 ? status->asfcode : 0, true);
            return;
        }
        if (cls == AL_CLASS_RETRY) {
            if (!time_left(cs->start, cs->budget)) {
                async_finish(status, req, 0);
                return;
            }
            pause_within(cs->start, cs->budget, cs->interval);
        } else if (cls == AL_CLASS_NEXT) {
            int32_t src = al_retry_schedule(cs->start, cs->budget, cs->retry, cs->list->count - cs->index - 1,
                                            &cs->last_schedule, &cs->share, &cs->interval);
            if (src != 0) {
                async_finish(status, req, src);
                return;
            }
            cs->index++;
            if (cs->index >= cs->list->count) {
                cs->index--;
                async_finish(status, req, 0);
                return;
            }
        } else {
            async_finish(status, req, 0);
            return;
        }
        pf_close(status, 10, nullptr);
        free_replies(area);
        status->asfcode = 0;
        status->oserr = 0;
        int32_t stop_code = 0;
        if (async_start(status, req, &stop_code)) {
            async_finish(status, req, stop_code);
            return;
        }
    }
}

int32_t al_do_inquire(AsfStatus *status, AsfInquireParams *inq)
{
    if (status == nullptr) return -1;
    status->asfcode = 0;
    status->oserr = 0;
    asf_assoc *a = status->ascid;
    if (!asf_assoc_valid(a)) return fail(status, ASF_E_BADASSOC, __LINE__);
    if (inq == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    AsfAssocBody *body = a->body;
    switch (inq->code) {
    case 3:
        inq->value = &body->peer;
        return 0;
    case 5:
        inq->value = &body->service;
        return 0;
    case 7:
        inq->value = (body->kind == ASF_KIND_CLIENT || body->kind == ASF_KIND_LISTENER) ? body->entry : nullptr;
        return 0;
    case 259:
    case 261:
    case 263:
        return 0;
    case 512:
        if (body->service != nullptr && body->service->password != nullptr)
            for (char *p = body->service->password; *p != '\0'; p++) *p = '\0';
        return 0;
    default:
        return pf_inquire(status, inq);
    }
}
