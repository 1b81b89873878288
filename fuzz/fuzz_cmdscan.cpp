/*
** The table-level restore's command-file scanner: the input (after its
** first byte, which picks en_US.819 or UTF-8) is written as a command file
** and scanned to its end. Token texts, identifiers, literals and the
** statement text must stay within their bounds, and a scan that ends in an
** error must carry the failure mark.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_scan.h"
#include "locale/core/gl_create.h"
#include "locale/core/gl_locale.h"

namespace {

GlLocale *g_loc[2];

void require(bool ok)
{
    if (!ok) abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    const char *names[2] = {"en_US.819", "en_US.utf8"};
    for (int i = 0; i < 2; i++) require(gl_lc_load(&g_loc[i], names[i], nullptr, nullptr) == 0);
    msg_set_log_path((fuzzutil::temp_dir() + "/msg.log").c_str());
    msg_set_max_errors(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 1 || size > 16384) return 0;
    std::string path = fuzzutil::temp_dir() + "/cmd";
    require(fuzzutil::write_file(path, data + 1, size - 1));
    mvu_scan_set_context(g_loc[data[0] & 1]);
    require(mvu_scan_open(path.c_str()) == 0);
    for (size_t guard = 0; guard <= size + 2; guard++) {
        int t = mvu_scan_token();
        int32_t len = mvu_scan_token_length();
        require(len >= 0 && len <= MVU_TOKEN_TEXT_MAX);
        require(strlen(mvu_scan_token_text()) <= static_cast<size_t>(len));
        const char *stmt = mvu_token_text();
        require(strlen(stmt) == static_cast<size_t>(mvu_stmt_last_pos() + 1) ||
                (mvu_stmt_last_pos() == -1 && (stmt[0] == '\0' || strcmp(stmt, "<Not Set>") == 0)));
        if (t == IDENTIFIER) {
            require(strlen(mvu_scan_value.text) <= MVU_IDENT_MAX);
            free(mvu_scan_value.text);
        } else if (t == STRING_LITERAL) {
            require(strlen(mvu_scan_value.text) <= MVU_STRING_ESC_MAX);
            free(mvu_scan_value.text);
        }
        if (t < 0) {
            require(mvu_scan_failed == 1);
            break;
        }
        if (t == 0) {
            require(mvu_scan_failed == 0);
            break;
        }
        /* Every token takes at least one byte of the file. */
        require(guard < size + 2);
    }
    mvu_scan_reset();
    mvu_scan_set_context(nullptr);
    return 0;
}
