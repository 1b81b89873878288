/*
** The host hook table of the locale library: 21 slots that a host fills to
** route the library's environment, memory, stream, clock and error-cell
** needs into its own services, the dispatchers that pick the installed
** function or the default, and the library's allocation helpers.
*/
#include "locale/core/gl_ext.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace {

/* Process-wide, without a lock but in atomics: a host fills the table
** before it uses the library, and the runtime installs its hooks again at
** every locale activation (every connect), while other threads read them
** through the dispatchers. A slot is stored before the switch is set, and
** read after it, so a reader that sees the switch on sees the slot. */
std::atomic<gl_extfunc_t> ext_slots[GL_EXT_SLOTS];
std::atomic<int32_t> ext_enabled;

/* The installed function of a slot, or null when the default applies. */
template <typename Fn> Fn slot_fn(int slot)
{
    if (!ext_enabled.load(std::memory_order_acquire)) return nullptr;
    gl_extfunc_t fn = ext_slots[slot].load(std::memory_order_acquire);
    return fn == nullptr ? nullptr : reinterpret_cast<Fn>(fn);
}

/* Host time of the current moment, or false when it cannot be had. */
bool local_now(struct tm *out)
{
    time_t now = time(nullptr);
    if (now == (time_t)-1) return false;
    return localtime_r(&now, out) != nullptr;
}

} // namespace

extern "C" {

int32_t gl_setextfunc(void *errobj, int32_t slot, gl_extfunc_t fn)
{
    if (slot < 0 || slot >= GL_EXT_SLOTS) {
        _gl_set_error(errobj, GL_ERANGE);
        return -1;
    }
    ext_slots[slot].store(fn, std::memory_order_release);
    ext_enabled.store(1, std::memory_order_release);
    return 0;
}

void _gl_reset_ext_func(void)
{
    ext_enabled.store(0, std::memory_order_release);
}

gl_extfunc_t _gl_get_extfunc(int32_t slot)
{
    if (slot < 0 || slot >= GL_EXT_SLOTS) return nullptr;
    return ext_slots[slot].load(std::memory_order_acquire);
}

int32_t _gl_ext_func_enabled(void)
{
    return ext_enabled.load(std::memory_order_acquire);
}

/* ---- defaults ---- */

char *gl_ext_getenv(const char *name)
{
    return name == nullptr ? nullptr : getenv(name);
}

int32_t *gl_ext_errno(void *errobj)
{
    return static_cast<int32_t *>(errobj);
}

int gl_ext_fclose(FILE *stream)
{
    return fclose(stream);
}

int gl_ext_feof(FILE *stream)
{
    return feof(stream);
}

int gl_ext_ferror(FILE *stream)
{
    return ferror(stream);
}

int gl_ext_fgetc(FILE *stream)
{
    return fgetc(stream);
}

char *gl_ext_fgets(char *buf, int32_t count, FILE *stream)
{
    return fgets(buf, count, stream);
}

/* The system names its files in the Windows form; the stand-in turns such a
** name into the host's before the C library sees it. */
FILE *gl_ext_fopen(const char *name, const char *mode)
{
    if (name == nullptr || mode == nullptr) return nullptr;
    std::vector<char> host(strlen(name) + 1);
    if (!plat_host_path(name, host.data(), host.size())) return nullptr;
    return fopen(host.data(), mode);
}

void gl_ext_free(void *block)
{
    free(block);
}

int gl_ext_fseek(FILE *stream, int32_t offset, int whence)
{
    int host_whence;
    switch (whence) {
    case OS_SEEK_SET: host_whence = SEEK_SET; break;
    case OS_SEEK_CUR: host_whence = SEEK_CUR; break;
    case OS_SEEK_END: host_whence = SEEK_END; break;
    default: return -1;
    }
    return fseek(stream, offset, host_whence);
}

int32_t gl_ext_ftell(FILE *stream)
{
    long pos = ftell(stream);
    /* A position past the 32-bit range cannot be told; report failure. */
    if (pos > INT32_MAX) return -1;
    return static_cast<int32_t>(pos);
}

size_t gl_ext_fwrite(const void *data, int32_t size, int32_t count, FILE *stream)
{
    return fwrite(data, static_cast<size_t>(static_cast<int64_t>(size)),
                  static_cast<size_t>(static_cast<int64_t>(count)), stream);
}

int gl_ext_getc(FILE *stream)
{
    return getc(stream);
}

void *gl_ext_malloc(size_t size)
{
    return malloc(size);
}

int gl_ext_ungetc(int c, FILE *stream)
{
    return ungetc(c, stream);
}

/* The platform's runtime copies the assignment, so callers may free theirs;
** an empty value removes the variable, as it does there. */
int gl_ext_putenv(const char *assignment)
{
    if (assignment == nullptr) return -1;
    const char *eq = strchr(assignment, '=');
    if (eq == nullptr || eq == assignment) return -1;
    std::string name(assignment, static_cast<size_t>(eq - assignment));
    if (eq[1] == '\0') return unsetenv(name.c_str()) == 0 ? 0 : -1;
    return setenv(name.c_str(), eq + 1, 1) == 0 ? 0 : -1;
}

int gl_ext_currdate(GlCurrDate *date)
{
    struct tm now;
    if (date == nullptr || !local_now(&now)) return -1;
    date->month = static_cast<int16_t>(now.tm_mon + 1);
    date->day = static_cast<int16_t>(now.tm_mday);
    date->year = static_cast<int16_t>(now.tm_year + 1900);
    return 0;
}

int gl_ext_currtime(GlTime *t)
{
    struct tm now;
    if (t == nullptr || !local_now(&now)) return -1;
    t->fraction = 0;
    t->sec = now.tm_sec;
    t->min = now.tm_min;
    t->hour = now.tm_hour;
    t->mday = now.tm_mday;
    t->mon = now.tm_mon;
    t->year = now.tm_year;
    t->wday = now.tm_wday;
    t->yday = now.tm_yday;
    t->isdst = now.tm_isdst;
    t->reserved64 = 0;
    t->reserved32 = 0;
    return 0;
}

void *gl_ext_calloc(size_t count, size_t size)
{
    return calloc(count, size);
}

void *gl_ext_realloc(void *block, size_t size)
{
    return realloc(block, size);
}

/* ---- dispatchers ---- */

char *_gl_ext_getenv(const char *name)
{
    if (auto f = slot_fn<gl_getenv_fn>(GL_EXT_GETENV)) return f(name);
    return gl_ext_getenv(name);
}

int32_t *_gl_ext_errno(void *errobj)
{
    if (auto f = slot_fn<gl_errno_fn>(GL_EXT_ERRNO)) return f(errobj);
    return gl_ext_errno(errobj);
}

int _gl_ext_fclose(FILE *stream)
{
    if (auto f = slot_fn<gl_fclose_fn>(GL_EXT_FCLOSE)) return f(stream);
    return gl_ext_fclose(stream);
}

int _gl_ext_feof(FILE *stream)
{
    if (auto f = slot_fn<gl_feof_fn>(GL_EXT_FEOF)) return f(stream);
    return gl_ext_feof(stream);
}

int _gl_ext_ferror(FILE *stream)
{
    if (auto f = slot_fn<gl_ferror_fn>(GL_EXT_FERROR)) return f(stream);
    return gl_ext_ferror(stream);
}

int _gl_ext_fgetc(FILE *stream)
{
    if (auto f = slot_fn<gl_fgetc_fn>(GL_EXT_FGETC)) return f(stream);
    return gl_ext_fgetc(stream);
}

char *_gl_ext_fgets(char *buf, int32_t count, FILE *stream)
{
    if (auto f = slot_fn<gl_fgets_fn>(GL_EXT_FGETS)) return f(buf, count, stream);
    return gl_ext_fgets(buf, count, stream);
}

FILE *_gl_ext_fopen(const char *name, const char *mode)
{
    if (auto f = slot_fn<gl_fopen_fn>(GL_EXT_FOPEN)) return f(name, mode);
    return gl_ext_fopen(name, mode);
}

void _gl_ext_free(void *block)
{
    if (auto f = slot_fn<gl_free_fn>(GL_EXT_FREE)) return f(block);
    gl_ext_free(block);
}

int _gl_ext_fseek(FILE *stream, int32_t offset, int whence)
{
    if (auto f = slot_fn<gl_fseek_fn>(GL_EXT_FSEEK)) return f(stream, offset, whence);
    return gl_ext_fseek(stream, offset, whence);
}

int32_t _gl_ext_ftell(FILE *stream)
{
    if (auto f = slot_fn<gl_ftell_fn>(GL_EXT_FTELL)) return f(stream);
    return gl_ext_ftell(stream);
}

size_t _gl_ext_fwrite(const void *data, int32_t size, int32_t count, FILE *stream)
{
    if (auto f = slot_fn<gl_fwrite_fn>(GL_EXT_FWRITE)) return f(data, size, count, stream);
    return gl_ext_fwrite(data, size, count, stream);
}

int _gl_ext_getc(FILE *stream)
{
    if (auto f = slot_fn<gl_getc_fn>(GL_EXT_GETC)) return f(stream);
    return gl_ext_getc(stream);
}

void *_gl_ext_malloc(size_t size)
{
    if (auto f = slot_fn<gl_malloc_fn>(GL_EXT_MALLOC)) return f(size);
    return gl_ext_malloc(size);
}

int _gl_ext_ungetc(int c, FILE *stream)
{
    if (auto f = slot_fn<gl_ungetc_fn>(GL_EXT_UNGETC)) return f(c, stream);
    return gl_ext_ungetc(c, stream);
}

int _gl_ext_putenv(const char *assignment)
{
    if (auto f = slot_fn<gl_putenv_fn>(GL_EXT_PUTENV)) return f(assignment);
    return gl_ext_putenv(assignment);
}

int _gl_ext_currdate(GlCurrDate *date)
{
    if (auto f = slot_fn<gl_currdate_fn>(GL_EXT_CURRDATE)) return f(date);
    return gl_ext_currdate(date);
}

int _gl_ext_currtime(GlTime *time)
{
    if (auto f = slot_fn<gl_currtime_fn>(GL_EXT_CURRTIME)) return f(time);
    return gl_ext_currtime(time);
}

void *_gl_ext_calloc(size_t count, size_t size)
{
    if (auto f = slot_fn<gl_calloc_fn>(GL_EXT_CALLOC)) return f(count, size);
    return gl_ext_calloc(count, size);
}

void *_gl_ext_realloc(void *block, size_t size)
{
    if (auto f = slot_fn<gl_realloc_fn>(GL_EXT_REALLOC)) return f(block, size);
    return gl_ext_realloc(block, size);
}

int _gl_ext_UCA(void)
{
    if (auto f = slot_fn<gl_uca_fn>(GL_EXT_UCA)) return f();
    return -1;
}

void *_gl_ext1_malloc(const void *, size_t size)
{
    return _gl_ext_malloc(size);
}

void *_gl_ext1_calloc(const void *, size_t count, size_t size)
{
    return _gl_ext_calloc(count, size);
}

void *_gl_ext1_realloc(const void *, void *block, size_t size)
{
    return _gl_ext_realloc(block, size);
}

void _gl_ext1_free(const void *, void *block)
{
    _gl_ext_free(block);
}

/* ---- allocation, environment and the error cell ---- */

void *gl_mem_alloc(size_t size)
{
    if (size == 0) return nullptr;
    return _gl_ext_malloc(size);
}

void gl_mem_free(void *block)
{
    if (block != nullptr) _gl_ext_free(block);
}

void gl_destroystring(char *str)
{
    gl_mem_free(str);
}

char *gl_getenv_nonempty(const char *name)
{
    char *v = _gl_ext_getenv(name);
    if (v == nullptr || *v == '\0') return nullptr;
    return v;
}

void _gl_set_error(void *errobj, int32_t err)
{
    if (errobj == nullptr) return;
    int32_t *cell = _gl_ext_errno(errobj);
    if (cell != nullptr) *cell = err;
}

int32_t _gl_get_error(void *errobj)
{
    if (errobj == nullptr) return 0;
    int32_t *cell = _gl_ext_errno(errobj);
    return cell == nullptr ? 0 : *cell;
}

} /* extern "C" */
