/*
** The collection core: a collection (SET, MULTISET, LIST) or row value on
** the client is a descriptor (coll_desc_t) over a type description
** (coll_typeinfo_t), a data image as the server sends it, a change log of
** the edits made since the image was built and the position records that
** walk the logical value. This header declares the records, the layout
** rules, the value image codec, nested elements, the change log, the
** positions, the type text and the debug dumps.
**
** The descriptor lies in a value record's 120-byte storage, its flags word
** at RT_COLL_FLAGS_OFFSET, where the value types read the NULL bit.
** Everything that comes from the wire is checked whole before it is kept;
** descriptors and type descriptions built by the program are trusted only
** as far as their entry counts reach. The functions return their own codes
** and write nothing into the sqlca.
*/
#ifndef SQLCLIENT_COMPLEX_RT_COLL_H
#define SQLCLIENT_COMPLEX_RT_COLL_H

#include <cstddef>
#include <cstdint>

#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value.h"

struct sqli_stream_t;

#define COLL_MAGIC 0xdbdbdbdbu
#define COLL_NAME_MAX 128

/* cl_flags */
#define COLL_ISNULL 0x4u
#define COLL_NESTED_NODATA 0x10u   /* loaded from a form-2 element without data */
#define COLL_NESTED_ASIS 0x20u     /* loaded from a form word with 0x10: written back as 0x18 */
#define COLL_NEXT_ONLY 0x40u       /* absolute positioning limited to the next element */
#define COLL_HASH_CURRENT 0x100u
#define COLL_OWN_TYPEINFO 0x1000000u
#define COLL_OWN_DATA 0x2000000u
#define COLL_DATA_SHIFTED 0x4000000u /* cl_data starts 4 bytes into its allocation */
#define COLL_WIRE_NULL 0x80000000u   /* a received flags word's NULL mark */

/* Entry flags */
#define COLL_TI_NESTED 0x8000      /* elements of this type are nested elements */
#define COLL_TI_NOHASH 0x2         /* compared without hashing */

/* Codes of the collection core. */
#define COLL_E_NOMEM (-837)
#define COLL_E_MISMATCH (-9602)
#define COLL_E_COPYFORM (-9875)
#define COLL_E_NOSUBTREE (-9969)
#define COLL_E_NOTROW (-9972)
#define COLL_E_BUILDNULL (-9976)
#define COLL_E_ATTACHED (-9984)
#define COLL_E_IMAGE (-9986)
#define COLL_E_TWICE (-9987)
#define COLL_E_BARE_STATUS (-1815)
#define COLL_E_NOTYPE (-1285)
#define COLL_E_NOTHREAD (-406)
#define COLL_E_DUPLICATE (-9874)
#define COLL_E_NEXTONLY (-9944)
#define COLL_E_ELEMSIZE (-9973)
#define COLL_E_ROWDELETE (-9974)
#define COLL_E_NOTNULL_INS (-9978)
#define COLL_E_NOTNULL_UPD (-9979)
#define COLL_E_NOTLIST (-9980)
#define COLL_E_DELETE_HERE (-9981)
#define COLL_E_UPDATE_HERE (-9982)
#define COLL_E_DELETED (-9983)
#define COLL_E_ROWCOUNT (-9989)

/* The insert position that means "at the first attached record". */
#define COLL_INSERT_AT_FIRST (-5999)

/* The longest L a nested element can describe. */
#define COLL_ELEM_MAX_L 32767
/* The in-memory forms of a nested element. */
#define COLL_FORM_INLINE 1
#define COLL_FORM_INLINE2 2
#define COLL_FORM_DESC 4
#define COLL_FORM_POINTER 8
#define COLL_FORM_ASIS 0x10

/* cursor_seek origins */
#define CSEEK_SET 0
#define CSEEK_CUR 1
#define CSEEK_END 2

/* ch_modtype */
#define COLL_LOG_INSERT 0
#define COLL_LOG_UPDATE 1
#define COLL_LOG_DELETE 2
/* ch_flag */
#define CHANGELOG_WITH_DATA 0x1u

/* The ways of coll_log_link. */
#define COLL_LINK_AFTER 0
#define COLL_LINK_BEFORE 1
#define COLL_LINK_REPLACE 2
#define COLL_LINK_UNLINK 3

/* Position record flags */
#define COLL_CUR_DELETED 4
#define COLL_CUR_DELETE_OK 2

/* Collection debug-flags word bits. */
#define COLL_DEBUG_DESC 0x1
#define COLL_DEBUG_TYPEINFO 0x2
#define COLL_DEBUG_SEEK 0x4
#define COLL_DEBUG_LOG 0x8

typedef struct coll_typeinfo_entry_t {
    int16_t seqno;
    int16_t level_no;
    int16_t parent_no;
    int16_t fieldnmlen;
    char fieldname[COLL_NAME_MAX];
    int16_t field_no;
    int16_t type;
    int16_t length;
    uint32_t xid;
    int16_t flags;
    int16_t xtype_nm_len;
    char xtype_name[COLL_NAME_MAX];
    int16_t xtype_owner_len;
    char xtype_owner_name[COLL_NAME_MAX];
    int16_t align;
    uint32_t srctype;
} coll_typeinfo_entry_t;

/* A header and ti_count entries in one allocation (coll_typeinfo_size). */
typedef struct coll_typeinfo_t {
    uint8_t reserved[168];
    uint32_t ti_id;
    int16_t ti_nmlen;
    char ti_name[COLL_NAME_MAX];
    int16_t ti_count;
    coll_typeinfo_entry_t ti_entries[];
} coll_typeinfo_t;

static_assert(offsetof(coll_typeinfo_t, ti_count) == 302, "coll_typeinfo_t header");
static_assert(offsetof(coll_typeinfo_t, ti_entries) == 304, "coll_typeinfo_t entries");

struct coll_cursor_t;
struct coll_changelog_t;

typedef struct coll_desc_t {
    uint32_t magic;
    int32_t cl_handle;
    struct coll_cursor_t *cl_curs;
    int32_t cl_len;
    int32_t cl_cardinality;
    int16_t cl_isfixed;
    int32_t cl_elsize;
    uint32_t cl_flags;
    struct coll_changelog_t *cl_lastlog;
    struct coll_changelog_t *cl_log;
    uint8_t *cl_data;
    uint32_t cl_hashvalue;
    int32_t cl_datalen;
    int16_t cl_typed;
    uint32_t cl_typelen;
    coll_typeinfo_t *cl_svr_typeinfo;
    coll_typeinfo_t *cl_typeinfo;
} coll_desc_t;

static_assert(offsetof(coll_desc_t, cl_flags) == RT_COLL_FLAGS_OFFSET, "cl_flags where the value types read it");
static_assert(sizeof(coll_desc_t) <= sizeof(((rt_value_t *)nullptr)->v.bytes), "a descriptor fits a value record");
static_assert(sizeof(coll_desc_t) == RT_COLL_DESC_SIZE, "the value types copy a descriptor whole, and no more");

typedef struct coll_changelog_t {
    int32_t ch_rownum;
    int32_t ch_modtype;
    uint8_t *ch_newrow;
    int32_t ch_newrowlen;
    uint32_t ch_flag;
    struct coll_changelog_t *ch_next;
    struct coll_changelog_t *ch_prev; /* the entry before, null at the head; kept by coll_log_link */
} coll_changelog_t;

typedef struct coll_cursor_t {
    int32_t cur_pos;              /* element number; 0 not positioned */
    uint8_t *cur_loc;             /* image element (fixed: its first byte; variable: its table word) */
    coll_desc_t *cur_coll;
    coll_changelog_t *cur_log;    /* last log entry at or before the position */
    int16_t cur_flags;            /* COLL_CUR_* */
    struct coll_cursor_t *cur_next;
    int32_t cur_runoff;           /* image elements past cur_log; 0: on the entry */
} coll_cursor_t;

extern "C" {

/* ---- descriptor and type information ---- */

/* Bytes of a type description of count entries. */
size_t coll_typeinfo_size(int32_t count);
/* A zeroed type description with room for count entries (ti_count not set);
** null when memory runs out. Freed with free(). */
coll_typeinfo_t *coll_typeinfo_alloc(int32_t count);

/* Initialises desc over ti (zeroing it first): the typed flag's low 16 bits
** choose cl_typeinfo (nonzero) or cl_svr_typeinfo; with data, cl_data,
** cl_datalen and cl_len are set and the elements counted. The layout comes
** from the entries. -1 without desc or ti; else 0 or the count's error. */
int32_t coll_desc_init(coll_desc_t *desc, coll_typeinfo_t *ti, int32_t typed, uint8_t *data, int32_t len);
/* Adds one entry to the element size; row is the row rule. */
void coll_elsize_add(coll_desc_t *desc, const coll_typeinfo_entry_t *e, int32_t row);
/* Frees what desc owns (image, type descriptions, log) and zeroes it;
** COLL_E_ATTACHED, nothing changed, while position records are attached. */
int32_t coll_desc_reset(coll_desc_t *desc);
/* cl_cardinality from the image: 0 or COLL_E_IMAGE (a variable-size image
** without its -1 word). */
int32_t coll_count_elements(coll_desc_t *desc);
/* An n-byte image buffer on an 8-byte boundary (4 bytes into the allocation
** when needed: COLL_DATA_SHIFTED set or cleared in desc). The buffer, or
** null when memory runs out. */
uint8_t *coll_data_alloc(coll_desc_t *desc, int32_t n);
/* Frees an image buffer that coll_data_alloc gave with these flags. */
void coll_data_free(uint8_t *data, uint32_t flags);
/* The type description in force (cl_typeinfo when typed, else
** cl_svr_typeinfo); the one shown (cl_typeinfo when set). */
coll_typeinfo_t *coll_typeinfo_of(const coll_desc_t *desc);
coll_typeinfo_t *coll_typeinfo_shown(const coll_desc_t *desc);
/* Entry of the n-th direct field of a ROW (n 0: the element entry). 0, the
** entry or null in *out; COLL_E_NOTROW for n > 0 on a value not a ROW. */
int32_t coll_typeinfo_field(const coll_desc_t *desc, int32_t n, coll_typeinfo_entry_t **out);
/* Masked type (& 0x78ff), not-null bit, byte size and declared length of
** field n; any out may be null. 0; -1 (type -1, not-null 0, size 0) for a
** missing field; COLL_E_NOTROW. */
int32_t coll_field_info(const coll_desc_t *desc, int32_t n, int32_t *type, int32_t *notnull, int32_t *size,
                        int32_t *length);
int32_t coll_field_type(const coll_desc_t *desc, int32_t n);
int32_t coll_elem_type(const coll_desc_t *desc);
int32_t coll_field_xid(const coll_desc_t *desc, int32_t n, uint32_t *xid);
int32_t coll_field_align(const coll_desc_t *desc, int32_t n, int32_t *flags);
int32_t coll_max_field_size(const coll_desc_t *desc);
/* Entry 0's xid (and the entry count) and its extended type name, of
** cl_svr_typeinfo: -1 and null without one. The name is not terminated
** when it fills its 128 bytes. */
int32_t coll_type_xid(const coll_desc_t *desc, int32_t *count);
const char *coll_type_xname(const coll_desc_t *desc);
/* The type description of nested field or element n into *io (the one it
** held is freed first): 0, COLL_E_NOSUBTREE or COLL_E_NOMEM. */
int32_t coll_typeinfo_extract(const coll_desc_t *desc, coll_typeinfo_t **io, int32_t n);
/* The same from a type description into *out (null before): a ROW's field
** n, or a collection's element (n not read), its levels rebased on it. */
int32_t coll_typeinfo_extract_ti(const coll_typeinfo_t *ti, int32_t n, coll_typeinfo_t **out);
/* 0 when both exist with the same nonzero count and type codes; else
** COLL_E_MISMATCH. */
int32_t coll_typeinfo_match(const coll_typeinfo_t *a, const coll_typeinfo_t *b);
/* Brings source's image up to date and copies its value into target, which
** gets its own image (its previous own image is freed); target's handle,
** positions, typed flag and type descriptions stay. 0, COLL_E_NOMEM or the
** rebuild's error. */
int32_t coll_desc_copy(coll_desc_t *target, coll_desc_t *source);

/* ---- value images and nested elements ---- */

/* Bytes of a value image of desc with long or short identifiers, length
** word included; -1 without a type description for a non-NULL value. */
int32_t coll_image_size(const coll_desc_t *desc, int32_t long_ids);
/* Writes the value image of desc, length word first, into the room bytes
** at out: 0; COLL_E_IMAGE when it does not fit (nothing written) or a
** non-NULL value has no type description. A value with a log is rebuilt
** by the caller first. */
int32_t rt_row_header_build(coll_desc_t *desc, uint8_t *out, int32_t room, int32_t long_ids);
/* The value image of a collection or row value as it goes to the server,
** as an input value and in an insert cursor's row alike: edits made through
** its change log are merged into its data first (a value marked NULL has
** none: it goes in the fixed NULL shape), then the image is measured and,
** with out, written into the room bytes there. *size gets the image's
** bytes, length word included. 0; the merge's error; COLL_E_IMAGE when
** the value has no type description or the image does not fit room
** (nothing written). */
int32_t coll_value_image(coll_desc_t *desc, int32_t long_ids, uint8_t *out, int64_t room, int32_t *size);
/* Writes the value image of desc on the stream, field by field, with a pad
** byte after an odd length. 0, -1 when a put failed, COLL_E_IMAGE without a
** type description for a non-NULL value. */
int32_t sqli_put_typeinfo_value(coll_desc_t *desc, struct sqli_stream_t *s);
/* Decodes the image at image (held bytes present) into a new type
** description and desc. with_length: a length word comes first; form 2:
** the bare form against ti. 0; -406; COLL_E_BARE_STATUS; COLL_E_IMAGE for
** anything malformed or cut short (desc then as it was). */
int32_t coll_typeinfo_decode(const uint8_t *image, int32_t held, coll_desc_t *desc, int32_t with_length,
                             int32_t long_ids, int32_t form, coll_typeinfo_t *ti);
/* Gives desc a received image of len bytes under ti, which desc owns from
** then on (as cl_svr_typeinfo), keeping a declared description. 0; -406;
** COLL_E_ATTACHED; COLL_E_IMAGE for an image that does not match ti. On
** failure desc is unchanged and ti is the caller's still. */
int32_t coll_desc_load(int32_t len, const uint8_t *data, coll_desc_t *desc, uint32_t flags, coll_typeinfo_t *ti,
                       int32_t handle);
/* 0 when the data image of len bytes is well formed for ti, nested images
** included; else COLL_E_IMAGE (or COLL_E_NOMEM). */
int32_t coll_image_check(const coll_typeinfo_t *ti, const uint8_t *data, int32_t len);

/* P of a nested element at address at: 3..10, byte P on an 8-byte boundary. */
int32_t coll_elem_pad(const void *at);
/* Bytes a nested element with payload bytes takes at address at. */
int32_t coll_elem_room(const void *at, int32_t payload);
/* Copies the nested element at src into target in form form (the target
** has the room coll_elem_room gives for its payload: the source's data, a
** pointer, or a descriptor). L + 2, 3 for NULL, or COLL_E_COPYFORM. */
int32_t collcopy(const uint8_t *src, uint8_t *target, coll_typeinfo_t *ti, int32_t typed, int32_t form);
void coll_set_null_element(uint8_t *target);
/* Writes desc as a form-8 element at target (24 bytes at most): 0, -1. */
int32_t coll_put_into_element(coll_desc_t *desc, uint8_t *target);
/* desc takes the value of the nested element elem: 0, COLL_E_NOMEM,
** COLL_E_IMAGE or a hash error. */
int32_t qrv_coll_put_col(coll_desc_t *desc, const uint8_t *elem);
/* 0 when the element is NULL, else -1. */
int32_t coll_elem_is_null(const uint8_t *elem, int32_t len, int32_t type);

/* ---- change log and positions ---- */

int32_t coll_cursor_attach(coll_desc_t *desc, coll_cursor_t *cur);
int32_t coll_cursor_detach(coll_desc_t *desc, coll_cursor_t *cur);
int32_t get_max_run(const coll_changelog_t *from, const coll_changelog_t *to, int32_t cardinality);
int32_t get_cldata_loc(const coll_desc_t *desc, uint8_t *loc, int32_t k, uint8_t **out);
int32_t cursor_seek(coll_cursor_t *cur, int32_t n, int32_t origin);
/* The element at cur's position: *data null gets a pointer into the image
** or the log; else the element is copied into *data (its length bytes, or
** a 24-byte form-8 element for a nested one). 0, 100, COLL_E_IMAGE or a
** lookup error. */
int32_t coll_cursor_read(coll_cursor_t *cur, uint8_t **data, int32_t *len);
/* A new entry for element rownum holding a copy of elem (a nested element
** as form 1; len bytes of a scalar), not linked; null with *err when the
** element cannot be copied or memory runs out. Freed with
** coll_log_entry_free (an entry made for element cl_cardinality + 1 may lie
** in a block shared with the log's other entries). */
coll_changelog_t *coll_log_new(coll_desc_t *desc, int32_t rownum, int32_t modtype, const uint8_t *elem,
                               int32_t len, int32_t *err);
/* Frees one entry of coll_log_new, linked nowhere; null is ignored. */
void coll_log_entry_free(coll_changelog_t *e);
/* Links entry into desc's log (COLL_LINK_AFTER given, or by its number when
** given is null; BEFORE given, or at the head), puts entry in given's place
** (REPLACE) or unlinks given, else entry (UNLINK). A given entry must be in
** desc's log; the back links and cl_lastlog follow without a walk. Returns
** entry. */
coll_changelog_t *coll_log_link(coll_desc_t *desc, coll_changelog_t *entry, int32_t way, coll_changelog_t *given);
/* Frees every entry of desc's log and leaves it empty. */
void coll_changelog_free(coll_desc_t *desc);

/* ---- hashing and comparison ---- */

/* The comparison the element searches and comparisons call: value_compare's
** arguments with a caller's context in place of the thread state. It fills
** result with a SMALLINT truth value (NULL when either side is NULL). */
typedef int32_t (*coll_compare_fn)(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result,
                                   void *context);

/* One element of a SET or MULTISET comparison. */
typedef struct coll_sort_item_t {
    int32_t hash;
    const uint8_t *data;
    uint32_t len;
} coll_sort_item_t;

/* The standard comparison: value_compare with the calling thread's state
** (context, when given, is that state, looked up once by the caller);
** -406 without thread state. */
int32_t coll_value_compare(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result, void *context);
/* Text hash of a character element: stops at the length or a zero byte;
** the result is below 211. */
uint32_t coll_hash_text(const uint8_t *bytes, int32_t len);
/* XORs bytes into *hash in 4-byte big-endian groups, a short last group
** padded with zero bytes. */
void coll_hash_words(const uint8_t *bytes, int32_t len, uint32_t *hash);
/* cl_hashvalue unless it is current (0x100): 0 for a NULL or empty value;
** else 0, COLL_E_NOSUBTREE or an error of the walk (hash as it was). */
int32_t coll_compute_hash(coll_desc_t *desc);
/* 0 when left and right are equal, -1 when not (and when either is NULL,
** which sets *isnull to 1), or an error: -406, COLL_E_NOMEM,
** COLL_E_MISMATCH, COLL_E_NOSUBTREE, errors of the walks and loads. The
** values' hashes are computed; nothing else changes. */
int32_t coll_compare(coll_desc_t *left, coll_desc_t *right, coll_compare_fn fn, int32_t *isnull);
/* coll_compare with coll_value_compare. */
int32_t coll_equal(coll_desc_t *left, coll_desc_t *right);
/* Compares two scalar element images of the given type (the descriptors
** give the declared length of the DECIMAL family): 0 equal, -1 not equal
** (always for types 40, 41, 43 and 45; and a NULL side), or fn's error. */
int32_t coll_elem_compare(int32_t type, coll_desc_t *ldesc, const uint8_t *left, int32_t llen, coll_desc_t *rdesc,
                          const uint8_t *right, int32_t rlen, coll_compare_fn fn, void *context);
/* Loads the nested element elem (field n of a ROW, else the element) into
** scratch, initialised over the extracted type description put in *ti (the
** one it held is freed first). The caller resets scratch and frees *ti.
** 0 or an error of the extraction or the load. */
int32_t coll_elem_to_desc(coll_desc_t *desc, int32_t n, const uint8_t *elem, coll_desc_t *scratch,
                          coll_typeinfo_t **ti);
/* -9874 when an element other than the one at position skip equals value,
** 0 when none does, -1 for a NULL collection, or an error. */
int32_t coll_find_equal(coll_desc_t *desc, rt_value_t *value, int32_t skip, coll_compare_fn fn, void *context);
/* 0 when an element other than the one at skip equals the collection held
** by value, -1 when none does, or an error. */
int32_t coll_find_equal_nested(int32_t type, coll_desc_t *desc, rt_value_t *value, int32_t skip);
/* -9874 when the element image would duplicate an element other than the
** one at skip; else 0, -1 for a NULL collection, or an error. */
int32_t coll_find_duplicate(coll_desc_t *desc, const uint8_t *elem, int32_t len, int32_t skip, coll_compare_fn fn,
                            void *context);
/* Sorts items[first..last] by ascending signed hash, O(n log n) with a
** bounded stack. */
void coll_hash_sort(coll_sort_item_t **items, int32_t first, int32_t last);

/* ---- element operations ---- */

/* Inserts one element: n 0 appends, n > 0 inserts at element n (LIST only),
** COLL_INSERT_AT_FIRST inserts at the first attached record's element (1
** when it is not positioned). 0 (also for a SET element already there) or
** an error. */
int32_t qrv_coll_insert(coll_desc_t *desc, const uint8_t *elem, int32_t len, int32_t n);
/* Steps cur to the next element and gives it: *data null gets a pointer
** into the image or the log, else a copy. 0, 100 at the end, or an error. */
int32_t qrv_coll_next(coll_desc_t *desc, coll_cursor_t *cur, uint8_t **data, int32_t *len);
/* Replaces the element at cur's position (a SET element equal to another
** deletes it instead). */
int32_t coll_update(coll_desc_t *desc, coll_cursor_t *cur, const uint8_t *elem, int32_t len);
/* Replaces element n through a record of its own; no element checks. */
int32_t coll_update_at(coll_desc_t *desc, int32_t n, const uint8_t *elem, int32_t len);
/* flag bit 1: empties the value (cur may be null); else deletes the element
** at cur's position. */
int32_t coll_delete(coll_desc_t *desc, coll_cursor_t *cur, int32_t flag);
/* Moves cur to element n; its position is n whatever the result. */
int32_t coll_seek(coll_desc_t *desc, coll_cursor_t *cur, int32_t n);

/* ---- edits through the change log and the rebuild ---- */

int32_t coll_log_insert(coll_cursor_t *cur, const uint8_t *elem, int32_t len, int32_t append);
int32_t coll_log_update(coll_cursor_t *cur, const uint8_t *elem, int32_t len);
int32_t coll_log_delete(coll_cursor_t *cur);
/* Merges the log into a new owned image and computes the hash: 0,
** COLL_E_NOMEM, COLL_E_NOSUBTREE, COLL_E_BUILDNULL, COLL_E_ROWCOUNT, an
** error of the walk or of collcopy. */
int32_t coll_build_image(coll_desc_t *desc);

/* ---- type text and dumps ---- */

int32_t coll_typeinfo_text_ex(const coll_typeinfo_t *ti, int32_t show_lvarchar, char **out, int32_t suppress);
int32_t coll_typeinfo_text(const coll_typeinfo_t *ti, int32_t flag, char **out);
int32_t coll_set_debug_flags(int32_t word);
int32_t coll_debug_flags(void);
void coll_dump(const coll_desc_t *desc, const char *label);
void coll_dump_desc(const coll_desc_t *desc);
void coll_typeinfo_dump(const coll_typeinfo_t *ti);
void coll_changelog_dump(const coll_changelog_t *first, int32_t only_one);
void coll_hex_dump(int32_t len, const void *bytes);

/* ---- release of a variable ---- */

/* Releases a collection or row variable: what it owns, then its block;
** *desc becomes null. 0 (also for a null *desc) or the error of the
** release, the block then kept. */
int32_t rt_coll_free(coll_desc_t **desc, struct rt_sql_state_t *state);
}

#endif
