/*
** The start-up of trevask: the fixed sequence of checks that runs before
** the restore-point procedure (build information, operator rights, signals,
** options, locale check, server probe, engine session), and the small
** services of that sequence (usage, version, the message-log tail of -m and
** the "Arguments" line).
*/
#ifndef KESPRIT_MORVIST_ARC_STARTUP_H
#define KESPRIT_MORVIST_ARC_STARTUP_H

#include <cstdint>

/* Size of the argument text of the "Arguments" line, terminator included. */
#define ARC_ARGUMENTS_MAX 1040

/*
** The whole program: runs the start-up steps and the restore-point
** procedure. Returns 0 (success, -V, an operator who declined) or -1 (a
** bad option, a failed locale check or session set-up, a failed restore);
** other exits (1, 2, 3, 4, and 0 for the build information) end the process
** from inside.
*/
int trevask_main(int argc, char **argv);

/* With exactly one argument (argc 2): "-version" prints the build
** information, "-v" or "-V" the banner; either ends the process with 0.
** Returns otherwise. */
void print_build_info(int argc, const char *arg, const char *banner, const char *program);
/* Engine defaults, the server configuration file, -m, then the option
** letters; a bad argument ends the process with -1 after the usage text.
** Returns 0. */
int parse_options(int argc, char **argv);
/* The usage text on standard output; the rejected argument is not shown. */
void print_usage(const char *arg);
/* The product banner and a newline on standard output. */
void print_version(void);
/* 1 when the operator may run the program; 0 after the refusal is printed.
** Ends the process with 1 when the security layer cannot start. */
int check_admin_privileges(void);
/* Signals 2, 1, 3, 13 (unless ignored already) and 15 end the run through
** on_terminate_signal. */
void install_signal_handlers(void);
/* Prints the interrupt text and ends the process with 4. */
[[noreturn]] void on_terminate_signal(int sig);
/* 0 when a database server answers on VIZURURISERVER, -1 when none does. */
int check_server_active(void);
/* 0 when the client locale layer is ready, -1 (logged) otherwise. */
int mvu_locale_init_check(void);
/* The last 20 lines of the message log on standard output: 0, or -1 when
** the log cannot be opened. */
int arc_show_message_log(void);
/* The "Arguments" line into the message log. */
void arc_log_arguments(int argc, char **argv);

#endif
