/*
** A typed value rendered as character text into a field of a given width
** (left-justified or right-justified numbers and dates, blank fill,
** asterisks when the text does not fit).
*/
#ifndef SQLCLIENT_TYPES_RT_VALUE_TEXT_H
#define SQLCLIENT_TYPES_RT_VALUE_TEXT_H

#include <cstdint>

#include "sqlclient/types/rt_value.h"

extern "C" {
/* Renders value into out. width 0: the whole text and a NUL (out large
** enough); width above 0: exactly width bytes, no NUL. left non-zero
** left-justifies numbers and dates. 0 or a negative error; -406 without
** client state. */
int32_t value_to_text(const rt_value_t *value, char *out, int32_t width, int32_t left);
}

#endif
