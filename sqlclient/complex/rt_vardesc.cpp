/*
** Variable-length data descriptors (see rt_vardesc.h). The descriptor and
** its size fields come from the program: a size that says there is room is
** only trusted together with a buffer pointer, a negative length is
** refused, and sizes of n + 1 bytes are computed in size_t. A buffer the
** program owns (VAR_RTALLOC clear) is never freed or replaced by the
** sizing calls; only rt_var_free, which promises it, frees whatever the
** descriptor holds.
*/
#include "sqlclient/complex/rt_vardesc.h"

#include <cstdlib>
#include <cstring>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"

#define RT_E_NOMEM (-406)

namespace
{

/* Ends a call: a failure is recorded as the sqlcode, a success as a
** diagnostics record. The thread's SQLCODE. */
int32_t call_end(rt_sql_state_t *st, int32_t code)
{
    if (code != 0) rt_set_sqlcode(code, st->back);
    else rt_diag_record(st);
    return st->sqlca->sqlcode;
}

rt_thread_block_t *calling_block()
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr && b->sql_state != nullptr ? b : nullptr;
}

/* A zeroed allocation of n + 1 bytes, or null. */
char *zeroed_buffer(int32_t n)
{
    return static_cast<char *>(calloc((size_t)n + 1, 1));
}

/* The buffer for n bytes, without touching the sqlca: 0 or the code. */
int32_t buffer_for(var_desc_t **pd, int32_t n)
{
    int32_t rc = rt_var_alloc(pd);
    if (rc != 0) return rc;
    var_desc_t *d = *pd;
    if (n <= 0) return RT_E_VAR_BAD_ARG;
    bool owned = (d->flags & VAR_RTALLOC) != 0;
    if (d->capacity <= 0 || d->buffer == nullptr) {
        char *b = zeroed_buffer(n);
        if (b == nullptr) return RT_E_NOMEM;
        if (owned) free(d->buffer);
        d->buffer = b;
        d->capacity = d->used = n;
        return 0;
    }
    if (d->capacity < n) {
        /* The program's memory may be static or on its stack: it stays. */
        if (!owned) return RT_E_VAR_TOO_BIG;
        char *b = zeroed_buffer(n);
        if (b == nullptr) return RT_E_NOMEM;
        free(d->buffer);
        d->buffer = b;
        d->capacity = d->used = n;
        return 0;
    }
    /* A runtime buffer holds size + 1 bytes; a program's only what its
    ** size says. */
    size_t clear = (size_t)n + 1;
    if (!owned && n == d->capacity) clear = (size_t)n;
    memset(d->buffer, 0, clear);
    return 0;
}

int32_t setdata(var_desc_t **pd, const char *bytes, int32_t n)
{
    if (*pd == nullptr) {
        int32_t rc = buffer_for(pd, n);
        if (rc != 0) return rc;
    }
    var_desc_t *d = *pd;
    if (n < 0 || bytes == nullptr) return RT_E_VAR_BAD_ARG;
    if (d->flags & VAR_RTALLOC) {
        if (d->capacity < n || d->buffer == nullptr) {
            int32_t rc = buffer_for(pd, n);
            if (rc != 0) return rc;
        }
    } else {
        if (d->capacity < n) return RT_E_VAR_TOO_BIG;
        /* Success with a length of n and no data would hand the reader
        ** bytes that are not there. */
        if (d->buffer == nullptr && n > 0) return RT_E_VAR_BAD_ARG;
    }
    if (n > 0) memcpy(d->buffer, bytes, (size_t)n);
    d->flags = (int16_t)(d->flags & ~VAR_ISNULL);
    d->used = n;
    return 0;
}

} // namespace

int32_t rt_var_alloc(var_desc_t **pd)
{
    if (pd == nullptr) return RT_E_VAR_BAD_ARG;
    if (*pd != nullptr) return 0;
    auto *d = static_cast<var_desc_t *>(calloc(1, sizeof(var_desc_t)));
    if (d == nullptr) return RT_E_NOMEM;
    d->flags = VAR_RTALLOC;
    *pd = d;
    return 0;
}

int32_t rt_var_free_data(var_desc_t **pd)
{
    if (pd == nullptr || *pd == nullptr) return RT_E_VAR_BAD_ARG;
    var_desc_t *d = *pd;
    free(d->buffer);
    d->buffer = nullptr;
    d->used = d->capacity = 0;
    return 0;
}

int32_t rt_var_create(var_desc_t **pd)
{
    int32_t early;
    rt_sql_state_t *st = rt_call_begin(calling_block(), &early);
    if (st == nullptr) return early;
    return call_end(st, rt_var_alloc(pd));
}

int32_t rt_var_flag(var_desc_t **pd, int32_t mode)
{
    int32_t early;
    rt_sql_state_t *st = rt_call_begin(calling_block(), &early);
    if (st == nullptr) return early;
    int32_t rc = rt_var_alloc(pd);
    if (rc != 0) return call_end(st, rc);
    var_desc_t *d = *pd;
    if (mode == 1) {
        d->flags = (int16_t)(d->flags | VAR_RTALLOC);
    } else if (mode == 0) {
        if (d->flags & VAR_RTALLOC) free(d->buffer);
        d->flags = (int16_t)(d->flags & ~VAR_RTALLOC);
        d->buffer = nullptr;
        d->used = d->capacity = 0;
    } else {
        rc = RT_E_VAR_BAD_ARG;
    }
    return call_end(st, rc);
}

int32_t rt_var_alloc_data_st(var_desc_t **pd, int32_t n, rt_thread_block_t *block)
{
    int32_t early;
    rt_sql_state_t *st = rt_call_begin(block, &early);
    if (st == nullptr) return early;
    return call_end(st, buffer_for(pd, n));
}

int32_t rt_var_alloc_data(var_desc_t **pd, int32_t n)
{
    rt_thread_block_t *b = calling_block();
    return b != nullptr ? rt_var_alloc_data_st(pd, n, b) : -1;
}

int32_t rt_var_release_data_st(var_desc_t **pd, rt_thread_block_t *block)
{
    int32_t early;
    rt_sql_state_t *st = rt_call_begin(block, &early);
    if (st == nullptr) return early;
    return call_end(st, rt_var_free_data(pd));
}

int32_t rt_var_release_data(var_desc_t **pd)
{
    rt_thread_block_t *b = calling_block();
    return b != nullptr ? rt_var_release_data_st(pd, b) : -1;
}

int32_t rt_var_setdata_st(var_desc_t **pd, const char *bytes, int32_t n, rt_thread_block_t *block)
{
    int32_t early;
    rt_sql_state_t *st = rt_call_begin(block, &early);
    if (st == nullptr) return early;
    if (pd == nullptr) return call_end(st, RT_E_VAR_BAD_ARG);
    return call_end(st, setdata(pd, bytes, n));
}

int32_t rt_var_setdata(var_desc_t **pd, const char *bytes, int32_t n)
{
    rt_thread_block_t *b = calling_block();
    return b != nullptr ? rt_var_setdata_st(pd, bytes, n, b) : -1;
}

int32_t rt_var_setlen(var_desc_t **pd, int32_t n)
{
    int32_t early;
    rt_sql_state_t *st = rt_call_begin(calling_block(), &early);
    if (st == nullptr) return early;
    if (pd == nullptr || *pd == nullptr) return call_end(st, RT_E_VAR_NO_DESC);
    if (n < 0) return call_end(st, RT_E_VAR_BAD_ARG);
    if (n > (*pd)->capacity) return call_end(st, RT_E_VAR_TOO_BIG);
    (*pd)->used = n;
    return call_end(st, 0);
}

int32_t rt_var_setnull(var_desc_t **pd, int32_t mode)
{
    int32_t early;
    rt_sql_state_t *st = rt_call_begin(calling_block(), &early);
    if (st == nullptr) return early;
    if (pd == nullptr || *pd == nullptr) return call_end(st, RT_E_VAR_BAD_ARG);
    var_desc_t *d = *pd;
    if (mode == 1) d->flags = (int16_t)(d->flags | VAR_ISNULL);
    else if (mode == 0) d->flags = (int16_t)(d->flags & ~VAR_ISNULL);
    else {
        rt_set_error(RT_E_VAR_BAD_ARG);
        return st->sqlca->sqlcode;
    }
    return call_end(st, 0);
}

int32_t rt_var_isnull(var_desc_t **pd)
{
    int32_t early;
    rt_sql_state_t *st = rt_call_begin(calling_block(), &early);
    if (st == nullptr) return early;
    if (pd == nullptr || *pd == nullptr) return call_end(st, RT_E_VAR_BAD_ARG);
    call_end(st, 0);
    return ((*pd)->flags & VAR_ISNULL) ? 1 : 0;
}

int32_t rt_var_getlen(var_desc_t **pd)
{
    int32_t early;
    rt_sql_state_t *st = rt_call_begin(calling_block(), &early);
    if (st == nullptr) return early;
    if (pd == nullptr || *pd == nullptr) return call_end(st, RT_E_VAR_NO_DESC);
    call_end(st, 0);
    return (*pd)->used;
}

char *rt_var_getdata(var_desc_t **pd)
{
    int32_t early;
    rt_sql_state_t *st = rt_call_begin(calling_block(), &early);
    if (st == nullptr) return nullptr;
    if (pd == nullptr || *pd == nullptr) {
        call_end(st, RT_E_VAR_NO_DESC);
        return nullptr;
    }
    call_end(st, 0);
    return ((*pd)->flags & VAR_ISNULL) ? nullptr : (*pd)->buffer;
}

int32_t rt_var_free(var_desc_t **pd)
{
    int32_t early;
    rt_sql_state_t *st = rt_call_begin(calling_block(), &early);
    if (st == nullptr) return early;
    if (pd != nullptr && *pd != nullptr) {
        free((*pd)->buffer);
        free(*pd);
        *pd = nullptr;
    }
    return call_end(st, 0);
}
