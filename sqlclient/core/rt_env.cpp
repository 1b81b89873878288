/*
** Environment settings of the client runtime. One lookup serves every
** setting: the process environment within each name's maximum, then the
** thread's locale-state overrides, then the two settings records (what a
** host or rt_putenv stored in-process, and what the registry holds), then
** the settings store with the defaults of the known names. The store is
** built once per process, under its mutex, by the first lookup.
*/
#include "sqlclient/core/rt_env.h"

#include "oslib/os_thread.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/core/rt_util.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

// Answers a request for a named setting by asking several sources in turn, and takes new values
// from a host. Lookups depend on rt_settings_ready, which on first use builds the store (g_store)
// and the registry record (g_registry); the build itself looks settings up, so the store is
// published before its last steps. rt_putenv and rt_setenv write g_inproc for a name that has a
// row in registry_env_table and pass other names to the process environment. Returned pointers
// lead into the environment, the records, the store or per-thread buffers, so a caller does not
// own them. The NLS functions at the end work on copies refreshed through the same lookups.
thread_local int32_t rt_util_error = 0;

// The first number of a row is a byte offset into rt_settings_record_t and the second the width of
// the field there, so the rows must match the record's layout: DBPATH at 19 is 129 wide and ends
// at 148, where DBDATE starts. The last number limits what putenv_record accepts and counts the
// terminator. It exceeds the width where a long field exists: DBDATE has 6 bytes in place but
// accepts up to 255 characters.
const rt_setting_t registry_env_table[RT_SETTINGS_COUNT] = {
    {"DIZUROZAVOR", 356, 255, 0, 255},
    {"VIZURURISERVER", 0, 19, 0, 129},
    {"CLIENT_LOCALE", 616, 8, 2, 8},
    {"DB_LOCALE", 624, 8, 2, 8},
    {"VIZURURISQLHOSTS", 1253, 255, 0, 255},
    {"VIZURURICONRETRY", 1124, 4, 0, 4},
    {"VIZURURICONTIME", 1128, 4, 0, 4},
    {"WIN32HOST", 1136, 19, 3, 257},
    {"WIN32USER", 1155, 19, 3, 33},
    {"WIN32PASS", 1174, 19, 3, 19},
    {"WIN32ASKPASSATCONNECT", 1193, 2, 3, 2},
    {"WIN32SERVICE", 1195, 19, 3, 19},
    {"WIN32PROTOCOL", 1214, 19, 3, 19},
    {"WIN32OPTIONS", 1233, 20, 3, 257},
    {"DBLANG", 335, 19, 0, 19},
    {"DBANSIWARN", 354, 2, 4, 2},
    {"DELIMIDENT", 1132, 4, 1, 4},
    {"DBPATH", 19, 129, 0, 129},
    {"DBDATE", 148, 6, 0, 256},
    {"DBMONEY", 154, 19, 0, 19},
    {"DBTIME", 173, 81, 0, 81},
    {"DBTEMP", 254, 81, 0, 81},
    {"DBNLS", 632, 3, 0, 3},
    {"COLLCHAR", 635, 3, 0, 3},
    {"LANG", 638, 81, 0, 81},
    {"LC_COLLATE", 719, 81, 0, 81},
    {"LC_CTYPE", 800, 81, 0, 81},
    {"LC_MONETARY", 881, 81, 0, 81},
    {"LC_NUMERIC", 962, 81, 0, 81},
    {"LC_TIME", 1043, 81, 0, 81},
    {"FET_BUF_SIZE", 1508, 6, 0, 6},
    {"BIG_FET_BUF_SIZE", 1514, 11, 0, 11},
    {"QRV_MULTIPREPSTMT", 1525, 2, 0, 2},
    {"CC8BITLEVEL", 1537, 2, 0, 2},
    {"ESQLMF", 1539, 2, 0, 2},
    {"GL_DATE", 1541, 129, 0, 129},
    {"GL_DATETIME", 1670, 129, 0, 129},
    {"GL_USEGLU", 1799, 4, 0, 4},
    {"DBALSBC", 1803, 2, 0, 2},
    {"DBAPICODE", 1805, 24, 0, 24},
    {"DBASCIIBC", 1829, 2, 0, 2},
    {"DBCENTURY", 1831, 2, 0, 2},
    {"DBCODESET", 1833, 24, 0, 24},
    {"DBCONNECT", 1857, 2, 0, 2},
    {"DBCSCONV", 1859, 9, 0, 9},
    {"DBCSOVERRIDE", 1868, 2, 0, 2},
    {"DBCSWIDTH", 1870, 12, 0, 12},
    {"DBFLTMASK", 1882, 4, 0, 4},
    {"DBMONEYSCALE", 1886, 6, 0, 6},
    {"DBSS2", 1892, 5, 0, 5},
    {"DBSS3", 1897, 5, 0, 5},
    {"OPTOFC", 1902, 2, 0, 2},
    {"OPTMSG", 1904, 2, 0, 2},
    {"QRV_AUTOFREE", 1906, 2, 0, 2},
    {"QRV_DEFERRED_PREPARE", 1908, 2, 0, 2},
    {"NODEFDAC", 1910, 4, 0, 4},
    {"QRV_USE_PREC_16", 2846, 2, 0, 2},
    {"QRV_PAD_VARCHAR", 2848, 2, 0, 2},
    {"NOZEROMDY", 2850, 2, 0, 2},
    {"BLANK_STRINGS_NOT_NULL", 2855, 2, 0, 2},
    {"QB7CLI", 1527, 2, 0, 2},
    {"QRV_EXTDIRECTIVES", 1529, 2, 0, 2},
    {"QRV_XASTDCOMPLIANCE_XAEND", 1531, 2, 0, 2},
    {"QRV_DIRTY_WAIT", 1533, 4, 0, 4},
    {"QRV_FLAT_UCSQ", 2857, 4, 0, 4},
    {"QRV_NODBPROC", 2861, 4, 0, 4},
    {"QRV_NOT_STRICT_THOUS_SEP", 2865, 2, 0, 2},
    {"DBSPACETEMP", 2867, 255, 0, 255},
};

/* An entry of the settings store. */
struct rt_store_entry_t {
    char *name;     /* owned unless own_name is false (a host's list) */
    char *value;    /* owned copy, k_empty, or null */
    int32_t id;     /* row of known_env_table; -1 for a host's entry */
    // A limit of -1 makes rt_settings_store_set keep an empty string in place of whatever non-null
    // value it is given.
    int32_t max;    /* 0: no limit */
    bool own_name;
};

namespace {

// Shared by all empty store values and not on the heap, so value_release recognises it by address
// and must not free it.
char k_empty[1] = "";
// Writable arrays, since the lookups return char *. A yes/no setting is answered with one of these
// and not with the record's field, which may hold a single character without a terminator.
char k_yes[2] = "y";
char k_no[2] = "n";

// Null until a build succeeds and again after rt_settings_free. During a build it is set before
// g_store_ready, which lets the building thread's own lookups use it.
rt_store_entry_t *g_store = nullptr;
int32_t g_store_count = 0;
/* Set once a build has finished; lookups on other threads wait on the
** settings mutex until then. */
std::atomic<bool> g_store_ready{false};

// Holds what putenv_record stores, and what a host writes through rt_settings_inprocess_record.
// rt_settings_free leaves it alone, so these values outlast a rebuild of the store.
rt_settings_record_t g_inproc;                  /* zero at load */
rt_settings_record_t *g_registry = nullptr;     /* allocated by the store build */
// Borrowed from the host and ended by an entry with a null name. The store entries point at its
// names without copying them, so the list must live as long as the store.
const rt_env_pair_t *g_extra = nullptr;

/* Buffers of rt_setenv that a pointer field of the in-process record points
** into (CLIENT_LOCALE, DB_LOCALE); released when the field changes. */
char *g_pointer_buffers[2] = {nullptr, nullptr};

/* The five settings whose value may go to a long field of the record. */
struct LongField {
    const char *name;
    size_t offset;
    // Size of the long field in bytes, terminator included: with 33, a value of 32 characters is
    // the longest that fits.
    size_t width;
};
// The names are matched by strcmp with those of registry_env_table, so they must be spelled
// exactly as there.
const LongField k_long_fields[] = {
    {"VIZURURISERVER", offsetof(rt_settings_record_t, vizururiserver_long), 129},
    {"DBDATE", offsetof(rt_settings_record_t, dbdate_long), 256},
    {"WIN32OPTIONS", offsetof(rt_settings_record_t, win32options_long), 257},
    {"WIN32USER", offsetof(rt_settings_record_t, win32user_long), 33},
    {"WIN32HOST", offsetof(rt_settings_record_t, win32host_long), 257},
};

/* The variables that the locale state may override, with their slots. */
struct OverrideName {
    const char *name;
    // Index into the overrides array of the thread's locale state.
    int32_t slot;
};
const OverrideName k_overrides[] = {
    {"CLIENT_LOCALE", RT_OVR_CLIENT_LOCALE}, {"DB_LOCALE", RT_OVR_DB_LOCALE},
    {"DBNLS", RT_OVR_DBNLS},                 {"DBLANG", RT_OVR_DBLANG},
    {"LC_CTYPE", RT_OVR_LC_CTYPE},           {"LC_COLLATE", RT_OVR_LC_COLLATE},
    {"LC_NUMERIC", RT_OVR_LC_NUMERIC},       {"LC_MONETARY", RT_OVR_LC_MONETARY},
    {"DBMONEY", RT_OVR_DBMONEY},             {"LC_TIME", RT_OVR_LC_TIME},
    {"DBTIME", RT_OVR_DBTIME},               {"DBDATE", RT_OVR_DBDATE},
    {"GL_DATE", RT_OVR_GL_DATE},             {"GL_DATETIME", RT_OVR_GL_DATETIME},
};

/* Old NLS copies. */
char g_nls_dbnls[65];
char g_nls_ctype[65];
char g_nls_collate[65];

} // namespace

// Compares without regard to ASCII case and independently of the C locale. When one name is a
// prefix of the other, its terminator differs from the other's letter and ends the loop, so
// neither string is read past its end.
static bool ascii_ieq(const char *a, const char *b)
{
    for (;; a++, b++) {
        unsigned char ca = (unsigned char)*a, cb = (unsigned char)*b;
        if (ca >= 'a' && ca <= 'z') ca = (unsigned char)(ca - 32);
        if (cb >= 'a' && cb <= 'z') cb = (unsigned char)(cb - 32);
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

/* A hash of name with ASCII letters in upper case: names that ascii_ieq
** finds equal hash alike. */
static uint32_t folded_hash(const char *name)
{
    // The case folding must stay the same as in ascii_ieq. If the two differed, equal names could
    // start at different slots and setting_row would miss a row. The multiplication wraps in
    // unsigned arithmetic.
    uint32_t h = 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; p++) {
        unsigned char c = *p;
        if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 32);
        h = (h ^ c) * 16777619u;
    }
    return h;
}

/* The first row of registry_env_table whose name is name in any ASCII
** case. Every lookup of a variable passes here, so the rows are found
** through an open-addressed table of their hashes, built once, that holds
** the first row of each name. */
static const rt_setting_t *setting_row(const char *name)
{
    if (name == nullptr) return nullptr;
    constexpr size_t kSlots = 256; /* a power of two, well above RT_SETTINGS_COUNT */
    // Keeping more than half of the slots empty guarantees that every probe reaches an empty slot.
    // The loops below have no other end when a name is not found.
    static_assert(RT_SETTINGS_COUNT < kSlots / 2, "the settings' hash table is too small");
    struct Slot {
        uint32_t hash;
        int16_t row; /* -1: empty */
    };
    // A function-local static, so the language runs the build once even when several threads
    // arrive together; afterwards the table is only read.
    static const std::array<Slot, kSlots> table = [] {
        std::array<Slot, kSlots> t;
        for (Slot &e : t) e = Slot{0, -1};
        for (int16_t i = 0; i < RT_SETTINGS_COUNT; i++) {
            uint32_t h = folded_hash(registry_env_table[i].name);
            size_t k = h & (kSlots - 1);
            bool taken = false;
            // Walks the whole run up to the empty slot, because an equal name may lie behind
            // colliding ones. The index wraps by the mask: after slot 255 comes slot 0.
            for (; t[k].row >= 0; k = (k + 1) & (kSlots - 1))
                if (t[k].hash == h && ascii_ieq(registry_env_table[t[k].row].name, registry_env_table[i].name))
                    taken = true;
            // A later row with an equal name is dropped here, which is what makes the first row
            // win.
            if (!taken) t[k] = Slot{h, i};
        }
        return t;
    }();
    uint32_t h = folded_hash(name);
    for (size_t k = h & (kSlots - 1); table[k].row >= 0; k = (k + 1) & (kSlots - 1))
        if (table[k].hash == h && (strcmp(registry_env_table[table[k].row].name, name) == 0 ||
                                   ascii_ieq(registry_env_table[table[k].row].name, name)))
            return &registry_env_table[table[k].row];
    return nullptr;
}

static const LongField *long_field_of(const rt_setting_t *row)
{
    /* By row, found once: every settings lookup asks. */
    static const std::array<const LongField *, RT_SETTINGS_COUNT> by_row = [] {
        std::array<const LongField *, RT_SETTINGS_COUNT> a{};
        for (size_t i = 0; i < a.size(); i++)
            for (const LongField &f : k_long_fields)
                if (a[i] == nullptr && strcmp(f.name, registry_env_table[i].name) == 0) a[i] = &f;
        return a;
    }();
    // The cache is indexed by the row's place in registry_env_table, so it serves only pointers
    // into that table; another row is searched by name below.
    if (row >= registry_env_table && row < registry_env_table + RT_SETTINGS_COUNT)
        return by_row[(size_t)(row - registry_env_table)];
    for (const LongField &f : k_long_fields)
        if (strcmp(f.name, row->name) == 0) return &f;
    return nullptr;
}

static const rt_env_var_t *known_row(const char *name, int32_t id)
{
    // A valid identifier decides alone and the name is not compared, so callers must pass a
    // matching pair. With -1 the name is searched, in exact case.
    if (id >= 0 && id < RT_ENV_KNOWN_COUNT) return &known_env_table[id];
    for (int32_t i = 0; i < RT_ENV_KNOWN_COUNT; i++)
        if (strcmp(known_env_table[i].name, name) == 0) return &known_env_table[i];
    return nullptr;
}

static char *field_at(rt_settings_record_t *rec, size_t offset) { return reinterpret_cast<char *>(rec) + offset; }

/* The text of a record field, or null when it is empty. A field that a host
** left without its terminator counts as empty rather than being read past
** its width. */
static char *field_text(rt_settings_record_t *rec, size_t offset, size_t width)
{
    if (rec == nullptr) return nullptr;
    char *f = field_at(rec, offset);
    // memchr looks at no more than width bytes, so a field that fills its width without a
    // terminator is found out before a caller can run strlen over it.
    if (f[0] == '\0' || memchr(f, '\0', width) == nullptr) return nullptr;
    return f;
}

static char *field_pointer(rt_settings_record_t *rec, size_t offset)
{
    if (rec == nullptr) return nullptr;
    char *p;
    // The pointer is copied out bytewise because the field is addressed as chars at an offset;
    // reading it through a cast would rely on its alignment and type.
    memcpy(&p, field_at(rec, offset), sizeof p);
    return p;
}

static void field_store(rt_settings_record_t *rec, size_t offset, size_t width, const char *value)
{
    char *f = field_at(rec, offset);
    // The value must be shorter than width, which the callers check beforehand. Clearing the whole
    // field first supplies the terminator and removes the tail of a longer earlier value.
    memset(f, 0, width);
    memcpy(f, value, strlen(value));
}

/* ---- the process environment ---- */

/* Environment values converted to the client code set, kept per thread and
** name until the next lookup of that name on the thread. */
static char *env_converted(const char *name, char *value)
{
    // Plain ASCII text needs no conversion, so the pointer from getenv itself goes back and no
    // per-thread copy is made.
    if (!rt_has_8bit(value)) return value;
    rt_locale_state_t *ls = rt_thread_locale_state();
    if (ls->sys_to_client == nullptr) return value;
    char *out = nullptr;
    if (rt_cs_convert_alloc(ls->sys_to_client, value, nullptr, &out) < 0 || out == nullptr) {
        // A failed conversion may still have left a buffer in out. It is released, and the caller
        // gets the unconverted text instead of nothing.
        free(out);
        return value;
    }
    thread_local std::unordered_map<std::string, std::string> converted;
    // References to the elements of an unordered_map stay valid when it grows, so converting
    // another variable does not disturb a pointer returned earlier for this one. The same name
    // again overwrites its slot.
    std::string &slot = converted[name];
    slot = out;
    free(out);
    return slot.data();
}

static char *rt_env_process(const char *name, int32_t id)
{
    char *value = getenv(name);
    if (value == nullptr) return nullptr;
    value = env_converted(name, value);
    const rt_env_var_t *row = known_row(name, id);
    // The length is measured after the conversion, which can change the number of bytes. A value
    // over the limit counts as absent: the caller goes on to the next source, and rt_util_error
    // keeps RT_ENV_TOOLONG even if that source has a value.
    if (row != nullptr && row->max_len > 0 && strlen(value) > (size_t)row->max_len) {
        rt_util_error = RT_ENV_TOOLONG;
        return nullptr;
    }
    return value;
}

static char *rt_env_override(const char *name)
{
    /* Every lookup passes here: a name whose first letter begins none of
    ** the overridable names (in any ASCII case) is let through at once. */
    static const std::array<bool, 256> first = [] {
        // Both cases of each first letter are marked, since the full comparison below ignores
        // case: CLIENT_LOCALE marks 'C' and 'c'. An empty name starts with the terminator, which
        // is not marked.
        std::array<bool, 256> f{};
        for (const OverrideName &o : k_overrides) {
            unsigned char c = (unsigned char)o.name[0];
            f[c] = true;
            if (c >= 'A' && c <= 'Z') f[c + 32] = true;
            if (c >= 'a' && c <= 'z') f[c - 32] = true;
        }
        return f;
    }();
    if (!first[(unsigned char)name[0]]) return nullptr;
    for (const OverrideName &o : k_overrides) {
        if (!ascii_ieq(o.name, name)) continue;
        // A null slot means no override, and the caller goes on to its next source.
        return rt_thread_locale_state()->overrides[o.slot];
    }
    return nullptr;
}

/* The platform's putenv: the assignment is copied, an empty value removes
** the variable, a text without '=' or without a name is refused. */
static int32_t host_putenv(const char *text)
{
    const char *eq = strchr(text, '=');
    // Without this test a text such as "=x" would give an empty name.
    if (eq == nullptr || eq == text) return -1;
    std::string name(text, (size_t)(eq - text));
    // An empty value removes the variable, so a later getenv gives null and the lookup can reach
    // the other sources.
    if (eq[1] == '\0') return unsetenv(name.c_str()) == 0 ? 0 : -1;
    return setenv(name.c_str(), eq + 1, 1) == 0 ? 0 : -1;
}

/* ---- settings records ---- */

static char *settings_get(const char *name, int32_t *mark, bool yn_both)
{
    // mark tells "no such setting" (0) from "known, perhaps without a value" (1). The lookups
    // depend on the difference: with 1 they return the result even when it is null and do not ask
    // the store.
    int32_t dummy;
    if (mark == nullptr) mark = &dummy;
    *mark = 0;
    if (name == nullptr || *name == '\0') return nullptr;
    const rt_setting_t *row = setting_row(name);
    if (row == nullptr) return nullptr;
    *mark = 1;
    rt_settings_record_t *in = &g_inproc;
    rt_settings_record_t *reg = g_registry;
    size_t pos = (size_t)row->position;
    size_t width = (size_t)row->width;
    if (const LongField *lf = long_field_of(row)) {
        // For the other three long settings the registry record is not consulted, even when it
        // holds a value.
        bool registry_too = strcmp(row->name, "DBDATE") == 0 || strcmp(row->name, "VIZURURISERVER") == 0;
        // The short field is read before the long one, so a writer of the long field has to clear
        // the short one; putenv_record does so.
        if (char *v = field_text(in, pos, width)) return v;
        if (char *v = field_text(in, lf->offset, lf->width)) return v;
        if (!registry_too) return nullptr;
        if (char *v = field_text(reg, pos, width)) return v;
        return field_text(reg, lf->offset, lf->width);
    }
    switch (row->kind) {
    case RT_SET_TEXT:
        if (char *v = field_text(in, pos, width)) return v;
        return field_text(reg, pos, width);
    case RT_SET_YN:
    case RT_SET_YN_CHAR: {
        // The in-process answer hides the registry's. With 'n' in process and 'y' in the registry,
        // rt_settings_get gives null and rt_settings_get_yn gives "n". Any other character counts
        // as unset and the next record is tried.
        for (rt_settings_record_t *rec : {in, reg}) {
            if (rec == nullptr) continue;
            char c = *field_at(rec, pos);
            if (c == 'Y' || c == 'y') return k_yes;
            if (c == 'N' || c == 'n') {
                if (yn_both) return k_no;
                if (rec == in) return nullptr;
            }
        }
        return nullptr;
    }
    case RT_SET_POINTER:
        if (char *p = field_pointer(in, pos)) return p;
        return field_pointer(reg, pos);
    case RT_SET_LOCAL:
        // Read from the in-process record alone; a registry value of such a setting is not
        // reported.
        return field_text(in, pos, width);
    default:
        return nullptr;
    }
}

char *rt_settings_get(const char *name, int32_t *mark) { return settings_get(name, mark, false); }

char *rt_settings_get_yn(const char *name, int32_t *mark) { return settings_get(name, mark, true); }

// Hands out the record itself, so a host can fill fields directly without the length checks of
// putenv_record. field_text therefore tests each text field for a terminator when reading it.
rt_settings_record_t *rt_settings_inprocess_record(void) { return &g_inproc; }

// Null before the store has been built, after rt_settings_free, or when memory for the record ran
// out.
rt_settings_record_t *rt_settings_registry_record(void) { return g_registry; }

/* Slot of g_pointer_buffers for a pointer setting. */
static int32_t pointer_slot(const rt_setting_t *row) { return row->position == 616 ? 0 : 1; }

/* Stores the value of a pointer setting: a pointer into text, which the
** caller keeps alive. owned: text is rt_setenv's buffer, released when the
** field changes again. */
static void pointer_store(const rt_setting_t *row, const char *text, const char *value, bool owned)
{
    // An empty value is stored as null, so settings_get falls through to the registry's pointer.
    char *p = *value != '\0' ? const_cast<char *>(value) : nullptr;
    memcpy(field_at(&g_inproc, (size_t)row->position), &p, sizeof p);
    int32_t slot = pointer_slot(row);
    // The field already holds its new pointer here, so it does not refer to the old buffer when
    // that is freed. The comparison keeps a buffer that is being stored again.
    if (g_pointer_buffers[slot] != text) free(g_pointer_buffers[slot]);
    // This condition must agree with the one that sets *kept in putenv_record: it decides whether
    // the record or rt_setenv frees the buffer. A disagreement would free it twice or leak it.
    g_pointer_buffers[slot] = owned && p != nullptr ? const_cast<char *>(text) : nullptr;
}

/* rt_putenv's work; *kept is set when the record points into text. */
static int32_t putenv_record(const char *text, bool owned, bool *kept)
{
    *kept = false;
    if (text == nullptr || *text == '\0') return -1;
    std::string copy(text);
    size_t eq = copy.find('=');
    // Without '=' the whole text is the name and the value is empty. For a name with a row that
    // clears the setting, or stores 'n' for a yes/no one.
    std::string name = copy.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : copy.substr(eq + 1);
    const rt_setting_t *row = setting_row(name.c_str());
    // A name without a row goes to the process environment, where host_putenv copies it, so text
    // need not outlive the call.
    if (row == nullptr) return host_putenv(text);
    size_t pos = (size_t)row->position;
    size_t width = (size_t)row->width;
    if (const LongField *lf = long_field_of(row)) {
        // Cleared so that the long field written below is the one settings_get finds.
        memset(field_at(&g_inproc, pos), 0, width);
        if (value.size() >= (size_t)row->accepted || value.size() >= lf->width) return -1;
        field_store(&g_inproc, lf->offset, lf->width, value.c_str());
        return 0;
    }
    switch (row->kind) {
    case RT_SET_YN:
    case RT_SET_YN_CHAR: {
        // Only the first character counts: "Yes" stores 'Y', an empty value stores 'n', and "1" is
        // refused with the field unchanged.
        char c = value.empty() ? 'n' : value[0];
        if (c != 'Y' && c != 'y' && c != 'N' && c != 'n') return -1;
        char *f = field_at(&g_inproc, pos);
        f[0] = c;
        // The other yes/no kind gets no terminator, so its field must be read as a single
        // character.
        if (row->kind == RT_SET_YN) f[1] = '\0';
        return 0;
    }
    case RT_SET_POINTER: {
        // Points into text and not into the local copy, which is gone when the function returns.
        const char *v = eq == std::string::npos ? text + strlen(text) : text + eq + 1;
        pointer_store(row, text, v, owned);
        *kept = owned && *v != '\0';
        return 0;
    }
    default:
        // Both limits count the terminator. DBMONEY has 19 for each, so 18 characters are stored
        // and 19 are refused, leaving the old value in place.
        if (value.size() >= (size_t)row->accepted || value.size() >= width) return -1;
        field_store(&g_inproc, pos, width, value.c_str());
        return 0;
    }
}

int32_t rt_putenv(const char *text)
{
    bool kept;
    // Called with owned false: for CLIENT_LOCALE and DB_LOCALE the record points into the caller's
    // text, which must stay valid and unchanged until the setting changes. Other settings are
    // copied.
    return putenv_record(text, false, &kept);
}

int32_t rt_setenv(const char *name, const char *value)
{
    if (name == nullptr) return RT_ENV_ENOMEM;
    if (value == nullptr) value = "";
    size_t nlen = strlen(name), vlen = strlen(value);
    // Two bytes more than both lengths, for '=' and the terminator.
    char *buf = static_cast<char *>(malloc(nlen + vlen + 2));
    if (buf == nullptr) return RT_ENV_ENOMEM;
    memcpy(buf, name, nlen);
    buf[nlen] = '=';
    memcpy(buf + nlen + 1, value, vlen + 1);
    bool kept = false;
    int32_t rc = putenv_record(buf, true, &kept);
    /* The environment and the text fields keep copies; only a pointer
    ** setting keeps the buffer itself. */
    if (!kept) free(buf);
    // Each failure is reported by the same code, a refused or too long value as well as a lack of
    // memory.
    return rc == 0 ? 0 : RT_ENV_ENOMEM;
}

/* ---- the settings store ---- */

static rt_store_entry_t *store_find(const char *name)
{
    // The case of the name matters here, unlike in setting_row, and the first match wins. The
    // host's entries follow the known ones, so one that repeats a known name is not reached by
    // name.
    for (int32_t i = 0; i < g_store_count; i++)
        if (g_store[i].name != nullptr && strcmp(g_store[i].name, name) == 0) return &g_store[i];
    return nullptr;
}

static void value_release(char *value)
{
    if (value != nullptr && value != k_empty) free(value);
}

int32_t rt_settings_store_set(const char *name, const char *value, rt_store_entry_t *entry)
{
    if (name == nullptr) return RT_ENV_NONAME;
    // The build passes the entry itself because g_store is not set at that point; other callers
    // may pass null and have the name searched.
    if (entry == nullptr) entry = store_find(name);
    if (entry == nullptr) return RT_ENV_UNKNOWN;
    if (value != nullptr && entry->max > 0 && strlen(value) > (size_t)entry->max) return RT_ENV_TOOLONG;
    // An equal value changes nothing, so pointers that rt_settings_store_get returned earlier stay
    // valid. A real change frees the old text and ends their use.
    if (value == nullptr ? entry->value == nullptr : entry->value != nullptr && strcmp(value, entry->value) == 0)
        return 0;
    char *fresh = nullptr;
    if (value != nullptr) {
        if (*value == '\0' || entry->max == -1) {
            fresh = k_empty;
        } else {
            // The copy is made before the old value is touched, so when memory runs out the entry
            // keeps what it had.
            fresh = strdup(value);
            if (fresh == nullptr) return RT_ENV_ENOMEM;
        }
    }
    char *old = entry->value;
    entry->value = fresh;
    value_release(old);
    return 0;
}

char *rt_settings_store_get(const char *name, int32_t id)
{
    rt_store_entry_t *e = nullptr;
    // The first entries stand in the order of known_env_table, so the identifier is also the
    // index. Host entries carry -1 and fail this test, which leaves them to the search by name.
    if (id != -1 && id >= 0 && id < g_store_count && g_store[id].id == id) {
        e = &g_store[id];
    } else if ((id == -1 || (id >= 0 && id < g_store_count)) && name != nullptr) {
        /* An identifier outside the store names no entry at all. */
        e = store_find(name);
    }
    if (e == nullptr) {
        rt_util_error = RT_ENV_UNKNOWN;
        return nullptr;
    }
    // Null here with no error recorded means a known entry without a value; an unknown name was
    // reported above.
    return e->value;
}

static void store_release(rt_store_entry_t *store, int32_t count)
{
    // Works on a partly built store too: calloc left the unfinished fields null, and freeing null
    // does nothing.
    for (int32_t i = 0; i < count; i++) {
        if (store[i].own_name) free(store[i].name);
        value_release(store[i].value);
    }
    free(store);
}

/* One entry per known row with its default. Memory running out gives -2
** and no store (the process goes on without the store). */
static int32_t rt_settings_store_build(rt_store_entry_t **out, int32_t *count)
{
    auto *store = static_cast<rt_store_entry_t *>(calloc(RT_ENV_KNOWN_COUNT, sizeof(rt_store_entry_t)));
    if (store == nullptr) return RT_ENV_ENOMEM;
    for (int32_t i = 0; i < RT_ENV_KNOWN_COUNT; i++) {
        const rt_env_var_t &row = known_env_table[i];
        rt_store_entry_t &e = store[i];
        e.name = strdup(row.name);
        e.own_name = true;
        e.id = i;
        e.max = row.max_len;
        // A default longer than the row's own limit ends the build as well. The count i + 1
        // includes the current entry, whose name may already be allocated.
        if (e.name == nullptr || rt_settings_store_set(e.name, row.def, &e) != 0) {
            store_release(store, i + 1);
            return RT_ENV_ENOMEM;
        }
    }
    *out = store;
    *count = RT_ENV_KNOWN_COUNT;
    return 0;
}

static int32_t rt_settings_store_add_host(rt_store_entry_t **store, int32_t *count)
{
    if (g_extra == nullptr) return 0;
    int32_t extra = 0;
    while (g_extra[extra].name != nullptr) extra++;
    if (extra == 0) return 0;
    // When realloc fails the old block is still valid and *store still points to it, so
    // rt_settings_init can release it with the unchanged count.
    auto *grown = static_cast<rt_store_entry_t *>(realloc(*store, (size_t)(*count + extra) * sizeof(rt_store_entry_t)));
    if (grown == nullptr) return RT_ENV_ENOMEM;
    *store = grown;
    int32_t rc = 0;
    for (int32_t i = 0; i < extra; i++) {
        rt_store_entry_t &e = grown[*count];
        // The entry is complete and counted before its value is set, so a failure below leaves
        // nothing that store_release would miss. A limit of 0 accepts a value of any length.
        e = rt_store_entry_t{const_cast<char *>(g_extra[i].name), nullptr, -1, 0, false};
        (*count)++;
        int32_t r = rt_settings_store_set(e.name, g_extra[i].value, &e);
        // The loop goes on after a failure but keeps the first code, and rt_settings_init then
        // drops the whole store, not just the failed entry.
        if (r != 0 && rc == 0) rc = r;
    }
    return rc;
}

/* The hook that receives the build's scratch vector; nothing uses it. */
static int32_t rt_settings_scratch_hook(rt_strvec_t *scratch)
{
    (void)scratch;
    return 0;
}

int32_t rt_settings_registry_load(int32_t mode, rt_settings_record_t **record, rt_settings_resize_fn resize)
{
    if (record == nullptr || *record == nullptr) return 87;
    rt_settings_record_t *rec = *record;
    // Capacity of the buffer on entry to the registry call, which takes it by address.
    DWORD size = sizeof rec->default_user_setting;
    HKEY root = HKEY_LOCAL_MACHINE;
    // The settings come from the machine's branch unless the user's branch says "CU". The
    // terminator is checked before strcmp, which would otherwise read past the buffer on an
    // unterminated value.
    if (QrvnRegGetEnv(HKEY_CURRENT_USER, "DEFAULT_USER_SETTING", rec->default_user_setting, &size) == 0 &&
        memchr(rec->default_user_setting, '\0', sizeof rec->default_user_setting) != nullptr &&
        strcmp(rec->default_user_setting, "CU") == 0)
        root = HKEY_CURRENT_USER;
    // The record is passed by the address of its pointer together with the resize function, so a
    // caller must use *record afterwards and not an older copy of the pointer.
    return QrvnRegEnv(root, mode, record, resize);
}

/* The product directory above the program's "bin" or "lib" directory, into
** the in-process record, when the registry names none. Both separators
** count, as everywhere on this platform. */
static void rt_settings_product_dir()
{
    // A directory from the registry is left to stand, and the program's path is not looked at.
    if (field_text(g_registry, offsetof(rt_settings_record_t, dizurozavor), 255) != nullptr) return;
    char path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return; /* a cut path names no directory */
    path[n] = '\0';
    char *sep = nullptr;
    for (char *p = path; *p != '\0'; p++)
        if (*p == '\\' || *p == '/') sep = p;
    if (sep == nullptr) return;
    // For C:\app\bin\x.exe the last separator is at index 10, so dir_len is 11 and tail points at
    // index 6, the separator before "bin". Cutting there leaves C:\app.
    size_t dir_len = (size_t)(sep - path) + 1; /* the directory with its final separator */
    // A separator, three letters and a separator take 5 characters; anything shorter would put
    // tail before the start of path.
    if (dir_len < 5) return;
    char *tail = path + dir_len - 5;
    auto is_sep = [](char c) { return c == '\\' || c == '/'; };
    // Both ends must be separators, so a directory such as "cabin" does not pass for "bin".
    if (!is_sep(tail[0]) || !is_sep(tail[4])) return;
    char word[4] = {tail[1], tail[2], tail[3], '\0'};
    if (!ascii_ieq(word, "bin") && !ascii_ieq(word, "lib")) return;
    *tail = '\0';
    rt_setenv("DIZUROZAVOR", path);
}

/* In the old NLS mode the five categories default to LANG, or to the
** platform's default locale without it. */
static int32_t rt_settings_nls_defaults()
{
    // Runs during the build, so this lookup re-enters rt_settings_ready on the same thread. It
    // finds g_store set and does not build again, but the settings mutex must let its holder lock
    // it a second time.
    const char *nls = rt_getenv("DBNLS", RT_ENV_DBNLS);
    if (nls == nullptr || (strcmp(nls, "1") != 0 && strcmp(nls, "2") != 0)) return 0;
    const char *lang = rt_getenv("LANG", RT_ENV_LANG);
    // Copied because lang points to storage that the lookups and changes in the loop could
    // replace.
    std::string value = lang != nullptr && *lang != '\0' ? std::string(lang) : std::string("en_US.1252");
    static const struct {
        const char *name;
        int32_t id;
    } cats[] = {{"LC_COLLATE", RT_ENV_LC_COLLATE},
                {"LC_CTYPE", RT_ENV_LC_CTYPE},
                {"LC_MONETARY", RT_ENV_LC_MONETARY},
                {"LC_NUMERIC", RT_ENV_LC_NUMERIC},
                {"LC_TIME", RT_ENV_LC_TIME}};
    for (const auto &c : cats) {
        // Sets the store's default directly, with the entry found by name; this works because
        // g_store is already published.
        int32_t rc = rt_settings_store_set(c.name, value.c_str(), nullptr);
        if (rc != 0) return rc;
        const char *cur = rt_getenv(c.name, c.id);
        if (cur != nullptr && *cur == '\0') rt_setenv(c.name, value.c_str());
    }
    return 0;
}

int32_t rt_settings_init(void)
{
    // Called before g_store is tested, since this very call can lead to a build.
    if (rt_session_block() == nullptr) return RT_ENV_ENOMEM;
    /* Making the session block may have built the store already (the SQL
    ** state reads settings while it is set up). */
    if (g_store != nullptr) return 0;
    rt_strvec_t *scratch = rt_strvec_new();
    if (scratch == nullptr) return RT_ENV_ENOMEM;
    rt_store_entry_t *store = nullptr;
    int32_t count = 0;
    int32_t rc = rt_settings_store_build(&store, &count);
    if (rc == 0) {
        rc = rt_settings_store_add_host(&store, &count);
        if (rc != 0) {
            store_release(store, count);
            // Keeps a released store from being published; rc is not 0, so the later steps are
            // skipped.
            store = nullptr;
        }
    }
    if (rc == 0) {
        /* Published before the remaining steps, which look settings up
        ** themselves on this thread. */
        g_store = store;
        g_store_count = count;
        rc = rt_settings_scratch_hook(scratch);
    }
    if (rc == 0) {
        g_registry = static_cast<rt_settings_record_t *>(calloc(1, sizeof(rt_settings_record_t)));
        // Without memory for the registry record the build still succeeds, and the lookups treat
        // the null record as one with nothing set.
        if (g_registry != nullptr) {
            if (rt_settings_registry_load(1, &g_registry, realloc) != 0 && g_registry != nullptr)
                memset(g_registry, 0, sizeof(rt_settings_record_t)); /* unreadable: empty */
            // Comes after the registry load because it tests what the registry holds, and before
            // the NLS defaults.
            rt_settings_product_dir();
            rc = rt_settings_nls_defaults();
        }
    }
    rt_strvec_destroy(scratch);
    // Depends on the store and not on rc: an error in the NLS defaults still leaves a usable
    // store. The release order makes the store, its count and the registry record visible to a
    // thread that reads the flag with acquire.
    if (g_store != nullptr) g_store_ready.store(true, std::memory_order_release);
    return rc;
}

int32_t rt_settings_ready(void)
{
    // The usual path, without a lock. While a build is running the flag is still false, so other
    // threads go on to wait for the mutex.
    if (g_store_ready.load(std::memory_order_acquire)) return 0;
    if (!rt_library_initialised() && rt_library_init() != 0) return -1;
    if (rt_settings_mutex == nullptr || rt_mutex_lock(rt_settings_mutex) != 0) return -1;
    // Tested again under the mutex, because another thread may have finished the build meanwhile.
    // The return code is not used; whether a store exists decides. After a failed build the next
    // lookup tries again.
    if (g_store == nullptr) rt_settings_init();
    bool ok = g_store != nullptr;
    rt_mutex_unlock(rt_settings_mutex);
    return ok ? 0 : -1;
}

void rt_settings_free(void)
{
    // Cleared first, so that the next lookup takes the slow path and builds anew. No lock is taken
    // here, so no lookup may run at the same time, and pointers into the store or the registry
    // record end with this call.
    g_store_ready.store(false, std::memory_order_release);
    store_release(g_store, g_store_count);
    g_store = nullptr;
    g_store_count = 0;
    free(g_registry);
    g_registry = nullptr;
}

// Read only while the store is built, so a list set afterwards has no effect until
// rt_settings_free and a new build.
void rt_settings_extra_set(const rt_env_pair_t *list) { g_extra = list; }

/* ---- lookups ---- */

char *rt_getenv(const char *name, int32_t id)
{
    rt_util_error = 0;
    if (name == nullptr) {
        rt_util_error = RT_ENV_NONAME;
        return nullptr;
    }
    if (rt_settings_ready() != 0) return nullptr;
    // A variable that is set but empty is a non-null answer and ends the search here.
    if (char *v = rt_env_process(name, id)) return v;
    if (char *v = rt_env_override(name)) return v;
    int32_t mark = 0;
    char *v = rt_settings_get(name, &mark);
    // A name with a row in registry_env_table stops here even without a value; the store's entry
    // is for names that have no row.
    if (mark) return v;
    return rt_settings_store_get(name, id);
}

char *rt_getenv_hook(const char *name) { return rt_getenv(name, -1); }

char *rt_getenv_name(const char *name) { return rt_getenv(name, -1); }

char *rt_getenv_settings(const char *name, int32_t id)
{
    rt_util_error = 0;
    if (name == nullptr) {
        rt_util_error = RT_ENV_NONAME;
        return nullptr;
    }
    if (rt_settings_ready() != 0) return nullptr;
    // Reverses the order of rt_getenv: the records come first, and the process environment is
    // asked only for names without a row. The thread's locale overrides are not consulted.
    int32_t mark = 0;
    char *v = rt_settings_get(name, &mark);
    if (mark) return v;
    if (char *p = rt_env_process(name, id)) return p;
    return rt_settings_store_get(name, id);
}

char *rt_getenv_settings_name(const char *name) { return rt_getenv_settings(name, -1); }

char *rt_getenv_plain(const char *name)
{
    if (name == nullptr) {
        rt_util_error = RT_ENV_NONAME;
        return nullptr;
    }
    // Returned as it stands, with neither the length check nor the conversion of rt_env_process.
    if (char *v = getenv(name)) return v;
    if (char *v = rt_env_override(name)) return v;
    rt_util_error = 0;
    if (rt_settings_ready() != 0) return nullptr;
    int32_t mark = 0;
    // Here an explicit no is visible: with 'n' stored for DELIMIDENT this gives "n", where
    // rt_getenv gives null as if it were unset.
    char *v = rt_settings_get_yn(name, &mark);
    if (mark) return v;
    // Asked again because rt_settings_ready has run since the first attempt and may have
    // initialised the library. A value found now is converted, and the store is not consulted.
    v = getenv(name);
    return v != nullptr ? env_converted(name, v) : nullptr;
}

/* ---- warnings ---- */

int32_t rt_env_max_length(const char *name)
{
    // The name is matched in exact case; a null or unknown one gives -1.
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < RT_ENV_KNOWN_COUNT; i++)
        if (strcmp(known_env_table[i].name, name) == 0) return known_env_table[i].max_len;
    return -1;
}

void rt_print_line(FILE *stream, const char *format, ...)
{
    // An empty format prints nothing at all, not even the line end.
    if (format == nullptr || *format == '\0') return;
    if (stream == nullptr) stream = stderr;
    va_list ap;
    va_start(ap, format);
    vfprintf(stream, format, ap);
    va_end(ap);
    fputs("\n", stream);
    // Flushed at once so that the line is out even if the process ends abruptly afterwards.
    fflush(stream);
}

void env_too_long_warning(FILE *stream, const char *name, int32_t id, int32_t max, const char *file,
                          int32_t line, int32_t status)
{
    // Without a positive limit from the caller it is taken from the known table, by identifier if
    // that is valid and otherwise by name. An unknown name then prints -1 as its maximum.
    if (max <= 0) {
        if (id >= 0 && id < RT_ENV_KNOWN_COUNT)
            max = known_env_table[id].max_len;
        else
            max = rt_env_max_length(name);
    }
    rt_print_line(stream, "WARNING: ");
    rt_print_line(stream, "Environment variable %s is too long (maximum is %d characters).",
                  name != nullptr ? name : "(Unknown)", max);
    if (file != nullptr) rt_print_line(stream, "File: %s, line: %d, status: %d.", file, line, status);
}

void env_too_long_warning_stderr(const char *name, int32_t id, int32_t max, const char *file,
                                 int32_t line, int32_t status)
{
    env_too_long_warning(stderr, name, id, max, file, line, status);
}

/* ---- old NLS copies ---- */

static void nls_copy(char *copy, const char *value)
{
    // Cuts the value to 64 characters plus the terminator, the size of the three copies. A null
    // value becomes an empty string.
    snprintf(copy, 65, "%s", value != nullptr ? value : "");
}

static int32_t nls_rebuild_ctype(const char *value)
{
    // The copy is replaced before the call, so it holds the new name even when the call reports an
    // error.
    nls_copy(g_nls_ctype, value);
    return rt_nls_set_ctype(g_nls_ctype);
}

static int32_t nls_rebuild_collate(const char *value)
{
    nls_copy(g_nls_collate, value);
    int32_t status = 0;
    int32_t rc = rt_nls_set_collate(g_nls_collate, &status);
    // Two results are merged: the return value wins if it is not 0, otherwise the status decides.
    return rc != 0 ? rc : status;
}

int32_t rt_nls_refresh(int32_t flag)
{
    const char *nls = rt_getenv("DBNLS", RT_ENV_DBNLS);
    nls_copy(g_nls_dbnls, nls != nullptr ? nls : "0");
    const char *ctype = rt_getenv("LC_CTYPE", RT_ENV_LC_CTYPE);
    // Kept as strings because the lookup pointers may not survive the lookups and rebuilds that
    // follow.
    std::string c = ctype != nullptr ? ctype : "";
    const char *collate = rt_getenv("LC_COLLATE", RT_ENV_LC_COLLATE);
    std::string l = collate != nullptr ? collate : "";
    // With flag 0 the copies are only recorded. Otherwise a category is rebuilt when its name
    // differs from the copy.
    if (!flag) {
        nls_copy(g_nls_ctype, c.c_str());
        nls_copy(g_nls_collate, l.c_str());
        return 0;
    }
    // Compares 64 characters because the copy holds no more. A name of 70 characters would
    // otherwise differ from its cut copy on every call and be rebuilt each time.
    if (strncmp(g_nls_ctype, c.c_str(), 64) != 0) {
        int32_t rc = nls_rebuild_ctype(c.c_str());
        // An error here returns before the collation is looked at, so its copy stays as it was.
        if (rc != 0) return rc;
    }
    if (strncmp(g_nls_collate, l.c_str(), 64) != 0) return nls_rebuild_collate(l.c_str());
    return 0;
}

int32_t rt_nls_set(const char *name, const char *value)
{
    if (name == nullptr) return -1;
    if (strcmp(name, "LC_CTYPE") == 0) return nls_rebuild_ctype(value);
    if (strcmp(name, "LC_COLLATE") == 0) return nls_rebuild_collate(value);
    if (strcmp(name, "DBNLS") == 0) {
        // A null value stands for "0", the same default as in rt_nls_refresh.
        nls_copy(g_nls_dbnls, value != nullptr ? value : "0");
        return 0;
    }
    return -1;
}

char *rt_nls_get(const char *name)
{
    if (name == nullptr) return nullptr;
    // Returns the live buffer, whose text changes with the next rt_nls_refresh or rt_nls_set.
    // Names are matched in exact case.
    if (strcmp(name, "LC_COLLATE") == 0) return g_nls_collate;
    if (strcmp(name, "LC_CTYPE") == 0) return g_nls_ctype;
    if (strcmp(name, "DBNLS") == 0) return g_nls_dbnls;
    return nullptr;
}

// Gives 0 until a non-empty LC_CTYPE has been copied, and again once an empty one replaces it.
int32_t rt_nls_ctype_known(void) { return g_nls_ctype[0] != '\0' ? 1 : 0; }
