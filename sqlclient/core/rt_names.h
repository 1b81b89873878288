/*
** Names and the application's own character translation: the SQL keyword
** table and its lookup, checking and quoting identifiers (delimited
** identifiers when DELIMIDENT is set), splitting qualified object names of
** the form database@server:owner.table.name, shortening names for servers
** with short name limits, case changes in the client locale, and the
** DBAPICODE tables that translate every byte sent to and received from the
** database.
*/
#ifndef SQLCLIENT_CORE_RT_NAMES_H
#define SQLCLIENT_CORE_RT_NAMES_H

#include <cstdint>

#include "locale/core/gl_locale_fwd.h"
#include "sqlclient/core/rt_thread.h"

/* ---- the keyword table ---- */

#define RT_SQL_KEYWORD_COUNT 595

/* A keyword in lower case and its two classification flags. */
typedef struct rt_sql_keyword_t {
    const char *text;
    int16_t flag1;
    int16_t flag2;
} rt_sql_keyword_t;

/* In ascending byte order; only lower-case letters, digits and '_'. */
extern const rt_sql_keyword_t rt_sql_keywords[RT_SQL_KEYWORD_COUNT];

/* Looks text up in any letter case. Found: the row index, the first flag in
** *flag1 and, when flag2 is given, the second flag with 1 and 2 reported as
** 0. Not found (or a null text): -1 and *flag1 = 0. flag1 may be null. */
int32_t rt_sql_keyword_lookup(const char *text, int32_t *flag1, int32_t *flag2);

/* ---- identifiers ---- */

#define RT_IDENT_MAX 128       /* bytes of an identifier */
#define RT_IDENT_QUOTE_SIZE 256 /* the output of rt_ident_quote */

/* 0 when name is a valid identifier (delimited: letters, digits,
** punctuation and spaces; otherwise a letter or '_' first, then letters,
** digits, '_' and '$'), with the name copied into out (at least
** RT_IDENT_MAX + 1 bytes) without its trailing blanks; -1 for a null,
** empty or over-long name or a bad character (out may then hold the copy).
** Classes are those of the calling thread's client locale. */
int32_t rt_ident_check(const char *name, int32_t delimited, char *out);

/* Writes into out (RT_IDENT_QUOTE_SIZE bytes) the name as it must be sent:
** in double quotes, with inner double quotes doubled, when DELIMIDENT is set
** and the name holds a character other than lower-case letters and '_'
** (and digits and '$' after the first) or is a keyword; otherwise the name
** as passed in. Never writes past RT_IDENT_QUOTE_SIZE bytes: 0, or -1 for a
** null argument or a name whose form does not fit (out then holds as much
** of the plain name as fits, in whole characters). */
int32_t rt_ident_quote(const char *name, char *out);

/* ---- qualified object names ---- */

/* Buffer indexes of rt_objname_parse. */
enum { RT_ON_DATABASE, RT_ON_SERVER, RT_ON_OWNER, RT_ON_QUALIFIER, RT_ON_NAME, RT_ON_PARTS };

/* Characters of a part, of the owner, and the bytes every given buffer must
** hold (the longest part in a code set of up to four bytes a character). */
#define RT_OBJNAME_PART_CHARS 128
#define RT_OBJNAME_OWNER_CHARS 32
#define RT_OBJNAME_BUF_SIZE (4 * RT_OBJNAME_PART_CHARS + 1)

/* Result codes besides 0. */
#define RT_ON_ETOOLONG 200    /* a part longer than its limit */
#define RT_ON_EQUOTE 201      /* a misplaced quote or separator */
#define RT_ON_EINVALID 841    /* an invalid character or a missing part */
#define RT_ON_ECONVERT (-9601) /* the name cannot be converted to wide characters */

/* Splits name in the locale context ctx into database, server, owner,
** qualifier and name (buffers indexed by RT_ON_*, each null or of
** RT_OBJNAME_BUF_SIZE bytes; a part without a buffer is skipped and its
** text goes to the next part with one). starts and lengths (either null)
** receive each part's position and length in characters, -1 and 0 for an
** absent one. Plain parts are lower-cased, the owner upper-cased instead
** when upper_owner is set; delimited ("...") and quoted ('...', owner only)
** parts are stored without their quotes, *quoted_owner (may be null) set
** for a quoted owner. 0, 200, 201, 841 or -9601. */
int32_t rt_objname_parse(GlLocale *ctx, const char *name, int32_t upper_owner, char *bufs[RT_ON_PARTS],
                         int32_t starts[RT_ON_PARTS], int32_t lengths[RT_ON_PARTS], int32_t *quoted_owner);

/* rt_objname_parse in the calling thread's client locale; -1 without client
** state or a ready locale. */
int32_t rt_objname_split(const char *name, char *database, char *server, char *owner, char *qualifier,
                         char *objname, int32_t upper_owner);

/* Cuts the name held in a buffer of size bytes to 8 characters (18 with
** long_form), the last kept character replaced by '+' when it was longer,
** and ends it with a NUL; trailing blanks do not count. Nothing is read or
** written at or past name + size. Returns the index of the NUL, or -1 for
** a null name or a size below 1. */
int32_t rt_name_shorten(char *name, int32_t size, int32_t long_form);

/* Rewrites the NUL-terminated name as database@server:owner.table with the
** owner cut to 8 characters; the name is kept when it cannot be split or
** the new form would be longer. The split's result (0 or its error). */
int32_t rt_objname_shorten_owner(char *name);

/* ---- case ---- */

/* Lower-/upper-case text in place in the client locale. 0; -1 and
** rt_util_error -7 for a null text; rt_downshift also -1 without client
** state. The _state form works for block and sets rt_util_error to 0. */
int32_t rt_downshift(char *text);
int32_t rt_downshift_state(char *text, rt_thread_block_t *block);
int32_t rt_upshift(char *text);

/* ASCII A-Z to a-z and back; every other code unchanged. */
int32_t rt_c_tolower(int32_t c);
int32_t rt_c_toupper(int32_t c);

/* ---- DBAPICODE ---- */

#define RT_DBAPICODE_MAGIC "crtc00"
#define RT_DBAPICODE_FILE_SIZE 518 /* magic, incoming table, outgoing table */
#define RT_E_DBAPICODE_UNSET (-461)
#define RT_E_DBAPICODE_OPEN (-33501)
#define RT_E_DBAPICODE_MAGIC (-33502)

/* Loads the file DBAPICODE names from the message directories: 0, or -1
** with -461 (unset or not found), -33501 (cannot be opened) or -33502 (not
** such a file, or shorter than 518 bytes) recorded as the thread's SQLCODE
** with SQLSTATE "QV001"; nothing changes on failure. -1 without client
** state. */
int32_t dbapicode_load(void);

/* Translates len bytes of src into dst (len + 1 bytes; may be src) through
** the outgoing (to_db) or incoming (from_db) table, loading the file on
** first use, and ends dst with a NUL. 0, or -1 when the file cannot be
** loaded or an argument is bad. */
int32_t dbapicode_to_db(const char *src, char *dst, int32_t len);
int32_t dbapicode_from_db(const char *src, char *dst, int32_t len);

/* dst[i] = table[src[i]] for i below len, then dst[len] = 0. */
void rt_translate_bytes(const char *src, int32_t len, char *dst, const uint8_t table[256]);

/* Forgets the loaded tables (a program or test that changes DBAPICODE). */
void dbapicode_unload(void);

#endif
