/*
** The locale library's calls that the client locale layer makes beyond the
** library's contexts, specs, registry and navigation: creating and setting
** contexts, releasing them, and the code-set converters.
*/
#ifndef SQLCLIENT_CORE_RT_GL_CALLS_H
#define SQLCLIENT_CORE_RT_GL_CALLS_H

#include "locale/core/gl_create.h"
#include "locale/core/gl_cvconv.h"
#include "locale/core/gl_cvo.h"

#endif
