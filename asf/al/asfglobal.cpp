/*
** The connection layer's process-wide record: its creation and release,
** the three association lists (clients, listeners, servers) and the
** children lists of server associations, the abort of a whole list, the
** owner thread of the layer's connections, and a heap copy of a text.
*/
#include "asf/al/al_internal.h"

#include <atomic>
#include <cstring>

#include "asf/csm/asf_csm.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "oslib/os_thread.h"

static std::atomic<asf_global *> g_asf_global{nullptr};

asf_global *asf_global_get(int32_t ignored)
{
    (void)ignored;
    return g_asf_global.load(std::memory_order_acquire);
}

/* The initialise handler publishes the record it made. */
void al_global_publish(asf_global *g) { g_asf_global.store(g, std::memory_order_release); }

int32_t al_global_init(const AsfInitParams *init, AsfStatus *status)
{
    asf_global *g = asf_global_get(0);
    if (g == nullptr || init == nullptr) return asf_set_error(status, ASF_E_BADARG, 0, ASF_SRC, __LINE__);
    g->select = nullptr;
    g->nselect = 0;
    if (init->nselect > 0 && init->select != nullptr) {
        g->select = (AsfProtocolSelect *)asf_calloc(nullptr, (size_t)init->nselect * sizeof(AsfProtocolSelect));
        if (g->select == nullptr) return asf_set_error(status, ASF_E_NOMEM, 12, ASF_SRC, __LINE__);
        memcpy(g->select, init->select, (size_t)init->nselect * sizeof(AsfProtocolSelect));
        g->nselect = init->nselect;
    }
    __atomic_store_n(&g->owner, 0u, __ATOMIC_RELAXED);
    g->clients = g->listeners = g->servers = nullptr;
    g->nclients = g->nservers = g->nlisteners = 0;
    g->init_flags = init->flags;
    g->value_a = init->value_a;
    g->value_a_init = init->value_a;
    g->value_b = init->value_b;
    g->value_c = init->value_c;
    g->value_d = 0;
    g->init_value = init->init_value;
    g->init_ptr = init->init_ptr;
    g->mux_listeners = nullptr;
    g->tl_record = nullptr;
    memset(g->further, 0, sizeof g->further);
    g->csm_config = nullptr;
    g->spare1 = 0;
    g->spare2 = 0;
    return 0;
}

int32_t al_global_free(AsfStatus *status)
{
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return -1;
    int32_t rc = 0;
    /* The CSM configuration goes with the record: each module's terminate
    ** entry runs and its library is let go. */
    asf_csm_unload(status);
    al_global_publish(nullptr);
    if (g->mutex != nullptr && asf_mutex_free(g->mutex) != 0) rc = ASF_E_NOMEM;
    if (g->select != nullptr && asf_free(nullptr, g->select) != 0) rc = ASF_E_NOMEM;
    /* The debug dump's file and the client identity go with the record. */
    if (g->dbg_stream != nullptr && g->dbg_stream != stderr) fclose(g->dbg_stream);
    asf_identity_clear(nullptr, &g->identity);
    if (g->tl_record != nullptr) asf_free(nullptr, g->tl_record);
    sl_mux_listeners_free(g->mux_listeners);
    if (asf_free(nullptr, g) != 0) rc = ASF_E_NOMEM;
    if (rc != 0) {
        asf_set_error(status, rc, 0, ASF_SRC, __LINE__);
        return -1;
    }
    return 0;
}

int32_t al_list_insert(asf_assoc *a, asf_assoc **next_link, HANDLE mutex, asf_assoc **head, int32_t *count)
{
    if (!asf_assoc_valid(a) || next_link == nullptr || head == nullptr || count == nullptr) return -1;
    int32_t rc = asf_mutex_lock(mutex);
    if (rc != 0) return rc;
    asf_assoc *old = *head;
    if (old != nullptr) {
        if (!asf_assoc_valid(old)) {
            asf_mutex_unlock(mutex);
            return -1;
        }
        old->body->prev = a;
    }
    a->body->prev = nullptr;
    *next_link = old;
    *head = a;
    (*count)++;
    return asf_mutex_unlock(mutex) == 0 ? 0 : -1;
}

/* Moves the children of a removed server association to the front of the
** client list, in their order; their parent links go (the parent is about
** to be freed). Called under the layer mutex, which guards both lists. */
static void children_to_clients(AsfAssocBody *server)
{
    asf_global *g = asf_global_get(0);
    asf_assoc *first = server->children;
    if (g == nullptr || first == nullptr) return;
    asf_assoc *last = first;
    int32_t n = 0;
    for (asf_assoc *c = first; c != nullptr; c = c->body->next) {
        c->body->parent = nullptr;
        last = c;
        n++;
    }
    last->body->next = g->clients;
    if (g->clients != nullptr) g->clients->body->prev = last;
    g->clients = first;
    g->nclients += n;
    server->children = nullptr;
    server->nchildren = 0;
}

int32_t al_list_remove(HANDLE mutex, asf_assoc **head, asf_assoc *a, int32_t *count)
{
    if (asf_mutex_lock(mutex) != 0) return -1;
    int32_t rc = -1;
    AsfAssocBody *b;
    if (!asf_assoc_valid(a) || count == nullptr) goto out;
    b = a->body;
    if (b->prev == nullptr && (head == nullptr || *head != a)) {
        /* Not on this list: unlinking it would cut the list off its head. */
        goto out;
    }
    if (b->prev != nullptr)
        b->prev->body->next = b->next;
    else
        *head = b->next;
    if (b->next != nullptr) b->next->body->prev = b->prev;
    b->prev = nullptr;
    b->next = nullptr;
    if (b->kind == ASF_KIND_SERVER && b->children != nullptr) children_to_clients(b);
    (*count)--;
    rc = 0;
out:
    if (asf_mutex_unlock(mutex) != 0) rc = -1;
    return rc;
}

int32_t al_abort_list(asf_assoc *head, AsfStatus *status)
{
    asf_assoc *a = head;
    while (a != nullptr) {
        if (!asf_assoc_valid(a) || a->body == nullptr)
            return asf_set_error(status, ASF_E_BADASSOC, 0, ASF_SRC, __LINE__), -1;
        AsfRequest abort_req;
        req_init(ASF_REQ_ABORT, &abort_req);
        AsfStatus st;
        memset(&st, 0, sizeof st);
        st.flags = ASF_SYNC;
        st.timeout = status != nullptr ? status->timeout : -1;
        st.ascid = a;
        asf_assoc *next = a->body->next;
        al_assoc_drop(&st, a->body, &abort_req);
        a = next;
    }
    return 0;
}

int32_t asf_owner_set(void)
{
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return -1;
    uint32_t self = (uint32_t)GetCurrentThreadId();
    uint32_t none = 0;
    if (__atomic_compare_exchange_n(&g->owner, &none, self, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return 0;
    return none == self ? 0 : -1;
}

int32_t asf_owner_check(void)
{
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return -1;
    return __atomic_load_n(&g->owner, __ATOMIC_ACQUIRE) == (uint32_t)GetCurrentThreadId() ? 0 : -1;
}

char *asf_strdup(void *ctx, const char *text)
{
    if (text == nullptr) return nullptr;
    size_t n = strlen(text) + 1;
    auto *copy = (char *)asf_calloc(ctx, n);
    if (copy != nullptr) memcpy(copy, text, n);
    return copy;
}
