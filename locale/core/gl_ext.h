/*
** The locale library's way to its host: the table of 21 replaceable host
** functions (environment, memory, streams, clock and the error cell), their
** dispatchers and defaults, the library's error numbers and error-cell
** convention, and its small allocation and environment routines. Every other
** part of the locale library reaches the host only through this header.
*/
#ifndef LOCALE_CORE_GL_EXT_H
#define LOCALE_CORE_GL_EXT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

/* Error numbers the library leaves in an error cell. */
#define GL_EILSEQ 1     /* invalid multibyte sequence */
#define GL_ENOMEM 3     /* no memory for an allocation */
#define GL_EINVAL 7     /* malformed locale or file name, unknown code-set name */
#define GL_ENOFILE 8    /* a library file does not open; product dir too long */
#define GL_ERANGE 9     /* a number outside its range (hook slot number) */
#define GL_EBADFILE 11  /* malformed code-set registry (or other data) file */
#define GL_E2BIG 14     /* output buffer too small */
#define GL_ENOTFOUND 15 /* registry file or named locale object not found */

/* Hook slot numbers. */
enum {
    GL_EXT_GETENV = 0,
    GL_EXT_ERRNO = 1,
    GL_EXT_FCLOSE = 2,
    GL_EXT_FEOF = 3,
    GL_EXT_FERROR = 4,
    GL_EXT_FGETC = 5,
    GL_EXT_FGETS = 6,
    GL_EXT_FOPEN = 7,
    GL_EXT_FREE = 8,
    GL_EXT_FSEEK = 9,
    GL_EXT_FTELL = 10,
    GL_EXT_FWRITE = 11,
    GL_EXT_GETC = 12,
    GL_EXT_MALLOC = 13,
    GL_EXT_UNGETC = 14,
    GL_EXT_PUTENV = 15,
    GL_EXT_CURRDATE = 16,
    GL_EXT_CURRTIME = 17,
    GL_EXT_CALLOC = 18,
    GL_EXT_REALLOC = 19,
    GL_EXT_UCA = 20,
    GL_EXT_SLOTS = 21
};

/* Today's date as the date hook gives it. */
struct GlCurrDate {
    int16_t month; /* 1 to 12 */
    int16_t day;   /* 1 to 31 */
    int16_t year;  /* four digits */
};
static_assert(sizeof(GlCurrDate) == 6, "GlCurrDate layout");
static_assert(offsetof(GlCurrDate, day) == 2 && offsetof(GlCurrDate, year) == 4, "GlCurrDate layout");

/* The caller's time record: the broken-down local time with the fraction of
** a second in front and two reserved fields behind. */
struct GlTime {
    int32_t fraction; /* millionths of a second, 0 to 999999 */
    int32_t sec;      /* 0 to 60 */
    int32_t min;      /* 0 to 59 */
    int32_t hour;     /* 0 to 23 */
    int32_t mday;     /* 1 to 31 */
    int32_t mon;      /* 0 to 11 */
    int32_t year;     /* year minus 1900 */
    int32_t wday;     /* 0 to 6, Sunday 0 */
    int32_t yday;     /* 0 to 365 */
    int32_t isdst;    /* daylight-saving flag */
    int64_t reserved64;
    int32_t reserved32;
};
static_assert(offsetof(GlTime, isdst) == 36, "GlTime layout");
static_assert(offsetof(GlTime, reserved64) == 40, "GlTime layout");
static_assert(offsetof(GlTime, reserved32) == 48, "GlTime layout");
static_assert(sizeof(GlTime) == 56, "GlTime layout");

/* The working record of the time engines and calendars: GlTime with the
** month whose name is written (it differs from mon in other calendars). */
struct GlCalTime {
    int32_t fraction;
    int32_t sec;
    int32_t min;
    int32_t hour;
    int32_t mday;
    int32_t mon;
    int32_t name_mon;
    int32_t year;
    int32_t wday;
    int32_t yday;
    int32_t isdst;
    int64_t reserved64;
    int32_t reserved32;
};
static_assert(offsetof(GlCalTime, name_mon) == 24 && offsetof(GlCalTime, isdst) == 40, "GlCalTime layout");
static_assert(offsetof(GlCalTime, reserved64) == 48 && sizeof(GlCalTime) == 64, "GlCalTime layout");

/* The form of the function each slot takes. A stream is whatever the
** installed fopen returns; the library only hands it back to the stream slots. */
typedef char *(*gl_getenv_fn)(const char *name);
typedef int32_t *(*gl_errno_fn)(void *errobj);
typedef int (*gl_fclose_fn)(FILE *stream);
typedef int (*gl_feof_fn)(FILE *stream);
typedef int (*gl_ferror_fn)(FILE *stream);
typedef int (*gl_fgetc_fn)(FILE *stream);
typedef char *(*gl_fgets_fn)(char *buf, int32_t count, FILE *stream);
typedef FILE *(*gl_fopen_fn)(const char *name, const char *mode);
typedef void (*gl_free_fn)(void *block);
typedef int (*gl_fseek_fn)(FILE *stream, int32_t offset, int whence);
typedef int32_t (*gl_ftell_fn)(FILE *stream);
typedef size_t (*gl_fwrite_fn)(const void *data, int32_t size, int32_t count, FILE *stream);
typedef int (*gl_getc_fn)(FILE *stream);
typedef void *(*gl_malloc_fn)(size_t size);
typedef int (*gl_ungetc_fn)(int c, FILE *stream);
typedef int (*gl_putenv_fn)(const char *assignment);
typedef int (*gl_currdate_fn)(GlCurrDate *date);
typedef int (*gl_currtime_fn)(GlTime *time);
typedef void *(*gl_calloc_fn)(size_t count, size_t size);
typedef void *(*gl_realloc_fn)(void *block, size_t size);
typedef int (*gl_uca_fn)(void);

/* What gl_setextfunc takes: any of the forms above, cast to this one. */
typedef void (*gl_extfunc_t)(void);

extern "C" {

/* Stores fn in slot (0 to 20; a null fn puts the slot back on its default)
** and switches the table on. Returns 0; -1 with GL_ERANGE in errobj's cell
** for any other slot number, the table unchanged. */
int32_t gl_setextfunc(void *errobj, int32_t slot, gl_extfunc_t fn);

/* Switches the table off without forgetting its slots; the next
** gl_setextfunc switches every kept slot back on. */
void _gl_reset_ext_func(void);

/* What slot holds (null when empty or out of range) and whether the table
** is on, so that a caller can empty slots for a while and put them back. */
gl_extfunc_t _gl_get_extfunc(int32_t slot);
int32_t _gl_ext_func_enabled(void);

/* Dispatchers: the installed function when the table is on and the slot is
** filled, else the default. They add no error handling of their own. */
char *_gl_ext_getenv(const char *name);
int32_t *_gl_ext_errno(void *errobj);
int _gl_ext_fclose(FILE *stream);
int _gl_ext_feof(FILE *stream);
int _gl_ext_ferror(FILE *stream);
int _gl_ext_fgetc(FILE *stream);
char *_gl_ext_fgets(char *buf, int32_t count, FILE *stream);
FILE *_gl_ext_fopen(const char *name, const char *mode);
void _gl_ext_free(void *block);
int _gl_ext_fseek(FILE *stream, int32_t offset, int whence);
int32_t _gl_ext_ftell(FILE *stream);
size_t _gl_ext_fwrite(const void *data, int32_t size, int32_t count, FILE *stream);
int _gl_ext_getc(FILE *stream);
void *_gl_ext_malloc(size_t size);
int _gl_ext_ungetc(int c, FILE *stream);
int _gl_ext_putenv(const char *assignment);
int _gl_ext_currdate(GlCurrDate *date);
int _gl_ext_currtime(GlTime *time);
void *_gl_ext_calloc(size_t count, size_t size);
void *_gl_ext_realloc(void *block, size_t size);
int _gl_ext_UCA(void); /* -1 when slot 20 is empty: it has no default */

/* Memory dispatchers with a leading context that is ignored, in the form
** that the ICU wrapper library takes for its memory functions. */
void *_gl_ext1_malloc(const void *context, size_t size);
void *_gl_ext1_calloc(const void *context, size_t count, size_t size);
void *_gl_ext1_realloc(const void *context, void *block, size_t size);
void _gl_ext1_free(const void *context, void *block);

/* Defaults, exported so that a host's own hook can fall back on them.
** Paths in the Windows form (backslashes) are accepted by gl_ext_fopen, as
** the platform's C runtime accepts them. */
char *gl_ext_getenv(const char *name);
int32_t *gl_ext_errno(void *errobj); /* the object itself */
int gl_ext_fclose(FILE *stream);
int gl_ext_feof(FILE *stream);
int gl_ext_ferror(FILE *stream);
int gl_ext_fgetc(FILE *stream);
char *gl_ext_fgets(char *buf, int32_t count, FILE *stream);
FILE *gl_ext_fopen(const char *name, const char *mode);
void gl_ext_free(void *block);
int gl_ext_fseek(FILE *stream, int32_t offset, int whence);
int32_t gl_ext_ftell(FILE *stream);
size_t gl_ext_fwrite(const void *data, int32_t size, int32_t count, FILE *stream);
int gl_ext_getc(FILE *stream);
void *gl_ext_malloc(size_t size);
int gl_ext_ungetc(int c, FILE *stream);
/* Copies the assignment ("NAME=value"; an empty value removes NAME) into the
** environment; 0, or -1 when it holds no '=' or no name. */
int gl_ext_putenv(const char *assignment);
int gl_ext_currdate(GlCurrDate *date); /* today's local date; 0 */
int gl_ext_currtime(GlTime *time);     /* the local time now; 0, -1 when unavailable */
void *gl_ext_calloc(size_t count, size_t size);
void *gl_ext_realloc(void *block, size_t size);

/* The library's allocator: size 0 gives null without reaching the hook. */
void *gl_mem_alloc(size_t size);
/* Frees through the hook; null is ignored. */
void gl_mem_free(void *block);
/* Frees a string that a library function handed to its caller. */
void gl_destroystring(char *str);
/* The variable's value through the getenv hook; an empty value is null. */
char *gl_getenv_nonempty(const char *name);

/* Error cell of errobj: a null object receives no report and reads as 0. */
void _gl_set_error(void *errobj, int32_t err);
int32_t _gl_get_error(void *errobj);

} /* extern "C" */

#endif
