/*
** Smart-large-object operations through server routines: each operation
** looks its routine's handle up by signature (cached per thread), binds
** its arguments and result slots as descriptor entries, runs the routine
** by handle and hands the results back.
**
** Distrusted: the program's arguments (null pointers, negative
** descriptors: -1822 before anything is sent) and the server's results
** (a returned handle or create-spec of another size leaves the caller's
** as it was; a missing file name is -1823). The entry arrays are on the
** stack: an operation has at most five arguments and two results.
*/
#include "sqlclient/complex/rt_lo.h"

#include <cstdlib>
#include <cstring>

#include "sqlclient/complex/rt_udr.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/sqli_lofile.h"
#include "sqlclient/types/rt_types.h"

namespace
{

// Kept per thread, so a file operation running in one thread does not make
// rt_lo_file_operation_active() answer 1 in another. It is a depth and not a flag because marks
// may nest.
thread_local int32_t file_operation_depth = 0;

int32_t sqlcode_of(rt_sql_state_t *state)
{
    // Zero also stands for a missing state or sqlca, so the callers that decide on success test
    // the execution's result as well.
    return state != nullptr && state->sqlca != nullptr ? state->sqlca->sqlcode : 0;
}

void record(rt_sql_state_t *state, int32_t code)
{
    // Without a state, or without its back pointer, the code is dropped silently.
    if (state != nullptr && state->back != nullptr) rt_set_sqlcode(code, state->back);
}

/* The start of an operation: 0, or the SQLCODE the clearing left. */
int32_t begin(rt_sql_state_t *state)
{
    // The sqlca is cleared before the arguments are checked, so that a refusal recorded afterwards
    // is not wiped and an old code is not returned as this operation's.
    if (rt_clear_sqlca(state) != 0) return sqlcode_of(state);
    state->sqlca->sqlerrd[2] = 0;
    return 0;
}

rt_sql_state_t *state_of(rt_thread_block_t *block) { return block != nullptr ? block->sql_state : nullptr; }

/* The arguments and results of one routine call. */
struct Call {
    // Borrowed from the thread; the Call does not free it.
    rt_sql_state_t *state;
    // The slots are handed out without a bound check, so these sizes are a rule for the callers.
    // The lock and from_file operations already fill all five arguments, and a sixth would need
    // larger arrays here and in descs.
    sqlvar in[5];
    sqlvar out[2];
    int32_t nin = 0;
    int32_t nout = 0;
    var_desc_t descs[7];
    int32_t ndesc = 0;
    // Null indicators, ind[i] belonging to out[i]. The result slots point at them inside this
    // object, so a Call must be passed by reference: a copy's slots would still point into the
    // first one.
    int16_t ind[2] = {0, 0};

    explicit Call(rt_sql_state_t *st) : state(st)
    {
        // Zeroing first means that fields a binder does not set, such as sqlnull of an integer
        // argument, are null and not stack garbage.
        memset(in, 0, sizeof in);
        memset(out, 0, sizeof out);
        memset(descs, 0, sizeof descs);
    }

    // The counter has moved on when the slot is returned, which is why the binders use ind[nout -
    // 1]: for the first result nout is already 1 and the indicator is ind[0].
    sqlvar *slot(bool result) { return result ? &out[nout++] : &in[nin++]; }
    // Only blob, spec and stat take a descriptor entry, so an index into descs counts those
    // bindings and not the arguments. In qrv_lo_col_info the text comes first, yet the two
    // create-specs are descs[0] and descs[1].
    var_desc_t *desc() { return &descs[ndesc++]; }

    // The slot keeps the variable's address, not its value. The variable must therefore live until
    // run() returns, and one variable may be bound as both argument and result.
    void integer(int32_t *v, bool result = false)
    {
        sqlvar *x = slot(result);
        x->sqltype = SQL_INTEGER;
        x->sqllen = 4;
        x->sqlvalue = reinterpret_cast<char *>(v);
        if (result) x->sqlnull = &ind[nout - 1];
    }
    void int8(qrv_int8_t *v, bool result = false)
    {
        sqlvar *x = slot(result);
        x->sqltype = SQL_INT8;
        x->sqllen = (int32_t)sizeof(qrv_int8_t);
        x->sqlvalue = reinterpret_cast<char *>(v);
        if (result) x->sqlnull = &ind[nout - 1];
    }
    void text(const char *t, int32_t len, bool result = false)
    {
        sqlvar *x = slot(result);
        x->sqltype = SQL_LVARCHAR;
        // The length is taken as given: for an argument the bytes to send, for a result the room
        // in the buffer.
        x->sqllen = len;
        x->sqlvalue = const_cast<char *>(t);
        x->sqlextname = const_cast<char *>("lvarchar");
        x->sqlextnamelen = 8;
        if (result) x->sqlnull = &ind[nout - 1];
    }
    void blob(void *handle, bool result = false)
    {
        sqlvar *x = slot(result);
        var_desc_t *d = desc();
        rt_lo_bind_handle(x, d, handle);
        if (result) {
            // A result starts with nothing in use, although its buffer may be the very one bound
            // as an argument.
            d->used = 0;
            x->sqlnull = &ind[nout - 1];
        }
    }
    /* 0, or -1 with -406 recorded. */
    int32_t spec(qrv_lo_create_spec_t *sp, bool result = false)
    {
        sqlvar *x = slot(result);
        var_desc_t *d = desc();
        // On failure the slot and the entry are already counted, so the call cannot be run any
        // more; the caller releases it or gives up.
        if (rt_lo_bind_spec(x, d, sp, state) != 0) return -1;
        if (result) {
            d->used = 0;
            x->sqlnull = &ind[nout - 1];
        }
        return 0;
    }
    int32_t stat(qrv_lo_stat_t *st, bool result = false)
    {
        sqlvar *x = slot(result);
        var_desc_t *d = desc();
        // Fails in the same way as spec(): -1 with the code recorded, and the call must then be
        // abandoned.
        if (rt_lo_bind_stat(x, d, st, state) != 0) return -1;
        if (result) {
            d->used = 0;
            x->sqlnull = &ind[nout - 1];
        }
        return 0;
    }

    /* Looks the routine up and runs it: the execution's result, or the
    ** lookup's negative code (recorded). */
    int32_t run(int32_t routine)
    {
        int32_t handle = 0;
        int32_t rc = rt_udr_lookup(rt_lo_signatures[routine], &handle, state);
        if (rc < 0) {
            // A code the lookup recorded itself is more exact and is kept; rc is recorded only
            // when SQLCODE is still 0.
            if (sqlcode_of(state) == 0) record(state, rc);
            return rc;
        }
        sqlda a, b;
        memset(&a, 0, sizeof a);
        memset(&b, 0, sizeof b);
        // The two counts set how many slots the execution sees, so the order of the binder calls
        // is the order of the routine's parameters and results.
        a.sqld = (int16_t)nin;
        a.sqlvarp = in;
        b.sqld = (int16_t)nout;
        b.sqlvarp = out;
        return rt_udr_execute(handle, &a, &b, nullptr, state);
    }

    /* Frees the compact copies that are not the caller's own handles
    ** (results are expanded by the caller first). */
    void release(const void *keep1 = nullptr, const void *keep2 = nullptr)
    {
        for (int32_t i = 0; i < ndesc; i++) {
            void *b = descs[i].buffer;
            // An entry already emptied is skipped, for example one that an unbind call has
            // expanded and freed, so nothing is freed twice.
            if (b == nullptr || b == keep1 || b == keep2) continue;
            // The capacity tells the compact copies apart: 164 bytes for a create-spec, 212 for a
            // status. A full form of 596 or 644 bytes, or a 72-byte object handle, does not match
            // and stays with its owner.
            if (descs[i].capacity == QRV_LO_SPEC_COMPACT_SIZE || descs[i].capacity == QRV_LO_STAT_COMPACT_SIZE) {
                free(b);
                descs[i].buffer = nullptr;
            }
        }
    }
};

/* The frame's end: the diagnostics of a call that succeeded, SQLCODE. */
int32_t finish(rt_sql_state_t *state, int32_t exec)
{
    // After a failed execution the diagnostics are left as the failure set them. What is returned
    // is the SQLCODE, not exec.
    if (exec == 0) rt_diag_record(state);
    return sqlcode_of(state);
}

/* The common body of the operations that return SQLCODE: a check, the
** call, the frame's end. */
template <typename Bind>
int32_t simple(int32_t routine, bool args_ok, Bind bind)
{
    // The order is fixed: state, clearing, argument check, binding, run. The bind callback runs
    // only once args_ok has held, so it may use the pointers that were checked.
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    int32_t early = begin(state);
    if (early != 0) return early;
    if (!args_ok) {
        record(state, QRV_LO_E_ARG);
        return sqlcode_of(state);
    }
    Call call(state);
    // A nonzero result comes from a create-spec that could not be bound. The code is recorded by
    // then, so only the copies made so far are freed.
    if (bind(call) != 0) {
        call.release();
        return sqlcode_of(state);
    }
    int32_t exec = call.run(routine);
    call.release();
    return finish(state, exec);
}

// Pairs the enter and leave marks by scope, so the leave also happens when the block is left
// early.
struct FileOperation {
    FileOperation() { rt_lo_file_operation_enter(); }
    ~FileOperation() { rt_lo_file_operation_leave(); }
};

} // namespace

int32_t rt_lo_file_operation_active(void) { return file_operation_depth > 0 ? 1 : 0; }

void rt_lo_file_operation_enter(void) { file_operation_depth++; }

void rt_lo_file_operation_leave(void)
{
    // A leave without an enter changes nothing. With two nested operations the depth goes from 2
    // to 1 without closing, then from 1 to 0, and only that step closes the file.
    if (file_operation_depth > 0 && --file_operation_depth == 0) sqli_lo_file_close();
}

int32_t qrv_lo_col_info(const char *column, qrv_lo_create_spec_t *spec)
{
    // This does not go through simple() because the returned create-spec must be unbound between
    // the run and the release.
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    int32_t early = begin(state);
    if (early != 0) return early;
    if (column == nullptr || spec == nullptr) {
        record(state, QRV_LO_E_ARG);
        return sqlcode_of(state);
    }
    Call call(state);
    int32_t code = 0;
    // The length counts the terminating zero here, unlike the name arguments of the file
    // operations: a column name of 7 characters is bound with 8.
    call.text(column, (int32_t)strlen(column) + 1);
    // The same create-spec is bound twice, as an argument in descs[0] and as a result in descs[1].
    if (call.spec(spec) != 0 || call.spec(spec, true) != 0) {
        call.release();
        return sqlcode_of(state);
    }
    call.integer(&code, true);
    int32_t exec = call.run(RT_LO_SIG_COL_SBINFO);
    // Must come before release(), which would otherwise free a compact result before it was
    // expanded into the caller's create-spec.
    rt_lo_unbind_spec(state, &call.descs[1], spec);
    call.release();
    return finish(state, exec);
}

int32_t rt_lo_create(qrv_lo_create_spec_t *spec, int32_t mode, void *handle, int32_t *error, rt_thread_block_t *block)
{
    rt_sql_state_t *state = state_of(block);
    if (state == nullptr) {
        if (error != nullptr) *error = -1;
        return -1;
    }
    int32_t early = begin(state);
    if (early != 0) {
        if (error != nullptr) *error = early;
        return early;
    }
    if (spec == nullptr || handle == nullptr || error == nullptr) {
        record(state, QRV_LO_E_ARG);
        if (error != nullptr) *error = QRV_LO_E_ARG;
        return sqlcode_of(state);
    }
    int32_t handle_no = 0;
    // run() looks the routine up again. The lookup is done here first so that its failure can be
    // told from a failed execution, and so that it leaves the caller's create-spec and handle
    // untouched.
    int32_t rc = rt_udr_lookup(rt_lo_signatures[RT_LO_SIG_CREATE], &handle_no, state);
    if (rc < 0) {
        if (sqlcode_of(state) == 0) record(state, rc);
        *error = rc;
        return sqlcode_of(state);
    }
    // This changes the caller's own create-spec, and the bit stays set whatever the outcome. It
    // has to precede the binding, which may take a compact copy.
    spec->spec_word2 |= 0x10000;
    // The handle is bound as argument and as result, so the routine is given 72 zero bytes and not
    // whatever the buffer held before.
    memset(handle, 0, QRV_LO_HANDLE_SIZE);
    Call call(state);
    int32_t fd = -1;
    if (call.spec(spec) != 0) {
        *error = sqlcode_of(state);
        return sqlcode_of(state);
    }
    call.integer(&mode);
    call.blob(handle);
    call.blob(handle, true);
    call.integer(&fd, true);
    int32_t exec = call.run(RT_LO_SIG_CREATE);
    call.release();
    *error = exec;
    // From here on a failure returns -1 and not the SQLCODE; *error holds the execution's result.
    if (exec != 0 || sqlcode_of(state) != 0) return -1;
    rt_diag_record(state);
    return fd;
}

int32_t qrv_lo_create(qrv_lo_create_spec_t *spec, int32_t mode, void *handle, int32_t *error)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) {
        if (error != nullptr) *error = -1;
        return -1;
    }
    return rt_lo_create(spec, mode, handle, error, block);
}

int32_t qrv_lo_release(void *handle)
{
    int32_t code = 0;
    // code only gives the routine's integer result a place to go; the caller gets the SQLCODE
    // instead.
    return simple(RT_LO_SIG_RELEASE, handle != nullptr, [&](Call &c) {
        c.blob(handle);
        c.integer(&code, true);
        return 0;
    });
}

int32_t rt_lo_open(void *handle, int32_t mode, int32_t *error, rt_thread_block_t *block)
{
    rt_sql_state_t *state = state_of(block);
    if (state == nullptr) {
        if (error != nullptr) *error = -1;
        return -1;
    }
    int32_t early = begin(state);
    if (early != 0) {
        if (error != nullptr) *error = early;
        return early;
    }
    if (handle == nullptr || error == nullptr) {
        record(state, QRV_LO_E_ARG);
        /* the caller's error cell tells the refusal too, never an old value */
        if (error != nullptr) *error = QRV_LO_E_ARG;
        return sqlcode_of(state);
    }
    *error = 0;
    Call call(state);
    int32_t fd = -1;
    // No create-spec or status is bound in this operation, so the returns below have no compact
    // copy to release.
    call.blob(handle);
    call.integer(&mode);
    call.integer(&fd, true);
    int32_t handle_no = 0;
    int32_t rc = rt_udr_lookup(rt_lo_signatures[RT_LO_SIG_OPEN], &handle_no, state);
    if (rc < 0) {
        if (sqlcode_of(state) == 0) record(state, rc);
        *error = rc;
        return sqlcode_of(state);
    }
    int32_t exec = call.run(RT_LO_SIG_OPEN);
    *error = exec;
    // An execution result of 0 is not enough: a code left in the sqlca also makes the open fail,
    // and fd is then not handed out.
    if (exec != 0 || sqlcode_of(state) != 0) return -1;
    rt_diag_record(state);
    return fd;
}

int32_t qrv_lo_open(void *handle, int32_t mode, int32_t *error)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) {
        if (error != nullptr) *error = -1;
        return -1;
    }
    return rt_lo_open(handle, mode, error, block);
}

int32_t rt_lo_close(int32_t fd, rt_thread_block_t *block)
{
    rt_sql_state_t *state = state_of(block);
    if (state == nullptr) return -1;
    int32_t early = begin(state);
    if (early != 0) return early;
    if (fd < 0) {
        record(state, QRV_LO_E_ARG);
        return sqlcode_of(state);
    }
    Call call(state);
    int32_t code = 0;
    call.integer(&fd);
    call.integer(&code, true);
    int32_t exec = call.run(RT_LO_SIG_CLOSE);
    return finish(state, exec);
}

int32_t qrv_lo_close(int32_t fd)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -1;
    return rt_lo_close(fd, block);
}

int32_t qrv_lo_seek(int32_t fd, qrv_int8_t *offset, int32_t whence, qrv_int8_t *position)
{
    int32_t code = 0;
    bool ok = offset != nullptr && position != nullptr && fd >= 0;
    // position is sent as an argument too, so it needs a defined value. It must not be the same
    // variable as offset, which would be zeroed here before it was sent. The test keeps a null
    // pointer from being written through.
    if (ok) int8_from_long(0, position);
    return simple(RT_LO_SIG_SEEK, ok, [&](Call &c) {
        c.integer(&fd);
        c.int8(offset);
        c.integer(&whence);
        c.int8(position);
        c.int8(position, true);
        c.integer(&code, true);
        return 0;
    });
}

int32_t qrv_lo_lock(int32_t fd, qrv_int8_t *offset, int32_t whence, qrv_int8_t *range, int32_t mode)
{
    int32_t code = 0;
    // The three integers and two int8 values use up the five argument slots of a Call.
    return simple(RT_LO_SIG_LOCK, offset != nullptr && range != nullptr, [&](Call &c) {
        c.integer(&fd);
        c.int8(offset);
        c.integer(&whence);
        c.int8(range);
        c.integer(&mode);
        c.integer(&code, true);
        return 0;
    });
}

int32_t qrv_lo_unlock(int32_t fd, qrv_int8_t *offset, int32_t whence, qrv_int8_t *range)
{
    int32_t code = 0;
    return simple(RT_LO_SIG_UNLOCK, offset != nullptr && range != nullptr, [&](Call &c) {
        c.integer(&fd);
        c.int8(offset);
        c.integer(&whence);
        c.int8(range);
        c.integer(&code, true);
        return 0;
    });
}

int32_t qrv_lo_tell(int32_t fd, qrv_int8_t *position)
{
    int32_t code = 0;
    bool ok = position != nullptr && fd >= 0;
    // Zeroed because it goes out as an argument before the result comes back into it; after a
    // failure it may simply read 0.
    if (ok) int8_from_long(0, position);
    return simple(RT_LO_SIG_TELL, ok, [&](Call &c) {
        c.integer(&fd);
        c.int8(position);
        c.int8(position, true);
        c.integer(&code, true);
        return 0;
    });
}

int32_t qrv_lo_truncate(int32_t fd, qrv_int8_t *offset)
{
    int32_t code = 0;
    return simple(RT_LO_SIG_TRUNCATE, fd >= 0 && offset != nullptr, [&](Call &c) {
        c.integer(&fd);
        c.int8(offset);
        c.integer(&code, true);
        return 0;
    });
}

int32_t qrv_lo_filename(void *handle, const char *text, char *buf, int32_t length)
{
    return simple(RT_LO_SIG_FILENAME, handle != nullptr && text != nullptr && buf != nullptr && length > 0,
                  [&](Call &c) {
                      c.blob(handle);
                      c.text(text, (int32_t)strlen(text));
                      // The name is received straight into the caller's buffer, with length as its
                      // room. This routine has no integer result beside it.
                      c.text(buf, length, true);
                      return 0;
                  });
}

int32_t qrv_lo_alter(void *handle, qrv_lo_create_spec_t *spec)
{
    int32_t code = 0;
    return simple(RT_LO_SIG_ALTER, handle != nullptr && spec != nullptr, [&](Call &c) {
        c.blob(handle);
        // The bind failure is passed on as -1, so simple() skips the run and returns the code
        // already recorded.
        if (c.spec(spec) != 0) return -1;
        c.integer(&code, true);
        return 0;
    });
}

int32_t qrv_lo_stat(int32_t fd, qrv_lo_stat_t **stat)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    int32_t early = begin(state);
    if (early != 0) return early;
    if (fd < 0 || stat == nullptr) {
        record(state, QRV_LO_E_ARG);
        return sqlcode_of(state);
    }
    // The status is built in a fresh zeroed handle, so that *stat changes only when the whole
    // operation has succeeded.
    auto *fresh = static_cast<qrv_lo_stat_t *>(calloc(1, sizeof(qrv_lo_stat_t)));
    if (fresh == nullptr) {
        record(state, -406);
        return sqlcode_of(state);
    }
    Call call(state);
    int32_t code = 0;
    call.integer(&fd);
    if (call.stat(fresh) != 0 || call.stat(fresh, true) != 0) {
        call.release();
        free(fresh);
        return sqlcode_of(state);
    }
    call.integer(&code, true);
    int32_t exec = call.run(RT_LO_SIG_STAT);
    // The magic tested below can only be right once a compact result has been expanded into fresh,
    // and release() would free that result.
    rt_lo_unbind_stat(state, &call.descs[1], fresh);
    call.release();
    // If the server's result never filled fresh, its magic is still 0 from calloc. That case is
    // reported as -1821 even though the execution succeeded.
    if (exec == 0 && sqlcode_of(state) == 0 && fresh->magic == QRV_LO_STAT_MAGIC) {
        *stat = fresh;
    } else {
        free(fresh);
        if (exec == 0 && sqlcode_of(state) == 0) record(state, -1821);
    }
    return finish(state, exec);
}

char *rt_lo_to_file(void *handle, const char *name, int32_t flags, int32_t *result, rt_thread_block_t *block)
{
    rt_sql_state_t *state = state_of(block);
    if (state == nullptr) return nullptr;
    if (begin(state) != 0) return nullptr;
    if (handle == nullptr || name == nullptr) {
        record(state, QRV_LO_E_ARG);
        return nullptr;
    }
    int32_t scratch = 0;
    // The value in *result on entry is sent to the routine and then replaced by its answer, so the
    // caller must set it first. A null result sends 0.
    int32_t *io = result != nullptr ? result : &scratch;
    Call call(state);
    call.blob(handle);
    call.text(name, (int32_t)strlen(name));
    call.integer(&flags);
    call.integer(io);
    call.integer(io, true);
    // Bound without a buffer; the one found in out[1] after the run is taken over and freed below.
    call.text(nullptr, 0, true);
    int32_t exec;
    {
        // The mark must surround the run, because a request for the client file is served only
        // while it is set. The inner block ends it before the results are looked at.
        FileOperation running;
        exec = call.run(RT_LO_SIG_TO_FILE);
    }
    char *got = call.out[1].sqlvalue;
    char *copy = nullptr;
    if (exec == 0 && sqlcode_of(state) == 0) {
        // A negative indicator means that the routine returned a null name.
        if (got == nullptr || call.ind[1] < 0) {
            record(state, QRV_LO_E_NONAME);
        } else {
            copy = strdup(got);
            if (copy == nullptr) record(state, -406);
        }
    }
    // Reached on success and failure alike, which is why the caller gets a separate copy.
    free(got);
    if (copy != nullptr) rt_diag_record(state);
    return copy;
}

char *qrv_lo_to_file(void *handle, const char *name, int32_t flags, int32_t *result)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return nullptr;
    return rt_lo_to_file(handle, name, flags, result, block);
}

int32_t rt_lo_from_file(int32_t fd, const char *name, int32_t flags, int32_t offset, int32_t amount,
                        rt_thread_block_t *block)
{
    rt_sql_state_t *state = state_of(block);
    if (state == nullptr) return -1;
    int32_t early = begin(state);
    if (early != 0) return early;
    if (name == nullptr) {
        record(state, QRV_LO_E_ARG);
        return sqlcode_of(state);
    }
    Call call(state);
    int32_t count = 0;
    call.integer(&fd);
    call.text(name, (int32_t)strlen(name));
    call.integer(&flags);
    call.integer(&offset);
    call.integer(&amount);
    // The count takes the routine's result but is not returned; the caller sees only the SQLCODE.
    call.integer(&count, true);
    int32_t exec;
    {
        FileOperation running;
        exec = call.run(RT_LO_SIG_FROM_FILE);
    }
    return finish(state, exec);
}

int32_t qrv_lo_from_file(int32_t fd, const char *name, int32_t flags, int32_t offset, int32_t amount)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -1;
    return rt_lo_from_file(fd, name, flags, offset, amount, block);
}

int32_t qrv_lo_copy_to_file(void *handle, const char *name, int32_t flags, char *out)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -1;
    rt_sql_state_t *state = block->sql_state;
    if (out == nullptr) {
        // rt_lo_to_file never sees out, so the check is made here, with its own clearing first so
        // that the code lands in a fresh sqlca.
        if (begin(state) == 0) record(state, QRV_LO_E_ARG);
        return sqlcode_of(state);
    }
    int32_t scratch = 0;
    char *copy = rt_lo_to_file(handle, name, flags, &scratch, block);
    if (copy != nullptr) {
        strcpy(out, copy);
        free(copy);
    }
    // A null copy leaves out untouched; the SQLCODE that rt_lo_to_file left is what tells the
    // caller why.
    return sqlcode_of(state);
}
