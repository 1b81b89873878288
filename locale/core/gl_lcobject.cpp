/*
** Locale objects: the header, finding the sections, the two load drivers,
** the character-type section and the finishing step with its byte maps and
** methods. The numeric, monetary, messages and time sections are read in
** gl_lcsections.cpp, the collation section in gl_lccollate.cpp.
*/
#include "locale/core/gl_lcobject.h"

#include <cmath>
#include <cstring>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_file.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_read.h"
#include "locale/core/gl_registry.h"
#include "locale/core/gl_utf8scan.h"

namespace
{

const char *const SECTION_LINES[GL_NCATEGORIES] = {
    "### LC_CTYPE\n", "### LC_COLLATE\n", "### LC_NUMERIC\n",
    "### LC_MONETARY\n", "### LC_TIME\n", "### LC_MESSAGES\n",
};

struct SectionLog {
    const char *read_failed;
    const char *init_failed;
};

/* Log lines of the last four sections, by category - 4. */
const SectionLog SECTION_LOG[4] = {
    {"Failed to read numeric information\n", "Failed to initialize numeric information\n"},
    {"Failed to read monetary information\n", "Failed to initialize monetary information\n"},
    {"Failed to read time information\n", "Failed to initialize time information\n"},
    {"Failed to read messages information\n", "Failed to initialize messages information\n"},
};

bool ends_line(const char *buf)
{
    size_t n = strlen(buf);
    return n > 0 && buf[n - 1] == '\n';
}

/* A line of the header into buf (GL_LC_LINE bytes): false at end of input
** or when the line does not end within the buffer. */
bool header_line(FILE *stream, char *buf, int32_t size)
{
    if (_gl_ext_fgets(buf, size, stream) == nullptr) return false;
    return ends_line(buf);
}

/* Reads until a line (in pieces of size - 1 bytes) equals the section's
** header line; false at end of input. */
bool find_section(FILE *stream, int32_t category, int32_t size)
{
    char buf[GL_LC_LINE];
    if (size > GL_LC_LINE) size = GL_LC_LINE;
    const char *want = SECTION_LINES[category - GL_CTYPE];
    while (_gl_ext_fgets(buf, size, stream) != nullptr)
        if (strcmp(buf, want) == 0) return true;
    return false;
}

/* A table rejected by its reader: its own read error number, or
** GL_EBADFILE when it gives none (a malformed header line), so that a
** failed load always carries a reason. */
int32_t table_error(const MbTable *t)
{
    uint32_t e = mbt_read_error(t);
    return e != 0 ? static_cast<int32_t>(e) : GL_EBADFILE;
}

int32_t fail(GlLocale *loc, int32_t err)
{
    _gl_set_error(loc, err);
    return -1;
}

void free_class_names(GlLocale *loc)
{
    if (loc->class_names != nullptr)
        for (int32_t i = 0; i < loc->class_count; i++)
            gl_mem_free(loc->class_names[i].name);
    gl_mem_free(loc->class_names);
    loc->class_names = nullptr;
    loc->class_count = 0;
    loc->ascii_widths_ready = 0;
}

int32_t read_classes(FILE *stream, GlLocale *loc)
{
    int32_t count = gl_read_int(stream);
    if (!gl_read_newline(stream)) return fail(loc, GL_EBADFILE);
    if (count <= 0) return 0;
    if (count > GL_LC_CLASS_MAX) return fail(loc, GL_EBADFILE);
    auto *names = static_cast<GlClassName *>(_gl_ext_calloc(static_cast<size_t>(count), sizeof(GlClassName)));
    if (names == nullptr) return fail(loc, GL_ENOMEM);
    loc->class_names = names;
    loc->class_count = count;
    /* One byte more than the longest name, so that a name of the full length
    ** still sees the white space that ends it. */
    char word[GL_LC_LINE + 1];
    int32_t err = 0;
    for (int32_t i = 0; i < count && err == 0; i++) {
        int32_t number = gl_read_int(stream);
        gl_skip_blank(stream);
        if (number < 0 || number > GL_LC_CLASS_NUMBER_MAX) {
            err = GL_EBADFILE;
        } else if (gl_read_word(word, sizeof word, stream) != 0) {
            err = GL_EBADFILE;
        } else if (!gl_read_newline(stream)) {
            err = GL_EBADFILE;
        } else {
            names[i].number = number;
            names[i].name = static_cast<char *>(gl_mem_alloc(strlen(word) + 1));
            if (names[i].name == nullptr)
                err = GL_ENOMEM;
            else
                memcpy(names[i].name, word, strlen(word) + 1);
        }
    }
    if (err == 0) return 0;
    free_class_names(loc);
    return fail(loc, err);
}

int32_t read_case_pairs(FILE *stream, GlLocale *loc)
{
    int32_t d = gl_read_int(stream);
    if (d < 0 || d > GL_LC_PAIR_MAX) return fail(loc, GL_EBADFILE);
    /* Every character's index must name a pair that exists. */
    if (!_gl_lc_table_within(loc->case_table, static_cast<uint32_t>(d))) return fail(loc, GL_EBADFILE);
    auto *pairs = static_cast<GlCasePair *>(_gl_ext_calloc(static_cast<size_t>(d) + 1, sizeof(GlCasePair)));
    if (pairs == nullptr) return fail(loc, GL_ENOMEM);
    loc->case_pairs = pairs;
    for (int32_t i = 1; i <= d; i++) {
        if (!gl_read_newline(stream)) return fail(loc, GL_EBADFILE);
        pairs[i].upper = gl_read_hex(stream, 8);
        pairs[i].lower = gl_read_hex(stream, 8);
    }
    return 0;
}

/* The rest of the line after the pairs: empty gives 4.0, else one number. */
int32_t read_case_factor(FILE *stream, GlLocale *loc)
{
    char line[GL_LC_LINE];
    if (_gl_ext_fgets(line, sizeof line, stream) == nullptr || !ends_line(line))
        return fail(loc, GL_EBADFILE);
    if (strcmp(line, "\n") == 0) {
        loc->case_factor = 4.0;
        return 0;
    }
    double factor = 0;
    /* Callers size buffers by the factor: it has to be a real number. */
    if (sscanf(line, "%lf", &factor) != 1 || !std::isfinite(factor)) return fail(loc, GL_EBADFILE);
    loc->case_factor = factor;
    return 0;
}

/* Reads the section of category (3 to 7) and initialises 4 to 7, writing
** the log lines; 0, or 1 with the reason in the cell. */
int32_t read_section(FILE *stream, GlLocale *loc, int32_t category)
{
    if (category == GL_CTYPE) return gl_read_ctype(stream, loc) == 0 ? 0 : 1;
    if (category == GL_COLLATE) return gl_read_collate(stream, loc) == 0 ? 0 : 1;

    int32_t err = 0;
    int32_t r = -1;
    switch (category) {
    case GL_NUMERIC:
        r = gl_read_numeric(stream, &loc->texts, &err);
        break;
    case GL_MONETARY:
        r = gl_read_monetary(stream, &loc->texts, &err);
        break;
    case GL_TIME:
        r = gl_read_time(stream, &loc->time, &err);
        break;
    case GL_MESSAGES:
        r = gl_read_messages(stream, &loc->texts, &err);
        break;
    }
    const SectionLog &log = SECTION_LOG[category - GL_NUMERIC];
    if (r != 0) {
        _gl_set_error(loc, err != 0 ? err : GL_EBADFILE);
        gl_log_message(log.read_failed);
        return 1;
    }
    switch (category) {
    case GL_NUMERIC:
        r = gl_init_numeric(loc);
        break;
    case GL_MONETARY:
        r = gl_init_monetary(loc);
        break;
    case GL_TIME:
        r = gl_init_time(loc);
        break;
    case GL_MESSAGES:
        r = gl_init_messages(loc);
        break;
    }
    if (r > 0) return 0;
    gl_log_message(log.init_failed);
    /* A failure always carries a reason. */
    if (_gl_get_error(loc) == 0) _gl_set_error(loc, GL_EBADFILE);
    return 1;
}

/* The byte maps and class table of a single-byte context. */
int32_t install_byte_maps(GlLocale *loc)
{
    auto *upper = static_cast<uint8_t *>(gl_mem_alloc(256));
    auto *lower = static_cast<uint8_t *>(gl_mem_alloc(256));
    auto *classes = static_cast<uint16_t *>(gl_mem_alloc(256 * sizeof(uint16_t)));
    if (upper == nullptr || lower == nullptr || classes == nullptr) {
        gl_mem_free(upper);
        gl_mem_free(lower);
        gl_mem_free(classes);
        return fail(loc, GL_ENOMEM);
    }
    for (int32_t i = 0; i < 256; i++) {
        auto wc = static_cast<gl_wchar_t>(i);
        upper[i] = loc->upper_map != nullptr ? loc->upper_map[i]
                                             : static_cast<uint8_t>(_gl_im_towupper(loc, wc) & 0xFF);
        lower[i] = loc->lower_map != nullptr ? loc->lower_map[i]
                                             : static_cast<uint8_t>(_gl_im_towlower(loc, wc) & 0xFF);
    }
    const MbTable *t = loc->ctype;
    for (int32_t i = 0; i < 256; i++) {
        const uint8_t *slot = t->root.value_page != nullptr
                                  ? t->root.value_page + (static_cast<size_t>(i) << t->slot_shift)
                                  : t->default_value;
        memcpy(&classes[i], slot, sizeof(uint16_t));
    }
    gl_mem_free(loc->upper_map);
    gl_mem_free(loc->lower_map);
    gl_mem_free(loc->class_table);
    loc->upper_map = upper;
    loc->lower_map = lower;
    loc->class_table = classes;
    return 0;
}

uint16_t u16_at(const uint8_t *slot)
{
    uint16_t v;
    memcpy(&v, slot, sizeof v);
    return v;
}

/* Whether every key below n has a value of at most limit. page_ok (or
** null): for each shared page, 1 when every slot of it is within the
** limit, so that a node taking it passes without a look at its end
** bytes; default_ok: the same for the default. */
bool walk_within(const MbTable *t, const MbNode *n, uint32_t limit, const uint8_t *page_ok, bool default_ok)
{
    if (n->state_map == nullptr) return true;
    bool pass = n->value_page == nullptr ? default_ok
                                         : page_ok != nullptr && n->page_index >= 0 && page_ok[n->page_index] != 0;
    for (int32_t b = 0; b < 256 && !pass; b++) {
        if (n->state_map[b] != MBT_END) continue;
        const uint8_t *slot = n->value_page != nullptr ? n->value_page + (static_cast<size_t>(b) << t->slot_shift)
                                                       : t->default_value;
        if (u16_at(slot) > limit) return false;
    }
    for (int32_t i = 0; i < n->child_count; i++)
        if (!walk_within(t, &n->children[i], limit, page_ok, default_ok)) return false;
    return true;
}

} // namespace

extern "C" {

int _gl_lc_read_u16(FILE *stream, void *slot, int32_t value_size)
{
    (void)value_size;
    auto v = static_cast<uint16_t>(gl_read_hex(stream, 4));
    memcpy(slot, &v, sizeof v);
    return 0;
}

int32_t _gl_lc_table_within(const MbTable *t, uint32_t limit)
{
    if (t == nullptr || t->value_size != 2) return 0;
    /* The nodes of a shared table (a multibyte code set's: thousands of
    ** nodes) take their pages from the shared ones: each of those is looked
    ** at once here rather than at every node. Without the memory for it,
    ** every node's end bytes are looked at. */
    uint8_t *page_ok = nullptr;
    if ((t->flags & MBT_SHARED) != 0 && t->shared_pages != nullptr && t->value_page_count > 0) {
        page_ok = static_cast<uint8_t *>(_gl_ext_calloc(static_cast<size_t>(t->value_page_count), 1));
        for (int32_t i = 0; page_ok != nullptr && i < t->value_page_count; i++) {
            bool ok = true;
            for (int32_t b = 0; b < 256 && ok; b++)
                ok = u16_at(t->shared_pages[i] + (static_cast<size_t>(b) << t->slot_shift)) <= limit;
            page_ok[i] = ok ? 1 : 0;
        }
    }
    bool within = walk_within(t, &t->root, limit, page_ok, u16_at(t->default_value) <= limit);
    gl_mem_free(page_ok);
    return within ? 1 : 0;
}

int32_t gl_check_locale_header(FILE *stream, char *csname, int32_t *err)
{
    char line[GL_LC_LINE];
    *err = 0;
    if (!header_line(stream, line, sizeof line) || strcmp(line, "FILE_TYPE=locale_object\n") != 0) {
        *err = GL_EBADFILE;
        return 0;
    }
    if (!header_line(stream, line, sizeof line)) {
        *err = GL_EBADFILE;
        return 0;
    }
    if (strcmp(line, "COMPILER_VERSION=11\n") != 0) {
        *err = GL_EVERSION;
        return 0;
    }
    const char *eq = nullptr;
    if (!header_line(stream, line, sizeof line) || (eq = strchr(line, '=')) == nullptr) {
        *err = GL_EBADFILE;
        return 0;
    }
    /* A count below 3 leaves no line for the code-set name. */
    long count = strtol(eq + 1, nullptr, 10);
    if (count < 3) {
        *err = GL_EBADFILE;
        return 0;
    }
    for (long i = 4; i <= count; i++) {
        if (!header_line(stream, line, sizeof line)) {
            *err = GL_EBADFILE;
            return 0;
        }
    }
    char name[GL_CS_SLOT];
    if (!header_line(stream, name, sizeof name) || strlen(name) < 2) {
        *err = GL_EBADFILE;
        return 0;
    }
    name[strlen(name) - 1] = '\0';
    memcpy(csname, name, strlen(name) + 1);
    return 1;
}

int32_t gl_read_locale_object(FILE *stream, GlLocale *loc)
{
    if (loc == nullptr || gl_is_static_locale(loc)) return 1;
    char name[GL_CS_SLOT];
    int32_t err = 0;
    if (!gl_check_locale_header(stream, name, &err)) {
        _gl_set_error(loc, err);
        return 1;
    }
    for (int32_t c = 0; c < GL_NCATEGORIES; c++)
        memcpy(loc->cs_name[c], name, sizeof name);
    for (int32_t c = GL_CTYPE; c <= GL_MESSAGES; c++) {
        if (!find_section(stream, c, GL_LC_PIECE)) {
            _gl_set_error(loc, GL_EBADFILE);
            return 1;
        }
        if (read_section(stream, loc, c) != 0) return 1;
    }
    return 0;
}

int32_t gl_read_category(GlLocale *loc, int32_t category, FILE *stream)
{
    if (loc == nullptr || gl_is_static_locale(loc)) return 1;
    if (category < GL_CTYPE || category > GL_MESSAGES) {
        _gl_set_error(loc, GL_ERANGE);
        return 1;
    }
    char name[GL_CS_SLOT];
    int32_t err = 0;
    if (!gl_check_locale_header(stream, name, &err)) {
        _gl_set_error(loc, err != 0 ? err : GL_EBADFILE);
        return 1;
    }
    char *slot = loc->cs_name[category - 2];
    memcpy(slot, name, sizeof name);

    /* A failed lookup is no reason of this call's. */
    int32_t scratch = 0;
    uint16_t ctype_cs = gl_cs_name2cs_num(&scratch, loc->cs_name[GL_CTYPE - 2], nullptr);
    scratch = 0;
    uint16_t new_cs = gl_cs_name2cs_num(&scratch, slot, nullptr);
    if (ctype_cs != new_cs) {
        _gl_set_error(loc, GL_ECSCTYPE);
        return 1;
    }
    if (!find_section(stream, category, GL_LC_LINE)) {
        _gl_set_error(loc, GL_EBADFILE);
        return 1;
    }
    return read_section(stream, loc, category);
}

int32_t gl_read_ctype(FILE *stream, GlLocale *loc)
{
    if (loc->ctype == nullptr || loc->case_table == nullptr) return fail(loc, GL_ENOMEM);
    if (mbt_read(stream, loc->ctype, MBT_MAX_KEY, _gl_lc_read_u16) != 0) return fail(loc, table_error(loc->ctype));
    if (read_classes(stream, loc) != 0) return -1;
    if (mbt_read(stream, loc->case_table, MBT_MAX_KEY, _gl_lc_read_u16) != 0)
        return fail(loc, table_error(loc->case_table));
    if (read_case_pairs(stream, loc) != 0) return -1;
    return read_case_factor(stream, loc);
}

int32_t gl_install_methods(GlLocale *loc)
{
    if (loc == nullptr || gl_is_static_locale(loc)) return -1;
    if (loc->single_byte == 0 || loc->ctype == nullptr) {
        loc->mbstowcs = _gl_im_mbstowcs;
        loc->mbfstowcfs = _qrv_gl_im_mbfstowcfs;
        gl_choose_collation(loc);
        return 0;
    }
    if (install_byte_maps(loc) != 0) return -1;
    loc->mbstowcs = _gl_is_mbstowcs;
    loc->mbfstowcfs = _qrv_gl_is_mbfstowcfs;
    gl_choose_collation(loc);
    return 0;
}

int32_t gl_finish_locale(GlLocale *loc)
{
    if (loc == nullptr || gl_is_static_locale(loc)) return -1;
    loc->single_byte = loc->ctype != nullptr && mbt_max_key(loc->ctype) == 1 ? 1 : 0;
    loc->utf8_table = gl_table_has_utf8(loc->ctype);
    loc->ascii_table = gl_table_has_ascii(loc->ctype);
    loc->code_order = loc->plain_coll != 0 ? 1 : 0;
    loc->icu_coll = loc->icu.flag[GL_COLLATE - 2];
    if (gl_install_methods(loc) != 0) return -1;
    gl_ready_ascii_widths(loc);

    /* The messages category's code set is not compared. */
    uint16_t first = 0;
    for (int32_t c = GL_CTYPE; c <= GL_TIME; c++) {
        _gl_set_error(loc, 0);
        uint16_t cs = gl_cs_name2cs_num(loc, loc->cs_name[c - 2], nullptr);
        if (_gl_get_error(loc) == GL_ENOMEM) return -1;
        if (c == GL_CTYPE) {
            first = cs;
        } else if (cs != first) {
            _gl_set_error(loc, GL_ECSMIX);
            return -1;
        }
    }
    _gl_set_error(loc, 0);
    return 0;
}

} /* extern "C" */
