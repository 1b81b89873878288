/*
** The engine session: its record, the working directory and its sections,
** the labelled listings of the descriptor tables (INFO files and the message
** log), the reading of saved archive control pages, and the reset that
** removes an earlier run's working files.
*/
#include "kesprit/morvist/arc_session.h"

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_console.h"
#include "kesprit/morvist/archive/arc_reader.h"
#include "oslib/nt_filio.h"
#include "oslib/os_const.h"

// Prepares, describes and clears the working area that saved pages and listings are kept in.
// arc_init allocates this one record, clears the descriptor tables and sets up the sections in
// order; the session step comes first because it fills in arc_config.work_dir, under which the
// SAVE and INFO folders are made. The listing functions print the descriptor tables to a stream,
// one labelled block per entry. arc_validation_reset removes what an earlier run left and then
// runs arc_init again to rebuild the folders.
arc_session_t *arc_session;

#define ARC_PATH 256

/* Formats a path into out (ARC_PATH bytes); false when it does not fit. */
static bool make_path(char *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static bool make_path(char *out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(out, ARC_PATH, fmt, ap);
    va_end(ap);
    // A result of 256 or more means the text was cut off; it is then emptied so that no caller
    // uses or prints part of a path.
    if (n < 0 || n >= ARC_PATH) {
        out[0] = '\0';
        return false;
    }
    return true;
}

/* Creates a directory, again while interrupted; 0 or -1 with errno. */
static int mkdir_retry(const char *path)
{
    int rc;
    do {
        rc = arc_mkdir(path, 0775);
    } while (rc != 0 && errno == OS_EINTR);
    return rc;
}

// May be called again: the tables are cleared each time, while an existing session record keeps
// its contents. Returns null when a required section fails, though the record stays allocated.
arc_session_t *arc_init(int restart_flag)
{
    if (arc_session == nullptr) {
        arc_session = (arc_session_t *)calloc(1, sizeof(arc_session_t));
        if (arc_session == nullptr) {
            MSGW(MSG_ERROR, "Error %d Malloc(%d) failed\n", OS_ENOMEM, (int)sizeof(arc_session_t));
            return nullptr;
        }
        arc_session->chunk_lrus = arc_config.chunk_lrus;
        arc_session->counter0 = 0;
        arc_session->counter1 = 1;
        arc_session->max_chunk = 0;
        arc_session->cur_dbspace = nullptr;
    }
    arc_clear_tables();
    // A restore-point run needs only the record and the empty tables, so it leaves before any
    // directory is made.
    if (arc_flags & ARC_F_RESTORE_POINT) return arc_session;

    const char *failure = nullptr;
    if (arc_session_dir_init() != 0) {
        failure = "Unable to initialize the session.";
    } else if (arc_save_section_init() != 0) {
        failure = "Unable to initialize the save page section.";
    } else {
        // A failure here is logged but does not end the start, unlike that of the other sections.
        if (arc_restart_init(restart_flag) != 0)
            MSGW(MSG_ERROR, "Unable to initialize the restartable restore");
        if (arc_partn_init() != 0) failure = "Unable to initialize the partition section";
        else if (arc_chunk_init() != 0) failure = "Unable to initialize the chunk section.";
        else if (arc_info_init() != 0) failure = "Unable to initialize the INFO directory";
    }
    if (failure != nullptr) {
        MSGW(MSG_ERROR, "%s", failure);
        return nullptr;
    }
    return arc_session;
}

// Makes a session name usable as a directory name; out needs 256 bytes. Different names can end up
// the same: "night-1" and "night.1" both become "night_1".
int arc_session_clean_name(const char *name, char *out)
{
    if (name == nullptr || out == nullptr) return -1;
    size_t n = strlen(name);
    if (n >= ARC_PATH) {
        out[0] = '\0';
        return -1;
    }
    // Running to i <= n copies the terminator too. The cast matters because ispunct is undefined
    // for negative char values.
    for (size_t i = 0; i <= n; i++) out[i] = ispunct((unsigned char)name[i]) ? '_' : name[i];
    return 0;
}

// Sets arc_config.work_dir, which the save and info sections depend on: the storage directory
// itself without a session name, otherwise a subdirectory named after the session.
int arc_session_dir_init(void)
{
    if (arc_config.session_name[0] == '\0') {
        MSGW(DBG_LOW | DBG_OTHER, "No session name given");
        memcpy(arc_config.work_dir, arc_config.storage_dir, sizeof arc_config.work_dir);
        return 0;
    }
    MSGW(DBG_LOW | DBG_OTHER, "Using session name %s", arc_config.session_name);
    char clean[ARC_PATH], path[ARC_PATH];
    if (arc_session_clean_name(arc_config.session_name, clean) != 0 ||
        !make_path(path, "%s/%s", arc_config.storage_dir, clean)) {
        MSGW(MSG_ERROR, "Error %d Unable to access %s", OS_ENAMETOOLONG, arc_config.session_name);
        return -1;
    }
    // mkdir also fails when the directory is already there from an earlier run, so only a path
    // that cannot be accessed afterwards is an error.
    if (mkdir_retry(path) != 0 && arc_access(path) != 0) {
        MSGW(MSG_ERROR, "Error %d Unable to access %s", errno, path);
        return -1;
    }
    memcpy(arc_config.work_dir, path, sizeof path);
    return 0;
}

// Requires the working directory to exist already; it creates just the SAVE folder and fails
// without it, as saved pages have no other place.
int arc_save_section_init(void)
{
    if (arc_access(arc_config.work_dir) != 0) {
        MSGW(MSG_ERROR, "Error(%d) Unable to access %s\n", errno, arc_config.work_dir);
        return -1;
    }
    char path[ARC_PATH];
    if (!make_path(path, "%s%c%s", arc_config.work_dir, '\\', ARC_SAVE_DIR)) {
        MSGW(MSG_ERROR, "Error(%d) Unable to create directory %s\n", OS_ENAMETOOLONG, arc_config.work_dir);
        return -1;
    }
    if (mkdir_retry(path) != 0 && arc_access(path) != 0) {
        MSGW(MSG_ERROR, "Error(%d) Unable to create directory %s\n", errno, path);
        return -1;
    }
    return 0;
}

// Listings are optional: a folder that cannot be made gives a warning and still returns 0. Only an
// inaccessible working directory is a failure.
int arc_info_init(void)
{
    if (arc_access(arc_config.work_dir) != 0) {
        MSGW(MSG_ERROR, "Error(%d) Unable to access %s\n", errno, arc_config.work_dir);
        return -1;
    }
    char path[ARC_PATH];
    if (!make_path(path, "%s/%s", arc_config.work_dir, ARC_INFO_DIR)) {
        MSGW(MSG_WARNING, "Error(%d) Unable to create directory %s\n", OS_ENAMETOOLONG, arc_config.work_dir);
        return 0;
    }
    if (mkdir_retry(path) != 0 && arc_access(path) != 0)
        MSGW(MSG_WARNING, "Error(%d) Unable to create directory %s\n", errno, path);
    return 0;
}

static FILE *info_open(const char *name, const char *mode)
{
    char path[ARC_PATH];
    FILE *f = nullptr;
    if (name != nullptr && make_path(path, "%s/%s/%s", arc_config.work_dir, ARC_INFO_DIR, name))
        f = arc_fopen(path, mode);
    else
        errno = OS_ENAMETOOLONG;
    if (f == nullptr) MSGW(MSG_ERROR, "Unable to open file(%s) error %d", path, errno);
    return f;
}

FILE *arc_info_open_read(const char *name) { return info_open(name, "r"); }

FILE *arc_info_open(const char *name, int truncate) { return info_open(name, truncate ? "w" : "a"); }

// Takes the address of the caller's pointer in order to clear it, so closing the same stream twice
// does nothing the second time.
void arc_info_close(FILE **stream)
{
    if (stream == nullptr) return;
    if (*stream != nullptr) fclose(*stream);
    *stream = nullptr;
}

void arc_list_chunk(FILE *s, const chunk_desc_t *c)
{
    if (s == nullptr || c == nullptr) return;
    arc_fprintf(s, "\n");
    arc_fprintf(s, "    %-30s %d\n", "Chunk number", (int)c->chknum);
    arc_fprintf(s, "    %-30s %d\n", "Next chunk in DBspace", (int)c->nxchunk);
    arc_fprintf(s, "    %-30s %lld\n", "Chunk offset", (long long)c->offset);
    arc_fprintf(s, "    %-30s %d\n", "Chunk size", (int)c->size);
    // The nfree field has two meanings, and the CHUNK_F_LOGID flag decides which label fits the
    // number.
    arc_fprintf(s, "    %-30s %d\n",
                (c->flags & CHUNK_F_LOGID) ? "Log ID of chunk creation" : "Number of free pages",
                (int)c->nfree);
    arc_fprintf(s, "    %-30s %d\n", "DBspace number", (int)c->dbsnum);
    arc_fprintf(s, "    %-30s %d\n", "Overhead", (int)c->overhead);
    arc_fprintf(s, "    %-30s %-10x\n", "Flags", (unsigned)c->flags);
    arc_fprintf(s, "    %-30s %d\n", "Chunk name length", (int)c->namlen);
    // The length is bounded by the array, so a path that fills it without a terminator does not
    // run on into the next bytes.
    arc_fprintf(s, "    %-30s %.*s\n", "Chunk path", (int)strnlen(c->path, sizeof c->path), c->path);
}

void arc_list_logfile(FILE *s, const logfile_t *l)
{
    if (s == nullptr || l == nullptr) return;
    arc_fprintf(s, " %-30s %d\n", "Log file number", (int)l->number);
    arc_fprintf(s, " %-30s %-10x\n", "Log file flags", (unsigned)l->flags);
    arc_fprintf(s, " %-30s %d\n", "Log ID", (int)l->id);
    arc_fprintf(s, " %-30s %d_%d\n", "Physical location", (int)l->chunk, (int)l->fpage);
    arc_fprintf(s, " %-30s %d\n", "Log size", (int)l->size);
    arc_fprintf(s, " %-30s %d\n", "Number pages used", (int)l->used);
    arc_fprintf(s, "\n");
}

void arc_list_dbspace(FILE *s, const dbspace_desc_t *d)
{
    if (s == nullptr || d == nullptr) return;
    arc_fprintf(s, "\n");
    arc_fprintf(s, "    %-30s %d\n", "DBspace number", (int)d->number);
    arc_fprintf(s, "    %-30s %-10x\n", "Flags", (unsigned)d->flags);
    arc_fprintf(s, "    %-30s %d\n", "First chunk", (int)d->fchunk);
    arc_fprintf(s, "    %-30s %d\n", "Number of chunks", (int)d->nchunks);
    arc_fprintf(s, "    %-30s %s\n", "Date/Time created", arc_time_string(d->created));
    // The size is stored in bytes and shown in kilobytes, 8192 as 8; the blob line carries no
    // unit.
    if (d->flags & DBS_F_BLOB)
        arc_fprintf(s, "    %-30s %d\n", "BLOBpage size", (int)(d->pagesize / 1024));
    else
        arc_fprintf(s, "    %-30s %d KB\n", "Page size", (int)(d->pagesize / 1024));
    // The precision stops the output after 18 characters, so the name needs no terminator; the
    // owner is limited to 8 in the same way.
    arc_fprintf(s, "    %-30s %.18s\n", "Name", d->name);
    arc_fprintf(s, "    %-30s %.8s\n", "Owner", d->owner);
}

int arc_info_write_chunks(void)
{
    FILE *f = arc_info_open("chunks", 1);
    if (f == nullptr) return -1;
    // The tables are indexed by number starting at 1, and a null entry is a number not in use. The
    // file was opened for truncation, so it shows just the current table.
    for (int i = 1; i <= 32765; i++)
        if (arc_chunk_table[i] != nullptr) arc_list_chunk(f, arc_chunk_table[i]);
    arc_info_close(&f);
    return 0;
}

int arc_info_write_logs(void)
{
    FILE *f = arc_info_open("logs", 1);
    if (f == nullptr) return -1;
    for (int i = 1; i <= 32766; i++)
        if (arc_logfile_table[i] != nullptr) arc_list_logfile(f, arc_logfile_table[i]);
    arc_info_close(&f);
    return 0;
}

int arc_info_write_dbspaces(void)
{
    FILE *f = arc_info_open("dbspace", 1);
    if (f == nullptr) return -1;
    for (int i = 1; i <= 2046; i++)
        if (arc_dbspace_table[i] != nullptr) arc_list_dbspace(f, arc_dbspace_table[i]);
    arc_info_close(&f);
    return 0;
}

// All three listings are tried even if one fails; a single -1 makes the combined result -1.
int arc_info_write_all(void)
{
    int rc = arc_info_write_chunks();
    rc |= arc_info_write_logs();
    rc |= arc_info_write_dbspaces();
    return rc;
}

// Reads the page that arc_save_control_page stored for flags 6. The content is not looked at:
// being able to read one full page of the current size is the whole test.
int arc_trailer_check(void)
{
    char path[ARC_PATH];
    uint8_t *page = nullptr;
    if (make_path(path, "%s/%s/%s.%04X", arc_config.work_dir, ARC_SAVE_DIR, "AC", 6u))
        page = arc_sv_read_file(path, arc_page_size);
    if (page == nullptr) {
        MSGW(MSG_ERROR, "Failed to find archive trailer page(%s).", path);
        return -1;
    }
    free(page);
    return 0;
}

// For versions other than 7 and 9 there is nothing to read, which counts as success. A failed
// trailer check does not keep the control pages from being read.
int arc_tcp_read_all(void)
{
    if (arc_config.ol_version != 7 && arc_config.ol_version != 9) return 0;
    int rc = 0;
    if (arc_config.pipe_flags & 0x10000000u) rc |= arc_trailer_check();
    rc |= arc_read_tape_control();
    return rc;
}

// Goes on after a failed removal, so that as much as possible is cleared, and returns nonzero if
// one failed. The SAVE folder is among the targets, so a scan that arc_tcp_resume could continue
// is given up.
int arc_remove_validation_files(void)
{
    int rc = 0;
    char path[ARC_PATH];
    /* Only what exists is removed: a first run finds nothing, which is no failure. */
    static const char *const subdirs[] = {ARC_CHUNK_BM_DIR, ARC_SAVE_DIR};
    for (const char *sub : subdirs) {
        if (make_path(path, "%s%c%s", arc_config.work_dir, '\\', sub) && arc_access(path) == 0)
            rc |= arc_remove_dir(path);
    }
    /* The find file is a file: it is deleted, not removed as a tree. */
    if (arc_config.find_file[0] != '\0' && arc_access(arc_config.find_file) == 0) {
        int u;
        do {
            u = NT_unlink(arc_config.find_file);
        } while (u != 0 && errno == OS_EINTR);
        if (u != 0) {
            MSGW(MSG_ERROR, "Unable to remove file [%s]", arc_config.find_file);
            rc |= -1;
        }
    }
    if (make_path(path, "%s/%s", arc_config.work_dir, ARC_INFO_DIR) && arc_access(path) == 0)
        rc |= arc_remove_dir(path);
    msg_write(MSG_TIME, "All old validation files removed.");
    return rc;
}

// Holds a status file in the working directory open while the old files are removed and the
// session is set up again, then deletes it.
int arc_validation_reset(void)
{
    char path[ARC_PATH];
    if (!make_path(path, "%s/%s", arc_config.work_dir, ARC_STATUS_FILE)) {
        MSGW(MSG_ERROR, "Error(%d) Invalid filename %s/%s", OS_ENAMETOOLONG, arc_config.work_dir,
             ARC_STATUS_FILE);
        return -1;
    }
    // Exclusive creation fails if the file is still there from before; it is then opened as it is.
    // The reset goes on even when neither open succeeds.
    int64_t fd = arc_open(path, OS_O_BINARY | OS_O_CREAT | OS_O_EXCL | OS_O_RDWR, 0666);
    if (fd < 0) {
        MSGW(DBG_LOW | DBG_OTHER, "Probable ERROR in creating file %s errno %d", path, errno);
        fd = arc_open(path, OS_O_BINARY | OS_O_RDWR, 0666);
    }
    int rc = arc_remove_validation_files();
    // Must follow the removal, which also took the SAVE and INFO folders; this call creates them
    // again.
    if (arc_init(1) == nullptr) rc = -1;
    // Closed before the unlink below, because Windows normally refuses to delete a file that is
    // still open.
    if (fd >= 0) {
        int c;
        do {
            c = NT_close(fd);
        } while (c != 0 && errno == OS_EINTR);
    }
    int u;
    do {
        u = NT_unlink(path);
    } while (u != 0 && errno == OS_EINTR);
    // Only the removal and the new start count; a status file that could not be deleted does not
    // change the result.
    return rc != 0 ? -1 : 0;
}
