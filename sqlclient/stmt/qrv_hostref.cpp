/*
** The by-reference entries: each runs its body with the calling thread's
** by-reference mode flag set, so that the value conversions accept the
** by-reference host type codes for the length of the body, and puts the
** flag's previous value back afterwards. Without client state an entry
** returns -406 (nothing for those whose body returns nothing) and touches
** no flag.
*/
#include "sqlclient/stmt/qrv_api.h"



#include "sqlclient/core/rt_thread.h"

namespace
{

/* The flag set for one body: the previous value comes back afterwards, so
** that an entry reached from inside another's body (a break or state
** callback during a request) does not switch by-reference conversions off
** for the rest of the outer statement. The outermost entry leaves 0. */
class ByRef
{
  public:
    // The state is looked up once and the pointer kept, so the destructor writes to the same
    // record the constructor changed, without a second lookup that could give a different answer.
    ByRef() : state_(rt_sql_state())
    {
        // With no state there is no flag to save or set. The object still exists, and ok() then
        // tells the entry to leave before it calls its body.
        if (state_ == nullptr) return;
        // The old value has to be read before the 1 is written. With nested entries, the outer one
        // saves 0 and sets 1, the inner one saves 1 and sets 1; on the way out the inner puts back
        // 1 and the outer puts back 0. Writing a plain 0 at the end would clear the flag while the
        // outer body is still running.
        previous_ = state_->byref_switch;
        state_->byref_switch = 1;
    }
    // Runs on each way out of an entry, including the early return taken when ok() is false, which
    // is why the pointer is tested again here.
    ~ByRef()
    {
        if (state_ != nullptr) state_->byref_switch = previous_;
    }
    // A copy would hold the same saved value and write it back a second time when it was
    // destroyed, possibly while the body still needs the flag at 1.
    ByRef(const ByRef &) = delete;
    ByRef &operator=(const ByRef &) = delete;
    // Must be asked before the body is called: a false answer means the flag was not set and the
    // entry has to return at once.
    bool ok() const { return state_ != nullptr; }

  private:
    // Borrowed from the runtime: the guard changes one field of the record and never frees it.
    rt_sql_state_t *state_;
    // Holds a meaningful value only when state_ is not null; the destructor ignores it otherwise.
    int32_t previous_ = 0;
};

} // namespace

/* ---- By-reference entries ---- */

void qrv_hostref_date_to_text(const int32_t *date, char *field, const int32_t *length)
{
    // The guard needs a name. An unnamed temporary would be destroyed at the end of this
    // statement, and the flag would be back at its old value before the body ran.
    ByRef flag;
    // The caller gets no signal here: field keeps whatever it held before the call.
    if (!flag.ok()) return;
    hostref_date_to_text(date, field, length);
}

// There are two result paths, the return value and weekday. On -406 nothing has been written
// through weekday, so the return value must be tested first.
int32_t qrv_hostref_date_weekday(const int32_t *date, int32_t *weekday)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    // The body finishes and its result is taken before flag is destroyed, so the whole call runs
    // with the flag at 1 and the caller sees the old value restored.
    return hostref_date_weekday(date, weekday);
}

// Without client state neither date nor status is written. A caller that reads status afterwards
// finds its own earlier value, so it should store a known one before the call; the same holds for
// the other entries here that report through status.
void qrv_hostref_date_from_mask(int32_t *date, const char *mask, const int32_t *mask_len,
    const char *text, const int32_t *text_len, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_date_from_mask(date, mask, mask_len, text, text_len, status);
}

void qrv_hostref_date_to_mask(const int32_t *date, const char *mask, const int32_t *mask_len,
    char *field, const int32_t *length, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_date_to_mask(date, mask, mask_len, field, length, status);
}

// The source comes first and the destination second, the reverse of the parameter names in
// qrv_hostref_date_from_mdy. Both are int32_t pointers, so the compiler does not catch a call with
// the two swapped when neither is const.
void qrv_hostref_date_to_mdy(const int32_t *date, int32_t *mdy, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_date_to_mdy(date, mdy, status);
}

void qrv_hostref_date_from_mdy(const int32_t *mdy, int32_t *date, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_date_from_mdy(mdy, date, status);
}

void qrv_hostref_date_from_text(const char *text, const int32_t *length, int32_t *date,
    int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_date_from_text(text, length, date, status);
}

// There is no status and no return value, so a date left unchanged is the sole trace of a call
// made without client state.
void qrv_hostref_date_today(int32_t *date)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_date_today(date);
}

int32_t qrv_hostref_leap_year(const int32_t *year, int32_t *result)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_leap_year(year, result);
}

// No separate destination is passed: field is the one text buffer the body is given, together with
// its length.
void qrv_hostref_lower(char *field, const int32_t *length)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_lower(field, length);
}

void qrv_hostref_upper(char *field, const int32_t *length)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_upper(field, length);
}

void qrv_hostref_get_sqlca_rec(host_sqlca_t *record)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_get_sqlca_rec(record);
}

// Four separate outputs are passed on. Without client state none of them is written, so an old
// sqlcode of 0 would still read as 0 after the call.
void qrv_hostref_get_sqlca(host_sqlca_t *record, int32_t *sqlcode, int32_t *warning, char *sqlstate)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_get_sqlca(record, sqlcode, warning, sqlstate);
}

void qrv_hostref_error_message(const host_sqlca_t *record, char *field, const int32_t *length,
    int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_error_message(record, field, length, status);
}

// Each operand travels as three pointers: text, int32_t length and int16_t qualifier. The
// differing integer types let the compiler catch a length and qualifier that change places, but
// not the two whole operands being exchanged.
void qrv_hostref_dtime_diff(const char *a, const int32_t *alen, const int16_t *aq, const char *b,
    const int32_t *blen, const int16_t *bq, char *field, const int32_t *flen, const int16_t *rq,
    int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_dtime_diff(a, alen, aq, b, blen, bq, field, flen, rq, status);
}

// Unlike qrv_hostref_dtime_diff, this takes no qualifier for the result field; only the two
// operands bring one.
void qrv_hostref_dtime_add(const char *dt, const int32_t *dlen, const int16_t *dq, const char *iv,
    const int32_t *ilen, const int16_t *iq, char *field, const int32_t *flen, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_dtime_add(dt, dlen, dq, iv, ilen, iq, field, flen, status);
}

// The parameter list is identical to that of qrv_hostref_dtime_add, so the name of the body called
// below is all that separates the two; check it when copying either.
void qrv_hostref_dtime_sub(const char *dt, const int32_t *dlen, const int16_t *dq, const char *iv,
    const int32_t *ilen, const int16_t *iq, char *field, const int32_t *flen, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_dtime_sub(dt, dlen, dq, iv, ilen, iq, field, flen, status);
}

void qrv_hostref_dtime_current(char *field, const int32_t *flen, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_dtime_current(field, flen, status);
}

void qrv_hostref_dtime_extend(const char *dt, const int32_t *dlen, const int16_t *dq, char *field,
    const int32_t *flen, const int16_t *rq, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_dtime_extend(dt, dlen, dq, field, flen, rq, status);
}

void qrv_hostref_intv_extend(const char *iv, const int32_t *ilen, const int16_t *iq, char *field,
    const int32_t *flen, const int16_t *rq, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_intv_extend(iv, ilen, iq, field, flen, rq, status);
}

// number comes as a bare pointer with no length beside it, unlike the texts around it, so there is
// no size here to forward or check.
void qrv_hostref_intv_mul(const char *iv, const int32_t *ilen, const int16_t *iq,
    const char *number, char *field, const int32_t *flen, const int16_t *rq, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_intv_mul(iv, ilen, iq, number, field, flen, rq, status);
}

void qrv_hostref_intv_div(const char *iv, const int32_t *ilen, const int16_t *iq,
    const char *number, char *field, const int32_t *flen, const int16_t *rq, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_intv_div(iv, ilen, iq, number, field, flen, rq, status);
}

// Here number is the output, not an operand as in the two entries above. It has no size parameter,
// so the room behind it is the caller's contract.
void qrv_hostref_intv_ratio(const char *a, const int32_t *alen, const int16_t *aq, const char *b,
    const int32_t *blen, const int16_t *bq, char *number, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_intv_ratio(a, alen, aq, b, blen, bq, number, status);
}

void qrv_hostref_dtime_fmt_in(const char *text, const int32_t *tlen, const char *fmt,
    const int32_t *fmtlen, char *field, const int32_t *flen, const int16_t *qual, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_dtime_fmt_in(text, tlen, fmt, fmtlen, field, flen, qual, status);
}

// The qualifier follows the input text here, while qrv_hostref_dtime_fmt_in takes it after the
// output field. The interval pair below keeps the same two orders.
void qrv_hostref_dtime_fmt_out(const char *text, const int32_t *tlen, const int16_t *qual,
    const char *fmt, const int32_t *fmtlen, char *field, const int32_t *flen, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_dtime_fmt_out(text, tlen, qual, fmt, fmtlen, field, flen, status);
}

void qrv_hostref_intv_fmt_in(const char *text, const int32_t *tlen, const char *fmt,
    const int32_t *fmtlen, char *field, const int32_t *flen, const int16_t *qual, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_intv_fmt_in(text, tlen, fmt, fmtlen, field, flen, qual, status);
}

void qrv_hostref_intv_fmt_out(const char *text, const int32_t *tlen, const int16_t *qual,
    const char *fmt, const int32_t *fmtlen, char *field, const int32_t *flen, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_intv_fmt_out(text, tlen, qual, fmt, fmtlen, field, flen, status);
}

void qrv_hostref_long_fmt(const int32_t *value, const char *mask, const int32_t *mask_len,
    char *field, const int32_t *length, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_long_fmt(value, mask, mask_len, field, length, status);
}

// Differs from qrv_hostref_long_fmt in the type behind value. The number is passed by address, so
// the pointer type decides how its bytes are read, and a cast between the two would give a wrong
// number, not a converted one.
void qrv_hostref_float_fmt(const float *value, const char *mask, const int32_t *mask_len,
    char *field, const int32_t *length, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_float_fmt(value, mask, mask_len, field, length, status);
}

// The plain qrv_default_connect calls its body with no guard; this one gives up with -406 before
// any connect is tried when there is no client state.
int32_t qrv_hostref_default_connect(void)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_default_connect();
}

int32_t qrv_hostref_disconnect_all(int32_t *result)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_disconnect_all(result);
}

// When this is called from a callback inside another by-reference entry, the guard finds the flag
// at 1 and leaves it at 1, so the interrupted request goes on converting as before.
int32_t qrv_hostref_send_interrupt(void)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_send_interrupt();
}

void qrv_hostref_set_init_flags(const int16_t *mode)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_set_init_flags(mode);
}

void qrv_hostref_qualifier_text(const int32_t *interval, const int16_t *qual, char *field,
    const int32_t *length, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_qualifier_text(interval, qual, field, length, status);
}

void qrv_hostref_qualifier_parse(const int32_t *interval, const char *text, const int32_t *length,
    int16_t *qual, int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_qualifier_parse(interval, text, length, qual, status);
}

// The callback is given as a text and its length, not as a function pointer as in
// qrv_set_break_callback. The flag set here covers this call alone, not a later run of the
// callback.
void qrv_hostref_set_break(const int32_t *timeout, const char *name, const int32_t *name_len,
    int32_t *status)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_set_break(timeout, name, name_len, status);
}

// The answer goes through result, where the plain qrv_busy_check returns it. Without client state
// result is not written, so the caller should give it a value first.
void qrv_hostref_busy_check(int32_t *result)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_busy_check(result);
}

// Both texts come first and both lengths after them, in the same order. The lengths share a type,
// so exchanging them compiles and would pair each text with the other's length.
int32_t qrv_hostref_describe_into(const char *stmt, const char *desc, const int32_t *stmt_len,
    const int32_t *desc_len)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_describe_into(stmt, desc, stmt_len, desc_len);
}

int32_t qrv_hostref_descr_allocate(const char *name, const int32_t *count, const int32_t *length)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_descr_allocate(name, count, length);
}

int32_t qrv_hostref_descr_deallocate(const char *name, const int32_t *length)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_descr_deallocate(name, length);
}

// The flag does not stay set between this call and the qrv_hostref_item_add calls: each entry sets
// it and puts it back for itself, so code between them runs with the caller's own value.
void qrv_hostref_items_begin(const int32_t *n)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_items_begin(n);
}

void qrv_hostref_item_add(const int16_t *item, const int32_t *host_type, const int16_t *qualifier,
    void *host_addr, const int32_t *host_len)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_item_add(item, host_type, qualifier, host_addr, host_len);
}

int32_t qrv_hostref_descr_get(const char *name, const int32_t *index, const int32_t *standard,
    const int32_t *length)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_descr_get(name, index, standard, length);
}

int32_t qrv_hostref_descr_set(const char *name, const int32_t *index, const int32_t *standard,
    const int32_t *length)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_descr_set(name, index, standard, length);
}

int32_t qrv_hostref_database(const char *name, const int32_t *mode, const int32_t *length)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_database(name, mode, length);
}

int32_t qrv_hostref_close_database(void)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_close_database();
}

// The text's length comes last, after the input count. Both are const int32_t pointers, so a call
// in the text, length, count order would compile and pass the wrong numbers.
int32_t qrv_hostref_exec_static(const char *text, const int32_t *in_count, const int32_t *text_len)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_exec_static(text, in_count, text_len);
}

int32_t qrv_hostref_exec_static_into(const char *text, const int32_t *in_count,
    const int32_t *out_count, const int32_t *ind_required, const int32_t *text_len)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_exec_static_into(text, in_count, out_count, ind_required, text_len);
}

int32_t qrv_hostref_prepare(const char *name, const char *text, const int32_t *name_len,
    const int32_t *text_len)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_prepare(name, text, name_len, text_len);
}

void qrv_hostref_inputs_begin(const int32_t *n)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_inputs_begin(n);
}

void qrv_hostref_outputs_begin(const int32_t *n)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_outputs_begin(n);
}

// The statement text precedes the cursor name here, whereas qrv_hostref_declare_stmt takes the
// cursor first. All are const char pointers, so only the order tells them apart.
int32_t qrv_hostref_declare_text(const char *text, const char *cursor, const int32_t *in_count,
    const int32_t *out_count, const int32_t *kind_bits, const int32_t *text_len,
    const int32_t *cursor_len)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_declare_text(text, cursor, in_count, out_count, kind_bits, text_len, cursor_len);
}

int32_t qrv_hostref_declare_stmt(const char *cursor, const char *stmt, const int32_t *kind_bits,
    const int32_t *cursor_len, const int32_t *stmt_len)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_declare_stmt(cursor, stmt, kind_bits, cursor_len, stmt_len);
}

int32_t qrv_hostref_exec_immediate(const char *text, const int32_t *text_len)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_exec_immediate(text, text_len);
}

// ind_required comes after the three lengths, but qrv_hostref_exec_static_into has it before the
// length. Keep the order of each list when forwarding; the matching pointer types hide a slip.
int32_t qrv_hostref_execute(const char *name, const int32_t *in_count, const char *in_desc,
    const int32_t *out_count, const char *out_desc, const int32_t *name_len,
    const int32_t *in_desc_len, const int32_t *out_desc_len, const int32_t *ind_required)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_execute(name, in_count, in_desc, out_count, out_desc, name_len, in_desc_len, out_desc_len, ind_required);
}

int32_t qrv_hostref_open(const char *cursor, const int32_t *count, const char *desc,
    const int32_t *mode, const int32_t *cursor_len, const int32_t *desc_len, const int32_t *variant)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_open(cursor, count, desc, mode, cursor_len, desc_len, variant);
}

// The six integer arguments before desc and after cursor's two lengths all share one type, so this
// call must repeat the parameter order exactly.
int32_t qrv_hostref_fetch(const char *cursor, const int32_t *out_count, const int32_t *pos_count,
    const int32_t *direction, const int32_t *position, const int32_t *ind_required,
    const char *desc, const int32_t *cursor_len, const int32_t *desc_len)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_fetch(cursor, out_count, pos_count, direction, position, ind_required, desc, cursor_len, desc_len);
}

int32_t qrv_hostref_free(const char *name, const int32_t *length)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_free(name, length);
}

int32_t qrv_hostref_close(const char *cursor, const int32_t *length)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_close(cursor, length);
}

int32_t qrv_hostref_flush(const char *cursor, const int32_t *length)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_flush(cursor, length);
}

int32_t qrv_hostref_put(const char *cursor, const int32_t *count, const char *desc,
    const int32_t *cursor_len, const int32_t *desc_len)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_put(cursor, count, desc, cursor_len, desc_len);
}

// The flag's life is this call, not the transaction: it is back at its old value before the
// caller's next statement, and qrv_hostref_commit or qrv_hostref_rollback sets it afresh.
int32_t qrv_hostref_begin_work(void)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_begin_work();
}

int32_t qrv_hostref_commit(void)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_commit();
}

int32_t qrv_hostref_rollback(void)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_rollback();
}

int32_t qrv_hostref_execute_file(const char *file, const int32_t *length)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_execute_file(file, length);
}

// Takes the same five arguments as qrv_hostref_exec_static_into and differs only in the body it
// calls.
int32_t qrv_hostref_exec_static_ex(const char *text, const int32_t *in_count,
    const int32_t *out_count, const int32_t *ind_required, const int32_t *text_len)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_exec_static_ex(text, in_count, out_count, ind_required, text_len);
}

// Returns nothing either way, so the caller cannot tell a call skipped for lack of client state
// from one that ran.
void qrv_hostref_whenever_stop(void)
{
    ByRef flag;
    if (!flag.ok()) return;
    hostref_whenever_stop();
}

int32_t qrv_hostref_get_diagnostics(const int32_t *count)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_get_diagnostics(count);
}

// The four texts come first, then options, then the four lengths in the order of the texts:
// target, name, user, password. A new text needs its length added at the matching place.
int32_t qrv_hostref_connect(const int32_t *kind, const char *target, const char *name,
    const char *user, const char *password, const int32_t *options, const int32_t *target_len,
    const int32_t *name_len, const int32_t *user_len, const int32_t *password_len)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_connect(kind, target, name, user, password, options, target_len, name_len, user_len, password_len);
}

int32_t qrv_hostref_disconnect(const int32_t *kind, const char *name, const int32_t *length)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_disconnect(kind, name, length);
}

int32_t qrv_hostref_set_connection(const int32_t *kind, const char *name, const int32_t *length)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_set_connection(kind, name, length);
}

// Carries no indicator arguments; qrv_hostref_bind_output is the form that takes an indicator's
// type, address and length as well.
int32_t qrv_hostref_bind_output_noind(const int32_t *type, void *addr, const int32_t *len)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_bind_output_noind(type, addr, len);
}

int32_t qrv_hostref_bind_output(const int32_t *type, void *addr, const int32_t *len,
    const int32_t *ind_type, void *ind_addr, const int32_t *ind_len)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_bind_output(type, addr, len, ind_type, ind_addr, ind_len);
}

// Has the same signature as qrv_hostref_bind_output, and addr is a non-const pointer in both, so
// nothing but the entry's name tells input from output.
int32_t qrv_hostref_bind_input(const int32_t *type, void *addr, const int32_t *len,
    const int32_t *ind_type, void *ind_addr, const int32_t *ind_len)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_bind_input(type, addr, len, ind_type, ind_addr, ind_len);
}

int32_t qrv_hostref_bind_input_noind(const int32_t *type, void *addr, const int32_t *len)
{
    ByRef flag;
    if (!flag.ok()) return -406;
    return hostref_bind_input_noind(type, addr, len);
}
