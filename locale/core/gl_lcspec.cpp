/*
** Per-category locale specifications. A long specification names the six
** categories in the library's order; its values are short specifications
** with a two-letter language. The calls work on bounded copies of their
** input, so that every value and every output has a known size.
*/
#include "locale/core/gl_lcspec.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_file.h"
#include "locale/core/gl_registry.h"
#include "locale/core/gl_spec.h"

namespace
{

/* Categories 2 to 7 in the library's order. */
const char *const cat_names[6] = {"GL_CTYPE",    "GL_COLLATE", "GL_NUMERIC",
                                  "GL_MONETARY", "GL_TIME",    "GL_MESSAGES"};
const char ASSIGN[] = " = ";
const char SEPARATOR[] = " ; ";
constexpr size_t SEP_LEN = 3;
/* Longest short specification the six-category form has room for. */
constexpr size_t SHORT_MAX = 32;
/* Longest modifier a locale object name can carry. */
constexpr size_t MOD_MAX = 4;
/* Longest locale object file name of a value. */
constexpr size_t FNAME_MAX = 255;
/* Longest path opened in a given directory. */
constexpr size_t PATH_MAX_LEN = 1024;

bool is_alpha(char c)
{
    return isalpha(static_cast<unsigned char>(c)) != 0;
}

bool is_alnum(char c)
{
    return isalnum(static_cast<unsigned char>(c)) != 0;
}

bool is_graph(char c)
{
    return isgraph(static_cast<unsigned char>(c)) != 0;
}

bool is_space(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

char lower(char c)
{
    return static_cast<char>(tolower(static_cast<unsigned char>(c)));
}

bool starts_with(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

/* A value ends at the end of the text or at " ; ". */
bool value_end(const char *p)
{
    return *p == '\0' || starts_with(p, SEPARATOR);
}

/* Two letters, '_', two letters. */
bool lang_terr(const char *p)
{
    return is_alpha(p[0]) && is_alpha(p[1]) && p[2] == '_' && is_alpha(p[3]) && is_alpha(p[4]);
}

bool same_nocase(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

/* The working copy of a specification: its first limit characters. */
void work_copy(char *dst, const char *src, size_t limit)
{
    size_t n = strnlen(src, limit);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

/* Where each category's value starts: after the first "NAME = " of each of
** the six names, found anywhere in the text. */
bool find_values(const char *text, const char *values[6])
{
    for (int i = 0; i < 6; i++) {
        char pattern[16];
        snprintf(pattern, sizeof pattern, "%s%s", cat_names[i], ASSIGN);
        const char *at = strstr(text, pattern);
        if (at == nullptr) return false;
        values[i] = at + strlen(pattern);
    }
    return true;
}

/* One value of a long specification, read in place. */
struct Value {
    const char *lt; /* language, '_', territory: 5 characters */
    const char *cs; /* code-set name, null when none */
    size_t cs_len;
    const char *mod; /* modifier, null when none */
    size_t mod_len;
    const char *end; /* the end of the text or its " ; " */
};

/* Reads a whole value at p: language and territory, optionally '.' and a
** code-set name (1 to 21 graphic characters up to '@' or ';', not starting
** with '#'), optionally '@' and a modifier (1 to 4 letters and digits), then
** the end of the text or " ; ". */
bool read_value(const char *p, Value *v)
{
    *v = Value{};
    if (!lang_terr(p)) return false;
    v->lt = p;
    p += 5;
    if (*p == '.') {
        p++;
        if (*p == '#') return false;
        v->cs = p;
        while (is_graph(*p) && *p != '@' && *p != ';')
            p++;
        v->cs_len = static_cast<size_t>(p - v->cs);
        if (v->cs_len == 0 || v->cs_len > GL_CS_NAME_MAX) return false;
        if (*p == '@') {
            p++;
            v->mod = p;
            while (is_alnum(*p))
                p++;
            v->mod_len = static_cast<size_t>(p - v->mod);
            if (v->mod_len == 0 || v->mod_len > MOD_MAX) return false;
        }
    }
    if (!value_end(p)) return false;
    v->end = p;
    return true;
}

unsigned hex_value(char c)
{
    return static_cast<unsigned>(isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                        : lower(c) - 'a' + 10);
}

/* Length of the language (2 or 3) of a locale object name at p: two
** letters, an optional third, '_', two letters; 0 when it is none. */
int object_lang(const char *p)
{
    if (!is_alpha(p[0]) || !is_alpha(p[1])) return 0;
    int lang = p[2] == '_' ? 2 : (is_alpha(p[2]) && p[3] == '_' ? 3 : 0);
    if (lang == 0 || !is_alpha(p[lang + 1]) || !is_alpha(p[lang + 2])) return 0;
    return lang;
}

/* The code-set number of a value's name; GL_CS_NONE with the lookup's error. */
uint16_t value_cs(void *errobj, const Value &v, const char *registry)
{
    char name[GL_CS_NAME_MAX + 1];
    memcpy(name, v.cs, v.cs_len);
    name[v.cs_len] = '\0';
    return gl_cs_name2cs_num(errobj, name, registry);
}

/* Writes language and territory in lower case at out; returns the end. */
char *put_lang_terr(char *out, const char *lt)
{
    for (int i = 0; i < 5; i++)
        *out++ = lower(lt[i]);
    *out = '\0';
    return out;
}

int32_t fail(void *errobj)
{
    _gl_set_error(errobj, GL_EINVAL);
    return -1;
}

/* 1 when the locale object file name exists: in dir, or by the search. */
bool object_exists(const char *name, const char *dir)
{
    FILE *f = nullptr;
    if (dir != nullptr) {
        char path[PATH_MAX_LEN];
        int n = snprintf(path, sizeof path, "%s\\%s", dir, name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
        f = gl_std_file_ops.open(path, "r");
    } else {
        /* Only whether it is there matters, not why it is not. */
        int32_t scratch = 0;
        f = gl_open_object_file_std(&scratch, name, "lc", "11");
    }
    if (f == nullptr) return false;
    gl_std_file_ops.close(f);
    return true;
}

} // namespace

extern "C" {

int32_t gl_lc_short2lc_long(void *errobj, const char *spec, char *out, const char *registry)
{
    if (spec == nullptr || spec[0] == '\0' || out == nullptr) return fail(errobj);
    if (!lang_terr(spec)) return fail(errobj);

    /* The value, lower-cased; its length is checked before every write. */
    char value[SHORT_MAX + 1];
    put_lang_terr(value, spec);
    size_t n = 5;
    const char *p = spec + 5;
    char cs[GL_CS_NAME_MAX + 1] = "";
    if (*p != '\0') {
        if (*p != '.') return fail(errobj);
        value[n++] = *p++;
        if (*p == ';' || *p == '#' || !is_graph(*p)) return fail(errobj);
        size_t cs_len = 0;
        while (is_graph(*p) && *p != '@' && *p != ';') {
            if (cs_len == GL_CS_NAME_MAX || n == SHORT_MAX) return fail(errobj);
            cs[cs_len++] = lower(*p);
            value[n++] = lower(*p++);
        }
        cs[cs_len] = '\0';
        if (*p == '@') {
            if (n == SHORT_MAX) return fail(errobj);
            value[n++] = *p++;
            size_t mod_len = 0;
            while (is_alnum(*p)) {
                if (mod_len == MOD_MAX || n == SHORT_MAX) return fail(errobj);
                value[n++] = lower(*p++);
                mod_len++;
            }
            if (mod_len == 0) return fail(errobj);
            /* What follows the modifier is not the value's, but a ';' or
            ** stray white space there means a malformed text. */
            if (*p == ';' || (is_space(*p) && !starts_with(p, SEPARATOR))) return fail(errobj);
        } else if (*p != '\0') {
            return fail(errobj);
        }
        if (gl_cs_name2cs_num(errobj, cs, registry) == GL_CS_NONE) return -1;
    }
    value[n] = '\0';

    char *o = out;
    for (int i = 0; i < 6; i++) {
        int w = snprintf(o, GL_LC_LONG_SIZE - static_cast<size_t>(o - out), "%s%s%s%s",
                         i == 0 ? "" : SEPARATOR, cat_names[i], ASSIGN, value);
        o += w;
    }
    return 0;
}

int32_t gl_is_lc_spec(void *errobj, const char *spec)
{
    if (spec == nullptr || spec[0] == '\0') return fail(errobj);
    const char *p = spec;
    uint32_t seen = 0;
    while (*p != '\0') {
        int32_t len = 0;
        int32_t cat = gl_category_from_name(p, &len);
        if (cat == 0 || (seen & (1u << cat)) != 0) return fail(errobj);
        seen |= 1u << cat;
        p += len;
        if (!starts_with(p, ASSIGN)) return fail(errobj);
        p += strlen(ASSIGN);
        Value v;
        if (!read_value(p, &v)) return fail(errobj);
        p = v.end;
        if (*p != '\0') p += SEP_LEN;
    }
    return 0;
}

int32_t gl_lc_spec2lc_short(void *errobj, const char *spec, char *out, const char *registry)
{
    if (spec == nullptr || out == nullptr) return fail(errobj);
    char work[GL_SPEC_WORK + 1];
    work_copy(work, spec, GL_SPEC_WORK);
    const char *starts[6];
    if (!find_values(work, starts)) return fail(errobj);

    Value v[6];
    for (int i = 0; i < 6; i++)
        if (!read_value(starts[i], &v[i])) return fail(errobj);
    for (int i = 1; i < 6; i++) {
        bool agree = same_nocase(v[i].lt, v[0].lt, 5) &&
                     (v[i].cs == nullptr) == (v[0].cs == nullptr) && v[i].cs_len == v[0].cs_len &&
                     same_nocase(v[i].cs, v[0].cs, v[0].cs_len) &&
                     (v[i].mod == nullptr) == (v[0].mod == nullptr);
        if (!agree) return fail(errobj);
    }

    char *o = put_lang_terr(out, v[0].lt);
    if (v[0].cs == nullptr) return 0;
    *o++ = '.';
    for (size_t k = 0; k < v[0].cs_len; k++)
        *o++ = lower(v[0].cs[k]);
    *o = '\0';
    if (value_cs(errobj, v[0], registry) == GL_CS_NONE) return -1;
    if (v[0].mod == nullptr) return 0;
    for (int i = 1; i < 6; i++)
        if (v[i].mod_len != v[0].mod_len || !same_nocase(v[i].mod, v[0].mod, v[0].mod_len))
            return fail(errobj);
    *o++ = '@';
    for (size_t k = 0; k < v[0].mod_len; k++)
        *o++ = lower(v[0].mod[k]);
    *o = '\0';
    return 0;
}

int32_t gl_lc_spec2category(void *errobj, const char *spec, int32_t category, char *out,
                            const char *registry)
{
    /* A category that is not one of the six has no value to give. */
    if (spec == nullptr || out == nullptr || category < 2 || category > 7) return fail(errobj);
    char work[GL_SPEC_WORK + 1];
    work_copy(work, spec, GL_SPEC_WORK);
    const char *starts[6];
    if (gl_category_from_name(work, nullptr) == 0 || !find_values(work, starts))
        return fail(errobj);
    for (const char *s : starts)
        if (!lang_terr(s)) return fail(errobj);

    int want = category - 2;
    if (value_end(starts[want] + 5)) {
        put_lang_terr(out, starts[want]);
        return 0;
    }

    Value v[6];
    for (int i = 0; i < 6; i++)
        if (!read_value(starts[i], &v[i]) || v[i].cs == nullptr) return fail(errobj);
    uint16_t first = GL_CS_NONE;
    for (int i = 0; i < 6; i++) {
        uint16_t num = value_cs(errobj, v[i], registry);
        if (num == GL_CS_NONE) return -1;
        if (i == 0)
            first = num;
        else if (num != first)
            return fail(errobj);
    }

    const Value &w = v[want];
    char *o = put_lang_terr(out, w.lt);
    *o++ = '.';
    memcpy(o, w.cs, w.cs_len);
    o += w.cs_len;
    if (w.mod != nullptr) {
        *o++ = '@';
        memcpy(o, w.mod, w.mod_len);
        o += w.mod_len;
    }
    *o = '\0';
    return 0;
}

int32_t gl_lc_fname2lc_spec(void *errobj, const char *spec, char *out, const char *dir)
{
    if (spec == nullptr || out == nullptr) return fail(errobj);
    char work[GL_LC_FNAME_SPEC_WORK + 1];
    work_copy(work, spec, GL_LC_FNAME_SPEC_WORK);
    const char *starts[6];
    if (!find_values(work, starts)) return fail(errobj);

    /* Every value must look like a locale object name before any file is
    ** looked for: language of 2 or 3 letters, '_', territory, backslash. */
    for (const char *s : starts) {
        int lang = object_lang(s);
        if (lang == 0 || s[lang + 3] != '\\') return fail(errobj);
    }
    for (const char *s : starts) {
        char name[FNAME_MAX + 1];
        size_t n = 0;
        while (is_graph(s[n]) && s[n] != ';') {
            if (n == FNAME_MAX) return fail(errobj);
            name[n] = lower(s[n]);
            n++;
        }
        name[n] = '\0';
        if (!object_exists(name, dir)) {
            _gl_set_error(errobj, GL_ENOTFOUND);
            return -1;
        }
    }

    /* The rewrite. Per entry the number may take one character more in
    ** decimal and the modifier gains its '@': GL_LC_FNAME_SPEC_SIZE. */
    const char *p = work;
    char *o = out;
    uint32_t seen = 0;
    while (*p != '\0') {
        int32_t len = 0;
        int32_t cat = gl_category_from_name(p, &len);
        if (cat == 0 || (seen & (1u << cat)) != 0 || !starts_with(p + len, ASSIGN))
            return fail(errobj);
        seen |= 1u << cat;
        size_t head = static_cast<size_t>(len) + strlen(ASSIGN);
        memcpy(o, p, head);
        o += head;
        p += head;

        /* Language (a third letter as written) and territory. */
        int lang = object_lang(p);
        if (lang == 0) return fail(errobj);
        *o++ = lower(p[0]);
        *o++ = lower(p[1]);
        if (lang == 3) *o++ = p[2];
        *o++ = '_';
        *o++ = lower(p[lang + 1]);
        *o++ = lower(p[lang + 2]);
        p += lang + 3;
        if (*p != '\\' && *p != '/') return fail(errobj);
        p++;
        *o++ = '.';
        if (!isxdigit(static_cast<unsigned char>(*p))) return fail(errobj);
        unsigned num = 0;
        for (int k = 0; k < 4 && isxdigit(static_cast<unsigned char>(*p)); k++, p++)
            num = num * 16 + hex_value(*p);
        o += snprintf(o, 6, "%u", num);
        if (*p != '.' && is_graph(*p) && *p != ';') {
            *o++ = '@';
            size_t m = 0;
            while (is_graph(*p) && *p != '.' && *p != ';') {
                if (m == MOD_MAX) return fail(errobj);
                *o++ = *p++;
                m++;
            }
        }
        /* The extension. */
        while (is_graph(*p) && *p != ';')
            p++;
        if (*p == '\0') break;
        if (!starts_with(p, SEPARATOR)) return fail(errobj);
        memcpy(o, SEPARATOR, SEP_LEN);
        o += SEP_LEN;
        p += SEP_LEN;
    }
    *o = '\0';
    return 0;
}

} /* extern "C" */
