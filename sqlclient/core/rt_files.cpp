/*
** File and path operations of the runtime, unique temporary names, the
** string-keyed chained hash table, the statement-text buffer and the
** locale-ordered sort and de-duplication of name lists.
*/
#include "sqlclient/core/rt_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "locale/core/gl_locale.h"
#include "locale/core/gl_query.h"
#include "locale/core/gl_string.h"
#include "oslib/os_const.h"
#include "oslib/os_string.h"
#include "platform/win_crt.h"
#include "platform/win_sync.h"
#include "sqlclient/core/rt_locale.h"

namespace {

/* New texts carry this many spare bytes. */
constexpr size_t kSpare = 8;

/* The temporary-name counter and its lock. */
char g_counter[3] = {'a', 'a', 'a'};
std::mutex g_counter_lock;

// Number of different three-letter values the counter can take, 17576; rt_temp_name gives up after
// trying each position of one full cycle.
constexpr int32_t kTempNames = 26 * 26 * 26;
constexpr int32_t kStateStep = 512;

// Stores the code and yields null, so that a failing text function can report and leave in one
// statement.
char *fail_null(int32_t code)
{
    rt_util_error = code;
    return nullptr;
}

/* A new text of the n bytes at s, terminated; null with -2. */
char *new_text(size_t n)
{
    // One byte for the terminator comes on top of n. Callers fill in the bytes and write the final
    // terminator themselves; the block comes from malloc and passes to whoever receives the text.
    char *p = static_cast<char *>(malloc(n + 1 + kSpare));
    if (p == nullptr) return fail_null(RT_UE_NOMEM);
    p[0] = '\0';
    return p;
}

/* memcpy for parts that may be absent (null with length 0). */
void put(char *dst, const char *src, size_t n)
{
    if (n > 0) memcpy(dst, src, n);
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

/* The last separator of path, or null. */
const char *last_sep(const char *path)
{
    const char *last = nullptr;
    for (const char *p = path; *p != '\0'; p++)
        if (is_sep(*p)) last = p;
    return last;
}

int32_t check_arg(const char *s)
{
    if (s == nullptr) return RT_UE_NULL;
    if (s[0] == '\0') return RT_UE_EMPTY;
    return 0;
}

// The table knows nothing of an item's type: the item must begin with a pointer to its key. memcpy
// reads that pointer without assuming the item's type or alignment.
const char *item_key(void *item)
{
    const char *key;
    memcpy(&key, item, sizeof key);
    return key;
}

} // namespace

/* ---- files and paths ---- */

int32_t rt_file_remove(const char *path)
{
    rt_util_error = check_arg(path);
    if (rt_util_error != 0) return -1;
    // Cleared first because a successful call need not reset errno; otherwise an older error would
    // be copied into rt_util_error.
    errno = 0;
    int32_t rc = crt_remove(path);
    rt_util_error = errno;
    return rc;
}

int32_t rt_file_rename(const char *from, const char *to)
{
    rt_util_error = check_arg(from);
    if (rt_util_error == 0) rt_util_error = check_arg(to);
    if (rt_util_error != 0) return -1;
    errno = 0;
    int32_t rc = crt_rename(from, to);
    rt_util_error = errno;
    return rc;
}

// Null parts count as empty, and only three empty parts are an error. The separator is written
// only after a non-empty dir: "a", "b", ".c" give "a\b.c", while null, "b", ".c" give "b.c". The
// suffix is appended as it stands, without a dot being added.
char *rt_path_join3(const char *dir, const char *name, const char *suffix)
{
    rt_util_error = 0;
    size_t ld = dir != nullptr ? strlen(dir) : 0;
    size_t ln = name != nullptr ? strlen(name) : 0;
    size_t ls = suffix != nullptr ? strlen(suffix) : 0;
    if (ld + ln + ls == 0) return fail_null(RT_UE_NOTHING);
    char *p = new_text(ld + 1 + ln + ls);
    if (p == nullptr) return nullptr;
    size_t at = 0;
    if (ld > 0) {
        put(p, dir, ld);
        p[ld] = '\\';
        at = ld + 1;
    }
    put(p + at, name, ln);
    put(p + at + ln, suffix, ls);
    p[at + ln + ls] = '\0';
    return p;
}

// Unlike rt_path_join3, the separator is written even when dir is null or empty, so null and "b"
// give "\b", and two empty parts give "\".
char *rt_path_join(const char *dir, const char *name)
{
    rt_util_error = 0;
    size_t ld = dir != nullptr ? strlen(dir) : 0;
    size_t ln = name != nullptr ? strlen(name) : 0;
    char *p = new_text(ld + 1 + ln);
    if (p == nullptr) return nullptr;
    put(p, dir, ld);
    p[ld] = '\\';
    put(p + ld + 1, name, ln);
    p[ld + 1 + ln] = '\0';
    return p;
}

char *rt_join_colon(const char *first, const char *second)
{
    rt_util_error = 0;
    int32_t bad = check_arg(first);
    if (bad == 0) bad = check_arg(second);
    if (bad != 0) return fail_null(bad);
    size_t la = strlen(first), lb = strlen(second);
    char *p = new_text(la + 1 + lb);
    if (p == nullptr) return nullptr;
    memcpy(p, first, la);
    p[la] = ':';
    memcpy(p + la + 1, second, lb);
    p[la + 1 + lb] = '\0';
    return p;
}

// Copies the text up to the next semicolon and moves the cursor past it. "a;;b" yields "a", "" and
// "b"; the call after that finds the end and returns null with RT_UE_EMPTY. When memory runs out
// the cursor stays, so the same element can be asked for again.
char *rt_list_next(const char **cursor)
{
    rt_util_error = 0;
    if (cursor == nullptr || *cursor == nullptr) return fail_null(RT_UE_NULL);
    const char *s = *cursor;
    if (*s == '\0') return fail_null(RT_UE_EMPTY);
    const char *end = strchr(s, ';');
    size_t n = end != nullptr ? (size_t)(end - s) : strlen(s);
    char *p = new_text(n);
    if (p == nullptr) return nullptr;
    memcpy(p, s, n);
    p[n] = '\0';
    *cursor = end != nullptr ? end + 1 : s + n;
    return p;
}

char *rt_path_base(const char *path, const char *suffix)
{
    rt_util_error = check_arg(path);
    if (rt_util_error != 0) return nullptr;
    const char *sep = last_sep(path);
    const char *elem = sep != nullptr ? sep + 1 : path;
    size_t n = strlen(elem);
    if (suffix != nullptr && suffix[0] != '\0') {
        size_t ls = strlen(suffix);
        // The suffix is compared with regard to case and cut once: "d\f.c" with ".c" gives "f". A
        // name consisting of the suffix alone becomes empty and is reported as RT_UE_EMPTYRES
        // below, as is a path ending in a separator.
        if (ls <= n && strcmp(elem + n - ls, suffix) == 0) n -= ls;
    }
    if (n == 0) return fail_null(RT_UE_EMPTYRES);
    char *p = new_text(n);
    if (p == nullptr) return nullptr;
    memcpy(p, elem, n);
    p[n] = '\0';
    return p;
}

char *rt_path_dir(const char *path)
{
    rt_util_error = check_arg(path);
    if (rt_util_error != 0) return nullptr;
    const char *sep = last_sep(path);
    if (sep == nullptr) return fail_null(RT_UE_EMPTYRES);
    // A separator in first position is itself the directory, so "\f" gives "\"; otherwise the
    // separator is left out and "a\b\f" gives "a\b".
    size_t n = sep == path ? 1 : (size_t)(sep - path);
    char *p = new_text(n);
    if (p == nullptr) return nullptr;
    memcpy(p, path, n);
    p[n] = '\0';
    return p;
}

// Hands out the current value, then advances it under the lock, so concurrent callers get
// different letters until the cycle repeats. "aaz" is followed by "aba", and "zzz" by "aaa". out
// receives three letters and no terminator.
void rt_temp_counter_next(char out[3])
{
    std::lock_guard<std::mutex> hold(g_counter_lock);
    memcpy(out, g_counter, 3);
    for (int i = 2; i >= 0; i--) {
        if (g_counter[i] != 'z') {
            g_counter[i]++;
            break;
        }
        g_counter[i] = 'a'; /* carry into the letter on the left */
    }
}

// Works inside tmpl and returns that same pointer, not a new text. The file exists, empty and
// closed, on success. The placeholder is overwritten even on failure, so a retry needs a fresh
// template.
char *rt_temp_name(char *tmpl)
{
    rt_util_error = 0;
    if (tmpl == nullptr) return fail_null(RT_UE_NULL);
    char *slot = strstr(tmpl, "NNNXXXXX");
    if (slot == nullptr) return fail_null(RT_UE_NOTHING);
    // Five digits fit the X positions, with leading zeros: process 1234 gives "01234". Processes
    // whose numbers differ by a multiple of 100000 share the digits; the exclusive open below
    // keeps their files apart.
    uint32_t pid = (uint32_t)GetCurrentProcessId() % 100000u;
    for (int i = 7; i >= 3; i--) {
        slot[i] = (char)('0' + pid % 10);
        pid /= 10;
    }
    for (int32_t tries = 0; tries < kTempNames; tries++) {
        rt_temp_counter_next(slot);
        errno = 0;
        /* Created here, exclusively, so that no other process and no planted
        ** link can take the name between the test and the use. */
        int fd = rt_cs_open(tmpl, OS_O_RDWR | OS_O_CREAT | OS_O_EXCL | OS_O_BINARY);
        if (fd >= 0) {
            _close(fd);
            return tmpl;
        }
        // Only a name already taken is worth another try; any other error, such as a missing
        // directory, would recur for each counter value.
        if (errno != OS_EEXIST) return fail_null(errno != 0 ? errno : OS_EINVAL);
    }
    return fail_null(OS_EEXIST);
}

int32_t rt_file_readable(const char *path) { return rt_cs_access(path, CRT_ACCESS_READ) == 0 ? 1 : 0; }

/* ---- the hash table ---- */

struct rt_hash_node {
    rt_hash_node *next;
    void *item;
};

struct rt_hash_t {
    int32_t buckets;
    rt_hash_node **heads;
};

// Folds the top four bits back into the 16-bit value after each byte, so that early characters
// keep their influence. "abc" goes through 0x61, 0x672 and 0x6783, which folds to 0x7E3 (2019);
// with 10 buckets that is bucket 9. A null key maps to bucket 0.
int32_t rt_hash_string(const char *key, int32_t buckets)
{
    if (key == nullptr || buckets < 1) return 0;
    uint16_t h = 0;
    for (const unsigned char *p = (const unsigned char *)key; *p != '\0'; p++) {
        h = (uint16_t)(h * 16 + *p);
        uint16_t g = h & 0xF000;
        if (g != 0) {
            h ^= (uint16_t)(g >> 8);
            h ^= g;
        }
    }
    return (int32_t)(h % (uint32_t)buckets);
}

struct rt_hash_t *rt_hash_new(int32_t buckets)
{
    if (buckets <= 0) return nullptr;
    auto *t = static_cast<rt_hash_t *>(calloc(1, sizeof(rt_hash_t)));
    if (t == nullptr) return nullptr;
    t->heads = static_cast<rt_hash_node **>(calloc((size_t)buckets, sizeof(rt_hash_node *)));
    if (t->heads == nullptr) {
        free(t);
        return nullptr;
    }
    t->buckets = buckets;
    return t;
}

// Puts the item at the front of its chain without looking for an equal key: a later duplicate
// hides the earlier one until it is removed. The table keeps only the pointer, so the item and its
// key must stay alive and unchanged while they are in it.
int32_t rt_hash_add(struct rt_hash_t *table, void *item)
{
    if (table == nullptr || item == nullptr) return 0;
    auto *n = static_cast<rt_hash_node *>(malloc(sizeof(rt_hash_node)));
    if (n == nullptr) return 0;
    rt_hash_node **head = &table->heads[rt_hash_string(item_key(item), table->buckets)];
    n->item = item;
    n->next = *head;
    *head = n;
    return 1;
}

void *rt_hash_find(struct rt_hash_t *table, const char *key)
{
    if (table == nullptr) return nullptr;
    for (rt_hash_node *n = table->heads[rt_hash_string(key, table->buckets)]; n != nullptr; n = n->next)
        if (str_compare(item_key(n->item), key) == 0) return n->item;
    return nullptr;
}

void *rt_hash_remove(struct rt_hash_t *table, const char *key)
{
    if (table == nullptr) return nullptr;
    // p addresses the link leading to the node, so unlinking the first node and one further down
    // are the same assignment.
    for (rt_hash_node **p = &table->heads[rt_hash_string(key, table->buckets)]; *p != nullptr;
         p = &(*p)->next) {
        if (str_compare(item_key((*p)->item), key) == 0) {
            rt_hash_node *n = *p;
            void *item = n->item;
            *p = n->next;
            free(n);
            return item;
        }
    }
    return nullptr;
}

// Releases the nodes and the table, not the items, which remain the caller's.
void rt_hash_free(struct rt_hash_t *table)
{
    if (table == nullptr) return;
    for (int32_t i = 0; i < table->buckets; i++) {
        while (table->heads[i] != nullptr) {
            rt_hash_node *n = table->heads[i];
            table->heads[i] = n->next;
            free(n);
        }
    }
    free(table->heads);
    free(table);
}

/* ---- the statement-text buffer ---- */

int32_t rt_state_buffer_grow(int64_t needed, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    // Without a buffer the recorded size means nothing and counts as 0.
    int64_t size = state->buf3 != nullptr ? state->stmt_w5 : 0;
    if (size < 0) size = 0;
    if (state->buf3 != nullptr && size >= needed) return 0;
    int64_t grown = size;
    while (grown < needed) grown += kStateStep;
    // The size field has 32 bits, hence the upper limit. Zero arises when there is no buffer and
    // nothing is needed, and is refused before realloc sees it. Growth goes in whole steps: 1000
    // bytes from nothing become 1024.
    if (grown > INT32_MAX || grown == 0) return -1;
    void *p = realloc(state->buf3, (size_t)grown);
    if (p == nullptr) return -1; /* the old buffer and its size stay */
    state->buf3 = p;
    state->stmt_w5 = (int32_t)grown;
    return 0;
}

/* ---- sorting name lists ---- */

int rt_collate_compare(const void *a, const void *b)
{
    // The sort passes addresses of list elements, so each argument is a pointer to a text pointer.
    const char *sa = *static_cast<char *const *>(a);
    const char *sb = *static_cast<char *const *>(b);
    GlLocale *ctx = rt_thread_locale_context();
    if (ctx == nullptr) return strcmp(sa, sb);
    if (ctx->code_order) return gl_mb_loc_min(ctx) == 1 ? strcmp(sa, sb) : gl_full_mbscmp(ctx, sa, sb);
    return ctx->coll != nullptr ? ctx->coll(ctx, sa, sb) : strcmp(sa, sb);
}

// Compares neighbours only, so equal names must already stand together, as after sorting. "a",
// "a", "b" become "a", "b", "a" with 2 returned; every pointer is still in the list, so the caller
// can release the dropped ones too.
int32_t rt_strlist_dedup(char **list, int32_t count)
{
    if (list == nullptr || count <= 0) return 0;
    const char *prev = " ";
    int32_t kept = 0;
    for (int32_t i = 0; i < count; i++) {
        char *entry = list[i];
        if (str_compare(entry, prev) != 0) {
            /* swapped, so that the dropped pointers end up behind the kept */
            list[i] = list[kept];
            list[kept++] = entry;
        }
        // Taken from entry, since the swap may have put a dropped pointer into list[i].
        prev = entry;
    }
    return kept;
}
