/*
** Truth values and three-valued logic over typed values, IS NULL and IS
** NOT NULL, and the evaluator's small helpers (signed byte comparison, the
** n-th node of a linked list).
**
** AND, OR and NOT first make each operand a SMALLINT truth value in place;
** the expression evaluator relies on that, since it reads an operand again
** as a truth value after the operator has run. The NULL of a truth value
** is carried by the indicator alone: its storage always holds 0 or 1.
*/
#include "sqlclient/types/rt_valfn.h"

#include <cstring>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_valop.h"
#include "sqlclient/types/rt_value_as.h"

namespace {

inline int32_t low(int32_t code) { return code & 0xff; }
inline bool is_null(const rt_value_t *v) { return v->indicator < 0; }

/* The storage becomes the truth t and the type SMALLINT; the indicator
** stays. */
void set_truth(rt_value_t *v, bool t)
{
    memset(&v->v, 0, sizeof v->v);
    v->v.i32 = t ? 1 : 0;
    v->type = SQL_SMALLINT;
}

bool is_text(int32_t t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_NCHAR || t == SQL_NVARCHAR || t == SQL_LVARCHAR;
}

/* Text is false only when it starts with a digit and reads as the integer
** 0 ('0', '00'); a blank or a letter first makes it true ('abc', ' 1'). */
bool text_truth(const rt_value_t *v)
{
    const char *p = v->v.text.data;
    if (p == nullptr || v->v.text.length <= 0 || p[0] < '0' || p[0] > '9') return true;
    int32_t n = 0;
    value_to_host_var(v, &n, HOST_INT, (int32_t)sizeof n, nullptr);
    return n != 0;
}

bool dec_truth(const rt_value_t *v)
{
    dec_t d, zero;
    memcpy(&d, v->v.bytes, sizeof d);
    dec_from_short(0, &zero);
    return dec_compare(&d, &zero) != 0;
}

bool int8_truth(const rt_value_t *v)
{
    qrv_int8_t x, zero = {0, 0, 1};
    memcpy(&x, v->v.bytes, sizeof x);
    return int8_compare(&x, &zero) != 0;
}

/* A BOOLEAN value keeps its one byte behind the text pointer (as the
** stored-form and host conversions read it); a record without one is
** false. */
bool boolean_truth(const rt_value_t *v)
{
    return v->v.text.data != nullptr && v->v.text.length > 0 && v->v.text.data[0] != 0;
}

/* What AND, OR and NOT do to each operand before combining. */
void make_truth(rt_value_t *v)
{
    if (is_null(v)) {
        set_truth(v, false);
        return;
    }
    int32_t t = (uint16_t)v->type;
    if (t == SQL_SMALLINT) return;
    if (t == SQL_INTEGER || t == SQL_SERIAL || t == SQL_DATE) {
        set_truth(v, v->v.i32 != 0);
        return;
    }
    value_is_true(v);
}

/* T, F or N of a truth value. */
enum tri { T, F, N };
tri tri_of(const rt_value_t *v) { return is_null(v) ? N : v->v.i32 != 0 ? T : F; }

void set_tri(rt_value_t *r, tri x)
{
    memset(&r->v, 0, sizeof r->v);
    r->type = SQL_SMALLINT;
    r->v.i32 = x == T ? 1 : 0;
    r->indicator = x == N ? -1 : 0;
}

/* AND (decisive F) and OR (decisive T): either operand with the decisive
** truth decides; otherwise an unknown operand makes the outcome unknown. */
int32_t combine(rt_value_t *left, rt_value_t *right, rt_value_t *result, tri decisive)
{
    make_truth(left);
    make_truth(right);
    tri a = tri_of(left), b = tri_of(right);
    set_tri(result, a == decisive || b == decisive ? decisive : a == N || b == N ? N : decisive == F ? T : F);
    return 0;
}

} // namespace

void value_is_true(rt_value_t *value)
{
    if (is_null(value)) {
        set_truth(value, false);
        return;
    }
    int32_t code = (uint16_t)value->type, t = low(code);
    bool truth = false;
    if (is_text(t)) {
        truth = text_truth(value);
    } else if (t == SQL_FLOAT) {
        truth = value->v.f64 != 0.0;
    } else if (t == SQL_SMALLFLOAT) {
        truth = value->v.f32 != 0.0f;
    } else if (t == SQL_DECIMAL || t == SQL_MONEY || t == SQL_DATETIME || t == SQL_INTERVAL) {
        truth = dec_truth(value);
    } else if (t == SQL_INT8 || t == SQL_SERIAL8) {
        truth = int8_truth(value);
    } else if (t == SQL_BOOLEAN || ((t == SQL_UDTVAR || t == SQL_UDTFIXED) && value->xid == SQL_XID_BOOLEAN)) {
        truth = boolean_truth(value);
    } else if ((code & SQL_FLAG_BOOLEAN_LIKE) != 0) {
        truth = value->v.i32 != 0;
    } else if (t == SQL_BIGINT || t == SQL_BIGSERIAL) {
        truth = value->v.i64 != 0;
    } else if (t == SQL_SMALLINT || t == SQL_INTEGER || t == SQL_SERIAL || t == SQL_DATE) {
        truth = value->v.i32 != 0;
    } else {
        rt_set_conv_error(VAL_E_NOCONV);
    }
    set_truth(value, truth);
}

int32_t value_and(rt_value_t *left, rt_value_t *right, rt_value_t *result)
{
    return combine(left, right, result, F);
}

int32_t value_or(rt_value_t *left, rt_value_t *right, rt_value_t *result)
{
    return combine(left, right, result, T);
}

int32_t value_not(rt_value_t *operand, rt_value_t *result)
{
    make_truth(operand);
    tri a = tri_of(operand);
    set_tri(result, a == N ? N : a == T ? F : T);
    return 0;
}

int32_t value_null_test(rt_value_t *operand, rt_value_t *result, int32_t op)
{
    bool null = is_null(operand);
    bool truth = (op == OP_IS_NULL && null) || (op == OP_IS_NOT_NULL && !null);
    set_tri(result, truth ? T : F);
    return 0;
}

int32_t char_eq(int32_t a, int32_t b) { return (int8_t)a == (int8_t)b ? 1 : 0; }
int32_t char_ne(int32_t a, int32_t b) { return (int8_t)a != (int8_t)b ? 1 : 0; }
int32_t char_diff(int32_t a, int32_t b) { return (int32_t)(int8_t)a - (int32_t)(int8_t)b; }

rt_list_link_t *list_nth(int32_t count, rt_list_link_t *first)
{
    rt_list_link_t *node = first;
    /* A list shorter than count ends the walk: there is no n-th node. */
    for (int32_t i = 0; i < count && node != nullptr; i++) node = node->next;
    return node;
}
