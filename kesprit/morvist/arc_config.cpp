/*
** Configuration: the block's defaults, the server configuration file (read
** key by key, first line wins), the engine's own configuration file, the
** lists and point in time it can set, the device-path check, the printer and
** the banner. A value that does not fit its field is refused as invalid
** rather than cut, since a cut path would name another file or directory.
*/
#include "kesprit/morvist/arc_config.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_console.h"
#include "oslib/nt_filio.h"
#include "oslib/os_const.h"
#include "sqlclient/core/rt_thread.h"

// The pointers dbspace_list, actionid_list and point_in_time own heap memory. Set them through the
// functions below, which free the old block first; a plain overwrite would leak it.
arc_config_t arc_config;
int32_t arc_page_size = ARC_PAGE_SIZE_DEFAULT;
// Indexed by chunk number: -1 marks a chunk asked for by MV_EMR_CHUNK, -2 one that was not. It is
// null while arc_emr_chunk_count is 0, and emr_chunk grows it in steps of 1000 entries.
int32_t *arc_emr_chunks;
int32_t arc_emr_chunk_count;

const char arc_product_banner[] = "Vizururi QVX Restore Point Utility, Version " ARC_ENGINE_VERSION;
static const char k_release_stamp[] = "2026-01-15";
static const char k_client_versions[] = "trevask sqlclient " ARC_ENGINE_VERSION ",trevask embedded SQL " ARC_ENGINE_VERSION;
static const char k_build_stamp[] = __DATE__ " " __TIME__ " Linux";

#define INSTDIR_PREFIX "$DIZUROZAVOR"
// The dot, colon and blank split too, so a list entry cannot contain any of them.
#define CONFIG_SEPARATORS ",.;: "
#define EMR_CHUNK_MAX 32766

namespace {

char g_server_config_path[ARC_SERVER_CONFIG_PATH_MAX + 1];
// Both outcomes are remembered, so a path that is too long is logged once and then answered with
// null until arc_server_config_path_reset.
enum { PATH_UNMADE, PATH_MADE, PATH_TOO_LONG } g_server_config_state = PATH_UNMADE;

// The result may point into the environment, so it must not be freed or changed. A variable that
// is set but empty counts as set.
const char *instdir(void)
{
    const char *d = getenv("DIZUROZAVOR");
    return d != nullptr ? d : ARC_DEFAULT_INSTDIR;
}

/* Copies text into a field of size bytes; false (field unchanged) when it
** does not fit. */
bool set_field(char *field, size_t size, const char *text)
{
    size_t n = strlen(text);
    // A length equal to size is refused too, because the terminator needs a byte: a 256-byte field
    // takes at most 255 characters.
    if (n >= size) return false;
    memcpy(field, text, n + 1);
    return true;
}

/* A configuration value read as a number: 0x hexadecimal, leading 0 octal,
** else decimal. */
long long config_number(const char *text) { return strtoll(text, nullptr, 0); }

// Clamps to the nearest 32-bit limit instead of wrapping, so 3000000000 becomes 2147483647 and not
// a negative number.
int32_t to_i32(long long v)
{
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

/* value × unit as a 32-bit byte count; false when it does not fit. */
bool scaled(long long value, int32_t unit, int32_t *out)
{
    long long r;
    // The product is checked in 64 bits first, then against the 32-bit range. With unit 1024,
    // 2097151 gives 2147482624 and fits, while 2097152 gives 2147483648 and is refused, leaving
    // *out untouched. Negative products that fit are accepted.
    if (__builtin_mul_overflow(value, (long long)unit, &r) || r > INT32_MAX || r < INT32_MIN) return false;
    *out = (int32_t)r;
    return true;
}

/*
** Reads one line of at most ARC_CONFIG_LINE_MAX characters into buf
** (ARC_CONFIG_LINE bytes). 1 for a line, 0 at the end, -1 for a longer line,
** which is consumed whole so that its tail is never taken for a line.
*/
int read_config_line(FILE *f, char *buf)
{
    if (fgets(buf, ARC_CONFIG_LINE, f) == nullptr) return 0;
    size_t n = strlen(buf);
    // A newline in the buffer proves that fgets got the whole line; without one it is either the
    // last line of the file or a line that was too long.
    if (n > 0 && buf[n - 1] == '\n') return 1;
    if (n <= ARC_CONFIG_LINE_MAX) return 1; /* last line without a newline */
    int c;
    // Eats the rest of the long line, so that the next call starts at a real line start.
    while ((c = fgetc(f)) != EOF && c != '\n') {
    }
    return -1;
}

// Frees without a message; arc_config_release_lists is the variant that logs. Pointers and count
// are reset, so a second call does nothing.
void free_lists(void)
{
    if (arc_config.dbspace_list != nullptr) {
        // The dbspace list has no separate length here: the walk relies on the null pointer that
        // arc_config_dbspaces leaves after the last name.
        for (char **p = arc_config.dbspace_list; *p != nullptr; p++) free(*p);
        free(arc_config.dbspace_list);
        arc_config.dbspace_list = nullptr;
    }
    free(arc_config.actionid_list);
    arc_config.actionid_list = nullptr;
    arc_config.list_count = 0;
}

/* Pieces of text split at any of ",.;: ". */
std::vector<std::string> split_pieces(const char *text)
{
    std::vector<std::string> out;
    std::string s(text ? text : "");
    size_t pos = 0;
    while (pos < s.size()) {
        size_t stop = s.find_first_of(CONFIG_SEPARATORS, pos);
        if (stop == std::string::npos) stop = s.size();
        // Skips empty pieces, so "a,, b" gives just "a" and "b", and text made only of separators
        // gives an empty vector.
        if (stop > pos) out.push_back(s.substr(pos, stop - pos));
        pos = stop + 1;
    }
    return out;
}

} // namespace

// May be called repeatedly: lists and time are freed before the memset, which would otherwise lose
// their pointers. It does not touch arc_flags, so flags set earlier survive.
void arc_config_defaults(void)
{
    // pipe_name is the one field carried across the reset; it is saved here and put back after the
    // memset.
    char pipe[sizeof arc_config.pipe_name];
    memcpy(pipe, arc_config.pipe_name, sizeof pipe);
    free_lists();
    free(arc_config.point_in_time);
    memset(&arc_config, 0, sizeof arc_config);
    memcpy(arc_config.pipe_name, pipe, sizeof pipe);
    arc_config.ol_version = 9;
    strcpy(arc_config.storage_dir, ".");
    strcpy(arc_config.find_file, ".\\find_file");
    arc_config.chunk_lrus = 50;
    arc_config.slot_check = 3;
    arc_config.timeout = 300;
}

// Builds the path on the first call and returns the same static buffer afterwards. Later changes
// to TRCONFIG or DIZUROZAVOR have no effect until the reset function is called. Null means the
// path did not fit.
const char *arc_server_config_path(void)
{
    if (g_server_config_state == PATH_MADE) return g_server_config_path;
    if (g_server_config_state == PATH_TOO_LONG) return nullptr;
    const char *tr = getenv("TRCONFIG");
    int n = tr != nullptr ? snprintf(g_server_config_path, sizeof g_server_config_path, "%s/etc/%s",
                                     instdir(), tr)
                          : snprintf(g_server_config_path, sizeof g_server_config_path,
                                     "%s/etc/trconfig", instdir());
    // snprintf returns the length the full text needs, so a value above the maximum means the
    // buffer holds a cut path; it is emptied so that nobody opens it.
    if (n < 0 || n > ARC_SERVER_CONFIG_PATH_MAX) {
        g_server_config_path[0] = '\0';
        g_server_config_state = PATH_TOO_LONG;
        MSGW(MSG_ERROR, "The server configuration file path is longer than %d characters.",
             ARC_SERVER_CONFIG_PATH_MAX);
        return nullptr;
    }
    g_server_config_state = PATH_MADE;
    return g_server_config_path;
}

// Forgets a failure as well as a path, so the next call reads the environment again.
void arc_server_config_path_reset(void)
{
    g_server_config_state = PATH_UNMADE;
    g_server_config_path[0] = '\0';
}

// Splits one line into key and value, returning 0 only when both are present and neither starts
// with '#'. Both output buffers must hold ARC_CONFIG_LINE bytes. After -1 the key may already be
// filled, so callers must go by the return code.
int arc_config_parse_line(const char *line, char *key, char *value)
{
    if (key == nullptr || value == nullptr) return -1;
    key[0] = value[0] = '\0';
    // This length limit is what bounds the unchecked copies below: no word or rest of the line can
    // be longer than the line itself.
    if (line == nullptr || strlen(line) >= ARC_CONFIG_LINE) return -1;
    char w1[ARC_CONFIG_LINE], w2[ARC_CONFIG_LINE], w3[ARC_CONFIG_LINE];
    // The width 687 leaves room for the terminator in a 688-byte buffer; it must change together
    // with ARC_CONFIG_LINE.
    int words = sscanf(line, "%687s %687s %687s", w1, w2, w3);
    if (words < 1) return -1;
    strcpy(key, w1);
    // The third word decides the form. "KEY a b # note" comes here and gives "a b"; in "KEY a #
    // note" the third word is the comment, so the next branch takes just "a".
    if (words >= 3 && w1[0] != '#' && w2[0] != '#' && w3[0] != '#') {
        /* A value of several words: the rest of the line after the key, up to
        ** a comment or the newline, without trailing blanks. */
        std::string l(line);
        // Here a '#' cuts even inside a word, so "KEY a b#c" gives "a b". The two-word branch does
        // not cut: "KEY a#b" keeps "a#b".
        size_t cut = l.find('#');
        if (cut == std::string::npos) cut = l.find('\n');
        if (cut != std::string::npos) l.resize(cut);
        while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.pop_back();
        // Steps over leading blanks and the key. If the key itself held a '#', the cut text can be
        // shorter than this position, hence the size checks in the next two lines.
        size_t at = l.find_first_not_of(" \t") + strlen(w1);
        while (at < l.size() && (l[at] == ' ' || l[at] == '\t')) at++;
        strcpy(value, at < l.size() ? l.c_str() + at : "");
    } else if (words >= 2) {
        strcpy(value, w2);
    }
    // A quoted value is taken again from the raw line, since the steps above may have split it or
    // cut it at a '#'. KEY "a b # c" gives a b # c, and text after the closing quote is dropped.
    if (value[0] == '\'' || value[0] == '"') {
        const char *open = strchr(line, value[0]);
        const char *close = open ? strchr(open + 1, value[0]) : nullptr;
        // An opening quote without its partner makes the whole line unusable.
        if (close == nullptr) {
            value[0] = '\0';
            return -1;
        }
        memcpy(value, open + 1, (size_t)(close - open - 1));
        value[close - open - 1] = '\0';
    }
    // Rejects comment lines, keys without a value and empty quotes. A quoted value whose first
    // character is '#' is refused here as well.
    if (key[0] == '\0' || value[0] == '\0' || key[0] == '#' || value[0] == '#') return -1;
    return 0;
}

// Returns a malloc'd copy that the caller must free. The file is opened and scanned anew on each
// call. Null stands alike for an absent key, an unreadable file and lack of memory.
char *arc_server_config_lookup(const char *key)
{
    const char *path = arc_server_config_path();
    if (path == nullptr || key == nullptr) return nullptr;
    FILE *f = arc_fopen(path, "r");
    if (f == nullptr) {
        MSGW(MSG_ERROR, "unable to open trconfig(%s) error: %d", path, errno);
        return nullptr;
    }
    // Serves as the value buffer for each line tried, so it must have the full ARC_CONFIG_LINE
    // size that arc_config_parse_line expects.
    char *result = (char *)malloc(ARC_CONFIG_LINE);
    if (result == nullptr) {
        MSGW(MSG_ERROR, "Unable to allocate memory(%d)", OS_ENOMEM);
        fclose(f);
        return nullptr;
    }
    char line[ARC_CONFIG_LINE], k[ARC_CONFIG_LINE];
    bool found = false;
    int r;
    while (!found && (r = read_config_line(f, line)) != 0) {
        if (r < 0) continue;
        // A line that fails to parse does not count as a match, so a key without a value is passed
        // over and a later line with the same key can still win.
        if (arc_config_parse_line(line, k, result) == 0 && strcmp(k, key) == 0) found = true;
    }
    fclose(f);
    if (!found) {
        free(result);
        return nullptr;
    }
    return result;
}

// outsz includes the terminator. The result is -1 both for an absent key and for a value that does
// not fit, and out is left unchanged in both cases.
int arc_server_config_string(const char *key, char *out, uint32_t outsz)
{
    char *v = arc_server_config_lookup(key);
    if (v == nullptr) return -1;
    int rc = 0;
    if (out == nullptr || !set_field(out, outsz, v)) {
        MSGW(MSG_ERROR, "Invalid %s value of %s in trconfig file.\n", key, v);
        rc = -1;
    }
    free(v);
    return rc;
}

int arc_server_config_number(const char *key, int32_t *out)
{
    char *v = arc_server_config_lookup(key);
    if (v == nullptr) return -1;
    // With a null out the call just tells whether the key is present. Values beyond 32 bits are
    // clamped, not refused.
    if (out != nullptr) *out = to_i32(config_number(v));
    free(v);
    return 0;
}

// Replaces the leading $ word of text in place with the directory from the environment; text must
// have 256 bytes. The name after '$' is not compared here, so the caller checks it. On -1 text is
// unchanged.
int arc_expand_instdir(char *text)
{
    if (text == nullptr || text[0] != '$') return -1;
    const char *sep = strpbrk(text + 1, "/\\");
    // A bare variable with no separator after it is refused.
    if (sep == nullptr || sep - (text + 1) >= 257) return -1;
    // Reads the environment directly instead of calling instdir(), so an unset variable is a
    // failure here and the default directory is not substituted.
    const char *value = getenv("DIZUROZAVOR");
    if (value == nullptr) return -1;
    std::string r = std::string(value) + sep;
    if (r.size() + 1 > 256) return -1;
    memcpy(text, r.c_str(), r.size() + 1);
    return 0;
}

// Returns 1 for an existing directory, whose path then ends in a separator, 0 for anything else,
// and -1 when there is no room to add the separator. The buffer must have 256 bytes, as the path
// may grow by one character.
int arc_device_path_check(char *path)
{
    if (path == nullptr || path[0] == '\0') return 0;
    size_t n = strlen(path);
    bool trailing = path[n - 1] == '\\' || path[n - 1] == '/';
    std::string probe(path);
    // The path is probed without its trailing separator so that a plain file written as "name/" is
    // still found; a lone "/" is kept.
    if (trailing && n > 1) probe.pop_back();
    nt_stat_t st;
    // A path that cannot be queried, such as one that does not exist, is left as it is and is not
    // an error.
    if (NT_stat(probe.c_str(), &st) != 0) return 0;
    bool is_dir = (st.st_mode & OS_S_IFMT) == OS_S_IFDIR;
    if (trailing) {
        if (is_dir) return 1;
        // Not a directory after all, so the trailing separator is dropped to leave a usable file
        // name.
        path[n - 1] = '\0';
        return 0;
    }
    if (!is_dir) return 0;
    // A path of 254 characters is the longest that can grow: the separator goes to index 254 and
    // the terminator to 255, the last byte.
    if (n > 254) return -1;
    path[n] = '\\';
    path[n + 1] = '\0';
    return 1;
}

/* The last value of the server file that was refused, for the operator. */
static char g_server_problem[400];

// The text stays until the next arc_read_server_config clears it or another refusal replaces it.
const char *arc_server_config_problem(void) { return g_server_problem; }

/* Reports a refused value of the server file, in the log and for the
** operator. */
static void server_refused(const char *key, const char *value)
{
    MSGW(MSG_ERROR, "Invalid %s value of %s in trconfig file.\n", key, value);
    snprintf(g_server_problem, sizeof g_server_problem, "Invalid %s value of %s in trconfig file.", key, value);
}

/* SERVERNUM: a decimal number of at most 10 digits, 0 to 2147483647, and
** nothing else; it names the restore-point directory that -c removes. */
static bool server_number_text(const char *v, int32_t *out)
{
    size_t n = strlen(v);
    // Allowing digits alone rules out signs, blanks and 0x. The 10-digit limit keeps strtoll far
    // from overflow, so 9999999999 is read exactly and then refused by the range test.
    if (n == 0 || n > 10 || strspn(v, "0123456789") != n) return false;
    // Base 10 is fixed, so "010" is 10 here, whereas config_number would read it as octal 8.
    long long value = strtoll(v, nullptr, 10);
    if (value > INT32_MAX) return false;
    *out = (int32_t)value;
    return true;
}

/* A server-file text key into a field, with "$DIZUROZAVOR" expansion when
** expand is set: 1 when set, 0 when absent, -1 when invalid (reported). */
static int server_text(const char *key, char *field, size_t size, bool expand)
{
    char *v = arc_server_config_lookup(key);
    if (v == nullptr) return 0;
    // Expansion happens in this buffer, sized 256 as arc_expand_instdir requires, so the caller's
    // field changes only once the whole value has been accepted.
    char buf[256];
    bool ok = set_field(buf, sizeof buf, v) && buf[0] != '\0';
    if (ok && expand && strncmp(buf, INSTDIR_PREFIX, strlen(INSTDIR_PREFIX)) == 0)
        ok = arc_expand_instdir(buf) == 0;
    if (ok) ok = set_field(field, size, buf);
    if (!ok) server_refused(key, v);
    free(v);
    return ok ? 1 : -1;
}

/* A server-file number key scaled by unit into a byte count; 1 set, 0
** absent, -1 invalid. */
static int server_scaled(const char *key, int32_t unit, int32_t *out)
{
    char *v = arc_server_config_lookup(key);
    if (v == nullptr) return 0;
    // For example, TAPEBLK 0x10 with unit 1024 is 16 × 1024 = 16384 bytes.
    int rc = scaled(config_number(v), unit, out) ? 1 : -1;
    if (rc < 0) server_refused(key, v);
    free(v);
    return rc;
}

/* TAPEDEV or LTAPEDEV: expansion, then the directory check and its flag. */
static int server_device(const char *key, char *field, uint32_t dir_flag)
{
    int r = server_text(key, field, 256, true);
    // An absent key leaves both the field and its directory flag as they were.
    if (r <= 0) return r;
    int d = arc_device_path_check(field);
    if (d < 0) {
        MSGW(MSG_ERROR, "Tape device name is too long.");
        return -1;
    }
    // The flag is cleared as well as set, because arc_flags outlives a reread and could still
    // describe an earlier device.
    if (d == 1) arc_flags |= dir_flag;
    else arc_flags &= ~dir_flag;
    return 1;
}

// Returns 0 when all present keys were accepted or the file is not accessible, -1 at the first
// refusal. Fields stored before a refusal keep their new values. SERVERNUM must come before
// RESTORE_POINT_DIR, whose path ends in that number.
int arc_read_server_config(void)
{
    g_server_problem[0] = '\0';
    const char *path = arc_server_config_path();
    if (path == nullptr) return -1;
    // Without the file nothing below runs, so the restore-point directory is not derived either.
    if (arc_access(path) != 0) return 0;

    if (server_text("BAR_BSALIB_PATH", arc_config.bsalib_path, sizeof arc_config.bsalib_path, true) < 0)
        return -1;
    if (server_scaled("BAR_XFER_BUF_SIZE", 4096, &arc_config.xfer_size) < 0) return -1;
    int32_t servernum;
    if (char *v = arc_server_config_lookup("SERVERNUM")) {
        bool ok = server_number_text(v, &servernum);
        if (!ok) server_refused("SERVERNUM", v);
        free(v);
        if (!ok) return -1;
        arc_config.servernum = servernum;
        // The number also names the qvbar file: SERVERNUM 3 gives "<install dir>/etc/qvbar.3".
        // Without the key, qvbar keeps its current value.
        int n = snprintf(arc_config.qvbar, sizeof arc_config.qvbar, "%s/etc/qvbar.%d", instdir(),
                         (int)servernum);
        if (n < 0 || n >= (int)sizeof arc_config.qvbar) {
            arc_config.qvbar[0] = '\0';
            // The looked-up text is already freed, so the number is written out again for the
            // message.
            char text[16];
            snprintf(text, sizeof text, "%d", (int)servernum);
            server_refused("SERVERNUM", text);
            return -1;
        }
    }
    if (server_device("TAPEDEV", arc_config.tapedev, ARC_F_TAPEDEV_DIR) < 0) return -1;
    if (server_scaled("TAPEBLK", 1024, &arc_config.tapeblk) < 0) return -1;
    if (server_device("LTAPEDEV", arc_config.ltapedev, ARC_F_LTAPEDEV_DIR) < 0) return -1;
    if (server_scaled("LTAPEBLK", 1024, &arc_config.ltapeblk) < 0) return -1;

    char dir[256];
    int r = server_text("RESTORE_POINT_DIR", dir, sizeof dir, true);
    if (r < 0) return -1;
    if (r == 0) {
        // The default directory goes through the same expansion as a configured one, so without
        // RESTORE_POINT_DIR in the file the environment variable must be set.
        snprintf(dir, sizeof dir, "%s\\tmp", INSTDIR_PREFIX);
        if (arc_expand_instdir(dir) != 0) {
            server_refused("RESTORE_POINT_DIR", INSTDIR_PREFIX "\\tmp");
            return -1;
        }
    }
    // Adds the server number as the last component, so directory "/x\tmp" and server 3 give
    // "/x\tmp\3". With no SERVERNUM the number already in arc_config is used, which is 0 after the
    // defaults.
    int n = snprintf(arc_config.restore_point_dir, sizeof arc_config.restore_point_dir, "%s%c%d", dir,
                     '\\', (int)arc_config.servernum);
    if (n < 0 || n >= (int)sizeof arc_config.restore_point_dir) {
        // Emptied because a cut path would name a different directory.
        arc_config.restore_point_dir[0] = '\0';
        server_refused("RESTORE_POINT_DIR", dir);
        return -1;
    }

    if (server_text("RESTORE_FILTER", arc_config.restore_filter, sizeof arc_config.restore_filter,
                    false) < 0)
        return -1;
    return 0;
}

void arc_config_pagesize(void)
{
    // Whole kilobytes, taken from the global arc_page_size: 4096 gives 4.
    arc_config.pagesize_kb = arc_page_size / 1024;
    if (debug_flags() != 0) MSGW(DBG_LOW | DBG_OTHER, "Pagesize set at %d KB", (int)arc_config.pagesize_kb);
}

// Marks chunk n for restoring. Calls add up, so several MV_EMR_CHUNK lines select several chunks;
// a number outside 1 to 32766 is logged and ignored.
static void emr_chunk(long long n)
{
    if (n < 1 || n > EMR_CHUNK_MAX) {
        MSGW(MSG_ERROR, "Invalid EMR_CHUNK = %d", (int)to_i32(n));
        return;
    }
    if (n >= arc_emr_chunk_count) {
        // Rounds up so that index n itself exists: 999 gives 1000 entries, 1000 gives 2000. The
        // largest chunk number gives 33000.
        int32_t count = (int32_t)(n / 1000 + 1) * 1000;
        size_t bytes = (size_t)count * sizeof(int32_t);
        int32_t *list = (int32_t *)realloc(arc_emr_chunks, bytes);
        if (list == nullptr) {
            MSGW(MSG_ERROR, "Can not allocate memory size %d error %d", (int)bytes, OS_ENOMEM);
            // A failed realloc leaves the old block allocated, so it is freed here; pointer and
            // count are reset together, and the chunks marked so far are dropped.
            free(arc_emr_chunks);
            arc_emr_chunks = nullptr;
            arc_emr_chunk_count = 0;
            return;
        }
        // Fills just the added entries, which keeps the -1 marks made by earlier calls.
        for (int32_t i = arc_emr_chunk_count; i < count; i++) list[i] = -2;
        arc_emr_chunks = list;
        arc_emr_chunk_count = count;
    }
    msg_write(MSG_STATUS, "Restoring chunk number %d", (int)n);
    arc_emr_chunks[n] = -1;
}

/* A text key of the engine file into a field; false (reported) when the
** value does not fit. */
static bool engine_text(const char *key, const char *value, char *field, size_t size)
{
    if (set_field(field, size, value)) return true;
    MSGW(MSG_ERROR, "Invalid %s value of %s in the configuration file.\n", key, value);
    return false;
}

/* MV_TAPEDEV or MV_LTAPEDEV; -1 when the name is too long for the check. */
static int engine_device(const char *key, const char *value, char *field, uint32_t dir_flag)
{
    // A value that does not fit is reported but returns 0, so the old value stays and reading goes
    // on. A directory path with no room for its separator is what ends it.
    if (!engine_text(key, value, field, 256)) return 0;
    int d = arc_device_path_check(field);
    if (d < 0) {
        MSGW(MSG_ERROR, "Tape device name is too long.");
        return -1;
    }
    if (d == 1) arc_flags |= dir_flag;
    else arc_flags &= ~dir_flag;
    return 0;
}

/* Applies one engine-file line; -1 ends the reading. */
static int apply_engine_key(const char *key, const char *value)
{
    // Computed for each key before its type is known; branches that take text ignore it.
    long long num = config_number(value);
    // Names match exactly, including case. A key that no branch knows falls through to the final
    // return and is ignored.
    auto is = [key](const char *k) { return strcmp(key, k) == 0; };
    int32_t bytes;

    if (is("MV_DEBUG")) {
        debug_parse_spec(value);
    } else if (is("MV_STORAGE")) {
        engine_text(key, value, arc_config.storage_dir, sizeof arc_config.storage_dir);
    } else if (is("MV_FIND_FILE")) {
        engine_text(key, value, arc_config.find_file, sizeof arc_config.find_file);
    } else if (is("MV_MSGPATH") || is("MV_DEBUG_LOG")) {
        if (msg_set_log_path(value) != 0)
            MSGW(MSG_ERROR, "Invalid %s value of %s in the configuration file.\n", key, value);
    } else if (is("MV_CHUNK_LRUS")) {
        arc_config.chunk_lrus = to_i32(num);
    } else if (is("MV_SLOTCHECK")) {
        arc_config.slot_check = to_i32(num);
    } else if (is("MV_PAGESIZE") || is("PAGESIZE")) {
        arc_config_pagesize();
    } else if (is("MV_QVBAR") || is("MV_BARCAT")) {
        engine_text(key, value, arc_config.qvbar, sizeof arc_config.qvbar);
    } else if (is("BAR_BSALIB_PATH")) {
        engine_text(key, value, arc_config.bsalib_path, sizeof arc_config.bsalib_path);
    } else if (is("MV_ACTIONID")) {
        // This list and the MV_DBSPACES list replace each other; whichever key comes last in the
        // file stays.
        arc_config_action_ids(value);
    } else if (is("MV_DBSPACES")) {
        arc_config_dbspaces(value);
    } else if (is("MV_TIME")) {
        arc_config_time(value);
    } else if (is("MV_CLEANUP")) {
        // A zero does not clear the flag, so one set elsewhere stays on. MV_VERBOSE behaves the
        // same way.
        if (num != 0) arc_flags |= ARC_F_CLEANUP;
    } else if (is("MV_VERBOSE")) {
        if (num != 0) {
            arc_flags |= ARC_F_VERBOSE;
            msg_set_verbose(1);
        }
    } else if (is("MV_TIMEOUT")) {
        if (num < 0) {
            MSGW(MSG_ERROR, "Invalid timeout value of %d seconds.\n", (int)to_i32(num));
            MSGW(MSG_ERROR, "Value in the configuration file should be specified in seconds.");
            MSGW(MSG_ERROR, "Assuming a timeout value of %d seconds.", 300);
            arc_config.timeout = 300;
        } else {
            arc_config.timeout = to_i32(num);
        }
    } else if (is("MV_TAPEDEV")) {
        // The exact word STDIO turns the flag on and any other device turns it off; the word is
        // then stored as the device name too.
        if (strcmp(value, "STDIO") == 0) arc_flags |= ARC_F_STDIO;
        else arc_flags &= ~ARC_F_STDIO;
        return engine_device(key, value, arc_config.tapedev, ARC_F_TAPEDEV_DIR);
    } else if (is("MV_TAPEBLOCK") || is("MV_TAPEBLK")) {
        // One key sets two sizes, so it also replaces what BAR_XFER_BUF_SIZE gave. 32 makes both
        // 32768 bytes.
        if (scaled(num, 1024, &bytes)) arc_config.tapeblk = arc_config.xfer_size = bytes;
        else MSGW(MSG_ERROR, "Invalid %s value of %s in the configuration file.\n", key, value);
    } else if (is("MV_LTAPEDEV")) {
        return engine_device(key, value, arc_config.ltapedev, ARC_F_LTAPEDEV_DIR);
    } else if (is("MV_LTAPEBLOCK") || is("MV_LTAPEBLK")) {
        if (scaled(num, 1024, &bytes)) arc_config.ltapeblk = bytes;
        else MSGW(MSG_ERROR, "Invalid %s value of %s in the configuration file.\n", key, value);
    } else if (is("MV_RESTORE_FILTER")) {
        engine_text(key, value, arc_config.restore_filter, sizeof arc_config.restore_filter);
    } else if (is("MV_DD_FILENAME")) {
        engine_text(key, value, arc_config.dd_filename, sizeof arc_config.dd_filename);
    } else if (is("MV_DD_SKIP")) {
        arc_config.dd_skip = to_i32(num);
    } else if (is("MV_DD_COUNT")) {
        arc_config.dd_count = to_i32(num);
    } else if (is("MV_MAX_ERRORS")) {
        msg_set_max_errors(to_i32(num));
    } else if (is("MV_OL_VERSION")) {
        // Folds versions into three levels: 0 to 5 become 5, 6 to 8 become 7, and 9 or more, or a
        // negative number, become 9.
        arc_config.ol_version = num < 0 ? 9 : num < 6 ? 5 : num < 9 ? 7 : 9;
    } else if (is("MV_SCHEMA") || is("MV_COMMAND_FILE")) {
        engine_text(key, value, arc_config.command_file, sizeof arc_config.command_file);
    } else if (is("MV_FLAGS")) {
        // Bits are added to those already set; this key cannot clear one.
        arc_flags |= (uint32_t)num;
    } else if (is("MV_EMR")) {
        arc_config.emr = to_i32(num);
    } else if (is("MV_EMR_CHUNK")) {
        emr_chunk(num);
    }
    return 0;
}

// Layers the settings: defaults, then the server file, then the engine file, and last the
// environment's filter. Later sources overwrite earlier ones, so the order of the calls matters. A
// null path selects the standard file under the install directory.
int arc_read_engine_config(const char *path)
{
    char file[257];
    int n = path != nullptr ? snprintf(file, sizeof file, "%s", path)
                            : snprintf(file, sizeof file, "%s/etc/mv_config.std", instdir());
    // Checked before the defaults are applied, so a path that is too long leaves the current
    // configuration untouched.
    if (n < 0 || n >= (int)sizeof file) {
        msg_write(MSG_CRITICAL | MSG_ERROR, "Unable to open configuration file %s", path ? path : instdir());
        return -1;
    }
    arc_config_defaults();
    msg_set_log_path(".\\msg.log");
    msg_set_max_errors(MSG_ERROR_LIMIT_DEFAULT);
    // A refused server value does not stop this read; its text remains available through
    // arc_server_config_problem.
    arc_read_server_config();

    FILE *f = arc_fopen(file, "r");
    if (f == nullptr) {
        msg_write(MSG_CRITICAL | MSG_ERROR, "Unable to open configuration file %s", file);
        return -1;
    }
    int rc = 0;
    char line[ARC_CONFIG_LINE], key[ARC_CONFIG_LINE], value[ARC_CONFIG_LINE];
    int r;
    while (rc == 0 && (r = read_config_line(f, line)) != 0) {
        // Overlong lines, comments and keys without a value are skipped silently.
        if (r < 0 || arc_config_parse_line(line, key, value) != 0) continue;
        rc = apply_engine_key(key, value);
    }
    fclose(f);
    if (rc != 0) return -1;

    const char *filter = getenv("MV_RESTORE_FILTER");
    // The environment is a fallback, used when neither file has set a filter.
    if (filter != nullptr && arc_config.restore_filter[0] == '\0')
        engine_text("MV_RESTORE_FILTER", filter, arc_config.restore_filter, sizeof arc_config.restore_filter);
    // Keeps the value within 3 to 300 whatever the file said.
    if (arc_config.chunk_lrus < 3) arc_config.chunk_lrus = 3;
    if (arc_config.chunk_lrus > 300) arc_config.chunk_lrus = 300;
    // Tested after the file is read, because MV_CLEANUP or MV_FLAGS there may have completed the
    // forbidden pair.
    if ((arc_flags & (ARC_F_CLEANUP | ARC_F_RESTART)) == (ARC_F_CLEANUP | ARC_F_RESTART)) {
        MSGW(MSG_ERROR, "%s\n\t%s", "Illegal command line options.",
             "Do not mix 'MV_CLEANUP' and 'R' together.");
        return -1;
    }
    return 0;
}

void arc_config_release_lists(void)
{
    if (arc_config.dbspace_list != nullptr) msg_write(MSG_STATUS, "Releasing dbspace list");
    if (arc_config.actionid_list != nullptr) msg_write(MSG_STATUS, "Releasing action id list");
    free_lists();
}

void arc_config_action_ids(const char *text)
{
    // Both lists go, since they share list_count and at most one may exist at a time.
    arc_config_release_lists();
    std::vector<std::string> pieces = split_pieces(text);
    // The two extra zeroed entries end the list for readers that walk to 0. Text without any piece
    // gives an allocated but empty list with count 0.
    int32_t *list = (int32_t *)calloc(pieces.size() + 2, sizeof(int32_t));
    if (list == nullptr) {
        MSGW(MSG_ERROR, "Unable to allocate memory(%d)", OS_ENOMEM);
        return;
    }
    for (size_t i = 0; i < pieces.size(); i++) list[i] = to_i32(config_number(pieces[i].c_str()));
    arc_config.actionid_list = list;
    arc_config.list_count = (int32_t)pieces.size();
}

void arc_config_dbspaces(const char *text)
{
    arc_config_release_lists();
    std::vector<std::string> pieces = split_pieces(text);
    // calloc leaves null pointers after the last name, which free_lists and the printer need to
    // stop.
    char **list = (char **)calloc(pieces.size() + 2, sizeof(char *));
    if (list == nullptr) {
        MSGW(MSG_ERROR, "Unable to allocate memory(%d)", OS_ENOMEM);
        return;
    }
    for (size_t i = 0; i < pieces.size(); i++) {
        list[i] = strdup(pieces[i].c_str());
        if (list[i] == nullptr) {
            MSGW(MSG_ERROR, "Unable to allocate memory(%d)", OS_ENOMEM);
            // Frees just the names copied so far. The list is not yet in arc_config, so that still
            // shows no list and count 0.
            for (size_t j = 0; j < i; j++) free(list[j]);
            free(list);
            return;
        }
    }
    arc_config.dbspace_list = list;
    arc_config.list_count = (int32_t)pieces.size();
}

void arc_config_print_lists(void)
{
    if (arc_config.dbspace_list != nullptr) {
        for (char **p = arc_config.dbspace_list; *p != nullptr; p++)
            msg_write(MSG_STATUS, "MV_DBSPACES\t\t %s", *p);
    } else if (arc_config.actionid_list != nullptr) {
        // The walk ends at the first 0, so an id of 0 in the list also ends the printout.
        for (int32_t *p = arc_config.actionid_list; *p != 0; p++)
            msg_write(MSG_STATUS, "MV_ACTIONID\t\t %d", (int)*p);
    }
}

// Sets the restore time from text. A second call reuses the allocated value, and if its text
// cannot be converted the earlier time is lost as well.
void arc_config_time(const char *text)
{
    if (arc_config.point_in_time != nullptr) {
        msg_write(MSG_WARNING, "Resetting the restore time to %s", text ? text : "");
    } else {
        arc_config.point_in_time = dt_malloc();
        if (arc_config.point_in_time == nullptr) {
            MSGW(MSG_ERROR, "Unable to allocate memory for datetime");
            msg_write(MSG_STATUS, "Setting time to CURRENT");
            return;
        }
    }
    /* The text converts through the client runtime, which a run without
    ** a table restore has not started otherwise. */
    if (!rt_library_initialised()) rt_library_init();
    int rc = dt_cvasc(text, arc_config.point_in_time);
    if (rc != 0) {
        MSGW(MSG_ERROR, "Unable to convert date %s error (%d)\n\tUsing latest archive", text ? text : "",
             rc);
        // Null means no point in time, which is the state the message announces.
        free(arc_config.point_in_time);
        arc_config.point_in_time = nullptr;
    }
}

const char *arc_config_command_file(void)
{
    return arc_config.command_file[0] != '\0' ? arc_config.command_file : "<Not Set>";
}

bool arc_console_echo_on(void)
{
    // Both bits must be set; testing the masked value for non-zero would accept either one alone.
    return (arc_flags & (ARC_F_STATUS | ARC_F_VERBOSE)) == (ARC_F_STATUS | ARC_F_VERBOSE);
}

bool arc_console_is_stderr(void) { return (arc_flags & (ARC_F_TAPE | ARC_F_STDIO)) == (ARC_F_TAPE | ARC_F_STDIO); }

static const char *or_not_set(const char *s) { return s[0] != '\0' ? s : "<Not Set>"; }

// where is a bit mask: 1 prints to standard output, 2 to the status file, 3 to both.
void arc_print_banner(const char *program, int where)
{
    std::string sdk(k_client_versions), esql("Not found");
    // The version string holds two parts split at the comma. The second part is copied out before
    // the string is shortened to the first.
    size_t comma = sdk.find(',');
    if (comma != std::string::npos) {
        esql = sdk.substr(comma + 1);
        sdk.resize(comma);
    }
    std::string text = std::string(arc_product_banner) + "\n" +
                       "Program Name:\t" + (program ? program : "") + "\n" +
                       "Version:\t" ARC_ENGINE_VERSION "\n" +
                       "Released:\t" + k_release_stamp + "\n" +
                       "Client SDK:\t" + sdk + "\n" +
                       "Embedded SQL:\t" + esql + "\n" +
                       "Compiled:\t" + k_build_stamp + "\n";
    if (where & 1) arc_fprintf(stdout, "%s", text.c_str());
    if (where & 2) msg_write(MSG_STATUS_FILE, "%s", text.c_str());
    if ((arc_flags & (ARC_F_VERBOSE | ARC_F_VERSION)) == (ARC_F_VERBOSE | ARC_F_VERSION))
        msg_write(MSG_END_RUN, "\n\n");
}

void arc_print_config(int argc, char **argv)
{
    arc_print_banner(arc_program_name, 2);
    arc_print_arguments(argc, argv);
    debug_print_settings();
    msg_write(MSG_STATUS, "MV_STORAGE\t\t %s", arc_config.storage_dir);
    msg_write(MSG_STATUS, "MV_MSGPATH\t\t %s", msg_log_path());
    if (arc_config.list_count > 0) arc_config_print_lists();
    msg_write(MSG_STATUS, "MV_VERBOSE\t\t %s", (arc_flags & ARC_F_VERBOSE) ? "on" : "off");
    // Shown only when it differs from the default limit.
    if (msg_max_errors() != MSG_ERROR_LIMIT_DEFAULT)
        msg_write(MSG_STATUS, "MV_MAX_ERRORS\t\t %d", (int)msg_max_errors());
    msg_write(DBG_LOW | DBG_OTHER, "MV_CHUNK_LRUS\t\t %d", (int)arc_config.chunk_lrus);
    msg_write(DBG_LOW | DBG_OTHER, "MV_SLOTCHECK\t\t %d", (int)arc_config.slot_check);
    msg_write(DBG_LOW | DBG_OTHER, "MV_FIND_FILE\t\t %s", or_not_set(arc_config.find_file));
    // Three exclusive layouts: a pipe, the ARC_F_SM case with block size and qvbar, or tape
    // devices.
    if (arc_flags & ARC_F_PIPE) {
        msg_write(MSG_STATUS, "MV_PIPE\t\t %s - 0x%08X", or_not_set(arc_config.pipe_name),
                  arc_config.pipe_flags);
        // Bits 4 to 23 of pipe_flags hold the block size in KB: 0x201 shifted right by 4 is 0x20,
        // printed as 32 KB.
        msg_write(MSG_STATUS, "MV_PIPEBLOCK\t\t %d KB", (int)((arc_config.pipe_flags >> 4) & 0xfffffu));
    } else if (arc_flags & ARC_F_SM) {
        msg_write(MSG_STATUS, "MV_TAPEBLOCK\t\t %d KB", (int)(arc_config.tapeblk / 1024));
        msg_write(MSG_STATUS, "MV_QVBAR\t\t %s", or_not_set(arc_config.qvbar));
    } else {
        msg_write(MSG_STATUS, "MV_TAPEDEV\t\t %s", or_not_set(arc_config.tapedev));
        msg_write(MSG_STATUS, "MV_TAPEBLOCK\t\t %d KB", (int)(arc_config.tapeblk / 1024));
        // With this variable set to any value, the second device and its block size are not
        // listed.
        if (getenv("ZEZ_SINGLE_TAPE") == nullptr) {
            msg_write(MSG_STATUS, "MV_LTAPEDEV\t\t %s", or_not_set(arc_config.ltapedev));
            msg_write(MSG_STATUS, "MV_LTAPEBLOCK\t\t %d KB", (int)(arc_config.ltapeblk / 1024));
        }
    }
    if (arc_config.restore_filter[0] != '\0')
        msg_write(MSG_STATUS, "MV_RESTORE_FILTER\t %s", arc_config.restore_filter);
    msg_write(DBG_LOW | DBG_OTHER, "MV_OL_VERSION\t\t %d", (int)arc_config.ol_version);
    msg_write(DBG_LOW | DBG_OTHER, "PAGSIZE\t\t %d", (int)arc_page_size);
    if (arc_flags & ARC_F_TABLE_RESTORE) {
        msg_write(MSG_STATUS_FILE, "MV_SCHEMA\t\t %s", arc_config_command_file());
    } else {
        msg_write(MSG_STATUS, "MV_TIMEOUT\t\t %d", (int)arc_config.timeout);
        msg_write(MSG_STATUS, "MV_SESSION\t\t %s", or_not_set(arc_config.session_name));
    }
}

// Index of the next argument to read. Setting it to 0 makes arc_getopt start over, which also
// resets the hidden position inside a group.
int arc_optind = 1;
int arc_opterr = 1;
int arc_optopt;
char *arc_optarg;
// Offset within the current argument; 1 means a new argument is about to start, a larger value
// means a group such as "-ab" is partly read.
static int g_optpos = 1;

// Returns the next option letter, '?' for an unknown option or a missing argument, and -1 at the
// end. It stops at the first operand and does not reorder argv, so arc_optind then points at that
// operand. arc_optarg points into argv and is not a copy.
int arc_getopt(int argc, char *const argv[], const char *options)
{
    arc_optarg = nullptr;
    if (arc_optind == 0) {
        arc_optind = 1;
        g_optpos = 1;
    }
    if (g_optpos == 1) {
        // A lone "-" counts as an operand and is left for the caller.
        if (arc_optind >= argc || argv[arc_optind] == nullptr || argv[arc_optind][0] != '-' ||
            argv[arc_optind][1] == '\0')
            return -1;
        if (strcmp(argv[arc_optind], "--") == 0) {
            // "--" is consumed, so that the operands start right after it.
            arc_optind++;
            return -1;
        }
    }
    const char *arg = argv[arc_optind];
    int c = (unsigned char)arg[g_optpos];
    // A colon is excluded because it marks arguments in options and strchr would find it there as
    // if it were a letter.
    const char *spec = c != ':' ? strchr(options, c) : nullptr;
    auto advance = [&] {
        // For "-ab" the first call moves from 'a' to 'b'; the second reaches the end, steps to the
        // next argument and resets the position.
        if (arg[++g_optpos] == '\0') {
            arc_optind++;
            g_optpos = 1;
        }
    };
    if (spec == nullptr) {
        arc_optopt = c;
        if (arc_opterr) arc_fprintf(stderr, "%s%s%c\n", argv[0], ": illegal option -- ", c);
        advance();
        return '?';
    }
    if (spec[1] == ':') {
        // Text right after the letter is the argument, so "-ofile" gives "file" and the argument
        // is used up.
        if (arg[g_optpos + 1] != '\0') {
            arc_optarg = const_cast<char *>(arg + g_optpos + 1);
            arc_optind++;
        } else if (arc_optind + 1 >= argc) {
            arc_optopt = c;
            if (arc_opterr) arc_fprintf(stderr, "%s%s%c\n", argv[0], ": option requires an argument -- ", c);
            arc_optind++;
            g_optpos = 1;
            return '?';
        } else {
            // The following argument is taken as it stands, even if it begins with '-', and both
            // are skipped.
            arc_optarg = argv[arc_optind + 1];
            arc_optind += 2;
        }
        g_optpos = 1;
    } else {
        advance();
    }
    return c;
}
