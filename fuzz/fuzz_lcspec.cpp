/*
** Locale specifications and names: the input, as a text, goes through every
** parser of short and long specifications, locale object file names and
** their pieces, each writing into a heap buffer of exactly the room its
** contract promises (so that one byte too many is caught), with the shipped
** code-set registry.
*/
#include "fuzz/fuzz_util.h"

#include <string>
#include <vector>

#include "locale/core/gl_lcspec.h"
#include "locale/core/gl_registry.h"
#include "locale/core/gl_spec.h"

static std::string g_registry, g_lcdir;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    g_registry = fuzzutil::product_dir() + "/roz/cm3/registry";
    g_lcdir = fuzzutil::product_dir() + "/roz/lc11";
    return 0;
}

/* A buffer of exactly n bytes on the heap. */
struct Room {
    explicit Room(size_t n) : v(n) {}
    char *p() { return v.data(); }
    std::vector<char> v;
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) return 0;
    std::string spec((const char *)data, size);
    spec = spec.substr(0, spec.find('\0'));
    const char *s = spec.c_str();
    const char *reg = g_registry.c_str();
    bool is_long = spec.find('=') != std::string::npos;
    int32_t cell[4] = {0, 0, 0, 0};

    gl_lc_spec2cs_num(cell, s, reg);
    {
        Room out(is_long ? GL_LC_LONG_FNAME_SIZE(0) : GL_LC_FNAME_SIZE);
        gl_lc_spec2lc_fname(cell, s, out.p(), reg, nullptr);
    }
    {
        const std::string dir = "/d";
        Room out(is_long ? GL_LC_LONG_FNAME_SIZE(dir.size()) : dir.size() + 1 + GL_LC_FNAME_SIZE);
        gl_lc_spec2lc_fname(cell, s, out.p(), reg, dir.c_str());
    }
    {
        Room out(is_long ? GL_LC_LONG_NORM_SIZE : GL_LC_NORM_SIZE);
        gl_lc_spec2lc_norm(cell, s, out.p(), reg);
    }
    if (!is_long) {
        Room out(GL_LC_NORM_SIZE);
        _gl_lc_short_spec2lc_short_norm(cell, s, out.p(), reg);
        Room lng(GL_LC_LONG_SIZE);
        gl_lc_short2lc_long(cell, s, lng.p(), reg);
    }
    gl_is_lc_spec(cell, s);
    {
        Room out(GL_LC_VALUE_SIZE);
        gl_lc_spec2lc_short(cell, s, out.p(), reg);
    }
    for (int32_t cat = 1; cat <= 8; cat++) {
        Room out(GL_LC_VALUE_SIZE);
        gl_lc_spec2category(cell, s, cat, out.p(), reg);
    }
    {
        Room out(GL_LC_FNAME_SPEC_SIZE);
        gl_lc_fname2lc_spec(cell, s, out.p(), g_lcdir.c_str());
    }
    {
        Room lang(GL_PIECE_LANG_SIZE), cs(GL_PIECE_CS_SIZE), mod(GL_PIECE_MOD_SIZE);
        if (gl_lc_fname2lc_pieces(cell, s, lang.p(), cs.p(), mod.p()) == 0) {
            Room out(GL_LC_NORM_SIZE);
            gl_lc_pieces2lc_spec(cell, lang.p(), cs.p(), mod.p(), out.p());
        }
    }
    int32_t len = 0;
    gl_category_from_name(s, &len);
    /* The conversion object name of two numbers read from the text. */
    if (size >= 4) {
        Room out(GL_CV_FNAME_SIZE(0));
        gl_cs_nums2cv_fname(cell, (uint16_t)(data[0] | data[1] << 8), (uint16_t)(data[2] | data[3] << 8), out.p(),
                            nullptr);
    }
    return 0;
}
