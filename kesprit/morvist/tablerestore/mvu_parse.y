/*
** The command-file grammar of the table-level restore (LALR(1), generated
** by bison at build time with the prefix mvu_yy). A command file is
** outside input: every value that goes into a fixed field of the command
** model is checked for range here, storage-space names are taken only as
** names (never as quoted strings), and any error, the scanner's included,
** ends the parse with 1; there is no error recovery.
*/
%code requires {
#include <cstdint>
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_filter.h"
#include "sqlclient/types/rt_int8.h"
}

%code {
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <vector>
#include <unistd.h>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_parse.h"
#include "kesprit/morvist/tablerestore/mvu_scan.h"
#include "kesprit/morvist/tablerestore/mvu_sqlopt.h"
#include "kesprit/morvist/tablerestore/mvu_sqlname.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"

int mvu_yylex(void);
void mvu_yyerror(const char *message);

/* The state trace: the parser's own trace calls go to mvu_yytrace, which
** writes the restore's trace lines from them (at the end of this file). */
int mvu_yytrace(FILE *stream, const char *format, ...);
#define YYFPRINTF mvu_yytrace

/* The bison stack: 150 entries, doubled up to 10,000. */
#define YYINITDEPTH 150
#define YYMAXDEPTH 10000

namespace
{
/* Parse state kept from statement to statement (and from parse to parse). */
char g_database[MVU_SQL_NAME_MAX + 1];
char g_server[MVU_SQL_NAME_MAX + 1];
int g_pdqpriority = 0;

/* Scratch of the statement being read. */
mvu_table_t *g_table = nullptr;          /* CREATE TABLE being defined */
mvu_column_t *g_column = nullptr;        /* column being defined */
mvu_table_t *g_storage_table = nullptr;  /* where storage names go, or none */
int32_t g_paren_pos = -1;                /* '(' of the column list */
int g_null_mark = 0;                     /* NULL given in this column */
int g_defaults = 0;                      /* DEFAULT clauses in this column */
int g_build = 0;                         /* conditions build nodes (WHERE) */
int g_lock_last = 0;                     /* the statement ended with LOCK MODE */
int g_type_pos = 0;                      /* a column type (maybe owner.type) is next */
int g_grant = 0;                         /* the statement is a GRANT or REVOKE */
int g_prev = 0, g_prev2 = 0;             /* the last two tokens */
int g_region = 0;                        /* storage clauses: dotted names */

/* Longest CHAR, NCHAR and LVARCHAR length (the length word is 16 bits). */
constexpr int32_t k_char_max = 32767;
constexpr int32_t k_columns_max = 32767;

#define PARSE_FAIL(msg)        \
    do {                       \
        mvu_scan_error(msg);   \
        YYABORT;               \
    } while (0)
#define INTERNAL_FAIL()                          \
    do {                                         \
        msg_write(MSG_ERROR, "Internal error");  \
        YYABORT;                                 \
    } while (0)

/* A name of the model: at most 128 bytes. */
bool name_ok(const char *name) { return name == nullptr || strlen(name) <= MVU_SQL_NAME_MAX; }

void set_type(int16_t type, int32_t length)
{
    if (g_column == nullptr) return;
    g_column->type = type;
    g_column->length = (int16_t)length;
}

/* The storage name goes to the table of the statement (which 0 storage,
** 1 smart-blob spaces). */
int add_space(char *name, int which)
{
    int rc = 0;
    if (g_storage_table != nullptr) {
        mvu_storage_t *s = nullptr;
        if (!mvu_sql_space_ok(name) || MVU_AddStorage(g_storage_table, &s, name, which) != 0) rc = -1;
    }
    free(name);
    return rc;
}

/* Qualifier word from a start and an end code and the first field's digits. */
int32_t qual_word(int32_t start, int32_t end, int32_t width)
{
    return ((end - start + width) << 8) | (start << 4) | end;
}

bool interval_ok(int32_t start, int32_t end)
{
    return !(start <= 2 && end >= 4);
}

} // namespace

int mvu_get_pdqpriority(void) { return g_pdqpriority; }
const char *mvu_parse_database(void) { return g_database; }
const char *mvu_parse_server(void) { return g_server; }
}

%define api.prefix {mvu_yy}
%define api.token.prefix {TOK_}
%define parse.error simple
%define parse.trace

%union {
    char *text;
    int32_t ival;
    qrv_int8_t i8;
    double dval;
    mvu_filter_node_t *node;
    mvu_object_t *obj;
    mvu_colref_t *cols;
}

%token KW_OR 257
%token KW_AND 258
%token KW_NOT 259
%token <ival> COMPARISON 260
%token UMINUS 261
%token KW_ALL 262
%token KW_ALTER 263
%token KW_ANSI 264
%token KW_AS 265
%token KW_ASC 266
%token KW_BETWEEN 267
%token KW_BIGINT 268
%token BIGINT_LITERAL 269
%token KW_BIGSERIAL 270
%token KW_BLOB 271
%token KW_BOOLEAN 272
%token KW_BY 273
%token KW_BYTE 274
%token KW_CASCADE 275
%token KW_CHARACTER 276
%token KW_CHECK 277
%token KW_CLOB 278
%token KW_CLOSE 279
%token KW_CLUSTER 280
%token KW_COMMIT 281
%token KW_COMPRESSED 282
%token KW_CONCURRENT 283
%token KW_CONNECT 284
%token KW_CONNECTION 285
%token KW_CONSTRAINT 286
%token KW_CONTINUE 287
%token KW_CREATE 288
%token KW_CRCOLS 289
%token KW_CURRENT 290
%token KW_DATABASE 291
%token KW_DATAFILES 292
%token KW_DATE 293
%token KW_DATETIME 294
%token KW_DAY 295
%token KW_DBA 296
%token KW_DBSERVERNAME 297
%token KW_DEBUG 298
%token KW_DECIMAL 299
%token <dval> DECIMAL_LITERAL 300
%token KW_DEFAULT 301
%token KW_DELETE 302
%token KW_DESC 303
%token KW_DISABLED 304
%token KW_DISK 305
%token KW_DISTINCT 306
%token KW_DOUBLE 307
%token KW_ENABLED 308
%token KW_ERROR 309
%token KW_EXCLUSIVE 310
%token KW_EXECUTE 311
%token KW_EXPRESSION 312
%token KW_EXTENT 313
%token KW_EXTERNAL 314
%token KW_FILLFACTOR 315
%token KW_FILTERING 316
%token KW_FLOAT 317
%token KW_FOR 318
%token KW_FORMAT 319
%token KW_FOREIGN 320
%token KW_FRACTION 321
%token KW_FRAGMENT 322
%token KW_FROM 323
%token KW_GRANT 324
%token KW_HASH 325
%token KW_HEADINGS 326
%token KW_HIGH 327
%token KW_HOUR 328
%token KW_HYBRID 329
%token <text> IDENTIFIER 330
%token KW_IN 331
%token KW_INDEX 332
%token KW_INDEXES 333
%token KW_INSERT 334
%token KW_INT 335
%token KW_INT8 336
%token <ival> INTEGER_LITERAL 337
%token <i8> INT8_LITERAL 338
%token KW_INTERVAL 339
%token KW_INTO 340
%token KW_IS 341
%token KW_KEY 342
%token KW_LIKE 343
%token KW_LIST 344
%token KW_LOCK 345
%token KW_LOG 346
%token KW_LOW 347
%token KW_LSN 348
%token KW_LVARCHAR 349
%token KW_MATCHES 350
%token KW_MAX 351
%token KW_MEDIUM 352
%token KW_MIN 353
%token KW_MINUTE 354
%token KW_MODE 355
%token KW_MONEY 356
%token KW_MONTH 357
%token KW_NCHAR 358
%token KW_NEXT 359
%token KW_NO 360
%token KW_NULL 361
%token KW_NUMERIC 362
%token KW_NVARCHAR 363
%token KW_OFF 364
%token KW_ON 365
%token KW_OPEN 366
%token KW_OPERATIONAL 367
%token KW_OPTIMIZATION 368
%token KW_OPTION 369
%token KW_OUTPUT 370
%token KW_PAGE 371
%token KW_PARTITION 372
%token KW_PDQPRIORITY 373
%token KW_PIPE 374
%token KW_POOL 375
%token KW_PRECISION 376
%token KW_PRIMARY 377
%token KW_PRIVILEGES 378
%token KW_PUBLIC 379
%token KW_PUT 380
%token KW_RANGE 381
%token KW_RAW 382
%token KW_REAL 383
%token KW_REFERENCES 384
%token KW_REMAINDER 385
%token KW_RESOURCE 386
%token KW_RESTORE 387
%token KW_REVOKE 388
%token KW_ROBIN 389
%token KW_ROUND 390
%token KW_ROW 391
%token KW_ROWS 392
%token KW_ROWIDS 393
%token KW_SECOND 394
%token KW_SELECT 395
%token KW_SERIAL 396
%token KW_SERIAL8 397
%token KW_SET 398
%token KW_SITENAME 399
%token KW_SIZE 400
%token KW_SMALLFLOAT 401
%token KW_SMALLINT 402
%token KW_STANDARD 403
%token KW_START 404
%token KW_STATIC 405
%token KW_STATISTICS 406
%token KW_STOP 407
%token KW_STORE 408
%token <text> STRING_LITERAL 409
%token KW_SYNONYM 410
%token KW_SYSDATE 411
%token KW_TABLE 412
%token KW_TEXT 413
%token KW_TIMESTAMP 414
%token KW_TO 415
%token KW_TODAY 416
%token KW_TRANSACTION 417
%token KW_TRIGGERS 418
%token KW_TRUNCATE 419
%token KW_UNIQUE 420
%token KW_UPDATE 421
%token KW_USER 422
%token KW_USING 423
%token KW_VALUES 424
%token KW_VARCHAR 425
%token KW_VARYING 426
%token KW_VIEW 427
%token KW_VIOLATIONS 428
%token KW_WHERE 429
%token KW_WITH 430
%token KW_WITHOUT 431
%token KW_WORKSPACE 432
%token KW_YEAR 433

%code {
namespace
{
char *g_ref_owner = nullptr; /* the owner and table of the last table reference */
char *g_ref_table = nullptr;

/* An object from the last table reference (its texts are freed): the
** database and server given, or the current ones. */
int make_object(mvu_object_t **out, char *server, char *database, bool qualified)
{
    *out = nullptr;
    int rc = 0;
    if (!name_ok(server) || !name_ok(database) || !name_ok(g_ref_owner) || !name_ok(g_ref_table)) {
        mvu_scan_error("Identifier too long");
        rc = -1;
    } else if (MVU_CreateObject(out, qualified ? (server != nullptr ? server : "") : g_server,
                                qualified ? database : g_database, g_ref_owner, g_ref_table) != 0) {
        msg_write(MSG_ERROR, "Internal error");
        rc = -1;
    }
    free(server);
    free(database);
    free(g_ref_owner);
    free(g_ref_table);
    g_ref_owner = g_ref_table = nullptr;
    return rc;
}

/* A construct that builds no node: "syntax error" in a WHERE (true), else
** accepted and dropped. */
bool refused(void)
{
    if (!g_build) return false;
    mvu_scan_error("syntax error");
    return true;
}

int node_failed(void)
{
    msg_write(MSG_ERROR, "Internal error");
    return -1;
}

int make_node(mvu_filter_node_t **out, int32_t op, mvu_filter_node_t *left, mvu_filter_node_t *right)
{
    *out = nullptr;
    if (!g_build) {
        mvu_filter_free(left);
        mvu_filter_free(right);
        return 0;
    }
    if (MVU_CreateExpressionNode(out, op, nullptr, nullptr, left, right) != 0) {
        mvu_filter_free(left);
        mvu_filter_free(right);
        return node_failed();
    }
    return 0;
}

int make_column(mvu_filter_node_t **out, char *name)
{
    *out = nullptr;
    if (!g_build) {
        free(name);
        return 0;
    }
    if (MVU_CreateColumnNode(out, name) != 0) {
        free(name);
        return node_failed();
    }
    return 0;
}

int make_constant(mvu_filter_node_t **out, int32_t type, void *value)
{
    *out = nullptr;
    if (!g_build) {
        if (type == 0) free(value);
        return 0;
    }
    if (MVU_CreateConstantNode(out, type, value) != 0) {
        if (type == 0) free(value);
        return node_failed();
    }
    return 0;
}

int make_current(mvu_filter_node_t **out, int32_t qual)
{
    *out = nullptr;
    if (!g_build) return 0;
    dtime_t value;
    memset(&value, 0, sizeof value);
    value.dt_qualifier = (int16_t)qual;
    if (mvu_dt_extend(mvu_current_time(), &value) != 0) return node_failed();
    return make_constant(out, 10, &value);
}

int make_today(mvu_filter_node_t **out)
{
    *out = nullptr;
    if (!g_build) return 0;
    int32_t day = 0;
    if (mvu_dt_to_date(mvu_current_time(), &day) != 0) return node_failed();
    return make_constant(out, 7, &day);
}

int make_null_test(mvu_filter_node_t **out, int32_t op, mvu_filter_node_t *column)
{
    *out = nullptr;
    mvu_filter_node_t *null_value = nullptr;
    if (make_constant(&null_value, 9, nullptr) != 0) {
        mvu_filter_free(column);
        return -1;
    }
    return make_node(out, op, column, null_value);
}

int make_pattern(mvu_filter_node_t **out, int32_t op, mvu_filter_node_t *column, char *pattern)
{
    *out = nullptr;
    mvu_filter_node_t *value = nullptr;
    if (make_constant(&value, 0, pattern) != 0) {
        mvu_filter_free(column);
        return -1;
    }
    return make_node(out, op, column, value);
}
} // namespace
}

%left KW_OR
%left KW_AND
%precedence KW_NOT
%left '+' '-'
%left '*' '/'
%precedence UMINUS

%type <text> name ctable_owner colname space format opt_type_owner
%type <ival> onoff enadis qstart qend qual opt_qual int_value opt_frac opt_scale
%type <node> cond expr literal column_ref
%type <obj> object
%type <cols> name_list opt_target_cols select_list

%destructor { free($$); } <text>
%destructor { mvu_filter_free($$); } <node>
%destructor { MVU_DestroyObject(&$$); } <obj>
%destructor { MVU_DestroyColumnReference(&$$); } <cols>

%%

file
    : %empty
    | file statement ';'
        {
            MVU_DBG(DBG_PARSER | DBG_LOW, "Completed parsing: %s", mvu_token_text());
            mvu_stmt_clear();
            g_table = nullptr;
            g_column = nullptr;
            g_storage_table = nullptr;
            g_build = 0;
            g_lock_last = 0;
            g_grant = 0;
            g_region = 0;
        }
    ;

statement
    : database_stmt
    | restore_stmt
    | set_stmt
    | create_table
    | create_external
    | insert_stmt
    | create_index
    | create_synonym
    | grant_stmt
    | violations_stmt
    ;

name
    : IDENTIFIER
        {
            MVU_DBG(DBG_PARSER | DBG_MEDIUM, "Get Identifier(%s)", $1);
            $$ = $1;
        }
    ;

/* ---- DATABASE ---- */

database_stmt
    : KW_DATABASE name opt_at_server opt_log_ansi
        {
            if (!name_ok($2)) { free($2); PARSE_FAIL("Identifier too long"); }
            snprintf(g_database, sizeof g_database, "%s", $2);
            free($2);
        }
    ;

opt_at_server
    : %empty { g_server[0] = '\0'; }
    | '@' name
        {
            if (!name_ok($2)) { free($2); PARSE_FAIL("Identifier too long"); }
            snprintf(g_server, sizeof g_server, "%s", $2);
            free($2);
        }
    ;

opt_log_ansi
    : %empty { mvu_parse_ansi = 0; }
    | KW_LOG KW_MODE KW_ANSI { mvu_parse_ansi = 1; }
    ;

/* ---- RESTORE ---- */

restore_stmt
    : KW_RESTORE KW_TO KW_CURRENT opt_no_log
        {
            mvu_command_t *c = nullptr;
            if (MVU_AddCommand(MVU_CMD_RESTORE | (uint32_t)$<ival>4, &c, nullptr, nullptr, nullptr) != 0)
                INTERNAL_FAIL();
        }
    | KW_RESTORE KW_TO STRING_LITERAL opt_no_log
        {
            dtime_t *ts = nullptr;
            mvu_pit_t *pit = nullptr;
            int rc = MVU_CreateTimeStamp(&ts, $3);
            free($3);
            if (rc == 0) rc = MVU_CreatePIT(&pit, 2, ts);
            dt_free(ts);
            mvu_command_t *c = nullptr;
            if (rc == 0 && MVU_AddCommand(MVU_CMD_RESTORE | (uint32_t)$<ival>4, &c, nullptr, nullptr, pit) != 0) {
                free(pit);
                rc = -1;
            }
            if (rc != 0) PARSE_FAIL("Internal error");
        }
    ;

opt_no_log
    : %empty { $<ival>$ = 0; }
    | KW_WITH KW_NO KW_LOG { $<ival>$ = MVU_CMD_NO_LOG; }
    | KW_NO KW_LOG KW_RESTORE { $<ival>$ = MVU_CMD_NO_LOG; }
    ;

/* ---- SET ---- */

onoff
    : KW_ON { $$ = 1; }
    | KW_OFF { $$ = 0; }
    ;

enadis
    : KW_ENABLED { $$ = 1; }
    | KW_DISABLED { $$ = 0; }
    ;

set_stmt
    : KW_SET KW_ALTER onoff { MVU_SQLSetFinalAlter($3); }
    | KW_SET KW_COMMIT KW_TO INTEGER_LITERAL { mvu_commit_span = $4; }
    | KW_SET KW_PDQPRIORITY INTEGER_LITERAL
        {
            g_pdqpriority = $3;
            msg_write(MSG_STATUS, "PDQPRIORITY has been set to %d", (int)$3);
        }
    | KW_SET KW_CONNECTION KW_POOL onoff { MVU_SQLSetConnectionPool($4); }
    | KW_SET KW_WORKSPACE KW_TO { g_region = 1; } workspace_list
        { msg_write(MSG_STATUS, "Temporary workspace has been set"); }
    | KW_SET KW_VIOLATIONS onoff { MVU_SQLSetViolations($3); }
    | KW_SET KW_INDEXES enadis { MVU_SQLSetIndexes($3); }
    | KW_SET KW_TRIGGERS enadis { MVU_SQLSetTriggers($3); }
    | KW_SET KW_TRUNCATE KW_CONTINUE { MVU_SQLSetTruncate(1); }
    | KW_SET KW_TRUNCATE KW_STOP { MVU_SQLSetTruncate(0); }
    | KW_SET KW_DEBUG KW_MODE debug_level
        {
            debug_set_flags(debug_components() | (uint32_t)$<ival>4);
            debug_print_settings();
        }
    | KW_SET KW_LOG STRING_LITERAL
        {
            if (strlen($3) >= MSG_PATH_MAX) { free($3); PARSE_FAIL("Invalid message file path"); }
            msg_write(MSG_STATUS, "Changing message file for pid %d to %s", (int)getpid(), $3);
            int rc = msg_set_log_path($3);
            free($3);
            if (rc != 0) PARSE_FAIL("Invalid message file path");
            msg_log_close();
            debug_print_settings();
        }
    ;

debug_level
    : KW_HIGH { $<ival>$ = DBG_HIGH; }
    | KW_MEDIUM { $<ival>$ = DBG_MEDIUM; }
    | KW_LOW { $<ival>$ = DBG_LOW; }
    ;

workspace_list
    : space { int rc = MVU_Temp_Storage_Add($1); free($1); if (rc != 0) INTERNAL_FAIL(); }
    | workspace_list ',' space
        { int rc = MVU_Temp_Storage_Add($3); free($3); if (rc != 0) INTERNAL_FAIL(); }
    ;

/* A storage-space name: a word in dotted-name mode, never a string. */
space
    : { mvu_scan_dotted_mode = 1; mvu_scan_name_mode = 1; } IDENTIFIER
        {
            /* The modes may have been set after this name was read (when
            ** the parser needed it as look-ahead): none is left over. */
            mvu_scan_dotted_mode = 0;
            mvu_scan_name_mode = 0;
            MVU_DBG(DBG_PARSER | DBG_MEDIUM, "set zod_dbspc_dot_num %d", strchr($2, '.') != nullptr ? 1 : 0);
            $$ = $2;
        }
    ;

/* A storage space of the statement's table. */
sspace
    : space { if (add_space($1, 0) != 0) INTERNAL_FAIL(); }
    ;

sspace_list
    : sspace
    | sspace_list ',' sspace
    ;

/* ---- CREATE TABLE ---- */

create_table
    : KW_CREATE opt_usage KW_TABLE ctable column_list table_options
        {
            char *text = mvu_stmt_copy_from(0);
            if (text == nullptr) INTERNAL_FAIL();
            /* The text ends with the terminating ';' (the look-ahead), except
            ** after LOCK MODE. */
            size_t n = strlen(text);
            if (g_lock_last && n > 0 && text[n - 1] == ';') text[n - 1] = '\0';
            free(g_table->create_text);
            g_table->create_text = text;
        }
    ;

opt_usage
    : %empty
    | KW_RAW
    | KW_STATIC
    | KW_OPERATIONAL
    | KW_STANDARD
    ;

ctable
    : name
        {
            if (!name_ok($1)) { free($1); PARSE_FAIL("Identifier too long"); }
            if (MVU_AddTable(&g_table, g_server, g_database, nullptr, $1) != 0) { free($1); YYABORT; }
            g_storage_table = g_table;
        }
    | ctable_owner '.' name
        {
            if (!name_ok($1) || !name_ok($3)) { free($1); free($3); PARSE_FAIL("Identifier too long"); }
            if (MVU_AddTable(&g_table, g_server, g_database, $1, $3) != 0) { free($1); free($3); YYABORT; }
            g_storage_table = g_table;
        }
    ;

ctable_owner
    : name
    | STRING_LITERAL
        {
            MVU_DBG(DBG_PARSER | DBG_MEDIUM, "String literal or Identifier(%s)", $1);
            $$ = $1;
        }
    ;

column_list
    : '('
        {
            g_paren_pos = mvu_stmt_last_pos();
            mvu_scan_hint = 1;
            mvu_scan_column_mode = 1;
        }
      elements ')'
        {
            char *text = mvu_stmt_copy_from(g_paren_pos);
            if (text == nullptr) INTERNAL_FAIL();
            free(g_table->column_list_text);
            g_table->column_list_text = text;
            g_table->column_list_start = g_paren_pos;
            mvu_scan_hint = 0;
            g_region = 1;
        }
    ;

elements
    : element
    | elements ',' { mvu_scan_column_mode = 1; } element
    ;

element
    : column_def
    | table_constraint
    ;

colname
    : IDENTIFIER { MVU_DBG(DBG_PARSER | DBG_MEDIUM, "set column_ident"); $$ = $1; }
    | KW_CHECK { $$ = strdup("check"); if ($$ == nullptr) INTERNAL_FAIL(); }
    | KW_FOREIGN { $$ = strdup("foreign"); if ($$ == nullptr) INTERNAL_FAIL(); }
    | KW_PRIMARY { $$ = strdup("primary"); if ($$ == nullptr) INTERNAL_FAIL(); }
    | KW_UNIQUE { $$ = strdup("unique"); if ($$ == nullptr) INTERNAL_FAIL(); }
    ;

column_def
    : colname
        {
            /* The name stays on the stack (freed there on an error) until
            ** the column owns it. */
            if (g_table->column_count >= k_columns_max) PARSE_FAIL("Too many columns");
            if (MVU_AddColumn(g_table, &g_column, $1) != 0) YYABORT;
            $1 = nullptr;
            g_null_mark = 0;
            g_defaults = 0;
            g_type_pos = 1;
        }
      opt_type_owner data_type column_tail
        {
            g_column->type_owner = $3;
            g_table->total_length += (uint16_t)g_column->length;
            g_column = nullptr;
        }
    ;

opt_type_owner
    : %empty { $$ = nullptr; }
    | IDENTIFIER '.' { $$ = $1; }
    | STRING_LITERAL '.' { $$ = $1; }
    ;

data_type
    : KW_BIGINT { set_type(52, 8); }
    | KW_BIGSERIAL opt_seed { set_type(53, 8); }
    | KW_BLOB { set_type(41, 72); g_column->xtype = 10; g_table->attributes |= MVU_ATTR_SBLOB; }
    | KW_CLOB { set_type(41, 72); g_column->xtype = 11; g_table->attributes |= MVU_ATTR_SBLOB; }
    | KW_BOOLEAN { set_type(45, 1); }
    | KW_BYTE blob_place { set_type(11, 56); }
    | KW_TEXT blob_place { set_type(12, 56); }
    | KW_CHARACTER opt_char_size { set_type(0, $<ival>2); }
    | KW_CHARACTER KW_VARYING varchar_size { set_type(13, $<ival>3); }
    | KW_VARCHAR varchar_size { set_type(13, $<ival>2); }
    | KW_NVARCHAR varchar_size { set_type(16, $<ival>2); }
    | KW_NCHAR opt_char_size { set_type(15, $<ival>2); }
    | KW_LVARCHAR { set_type(43, 2048); }
    | KW_LVARCHAR '(' INTEGER_LITERAL ')'
        {
            if ($3 < 1 || $3 > k_char_max) PARSE_FAIL("Invalid LVARCHAR size");
            set_type(43, $3);
        }
    | KW_DATE { set_type(7, 4); }
    | KW_DATETIME qual
        {
            if ($2 < 0) YYABORT;
            set_type(10, $2);
        }
    | KW_INTERVAL interval_qual { set_type(14, $<ival>2); }
    | KW_DECIMAL opt_precision
        {
            int32_t p = $<ival>2 >> 16, s = $<ival>2 & 0xffff;
            if (s == 0xffff) s = mvu_parse_ansi ? 0 : 255;
            set_type(5, p * 256 + s);
        }
    | KW_MONEY opt_precision
        {
            int32_t p = $<ival>2 >> 16, s = $<ival>2 & 0xffff;
            if (s == 0xffff) s = p >= 2 ? 2 : 255;
            set_type(8, p * 256 + s);
        }
    | KW_FLOAT { set_type(3, 8); }
    | KW_FLOAT '(' INTEGER_LITERAL ')' { set_type(3, 8); }
    | KW_DOUBLE KW_PRECISION { set_type(3, 8); }
    | KW_INT { set_type(2, 4); }
    | KW_INT8 { set_type(17, 10); }
    | KW_REAL { set_type(4, 4); }
    | KW_SMALLFLOAT { set_type(4, 4); }
    | KW_SERIAL opt_seed { set_type(6, 4); }
    | KW_SERIAL8 opt_seed { set_type(18, 10); }
    | KW_SMALLINT { set_type(1, 2); }
    ;

opt_seed
    : %empty
    | '(' INTEGER_LITERAL ')'
    ;

blob_place
    : %empty { g_column->storage = 2; g_table->attributes |= MVU_ATTR_BLOB_IN_TABLE; }
    | KW_IN KW_TABLE { g_column->storage = 2; g_table->attributes |= MVU_ATTR_BLOB_IN_TABLE; }
    | KW_IN space { free($2); g_column->storage = 1; g_table->attributes |= MVU_ATTR_BLOB_IN_SPACE; }
    ;

opt_char_size
    : %empty { $<ival>$ = 1; }
    | '(' INTEGER_LITERAL ')'
        {
            MVU_DBG(DBG_PARSER | DBG_MEDIUM, "opt_char_capacity = %d", (int)$2);
            if ($2 < 1 || $2 > k_char_max) PARSE_FAIL("Invalid CHAR size");
            $<ival>$ = $2;
        }
    ;

varchar_size
    : '(' INTEGER_LITERAL ')'
        {
            if ($2 < 1 || $2 > 255) PARSE_FAIL("Invalid VARCHAR size");
            $<ival>$ = $2;
        }
    | '(' INTEGER_LITERAL ',' INTEGER_LITERAL ')'
        {
            if ($2 < 1 || $2 > 255 || $4 < 0 || $4 > $2) PARSE_FAIL("Invalid VARCHAR size");
            $<ival>$ = ($4 << 8) | $2;
        }
    ;

/* Precision << 16 | scale, scale 0xffff when not given. */
opt_precision
    : %empty { $<ival>$ = (16 << 16) | 0xffff; }
    | '(' INTEGER_LITERAL opt_scale ')'
        {
            if ($2 < 1 || $2 > 32 || ($3 != 0xffff && ($3 < 0 || $3 > $2)))
                PARSE_FAIL("Invalid DECIMAL size");
            $<ival>$ = ($2 << 16) | $3;
        }
    ;

opt_scale
    : %empty { $$ = 0xffff; }
    | ',' INTEGER_LITERAL { $$ = $2 < 0 || $2 > 32 ? 0x7fff : $2; }
    ;

/* ---- qualifiers ---- */

qstart
    : KW_YEAR { $$ = 0; }
    | KW_MONTH { $$ = 2; }
    | KW_DAY { $$ = 4; }
    | KW_HOUR { $$ = 6; }
    | KW_MINUTE { $$ = 8; }
    | KW_SECOND { $$ = 10; }
    | KW_FRACTION { $$ = 11; }
    ;

opt_frac
    : %empty { $$ = -1; }
    | '(' INTEGER_LITERAL ')' { $$ = $2; }
    ;

qend
    : qstart opt_frac
        {
            if ($1 == 11) {
                if ($2 > 5) PARSE_FAIL("Invalid qualifier");
                $$ = $2 <= 0 ? 13 : 10 + $2;
            } else {
                $$ = $1;
            }
        }
    ;

/* A DATETIME qualifier word. */
qual
    : qstart KW_TO qend
        {
            if ($3 < $1) PARSE_FAIL("Invalid datetime qualifier");
            $$ = qual_word($1, $3, $1 == 0 ? 4 : 2);
        }
    ;

interval_qual
    : qstart KW_TO qend
        {
            if ($3 < $1) PARSE_FAIL("Invalid datetime qualifier");
            if (!interval_ok($1, $3)) PARSE_FAIL("Invalid interval qualifier");
            $<ival>$ = qual_word($1, $3, $1 == 0 ? 4 : 2);
        }
    | qstart '(' INTEGER_LITERAL ')' KW_TO qend
        {
            if ($3 < 1 || $3 > 9 || $1 == 11 || $6 < $1 || !interval_ok($1, $6))
                PARSE_FAIL("Invalid interval qualifier");
            $<ival>$ = qual_word($1, $6, $3);
        }
    ;

opt_qual
    : %empty { $$ = -1; }
    | qual { $$ = $1; }
    ;

/* ---- defaults and column constraints ---- */

column_tail
    : %empty
    | column_tail default_clause
        {
            if (++g_defaults > 1) PARSE_FAIL("syntax error");
        }
    | column_tail column_constraint
    ;

default_clause
    : KW_DEFAULT default_value
    ;

default_value
    : literal_value
    | KW_NULL
    | KW_USER
    | KW_TODAY
    | KW_SITENAME
    | KW_DBSERVERNAME
    | KW_CURRENT opt_qual
    | KW_SYSDATE opt_qual
    | KW_DATETIME { mvu_scan_dtlit_mode = 1; } dt_literal qual { mvu_scan_dtlit_mode = 0; }
    ;

dt_literal
    : %empty
    | STRING_LITERAL { free($1); }
    ;

literal_value
    : STRING_LITERAL { free($1); }
    | int_value
    | DECIMAL_LITERAL
    | '-' DECIMAL_LITERAL
    | INT8_LITERAL
    ;

int_value
    : INTEGER_LITERAL { $$ = $1; }
    | '-' INTEGER_LITERAL { $$ = -$2; }
    ;

column_constraint
    : constraint_body opt_constraint_name opt_mode
    ;

constraint_body
    : KW_UNIQUE
    | KW_DISTINCT
    | KW_PRIMARY KW_KEY
        {
            if (g_null_mark) PARSE_FAIL("cannot specify NULL and PRIMARY KEY constraints");
        }
    | KW_REFERENCES object opt_paren_names opt_cascade { MVU_DestroyObject(&$2); }
    | KW_CHECK '(' cond ')' { mvu_filter_free($3); }
    | KW_NOT KW_NULL
        {
            if (g_null_mark) PARSE_FAIL("cannot specify NULL and NOT NULL constraints");
        }
    | KW_NULL { g_null_mark = 1; }
    ;

opt_constraint_name
    : %empty
    | KW_CONSTRAINT owned_name
    ;

/* A name with an optional owner, kept nowhere. */
owned_name
    : name { free($1); }
    | name '.' name { free($1); free($3); }
    | STRING_LITERAL '.' name { free($1); free($3); }
    ;

opt_mode
    : %empty
    | KW_DISABLED
    | KW_ENABLED
    | KW_FILTERING
    | KW_FILTERING KW_WITH KW_ERROR
    | KW_FILTERING KW_WITHOUT KW_ERROR
    ;

/* ON DELETE CASCADE: DELETE comes as a name after ON. */
opt_cascade
    : %empty
    | KW_ON IDENTIFIER KW_CASCADE
        {
            bool del = strcasecmp($2, "delete") == 0;
            free($2);
            if (!del) PARSE_FAIL("syntax error");
        }
    | KW_ON KW_DELETE KW_CASCADE
    ;

opt_paren_names
    : %empty
    | '(' name_list ')' { MVU_DestroyColumnReference(&$2); }
    ;

name_list
    : name
        {
            $$ = nullptr;
            int rc = MVU_AddColumnReference(&$$, $1);
            free($1);
            if (rc != 0) INTERNAL_FAIL();
        }
    | name_list ',' name
        {
            $$ = $1;
            int rc = MVU_AddColumnReference(&$$, $3);
            free($3);
            if (rc != 0) { MVU_DestroyColumnReference(&$$); INTERNAL_FAIL(); }
        }
    ;

table_constraint
    : KW_UNIQUE '(' name_list ')' opt_constraint_name opt_mode { MVU_DestroyColumnReference(&$3); }
    | KW_DISTINCT '(' name_list ')' opt_constraint_name opt_mode { MVU_DestroyColumnReference(&$3); }
    | KW_PRIMARY KW_KEY '(' name_list ')' opt_constraint_name opt_mode { MVU_DestroyColumnReference(&$4); }
    | KW_FOREIGN KW_KEY '(' name_list ')' KW_REFERENCES object opt_paren_names opt_cascade opt_constraint_name
      opt_mode
        {
            MVU_DestroyColumnReference(&$4);
            MVU_DestroyObject(&$7);
        }
    | KW_CHECK '(' cond ')' opt_constraint_name opt_mode { mvu_filter_free($3); }
    ;

/* ---- table options ---- */

/* The storage clause and PUT come in either order. */
table_options
    : opt_with storage_and_put opt_extent opt_next opt_compressed opt_lock
    ;

storage_and_put
    : %empty
    | storage
    | put_list
    | storage put_list
    | put_list storage
    ;

opt_with
    : %empty
    | opt_with KW_WITH KW_ROWIDS { g_table->attributes |= MVU_ATTR_ROWIDS; }
    | opt_with KW_WITH KW_CRCOLS { g_table->attributes |= MVU_ATTR_CRCOLS; }
    ;

opt_storage
    : %empty
    | storage
    ;

storage
    : KW_IN sspace
    | KW_FRAGMENT KW_BY strategy
    | KW_PARTITION KW_BY strategy
    ;

strategy
    : KW_EXPRESSION fragment_list
    | KW_ROUND KW_ROBIN opt_in robin_list
    | KW_HASH opt_paren_names KW_IN sspace_list
    | KW_HYBRID opt_paren_names KW_EXPRESSION fragment_list
    | KW_LIST '(' name ')' { free($3); $3 = nullptr; } list_partitions
    | range_strategy
    | KW_HYBRID '(' range_strategy ')' range_strategy
    ;

opt_in
    : %empty
    | KW_IN
    ;

robin_list
    : robin_item
    | robin_list ',' robin_item
    ;

robin_item
    : sspace
    | KW_PARTITION name KW_IN sspace { free($2); }
    ;

fragment_list
    : fragment
    | fragment_list ',' fragment
    ;

fragment
    : cond KW_IN sspace { mvu_filter_free($1); }
    | KW_PARTITION name cond KW_IN sspace { free($2); mvu_filter_free($3); }
    | KW_PARTITION name KW_REMAINDER KW_IN sspace { free($2); }
    | KW_REMAINDER KW_IN sspace
    ;

list_partitions
    : list_partition
    | list_partitions ',' list_partition
    ;

list_partition
    : KW_PARTITION name list_values KW_IN sspace { free($2); }
    ;

list_values
    : KW_VALUES '(' KW_NULL ')'
    | KW_VALUES '(' literal_list ')'
    | KW_REMAINDER
    ;

literal_list
    : literal_value
    | literal_list ',' literal_value
    ;

range_strategy
    : KW_RANGE '(' name opt_min opt_max ')' { free($3); $3 = nullptr; } range_rest
    ;

range_rest
    : KW_IN sspace_list opt_range_remainder
    | KW_INTERVAL '(' opt_interval_expr ')' opt_store interval_partitions
    ;

opt_min
    : %empty
    | int_value
    | KW_MIN int_value
    ;

opt_max
    : %empty
    | KW_MAX int_value
    ;

opt_range_remainder
    : %empty
    | KW_REMAINDER KW_IN sspace
    | KW_REMAINDER KW_IN '(' sspace_list ')'
    ;

opt_interval_expr
    : %empty
    | expr { mvu_filter_free($1); }
    ;

opt_store
    : %empty
    | KW_STORE KW_IN '(' sspace_list ')'
    | KW_IN '(' sspace_list ')'
    ;

interval_partitions
    : interval_partition
    | interval_partitions ',' interval_partition
    ;

interval_partition
    : KW_PARTITION name KW_VALUES COMPARISON expr KW_IN sspace { free($2); mvu_filter_free($5); }
    | KW_PARTITION name KW_IS KW_NULL KW_IN sspace { free($2); }
    ;

put_list
    : KW_PUT put_items
    ;

put_items
    : put_item
    | put_items ',' put_item
    ;

put_item
    : name KW_IN '(' put_spaces ')' opt_put_attributes { free($1); }
    ;

put_spaces
    : space { if (add_space($1, 1) != 0) INTERNAL_FAIL(); }
    | put_spaces ',' space { if (add_space($3, 1) != 0) INTERNAL_FAIL(); }
    ;

opt_put_attributes
    : %empty
    | '(' put_attributes ')'
    ;

put_attributes
    : put_attribute
    | put_attributes ',' put_attribute
    ;

put_attribute
    : KW_EXTENT KW_SIZE INTEGER_LITERAL
    | KW_NO KW_LOG
    | KW_LOG
    | KW_HIGH IDENTIFIER { free($2); }
    | IDENTIFIER IDENTIFIER IDENTIFIER { free($1); free($2); free($3); }
    | KW_NO IDENTIFIER IDENTIFIER IDENTIFIER { free($2); free($3); free($4); }
    ;

opt_extent
    : %empty
    | KW_EXTENT KW_SIZE INTEGER_LITERAL
        {
            if ($3 < 0) PARSE_FAIL("syntax error");
            if (g_table != nullptr) g_table->first_extent = (uint32_t)$3;
        }
    ;

opt_next
    : %empty
    | KW_NEXT KW_SIZE INTEGER_LITERAL
        {
            if ($3 < 0) PARSE_FAIL("syntax error");
            if (g_table != nullptr) g_table->next_extent = (uint32_t)$3;
        }
    ;

opt_compressed
    : %empty
    | KW_COMPRESSED
    ;

opt_lock
    : %empty
    | KW_LOCK KW_MODE KW_PAGE { g_table->lock_mode = 1; g_lock_last = 1; }
    | KW_LOCK KW_MODE KW_ROW { g_table->lock_mode = 2; g_lock_last = 1; }
    ;

/* ---- CREATE EXTERNAL TABLE ---- */

create_external
    : KW_CREATE KW_EXTERNAL KW_TABLE ctable column_list KW_USING '(' STRING_LITERAL ext_format ')'
        {
            mvu_storage_t *s = nullptr;
            int rc = MVU_AddStorage(g_table, &s, $8, 0);
            free($8);
            if (rc != 0) INTERNAL_FAIL();
            if ($<ival>9 != 0) PARSE_FAIL("Unknown unload format");
            char *text = mvu_stmt_copy_from(0);
            if (text == nullptr) INTERNAL_FAIL();
            free(g_table->create_text);
            g_table->create_text = text;
            g_table->kind |= MVU_TAB_EXTERNAL;
        }
    ;

ext_format
    : %empty { g_table->kind |= MVU_TAB_DELIMITED; $<ival>$ = 0; }
    | ',' format
        {
            $<ival>$ = MVU_ExternalSetType($2, &g_table->kind) != 0 ? -1 : 0;
            free($2);
        }
    ;

format
    : IDENTIFIER
    | STRING_LITERAL
    ;

/* ---- INSERT ---- */

insert_stmt
    : KW_INSERT KW_INTO object opt_target_cols KW_SELECT select_list KW_FROM object
        { g_build = 1; }
      opt_where
        {
            g_build = 0;
            mvu_table_t *target = nullptr;
            if (MVU_GetDictionaryEntry($3, &target) != 0 || target == nullptr) {
                mvu_filter_free($<node>10);
                MVU_DestroyObject(&$3);
                MVU_DestroyObject(&$8);
                MVU_DestroyColumnReference(&$4);
                MVU_DestroyColumnReference(&$6);
                PARSE_FAIL("table not found, ensure insert statment after create table statement");
            }
            mvu_command_t *c = nullptr;
            uint32_t flags = (target->kind & MVU_TAB_EXTERNAL) ? MVU_CMD_TO_EXTERNAL : MVU_CMD_TO_TABLE;
            if (MVU_SQLGetViolations() == 0) flags |= MVU_CMD_NO_VIOLATIONS;
            if (MVU_AddCommand(flags, &c, $8, $3, $<node>10) != 0) {
                mvu_filter_free($<node>10);
                MVU_DestroyObject(&$3);
                MVU_DestroyObject(&$8);
                MVU_DestroyColumnReference(&$4);
                MVU_DestroyColumnReference(&$6);
                INTERNAL_FAIL();
            }
            $3 = nullptr;
            $8 = nullptr;
            c->target_columns = $4;
            c->source_columns = $6;
            c->span = mvu_commit_span;
            /* MVU_AddCommand made the external description. */
            if ((flags & MVU_CMD_TO_EXTERNAL) && c->external != nullptr) {
                c->external->format = target->kind;
                if (target->storage != nullptr) {
                    c->external->file = strdup(target->storage->name);
                    if (c->external->file == nullptr) INTERNAL_FAIL();
                }
            }
        }
    ;

opt_where
    : %empty { $<node>$ = nullptr; }
    | KW_WHERE cond { $<node>$ = $2; }
    ;

opt_target_cols
    : %empty { $$ = nullptr; }
    | '(' name_list ')' { $$ = $2; }
    ;

select_list
    : '*'
        {
            $$ = nullptr;
            if (MVU_AddColumnReference(&$$, "*") != 0) INTERNAL_FAIL();
        }
    | name_list { $$ = $1; }
    ;

/* A table reference: [database[@server]:][owner.]table. */
object
    : table_ref { if (make_object(&$$, nullptr, nullptr, false) != 0) YYABORT; }
    | name ':' table_ref { if (make_object(&$$, nullptr, $1, true) != 0) YYABORT; }
    | name '@' name ':' table_ref { if (make_object(&$$, $3, $1, true) != 0) YYABORT; }
    ;

table_ref
    : name { g_ref_owner = nullptr; g_ref_table = $1; }
    | name '.' name { g_ref_owner = $1; g_ref_table = $3; }
    | STRING_LITERAL '.' name { g_ref_owner = $1; g_ref_table = $3; }
    ;

/* ---- conditions ---- */

cond
    : cond KW_OR cond { if (make_node(&$$, MVU_OP_OR, $1, $3) != 0) YYABORT; }
    | cond KW_AND cond { if (make_node(&$$, MVU_OP_AND, $1, $3) != 0) YYABORT; }
    | KW_NOT cond %prec KW_NOT { mvu_filter_free($2); $$ = nullptr; if (refused()) YYABORT; }
    | '(' cond ')' { $$ = $2; }
    | expr COMPARISON expr
        {
            if (g_build && $1 != nullptr && $3 != nullptr && $1->op == $3->op) {
                mvu_filter_free($1);
                mvu_filter_free($3);
                PARSE_FAIL("syntax error");
            }
            if (make_node(&$$, $2, $1, $3) != 0) YYABORT;
        }
    | column_ref KW_IS KW_NULL { if (make_null_test(&$$, MVU_OP_ISNULL, $1) != 0) YYABORT; }
    | column_ref KW_IS KW_NOT KW_NULL { if (make_null_test(&$$, MVU_OP_NOTNULL, $1) != 0) YYABORT; }
    | column_ref KW_LIKE STRING_LITERAL { if (make_pattern(&$$, MVU_OP_LIKE, $1, $3) != 0) YYABORT; }
    | column_ref KW_NOT KW_LIKE STRING_LITERAL { if (make_pattern(&$$, MVU_OP_NLIKE, $1, $4) != 0) YYABORT; }
    | column_ref KW_MATCHES STRING_LITERAL { if (make_pattern(&$$, MVU_OP_MATCH, $1, $3) != 0) YYABORT; }
    | column_ref KW_NOT KW_MATCHES STRING_LITERAL { if (make_pattern(&$$, MVU_OP_NMATCH, $1, $4) != 0) YYABORT; }
    | expr KW_IN '(' literal_list ')' { $$ = nullptr; mvu_filter_free($1); PARSE_FAIL("syntax error"); }
    | column_ref KW_NOT KW_IN '(' literal_list ')' { $$ = nullptr; mvu_filter_free($1); PARSE_FAIL("syntax error"); }
    | expr KW_BETWEEN expr KW_AND expr
        {
            mvu_filter_free($1);
            mvu_filter_free($3);
            mvu_filter_free($5);
            $$ = nullptr;
            if (refused()) YYABORT;
        }
    ;

expr
    : column_ref { $$ = $1; }
    | literal { $$ = $1; }
    | expr '+' expr { mvu_filter_free($1); mvu_filter_free($3); $$ = nullptr; if (refused()) YYABORT; }
    | expr '-' expr { mvu_filter_free($1); mvu_filter_free($3); $$ = nullptr; if (refused()) YYABORT; }
    | expr '*' expr { mvu_filter_free($1); mvu_filter_free($3); $$ = nullptr; if (refused()) YYABORT; }
    | expr '/' expr { mvu_filter_free($1); mvu_filter_free($3); $$ = nullptr; if (refused()) YYABORT; }
    | '-' expr %prec UMINUS { mvu_filter_free($2); $$ = nullptr; if (refused()) YYABORT; }
    | '+' expr %prec UMINUS { mvu_filter_free($2); $$ = nullptr; if (refused()) YYABORT; }
    | KW_INTERVAL '(' literal ')' interval_qual { mvu_filter_free($3); $$ = nullptr; if (refused()) YYABORT; }
    ;

column_ref
    : IDENTIFIER { $$ = nullptr; if (make_column(&$$, $1) != 0) YYABORT; }
    | IDENTIFIER '.' IDENTIFIER { free($1); $$ = nullptr; if (make_column(&$$, $3) != 0) YYABORT; }
    ;

literal
    : STRING_LITERAL { $$ = nullptr; if (make_constant(&$$, 0, $1) != 0) YYABORT; }
    | INTEGER_LITERAL { $$ = nullptr; if (make_constant(&$$, 2, &$1) != 0) YYABORT; }
    | INT8_LITERAL { $$ = nullptr; if (make_constant(&$$, 17, &$1) != 0) YYABORT; }
    | DECIMAL_LITERAL { $$ = nullptr; if (make_constant(&$$, 5, &$1) != 0) YYABORT; }
    | KW_CURRENT opt_qual { $$ = nullptr; if (make_current(&$$, $2 < 0 ? MVU_QUAL_YEAR_TO_F3 : $2) != 0) YYABORT; }
    | KW_SYSDATE opt_qual { $$ = nullptr; if (make_current(&$$, $2 < 0 ? MVU_QUAL_YEAR_TO_F5 : $2) != 0) YYABORT; }
    | KW_TODAY { $$ = nullptr; if (make_today(&$$) != 0) YYABORT; }
    ;

/* ---- statements accepted and ignored ---- */

create_index
    : KW_CREATE opt_index_kind KW_INDEX owned_name KW_ON object
        {
            mvu_table_t *t = nullptr;
            g_storage_table = MVU_GetDictionaryEntry($6, &t) == 0 ? t : nullptr;
            MVU_DestroyObject(&$6);
            g_region = 1;
        }
      '(' index_columns ')' opt_index_using opt_fillfactor opt_storage opt_compressed opt_extent opt_next
    ;

opt_index_kind
    : %empty
    | KW_UNIQUE opt_cluster
    | KW_DISTINCT opt_cluster
    | KW_CLUSTER
    ;

opt_cluster
    : %empty
    | KW_CLUSTER
    ;

index_columns
    : index_column
    | index_columns ',' index_column
    ;

index_column
    : name opt_order { free($1); }
    ;

opt_order
    : %empty
    | KW_ASC
    | KW_DESC
    ;

opt_index_using
    : %empty
    | KW_USING name { free($2); }
    ;

opt_fillfactor
    : %empty
    | KW_FILLFACTOR INTEGER_LITERAL
    ;

create_synonym
    : KW_CREATE KW_SYNONYM owned_name KW_FOR object { MVU_DestroyObject(&$5); }
    ;

grant_stmt
    : KW_GRANT { g_grant = 1; } privileges KW_TO grantees opt_grant_option opt_as
    | KW_REVOKE { g_grant = 1; } privileges KW_FROM grantees opt_as
    ;

privileges
    : KW_CONNECT
    | KW_RESOURCE
    | KW_DBA
    | table_privileges KW_ON object { MVU_DestroyObject(&$3); }
    | KW_EXECUTE KW_ON object { MVU_DestroyObject(&$3); }
    ;

table_privileges
    : KW_ALL
    | KW_ALL KW_PRIVILEGES
    | privilege_list
    ;

privilege_list
    : privilege
    | privilege_list ',' privilege
    ;

privilege
    : KW_ALTER
    | KW_DELETE
    | KW_INDEX
    | KW_INSERT
    | KW_REFERENCES opt_paren_names
    | KW_SELECT opt_paren_names
    | KW_UPDATE opt_paren_names
    ;

grantees
    : KW_PUBLIC
    | user_list
    ;

user_list
    : name { free($1); }
    | STRING_LITERAL { free($1); }
    | user_list ',' name { free($3); }
    | user_list ',' STRING_LITERAL { free($3); }
    ;

opt_grant_option
    : %empty
    | KW_WITH KW_GRANT KW_OPTION
    ;

opt_as
    : %empty
    | KW_AS name { free($2); }
    | KW_AS STRING_LITERAL { free($2); }
    ;

violations_stmt
    : KW_START KW_VIOLATIONS KW_FOR object opt_violation_tables opt_max_rows { MVU_DestroyObject(&$4); }
    | KW_STOP KW_VIOLATIONS KW_FOR object { MVU_DestroyObject(&$4); }
    ;

opt_violation_tables
    : %empty
    | KW_USING object ',' object { MVU_DestroyObject(&$2); MVU_DestroyObject(&$4); }
    ;

opt_max_rows
    : %empty
    | KW_MAX KW_ROWS INTEGER_LITERAL
    ;

%%

/* Words that can only be names after these tokens are read in name mode,
** so that a keyword there is taken as a name. */
static bool name_follows(int prev, int prev2)
{
    switch (prev) {
    case KW_INTO:
    case KW_FROM:
    case KW_DATABASE:
    case KW_SYNONYM:
    case KW_FOR:
    case KW_REFERENCES:
    case KW_CONSTRAINT:
    case KW_ON:
    case KW_PUT:
    case KW_AS:
    case '@':
    case ':':
        return true;
    case KW_TABLE:
        return prev2 != KW_IN; /* BYTE IN TABLE is followed by keywords */
    case KW_INDEX:
        return !g_grant; /* GRANT INDEX, ... ON */
    case KW_TO:
        return g_grant != 0;
    case '.':
        return !g_type_pos; /* owner.type: the type is a keyword */
    default:
        return false;
    }
}

namespace
{

/* The token's name in the state trace. */
const char *trace_token(int token)
{
    if (token == TOK_YYEOF) return "end-of-file";
    if (token < 0) return "-none-";
    return yytname[YYTRANSLATE(token)];
}

/* The parser's state stack as it last listed it (kept while tracing only):
** error recovery names the states it pops from it. */
std::vector<int> g_trace_stack;
bool g_trace_listing = false;

int read_token(void)
{
    if (name_follows(g_prev, g_prev2)) mvu_scan_name_mode = 1;
    /* After a column list (and in SET WORKSPACE) storage-space names may
    ** hold dots wherever they stand. */
    if (g_region) mvu_scan_dotted_mode = 1;
    int token = mvu_scan_token();
    mvu_scan_name_mode = 0;
    /* A scanner error ends the parse whatever was read before it. */
    if (token < 0 || mvu_scan_failed) return TOK_MVU_YYerror;
    switch (token) {
    case IDENTIFIER:
    case STRING_LITERAL:
        mvu_yylval.text = mvu_scan_value.text;
        break;
    case INTEGER_LITERAL:
    case COMPARISON:
        mvu_yylval.ival = mvu_scan_value.ival;
        break;
    case INT8_LITERAL:
        mvu_yylval.i8 = mvu_scan_value.i8;
        break;
    case DECIMAL_LITERAL:
        mvu_yylval.dval = mvu_scan_value.dval;
        break;
    default:
        break;
    }
    if (token != IDENTIFIER && token != STRING_LITERAL && token != '.') g_type_pos = 0;
    g_prev2 = g_prev;
    g_prev = token;
    return token;
}

} // namespace

int mvu_yylex(void)
{
    /* A SET DEBUG earlier in the file may have switched the trace on. */
    yydebug = debug_parser_trace != 0;
    int token = read_token();
    if (yydebug) msg_write(DBG_PARSER | DBG_HIGH, "Received token %s\n", trace_token(token));
    return token;
}

/* Takes the parser's trace calls (format texts of the generated parser)
** and writes the state trace as debug lines of the parser component,
** level 3: each state entered with the lookahead token, each reduction
** with the rule's number and text, and each state error recovery pops.
** Everything else the parser would print is dropped. */
int mvu_yytrace(FILE *, const char *format, ...)
{
    if (!debug_parser_trace || format == nullptr) return 0;
    va_list ap;
    va_start(ap, format);
    if (strcmp(format, "Entering state %d\n") == 0) {
        int state = va_arg(ap, int);
        msg_write(DBG_PARSER | DBG_HIGH, "State %d,token %s\n", state, trace_token(yychar));
    } else if (strcmp(format, "Reducing stack by rule %d (line %d):\n") == 0) {
        int rule = va_arg(ap, int);
        msg_write(DBG_PARSER | DBG_HIGH, "Reduce by (%d) \"%s\"\n", rule, mvu_parse_rule_text(rule));
    } else if (strcmp(format, "Stack now") == 0) {
        g_trace_stack.clear();
        g_trace_listing = true;
    } else if (g_trace_listing && strcmp(format, " %d") == 0) {
        g_trace_stack.push_back(va_arg(ap, int));
    } else if (strcmp(format, "\n") == 0) {
        g_trace_listing = false;
    } else if (strcmp(format, "%s ") == 0) {
        const char *title = va_arg(ap, const char *);
        size_t n = g_trace_stack.size();
        if (title != nullptr && strcmp(title, "Error: popping") == 0 && n >= 2) {
            msg_write(DBG_PARSER | DBG_HIGH, "Error recovery pops state %d, uncovers state %d\n",
                      g_trace_stack[n - 1], g_trace_stack[n - 2]);
            g_trace_stack.pop_back();
        } else if (title != nullptr && strcmp(title, "Error: discarding") == 0) {
            msg_write(DBG_PARSER | DBG_HIGH, "Error recovery discards token %s\n", trace_token(yychar));
        }
    }
    va_end(ap);
    return 0;
}

void mvu_yyerror(const char *message)
{
    if (strcmp(message, "memory exhausted") == 0) mvu_scan_error("yacc stack overflow");
    else mvu_scan_error("syntax error");
}

int MVU_Parse(const char *path)
{
    MVU_DBG(DBG_PARSER | DBG_LOW, "MVU_Parse(%p)", (const void *)path);
    /* Through the OS layer, as the scanner reads it: the path may be
    ** written with '\\' (a started stager's command file is). */
    FILE *probe = path != nullptr ? arc_fopen(path, "r") : nullptr;
    if (probe == nullptr) {
        msg_write(MSG_ERROR, "fopen(\"%s\", \"r\") failed with errno %d", path != nullptr ? path : "",
                  path != nullptr ? errno : EINVAL);
        MVU_DBG(DBG_PARSER | DBG_LOW, "MVU_Parse() FUNCFAIL");
        return -1;
    }
    fclose(probe);
    if (mvu_scan_open(path) != 0) {
        MVU_DBG(DBG_PARSER | DBG_LOW, "MVU_Parse() FUNCFAIL");
        return -1;
    }
    g_table = nullptr;
    g_column = nullptr;
    g_storage_table = nullptr;
    g_build = g_lock_last = g_type_pos = g_grant = 0;
    g_prev = g_prev2 = 0;
    g_region = 0;
    yydebug = debug_parser_trace != 0;
    g_trace_stack.clear();
    g_trace_listing = false;
    int rc = mvu_yyparse();
    g_trace_stack.clear();
    if (rc == 0 && mvu_scan_failed) rc = 1;
    mvu_scan_name_mode = mvu_scan_column_mode = mvu_scan_dtlit_mode = mvu_scan_dotted_mode = 0;
    mvu_scan_hint = 0;
    MVU_DBG(DBG_PARSER | DBG_LOW, rc == 0 ? "MVU_Parse() FUNCSUCC" : "MVU_Parse() FUNCFAIL");
    return rc == 0 ? 0 : -1;
}
