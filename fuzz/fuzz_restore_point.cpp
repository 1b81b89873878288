/*
** A restore point as the restore procedure reads it: the input holds the
** reserved_pages file and then, after each "@@CHUNK@@" marker, the
** before-image file of chunk 1, 2 and so on. They are written into a
** restore-point directory below this harness's work directory, read into the
** descriptor tables by the reserve-page reader, and, when every chunk and
** mirror path the pages name lies inside the work directory, written back
** into those chunk files by the page restore. Nothing is written outside the
** work directory: a restore point naming any other path is only read.
**
** The work directory is fixed when the build is configured (the seed restore
** points name paths inside it), so one process of this harness runs at a
** time; a lock file keeps a second one out.
*/
#include "fuzz/fuzz_util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_restore_point.h"
#include "kesprit/morvist/arc_session.h"
#include "testsupport/trv_paths.h"

static const std::string g_work = TRV_FUZZ_RP_WORK;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    mkdir(g_work.c_str(), 0700);
    int lock = open((g_work + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0) {
        fprintf(stderr, "%s.lock: %s\n", g_work.c_str(), strerror(errno));
        abort();
    }
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        fprintf(stderr, "%s is in use by another process of this harness\n", g_work.c_str());
        abort();
    }
    msg_set_log_path("/dev/null");
    /* The engine as trevask starts it in restore-point mode. */
    arc_config_defaults();
    arc_flags = ARC_F_RESTORE_POINT;
    if (arc_init(1) == nullptr) abort();
    return 0;
}

/* The path of a descriptor with '\' as '/'; empty when it is not a plain
** path inside the work directory. */
static std::string confined(const chunk_desc_t *d)
{
    std::string p(d->path, strnlen(d->path, sizeof d->path));
    for (char &c : p)
        if (c == '\\') c = '/';
    if (p.compare(0, g_work.size() + 1, g_work + "/") != 0) return "";
    std::string rest = p.substr(g_work.size() + 1);
    if (rest.empty() || rest.find("..") != std::string::npos || rest.find("//") != std::string::npos ||
        rest.find('/') != std::string::npos || rest == "rp")
        return "";
    return p;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size > (4u << 20)) return 0;
    fuzzutil::empty_dir(g_work);
    std::string rp = g_work + "/rp";
    mkdir(rp.c_str(), 0700);
    fuzzutil::Input in(data, size);
    std::string reserved = in.piece("@@CHUNK@@");
    if (!fuzzutil::write_file(rp + "/reserved_pages", reserved.data(), reserved.size())) return 0;
    for (int n = 1; in.left() > 0 && n < 64; n++) {
        std::string image = in.piece("@@CHUNK@@");
        if (!fuzzutil::write_file(rp + "/chunk." + std::to_string(n), image.data(), image.size())) return 0;
    }

    arc_flags = ARC_F_RESTORE_POINT;
    arc_clear_tables();
    if (Process_Reserve_Pages(rp.c_str()) == 0) {
        bool inside = true;
        for (int32_t n = 1; n < ARC_MAX_CHUNKS && inside; n++) {
            for (chunk_desc_t *d : {arc_chunk_table[n], arc_mirror_table[n]}) {
                if (d == nullptr) continue;
                std::string p = confined(d);
                if (p.empty()) {
                    inside = false;
                    break;
                }
                /* The chunk files exist, as a server's would. */
                int fd = open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                if (fd >= 0) close(fd);
            }
        }
        if (inside) Restore_Pages(rp.c_str());
    }
    arc_free_tables();
    return 0;
}
