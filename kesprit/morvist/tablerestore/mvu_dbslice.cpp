/*
** Storage-space names from the backup catalogue and their expansion: a name
** in the command file may be a dbslice (dbspaces named after it with a dot
** and a suffix) while the storage manager keeps one object per dbspace, so
** the catalogue's level-0 objects are read into two sorted lists and every
** storage name of the source tables is turned into the dbspaces it stands
** for. The catalogue is outside input: each line is bounded, each field is
** read with a width, and a name that is no storage-space name is skipped.
*/
#include "kesprit/morvist/tablerestore/mvu_storage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"
#include "kesprit/morvist/tablerestore/mvu_sqlname.h"

namespace
{
mvu_name_list_t *g_members = nullptr;  /* names with a dot */
mvu_name_list_t *g_dbspaces = nullptr; /* names without */

/* A catalogue line holds at most this many characters before its newline. */
constexpr size_t k_line_max = 1023;

void list_free(mvu_name_list_t **list)
{
    while (*list != nullptr) {
        mvu_name_list_t *next = (*list)->next;
        free(*list);
        *list = next;
    }
}

/* True when entry begins with name followed by '.'. */
bool is_member_of(const char *entry, const char *name, size_t len)
{
    return strncmp(entry, name, len) == 0 && entry[len] == '.';
}

bool already_in(char *const *names, int32_t n, const char *name)
{
    for (int32_t i = 0; i < n; i++)
        if (strcmp(names[i], name) == 0) return true;
    return false;
}

/* Dbslice members one storage name stands for: a dotted name matches
** entries whole without regard to case, any other name the entries that
** begin with it and a dot. */
int32_t member_count(const char *name)
{
    int32_t n = 0;
    if (strchr(name, '.') != nullptr) {
        for (const mvu_name_list_t *m = g_members; m != nullptr; m = m->next)
            if (strcasecmp(m->name, name) == 0) n++;
        return n;
    }
    mvu_dbslice_members(name, &n);
    return n;
}

/* Appends name to out (room entries) unless it is there already: 0, or
** -1 when the array is full. */
int append(char **out, int32_t room, int32_t *n, const char *name)
{
    if (already_in(out, *n, name)) return 0;
    if (*n >= room) {
        msg_write(MSG_ERROR, "dbspace list is large than expected %d", (int)room);
        return -1;
    }
    out[*n] = strdup(name);
    if (out[*n] == nullptr) {
        msg_write(MSG_ERROR, "Unable to allocate memory, error %d", errno);
        return -1;
    }
    (*n)++;
    return 0;
}

void names_free(char **names)
{
    if (names == nullptr) return;
    for (char **p = names; *p != nullptr; p++) free(*p);
    free(names);
}
} // namespace

int mvu_name_list_add(mvu_name_list_t **list, const char *name)
{
    if (list == nullptr || name == nullptr || !mvu_sql_space_ok(name)) {
        msg_write(MSG_ERROR, "Internal error");
        return -1;
    }
    mvu_name_list_t **at = list;
    while (*at != nullptr) {
        int c = strcmp((*at)->name, name);
        if (c == 0) return 0;
        if (c > 0) break;
        at = &(*at)->next;
    }
    mvu_name_list_t *node = (mvu_name_list_t *)calloc(1, sizeof *node);
    if (node == nullptr) {
        msg_write(MSG_ERROR, "Unable to allocate memory, error %d", errno);
        return -1;
    }
    /* mvu_sql_space_ok bounds the name to 128 bytes. */
    snprintf(node->name, sizeof node->name, "%s", name);
    node->next = *at;
    *at = node;
    return 0;
}

int mvu_catalogue_names(void)
{
    const char *path = arc_config.qvbar;
    FILE *f = arc_fopen(path, "r");
    if (f == nullptr) {
        msg_write(MSG_ERROR, "Unable to open qvbar file %s - %d", path, errno);
        return -1;
    }
    char line[k_line_max + 2];
    while (fgets(line, sizeof line, f) != nullptr) {
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] != '\n' && !feof(f)) {
            /* Longer than a catalogue line: the rest is not a line of its own. */
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            msg_write(MSG_WARNING, "Skipping a line of the qvbar file %s longer than %d characters", path,
                      (int)k_line_max);
            continue;
        }
        /* Every field fits its buffer: none is longer than the line. */
        char server[k_line_max + 1], object[k_line_max + 1], type[k_line_max + 1];
        int number = 0, level = 0;
        long aid = 0;
        if (sscanf(line, "%1023s %1023s %1023s %d %ld %d", server, object, type, &number, &aid, &level) < 6)
            continue;
        if (level != 0 || strcmp(type, "L") == 0) continue;
        bool dotted = strchr(object, '.') != nullptr;
        if (mvu_name_list_add(dotted ? &g_members : &g_dbspaces, object) != 0) {
            msg_write(MSG_ERROR, "Failed to add %s to name list", object);
            continue;
        }
        MVU_DBG(DBG_MVU | DBG_MEDIUM, "%s add to %s list", object, dotted ? "dbslice" : "dbspace");
    }
    fclose(f);
    return 0;
}

const mvu_name_list_t *mvu_dbslice_member_list(void) { return g_members; }

const mvu_name_list_t *mvu_dbspace_name_list(void) { return g_dbspaces; }

int mvu_name_lists_free(void)
{
    list_free(&g_members);
    list_free(&g_dbspaces);
    return 0;
}

int mvu_dbslice_members(const char *name, int32_t *count)
{
    int32_t n = 0;
    size_t len = name != nullptr ? strlen(name) : 0;
    if (name != nullptr)
        for (const mvu_name_list_t *m = g_members; m != nullptr; m = m->next)
            if (is_member_of(m->name, name, len)) n++;
    if (count != nullptr) *count = n;
    return 0;
}

int mvu_is_dbslice(const char *name)
{
    int32_t n = 0;
    mvu_dbslice_members(name, &n);
    return n > 0 ? 1 : 0;
}

int mvu_dbslice_expand_names(char *const *names, char ***out, int32_t *count)
{
    *out = nullptr;
    *count = 0;
    size_t total = 0;
    for (char *const *p = names; *p != nullptr; p++) {
        int32_t n = member_count(*p);
        if (n > 0) MVU_DBG(DBG_MVU | DBG_MEDIUM, "dbslice %s needs to converted to %d dbspaces", *p, (int)n);
        total += n > 0 ? (size_t)n : 1;
    }
    char **list = (char **)calloc(total + 1, sizeof(char *));
    if (list == nullptr) {
        char bytes[32];
        snprintf(bytes, sizeof bytes, "%zu", (total + 1) * sizeof(char *));
        msg_write(MSG_ERROR, "Unable to allocate %s bytes of memory, error %d", bytes, errno);
        return -1;
    }
    int32_t n = 0;
    int rc = 0;
    for (char *const *p = names; *p != nullptr && rc == 0; p++) {
        const char *name = *p;
        size_t len = strlen(name);
        bool dotted = strchr(name, '.') != nullptr;
        bool matched = false;
        for (const mvu_name_list_t *m = g_members; m != nullptr && rc == 0; m = m->next) {
            bool hit;
            if (dotted) {
                hit = strcasecmp(m->name, name) == 0;
            } else {
                hit = is_member_of(m->name, name, len);
                if (!hit && strcmp(m->name, name) > 0 && strncmp(m->name, name, len) != 0) break;
            }
            if (hit) {
                matched = true;
                rc = append(list, (int32_t)total, &n, m->name);
            }
        }
        if (matched || rc != 0) continue;
        for (const mvu_name_list_t *d = g_dbspaces; d != nullptr; d = d->next) {
            int c = strcmp(d->name, name);
            if (c == 0) rc = append(list, (int32_t)total, &n, d->name);
            if (c >= 0) break;
        }
    }
    if (rc != 0) {
        names_free(list);
        return -1;
    }
    *out = list;
    *count = n;
    return 0;
}

int mvu_dbslice_expand(void)
{
    char **storage = nullptr;
    if (MVU_GetStorage(&storage) != 0) {
        msg_write(MSG_ERROR, "Unable to determine storage spaces");
        return -1;
    }
    int32_t given = 0;
    for (char **p = storage; p != nullptr && *p != nullptr; p++, given++)
        MVU_DBG(DBG_MVU | DBG_MEDIUM, "GetStorage %s", *p);
    MVU_DBG(DBG_MVU | DBG_MEDIUM, "MVU_GetStorage returned %d", (int)given);
    if (given == 0) {
        names_free(storage);
        if (arc_flags & ARC_F_SM) {
            msg_write(MSG_ERROR, "No storage space to scan");
            msg_write(MSG_STATUS, "No storage space to scan");
            return -1;
        }
        msg_write(MSG_WARNING, "No storage space to scan");
        return 0;
    }
    if (!(arc_flags & ARC_F_TAPE) && mvu_catalogue_names() != 0) {
        names_free(storage);
        msg_write(MSG_ERROR, "Unable to determine dbslice spaces");
        return -1;
    }
    char **list = nullptr;
    int32_t count = 0;
    int rc = mvu_dbslice_expand_names(storage, &list, &count);
    names_free(storage);
    if (rc != 0) return -1;
    for (int32_t i = 0; i < count; i++) MVU_DBG(DBG_MVU | DBG_MEDIUM, "Dbspace to be scanned %s", list[i]);
    MVU_DBG(DBG_MVU | DBG_MEDIUM, "%d dbspace will be scanned", (int)count);
    arc_config_release_lists();
    arc_config.dbspace_list = list;
    arc_config.list_count = count;
    return 0;
}
