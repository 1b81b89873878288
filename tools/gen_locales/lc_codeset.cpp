/*
** The characters of a code set as ICU's converter defines them, their
** classes and case pairs from ICU's Unicode properties, and the character
** type section built from them: the class table, the locale's own class
** "full_width", the case table with its pairs and the case expansion factor.
*/
#include <algorithm>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "locale/core/gl_mbtable.h"
#include "tools/gen_locales/gen_locales.h"

namespace genlc {

namespace {

uint32_t pack(const uint8_t *b, int len)
{
    uint32_t w = 0;
    for (int i = 0; i < len; i++) w = w << 8 | b[i];
    return w;
}

} // namespace

Bytes wide_bytes(uint32_t wide, int len)
{
    Bytes b;
    for (int i = len - 1; i >= 0; i--) b.push_back(static_cast<char>(wide >> (8 * i) & 0xFF));
    return b;
}

CodeSet::CodeSet(const std::string &converter)
{
    UErrorCode st = U_ZERO_ERROR;
    conv_ = ucnv_open(converter.c_str(), &st);
    if (U_FAILURE(st) || conv_ == nullptr) fail("no converter " + converter + " in ICU");
    name_ = ucnv_getName(conv_, &st);
    st = U_ZERO_ERROR;
    ucnv_setToUCallBack(conv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    ucnv_setFromUCallBack(conv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    if (U_FAILURE(st)) fail("converter " + converter + ": " + u_errorName(st));
    utf8_ = ucnv_getType(conv_) == UCNV_UTF8;
    if (utf8_) {
        enumerate_utf8();
    } else {
        if (ucnv_getType(conv_) == UCNV_ISO_2022 || ucnv_getMaxCharSize(conv_) > 4)
            fail("converter " + converter + " is stateful or wider than 4 bytes");
        uint8_t prefix[4];
        enumerate(prefix, 0);
    }
    if (chars_.empty()) fail("converter " + converter + " has no characters");
}

CodeSet::~CodeSet()
{
    ucnv_close(conv_);
}

/* Every byte sequence that decodes to one code point is a character; a
** sequence that ICU finds incomplete is extended by one byte. Keys are then
** never prefixes of one another, as the byte-sequence table requires. */
void CodeSet::enumerate(uint8_t *prefix, int depth)
{
    for (int b = 0; b < 256; b++) {
        prefix[depth] = static_cast<uint8_t>(b);
        UChar out[8];
        UErrorCode st = U_ZERO_ERROR;
        int32_t n = ucnv_toUChars(conv_, out, 8, reinterpret_cast<const char *>(prefix), depth + 1, &st);
        if (st == U_TRUNCATED_CHAR_FOUND) {
            if (depth + 1 < 4) enumerate(prefix, depth + 1);
            continue;
        }
        if (U_FAILURE(st) || n < 1) continue;
        int32_t i = 0;
        UChar32 cp;
        U16_NEXT(out, i, n, cp);
        if (i != n) continue; /* several code points: not one character */
        int len = depth + 1;
        chars_.push_back(CsChar{pack(prefix, len), cp, static_cast<uint8_t>(len)});
        max_len_ = std::max(max_len_, len);
        min_len_ = std::min(min_len_, len);
    }
}

void CodeSet::enumerate_utf8()
{
    chars_.reserve(0x110000 - 0x800);
    for (int32_t cp = 0; cp <= 0x10FFFF; cp++) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        uint8_t b[4];
        int32_t len = 0;
        U8_APPEND_UNSAFE(b, len, cp);
        chars_.push_back(CsChar{pack(b, len), cp, static_cast<uint8_t>(len)});
    }
    min_len_ = 1;
    max_len_ = 4;
}

bool CodeSet::encode(int32_t cp, CsChar *out)
{
    if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    uint8_t b[8];
    int32_t len = 0;
    if (utf8_) {
        U8_APPEND_UNSAFE(b, len, cp);
    } else {
        UChar in[2];
        int32_t n = 0;
        U16_APPEND_UNSAFE(in, n, cp);
        UErrorCode st = U_ZERO_ERROR;
        len = ucnv_fromUChars(conv_, reinterpret_cast<char *>(b), sizeof b, in, n, &st);
        if (U_FAILURE(st) || len < 1 || len > 4) return false;
    }
    *out = CsChar{pack(b, len), cp, static_cast<uint8_t>(len)};
    return true;
}

bool CodeSet::encode_text(const icu::UnicodeString &text, Bytes *out)
{
    out->clear();
    for (int32_t i = 0; i < text.length();) {
        UChar32 cp = text.char32At(i);
        CsChar c;
        if (!encode(cp, &c)) return false;
        out->append(wide_bytes(c.wide, c.len));
        i += U16_LENGTH(cp);
    }
    return true;
}

/* The C rules where Unicode leaves a choice: "digit" and "xdigit" hold only
** the ASCII digits and letters (other decimal digits join "alpha", so that
** they stay alphanumeric); "punct" is every graphic character that is not
** alphanumeric; "space" leaves out the no-break spaces and the information
** separators; "blank" is the space and tab and the other breaking spaces. */
uint16_t char_classes(int32_t cp)
{
    if (cp < 0) return 0;
    if (cp < 0x80) {
        uint16_t m = 0;
        if (cp < 0x20 || cp == 0x7F) m |= CL_CNTRL;
        if (cp == ' ' || (cp >= '\t' && cp <= '\r')) m |= CL_SPACE;
        if (cp == ' ' || cp == '\t') m |= CL_BLANK;
        if (cp >= 0x20 && cp < 0x7F) m |= CL_PRINT;
        if (cp > 0x20 && cp < 0x7F) m |= CL_GRAPH;
        if (cp >= 'A' && cp <= 'Z') m |= CL_UPPER | CL_ALPHA;
        if (cp >= 'a' && cp <= 'z') m |= CL_LOWER | CL_ALPHA;
        if (cp >= '0' && cp <= '9') m |= CL_DIGIT | CL_XDIGIT;
        if ((cp >= 'A' && cp <= 'F') || (cp >= 'a' && cp <= 'f')) m |= CL_XDIGIT;
        if ((m & CL_GRAPH) && !(m & (CL_ALPHA | CL_DIGIT))) m |= CL_PUNCT;
        return m;
    }
    int8_t gc = u_charType(cp);
    if (gc == U_UNASSIGNED || gc == U_SURROGATE) return 0;
    uint16_t m = 0;
    if (gc == U_CONTROL_CHAR) m |= CL_CNTRL;
    if (u_isWhitespace(cp) && gc != U_CONTROL_CHAR) m |= CL_SPACE;
    if ((m & CL_SPACE) && gc == U_SPACE_SEPARATOR) m |= CL_BLANK;
    if (u_isUAlphabetic(cp) || gc == U_DECIMAL_DIGIT_NUMBER) m |= CL_ALPHA;
    if ((m & CL_ALPHA) && u_isUUppercase(cp)) m |= CL_UPPER;
    if ((m & CL_ALPHA) && u_isULowercase(cp)) m |= CL_LOWER;
    if (u_hasBinaryProperty(cp, UCHAR_POSIX_GRAPH)) m |= CL_GRAPH;
    if (u_hasBinaryProperty(cp, UCHAR_POSIX_PRINT)) m |= CL_PRINT;
    if ((m & CL_GRAPH) && !(m & CL_ALPHA)) m |= CL_PUNCT;
    return m;
}

namespace {

void put_u16(FILE *s, const void *v)
{
    uint16_t x;
    memcpy(&x, v, sizeof x);
    fprintf(s, "%04x", x);
}

bool full_width(int32_t cp, bool ambiguous_wide)
{
    int ea = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
    if (ea == U_EA_WIDE || ea == U_EA_FULLWIDTH) return true;
    if (!ambiguous_wide || ea != U_EA_AMBIGUOUS) return false;
    int8_t gc = u_charType(cp);
    return gc != U_NON_SPACING_MARK && gc != U_ENCLOSING_MARK && gc != U_COMBINING_SPACING_MARK;
}

} // namespace

void TableDeleter::operator()(MbTable *t) const
{
    mbt_free(t);
}

Table new_table()
{
    uint16_t zero = 0;
    Table t(mbt_create(2, 0, &zero));
    if (!t) fail("no memory for a table");
    return t;
}

void table_insert(MbTable *t, const CsChar &c, uint16_t value)
{
    MbKey k{};
    k.len = c.len;
    for (int i = 0; i < c.len; i++) k.bytes[i] = static_cast<uint8_t>(c.wide >> (8 * (c.len - 1 - i)));
    if (mbt_insert(t, &k, value != 0 ? &value : nullptr) != 0) fail("a key clashes in a table");
}

/* Tables of multibyte code sets are written in shared form, which keeps
** every distinct map and page once in the file and in a loaded context. */
void write_table(FILE *f, MbTable *t, const CodeSet &cs)
{
    if (!cs.single_byte() && mbt_share(t) != 0) fail("no memory to share a table");
    if (mbt_write(f, t, put_u16) != 0) fail("writing a table failed");
}

void write_ctype(FILE *f, const LocaleDef &def, CodeSet &cs)
{
    fprintf(f, "### LC_CTYPE\n");

    Table classes = new_table();
    bool own_class = false;
    for (const CsChar &c : cs.chars()) {
        uint16_t m = char_classes(c.cp);
        if (!cs.single_byte() && (m & CL_PRINT) && full_width(c.cp, def.ambiguous_wide)) {
            m |= CL_OWN;
            own_class = true;
        }
        table_insert(classes.get(), c, m);
    }
    write_table(f, classes.get(), cs);
    if (own_class)
        fprintf(f, "1\n0 full_width\n");
    else
        fprintf(f, "0\n");

    /* Case pairs: (upper form, lower form) in the code set's wide form, 0
    ** where the other form is not in the code set; characters with the same
    ** two forms share one pair. */
    Table cases = new_table();
    std::map<std::pair<uint32_t, uint32_t>, uint16_t> pair_index;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    double factor = 1.0;
    for (const CsChar &c : cs.chars()) {
        uint16_t idx = 0;
        if (c.cp >= 0) {
            int32_t forms[2] = {u_toupper(c.cp), u_tolower(c.cp)};
            uint32_t member[2] = {0, 0};
            int len[2] = {0, 0};
            bool changes = false;
            for (int i = 0; i < 2; i++) {
                CsChar m;
                if (forms[i] == c.cp) {
                    member[i] = c.wide;
                    len[i] = c.len;
                } else if (cs.encode(forms[i], &m)) {
                    member[i] = m.wide;
                    len[i] = m.len;
                    changes = true;
                }
            }
            if (changes) {
                auto key = std::make_pair(member[0], member[1]);
                auto it = pair_index.find(key);
                if (it == pair_index.end()) {
                    if (pairs.size() >= 0xFFFF) fail("too many case pairs");
                    pairs.push_back(key);
                    it = pair_index.emplace(key, static_cast<uint16_t>(pairs.size())).first;
                }
                idx = it->second;
                for (int l : len)
                    if (l > 0) factor = std::max(factor, static_cast<double>(l) / c.len);
            }
        }
        table_insert(cases.get(), c, idx);
    }
    write_table(f, cases.get(), cs);
    fprintf(f, "%zu", pairs.size());
    for (const auto &p : pairs) fprintf(f, "\n%08x%08x", p.first, p.second);
    fprintf(f, " %g\n", factor);
}

} // namespace genlc
