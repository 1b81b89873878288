/*
** morvist: the command line of the archive reader. It reads the engine
** configuration, takes the device kind and the status and verbose letters
** from the options, sets up the engine session in the working directory and
** runs one driver: the validation (default), the find run (-F), the
** performance scan (-P), the raw dump (-X), the physical restore (-f, -l)
** or the log dump (-L, tape devices only: the log backups as text);
** the run ends through the message log, whose end of run gives the exit
** code.
**
** A validation or physical restore refuses to start over the chunk maps an
** earlier run left in the working directory unless -d clears them first: the
** old maps would mark pages as archived that this archive may lack, and a
** damaged archive would pass. The other runs mark no page.
**
** A whole archive (tape, file, directory, standard input, named pipe) carries
** its reserve and control pages, so its validation checks the tables too
** (object validation), not only the pages it scans.
** A restart (R) is the one run that builds on an earlier run's chunk maps:
** it keeps that run's restart page and reads only the volumes it did not
** complete.
*/
#include "kesprit/morvist/arc_morvist.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/archive/arc_archive.h"
#include "kesprit/morvist/archive/arc_device.h"
#include "kesprit/morvist/archive/arc_find.h"
#include "kesprit/morvist/archive/arc_process.h"
#include "kesprit/morvist/logrestore/arc_log_driver.h"
#include "kesprit/morvist/logrestore/arc_log_text.h"
#include "platform/win_module_path.h"

namespace {

const char k_usage[] = "usage: morvist [-V] [-C config] [-d] [-F | -P | -X | -f file | -l list | -L logid]\n"
                       "               -t[s][v][R] | -b[s][v][R] | -p name\n"
                       "  -t  read the archive from TAPEDEV (tape, file, directory or STDIO)\n"
                       "  -b  read the archive from the storage manager\n"
                       "  -p  read the archive from the named pipe (TAPEBLK blocks)\n"
                       "  s   status lines, v verbose (with s: shown on the console)\n"
                       "  R   restart an interrupted run after its last completed volume\n"
                       "  -d  remove the working files of an earlier run first (not with R)\n"
                       "  -C  the engine configuration file\n"
                       "  -F  copy the pages of the find file (MV_EMR 52: into their chunks)\n"
                       "  -P  read the archive only, timing the reads\n"
                       "  -X  copy raw blocks to MV_DD_FILENAME (MV_DD_SKIP, MV_DD_COUNT)\n"
                       "  -f  extract the tables of the restore command file\n"
                       "  -l  the logical-log restore items (for example -lapply, -l stage)\n"
                       "  -L  print the records of the log backups from log logid on (with -t)\n"
                       "  -V  print the version and exit\n"
                       "Without -F, -P, -X, -f or -l the archive is validated.\n";

int usage(void)
{
    fputs(k_usage, stderr);
    return 2;
}

/* True when the working directory holds chunk maps of an earlier run. */
bool earlier_chunk_maps(void)
{
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::path(arc_config.work_dir) / ARC_CHUNK_BM_DIR;
    std::filesystem::directory_iterator it(dir, ec);
    return !ec && it != std::filesystem::directory_iterator();
}

/* What the run does; validation unless an option asks for another driver. */
enum class Run { validate, find, performance, dump, physical, logdump };

struct Options {
    uint32_t flags = 0;
    const char *config = nullptr;
    const char *pipe = nullptr;
    const char *command_file = nullptr;
    const char *log_items = nullptr;
    int32_t dump_logid = 0;
    bool version = false;
    Run run = Run::validate;
    int runs = 0; /* driver options given */
};

/* Takes the argument of the option letter at p: the rest of this argument or
** the next one. Null when there is none. */
const char *option_argument(const char *p, int argc, char **argv, int *i)
{
    if (p[1] != '\0') return p + 1;
    if (*i + 1 < argc) return argv[++*i];
    return nullptr;
}

/* The option letters; false on a letter or argument it does not know. */
bool parse(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-' || a[1] == '\0') return false;
        for (const char *p = a + 1; *p != '\0'; p++) {
            if (*p == 'L') {
                const char *arg = option_argument(p, argc, argv, &i);
                if (arg == nullptr) return false;
                char *end = nullptr;
                long v = strtol(arg, &end, 10);
                if (end == arg || *end != '\0' || v < 1 || v > INT32_MAX) return false;
                o->dump_logid = (int32_t)v;
                o->run = Run::logdump;
                o->runs++;
                break;
            }
            if (*p == 'C' || *p == 'p' || *p == 'f' || *p == 'l') {
                const char *arg = option_argument(p, argc, argv, &i);
                if (arg == nullptr) return false;
                if (*p == 'C') o->config = arg;
                if (*p == 'p') o->pipe = arg;
                if (*p == 'f') o->command_file = arg;
                if (*p == 'l') o->log_items = arg;
                if (*p == 'f' || *p == 'l') {
                    if (o->run != Run::physical) o->runs++;
                    o->run = Run::physical;
                }
                break;
            }
            switch (*p) {
            case 'F': o->run = Run::find; o->runs++; break;
            case 'P': o->run = Run::performance; o->runs++; break;
            case 'X': o->run = Run::dump; o->runs++; break;
            case 't': o->flags |= ARC_F_TAPE; break;
            case 'b': o->flags |= ARC_F_SM; break;
            case 's': o->flags |= ARC_F_STATUS; break;
            case 'v': o->flags |= ARC_F_VERBOSE; break;
            case 'd': o->flags |= ARC_F_CLEANUP; break;
            case 'R': o->flags |= ARC_F_RESTART; break;
            case 'V': o->version = true; break;
            default: return false;
            }
        }
    }
    return true;
}

const char *run_name(Run r)
{
    switch (r) {
    case Run::find: return "Find";
    case Run::performance: return "Performance Scan";
    case Run::dump: return "dd output";
    case Run::physical: return "Physical Restore";
    case Run::logdump: return "Log Dump";
    default: return "Validation";
    }
}

/* The pipe device: its name and TAPEBLK blocks. The pipe carries a whole
** archive, read once, so the pipe-mode bits (pages that may come again, over
** the chunk maps of an earlier run) stay clear. False when the name does not
** fit. */
bool use_pipe(const char *name)
{
    if (snprintf(arc_config.pipe_name, sizeof arc_config.pipe_name, "%s", name) >= (int)sizeof arc_config.pipe_name)
        return false;
    uint32_t kb = arc_config.tapeblk > 0 ? (uint32_t)arc_config.tapeblk / 1024u : 0u;
    arc_config.pipe_flags = (kb & 0xfffffu) << 4;
    arc_flags |= ARC_F_PIPE;
    return true;
}

} // namespace

int morvist_main(int argc, char **argv)
{
    arc_program_name = "morvist";
    /* The path the stager of a logical restore is started with: the one
    ** this program was started with, or its module's when it was found
    ** through PATH; none (the stager cannot start) when it does not fit. */
    const char *self = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    arc_run_name[0] = '\0';
    if (*self != '\0' && strpbrk(self, "/\\") == nullptr) {
        DWORD n = GetModuleFileNameA(nullptr, arc_run_name, (DWORD)sizeof arc_run_name);
        if (n == 0 || n >= (DWORD)sizeof arc_run_name) arc_run_name[0] = '\0';
    } else if (snprintf(arc_run_name, sizeof arc_run_name, "%s", self) >= (int)sizeof arc_run_name) {
        arc_run_name[0] = '\0';
    }
    /* A failure the user cannot see is reported badly: every critical and
    ** error line reaches standard error too, from the first one on. */
    msg_set_error_echo(1);
    Options o;
    if (!parse(argc, argv, &o)) return usage();
    if (o.version) {
        fprintf(stdout, "%s\n", arc_product_banner);
        return 0;
    }
    int devices = ((o.flags & ARC_F_TAPE) != 0) + ((o.flags & ARC_F_SM) != 0) + (o.pipe != nullptr);
    if (devices != 1 || o.runs > 1) return usage();
    /* The log dump reads log backups from a tape, a file, a directory or
    ** standard input only. */
    if (o.run == Run::logdump && (o.flags & ARC_F_TAPE) == 0) return usage();

    /* Set before the configuration is read, which refuses a clean-up (-d or
    ** MV_CLEANUP) together with a restart. */
    arc_flags = o.flags & (ARC_F_RESTART | ARC_F_CLEANUP);
    msg_set_operation(run_name(o.run));
    if (arc_read_engine_config(o.config) != 0)
        msg_write(MSG_CRITICAL | MSG_END_RUN, "Unable to read the configuration.");
    arc_flags |= o.flags;
    if ((o.flags & ARC_F_TAPE) && strcmp(arc_config.tapedev, "STDIO") == 0) arc_flags |= ARC_F_STDIO;
    if (o.pipe != nullptr && !use_pipe(o.pipe))
        msg_write(MSG_ERROR | MSG_END_RUN, "Pipe name too long (%s)", o.pipe);
    if (o.command_file != nullptr &&
        snprintf(arc_config.command_file, sizeof arc_config.command_file, "%s", o.command_file) >=
            (int)sizeof arc_config.command_file)
        msg_write(MSG_ERROR | MSG_END_RUN, "Command file name too long (%s)", o.command_file);
    if (o.run == Run::physical) arc_flags |= ARC_F_TABLE_RESTORE;
    /* -l: the items chosen become the log mode, and the engine's logical
    ** flag says that the mode was given (the physical phase then runs only
    ** with PHYS). Read after the configuration, whose MV_CLEANUP counts as
    ** -d for the refusals. */
    if (o.log_items != nullptr) {
        if (arc_log_args(o.log_items) != 0) msg_write(MSG_END_RUN, "Invalid -l arguments (%s)", o.log_items);
        arc_log_set_mode(arc_log_test_mode(0xFFFFFFFFu));
    }
    /* The stager a logical restore starts reads the same configuration. */
    if (arc_stager_set_config(o.config) != 0)
        msg_write(MSG_ERROR | MSG_END_RUN, "Configuration file name too long (%s)", o.config);
    msg_set_console_echo(1);
    msg_set_verbose((arc_flags & ARC_F_VERBOSE) ? 1 : 0);

    if (arc_session_dir_init() != 0) msg_write(MSG_ERROR | MSG_END_RUN, "Unable to initialize the session.");
    /* Only the runs that mark chunk maps must not start over an earlier run's. */
    /* A logical restore alone (-l without PHYS) reads logs and marks no
    ** page: it runs over the physical restore's maps, which it needs. */
    bool marks = o.run == Run::validate || (o.run == Run::physical && arc_log_phys_requested() != 0);
    if (arc_flags & ARC_F_CLEANUP) {
        if (arc_validation_reset() != 0) msg_write(MSG_ERROR | MSG_END_RUN, "Unable to remove the earlier run's files.");
    } else if (marks && !(arc_flags & ARC_F_RESTART) && earlier_chunk_maps()) {
        msg_write(MSG_ERROR | MSG_END_RUN, "%s\n\t%s", "The working directory holds the chunk maps of an earlier run.",
                  "Run again with -d to remove them.");
    } else if (arc_init((arc_flags & ARC_F_RESTART) ? 0 : 1) == nullptr) {
        msg_write(MSG_END_RUN, "Unable to initialize the engine.");
    }
    arc_select_device();
    /* -d before a physical phase (a table restore alone, or -l with PHYS)
    ** also drops what an earlier logical restore left in the work database,
    ** so that this restore starts afresh; the set-up of each target then
    ** takes that restore's rows and tracking columns out of it. */
    if (o.run == Run::physical && (arc_flags & ARC_F_CLEANUP) && arc_log_phys_requested() != 0 &&
        arc_log_cleanup() != 0)
        msg_write(MSG_END_RUN, "Unable to remove the earlier logical restore's work tables.");
    int32_t rc = 0;
    switch (o.run) {
    case Run::validate:
        /* A whole archive (tape, file, directory, standard input or a pipe)
        ** carries its reserve and control pages: its tables can be checked,
        ** not only its pages scanned. So do a storage manager's objects
        ** when the run reads every storage space (checked after the scan). */
        if (arc_flags & (ARC_F_TAPE | ARC_F_PIPE | ARC_F_SM)) arc_flags |= ARC_F_OBJECTS;
        rc = arc_validate_archive();
        break;
    case Run::find: rc = arc_find_file_scan(); break;
    case Run::performance: rc = arc_performance_scan() < 0 ? 3 : 0; break;
    case Run::dump: rc = arc_dd_dump() < 0 ? 3 : 0; break;
    case Run::physical: rc = arc_physical_restore(); break;
    case Run::logdump: rc = arc_log_dump(o.dump_logid); break;
    }
    /* A -l run without PHYS restores nothing from the archive: it is
    ** named by its logical phase. */
    const char *name = run_name(o.run);
    if (o.run == Run::physical && arc_log_phys_requested() == 0)
        name = arc_log_test_mode(ARC_LOG_PRINT) ? "Log Print" : "Logical Restore";
    msg_write(MSG_STATUS_FILE | MSG_END_RUN, "%s run ended with %d.", name, (int)rc);
    return rc;
}
