/*
** The stager's transaction array: one entry per server transaction id,
** indexed by the id, that remembers where a transaction began, whether its
** control row is written, how many of its records were staged and whether
** it holds compensation records. Only ids 0..MVU_XID_MAX have entries (the
** work tables keep the id as a SMALLINT); any other id is refused, so that
** an id read from a log never sizes the array.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_MVU_XID_H
#define KESPRIT_MORVIST_LOGRESTORE_MVU_XID_H

#include <cstdint>

/* Entry flags. */
#define XID_F_BEGUN 0x1
#define XID_F_CONTROL 0x2
#define XID_F_CLR 0x10
/* A record of the transaction failed to stage: its end writes "E". */
#define XID_F_FAILED 0x20
/* lc_id of an entry without a control row. */
#define XID_NO_CONTROL (-3)
/* The largest transaction id staged (lc_xid and ls_xid are SMALLINT). */
#define MVU_XID_MAX 32767
/* The array grows in steps of this many entries. */
#define MVU_XID_STEP 100

typedef struct xid_entry {
    int32_t lc_id;        /* XID_NO_CONTROL: no control row yet */
    int32_t count;        /* records staged since the control row was written */
    int16_t flags;        /* XID_F_* */
    int16_t stream;
    uint32_t start_logid;
    uint32_t start_pos;
} xid_entry_t;

/* Opens the entry of xid (growing the array to the next multiple of 100
** above xid first) with the stream and start position: 0; -1 with "Unable
** to allocate memory, error %d" when the array cannot grow, or with
** "Transaction id %u at %04X:%05X:%04X is out of range" for an id above
** MVU_XID_MAX. */
int32_t mvu_xid_begin(uint32_t xid, int32_t stream, uint32_t logid, uint32_t pos);
/* The entry of xid, or null when xid has none. */
xid_entry_t *mvu_xid_entry(uint32_t xid);
/* The records staged for xid; 0 for an id without an entry. */
int32_t mvu_xid_count(uint32_t xid);
/* The count, then adds one; 0 and nothing changed without an entry. */
int32_t mvu_xid_count_next(uint32_t xid);
/* Sets / tests the entry's compensation flag: 0 (set), 1 or 0 (test); -1
** with "Unable to allocate memory, error %d" for an id without an entry. */
int32_t mvu_xid_mark_clr(uint32_t xid);
int32_t mvu_xid_has_clr(uint32_t xid);
/* 1 for an id without an entry, or when the transaction was begun at a
** position before the kept copy of the common rollforward point; else 0. */
int32_t mvu_xid_started_before_crp(uint32_t xid);
/* The lc_id of a finishing transaction when records were staged since its
** control row was written, else -1; the entry's lc_id, count and flags
** become 0. An xid without an entry gets mvu_xid_control_id's answer. */
int32_t mvu_xid_finish(uint32_t xid);
/* Remembers that a record of xid failed to stage (nothing without an
** entry); 1 when xid's entry remembers it, else 0. */
void mvu_xid_mark_failed(uint32_t xid);
int32_t mvu_xid_failed(uint32_t xid);
/* The number of entries the array holds (a multiple of 100, or 0). */
int32_t mvu_xid_size(void);
/* Releases the array (end of the stager, and between tests). */
void mvu_xid_free(void);

#endif
