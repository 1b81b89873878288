/*
** Forward declaration of the locale context, for code that only passes
** contexts along and does not read their fields.
*/
#ifndef LOCALE_CORE_GL_LOCALE_FWD_H
#define LOCALE_CORE_GL_LOCALE_FWD_H

struct GlLocale;

#endif
