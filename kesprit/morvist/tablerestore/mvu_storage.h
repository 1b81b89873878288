/*
** Storage spaces of the table-level restore: the names the backup
** catalogue holds (dbslice members, with a dot, and plain dbspaces), the
** expansion of the command file's storage names into the dbspaces the
** archive must supply, and the workspace (SET WORKSPACE) with the storage
** clause of the restore's work tables and its check against the server.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_STORAGE_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_STORAGE_H

#include <cstdint>

/* Longest name a list node holds (bytes, without the NUL). */
#define MVU_NAME_LIST_MAX 135

typedef struct mvu_name_list {
    char name[MVU_NAME_LIST_MAX + 1];
    struct mvu_name_list *next;
} mvu_name_list_t;

/* Sorted insert (byte order, case-sensitive) of name into *list; an equal
** name already present is left alone. name must be a storage-space name
** (plain identifiers joined by dots, at most 128 bytes): otherwise
** "Internal error" and -1. 0, or -1 with "Unable to allocate memory, error
** %d". */
int mvu_name_list_add(mvu_name_list_t **list, const char *name);

/* Reads the backup catalogue (arc_config.qvbar, the MV_BARCAT file) into
** the dbslice-member and dbspace lists: level-0 objects that are not logs.
** Lines over 1,023 characters are skipped whole with a warning, names that
** are not storage-space names with "Failed to add %s to name list". 0, or
** -1 when the file cannot be opened. */
int mvu_catalogue_names(void);
/* The dbslice-member and dbspace lists as read (for the tests). */
const mvu_name_list_t *mvu_dbslice_member_list(void);
const mvu_name_list_t *mvu_dbspace_name_list(void);
/* Frees the dbslice-member and dbspace lists: 0. */
int mvu_name_lists_free(void);
/* The number of dbslice members named name followed by '.': 0. */
int mvu_dbslice_members(const char *name, int32_t *count);
/* 1 when name has at least one dbslice member, else 0. */
int mvu_is_dbslice(const char *name);

/* Expands names (null-terminated) through the lists as they stand into a
** new null-terminated array (*out, with *count entries; each name and the
** array free()d by the caller): every dbslice member of a name, or the
** dbspace of that name, each once. 0, or -1 with the message. */
int mvu_dbslice_expand_names(char *const *names, char ***out, int32_t *count);
/* Builds the engine's dbspace list (arc_config) from MVU_GetStorage's
** names, reading the catalogue first unless the tape/file device is
** selected. 0, or -1 with the message. */
int mvu_dbslice_expand(void);

/* The workspace of SET WORKSPACE: sorted, without duplicates. */
int MVU_Temp_Storage_Add(const char *name);
/* Frees the clause text and the workspace list: 0. */
int MVU_Temp_Storage_Release(void);
/* The number of workspace names; *count and *total_length (the sum of the
** names' lengths) when given. */
int MVU_Temp_Storage_Count(int32_t *count, int32_t *total_length);
/* The storage clause of a work table fragmented by column (or placed in
** the first workspace when column is null): "  " with no workspace. The
** text is owned here and replaced by the next call. */
const char *MVU_Temp_Storage_Clause(const char *column);
/* The workspace list (for the tests). */
const mvu_name_list_t *MVU_Temp_Storage_List(void);
/* Connects to the work database unless a pooled or logical-recovery
** connection is current, then checks every workspace name with
** MVU_Storage_Validate; the first refused releases the workspace. 0 / -1. */
int MVU_WorkSpace_Validate(void);

#endif
