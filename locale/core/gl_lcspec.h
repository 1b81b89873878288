/*
** Per-category locale specifications: a host that keeps one locale per
** category exchanges them as a long specification of the six categories.
** These calls expand a short specification to that form, test a long one,
** reduce one whose categories agree back to a short one, take out one
** category's value, and turn a long specification of locale object file
** names back into one of short specifications. They keep no state.
*/
#ifndef LOCALE_CORE_GL_LCSPEC_H
#define LOCALE_CORE_GL_LCSPEC_H

#include <cstdint>

/* Room for the six-category form: at most 285 characters. */
#define GL_LC_LONG_SIZE 286
/* Room for one category's value: "en_us." + 21 characters of code-set name
** + "@" + a modifier of 4. */
#define GL_LC_VALUE_SIZE 33
/* gl_lc_fname2lc_spec reads at most this many characters; each of the six
** entries of its result may be two longer than in the text read (a decimal
** code-set number one digit longer than its hexadecimal form, and the '@'
** before a modifier). */
#define GL_LC_FNAME_SPEC_WORK 310
#define GL_LC_FNAME_SPEC_SIZE (GL_LC_FNAME_SPEC_WORK + 6 * 2 + 1)

extern "C" {

/* Every call returns 0 on success and -1 on failure with GL_EINVAL (7) in
** errobj's cell unless it says otherwise; a null errobj receives no report.
** registry is the code-set registry file, or null for the data-file
** search. Outputs may be partly written after a failure. */

/* The six-category form of a short specification ("EN_us.UTF8" gives
** "GL_CTYPE = en_us.utf8 ; GL_COLLATE = en_us.utf8 ; ... ; GL_MESSAGES =
** en_us.utf8"), the value lower-cased, into out (GL_LC_LONG_SIZE). A value
** of language and territory alone needs no registry. A code set that the
** registry does not resolve: -1 with the lookup's error. */
int32_t gl_lc_short2lc_long(void *errobj, const char *spec, char *out, const char *registry);

/* 0 when spec is a well-formed long specification (each category at most
** once, code sets not looked up), else -1. A short specification is not
** one. */
int32_t gl_is_lc_spec(void *errobj, const char *spec);

/* The one short specification that all six categories of a long
** specification share (compared without regard to case), lower-cased, into
** out (GL_LC_VALUE_SIZE). Reads the first 285 characters. A code set that
** the registry does not resolve: -1 with the lookup's error. */
int32_t gl_lc_spec2lc_short(void *errobj, const char *spec, char *out, const char *registry);

/* The value of one category (2 to 7) of a long specification into out
** (GL_LC_VALUE_SIZE): language and territory lower-cased, code set and
** modifier as written. A value of language and territory alone is given
** without reading the other values further; otherwise all six must name the
** same code set (an unresolved one: -1 with the lookup's error). A category
** outside 2 to 7 fails. Reads the first 285 characters. */
int32_t gl_lc_spec2category(void *errobj, const char *spec, int32_t category, char *out,
                            const char *registry);

/* A long specification of locale object file names ("GL_CTYPE =
** en_us\0333.lco ; ...") as one of short specifications ("GL_CTYPE =
** en_us.819 ; ..."), the code sets as decimal numbers, into out
** (GL_LC_FNAME_SPEC_SIZE). Reads the first 310 characters. All six files
** must exist, in dir (opened as dir, a backslash and the name) or, with
** dir null, by the data-file search: -1 with GL_ENOTFOUND (15) otherwise. */
int32_t gl_lc_fname2lc_spec(void *errobj, const char *spec, char *out, const char *dir);

} /* extern "C" */

#endif
