/*
** The command-file scanner of the table-level restore. The command file
** comes from the user: every length taken from it is bounded (identifiers
** and numbers 128 bytes, literals 1020, the token buffer 4096, the
** statement text grown before each append), a byte that is no character of
** the locale, a NUL byte and a read error are errors, and every error
** marks the scan failed so that the parser can never mistake it for the
** end of a complete file.
*/
#include "kesprit/morvist/tablerestore/mvu_scan.h"

#include "kesprit/morvist/arc_util.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_roz.h"
#include "locale/core/gl_ctype.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbio.h"
#include "locale/core/gl_mbwc.h"
#include "oslib/os_string.h"

// Value of the latest token. ival is zeroed at each token start, then holds a small integer or an
// operator code; i8 and dval hold the wider literals. text is a strdup copy for identifiers and
// strings which the scanner itself does not free, so it belongs to whoever takes the token.
mvu_token_value_t mvu_scan_value;
// Set before asking for a token: the next word is returned as IDENTIFIER even when it spells a
// keyword. One-shot, see clear_modes.
int32_t mvu_scan_name_mode;
// Like the name mode, but check, foreign, primary and unique still come back as keywords, so a
// constraint can stand where a column name may.
int32_t mvu_scan_column_mode;
// Lets a word also take '-', ':' and blanks, and makes a '(' start a literal that runs to the
// matching ')' rather than a token of its own.
int32_t mvu_scan_dtlit_mode;
// Lets a word take '.', so that a.b comes back as one IDENTIFIER instead of three tokens.
int32_t mvu_scan_dotted_mode;
// When set, the next scanner error is followed by the note on unsupported data types, and the flag
// is cleared.
int32_t mvu_scan_hint;
// Sticky: once set, mvu_scan_token answers -1 without reading until mvu_scan_reset clears it.
int32_t mvu_scan_failed;

namespace {

typedef struct mvu_keyword_t {
    const char *text;
    int token;
} mvu_keyword_t;

// Indexed by token code minus KW_OR, so the order here must follow the token codes one for one,
// including entries that are no keywords, such as COMPARISON and the literals. A token added in
// one place only shifts the names after it.
static const char *const k_token_names[] = {
    "KW_OR", "KW_AND", "KW_NOT", "COMPARISON", "UMINUS", "KW_ALL", "KW_ALTER", "KW_ANSI", "KW_AS", "KW_ASC",
    "KW_BETWEEN", "KW_BIGINT", "BIGINT_LITERAL", "KW_BIGSERIAL", "KW_BLOB", "KW_BOOLEAN", "KW_BY", "KW_BYTE",
    "KW_CASCADE", "KW_CHARACTER", "KW_CHECK", "KW_CLOB", "KW_CLOSE", "KW_CLUSTER", "KW_COMMIT",
    "KW_COMPRESSED", "KW_CONCURRENT", "KW_CONNECT", "KW_CONNECTION", "KW_CONSTRAINT", "KW_CONTINUE",
    "KW_CREATE", "KW_CRCOLS", "KW_CURRENT", "KW_DATABASE", "KW_DATAFILES", "KW_DATE", "KW_DATETIME", "KW_DAY",
    "KW_DBA", "KW_DBSERVERNAME", "KW_DEBUG", "KW_DECIMAL", "DECIMAL_LITERAL", "KW_DEFAULT", "KW_DELETE",
    "KW_DESC", "KW_DISABLED", "KW_DISK", "KW_DISTINCT", "KW_DOUBLE", "KW_ENABLED", "KW_ERROR", "KW_EXCLUSIVE",
    "KW_EXECUTE", "KW_EXPRESSION", "KW_EXTENT", "KW_EXTERNAL", "KW_FILLFACTOR", "KW_FILTERING", "KW_FLOAT",
    "KW_FOR", "KW_FORMAT", "KW_FOREIGN", "KW_FRACTION", "KW_FRAGMENT", "KW_FROM", "KW_GRANT", "KW_HASH",
    "KW_HEADINGS", "KW_HIGH", "KW_HOUR", "KW_HYBRID", "IDENTIFIER", "KW_IN", "KW_INDEX", "KW_INDEXES",
    "KW_INSERT", "KW_INT", "KW_INT8", "INTEGER_LITERAL", "INT8_LITERAL", "KW_INTERVAL", "KW_INTO", "KW_IS",
    "KW_KEY", "KW_LIKE", "KW_LIST", "KW_LOCK", "KW_LOG", "KW_LOW", "KW_LSN", "KW_LVARCHAR", "KW_MATCHES",
    "KW_MAX", "KW_MEDIUM", "KW_MIN", "KW_MINUTE", "KW_MODE", "KW_MONEY", "KW_MONTH", "KW_NCHAR", "KW_NEXT",
    "KW_NO", "KW_NULL", "KW_NUMERIC", "KW_NVARCHAR", "KW_OFF", "KW_ON", "KW_OPEN", "KW_OPERATIONAL",
    "KW_OPTIMIZATION", "KW_OPTION", "KW_OUTPUT", "KW_PAGE", "KW_PARTITION", "KW_PDQPRIORITY", "KW_PIPE",
    "KW_POOL", "KW_PRECISION", "KW_PRIMARY", "KW_PRIVILEGES", "KW_PUBLIC", "KW_PUT", "KW_RANGE", "KW_RAW",
    "KW_REAL", "KW_REFERENCES", "KW_REMAINDER", "KW_RESOURCE", "KW_RESTORE", "KW_REVOKE", "KW_ROBIN",
    "KW_ROUND", "KW_ROW", "KW_ROWS", "KW_ROWIDS", "KW_SECOND", "KW_SELECT", "KW_SERIAL", "KW_SERIAL8",
    "KW_SET", "KW_SITENAME", "KW_SIZE", "KW_SMALLFLOAT", "KW_SMALLINT", "KW_STANDARD", "KW_START",
    "KW_STATIC", "KW_STATISTICS", "KW_STOP", "KW_STORE", "STRING_LITERAL", "KW_SYNONYM", "KW_SYSDATE",
    "KW_TABLE", "KW_TEXT", "KW_TIMESTAMP", "KW_TO", "KW_TODAY", "KW_TRANSACTION", "KW_TRIGGERS",
    "KW_TRUNCATE", "KW_UNIQUE", "KW_UPDATE", "KW_USER", "KW_USING", "KW_VALUES", "KW_VARCHAR", "KW_VARYING",
    "KW_VIEW", "KW_VIOLATIONS", "KW_WHERE", "KW_WITH", "KW_WITHOUT", "KW_WORKSPACE", "KW_YEAR",
};

// Must stay in ascending strcasecmp order, since mvu_keyword_lookup searches it by halves: "int8"
// stands before "integer" because '8' sorts below 'e'. MVU_KEYWORD_COUNT must equal the number of
// entries; with a larger count the zero-filled tail would hand strcasecmp a null pointer. Several
// spellings may share a token, as "dec", "decimal" and "numeric" do.
static const mvu_keyword_t k_keywords[MVU_KEYWORD_COUNT] = {
    {"all", KW_ALL}, {"alter", KW_ALTER}, {"and", KW_AND}, {"ansi", KW_ANSI}, {"as", KW_AS}, {"asc", KW_ASC},
    {"between", KW_BETWEEN}, {"bigint", KW_BIGINT}, {"bigserial", KW_BIGSERIAL}, {"blob", KW_BLOB},
    {"boolean", KW_BOOLEAN}, {"by", KW_BY}, {"byte", KW_BYTE}, {"cascade", KW_CASCADE},
    {"char", KW_CHARACTER}, {"character", KW_CHARACTER}, {"check", KW_CHECK}, {"clob", KW_CLOB},
    {"close", KW_CLOSE}, {"cluster", KW_CLUSTER}, {"commit", KW_COMMIT}, {"compressed", KW_COMPRESSED},
    {"concurrent", KW_CONCURRENT}, {"connect", KW_CONNECT}, {"connection", KW_CONNECTION},
    {"constraint", KW_CONSTRAINT}, {"continue", KW_CONTINUE}, {"crcols", KW_CRCOLS}, {"create", KW_CREATE},
    {"current", KW_CURRENT}, {"database", KW_DATABASE}, {"datafiles", KW_DATAFILES}, {"date", KW_DATE},
    {"datetime", KW_DATETIME}, {"day", KW_DAY}, {"dba", KW_DBA}, {"dbservername", KW_DBSERVERNAME},
    {"debug", KW_DEBUG}, {"dec", KW_DECIMAL}, {"decimal", KW_DECIMAL}, {"default", KW_DEFAULT},
    {"delete", KW_DELETE}, {"desc", KW_DESC}, {"disabled", KW_DISABLED}, {"disk", KW_DISK},
    {"distinct", KW_DISTINCT}, {"double", KW_DOUBLE}, {"enabled", KW_ENABLED}, {"error", KW_ERROR},
    {"exclusive", KW_EXCLUSIVE}, {"execute", KW_EXECUTE}, {"expression", KW_EXPRESSION},
    {"extent", KW_EXTENT}, {"external", KW_EXTERNAL}, {"fillfactor", KW_FILLFACTOR},
    {"filtering", KW_FILTERING}, {"float", KW_FLOAT}, {"for", KW_FOR}, {"foreign", KW_FOREIGN},
    {"format", KW_FORMAT}, {"fraction", KW_FRACTION}, {"fragment", KW_FRAGMENT}, {"from", KW_FROM},
    {"grant", KW_GRANT}, {"hash", KW_HASH}, {"headings", KW_HEADINGS}, {"high", KW_HIGH}, {"hour", KW_HOUR},
    {"hybrid", KW_HYBRID}, {"in", KW_IN}, {"index", KW_INDEX}, {"indexes", KW_INDEXES}, {"insert", KW_INSERT},
    {"int", KW_INT}, {"int8", KW_INT8}, {"integer", KW_INT}, {"interval", KW_INTERVAL}, {"into", KW_INTO},
    {"is", KW_IS}, {"key", KW_KEY}, {"like", KW_LIKE}, {"list", KW_LIST}, {"lock", KW_LOCK}, {"log", KW_LOG},
    {"low", KW_LOW}, {"lsn", KW_LSN}, {"lvarchar", KW_LVARCHAR}, {"matches", KW_MATCHES}, {"max", KW_MAX},
    {"medium", KW_MEDIUM}, {"min", KW_MIN}, {"minute", KW_MINUTE}, {"mode", KW_MODE}, {"money", KW_MONEY},
    {"month", KW_MONTH}, {"nchar", KW_NCHAR}, {"next", KW_NEXT}, {"no", KW_NO}, {"not", KW_NOT},
    {"null", KW_NULL}, {"numeric", KW_DECIMAL}, {"nvarchar", KW_NVARCHAR}, {"off", KW_OFF}, {"on", KW_ON},
    {"open", KW_OPEN}, {"operational", KW_OPERATIONAL}, {"optimization", KW_OPTIMIZATION},
    {"option", KW_OPTION}, {"or", KW_OR}, {"output", KW_OUTPUT}, {"page", KW_PAGE},
    {"partition", KW_PARTITION}, {"pdqpriority", KW_PDQPRIORITY}, {"pipe", KW_PIPE}, {"pool", KW_POOL},
    {"precision", KW_PRECISION}, {"primary", KW_PRIMARY}, {"privileges", KW_PRIVILEGES},
    {"public", KW_PUBLIC}, {"put", KW_PUT}, {"range", KW_RANGE}, {"raw", KW_RAW}, {"real", KW_REAL},
    {"references", KW_REFERENCES}, {"remainder", KW_REMAINDER}, {"resource", KW_RESOURCE},
    {"restore", KW_RESTORE}, {"revoke", KW_REVOKE}, {"robin", KW_ROBIN}, {"round", KW_ROUND}, {"row", KW_ROW},
    {"rowids", KW_ROWIDS}, {"rows", KW_ROWS}, {"second", KW_SECOND}, {"select", KW_SELECT},
    {"serial", KW_SERIAL}, {"serial8", KW_SERIAL8}, {"set", KW_SET}, {"sitename", KW_SITENAME},
    {"size", KW_SIZE}, {"smallfloat", KW_SMALLFLOAT}, {"smallint", KW_SMALLINT}, {"standard", KW_STANDARD},
    {"start", KW_START}, {"static", KW_STATIC}, {"statistics", KW_STATISTICS}, {"stop", KW_STOP},
    {"store", KW_STORE}, {"synonym", KW_SYNONYM}, {"sysdate", KW_SYSDATE}, {"table", KW_TABLE},
    {"text", KW_TEXT}, {"timestamp", KW_TIMESTAMP}, {"to", KW_TO}, {"today", KW_TODAY},
    {"transaction", KW_TRANSACTION}, {"triggers", KW_TRIGGERS}, {"truncate", KW_TRUNCATE},
    {"unique", KW_UNIQUE}, {"update", KW_UPDATE}, {"user", KW_USER}, {"using", KW_USING},
    {"values", KW_VALUES}, {"varchar", KW_VARCHAR}, {"varying", KW_VARYING}, {"view", KW_VIEW},
    {"violations", KW_VIOLATIONS}, {"where", KW_WHERE}, {"with", KW_WITH}, {"without", KW_WITHOUT},
    {"workspace", KW_WORKSPACE}, {"year", KW_YEAR},
};

/* Growth step of the statement text. */
constexpr int32_t k_stmt_step = 2048;
/* Longest multibyte form of one character. */
constexpr int32_t k_mb_max = 4;

/* Character state and scanner globals (one command file at a time). */
struct scan_state {
    // Owned by the scanner: mvu_scan_reset closes it.
    FILE *file;
    // Borrowed: a reset drops the pointer without releasing the context.
    GlLocale *ctx;
    // When nonzero, a character is simply its byte value and the wide-character calls are
    // bypassed.
    int32_t single_byte;
    int32_t cur;           /* current character; -1 at end of input */
    int32_t pushed;        /* the waiting character when have_pushed */
    int32_t have_pushed;
    int32_t char_bytes;    /* bytes of the current character */
    int32_t cur_in_text;   /* 1 when the current character was appended to the statement text */
    // Bytes and characters taken so far; a push-back subtracts them again, so a character read
    // twice counts once.
    int32_t byte_count;
    int32_t char_count;
    char *text;            /* statement text, NUL-terminated */
    // Length without the terminator, while size is the whole allocation; once text exists, used +
    // 1 <= size.
    int32_t used;
    int32_t size;
    int32_t line;
    int32_t column;
    // Column the latest newline itself occupied, kept so that ungetwch can step back onto the line
    // before it.
    int32_t prev_column;
    char token[MVU_TOKEN_TEXT_MAX + 1];
    int32_t token_len;
};

// Positional values, repeated in mvu_scan_reset: a new field must be added to both at the same
// place. Lines count from 1, and cur starts at 0 because -1 would make getwch report the end at
// once.
scan_state S = {nullptr, nullptr, 1, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, 1, 0, 0, {0}, 0};

/* Writes a scanner error and marks the scan failed: -1. */
int fail(const char *message)
{
    // The message goes out first, while the position and the token text still describe the place
    // of the error.
    mvu_scan_error(message);
    mvu_scan_failed = 1;
    return -1;
}

/* The multibyte form of c into out (k_mb_max bytes): its length, or -1. */
int32_t mb_form(int32_t c, char *out)
{
    if (S.single_byte) {
        // In a single-byte locale the end marker -1 and anything above one byte have no stored
        // form.
        if (c < 0 || c > 0xFF) return -1;
        out[0] = static_cast<char>(c);
        return 1;
    }
    return gl_full_wctomb(S.ctx, out, static_cast<gl_wchar_t>(c));
}

/* Appends n bytes to the statement text, growing it first when the bytes
** and the terminator do not fit: 0, or -1. */
int stmt_append(const char *bytes, int32_t n)
{
    // Grows in whole steps. With size 2048 and used 2047, one more byte needs 2049 with its
    // terminator, so the buffer becomes 4096.
    if (S.used + n + 1 > S.size) {
        int32_t grow = k_stmt_step;
        while (S.used + n + 1 > S.size + grow) grow += k_stmt_step;
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated; S.text still owns it and mvu_scan_reset frees it. The first call passes null
        // and so acts as malloc.
        char *bigger = static_cast<char *>(realloc(S.text, static_cast<size_t>(S.size + grow)));
        if (bigger == nullptr) {
            MSGW(MSG_ERROR, "Unable to allocate memory %d", errno);
            mvu_scan_failed = 1;
            return -1;
        }
        S.text = bigger;
        S.size += grow;
    }
    memcpy(S.text + S.used, bytes, static_cast<size_t>(n));
    S.used += n;
    S.text[S.used] = '\0';
    return 0;
}

/* Appends n bytes to the token text: 0, or -1 when they do not fit. */
int token_append(const char *bytes, int32_t n)
{
    // The bound leaves out the terminator, for which the array has its extra byte.
    if (n < 0 || S.token_len + n > MVU_TOKEN_TEXT_MAX) return -1;
    memcpy(S.token + S.token_len, bytes, static_cast<size_t>(n));
    S.token_len += n;
    S.token[S.token_len] = '\0';
    return 0;
}

/* Appends the current character's multibyte form to the token text. */
int token_append_cur(int32_t limit, const char *too_long)
{
    char mb[k_mb_max];
    int32_t n = mb_form(S.cur, mb);
    if (n <= 0) {
        MSGW(MSG_ERROR, "Unable to convert current character (%d)", S.cur);
        mvu_scan_failed = 1;
        return -1;
    }
    // The limit counts bytes, not characters, so a name in a multibyte locale may hold fewer
    // characters than the limit suggests.
    if (S.token_len + n > limit) return fail(too_long);
    return token_append(mb, n) == 0 ? 0 : fail(too_long);
}

bool has_class(int32_t c, int32_t mask)
{
    // The end marker -1 and NUL belong to no class, which is what stops the word and number loops
    // at the end of the input.
    if (c <= 0) return false;
    if (S.ctx == nullptr) return false;
    return gl_wcclass(S.ctx, static_cast<gl_wchar_t>(c), mask) != 0;
}

int32_t to_lower(int32_t c)
{
    // Characters that are not upper case pass through unchanged, the end marker included.
    if (!has_class(c, GL_CLASS_UPPER)) return c;
    return static_cast<int32_t>(gl_wclower(S.ctx, static_cast<gl_wchar_t>(c)));
}

/* Reads one character from the file: 1 with *c set, 0 at a normal end,
** -1 after an error (written). */
int read_char(int32_t *c)
{
    if (S.single_byte) {
        int b = _gl_ext_fgetc(S.file);
        if (b == EOF) {
            // EOF stands for both the end and a failed read; only the stream's error flag tells
            // them apart.
            if (_gl_ext_ferror(S.file)) return fail("Operating system error");
            return 0;
        }
        *c = b;
        return 1;
    }
    // The error cell is cleared before the read because GL_WEOF alone does not say why reading
    // stopped; an old code left in it would be taken for this read's result.
    int32_t *cell = _gl_ext_errno(S.ctx);
    *cell = 0;
    gl_wchar_t wc = gl_full_fgetwc(S.ctx, S.file);
    if (wc == GL_WEOF) {
        int32_t err = *cell;
        // Either code counts as the normal end of the file, not as an error.
        if (err == GL_EINVAL || err == GL_EEND) {
            *cell = 0;
            return 0;
        }
        if (err == GL_EILSEQ) return fail("Invalid character");
        return fail("Operating system error");
    }
    *c = static_cast<int32_t>(wc);
    return 1;
}

// Used for trace output, where other characters are shown as '?'.
bool printable(int32_t c) { return c >= 0x20 && c < 0x7F; }

/* Reads the number at the token text: DECIMAL_LITERAL, INTEGER_LITERAL,
** INT8_LITERAL, or -1. */
int number_token(bool decimal)
{
    if (decimal) {
        char *end = nullptr;
        errno = 0;
        double d = strtod(S.token, &end);
        // strtod must use up the whole token, which rejects "1e" (it stops after the 1), and the
        // result must be finite, which rejects "1e999".
        if (end != S.token + S.token_len || !std::isfinite(d)) return fail("Bad number format");
        mvu_scan_value.dval = d;
        return DECIMAL_LITERAL;
    }
    qrv_int8_t v;
    if (int8_from_text(S.token, S.token_len, &v) != 0) return fail("Bad number format");
    int32_t small = 0;
    // The size of the value picks the token: 42 fits 32 bits and gives INTEGER_LITERAL with ival,
    // while 2147483648 does not and gives INT8_LITERAL with i8.
    if (int8_to_long(&v, &small) == 0) {
        mvu_scan_value.ival = static_cast<int32_t>(strtol(S.token, nullptr, 10));
        return INTEGER_LITERAL;
    }
    mvu_scan_value.i8 = v;
    return INT8_LITERAL;
}

bool is_digit(int32_t c) { return has_class(c, GL_CLASS_DIGIT); }

/* A number from the current character (a digit, or the digit after a
** leading '.' already in the token text). */
int scan_number(bool leading_dot)
{
    // Each pass takes one digit, then perhaps a point, then perhaps an exponent with its sign.
    // "1.5e+3" goes 1 and '.', then 5 and "e+", then 3, and is read as 1500. A point or an
    // exponent makes the number decimal even when its value is whole.
    bool decimal = leading_dot, seen_dot = leading_dot, seen_exp = false;
    MVU_DBG(DBG_HIGH | DBG_PARSER, "Possible number: [0x%x]", S.cur);
    do {
        if (!is_digit(S.cur)) return fail("Not a number");
        if (token_append_cur(MVU_IDENT_MAX, "Number is too large") != 0) return -1;
        if (getwch() != 0) return -1;
        // No point is taken after an exponent, so "1e5.2" leaves the loop at the '.' and fails
        // below. "1." is complete and gives a decimal 1.
        if (S.cur == '.' && !seen_dot && !seen_exp) {
            if (token_append_cur(MVU_IDENT_MAX, "Number is too large") != 0 || getwch() != 0) return -1;
            seen_dot = decimal = true;
        }
        if ((S.cur == 'e' || S.cur == 'E') && !seen_exp) {
            if (token_append_cur(MVU_IDENT_MAX, "Number is too large") != 0 || getwch() != 0) return -1;
            seen_exp = decimal = true;
            // A sign belongs to the number only directly after the exponent letter; elsewhere it
            // ends the number and becomes a token of its own.
            if (S.cur == '+' || S.cur == '-') {
                if (token_append_cur(MVU_IDENT_MAX, "Number is too large") != 0 || getwch() != 0) return -1;
            }
        }
    } while (is_digit(S.cur));
    /* A second '.' or exponent belongs to no number. */
    if (S.cur == '.' || ((S.cur == 'e' || S.cur == 'E') && seen_exp)) return fail("Bad number format");
    // The character after the number must go back: the next token starts by reading it, and the
    // statement text must end with the number.
    if (ungetwch() != 0) return -1;
    return number_token(decimal);
}

// Makes the modes one-shot. It runs after a word and at a reset, not after numbers or punctuation,
// so a mode set before a comma still applies to the word that follows it.
void clear_modes()
{
    mvu_scan_name_mode = 0;
    mvu_scan_column_mode = 0;
    mvu_scan_dtlit_mode = 0;
    mvu_scan_dotted_mode = 0;
}

/* The text of the token as an allocated copy into the token value. */
int copy_token_text()
{
    // A fresh copy is needed because S.token is overwritten by the next token.
    mvu_scan_value.text = strdup(S.token);
    if (mvu_scan_value.text == nullptr) return fail("Out of memory");
    return 0;
}

// Collects a word in lower case and decides whether it is a keyword. The mode flags are read both
// while collecting and while deciding, so they are cleared only after that.
int scan_identifier()
{
    bool first = true;
    for (;;) {
        int32_t c = S.cur;
        // '$' is accepted only as the first character; later in a word it ends the word.
        bool take = has_class(c, GL_CLASS_ALPHA) || has_class(c, GL_CLASS_DIGIT) || c == '_' ||
                    (c == '$' && first) || (mvu_scan_dtlit_mode && (c == '-' || c == ':' || c == ' ')) ||
                    (mvu_scan_dotted_mode && c == '.');
        if (!take) break;
        int32_t saved = S.cur;
        // token_append_cur reads S.cur, so the lower-case form is put there for the call and the
        // original restored. The statement text already has the character as written: "MyTab"
        // gives the token "mytab" but stays "MyTab" in the text.
        S.cur = to_lower(c);
        int rc = token_append_cur(MVU_IDENT_MAX, "Identifier too long");
        S.cur = saved;
        if (rc != 0) return -1;
        if (getwch() != 0) return -1;
        first = false;
    }
    if (ungetwch() != 0) return -1;

    int token = IDENTIFIER;
    // A word starting with '$' skips the keyword search and the modes; it is an IDENTIFIER in any
    // case.
    if (S.token[0] == '$') {
        MVU_DBG(DBG_HIGH | DBG_PARSER, "Old Identifier [%s]", S.token);
    } else if (mvu_scan_name_mode) {
        MVU_DBG(DBG_HIGH | DBG_PARSER, "Proper Identifier [%s]", S.token);
    } else if (mvu_scan_column_mode) {
        int kw = mvu_keyword_lookup(S.token);
        // Other keywords are ordinary names here: "date" gives IDENTIFIER, "primary" gives
        // KW_PRIMARY.
        if (kw == KW_CHECK || kw == KW_FOREIGN || kw == KW_PRIMARY || kw == KW_UNIQUE) token = kw;
        MVU_DBG(DBG_HIGH | DBG_PARSER, "Column Identifier [%s]", S.token);
    } else {
        // A word not in the table is still returned as IDENTIFIER; only the trace calls it bad.
        int kw = mvu_keyword_lookup(S.token);
        if (kw != 0) {
            token = kw;
            MVU_DBG(DBG_HIGH | DBG_PARSER, "Keyword [%s]\n", S.token);
        } else {
            MVU_DBG(DBG_HIGH | DBG_PARSER, "BAD Identifier [%s]\n", S.token);
        }
    }
    MVU_DBG(DBG_HIGH | DBG_PARSER, "%sIdent [%s]", mvu_scan_name_mode ? "PROPER " : "", S.token);
    clear_modes();
    // Keywords carry no text, so nothing is allocated for them.
    if (token == IDENTIFIER && copy_token_text() != 0) return -1;
    return token;
}

/* Skips a comment closed by '}' or by "*" "/"; the current character is
** the first one inside it. 0, or -1. */
int skip_comment(bool brace)
{
    // On success the current character is the first one after the comment. Comments do not nest,
    // and unlike a "--" comment this one stays in the statement text.
    for (;;) {
        if (S.cur == -1 || S.cur == 0) return fail("Non-terminated comment");
        if (brace && S.cur == '}') return getwch();
        if (!brace && S.cur == '*') {
            if (getwch() != 0) return -1;
            if (S.cur == '/') return getwch();
            continue;
        }
        if (getwch() != 0) return -1;
    }
}

/* Skips a "--" comment (both dashes read, the current character the one
** after them) and removes it from the statement text; a newline stays. */
int skip_line_comment()
{
    // Offset of the first dash: back over both dashes and over the current character if it was
    // stored. For "a --x", used is 5 and x takes one byte, so the cut is at 5 - 2 - 1 = 2.
    int32_t dash = S.used - 2 - (S.cur_in_text ? S.char_bytes : 0);
    if (dash < 0) dash = 0;
    while (S.cur != '\n' && S.cur != -1) {
        if (S.cur == 0) return fail("An illegal character has been found");
        if (getwch() != 0) return -1;
    }
    // Must be noted before the cut, which removes the newline with the comment and clears
    // cur_in_text.
    bool newline = S.cur == '\n' && S.cur_in_text;
    mvu_stmt_cut(dash);
    S.cur_in_text = 0;
    // An emptied text gets no newline, matching the rule in getwch that a statement does not begin
    // with one. Setting the flag again lets ungetwch take the newline off.
    if (newline && S.used > 0) {
        if (stmt_append("\n", 1) != 0) return -1;
        S.cur_in_text = 1;
    }
    return 0;
}

/* An operator of one or two characters, its first character read: when
** the current character is second (or second2) it is taken into the token
** and the operator's code is code2 (code3); otherwise it is given back and
** the code is code1, or a syntax error when code1 is negative. */
int comparison(int32_t second, int32_t code2, int32_t second2, int32_t code3, int32_t code1)
{
    // A second2 of 0 means there is no other choice, and it must not match a NUL in the input. For
    // '<', a following '=' gives 28, a following '>' gives 27, and anything else gives 29.
    if (S.cur == second || (second2 != 0 && S.cur == second2)) {
        char b = static_cast<char>(S.cur);
        token_append(&b, 1);
        mvu_scan_value.ival = S.cur == second ? code2 : code3;
        return COMPARISON;
    }
    // Used for '!', which means nothing without the '='.
    if (code1 < 0) return fail("Syntax error");
    mvu_scan_value.ival = code1;
    return ungetwch() == 0 ? COMPARISON : -1;
}

int scan_token_body()
{
    S.token_len = 0;
    S.token[0] = '\0';
    mvu_scan_value.ival = 0;
    // Each token begins with a new read, so every branch that looked one character ahead has to
    // give it back before returning.
    if (getwch() != 0) return -1;
    for (;;) {
        int32_t c = S.cur;
        MVU_DBG(DBG_HIGH | DBG_PARSER, "Current character: [0x%x]", c);
        // Blanks separate tokens but remain in the statement text.
        if (has_class(c, GL_CLASS_SPACE)) {
            if (getwch() != 0) return -1;
            continue;
        }
        if (has_class(c, GL_CLASS_ALPHA) || c == '_' || c == '$') return scan_identifier();
        if (is_digit(c)) return scan_number(false);

        MVU_DBG(DBG_HIGH | DBG_PARSER, "Not a keyword, identifier or number [0x%x]", c);
        if (c == -1) return MVU_TOKEN_END;
        if (c == 0) return fail("An illegal character has been found");
        // Other characters outside ASCII are not put into the token text; they reach the default
        // case and are refused.
        if (c > 0 && c < 0x80) {
            char b = static_cast<char>(c);
            token_append(&b, 1);
        }
        // One character of lookahead for the two-character forms. From here c is the character
        // being decided and S.cur the one after it.
        if (getwch() != 0) return -1;
        switch (c) {
        case '(':
            if (mvu_scan_dtlit_mode) {
                // The lookahead is given back first because getQuotedString does its own reading.
                // In this mode "(1 day)" becomes a STRING_LITERAL with the text "1 day".
                if (ungetwch() != 0 || getQuotedString(')') != 0) return -1;
                // This path does not go through scan_identifier, so the mode has to be ended here.
                mvu_scan_dtlit_mode = 0;
                return copy_token_text() == 0 ? STRING_LITERAL : -1;
            }
            return ungetwch() == 0 ? c : -1;
        case ')': case '*': case '+': case ',': case ':': case ';': case '?': case '@': case '[': case ']':
            // A single-character token is its own character code, below the named tokens.
            return ungetwch() == 0 ? c : -1;
        case '"':
        case '\'':
            if (ungetwch() != 0 || getQuotedString(c) != 0) return -1;
            MVU_DBG(DBG_HIGH | DBG_PARSER, "String Litteral [%s]", S.token);
            return copy_token_text() == 0 ? STRING_LITERAL : -1;
        case '=': return comparison('=', 26, 0, 0, 26);
        case '<': return comparison('=', 28, '>', 27, 29);
        case '>': return comparison('=', 30, 0, 0, 31);
        case '!': return comparison('=', 27, 0, 0, -1);
        case '-':
            if (S.cur == '-') {
                if (getwch() != 0 || skip_line_comment() != 0) return -1;
                // The dash had been put into the token text and must go before the real token is
                // collected. The loop then carries on with the current character, already the one
                // after the comment.
                S.token_len = 0;
                S.token[0] = '\0';
                continue;
            }
            return ungetwch() == 0 ? c : -1;
        case '/':
            if (S.cur == '*') {
                if (getwch() != 0 || skip_comment(false) != 0) return -1;
                S.token_len = 0;
                S.token[0] = '\0';
                continue;
            }
            return ungetwch() == 0 ? c : -1;
        case '{':
            // The lookahead is already the first character inside the braces, so no extra read is
            // needed.
            if (skip_comment(true) != 0) return -1;
            S.token_len = 0;
            S.token[0] = '\0';
            continue;
        case '.':
            // ".5" is a number whose point is already in the token text; a '.' before anything
            // else is a token by itself.
            if (is_digit(S.cur)) return scan_number(true);
            return ungetwch() == 0 ? c : -1;
        default:
            return fail("An illegal character has been found");
        }
    }
}

} // namespace

int getwch(void)
{
    // The end is sticky: further calls succeed and leave -1 in place, so callers must test S.cur
    // and not only the return value.
    if (S.cur == -1) return 0;
    if (S.file == nullptr && !S.have_pushed) {
        S.cur = -1;
        return 0;
    }
    int32_t c = 0;
    // A pushed-back character goes through the same counting and storing as a new one, since
    // ungetwch undid both.
    if (S.have_pushed) {
        c = S.pushed;
        S.have_pushed = 0;
    } else {
        /* A read error is reported at the column of the character it hit;
        ** the end of input takes no column. */
        S.column++;
        int r = read_char(&c);
        S.column--;
        if (r < 0) return -1;
        if (r == 0) {
            S.cur = -1;
            S.char_bytes = 0;
            S.cur_in_text = 0;
            return 0;
        }
    }
    S.column++;
    S.cur = c;
    S.cur_in_text = 0;
    // For "ab" and a newline, the newline is column 3: prev_column becomes 3 and the new line
    // starts at 0. Pushing it back gives 3 - 1 = 2, the column of b.
    if (c == '\n') {
        S.line++;
        S.prev_column = S.column;
        S.column = 0;
    }
    char mb[k_mb_max];
    int32_t n = mb_form(c, mb);
    if (n <= 0) {
        int32_t *cell = S.ctx != nullptr ? _gl_ext_errno(S.ctx) : nullptr;
        MSGW(MSG_ERROR, "Unable to convert current character[%d] (%d,%d)", c, cell != nullptr ? *cell : 0, n);
        mvu_scan_failed = 1;
        return -1;
    }
    S.char_bytes = n;
    S.byte_count += n;
    S.char_count++;
    MVU_DBG(DBG_HIGH | DBG_PARSER, "getwch: [0x%x] [%c]  %d,%d", c, printable(c) ? c : '?', S.line, S.byte_count);
    /* A NUL is never stored (it would end the text); the scanner refuses it. */
    if (c != 0 && !(c == '\n' && S.used == 0)) {
        if (stmt_append(mb, n) != 0) return -1;
        S.cur_in_text = 1;
    }
    return 0;
}

int ungetwch(void)
{
    // The end need not be pushed back, because getwch keeps reporting it.
    if (S.cur == -1) return 0;
    MVU_DBG(DBG_HIGH | DBG_PARSER, "ungetwch: [0x%x] [%c]", S.cur, printable(S.cur) ? S.cur : '?');
    // There is room for one waiting character; a getwch must come between two push-backs.
    if (S.have_pushed) return fail("Pushing back to many characters");
    if (S.cur == '\n') {
        /* Back to the end of the previous line, before the newline's own
        ** column. */
        S.line--;
        S.column = S.prev_column - 1;
    } else {
        S.column--;
    }
    S.byte_count -= S.char_bytes;
    S.char_count--;
    // Only a character that was really stored is taken off; a dropped leading newline must not
    // cost the text its last byte.
    if (S.cur_in_text && S.used >= S.char_bytes) {
        S.used -= S.char_bytes;
        S.text[S.used] = '\0';
    }
    S.cur_in_text = 0;
    S.pushed = S.cur;
    S.have_pushed = 1;
    return 0;
}

// Reads up to the closing character, starting with the one after the opener, and leaves the
// contents in the token text without delimiters. The statement text keeps the literal as written.
int getQuotedString(int32_t close)
{
    MVU_DBG(DBG_HIGH | DBG_PARSER, "getQuotedString(%c)", close);
    S.token_len = 0;
    S.token[0] = '\0';
    for (;;) {
        // Checked before each read, so a text already longer than MVU_STRING_MAX is refused even
        // if the closing character comes next.
        if (S.token_len > MVU_STRING_MAX) return fail("String too long");
        if (getwch() != 0) return -1;
        int32_t c = S.cur;
        MVU_DBG(DBG_HIGH | DBG_PARSER, "getQuotedString NEXT(%c)", printable(c) ? c : '?');
        if (c == -1 || c == 0 || c == '\n') return fail("Unterminated string");
        if (c == '\\') {
            if (getwch() != 0) return -1;
            // Neither the backslash nor the newline enters the token, though both stay in the
            // statement text.
            if (S.cur == '\n') continue; /* a line continuation */
            if (S.cur == -1 || S.cur == 0) return fail("Unterminated string");
            /* The backslash stays with the whole escaped character. */
            char mb[k_mb_max];
            int32_t n = mb_form(S.cur, mb);
            if (n <= 0) {
                MSGW(MSG_ERROR, "Unable to convert current character (%d)", S.cur);
                mvu_scan_failed = 1;
                return -1;
            }
            // The 1 is for the backslash, so that the pair is taken whole or not at all.
            if (S.token_len + 1 + n > MVU_STRING_ESC_MAX) return fail("String too long");
            token_append("\\", 1);
            token_append(mb, n);
            continue;
        }
        if (c == close) {
            if (getwch() != 0) return -1;
            // A doubled closing character stands for one of itself: 'it''s' gives it's. Otherwise
            // the literal has ended and the character after it is given back.
            if (S.cur == close) {
                if (token_append_cur(MVU_STRING_ESC_MAX, "String too long") != 0) return -1;
                continue;
            }
            return ungetwch();
        }
        if (token_append_cur(MVU_STRING_ESC_MAX, "String too long") != 0) return -1;
    }
}

int mvu_keyword_lookup(const char *text)
{
    if (text == nullptr) return 0;
    // Halving search without regard to case. The answer 0 means no keyword, for null as well.
    int lo = 0, hi = MVU_KEYWORD_COUNT - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        MVU_DBG(DBG_HIGH | DBG_PARSER, "Comparing [%s] [%s]", text, k_keywords[mid].text);
        int cmp = strcasecmp(text, k_keywords[mid].text);
        if (cmp == 0) return k_keywords[mid].token;
        if (cmp < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return 0;
}

const char *mvu_token_name(int token)
{
    if (token == 0) return "END";
    if (token == -1) return "ERROR";
    // Relies on the named tokens being consecutive from KW_OR to KW_YEAR; other codes, such as the
    // single characters, are "CHAR".
    if (token >= KW_OR && token <= KW_YEAR) return k_token_names[token - KW_OR];
    return "CHAR";
}

void mvu_scan_error(const char *message)
{
    // The position is where reading stands, which can be past the token when a lookahead was read.
    msg_write(MSG_ERROR, "%s at line %d column %d, near token \"%s\"", message != nullptr ? message : "", S.line,
              S.column, S.token);
    if (mvu_scan_hint) {
        msg_write(MSG_ERROR, "Parsing error.\nPlease check that you have not used an unsupported data type.\n"
                             "Complex types and user defined types are not currently supported \n"
                             "for table-level restore.");
        mvu_scan_hint = 0;
    }
}

void mvu_scan_reset(void)
{
    // The file and text must be released before S is overwritten, which would lose both pointers.
    // mvu_scan_value and the context override are left alone, so a token text already handed out
    // stays valid.
    if (S.file != nullptr) _gl_ext_fclose(S.file);
    free(S.text);
    S = scan_state{nullptr, nullptr, 1, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, 1, 0, 0, {0}, 0};
    clear_modes();
    mvu_scan_hint = 0;
    mvu_scan_failed = 0;
}

// Takes the place of the default locale context when not null, and outlasts a reset.
static GlLocale *g_context_override;

// Takes effect at the next mvu_scan_open; null goes back to mvu_locale_context.
void mvu_scan_set_context(GlLocale *ctx) { g_context_override = ctx; }

int mvu_scan_open(const char *path)
{
    // Runs first, so even a failed open has closed the previous file and dropped its text, and the
    // failure flag set below is not wiped.
    mvu_scan_reset();
    GlLocale *ctx = g_context_override != nullptr ? g_context_override : mvu_locale_context();
    if (ctx == nullptr) {
        MSGW(MSG_ERROR, "Unable to set up the locale to read \"%s\"", path != nullptr ? path : "");
        mvu_scan_failed = 1;
        return -1;
    }
    /* Through the engine's opener: a path may come with either separator
    ** (the stager's command line turns '/' into '\\'). */
    FILE *f = path != nullptr ? arc_fopen(path, "r") : nullptr;
    if (f == nullptr) {
        MSGW(MSG_ERROR, "Unable to open \"%s\" (%d)", path != nullptr ? path : "", errno);
        mvu_scan_failed = 1;
        return -1;
    }
    S.file = f;
    S.ctx = ctx;
    S.single_byte = mvu_locale_single_byte(ctx);
    return 0;
}

int mvu_scan_token(void)
{
    // Keeps the scan from resuming in the middle of the input after an error.
    if (mvu_scan_failed) return -1;
    int token = scan_token_body();
    if (token < 0) mvu_scan_failed = 1;
    MVU_DBG(DBG_HIGH | DBG_PARSER, "Token [0x%x]", static_cast<unsigned>(token));
    return token;
}

// The text gathers over many tokens until mvu_stmt_clear. The pointer is into the scanner's buffer
// and may become invalid at the next read, which can move it.
const char *mvu_token_text(void) { return S.text != nullptr ? S.text : "<Not Set>"; }

// Gives -1 for an empty text.
int32_t mvu_stmt_last_pos(void) { return S.used - 1; }

char *mvu_stmt_copy_from(int32_t pos)
{
    // A pos equal to the length is allowed and gives an empty string. The copy is the caller's to
    // free.
    if (S.text == nullptr || pos < 0 || pos > S.used) return nullptr;
    return strndup(S.text + pos, static_cast<size_t>(S.used - pos));
}

void mvu_stmt_clear(void)
{
    // The buffer is kept for the next statement. A character waiting after a push-back is not
    // lost: it is added to the emptied text when it is read again.
    S.used = 0;
    if (S.text != nullptr) S.text[0] = '\0';
    S.cur_in_text = 0;
}

void mvu_stmt_cut(int32_t pos)
{
    // A position at or past the end leaves the text as it is, so this can shorten but not extend
    // it.
    if (S.text == nullptr || pos < 0 || pos >= S.used) return;
    S.used = pos;
    S.text[pos] = '\0';
    S.cur_in_text = 0;
}

int32_t mvu_scan_line(void) { return S.line; }
int32_t mvu_scan_column(void) { return S.column; }
// Points at the scanner's own buffer, which the next token overwrites.
const char *mvu_scan_token_text(void) { return S.token; }
int32_t mvu_scan_token_length(void) { return S.token_len; }
