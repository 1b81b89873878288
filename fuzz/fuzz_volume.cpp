/*
** Archive volumes as the tape driver reads them. Byte 0 of the input
** chooses:
**   0, 1  the volume-header check of a physical archive (0) or of a
**         logical-log backup (1) on one page, with the handle's block size,
**         expected volume, previous volume and blocks read taken from the
**         next bytes (and, for 0, whether table-restore mode asks for a level
**         0 archive);
**   2, 3  a whole volume in directory mode, opened, read to its end and
**         closed by the tape driver until it has no volume left, plain (2)
**         or through a restore filter (3, fuzz_copy_filter beside the
**         product's programs: a static copy program, which starts faster
**         than the host's), whose device-I/O thread checks every count word
**         of the filtered blocks.
** For 2 and 3 the next byte picks the block size (4 KB x (1 + b % 8)) and
** the rest is the volume file.
*/
#include "fuzz/fuzz_util.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_device.h"
#include "kesprit/morvist/archive/arc_page.h"

static std::string g_dir;
static std::string g_filter;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* The message log is also the filter's trace, which every filter start
    ** writes through to the disk: on a memory file system, unless the caller
    ** chose where temporary files go, that write does not wait for a disk. */
    struct stat shm;
    const char *tmp = getenv("TMPDIR");
    if ((tmp == nullptr || *tmp == '\0') && stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) &&
        access("/dev/shm", W_OK) == 0)
        setenv("TMPDIR", "/dev/shm", 1);
    fuzzutil::use_product();
    g_dir = fuzzutil::temp_dir() + "/vol/";
    g_filter = fuzzutil::product_dir() + "/bin/fuzz_copy_filter";
    if (g_filter.size() >= sizeof arc_config.restore_filter || access(g_filter.c_str(), X_OK) != 0) {
        fprintf(stderr, "fuzz_volume: no restore filter %s\n", g_filter.c_str());
        abort();
    }
    mkdir(g_dir.c_str(), 0700);
    /* Directory-mode names without the host name: vol/f_L0. */
    setenv("QRV_SARNEL_FILE_PREFIX", "f", 1);
    if (chdir(fuzzutil::temp_dir().c_str()) != 0) abort();
    msg_log_close();
    msg_set_log_path((fuzzutil::temp_dir() + "/msg.log").c_str());
    msg_set_console_echo(0);
    return 0;
}

static void header(bool log, fuzzutil::Input &in)
{
    gfd fd = {};
    fd.fd = -1;
    fd.block_size = (int32_t)in.u16() * 1024;
    fd.volume = in.byte();
    fd.prev_volume = in.byte();
    fd.prev_blocks = in.u16();
    uint8_t mode = in.byte();
    arc_flags = (mode & 1) ? ARC_F_TABLE_RESTORE : 0;
    if (in.left() < 24) return;
    int32_t psize = arc_pg_size(in.rest());
    if (!arc_pg_size_valid(psize)) return;
    /* The page alone on the heap, its own size, so that a read past it is
    ** caught; bytes the input lacks are zero. */
    std::vector<uint8_t> pg((size_t)psize, 0);
    memcpy(pg.data(), in.rest(), std::min(in.left(), (size_t)psize));
    if (log) arc_check_log_header(&fd, pg.data());
    else arc_check_archive_header(&fd, pg.data());
    arc_flags = 0;
}

static void volume(bool filtered, fuzzutil::Input &in)
{
    int32_t block = 4096 * (1 + in.byte() % 8);
    std::string file = g_dir + "f_L0";
    if (!fuzzutil::write_file(file, in.rest(), in.left())) return;
    arc_flags = ARC_F_TAPE | ARC_F_TAPEDEV_DIR;
    arc_config.tapeblk = block;
    snprintf(arc_config.tapedev, sizeof arc_config.tapedev, "%s", g_dir.c_str());
    snprintf(arc_config.restore_filter, sizeof arc_config.restore_filter, "%s", filtered ? g_filter.c_str() : "");
    arc_config.servernum = 0;
    arc_select_device();
    void *h = nullptr;
    uint8_t *buf = nullptr;
    /* Directory mode holds one archive file: the second open finds none. */
    for (int opens = 0; opens < 3; opens++) {
        int32_t rc = arc_dev_open(&h, &buf);
        if (rc <= 0) break;
        for (int blocks = 0; blocks < 4096 && arc_dev_read(h, buf) > 0; blocks++) {
        }
        if (arc_dev_close(h) != 0) break;
    }
    /* A failed open or close may leave the handle: ask until it is freed. */
    for (int i = 0; i < 3 && h != nullptr; i++) arc_dev_open(&h, &buf);
    arc_flags = 0;
    arc_config.restore_filter[0] = '\0';
    unlink(file.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 1 || size > 262144) return 0;
    fuzzutil::Input in(data, size);
    switch (in.byte() % 4) {
    case 0: header(false, in); break;
    case 1: header(true, in); break;
    case 2: volume(false, in); break;
    default: volume(true, in); break;
    }
    /* Every input, whatever it chose, ends with the message log closed and
    ** removed: each starts without a log, so that one it opened and left
    ** is never taken for one that an earlier input left. */
    msg_log_close();
    unlink("msg.log");
    return 0;
}
