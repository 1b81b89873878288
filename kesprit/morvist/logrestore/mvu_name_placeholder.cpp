/*
** PLACEHOLDER until the logical-log restore's name interface is built. No
** log stream is pending, so a logical open of the archive devices ends with
** "There are no logs to stage."; the other calls answer as if they had done
** their work and record nothing.
*/
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/logrestore/mvu_name.h"
#include "kesprit/morvist/logrestore/mvu_name_rsc.h"

int32_t mvu_name_get_stream(char, char, int32_t *stream)
{
    if (stream != nullptr) *stream = -1;
    return 0;
}

int32_t mvu_name_check_streams(char) { return 0; }

int32_t mvu_name_recovery_pos(int32_t, arc_log_info_t *) { return 0; }

int32_t mvu_name_update_position(int32_t, int32_t, int32_t) { return 0; }

/* The dictionary copy of a table is recorded only for a logical restore,
** which none runs yet: 0, nothing recorded. */
int32_t mvu_name_update_dicttabname(int32_t, const char *) { return 0; }

int32_t mvu_name_update_rsc(int32_t, char, const char *, int32_t) { return 0; }

/* The table-level restore's calls: the lock is held at once, the name
** interface is new (so every target gets its SQL set-up), and nothing is
** recorded. */
int32_t mvu_name_lock_or_wait(int32_t *held)
{
    if (held != nullptr) *held = 1;
    return 0;
}

int32_t mvu_name_setup(int32_t *existed)
{
    if (existed != nullptr) *existed = 0;
    return 0;
}

int32_t mvu_name_unlock(int32_t) { return 0; }

int32_t mvu_name_save(int32_t, int32_t, const char *, const char *, const char *, const char *, const char *,
                      const char *, const char *, const char *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return 0;
}
