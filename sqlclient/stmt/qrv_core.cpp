/*
** The public entries of the runtime core (messages, sqlca, environment,
** connections and callbacks, the locale context's number and money texts)
** and of the OS layer's byte and string routines. Plain entries run their
** body unchanged; the others follow the rules written above each. The
** string entries copy terminated texts into the caller's buffer without a
** size: that buffer is the caller's contract.
*/
#include "sqlclient/stmt/qrv_api.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"

/* ---- Runtime core ---- */

int32_t qrv_msg_force_catalog(const char *path) { return msg_force_catalog(path); }

int32_t qrv_clear_sqlca(rt_sql_state_t *state) { return rt_clear_sqlca(state); }

char *qrv_msg_text_cached(int32_t number) { return msg_text_cached(number); }

int32_t qrv_msg_get_current(int32_t number, char *buf, int32_t size, int32_t *length)
{ return msg_get_current(number, buf, size, length); }

int32_t qrv_msg_error_text(int32_t number, char *buf, int32_t size, int32_t *length)
{ return msg_error_text(number, buf, size, length); }

int32_t qrv_msg_get_nolen(int32_t number, char *buf, int32_t size)
{ return msg_get_nolen(number, buf, size); }

int32_t qrv_msg_open_stream(int32_t number, FILE **stream)
{
    return msg_open_stream(number, stream);
}

int32_t qrv_disconnect_all(void) { return rt_disconnect_all(); }

void qrv_blob_desc_encode(const blob_desc_t *rec, uint8_t *out) { blob_desc_encode(rec, out); }

char *qrv_msg_find_file(const char *name) { return msg_find_file(name); }

int32_t qrv_list_databases(int32_t *count, char **names, int32_t capacity, char *buffer,
    int32_t size)
{ return rt_list_databases(count, names, capacity, buffer, size); }

int32_t qrv_send_interrupt(void) { return rt_send_interrupt(); }

int32_t qrv_set_break_callback(int32_t timeout, rt_break_fn_t callback)
{ return rt_set_break_callback(timeout, callback); }

int32_t qrv_set_break_callback_ex(int32_t timeout, rt_break_ex_fn_t callback, void *user_data)
{ return rt_set_break_callback_ex(timeout, callback, user_data); }

int32_t qrv_set_state_callback(rt_state_fn_t callback) { return rt_set_state_callback(callback); }

int32_t qrv_disconnect_current(void) { return rt_disconnect_current(); }

int32_t qrv_busy_check(void) { return rt_busy_check(); }

int32_t qrv_default_connect(void) { return rt_default_connect(); }

int32_t qrv_hostvar_get_value_api(const rt_hostvar_t *hv, rt_value_t *value)
{ return rt_hostvar_get_value_api(hv, value); }

int32_t qrv_indicator_store(int32_t value, int32_t type, void *addr, int32_t length)
{ return rt_indicator_store(value, type, addr, length); }

int32_t qrv_stmt_block_init_api(struct rt_statement_t *stmt)
{
    return rt_stmt_block_init_api(stmt);
}

int32_t qrv_value_to_hostvar_api(const rt_value_t *value, const rt_hostvar_t *hv,
    int16_t *indicator)
{ return rt_value_to_hostvar_api(value, hv, indicator); }

const char *qrv_implicit_connect(void) { return rt_implicit_connect(); }

const char *qrv_current_connection(const char *name) { return rt_current_connection(name); }

const char *qrv_disconnect_named(const char *name) { return rt_disconnect_named(name); }

/* The in-process settings record that rt_putenv fills. */
rt_settings_record_t *qrv_settings_record(void) { return rt_settings_inprocess_record(); }

/* The money texts of the calling thread's locale context, loaded from
** DBMONEY (or the locale) first so that the address never shows a record
** that has not been filled. */
char *qrv_dbmoney_suffix(void)
{
    dbmoney_load();
    return rt_thread_locale_state()->money.back_symbol;
}

char *qrv_dbmoney_prefix(void)
{
    dbmoney_load();
    return rt_thread_locale_state()->money.front_symbol;
}

/* The number-format conventions of the thread's locale context (decimal
** point text first); the built-in conventions while none could be loaded. */
rt_conventions_t *qrv_number_format(void)
{
    dbmoney_load();
    rt_conventions_t *conv = rt_thread_locale_state()->money.conventions;
    return conv != nullptr ? conv : &rt_default_conventions;
}

char *qrv_thousands_separator(void) { return qrv_number_format()->thousands_sep; }

char *qrv_getenv_hook(const char *name) { return rt_getenv_hook(name); }

/* putenv keeps the pointer it is handed, so the process environment gets a
** copy that lives as long as the process: a caller's stack buffer or a
** reused one would otherwise become the environment and change under later
** lookups. The copies stay listed here (a later putenv of the name replaces
** the pointer, not the text), so they are never freed while in use. */
int32_t qrv_putenv(const char *text)
{
    static std::mutex keep;
    static std::vector<std::unique_ptr<char[]>> kept;
    int32_t runtime = rt_putenv(text);
    if (text == nullptr) return runtime - 1;
    size_t n = strlen(text) + 1;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[n]);
    if (copy == nullptr) return runtime - 1;
    memcpy(copy.get(), text, n);
    std::lock_guard<std::mutex> hold(keep);
    int32_t host = putenv(copy.get());
    if (host == 0) {
        try {
            kept.push_back(std::move(copy));
        } catch (...) {
            copy.release(); /* the environment holds it now */
        }
    }
    return runtime + host;
}

int32_t qrv_conv_error(void)
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? rt_get_conv_error_state(b) : 0;
}

int32_t qrv_session_is_open(void)
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? rt_session_is_open(b) : 0;
}

char *qrv_getenv(const char *name, int32_t index) { return rt_getenv(name, index); }

/* ---- OS layer and standard library ---- */

void qrv_block_copy(const void *src, void *dst, int32_t len) { block_copy(src, dst, len); }

/* Destination, count, value: the order of the OS layer's routines, not the
** standard library's. */
void qrv_byte_fill(void *dst, int32_t count, int32_t value)
{
    if (count > 0) memset(dst, value, (size_t)count);
}

int32_t qrv_trimmed_length_locale(const char *field, int32_t len)
{ return trimmed_length_locale(field, len); }

int qrv_str_compare_padded(const char *a, int32_t alen, const char *b, int32_t blen)
{ return str_compare_padded(a, alen, b, blen); }

/* Source first. The destination's size is the caller's contract: the entry
** has none to check. */
char *qrv_str_append(const char *src, char *dst) { return strcat(dst, src); }

char *qrv_str_find_char(const char *s, int value) { return str_find_char(s, value); }

int qrv_str_compare(const char *a, const char *b) { return str_compare(a, b); }

char *qrv_str_copy(const char *src, char *dst) { return strcpy(dst, src); }

size_t qrv_str_length(const char *text) { return strlen(text); }

/* The OS layer refills its one record on every call; two threads asking at
** once would write its static buffers together, so the fill is serialised
** here. The address is the same on every call. */
nt_passwd_t *qrv_passwd(void)
{
    static std::mutex fill;
    std::lock_guard<std::mutex> hold(fill);
    if (nt_passwd_init() == 0) return nullptr;
    return nt_getpwuid_static(NT_CLIENT_UID);
}
