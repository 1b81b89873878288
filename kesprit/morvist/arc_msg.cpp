/*
** The message and debug log. All writer state is engine-wide; one recursive
** lock keeps lines of different threads (the restore filter's reader thread
** logs too) from interleaving. The log file is appended to without following
** a symbolic link at its name and is created private to its owner, since a
** privileged run writes to a fixed name in a shared directory.
*/
#include "kesprit/morvist/arc_msg.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_console.h"
#include "kesprit/morvist/archive/arc_reader.h"
#include "oslib/nt_api.h"
#include "oslib/os_string.h"
#include "platform/windows.h"
#include "sqlclient/types/rt_localtime.h"

// Turns messages into lines of the log and ends the run when a class asks for it. A message passes
// the quick debug test first; msg_vwrite then takes the lock, opens the log if none is open,
// writes the prefix, formats the body into a per-thread buffer and echoes it where the settings
// say. Source position and preset class wait in thread-local variables, so they must be set on the
// same thread before the message that uses them. The error and warning counts gathered on the way
// decide the exit code. Dumps and listings go to the same stream under the same lock, but are not
// counted.
const char *arc_program_name = "trevask";
char arc_run_name[MSG_PATH_MAX];
int32_t debug_parser_trace;
uint32_t arc_debug_word;
std::atomic<bool> msg_log_ready;

namespace {

// Recursive because msg_vwrite holds it while log_stream calls msg_log_path, which locks again.
std::recursive_mutex g_lock;
FILE *g_log;
// The path as it was set, without a process id, so that a new suffix is built from it and not
// added to an older one.
char g_base_path[MSG_PATH_MAX];
/* The current path has room for the ".pid" that ZEZ_LOGS adds to a base path
** of the full width, so that suffix never cuts the path. */
char g_cur_path[MSG_PATH_MAX + 16];
bool g_zez_logs;
// The process id that the suffix in g_cur_path was made for; 0 forces the path to be built again.
DWORD g_path_pid;
int32_t g_msg_count;
int32_t g_err_count;
int32_t g_warn_count;
// 0 until msg_set_max_errors runs, and 0 means no limit.
int32_t g_max_errors;
int g_console_echo;
int g_error_echo;
int g_verbose;
char g_operation[41];
// Stays set when msg_log_close closes the log, so reopening the same path does not write a second
// header.
bool g_header_done;
int g_settings_printed;

enum { FREEZE_UNREAD, FREEZE_ABSENT, FREEZE_SET } g_freeze_state = FREEZE_UNREAD;
uint32_t g_freeze_mask;

// Null when the next message has no source position; the line number counts only while this is
// set.
thread_local const char *t_src_file;
thread_local int t_src_line;
// Not cleared by a message: it holds for later msg_printf calls of the thread until it is set
// again.
thread_local uint32_t t_class;

struct DebugName {
    const char *name;
    uint32_t value;
};

// Level names must come before the component names, because debug_print_settings lists the entries
// from k_first_component on. A level name added here moves that index.
const DebugName k_debug_names[] = {
    {"low", 0x1},          {"l", 0x1},           {"medium", 0x2},     {"med", 0x2},
    {"m", 0x2},            {"high", 0x3},        {"h", 0x3},          {"parser", 0x10},
    {"sql", 0x20},         {"sblob", 0x40},      {"lowlevel", 0x80},  {"partition", 0x100},
    {"mvu", 0x200},        {"chunk", 0x400},     {"page", 0x800},     {"ipa", 0x1000},
    {"eval", 0x2000},      {"belquad", 0x4000},  {"sarnel", 0x4000},  {"log", 0x8000},
    {"apply", 0x20000},    {"stager", 0x10000},  {"other", 0x40000},  {"belquad_filter", 0x80000},
};
const size_t k_first_component = 7; /* "parser" */

const char *const k_level_names[] = {"", "LOW", "MEDIUM", "HIGH"};

/* This thread's 64 KB text buffer for msg_printf; null when memory ran out. */
char *printf_buffer(void)
{
    static thread_local std::unique_ptr<char[]> buf;
    // A failed allocation is tried again at the next call, since the pointer stays null.
    if (!buf) buf.reset(new (std::nothrow) char[ARC_FORMAT_BUFFER]);
    return buf.get();
}

/* The log stream, opened for appending when none is open; null when it
** cannot be opened (the caller then writes to standard error). */
FILE *log_stream(void)
{
    // The caller holds g_lock. A failed open is not remembered, so a later message tries again.
    if (g_log != nullptr) return g_log;
    const char *path = msg_log_path();
    g_log = plat_fopen_ex(path, "a", FILE_FLAG_OPEN_REPARSE_POINT | PLAT_FOPEN_PRIVATE, 0600);
    return g_log;
}

/* The source file's name without directory and extension. */
void source_name(const char *file, char *out, size_t outsz)
{
    const char *base = file;
    for (const char *p = file; *p != '\0'; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    // Cuts at the first dot, not the last: "dir/scan.tab.c" becomes "scan".
    size_t n = strcspn(base, ".");
    if (n >= outsz) n = outsz - 1;
    memcpy(out, base, n);
    out[n] = '\0';
}

/* Current local time as the 24-character text of the C library's clock
** format, without its newline. */
void clock_text(char *out, size_t outsz)
{
    /* Under the runtime's time mutex, which every other local-time
    ** conversion of the process takes too (two threads' conversions under
    ** different locks would still race inside the C library). */
    int64_t now = msg_time();
    struct tm tmv;
    if (rt_localtime(&now, &tmv) == nullptr) {
        snprintf(out, outsz, "?");
        return;
    }
    // strftime returns 0 when the text does not fit and leaves the buffer undefined, hence the
    // replacement text.
    if (strftime(out, outsz, "%a %b %d %H:%M:%S %Y", &tmv) == 0) snprintf(out, outsz, "?");
}

} // namespace

// Only the pointer is kept, so the name must live until the next message; a __FILE__ literal does.
void msg_set_source(const char *file, int line)
{
    t_src_file = file;
    t_src_line = line;
}

void msg_set_class(uint32_t cls) { t_class = cls; }

// Writes one message and returns 0, or the level of a debug line that the setting drops. Such a
// line leaves early, before the count, the freeze check and the end of run. The end of run comes
// after the lock is released and does not return.
static int msg_vwrite(uint32_t cls, const char *fmt, va_list ap)
{
    const char *src_file = t_src_file;
    int src_line = t_src_line;
    // Cleared before anything else, so that neither a dropped line nor the nested end-of-run
    // message shows this position again.
    t_src_file = nullptr;

    std::string kept;
    bool end_run = (cls & (MSG_END_RUN | MSG_END_RUN2)) != 0;
    {
        std::lock_guard<std::recursive_mutex> g(g_lock);
        FILE *out = log_stream();
        bool to_stderr = out == nullptr;
        if (to_stderr) out = stderr;

        // Written even when the message turns out to be a dropped debug line, which is why
        // msg_log_ready is set only after it.
        if (!g_header_done) {
            g_header_done = true;
            arc_fprintf(out, "%s\n-----------------------------------------\n",
                        arc_time_string(msg_time()));
        }
        /* From here a dropped debug line changes nothing: no log to open, no
        ** first line to write. */
        if (!to_stderr) msg_log_ready.store(true, std::memory_order_relaxed);

        char src[64] = "";
        bool trace = arc_debug_word != 0 && src_file != nullptr;
        if (trace) source_name(src_file, src, sizeof src);
        bool limited = g_max_errors > 0; /* no limit until one is set */

        // A critical line adds to the error count and so uses up part of the limit, but without
        // the error bit it is not itself held back.
        if (cls & MSG_CRITICAL) {
            g_err_count++;
            if (trace) arc_fprintf(out, "CRITICAL ERROR(%-12s:%4d) ", src, src_line);
            else arc_fprintf(out, "CRITICAL ERROR: ");
        } else if (cls & MSG_ERROR) {
            g_err_count++;
            // With a limit of 3, errors 1 and 2 get prefix and text, the third is replaced by the
            // "Exceeded" line, and later ones are counted but not printed.
            if (!limited || g_err_count < g_max_errors || g_err_count == 1) {
                if (trace) arc_fprintf(out, "ERROR(%-12s:%4d) ", src, src_line);
                else arc_fprintf(out, "ERROR: ");
            }
        } else if (cls & MSG_WARNING) {
            g_warn_count++;
            arc_fprintf(out, "WARNING: ");
        } else if (cls & MSG_DEBUG_LEVEL) {
            // Needs a shared component and a high enough level. With the word 0x12 (parser,
            // medium), class 0x11 is written, 0x13 fails on the level and 0x21 on the component.
            // The test repeats msg_debug_dropped, which lets such lines through until the log is
            // ready.
            if ((arc_debug_word & DBG_COMPONENTS & cls) == 0 ||
                (arc_debug_word & MSG_DEBUG_LEVEL) < (cls & MSG_DEBUG_LEVEL))
                return (int)(cls & MSG_DEBUG_LEVEL);
            if (trace) arc_fprintf(out, "DBG(%-12s:%4d) ", src, src_line);
            else arc_fprintf(out, "DBG ");
        } else if (cls & (MSG_STATUS | MSG_STATUS_FILE)) {
            arc_fprintf(out, "STATUS: ");
        } else if (cls & MSG_TIME) {
            char now[64];
            clock_text(now, sizeof now);
            arc_fprintf(out, "TIME: [%s] ", now);
        }

        char *body = printf_buffer();
        if (body != nullptr) {
            va_list copy;
            va_copy(copy, ap);
            int n = vsnprintf(body, ARC_FORMAT_BUFFER, fmt ? fmt : "", copy);
            va_end(copy);
            if (n < 0) body[0] = '\0';
        }
        // Without a buffer the message still gets its prefix and line end, and still counts.
        const char *text = body ? body : "";

        /* Critical and error lines also go to standard error when the
        ** program asked for it (and the log is not standard error already). */
        bool to_console = g_error_echo && !to_stderr && (cls & (MSG_CRITICAL | MSG_ERROR));
        if ((cls & MSG_ERROR) && limited && g_err_count == g_max_errors) {
            arc_fprintf(out, "ERROR: Exceeded the maximum number or errors (%d)\n\t%s\n",
                        (int)g_max_errors, "Error printing is suspended.");
            if (to_console)
                arc_fprintf(stderr, "ERROR: Exceeded the maximum number or errors (%d)\n\t%s\n",
                            (int)g_max_errors, "Error printing is suspended.");
        } else if ((cls & MSG_ERROR) && limited && g_err_count > g_max_errors) {
            /* suspended */
        } else {
            /* Apart, so that a body of the full 64 KB still ends its line. */
            arc_fprintf(out, "%s", text);
            arc_fprintf(out, "\n");
            if (to_console) {
                arc_fprintf(stderr, "%s", (cls & MSG_CRITICAL) ? "CRITICAL ERROR: " : "ERROR: ");
                arc_fprintf(stderr, "%s", text);
                arc_fprintf(stderr, "\n");
            }
        }
        g_msg_count++;
        // Copied because the end-of-run message below formats into the same thread buffer.
        if (end_run) kept = text;

        /* The status echo; a line already shown above is not shown twice. */
        if ((cls & (MSG_CRITICAL | MSG_STATUS | MSG_CONSOLE)) && !to_console && g_console_echo &&
            (arc_flags & (ARC_F_STATUS | ARC_F_VERBOSE)) == (ARC_F_STATUS | ARC_F_VERBOSE)) {
            // With both the tape and the stdio flag set, the echo keeps off standard output.
            FILE *con = (arc_flags & (ARC_F_TAPE | ARC_F_STDIO)) == (ARC_F_TAPE | ARC_F_STDIO)
                            ? stderr
                            : stdout;
            if (cls & MSG_CRITICAL) arc_fprintf(con, "CRITICAL ERROR: ");
            arc_fprintf(con, "%s", text);
            arc_fprintf(con, "\n");
        }
        // Flushed before the freeze check, so a frozen process already has the line in its log.
        fflush(out);
    }

    // Outside the lock, so that a thread frozen here does not block the messages of the others.
    debug_hang_check(cls);

    if (end_run) {
        // Errors outrank warnings. The line written next has no end-of-run bit, so the nesting
        // stops after one level, and its status class leaves both counts alone.
        int32_t code = g_err_count > 0 ? 3 : g_warn_count > 0 ? 2 : 0;
        msg_write(MSG_STATUS_FILE, "%s completed %s pid = %d exit code: %d", arc_program_name,
                  g_operation, (int)GetCurrentProcessId(), (int)code);
        /* A failed run says on the console where its messages are. */
        if (g_error_echo && code != 0) {
            std::lock_guard<std::recursive_mutex> g(g_lock);
            arc_fprintf(stderr, "%s completed %s pid = %d exit code: %d (message log: %s)\n",
                        arc_program_name, g_operation, (int)GetCurrentProcessId(), (int)code,
                        g_log != nullptr ? msg_log_path() : "standard error");
            fflush(stderr);
        }
        msg_end_of_run(code, kept.c_str());
    }
    return 0;
}

int msg_write(uint32_t cls, const char *fmt, ...)
{
    if (msg_debug_dropped(cls)) {
        // msg_vwrite is not reached on this path, so the source position has to be cleared here.
        t_src_file = nullptr;
        return (int)(cls & MSG_DEBUG_LEVEL);
    }
    va_list ap;
    va_start(ap, fmt);
    int rc = msg_vwrite(cls, fmt, ap);
    va_end(ap);
    return rc;
}

int msg_printf(const char *fmt, ...)
{
    if (msg_debug_dropped(t_class)) {
        t_src_file = nullptr;
        return (int)(t_class & MSG_DEBUG_LEVEL);
    }
    std::string text;
    {
        char *buf = printf_buffer();
        if (buf == nullptr) return msg_write(t_class, "%s", "");
        buf[0] = '\0';
        if (fmt != nullptr) {
            va_list ap;
            va_start(ap, fmt);
            int n = vsnprintf(buf, ARC_FORMAT_BUFFER, fmt, ap);
            va_end(ap);
            if (n < 0) buf[0] = '\0';
        }
        /* msg_write formats into the same buffer, so the text moves out first. */
        text = buf;
    }
    // Passed through "%s" because the finished text may itself contain percent signs.
    return msg_write(t_class, "%s", text.c_str());
}

void msg_log_close(void)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    // Cleared so that the next debug line enters the writer, which opens the log again by
    // appending to the same path.
    msg_log_ready.store(false, std::memory_order_relaxed);
    if (g_log != nullptr) fclose(g_log);
    g_log = nullptr;
}

int msg_set_log_path(const char *path)
{
    // A path of 256 bytes would leave no room for the terminator.
    if (path == nullptr || strlen(path) >= MSG_PATH_MAX) return -1;
    std::lock_guard<std::recursive_mutex> g(g_lock);
    /* A log open under another path is closed: the next line goes to the
    ** new one, which starts with its own header. */
    if (g_log != nullptr && strcmp(path, g_base_path) != 0) {
        msg_log_ready.store(false, std::memory_order_relaxed);
        fclose(g_log);
        g_log = nullptr;
        g_header_done = false;
    }
    snprintf(g_base_path, sizeof g_base_path, "%s", path);
    snprintf(g_cur_path, sizeof g_cur_path, "%s", path);
    g_path_pid = 0; /* a ZEZ_LOGS suffix is made again for the new path */
    return 0;
}

const char *msg_log_path(void)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    // Once seen, the variable stays in force even if it is later removed from the environment.
    if (getenv("ZEZ_LOGS") != nullptr) g_zez_logs = true;
    if (g_zez_logs) {
        DWORD pid = GetCurrentProcessId();
        // The suffix is made again only for another process id, as in a forked child: base
        // "/tmp/x.log" and process 4711 give "/tmp/x.log.4711". A log already open stays open
        // under its old name.
        if (pid != g_path_pid) {
            g_path_pid = pid;
            snprintf(g_cur_path, sizeof g_cur_path, "%s.%d",
                     g_base_path[0] ? g_base_path : MSG_LOG_DEFAULT, (int)pid);
        }
    }
    // Points into the shared buffer, so the text changes when the path is next set.
    return g_cur_path[0] ? g_cur_path : MSG_LOG_DEFAULT;
}

void msg_set_operation(const char *text)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    snprintf(g_operation, sizeof g_operation, "%s", text ? text : "");
}

void msg_set_console_echo(int on) { g_console_echo = on; }
void msg_set_error_echo(int on) { g_error_echo = on; }

void msg_set_verbose(int value) { g_verbose = value; }

// Counts below 2, negative ones included, become 1, so "no limit" cannot be brought back through
// this call.
void msg_set_max_errors(int32_t count) { g_max_errors = count < 2 ? 1 : count; }

int32_t msg_max_errors(void) { return g_max_errors; }

int64_t msg_time(void) { return (int64_t)time(nullptr); }

int32_t msg_error_count(void) { return g_err_count; }

int32_t msg_warning_count(void) { return g_warn_count; }

// Ignores case. An unknown name gives 0, which adds nothing when results are combined; a level
// name gives level bits, not a component.
uint32_t debug_component_mask(const char *name)
{
    if (name == nullptr) return 0;
    for (const DebugName &d : k_debug_names)
        if (str_compare_nocase(name, d.name) == 0) return d.value;
    return 0;
}

// Bits are only added, levels too: 1 followed by 2 gives level 3. Lowering a level takes
// debug_reset first. Returns the word as it was before.
uint32_t debug_set_flags(uint32_t value)
{
    uint32_t old = arc_debug_word;
    arc_debug_word |= value;
    if ((value & DBG_PARSER) && (value & MSG_DEBUG_LEVEL) >= DBG_MEDIUM) debug_parser_trace = 1;
    return old;
}

uint32_t debug_level(void) { return arc_debug_word & MSG_DEBUG_LEVEL; }

uint32_t debug_components_raw(void) { return arc_debug_word & DBG_COMPONENTS; }

uint32_t debug_components(void)
{
    uint32_t c = debug_components_raw();
    return c != 0 ? c : 0xff3f0u;
}

void debug_reset(void)
{
    arc_debug_word = 0;
    debug_parser_trace = 0;
}

// Adds to the current flags. "5,parser" gives level 2 and component 0x10, hence 0x12, and also
// turns on the parser trace; "-5,parser" gives level 2 with all components but the parser.
void debug_parse_spec(const char *spec)
{
    if (spec == nullptr || *spec == '\0') return;
    const char *p = spec;
    bool invert = false;
    // The sign is consumed here, so "-5" is an inverted specification of level 2, not a negative
    // number.
    if (*p == '-' || *p == '!') {
        invert = true;
        p++;
    }
    char *end = nullptr;
    errno = 0;
    // Base 0 also accepts hexadecimal and octal: "0x10" is 16 and gives level 3, "010" is 8 and
    // gives level 2.
    long long n = strtoll(p, &end, 0);
    int32_t level;
    if (end == p) level = 0;
    else if (n >= 10) level = 3;
    else if (n >= 5) level = 2;
    else if (n >= 1) level = 1;
    else if (n == 0) level = 0;
    else level = n < INT32_MIN ? INT32_MIN : (int32_t)n; /* taken as it is */

    uint32_t value = 0;
    std::string text(p);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t stop = text.find_first_of(",.;: ", pos);
        if (stop == std::string::npos) stop = text.size();
        // The leading number passes through here as well and adds nothing, being no known name.
        // Empty pieces between separators are skipped.
        if (stop > pos) value |= debug_component_mask(text.substr(pos, stop - pos).c_str());
        pos = stop + 1;
    }
    uint32_t comps = (invert ? ~value : value) & DBG_COMPONENTS;
    // Naming no component selects them all, so "10" sets 0xfffff.
    if (comps == 0) comps = DBG_COMPONENTS;
    // The level bits come from the value before inversion, and number and names are combined:
    // "1,medium" gives level 3.
    debug_set_flags((uint32_t)level | (value & MSG_DEBUG_LEVEL) | comps);
}

void debug_print_settings(void)
{
    uint32_t level = debug_level();
    if (level == 0) return;
    // Only the first printing may reach the console; repeats go to the log alone.
    uint32_t cls = g_settings_printed++ == 0 ? MSG_STATUS : MSG_STATUS_FILE;
    msg_write(cls, "Debug level set to %s", k_level_names[level]);
    uint32_t comps = debug_components_raw();
    if (comps == 0) return;
    msg_write(cls, "Debug Components set to 0x%X", comps);
    // Names that share a bit are listed separately and show the same state.
    for (size_t i = k_first_component; i < sizeof k_debug_names / sizeof k_debug_names[0]; i++) {
        const DebugName &d = k_debug_names[i];
        msg_write(cls, "Debugging for component %-12s - %s", d.name,
                  (comps & d.value) ? "enabled" : "disabled");
    }
}

void debug_hang_check(uint32_t cls)
{
    if (g_freeze_state == FREEZE_ABSENT) return;
    if (g_freeze_state == FREEZE_UNREAD) {
        const char *v = getenv("QRVN_MV_DEBUG");
        if (v == nullptr) {
            g_freeze_state = FREEZE_ABSENT;
            return;
        }
        // Read as decimal: 1048576 is 0x100000, which freezes at the first error message. Text
        // that is no number gives 0 and never freezes.
        g_freeze_mask = (uint32_t)strtoul(v, nullptr, 10);
        g_freeze_state = FREEZE_SET;
    }
    if ((cls & g_freeze_mask) == 0) return;
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void msg_end_of_run(int32_t code, const char *text)
{
    arc_results_file(code, text);
    arc_free_tables();
    arc_chunk_close();
    os_exit_process(code);
}

void msg_hexdump(uint64_t start, const void *buf, int32_t len)
{
    if (buf == nullptr || len <= 0) return;
    std::lock_guard<std::recursive_mutex> g(g_lock);
    FILE *out = log_stream();
    if (out == nullptr) out = stderr;
    const uint8_t *b = (const uint8_t *)buf;
    bool in_run = false;
    int32_t full = len / 16 * 16;
    for (int32_t off = 0; off < full; off += 16) {
        // A line equal to the one before it is shown once as "*" with its offset, and further
        // repeats are left out. 64 zero bytes from offset 0 give one full line and "00000010 *".
        if (off > 0 && memcmp(b + off, b + off - 16, 16) == 0) {
            if (!in_run) arc_fprintf(out, "%08lX *\n", (unsigned long)(start + (uint64_t)off));
            in_run = true;
            continue;
        }
        in_run = false;
        // The longest line takes 74 bytes: 16 offset digits, 40 for the groups, a space, 16
        // characters and the terminator.
        char line[96];
        int n = snprintf(line, sizeof line, "%08lX", (unsigned long)(start + (uint64_t)off));
        for (int i = 0; i < 16; i += 2)
            n += snprintf(line + n, sizeof line - (size_t)n, " %02X%02X", b[off + i], b[off + i + 1]);
        line[n++] = ' ';
        for (int i = 0; i < 16; i++) {
            uint8_t c = b[off + i];
            line[n++] = (c >= 0x20 && c < 0x7f) ? (char)c : '.';
        }
        line[n] = '\0';
        arc_fprintf(out, "%s\n", line);
    }
    int32_t rest = len - full;
    if (rest > 0) {
        const uint8_t *r = b + full;
        char line[96];
        int n = snprintf(line, sizeof line, "%08lX", (unsigned long)(start + (uint64_t)full));
        int groups = 0;
        // Whole pairs only. With 5 bytes left this prints two groups, the odd byte makes a third,
        // and five blank groups follow, so the text column lines up with the full lines.
        for (int i = 0; i + 1 < rest; i += 2, groups++)
            n += snprintf(line + n, sizeof line - (size_t)n, " %02X%02X", r[i], r[i + 1]);
        if (rest % 2 == 1) {
            /* An odd last byte still shows in hexadecimal, padded to a group. */
            n += snprintf(line + n, sizeof line - (size_t)n, " %02X  ", r[rest - 1]);
            groups++;
        }
        for (; groups < 8; groups++) n += snprintf(line + n, sizeof line - (size_t)n, "     ");
        line[n++] = ' ';
        for (int i = 0; i < rest; i++) line[n++] = (r[i] >= 0x20 && r[i] < 0x7f) ? (char)r[i] : '.';
        line[n] = '\0';
        arc_fprintf(out, "%s\n", line);
    }
    fflush(out);
}

void msg_list_chunk(const struct chunk_desc *c)
{
    // Held over the whole listing, so that no message of another thread falls between its lines.
    std::lock_guard<std::recursive_mutex> g(g_lock);
    FILE *out = log_stream();
    if (out == nullptr) out = stderr;
    arc_list_chunk(out, c);
    fflush(out);
}

void msg_list_logfile(const struct logfile *l)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    FILE *out = log_stream();
    if (out == nullptr) out = stderr;
    arc_list_logfile(out, l);
    fflush(out);
}
