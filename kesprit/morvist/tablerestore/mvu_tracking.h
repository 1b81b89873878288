/*
** The tracking columns of the table-level restore: when a logical restore
** follows the physical one, every restored row carries its source partnum
** and rowid in two extra INTEGER columns of the target table, and source
** rows may carry a leading table row identifier and two replication
** columns. This header names the columns (a base no table of the command
** file uses) and adds their descriptors to the command model's tables.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_TRACKING_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_TRACKING_H

#include "kesprit/morvist/tablerestore/mvu_dict.h"

struct mvu_handle;

/* Chooses the base ("qrv_zez", else "qrv_zez1", "qrv_zez2", ...) that no
** column of any dictionary table begins with, and the five names from it.
** Until it is called the names are those of the base "qrv_zez". 0. */
int MVU_Find_Unique_Cols(void);
/* 0 when no column of the dictionary begins with candidate (case-sensitive,
** over the candidate's length), -1 when one does. */
int MVU_Find_Unique_Column(const char *candidate);

/* Adds the tracking columns to the handle's target and source tables
** (partnum then rowid at the end; on the source also the replication
** columns and table row identifier first when its flags say so), with
** their names in non-"*" reference lists, and sets flag 0x4000 on each.
** When source and target are one dictionary table, the handle's target
** becomes a private copy first (free it with mvu_table_copy_free). 0, or
** -1 with the message. */
int MVU_Add_Logical_Recovery(struct mvu_handle *handle);
/* Appends the partnum (which 1, type -1) or rowid (which 0, type -2)
** column: length 4, marker -1, number = the new column count. 0, or -1
** "Out of memory". */
int MVU_AddTrackingColumn(mvu_table_t *table, int which);
/* Inserts an INTEGER column of length 4 first (number 1; every other
** column's number grows by one): the table row identifier, or with
** MVU_AddZYRColumn which 1 the "zyrcol2" column and any other which the
** "zyrcol1" column. 0, or -1 "Out of memory". */
int MVU_AddTabRowidColumn(mvu_table_t *table);
int MVU_AddZYRColumn(mvu_table_t *table, int which);

/* The chosen names (static storage, valid until the next
** MVU_Find_Unique_Cols). mvu_zez_zyr_colname: which 1 gives the "zyrcol2"
** name, any other value the "zyrcol1" name. */
const char *mvu_zez_base_colname(void);
const char *mvu_zez_rowid_colname(void);
const char *mvu_zez_partnum_colname(void);
const char *mvu_zez_tabrowid_colname(void);
const char *mvu_zez_zyr_colname(int which);

/* True when table is a private copy made by MVU_Add_Logical_Recovery (not
** in the dictionary); mvu_table_copy_free frees such a copy and its column
** list (its other texts are the dictionary entry's) and ignores anything
** else. */
bool mvu_table_is_copy(const mvu_table_t *table);
void mvu_table_copy_free(mvu_table_t *table);

#endif
