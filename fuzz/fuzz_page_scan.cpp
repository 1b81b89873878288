/*
** The page scan as the archive read loop feeds it. Byte 0 of the input picks
** the block size (4 KB x (1 + b % 8)); the rest is cut into blocks of that
** size (the last one shorter), each copied alone onto the heap, and walked
** page by page: each page goes to arc_page_scan with the bytes of its block
** from it on, and the walk steps by the page size the scan leaves current,
** as the read loop does. After the blocks the saved partition pages are
** loaded back and mapped, and the blob chunks are checked, so that every
** reader of what the scan saved meets the fuzzed bytes too.
*/
#include "fuzz/fuzz_util.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_partn.h"
#include "kesprit/morvist/archive/arc_scan.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    if (chdir(fuzzutil::temp_dir().c_str()) != 0) abort();
    msg_log_close();
    msg_set_log_path((fuzzutil::temp_dir() + "/msg.log").c_str());
    msg_set_console_echo(0);
    return 0;
}

/* A fresh engine in an emptied working directory. */
static bool engine(void)
{
    std::string work = fuzzutil::temp_dir() + "/scan";
    fuzzutil::empty_dir(work);
    arc_config_defaults();
    snprintf(arc_config.storage_dir, sizeof arc_config.storage_dir, "%s", work.c_str());
    arc_flags = 0;
    arc_chunk_close();
    arc_tcp_reset();
    /* arc_init clears the descriptor tables itself. */
    if (arc_init(0) == nullptr) return false;
    arc_partn_reset();
    arc_partn_init();
    arc_blob_state_reset();
    arc_sblob_state_reset();
    arc_page_size = PG_MIN_SIZE;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 1 || size > 1048576) return 0;
    if (!engine()) return 0;
    int32_t block = 4096 * (1 + data[0] % 8);
    for (size_t at = 1; at < size; at += (size_t)block) {
        size_t n = std::min((size_t)block, size - at);
        std::vector<uint8_t> b(data + at, data + at + n);
        for (int32_t off = 0; off + PG_HEADER_SIZE <= (int32_t)n;) {
            arc_page_scan(b.data() + off, (int32_t)n - off, arc_session);
            off += std::max(arc_page_size, (int32_t)PG_MIN_SIZE);
        }
    }
    std::vector<uint8_t> buf(ARC_PT_BUF);
    for (int32_t d = 1; d < 8; d++) {
        for (uint32_t lp = 0; lp < 8; lp++) {
            if (arc_pt_load(ARC_PT_PARTNUM(d, lp), buf.data(), (int32_t)buf.size()) != 0) continue;
            int32_t n = 0;
            MVU_getversion(ARC_PT_PARTNUM(d, lp), &n);
            uint8_t desc[ARC_PT_DESC_SIZE];
            const arc_extent_t *map = mvu_pt_get_qvx_extentmap(buf.data());
            if (map == nullptr || arc_pt_desc_read(buf.data(), desc) != 0) continue;
            int32_t chunk, space;
            int64_t phys, left;
            uint32_t back;
            for (uint32_t l = 0; l < 64; l++)
                if (arc_pt_lpage_to_phys(desc, map, l, &chunk, &phys, &left) == 0)
                    arc_pt_phys_to_logical(buf.data(), chunk, phys, &space, &back);
        }
    }
    arc_blob_chunks_check(arc_session);
    arc_chunk_close();
    arc_partn_reset();
    arc_flags = 0;
    msg_log_close();
    unlink("msg.log");
    return 0;
}
