/*
** Locale specifications ("en_us.8859-1@euro", or per category
** "GL_CTYPE = en_us.8859-1 ; GL_COLLATE = ...") and the names built from
** them: locale object files, conversion object files and message
** directories; the way back from a file name to a specification, and the
** normal form of a specification.
*/
#ifndef LOCALE_CORE_GL_SPEC_H
#define LOCALE_CORE_GL_SPEC_H

#include <cstdint>

/* The whole-specification operations read at most this many characters. */
#define GL_SPEC_WORK 285
/* Room for the file name of one short specification: "abc_de\hhhhmmmm.lco". */
#define GL_LC_FNAME_SIZE 20
/* Room for a long specification's file names without a directory, and what
** each directory prefix adds (directory length + 1) times six entries. */
#define GL_LC_LONG_FNAME_SIZE(dirlen) (256 + 6 * ((dirlen) + 1))
/* Room for the normal form of a short specification: "abc_DE.65535@abcd". */
#define GL_LC_NORM_SIZE 18
/* Room for the normal form of a long specification. */
#define GL_LC_LONG_NORM_SIZE 256
/* Room for a conversion object name: directory + 1 + "hhhhhhhh.cvo". */
#define GL_CV_FNAME_SIZE(dirlen) ((dirlen) + 1 + 13)
/* Room for the pieces of a file name. */
#define GL_PIECE_LANG_SIZE 7
#define GL_PIECE_CS_SIZE 6
#define GL_PIECE_MOD_SIZE 5

/* The mark between a directory and a file name: the data-file search opens
** such a name in that directory instead of searching. */
#define GL_DIR_MARK '\xFF'

extern "C" {

/* Every operation below returns 0 (or a code-set number) on success and -1
** (or 0xE000) on failure with GL_EINVAL in errobj's cell unless it says
** otherwise; a null errobj receives no report. Outputs belong to the caller,
** who gives them the room of the sizes above, and may be partly written
** after a failure. registry is the code-set registry file or null. */

/* The code-set number of a short or long specification, or of a bare
** code-set name or number; 0xE000 on failure. A bare name that the registry
** does not resolve keeps the lookup's own error (GL_EINVAL, GL_EBADFILE,
** GL_ENOTFOUND). */
uint16_t gl_lc_spec2cs_num(void *errobj, const char *spec, const char *registry);

/* The locale object file name of a short specification (never with a
** directory); for a long one the same text with each short specification
** replaced by dir, GL_DIR_MARK and its file name (dir null or empty: the
** name alone). All entries must name one code set. */
int32_t gl_lc_spec2lc_fname(void *errobj, const char *spec, char *out, const char *registry,
                            const char *dir);

/* The message directory: the locale object name of the locale specification (of its
** GL_MESSAGES entry for a long one) up to its four hexadecimal digits, e.g.
** "en_us\0333"; with a directory, prefixed by dir and GL_DIR_MARK. */
int32_t gl_lc_spec2msg_dname(void *errobj, const char *spec, char *out, const char *registry,
                             const char *dir);

/* dir and GL_DIR_MARK (when dir is not null or empty), then the two numbers
** as four lower-case hexadecimal digits each and ".cvo". obj is ignored. */
void gl_cs_nums2cv_fname(void *obj, uint16_t first, uint16_t second, char *out, const char *dir);

/* A short specification from its pieces: language and territory ("en_US"),
** the code-set number as text of up to 5 hexadecimal-digit characters
** ("819"), and the modifier (null or empty for none; up to 4 characters). */
int32_t gl_lc_pieces2lc_spec(void *errobj, const char *langterr, const char *cs, const char *mod,
                             char *out);

/* The pieces of a locale object file name: "de_de\04e4euro.lco" gives
** "de_DE", "1252" and "euro". */
int32_t gl_lc_fname2lc_pieces(void *errobj, const char *fname, char *langterr, char *cs, char *mod);

/* The normal form of a short specification: "en_us.8859-1@euro" gives
** "en_US.819@euro". */
int32_t _gl_lc_short_spec2lc_short_norm(void *errobj, const char *spec, char *out,
                                        const char *registry);

/* The normal form of a short specification, or of each of the six entries
** of a long one (a " ; " after each of the first five; anything after the
** sixth entry is ignored). */
int32_t gl_lc_spec2lc_norm(void *errobj, const char *spec, char *out, const char *registry);

/* Internal steps, shared with the per-category operations. */

/* 1 "GL_CTYPE", 2 "GL_COLLATE", 3 "GL_TIME", 4 "GL_MONETARY", 5 "GL_NUMERIC",
** 6 "GL_MESSAGES" when text begins with that name (*len: its length); 0. */
int32_t gl_category_from_name(const char *text, int32_t *len);

/* Reads one short specification at *spec and writes its file name at *out
** (not terminated); 1 with both positions advanced and *cs set, or 0 (the
** caller reports the failure; a code-set lookup leaves its own error). */
int32_t gl_lc_spec_to_fname(void *errobj, const char **spec, char **out, uint16_t *cs,
                            const char *registry);

/* Writes dir and GL_DIR_MARK at out unless dir is null or empty; returns
** the position after them. */
char *gl_put_dir_prefix(char *out, const char *dir);

} /* extern "C" */

#endif
