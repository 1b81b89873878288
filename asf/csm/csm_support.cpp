/*
** The small pieces of the CSM framework: the error block, the allocation
** wrappers and the service tables handed to modules, the list with its
** cursors, the stack, instance frames and the chain lock. A module's status
** text is not trusted to be terminated: it is copied within its 256 bytes.
*/
#include "asf/csm/csm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "oslib/os_thread.h"
#include "platform/win_sync.h"

/* ================= error block ================= */

void csm_error_clear(CsmErrorBlock *eb)
{
    // Here and in the two setters below the result field is left alone, so a caller's result
    // survives an error being stored.
    if (eb == nullptr) return;
    eb->code = 0;
    eb->module_code = 0;
    eb->oserr = 0;
    eb->msg[0] = '\0';
}

// The variable arguments must match the code exactly: a const char * for the string codes, a long
// (not an int) for the number codes, both for CSM_E_STATE and CSM_E_VERSION. It returns -1 on
// every path, so a failing function can end with return csm_error_set(...).
int32_t csm_error_set(CsmErrorBlock *eb, int32_t code, ...)
{
    if (eb == nullptr) return -1;
    eb->module_code = 0;
    eb->oserr = 0;
    eb->msg[0] = '\0';
    // Code 0 would read as success, so it is stored as CSM_E_ZERO with the text "0".
    if (code == 0) {
        eb->code = CSM_E_ZERO;
        snprintf(eb->msg, sizeof eb->msg, "%d", 0);
        return -1;
    }
    eb->code = code;
    va_list ap;
    va_start(ap, code);
    switch (code) {
    case CSM_E_OPEN:
    case CSM_E_EMPTYDEF:
    case CSM_E_SELFGROUP:
    case CSM_E_NOINIT:
    case CSM_E_LOAD:
    case CSM_E_UNDEFINED: {
        const char *s = va_arg(ap, const char *);
        snprintf(eb->msg, sizeof eb->msg, "%s", s != nullptr ? s : "");
        break;
    }
    case CSM_E_PARSER:
    case CSM_E_RELEASE:
        snprintf(eb->msg, sizeof eb->msg, "%ld", va_arg(ap, long));
        break;
    // The string comes first, then the number: "M", 9L gives "M : 9". Each argument is read in its
    // own statement because the order in which call arguments are evaluated is not fixed.
    case CSM_E_STATE: {
        const char *s = va_arg(ap, const char *);
        long n = va_arg(ap, long);
        snprintf(eb->msg, sizeof eb->msg, "%s : %ld", s != nullptr ? s : "", n);
        break;
    }
    // The order is the reverse of CSM_E_STATE, the number before the string: 4L, "V4" gives "4:
    // V4".
    case CSM_E_VERSION: {
        long n = va_arg(ap, long);
        const char *s = va_arg(ap, const char *);
        snprintf(eb->msg, sizeof eb->msg, "%ld: %s", n, s != nullptr ? s : "");
        break;
    }
    case CSM_E_ZERO:
        snprintf(eb->msg, sizeof eb->msg, "%ld", (long)code);
        break;
    // Any other code takes no argument and keeps the empty text set above.
    default:
        break;
    }
    va_end(ap);
    return -1;
}

// Turns the status a module filled in into an error block. The module's own code is kept in
// module_code whatever happens to code.
int32_t csm_error_from_status(CsmErrorBlock *eb, const CsmStatus *st)
{
    if (eb == nullptr || st == nullptr) return -1;
    eb->module_code = st->code;
    // Only -5013 to -5001 pass through unchanged: -5003 stays -5003, while -4711 becomes
    // CSM_MOD_ERROR.
    eb->code = st->code >= -5013 && st->code <= -5001 ? st->code : CSM_MOD_ERROR;
    eb->oserr = st->oserr;
    // The scan stops one byte short of the array, so an unterminated text loses its last byte and
    // leaves room for the terminator.
    size_t n = strnlen(st->msg, sizeof st->msg - 1);
    memcpy(eb->msg, st->msg, n);
    eb->msg[n] = '\0';
    return -1;
}

/* ================= allocation and service tables ================= */

void *csm_calloc(size_t size)
{
    return asf_calloc(nullptr, size);
}

void csm_free(void *block)
{
    // Null is accepted, so owners can free optional fields without testing them first.
    if (block != nullptr) asf_free(nullptr, block);
}

namespace {

// The two unnamed numbers only fit the table's signature; they have no effect on the allocation.
void *svc_alloc(size_t size, int32_t, int32_t)
{
    return asf_calloc(nullptr, size);
}

void svc_free(void *block)
{
    csm_free(block);
}

void *svc_realloc(void *block, size_t size, int32_t, int32_t)
{
    return asf_realloc(nullptr, block, size);
}

void svc_spare(void)
{
}

void buf_init(CsmModBuffer *b)
{
    // Nothing is freed here, so a buffer that holds data has to go through buf_release first.
    if (b == nullptr) return;
    b->data = nullptr;
    b->size = 0;
}

CsmModBuffer *buf_make_empty(void)
{
    return (CsmModBuffer *)csm_calloc(sizeof(CsmModBuffer));
}

// The old data pointer is overwritten, not freed; call this on an empty or released buffer. A size
// of 0 succeeds with null data, a negative one is refused.
int32_t buf_allocate(CsmModBuffer *b, int32_t n)
{
    if (b == nullptr || n < 0) return -1;
    b->data = n > 0 ? csm_calloc((size_t)n) : nullptr;
    if (n > 0 && b->data == nullptr) return -1;
    b->size = n;
    return 0;
}

CsmModBuffer *buf_make_sized(int32_t n)
{
    CsmModBuffer *b = buf_make_empty();
    // A size of 0 or less is no failure: the caller gets an empty buffer. A failed allocation
    // returns null by the same line.
    if (b == nullptr || n <= 0) return b;
    if (buf_allocate(b, n) != 0) {
        csm_free(b);
        return nullptr;
    }
    return b;
}

void buf_release(CsmModBuffer *b)
{
    if (b == nullptr) return;
    // The size decides whether data is freed, so a module that sets data itself must set size too.
    if (b->size != 0) csm_free(b->data);
    b->data = nullptr;
    b->size = 0;
}

void buf_destroy(CsmModBuffer *b)
{
    buf_release(b);
    csm_free(b);
}

// The entries are positional and must stay in the field order of the table types.
CsmAllocTable alloc_table = {svc_alloc, svc_free, svc_realloc, svc_spare};
CsmBufferTable buffer_table = {buf_make_empty, buf_make_sized, buf_allocate, buf_init, buf_release, buf_destroy};
CsmService service = {1, &alloc_table, &buffer_table};

} // namespace

CsmService *csm_service(void)
{
    // All callers share this one static object, and nobody frees it.
    return &service;
}

/* ================= list and cursor ================= */

void csm_list_init(CsmList *l)
{
    if (l == nullptr) return;
    l->first = l->last = nullptr;
    l->count = 0;
}

CsmList *csm_list_new(void)
{
    auto *l = (CsmList *)csm_calloc(sizeof(CsmList));
    csm_list_init(l);
    return l;
}

void csm_list_free(CsmList *l)
{
    // Only the list header goes; nodes still linked must be removed first with csm_list_clear.
    csm_free(l);
}

int32_t csm_list_count(const CsmList *l)
{
    return l != nullptr ? l->count : 0;
}

int32_t csm_list_append(CsmList *l, void *data)
{
    if (l == nullptr) return -1;
    // Null data is skipped yet reported as success. A stored null could not be told from "not
    // found" or from the end of a cursor walk.
    if (data == nullptr) return 0;
    auto *n = (CsmListNode *)csm_calloc(sizeof(CsmListNode));
    if (n == nullptr) return -1;
    n->data = data;
    n->prev = l->last;
    if (l->last != nullptr)
        l->last->next = n;
    else
        l->first = n;
    l->last = n;
    l->count++;
    return 0;
}

void *csm_list_find(const CsmList *l, CsmCompare cmp, const void *key)
{
    if (l == nullptr || cmp == nullptr) return nullptr;
    for (CsmListNode *n = l->first; n != nullptr; n = n->next)
        if (cmp(n->data, key) == 0) return n->data;
    return nullptr;
}

// Passed to csm_list_remove as the free function, this unlinks nodes without touching their data;
// passing null there would free the data with csm_free.
void csm_keep(void *)
{
}

// A compare result of 0 means a match, and a null cmp matches every node. With single set, only
// the first match goes.
CsmList *csm_list_remove(CsmList *l, CsmCompare cmp, const void *key, CsmFreeFunc fr, int32_t single)
{
    if (l == nullptr) return nullptr;
    CsmListNode *n = l->first;
    while (n != nullptr) {
        // Taken before the node is freed, since n cannot be read afterwards.
        CsmListNode *next = n->next;
        if (cmp == nullptr || cmp(n->data, key) == 0) {
            if (n->prev != nullptr)
                n->prev->next = n->next;
            else
                l->first = n->next;
            if (n->next != nullptr)
                n->next->prev = n->prev;
            else
                l->last = n->prev;
            l->count--;
            if (fr != nullptr)
                fr(n->data);
            else
                csm_free(n->data);
            csm_free(n);
            if (single) break;
        }
        n = next;
    }
    // Null means the list is now empty, not that it was freed; the header still belongs to the
    // caller.
    return l->count > 0 ? l : nullptr;
}

void csm_list_clear(CsmList *l, CsmFreeFunc fr)
{
    csm_list_remove(l, nullptr, nullptr, fr, 0);
}

void csm_list_each(CsmList *l, CsmEachFunc fn)
{
    if (l == nullptr || fn == nullptr) return;
    for (CsmListNode *n = l->first; n != nullptr; n = n->next) fn(n->data);
}

// Direction 1 walks forward and any other value backward. The cursor keeps a bare node pointer, so
// the node it stands on must not be removed while it is in use.
void csm_cursor_init(CsmCursor *c, CsmList *l, int32_t dir)
{
    if (c == nullptr) return;
    c->list = l;
    c->cur = nullptr;
    c->dir = dir;
    c->started = 0;
}

void *csm_cursor_next(CsmCursor *c)
{
    if (c == nullptr || c->list == nullptr) return nullptr;
    // The first call only picks the starting end. Once the walk has run off the list, cur stays
    // null and later calls return null, even after a reversal.
    if (!c->started) {
        c->started = 1;
        c->cur = c->dir == 1 ? c->list->first : c->list->last;
    } else if (c->cur != nullptr) {
        c->cur = c->dir == 1 ? c->cur->next : c->cur->prev;
    }
    return c->cur != nullptr ? c->cur->data : nullptr;
}

void csm_cursor_reverse(CsmCursor *c)
{
    if (c != nullptr) c->dir = c->dir == 1 ? 2 : 1;
}

void *csm_cursor_current(const CsmCursor *c)
{
    return c != nullptr && c->cur != nullptr ? c->cur->data : nullptr;
}

int32_t csm_cursor_direction(const CsmCursor *c)
{
    return c != nullptr ? c->dir : 0;
}

int32_t csm_cursor_at_end(const CsmCursor *c)
{
    if (c == nullptr || c->list == nullptr || c->list->count == 0) return 1;
    // A null cur means either not yet started (0) or already past the end (1).
    if (c->cur == nullptr) return c->started ? 1 : 0;
    return (c->dir == 1 ? c->cur->next : c->cur->prev) == nullptr ? 1 : 0;
}

/* ================= stack ================= */

void csm_stack_init(CsmStack *s)
{
    if (s == nullptr) return;
    s->top = nullptr;
    s->count = 0;
}

CsmStack *csm_stack_new(void)
{
    auto *s = (CsmStack *)csm_calloc(sizeof(CsmStack));
    csm_stack_init(s);
    return s;
}

int32_t csm_stack_free(CsmStack *s)
{
    if (s == nullptr) return 0;
    // A stack that still holds entries is refused and left intact; pop or drain it first.
    if (s->count != 0) return -1;
    csm_free(s);
    return 0;
}

int32_t csm_stack_push(CsmStack *s, void *data)
{
    // A push returns the new count, so failure is any negative value: -2 without a stack, -1
    // without memory.
    if (s == nullptr) return -2;
    auto *n = (CsmStackNode *)csm_calloc(sizeof(CsmStackNode));
    if (n == nullptr) return -1;
    n->data = data;
    n->next = s->top;
    s->top = n;
    return ++s->count;
}

void *csm_stack_pop(CsmStack *s)
{
    if (s == nullptr || s->top == nullptr) return nullptr;
    CsmStackNode *n = s->top;
    void *d = n->data;
    s->top = n->next;
    s->count--;
    csm_free(n);
    return d;
}

void *csm_stack_top(const CsmStack *s)
{
    return s != nullptr && s->top != nullptr ? s->top->data : nullptr;
}

void csm_stack_drain(CsmStack *s, CsmEachFunc fn)
{
    while (s != nullptr && s->top != nullptr) {
        // The entry is popped before fn sees its data, so fn may free it.
        void *d = csm_stack_pop(s);
        if (fn != nullptr) fn(d);
    }
}

/* ================= frames and instances ================= */

CsmFrame *csm_top(const CsmInstance *inst)
{
    return inst != nullptr ? (CsmFrame *)csm_stack_top(&inst->frames) : nullptr;
}

int32_t csm_frame_push(CsmInstance *inst, CsmErrorBlock *eb)
{
    if (inst == nullptr) return csm_error_set(eb, CSM_E_NOINSTANCE);
    auto *f = (CsmFrame *)csm_calloc(sizeof(CsmFrame));
    if (f == nullptr) return csm_error_set(eb, CSM_E_NOMEM);
    f->obj = CSM_OBJ_DONE;
    f->out = CSM_NO;
    f->in = CSM_NO;
    f->base = 1;
    // The frame is not on the stack yet, so it has to be freed here.
    if (csm_stack_push(&inst->frames, f) < 0) {
        csm_free(f);
        return csm_error_set(eb, CSM_E_NOMEM);
    }
    inst->depth++;
    return 0;
}

void csm_frame_pop(CsmInstance *inst)
{
    // The bottom frame never goes, so csm_top keeps returning a frame for a live instance.
    if (inst == nullptr || inst->depth <= 1) return;
    csm_free(csm_stack_pop(&inst->frames));
    inst->depth--;
}

CsmInstance *csm_instance_new(CsmChain *chain, CsmDefinition *def, int32_t kind)
{
    auto *inst = (CsmInstance *)csm_calloc(sizeof(CsmInstance));
    if (inst == nullptr) return nullptr;
    inst->chain = chain;
    inst->def = def;
    inst->kind = kind;
    inst->phase = CSM_PHASE_NEW;
    inst->status.state = 1;
    csm_stack_init(&inst->frames);
    // The error details are dropped; the caller learns of a failure only by the null result.
    CsmErrorBlock scratch;
    if (csm_frame_push(inst, &scratch) != 0) {
        csm_free(inst);
        return nullptr;
    }
    return inst;
}

void csm_instance_free(CsmInstance *inst)
{
    if (inst == nullptr) return;
    // The instance owns its options and frames, but not the chain or definition it points to.
    csm_free(inst->options);
    csm_stack_drain(&inst->frames, csm_free);
    csm_free(inst);
}

/* ================= lock ================= */

void *csm_lock_new(void)
{
    auto *cs = (CRITICAL_SECTION *)csm_calloc(sizeof(CRITICAL_SECTION));
    if (cs != nullptr) InitializeCriticalSection(cs);
    return cs;
}

int32_t csm_lock(void *lock)
{
    if (lock == nullptr) return -1;
    EnterCriticalSection((CRITICAL_SECTION *)lock);
    return 0;
}

int32_t csm_unlock(void *lock)
{
    if (lock == nullptr) return -1;
    LeaveCriticalSection((CRITICAL_SECTION *)lock);
    return 0;
}

void csm_lock_free(void *lock)
{
    if (lock == nullptr) return;
    // The section must be deleted before its memory is freed, and no thread may still hold it or
    // wait for it.
    DeleteCriticalSection((CRITICAL_SECTION *)lock);
    csm_free(lock);
}
