/*
** The locale library's trace log and its data-file search. Every loader
** (locale objects, conversion objects, the code-set registry, the ICU
** wrapper's data) finds its file through gl_find_object_file, so the order in
** which directories are tried is the same everywhere and every attempt shows
** in the log.
*/
#include "locale/core/gl_file.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "locale/core/gl_ext.h"

namespace {

const char LOG_FILE[] = "roz.log";
const char DEFAULT_BASE[] = "c:\\vizururi\\";
constexpr size_t LOCAL_BUF = 1024;

/* Read once at the first line; atomics only so that two threads writing
** their first lines at once do not race on the words themselves. */
std::atomic<int> log_initialised{0};
std::atomic<int> log_on{0};
std::atomic<int> log_echo{0};

/* A switch is on when its value starts with "on" in any case. */
bool switch_is_on(const char *v)
{
    return v != nullptr && tolower(static_cast<unsigned char>(v[0])) == 'o' &&
           tolower(static_cast<unsigned char>(v[1])) == 'n';
}

void log_start()
{
    if (switch_is_on(_gl_ext_getenv("ROZLOG"))) {
        log_on = 1;
        FILE *f = fopen(LOG_FILE, "a");
        if (f != nullptr) {
            char stamp[64] = "";
            time_t now = time(nullptr);
            struct tm tmv;
            /* The form of ctime, made without its shared buffer. */
            if (localtime_r(&now, &tmv) != nullptr)
                strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y\n", &tmv);
            fputs("----\n", f);
            fprintf(f, "ROZ log started %s", stamp);
            fputs("----\n", f);
            fclose(f);
        }
    }
    if (switch_is_on(_gl_ext_getenv("ROZDEBUG"))) log_echo = 1;
    log_initialised = 1;
}

/* The hooked set's close reports success whatever the slot returns. */
int hooked_close(FILE *stream)
{
    _gl_ext_fclose(stream);
    return 0;
}

void *std_alloc(size_t size)
{
    return malloc(size);
}

void std_release(void *block)
{
    free(block);
}

int std_close(FILE *stream)
{
    return fclose(stream);
}

/* A path or text buffer: 1024 bytes on the stack, or exactly the size needed
** from the search's allocator; released once, when the search ends. */
class SearchBuf {
  public:
    explicit SearchBuf(const GlFileOps *ops) : ops_(ops) {}
    ~SearchBuf() { drop(); }
    SearchBuf(const SearchBuf &) = delete;
    SearchBuf &operator=(const SearchBuf &) = delete;

    /* Room for size bytes; false when the allocator fails. */
    bool reserve(size_t size)
    {
        if (size <= cap_) return true;
        drop();
        if (size <= LOCAL_BUF) {
            cap_ = LOCAL_BUF;
            return true;
        }
        heap_ = static_cast<char *>(ops_->alloc(size));
        if (heap_ == nullptr) return false;
        cap_ = size;
        return true;
    }
    char *data() { return heap_ != nullptr ? heap_ : local_; }
    size_t cap() const { return cap_; }

  private:
    void drop()
    {
        if (heap_ != nullptr) ops_->release(heap_);
        heap_ = nullptr;
        cap_ = 0;
    }
    const GlFileOps *ops_;
    char local_[LOCAL_BUF];
    char *heap_ = nullptr;
    size_t cap_ = 0;
};

/* Opens path for reading with ops and logs the attempt. */
FILE *logged_open(void *errobj, const char *path, const GlFileOps *ops)
{
    SearchBuf line(ops);
    size_t need = strlen(path) + 21;
    if (!line.reserve(need < LOCAL_BUF ? LOCAL_BUF : need)) {
        _gl_set_error(errobj, GL_ENOMEM);
        return nullptr;
    }
    FILE *f = ops->open(path, "r");
    snprintf(line.data(), line.cap(), f != nullptr ? "Opened: %s" : "Could not open: %s", path);
    gl_log_message(line.data());
    if (f == nullptr) _gl_set_error(errobj, GL_ENOFILE);
    return f;
}

/* Replaces *dir by a copy (from ops) of the n bytes at s; false when out of
** memory, with *dir then null. */
bool set_dir(char **dir, const char *s, size_t n, const GlFileOps *ops)
{
    if (*dir != nullptr) ops->release(*dir);
    *dir = static_cast<char *>(ops->alloc(n + 1));
    if (*dir == nullptr) return false;
    memcpy(*dir, s, n);
    (*dir)[n] = '\0';
    return true;
}

bool is_absolute(const char *name)
{
    if (name[0] == '\\' || name[0] == '/') return true;
    return isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
           (name[2] == '\\' || name[2] == '/');
}

/* The directory part of a 0xFF-marked name, marks turned into backslashes. */
char *given_dir_part(void *errobj, const char *name, const GlFileOps *ops)
{
    const char *mark = strrchr(name, '\xFF');
    size_t n = static_cast<size_t>(mark - name);
    char *d = static_cast<char *>(ops->alloc(n + 1));
    if (d == nullptr) {
        _gl_set_error(errobj, GL_ENOMEM);
        return nullptr;
    }
    for (size_t i = 0; i < n; i++) d[i] = name[i] == '\xFF' ? '\\' : name[i];
    d[n] = '\0';
    return d;
}

/* Searches the ';'-separated directories of gl_path, empty ones skipped. */
FILE *search_path_list(void *errobj, int32_t saved, const char *gl_path, const char *name,
                       char **dir, const GlFileOps *ops)
{
    SearchBuf list(ops);
    size_t len = strlen(gl_path);
    if (!list.reserve(len + 1)) {
        _gl_set_error(errobj, GL_ENOMEM);
        return nullptr;
    }
    memcpy(list.data(), gl_path, len + 1);

    SearchBuf path(ops);
    size_t name_len = strlen(name);
    bool tried = false;
    char *p = list.data();
    while (*p != '\0') {
        char *end = strchr(p, ';');
        size_t n = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        if (n > 0) {
            _gl_set_error(errobj, saved);
            if (!set_dir(dir, p, n, ops) || !path.reserve(n + 1 + name_len + 1)) {
                _gl_set_error(errobj, GL_ENOMEM);
                return nullptr;
            }
            memcpy(path.data(), p, n);
            path.data()[n] = '\\';
            memcpy(path.data() + n + 1, name, name_len + 1);
            tried = true;
            FILE *f = logged_open(errobj, path.data(), ops);
            if (f != nullptr) return f;
        }
        if (end == nullptr) break;
        p = end + 1;
    }
    /* A list of empty elements tried nothing; it must still report failure. */
    if (!tried) _gl_set_error(errobj, GL_ENOFILE);
    return nullptr;
}

/* Tries base\roz\<kind><version>\name (when there is a version) and then
** base\roz\<kind>\name. */
FILE *search_product_dir(void *errobj, int32_t saved, const char *name, char **dir,
                         const char *kind, const char *version, const GlFileOps *ops)
{
    const char *base = gl_getenv_nonempty("DIZUROZAVOR");
    if (base == nullptr) base = DEFAULT_BASE;

    SearchBuf path(ops);
    if (!path.reserve(strlen(base) + 3 + 3 + strlen(kind) + strlen(version) + strlen(name) + 1)) {
        _gl_set_error(errobj, GL_ENOMEM);
        return nullptr;
    }
    FILE *f = nullptr;
    for (int with_version = version[0] != '\0' ? 1 : 0; with_version >= 0 && f == nullptr;
         with_version--) {
        _gl_set_error(errobj, saved);
        int dlen = snprintf(path.data(), path.cap(), "%s\\roz\\%s%s", base, kind,
                            with_version ? version : "");
        if (dlen < 0 || !set_dir(dir, path.data(), static_cast<size_t>(dlen), ops)) {
            _gl_set_error(errobj, GL_ENOMEM);
            return nullptr;
        }
        snprintf(path.data() + dlen, path.cap() - static_cast<size_t>(dlen), "\\%s", name);
        f = logged_open(errobj, path.data(), ops);
    }
    return f;
}

/* gl_find_object_dir in either operation set. */
char *find_dir(char *olddir, void *errobj, const char *name, const char *kind,
               const char *version, const GlFileOps *ops)
{
    if (olddir != nullptr) ops->release(olddir);
    char *dir = nullptr;
    FILE *f = gl_find_object_file(errobj, name, &dir, kind, version, ops);
    if (f == nullptr) {
        if (dir != nullptr) ops->release(dir);
        return nullptr;
    }
    ops->close(f);
    if (dir == nullptr && strchr(name, '\xFF') != nullptr) dir = given_dir_part(errobj, name, ops);
    return dir;
}

/* gl_open_object_file in either operation set. */
FILE *open_file(void *errobj, const char *name, const char *kind, const char *version,
                const GlFileOps *ops)
{
    char *dir = nullptr;
    FILE *f = gl_find_object_file(errobj, name, &dir, kind, version, ops);
    if (dir != nullptr) ops->release(dir);
    return f;
}

} // namespace

extern "C" {

const GlFileOps gl_hooked_file_ops = {_gl_ext_malloc, _gl_ext_free, _gl_ext_fopen, hooked_close};
const GlFileOps gl_std_file_ops = {std_alloc, std_release, gl_ext_fopen, std_close};

void gl_log_message(const char *text)
{
    if (!log_initialised) log_start();
    if (text == nullptr) text = "";
    if (log_on) {
        FILE *f = fopen(LOG_FILE, "a");
        if (f != nullptr) {
            fputs(text, f);
            fputs("\n", f);
            fclose(f);
        }
    }
    if (log_echo) printf("%s: %s\n", "ROZ", text);
}

int gl_check_dir_length(void *errobj)
{
    const char *v = _gl_ext_getenv("DIZUROZAVOR");
    if (v == nullptr || strlen(v) <= GL_MAX_PRODUCT_DIR) return 0;
    _gl_set_error(errobj, GL_ENOFILE);
    gl_log_message("Environment variable DIZUROZAVOR cannot be greater than 256 characters");
    return 1;
}

FILE *gl_open_in_given_dir(void *errobj, const char *name)
{
    if (name == nullptr) {
        _gl_set_error(errobj, GL_ENOFILE);
        return nullptr;
    }
    size_t n = strlen(name);
    char *copy = static_cast<char *>(_gl_ext_malloc(n + 1));
    if (copy == nullptr) {
        _gl_set_error(errobj, GL_ENOMEM);
        return nullptr;
    }
    for (size_t i = 0; i <= n; i++) copy[i] = name[i] == '\xFF' ? '\\' : name[i];
    FILE *f = logged_open(errobj, copy, &gl_hooked_file_ops);
    _gl_ext_free(copy);
    return f;
}

FILE *gl_find_object_file(void *errobj, const char *name, char **dir, const char *kind,
                          const char *version, const GlFileOps *ops)
{
    if (name == nullptr || ops == nullptr) {
        _gl_set_error(errobj, GL_ENOFILE);
        return nullptr;
    }
    if (kind == nullptr) kind = "";
    if (version == nullptr) version = "";
    if (gl_check_dir_length(errobj)) return nullptr;

    int32_t saved = _gl_get_error(errobj);
    if (strchr(name, '\xFF') != nullptr) return gl_open_in_given_dir(errobj, name);

    char *scratch = nullptr;
    if (dir == nullptr) dir = &scratch;

    FILE *f = nullptr;
    const char *gl_path = getenv("GL_PATH"); /* deliberately not through the hook */
    if (is_absolute(name)) {
        if (set_dir(dir, "\\", 1, ops))
            f = logged_open(errobj, name, ops);
        else
            _gl_set_error(errobj, GL_ENOMEM);
    } else if (gl_path != nullptr && gl_path[0] != '\0') {
        f = search_path_list(errobj, saved, gl_path, name, dir, ops);
    } else {
        f = search_product_dir(errobj, saved, name, dir, kind, version, ops);
    }

    if (f == nullptr && *dir != nullptr) {
        ops->release(*dir);
        *dir = nullptr;
    }
    if (scratch != nullptr) ops->release(scratch);
    return f;
}

FILE *gl_open_object_file(void *errobj, const char *name, const char *kind, const char *version)
{
    return open_file(errobj, name, kind, version, &gl_hooked_file_ops);
}

FILE *gl_open_object_file_std(void *errobj, const char *name, const char *kind,
                              const char *version)
{
    return open_file(errobj, name, kind, version, &gl_std_file_ops);
}

char *gl_find_object_dir(char *olddir, void *errobj, const char *name, const char *kind,
                         const char *version)
{
    return find_dir(olddir, errobj, name, kind, version, &gl_hooked_file_ops);
}

char *gl_find_object_dir_std(char *olddir, void *errobj, const char *name, const char *kind,
                             const char *version)
{
    return find_dir(olddir, errobj, name, kind, version, &gl_std_file_ops);
}

} /* extern "C" */
