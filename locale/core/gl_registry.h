/*
** Code-set names to code-set numbers through the code-set registry file
** (roz\cm3\registry under the product directory), its process-wide cache and
** the built-in fallback table; and the maps between code-set numbers and
** CCSIDs.
*/
#ifndef LOCALE_CORE_GL_REGISTRY_H
#define LOCALE_CORE_GL_REGISTRY_H

#include <cstdint>
#include <cstdio>

/* The code-set number of no code set, which every failed lookup returns. */
#define GL_CS_NONE 0xE000
/* Longest code-set name; longer names count by their first 21 characters. */
#define GL_CS_NAME_MAX 21

/* An entry of the built-in table; the table ends with a null name. */
struct GlCsEntry {
    const char *name;
    uint16_t num;
};

/* An entry of the cached registry, in file order. */
struct GlRegEntry {
    char name[GL_CS_NAME_MAX + 1];
    uint16_t num;
    GlRegEntry *next;
};

extern "C" {

/* The code-set number of a name (case ignored, first 21 characters), from
** the cache or the built-in table when one is active, else from the registry
** file (the given path, or the data-file search when it is null or empty);
** then a name of decimal digits up to 65535 is its own number. GL_CS_NONE
** with GL_ENOTFOUND (no file), GL_EBADFILE (malformed file) or GL_EINVAL
** (unknown name) in errobj's cell. */
uint16_t gl_cs_name2cs_num(void *errobj, const char *name, const char *registry);

/* Reads the registry file (the given path, or the data-file search when it is
** null or empty) into the process-wide cache, replacing any cache. On
** failure the built-in table becomes active and GL_ENOTFOUND, GL_EBADFILE or
** GL_ENOMEM is left in errobj's cell. An empty file leaves no cache. Safe
** beside lookups in other threads: they see the old cache or the new one. */
void gl_cache_registry(void *errobj, const char *registry);

/* Frees the cache (or forgets the built-in table); later lookups read the
** file again. */
void gl_free_registry_cache(void);

/* The CCSID of a code-set number: numbers below 0xE000 unchanged, the
** library's own numbers by their map, others 0. obj is ignored. */
uint16_t gl_cs_nums2ccsid(void *obj, uint16_t cs);
/* The code-set number of a CCSID: 0xE000 and up give 0, mapped CCSIDs their
** private number, others unchanged. obj is ignored. */
uint16_t gl_ccsid2cs_nums(void *obj, uint16_t ccsid);

/* Registry readers; they use the standard stream functions, never the hooks.
** Reads the next name, lower-cased, into buf (size bytes, names up to size - 1
** characters), skipping white space and '#' comment lines before it and white
** space after it. 1: a name that something follows; 0: no name is left (end
** of file, a name that is the last thing in the file, or a name too long);
** -1: a character that is neither white space nor graphic stands where a
** name is expected. */
int gl_registry_read_token(FILE *stream, char *buf, int32_t size);
/* Skips through the next newline: 1, or 0 when the file ends first. */
int gl_registry_skip_line(FILE *stream);
/* Reads a decimal number (modulo 65536) after optional white space and
** pushes back the character after it. GL_CS_NONE with GL_EBADFILE when no
** digit starts it or the file ends right after it. */
uint16_t gl_registry_read_number(void *errobj, FILE *stream);

/* For checks: the built-in table, the cached list (null when none) and
** whether the built-in table is the active source. */
const GlCsEntry *_gl_registry_builtin(void);
const GlRegEntry *_gl_registry_cached(void);
int _gl_registry_builtin_active(void);

} /* extern "C" */

#endif
