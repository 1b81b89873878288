/*
** Makes the locale objects the product ships, in the text form the locale
** library reads, from the list in data/locales and ICU's character and
** locale data; each file is named as the library names a locale's object
** file, so that names cannot drift, and default.lco is the client's default
** locale. Every file is written aside and renamed, so that a failed run
** leaves no half-written object behind.
**
** Usage: gen_locales DATA_DIR REGISTRY OUTPUT_DIR STAMP
**   DATA_DIR    data/locales: locales.txt and one data file per locale
**   REGISTRY    the code-set registry file that resolves code-set names
**   OUTPUT_DIR  the locale object folder (roz/lc11 of the product)
**   STAMP       touched when every file is written
*/
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include <unicode/uclean.h>
#include <unicode/uchar.h>
#include <unicode/ulocdata.h>
#include <unicode/uversion.h>

#include "locale/core/gl_registry.h"
#include "locale/core/gl_spec.h"
#include "tools/gen_locales/gen_locales.h"

namespace fs = std::filesystem;

namespace genlc {

// Leaves by exception, so code after a call may rely on the tested condition. The text travels up
// through write_file, which removes its temporary file, to main, which prints it and returns 1.
void fail(const std::string &what)
{
    throw GenError{what};
}

namespace {

/* Header lines 1 to 3 are fixed by the format; the lines after them, up to
** the code-set name, are ours: see README.md. */
constexpr int HEADER_LINES = 7;
// Counted without the line end; write_header refuses a longer line instead of cutting it.
constexpr size_t HEADER_LINE_MAX = 127;
constexpr size_t CODESET_NAME_MAX = 19;

// Splits at white space. A word that begins with '#' ends the line, but a '#' inside a word stays:
// "a b#c # d" gives "a" and "b#c". A blank or comment line gives an empty list.
std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> w;
    std::istringstream in(line);
    std::string s;
    while (in >> s) {
        if (s[0] == '#') break;
        w.push_back(s);
    }
    return w;
}

// Expects a Unicode scalar value; parse_value has refused surrogates and numbers above 10FFFF
// before it calls this.
void append_utf8(std::string &out, uint32_t cp)
{
    icu::UnicodeString(static_cast<UChar32>(cp)).toUTF8String(out);
}

/* A quoted value: the text between the quotes with \\, \" and \uXXXX
** (\UXXXXXXXX) escapes; or a bare value (numbers) up to the end of the line. */
std::string parse_value(const std::string &raw, const std::string &where)
{
    // A bare value is returned as it stands, so a backslash in it is no escape. An absent value
    // arrives as the empty string and takes this way too.
    if (raw.empty() || raw[0] != '"') return raw;
    std::string out;
    size_t i = 1;
    for (; i < raw.size() && raw[i] != '"'; i++) {
        if (raw[i] != '\\') {
            out.push_back(raw[i]);
            continue;
        }
        if (++i >= raw.size()) fail(where + ": a value ends in an escape");
        char e = raw[i];
        if (e == '\\' || e == '"') {
            out.push_back(e);
        } else if (e == 'u' || e == 'U') {
            size_t len = e == 'u' ? 4 : 8;
            // Here i is on the 'u', so the last digit sits at i + len and must lie inside the
            // text; this also guarantees that substr returns all len digits.
            if (i + len >= raw.size()) fail(where + ": a short \\u escape");
            std::string hex = raw.substr(i + 1, len);
            for (char h : hex)
                if (!isxdigit(static_cast<unsigned char>(h))) fail(where + ": a bad \\u escape");
            // The digits are checked above because stoul alone would accept a sign or stop early
            // at a bad character. Eight digits give at most FFFFFFFF, which fits even a 32-bit
            // unsigned long.
            uint32_t cp = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail(where + ": a bad code point");
            append_utf8(out, cp);
            // Leaves i on the last digit; the loop's own increment then steps past it.
            i += len;
        } else {
            fail(where + ": an unknown escape");
        }
    }
    // The loop ends at the closing quote or at the end of the text; the latter means that the
    // quote is missing. Only blanks may follow the quote, so a trailing '#' comment on a quoted
    // value is an error.
    if (i >= raw.size() || raw.find_first_not_of(" \t", i + 1) != std::string::npos)
        fail(where + ": a value must end with its closing quote");
    return out;
}

/* The keys a data file may give; a typing error must not pass unnoticed. */
bool known_key(const std::string &key)
{
    static const std::set<std::string> keys = {
        "yesexpr", "noexpr", "yesstr", "nostr", "decimal_point", "thousands_sep", "grouping",
        "positive_sign", "negative_sign", "int_curr_symbol", "currency_symbol", "mon_decimal_point",
        "mon_thousands_sep", "mon_grouping", "mon_positive_sign", "mon_negative_sign", "int_frac_digits",
        "frac_digits", "p_cs_precedes", "p_sep_by_space", "n_cs_precedes", "n_sep_by_space", "p_sign_posn",
        "n_sign_posn", "d_t_fmt", "d_fmt", "t_fmt", "am_str", "pm_str", "t_fmt_ampm", "era_d_fmt", "era_t_fmt",
        "era_d_t_fmt"};
    if (keys.count(key) != 0) return true;
    // Numbers run from 1 and are compared as text, so "mon12" passes while "mon0", "mon13" and
    // "mon01" are refused.
    auto numbered = [&](const char *stem, int last) {
        for (int i = 1; i <= last; i++)
            if (key == stem + std::to_string(i)) return true;
        return false;
    };
    return numbered("abday", 7) || numbered("day", 7) || numbered("abmon", 12) || numbered("mon", 12);
}

/* A locale's data file: "key value" lines; '#' starts a comment line. */
std::map<std::string, std::string> read_texts(const std::string &path)
{
    std::ifstream in(path);
    if (!in) fail(path + ": cannot open");
    std::map<std::string, std::string> texts;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        n++;
        size_t start = line.find_first_not_of(" \t");
        // '#' counts as a comment only as the first character that is not blank; further on it is
        // part of the key or value.
        if (start == std::string::npos || line[start] == '#') continue;
        size_t end = line.find_first_of(" \t", start);
        // When the key stands alone, end is npos and end - start is still larger than what
        // remains, so substr takes the whole rest of the line.
        std::string key = line.substr(start, end - start);
        size_t vstart = end == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", end);
        std::string raw = vstart == std::string::npos ? "" : line.substr(vstart);
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) raw.pop_back();
        std::string where = path + ":" + std::to_string(n);
        if (!known_key(key)) fail(where + ": unknown key " + key);
        // emplace keeps an existing entry and reports false, which is how a repeated key is caught
        // instead of silently replacing the first value.
        if (!texts.emplace(key, parse_value(raw, where)).second) fail(where + ": " + key + " given twice");
    }
    return texts;
}

// Handles one "key=value" word from the end of a catalog line. Repeating "repertoire" adds to the
// list, whereas repeating "eras", "calendar" or "altdigits" replaces the earlier value.
void apply_option(LocaleDef &def, const std::string &opt)
{
    size_t eq = opt.find('=');
    // Without '=' the value is empty, and since each branch below demands a value, such a word
    // ends as an unknown option. So does a known key with a value outside its choices.
    std::string key = opt.substr(0, eq), value = eq == std::string::npos ? "" : opt.substr(eq + 1);
    if (key == "repertoire" && !value.empty()) {
        std::istringstream in(value);
        std::string conv;
        while (std::getline(in, conv, ',')) def.repertoire.push_back(conv);
    } else if (key == "eras" && !value.empty()) {
        def.eras = value;
    } else if (key == "calendar" && (value == "hebrew" || value == "islamic")) {
        def.calendar = value;
    } else if (key == "altdigits" && !value.empty()) {
        def.altdigits = value;
    } else if (key == "widths" && value == "east-asian") {
        def.ambiguous_wide = true;
    } else {
        fail(def.source + ": unknown option " + opt);
    }
}

} // namespace

Catalog read_catalog(const std::string &dir)
{
    const std::string path = dir + "/locales.txt";
    std::ifstream in(path);
    if (!in) fail(path + ": cannot open");
    Catalog cat;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        n++;
        std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        std::string where = path + ":" + std::to_string(n);
        if (w[0] == "default") {
            // The default line may stand anywhere in the list, but only once. Whether it names a
            // listed locale is checked in generate, after the locales are written.
            if (w.size() != 2 || !cat.default_spec.empty()) fail(where + ": one default locale is named");
            cat.default_spec = w[1];
            continue;
        }
        if (w.size() < 4) fail(where + ": specification, ICU locale, converter and collation expected");
        LocaleDef def;
        // Kept as "path:line" so that errors found later, in names_of or write_header, still point
        // at the catalog line.
        def.source = where;
        def.spec = w[0];
        size_t dot = def.spec.find('.');
        size_t at = def.spec.find('@');
        if (dot == std::string::npos) fail(where + ": the locale specification names no code set");
        // Takes what lies between '.' and an optional '@'. For "en_us.8859-1@x", dot is 5 and at
        // is 12, so 12 - 5 - 1 = 6 characters give "8859-1".
        def.codeset = def.spec.substr(dot + 1, at == std::string::npos ? std::string::npos : at - dot - 1);
        def.icu_locale = w[1];
        def.converter = w[2];
        if (w[3] == "table")
            def.coll = CollKind::table;
        else if (w[3] == "codeset")
            def.coll = CollKind::codeset;
        else if (w[3] == "thai")
            def.coll = CollKind::thai;
        else
            fail(where + ": collation is table, codeset or thai");
        for (size_t i = 4; i < w.size(); i++) apply_option(def, w[i]);
        // The file is chosen by the ICU locale, not the specification, so entries with the same
        // ICU locale share one data file, and a change to it affects them all.
        def.texts = read_texts(dir + "/" + def.icu_locale + ".txt");
        cat.locales.push_back(def);
    }
    if (cat.locales.empty()) fail(path + ": no locales");
    if (cat.default_spec.empty()) fail(path + ": no default locale");
    return cat;
}

namespace {

// Both names come from the locale library: file places the object under the output folder, norm
// goes into its LOCALE header line.
struct Names {
    std::string file; /* relative path of the object: en_us/0333.lco */
    std::string norm; /* normal form: en_US.819 */
};

Names names_of(const LocaleDef &def, const std::string &registry)
{
    int32_t cell = 0;
    char fname[GL_LC_LONG_FNAME_SIZE(0)] = {};
    if (gl_lc_spec2lc_fname(&cell, def.spec.c_str(), fname, registry.c_str(), nullptr) != 0)
        fail(def.source + ": the library makes no file name of " + def.spec);
    char norm[GL_LC_LONG_NORM_SIZE] = {};
    if (gl_lc_spec2lc_norm(&cell, def.spec.c_str(), norm, registry.c_str()) != 0)
        fail(def.source + ": the library makes no normal form of " + def.spec);
    if (def.codeset.size() > CODESET_NAME_MAX) fail(def.source + ": the code-set name is too long");
    uint16_t named = gl_cs_name2cs_num(&cell, def.codeset.c_str(), registry.c_str());
    uint16_t spec_cs = gl_lc_spec2cs_num(&cell, def.spec.c_str(), registry.c_str());
    // The code-set name cut out by read_catalog must resolve to the same number that the library
    // finds in the full specification, because write_header puts that name into the object.
    if (named == GL_CS_NONE || named != spec_cs) fail(def.source + ": the code-set name does not resolve");
    Names n;
    n.file = fname;
    // With slashes, the folder part of the name becomes a real folder on systems where a backslash
    // is an ordinary file-name character.
    std::replace(n.file.begin(), n.file.end(), '\\', '/');
    n.norm = norm;
    return n;
}

std::string icu_versions()
{
    // One buffer serves all three versions, so each must be turned into text before the next call
    // overwrites it.
    UVersionInfo v;
    char icu[U_MAX_VERSION_STRING_LENGTH], uni[U_MAX_VERSION_STRING_LENGTH], cldr[U_MAX_VERSION_STRING_LENGTH];
    u_getVersion(v);
    u_versionToString(v, icu);
    u_getUnicodeVersion(v);
    u_versionToString(v, uni);
    UErrorCode st = U_ZERO_ERROR;
    ulocdata_getCLDRVersion(v, &st);
    u_versionToString(v, cldr);
    // A failed CLDR query does not stop the run; the header then shows "?" for that version.
    return std::string("ICU ") + icu + ", Unicode " + uni + ", CLDR " + (U_SUCCESS(st) ? cldr : "?");
}

void write_header(FILE *f, const LocaleDef &def, const Names &names, const CodeSet &cs)
{
    const std::string lines[] = {
        "FILE_TYPE=locale_object",
        "COMPILER_VERSION=11",
        "HEADER_LINES=" + std::to_string(HEADER_LINES),
        "LOCALE=" + names.norm,
        "SPECIFICATION=" + def.spec,
        "CHARACTER_DATA=" + icu_versions(),
        "CONVERTER=" + cs.name(),
    };
    // Adding or removing a header line without changing HEADER_LINES stops the build, so the count
    // written in the file stays true. The code-set name written after the loop is not part of the
    // count.
    static_assert(sizeof lines / sizeof lines[0] == HEADER_LINES, "header line count");
    for (const std::string &l : lines) {
        if (l.size() > HEADER_LINE_MAX) fail(def.source + ": a header line is too long");
        fprintf(f, "%s\n", l.c_str());
    }
    fprintf(f, "%s\n", def.codeset.c_str());
}

struct FileCloser {
    // The result of fclose is dropped here, which is why write_file flushes and checks the stream
    // before the pointer goes out of scope.
    void operator()(FILE *f) const { fclose(f); }
};

/* Writes through a temporary file renamed into place. */
template <typename Fn> void write_file(const fs::path &path, Fn body)
{
    fs::create_directories(path.parent_path());
    fs::path tmp = path;
    tmp += ".tmp";
    try {
        // The handle lives only inside the try block, so the file is closed before it is removed
        // or renamed. Binary mode keeps line ends the same on every platform.
        std::unique_ptr<FILE, FileCloser> f(fopen(tmp.c_str(), "wb"));
        if (!f) fail(tmp.string() + ": " + strerror(errno));
        body(f.get());
        // fflush brings out errors in data still buffered, and ferror those of earlier writes,
        // whose results the body need not check.
        if (fflush(f.get()) != 0 || ferror(f.get())) fail(tmp.string() + ": write failed");
    } catch (...) {
        // The error_code form does not throw, so a failed removal cannot take the place of the
        // exception being passed on.
        std::error_code ec;
        fs::remove(tmp, ec);
        throw;
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) fail(path.string() + ": " + ec.message());
}

void generate(const std::string &data_dir, const std::string &registry, const std::string &out_dir,
              const std::string &stamp)
{
    // The catalog and all its data files are read before anything is written, so a typing error in
    // any of them stops the run with the output untouched.
    Catalog cat = read_catalog(data_dir);
    std::map<std::string, fs::path> written;
    for (const LocaleDef &def : cat.locales) {
        Names names = names_of(def, registry);
        fs::path path = fs::path(out_dir) / names.file;
        CodeSet cs(def.converter);
        // The sections follow the header in this fixed order, all on one stream; an exception from
        // any of them discards the whole temporary file.
        write_file(path, [&](FILE *f) {
            write_header(f, def, names, cs);
            write_ctype(f, def, cs);
            write_collate(f, def, cs);
            write_numeric(f, def, cs);
            write_monetary(f, def, cs);
            write_time(f, def, cs);
            write_messages(f, def, cs);
        });
        written[def.spec] = path;
    }
    // The default must match a listed specification letter for letter, including case. If it does
    // not, the locale objects stay, but default.lco and the stamp are not written.
    auto it = written.find(cat.default_spec);
    if (it == written.end()) fail("the default locale " + cat.default_spec + " is not in the list");
    // default.lco is a byte copy of the finished object, so its header also names the locale it
    // was copied from.
    std::ifstream in(it->second, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open sets the fail bit without the end-of-file bit, which this test tells apart
    // from a normal end of reading.
    if (!in && !in.eof()) fail(it->second.string() + ": cannot read");
    write_file(fs::path(out_dir) / "default.lco",
               [&](FILE *f) { fwrite(body.data(), 1, body.size(), f); });
    // Must stay last: the stamp is renewed only when every object and default.lco are in place.
    write_file(stamp, [](FILE *f) { fprintf(f, "locale objects made\n"); });
}

} // namespace

} // namespace genlc

// Returns 0 on success, 1 when generation fails and 2 for a wrong argument count.
int main(int argc, char **argv)
{
    if (argc != 5) {
        std::cerr << "usage: gen_locales DATA_DIR REGISTRY OUTPUT_DIR STAMP\n";
        return 2;
    }
    int rc = 0;
    try {
        genlc::generate(argv[1], argv[2], argv[3], argv[4]);
    } catch (const genlc::GenError &e) {
        std::cerr << "gen_locales: " << e.what << "\n";
        rc = 1;
    } catch (const std::exception &e) {
        std::cerr << "gen_locales: " << e.what() << "\n";
        rc = 1;
    }
    // ICU requires its objects to be gone before this call; those local to generate are destroyed
    // by now, whether it returned or threw.
    u_cleanup();
    return rc;
}
