/*
** The backup catalogue (MV_BARCAT) of the table-level restore: the input
** is written as the catalogue file and read into the dbslice-member and
** dbspace lists, then the names of the first line (split at blanks) are
** expanded through them. Every listed name is a storage-space name of at
** most 128 bytes, each list is sorted without duplicates, and the
** expansion gives each name once and no more names than counted.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

void check_list(const mvu_name_list_t *l, bool dotted)
{
    const char *prev = nullptr;
    for (; l != nullptr; l = l->next) {
        require(strlen(l->name) <= 128 && l->name[0] != '\0');
        require((strchr(l->name, '.') != nullptr) == dotted);
        if (prev != nullptr) require(strcmp(prev, l->name) < 0);
        prev = l->name;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    msg_set_log_path((fuzzutil::temp_dir() + "/msg.log").c_str());
    msg_set_max_errors(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536) return 0;
    std::string path = fuzzutil::temp_dir() + "/qvbar";
    require(fuzzutil::write_file(path, data, size));
    snprintf(arc_config.qvbar, sizeof arc_config.qvbar, "%s", path.c_str());
    require(mvu_catalogue_names() == 0);
    check_list(mvu_dbslice_member_list(), true);
    check_list(mvu_dbspace_name_list(), false);

    std::string first(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    first = first.substr(0, first.find('\n'));
    std::istringstream in(first);
    std::vector<std::string> words;
    for (std::string w; in >> w && words.size() < 16;) words.push_back(w);
    std::vector<char *> names;
    for (auto &w : words) names.push_back(&w[0]);
    names.push_back(nullptr);
    char **out = nullptr;
    int32_t count = -1;
    if (mvu_dbslice_expand_names(names.data(), &out, &count) == 0) {
        int32_t n = 0;
        for (; out[n] != nullptr; n++)
            for (int32_t j = 0; j < n; j++) require(strcmp(out[j], out[n]) != 0);
        require(n == count);
        for (int32_t i = 0; i < n; i++) free(out[i]);
        free(out);
    }
    mvu_name_lists_free();
    return 0;
}
