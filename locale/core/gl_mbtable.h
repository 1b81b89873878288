/*
** The byte-sequence lookup table: a 256-way trie over keys of 1 to 4 bytes
** (the characters of a code set), none a prefix of another, mapping each key
** to a value of one fixed size. Locale contexts keep their class, case and
** collation data in such tables and converters their output sequences; the
** tables are read from, and written to, a text form made of runs.
*/
#ifndef LOCALE_CORE_GL_MBTABLE_H
#define LOCALE_CORE_GL_MBTABLE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

/* Table flags. */
#define MBT_ENDMARKS 1u /* inserts record an end mark for each key */
#define MBT_SHARED 2u   /* nodes take maps and pages from the shared arrays */

/* State-map entries. */
#define MBT_NONE 0  /* no key goes on with this byte */
#define MBT_INNER 1 /* a longer key goes on: descend to a child */
#define MBT_END 4   /* a key ends with this byte */

/* read_error values. */
#define MBT_READ_FORMAT 3   /* malformed body, or no memory */
#define MBT_READ_TOOLONG 21 /* keys longer than the reader allows */

/* The longest key, and the deepest trie. */
#define MBT_MAX_KEY 4

struct MbNode {
    int32_t child_count;
    int32_t map_index;     /* in shared_maps; -1 when none or not shared */
    int32_t page_index;    /* in shared_pages; -1 when none or not shared */
    uint8_t *state_map;    /* 256 entries, or null */
    uint8_t *child_index;  /* 256 entries: index in children of an inner byte */
    uint8_t *value_page;   /* 256 slots of 2^slot_shift bytes, or null */
    MbNode *children;
    int32_t child_room;    /* entries allocated in children */
};

struct MbTable {
    int32_t value_size;
    int32_t max_key_len;
    int32_t min_key_len;
    uint32_t flags;
    int32_t value_page_count;
    int32_t state_map_count;
    int32_t index_map_count;
    uint32_t read_error;
    MbNode root;
    uint8_t *default_value;
    int32_t slot_shift;
    uint8_t **shared_maps;
    uint8_t **shared_pages;
    int32_t *shared_map_children;
};
static_assert(offsetof(MbTable, read_error) == 28, "MbTable layout");
static_assert(offsetof(MbTable, root) == 32, "MbTable layout");

/* A key: its length (1 to 4) and the first length bytes of bytes. */
struct MbKey {
    uint32_t len;
    uint8_t bytes[4];
};
static_assert(sizeof(MbKey) == 8, "MbKey layout");

/* Reads one value in its owner's text form into slot (value_size bytes);
** 0, or -1 when the text is not a value. */
typedef int (*MbValueReader)(FILE *stream, void *slot, int32_t value_size);
/* Writes one value in its owner's text form. */
typedef void (*MbValueWriter)(FILE *stream, const void *value);

extern "C" {

/* A table of values of value_size bytes (1 to 256) with flags | MBT_ENDMARKS,
** no keys (max_key_len 0, min_key_len 4) and a copy of def (value_size
** bytes; null: all zero). Null when memory runs out or value_size is
** outside 1..256. */
MbTable *mbt_create(int32_t value_size, uint32_t flags, const void *def);

/* Adds key with value (null: records the key only; its value is the
** default). 0; -1 when the key clashes with a longer or shorter one, its
** length is outside 1..4, the table is shared, or memory runs out (nodes made
** before the failure stay). Inserting a key again replaces its value. */
int32_t mbt_insert(MbTable *t, const MbKey *key, const void *value);

/* Reads a table in the text form into t (made by mbt_create with the
** owner's value size and default; what t held is dropped). 0, or -1 with
** read_error: 0 a malformed header line, MBT_READ_TOOLONG when the keys are
** longer than limit, MBT_READ_FORMAT for a malformed body (runs past 256
** entries, shared indexes beyond the counts, keys longer than the header
** says) or no memory. After a failure t holds what was read and is freed
** with mbt_free. */
int32_t mbt_read(FILE *stream, MbTable *t, int32_t limit, MbValueReader reader);

/* Writes t in the text form through the fwrite hook; 0, or -1 when the
** stream reports an error. A single-byte table (max_key_len <= 1, min 1)
** first gets every root byte marked as a key. */
int32_t mbt_write(FILE *stream, MbTable *t, MbValueWriter writer);

/* Turns a finished table into shared form: equal state maps and value pages
** are kept once. 0 (also for a null or already shared table), or -1 with the
** table unchanged when memory runs out. */
int32_t mbt_share(MbTable *t);

/* Releases the table and everything it owns; null is ignored. */
void mbt_free(MbTable *t);

int32_t mbt_max_key(const MbTable *t);
int32_t mbt_min_key(const MbTable *t);
uint32_t mbt_read_error(const MbTable *t);
void mbt_stats(const MbTable *t, int32_t *pages, int32_t *maps, int32_t *index_maps);

/* Lookups. Each returns a pointer to the key's value (valid until mbt_free)
** or null with the error in errobj's cell: GL_EILSEQ (1) for a byte that
** continues no key, GL_EINVAL (7) when the available bytes end inside a key. */

/* Within n bytes; *examined: the bytes walked (0 when n <= 0). */
const void *mbt_lookup(void *errobj, const MbTable *t, const void *pos, int32_t n,
                       int32_t *examined);
const void *mbt_lookup_counted(void *errobj, const MbTable *t, const void *pos, int32_t n);
/* Without a limit; *examined: the key's length, or on failure the bytes up to
** and including the bad one. */
const void *mbt_lookup_open(void *errobj, const MbTable *t, const void *pos, int32_t *examined);
const void *mbt_value(void *errobj, const MbTable *t, const void *pos);
/* The length of the key at pos, or 0 with GL_EILSEQ. */
int32_t mbt_length(void *errobj, const MbTable *t, const void *pos);
/* The key of a packed wide character: its significant bytes, but at least
** min_key_len of them, most significant first. */
const void *mbt_lookup_wc(void *errobj, const MbTable *t, uint32_t wc);
/* One fixed unit in host byte order, of 4 bytes when src_min and src_max
** (the converter's source widths) are both 4, else of 2; GL_EINVAL when n is
** below the unit. */
const void *mbt_lookup_units(void *errobj, const MbTable *t, const void *pos, int32_t n,
                             int32_t src_min, int32_t src_max);
/* The value of a key, or null when the key is not in the table; no error. */
const void *mbt_find(const MbTable *t, const MbKey *key);

} /* extern "C" */

#endif
