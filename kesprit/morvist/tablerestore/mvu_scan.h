/*
** The command-file scanner of the table-level restore: reads the open
** command file one character at a time in the engine's locale, turns the
** characters into tokens for the parser, keeps the line and column for
** error messages, and keeps the text of the statement being read (the
** grammar stores it for CREATE TABLE). The grammar switches the four
** scanner modes and reads the statement text through the accessors below.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_SCAN_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_SCAN_H

#include <cstdint>

#include "locale/core/gl_locale_fwd.h"
#include "sqlclient/types/rt_int8.h"

/* Token numbers: end of input 0, single characters their own codes, then
** these. */
enum mvu_token {
    MVU_TOKEN_END = 0,
    KW_OR = 257,
    KW_AND = 258,
    KW_NOT = 259,
    COMPARISON = 260,
    UMINUS = 261,
    KW_ALL = 262,
    KW_ALTER = 263,
    KW_ANSI = 264,
    KW_AS = 265,
    KW_ASC = 266,
    KW_BETWEEN = 267,
    KW_BIGINT = 268,
    BIGINT_LITERAL = 269,
    KW_BIGSERIAL = 270,
    KW_BLOB = 271,
    KW_BOOLEAN = 272,
    KW_BY = 273,
    KW_BYTE = 274,
    KW_CASCADE = 275,
    KW_CHARACTER = 276,
    KW_CHECK = 277,
    KW_CLOB = 278,
    KW_CLOSE = 279,
    KW_CLUSTER = 280,
    KW_COMMIT = 281,
    KW_COMPRESSED = 282,
    KW_CONCURRENT = 283,
    KW_CONNECT = 284,
    KW_CONNECTION = 285,
    KW_CONSTRAINT = 286,
    KW_CONTINUE = 287,
    KW_CREATE = 288,
    KW_CRCOLS = 289,
    KW_CURRENT = 290,
    KW_DATABASE = 291,
    KW_DATAFILES = 292,
    KW_DATE = 293,
    KW_DATETIME = 294,
    KW_DAY = 295,
    KW_DBA = 296,
    KW_DBSERVERNAME = 297,
    KW_DEBUG = 298,
    KW_DECIMAL = 299,
    DECIMAL_LITERAL = 300,
    KW_DEFAULT = 301,
    KW_DELETE = 302,
    KW_DESC = 303,
    KW_DISABLED = 304,
    KW_DISK = 305,
    KW_DISTINCT = 306,
    KW_DOUBLE = 307,
    KW_ENABLED = 308,
    KW_ERROR = 309,
    KW_EXCLUSIVE = 310,
    KW_EXECUTE = 311,
    KW_EXPRESSION = 312,
    KW_EXTENT = 313,
    KW_EXTERNAL = 314,
    KW_FILLFACTOR = 315,
    KW_FILTERING = 316,
    KW_FLOAT = 317,
    KW_FOR = 318,
    KW_FORMAT = 319,
    KW_FOREIGN = 320,
    KW_FRACTION = 321,
    KW_FRAGMENT = 322,
    KW_FROM = 323,
    KW_GRANT = 324,
    KW_HASH = 325,
    KW_HEADINGS = 326,
    KW_HIGH = 327,
    KW_HOUR = 328,
    KW_HYBRID = 329,
    IDENTIFIER = 330,
    KW_IN = 331,
    KW_INDEX = 332,
    KW_INDEXES = 333,
    KW_INSERT = 334,
    KW_INT = 335,
    KW_INT8 = 336,
    INTEGER_LITERAL = 337,
    INT8_LITERAL = 338,
    KW_INTERVAL = 339,
    KW_INTO = 340,
    KW_IS = 341,
    KW_KEY = 342,
    KW_LIKE = 343,
    KW_LIST = 344,
    KW_LOCK = 345,
    KW_LOG = 346,
    KW_LOW = 347,
    KW_LSN = 348,
    KW_LVARCHAR = 349,
    KW_MATCHES = 350,
    KW_MAX = 351,
    KW_MEDIUM = 352,
    KW_MIN = 353,
    KW_MINUTE = 354,
    KW_MODE = 355,
    KW_MONEY = 356,
    KW_MONTH = 357,
    KW_NCHAR = 358,
    KW_NEXT = 359,
    KW_NO = 360,
    KW_NULL = 361,
    KW_NUMERIC = 362,
    KW_NVARCHAR = 363,
    KW_OFF = 364,
    KW_ON = 365,
    KW_OPEN = 366,
    KW_OPERATIONAL = 367,
    KW_OPTIMIZATION = 368,
    KW_OPTION = 369,
    KW_OUTPUT = 370,
    KW_PAGE = 371,
    KW_PARTITION = 372,
    KW_PDQPRIORITY = 373,
    KW_PIPE = 374,
    KW_POOL = 375,
    KW_PRECISION = 376,
    KW_PRIMARY = 377,
    KW_PRIVILEGES = 378,
    KW_PUBLIC = 379,
    KW_PUT = 380,
    KW_RANGE = 381,
    KW_RAW = 382,
    KW_REAL = 383,
    KW_REFERENCES = 384,
    KW_REMAINDER = 385,
    KW_RESOURCE = 386,
    KW_RESTORE = 387,
    KW_REVOKE = 388,
    KW_ROBIN = 389,
    KW_ROUND = 390,
    KW_ROW = 391,
    KW_ROWS = 392,
    KW_ROWIDS = 393,
    KW_SECOND = 394,
    KW_SELECT = 395,
    KW_SERIAL = 396,
    KW_SERIAL8 = 397,
    KW_SET = 398,
    KW_SITENAME = 399,
    KW_SIZE = 400,
    KW_SMALLFLOAT = 401,
    KW_SMALLINT = 402,
    KW_STANDARD = 403,
    KW_START = 404,
    KW_STATIC = 405,
    KW_STATISTICS = 406,
    KW_STOP = 407,
    KW_STORE = 408,
    STRING_LITERAL = 409,
    KW_SYNONYM = 410,
    KW_SYSDATE = 411,
    KW_TABLE = 412,
    KW_TEXT = 413,
    KW_TIMESTAMP = 414,
    KW_TO = 415,
    KW_TODAY = 416,
    KW_TRANSACTION = 417,
    KW_TRIGGERS = 418,
    KW_TRUNCATE = 419,
    KW_UNIQUE = 420,
    KW_UPDATE = 421,
    KW_USER = 422,
    KW_USING = 423,
    KW_VALUES = 424,
    KW_VARCHAR = 425,
    KW_VARYING = 426,
    KW_VIEW = 427,
    KW_VIOLATIONS = 428,
    KW_WHERE = 429,
    KW_WITH = 430,
    KW_WITHOUT = 431,
    KW_WORKSPACE = 432,
    KW_YEAR = 433,
};

/* Bounds of the token text. */
#define MVU_TOKEN_TEXT_MAX 4096 /* the token buffer, without its NUL */
#define MVU_IDENT_MAX 128       /* identifiers and numbers */
#define MVU_STRING_MAX 1020     /* quoted literals */
#define MVU_STRING_ESC_MAX 1024 /* a literal with its last escaped character */
#define MVU_KEYWORD_COUNT 172

/* The value handed to the parser with each token. IDENTIFIER and
** STRING_LITERAL carry an allocated copy of the text (the receiver owns
** it), INTEGER_LITERAL and COMPARISON an integer, INT8_LITERAL an INT8,
** DECIMAL_LITERAL a double. */
typedef union mvu_token_value_t {
    char *text;
    int32_t ival;
    qrv_int8_t i8;
    double dval;
} mvu_token_value_t;
static_assert(sizeof(mvu_token_value_t) == 16, "the token value is 16 bytes");

extern mvu_token_value_t mvu_scan_value;
/* The scanner modes, set by the grammar; all four are cleared after every
** identifier or keyword, the datetime-literal mode also after a
** parenthesised literal. */
extern int32_t mvu_scan_name_mode;     /* a word is an IDENTIFIER, never a keyword */
extern int32_t mvu_scan_column_mode;   /* only CHECK, FOREIGN, PRIMARY, UNIQUE stay keywords */
extern int32_t mvu_scan_dtlit_mode;    /* '(' starts a literal to ')'; '-', ':', blank in words */
extern int32_t mvu_scan_dotted_mode;   /* '.' in words (storage-space names) */
/* Set by the grammar inside a CREATE TABLE column list: the next parse
** error adds the unsupported-type hint once. */
extern int32_t mvu_scan_hint;
/* Set with every error the scanner writes; a parse that sees it has failed
** whatever the token stream looked like. Cleared by mvu_scan_reset. */
extern int32_t mvu_scan_failed;

/* Opens the command file for reading (resetting the scanner first): 0, or
** -1 with an error written. */
int mvu_scan_open(const char *path);
/* The locale context later opens read with; null (the default): the
** engine's. For tools and harnesses that read in several locales. */
void mvu_scan_set_context(GlLocale *ctx);
/* Closes the file, zeroes the character state, empties the token and the
** statement text, line 1, column 0, no mode, no failure. */
void mvu_scan_reset(void);
/* The next token; 0 at end of input; -1 after an error (mvu_scan_failed
** set), and -1 again on every later call. */
int mvu_scan_token(void);
/* Makes the next character current: 0, or -1 after an error. At end of
** input 0 with the current character -1. */
int getwch(void);
/* Gives the current character back: 0; -1 when one is already waiting
** ("Pushing back to many characters", the parse fails). */
int ungetwch(void);
/* Reads a quoted literal closed by close into the token text: 0 or -1. */
int getQuotedString(int32_t close);
/* The token of a keyword (any case), or 0. */
int mvu_keyword_lookup(const char *text);
/* Writes "%s at line %d column %d, near token \"%s\"" and, when the hint
** flag is set, the unsupported-type hint (clearing the flag). */
void mvu_scan_error(const char *message);
/* The token's name for traces ("KW_SELECT", "IDENTIFIER"); a single
** character token gives "CHAR". */
const char *mvu_token_name(int token);

/* The statement text, or "<Not Set>" when there is none. */
const char *mvu_token_text(void);
/* Position of the statement text's last character (-1 when empty). */
int32_t mvu_stmt_last_pos(void);
/* An allocated copy of the statement text from pos to its end, or null
** when there is no statement text or pos is outside it. */
char *mvu_stmt_copy_from(int32_t pos);
/* Empties the statement text. */
void mvu_stmt_clear(void);
/* Cuts the statement text back to its first pos bytes (pos inside it). */
void mvu_stmt_cut(int32_t pos);

/* Where the scanner stands, for the grammar's messages and the tests. */
int32_t mvu_scan_line(void);
int32_t mvu_scan_column(void);
/* The token text collected for the current token. */
const char *mvu_scan_token_text(void);
int32_t mvu_scan_token_length(void);

#endif
