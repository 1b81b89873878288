/*
** What the process exit needs of the security layer: releasing the group
** lists that the calling thread has cached.
*/
#ifndef OSLIB_SEC_GROUPS_H
#define OSLIB_SEC_GROUPS_H

/* Frees the calling thread's cached group-member lists (the security
** layer's nt_group_table_free); safe to call when the thread has none. */
void sec_release_thread_groups(void);

#endif
