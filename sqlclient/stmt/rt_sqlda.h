/*
** Descriptor areas: the records through which a program and the runtime
** exchange lists of values (`sqlda` and its `sqlvar` entries), the short
** forms of the older interface with 16-bit lengths and their conversions
** around a call, the rule by which entry arrays that the runtime allocated
** are freed, and the process-wide registry of statement images (copies of a
** statement object that a program keeps in its own storage).
**
** Ownership of a converted array is written in its first entry's
** `sqlvflags`: RT_SQLVAR_RUNTIME_OWNED says the runtime allocated it,
** RT_SQLVAR_KEPT that a statement keeps it as its input or output list (the
** statement frees it when it lets go of it, not the end of the call).
*/
#ifndef TREVASK_SQLCLIENT_STMT_RT_SQLDA_H
#define TREVASK_SQLCLIENT_STMT_RT_SQLDA_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_stmt.h"

struct rt_value_t;

/* One value of a descriptor area, current form. */
typedef struct sqlvar {
    int16_t sqltype;        /* type code in the low byte, flags above; -1 not set */
    int32_t sqllen;
    char *sqlvalue;
    int16_t *sqlnull;       /* negative: NULL */
    char *sqlname;
    char *sqlfmt;           /* carried along, never read */
    int16_t sqlindtype;
    int16_t sqlindlen;
    char *sqlindvalue;
    int32_t sqlextid;
    char *sqlextname;
    int16_t sqlextnamelen;
    int16_t sqlextownerlen;
    int16_t sqlsrctype;
    char *sqlextowner;
    int32_t sqlsrcid;
    void *sqlspare1;
    int32_t sqlvflags;
    void *sqlspare2;
} sqlvar;

/* The host variable an entry describes, as the value conversions take it. */
inline rt_hostvar_t rt_hostvar_of(const sqlvar *v)
{
    rt_hostvar_t hv;
    memset(&hv, 0, sizeof hv);
    hv.type = v->sqltype;
    hv.length = v->sqllen;
    hv.data = v->sqlvalue;
    hv.indicator = v->sqlnull;
    hv.ind_type = v->sqlindtype;
    hv.ind_length = v->sqlindlen;
    hv.ind_data = v->sqlindvalue;
    return hv;
}

/* Bits of the first entry's sqlvflags in an array the runtime converted. */
#define RT_SQLVAR_RUNTIME_OWNED 0x20
#define RT_SQLVAR_KEPT 0x40

#define SQLDA_NAME_SIZE 20

/* A descriptor area, current form. */
typedef struct sqlda {
    int16_t sqld;                   /* entries in use */
    sqlvar *sqlvarp;
    char sqldname[SQLDA_NAME_SIZE];
    int16_t sqldalloc;              /* entries allocated */
    struct sqlda *sqldnext;
    void *sqldspare;
} sqlda;

/* The older interface's entry: the first nine fields with a 16-bit length. */
typedef struct sqlvar_short {
    int16_t sqltype;
    int16_t sqllen;
    char *sqlvalue;
    int16_t *sqlnull;
    char *sqlname;
    char *sqlfmt;
    int16_t sqlindtype;
    int16_t sqlindlen;
    char *sqlindvalue;
} sqlvar_short;

/* The older interface's area: as sqlda up to sqldnext; nothing after it is
** ever written. */
typedef struct sqlda_short {
    int16_t sqld;
    sqlvar_short *sqlvarp;
    char sqldname[SQLDA_NAME_SIZE];
    int16_t sqldalloc;
    struct sqlda_short *sqldnext;
} sqlda_short;

/* The short form of the typed value record. */
typedef struct rt_value_short_t {
    int16_t type;
    int16_t indicator;
    int16_t qualifier;
    alignas(8) uint8_t value[56];
} rt_value_short_t;

static_assert(sizeof(rt_value_short_t) == 64, "rt_value_short_t size");

/* A copy of a statement object kept in the program's storage. */
typedef struct rt_stmt_image_t {
    rt_statement_t *link;
    int16_t type;
    int16_t id;
    uint16_t flags_low;     /* the low 16 bits of stmt_flags */
    int16_t ncols;
    int16_t nin;
    int16_t nout;
    int16_t rows;           /* the counters cut to 16 bits */
    int16_t rowlen;
    int16_t bufsize;
    void *inlist;
    void *outlist;
    char **text;
    void *coldesc;
    void *colnames;
    uint8_t *buf;
    uint8_t *bufpos;
    char *name;
    void *indesc;
    int32_t fetchpos[2];
    void *colnames_cv;
    int16_t open_state;
    char *open_descname;
    void *open_values;
    uint16_t flags_high;    /* RT_IMAGE_HIGH_* */
} rt_stmt_image_t;

/* The high flags of an image and the statement flags they stand for. */
#define RT_IMAGE_HIGH_OPEN_VARIANT 0x1     /* 0x100000 */
#define RT_IMAGE_HIGH_SERVER_CLOSED 0x2    /* 0x200000 */
#define RT_IMAGE_HIGH_CLOSED 0x4           /* 0x10000 */
#define RT_IMAGE_HIGH_PREPARED 0x8         /* 0x20000 */
#define RT_IMAGE_HIGH_AUTOFREE 0x10        /* 0x40000 */
#define RT_IMAGE_HIGH_DEFERRED 0x100       /* 0x80000 */

/* An item of the image registry: key text and item in one allocation, the
** key first (the hash table's rule). */
typedef struct rt_stmt_image_item_t {
    char *key;
    rt_stmt_image_t *image;
    rt_statement_t *stmt;
    char key_text[2 * sizeof(void *) + 1];
} rt_stmt_image_item_t;

/* Bit of the SQL state's flag word: a statement image was released during
** the call in progress. */
#define RT_SF_IMAGE_RELEASED 0x20

/* ---- the image registry (process-wide, under rt_descriptor_registry_mutex) ---- */

/* Registers image for stmt: 0, or -1 with -406 recorded (nothing kept). */
int32_t rt_stmt_image_register(rt_stmt_image_t *image, rt_statement_t *stmt);
/* The image's registry item, or null (null image, no table, not
** registered). The item may be freed by a later unregistration. */
rt_stmt_image_item_t *rt_stmt_image_find(rt_stmt_image_t *image);
/* The statement registered for image, or null. */
rt_statement_t *rt_stmt_image_lookup(rt_stmt_image_t *image);
/* Removes image's item; the table goes with the last item. */
void rt_stmt_image_unregister(rt_stmt_image_t *image);
/* The number of registered images, and whether the table exists (tests). */
int32_t rt_stmt_image_count(int32_t *table_exists);

/* Field copies between a statement and an image (counters cut to 16 bits
** one way, widened with their sign the other). */
void rt_stmt_to_image(const rt_statement_t *stmt, rt_stmt_image_t *image);
void rt_stmt_from_image(const rt_stmt_image_t *image, rt_statement_t *stmt);
/* The statement's image, made and registered on first use, refreshed from
** the statement; null without client state, for a null statement or when
** memory runs out (-406). */
rt_stmt_image_t *rt_stmt_image_get(rt_statement_t *stmt);
/* The statement object a call made through image works on: the registered
** statement as it stands (*allocated 0), or a temporary statement made from
** an image that is not registered (*allocated 1); null and -406 when memory
** runs out. */
rt_statement_t *rt_stmt_for_image(rt_stmt_image_t *image, int32_t *allocated, rt_sql_state_t *state);
/* Ends such a call: the statement is copied into the image unless it was
** released during the call, a temporary statement is freed, the release
** mark cleared. The SQL state's flag word afterwards. */
int32_t rt_stmt_image_sync(rt_stmt_image_t *image, rt_statement_t *stmt, int32_t allocated,
                           rt_sql_state_t *state);

/* ---- conversions of the short forms ---- */

void sqlvar_widen_one(const sqlvar_short *in, sqlvar *out);
void sqlvar_narrow_one(const sqlvar *in, sqlvar_short *out);
/* A new runtime-owned array of count entries converted from in, kept in
** the input (input != 0) or output slot; null for a count below 1 (nothing
** touched) or with -406 when memory runs out. */
sqlvar *sqlvar_array_widen(const sqlvar_short *in, int32_t count, int32_t input, rt_sql_state_t *state);
/* Lets go of such an array: the slot is cleared when it holds it, and the
** array freed unless a statement keeps it. */
void sqlvar_array_release(sqlvar *array, int32_t input, rt_sql_state_t *state);
/* Whole areas: 0, or -1 with -406 recorded. With allocate the target gets a
** new array (null for sqld 0); without, the target's array must hold sqld
** entries. A negative sqld converts no entries and allocates nothing. */
int32_t sqlda_widen(const sqlda_short *in, sqlda *out, int16_t allocate);
int32_t sqlda_narrow(const sqlda *in, sqlda_short *out, int16_t allocate);
/* A temporary current-form area for one call, its array in the input or
** output slot; null with -406 recorded when memory runs out. */
sqlda *sqlda_widen_temp(const sqlda_short *in, int32_t input, rt_sql_state_t *state);
/* Ends the call of such an area: copies back into the short area when
** asked, frees the array unless a statement kept it, frees the header and
** clears the slot. */
void sqlda_temp_release(sqlda *area, sqlda_short *out, int32_t input, int32_t copy_back, rt_sql_state_t *state);
/* count typed value records from their short forms; null with -406 when
** memory runs out, or with -1260 for a value that is not NULL and whose
** type has no value to copy. */
struct rt_value_t *rt_value_widen(const rt_value_short_t *in, int32_t count, rt_sql_state_t *state);

/* A statement lets go of its input or output list: nothing for the
** program's array; for the array in the thread's slot (slot: that slot's
** content) only RT_SQLVAR_KEPT is cleared; any other runtime-owned array is
** freed. (Also declared with the runtime core's calls.) */
void sqlda_free_owned(void *list, void *slot);

#endif
