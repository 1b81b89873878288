/*
** The applier's per-record dispatch: a staged record goes to the apply
** operation of its type on the table entry of its partition, after the
** table's dictionaries that a logged dictionary change made stale are read
** again and after a record to be undone is turned into its inverse. The
** applier becomes the table handle's source of BYTE/TEXT data for the
** record. A record whose undo fails is not applied and fails the
** transaction.
*/
#include "kesprit/morvist/logrestore/mvu_log_apply.h"

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "kesprit/morvist/logrestore/ll_table.h"
#include "kesprit/morvist/logrestore/mvu_ll_main.h"
#include "kesprit/morvist/tablerestore/arc_unl.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"

namespace
{

constexpr uint32_t kApply = DBG_APPLY | DBG_LOW;

/* Reads again the dictionaries of table in state 'M': 0 / -1. */
int refresh_dictionaries(la_table_t *table)
{
    if (table->dict_state == LA_DICT_MODIFIED) {
        if (mvu_rsc_get_dictionaries(table->partnum, -1, table->dict_table, table->dict_rowid, &table->expansion,
                                     &table->compression, 2) != 0) {
            msg_write(MSG_ERROR, "Cannot retrieve the expansion dictionary for partition 0x%x.",
                      (unsigned)table->partnum);
            return -1;
        }
        table->dict_state = LA_DICT_CURRENT;
    }
    for (arc_blob_dict_t *d = table->blobdicts; d != nullptr; d = d->next) {
        if (d->state != LA_DICT_MODIFIED) continue;
        if (mvu_rsc_get_dictionaries(table->partnum, d->coloffset, table->dict_table, d->dictid, &d->expansion,
                                     &d->compression, 2) != 0) {
            msg_write(MSG_ERROR, "Cannot retrieve the expansion dictionary for partition 0x%x, coloffset %d.",
                      (unsigned)table->partnum, (int)d->coloffset);
            return -1;
        }
        d->state = LA_DICT_CURRENT;
    }
    return 0;
}

} // namespace

int process_log_record(la_context_t *context, la_record_t *record)
{
    if (context == nullptr || record == nullptr) return -1;
    if (record->ls_partnum == 0) return 0;
    la_table_t *table = la_find_table(context, record->ls_partnum);
    if (table == nullptr) {
        MVU_DBG(kApply, "skipping log record( type %d  partnum %d)", (int)record->ls_type, (int)record->ls_partnum);
        return 0;
    }
    /* The handle's BYTE/TEXT values of this record come from its applier. */
    if (table->recovery != nullptr && table->recovery->tab_handle != nullptr)
        table->recovery->tab_handle->ah_logrec = context;
    int rc = refresh_dictionaries(table);
    int32_t code = 0;
    if (rc == 0 && la_record_undo(record->ls_flags) && MVU_LL_Rollback(table, record, &code) != 0) {
        msg_write(MSG_ERROR, "Unable to rollback log record of type %d", (int)record->ls_type);
        rc = -1;
    }
    if (rc == 0) {
        switch (record->ls_type) {
        case LOG_HINSERT:
            rc = MVU_LL_Insert(table, record, &code);
            break;
        case LOG_HDELETE:
            rc = MVU_LL_Delete(table->recovery, record, &code);
            break;
        case LOG_HUPBEF:
        case LOG_HUPAFT:
        case LOG_HUPDATE:
            rc = MVU_LL_Update(table, record, &code);
            break;
        case LOG_TRUNCATE:
            rc = MVU_LL_Truncate(table, record, &code);
            break;
        case LOG_PNCOMPDICTADD:
            rc = MVU_LL_CompDictAdd(table, record, &code);
            break;
        default:
            MVU_DBG(kApply, "Record type (%2d) need not be processed", (int)record->ls_type);
            break;
        }
        if (rc != 0) rc = -1;
    }
    MVU_DBG(kApply, "process_log_record( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}
