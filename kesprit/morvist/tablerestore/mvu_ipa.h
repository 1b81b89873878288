/*
** Rows of older table versions (after in-place alters): the version history
** that the server keeps in the version pages and alter-descriptor pages of
** a partition, turned into one operation list per old version, and the
** rebuild of a row of an old version into the table's current layout. The
** pages come from the archive and are not trusted: page chains are followed
** once per page, every descriptor, column entry and row length is checked
** before it is used, and no read or write leaves a page, a default buffer,
** the row or the rebuild buffers.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_IPA_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_IPA_H

#include <cstddef>
#include <cstdint>

#include "kesprit/morvist/archive/arc_partn.h"
#include "sqlclient/types/rt_value.h"

/* Operation kinds. */
#define PTOCOPY 1
#define PTOCOPYVC 2
#define PTODELETE 3
#define PTODELETEVC 4
#define PTOTYPECHG 5
#define PTOBLOB 6
#define PTOCHKSUM 7

/* Where an operation's bytes come from. */
#define OLDROW 1
#define PTA_DEFBUF_B 2 /* default images of descriptor type 2 */
#define PTA_DEFBUF_A 3 /* default images of descriptor type 1 */

/* Column kinds of a column entry (byte 7). */
#define IPA_COL_BLANKCHAR 0
#define IPA_COL_VARCHAR 5
#define IPA_COL_BLOB 6
#define IPA_COL_BLANKCHAR2 7
#define IPA_COL_NVARCHAR 8
#define IPA_COL_LVARCHAR 11

/* Stored sizes of the records of the pages. */
#define IPA_COLENTRY_SIZE 8
#define IPA_VERSDESC_SIZE 24
#define IPA_ALTDESC_HEAD 28
/* Descriptors kept for one history at most: versions are 8-bit numbers. */
#define IPA_MAX_VERSIONS 256

/* Page flags that the chains' pages carry. */
#define IPA_PG_PARTITION 0x2
#define IPA_PG_VERSION 0x20
#define IPA_PG_ALTER 0x40

/* One operation of a version's list. */
typedef struct mvu_ipa_op {
    int32_t pta_op;       /* kind, PTOCOPY .. PTOCHKSUM */
    int32_t pta_source;   /* OLDROW, PTA_DEFBUF_B, PTA_DEFBUF_A */
    int32_t pta_srcoff;   /* offset in a default buffer, old offset of a blob column; -1 not used */
    int32_t pta_dstoff;   /* offset in the new full-width row */
    int32_t pta_oldlen;
    int32_t pta_newlen;
    int32_t pta_coltype;  /* column kind */
    int32_t pta_dropvc;   /* kept for dropped variable-length columns */
    int32_t pta_oldtype;  /* SQL types and length codes of a type change */
    int32_t pta_oldcode;
    int32_t pta_newtype;
    int32_t pta_newcode;
    int32_t pta_mincode;  /* smallest intermediate length code, 0 none */
    int32_t pta_next;     /* index of the next operation, -1 end */
} mvu_ipa_op_t;

/* Step kinds of a compiled plan. Copies have a kind per width class, so
** that a row's pass moves their bytes without testing the width again. */
#define IPA_STEP_ROW 1     /* ps_len bytes of the old row, more than 16 */
#define IPA_STEP_CONST 2   /* ps_len bytes at ps_src (a default buffer), more than 16 */
#define IPA_STEP_VC 3      /* a VARCHAR or NVARCHAR field ps_len wide (ps_arg its kind) */
#define IPA_STEP_SKIPVC 4  /* a dropped VARCHAR or NVARCHAR field passed over */
#define IPA_STEP_EXACT 5   /* ps_op: an exact number ps_arg bytes wide made CHAR */
#define IPA_STEP_TYPECHG 6 /* ps_op: any other type change */
#define IPA_STEP_BLOB 7    /* ps_op: a BYTE or TEXT descriptor */
#define IPA_STEP_CHKSUM 8  /* the row checksum at ps_dst */
#define IPA_STEP_END 9     /* only its skip; the last step of every plan */
#define IPA_STEP_ROW3 10   /* 0 to 3 bytes of the old row */
#define IPA_STEP_ROW8 11   /* 4 to 8 bytes: two 4-byte moves */
#define IPA_STEP_ROW16 12  /* 8 to 16 bytes: two 8-byte moves */
#define IPA_STEP_CONST3 13 /* as the ROW kinds, from ps_src */
#define IPA_STEP_CONST8 14
#define IPA_STEP_CONST16 15
#define IPA_STEP_LVC 16     /* an LVARCHAR field (two length bytes) */
#define IPA_STEP_SKIPLVC 17 /* a dropped LVARCHAR field passed over */
#define IPA_STEP_INT 18     /* ps_op: an INTEGER or SERIAL made CHAR */

/* One step of a compiled plan. A row's pass keeps an anchor in the old
** row, moved on only by the steps whose old-row bytes vary in number (the
** variable-length fields, the type changes): every other step reads at a
** fixed offset from it. Each step first passes ps_skip bytes of the old
** row (dropped fixed-length columns); its bytes start ps_rel bytes past the
** anchor, and a row with fewer than ps_need bytes from the anchor is short
** for the step (its skip and the old-row bytes it always reads: one test
** for both). */
typedef struct mvu_ipa_step {
    int32_t ps_kind;
    int32_t ps_rel;
    int32_t ps_need;
    int32_t ps_dst;            /* offset in the new full-width row */
    int32_t ps_len;            /* bytes written there */
    int32_t ps_arg;
    const uint8_t *ps_src;     /* the IPA_STEP_CONST kinds */
    const struct mvu_ipa_op *ps_op;
    int32_t ps_skip;
} mvu_ipa_step_t;

/* A version's operation list compiled once, its last step an
** IPA_STEP_END: null steps when the list is rebuilt by walking it (a list
** the compiler refuses: the walk then reports what is wrong with it, row by
** row). */
typedef struct mvu_ipa_plan {
    mvu_ipa_step_t *pp_steps;
    int32_t pp_nsteps;
} mvu_ipa_plan_t;

/* One variable-length column of the newest layout, for the packing. */
typedef struct mvu_ipa_packcol {
    int32_t pk_off;
    int32_t pk_width;
    int32_t pk_kind;
} mvu_ipa_packcol_t;

/* One version of a history (indexed by (version - oldest) mod 256). */
typedef struct mvu_ipa_vers {
    int32_t pv_first;   /* first operation index, -1 no list */
    int16_t pv_spare;
    int32_t pv_rowsize; /* row size of the version, full-width form */
} mvu_ipa_vers_t;

#define IPA_ELEM_COMPLETE 0x1

/* One table history, shared by the fragments of the table. */
typedef struct mvu_ipa_elem {
    int32_t ie_flags;
    arc_table_name_t ie_names;
    int32_t ie_nvers;
    int32_t ie_maxrow;       /* largest row size any version needs */
    int32_t ie_newrow;       /* newest row size */
    uint8_t pts_oldvers;     /* oldest version */
    uint8_t pts_newvers;     /* one past the newest (8-bit) */
    mvu_ipa_vers_t *ie_vers;
    uint8_t *ie_bufA;        /* default images */
    int32_t ie_lenA;
    uint8_t *ie_bufB;
    int32_t ie_lenB;
    uint8_t *ie_desc;        /* the version descriptors, 24 bytes each */
    int32_t ie_ndesc;
    mvu_ipa_op_t *ie_ops;
    mvu_ipa_plan_t *ie_plans; /* per version, as ie_vers; made once the lists are complete */
    int32_t ie_opalloc;
    int32_t ie_opfill;
    uint8_t *ie_warned;      /* a bit per new-row offset: type-change warning written */
    struct mvu_ipa_elem *ie_next;
} mvu_ipa_elem_t;

/* Bytes the packed-row buffer holds past the newest row size: a plan that
** writes the packed row at once moves a short VARCHAR as 16 bytes, some of
** them past the field (overwritten by the next fields, or past the row). */
#define IPA_PACK_SLACK 16

/* Handle flags. */
#define IPA_H_ALLOC 0x1
#define IPA_H_READY 0x2
#define IPA_H_PACKBUF 0x10
#define IPA_H_ROWBUF 0x20
#define IPA_H_WALK 0x40 /* rebuild by walking the lists, not by the plans */

/* The rebuild state of one table handle. */
typedef struct mvu_ipa_handle {
    int32_t ih_num;
    int32_t ih_flags;
    uint32_t ih_partnum;
    uint8_t *ih_page;        /* the partition page, ARC_PT_BUF bytes */
    uint8_t *ih_rowbuf;      /* rebuild buffer: the element's largest row size */
    int32_t ih_rowlen;
    uint8_t *ih_packbuf;     /* packed row: the newest row size (and IPA_PACK_SLACK bytes more) */
    int32_t ih_packlen;
    uint8_t *ih_scratch;     /* a type change's encoded value */
    int32_t ih_scratchlen;
    uint8_t *ih_nullform;    /* the NULL form a type change last started from */
    int32_t ih_nulltype;     /* its type and code, */
    int32_t ih_nullcode;
    int32_t ih_nulllen;      /* and bytes (-1: none kept) */
    uint8_t *ih_cols;        /* slot 3 of the partition page (whole entries) */
    int32_t ih_ncols;        /* entries the packing walks */
    mvu_ipa_packcol_t *ih_pack; /* their variable-length ones, checked: null when */
    int32_t ih_npack;        /* mvu_ipa_compress_row packs instead */
    uint8_t *ih_direct;      /* per version: its plan writes the packed row at once */
    const struct mvu_ipa_step **ih_fast; /* per version: those plans' steps, else null */
    int32_t ih_nfast;        /* versions there (0: none) */
    int32_t ih_oldvers;      /* the element's oldest version */
    const struct mvu_ipa_step *ih_nullstep; /* the exact-number step whose NULL */
    uint8_t ih_nullout[64];  /* came out as these bytes (its new width) */
    int32_t ih_newrow;       /* newest row size (slot 1) */
    uint32_t ih_generation;  /* of ipa_list when the handle became ready */
    mvu_ipa_elem_t *ih_elem;
} mvu_ipa_handle_t;

/* ---- the row path ---- */

/* Rebuilds row (length bytes, of version) of partnum into the current
** version: 0 with *out (valid until the next call on slot) and *outlen, or
** -1 (reported). */
int MVU_RowAlter(struct mvu_ipa_handle **slot, const uint8_t *row, int32_t length, uint32_t partnum, uint32_t rowid,
                 int32_t version, uint8_t **out, int32_t *outlen);
/* Frees the handle of slot and the whole history list: 0. */
int MVU_IPAClose(struct mvu_ipa_handle **slot);
/* Frees every history of the list: 0. */
int MVU_IPAfreelist(void);

/* ---- beneath them ---- */

/* The engine-wide list of histories, newest first, and its count. */
extern mvu_ipa_elem_t *ipa_list;
extern int32_t ipa_list_count;
/* Bumped by MVU_IPAfreelist: a handle set up under an older generation
** holds a freed element and is set up again. */
extern uint32_t ipa_generation;

/* True when h is ready for partnum under the current list (used as it
** is). Inline: every row asks. */
inline bool mvu_ipa_ready(const mvu_ipa_handle_t *h, uint32_t partnum)
{
    return h != nullptr && (h->ih_flags & IPA_H_READY) && h->ih_partnum == partnum &&
           h->ih_generation == ipa_generation;
}

/* Makes *slot ready for partnum (reused when it already is): 0, or -1 with
** the handle freed and *slot cleared. */
int mvu_ipa_setup(mvu_ipa_handle_t **slot, uint32_t partnum);
/* A new handle with the partition page of partnum read and checked: 0 / -1. */
int mvu_ipa_halloc(mvu_ipa_handle_t **slot, uint32_t partnum);
/* Frees a handle (never its element): 0. */
int mvu_ipa_hfree(mvu_ipa_handle_t **slot);
/* Frees one history and what it holds: 0. */
int mvu_ipa_lfree(mvu_ipa_elem_t *elem);
/* Unlinks elem from ipa_list (not freeing it): 0, or -1 when it is not there. */
int mvu_ipa_delete_element(mvu_ipa_elem_t *elem);
/* Reads the version-page chain of the handle's partition: the descriptors
** (malloc'd, *ndesc of them, 24 bytes each; null and 0 for none). 0 / -1. */
int mvu_ipa_loadvers(mvu_ipa_handle_t *h, uint8_t **desc, int32_t *ndesc);
/* Rebuilds one row with the ready handle h: 0 with *out and *outlen, -1. */
int mvu_ipa_rowalter(mvu_ipa_handle_t *h, const uint8_t *row, int32_t length, uint32_t rowid, int32_t version,
                     uint8_t **out, int32_t *outlen);
/* Compiles every version's operation list of the complete element e (its
** lists, default buffers and row sizes no longer change) into e->ie_plans.
** A list that a row could fail on for a reason other than the row's own
** bytes gets no plan. 0, or -1 when memory is short (no plans). */
int mvu_ipa_plan_build(mvu_ipa_elem_t *e);
/* Frees the plans of e. */
void mvu_ipa_plan_free(mvu_ipa_elem_t *e);
/* Compiles the handle's column entries into h->ih_pack when they pass the
** packing's checks for every row, and marks in h->ih_direct the versions
** whose plans write the packed row at once: 0, or -1 (none made, not
** reported). */
int mvu_ipa_pack_build(mvu_ipa_handle_t *h);
/* Packs the full-width row (rowlen bytes) into out (outsize bytes) by the
** handle's column entries: the packed length, or -1. */
int32_t mvu_ipa_compress_row(mvu_ipa_handle_t *h, const uint8_t *row, int32_t rowlen, uint8_t *out,
                             int32_t outsize);
/* The row checksum of len bytes (seed 0 starts a new one); never 0 or
** 0x80000000. */
uint32_t ipa_crc32(const uint8_t *data, int32_t len, uint32_t seed);
/* Debug dumps of a type change: the value read and the stored result. 0 or
** -1 for a type they do not know. */
int PrintRdataval(const rt_value_t *value);
int PrintValue(const uint8_t *stored, int32_t len, int32_t type, int32_t code);

/* ---- operation lists ---- */

/* Builds the list of the version whose descriptor is desc (nlater
** descriptors from it to the newest, consecutive in memory) into the
** handle's element, setting ve->pv_first: 0 / -1 (the element's operation
** array and default buffers then freed). */
int mvu_ptalt_bld_oplist(mvu_ipa_handle_t *h, const uint8_t *desc, mvu_ipa_vers_t *ve, int32_t prevfirst,
                         int32_t nlater);
/* Links the operation at index idx (already filled in) into ve's chain;
** *ops may move. 0 / -1. */
int mvu_ptalt_ins_op(mvu_ipa_handle_t *h, mvu_ipa_op_t **ops, int32_t *filled, int32_t *alloc, mvu_ipa_vers_t *ve,
                     int32_t idx);
/* Checks that the chain from first covers the newest row without gaps. */
int mvu_verify_oplist(mvu_ipa_handle_t *h, int32_t first, const mvu_ipa_op_t *ops, int32_t steps);

/* Page address of a page number read from a page of partnum's space. */
inline uint32_t mvu_ipa_pageaddr(uint32_t partnum, uint32_t pagenum) { return (partnum & 0xFFF00000u) + pagenum; }
/* Full width of a column entry and its fields. */
inline int32_t mvu_ipa_col_off(const uint8_t *e) { return (int16_t)(e[0] | (e[1] << 8)); }
inline int32_t mvu_ipa_col_kind(const uint8_t *e) { return e[7]; }
/* Full width of the column (-1 for a negative LVARCHAR size). Inline: the
** rebuild of every row reads it. */
inline int32_t mvu_ipa_col_width(const uint8_t *e)
{
    int32_t kind = mvu_ipa_col_kind(e);
    if (kind == IPA_COL_VARCHAR || kind == IPA_COL_NVARCHAR) return e[4] + 1;
    int32_t size = (int16_t)pg_ld16(e, 4);
    if (kind == IPA_COL_LVARCHAR) return size < 0 ? -1 : size + 2;
    return size;
}
/* Packed length of the variable-length column of kind at p (avail bytes
** there): -1 when its length bytes are not all there. */
inline int32_t mvu_ipa_vc_len(int32_t kind, const uint8_t *p, int32_t avail)
{
    if (kind == IPA_COL_LVARCHAR) return avail < 2 ? -1 : ((p[0] << 8) | p[1]) + 2;
    return avail < 1 ? -1 : p[0] + 1;
}

#endif
