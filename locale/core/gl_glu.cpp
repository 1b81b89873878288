/*
** The ICU bridge: when the host allows it (gl_useglu) and GL_USEGLU asks for
** it, the wrapper libraries named in roz\etc\64-dllregistry.48 are loaded
** from roz\dll, every glu_ entry point is found by name in the last one, the
** library's memory, stream and log services are handed over, and the
** wrapper's ICU data and locale map are loaded from roz\etc. Everything here
** is process-wide; loading, initialising and unloading are serialised so
** that threads reaching the first initialisation together load once.
*/
#include "locale/core/gl_glu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "locale/core/gl_file.h"
#include "platform/windows.h"

namespace {

// Position is the contract here: find_entry_points stores the address found for glu_names[i] in
// _gl_glu_slots[i], and callers fetch it through the GLU_ index of the same number. An entry added
// or moved here without the same change to the GluFn numbering would make slot<Fn>() cast one
// function to the type of another.
const char *const glu_names[GLU_FN_COUNT] = {
    "glu_getIcuDataFileName", "glu_useIcuCvtCall", "glu_useIcuLocCall", "glu_icuErrorName",
    "glu_loadIcuData", "glu_unloadIcuData", "glu_loadMapData", "glu_unloadMapData",
    "glu_cv_open", "glu_cv_close", "glu_lc_clone", "glu_cv_conv",
    "glu_iconv_expansion", "glu_assign_global_struct", "glu_lc_open", "glu_lc_close",
    "glu_lc_clone", "glu_mb_loc_max", "glu_getICULocName", "glu_getICUCvtName",
    "glu_mb_loc_min", "glu_case_conv_outbuflen", "glu_ismctype", "glu_isuc32type",
    "glu_mbtouc", "glu_uctomb", "glu_mbtouc32", "glu_uc32tomb",
    "glu_mblen", "glu_mbwidth", "glu_uc32width", "glu_mbtoupper",
    "glu_mbtolower", "glu_uc32toupper", "glu_uc32tolower", "glu_mbstoucs",
    "glu_ucstombs", "glu_mbstoucs32", "glu_ucs32tombs", "glu_mbsprev",
    "glu_mbsnext", "glu_charoffset", "glu_mbsntsbytes", "glu_mbstoupper",
    "glu_mbstoupper_len", "glu_mbstolower", "glu_mbstolower_len", "glu_ucs32toupper",
    "glu_ucs32tolower", "glu_mbslen", "glu_mbsbytes", "glu_ucs32len",
    "glu_ucs32uc32", "glu_mbschr", "glu_mbswidth", "glu_ucs32width",
    "glu_mbspwidth", "glu_ucs32pwidth", "glu_ucscoll", "glu_ucsxfrm",
    "glu_ucs32coll", "glu_ucs32xfrm", "glu_mbscoll", "glu_mbsxfrm",
    "glu_mbsCollBound", "glu_mbsSortKeyCollBound", "glu_fgetuc32", "glu_getmb",
    "glu_getmbsi", "glu_putmbsi", "glu_setMemoryFunctions", "glu_setFgetcFunc",
    "glu_setFseekFunc", "glu_setFtellFunc", "glu_setFerrorFunc", "glu_setFeofFunc",
    "glu_setUCAFunc", "glu_ucstombs", "glu_ucstoucs32", "glu_ucs32toucs",
    "glu_setPrintMessageFunc", "glu_setMessageLevel", "glu_setMessageSubLevel",
};

const char SEP[] = "\\";
const char DATA_MAP_FILE[] = "locmap";
const char DATA_KIND[] = "etc";
/* The wrapper writes its data file's name into a buffer of this size. */
constexpr int32_t DATA_NAME_SIZE = 32;
constexpr size_t ERROR_TEXT_SIZE = 256;

/* The hook slots that carry streams: emptied while the wrapper loads its
** data at start-up. */
const int32_t stream_slots[] = {GL_EXT_FCLOSE, GL_EXT_FEOF,  GL_EXT_FERROR, GL_EXT_FGETC, GL_EXT_FGETS,
                                GL_EXT_FOPEN,  GL_EXT_FSEEK, GL_EXT_FTELL,  GL_EXT_FWRITE};
// Derived from the table, so the size of kept_ and both loops of KeptStreamHooks follow when a
// slot is added.
constexpr size_t N_STREAM_SLOTS = sizeof stream_slots / sizeof stream_slots[0];

// One record per listed library. A record keeps its error after a failed load, although it is then
// not counted in glu_lib_count, so that _gl_glu_lib_error can still report it.
struct GluLib {
    int32_t error; /* the system's code of the last failure */
    char error_text[ERROR_TEXT_SIZE];
    HMODULE handle;
    char *path; /* a copy of the library's path */
};

/* Serialises the library stage, initialisation and unloading. The flags
** and slots are atomics so that callers may test them without the lock. */
std::mutex glu_lock;
// Set by gl_useglu. Only 1 and 2 let the library stage go on; 2 also lets some failures end with
// ICU off instead of an error, and the stage then sets this to 0.
std::atomic<int32_t> glu_capable{0};
// Turned on as soon as GL_USEGLU is read, before any library is loaded, so by itself it does not
// mean that the entry points are usable; _gl_glu_on tests glu_stage_done as well.
std::atomic<int32_t> glu_on{0};
// Set once the stage has reached a final answer, including the answer that GL_USEGLU does not ask
// for ICU. Failed stages leave it 0, so the next call tries again.
std::atomic<int32_t> glu_stage_done{0};
// Doubles as the mark of a finished initialisation: it is stored last, and init_glu returns at
// once when it is not null.
std::atomic<void *> glu_map{nullptr};
// A plain pointer, because it is read and written only with glu_lock held. It survives a failed
// map load, so a retry does not load the ICU data twice.
void *glu_icu_data;
GluLib glu_libs[GL_GLU_MAX_LIBS];
int32_t glu_lib_count;
template <typename Fn> Fn slot(GluFn i)
{
    // The acquire load pairs with the release store in find_entry_points. Fn must be the true type
    // of the entry point, since the cast checks nothing, and the result is null until the library
    // stage has filled the slot.
    return reinterpret_cast<Fn>(_gl_glu_slots[i].load(std::memory_order_acquire));
}

void log_line(const char *text)
{
    gl_log_message(text);
}

/* A variable read through the getenv hook as a decimal number; unset is 0. */
int32_t env_number(const char *name)
{
    const char *v = _gl_ext_getenv(name);
    if (v == nullptr) return 0;
    // Text without leading digits gives 0 and "2x" gives 2. A number too long for long long comes
    // back from strtoll as its largest or smallest value, which the range test below also turns
    // into 0.
    long long n = strtoll(v, nullptr, 10);
    if (n > INT32_MAX || n < INT32_MIN) return 0;
    return static_cast<int32_t>(n);
}

/* A copy of the formatted path through the library's allocator, or null. */
char *make_path(const char *base, const char *dir, const char *file)
{
    // Room for the separators, "roz" and the terminator, with a little to spare. For base "C:\p",
    // dir "dll" and file "a.dll" the path "C:\p\roz\dll\a.dll" needs 18 characters and a
    // terminator, 19 bytes, while n is 12 + 3 + 8 = 23.
    size_t n = strlen(base) + strlen(dir) + strlen(file) + 3 * strlen(SEP) + 8;
    char *path = static_cast<char *>(gl_mem_alloc(n));
    if (path != nullptr) snprintf(path, n, "%s%sroz%s%s%s%s", base, SEP, SEP, dir, SEP, file);
    return path;
}

// The code comes in as an argument so that the caller reads GetLastError before another system
// call can replace it.
void keep_system_error(GluLib *rec, DWORD code)
{
    rec->error = static_cast<int32_t>(code);
    // Cleared first, so the text is an empty string and not that of an earlier failure when
    // FormatMessageA finds no message or the message does not fit.
    rec->error_text[0] = '\0';
    // Inserts are ignored because no arguments are passed for a message's %1 placeholders.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), rec->error_text, ERROR_TEXT_SIZE, nullptr);
}

/* Whether the library's file is there, under the name the loader opens. */
bool library_file_exists(const char *path)
{
    std::string host(strlen(path) + 8, '\0');
    if (!plat_module_path(path, host.data(), host.size())) return false;
    FILE *f = gl_ext_fopen(host.c_str(), "rb");
    if (f == nullptr) return false;
    fclose(f);
    return true;
}

void clear_slots()
{
    for (auto &s : _gl_glu_slots) s.store(nullptr, std::memory_order_release);
}

/* Releases what an earlier library stage loaded. False when a library
** cannot be released; its record then keeps the system's error. */
bool release_libraries(GluLib **failed)
{
    // The slots go first, before any library is freed, so even a release that fails halfway leaves
    // no slot pointing into an unloaded library.
    clear_slots();
    for (int32_t i = 0; i < glu_lib_count; i++) {
        GluLib *rec = &glu_libs[i];
        if (rec->handle == nullptr) continue;
        if (!FreeLibrary(rec->handle)) {
            keep_system_error(rec, GetLastError());
            *failed = rec;
            // Stops at the first failure with glu_lib_count unchanged. A later call starts over
            // from record 0 and skips the ones already released by their null handle.
            return false;
        }
        rec->handle = nullptr;
        gl_mem_free(rec->path);
        rec->path = nullptr;
    }
    glu_lib_count = 0;
    return true;
}

/* Reads the next line of the list; false at the end of the file. A carriage
** return before the newline is not part of the name. */
bool read_list_line(FILE *list, std::string *line)
{
    line->clear();
    int c;
    while ((c = fgetc(list)) != EOF && c != '\n') line->push_back(static_cast<char>(c));
    // A last line without a newline still counts: for "a.dll\r\nb.dll" the calls give "a.dll",
    // then "b.dll", then false.
    if (c == EOF && line->empty()) return false;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

// LOAD_DONE also covers a list that names no library, which find_entry_points then reports.
// LOAD_TOLERATED means ICU has been switched off and the stage succeeds; with LOAD_FAILED the
// error is already in errobj's cell.
enum LoadOutcome { LOAD_DONE, LOAD_TOLERATED, LOAD_FAILED };

/* Loads the listed libraries (at most four) into the records. */
LoadOutcome load_listed(void *errobj, FILE *list, const char *base, int32_t cap, int32_t useglu)
{
    std::string name;
    // The count is tested before reading, so nothing after the fourth loaded library is read.
    // Empty lines use up no record.
    while (glu_lib_count < GL_GLU_MAX_LIBS && read_list_line(list, &name)) {
        if (name.empty()) continue;
        char *path = make_path(base, "dll", name.c_str());
        if (path == nullptr) {
            log_line("gl_init_glu_dll: memory allocation fails");
            _gl_set_error(errobj, GL_ENOMEM);
            return LOAD_FAILED;
        }
        log_line("gl_init_glu_dll: Loading library:");
        log_line(path);
        // The first free record. It is counted only after the load succeeds, so after a failure
        // glu_lib_count is the index of the record that holds the error.
        GluLib *rec = &glu_libs[glu_lib_count];
        HMODULE h = LoadLibraryExA(path, nullptr, 0);
        if (h == nullptr) {
            keep_system_error(rec, GetLastError());
            log_line("LoadLibraries: Error Loading SharedObject file");
            log_line(path);
            log_line(rec->error_text);
            // Separates a file that is there but cannot be loaded from one that cannot be opened;
            // only the first kind may be tolerated.
            bool exists = library_file_exists(path);
            gl_mem_free(path);
            // Both sides must have chosen 2: the host through gl_useglu and the environment
            // through GL_USEGLU. With 1 on either side the failed load is an error.
            if (exists && cap == 2 && useglu == 2) {
                glu_capable = 0;
                glu_on = 0;
                log_line("gl_init_glu_dll: Error Loading DLLs allowed");
                return LOAD_TOLERATED;
            }
            _gl_set_error(errobj, GL_ENOFILE);
            return LOAD_FAILED;
        }
        rec->handle = h;
        // The record takes over the path; release_libraries frees it after the library is
        // released.
        rec->path = path;
        rec->error = 0;
        rec->error_text[0] = '\0';
        glu_lib_count++;
    }
    return LOAD_DONE;
}

/* Finds every entry point in the last library loaded. */
bool find_entry_points()
{
    // With nothing loaded this falls back to record 0, whose null handle leads to the "Internal
    // Error" result, so an empty list fails here and not in GetProcAddress.
    GluLib *rec = &glu_libs[glu_lib_count > 0 ? glu_lib_count - 1 : 0];
    if (rec->handle == nullptr) {
        rec->error = -2;
        snprintf(rec->error_text, ERROR_TEXT_SIZE, "%s", "Internal Error");
        return false;
    }
    bool ok = true;
    // Goes on after a missing name, so every slot is written, with null for what was not found.
    // The record ends up with the error of the last missing name.
    for (int32_t i = 0; i < GLU_FN_COUNT; i++) {
        FARPROC p = GetProcAddress(rec->handle, glu_names[i]);
        if (p == nullptr) {
            keep_system_error(rec, GetLastError());
            ok = false;
        }
        _gl_glu_slots[i].store(reinterpret_cast<gl_extfunc_t>(p), std::memory_order_release);
    }
    return ok;
}

/* Hands the library's services to the wrapper; the memory hand-over's result. */
int32_t hand_over_services()
{
    // Called without null tests: library_stage gets here only after find_entry_points has filled
    // every slot. Only the memory hand-over has a result, and the other services are handed over
    // whatever it is.
    int32_t mem = slot<glu_setMemoryFunctions_t>(GLU_setMemoryFunctions)(_gl_ext1_malloc, _gl_ext1_realloc,
                                                                          _gl_ext1_free, _gl_ext1_calloc);
    slot<glu_setFgetcFunc_t>(GLU_setFgetcFunc)(_gl_ext_getc);
    slot<glu_setFseekFunc_t>(GLU_setFseekFunc)(_gl_ext_fseek);
    slot<glu_setFtellFunc_t>(GLU_setFtellFunc)(_gl_ext_ftell);
    slot<glu_setFerrorFunc_t>(GLU_setFerrorFunc)(_gl_ext_ferror);
    slot<glu_setFeofFunc_t>(GLU_setFeofFunc)(_gl_ext_feof);
    slot<glu_setUCAFunc_t>(GLU_setUCAFunc)(_gl_ext_UCA);
    slot<glu_setPrintMessageFunc_t>(GLU_setPrintMessageFunc)(gl_log_message);
    slot<glu_setMessageLevel_t>(GLU_setMessageLevel)(0xFFFF);
    slot<glu_setMessageLevel_t>(GLU_setMessageSubLevel)(1);
    return mem;
}

/* The wrapper's five stream functions: the library's, or none. */
void set_wrapper_streams(bool on)
{
    slot<glu_setFgetcFunc_t>(GLU_setFgetcFunc)(on ? _gl_ext_getc : nullptr);
    slot<glu_setFseekFunc_t>(GLU_setFseekFunc)(on ? _gl_ext_fseek : nullptr);
    slot<glu_setFtellFunc_t>(GLU_setFtellFunc)(on ? _gl_ext_ftell : nullptr);
    slot<glu_setFerrorFunc_t>(GLU_setFerrorFunc)(on ? _gl_ext_ferror : nullptr);
    slot<glu_setFeofFunc_t>(GLU_setFeofFunc)(on ? _gl_ext_feof : nullptr);
}

/* The library stage; the caller holds glu_lock. */
int32_t library_stage(void *errobj)
{
    if (glu_stage_done) {
        log_line("gl_init_glu_dll: preloaded");
        return 0;
    }
    log_line("gl_init_glu_dll: Begin");
    // Read once, because gl_useglu may change the value without the lock while the stage runs; all
    // decisions below use this copy.
    int32_t cap = glu_capable;
    // Returns success without setting glu_stage_done, so a host that calls gl_useglu later can
    // still get the libraries loaded by the next call.
    if (cap != 1 && cap != 2) {
        glu_on = 0;
        log_line("gl_init_glu_dll: No glu_capable");
        return 0;
    }
    log_line("gl_init_glu_dll: glu_capable");
    int32_t useglu = env_number("GL_USEGLU");
    glu_on = useglu == 1 || useglu == 2;
    const char *base = _gl_ext_getenv("DIZUROZAVOR");
    if (!glu_on) {
        log_line("gl_init_glu_dll: End");
        // Final for the process: later calls stop at the "preloaded" test, so changing GL_USEGLU
        // afterwards has no effect.
        glu_stage_done = 1;
        return 0;
    }

    log_line("gl_init_glu_dll: Initializing");
    if (base == nullptr || base[0] == '\0') {
        _gl_set_error(errobj, GL_ENOFILE);
        return -1;
    }
    /* A stage that failed before left its libraries loaded; start afresh. */
    GluLib *stuck = nullptr;
    if (!release_libraries(&stuck)) {
        _gl_set_error(errobj, GL_ENOFILE);
        return -1;
    }
    // The part after base, "\roz\etc\64-dllregistry.48", is 26 characters long, so 64 extra bytes
    // hold it and the terminator.
    char *list_path = static_cast<char *>(gl_mem_alloc(strlen(base) + 64));
    if (list_path == nullptr) {
        log_line("gl_init_glu_dll: memory allocation fails");
        _gl_set_error(errobj, GL_ENOMEM);
        return -1;
    }
    snprintf(list_path, strlen(base) + 64, "%s%sroz%setc%s%s-%s.%d", base, SEP, SEP, SEP, "64", "dllregistry",
             48);
    FILE *list = gl_ext_fopen(list_path, "r");
    gl_mem_free(list_path);
    if (list == nullptr) {
        log_line("gl_init_glu_dll: cannot open dllregistry");
        _gl_set_error(errobj, GL_ENOFILE);
        return -1;
    }
    LoadOutcome loaded = load_listed(errobj, list, base, cap, useglu);
    fclose(list);
    // Success without glu_stage_done. As load_listed has set glu_capable to 0, the next call ends
    // at the capability test unless gl_useglu is called again; libraries loaded before the failing
    // one stay in their records.
    if (loaded == LOAD_TOLERATED) return 0;
    if (loaded == LOAD_FAILED) return -1;

    log_line("gl_init_glu_dll: Loading symbols:");
    if (!find_entry_points()) {
        log_line("gl_init_glu_dll: End icudata qrvm_dlsym error");
        _gl_set_error(errobj, GL_ENOFILE);
        return -1;
    }

    int32_t mem = hand_over_services();
    if (mem != 0) {
        // Unlike a failed load, this is tolerated on glu_capable alone, whether GL_USEGLU is 1 or
        // 2.
        if (cap == 2) {
            glu_capable = 0;
            glu_on = 0;
            log_line("gl_init_glu_dll: glu_capable was 2, set to 0; error from glu_setMemoryFunctions, "
                     "disabling ICU.");
            return 0;
        }
        log_line("gl_init_glu_dll: End callback functions");
        _gl_set_error(errobj, mem);
        return -1;
    }
    log_line("gl_init_glu_dll: End");
    // Set only now, after the services are handed over, so that _gl_glu_on cannot answer 1 while
    // the wrapper still lacks its memory functions.
    glu_stage_done = 1;
    return 0;
}

/* The host's stream hooks, kept while the wrapper loads its data with the
** defaults, and put back (with the table's on/off state) afterwards. */
class KeptStreamHooks {
  public:
    KeptStreamHooks()
    {
        // Read before the loop, since the gl_setextfunc calls may change the state that the
        // destructor has to put back.
        enabled_ = _gl_ext_func_enabled();
        // A throwaway error cell: neither the constructor nor the destructor has anyone to report
        // a hook error to.
        int32_t cell = 0;
        for (size_t i = 0; i < N_STREAM_SLOTS; i++) {
            kept_[i] = _gl_get_extfunc(stream_slots[i]);
            gl_setextfunc(&cell, stream_slots[i], nullptr);
        }
    }
    ~KeptStreamHooks()
    {
        int32_t cell = 0;
        for (size_t i = 0; i < N_STREAM_SLOTS; i++) gl_setextfunc(&cell, stream_slots[i], kept_[i]);
        // Has to come after the loop, because the hooks are put back through gl_setextfunc.
        if (!enabled_) _gl_reset_ext_func();
    }
    KeptStreamHooks(const KeptStreamHooks &) = delete;
    KeptStreamHooks &operator=(const KeptStreamHooks &) = delete;

  private:
    gl_extfunc_t kept_[N_STREAM_SLOTS];
    int32_t enabled_;
};

/* Loads the wrapper's ICU data (once) and its locale map. */
int32_t load_data(void *errobj)
{
    log_line("gl_init_glu: Loading ICU data:");
    // Already set when an earlier call loaded the ICU data and then failed on the map.
    if (glu_icu_data == nullptr) {
        char name[DATA_NAME_SIZE] = {};
        if (slot<glu_getIcuDataFileName_t>(GLU_getIcuDataFileName)(name, DATA_NAME_SIZE) != 0) {
            log_line("gl_init_glu: End icudata not loaded, could not get icudata file name");
            _gl_set_error(errobj, GL_ENOFILE);
            return -1;
        }
        // Keeps the name a terminated string even if the wrapper filled all 32 bytes.
        name[DATA_NAME_SIZE - 1] = '\0';
        char *dir = gl_find_object_dir(nullptr, errobj, name, DATA_KIND, "");
        if (dir == nullptr) {
            log_line("gl_init_glu: End icudata not loaded, icudata file not found");
            // Replaces whatever the search stored, so the caller sees GL_ENOFILE even when the
            // search ran out of memory.
            _gl_set_error(errobj, GL_ENOFILE);
            return -1;
        }
        int16_t status = 0;
        void *data = slot<glu_loadIcuData_t>(GLU_loadIcuData)(dir, name, &status);
        gl_mem_free(dir);
        // Only a positive status is a failure; zero and negative values pass, as in ICU, where
        // negative codes are warnings. The directory string is freed before the test, so both
        // outcomes release it.
        if (status > 0) {
            log_line("gl_init_glu: End icudata not loaded");
            _gl_set_error(errobj, status);
            return -1;
        }
        glu_icu_data = data;
    }
    log_line("gl_init_glu: Loading Map data:");
    // The search serves only to learn the directory; glu_loadMapData gets that directory and not
    // the file's name.
    char *dir = gl_find_object_dir(nullptr, errobj, DATA_MAP_FILE, DATA_KIND, "");
    if (dir == nullptr) {
        log_line("gl_init_glu: End pMap not loaded locmap file not found");
        _gl_set_error(errobj, GL_ENOFILE);
        return -1;
    }
    int16_t status = 0;
    void *map = slot<glu_loadMapData_t>(GLU_loadMapData)(dir, &status);
    gl_mem_free(dir);
    if (status > 0) {
        log_line("gl_init_glu: End pMap not loaded");
        _gl_set_error(errobj, status);
        return -1;
    }
    // The release store makes the map visible to the unlocked test in init_glu. Since it is the
    // last step of loading, a thread that sees the map also sees the ICU data loaded before it.
    glu_map.store(map, std::memory_order_release);
    return 0;
}

/* One first locale through the wrapper at start-up; the answers are not used. */
void probe_first_locale()
{
    int16_t status = 0;
    void *loc = slot<glu_lc_open_t>(GLU_lc_open)(glu_map.load(), "en_us.utf8", &status);
    // Cleared so that an error from opening the locale is not carried into the next call.
    status = 0;
    slot<glu_ismctype_t>(GLU_ismctype)(loc, "a", 1, 0x20, &status);
    slot<glu_lc_close_t>(GLU_lc_close)(loc);
}

/* gl_init_glu (startup false) and gl_init_glu_dorfan (startup true). */
int32_t init_glu(void *errobj, bool startup)
{
    log_line("gl_init_glu: Begin");
    // The quick way out without the lock. The same test is repeated under the lock, because
    // another thread may have finished loading while this one waited.
    if (glu_map.load(std::memory_order_acquire) != nullptr) return 0;
    std::lock_guard<std::mutex> guard(glu_lock);
    if (glu_map.load(std::memory_order_acquire) != nullptr) return 0;

    if (library_stage(errobj) != 0) {
        log_line("gl_init_glu: loading DLLs error");
        return -1;
    }
    int32_t rc = 0;
    {
        // Optional, so that only a start-up call touches the hook table. The enclosing block ends
        // its life, which puts the hooks back on every way out of the load.
        std::optional<KeptStreamHooks> kept;
        if (startup) {
            kept.emplace();
            // Tests glu_on because library_stage also succeeds with ICU off, when the slots may be
            // empty and must not be called.
            if (glu_on) set_wrapper_streams(false);
        }
        if (glu_on) rc = load_data(errobj);
        if (rc == 0 && startup && glu_on) probe_first_locale();
        // Does not look at rc, so the wrapper gets its stream functions back after a failed load
        // too. This comes before the host's hooks return at the end of the block.
        if (startup && glu_on) set_wrapper_streams(true);
    }
    if (rc == 0) log_line("gl_init_glu: End");
    return rc;
}

} // namespace

std::atomic<gl_extfunc_t> _gl_glu_slots[GLU_FN_COUNT];

extern "C" {

void gl_useglu(int32_t mode)
{
    log_line("gl_useglu: Begin");
    // Takes effect at the next library stage. Once glu_stage_done is set the stage returns before
    // reading the mode, so a later call changes nothing.
    glu_capable = mode;
    log_line("gl_useglu: exit");
}

// Runs the library stage alone, without the data. A later gl_init_glu then finds the stage done
// and goes straight to loading the ICU data and the map.
int32_t gl_init_glu_dll(void *errobj)
{
    std::lock_guard<std::mutex> guard(glu_lock);
    return library_stage(errobj);
}

int32_t gl_init_glu(void *errobj)
{
    return init_glu(errobj, false);
}

int32_t gl_init_glu_dorfan(void *errobj)
{
    return init_glu(errobj, true);
}

int32_t gl_unload_glu(void)
{
    std::lock_guard<std::mutex> guard(glu_lock);
    void *map = glu_map.load(std::memory_order_acquire);
    if (map == nullptr) return 0;
    // Off before anything is torn down, so that callers asking _gl_glu_on stop using the wrapper.
    // glu_stage_done stays set, so a later gl_init_glu returns 0 without turning ICU on again.
    glu_on = 0;
    if (glu_icu_data != nullptr) {
        // Both unload calls go through the slots, so they must come before release_libraries,
        // which empties the slots first.
        slot<glu_unloadIcuData_t>(GLU_unloadIcuData)(glu_icu_data);
        glu_icu_data = nullptr;
    }
    slot<glu_unloadMapData_t>(GLU_unloadMapData)(map);
    glu_map.store(nullptr, std::memory_order_release);
    /* No entry point may be reached once its library is gone. */
    GluLib *failed = nullptr;
    if (!release_libraries(&failed)) {
        fprintf(stderr, "%s\n", "UnLoadLibraries: Error UnLoading SharedObject file");
        fprintf(stderr, "%s\n", failed->path != nullptr ? failed->path : "");
        fprintf(stderr, "%s\n", failed->error_text);
        return -1;
    }
    return 0;
}

int32_t gl_toggle_glu(GlLocale *loc, int32_t mode)
{
    log_line("gl_toggle_glu: Begin");
    int32_t rc = -1;
    GlLocIcu *icu = loc != nullptr ? _gl_loc_icu(loc) : nullptr;
    // Mode 1 switches ICU off and mode 0 back on. switched_off lets each happen only after the
    // other: a second mode 1 would save the zeroed flags over the real ones, so it returns -1 and
    // changes nothing, as do a null locale and any other mode.
    if (icu != nullptr && mode == 1 && !icu->switched_off) {
        for (int32_t i = 0; i < GL_GLU_CATEGORIES; i++) {
            icu->saved_flag[i] = icu->flag[i];
            icu->flag[i] = 0;
        }
        icu->switched_off = 1;
        rc = 0;
    } else if (icu != nullptr && mode == 0 && icu->switched_off) {
        for (int32_t i = 0; i < GL_GLU_CATEGORIES; i++) icu->flag[i] = icu->saved_flag[i];
        icu->switched_off = 0;
        rc = 0;
    }
    log_line("gl_toggle_glu: exit");
    return rc;
}

int32_t _gl_glu_on(void)
{
    // glu_on without a finished stage is the state during loading or after a failed one, and
    // counts as off.
    return glu_on && glu_stage_done ? 1 : 0;
}

gl_extfunc_t _gl_glu_fn(int32_t index)
{
    if (index < 0 || index >= GLU_FN_COUNT) return nullptr;
    return _gl_glu_slots[index].load(std::memory_order_acquire);
}

const char *_gl_glu_fn_name(int32_t index)
{
    if (index < 0 || index >= GLU_FN_COUNT) return nullptr;
    return glu_names[index];
}

int32_t _gl_glu_lib_count(void)
{
    std::lock_guard<std::mutex> guard(glu_lock);
    return glu_lib_count;
}

int32_t _gl_glu_lib_error(int32_t i, const char **text, const char **path)
{
    std::lock_guard<std::mutex> guard(glu_lock);
    // Checked against the size of the table and not glu_lib_count, because the record of a library
    // that failed to load lies just past the count. An index out of range returns 0 and leaves
    // *text and *path untouched.
    if (i < 0 || i >= GL_GLU_MAX_LIBS) return 0;
    if (text != nullptr) *text = glu_libs[i].error_text;
    // The record's own string, not a copy: it may be null, and it is freed when the libraries are
    // released.
    if (path != nullptr) *path = glu_libs[i].path;
    return glu_libs[i].error;
}

void *glx_gluMap(void)
{
    return glu_map.load(std::memory_order_acquire);
}

void *glx_gluLoc(GlLocale *loc, int32_t category)
{
    if (loc == nullptr || category < 2 || category > 7) return nullptr;
    // Categories 2 to 7 map to entries 0 to 5, the same shift by 2 that gl_finish_locale uses for
    // the collation flag.
    return _gl_loc_icu(loc)->handle[category - 2];
}

const char *glx_icuErrorName(int32_t code)
{
    auto fn = slot<glu_icuErrorName_t>(GLU_icuErrorName);
    return fn != nullptr ? fn(code) : nullptr;
}

const char *glx_getICULocName(void *loc)
{
    auto fn = slot<glu_getICULocName_t>(GLU_getICULocName);
    return loc != nullptr && fn != nullptr ? fn(loc) : nullptr;
}

const char *glx_getICUCvtName(void *cvt)
{
    auto fn = slot<glu_getICUCvtName_t>(GLU_getICUCvtName);
    return cvt != nullptr && fn != nullptr ? fn(cvt) : nullptr;
}

void *glx_lc_open(void *map, const char *name, int16_t *status)
{
    auto fn = slot<glu_lc_open_t>(GLU_lc_open);
    // Without an entry point the answer is null and *status keeps its old value, so a caller
    // cannot rely on status alone.
    return fn != nullptr ? fn(map, name, status) : nullptr;
}

void glx_lc_close(void *loc)
{
    auto fn = slot<glu_lc_close_t>(GLU_lc_close);
    if (fn != nullptr) fn(loc);
}

int32_t glx_ucs32tombs(void *cvt, char *out, int32_t size, const uint32_t *ws, int32_t count,
                       int16_t *status)
{
    auto fn = slot<glu_ucs32tombs_t>(GLU_ucs32tombs);
    // Also 0 without an entry point, again with *status untouched.
    return fn != nullptr ? fn(cvt, out, size, ws, count, status) : 0;
}

int32_t glx_ucs32toucs(uint16_t *out, int32_t size, const uint32_t *ws, int32_t count, int16_t *status)
{
    auto fn = slot<glu_ucs32toucs_t>(GLU_ucs32toucs);
    return fn != nullptr ? fn(out, size, ws, count, status) : 0;
}

void *roz_assign_global_struct(void *arg)
{
    auto fn = slot<glu_assign_global_struct_t>(GLU_assign_global_struct);
    // Needs more than a filled slot: ICU must be on and the library stage finished, so after
    // gl_unload_glu this returns null.
    return _gl_glu_on() && fn != nullptr ? fn(arg) : nullptr;
}

} /* extern "C" */
