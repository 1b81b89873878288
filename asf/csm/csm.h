/*
** The communication support module (CSM) framework: the records that cross
** into module libraries (fixed layouts, checked below), the configuration
** read from the CSM configuration file, the per-connection chain of module
** instances with its state pump, and the support lists, tables and error
** block they are built from. Module libraries are not ours to trust: what
** they hand back (status texts, output lengths, table versions) is checked
** before the framework uses it.
*/
#ifndef ASF_CSM_CSM_H
#define ASF_CSM_CSM_H

#include <cstddef>
#include <cstdint>

/* ================= records shared with module libraries ================= */

/* A buffer passed between instances; the head of an rscbufctl. */
typedef struct CsmBuffer {
    uint8_t *data;
    int32_t len;
} CsmBuffer;

static_assert(sizeof(CsmBuffer) == 16, "CsmBuffer size");
static_assert(offsetof(CsmBuffer, len) == 8, "CsmBuffer.len");

/* Filled by a module on every call. */
typedef struct CsmStatus {
    int32_t state;
    int32_t code;
    int32_t oserr;
    char msg[256];
} CsmStatus;

static_assert(sizeof(CsmStatus) == 268, "CsmStatus size");
static_assert(offsetof(CsmStatus, msg) == 12, "CsmStatus.msg");

typedef struct CsmHostCallbacks {
    int32_t (*trust_check)(const char *user, const char *password, const char *host, uint32_t security,
                           uint16_t *uid, int32_t *second, char *message);
    int32_t (*msg_text)(int32_t number, char *buf, int32_t size);
} CsmHostCallbacks;

static_assert(sizeof(CsmHostCallbacks) == 16, "CsmHostCallbacks size");

/* Slots of CsmConnParams.records. */
#define CSM_P_LOGIN 0
#define CSM_P_SERVICE 1
#define CSM_P_IDENTITY 3
#define CSM_P_REPLY_LOGIN 4
#define CSM_P_REPLY 5
#define CSM_P_PEER 7
#define CSM_P_SERVER 8
#define CSM_P_ADDRESS 9
#define CSM_P_ENTRY 10

typedef struct CsmConnParams {
    void *records[11];
    uint8_t zero[272];
    CsmHostCallbacks *host;
} CsmConnParams;

static_assert(sizeof(CsmConnParams) == 368, "CsmConnParams size");
static_assert(offsetof(CsmConnParams, host) == 360, "CsmConnParams.host");

typedef struct CsmAbortReason {
    int32_t code;
    const char *text;
} CsmAbortReason;

static_assert(sizeof(CsmAbortReason) == 16, "CsmAbortReason size");
static_assert(offsetof(CsmAbortReason, text) == 8, "CsmAbortReason.text");

typedef struct CsmModuleOps {
    int32_t version;
    int32_t (*terminate)(void **global, CsmStatus *st);
    int32_t (*query)(void *handle, int32_t *flags, CsmStatus *st);
    int32_t (*client_open)(void **handle, void *global, CsmConnParams *params, CsmBuffer *in, CsmBuffer **out,
                           int32_t reserved, const char *options, CsmStatus *st);
    int32_t (*server_open)(void **handle, void *global, CsmConnParams *params, CsmBuffer *in, CsmBuffer **out,
                           const char *options, CsmStatus *st);
    int32_t (*outgoing)(void *handle, CsmBuffer *in, CsmBuffer **out, CsmStatus *st);
    int32_t (*incoming)(void *handle, CsmBuffer *in, CsmBuffer **out, CsmStatus *st);
    int32_t (*close)(void **handle, CsmBuffer *in, CsmBuffer **out, CsmStatus *st);
    int32_t (*abort)(void **handle, CsmAbortReason *reason, CsmStatus *st);
    int32_t (*release)(void *handle, CsmBuffer *buf, CsmStatus *st);
} CsmModuleOps;

static_assert(sizeof(CsmModuleOps) == 80, "CsmModuleOps size");
static_assert(offsetof(CsmModuleOps, terminate) == 8, "CsmModuleOps.terminate");
static_assert(offsetof(CsmModuleOps, outgoing) == 40, "CsmModuleOps.outgoing");
static_assert(offsetof(CsmModuleOps, release) == 72, "CsmModuleOps.release");

#define CSM_OPS_VERSION 3

typedef struct CsmAllocTable {
    void *(*alloc)(size_t size, int32_t a, int32_t b);
    void (*free)(void *block);
    void *(*realloc)(void *block, size_t size, int32_t a, int32_t b);
    void (*spare)(void);
} CsmAllocTable;

/* The module buffer record of CsmBufferTable. */
typedef struct CsmModBuffer {
    void *data;
    int32_t size;
} CsmModBuffer;

static_assert(sizeof(CsmModBuffer) == 16, "CsmModBuffer size");

typedef struct CsmBufferTable {
    CsmModBuffer *(*make_empty)(void);
    CsmModBuffer *(*make_sized)(int32_t n);
    int32_t (*allocate)(CsmModBuffer *b, int32_t n);
    void (*init)(CsmModBuffer *b);
    void (*release)(CsmModBuffer *b);
    void (*destroy)(CsmModBuffer *b);
} CsmBufferTable;

typedef struct CsmService {
    int32_t version;
    CsmAllocTable *alloc;
    CsmBufferTable *buffers;
} CsmService;

static_assert(sizeof(CsmService) == 24, "CsmService size");
static_assert(offsetof(CsmService, buffers) == 16, "CsmService.buffers");

typedef int32_t (*CsmInitFunc)(void **global, CsmService *service, CsmModuleOps *ops, const char *global_options,
                               int32_t *init_flags, CsmStatus *st);

/* Module status states. */
#define CSM_ST_DONE 1
#define CSM_ST_MORE 2
#define CSM_ST_EXCHANGE 3
#define CSM_ST_SEND_AGAIN 4
#define CSM_ST_CALL 5

/* Module codes. */
#define CSM_MOD_ERROR (-5000)
#define CSM_MOD_ENDED (-5008)

/* Capability bits of the connection flags. */
#define CSM_FLAG_OUT 1
#define CSM_FLAG_IN 2
#define CSM_FLAG_AUTHENTICATED 0x10000
#define CSM_FLAG_CAP17 0x20000

/* ================= error block and codes ================= */

typedef struct CsmErrorBlock {
    int32_t result;
    int32_t code;
    int32_t module_code;
    int32_t oserr;
    char msg[256];
} CsmErrorBlock;

#define CSM_E_ZERO (-14500)
#define CSM_E_NOMEM (-14501)
#define CSM_E_UNDEFINED (-14502)
#define CSM_E_LOAD (-14503)
#define CSM_E_VERSION (-14504)
#define CSM_E_STATE (-14506)
#define CSM_E_ENDED (-14507)
#define CSM_E_ACTIVE_BEYOND (-14509)
#define CSM_E_NOPRODUCER (-14510)
#define CSM_E_NOINIT (-14511)
#define CSM_E_NOLIB (-14512)
#define CSM_E_NOTSENT (-14513)
#define CSM_E_NONAME (-14551)
#define CSM_E_NORELEASE (-14562)
#define CSM_E_WRITE (-14563)
#define CSM_E_NOWRITE (-14564)
#define CSM_E_READ (-14565)
#define CSM_E_NOREAD (-14566)
#define CSM_E_RELEASE (-14567)
#define CSM_E_NOCONFIG (-14571)
#define CSM_E_NOIO (-14572)
#define CSM_E_DIRECTION (-14573)
#define CSM_E_OPTIONS (-14575)
#define CSM_E_NOCHAIN (-14576)
#define CSM_E_NORUN (-14577)
#define CSM_E_NOINSTANCE (-14578)
#define CSM_E_NOLOCK (-14579)
#define CSM_E_SYNTAX (-14581)
#define CSM_E_REDEFINED (-14582)
#define CSM_E_NODEF (-14583)
#define CSM_E_NOBUILTIN (-14584)
#define CSM_E_PARSER (-14585)
#define CSM_E_NONAMEDEF (-14586)
#define CSM_E_SELFGROUP (-14587)
#define CSM_E_EMPTYDEF (-14588)
#define CSM_E_OPEN (-14589)

/* Records code in the block with the message its code calls for: "%s"
** (a text), "%ld" (a number), "%s : %ld", "%ld: %s"; code 0 becomes
** -14500 "0". Module code and OS error become 0; result is kept. -1. */
int32_t csm_error_set(CsmErrorBlock *eb, int32_t code, ...);
/* A module's failure into the block: module code = the status code, code
** the same within -5013..-5001 else -5000, its OS error and at most 255
** characters of its message. -1. */
int32_t csm_error_from_status(CsmErrorBlock *eb, const CsmStatus *st);
/* Clears code, module code, OS error and the message. */
void csm_error_clear(CsmErrorBlock *eb);

/* ================= allocation ================= */

void *csm_calloc(size_t size);
void csm_free(void *block);
/* The one service record handed to every csm_init. */
CsmService *csm_service(void);

/* ================= list, cursor, stack ================= */

typedef struct CsmListNode {
    struct CsmListNode *next;
    struct CsmListNode *prev;
    void *data;
} CsmListNode;

typedef struct CsmList {
    CsmListNode *first;
    CsmListNode *last;
    int32_t count;
} CsmList;

typedef struct CsmCursor {
    CsmList *list;
    CsmListNode *cur;
    int32_t dir;            /* 1 first to last, 2 last to first */
    int32_t started;
} CsmCursor;

typedef struct CsmStackNode {
    struct CsmStackNode *next;
    void *data;
} CsmStackNode;

typedef struct CsmStack {
    CsmStackNode *top;
    int32_t count;
} CsmStack;

typedef int32_t (*CsmCompare)(const void *element, const void *key);
typedef void (*CsmFreeFunc)(void *element);
typedef void (*CsmEachFunc)(void *element);

void csm_list_init(CsmList *l);
CsmList *csm_list_new(void);
void csm_list_free(CsmList *l);
int32_t csm_list_count(const CsmList *l);
/* 0, or -1 without memory; a null data pointer appends nothing (0). */
int32_t csm_list_append(CsmList *l, void *data);
void *csm_list_find(const CsmList *l, CsmCompare cmp, const void *key);
/* Removes every element cmp matches (all when cmp is null), each freed
** with fr (free when null; nothing when fr is CSM_KEEP); single stops after
** the first. The list while elements remain, else null. */
CsmList *csm_list_remove(CsmList *l, CsmCompare cmp, const void *key, CsmFreeFunc fr, int32_t single);
void csm_list_clear(CsmList *l, CsmFreeFunc fr);
void csm_list_each(CsmList *l, CsmEachFunc fn);
void csm_cursor_init(CsmCursor *c, CsmList *l, int32_t dir);
/* The next node's data in the cursor's direction, null at the end. */
void *csm_cursor_next(CsmCursor *c);
void csm_cursor_reverse(CsmCursor *c);
void *csm_cursor_current(const CsmCursor *c);
int32_t csm_cursor_direction(const CsmCursor *c);
int32_t csm_cursor_at_end(const CsmCursor *c);

/* The free function that frees nothing (elements owned elsewhere). */
void csm_keep(void *element);
#define CSM_KEEP csm_keep

CsmStack *csm_stack_new(void);
void csm_stack_init(CsmStack *s);
/* Frees the record only when it is empty; 0, or -1 when not empty. */
int32_t csm_stack_free(CsmStack *s);
/* The new count, -1 without memory, -2 without a stack. */
int32_t csm_stack_push(CsmStack *s, void *data);
void *csm_stack_pop(CsmStack *s);
void *csm_stack_top(const CsmStack *s);
void csm_stack_drain(CsmStack *s, CsmEachFunc fn);

/* The chain lock. */
void *csm_lock_new(void);
int32_t csm_lock(void *lock);
int32_t csm_unlock(void *lock);
void csm_lock_free(void *lock);

/* ================= configuration ================= */

#define CSM_NAME_MAX 31
#define CSM_STRING_MAX 1023
#define CSM_LINE_MAX 1024

typedef struct CsmDefinition {
    char name[CSM_NAME_MAX + 1];
    int32_t load_state;     /* 0 not loaded, 1 initialised, 2 failed */
    int32_t init_code;      /* module code of a failed csm_init */
    int32_t init_flags;     /* written by csm_init */
    char *library;          /* this side's path, or null */
    char *global_options;
    char *conn_options;
    CsmList members;        /* of CsmDefinition, not owned */
    CsmInitFunc init;
    CsmModuleOps *ops;
    void *global;
} CsmDefinition;

typedef struct CsmConfig {
    CsmList defs;           /* of CsmDefinition, owned */
    void *lock;             /* guards every definition's one load and csm_init */
} CsmConfig;

typedef struct CsmToken {
    char text[CSM_STRING_MAX + 1];
    int32_t len;
    int32_t kind;           /* 0 none, 1 name, 2 string */
    char next;              /* the character after the token and its blanks */
} CsmToken;

#define CSM_TOKEN_NAME 1
#define CSM_TOKEN_STRING 2

/* The configuration source: a line of at most size - 1 characters. */
typedef struct CsmLineSource {
    void *(*open)(const char *path);
    int32_t (*read_line)(void *handle, char *buf, int32_t size);
    void (*close)(void *handle);
} CsmLineSource;

/* Reads *pos forward to the next token of the line. 0 with the token
** (kind 0 when there is none), -1 on a character that starts no token. */
int32_t csm_token_next(const char **pos, CsmToken *tok);
/* This side's identity keyword into buf (at least 16 bytes). */
void csm_side_keyword(char *buf);
/* This side's library of a library string into out (CSM_STRING_MAX + 1);
** 0, or -14501 for an unknown side keyword. */
int32_t csm_side_value(const char *text, char *out);
/* Parses every line read through read_line from handle into cfg. */
int32_t csm_cfg_parse(CsmConfig *cfg, int32_t (*read_line)(void *, char *, int32_t), void *handle,
                      CsmErrorBlock *eb);
/* Checks every definition (names, self-listing groups, empty entries). */
int32_t csm_config_check(CsmConfig *cfg, CsmErrorBlock *eb);
/* Reads and checks the file at path into a new configuration. */
int32_t csm_config_load(CsmConfig **out, const char *path, CsmErrorBlock *eb);
/* Same over another line source (tests and fuzzing). */
int32_t csm_config_load_from(CsmConfig **out, const CsmLineSource *src, const char *path, CsmErrorBlock *eb);
/* Frees every definition (calling terminate of initialised modules) and
** clears *cfg; 0. */
int32_t csm_config_free(CsmConfig **cfg, CsmErrorBlock *eb);
CsmDefinition *csm_config_find(const CsmConfig *cfg, const char *name);
/* Loads the library and finds csm_init: 0, -14503 or -14511. */
int32_t csm_module_load(const char *path, CsmInitFunc *init, char *msg, int32_t msgsize);
/* The definition's init entry (built-in table, then its library). */
int32_t csm_module_resolve(CsmDefinition *def, CsmErrorBlock *eb);
int32_t csm_builtin_lookup(CsmDefinition *def);

/* ================= chain ================= */

#define CSM_NO 0
#define CSM_YES 1
#define CSM_OBJ_DONE 0
#define CSM_OBJ_CALL 1

#define CSM_KIND_MODULE 0
#define CSM_KIND_HEAD 1
#define CSM_KIND_TAIL 2

#define CSM_PHASE_NEW 0
#define CSM_PHASE_ACTIVE 1
#define CSM_PHASE_EXCHANGE 2
#define CSM_PHASE_ENDED 3

#define CSM_DIR_IN 1
#define CSM_DIR_OUT 2

struct CsmInstance;

typedef struct CsmFrame {
    int32_t obj;
    int32_t out;
    int32_t in;
    int32_t base;
    int32_t pushed_dir;     /* where this frame's exchange pushed frames */
    CsmBuffer *in_buf;
    CsmBuffer *out_buf;
    struct CsmInstance *owner;
} CsmFrame;

typedef struct CsmIoOps {
    void *user;
    int32_t (*release)(void *user, CsmBuffer *buf);
    int32_t (*read)(void *user, CsmBuffer **buf);
    int32_t (*write)(void *user, CsmBuffer *buf);
} CsmIoOps;

struct CsmChain;

typedef struct CsmInstance {
    CsmDefinition *def;
    void *handle;
    int32_t flags;
    char *options;
    int32_t kind;
    int32_t phase;
    CsmStatus status;
    CsmStack frames;
    int32_t depth;
    CsmListNode *node;
    struct CsmChain *chain;
} CsmInstance;

typedef struct CsmChain {
    CsmConfig *config;
    CsmList instances;
    CsmInstance *head;
    CsmInstance *tail;
    CsmInstance *in_end;
    CsmInstance *out_end;
    CsmIoOps io;
    int32_t in_result;
    int32_t out_result;
    int32_t in_runs;
    int32_t out_runs;
    int32_t side;
    void *lock;
} CsmChain;

CsmFrame *csm_top(const CsmInstance *inst);
/* A cursor standing on inst of chain, walking dir (1 toward TAIL, 2 toward
** HEAD): its next step is inst's neighbour. */
CsmCursor csm_cursor_at(struct CsmChain *chain, CsmInstance *inst, int32_t dir);
/* Pushes a fresh frame; -1 with -14501 without memory. */
int32_t csm_frame_push(CsmInstance *inst, CsmErrorBlock *eb);
/* Pops the top frame unless it is the bottom one. */
void csm_frame_pop(CsmInstance *inst);
CsmInstance *csm_instance_new(CsmChain *chain, CsmDefinition *def, int32_t kind);
void csm_instance_free(CsmInstance *inst);
void csm_chain_free(CsmChain *chain);

int32_t csm_chain_new(CsmChain **out, CsmConfig *cfg, const CsmIoOps *io, const char **text, int32_t side,
                      CsmErrorBlock *eb);
int32_t csm_chain_add(CsmChain *chain, CsmDefinition *def, CsmList *instances, const char **text,
                      CsmErrorBlock *eb);
int32_t csm_write(CsmChain *chain, CsmBuffer *in, CsmBuffer **out, CsmErrorBlock *eb);
int32_t csm_read(CsmChain *chain, CsmBuffer *in, CsmBuffer **out, CsmErrorBlock *eb);
int32_t csm_release_buffer(CsmChain *chain, CsmBuffer *buf, int32_t which, CsmErrorBlock *eb);
int32_t csm_pump(CsmCursor *cursor, CsmInstance *prev, CsmInstance *last, CsmErrorBlock *eb);
int32_t csm_run_outgoing(CsmCursor *cursor, CsmInstance *from, CsmInstance *to, CsmErrorBlock *eb);
int32_t csm_run_incoming(CsmCursor *cursor, CsmInstance *from, CsmInstance *to, CsmErrorBlock *eb);
int32_t csm_chain_run(CsmChain *chain, CsmCursor *cursor, int32_t dir, CsmInstance *from, CsmInstance *to,
                      CsmBuffer **out, CsmErrorBlock *eb);
int32_t csm_end_exchange(CsmInstance *inst, CsmErrorBlock *eb);
int32_t csm_chain_send(CsmChain *chain, CsmErrorBlock *eb);
int32_t csm_chain_receive(CsmChain *chain, CsmErrorBlock *eb);
/* Gives buf back to owner (io release for HEAD and TAIL, the module's
** release otherwise). */
int32_t csm_give_back(CsmChain *chain, CsmInstance *owner, CsmBuffer *buf, CsmErrorBlock *eb);
void csm_dump(const char *label, const CsmInstance *inst);
/* 0 when out (if any) describes memory: no negative length, no length
** without data; else -5000 with the module's name. */
int32_t csm_check_output(const CsmInstance *inst, const CsmBuffer *out, CsmErrorBlock *eb);

/* ================= module interface ================= */

/* The context of csm_client_open and friends: its first field is the
** chain. */
typedef struct CsmOpenContext {
    CsmChain *chain;
} CsmOpenContext;

int32_t csm_client_open(void *context, CsmConfig *cfg, const CsmIoOps *io, CsmConnParams *params,
                        const char *text, int32_t reserved, int32_t *flags, CsmErrorBlock *eb);
int32_t csm_server_open(void *context, CsmConfig *cfg, const CsmIoOps *io, CsmConnParams *params,
                        const char *text, int32_t *flags, CsmErrorBlock *eb);
int32_t csm_close(void *context, CsmErrorBlock *eb);
int32_t csm_abort(void *context, CsmAbortReason *reason, CsmErrorBlock *eb);
int32_t csm_query_flags(CsmInstance *inst, CsmErrorBlock *eb);
/* Maps a handshake status onto the instance's top frame; 0, or -14506. */
int32_t csm_frame_from_status(CsmInstance *inst, int32_t after_close, CsmErrorBlock *eb);

#endif
