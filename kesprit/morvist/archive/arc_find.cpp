/*
** The find file and the results file.
**
** The find file is read line by line: each line is one run of pages, three
** numbers. A line that does not hold exactly three, a chunk outside 1 to
** 32,766, a negative first page or a count that is not positive, or a run
** that reaches past 2^31 - 1 is a format error for the whole file: a run
** copied from a wrong line would write pages where they do not belong.
** The numbers are read in 64 bits so that a large value is refused, never
** wrapped into a small one.
*/
#include "kesprit/morvist/archive/arc_find.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_archive.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_reader.h"

int32_t arc_find_count = 0;

namespace {

const int64_t k_max_chunk = 32766;
const int64_t k_int32_max = 2147483647;

/* The numbers of one line, at most four looked for; how many were found,
** -1 when a word is not a whole number. */
int numbers(const char *line, int64_t out[4])
{
    int n = 0;
    const char *p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        if (*p == '\0') return n;
        if (n == 4) return n + 1;
        char *end = nullptr;
        errno = 0;
        long long v = strtoll(p, &end, 0);
        if (end == p || errno == ERANGE || (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n'))
            return -1;
        out[n++] = v;
        p = end;
    }
}

bool extent_ok(const int64_t v[3])
{
    /* The last page is worked out without adding: a first page near the
    ** 64-bit limit plus any count would overflow. */
    return v[0] >= 1 && v[0] <= k_max_chunk && v[1] >= 0 && v[1] <= k_int32_max && v[2] > 0 &&
           v[2] - 1 <= k_int32_max - v[1];
}

} // namespace

arc_find_extent_t *arc_find_file_read(void)
{
    arc_find_count = 0;
    const char *path = arc_config.find_file;
    int32_t lines = arc_count_lines(path);
    FILE *f = lines >= 0 ? arc_fopen(path, "r") : nullptr;
    if (f == nullptr) {
        msg_write(MSG_ERROR, "Unable to open find file");
        return nullptr;
    }
    size_t bytes = (size_t)(lines > 0 ? lines : 1) * sizeof(arc_find_extent_t);
    arc_find_extent_t *ext = (arc_find_extent_t *)calloc(1, bytes);
    if (ext == nullptr) {
        msg_write(MSG_ERROR, "Error(%d) allocating %d bytes memory for the extents", ENOMEM, (int)bytes);
        fclose(f);
        return nullptr;
    }
    char line[512];
    int32_t n = 0;
    bool bad = false;
    while (!bad && n < lines && fgets(line, sizeof line, f) != nullptr) {
        int64_t v[4];
        bad = strchr(line, '\n') == nullptr && !feof(f); /* a line longer than any triple */
        if (!bad && numbers(line, v) == 3 && extent_ok(v)) {
            ext[n].chunk = (int32_t)v[0];
            ext[n].first = (int32_t)v[1];
            ext[n].count = (int32_t)v[2];
            snprintf(ext[n].name, sizeof ext[n].name, "Extent %d", (int)n);
            n++;
        } else {
            bad = true;
        }
    }
    fclose(f);
    if (bad || n < lines) {
        msg_write(MSG_ERROR, "Configuration file format error");
        free(ext);
        return nullptr;
    }
    arc_find_count = n;
    return ext;
}

namespace {
/* The extent of the last hit; chunk 0 until there is one. */
arc_find_extent_t g_last_hit;

bool in(const arc_find_extent_t &e, int32_t chunk, int64_t page)
{
    return e.chunk == chunk && page >= e.first && page < (int64_t)e.first + e.count;
}
} // namespace

int32_t arc_find_extent_match(const uint8_t *page, const arc_find_extent_t *extents, int32_t count)
{
    arc_page_size = arc_pg_size(page);
    int32_t chunk = (int16_t)pg_ld16(page, 4);
    int64_t number = arc_pg_pagenum(page);
    if (g_last_hit.chunk != 0 && in(g_last_hit, chunk, number)) return 1;
    for (int32_t i = 0; extents != nullptr && i < count; i++) {
        if (in(extents[i], chunk, number)) {
            g_last_hit = extents[i];
            return 1;
        }
    }
    return 0;
}

int32_t arc_find_file_add(int32_t chunk, int32_t page)
{
    FILE *f = arc_fopen(arc_config.find_file, "a+");
    if (f == nullptr) {
        msg_write(MSG_ERROR, "Error(%d) opening find file %s\n", errno, arc_config.find_file);
        return -1;
    }
    fprintf(f, "%d   %d    1\n", (int)chunk, (int)page);
    return fclose(f) == 0 ? 0 : -1;
}

void arc_results_file(int32_t code, const char *text)
{
    if ((arc_flags & (ARC_F_PIPE | ARC_F_OBJECTS)) != (ARC_F_PIPE | ARC_F_OBJECTS) || (arc_flags & 0x1000000u))
        return;
    char path[300];
    if (snprintf(path, sizeof path, "%s.%s", arc_config.pipe_name, "log") >= (int)sizeof path) {
        msg_write(MSG_ERROR, "Unable to open results file(%s) error %d.\n", arc_config.pipe_name, ENAMETOOLONG);
        return;
    }
    int u;
    do {
        u = remove(path);
    } while (u != 0 && errno == EINTR);
    FILE *f = arc_fopen(path, "w");
    if (f == nullptr) {
        msg_write(MSG_ERROR, "Unable to open results file(%s) error %d.\n", path, errno);
        return;
    }
    if (code != 0) fprintf(f, "F%-80s\n%s\n", text ? text : "", msg_log_path());
    else fprintf(f, "P%-80s", "Verification of archive passed.\n");
    fclose(f);
}
