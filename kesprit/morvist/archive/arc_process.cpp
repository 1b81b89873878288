/*
** Child processes of the archive engine: the log stager, the alive test, the
** storage manager's PATH and the restore filter with its pipes and reader
** thread. Command lines are built from argument vectors with the platform's
** quoting rules, so a path with blanks or quotes reaches the child whole.
*/
#include "kesprit/morvist/archive/arc_process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "platform/windows.h"

// Builds command lines and uses them to start and follow the engine's child processes. The
// stager's line comes from an argument vector, and its process handle and id are kept together
// under one lock for later waits. The restore filter's command is passed on as given; its pipe
// ends live in shared handles under a second lock, because the caller and the reader thread both
// use and close them. A filter run goes in order: create the pipes, start the child, drop the
// child's ends here, start the reader, move data, then close the write end and wait for the
// reader.
int arc_build_command_line(const char *const argv[], const bool *always_quote, char *out, size_t outsz)
{
    if (argv == nullptr || argv[0] == nullptr || out == nullptr || outsz == 0) return -1;
    std::string line;
    for (size_t i = 0; argv[i] != nullptr; i++) {
        const char *a = argv[i];
        bool force = always_quote != nullptr && always_quote[i];
        // An empty argument does not count as plain: without quotes it would vanish from the line
        // and shift the arguments after it. It is written as a pair of quotes.
        bool plain = *a != '\0' && strpbrk(a, " \t\"") == nullptr;
        if (i > 0) line += ' ';
        if (i == 0) {
            /* The program's name ends at the closing quote; it takes no escapes. */
            if (strchr(a, '"') != nullptr) return -1;
            if (plain && !force) line += a;
            else line += std::string("\"") + a + "\"";
            continue;
        }
        if (plain && !force) {
            line += a;
            continue;
        }
        line += '"';
        size_t bs = 0;
        for (const char *p = a;; p++) {
            if (*p == '\\') {
                bs++;
                continue;
            }
            if (*p == '\0') {
                line.append(bs * 2, '\\'); /* doubled before the closing quote */
                break;
            }
            if (*p == '"') {
                line.append(bs * 2 + 1, '\\');
            } else {
                line.append(bs, '\\');
            }
            line += *p;
            bs = 0;
        }
        line += '"';
    }
    // The size test includes the ending zero byte, and out is left untouched when the line does
    // not fit.
    if (line.size() + 1 > outsz) return -1;
    memcpy(out, line.c_str(), line.size() + 1);
    return 0;
}

namespace {

/* The engine configuration file the run was started with (-C), which the
** stager must read too; empty for the default one. */
char g_stager_config[ARC_STAGER_LINE];
/* The stager this process started last, kept open so that its end and exit
** code can be asked for; null when none. */
HANDLE g_stager = nullptr;
// Valid only while g_stager is not null; both are set and cleared together.
DWORD g_stager_pid = 0;
// Guards g_stager and g_stager_pid as a pair, and keeps the handle from being closed while another
// thread waits on it.
std::mutex g_stager_lock;

} // namespace

int arc_stager_set_config(const char *path)
{
    if (path == nullptr) {
        g_stager_config[0] = '\0';
        return 0;
    }
    // snprintf returns the length it needed, so a result equal to the buffer size already means a
    // cut path. A cut path would name some other file, so it is dropped altogether.
    if (snprintf(g_stager_config, sizeof g_stager_config, "%s", path) >= (int)sizeof g_stager_config) {
        g_stager_config[0] = '\0';
        return -1;
    }
    return 0;
}

DWORD arc_start_stager(void)
{
    // Holds at most four letters and signs plus the zero byte: with the status and verbose flags
    // both on, the option is -tsv, or -bsv when ARC_F_SM is set.
    char opt[8] = "-t";
    if (arc_flags & ARC_F_SM) opt[1] = 'b';
    bool status = (arc_flags & ARC_F_STATUS) != 0, verbose = (arc_flags & ARC_F_VERBOSE) != 0;
    strcat(opt, status && verbose ? "sv" : verbose ? "v" : status ? "s" : "");

    // The slashes are turned round in local copies, so the run name, the configuration and
    // g_stager_config keep their own form.
    std::string prog(arc_run_name), cmdfile(arc_config.command_file), config(g_stager_config);
    for (std::string *s : {&prog, &cmdfile, &config})
        for (char &c : *s)
            if (c == '/') c = '\\';
    const char *argv[] = {prog.c_str(), opt, "-f", cmdfile.c_str(), "-l", "stage", nullptr, nullptr, nullptr};
    // Runs parallel to argv by index, so an argument added there needs its entry here. The three
    // paths are always quoted; the fixed options never need it.
    const bool quote[] = {true, false, false, true, false, false, false, true};
    // Without a configuration file argv[6] stays null and ends the vector there, so the stager
    // gets no -C at all.
    if (!config.empty()) {
        argv[6] = "-C";
        argv[7] = config.c_str();
    }
    char line[ARC_STAGER_LINE] = {0};
    if (prog.empty() || arc_build_command_line(argv, quote, line, sizeof line) != 0) {
        MSGW(MSG_ERROR, "NT Create Process Failed.");
        return 0;
    }
    if (debug_level() != 0) MSGW(DBG_LOW | DBG_OTHER, "starting %s", line);

    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNA;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    // With no application name given, the platform takes the program from the first part of the
    // line, which is why that part is quoted. The line must be a writable buffer, as the call may
    // modify it.
    if (!CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                        &si, &pi)) {
        MSGW(MSG_ERROR, "NT Create Process Failed.");
        return 0;
    }
    CloseHandle(pi.hThread);
    std::lock_guard<std::mutex> g(g_stager_lock);
    // Closing the earlier handle does not end the earlier stager; it only stops this process from
    // following it.
    if (g_stager != nullptr) CloseHandle(g_stager);
    g_stager = pi.hProcess;
    g_stager_pid = pi.dwProcessId;
    return pi.dwProcessId;
}

int arc_stager_wait(DWORD ms, DWORD *pid, DWORD *exit_code)
{
    // The lock is held through the whole wait, so the handle cannot be closed meanwhile. A start
    // or forget on another thread therefore blocks at this lock for up to ms milliseconds.
    std::lock_guard<std::mutex> g(g_stager_lock);
    if (g_stager == nullptr) return -1;
    if (pid != nullptr) *pid = g_stager_pid;
    DWORD w = WaitForSingleObject(g_stager, ms);
    if (w == WAIT_TIMEOUT) return 0;
    DWORD code = 0;
    if (w != WAIT_OBJECT_0 || !GetExitCodeProcess(g_stager, &code)) return -1;
    if (exit_code != nullptr) *exit_code = code;
    return 1;
}

void arc_stager_forget(void)
{
    std::lock_guard<std::mutex> g(g_stager_lock);
    if (g_stager != nullptr) CloseHandle(g_stager);
    g_stager = nullptr;
    g_stager_pid = 0;
}

int arc_process_gone(DWORD pid)
{
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (h == nullptr) return 1;
    CloseHandle(h);
    return 0;
}

/* ZLPDIR from the storage manager's set-up script: the first line whose text
** after its first blank begins "ZLPDIR=". -1 when the script is missing. */
static int zlpdir_from_script(void)
{
    const char *inst = getenv("DIZUROZAVOR");
    if (inst == nullptr) {
        MSGW(MSG_ERROR, "Environment variable DIZUROZAVOR is not set.");
        return -1;
    }
    char script[257];
    // The script's fixed part is 15 characters, so a directory of 240 gives 255 plus the zero
    // byte, which fits in 257.
    if (strlen(inst) > 240 ||
        snprintf(script, sizeof script, "%s\\bin\\setzlp.bat", inst) >= (int)sizeof script) {
        MSGW(MSG_ERROR, "Environment variable DIZUROZAVOR is too long.");
        return -1;
    }
    if (arc_access(script) != 0) return -1;
    FILE *f = arc_fopen(script, "r");
    if (f == nullptr) {
        if (debug_level() != 0) MSGW(DBG_LOW | DBG_OTHER, "unable to open (%s) error: %d", script, errno);
        return -1;
    }
    char line[258];
    while (fgets(line, sizeof line, f) != nullptr) {
        char *blank = strchr(line, ' ');
        if (blank == nullptr) continue;
        // For a line such as set ZLPDIR=c:\zlp, the text from ZLPDIR on is already in the
        // name=value form that _putenv takes. Trailing blanks and line ends are cut first, or they
        // would become part of the directory. A script without such a line still gives 0, and
        // ZLPDIR stays unset.
        char *text = blank + 1;
        if (strncmp(text, "ZLPDIR=", 7) != 0) continue;
        size_t n = strlen(text);
        while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
        _putenv(text);
        break;
    }
    fclose(f);
    return 0;
}

int arc_sm_env_setup(void)
{
    const char *old_path = getenv("PATH");
    if (old_path == nullptr) return -1;
    // Copied at once, because a later _putenv may invalidate the pointer getenv gave.
    std::string old(old_path);
    // The script is consulted only when ZLPDIR is not in the environment at all; an empty value
    // counts as set and merely leaves its entry out.
    if (getenv("ZLPDIR") == nullptr && zlpdir_from_script() != 0) return -1;

    std::string entry;
    const char *zlp = getenv("ZLPDIR");
    if (zlp != nullptr && *zlp != '\0') {
        if (strlen(zlp) > 248) {
            MSGW(MSG_ERROR, "Environment variable ZLPDIR is too long.");
            return -1;
        }
        entry = std::string(zlp) + "\\bin;";
    }
    std::string list;
    if (arc_config.bsalib_path[0] != '\0') {
        std::string lib(arc_config.bsalib_path);
        size_t cut = lib.find_last_of("\\/");
        // Only the library's directory goes into PATH: c:\sm\lib.dll gives c:\sm, while a bare
        // file name gives an empty directory.
        std::string dir = cut == std::string::npos ? std::string() : lib.substr(0, cut);
        if (dir.size() > 248) {
            MSGW(MSG_ERROR, "BAR_BSALIB_PATH is too long.");
            return -1;
        }
        list = dir + ";" + entry;
    } else {
        list = entry + "c:\\zlp\\2.20\\bin;" + "\\vizururi\\bin" + ";";
    }
    std::string value = "PATH=";
    // The longest list the checks above let through is 248 + 1 + 248 + 5 = 502 characters, so the
    // limit of 504 does not cut an entry. Raising either length check means raising this limit
    // too. Quotes are dropped, as PATH entries are joined bare.
    for (size_t i = 0; i < list.size() && i < 504; i++)
        if (list[i] != '"') value += list[i];
    value += old;
    if (_putenv(value.c_str()) != 0) {
        MSGW(MSG_ERROR, "Unable to allocate memory (%d)", errno);
        return -1;
    }
    if (debug_level() != 0) {
        const char *z = getenv("ZLPDIR");
        MSGW(DBG_LOW | DBG_OTHER, "ZLPDIR=%s", z ? z : "");
        MSGW(DBG_LOW | DBG_OTHER, "PATH=%s", value.c_str() + 5);
    }
    return 0;
}

namespace {

/* The filter's four pipe ends and the reader thread; INVALID_HANDLE_VALUE
** while closed. One filter runs at a time. */
std::mutex g_filter_lock;
HANDLE g_out_read = INVALID_HANDLE_VALUE;  /* from the filter: this process reads */
HANDLE g_out_write = INVALID_HANDLE_VALUE; /* the filter's standard output */
HANDLE g_in_read = INVALID_HANDLE_VALUE;   /* the filter's standard input */
HANDLE g_in_write = INVALID_HANDLE_VALUE;  /* to the filter: this process writes */
HANDLE g_thread = INVALID_HANDLE_VALUE;
// Meaningful only while g_thread holds a handle; filter_is_parent tests both.
DWORD g_thread_id;
// Handed over through this variable because reader_entry ignores its thread parameter; written
// under g_filter_lock.
filter_thread_fn g_thread_fn;

// Takes the handle out of its slot under the lock, so when two threads close the same end only one
// gets the real handle and the other does nothing. A repeated call is harmless for the same
// reason. The lock is not recursive, so no caller may hold it.
void close_end(HANDLE *h)
{
    HANDLE old;
    {
        std::lock_guard<std::mutex> g(g_filter_lock);
        old = *h;
        *h = INVALID_HANDLE_VALUE;
    }
    if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
}

// Returns a snapshot and lets the lock go before the caller reads or writes. Holding it across a
// blocking pipe call would stall every other thread that needs an end, including the one whose
// write would end that wait.
HANDLE current(HANDLE *h)
{
    std::lock_guard<std::mutex> g(g_filter_lock);
    return *h;
}

void set_msg(char *msg, size_t msgsz, const char *text)
{
    if (msg != nullptr && msgsz > 0) snprintf(msg, msgsz, "%s", text);
}

DWORD reader_entry(LPVOID)
{
    filter_thread_fn fn;
    {
        // Blocks here until create_filter_bar has stored the thread's handle and id and released
        // the lock.
        std::lock_guard<std::mutex> g(g_filter_lock);
        fn = g_thread_fn;
    }
    return filter_thread_start(fn);
}

void close_all_ends(void)
{
    close_end(&g_out_read);
    close_end(&g_out_write);
    close_end(&g_in_read);
    close_end(&g_in_write);
}

} // namespace

int create_filter_bar(int out_fds[2], int in_fds[2], DWORD pipe_size, const char *command, char *msg,
                      size_t msgsz, int msgid, filter_thread_fn fn)
{
    SECURITY_ATTRIBUTES sa = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_r, out_w, in_r, in_w;
    if (!CreatePipe(&out_r, &out_w, &sa, pipe_size)) {
        set_msg(msg, msgsz, "create_filter_bar: parent_inpipe creation failed\n");
        return -1;
    }
    // Both ends were created inheritable; this process's own ends must not reach the filter. If
    // the filter inherited the write end of its own input, it would never see that input end.
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    if (!CreatePipe(&in_r, &in_w, &sa, pipe_size)) {
        CloseHandle(out_r);
        CloseHandle(out_w);
        set_msg(msg, msgsz, "create_filter_bar: parent_outpipe creation failed\n");
        return -1;
    }
    SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
    {
        std::lock_guard<std::mutex> g(g_filter_lock);
        g_out_read = out_r;
        g_out_write = out_w;
        g_in_read = in_r;
        g_in_write = in_w;
    }
    if (in_fds != nullptr) {
        // Each descriptor refers to the same handle as the shared variable, not to a duplicate, so
        // closing one through the run-time library closes that handle as well.
        in_fds[0] = _open_osfhandle((intptr_t)in_r, 0);
        in_fds[1] = _open_osfhandle((intptr_t)in_w, 0);
    }
    if (out_fds != nullptr) {
        out_fds[0] = _open_osfhandle((intptr_t)out_r, 0);
        out_fds[1] = _open_osfhandle((intptr_t)out_w, 0);
    }

    char line[ARC_FILTER_LINE] = {0};
    // The limit of 255 keeps the copy below within the 272-byte line. The pipes already exist at
    // this point, so all four ends are closed before returning.
    if (command == nullptr || strlen(command) > ARC_FILTER_CMD_MAX) {
        close_all_ends();
        set_msg(msg, msgsz, "create_filter_bar: the filter command is too long\n");
        return -1;
    }
    strcpy(line, command);
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_r;
    si.hStdOutput = out_w;
    // The filter is given no standard error handle.
    si.hStdError = nullptr;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    if (!CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        close_all_ends();
        set_msg(msg, msgsz, "create_filter_bar: CreateProcess failed\n");
        return -1;
    }
    if (msg != nullptr && msgsz > 0) {
        snprintf(msg, msgsz, "Started filter %s\n", command);
        filter_log(msgid, msg);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // The filter now has its own copies of these two ends. While this process kept the write end
    // open, reads would never report the end of the filter's output. Both calls take g_filter_lock
    // themselves, so they must come before it is taken below.
    close_end(&g_out_write);
    close_end(&g_in_read);

    /* Held until the thread's handle and id are stored: the reader takes the
    ** lock before its work, so it never runs unknown to filter_is_parent. */
    std::lock_guard<std::mutex> g(g_filter_lock);
    g_thread_fn = fn;
    DWORD tid = 0;
    HANDLE th = CreateThread(nullptr, 0, reader_entry, nullptr, 0, &tid);
    if (th == nullptr) {
        set_msg(msg, msgsz, "create_filter_bar: Thread creation for reading from filter failed.\n");
        return -1;
    }
    g_thread = th;
    g_thread_id = tid;
    return 0;
}

DWORD filter_thread_start(filter_thread_fn fn)
{
    if (fn != nullptr) fn();
    return 0;
}

// A pipe may deliver less than was asked for, so reads repeat: with 4096 wanted and 1000 received,
// the next read asks for 3096. A short count with result 0 means the output ended. On an error,
// count still tells how many bytes came before it.
int filter_pipe_read(void *buf, int32_t *count, int32_t wanted, char *msg, size_t msgsz, int msgid)
{
    int32_t got = 0;
    HANDLE h = current(&g_out_read);
    int rc = 0;
    while (h != INVALID_HANDLE_VALUE && got < wanted) {
        DWORD n = 0;
        if (!ReadFile(h, (uint8_t *)buf + got, (DWORD)(wanted - got), &n, nullptr)) {
            // A broken pipe means that the last write end is closed, which is the normal end of
            // the filter's output and not an error.
            if (GetLastError() == ERROR_BROKEN_PIPE) break;
            char text[64];
            snprintf(text, sizeof text, "Read %d bytes from pipe\n", (int)n);
            set_msg(msg, msgsz, text);
            filter_log(msgid, text);
            set_msg(msg, msgsz, "Read failed on parent's input pipe\n");
            filter_log(msgid, "Read failed on parent's input pipe\n");
            rc = -1;
            break;
        }
        if (n == 0) break;
        got += (int32_t)n;
    }
    if (count != nullptr) *count = got;
    return rc;
}

int filter_pipe_write(const void *buf, int32_t count, char *msg, size_t msgsz)
{
    if (count <= 0) return 0;
    HANDLE h = current(&g_in_write);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int32_t done = 0;
    // Goes on until all bytes are taken. A write that succeeds with 0 bytes counts as a failure,
    // since the loop would otherwise never end.
    while (done < count) {
        DWORD n = 0;
        if (!WriteFile(h, (const uint8_t *)buf + done, (DWORD)(count - done), &n, nullptr) || n == 0) {
            set_msg(msg, msgsz, "Write failed on parent's output pipe\n");
            return -1;
        }
        done += (int32_t)n;
    }
    return 0;
}

// The message id is ignored; text is written only while debugging is on, and null is logged as an
// empty string.
void filter_log(int, const char *text)
{
    if (debug_level() != 0) msg_write(DBG_MEDIUM | DBG_FILTER, "%s", text ? text : "");
}

int filter_is_parent(void)
{
    std::lock_guard<std::mutex> g(g_filter_lock);
    // The handle is tested as well as the id, because the platform may give an ended thread's id
    // to a new one. With no reader recorded, every caller gets 1.
    return g_thread != INVALID_HANDLE_VALUE && GetCurrentThreadId() == g_thread_id ? 0 : 1;
}

void filter_close_input_end(int which) { close_end(which == 1 ? &g_in_write : &g_in_read); }

void filter_close_output_end(int which) { close_end(which == 1 ? &g_out_write : &g_out_read); }

void filter_close_parent_ends(void)
{
    close_end(&g_in_write);
    close_end(&g_out_read);
}

void filter_close_and_wait(int which)
{
    // Closing the write end comes before the wait: a filter that reads to the end of its input can
    // then finish, which ends its output and lets a reader blocked on it return.
    close_end(which != 0 ? &g_in_write : &g_out_read);
    if (!filter_is_parent()) return; /* the reader thread cannot wait for itself */
    HANDLE th;
    {
        std::lock_guard<std::mutex> g(g_filter_lock);
        // Whoever takes the handle here is the one that waits and closes it; a second caller finds
        // none and returns at once, without waiting.
        th = g_thread;
        if (th == INVALID_HANDLE_VALUE) return;
        g_thread = INVALID_HANDLE_VALUE;
        g_thread_id = 0;
    }
    // The lock is released by now, because the reader needs it for each pipe call and would
    // otherwise never end.
    WaitForSingleObject(th, INFINITE);
    CloseHandle(th);
}

int filter_close_fd(int) { return 0; }

void filter_exit(int) {}

HANDLE filter_stderr_handle(void) { return GetStdHandle(STD_ERROR_HANDLE); }

void arc_show_last_error(void)
{
    char text[64];
    // The error code is read before the message box is shown, as that call may change it. Error 5
    // shows as System error 5, and the calling thread is held until the box is dismissed.
    snprintf(text, sizeof text, "System error %u", (unsigned)GetLastError());
    MessageBoxA(nullptr, text, "Error", MB_OK);
}
