/*
** Locale creation, selection and sharing. A category is always loaded from
** one locale object file, whose name comes from the caller, from a
** per-category list of names, or from the environment; the name is what the
** category's spec slot records, so the category-spec text tells a caller
** where each category came from. Contexts that many callers need (the
** client runtime's, one per locale specification) are loaded once and
** counted in a process-wide list keyed by the locale object names.
*/
#include "locale/core/gl_create.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_file.h"
#include "locale/core/gl_glu.h"
#include "locale/core/gl_lcobject.h"
#include "locale/core/gl_spec.h"

namespace
{

/* Environment names of categories 2 to 7, also the names in long forms. */
const char *const env_names[GL_NCATEGORIES] = {"GL_CTYPE",    "GL_COLLATE", "GL_NUMERIC",
                                               "GL_MONETARY", "GL_TIME",    "GL_MESSAGES"};
// Eleven characters and a NUL: with the longest directory of 116 characters they fill the 128-byte
// path buffer in gl_createlocale2_4.
const char DEFAULT_OBJECT[] = "default.lco";
// A reserved name: when choose_name yields exactly this text, gl_load_category turns to
// gl_load_native_category and the bridge is not asked.
const char NATIVE[] = "native";
/* A spec of this many characters or more is refused. */
constexpr size_t SPEC_LIMIT = 312;


/* The shared locale list, newest first. Callers serialise every change. */
GlLcNode *lc_head = nullptr;

// Turns away null and the static contexts. The static ones stand for a failure and are shared by
// the whole process, so they must be neither changed nor freed.
bool usable(const GlLocale *loc)
{
    return loc != nullptr && !gl_is_static_locale(loc);
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

/* Copies at most GL_LC_NAME_MAX characters of text into name (GL_SPEC_SLOT). */
void copy_name(char *name, const char *text, size_t len)
{
    // The cut keeps name[len] inside the slot, which is one byte longer than the longest name.
    if (len > GL_LC_NAME_MAX) len = GL_LC_NAME_MAX;
    memcpy(name, text, len);
    name[len] = '\0';
}

/* The locale object name a spec gives the category, into name
** (GL_SPEC_SLOT): 0, or GL_ENOFILE when it is too long or empty. */
int32_t choose_name(int32_t category, const char *spec, char *name)
{
    // Categories count from 2, so GL_COLLATE, which is 3, takes entry 1. Callers have checked the
    // range 2 to 7 by now.
    const char *env = env_names[category - 2];
    if (spec != nullptr && spec[0] != '\0') {
        // The category's own name in the text marks a long form. Without it the whole text is
        // taken as one object name.
        const char *at = strstr(spec, env);
        if (at == nullptr) {
            size_t len = strlen(spec);
            if (len > GL_LC_NAME_MAX) return GL_ENOFILE;
            copy_name(name, spec, len);
            return 0;
        }
        /* A long form: the name after the next '=' and its blanks, up to a
        ** blank; a longer one is cut. */
        const char *p = strchr(at + strlen(env), '=');
        // For GL_COLLATE, "GL_CTYPE = a.lco ; GL_COLLATE = native ; " gives "native": the scan
        // starts after the '=' that follows GL_COLLATE and stops at the blank before the
        // semicolon. Only a blank or the end stops it, so the blank that gl_category_spec_string
        // writes before each semicolon is needed when its text is passed back as a spec.
        if (p == nullptr) return GL_ENOFILE;
        p++;
        while (is_blank(*p))
            p++;
        size_t len = 0;
        while (p[len] != '\0' && !is_blank(p[len]))
            len++;
        if (len == 0) return GL_ENOFILE;
        copy_name(name, p, len);
        return 0;
    }
    // With a null or empty spec the first variable that yields a value wins: GL_ALL overrides the
    // category's own variable, which overrides GL_LANG, and default.lco is the last resort.
    const char *value = gl_getenv_nonempty("GL_ALL");
    if (value == nullptr) value = gl_getenv_nonempty(env);
    if (value == nullptr) value = gl_getenv_nonempty("GL_LANG");
    if (value == nullptr) value = DEFAULT_OBJECT;
    size_t len = strlen(value);
    // An overlong value from the environment is refused, while an overlong name in a long form is
    // cut.
    if (len > GL_LC_NAME_MAX) return GL_ENOFILE;
    copy_name(name, value, len);
    return 0;
}

/* Opens name in dir (as dir, a backslash and the name), or by the data-file
** search without a directory; null with the reason in the cell. */
FILE *open_object(GlLocale *loc, const char *name, const char *dir)
{
    if (dir == nullptr) return gl_open_object_file(loc, name, "lc", "11");
    // Room for the directory, the backslash, the name and the NUL: "C:\lc" with "native" takes 5 +
    // 1 + 6 + 1 = 13 bytes.
    size_t size = strlen(dir) + 1 + strlen(name) + 1;
    auto *path = static_cast<char *>(gl_mem_alloc(size));
    if (path == nullptr) {
        // The callers put GL_ENOFILE in the cell only when it is still 0, so this reason survives.
        _gl_set_error(loc, GL_ENOMEM);
        return nullptr;
    }
    snprintf(path, size, "%s\\%s", dir, name);
    FILE *f = gl_open_in_given_dir(loc, path);
    gl_mem_free(path);
    return f;
}

/* Empties the category and reads it from the stream, which is closed: the
** reader's result. */
int32_t read_into(GlLocale *loc, int32_t category, FILE *f)
{
    // The old data goes before the reader runs. A failed read therefore cannot bring the previous
    // category back, and the caller has to treat the context as incomplete.
    gl_free_category(loc, category);
    gl_make_null_category(loc, category);
    int32_t rc = gl_read_category(loc, category, f);
    _gl_ext_fclose(f);
    return rc;
}

void log_text(const char *format, const char *text)
{
    // Longer text is cut to 127 characters. The format must hold exactly one %s, for text.
    char line[128];
    snprintf(line, sizeof line, format, text);
    gl_log_message(line);
}

} // namespace

extern "C" {

int32_t gl_createlocale_4(GlLocale **out)
{
    return gl_createlocale2_4(out, nullptr);
}

int32_t gl_createlocale2_4(GlLocale **out, const char *dir)
{
    if (out == nullptr) return -1;
    if (dir != nullptr && strlen(dir) > GL_CREATE_DIR_MAX) {
        // The no-file context is one object for the whole process, so its cell is written anew at
        // each such failure.
        gl_nofile_locale.error_cell = GL_ENOFILE;
        *out = GL_STATIC_NOFILE;
        return -1;
    }
    if (gl_create_null_locale_4(out) != 0) return -1;
    GlLocale *loc = *out;

    FILE *f = nullptr;
    // No separator is added here, unlike in open_object: dir must end with its own, as in
    // "C:\lc\", to name a file inside that directory.
    if (dir != nullptr) {
        char path[GL_CREATE_DIR_MAX + sizeof DEFAULT_OBJECT];
        snprintf(path, sizeof path, "%s%s", dir, DEFAULT_OBJECT);
        f = _gl_ext_fopen(path, "r");
    }
    if (f == nullptr) f = gl_open_object_file(loc, DEFAULT_OBJECT, "lc", "11");
    if (f == nullptr) {
        // The context is not in the shared list, so this frees it at once. *out must then be
        // replaced, or the caller would hold a freed pointer.
        gl_lc_unload(loc);
        gl_nofile_locale.error_cell = GL_ENOFILE;
        *out = GL_STATIC_NOFILE;
        return -1;
    }
    int32_t rc = gl_read_locale_object(f, loc);
    _gl_ext_fclose(f);
    // From here on a failure leaves the context in *out, with its error number, for the caller to
    // release.
    if (rc != 0) return -1;

    // One file filled all six categories, so each slot records the same name. The bridge is not
    // consulted on this path.
    for (int32_t i = 0; i < GL_NCATEGORIES; i++)
        copy_name(loc->spec[i], DEFAULT_OBJECT, strlen(DEFAULT_OBJECT));
    if (gl_finish_locale(loc) != 0) return -1;
    gl_widen_names(loc);
    return 0;
}

char *gl_setlocale_4(GlLocale *loc, int32_t category, const char *spec)
{
    gl_log_message("gl_setlocale: Begin");
    gl_log_message("gl_setlocale: Calling gl_init_glu");
    // Must come before set_categories, because set_categories_glu asks the bridge whether it is on
    // and for its entry points.
    if (gl_init_glu(loc) != 0) {
        gl_log_message("gl_setlocale: gl_init_glu failed");
        return nullptr;
    }
    gl_log_message("gl_setlocale: Calling set_categories");
    char *text = set_categories(loc, category, spec, nullptr);
    gl_log_message("gl_setlocale: retVal from set_categories");
    gl_log_message(text != nullptr ? text : "NULL");
    gl_log_message("gl_setlocale: End");
    return text;
}

void gl_category_spec_string(const GlLocale *loc, int32_t category, char *out)
{
    // Written first, so a null context or a category out of range gives an empty string.
    out[0] = '\0';
    if (loc == nullptr || category < GL_ALL || category > GL_MESSAGES) return;
    if (category != GL_ALL) {
        snprintf(out, GL_CATSPEC_SIZE, "%s", loc->spec[category - 2]);
        return;
    }
    // Each entry is appended at used. With six names of 32 characters the text is 57 + 6 * 38 =
    // 285 characters, which fits. If an entry did not fit, snprintf would still terminate the text
    // and the loop would stop there.
    size_t used = 0;
    for (int32_t i = 0; i < GL_NCATEGORIES; i++) {
        int n =
            snprintf(out + used, GL_CATSPEC_SIZE - used, "%s = %s ; ", env_names[i], loc->spec[i]);
        if (n < 0 || used + static_cast<size_t>(n) >= GL_CATSPEC_SIZE) break;
        used += static_cast<size_t>(n);
    }
}

char *set_categories(GlLocale *loc, int32_t category, const char *spec, const char *dir)
{
    if (!usable(loc)) return nullptr;
    // Allocated before anything changes, so running out of memory here leaves the categories as
    // they were. Each failure exit below has to free it.
    auto *text = static_cast<char *>(gl_mem_alloc(GL_CATSPEC_SIZE));
    if (text == nullptr) {
        _gl_set_error(loc, GL_ENOMEM);
        return nullptr;
    }
    // strnlen stops looking at 312 characters, so an overlong spec is not scanned to its end: 311
    // characters pass, 312 are refused.
    if (category < GL_ALL || category > GL_MESSAGES ||
        (spec != nullptr && strnlen(spec, SPEC_LIMIT) >= SPEC_LIMIT)) {
        _gl_set_error(loc, GL_ERANGE);
        gl_mem_free(text);
        return nullptr;
    }
    // A null spec is a query; it returns before any loading or finishing.
    if (spec == nullptr) {
        gl_category_spec_string(loc, category, text);
        return text;
    }

    int32_t first = category == GL_ALL ? GL_CTYPE : category;
    int32_t last = category == GL_ALL ? GL_MESSAGES : category;
    for (int32_t c = first; c <= last; c++) {
        char name[GL_SPEC_SLOT] = "";
        // The name goes to a local buffer first, so the context's slot keeps its old text when the
        // load fails.
        if (gl_load_category(loc, c, spec, name, dir) != 0) {
            // A more exact number left by the loader is kept; GL_ESETCAT fills in only when none
            // was given.
            if (_gl_get_error(loc) == 0) _gl_set_error(loc, GL_ESETCAT);
            gl_mem_free(text);
            return nullptr;
        }
        // Recorded before the next category loads, because set_categories_glu compares names with
        // these slots. When GL_ALL is set to one name, the GL_COLLATE pass can thus reuse the
        // handle opened for GL_CTYPE.
        memcpy(loc->spec[c - 2], name, sizeof name);
    }
    /* A finishing failure stays in the cell for the caller to see; the
    ** categories are set all the same. */
    gl_finish_locale(loc);
    gl_widen_names(loc);
    gl_category_spec_string(loc, category, text);
    return text;
}

int32_t gl_load_category(GlLocale *loc, int32_t category, const char *spec, char *name_out,
                         const char *dir)
{
    if (!usable(loc)) return 1;
    if (category < GL_CTYPE || category > GL_MESSAGES || name_out == nullptr) {
        _gl_set_error(loc, GL_ERANGE);
        return 1;
    }
    char name[GL_SPEC_SLOT] = "";
    int32_t err = choose_name(category, spec, name);
    if (err != 0) {
        _gl_set_error(loc, err);
        return 1;
    }
    if (strcmp(name, NATIVE) == 0) return gl_load_native_category(loc, category, name_out, dir);
    // Filled before the file is opened, so name_out holds the name even when the load then fails;
    // only a result of 0 makes it valid.
    memcpy(name_out, name, sizeof name);

    FILE *f = open_object(loc, name, dir);
    if (f == nullptr) {
        if (_gl_get_error(loc) == 0) _gl_set_error(loc, GL_ENOFILE);
        return 1;
    }
    int32_t rc = read_into(loc, category, f);
    if (rc != 0) return rc;
    // The bridge is tried after the object's own tables are in place, so they are there to work
    // from when it declines the locale.
    return set_categories_glu(loc, category, name);
}

int32_t gl_load_native_category(GlLocale *loc, int32_t category, char *name_out, const char *dir)
{
    if (!usable(loc)) return 1;
    if (category < GL_CTYPE || category > GL_MESSAGES || name_out == nullptr) {
        _gl_set_error(loc, GL_ERANGE);
        return 1;
    }
    // The slot says "native" even when the data comes from default.lco through the search.
    copy_name(name_out, NATIVE, strlen(NATIVE));
    FILE *f = dir != nullptr ? open_object(loc, NATIVE, dir)
                             : gl_open_object_file(loc, DEFAULT_OBJECT, "lc", "11");
    if (f == nullptr) {
        if (_gl_get_error(loc) == 0) _gl_set_error(loc, GL_ENOFILE);
        return 1;
    }
    return read_into(loc, category, f);
}

int32_t set_categories_glu(GlLocale *loc, int32_t category, const char *name)
{
    // Unsuitable arguments count as nothing to do, not as a failure.
    if (!usable(loc) || category < GL_CTYPE || category > GL_MESSAGES || name == nullptr) return 0;
    int32_t i = category - 2;
    gl_log_message("Begin: set_categories_glu");
    log_text("locale_name = %s\n", name);

    /* The bridge knows locales by their normal form, made from the name. */
    int32_t scratch = 0;
    char lang[GL_PIECE_LANG_SIZE] = "", cs[GL_PIECE_CS_SIZE] = "", mod[GL_PIECE_MOD_SIZE] = "";
    char norm[GL_LC_NORM_SIZE] = "";
    // Errors go to scratch and not to the context: a name without a normal form is no failure, it
    // just leaves the category on its tables.
    if (gl_lc_fname2lc_pieces(&scratch, name, lang, cs, mod) != 0) lang[0] = cs[0] = mod[0] = '\0';
    log_text("ll_tt = %s\n", lang);
    log_text("csnum = %s\n", cs);
    if (gl_lc_pieces2lc_spec(&scratch, lang, cs, mod, norm) != 0) norm[0] = '\0';
    log_text("lc_norm = %s\n", norm);

    // Cleared first, so the category is marked as served by the bridge only if the steps below
    // succeed.
    loc->icu.flag[i] = 0;
    if (norm[0] == '\0') {
        gl_log_message("set_categories_glu: glu_locale NOT used as couldn't workout normilized");
    } else {
        auto use = reinterpret_cast<glu_useIcuLocCall_t>(_gl_glu_fn(GLU_useIcuLocCall));
        int16_t status = 0;
        if (_gl_glu_on() && use != nullptr && use(glx_gluMap(), norm, &status) == 1) {
            loc->icu.flag[i] = 1;
            // The slot has to be empty from here on: the null test after the loop tells whether a
            // handle was shared or one must be opened.
            gl_release_icu_locale(loc, category);
            // The recorded object names are compared, not the normal forms, so two spellings of
            // one locale do not share a handle.
            for (int32_t j = 0; j < GL_NCATEGORIES; j++) {
                if (j == i || loc->icu.handle[j] == nullptr || strcmp(loc->spec[j], name) != 0)
                    continue;
                loc->icu.handle[i] = loc->icu.handle[j];
                gl_log_message("set_categories_glu: glu_locale not loaded but reused");
                break;
            }
            if (loc->icu.handle[i] == nullptr) {
                // The question put to the bridge may have left a value here.
                status = 0;
                loc->icu.handle[i] = glx_lc_open(glx_gluMap(), norm, &status);
                // In ICU's convention a positive status is an error and a negative one a warning,
                // so warnings are accepted.
                if (status > 0 || loc->icu.handle[i] == nullptr) {
                    /* A handle opened despite the failure is not kept. */
                    if (loc->icu.handle[i] != nullptr) gl_release_icu_locale(loc, category);
                    loc->icu.flag[i] = 0;
                    gl_log_message("set_categories_glu: Falure to Load ICU locale");
                    return 1;
                }
                gl_log_message("set_categories_glu: glu_locale loaded into category");
            }
        } else {
            gl_log_message("set_categories_glu: glu_locale NOT used as not required");
        }
    }

    // This tests the collation flag, not the category just handled. While collation stays bound, a
    // later call for GL_TIME sets the same four fields again.
    if (loc->icu.flag[GL_COLLATE - 2] == 1) {
        loc->code_order = 0;
        loc->plain_coll = 0;
        loc->icu_coll = 1;
        loc->coll_kind = 3;
    }
    gl_log_message("End: set_categories_glu");
    return 0;
}

int32_t gl_lc_load(GlLocale **out, const char *spec, const char *registry, const char *dir)
{
    if (out == nullptr) return -1;
    if (spec == nullptr) spec = "";
    /* Every spelling of a locale shares one context: the key is the
    ** locale object name, or the locale spec itself when it names none. */
    char fname[GL_LC_LONG_FNAME_SIZE(0)];
    // Takes the error of the name look-up, so a spec that yields no object name is simply used as
    // the key itself.
    int32_t scratch = 0;
    const char *name =
        gl_lc_spec2lc_fname(&scratch, spec, fname, registry, nullptr) == 0 ? fname : spec;

    GlLcNode *node = gl_lc_find_node(name);
    if (node != nullptr) {
        // Each successful load counts as one holder and needs its own gl_lc_unload.
        node->count++;
        *out = node->loc;
        return 0;
    }
    if (gl_create_null_locale_4(out) != 0) return -1;
    GlLocale *loc = *out;
    if (gl_init_glu(loc) != 0) return -1;
    // The cell decides, not the returned text: set_categories returns text even when finishing
    // failed. A context with an error is thus not put in the list for others to find.
    gl_destroystring(set_categories(loc, GL_ALL, name, dir));
    if (_gl_get_error(loc) != 0) return -1;
    return gl_lc_add_node(name, loc);
}

void gl_lc_unload(GlLocale *loc)
{
    if (!usable(loc)) return;
    // Non-zero means the context is not in the list and has a single owner, so it is freed here. A
    // listed one is freed by gl_lc_release_node with its last holder.
    if (gl_lc_release_node(loc) != 0) gl_free_locale(loc);
}

GlLcNode *gl_lc_find_node(const char *name)
{
    if (name == nullptr) return nullptr;
    for (GlLcNode *n = lc_head; n != nullptr; n = n->next)
        if (strcmp(n->name, name) == 0) return n;
    return nullptr;
}

int32_t gl_lc_add_node(const char *name, GlLocale *loc)
{
    if (name == nullptr || !usable(loc)) return -1;
    auto *node = static_cast<GlLcNode *>(gl_mem_alloc(sizeof(GlLcNode)));
    size_t len = strlen(name);
    auto *copy = static_cast<char *>(gl_mem_alloc(len + 1));
    // Both allocations are tested together, so that if one fails the other is given back.
    if (node == nullptr || copy == nullptr) {
        gl_mem_free(node);
        gl_mem_free(copy);
        _gl_set_error(loc, GL_ENOMEM);
        return -1;
    }
    memcpy(copy, name, len + 1);
    node->name = copy;
    node->loc = loc;
    node->count = 1;
    node->next = lc_head;
    lc_head = node;
    return 0;
}

int32_t _gl_lc_node_unref(GlLocale *loc)
{
    // link points at the pointer that leads to the node, so the head is unlinked in the same way
    // as any other node.
    GlLcNode **link = &lc_head;
    while (*link != nullptr && (*link)->loc != loc)
        link = &(*link)->next;
    GlLcNode *node = *link;
    if (node == nullptr) return -1;
    // With a count of 2 the first call returns 1 and keeps the node; the second removes it and
    // returns 0. The context itself is not freed here, that is left to the caller.
    if (--node->count > 0) return node->count;
    *link = node->next;
    gl_mem_free(node->name);
    gl_mem_free(node);
    return 0;
}

int32_t gl_lc_release_node(GlLocale *loc)
{
    int32_t left = _gl_lc_node_unref(loc);
    if (left < 0) return -1;
    if (left == 0) gl_free_locale(loc);
    return 0;
}

void gl_lc_dump_nodes(void)
{
    if (lc_head == nullptr) {
        gl_log_message("*** No lc nodes saved");
        return;
    }
    gl_log_message("*** The lc node list");
    int32_t pos = 0;
    for (const GlLcNode *n = lc_head; n != nullptr; n = n->next, pos++) {
        char line[GL_CATSPEC_SIZE + 32];
        snprintf(line, sizeof line, "    %d", pos);
        gl_log_message(line);
        snprintf(line, sizeof line, "        name: %s", n->name);
        gl_log_message(line);
        snprintf(line, sizeof line, "        loc:  0x%" PRIxPTR,
                 reinterpret_cast<uintptr_t>(n->loc));
        gl_log_message(line);
        snprintf(line, sizeof line, "        count:  %d", n->count);
        gl_log_message(line);
    }
}

} /* extern "C" */
