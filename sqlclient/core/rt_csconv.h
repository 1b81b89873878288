/*
** Client/database code-set conversion: the runtime's uniform layer over the
** locale library's converters, with output into a caller's buffer, in
** place, into a new buffer or into a growable one, sized by the converter's
** expansion factor. A null converter means no conversion (a copy).
*/
#ifndef SQLCLIENT_CORE_RT_CSCONV_H
#define SQLCLIENT_CORE_RT_CSCONV_H

#include <cstdint>

struct CvoConverter;
struct CvShiftState;

/* A buffer that rt_cs_convert_into grows; owned by the caller. */
typedef struct rt_cs_buffer_t {
    int32_t capacity;
    char *data;
} rt_cs_buffer_t;

/* Every operation with an input: len null means a NUL-terminated input
** whose terminator is converted too; otherwise *len (above 0) bytes are
** converted and, where the caller's len is passed on, *len is left holding
** the input bytes not converted. Failures return -1 and leave their code in
** the thread's locale error: -23112 bad argument, -23103 a character the
** converter cannot convert, -23113 any other conversion failure, -23102 no
** memory. */

/* Into out (outsize bytes): the bytes written (0 without a converter: a
** copy, cut to outsize); *truncated 1 when the output did not hold it all. */
int32_t rt_cs_convert(struct CvoConverter *cv, const char *in, int32_t *len, char *out, int32_t outsize,
                      int32_t *truncated);
/* text converted in place within capacity bytes: bytes written back, 0
** without a converter (text unchanged); *len is not changed. */
int32_t rt_cs_convert_bounded(struct CvoConverter *cv, char *text, int32_t *len, int32_t capacity,
                              int32_t *truncated);
/* Into a new buffer *out (freed by the caller): bytes written, 0 without a
** converter (a copy); *out null on failure. */
int32_t rt_cs_convert_alloc(struct CvoConverter *cv, const char *in, int32_t *len, char **out);
/* ceil(n x expansion factor); n without a converter. */
int32_t rt_cs_expanded_length(struct CvoConverter *cv, int32_t n);
/* Length of the converted text (terminator included for a NUL-terminated
** input), or -1. */
int32_t rt_cs_converted_length(struct CvoConverter *cv, const char *in, int32_t *len);
/* Into buf, grown when the expansion size exceeds its capacity: bytes
** written (0 without a converter: a copy). */
int32_t rt_cs_convert_into(struct CvoConverter *cv, const char *in, int32_t *len, rt_cs_buffer_t *buf);

/* Conversions between two locale specs with a converter loaded for the one
** call (no caller in this system). The converter's error cell is copied
** into the client context's; a converter that cannot be loaded leaves 8
** there and gives -1. */
/* Stateful conversion; a NUL written at the output position reached when
** room is left. The library's result, or its error code. */
int32_t rt_cs_convert_specs(struct CvShiftState *state, char **out, int32_t *outroom, const char *target,
                            const char **in, int32_t *incount, const char *source);
/* The output size for n input bytes, or -1. */
int32_t rt_cs_outbuflen_specs(const char *target, const char *source, int32_t n);
/* 1 different code sets, 0 the same, -1 when either has no code-set number. */
int32_t rt_cs_specs_differ(const char *a, const char *b);
/* 0 and the converter's byte-to-byte table (null when it has none; the
** caller frees it with gl_mem_free), or -1. */
int32_t rt_cs_bytemap_specs(const char *target, const char *source, uint8_t **table);

#endif
