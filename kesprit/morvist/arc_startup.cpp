/*
** The start-up of trevask. Each step can end the run with its own exit code,
** so that a script can tell a refusal (rights, active server) from an
** interrupt or a bad command line; only a run that passes every step reaches
** the restore-point procedure. Every text of this file goes to standard
** output except the server probe's, which goes to standard error.
*/
#include "kesprit/morvist/arc_startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_restore_point.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_console.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_query.h"
#include "oslib/nt_admin.h"
#include "oslib/nt_api.h"
#include "oslib/nt_filio.h"
#include "oslib/nt_security.h"
#include "oslib/nt_sig.h"
#include "oslib/os_const.h"
#include "oslib/os_file.h"
#include "platform/win_spawn.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_locale_check.h"
#include "sqlclient/stmt/rt_connect.h"

/* Fixed when the program is built (kesprit/morvist/module.cmake). */
#ifndef TRV_BUILD_VERSION
#define TRV_BUILD_VERSION ARC_ENGINE_VERSION
#endif
#ifndef TRV_BUILD_NUMBER
#define TRV_BUILD_NUMBER "0"
#endif
#ifndef TRV_BUILD_HOST
#define TRV_BUILD_HOST "unknown"
#endif
#ifndef TRV_BUILD_OS
#define TRV_BUILD_OS "Linux"
#endif
#ifndef TRV_BUILD_DATE
#define TRV_BUILD_DATE __DATE__
#endif

static const char k_program[] = "trevask";
static const char k_compiled[] = __DATE__ " " __TIME__ " " TRV_BUILD_OS;

/* Number of arguments of the debug specification that -d applies: the
** decimal digits of 0xffff3, level 3 and every component. */
#define DASH_D_SPEC 0xffff3

#define PROBE_TARGET_MAX 130
#define SQL_NO_SERVER -908
#define SQL_SERVER_REFUSED -25588
#define LOG_TAIL_BYTES 4096
#define LOG_TAIL_LINES 20

/* RASHELP as it was at start-up; set shows -d in the usage text. */
static const char *g_rashelp;

void print_version(void)
{
    arc_fprintf(stdout, "%s\n", arc_product_banner);
}

void print_build_info(int argc, const char *arg, const char *banner, const char *program)
{
    if (argc != 2 || arg == nullptr) return;
    if (strcmp(arg, "-version") == 0) {
        printf("Program Name:\t%s\n", program);
        printf("Build Version:\t%s\n", TRV_BUILD_VERSION);
        printf("Build Number:\t%s\n", TRV_BUILD_NUMBER);
        printf("Build Host:\t%s\n", TRV_BUILD_HOST);
        printf("Build OS:\t%s\n", TRV_BUILD_OS);
        printf("Build Date:\t%s\n", TRV_BUILD_DATE);
        printf("ROZ Version:\t%s\n", gl_version());
        exit(0);
    }
    if (strcmp(arg, "-v") == 0 || strcmp(arg, "-V") == 0) {
        printf("%s\n", banner);
        exit(0);
    }
}

void print_usage(const char *)
{
    bool help = g_rashelp != nullptr;
    std::string t;
    /* g++ 12 at -O3 reports an overlapping copy inside the string's own
    ** insert ("\n" + a new string), with a size past 2^63: a false report
    ** (-Wrestrict; the copy is of a literal into a new buffer). */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    t += "\n" + std::string(arc_product_banner) + "\n";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    t += "Compiled " + std::string(k_compiled) + "\n";
    t += "\n\n";
    t += std::string(k_program) + " Usage\n";
    t += "\n";
    t += "Restore a system to it's previous restore point\n";
    t += "===================================================\n";
    t += help ? "\t[-V] [-c] [-y] [-d]\n" : "\t[-V] [-c] [-y]\n";
    t += "\n";
    t += "    -V  Version information\n";
    t += "    -c  Cleanup the files in the RESTORE_POINT_DIR\n";
    t += "    -y  Answer yes for all prompts\n";
    if (help) t += "    -d  debug output to RESTORE_POINT_DIR/debug.out\n";
    t += "\n";
    t += "\n";
    arc_fprintf(stdout, "%s", t.c_str());
}

/* The security layer's start and the administrators' test. */
int check_admin_privileges(void)
{
    nt_sig_init();
    if (security_init() != 0) {
        arc_fprintf(stdout, "%s",
                    "ERROR: Could not initialize the security subsystem. Please ensure that this "
                    "account has the necessary privileges and ensure VIZURURISERVER value exists "
                    "in the registry and environment.\n");
        os_exit_process(1);
    }
    if (is_admin_user(0) == 0) {
        arc_fprintf(stdout, "%s",
                    "\nThis command can be executed only by members of the Vizururi-admin group.\n");
        return 0;
    }
    return 1;
}

void on_terminate_signal(int)
{
    arc_fprintf(stdout, "\n%s\n", "Interrupt command received ...");
    arc_fprintf(stdout, "%s", "The restore to an older version of QVX was interrupted.\n");
    arc_fprintf(stdout, "%s", "The restore process did not complete. Rerun the trevask\n");
    arc_fprintf(stdout, "%s", "command or restore the older version from a level-0 backup.\n");
    arc_fprintf(stdout, "%s", "\nStopping the restore.\n");
    os_exit_process(4);
}

void install_signal_handlers(void)
{
    static const int sigs[] = {OS_SIGINT, OS_SIGHUP, OS_SIGQUIT, OS_SIGPIPE};
    for (int sig : sigs) {
        /* A signal that was ignored when the program started stays ignored. */
        if (nt_signal(sig, OS_SIG_IGN) != OS_SIG_IGN) nt_signal(sig, on_terminate_signal);
    }
    nt_signal(OS_SIGTERM, on_terminate_signal);
}

int check_server_active(void)
{
    char target[PROBE_TARGET_MAX];
    const char *server = getenv("VIZURURISERVER");
    snprintf(target, sizeof target, "@%s", server != nullptr ? server : "");
    arc_fprintf(stderr, "Checking QVX server status (%s)...", target);
    rt_connect(1, 0, target, nullptr, nullptr, 0);
    int32_t code = rt_sqlca()->sqlcode;
    arc_fprintf(stderr, "\n");
    return code == SQL_SERVER_REFUSED || code == SQL_NO_SERVER ? -1 : 0;
}

int mvu_locale_init_check(void)
{
    if (rt_client_locale_check() != -1) return 0;
    /* With the runtime's hooks in, the error cell is the thread's errno
    ** also when no context was left after the failure. */
    int32_t *cell = _gl_ext_errno(rt_thread_locale()->context);
    int32_t err = cell != nullptr ? *cell : 0;
    if (err == 0) return 0;
    MSGW(MSG_ERROR, "ROZ error %d", (int)err);
    return -1;
}

int arc_show_message_log(void)
{
    std::string path(msg_log_path());
    int64_t fd;
    do {
        fd = NT_open(path.c_str(), OS_O_RDONLY | OS_O_BINARY);
    } while (fd < 0 && errno == OS_EINTR);
    if (fd < 0) {
        /* On the screen only: the log that cannot be shown is not created to
        ** hold its own error. */
        int err = errno;
        const char *why = strerror(err);
        arc_fprintf(stdout, "Unable to open message file %s: error %d, %s\n", path.c_str(), err,
                    why != nullptr ? why : "unknown error");
        return -1;
    }
    static char window[LOG_TAIL_BYTES];
    int64_t size = NT_lseek(fd, 0, OS_SEEK_END);
    int32_t got = 0;
    if (size > 0) {
        int32_t want = size < LOG_TAIL_BYTES ? (int32_t)size : LOG_TAIL_BYTES;
        if (NT_lseek(fd, size - want, OS_SEEK_SET) >= 0) {
            while (got < want) {
                int32_t n = NT_read(fd, window + got, (uint32_t)(want - got));
                if (n < 0 && errno == OS_EINTR) continue;
                if (n <= 0) break;
                got += n;
            }
        }
    }
    if (got > 0) {
        /* The last 20 lines; an unfinished last line counts as one. */
        int budget = window[got - 1] == '\n' ? LOG_TAIL_LINES : LOG_TAIL_LINES - 1;
        int32_t start = 0;
        for (int32_t i = got - 1; i >= 0; i--) {
            if (window[i] != '\n') continue;
            if (budget == 0 && i != got - 1) {
                start = i + 1;
                break;
            }
            budget--;
        }
        arc_fprintf(stdout, "\nMessage Log File: %s\n", path.c_str());
        for (int32_t done = start; done < got;) {
            int32_t n = NT_write(1, window + done, (uint32_t)(got - done));
            if (n < 0 && errno == OS_EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        arc_fprintf(stdout, "\n");
    }
    NT_close(fd);
    return 0;
}

void arc_print_arguments(int argc, char **argv)
{
    /* A run name that does not fit is left empty: a cut path would name
    ** another program. */
    if (argc > 0 && argv != nullptr && argv[0] != nullptr &&
        snprintf(arc_run_name, sizeof arc_run_name, "%s", argv[0]) >= (int)sizeof arc_run_name)
        arc_run_name[0] = '\0';

    /* An argument list longer than the buffer keeps its first 1,039 bytes. */
    char text[ARC_ARGUMENTS_MAX];
    size_t len = 0;
    text[0] = '\0';
    auto append = [&](const char *s) {
        size_t n = strlen(s);
        if (n > sizeof text - 1 - len) n = sizeof text - 1 - len;
        memcpy(text + len, s, n);
        len += n;
        text[len] = '\0';
    };
    if (argc < 2 || argv == nullptr) {
        append("NONE");
    } else {
        for (int i = 1; i < argc; i++) {
            if (i > 1) append(" ");
            append(argv[i] != nullptr ? argv[i] : "");
        }
    }
    msg_write(MSG_STATUS_FILE, "Arguments [%s]", text);
}

void arc_log_arguments(int argc, char **argv)
{
    arc_print_arguments(argc, argv);
}

/* -d: the message log goes to the restore-point directory, with every debug
** line of every component. */
static void debug_to_restore_point_dir(void)
{
    msg_log_close();
    char spec[16];
    snprintf(spec, sizeof spec, "%d", DASH_D_SPEC);
    debug_parse_spec(spec);
    /* Without a restore-point directory the log stays where it is rather
    ** than landing at the root of the file system. */
    if (arc_config.restore_point_dir[0] != '\0') {
        char path[256];
        if (snprintf(path, sizeof path, "%s/debug.out", arc_config.restore_point_dir) < (int)sizeof path)
            msg_set_log_path(path);
    }
    msg_set_console_echo(1);
}

int parse_options(int argc, char **argv)
{
    arc_flags |= ARC_F_RESTORE_POINT | ARC_F_STATUS | ARC_F_VERBOSE;
    msg_set_console_echo(1);
    msg_set_verbose(1);
    arc_config_defaults();
    arc_read_server_config();
    msg_set_max_errors(MSG_ERROR_LIMIT_DEFAULT);

    if (argc == 2 && argv[1][0] == '-' && argv[1][1] == 'm') os_exit_process(arc_show_message_log());

    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-') {
            print_usage(arg);
            os_exit_process(-1);
        }
        for (const char *p = arg + 1; *p != '\0'; p++) {
            switch (*p) {
            case 'V': arc_flags |= ARC_F_VERSION; break;
            case 'c': arc_flags |= ARC_F_CLEANUP; break;
            case 'y': arc_flags |= ARC_F_ANSWER_YES; break;
            case 'd': debug_to_restore_point_dir(); break;
            default:
                print_usage(arg);
                os_exit_process(-1);
            }
        }
    }
    return 0;
}

int trevask_main(int argc, char **argv)
{
    os_noop_init(&argc, &argv, 12);
    arc_program_name = k_program;
    print_build_info(argc, argc > 1 ? argv[1] : nullptr, arc_product_banner, k_program);

    if (getenv("VIZURURISHMBASE") == nullptr && _putenv("VIZURURISHMBASE=-1") != 0) {
        arc_fprintf(stdout, "Unable to set VIZURURISHMBASE=-1\n");
        os_exit_process(2);
    }
    if (check_admin_privileges() == 0) os_exit_process(3);
    install_signal_handlers();
    g_rashelp = getenv("RASHELP");
    parse_options(argc, argv);
    arc_log_arguments(argc, argv);

    if (mvu_locale_init_check() != 0) {
        arc_fprintf(stdout, "ROZ initialization failed.\n");
        return -1;
    }
    NT_umask(0);
    if (arc_flags & ARC_F_VERSION) {
        print_version();
        return 0;
    }
    if (!(arc_flags & ARC_F_CLEANUP) && check_server_active() == 0) {
        arc_fprintf(stderr, "\nAn QVX instance is active.\n");
        os_exit_process(1);
    }
    if (arc_init(1) == nullptr) {
        arc_fprintf(stdout, "Unable to initialize resources.\n");
        return -1;
    }
    /* A failed restore gives -1 so that scripts can tell it from success
    ** (an operator who declines is a success). */
    if ((arc_flags & ARC_F_RESTORE_POINT) && Restore_Point() != 0) return -1;
    return 0;
}
