/*
** Locale specifications and the file names built from them. A short
** specification becomes a locale object name by lower-casing language and
** territory and writing the code set as its registry number in hexadecimal,
** so that every spelling of a code set ("8859-1", "latin-1", "819") finds the
** same file; the normal form is the way back, through the file name.
*/
#include "locale/core/gl_spec.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_registry.h"

namespace {

// The order sets the category numbers: gl_category_from_name returns index + 1, and walk_long uses
// that number as a bit position, so the entries cannot be reordered freely.
const char *const category_names[] = {"GL_CTYPE",    "GL_COLLATE", "GL_TIME",
                                      "GL_MONETARY", "GL_NUMERIC", "GL_MESSAGES"};
const char ASSIGN[] = " = ";
const char SEPARATOR[] = " ; ";
const char MESSAGES_ENTRY[] = "GL_MESSAGES = ";

// The cast to unsigned char matters here and in the two helpers below: where char is signed, bytes
// above 0x7F would reach the ctype functions as negative values, for which they are not defined.
bool is_alpha(char c)
{
    return isalpha(static_cast<unsigned char>(c)) != 0;
}

char lower(char c)
{
    return static_cast<char>(tolower(static_cast<unsigned char>(c)));
}

char upper(char c)
{
    return static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

bool starts_with(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

/* The working copy of a whole specification: its first GL_SPEC_WORK characters. */
void work_copy(char *dst, const char *src)
{
    // A longer text is cut without an error, and dst needs GL_SPEC_WORK + 1 bytes for the
    // terminator.
    size_t n = strnlen(src, GL_SPEC_WORK);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

/* Length of the language (2 or 3) when s begins with two or three letters,
** '_' and two letters; else 0. */
int language_length(const char *s)
{
    // The tests run left to right and stop at the first mismatch, so a text shorter than the
    // pattern is never read past its terminator.
    if (!is_alpha(s[0]) || !is_alpha(s[1])) return 0;
    int n = s[2] == '_' ? 2 : (is_alpha(s[2]) && s[3] == '_' ? 3 : 0);
    if (n == 0 || !is_alpha(s[n + 1]) || !is_alpha(s[n + 2])) return 0;
    return n;
}

int hex_value(char c)
{
    // Only meaningful for a character that has already passed isxdigit; 'E' and 'e' both give 14.
    if (c >= '0' && c <= '9') return c - '0';
    return tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

/* Walks a long specification at p: each category once, " = ", a short
** specification, all of one code set, " ; " between entries and allowed
** after the last. With out, the entries are written with their file names
** behind dir's prefix and the text is terminated. */
bool walk_long(void *errobj, const char *p, char *out, const char *dir, const char *registry,
               uint16_t *cs)
{
    // One bit per category number, 1 to 6. Refusing a repeated bit also limits the walk to six
    // entries, which is what bounds the output. The categories may come in any order and some may
    // be left out.
    uint32_t seen = 0;
    uint16_t first = GL_CS_NONE;
    char scratch[GL_LC_FNAME_SIZE];
    for (bool first_entry = true;; first_entry = false) {
        int32_t len = 0;
        int32_t cat = gl_category_from_name(p, &len);
        if (cat == 0 || (seen & (1u << cat)) != 0) return false;
        seen |= 1u << cat;
        if (out != nullptr) {
            memcpy(out, p, static_cast<size_t>(len));
            out += len;
        }
        p += len;
        if (!starts_with(p, ASSIGN)) return false;
        p += strlen(ASSIGN);
        if (out != nullptr) {
            memcpy(out, ASSIGN, strlen(ASSIGN));
            out = gl_put_dir_prefix(out + strlen(ASSIGN), dir);
        }
        // When only the code set is wanted, each entry's file name goes to scratch, starting again
        // at its beginning. The longest such name has 19 characters, so it fits.
        char *o = out != nullptr ? out : scratch;
        uint16_t num = GL_CS_NONE;
        if (!gl_lc_spec_to_fname(errobj, &p, &o, &num, registry)) return false;
        if (out != nullptr) out = o;
        // Numbers are compared, not spellings, so "8859-1" in one entry and "819" in another agree
        // when the registry maps both to 819.
        if (first_entry)
            first = num;
        else if (num != first)
            return false;
        if (*p == '\0') break;
        if (!starts_with(p, SEPARATOR)) return false;
        p += strlen(SEPARATOR);
        if (out != nullptr) {
            memcpy(out, SEPARATOR, strlen(SEPARATOR));
            out += strlen(SEPARATOR);
        }
        // A separator may close the text, so its end is accepted here as well as directly after an
        // entry.
        if (*p == '\0') break;
    }
    if (out != nullptr) *out = '\0';
    *cs = first;
    return true;
}

/* The file name of a short specification that must take the whole text. */
bool short_fname(void *errobj, const char *spec, char *out, const char *registry)
{
    const char *p = spec;
    char *o = out;
    uint16_t cs = GL_CS_NONE;
    // Text left over after the specification is a failure, although the name has by then been
    // written to out.
    if (!gl_lc_spec_to_fname(errobj, &p, &o, &cs, registry) || *p != '\0') return false;
    *o = '\0';
    return true;
}

/* Normal form of one short specification read at *p: its file name, the
** pieces of that and the locale specification built from them, written at out. */
bool norm_one(void *errobj, const char **p, char *out, uint16_t *cs, const char *registry)
{
    // Goes through the file name and back: "en_us.8859-1@euro" becomes "en_us\0333euro.lco", then
    // "en_US", "819" and "euro", then "en_US.819@euro". That is how different spellings of one
    // code set get the same normal form. On success *p stands after the specification and the
    // caller judges what follows.
    char fname[GL_LC_FNAME_SIZE];
    char *o = fname;
    if (!gl_lc_spec_to_fname(errobj, p, &o, cs, registry)) return false;
    *o = '\0';
    char lt[GL_PIECE_LANG_SIZE], num[GL_PIECE_CS_SIZE], mod[GL_PIECE_MOD_SIZE];
    return gl_lc_fname2lc_pieces(errobj, fname, lt, num, mod) == 0 &&
           gl_lc_pieces2lc_spec(errobj, lt, num, mod, out) == 0;
}

} // namespace

extern "C" {

int32_t gl_category_from_name(const char *text, int32_t *len)
{
    if (text == nullptr) return 0;
    for (int32_t i = 0; i < 6; i++) {
        // Only the beginning is compared, so "GL_CTYPEX" matches as well; callers that parse
        // entries find the extra character when they look for " = " after the name.
        if (starts_with(text, category_names[i])) {
            if (len != nullptr) *len = static_cast<int32_t>(strlen(category_names[i]));
            return i + 1;
        }
    }
    return 0;
}

char *gl_put_dir_prefix(char *out, const char *dir)
{
    // Nothing is written without a directory, and no terminator is written in either case; the
    // caller goes on writing at the returned position.
    if (dir == nullptr || dir[0] == '\0') return out;
    size_t n = strlen(dir);
    memcpy(out, dir, n);
    out[n] = GL_DIR_MARK;
    return out + n + 1;
}

int32_t gl_lc_spec_to_fname(void *errobj, const char **spec, char **out, uint16_t *cs,
                            const char *registry)
{
    // Works on copies of both positions and stores them back only at the end, so a failure leaves
    // the caller's pointers where they were, though bytes at *out may have changed.
    const char *p = *spec;
    char *o = *out;

    int lang = language_length(p);
    if (lang == 0) return 0;
    for (int i = 0; i < lang; i++) *o++ = lower(*p++);
    *o++ = *p++; /* '_' */
    *o++ = lower(*p++);
    *o++ = lower(*p++);
    if (*p != '.') return 0;
    *o++ = '\\';
    p++;

    /* The code-set name: graphic characters up to '@', at most 21. */
    unsigned char c = static_cast<unsigned char>(*p);
    // This also refuses the end of the text, since the terminator is not a graphic character.
    if (!isgraph(c) || c == '#') return 0;
    char name[GL_CS_NAME_MAX + 1];
    size_t n = 0;
    while (isgraph(static_cast<unsigned char>(*p)) && *p != '@') {
        // A 22nd character is refused here, whereas the registry lookup by itself would ignore the
        // characters after the 21st.
        if (n == GL_CS_NAME_MAX) return 0;
        name[n++] = *p++;
    }
    name[n] = '\0';
    uint16_t num = gl_cs_name2cs_num(errobj, name, registry);
    if (num == GL_CS_NONE) return 0;
    // A 16-bit number always fills exactly four digits, 819 giving "0333". The size 5 includes a
    // terminator, which the modifier or the extension then overwrites.
    snprintf(o, 5, "%04x", num);
    o += 4;

    if (*p == '@') {
        p++;
        int m = 0;
        // Takes up to four letters or digits in their given case, and a fifth fails. An '@' with
        // nothing after it gives the same name as no modifier. Any other character ends the
        // modifier and is left for the caller.
        while (isalnum(static_cast<unsigned char>(*p))) {
            if (m == 4) return 0;
            *o++ = *p++;
            m++;
        }
    }
    memcpy(o, ".lco", 4);
    o += 4;

    *spec = p;
    *out = o;
    *cs = num;
    return 1;
}

uint16_t gl_lc_spec2cs_num(void *errobj, const char *spec, const char *registry)
{
    if (spec == nullptr) {
        _gl_set_error(errobj, GL_EINVAL);
        return GL_CS_NONE;
    }
    char work[GL_SPEC_WORK + 1];
    work_copy(work, spec);

    if (gl_category_from_name(work, nullptr) == 0) {
        const char *p = work;
        char fname[GL_LC_FNAME_SIZE];
        char *o = fname;
        uint16_t cs = GL_CS_NONE;
        // A text such as "819" has no language part, so it fails as a specification and goes to
        // the code-set lookup whole.
        if (!gl_lc_spec_to_fname(errobj, &p, &o, &cs, registry)) p = work;
        else if (*p == '\0') return cs;
        /* A bare code-set name or number names a code set too. */
        return gl_cs_name2cs_num(errobj, p, registry);
    }
    uint16_t cs = GL_CS_NONE;
    if (!walk_long(errobj, work, nullptr, nullptr, registry, &cs)) {
        _gl_set_error(errobj, GL_EINVAL);
        return GL_CS_NONE;
    }
    return cs;
}

int32_t gl_lc_spec2lc_fname(void *errobj, const char *spec, char *out, const char *registry,
                            const char *dir)
{
    if (spec == nullptr || out == nullptr) {
        _gl_set_error(errobj, GL_EINVAL);
        return -1;
    }
    char work[GL_SPEC_WORK + 1];
    work_copy(work, spec);

    bool ok;
    // dir is used only for the long form; a short specification gives the bare file name.
    if (gl_category_from_name(work, nullptr) == 0) {
        ok = short_fname(errobj, work, out, registry);
    } else {
        uint16_t cs = GL_CS_NONE;
        ok = walk_long(errobj, work, out, dir, registry, &cs);
    }
    if (!ok) {
        _gl_set_error(errobj, GL_EINVAL);
        return -1;
    }
    return 0;
}

int32_t gl_lc_spec2msg_dname(void *errobj, const char *spec, char *out, const char *registry,
                             const char *dir)
{
    if (spec == nullptr || out == nullptr) {
        _gl_set_error(errobj, GL_EINVAL);
        return -1;
    }
    size_t dirlen = dir != nullptr ? strlen(dir) : 0;
    // The long form repeats dir in up to six entries, so the buffer grows with its length. Without
    // directories the text is at most 57 characters of category names, 36 of assignments and
    // separators and 6 * 19 of file names: 207 and a terminator, within the 256.
    char *work = static_cast<char *>(gl_mem_alloc(GL_LC_LONG_FNAME_SIZE(dirlen)));
    if (work == nullptr) {
        _gl_set_error(errobj, GL_ENOMEM);
        return -1;
    }

    int32_t rc = -1;
    if (gl_lc_spec2lc_fname(errobj, spec, work, registry, dir) == 0) {
        const char *start = work;
        if (gl_category_from_name(work, nullptr) != 0) {
            // A long specification without a GL_MESSAGES entry leaves start null, and the call
            // fails with GL_EINVAL after the buffer is freed.
            start = strstr(work, MESSAGES_ENTRY);
            if (start != nullptr) start += strlen(MESSAGES_ENTRY);
        }
        if (start != nullptr) {
            /* The name begins after the directory's mark, so that a directory
            ** holding backslashes does not cut the result short. */
            const char *end = strstr(start, SEPARATOR);
            if (end == nullptr) end = start + strlen(start);
            const char *name = start;
            for (const char *q = start; q < end; q++)
                if (*q == GL_DIR_MARK) name = q + 1;
            const char *bs = strchr(name, '\\');
            if (bs != nullptr && strnlen(bs + 1, 4) == 4) {
                // Keeps everything up to the backslash, the backslash and four digits: in
                // "en_us\0333euro.lco" the backslash is at 5, so 10 characters give "en_us\0333".
                // The count runs from start, so a directory prefix is kept too.
                size_t n = static_cast<size_t>(bs - start) + 5;
                memcpy(out, start, n);
                out[n] = '\0';
                rc = 0;
            }
        }
    }
    gl_mem_free(work);
    if (rc != 0) _gl_set_error(errobj, GL_EINVAL);
    return rc;
}

void gl_cs_nums2cv_fname(void *, uint16_t first, uint16_t second, char *out, const char *dir)
{
    if (out == nullptr) return;
    out = gl_put_dir_prefix(out, dir);
    // Thirteen bytes hold eight digits, ".cvo" and the terminator. The order of the numbers
    // counts: 819 and 1252 give "033304e4.cvo", the reverse "04e40333.cvo".
    snprintf(out, 13, "%04x%04x.cvo", first, second);
}

int32_t gl_lc_pieces2lc_spec(void *errobj, const char *langterr, const char *cs, const char *mod,
                             char *out)
{
    bool ok = langterr != nullptr && out != nullptr && language_length(langterr) != 0 &&
              cs != nullptr && cs[0] != '\0';
    if (ok) {
        char *o = out;
        // Six characters are enough for the longest form, "abc_DE"; shorter ones end at the
        // terminator or a '.'.
        for (int i = 0; i < 6 && langterr[i] != '\0' && langterr[i] != '.'; i++) *o++ = langterr[i];
        *o++ = '.';
        // The digits are copied as text and not converted; characters after the fifth are ignored
        // without an error.
        for (int i = 0; i < 5 && cs[i] != '\0'; i++) {
            if (!isxdigit(static_cast<unsigned char>(cs[i]))) {
                ok = false;
                break;
            }
            *o++ = cs[i];
        }
        if (ok && mod != nullptr && mod[0] != '\0') {
            *o++ = '@';
            for (int i = 0; i < 4 && mod[i] != '\0'; i++) *o++ = mod[i];
        }
        *o = '\0';
    }
    if (!ok) {
        _gl_set_error(errobj, GL_EINVAL);
        return -1;
    }
    return 0;
}

int32_t gl_lc_fname2lc_pieces(void *errobj, const char *fname, char *langterr, char *cs, char *mod)
{
    // A null argument is folded into length 0, so it shares the error path of a malformed name.
    // The name must begin with the language, without a directory prefix.
    int lang = fname != nullptr && langterr != nullptr && cs != nullptr && mod != nullptr
                   ? language_length(fname)
                   : 0;
    if (lang == 0) {
        _gl_set_error(errobj, GL_EINVAL);
        return -1;
    }
    const char *p = fname;
    char *o = langterr;
    for (int i = 0; i < lang; i++) *o++ = lower(*p++);
    *o++ = *p++; /* '_' */
    *o++ = upper(*p++);
    *o++ = upper(*p++);
    *o = '\0';

    // Either slash is accepted, and at least one hexadecimal digit must follow it.
    if ((*p != '\\' && *p != '/') || !isxdigit(static_cast<unsigned char>(p[1]))) {
        _gl_set_error(errobj, GL_EINVAL);
        return -1;
    }
    p++;
    /* Up to four hexadecimal digits; the character that ends them early is
    ** passed over (never the terminator). */
    uint32_t value = 0;
    // For "04e4" the value goes 0, 4, 78, 1252. Four digits give at most 65535, whose five decimal
    // digits and terminator just fill GL_PIECE_CS_SIZE.
    for (int i = 0; i < 4 && *p != '\0'; i++) {
        char c = *p++;
        if (!isxdigit(static_cast<unsigned char>(c))) break;
        value = value * 16 + static_cast<uint32_t>(hex_value(c));
    }
    snprintf(cs, GL_PIECE_CS_SIZE, "%u", value);

    o = mod;
    // What remains before the '.' is the modifier, at most four characters; it is empty for a name
    // such as "en_us\0333.lco".
    for (int i = 0; i < 4 && *p != '\0' && *p != '.'; i++) *o++ = *p++;
    *o = '\0';
    return 0;
}

int32_t _gl_lc_short_spec2lc_short_norm(void *errobj, const char *spec, char *out,
                                        const char *registry)
{
    if (spec == nullptr || out == nullptr) {
        _gl_set_error(errobj, GL_EINVAL);
        return -1;
    }
    char work[GL_SPEC_WORK + 1];
    work_copy(work, spec);
    const char *p = work;
    uint16_t cs = GL_CS_NONE;
    if (!norm_one(errobj, &p, out, &cs, registry) || *p != '\0') {
        _gl_set_error(errobj, GL_EINVAL);
        return -1;
    }
    return 0;
}

int32_t gl_lc_spec2lc_norm(void *errobj, const char *spec, char *out, const char *registry)
{
    if (spec == nullptr || out == nullptr) {
        _gl_set_error(errobj, GL_EINVAL);
        return -1;
    }
    char work[GL_SPEC_WORK + 1];
    work_copy(work, spec);
    if (gl_category_from_name(work, nullptr) == 0)
        return _gl_lc_short_spec2lc_short_norm(errobj, work, out, registry);

    const char *p = work;
    char *o = out;
    uint16_t first = GL_CS_NONE;
    bool ok = true;
    // Exactly six entries are needed here, unlike in walk_long, which accepts fewer.
    for (int entry = 0; entry < 6 && ok; entry++) {
        int32_t len = 0;
        if (gl_category_from_name(p, &len) == 0 || !starts_with(p + len, ASSIGN)) {
            ok = false;
            break;
        }
        size_t head = static_cast<size_t>(len) + strlen(ASSIGN);
        memcpy(o, p, head);
        o += head;
        p += head;
        uint16_t cs = GL_CS_NONE;
        // Each entry is normalized straight into the output. From the second on, its code-set
        // number must equal that of the first.
        if (!norm_one(errobj, &p, o, &cs, registry) || (entry > 0 && cs != first)) {
            ok = false;
            break;
        }
        if (entry == 0) first = cs;
        // norm_one terminates its text, so its length gives the place where the separator or the
        // final terminator goes.
        o += strlen(o);
        // The separator is required after the first five entries and optional after the sixth,
        // where it is copied if present.
        if (starts_with(p, SEPARATOR)) {
            memcpy(o, SEPARATOR, strlen(SEPARATOR));
            o += strlen(SEPARATOR);
            p += strlen(SEPARATOR);
        } else if (entry < 5) {
            ok = false;
        }
    }
    if (!ok) {
        _gl_set_error(errobj, GL_EINVAL);
        return -1;
    }
    *o = '\0';
    return 0;
}

} /* extern "C" */
