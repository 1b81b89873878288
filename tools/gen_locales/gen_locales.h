/*
** Shared declarations of the locale object generator: the list of locales
** the product ships, the code sets they are written in (with the character
** data taken from ICU), and the pieces that build each section of a locale
** object. The generator runs at build time only; nothing here is part of
** the product's libraries.
*/
#ifndef TOOLS_GEN_LOCALES_GEN_LOCALES_H
#define TOOLS_GEN_LOCALES_GEN_LOCALES_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

namespace genlc {

/* Bytes of a text in the locale's code set. */
using Bytes = std::string;

/* A failure that ends the run: the message names the locale and the cause. */
struct GenError {
    std::string what;
};
[[noreturn]] void fail(const std::string &what);

/* How the collation section of a locale is made. */
enum class CollKind {
    table,   /* multi-level weights from ICU's collation of the locale */
    codeset, /* the code set's own order */
    thai     /* the library's fixed Thai rules */
};

/* One locale object of the shipped list (data/locales/locales.txt). */
struct LocaleDef {
    std::string spec;        /* as a user names it: en_us.8859-1 */
    std::string codeset;     /* the code-set name written in the header: 8859-1 */
    std::string icu_locale;  /* ICU's name of the language and territory */
    std::string converter;   /* ICU's converter of the code set */
    CollKind coll = CollKind::codeset;
    std::vector<std::string> repertoire; /* converters whose characters get their own weights */
    std::string eras;        /* "" or the ICU calendar whose eras the locale carries */
    std::string calendar;    /* "" (Gregorian), "hebrew" or "islamic": the time category's calendar */
    std::string altdigits;   /* "", "spellout" or an ICU numbering system */
    bool ambiguous_wide = false; /* East Asian ambiguous-width characters take two columns */
    std::map<std::string, std::string> texts; /* values given in the locale's data file */
    std::string source;      /* file and line, for messages */
};

struct Catalog {
    std::vector<LocaleDef> locales;
    std::string default_spec; /* the locale copied to default.lco */
};

/* Reads the shipped list and every locale's data file from dir. */
Catalog read_catalog(const std::string &dir);

/* ---- code sets ---- */

/* One character of a code set. */
struct CsChar {
    uint32_t wide; /* its bytes packed most significant first */
    int32_t cp;    /* its Unicode code point, or -1 when it has none */
    uint8_t len;   /* its length in bytes */
};

/* The bytes of a packed wide character of len bytes. */
Bytes wide_bytes(uint32_t wide, int len);

class CodeSet {
  public:
    explicit CodeSet(const std::string &converter);
    ~CodeSet();
    CodeSet(const CodeSet &) = delete;
    CodeSet &operator=(const CodeSet &) = delete;

    /* Every character in ascending byte order. */
    const std::vector<CsChar> &chars() const { return chars_; }
    int max_len() const { return max_len_; }
    int min_len() const { return min_len_; }
    bool single_byte() const { return max_len_ == 1; }
    bool utf8() const { return utf8_; }
    const std::string &name() const { return name_; }

    /* The character of a code point (its round-trip form); false when the
    ** code set has none. */
    bool encode(int32_t cp, CsChar *out);
    /* A whole text; false when a character has no form in the code set. */
    bool encode_text(const icu::UnicodeString &text, Bytes *out);

  private:
    void enumerate(uint8_t *prefix, int depth);
    void enumerate_utf8();

    UConverter *conv_ = nullptr;
    std::string name_;
    bool utf8_ = false;
    int max_len_ = 0;
    int min_len_ = 4;
    std::vector<CsChar> chars_;
};

/* ---- sections ---- */

/* Class masks of the locale library. */
enum : uint16_t {
    CL_UPPER = 0x1,
    CL_LOWER = 0x2,
    CL_ALPHA = 0x4,
    CL_DIGIT = 0x8,
    CL_SPACE = 0x10,
    CL_CNTRL = 0x20,
    CL_PUNCT = 0x40,
    CL_GRAPH = 0x80,
    CL_PRINT = 0x100,
    CL_XDIGIT = 0x200,
    CL_BLANK = 0x400,
    CL_OWN = 0x800 /* the locale's own class 0: "full_width" */
};

/* The class bits of a code point, by the C and POSIX rules over Unicode
** properties. */
uint16_t char_classes(int32_t cp);

/* Byte-sequence tables of 16-bit values (default 0) over a code set's
** characters; a value of 0 records the key alone. */
struct TableDeleter {
    void operator()(struct MbTable *t) const;
};
using Table = std::unique_ptr<struct MbTable, TableDeleter>;
Table new_table();
void table_insert(struct MbTable *t, const CsChar &c, uint16_t value);
/* Writes the table's text form (shared form for multibyte code sets). */
void write_table(FILE *f, struct MbTable *t, const CodeSet &cs);

/* Writers of the text form. */
void put_text(FILE *f, const Bytes &b);
void put_list(FILE *f, const std::vector<Bytes> &list);
void put_grouping(FILE *f, const std::vector<int> &g);

/* Each writes its section, header line included. */
void write_ctype(FILE *f, const LocaleDef &def, CodeSet &cs);
void write_collate(FILE *f, const LocaleDef &def, CodeSet &cs);
void write_numeric(FILE *f, const LocaleDef &def, CodeSet &cs);
void write_monetary(FILE *f, const LocaleDef &def, CodeSet &cs);
void write_time(FILE *f, const LocaleDef &def, CodeSet &cs);
void write_messages(FILE *f, const LocaleDef &def, CodeSet &cs);

/* A text of the locale's data file (key) when it gives one, else the
** Unicode text from ICU; encoded in the code set. */
Bytes locale_text(const LocaleDef &def, CodeSet &cs, const std::string &key,
                  const icu::UnicodeString &from_icu);
/* The same for a text that ICU does not give: the data file must. */
Bytes required_text(const LocaleDef &def, CodeSet &cs, const std::string &key);
/* A number of the data file when it gives one, else the default. */
int locale_number(const LocaleDef &def, const std::string &key, int from_icu);
/* A list of numbers of the data file (grouping) when it gives one. */
std::vector<int> locale_numbers(const LocaleDef &def, const std::string &key,
                                const std::vector<int> &from_icu);

/* The UTF-8 form of a Unicode text, for messages. */
std::string utf8(const icu::UnicodeString &s);

} // namespace genlc

#endif
