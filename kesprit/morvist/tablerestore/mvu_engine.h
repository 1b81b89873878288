/*
** Entry points of the table-level restore engine that the command model
** calls: the set-up of the per-table handles and of the targets.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_ENGINE_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_ENGINE_H

/* Creates the handles of all extracting commands not yet set up: 0 / -1. */
int MVU_Setup_Handles(void);
/* Lock, name interface and SQL set-up of the targets: 0 / -1. */
int MVU_Setup_Restore(int force);

#endif
