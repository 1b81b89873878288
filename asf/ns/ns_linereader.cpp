/*
** The buffered reader of the connection configuration's text files
** (hosts.equiv, .netrc, sqlhosts text files) and the reader of sqlhosts text
** file entries on top of it.
**
** The buffer is filled with the byte 255 before each read, so a short read
** leaves the end of the data marked right after the file's last byte; a 255
** inside a file ends its data there too. Once the end was seen, every later
** read reports it without touching the file again.
*/
#include "asf/ns/ns_trust.h"

#include "asf/ns/ns_internal.h"

#include <cerrno>
#include <cstring>

#include "oslib/os_const.h"
#include "oslib/os_thread.h"

namespace {

constexpr int kEof = -1;

bool is_white(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace

extern "C" int32_t lr_read_char(LineReader *r)
{
    if (r->last == LR_END) return kEof;
    if (r->position < 0 || r->position >= r->size) {
        if (lr_fill(r) != 0) {
            r->last = LR_END;
            return kEof;
        }
    }
    int c = r->buffer[r->position++];
    r->last = c;
    return c == LR_END ? kEof : c;
}

namespace {

/* Skips white space; the first other character, or kEof. */
int skip_white(LineReader *r)
{
    int c;
    do {
        c = lr_read_char(r);
    } while (c != kEof && is_white(c));
    return c;
}

/* The allocation context of a heap selector. */
void *heap_ctx(int32_t heap) { return (void *)(intptr_t)(heap == 1 ? 2 : 0); }

} // namespace

extern "C" int32_t asf_bfile_open_fd(const char *path, const char *mode)
{
    if (path == nullptr || mode == nullptr) {
        errno = OS_EINVAL;
        return -1;
    }
    int32_t flags;
    if (strcmp(mode, "r") == 0) {
        flags = OS_O_RDONLY | OS_O_BINARY;
    } else if (strcmp(mode, "w") == 0) {
        flags = OS_O_WRONLY | OS_O_CREAT | OS_O_TRUNC | OS_O_BINARY;
    } else if (strcmp(mode, "a") == 0) {
        flags = OS_O_WRONLY | OS_O_CREAT | OS_O_APPEND | OS_O_BINARY;
    } else {
        errno = OS_EINVAL;
        return -1;
    }
    return os_file_open(path, flags, OS_S_IREAD | OS_S_IWRITE);
}

extern "C" LineReader *asf_bfile_open(const char *path, const char *mode, int32_t heap)
{
    void *ctx = heap_ctx(heap);
    auto *r = (LineReader *)asf_calloc(ctx, sizeof(LineReader));
    if (r == nullptr) return nullptr;
    r->buffer = (uint8_t *)asf_calloc(ctx, LR_BUFFER_SIZE);
    r->fd = r->buffer == nullptr ? -1 : asf_bfile_open_fd(path, mode);
    if (r->fd < 0) {
        if (r->buffer != nullptr) asf_free(ctx, r->buffer);
        asf_free(ctx, r);
        return nullptr;
    }
    r->size = LR_BUFFER_SIZE;
    r->position = -1;
    r->last = 0;
    r->heap = heap;
    return r;
}

extern "C" int32_t asf_fd_close(int32_t fd) { return os_file_close(fd) == 0 ? 0 : -1; }

extern "C" int32_t asf_fd_rewind(int32_t fd) { return os_file_lseek(fd, 0, 0) == 0 ? 0 : -1; }

extern "C" int32_t asf_fd_read(int32_t fd, void *buffer, uint32_t size, uint32_t count)
{
    uint64_t total = (uint64_t)size * count;
    if (total > INT32_MAX) {
        errno = OS_EINVAL;
        return -1;
    }
    return os_file_read(fd, buffer, (uint32_t)total);
}

extern "C" int32_t lr_fill(LineReader *r)
{
    memset(r->buffer, LR_END, (size_t)r->size);
    r->position = 0;
    int32_t n = asf_fd_read(r->fd, r->buffer, 1, (uint32_t)r->size);
    return n > 0 ? 0 : -1;
}

namespace {

/* After white space, the characters up to a line feed (whole_line) or the
** next white space, at most max of them stored and a NUL. The whole count,
** or -1 at the end of the data. */
int32_t read_run(LineReader *r, char *buffer, int32_t max, bool whole_line)
{
    buffer[0] = '\0';
    int c = skip_white(r);
    if (c == kEof) return -1;
    int32_t len = 0;
    while (c != kEof && (whole_line ? c != '\n' : !is_white(c))) {
        if (len < max) buffer[len] = (char)c;
        if (len < INT32_MAX) len++;
        c = lr_read_char(r);
    }
    buffer[len < max ? len : max] = '\0';
    return len;
}

} // namespace

extern "C" int32_t lr_read_line(LineReader *r, char *buffer, int32_t max)
{
    if (r == nullptr || buffer == nullptr || max < 0) return -1;
    return read_run(r, buffer, max, true);
}

extern "C" int32_t lr_read_token(LineReader *r, char *buffer, int32_t size)
{
    if (r == nullptr || buffer == nullptr || size < 1) return -1;
    return read_run(r, buffer, size - 1, false);
}

extern "C" int32_t lr_rewind(LineReader *r)
{
    if (r == nullptr) return -1;
    r->position = -1;
    r->last = 0;
    return asf_fd_rewind(r->fd);
}

extern "C" int32_t lr_close(LineReader *r)
{
    if (r == nullptr) return -1;
    void *ctx = heap_ctx(r->heap);
    int32_t rc = asf_fd_close(r->fd);
    asf_free(ctx, r->buffer);
    asf_free(ctx, r);
    return rc;
}

extern "C" int32_t sqlhosts_read_file(LineReader *r, SqlhostsEntry *entry)
{
    if (r == nullptr || entry == nullptr) return -1;
    char line[SQLHOSTS_LINE_MAX + 1];
    for (;;) {
        sqlhosts_entry_clear(entry);
        entry->options[0] = '\0';
        /* A longer line keeps its first SQLHOSTS_LINE_MAX characters. */
        if (lr_read_line(r, line, SQLHOSTS_LINE_MAX) < 0) return -1;
        if (line[0] == '#') continue;
        const char *p = line;
        /* A missing field, or one cut to its width (a cut name could be
        ** another server's), makes the line no entry. */
        if (ns_read_entry_fields(&p, entry) != 0) continue;
        /* Only white space goes: a '|' before the options stays in them. */
        while (is_white((unsigned char)*p)) p++;
        if (strlen(p) > SQLHOSTS_OPTIONS_MAX) continue;
        strcpy(entry->options, p);
        sqlhosts_nettype_split(entry);
        return 0;
    }
}
