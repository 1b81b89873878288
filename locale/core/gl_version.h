/*
** The locale library's version text, as the program's build information
** shows it.
*/
#ifndef LOCALE_CORE_GL_VERSION_H
#define LOCALE_CORE_GL_VERSION_H

extern "C" {
/* The library's version text (static). */
const char *gl_version(void);
}

#endif
