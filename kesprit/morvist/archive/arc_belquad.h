/*
** The storage-manager archive device: archives and log backups stored as
** objects of a storage manager behind the backup-services interface
** (platform/xbsadir/xbsa.h), found through the backup catalogue (MV_BARCAT).
** The device operations themselves are declared with the others in
** arc_device.h; here are the handle, the catalogue reader, the library and
** storage-manager identification, and the steps the device is made of.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_ARC_BELQUAD_H
#define KESPRIT_MORVIST_ARCHIVE_ARC_BELQUAD_H

#include <cstddef>
#include <cstdint>

#include "kesprit/morvist/tablerestore/mvu_services.h"
#include "platform/xbsadir/xbsa.h"

#define BAR_NAME_LEN 257     /* server and object names with their NUL */
#define BAR_TEXT_LEN 257     /* the catalogue's other text fields */
#define BAR_CAT_LINE 1022    /* longest catalogue line */
#define BAR_SMV_LINE 1023    /* longest sm_versions line */
#define BAR_SM_NAME_LEN 128  /* storage-manager name, characters */
#define BAR_SHORT_MAX 65535  /* largest block a short data block holds */
#define BAR_ENV_TEXT_MAX 1024

/* bar_lastfunc values: the last backup-services call made on a handle. */
#define BAR_LF_NONE 0
#define BAR_LF_INIT 2
#define BAR_LF_GETOBJECT 8
#define BAR_LF_GETDATA 16
#define BAR_LF_ENDDATA 32
#define BAR_LF_ENDTXN 64

/* One set of data blocks: the short and the long block over one buffer,
** and the active view in the long form. */
typedef struct bar_blocks {
    BSA_DataBlock16 shrt;
    BSA_DataBlock32 lng;
    BSA_DataBlock32 active;
} bar_blocks_t;

/* The storage-manager form of the device handle. */
typedef struct bar_gfd {
    int32_t action_id;
    char server[BAR_NAME_LEN];
    char object[BAR_NAME_LEN];
    char type[BAR_TEXT_LEN];
    mvu_datetime_t *obj_time;
    int32_t level;
    uint32_t copy_high;
    uint32_t copy_low;
    uint32_t save_copy_high;
    uint32_t save_copy_low;
    uint32_t objinfo_id;
    BSA_Handle *xbsa;           /* 0 when not connected */
    BSA_ObjectDescriptor od;
    bar_blocks_t main;          /* the reads of the main thread */
    bar_blocks_t filt;          /* the filter's reader thread */
    BSA_SecurityToken *token;
    BSA_ObjectOwner *owner;
    char **env;                 /* NAME=value texts, null-terminated */
    char api_version[32];       /* "%d.%d.%d" */
    int32_t objinfo_mode;
    uint16_t bar_lastfunc;
    uint16_t bar_lastfunc_rc;
    int32_t buffer_mode;        /* 1 short, 2 long */
    int32_t block_size;
    /* restore filter */
    int32_t out_fds[2];
    int32_t in_fds[2];
    int32_t filter_blocks;
    char filter_msg[512];
    int32_t filtered;           /* reads come from the filter */
    int32_t filter_started;     /* the reader thread was started and not yet waited for */
    int32_t filter_rc;          /* the reader thread's result */
    int32_t last_lap;
    int32_t connected;
    int32_t skip_header;        /* pass over the object's volume header (not the run's first object) */
} bar_gfd_t;

/* One line of the backup catalogue, fields stored inside their fields. */
typedef struct bar_cat_entry {
    char server[BAR_NAME_LEN];
    char object[BAR_NAME_LEN];
    char type[BAR_TEXT_LEN];
    int32_t action_id;
    int32_t level;
    uint32_t copy_high;
    uint32_t copy_low;
    char date[BAR_TEXT_LEN];
    char time[BAR_TEXT_LEN];
    uint32_t objinfo_id;
} bar_cat_entry_t;

/* Called for each catalogue entry with its line number; false stops. */
typedef bool (*bar_cat_fn)(const bar_cat_entry_t *entry, int32_t line, void *arg);

/*
** Reads the catalogue at path line by line: an over-long line ("Line %d of
** %s is too long") and a line that is no entry of nineteen fields fitting
** their fields ("Line %d of %s is not a catalogue entry") are skipped. 0,
** or -1 when the file cannot be opened ("Unable to open qvbar file %s -
** %d").
*/
int bar_catalogue_read(const char *path, bar_cat_fn fn, void *arg);
/* Fill g from the catalogue (arc_config.qvbar): the last line of the
** action id; the newest level-0 object of a storage space (MATCHES
** pattern) taken at or before pit (null: any time); the newest log object
** of the log id. 0, or -1 when none was found. */
int bar_find_action_id(bar_gfd_t *g, int32_t aid);
int bar_find_dbspace(bar_gfd_t *g, const char *name, const mvu_datetime_t *pit);
int bar_find_log(bar_gfd_t *g, int32_t logid);

/* The object space and path name of g's object into its descriptor: 0, or
** -1 when a name would not fit. */
int bar_object_names(bar_gfd_t *g);
/* The path name of an object: "/server/object/level", or for a log object
** "/server/<first three characters of servernum, or *>/object". 0, or -1
** when it does not fit in size bytes. */
int bar_build_path(char *out, size_t size, const char *server, const char *object, const char *type, int32_t level,
                   const char *servernum);

/* The text of a backup-services return code ("Unkown return code" outside
** 0 to 34). */
const char *bar_rc_text(int rc);

/* Loads the library (BAR_BSALIB_PATH) and resolves its entry points once:
** 0 or -1. */
int bar_loadXBSA(void);
/* Finds the storage manager's name once per process: 1 known, 0 not. */
int arc_sm_identify(void);
/* The storage manager's name (lower case), "" while unknown. */
const char *arc_sm_name(void);
/* Sets the API version text the sm_versions lines are compared with (it
** is otherwise taken by make_gfd). */
void arc_sm_set_api_version(const char *text);
int arc_load_lib_UT(void);

/* A new handle for the storage manager: 0, or -1 with the reason. */
int make_gfd(bar_gfd_t **out);
/* Frees *g (waiting first for its filter's reader thread), clears every
** process-wide reference to it and sets *g null: 0. */
int free_gfd(bar_gfd_t **g);
/* Begins the transaction and gets the object of g into the calling side's
** data blocks: 0 or -1. */
int barGetObject(bar_gfd_t *g);
/* The next block into the given block (the form of g's buffer mode): 0 (more
** data, no more data, success) or the backup-services code. */
int barGetData(bar_gfd_t *g, bar_blocks_t *set);

/* The restore filter of a storage-manager object (RESTORE_FILTER). */
int init_filter(bar_gfd_t *g);
void filter_child_function(void);
int write_xbsaobj_to_filter(bar_gfd_t *g);

/* Forgets every process-wide state of the device (objects set up, the
** identified storage manager, the library's entry points; the library
** stays loaded), so that a test can begin again. */
void arc_belquad_reset(void);

#endif
