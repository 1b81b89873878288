/*
** The locale library's trace log ("roz.log", switched on by ROZLOG and echoed
** by ROZDEBUG) and the one search by which every loader finds its data files
** under the product directory or the GL_PATH directories.
*/
#ifndef LOCALE_CORE_GL_FILE_H
#define LOCALE_CORE_GL_FILE_H

#include <cstddef>
#include <cstdio>

/* The longest product directory (DIZUROZAVOR) the library accepts. */
#define GL_MAX_PRODUCT_DIR 256

/* The four operations a search uses for its buffers and to open the file. */
struct GlFileOps {
    void *(*alloc)(size_t size);
    void (*release)(void *block);
    FILE *(*open)(const char *name, const char *mode);
    int (*close)(FILE *stream);
};

extern "C" {

/* Through the hook table: malloc, free, fopen and fclose slots. */
extern const GlFileOps gl_hooked_file_ops;
/* The standard library's own, untouched by the hook table (names in the
** Windows form are accepted, as the platform's runtime accepts them). */
extern const GlFileOps gl_std_file_ops;

/* Appends one line to "roz.log" in the current directory when ROZLOG is on,
** and echoes it as "ROZ: text" on standard output when ROZDEBUG is on. The
** switches are read once, at the first line of the process. Never fails. */
void gl_log_message(const char *text);

/* Finds and opens a library file: 0xFF-marked names at their own directory,
** absolute names as given, else each GL_PATH directory, else the product
** directory's roz\<kind><version> and roz\<kind>. Returns the stream opened
** with ops, or null with the last attempt's error (GL_ENOFILE, GL_ENOMEM) in
** errobj's cell; a search that succeeds leaves the cell as it found it.
** *dir: on success a copy (ops->alloc) of the directory the file was found
** in, the string it held before released first; unchanged for 0xFF-marked
** names and when the product directory is too long; null after a search
** that tried directories and failed. */
FILE *gl_find_object_file(void *errobj, const char *name, char **dir, const char *kind,
                          const char *version, const GlFileOps *ops);

/* The search with the hooked operations; the found directory is dropped. */
FILE *gl_open_object_file(void *errobj, const char *name, const char *kind, const char *version);
/* The search with the standard operations; the found directory is dropped. */
FILE *gl_open_object_file_std(void *errobj, const char *name, const char *kind,
                              const char *version);

/* The directory that holds the file (the file is closed again), or null;
** olddir (may be null) is freed in every case. For a 0xFF-marked name it is
** the part before the last mark. The caller frees the result with
** gl_mem_free (hooked form) or the standard free (standard form). */
char *gl_find_object_dir(char *olddir, void *errobj, const char *name, const char *kind,
                         const char *version);
char *gl_find_object_dir_std(char *olddir, void *errobj, const char *name, const char *kind,
                             const char *version);

/* Opens a name whose directory and file name are separated by the byte
** 0xFF, with every 0xFF turned into a backslash, through the hooked
** operations; the attempt is logged. Null with GL_ENOFILE, or GL_ENOMEM when
** the name cannot be copied. */
FILE *gl_open_in_given_dir(void *errobj, const char *name);

/* 1 after storing GL_ENOFILE and logging it when DIZUROZAVOR is longer than
** 256 characters; else 0. */
int gl_check_dir_length(void *errobj);

} /* extern "C" */

#endif
