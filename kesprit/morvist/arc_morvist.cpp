/*
** morvist: the command line of the archive reader. It reads the engine
** configuration, takes the device kind and the status and verbose letters
** from the options, sets up the engine session in the working directory and
** runs the validation; the run ends through the message log, whose end of
** run gives the exit code.
**
** A new run refuses to start over the chunk maps an earlier run left in the
** working directory unless -d clears them first: the old maps would mark
** pages as archived that this archive may lack, and a damaged archive would
** pass. A restart (R) is the one run that builds on them: it keeps the
** earlier run's restart page and reads only the volumes that run did not
** complete.
*/
#include "kesprit/morvist/arc_morvist.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/archive/arc_archive.h"
#include "kesprit/morvist/archive/arc_device.h"

namespace {

const char k_usage[] = "usage: morvist [-V] [-C config] [-d] -t[s][v][R] | -b[s][v][R]\n"
                       "  -t  read the archive from TAPEDEV (tape, file, directory or STDIO)\n"
                       "  -b  read the archive from the storage manager\n"
                       "  s   status lines, v verbose (with s: shown on the console)\n"
                       "  R   restart an interrupted run after its last completed volume\n"
                       "  -d  remove the working files of an earlier run first (not with R)\n"
                       "  -C  the engine configuration file\n"
                       "  -V  print the version and exit\n";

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

struct Options {
    uint32_t flags = 0;
    const char *config = nullptr;
    bool version = false;
};

/* The option letters; false on a letter or argument it does not know. */
bool parse(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-' || a[1] == '\0') return false;
        for (const char *p = a + 1; *p != '\0'; p++) {
            if (*p == 'C') {
                /* The file name is the rest of this argument or the next one. */
                if (p[1] != '\0') o->config = p + 1;
                else if (i + 1 < argc) o->config = argv[++i];
                else return false;
                break;
            }
            switch (*p) {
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

} // namespace

int morvist_main(int argc, char **argv)
{
    arc_program_name = "morvist";
    Options o;
    if (!parse(argc, argv, &o)) return usage();
    if (o.version) {
        fprintf(stdout, "%s\n", arc_product_banner);
        return 0;
    }
    if ((o.flags & (ARC_F_TAPE | ARC_F_SM)) == 0 || (o.flags & (ARC_F_TAPE | ARC_F_SM)) == (ARC_F_TAPE | ARC_F_SM))
        return usage();

    /* Set before the configuration is read, which refuses a clean-up (-d or
    ** MV_CLEANUP) together with a restart. */
    arc_flags = o.flags & (ARC_F_RESTART | ARC_F_CLEANUP);
    msg_set_operation("Validation");
    if (arc_read_engine_config(o.config) != 0)
        msg_write(MSG_CRITICAL | MSG_END_RUN, "Unable to read the configuration.");
    arc_flags |= o.flags;
    if ((o.flags & ARC_F_TAPE) && strcmp(arc_config.tapedev, "STDIO") == 0) arc_flags |= ARC_F_STDIO;
    msg_set_console_echo(1);
    msg_set_verbose((arc_flags & ARC_F_VERBOSE) ? 1 : 0);

    if (arc_session_dir_init() != 0) msg_write(MSG_ERROR | MSG_END_RUN, "Unable to initialize the session.");
    if (arc_flags & ARC_F_CLEANUP) {
        if (arc_validation_reset() != 0) msg_write(MSG_ERROR | MSG_END_RUN, "Unable to remove the earlier run's files.");
    } else if (!(arc_flags & ARC_F_RESTART) && earlier_chunk_maps()) {
        msg_write(MSG_ERROR | MSG_END_RUN, "%s\n\t%s", "The working directory holds the chunk maps of an earlier run.",
                  "Run again with -d to remove them.");
    } else if (arc_init((arc_flags & ARC_F_RESTART) ? 0 : 1) == nullptr) {
        msg_write(MSG_END_RUN, "Unable to initialize the engine.");
    }
    arc_select_device();
    int32_t rc = arc_validate_archive();
    msg_write(MSG_STATUS_FILE | MSG_END_RUN, "Validation run ended with %d.", (int)rc);
    return rc;
}
