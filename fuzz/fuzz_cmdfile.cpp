/*
** The table-level restore's command-file grammar: the input (after its
** first byte, which picks en_US.819 or UTF-8) is written as a command file
** and parsed whole with MVU_Parse; the model it builds must keep its
** bounds (names, texts, column counts and numbers, list lengths) and is
** freed after each input. Inputs whose tokens hold SET followed by LOG are
** skipped, so that the message log never moves.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_parse.h"
#include "kesprit/morvist/tablerestore/mvu_scan.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"
#include "locale/core/gl_create.h"
#include "locale/core/gl_locale.h"

namespace {

GlLocale *g_loc[2];

void require(bool ok)
{
    if (!ok) abort();
}

/* True when the file's tokens hold SET directly followed by LOG. */
bool sets_log(const std::string &path)
{
    bool found = false;
    if (mvu_scan_open(path.c_str()) != 0) return true;
    int prev = 0;
    for (;;) {
        int t = mvu_scan_token();
        if (t == IDENTIFIER || t == STRING_LITERAL) free(mvu_scan_value.text);
        if (prev == KW_SET && t == KW_LOG) found = true;
        if (t <= 0 || found) break;
        prev = t;
    }
    mvu_scan_reset();
    return found;
}

int32_t list_length(const mvu_storage_t *s)
{
    int32_t n = 0;
    for (; s != nullptr; s = s->next) {
        require(s->name != nullptr);
        n++;
    }
    return n;
}

void check_model(void)
{
    for (const mvu_table_t *t = mvu_dictionary; t != nullptr; t = t->next) {
        require(t->name != nullptr && strlen(t->name) <= 128);
        require(t->database != nullptr && strlen(t->database) <= 128);
        require(t->server == nullptr || strlen(t->server) <= 128);
        require(t->owner == nullptr || strlen(t->owner) <= 128);
        int16_t n = 0;
        for (const mvu_column_t *c = t->columns; c != nullptr; c = c->next) {
            n++;
            require(c->number == n);
            require(c->name != nullptr && strlen(c->name) <= MVU_IDENT_MAX);
        }
        require(n == t->column_count);
        require(t->column_count >= 0);
        require(list_length(t->storage) == t->storage_count);
        require(list_length(t->sblob_spaces) == t->sblob_space_count);
        require(t->lock_mode >= 0 && t->lock_mode <= 2);
        if (t->column_list_text != nullptr) require(t->column_list_text[0] == '(');
    }
    for (const mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
        if (c->flags & MVU_CMD_EXTRACTS) require(c->source != nullptr && c->target != nullptr);
        for (const mvu_colref_t *r = c->source_columns; r != nullptr; r = r->next)
            require(strlen(r->name) <= MVU_COLREF_MAX);
    }
    for (const mvu_name_list_t *w = MVU_Temp_Storage_List(); w != nullptr; w = w->next)
        require(strlen(w->name) <= 128);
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
    if (!sets_log(path)) {
        MVU_Parse(path.c_str());
        check_model();
    }
    mvu_model_free();
    MVU_Temp_Storage_Release();
    mvu_scan_reset();
    mvu_scan_set_context(nullptr);
    debug_reset();
    return 0;
}
