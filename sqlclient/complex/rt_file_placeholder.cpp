/*
** Placeholder for the file helpers of the BYTE and TEXT locators, until
** the locators are built: only what reading a statement text from a file
** needs. rt_file_open, rt_file_read and rt_file_close wrap the OS layer's
** descriptor calls and report -466, -461, -463 and -462; rt_file_write and
** the locator operations are not here yet.
**
** Text mode is the client's own, since the platform's descriptors read the
** bytes as they are: a carriage return and line feed read as one line
** feed. A process-wide map, under its mutex, holds the descriptors switched
** to text mode and, for each, the byte read ahead to see whether a
** carriage return at the end of a read began a pair. Only these CR LF pairs
** are translated; a Ctrl-Z byte is data like any other.
*/
#include "sqlclient/complex/rt_file.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "oslib/os_const.h"
#include "oslib/os_file.h"
#include "oslib/os_string.h"
#include "sqlclient/core/rt_sqlca.h"

namespace
{

/* A text-mode descriptor: the byte read ahead, or -1. */
struct TextState {
    int32_t ahead = -1;
};

std::mutex text_mutex;
std::unordered_map<int32_t, TextState> text_fds;

void forget(int32_t fd)
{
    std::lock_guard<std::mutex> hold(text_mutex);
    text_fds.erase(fd);
}

/* Whether fd is in text mode; its byte read ahead is handed over (and
** cleared) through *ahead. */
bool take_text_state(int32_t fd, int32_t *ahead)
{
    std::lock_guard<std::mutex> hold(text_mutex);
    auto it = text_fds.find(fd);
    if (it == text_fds.end()) return false;
    *ahead = it->second.ahead;
    it->second.ahead = -1;
    return true;
}

void keep_ahead(int32_t fd, int32_t byte)
{
    std::lock_guard<std::mutex> hold(text_mutex);
    auto it = text_fds.find(fd);
    if (it != text_fds.end()) it->second.ahead = byte;
}

/* Drops each CR of a CR LF pair among the n bytes at p; the new count. */
int32_t squeeze_pairs(char *p, int32_t n)
{
    int32_t out = 0;
    for (int32_t i = 0; i < n; i++) {
        if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') continue;
        p[out++] = p[i];
    }
    return out;
}

int32_t fail(int32_t code)
{
    rt_set_error(code);
    return code;
}

} // namespace

int32_t rt_file_open(const char *name, int32_t for_reading)
{
    char path[RT_FILE_NAME_MAX + 1];
    size_t n = name == nullptr ? 0 : strlen(name);
    if (n > 0) n = (size_t)trimmed_length(name, n > (size_t)INT32_MAX ? INT32_MAX : (int32_t)n);
    if (n == 0 || n > RT_FILE_NAME_MAX) {
        rt_set_error(-466);
        return -1;
    }
    memcpy(path, name, n);
    path[n] = '\0';
    int fd = for_reading != 0 ? os_file_open(path, OS_O_RDONLY | OS_O_BINARY, 0)
                              : os_file_open(path, OS_O_RDWR | OS_O_CREAT | OS_O_TRUNC | OS_O_BINARY,
                                             OS_S_IREAD | OS_S_IWRITE);
    if (fd < 0) {
        rt_set_error(-461);
        return -1;
    }
    /* a descriptor number is reused: a mode left by an earlier file goes */
    forget(fd);
    return fd;
}

int32_t rt_file_text_mode(int32_t fd)
{
    if (fd < 0) return -1;
    try {
        std::lock_guard<std::mutex> hold(text_mutex);
        text_fds.emplace(fd, TextState{});
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

int32_t rt_file_read(int32_t fd, void *buf, int32_t len, int32_t *nread)
{
    if (nread != nullptr) *nread = 0;
    if (len < 0 || (buf == nullptr && len > 0)) return fail(-463);
    if (len == 0) return 0;
    char *p = static_cast<char *>(buf);
    int32_t ahead = -1;
    bool text = take_text_state(fd, &ahead);
    int32_t have = 0;
    if (ahead >= 0) p[have++] = (char)ahead;
    if (len > have) {
        int32_t got = os_file_read(fd, p + have, (uint32_t)(len - have));
        if (got < 0) {
            if (ahead >= 0) keep_ahead(fd, ahead);
            return fail(-463);
        }
        have += got;
    }
    if (text && have > 0) {
        bool cr_last = p[have - 1] == '\r';
        have = squeeze_pairs(p, have);
        if (cr_last) {
            /* the pair may go on in the next bytes of the file */
            char next = 0;
            int32_t got = os_file_read(fd, &next, 1);
            if (got < 0) return fail(-463);
            if (got == 1 && next == '\n')
                p[have - 1] = '\n';
            else if (got == 1)
                keep_ahead(fd, (uint8_t)next);
        }
    }
    if (nread != nullptr) *nread = have;
    return 0;
}

int32_t rt_file_close(int32_t fd)
{
    forget(fd);
    return os_file_close(fd) != 0 ? fail(-462) : 0;
}
