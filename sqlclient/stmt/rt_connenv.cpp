/*
** The connection environment lists and the environment message. The lists
** are small (at most 71 entries) and built once per connect, so every
** lookup is a plain walk in order: the first entry of a name wins, as the
** connection layer expects when it reads values back.
*/
#include "sqlclient/stmt/rt_connenv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"

const char *const rt_connenv_connect_names[RT_CONNENV_CONNECT_NAMES] = {
    "DBDATE",        "DBMONEY",         "DBALSBC",          "DBCONNECT",
    "DBCSCONV",      "CLIENT_LOCALE",   "VIZURURISTACKSIZE", "DBSPACETEMP",
    "GL_DATE",       "COLLCHAR",        "SLABEL",           "NODEFDAC",
    "DELIMIDENT",    "RASHELP",         "STMT_CACHE",       "STMT_CACHE_DEBUG",
    "QRV_LONGID",    "QRV_PAD_VARCHAR", "CLNT_PAM_CAPABLE", "VIZURURISERVER",
    "VIZURURICONTIME", "QRV_NODBPROC",  "KRO_VPQ_PARAMS",   "QRV_NOT_STRICT_THOUS_SEP",
};

const char *const rt_connenv_locale_names[RT_CONNENV_LOCALE_NAMES] = {
    "DB_LOCALE", "DBNLS", "LC_CTYPE", "LC_COLLATE", "LC_NUMERIC", "LC_MONETARY", "LC_TIME",
};

const char *const rt_connenv_server_names[RT_CONNENV_SERVER_NAMES] = {
    "DBTIME", "DBLANG", "DBMAXPROC", "DBTEMP", "DEBUG", "DUMPCORE", "DUMPDIR", "DUMPMEM",
    "DUMPSHMEM", "GCORE", "QRV_NOZEROMDY", "NOSHMSG", "PSORT_DBTEMP", "PSORT_NPROCS", "TZ",
    "W1", "W2", "NOSORTINDEX", "SORTINDEX", "DBUPSPACE", "SUBQCACHESZ", "NO_KEYFIRST",
    "NO_KEYSTART", "NO_PREDPROMOTE", "NO_SUBQF", "QRV_FLAT_UCSQ", "ANSIOWNER", "UVIEW_CRTTMP",
    "PDQPRIORITY", "QRV_DIRECTIVES", "QRV_DW_OPT", "QRV_NO_OROPT", "QRV_UPDDESC", "OPTCOMPIND",
    "OPTOFC", "VIZURURICONRETRY", "VIZURURICONTIME", "VIZURURIOPCACHE", "GL_DATETIME",
    "GL_MATCHES", "SQLSTATS", "DBCENTURY", "PLCONFIG", "DBANSIWARN", "CR_LOCKBLOB", "LOCKSSFU",
    "LIGHT_SCANS", "SQL_FROM_DBIMPORT", "PLOAD_LO_PATH", "DBTODAY", "NODEFDAC", "OPT_GOAL",
    "DEFAULT_ATTACH", "USE_DTENV", "TRACECUDRARG", "FORCE_DB_DROP", "DC_SESSION_MAX",
    "QRV_DEF_TABLE_LOCKMODE", "QRV_IMPLICIT_TRANSACTION", "QRV_NOT_STRICT_THOUS_SEP",
    "DBSPACETEMP", "FET_BUF_SIZE", "BIG_FET_BUF_SIZE", "QRV_MULTIPREPSTMT", "GL_USEGLU", "QB7CLI",
    "QRV_EXTDIRECTIVES", "QRV_XASTDCOMPLIANCE_XAEND", "QRV_DIRTY_WAIT", "QRV_NODBPROC",
};

static const char DBPATH_NAME[] = "DBPATH";

/* A value as the list stores it: converted to the database code set when
** the thread's locale has a converter, else a plain copy. 0 with *out set
** (null for a null value), or -1. */
static int32_t value_copy(const char *value, char **out)
{
    *out = nullptr;
    if (value == nullptr) return 0;
    rt_locale_state_t *loc = rt_thread_locale_state();
    struct CvoConverter *cv = loc != nullptr ? loc->client_to_db : nullptr;
    if (cv != nullptr) {
        if (rt_cs_convert_alloc(cv, value, nullptr, out) < 0 || *out == nullptr) {
            free(*out);
            *out = nullptr;
            return -1;
        }
        return 0;
    }
    *out = strdup(value);
    return *out != nullptr ? 0 : -1;
}

/* An empty list with room for capacity entries, or null. */
static rt_connenv_t *list_alloc(int32_t capacity)
{
    auto *list = (rt_connenv_t *)calloc(1, sizeof(rt_connenv_t));
    if (list == nullptr) return nullptr;
    list->names = (char **)calloc((size_t)capacity, sizeof(char *));
    list->values = (char **)calloc((size_t)capacity, sizeof(char *));
    if (list->names == nullptr || list->values == nullptr) {
        rt_connenv_free(list);
        return nullptr;
    }
    return list;
}

int32_t rt_connenv_add_table(char **names, char **values, const char *const *table, int32_t n,
                             int32_t *count, int32_t with_unset, int32_t capacity)
{
    if (names == nullptr || values == nullptr || table == nullptr || count == nullptr) return -1;
    for (int32_t i = 0; i < n; i++) {
        const char *value = rt_getenv(table[i], -1);
        if (value == nullptr && with_unset == 0) continue;
        if (*count < 0 || *count >= capacity) return -1;
        char *copy = nullptr;
        if (value_copy(value, &copy) != 0) return -1;
        /* The names are the tables' static texts, never freed. */
        names[*count] = (char *)table[i];
        values[*count] = copy;
        (*count)++;
    }
    return 0;
}

int32_t rt_connenv_add_locale(char **names, char **values, int32_t *count, const char *value,
                              int32_t index, int32_t capacity)
{
    if (names == nullptr || values == nullptr || count == nullptr) return -1;
    if (index < 0 || index >= RT_CONNENV_LOCALE_NAMES || *count < 0 || *count >= capacity)
        return -1;
    char *copy = nullptr;
    if (value_copy(value, &copy) != 0) return -1;
    names[*count] = (char *)rt_connenv_locale_names[index];
    values[*count] = copy;
    (*count)++;
    return 0;
}

/* The locale variables of the connect lists: only in client locale mode;
** all seven with a DBNLS mode, else DB_LOCALE alone when it is set. */
static int32_t add_locale_names(rt_connenv_t *list, int32_t with_unset, int32_t capacity)
{
    rt_locale_state_t *loc = rt_thread_locale_state();
    if (loc == nullptr || loc->mode != 1) return 0;
    if (loc->dbnls_mode != 0)
        return rt_connenv_add_table(list->names, list->values, rt_connenv_locale_names,
                                    RT_CONNENV_LOCALE_NAMES, &list->count, with_unset, capacity);
    const char *db_locale = rt_getenv(rt_connenv_locale_names[0], -1);
    if (db_locale == nullptr) return 0;
    return rt_connenv_add_locale(list->names, list->values, &list->count, db_locale, 0, capacity);
}

/* The two connect lists: DBPATH first, then the connect and locale
** variables; unset ones listed only with with_unset. */
static int32_t connect_list(rt_connenv_t **out, const char *dbpath, int32_t with_unset)
{
    if (out == nullptr) return -1;
    *out = nullptr;
    const int32_t cap = RT_CONNENV_CONNECT_CAPACITY;
    rt_connenv_t *list = list_alloc(cap);
    int32_t rc = list != nullptr ? 0 : -1;
    char *copy = nullptr;
    if (rc == 0) rc = value_copy(dbpath, &copy);
    if (rc == 0) {
        list->names[0] = (char *)DBPATH_NAME;
        list->values[0] = copy;
        list->count = 1;
        rc = rt_connenv_add_table(list->names, list->values, rt_connenv_connect_names,
                                  RT_CONNENV_CONNECT_NAMES, &list->count, with_unset, cap);
    }
    if (rc == 0) rc = add_locale_names(list, with_unset, cap);
    if (rc != 0) {
        rt_connenv_free(list);
        return -1;
    }
    *out = list;
    return 0;
}

int32_t rt_connenv_new(rt_connenv_t **list) { return connect_list(list, nullptr, 1); }

int32_t rt_connenv_new_db(rt_connenv_t **list, const char *dbpath, int32_t ignored)
{
    (void)ignored;
    return connect_list(list, dbpath, 0);
}

int32_t rt_connenv_full(rt_connenv_t **out)
{
    if (out == nullptr) return -1;
    *out = nullptr;
    rt_connenv_t *list = list_alloc(RT_CONNENV_FULL_CAPACITY);
    if (list == nullptr) return -1;
    if (rt_connenv_add_table(list->names, list->values, rt_connenv_server_names,
                             RT_CONNENV_SERVER_NAMES, &list->count, 0,
                             RT_CONNENV_FULL_CAPACITY) != 0) {
        rt_connenv_free(list);
        return -1;
    }
    *out = list;
    return 0;
}

/* Index of the first entry named name, or -1. */
static int32_t find_entry(const char *name, const rt_connenv_t *list)
{
    if (name == nullptr || list == nullptr || list->names == nullptr) return -1;
    for (int32_t i = 0; i < list->count; i++)
        if (list->names[i] != nullptr && strcmp(list->names[i], name) == 0) return i;
    return -1;
}

char *connenv_get(const char *name, const rt_connenv_t *list)
{
    int32_t i = find_entry(name, list);
    if (i < 0 || list->values == nullptr) return nullptr;
    return list->values[i];
}

int32_t rt_connenv_set(const char *name, const char *value, rt_connenv_t *list)
{
    int32_t i = find_entry(name, list);
    if (i < 0 || list->values == nullptr) return -1;
    char *copy = nullptr;
    if (value_copy(value, &copy) != 0) return -1;
    free(list->values[i]);
    list->values[i] = copy;
    return 0;
}

int32_t rt_connenv_unset(const char *name, rt_connenv_t *list)
{
    int32_t i = find_entry(name, list);
    if (i < 0 || list->values == nullptr) return -1;
    free(list->values[i]);
    list->values[i] = nullptr;
    return 0;
}

void rt_connenv_free(rt_connenv_t *list)
{
    if (list == nullptr) return;
    if (list->values != nullptr)
        for (int32_t i = 0; i < list->count; i++) free(list->values[i]);
    free(list->values);
    free(list->names);
    free(list);
}

int32_t rt_connenv_default(const char *name, const char **value)
{
    if (value != nullptr) *value = nullptr;
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < RT_ENV_KNOWN_COUNT; i++) {
        if (known_env_table[i].name != nullptr && strcmp(known_env_table[i].name, name) == 0) {
            if (value != nullptr) *value = known_env_table[i].def;
            return 0;
        }
    }
    return -1;
}

void rt_connenv_set_defaults(void)
{
    /* putenv keeps the texts themselves, so they live in static storage. */
    static char dbnls[] = "DBNLS=0";
    static char dbmoney[32];
    static char dbdate[32];
    static char dbpath[] = "DBPATH=.";
    snprintf(dbmoney, sizeof dbmoney, "%s%s", "DBMONEY=", "$.");
    snprintf(dbdate, sizeof dbdate, "%s%s", "DBDATE=", "MDY4/");
    putenv(dbnls);
    putenv(dbmoney);
    putenv(dbdate);
    putenv(dbpath);
}

int32_t rt_client_identity_init(rt_client_identity_t *record)
{
    if (record == nullptr) return -1;
    memset(record, 0, sizeof *record);
    record->number = 900;
    record->word_a = 0;
    record->word_b = 1;
    snprintf(record->banner, sizeof record->banner, "%s", "trevask client runtime 1.0");
    return 0;
}

/* ---- the environment message ---- */

#define SQLI_CODE_ENV 81
#define SQLI_ENV_ITEM 6
#define ENV_ITEM_MAX 0xFFFF

static int32_t padded(size_t n) { return (int32_t)((n + 1) & ~(size_t)1); }

/* Whether entry i goes into the message given the item length so far
** (*item): it needs a name and a value, each short enough for its 16-bit
** count, and must leave the item length within 16 bits. */
static bool pair_fits(const rt_connenv_t *list, int32_t i, int32_t *item)
{
    if (list->names[i] == nullptr || list->values[i] == nullptr) return false;
    size_t nl = strlen(list->names[i]), vl = strlen(list->values[i]);
    if (nl > ENV_ITEM_MAX || vl > ENV_ITEM_MAX) return false;
    int64_t grown = (int64_t)*item + 4 + padded(nl) + padded(vl);
    if (grown > ENV_ITEM_MAX) return false;
    *item = (int32_t)grown;
    return true;
}

int32_t sqli_send_env(const rt_connenv_t *list, rt_sql_state_t *state)
{
    if (list == nullptr || list->count <= 0 || list->names == nullptr || list->values == nullptr)
        return 0;
    sqli_stream_t *s = state != nullptr ? sqli_state_stream(state) : nullptr;
    if (s == nullptr) return -1;
    /* First pass: which pairs go, the item length and the padded maxima. */
    int32_t item = 2 + 2 + 2; /* the two maxima and the 0 that ends the pairs */
    int32_t max_name = 0, max_value = 0;
    for (int32_t i = 0; i < list->count; i++) {
        if (!pair_fits(list, i, &item)) continue;
        int32_t pn = padded(strlen(list->names[i])), pv = padded(strlen(list->values[i]));
        if (pn > max_name) max_name = pn;
        if (pv > max_value) max_value = pv;
    }
    int32_t rc = 0;
    rc |= sqli_put_short(SQLI_CODE_ENV, s);
    rc |= sqli_put_short(SQLI_ENV_ITEM, s);
    rc |= sqli_put_ushort((uint32_t)item, s);
    rc |= sqli_put_ushort((uint32_t)max_name, s);
    rc |= sqli_put_ushort((uint32_t)max_value, s);
    /* Second pass with the same rule, so the pairs match the length. */
    int32_t again = 6;
    for (int32_t i = 0; i < list->count && rc == 0; i++) {
        if (!pair_fits(list, i, &again)) continue;
        rc |= sqli_put_counted(list->names[i], (int32_t)strlen(list->names[i]), s);
        rc |= sqli_put_counted(list->values[i], (int32_t)strlen(list->values[i]), s);
    }
    rc |= sqli_put_short(0, s);
    rc |= sqli_put_short(0, s);
    if (rc != 0) return -1;
    return sqli_send_end_read(state) == SQLI_CODE_END ? 0 : -1;
}
