/*
** What the registry layer's files share among themselves: value names by
** id, key opening, single-value reads and writes, the enumeration protocol,
** and bounded copies between record fields.
*/
#ifndef REGISTRY_REG_INTERNAL_H
#define REGISTRY_REG_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "registry/reg_layer.h"

/* Class of every key the layer creates. */
#define REG_KEY_CLASS "Vizururi Registry Info"
/* Size of the buffers that hold a value or key name by id. */
#define REG_NAME_BUFSIZE 300
/* Access masks: read (open only), read and write, all (create when missing). */
#define REG_ACCESS_READ 0x20019u
#define REG_ACCESS_WRITE 0x2001Fu
#define REG_ACCESS_ALL 0xF003Fu

/* Copies the name of value id into buffer (capacity bytes) and returns 1;
** 0, with the buffer left as it was, for an id without a name or a name
** that does not fit. */
int32_t reg_value_name(int32_t id, char *buffer, int32_t capacity);

/* Opens root\Software\Vizururi\<name of sub_key_id>: with exactly
** REG_ACCESS_READ an existing key only, with any other mask creating it
** when missing. The registry result; -1 for an id without a name. */
int32_t reg_open_key(HKEY root, int32_t sub_key_id, REGSAM access, HKEY *out_key);

/* One string value by id.
** Mode 1 reads into buffer with *size as the in/out byte count: a missing
** value, one longer than the buffer (then *size is the size it needs) and a
** bad key read as the empty text (when *size was not 0) with result 0; a
** null buffer with *size 0 asks for the size. The text read is always
** terminated within the buffer.
** Mode 2 writes the text in buffer, read within *size bytes when size is
** given and not 0; an empty text (or null buffer) deletes the value, a
** value already gone counting as deleted.
** Other modes, or an id without a name: -1. Else the registry result. */
int32_t reg_value_io(HKEY key, int32_t mode, int32_t value_id, char *buffer, DWORD *size);
/* The same by value name, except that a mode 1 value longer than the buffer
** gives 234 (buffer emptied, *size the size needed). */
int32_t reg_get_value(HKEY key, int32_t mode, const char *name, char *buffer, DWORD *size);

/* 1 when key\name opens and its "PROTOCOL" is exactly "group", else 0. */
int32_t reg_is_group(HKEY key, const char *name);

/* Closes a machine root from OpenSqlHosts unless it is the local one. */
void reg_close_root(HKEY root);

/* The core of EnP: XORs 18 bytes of input with the user name's first 18
** bytes (zero-padded) into out18. Mode 1 takes input as a text (its bytes up
** to the terminator, at most 18, then zero bytes); any other mode takes its
** first 18 bytes as they stand. Returns out18. */
uint8_t *enp_xor(const uint8_t *input, uint8_t *out18, const char *user, int32_t mode);

/* Overwrites a buffer that held a password with zero bytes, in a way the
** compiler keeps. */
void reg_wipe(void *buffer, size_t len);

/* The text in a record field of width bytes: its length up to the first
** zero byte or the field's end. */
size_t reg_field_len(const char *field, size_t width);
/* Stores text (len bytes) in a field of width bytes, cut to width - 1 and
** zero-terminated; the bytes after it are zeroed. */
void reg_field_set(char *field, size_t width, const char *text, size_t len);
/* Copies a field of src_width into one of dst_width; false, leaving dst as
** it was, when the text is longer than dst_width - 1. */
bool reg_field_copy(char *dst, size_t dst_width, const char *src, size_t src_width);
/* A key name taken from a record field: not empty and without '\', which
** would name another key than the entry's. */
bool reg_key_name_ok(const char *field, size_t width);

/* The enumeration protocol's running state. */
struct RegEnumList {
    char *buffer;      /* caller's buffer, null for a size query */
    uint64_t size;     /* caller's size */
    uint64_t total;    /* bytes of the texts so far */
    DWORD count;       /* texts so far */
    bool full;         /* a text no longer fitted: nothing more is copied */
};
/* Starts a list: 87 without size or count; a null buffer sets both to 0. */
int32_t reg_enum_begin(RegEnumList *list, char *buffer, DWORD *size, DWORD *count);
/* Adds one text: a[0..alen), and when b is not null '=' and b[0..blen). */
void reg_enum_add(RegEnumList *list, const char *a, size_t alen, const char *b, size_t blen);
/* Ends the list after the walk ended with rc (ERROR_NO_MORE_ITEMS counts as
** success): sets *size and *count and returns the protocol's result. */
int32_t reg_enum_end(RegEnumList *list, int32_t rc, DWORD *size, DWORD *count);

#endif
