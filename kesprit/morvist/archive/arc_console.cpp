/*
** Console writer. The formatting buffer belongs to the calling thread, since
** the restore filter's reader thread writes messages while the main thread
** does.
*/
#include "kesprit/morvist/archive/arc_console.h"

#include <memory>

#include "platform/windows.h"

/* This thread's formatting buffer, made on first use; null when memory ran out. */
static char *format_buffer(void)
{
    static thread_local std::unique_ptr<char[]> buf;
    if (!buf) buf.reset(new (std::nothrow) char[ARC_FORMAT_BUFFER]);
    return buf.get();
}

/* Formats into the thread's buffer and writes; the shared body of both calls. */
static int write_formatted(FILE *stream, const char *fmt, va_list ap)
{
    char *buf = format_buffer();
    if (buf == nullptr || stream == nullptr || fmt == nullptr) return 0;
    int n = vsnprintf(buf, ARC_FORMAT_BUFFER, fmt, ap);
    if (n <= 0) return 0;
    DWORD len = (DWORD)(n >= ARC_FORMAT_BUFFER ? ARC_FORMAT_BUFFER - 1 : n);
    if (stream == stdout || stream == stderr) {
        HANDLE h = GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        DWORD written = 0;
        return WriteFile(h, buf, len, &written, nullptr);
    }
    return (int)fwrite(buf, 1, len, stream);
}

int arc_fprintf(FILE *stream, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = write_formatted(stream, fmt, ap);
    va_end(ap);
    return rc;
}

void arc_vfprintf(FILE *stream, const char *fmt, va_list ap) { (void)write_formatted(stream, fmt, ap); }
