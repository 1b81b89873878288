/*
** Static statements and singleton results. A static statement carries its
** own text and a cache slot the caller keeps (type and server id): the
** first run sends the text, later runs only the id, unless the
** connection's release-on-close switch makes every run send the text and
** release the statement. SELECT ... INTO and EXECUTE PROCEDURE ... INTO
** ask for exactly one row (16 or 59) and unpack it into the output values.
** The character-input check refuses a text without its terminator before
** anything is sent.
**
** What is distrusted: the caller's values (a character value is searched
** for its terminator only within its declared length, a NULL value is not
** read at all), the slot (a type of 0 means nothing is known of the id),
** and every reply, which may give the connection up and free a listed
** statement: after a reply a listed statement is touched only while the
** registry still lists it.
*/
#include "sqlclient/stmt/rt_static.h"

#include <cstdlib>
#include <cstring>

#include "sqlclient/complex/rt_blob.h"
#include "sqlclient/complex/rt_collstmt.h"
#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_txn.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/types/rt_value.h"

namespace
{

constexpr int32_t E_NOT_PREPARED = -410;

constexpr int32_t MSG_VALUES = 5;
constexpr int32_t MSG_EXECUTE = 7;
constexpr int32_t MSG_RELEASE = 11;
constexpr int32_t MSG_DESCRIBE = 22;

/* The flag of a temporary statement object of a static run. */
constexpr int32_t STMT_STATIC_TEMP = 0x200;

void set_code(rt_sql_state_t *state, int32_t code) { rt_state_set_code(state, code); }

int32_t result_of(const rt_sql_state_t *state) { return rt_state_result(state); }

int32_t sqlcode_of(const rt_sql_state_t *state) { return rt_state_sqlcode(state); }

bool release_switch(const rt_sql_state_t *state)
{
    return state->connection != nullptr && state->connection->release_on_close != 0;
}

/* Statements whose run the server does not keep to be named again. */
bool keeps_no_statement(int32_t type) { return type == 1 || type == 12 || type == 31 || type == 38; }

bool database_level(int32_t type) { return type == 1 || type == 12 || type == 13 || type == 31 || type == 38; }

bool char_host_type(int32_t type) { return type == 100 || type == 109 || type == 114; }

/* A statement object on no list for one run: type and id as given. */
void temp_init(rt_statement_t *temp, int32_t type, int32_t id)
{
    memset(temp, 0, sizeof *temp);
    temp->stmt_type = (int16_t)type;
    temp->stmt_id = (int16_t)id;
    temp->stmt_flags = STMT_STATIC_TEMP;
}

void temp_free(rt_statement_t *temp, rt_sql_state_t *state)
{
    rt_stmt_reset(temp, state);
    rt_strvec_free(temp->stmt_text);
    temp->stmt_text = nullptr;
}

/* The slot takes what the run reported; under the switch no id is kept. */
void slot_store(rt_stmt_slot_t *slot, const rt_statement_t *temp, const rt_sql_state_t *state)
{
    slot->type = temp->stmt_type;
    slot->id = release_switch(state) ? (int16_t)-1 : temp->stmt_id;
}

} // namespace

/* ---- character inputs ---- */

int32_t rt_check_char_inputs(sqlvar *vars, struct rt_value_t *values, int32_t count, rt_sql_state_t *state)
{
    if (state == nullptr || state->connection == nullptr || state->connection->sqlwarn2 == 0) return 0;
    for (int32_t i = 0; i < count; i++) {
        const char *data = nullptr;
        int32_t length = 0;
        if (vars != nullptr) {
            const sqlvar *v = &vars[i];
            int32_t type = v->sqltype & 0xFF;
            if (type >= 200) continue;
            int16_t ind = 0;
            if (v->sqlnull != nullptr) ind = *v->sqlnull;
            else if (v->sqlindvalue != nullptr)
                rt_indicator_read(v->sqlindtype, v->sqlindvalue, v->sqlindlen, &ind, state->back);
            /* A NULL is not sent as text: the values after it are checked. */
            if (ind < 0) continue;
            if (!char_host_type(type)) continue;
            data = v->sqlvalue;
            length = v->sqllen;
        } else if (values != nullptr) {
            const rt_value_t *r = &values[i];
            if (!char_host_type(r->type) || r->indicator < 0) continue;
            data = r->v.text.data;
            length = r->v.text.length;
        } else {
            break;
        }
        if (length > 0 && rt_str_terminated_st(data, length, state->back) != 0) return -1;
    }
    return 0;
}

int32_t rt_check_char_inputs_public(sqlvar *vars, struct rt_value_t *values, int32_t count)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    rt_check_char_inputs(vars, values, count, state);
    return result_of(state);
}

/* ---- static statements ---- */

int32_t rt_execute_static(int32_t version, rt_stmt_slot_t *slot, const char *const *pieces, int32_t count,
                          sqlvar *vars, struct rt_value_t *values, void *coll_values, void *coll_columns,
                          void *coll_position, int32_t kind, int32_t kind2, int32_t coll_flag)
{
    (void)version;
    (void)kind2;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return rt_execute_static_st(slot, pieces, count, vars, values, coll_values, coll_columns, coll_position, kind,
                                coll_flag, state);
}

int32_t rt_execute_static_st(rt_stmt_slot_t *slot, const char *const *pieces, int32_t count, sqlvar *vars,
                             struct rt_value_t *values, void *coll_values, void *coll_columns, void *coll_position,
                             int32_t kind, int32_t coll_flag, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return result_of(state);
    state->sqlca->sqlerrd[2] = 0;
    if (coll_flag != 0)
        return rt_coll_execute_kind(count, vars, coll_values, coll_columns, nullptr, kind, coll_position, state);
    rt_stmt_slot_t none = {0, -1};
    if (slot == nullptr) slot = &none;
    if (slot->type == 0) slot->id = -1;
    int32_t prior_type = slot->type;
    if (count < 0) count = 0;

    if (slot->id == -1 && (pieces == nullptr || pieces[0] == nullptr)) {
        set_code(state, E_NOT_PREPARED);
        return result_of(state);
    }
    if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr) return result_of(state);
    if (rt_check_char_inputs(vars, values, count, state) != 0) return result_of(state);

    rt_statement_t temp;
    temp_init(&temp, prior_type != 0 ? prior_type : -1, slot->id);
    if (slot->id == -1) {
        if (sqli_put_command_text(pieces, count, state) != 0) {
            if (sqlcode_of(state) == 0) set_code(state, -1);
            return result_of(state);
        }
        if (!(state->connection->optmsg != 0 && rt_optmsg_defer_value() == 1)) sqli_put_code(MSG_DESCRIBE, state);
    } else {
        sqli_put_stmt_id(slot->id, state);
    }

    sqlda list;
    memset(&list, 0, sizeof list);
    list.sqld = (int16_t)count;
    list.sqlvarp = vars;
    bool release = release_switch(state) && !keeps_no_statement(prior_type);
    int32_t rc = 0;
    if (count > 0) rc = sqli_put_bind_values(MSG_VALUES, &list, values, state);
    if (rc != 0) {
        if (release) sqli_put_code(MSG_RELEASE, state);
        sqli_read_reply(&temp, rt_optmsg_defer_value(), state);
        slot_store(slot, &temp, state);
        temp_free(&temp, state);
        set_code(state, rc);
        return result_of(state);
    }
    if (count > 0) rc = rt_blob_send_inputs(&list, nullptr, state);
    if (rc != 0) {
        sqli_read_reply(&temp, 0, state);
        slot_store(slot, &temp, state);
        temp_free(&temp, state);
        set_code(state, rc);
        return result_of(state);
    }
    sqli_put_code(MSG_EXECUTE, state);
    if (release) sqli_put_code(MSG_RELEASE, state);
    sqli_read_reply(&temp, rt_optmsg_defer_value(), state);
    slot_store(slot, &temp, state);
    int32_t type = temp.stmt_type;
    temp_free(&temp, state);
    if (sqlcode_of(state) >= 0 && database_level(type)) rt_execute_db_updates(type, state);
    return result_of(state);
}
