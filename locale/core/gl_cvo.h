/*
** Code-set conversion objects: the converter record, loading a conversion
** object (".cvo", kind "cv" version "9") or taking a converter of the ICU
** bridge, the four ways to open one, releasing it, and the expansion factor
** by which callers size their output. The conversion calls themselves are in
** gl_cvconv.h.
*/
#ifndef LOCALE_CORE_GL_CVO_H
#define LOCALE_CORE_GL_CVO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "locale/core/gl_mbtable.h"

/* Control byte of a table entry: the count of output bytes that follow, and
** the flags. An entry with none of the flags is not a valid character. */
#define CV_OUT_COUNT 0x07u
#define CV_END 0x08u      /* the string terminator's entry */
#define CV_MAPPED 0x10u   /* an ordinary mapping */
#define CV_SUBST 0x20u    /* the output is the target's replacement character */
#define CV_SHIFTED 0x40u  /* the output belongs to the target's shifted state */
#define CV_SWITCH 0x80u   /* the other source table applies after this entry */
#define CV_VALID_BITS 0xF8u

/* Shift sequences: 0 enters the target's shifted state, 1 returns from it;
** 2 and 3 are kept from the file. */
#define CV_SHIFT_OUT 0
#define CV_SHIFT_IN 1
#define CV_SHIFT_SEQS 4
#define CV_SHIFT_MAX 4

struct CvoConverter;
struct CvAccel;

/* A conversion routine: converts *inlen bytes at *in (inlen null: up to and
** including the terminator's entry) into *outroom bytes at *out (out null:
** counts only), advancing pointers and counts; *subst set when a replacement
** character was written. 0, or -1 with the code in the converter's cell. */
typedef int32_t (*CvRoutine)(CvoConverter *cv, const char **in, int32_t *inlen, char **out,
                             int32_t *outroom, int32_t *subst);

struct CvoConverter {
    int32_t error;            /* error cell: 0 after a good open, else the last failure */
    uint8_t *byte_map;        /* 256 target bytes of a byte-to-byte converter, or null */
    int32_t src_stateful;     /* the source has two states (two tables) */
    int32_t tgt_stateful;     /* the target has a shifted state */
    int32_t shift_len[CV_SHIFT_SEQS];
    int32_t tgt_min, tgt_max; /* target character widths in bytes; tgt_max 1 to 4 */
    int32_t reserved_a, reserved_b;
    int32_t src_min, src_max; /* source character widths in bytes */
    int32_t no_byte_map;      /* 0: build byte_map for a byte-to-byte converter */
    float expansion;          /* the most output bytes per input byte */
    uint8_t shift_seq[CV_SHIFT_SEQS][CV_SHIFT_MAX];
    MbTable *first_table;
    MbTable *second_table;    /* only with src_stateful */
    CvRoutine routine;        /* chosen at load */
    void *bridge_handle;      /* the ICU bridge's converter */
    int32_t is_bridge;        /* 1: the bridge converts; the fields above are unused */
    /* Lookup aids derived from the tables at load (gl_cvconv); not part of
    ** the object file, released with the converter. */
    CvAccel *accel;
};
static_assert(offsetof(CvoConverter, error) == 0, "the error cell is the record's first word");
static_assert(offsetof(CvoConverter, byte_map) == 8, "CvoConverter layout");
static_assert(offsetof(CvoConverter, shift_len) == 24, "CvoConverter layout");
static_assert(offsetof(CvoConverter, tgt_min) == 40, "CvoConverter layout");
static_assert(offsetof(CvoConverter, no_byte_map) == 64, "CvoConverter layout");
static_assert(offsetof(CvoConverter, expansion) == 68, "CvoConverter layout");
static_assert(offsetof(CvoConverter, shift_seq) == 72, "CvoConverter layout");
static_assert(offsetof(CvoConverter, first_table) == 88, "CvoConverter layout");
static_assert(offsetof(CvoConverter, is_bridge) == 120, "CvoConverter layout");

extern "C" {

/* Opens a converter between the code sets of two locale specifications
** (or bare code-set names or numbers), target first. registry: the code-set
** registry file, or null for the installed one. dir: the directory that
** holds the object, or null to search GL_PATH or the product directory's
** roz\cv9 and roz\cv. Returns 0 when both name one code set (*cv null: no
** conversion is needed), 1 with a converter, -1 on failure: *cv is then a
** fixed failure record (cell 3 no memory, 7 unknown code set, 8 unusable
** arguments or bridge) or a converter whose cell holds the code (8 no such
** object or a bad header, 3 or 21 a bad table; 0 for a malformed line 4 to
** 8). A null cv gives -1. The caller releases *cv with gl_cv_unload in
** every case. */
int32_t gl_cv_load(CvoConverter **cv, const char *tgt_spec, const char *src_spec, const char *registry,
                   const char *dir);

/* The same, by the code-set names of the two specifications (the text after
** the first '.', up to a blank, '@' or the end): the bridge when it takes
** the pair, else the object "<source name>_<target name>.cvo". 0, 1 or -1 as
** gl_cv_load; with the bridge's own refusal the cell holds its status. */
int32_t gl_cv_open(CvoConverter **cv, const char *tgt_spec, const char *src_spec);

/* Opens "<source name>_<target name>.cvo". 0, or -1 (equal or overlong
** names: the fixed record 8). */
int32_t gl_iconv_open(CvoConverter **cv, const char *tgt_name, const char *src_name);

/* Opens the named conversion object through the data-file search. 0, or -1
** (null name or no such object: cell 8). */
int32_t gl_iconv_open1(CvoConverter **cv, const char *fname);

/* Releases a converter: its tables, its byte map unless a caller took it
** (gl_cv_take_byte_map), or the bridge's handle. Fixed failure records are
** left alone. 0, or -1 for a null converter. */
int32_t gl_cv_unload(CvoConverter *cv);

/* Hands the converter's byte map to the caller, who frees it with
** gl_mem_free; the converter no longer holds it. Null when there is none. */
uint8_t *gl_cv_take_byte_map(CvoConverter *cv);

/* The largest number of output bytes per input byte: the bridge's, or the
** object's. 1.0 for a null converter (nothing to convert). */
double gl_iconv_expansion(CvoConverter *cv);

/* The output room needed for n input bytes: the expansion factor rounded
** up to a whole number, times n. -1 when n is negative or the room does not
** fit in 32 bits. */
int32_t gl_cv_outbuflen(CvoConverter *cv, int32_t n);

/* Loads an opened conversion object into cv (closing the stream in every
** case). 0, or -1 with the code in cv's cell (8 for a null stream). */
int32_t cvo_load(FILE *stream, CvoConverter *cv);

/* Chooses cv's routine after its tables are read and builds byte_map for a
** byte-to-byte converter that asks for one. 0, or -1 with GL_ENOMEM when the
** lookup aids cannot be allocated. */
int32_t cvo_select_converter(CvoConverter *cv);

/* 1 for the three fixed failure records the open calls hand back. */
int32_t gl_cv_is_failure_record(const CvoConverter *cv);

} /* extern "C" */

#endif
