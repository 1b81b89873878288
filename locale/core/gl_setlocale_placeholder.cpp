/*
** Placeholder for setting a context's categories and releasing it, until
** locale creation is built: gl_setlocale_4 only checks that each named
** locale object can be found in the library's directories ("os/" names are
** refused with GL_ENOFILE), records the names and
** marks the context single-byte so that callers take their byte-wise paths.
** No category data is loaded. gl_lc_unload frees the context.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_file.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_spec.h"
#include "sqlclient/core/rt_gl_calls.h"

namespace {

const char *const k_keywords[GL_NCATEGORIES] = {"GL_CTYPE", "GL_COLLATE", "GL_NUMERIC",
                                                "GL_MONETARY", "GL_TIME", "GL_MESSAGES"};

char *dup_text(const std::string &s)
{
    char *out = static_cast<char *>(gl_mem_alloc(s.size() + 1));
    if (out != nullptr) memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

/* A name as the library reads it: a short spec is turned into its file
** name; 0 when the object is found. */
int32_t check_name(GlLocale *loc, const std::string &name, std::string *fname)
{
    if (name.empty() || name.compare(0, 3, "os/") == 0 || name.size() >= GL_SPEC_SLOT) {
        _gl_set_error(loc, GL_ENOFILE);
        return -1;
    }
    char buf[512];
    std::string file = name;
    if (name.find(".lco") == std::string::npos) {
        if (name.size() > GL_SPEC_WORK || gl_lc_spec2lc_fname(loc, name.c_str(), buf, nullptr, nullptr) != 0) {
            _gl_set_error(loc, GL_ERANGE);
            return -1;
        }
        file = buf;
    }
    FILE *f = gl_open_object_file(loc, file.c_str(), "lc", "11");
    if (f == nullptr) {
        _gl_set_error(loc, GL_ENOFILE);
        return -1;
    }
    _gl_ext_fclose(f);
    *fname = file;
    return 0;
}

} // namespace

extern "C" char *gl_setlocale_4(GlLocale *loc, int32_t category, const char *spec)
{
    if (loc == nullptr || category < GL_ALL || category > GL_MESSAGES) {
        _gl_set_error(loc, GL_ERANGE);
        return nullptr;
    }
    if (spec == nullptr) {
        if (category != GL_ALL) return dup_text(loc->spec[category - 2]);
        std::string text;
        for (int32_t i = 0; i < GL_NCATEGORIES; i++) text += std::string(k_keywords[i]) + " = " + loc->spec[i] + " ; ";
        return dup_text(text);
    }
    if (strlen(spec) >= 312) {
        _gl_set_error(loc, GL_ERANGE);
        return nullptr;
    }
    std::string names[GL_NCATEGORIES];
    if (strstr(spec, "GL_CTYPE") == nullptr) {
        for (std::string &n : names) n = spec;
    } else {
        for (int32_t i = 0; i < GL_NCATEGORIES; i++) {
            const char *p = strstr(spec, k_keywords[i]);
            char token[64] = "";
            if (p != nullptr) sscanf(p, "%*s = %63s", token);
            names[i] = token;
        }
    }
    int32_t first = category == GL_ALL ? 0 : category - 2;
    int32_t last = category == GL_ALL ? GL_NCATEGORIES - 1 : category - 2;
    std::string files[GL_NCATEGORIES];
    for (int32_t i = first; i <= last; i++)
        if (check_name(loc, names[i], &files[i]) != 0) return nullptr;
    for (int32_t i = first; i <= last; i++) snprintf(loc->spec[i], GL_SPEC_SLOT, "%s", files[i].c_str());
    loc->single_byte = 1;
    return gl_setlocale_4(loc, category, nullptr);
}

extern "C" void gl_lc_unload(GlLocale *loc)
{
    if (loc == nullptr || gl_is_static_locale(loc)) return;
    gl_free_locale(loc);
}
