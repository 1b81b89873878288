/*
** Makes the code-set conversion objects that the product ships: one file for
** every ordered pair of the shipped code sets, in the text form that the
** locale library's converter loader reads (header lines, widths, expansion
** factor, then the byte-sequence table of entries written by mbt_write).
** Character data comes from the distribution's ICU tables; which byte
** sequences are characters of each code set is fixed here, so that the
** objects hold the published repertoires and not a vendor's extensions.
** tools/gen_cvobjects/README.md says what the objects hold and why.
**
** Usage: gen_cvobjects REGISTRY OUTDIR NAME...
**   REGISTRY  the code-set registry file the product installs; code-set
**             names are turned into numbers through it
**   OUTDIR    where the objects are written (the product's roz/cv9)
**   NAME...   the file names the build expects; the run fails unless they
**             are exactly the names made, so the build cannot list a file
**             that is not made or miss one that is
*/
#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "locale/core/gl_mbtable.h"
#include "locale/core/gl_registry.h"
#include "locale/core/gl_spec.h"

namespace {

/* Entry control bits of a conversion object. */
constexpr uint8_t CV_LEN_MASK = 0x07;
constexpr uint8_t CV_END = 0x08;
constexpr uint8_t CV_MAPPED = 0x10;
constexpr uint8_t CV_SUBST = 0x20;

constexpr uint32_t UNICODE_LIMIT = 0x110000;
constexpr int32_t NO_CHAR = -1;

/* A byte sequence of 1 to 4 bytes. */
struct Seq {
    uint8_t len = 0;
    uint8_t b[4] = {};
    bool operator==(const Seq &o) const { return len == o.len && memcmp(b, o.b, len) == 0; }
};

/* One well-formed sequence of a code set and its character (NO_CHAR when
** the sequence is well formed but the code set has no character there). */
struct Code {
    Seq seq;
    int32_t cp;
};

enum class Form {
    SINGLE, /* every byte is one code */
    SJIS,   /* leads 81-9F and E0-FC take a trail 40-7E or 80-FC; other bytes are single codes */
    EUCJP,  /* 00-8D and 90-9F alone; A1-FE and 8E take a byte A1-FE, 8F two of them; A0 and FF nothing */
    UTF8,   /* the well-formed UTF-8 sequences of every Unicode scalar value */
};

struct CodeSetDef {
    const char *name; /* as the registry knows it */
    const char *icu;  /* the ICU converter that supplies the characters */
    Form form;
    int32_t min_width, max_width;
    Seq subst;                       /* written for a character without a target */
    bool (*excluded)(const Seq &);   /* codes the code set does not define, or null */
    bool ascii_low_half;             /* bytes 00-7F are ASCII whatever ICU's table says */
};

/* The five bytes that the published Windows Latin 1 table leaves unassigned;
** ICU passes them through as C1 controls, which would smuggle characters that
** no other shipped single-byte code set would treat alike. */
bool cp1252_excluded(const Seq &s)
{
    uint8_t c = s.b[0];
    return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

/* TIS-620 defines 00-7F, A1-DA and DF-FB; ICU's Thai table is the Windows
** superset, whose additions (punctuation at 80-9F, A0, private-use code
** points) are not Thai Industrial Standard characters. */
bool tis620_excluded(const Seq &s)
{
    uint8_t c = s.b[0];
    return (c >= 0x80 && c <= 0xA0) || (c >= 0xDB && c <= 0xDE) || c >= 0xFC;
}

/* JIS X 0201 has katakana at A1-DF only; ICU's EUC-JP table also reads
** 8E E0-E2 as three Latin-1 signs that it never writes back. */
bool eucjp_excluded(const Seq &s)
{
    return s.len == 2 && s.b[0] == 0x8E && s.b[1] >= 0xE0;
}

const CodeSetDef SHIPPED[] = {
    {"8859-1", "ISO-8859-1", Form::SINGLE, 1, 1, {1, {0x3F}}, nullptr, false},
    {"cp1252", "windows-1252", Form::SINGLE, 1, 1, {1, {0x3F}}, cp1252_excluded, false},
    {"utf8", nullptr, Form::UTF8, 1, 4, {3, {0xEF, 0xBF, 0xBD}}, nullptr, false},
    /* Shift-JIS as the Windows code page 932 has it (NEC and vendor rows, the
    ** user-defined area as private use). ICU's table swaps the controls 1A,
    ** 1C and 7F after an old PC convention; the code page itself does not. */
    {"sjis", "windows-31j", Form::SJIS, 1, 2, {1, {0x3F}}, nullptr, true},
    {"thai620", "windows-874", Form::SINGLE, 1, 1, {1, {0x3F}}, tis620_excluded, false},
    /* EUC-JP as the ja_jp.ujis locale has it: JIS X 0208 with the NEC row 13
    ** and the vendor rows ICU's table carries, half-width katakana after 8E,
    ** JIS X 0212 after 8F; 80-8D and 90-9F are the C1 controls. */
    {"ujis", "ujis", Form::EUCJP, 1, 3, {1, {0x3F}}, eucjp_excluded, true},
};

/* A loaded code set: its codes in ascending byte order and the preferred
** code of each character. */
struct CodeSet {
    const CodeSetDef *def = nullptr;
    uint16_t num = 0;
    std::vector<Code> codes;
    std::unordered_map<int32_t, Seq> encode; /* unused for UTF-8, which is computed */
};

Seq utf8_of(uint32_t cp)
{
    Seq s;
    if (cp < 0x80) {
        s.len = 1;
        s.b[0] = static_cast<uint8_t>(cp);
    } else if (cp < 0x800) {
        s.len = 2;
        s.b[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        s.b[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s.len = 3;
        s.b[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        s.b[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        s.b[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    } else {
        s.len = 4;
        s.b[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
        s.b[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        s.b[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        s.b[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    }
    return s;
}

struct ConverterCloser {
    void operator()(UConverter *c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

/* The one code point that ICU gives for a code, or NO_CHAR when ICU has no
** character there (or gives more than one). */
int32_t icu_decode(UConverter *cnv, const Seq &s)
{
    UErrorCode err = U_ZERO_ERROR;
    UChar out[4];
    ucnv_resetToUnicode(cnv);
    int32_t n = ucnv_toUChars(cnv, out, 4, reinterpret_cast<const char *>(s.b), s.len, &err);
    if (U_FAILURE(err) || n < 1 || n > 2) return NO_CHAR;
    if (n == 1) return U16_IS_SURROGATE(out[0]) ? NO_CHAR : out[0];
    if (!U16_IS_LEAD(out[0]) || !U16_IS_TRAIL(out[1])) return NO_CHAR;
    return static_cast<int32_t>(U16_GET_SUPPLEMENTARY(out[0], out[1]));
}

/* ICU's own choice of code for a character, or a zero-length Seq. */
Seq icu_encode(UConverter *cnv, int32_t cp)
{
    UErrorCode err = U_ZERO_ERROR;
    UChar in[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(in, n, cp);
    char out[8];
    ucnv_resetFromUnicode(cnv);
    int32_t len = ucnv_fromUChars(cnv, out, sizeof out, in, n, &err);
    Seq s;
    if (U_FAILURE(err) || len < 1 || len > 4) return s;
    s.len = static_cast<uint8_t>(len);
    memcpy(s.b, out, static_cast<size_t>(len));
    return s;
}

bool is_sjis_lead(int c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

/* The well-formed sequences of a table-driven code set, in ascending byte
** order (the order of the trie's pre-order walk). */
std::vector<Seq> well_formed(Form form)
{
    std::vector<Seq> out;
    if (form == Form::EUCJP) {
        for (int c = 0; c < 256; c++) {
            auto b = static_cast<uint8_t>(c);
            if (c == 0x8F) {
                for (int t1 = 0xA1; t1 <= 0xFE; t1++)
                    for (int t2 = 0xA1; t2 <= 0xFE; t2++)
                        out.push_back(Seq{3, {b, static_cast<uint8_t>(t1), static_cast<uint8_t>(t2)}});
            } else if (c == 0x8E || (c >= 0xA1 && c <= 0xFE)) {
                for (int t = 0xA1; t <= 0xFE; t++) out.push_back(Seq{2, {b, static_cast<uint8_t>(t)}});
            } else if (c != 0xA0 && c != 0xFF) {
                out.push_back(Seq{1, {b}});
            }
        }
        return out;
    }
    for (int c = 0; c < 256; c++) {
        if (form == Form::SJIS && is_sjis_lead(c)) {
            for (int t = 0x40; t <= 0xFC; t++)
                if (t != 0x7F) out.push_back(Seq{2, {static_cast<uint8_t>(c), static_cast<uint8_t>(t)}});
        } else {
            out.push_back(Seq{1, {static_cast<uint8_t>(c)}});
        }
    }
    return out;
}

bool load_code_set(const CodeSetDef &def, const char *registry, CodeSet *cs)
{
    cs->def = &def;
    int32_t cell = 0;
    cs->num = gl_cs_name2cs_num(&cell, def.name, registry);
    if (cs->num == GL_CS_NONE) {
        fprintf(stderr, "gen_cvobjects: %s: code set \"%s\" not found (error %d)\n", registry, def.name,
                static_cast<int>(cell));
        return false;
    }
    if (def.form == Form::UTF8) {
        cs->codes.reserve(UNICODE_LIMIT);
        for (uint32_t cp = 0; cp < UNICODE_LIMIT; cp++)
            if (cp < 0xD800 || cp > 0xDFFF) cs->codes.push_back(Code{utf8_of(cp), static_cast<int32_t>(cp)});
        return true;
    }

    UErrorCode err = U_ZERO_ERROR;
    ConverterPtr cnv(ucnv_open(def.icu, &err));
    if (cnv == nullptr || U_FAILURE(err)) {
        fprintf(stderr, "gen_cvobjects: ICU has no converter \"%s\": %s\n", def.icu, u_errorName(err));
        return false;
    }
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setFromUCallBack(cnv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setFallback(cnv.get(), false);
    if (U_FAILURE(err)) {
        fprintf(stderr, "gen_cvobjects: %s: %s\n", def.icu, u_errorName(err));
        return false;
    }

    std::unordered_map<int32_t, int> seen;
    for (const Seq &s : well_formed(def.form)) {
        int32_t cp;
        if (def.excluded != nullptr && def.excluded(s))
            cp = NO_CHAR;
        else if (def.ascii_low_half && s.len == 1 && s.b[0] < 0x80)
            cp = s.b[0];
        else
            cp = icu_decode(cnv.get(), s);
        cs->codes.push_back(Code{s, cp});
        if (cp == NO_CHAR) continue;
        if (seen[cp]++ == 0) cs->encode[cp] = s;
    }
    /* A character with several codes (vendor rows that repeat standard
    ** ones) is written as ICU writes it, when that code is one of them. */
    for (const auto &[cp, count] : seen) {
        if (count < 2) continue;
        Seq pref = icu_encode(cnv.get(), cp);
        for (const Code &c : cs->codes)
            if (c.cp == cp && c.seq == pref) cs->encode[cp] = pref;
    }
    return true;
}

bool encode(const CodeSet &cs, int32_t cp, Seq *out)
{
    if (cp == NO_CHAR) return false;
    if (cs.def->form == Form::UTF8) {
        *out = utf8_of(static_cast<uint32_t>(cp));
        return true;
    }
    auto it = cs.encode.find(cp);
    if (it == cs.encode.end()) return false;
    *out = it->second;
    return true;
}

/* The entry writer: the control byte and the output bytes its low three
** bits count, two lower-case hex digits each. */
void write_entry(FILE *stream, const void *value)
{
    const auto *v = static_cast<const uint8_t *>(value);
    int n = v[0] & CV_LEN_MASK;
    for (int i = 0; i <= n; i++) fprintf(stream, "%02x", v[i]);
}

struct TableFree {
    void operator()(MbTable *t) const { mbt_free(t); }
};

/* Writes the object converting src to tgt into path; false on failure. */
bool write_object(const CodeSet &src, const CodeSet &tgt, const std::string &path)
{
    const int32_t value_size = tgt.def->max_width + 1;
    std::unique_ptr<MbTable, TableFree> table(mbt_create(value_size, 0, nullptr));
    if (table == nullptr) {
        fprintf(stderr, "gen_cvobjects: out of memory\n");
        return false;
    }
    /* Expansion: the largest output per input byte, kept as a fraction. */
    int32_t exp_out = 0, exp_in = 1;
    for (const Code &c : src.codes) {
        uint8_t value[8] = {};
        Seq out;
        if (encode(tgt, c.cp, &out)) {
            value[0] = static_cast<uint8_t>(CV_MAPPED | out.len);
        } else {
            out = tgt.def->subst;
            value[0] = static_cast<uint8_t>(CV_SUBST | out.len);
        }
        if (out.len > tgt.def->max_width) {
            fprintf(stderr, "gen_cvobjects: output wider than the target allows\n");
            return false;
        }
        memcpy(value + 1, out.b, out.len);
        /* The string terminator of every shipped code set is the one byte 00. */
        if (c.seq.len == 1 && c.seq.b[0] == 0) value[0] |= CV_END;
        if (out.len * exp_in > exp_out * c.seq.len) {
            exp_out = out.len;
            exp_in = c.seq.len;
        }
        MbKey key{c.seq.len, {}};
        memcpy(key.bytes, c.seq.b, c.seq.len);
        if (mbt_insert(table.get(), &key, value) != 0) {
            fprintf(stderr, "gen_cvobjects: cannot insert a key\n");
            return false;
        }
    }
    if (mbt_share(table.get()) != 0) {
        fprintf(stderr, "gen_cvobjects: out of memory\n");
        return false;
    }

    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        perror(tmp.c_str());
        return false;
    }
    fprintf(f, "FILE_TYPE=codeset_conversion_object\n");
    fprintf(f, "COMPILER_VERSION=9\n");
    fprintf(f, "HEADER_LINES=3\n");
    fprintf(f, "0 0\n");    /* neither side stateful */
    fprintf(f, "0000\n");   /* no shift sequences */
    fprintf(f, "%d %d 0 0 %d %d\n", tgt.def->min_width, tgt.def->max_width, src.def->min_width,
            src.def->max_width);
    fprintf(f, "0\n");      /* build the byte map where the converter is byte to byte */
    /* Fractions of at most 4 over at most 4: six decimals never round a
    ** fractional factor down to a whole number. */
    if (exp_out % exp_in == 0)
        fprintf(f, "%d.0\n", exp_out / exp_in);
    else
        fprintf(f, "%.6f\n", static_cast<double>(exp_out) / exp_in);
    int32_t rc = mbt_write(f, table.get(), write_entry);
    if (fclose(f) != 0 || rc != 0) {
        fprintf(stderr, "gen_cvobjects: %s: write failed\n", tmp.c_str());
        remove(tmp.c_str());
        return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        perror(path.c_str());
        remove(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: gen_cvobjects REGISTRY OUTDIR NAME...\n");
        return 2;
    }
    const char *registry = argv[1];
    const std::string outdir = argv[2];
    std::set<std::string> expected(argv + 3, argv + argc);

    std::vector<CodeSet> sets(std::size(SHIPPED));
    for (size_t i = 0; i < sets.size(); i++)
        if (!load_code_set(SHIPPED[i], registry, &sets[i])) return 1;

    /* Every name is checked before anything is written. */
    std::vector<std::pair<size_t, size_t>> pairs;
    std::set<std::string> made;
    for (size_t s = 0; s < sets.size(); s++) {
        for (size_t t = 0; t < sets.size(); t++) {
            if (s == t) continue;
            char name[GL_CV_FNAME_SIZE(0)];
            gl_cs_nums2cv_fname(nullptr, sets[s].num, sets[t].num, name, nullptr);
            made.insert(name);
            pairs.emplace_back(s, t);
        }
    }
    if (made != expected) {
        fprintf(stderr, "gen_cvobjects: the build lists other files than these:");
        for (const std::string &n : made) fprintf(stderr, " %s", n.c_str());
        fprintf(stderr, "\n");
        return 1;
    }

    std::error_code ec;
    std::filesystem::create_directories(outdir, ec);
    for (const auto &[s, t] : pairs) {
        char name[GL_CV_FNAME_SIZE(0)];
        gl_cs_nums2cv_fname(nullptr, sets[s].num, sets[t].num, name, nullptr);
        if (!write_object(sets[s], sets[t], outdir + "/" + name)) return 1;
    }
    return 0;
}
