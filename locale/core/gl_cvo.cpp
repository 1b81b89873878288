/*
** Code-set conversion objects: reading a ".cvo" file into a converter
** (header, widths, shift sequences, expansion factor and one or two entry
** tables), choosing its conversion routine, opening a converter by locale
** specifications, code-set names or file name (or through the ICU bridge),
** and releasing it. Failures before a converter exists hand back one of
** three fixed records, so that a caller always has something to release.
*/
#include "locale/core/gl_cvo.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "locale/core/gl_cvconv.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_file.h"
#include "locale/core/gl_glu.h"
#include "locale/core/gl_read.h"
#include "locale/core/gl_spec.h"

namespace {

const char CV_KIND[] = "cv";
const char CV_VERSION[] = "9";
const char FILE_TYPE_LINE[] = "FILE_TYPE=codeset_conversion_object";
const char VERSION_LINE[] = "COMPILER_VERSION=9";
/* A header line with its newline and terminator. */
constexpr int32_t HEADER_LINE_SIZE = 128;
/* Code-set names and the file names made from them, terminator included. */
constexpr size_t NAME_SIZE = 1024;
constexpr uint16_t NO_CODESET = 0xE000;
/* No entry writes more than 4 bytes plus two shift sequences of 4 for one
** input byte; a factor far beyond that is a damaged file, and one that is
** not a finite number would poison every buffer size made from it. */
constexpr double MAX_EXPANSION = 256.0;

/* The bridge's converter calls, in the form the wrapper exports them. */

template <typename Fn> Fn glu(GluFn which)
{
    return reinterpret_cast<Fn>(_gl_glu_fn(which));
}

CvoConverter fixed_record(int32_t code)
{
    CvoConverter c{};
    c.error = code;
    return c;
}

/* The fixed failure records: never written after start-up, never freed. */
CvoConverter fail_nomem = fixed_record(GL_ENOMEM);
CvoConverter fail_nofile = fixed_record(GL_ENOFILE);
CvoConverter fail_inval = fixed_record(GL_EINVAL);

/* Hands back a fixed record. Its own cell already holds the code; when the
** host routes error cells elsewhere, the code goes there too. */
int32_t hand_fixed(CvoConverter **out, CvoConverter *rec)
{
    *out = rec;
    int32_t *cell = _gl_ext_errno(rec);
    if (cell != nullptr && cell != &rec->error) *cell = rec->error;
    return -1;
}

CvoConverter *new_converter()
{
    auto *cv = static_cast<CvoConverter *>(_gl_ext_calloc(1, sizeof(CvoConverter)));
    if (cv != nullptr) _gl_set_error(cv, 0);
    return cv;
}

int hex_value(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

/* Two hexadecimal digits, or -1 when either is none. */
int read_hex_byte(FILE *s)
{
    int hi = hex_value(_gl_ext_getc(s));
    if (hi < 0) return -1;
    int lo = hex_value(_gl_ext_getc(s));
    if (lo < 0) return -1;
    return hi * 16 + lo;
}

/* The entry reader of both tables: the control byte and as many output
** bytes as its low three bits say, which must fit the value. */
int read_entry(FILE *s, void *slot, int32_t value_size)
{
    auto *v = static_cast<uint8_t *>(slot);
    memset(v, 0, static_cast<size_t>(value_size));
    int ctl = read_hex_byte(s);
    if (ctl < 0) return -1;
    int32_t count = ctl & static_cast<int>(CV_OUT_COUNT);
    if (count > value_size - 1) return -1;
    v[0] = static_cast<uint8_t>(ctl);
    for (int32_t i = 0; i < count; i++) {
        int b = read_hex_byte(s);
        if (b < 0) return -1;
        v[1 + i] = static_cast<uint8_t>(b);
    }
    return 0;
}

/* One header line without its newline; false when it is missing or longer
** than a header line may be. */
bool header_line(FILE *s, char *line)
{
    if (_gl_ext_fgets(line, HEADER_LINE_SIZE, s) == nullptr || gl_line_truncated(line)) return false;
    gl_chop_newline(line);
    return true;
}

/* Reads header lines 1 to 3 and skips the rest of the header. */
bool check_header(FILE *s)
{
    char line[HEADER_LINE_SIZE];
    if (!header_line(s, line) || strcmp(line, FILE_TYPE_LINE) != 0) {
        gl_log_message("Invalid CVO file. Wrong FILE_TYPE.");
        return false;
    }
    if (!header_line(s, line) || strcmp(line, VERSION_LINE) != 0) {
        gl_log_message("Invalid CVO file. Wrong Version.");
        return false;
    }
    bool ok = header_line(s, line);
    const char *eq = ok ? strchr(line, '=') : nullptr;
    int64_t count = 0;
    if (eq != nullptr && eq[1] != '\0') {
        const char *p = eq + 1;
        for (; *p >= '0' && *p <= '9'; p++)
            if (count <= INT32_MAX) count = count * 10 + (*p - '0');
        if (*p != '\0') count = 0;
    }
    if (count < 3) {
        gl_log_message("Invalid CVO file. Wrong header line count.");
        return false;
    }
    for (int64_t i = 3; i < count; i++) {
        if (!header_line(s, line)) {
            gl_log_message("Invalid CVO file. Header ends early.");
            return false;
        }
    }
    return true;
}

bool end_of_line(FILE *s)
{
    return gl_read_newline(s) == 1;
}

/* A decimal number after at most one blank; false when none starts there,
** so that a missing value is not read as 0. */
bool read_number(FILE *s, int32_t *v)
{
    gl_skip_blank(s);
    int c = _gl_ext_fgetc(s);
    if (c == EOF) return false;
    _gl_ext_ungetc(c, s);
    if (!(c >= '0' && c <= '9') && c != '-' && c != '+') return false;
    *v = gl_read_int(s);
    return true;
}

/* Line 5: four shift sequences back to back, each a length digit (0 to 4)
** and that many bytes. */
bool read_shift_line(FILE *s, CvoConverter *cv)
{
    for (int k = 0; k < CV_SHIFT_SEQS; k++) {
        int len = hex_value(_gl_ext_getc(s));
        if (len < 0 || len > CV_SHIFT_MAX) return false;
        cv->shift_len[k] = len;
        for (int i = 0; i < len; i++) {
            int b = read_hex_byte(s);
            if (b < 0) return false;
            cv->shift_seq[k][i] = static_cast<uint8_t>(b);
        }
    }
    return end_of_line(s);
}

/* Line 8: the expansion factor, a real with nothing before it. */
bool read_expansion_line(FILE *s, CvoConverter *cv)
{
    int c = _gl_ext_fgetc(s);
    if (c == EOF) return false;
    _gl_ext_ungetc(c, s);
    if (c == '\n') return false;
    double e = gl_read_real(s);
    if (!end_of_line(s) || !std::isfinite(e) || e < 0 || e > MAX_EXPANSION) return false;
    cv->expansion = static_cast<float>(e);
    return true;
}

/* Lines 4 to 8; false when a line does not end where its values do. */
bool read_fixed_lines(FILE *s, CvoConverter *cv)
{
    if (!read_number(s, &cv->src_stateful) || !read_number(s, &cv->tgt_stateful) || !end_of_line(s) ||
        !read_shift_line(s, cv))
        return false;
    int32_t *widths[] = {&cv->tgt_min, &cv->tgt_max, &cv->reserved_a, &cv->reserved_b, &cv->src_min, &cv->src_max};
    for (int32_t *w : widths)
        if (!read_number(s, w)) return false;
    return end_of_line(s) && read_number(s, &cv->no_byte_map) && end_of_line(s) && read_expansion_line(s, cv);
}

/* Creates and reads one entry table into *slot (kept there for release on
** failure). 0, or -1 with the error set. */
int32_t read_table(FILE *s, CvoConverter *cv, MbTable **slot)
{
    *slot = mbt_create(cv->tgt_max + 1, 0, nullptr);
    if (*slot == nullptr) {
        _gl_set_error(cv, GL_ENOMEM);
        return -1;
    }
    if (mbt_read(s, *slot, MBT_MAX_KEY, read_entry) != 0) {
        /* A malformed table header leaves no read error of its own; it is
        ** still a malformed table. */
        uint32_t err = mbt_read_error(*slot);
        _gl_set_error(cv, err != 0 ? static_cast<int32_t>(err) : MBT_READ_FORMAT);
        gl_log_message("Invalid CVO file. Bad conversion table.");
        return -1;
    }
    return 0;
}

bool fixed_units(int32_t min, int32_t max)
{
    return (min == 2 && max == 2) || (min == 4 && max == 4);
}

/* Converts the bytes 0 to 255 into a new byte map. A byte without a mapping
** would leave the map wrong from there on, so such a map is not kept: the
** converter itself still reports that byte when it meets it. */
void build_byte_map(CvoConverter *cv)
{
    auto *map = static_cast<uint8_t *>(gl_mem_alloc(256));
    if (map == nullptr) return;
    uint8_t all[256];
    for (int b = 0; b < 256; b++) all[b] = static_cast<uint8_t>(b);
    const char *in = reinterpret_cast<const char *>(all);
    char *out = reinterpret_cast<char *>(map);
    int32_t inlen = 256, room = 256, subst = 0;
    int32_t saved = _gl_get_error(cv);
    if (cv_conv_bytes(cv, &in, &inlen, &out, &room, &subst) != 0) {
        gl_mem_free(map);
        map = nullptr;
        _gl_set_error(cv, saved);
    }
    cv->byte_map = map;
}

/* The code-set name of a specification: after the first '.', up to a
** blank, '@' or the end; false when there is none or it is too long. */
bool spec_cs_name(const char *spec, char *name)
{
    name[0] = '\0';
    const char *dot = spec != nullptr ? strchr(spec, '.') : nullptr;
    if (dot == nullptr) return false;
    size_t n = strcspn(dot + 1, " \t@");
    if (n == 0 || n >= NAME_SIZE - 1) return false;
    memcpy(name, dot + 1, n);
    name[n] = '\0';
    return true;
}

/* Asks the bridge whether it converts tgt from src: 1 yes, 0 no; *status
** the bridge's status. */
int32_t bridge_takes(uint16_t tgt, uint16_t src, int16_t *status)
{
    *status = 0;
    auto use = glu<glu_useIcuCvtCall_t>(GLU_useIcuCvtCall);
    if (!_gl_glu_on() || use == nullptr) return 0;
    return use(glx_gluMap(), tgt, src, 0, status) == 1 ? 1 : 0;
}

/* Opens the bridge's converter into cv; the bridge's status (positive: it
** failed, and no handle is kept). A null handle is a failure too. */
int16_t bridge_open(CvoConverter *cv, uint16_t tgt, uint16_t src)
{
    int16_t status = 0;
    auto open = glu<glu_cv_open_t>(GLU_cv_open);
    void *h = open != nullptr ? open(glx_gluMap(), tgt, src, &status) : nullptr;
    if (status <= 0 && h == nullptr) status = GL_ENOFILE;
    if (status > 0) {
        auto close = glu<glu_cv_close_t>(GLU_cv_close);
        if (h != nullptr && close != nullptr) close(h);
        return status;
    }
    cv->bridge_handle = h;
    cv->is_bridge = 1;
    return 0;
}

} // namespace

extern "C" {

int32_t gl_cv_is_failure_record(const CvoConverter *cv)
{
    return cv == &fail_nomem || cv == &fail_nofile || cv == &fail_inval ? 1 : 0;
}

int32_t cvo_select_converter(CvoConverter *cv)
{
    cv->byte_map = nullptr;
    bool src_st = cv->src_stateful != 0, tgt_st = cv->tgt_stateful != 0;
    bool bytes = false;
    if (std::endian::native == std::endian::little && !src_st && fixed_units(cv->src_min, cv->src_max)) {
        cv->routine = cv_conv_src_units;
    } else if (std::endian::native == std::endian::little && !tgt_st && fixed_units(cv->tgt_min, cv->tgt_max)) {
        cv->routine = cv_conv_tgt_units;
    } else if (!src_st && !tgt_st && cv->src_max == 1 && cv->tgt_max == 1) {
        cv->routine = cv_conv_bytes;
        bytes = true;
    } else {
        cv->routine = cv_conv_general;
    }
    if (cv_build_accel(cv) != 0) {
        cv->routine = nullptr;
        _gl_set_error(cv, GL_ENOMEM);
        return -1;
    }
    if (bytes && cv->no_byte_map == 0) build_byte_map(cv);
    return 0;
}

int32_t cvo_load(FILE *stream, CvoConverter *cv)
{
    if (stream == nullptr) {
        _gl_set_error(cv, GL_ENOFILE);
        return -1;
    }
    int32_t rc = -1;
    if (!check_header(stream)) {
        _gl_set_error(cv, GL_ENOFILE);
    } else if (!read_fixed_lines(stream, cv)) {
        /* The error cell stays as it was. */
        gl_log_message("Invalid CVO file. Malformed header values.");
    } else if (cv->tgt_max < 1 || cv->tgt_max > 4) {
        gl_log_message("cv->target_max_len should be in range 1..4");
    } else if (read_table(stream, cv, &cv->first_table) != 0) {
        /* error set */
    } else if (cv->src_stateful != 0 && read_table(stream, cv, &cv->second_table) != 0) {
        /* error set */
    } else if (cvo_select_converter(cv) == 0) {
        gl_log_message("CVO file loaded successfully.");
        rc = 0;
    }
    _gl_ext_fclose(stream);
    return rc;
}

int32_t gl_cv_load(CvoConverter **cv, const char *tgt_spec, const char *src_spec, const char *registry,
                   const char *dir)
{
    if (cv == nullptr) return -1;
    *cv = nullptr;
    int32_t scratch = 0;
    if (gl_init_glu(&scratch) != 0 || tgt_spec == nullptr || src_spec == nullptr) return hand_fixed(cv, &fail_nofile);
    uint16_t tgt = gl_lc_spec2cs_num(&scratch, tgt_spec, registry);
    uint16_t src = gl_lc_spec2cs_num(&scratch, src_spec, registry);
    if (tgt == NO_CODESET || src == NO_CODESET) return hand_fixed(cv, &fail_inval);
    if (tgt == src) return 0;

    bool in_dir = dir != nullptr && dir[0] != '\0';
    auto *fname = static_cast<char *>(gl_mem_alloc(GL_CV_FNAME_SIZE(in_dir ? strlen(dir) : 0)));
    CvoConverter *c = fname != nullptr ? new_converter() : nullptr;
    if (c == nullptr) {
        gl_mem_free(fname);
        return hand_fixed(cv, &fail_nomem);
    }
    *cv = c;
    gl_cs_nums2cv_fname(nullptr, src, tgt, fname, in_dir ? dir : nullptr);

    int32_t rc;
    int16_t status = 0;
    if (bridge_takes(tgt, src, &status) == 1) {
        if (status <= 0) status = bridge_open(c, tgt, src);
        rc = status > 0 ? -1 : 1;
        if (rc < 0) _gl_set_error(c, GL_ENOFILE);
    } else {
        FILE *f = in_dir ? gl_open_in_given_dir(c, fname) : gl_open_object_file(c, fname, CV_KIND, CV_VERSION);
        rc = cvo_load(f, c) == 0 ? 1 : -1;
    }
    gl_mem_free(fname);
    return rc;
}

int32_t gl_cv_open(CvoConverter **cv, const char *tgt_spec, const char *src_spec)
{
    if (cv == nullptr) return -1;
    *cv = nullptr;
    int32_t scratch = 0;
    if (gl_init_glu(&scratch) != 0) return hand_fixed(cv, &fail_nofile);
    char tgt_name[NAME_SIZE], src_name[NAME_SIZE];
    if (!spec_cs_name(tgt_spec, tgt_name) || !spec_cs_name(src_spec, src_name)) return hand_fixed(cv, &fail_nofile);
    if (strcmp(tgt_name, src_name) == 0) return 0;

    if (_gl_glu_on()) {
        uint16_t tgt = gl_lc_spec2cs_num(&scratch, tgt_spec, nullptr);
        uint16_t src = gl_lc_spec2cs_num(&scratch, src_spec, nullptr);
        int16_t status = 0;
        if (tgt != NO_CODESET && src != NO_CODESET && bridge_takes(tgt, src, &status) == 1) {
            /* The bridge claims the pair but cannot say so cleanly: nothing
            ** has been made yet. */
            if (status > 0) return hand_fixed(cv, &fail_nofile);
            CvoConverter *c = new_converter();
            if (c == nullptr) return hand_fixed(cv, &fail_nomem);
            *cv = c;
            status = bridge_open(c, tgt, src);
            if (status > 0) {
                _gl_set_error(c, status);
                return -1;
            }
            return 1;
        }
    }
    return gl_iconv_open(cv, tgt_name, src_name) == 0 ? 1 : -1;
}

int32_t gl_iconv_open(CvoConverter **cv, const char *tgt_name, const char *src_name)
{
    if (cv == nullptr) return -1;
    *cv = nullptr;
    if (tgt_name == nullptr || src_name == nullptr || strcmp(tgt_name, src_name) == 0)
        return hand_fixed(cv, &fail_nofile);
    size_t need = strlen(src_name) + strlen(tgt_name) + strlen("_.cvo") + 1;
    if (need > NAME_SIZE) return hand_fixed(cv, &fail_nofile);
    char fname[NAME_SIZE];
    snprintf(fname, sizeof fname, "%s_%s.cvo", src_name, tgt_name);
    return gl_iconv_open1(cv, fname);
}

int32_t gl_iconv_open1(CvoConverter **cv, const char *fname)
{
    if (cv == nullptr) return -1;
    CvoConverter *c = new_converter();
    if (c == nullptr) return hand_fixed(cv, &fail_nomem);
    *cv = c;
    if (fname == nullptr) {
        _gl_set_error(c, GL_ENOFILE);
        return -1;
    }
    return cvo_load(gl_open_object_file(c, fname, CV_KIND, CV_VERSION), c);
}

int32_t gl_cv_unload(CvoConverter *cv)
{
    if (cv == nullptr) return -1;
    if (gl_cv_is_failure_record(cv)) return 0;
    if (cv->is_bridge) {
        cv->is_bridge = 0;
        auto close = glu<glu_cv_close_t>(GLU_cv_close);
        if (cv->bridge_handle != nullptr && close != nullptr) close(cv->bridge_handle);
        _gl_ext_free(cv);
        return 0;
    }
    mbt_free(cv->first_table);
    mbt_free(cv->second_table);
    cv_free_accel(cv);
    /* A byte map that no caller took would otherwise be lost. */
    gl_mem_free(cv->byte_map);
    _gl_ext_free(cv);
    return 0;
}

uint8_t *gl_cv_take_byte_map(CvoConverter *cv)
{
    if (cv == nullptr || gl_cv_is_failure_record(cv)) return nullptr;
    uint8_t *map = cv->byte_map;
    cv->byte_map = nullptr;
    return map;
}

double gl_iconv_expansion(CvoConverter *cv)
{
    if (cv == nullptr) return 1.0;
    if (cv->is_bridge) {
        auto fn = glu<glu_iconv_expansion_t>(GLU_iconv_expansion);
        return fn != nullptr ? fn(cv->bridge_handle) : 0.0;
    }
    return static_cast<double>(cv->expansion);
}

int32_t gl_cv_outbuflen(CvoConverter *cv, int32_t n)
{
    double factor = gl_iconv_expansion(cv);
    if (n < 0 || !std::isfinite(factor) || factor < 0 || factor > INT32_MAX) return -1;
    double whole = std::floor(factor);
    int64_t per_byte = static_cast<int64_t>(whole) + (factor > whole ? 1 : 0);
    int64_t room = per_byte * n;
    return room > INT32_MAX ? -1 : static_cast<int32_t>(room);
}

} /* extern "C" */
