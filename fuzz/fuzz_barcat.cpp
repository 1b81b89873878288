/*
** The backup catalogue (MV_BARCAT) of the table-level restore: the input
** is written as the catalogue file and read into the dbslice-member and
** dbspace lists, then the names of the first line (split at blanks) are
** expanded through them. Every listed name is a storage-space name of at
** most 128 bytes, each list is sorted without duplicates, and the
** expansion gives each name once and no more names than counted.
**
** Then the storage-manager device reads the same file: every entry has its
** texts inside their fields, and an object chosen by a space name (the
** first word, as a MATCHES pattern), an action id or a log id (picked by
** the first bytes), with or without a point in time, names a line of the
** input; the reading ends.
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
#include "kesprit/morvist/archive/arc_belquad.h"
#include "kesprit/morvist/tablerestore/mvu_datetime.h"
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

bool entry_inside(const bar_cat_entry_t *e, int32_t, void *arg)
{
    const std::string *input = static_cast<const std::string *>(arg);
    require(strlen(e->server) < BAR_NAME_LEN && strlen(e->object) < BAR_NAME_LEN && strlen(e->type) < BAR_TEXT_LEN);
    require(strlen(e->date) < BAR_TEXT_LEN && strlen(e->time) < BAR_TEXT_LEN);
    require(input->find(e->object) != std::string::npos && input->find(e->server) != std::string::npos);
    return true;
}

/* The storage-manager device's reader over the same catalogue. */
void device_reader(const uint8_t *data, size_t size, const std::string &first_word)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    require(bar_catalogue_read(arc_config.qvbar, entry_inside, &input) == 0);
    bar_gfd_t *g = static_cast<bar_gfd_t *>(calloc(1, sizeof(bar_gfd_t)));
    require(g != nullptr);
    g->obj_time = dt_malloc();
    uint8_t pick = size > 0 ? data[0] : 0;
    int32_t number = size > 1 ? (int32_t)(data[1] % 16) : 0;
    mvu_datetime_t *pit = nullptr;
    if (pick & 4) {
        pit = dt_malloc();
        dt_cvasc("2024-03-05 10:07:09", pit);
    }
    int rc;
    switch (pick % 3) {
    case 0: rc = bar_find_dbspace(g, first_word.c_str(), pit); break;
    case 1: rc = bar_find_action_id(g, number); break;
    default: rc = bar_find_log(g, number); break;
    }
    if (rc == 0) {
        require(strlen(g->server) < sizeof g->server && strlen(g->object) < sizeof g->object);
        require(input.find(g->object) != std::string::npos && input.find(g->server) != std::string::npos);
        require(input.find(g->type) != std::string::npos);
    }
    dt_free(pit);
    dt_free(g->obj_time);
    free(g);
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
    fuzzutil::DescriptorCheck descriptors;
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
    device_reader(data, size, words.empty() ? std::string("*") : words[0]);
    return 0;
}
