/*
** Making and releasing locale contexts: a context from the default locale
** object, the categories of a context set from a locale object name, a
** per-category list of names or the environment (GL_ALL, GL_CTYPE ...
** GL_MESSAGES, GL_LANG, "native"), the choice of the ICU bridge for each
** category, and the process-wide list through which contexts loaded for the
** same specification are shared and counted.
*/
#ifndef LOCALE_CORE_GL_CREATE_H
#define LOCALE_CORE_GL_CREATE_H

#include <cstdint>

#include "locale/core/gl_locale.h"

/* A category-spec text: at most 310 characters. */
#define GL_CATSPEC_SIZE 311
/* Longest locale object name of a category (its spec slot holds it). */
#define GL_LC_NAME_MAX (GL_SPEC_SLOT - 1)
/* Longest directory gl_createlocale2_4 takes: a 128-byte path less
** "default.lco" and its terminator. */
#define GL_CREATE_DIR_MAX 116

/* A node of the shared locale list (newest first). */
struct GlLcNode {
    char *name; /* locale object file name, the node's own copy */
    GlLocale *loc;
    int32_t count; /* holders of loc */
    GlLcNode *next;
};

extern "C" {

/* gl_createlocale2_4 without a directory. */
int32_t gl_createlocale_4(GlLocale **out);

/* A context loaded from "default.lco" (dir, when given, is put directly in
** front of the name; else, or when nothing is there, the data-file search):
** 0; -1 with *out the static no-file context (dir longer than 116
** characters, no file), the static no-memory context, or the context with
** its error number in the cell (a file that does not read; the caller
** releases it with gl_lc_unload). */
int32_t gl_createlocale2_4(GlLocale **out, const char *dir);

/* Sets the category (1: all six) of the context from spec: a locale object
** name, "native", a long form whose entries name each category's object
** ("GL_CTYPE = en_us\0333.lco ; ..."), or "" for the environment. A null
** spec changes nothing. Initialises the ICU bridge first. Returns the
** category-spec text (freed with gl_destroystring), or null with the reason
** in the context's cell. */
char *gl_setlocale_4(GlLocale *loc, int32_t category, const char *spec);

/* The work of gl_setlocale_4, opening the objects in dir when it is given:
** null with GL_ENOMEM, GL_ERANGE (category outside 1 to 7, spec of 312
** characters or more), GL_ENOFILE (a name longer than 32 characters), the
** search's or reader's number, or GL_ESETCAT. Categories set before a
** failing one stay set; the context is then not finished and should be
** released. */
char *set_categories(GlLocale *loc, int32_t category, const char *spec, const char *dir);

/* Writes the category-spec text of the category (1 to 7) to out
** (GL_CATSPEC_SIZE): the category's spec, or for 1 every category's name,
** " = ", spec and " ; ". */
void gl_category_spec_string(const GlLocale *loc, int32_t category, char *out);

/* Loads one category (2 to 7) from the name spec gives it (an empty spec:
** from the environment) and records the name in name_out (GL_SPEC_SLOT
** bytes): 0, or non-zero with the reason in the cell. */
int32_t gl_load_category(GlLocale *loc, int32_t category, const char *spec, char *name_out,
                         const char *dir);

/* Loads one category from the native object: "native" in dir, or
** "default.lco" by the search. Never served by the bridge. 0 or non-zero. */
int32_t gl_load_native_category(GlLocale *loc, int32_t category, char *name_out, const char *dir);

/* Binds the category to the ICU bridge when the bridge serves the locale
** the object name stands for, sharing a handle with a category of the same
** name: 0, or 1 when the bridge cannot open the locale. */
int32_t set_categories_glu(GlLocale *loc, int32_t category, const char *name);

/* A context shared by everyone who loads the same specification (short or
** long; turned into locale object names with the registry file, or taken as
** a name when it is none; null is taken as "", the environment), the
** objects opened in dir when it is given: 0 with the context in *out, its
** count raised when it was loaded before; -1 with *out the static no-memory
** context, or a new context (not shared) with its error number, which the
** caller releases with gl_lc_unload. */
int32_t gl_lc_load(GlLocale **out, const char *spec, const char *registry, const char *dir);

/* Releases a context: a shared one when its last holder lets go, any other
** at once. Null and the static contexts are ignored. */
void gl_lc_unload(GlLocale *loc);

/* The node of that name, or null. */
GlLcNode *gl_lc_find_node(const char *name);
/* Puts a node (a copy of name, loc, count 1) at the head of the list: 0, or
** -1 with GL_ENOMEM in loc's cell. */
int32_t gl_lc_add_node(const char *name, GlLocale *loc);
/* Drops one reference of a context in the list, freeing it with its node
** at the last: 0; -1 when it is not in the list (nothing done). */
int32_t gl_lc_release_node(GlLocale *loc);
/* Writes the list to the library log. */
void gl_lc_dump_nodes(void);

} /* extern "C" */

#endif
