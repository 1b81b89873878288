/*
** Writes the ICU wrapper library's files into the product's roz/etc: the
** locale map "locmap" from its text source (data/locale/locmap.txt), with
** each locale's normal form and each code set's number resolved through
** the installed code-set registry, and the data file "gluicu.dat" with the
** ICU and Unicode versions the build uses. A converter or locale that ICU
** lacks fails the run, and so the build.
**
** Usage: gen_locmap SOURCE REGISTRY OUTDIR
*/
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "locale/core/gl_registry.h"
#include "locale/core/gl_spec.h"

namespace {

bool icu_has_converter(const std::string &name)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter *c = ucnv_open(name.c_str(), &err);
    bool ok = c != nullptr && U_SUCCESS(err);
    if (c != nullptr) ucnv_close(c);
    return ok;
}

/* ICU has the locale itself, not a fallback to its root. */
bool icu_has_locale(const std::string &name)
{
    for (int32_t i = 0; i < uloc_countAvailable(); i++)
        if (name == uloc_getAvailable(i)) return true;
    return false;
}

/* Writes text to path aside, then renames it into place. */
bool write_file(const std::string &path, const std::string &text)
{
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        if (!f.good()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: gen_locmap SOURCE REGISTRY OUTDIR\n");
        return 2;
    }
    const std::string registry = argv[2], outdir = argv[3];
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "gen_locmap: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream map;
    map << "# Made by gen_locmap from data/locale/locmap.txt; ICU " << U_ICU_VERSION << "\n";
    std::string line;
    int lineno = 0, locales = 0;
    while (std::getline(in, line)) {
        lineno++;
        std::istringstream ws(line);
        std::vector<std::string> w;
        for (std::string x; ws >> x;) w.push_back(x);
        if (w.empty() || w[0][0] == '#') continue;
        auto bad = [&](const std::string &why) {
            fprintf(stderr, "gen_locmap: %s:%d: %s\n", argv[1], lineno, why.c_str());
            return 1;
        };
        if (w[0] == "locale" && (w.size() == 4 || (w.size() == 5 && w[4] == "east-asian"))) {
            int32_t cell = 0;
            char norm[GL_LC_NORM_SIZE] = "";
            if (gl_lc_spec2lc_norm(&cell, w[1].c_str(), norm, registry.c_str()) != 0)
                return bad("the registry resolves no code set of " + w[1]);
            if (!icu_has_converter(w[3])) return bad("ICU has no converter " + w[3]);
            if (!icu_has_locale(w[2])) return bad("ICU has no locale " + w[2]);
            map << "locale " << norm << " " << w[1] << " " << w[2] << " " << w[3]
                << (w.size() == 5 ? " east-asian" : "") << "\n";
            locales++;
        } else if (w[0] == "codeset" && (w.size() == 4 || w.size() == 5) &&
                   (w[3] == "single" || w[3] == "sjis" || w[3] == "utf8")) {
            int32_t cell = 0;
            uint16_t num = gl_cs_name2cs_num(&cell, w[1].c_str(), registry.c_str());
            if (num == GL_CS_NONE) return bad("the registry has no code set " + w[1]);
            if (!icu_has_converter(w[2])) return bad("ICU has no converter " + w[2]);
            if (w.size() == 5 && w[4].rfind("exclude=", 0) != 0) return bad("unknown option " + w[4]);
            map << "codeset " << num << " " << w[2] << " " << w[3] << (w.size() == 5 ? " " + w[4] : "")
                << "\n";
        } else {
            return bad("not a locale or codeset line");
        }
    }
    if (locales == 0) {
        fprintf(stderr, "gen_locmap: %s serves no locale\n", argv[1]);
        return 1;
    }
    std::string data = std::string("icu ") + U_ICU_VERSION + "\nunicode " + U_UNICODE_VERSION + "\n";
    if (!write_file(outdir + "/locmap", map.str()) || !write_file(outdir + "/gluicu.dat", data)) {
        fprintf(stderr, "gen_locmap: cannot write into %s\n", outdir.c_str());
        return 1;
    }
    return 0;
}
