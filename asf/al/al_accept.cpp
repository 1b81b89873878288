/*
** The server side's request bodies: listen on a resolved entry, accept a
** transport and its connect request, read the next request on an accepted
** transport, the named accept service and the final reply. The accept side
** of the connect-request layer does the wire work; this file decides who
** may connect: the trusted-host and password check, or a CSM chain.
**
** Codes: -25563 bad argument, -25546 bad association, -25557 no layer
** state or no received login, -25549 a reply above the association's
** version, -25590 a login left unauthenticated, -406 memory; a refused
** login is asfcode 8 with the check's code in oserr.
*/
#include "asf/al/al_internal.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "asf/al/al_connect.h"
#include "asf/csm/asf_csm.h"
#include "asf/ns/ns_server.h"
#include "asf/ns/ns_trust.h"
#include "asf/pfslsqi/pf_accept.h"
#include "asf/pfslsqi/pf_connect.h"
#include "oslib/os_thread.h"

#define AC_SRC "asf/al/asfapi"

/* Listen kinds a listen request may ask for. */
#define AL_ACCEPT_NONE 0
#define AL_ACCEPT_TRUST 1
#define AL_ACCEPT_CSM 16
#define AL_ACCEPT_PER_CONNECTION 0x1000000

/* Reasons the authentication gives in oserr. */
#define AL_E_BADMODE (-25561)
#define AL_E_SERVICE (-25539)
#define AL_E_VERSION (-25549)
#define AL_E_PAM (-26702)
#define AL_E_NOACCEPT (-25564)  /* the accept reply of a peer below version 61 */

/* The services an entry with option s=6 (security flags exactly 8) lets in. */
#define AL_SEC_SERVICES_ONLY 8
/* Option s=7: a CSM entry's fallback check does not authenticate. */
#define AL_SEC_NO_FALLBACK 0x10

/* At most this many bytes of a received password are wiped. */
#define AL_PASSWORD_WIPE_MAX 512

namespace
{

int32_t fail(AsfStatus *status, int32_t code, int32_t line)
{
    asf_set_error(status, code, 0, AC_SRC, line);
    return -1;
}

/* A refused login: asfcode 8 over the check's code. */
int32_t refuse(AsfStatus *status, int32_t oserr, int32_t line)
{
    asf_set_error(status, ASF_LISTEN_FAILED, oserr, AC_SRC, line);
    return -1;
}

/* The accept area lies in its request block. */
AsfRequest *request_of(AsfAcceptParams *p)
{
    return (AsfRequest *)((uint8_t *)p - offsetof(AsfRequest, p));
}

/* "user@host[reported]" of a refused peer: the codes of a login that did
** not pass carry who it was. */
void name_refused(AsfStatus *status, const ServiceBlock *svc, const ClientIdentity *peer)
{
    const char *second = peer->reported_host != nullptr ? peer->reported_host : peer->computer;
    al_assoc_name(status, svc != nullptr ? svc->user : nullptr, peer->host, second);
}

bool names_login(int32_t oserr)
{
    return oserr == TRUST_ERR_BAD_PASSWORD || oserr == AL_E_PAM || oserr == AL_E_NOPASSWORD ||
           oserr == TRUST_ERR_NOT_TRUSTED;
}

/* Mode 0x1000000 is settled per connection: a CSM entry authenticates
** through its chain, any other by trusted host or password. */
int32_t effective_mode(const AsfAssocBody *body)
{
    if (body->accept_kind != AL_ACCEPT_PER_CONNECTION) return body->accept_kind;
    return body->entry != nullptr && asf_entry_has_csm(body->entry) != 0 ? AL_ACCEPT_CSM : AL_ACCEPT_TRUST;
}

uint8_t entry_security(const AsfAssocBody *body)
{
    return body->entry != nullptr ? body->entry->options.security : 0;
}

/* The new association n serves the listener's entry and accept mode. It
** takes a copy of the entry: a connection may outlive its listener, whose
** copy goes with it. Nothing to take when the request came on n itself;
** -406 without memory. */
int32_t take_listener(AsfStatus *status, asf_assoc *listener, asf_assoc *n)
{
    if (listener == n || !asf_assoc_valid(listener) || listener->body->kind != ASF_KIND_LISTENER) return 0;
    AsfAssocBody *nb = n->body;
    const ServerEntry *e = listener->body->entry;
    if (nb->entry != nullptr) asf_server_entry_free(nullptr, nb->entry, 1);
    nb->entry = e != nullptr ? asf_server_entry_copy(nullptr, e) : nullptr;
    nb->accept_kind = listener->body->accept_kind;
    if (e != nullptr && nb->entry == nullptr) return fail(status, ASF_E_NOMEM, __LINE__);
    return 0;
}

/* Runs one accept-side operation of kind (4, 21, 22) synchronously. */
int32_t run_accept(AsfStatus *status, int32_t kind, asf_assoc *n, AsfAcceptParams *p)
{
    ClientIdentity *peer = &n->body->peer;
    switch (kind) {
    case ASF_REQ_ACCEPT:
        return pf_accept_request(status, n, p, peer);
    case ASF_REQ_RECV_REQUEST:
        return pf_receive_request(status, n, p, peer);
    default:
        return pf_accept_transport(status, n, p, peer);
    }
}

/* The common body of requests 4, 21 and 22 on the new (or named)
** association n; status->ascid is the association the request came on. */
int32_t accept_body(AsfStatus *status, int32_t kind, asf_assoc *n, AsfAcceptParams *p)
{
    if (p == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    if (!asf_assoc_valid(n)) return fail(status, ASF_E_BADASSOC, __LINE__);
    if (kind != ASF_REQ_RECV_REQUEST) al_assoc_reset(n->body);
    uint32_t how = status->flags & 3;
    if (how == ASF_SYNC) {
        int32_t rc = run_accept(status, kind, n, p);
        if (rc != 0) {
            bool as_accept = kind == ASF_REQ_ACCEPT ||
                             (kind == ASF_REQ_RECV_REQUEST && (p->flags & ASF_ACCEPT_FIRST_FORM) != 0);
            if (as_accept && status->asfcode != 0 &&
                ((p->service != nullptr && p->service->user != nullptr) || n->body->peer.host != nullptr))
                name_refused(status, p->service, &n->body->peer);
            return -1;
        }
        if (kind == ASF_REQ_ACCEPT_TRANSPORT) return take_listener(status, status->ascid, n);
        return al_accept_finish(status, n, p);
    }
    if (how != ASF_ASYNC) return fail(status, ASF_E_BADARG, __LINE__);

    /* Asynchronous: the operation runs to its end here (the layers below
    ** complete an accept on the caller's thread), then the completion
    ** finishes it and calls the caller's function, as a later completion
    ** would. A failure at once leaves the caller's function in place and
    ** uncalled. */
    n->body->saved_accept_func = status->asyncfunc;
    status->asyncfunc = al_accept_callback;
    status->flags = (status->flags & ~3u) | ASF_SYNC;
    int32_t rc = run_accept(status, kind, n, p);
    status->flags = (status->flags & ~3u) | ASF_ASYNC;
    if (rc != 0) {
        status->asyncfunc = n->body->saved_accept_func;
        return -1;
    }
    al_accept_callback(status, request_of(p));
    return 0;
}

} // namespace

char *asf_stored_password(AlLogin *)
{
    return nullptr;
}

void al_wipe_password(AlLogin *login)
{
    if (login == nullptr || login->service == nullptr || login->service->password == nullptr) return;
    char *pw = login->service->password;
    for (int32_t i = 0; i < AL_PASSWORD_WIPE_MAX && pw[i] != '\0'; i++) pw[i] = '\0';
    asf_free(nullptr, pw);
    login->service->password = nullptr;
}

int32_t al_trust_check(AlLogin *login, const char *peer_host, ClientIdentity *, uint8_t options, const char *,
                       int32_t ids[2], char **name)
{
    const ServiceBlock *svc = login != nullptr ? login->service : nullptr;
    uint16_t uid = 1;
    int32_t second = 1;
    char message[TRUST_HOST_MAX + 1] = "";
    int32_t rc = trust_check_user(svc != nullptr ? svc->user : nullptr, svc != nullptr ? svc->password : nullptr,
                                  peer_host, options, &uid, &second, message);
    ids[0] = uid;
    ids[1] = second;
    if (name != nullptr) {
        asf_free(nullptr, *name);
        *name = asf_strdup(nullptr, message);
        if (*name == nullptr) return ASF_E_NOMEM;
    }
    return rc;
}

int32_t al_authenticate(AsfStatus *status, AlLogin *login, const char *peer_host, int32_t mode,
                        ClientIdentity *peer, uint8_t options, int32_t ids[2], char **name, const char *service,
                        AsfAcceptParams *area, AsfAssocBody *inner)
{
    if (mode == AL_ACCEPT_NONE) {
        ids[0] = -1;
        ids[1] = -1;
        return 0;
    }
    if (mode == AL_ACCEPT_TRUST) {
        if (login == nullptr || login->service == nullptr || login->service->user_kind != NS_LOGIN_USER)
            return asf_set_error(status, 0, AL_E_BADMODE, AC_SRC, __LINE__), -1;
        int32_t rc = al_trust_check(login, peer_host, peer, options, service, ids, name);
        if (rc == 0) {
            login->flags |= AL_LOGIN_AUTHENTICATED;
            return 0;
        }
        if (rc == 9) return asf_set_error(status, 9, 0, AC_SRC, __LINE__), 0;
        if (rc == ASF_E_NOMEM) return fail(status, ASF_E_NOMEM, __LINE__);
        return asf_set_error(status, 0, rc, AC_SRC, __LINE__), -1;
    }
    if (mode != AL_ACCEPT_CSM) return asf_set_error(status, 0, AL_E_BADMODE, AC_SRC, __LINE__), -1;

    if (area == nullptr || inner == nullptr || login == nullptr || login->service == nullptr)
        return fail(status, ASF_E_BADARG, __LINE__);
    ServiceBlock *svc = login->service;
    bool borrowed = false;
    if (svc->password == nullptr) {
        svc->password = asf_stored_password(login);
        borrowed = svc->password != nullptr;
    }
    asf_global *g = asf_global_get(0);
    AsfCsmAnswer answer;
    memset(&answer, 0, sizeof answer);
    int32_t rc = asf_csm_server_open(status, svc, g != nullptr ? &g->identity : nullptr, peer, inner->entry,
                                     inner->entry != nullptr ? inner->entry->options.csm : nullptr, &answer);
    if (rc != 0) {
        if (borrowed) al_wipe_password(login);
        return rc;
    }
    if (answer.authenticated == 1) {
        ids[0] = answer.ids[0];
        ids[1] = answer.ids[1];
        if (name != nullptr) {
            asf_free(nullptr, *name);
            *name = answer.name != nullptr ? asf_strdup(nullptr, answer.name) : nullptr;
            if (answer.name != nullptr && *name == nullptr) rc = fail(status, ASF_E_NOMEM, __LINE__);
        }
        login->flags |= AL_LOGIN_AUTHENTICATED;
    } else {
        int32_t check = al_trust_check(login, peer_host, peer, options, service, ids, name);
        if (check == ASF_E_NOMEM) {
            rc = fail(status, ASF_E_NOMEM, __LINE__);
        } else if (check != 0) {
            asf_set_error(status, 0, check, AC_SRC, __LINE__);
            rc = -1;
        } else if ((options & AL_SEC_NO_FALLBACK) == 0) {
            login->flags |= AL_LOGIN_AUTHENTICATED;
        }
        if (rc == 0 && (login->flags & AL_LOGIN_AUTHENTICATED) == 0) rc = fail(status, NS_ERR_NO_USER, __LINE__);
    }
    if (borrowed) al_wipe_password(login);
    return rc;
}

int32_t al_accept_finish(AsfStatus *status, asf_assoc *newassoc, AsfAcceptParams *p)
{
    asf_assoc *listener = status->ascid;
    if (!asf_assoc_valid(newassoc) || !asf_assoc_valid(listener) || p == nullptr)
        return fail(status, ASF_E_BADASSOC, __LINE__);
    AsfAssocBody *nb = newassoc->body;
    AsfAssocBody *lb = listener->body;

    /* Never above what the listener was opened for. */
    int32_t version = p->family.version;
    if (lb->version > 0 && (version <= 0 || version > lb->version)) version = lb->version;
    p->family.version = version;
    nb->version = version;

    /* The received records are the association's from here on (a request
    ** read again on the same transport replaces the previous ones). */
    if (nb->service != p->service) asf_service_free(nullptr, nb->service);
    if (nb->env != p->env) asf_env_free(nullptr, nb->env);
    if (nb->payload != p->payload) asf_payload_free(nullptr, nb->payload);
    nb->service = p->service;
    nb->env = p->env;
    nb->payload = p->payload;
    if (take_listener(status, listener, newassoc) != 0) return -1;

    if (nb->accept_kind == AL_ACCEPT_PER_CONNECTION) return 0;
    if (nb->service == nullptr) return fail(status, ASF_E_NOTOWNER, __LINE__);
    AlLogin login = {nb->service, 0};
    int32_t rc = al_authenticate(status, &login, nb->peer.host, nb->accept_kind, &nb->peer, entry_security(nb),
                                 nb->login_ids, &nb->login_name, nb->service->name, p, nb);
    if (rc == 0) return 0;
    int32_t oserr = status->oserr;
    if (status->asfcode != 0 && oserr == 0) oserr = status->asfcode;
    refuse(status, oserr, __LINE__);
    if (names_login(oserr)) name_refused(status, nb->service, &nb->peer);
    if (oserr == AL_E_NOPASSWORD) errno = 0;
    return -1;
}

void al_accept_callback(AsfStatus *status, AsfRequest *req)
{
    if (status == nullptr || req == nullptr) return;
    AsfAcceptParams *p = &req->p.accept;
    asf_assoc *n = p->newassoc;
    if (!asf_assoc_valid(n)) return;
    if (status->asfcode == 0) {
        if (req->type == ASF_REQ_ACCEPT_TRANSPORT)
            take_listener(status, status->ascid, n);
        else
            al_accept_finish(status, n, p);
    }
    status->asyncfunc = n->body->saved_accept_func;
    n->body->saved_accept_func = nullptr;
    if (status->asyncfunc != nullptr) status->asyncfunc(status, req);
}

int32_t al_do_listen(AsfStatus *status, AsfAssocBody *body, AsfListenParams *p)
{
    if (status == nullptr) return -1;
    if (p == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    uint32_t kind = p->accept_kind;
    if ((kind != AL_ACCEPT_NONE && kind != AL_ACCEPT_TRUST && kind != AL_ACCEPT_PER_CONNECTION) ||
        p->target.text == nullptr || p->target.text[0] == '\0')
        return fail(status, ASF_E_BADARG, __LINE__);
    asf_assoc *a = status->ascid;
    if (body == nullptr || !asf_assoc_valid(a) || a->body != body) return fail(status, ASF_E_BADASSOC, __LINE__);
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return fail(status, ASF_E_NOTOWNER, __LINE__);

    LoginRequest login;
    memset(&login, 0, sizeof login);
    ConnectTarget target = {p->target.kind, p->target.text};
    ServerList *list = nullptr;
    uint32_t flags = 0;
    if (ns_resolve(status, 1, &login, &target, &list, nullptr, &flags) != 0) return -1;
    int32_t rc = -1;
    ServerEntry *e = nullptr;
    if (list == nullptr) {
        fail(status, ASF_E_NOTOWNER, __LINE__);
        goto done;
    }
    if (list->count <= 0) {
        fail(status, AL_E_NOENTRY, __LINE__);
        goto done;
    }
    e = &list->entries[0];
    if (e->preset_error != 0) {
        fail(status, e->preset_error, __LINE__);
        goto done;
    }
    /* Loaded or not is asked under the layer mutex only (another thread may
    ** be loading the configuration this moment). */
    if (asf_entry_has_csm(e) != 0 && asf_csm_load_once(status) != 0) {
        refuse(status, status->asfcode, __LINE__);
        goto done;
    }
    al_assoc_reset(body);
    if (e->family[0] != '\0') memcpy(p->family, e->family, sizeof p->family);
    if (pf_listen(status, e, p) != 0) goto done;
    body->version = a->creq != nullptr ? a->creq->family.version : p->value;
    body->accept_kind = (int32_t)kind;
    if (body->entry != nullptr) asf_server_entry_free(nullptr, body->entry, 1);
    body->entry = asf_server_entry_copy(nullptr, e);
    if (body->entry == nullptr) {
        fail(status, ASF_E_NOMEM, __LINE__);
        goto done;
    }
    rc = 0;
done:
    asf_server_list_free(nullptr, list);
    return rc;
}

int32_t al_do_accept_request(AsfStatus *status, AsfAssocBody *body, AsfAcceptParams *p)
{
    if (status == nullptr) return -1;
    return accept_body(status, ASF_REQ_ACCEPT, body != nullptr ? al_body_assoc(body) : nullptr, p);
}

int32_t al_do_accept_transport(AsfStatus *status, AsfAssocBody *body, AsfAcceptParams *p)
{
    if (status == nullptr) return -1;
    return accept_body(status, ASF_REQ_ACCEPT_TRANSPORT, body != nullptr ? al_body_assoc(body) : nullptr, p);
}

int32_t al_do_receive_request(AsfStatus *status, asf_assoc *named, AsfAcceptParams *p)
{
    if (status == nullptr) return -1;
    if (status->asfcode == ASF_E_BADASSOC) return -1;
    return accept_body(status, ASF_REQ_RECV_REQUEST, named, p);
}

int32_t al_do_reply(AsfStatus *status, AsfAssocBody *body, AsfReplyParams *p)
{
    if (status == nullptr) return -1;
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return fail(status, ASF_E_NOTOWNER, __LINE__);
    if (body == nullptr || p == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    if (p->version != -1) {
        if (body->version > 0 && p->version > body->version) return fail(status, AL_E_VERSION, __LINE__);
        body->version = p->version;
    }
    return pf_reply(status, p, p->identity != nullptr ? p->identity : &g->identity);
}

int32_t al_do_service_accept(AsfStatus *status, AsfAssocBody *body, AsfServiceParams *p)
{
    if (status == nullptr) return -1;
    asf_assoc *a = status->ascid;
    if (body == nullptr || !asf_assoc_valid(a)) return fail(status, ASF_E_BADASSOC, __LINE__);
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return fail(status, ASF_E_NOTOWNER, __LINE__);
    if (p == nullptr || p->service == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    ServiceBlock *own = p->service;
    if (own->user_kind == NS_LOGIN_NONE || (own->user_kind == NS_LOGIN_USER && own->user == nullptr)) {
        char me[257];
        if (asf_current_user(me, sizeof me) != 0) return fail(status, NS_ERR_NO_USER, __LINE__);
        char *copy = asf_strdup(nullptr, me);
        if (copy == nullptr) return fail(status, ASF_E_NOMEM, __LINE__);
        asf_free(nullptr, own->user);
        own->user = copy;
        own->user_kind = NS_LOGIN_CURRENT;
        AlLogin drop = {own, 0};
        al_wipe_password(&drop);
    }

    int32_t mode = effective_mode(body);
    uint8_t security = entry_security(body);
    const char *name = body->service != nullptr ? body->service->name : "";
    if (security == AL_SEC_SERVICES_ONLY && strcmp(name, "zyraccept") != 0 && strcmp(name, "dr_accept") != 0 &&
        strcmp(name, "smx") != 0)
        return refuse(status, AL_E_SERVICE, __LINE__);

    if (mode == AL_ACCEPT_CSM) {
        AsfReplyParams reply;
        memset(&reply, 0, sizeof reply);
        reply.version = p->version;
        reply.word3 = p->word3;
        reply.service = own;
        reply.identity = p->identity;
        if (pf_accept(status, &reply, p->identity != nullptr ? p->identity : &g->identity) != 0) {
            if (status->asfcode == AL_E_NOACCEPT) refuse(status, AL_E_NOACCEPT, __LINE__);
            return -1;
        }
    }

    /* The received request as an accept area, for the CSM chain. */
    AsfAcceptParams received;
    memset(&received, 0, sizeof received);
    received.service = body->service;
    received.env = body->env;
    received.payload = body->payload;
    received.identity = &body->peer;
    AlLogin login = {body->service, 0};
    int32_t rc = al_authenticate(status, &login, body->peer.host, mode, &body->peer, security, body->login_ids,
                                 &body->login_name, name, &received, body);
    if (rc != 0) {
        int32_t oserr = status->asfcode != 0 ? status->asfcode : status->oserr;
        refuse(status, oserr, __LINE__);
        if (names_login(oserr)) name_refused(status, body->service, &body->peer);
        if (oserr == AL_E_NOPASSWORD) errno = 0;
        return -1;
    }
    /* The block stays the caller's: its password is blanked, not freed. */
    if (own->password != nullptr)
        for (int32_t i = 0; i < AL_PASSWORD_WIPE_MAX && own->password[i] != '\0'; i++) own->password[i] = '\0';
    return 0;
}
