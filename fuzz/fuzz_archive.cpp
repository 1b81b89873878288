/*
** The archive engine's readers of outside input that exist: its control
** file (the engine configuration, read after the server's) and the saved
** page readers (page size, slot table, records, checksum) on a page taken
** from the input. The first input byte chooses which; the rest is the file
** or the page.
*/
#include "fuzz/fuzz_util.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_page.h"

static std::string g_product;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    g_product = fuzzutil::temp_dir() + "/p";
    mkdir(g_product.c_str(), 0700);
    mkdir((g_product + "/etc").c_str(), 0700);
    setenv("DIZUROZAVOR", g_product.c_str(), 1);
    unsetenv("TRCONFIG");
    /* The engine opens its message log in the working directory. */
    if (chdir(fuzzutil::temp_dir().c_str()) != 0) abort();
    return 0;
}

static bool holds(const uint8_t *data, size_t size, const char *text)
{
    return memmem(data, size, text, strlen(text)) != nullptr;
}

static void control_file(const uint8_t *data, size_t size)
{
    /* The keys that move the message log could make it write anywhere. */
    if (holds(data, size, "MV_MSGPATH") || holds(data, size, "MV_DEBUG_LOG")) return;
    std::string path = fuzzutil::temp_dir() + "/mv_config";
    if (!fuzzutil::write_file(path, data, size)) return;
    unlink("msg.log");
    arc_server_config_path_reset();
    arc_read_engine_config(path.c_str());
    arc_config_release_lists();
    msg_log_close();
}

static void page(const uint8_t *data, size_t size)
{
    if (size < 24) return;
    int32_t psize = arc_pg_size(data);
    if (!arc_pg_size_valid(psize) || (size_t)psize > size) return;
    /* The page alone on the heap, so that a read past it is caught. */
    std::vector<uint8_t> pg(data, data + psize);
    const uint8_t *p = pg.data();
    arc_page_checksum(p, psize);
    arc_pg_is_tape(p);
    arc_pg_timestamp(p, psize);
    arc_pg_slots_fit(p, psize);
    int32_t slots = arc_pg_nslots(p);
    for (int32_t s = 0; s <= slots + 1 && s < 4096; s++) {
        int32_t off = 0, len = 0;
        arc_pg_slot_entry(p, psize, s, &off, &len); /* the entry only: its record is not checked */
        if (arc_pg_slot_record(p, psize, s, &off, &len) == 0 && (off < 0 || len < 0 || off + len > psize)) abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 1 || size > 131072) return 0;
    if (data[0] & 1) page(data + 1, size - 1);
    else control_file(data + 1, size - 1);
    return 0;
}
