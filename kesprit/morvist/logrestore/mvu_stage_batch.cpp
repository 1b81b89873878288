/*
** The stager's batch transaction on the work-database connection. It trusts
** nothing but its own flag: a commit is sent only while a BEGIN WORK of the
** batch is open, so a forced commit with nothing open sends nothing. The
** record cursor is flushed before every commit.
*/
#include "kesprit/morvist/logrestore/mvu_stage.h"

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"

namespace {

constexpr uint32_t kStager2 = DBG_STAGER | DBG_MEDIUM;

int32_t g_in_work = 0;
/* Starts at 0, so that the first unforced commit point commits. */
int32_t g_countdown = 0;

} // namespace

int32_t mvu_stage_begin_work(void)
{
    if (g_in_work) return 0;
    if (mvu_admin_begin() != 0) return -1;
    g_in_work = 1;
    return 0;
}

int32_t do_commit(int force)
{
    msg_write(kStager2, "do_commit(%d txt_state %d)", force, (int)g_in_work);
    g_countdown--;
    if ((!force && g_countdown > 0) || !g_in_work) return 0;
    /* The staged records go first, so that a failure to send them is
    ** reported as theirs. */
    int rc = mvu_stage_flush_records();
    if (mvu_admin_commit() != 0) rc = -1;
    g_in_work = 0;
    g_countdown = MVU_STAGE_BATCH;
    msg_write(kStager2, "do_commit( %s )", rc == 0 ? "committed" : "failed");
    return rc == 0 ? 0 : -1;
}

int32_t mvu_stage_in_work(void) { return g_in_work; }

void mvu_stage_batch_reset(void)
{
    g_in_work = 0;
    g_countdown = 0;
}
