/*
** The restart page as a restarted run reads it: the input is written as
** SAVE/TP.0_1 of a work directory and read by the three readers (the
** report of completed volumes, the volume a restart begins with, and the
** recording of one more volume). A page the check refuses must be refused
** by every reader; a page it accepts must give sensible answers, and a
** volume recorded on it must leave a page that passes the check again.
*/
#include "fuzz/fuzz_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_restart.h"

static std::string g_page;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    msg_set_log_path("/dev/null");
    std::string work = fuzzutil::temp_dir();
    mkdir((work + "/SAVE").c_str(), 0775);
    g_page = work + "/SAVE/TP.0_1";
    arc_config_defaults();
    snprintf(arc_config.work_dir, sizeof arc_config.work_dir, "%s", work.c_str());
    arc_session = (arc_session_t *)calloc(1, sizeof(arc_session_t));
    return 0;
}

/* The file as it is now, in an exact-size heap copy; null unless it holds
** exactly one restart page. */
static uint8_t *load(void)
{
    FILE *f = fopen(g_page.c_str(), "rb");
    if (f == nullptr) return nullptr;
    uint8_t *p = (uint8_t *)malloc(ARC_RESTART_PAGE_SIZE + 1);
    size_t n = p ? fread(p, 1, ARC_RESTART_PAGE_SIZE + 1, f) : 0;
    fclose(f);
    if (n != ARC_RESTART_PAGE_SIZE) {
        free(p);
        return nullptr;
    }
    uint8_t *exact = (uint8_t *)malloc(ARC_RESTART_PAGE_SIZE);
    if (exact != nullptr) memcpy(exact, p, ARC_RESTART_PAGE_SIZE);
    free(p);
    return exact;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size > 2 * ARC_RESTART_PAGE_SIZE) return 0;
    /* The last byte, when the input is one byte longer than a page, is the
    ** volume to record; otherwise volume 7. */
    int32_t volume = size == ARC_RESTART_PAGE_SIZE + 1 ? (int8_t)data[size - 1] : 7;
    size_t len = size == ARC_RESTART_PAGE_SIZE + 1 ? ARC_RESTART_PAGE_SIZE : size;
    if (!fuzzutil::write_file(g_page, data, len)) return 0;
    arc_flags = ARC_F_TAPE;

    uint8_t *page = load();
    int ok = page != nullptr && arc_restart_page_check(page);
    int32_t last = arc_restart_tapes(1);
    int32_t next = arc_restart_next_volume();
    if (!ok && (last != -1 || next != -1)) abort();
    if (ok && (last < 0 || next < 0)) abort();
    /* A negative volume result is never recorded, so the page is not read. */
    int32_t saved = arc_save_state(volume);
    if (volume < 0 ? saved != 0 : (!ok && saved != -1)) abort();
    if (ok && saved == 0 && volume >= 0) {
        uint8_t *after = load();
        if (after == nullptr || !arc_restart_page_check(after)) abort();
        /* Recorded: the restart now begins after it or at the end. */
        int32_t again = arc_restart_next_volume();
        if (again < 0 || (again > 0 && again <= volume)) abort();
        free(after);
    }
    free(page);
    return 0;
}
