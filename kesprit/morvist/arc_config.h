/*
** The engine's configuration block and its sources: defaults, the database
** server's configuration file (device, catalogue and restore-point keys) and
** the engine's own configuration file (MV_ keys); the configuration printer
** and banner, the storage-space and action-id lists, the point in time and
** the device-path check.
*/
#ifndef KESPRIT_MORVIST_ARC_CONFIG_H
#define KESPRIT_MORVIST_ARC_CONFIG_H

#include <cstdint>

#include "kesprit/morvist/tablerestore/mvu_services.h"

#define ARC_CONFIG_LINE 688     /* a configuration line, key or value buffer */
#define ARC_CONFIG_LINE_MAX 686 /* longest line read */
#define ARC_SERVER_CONFIG_PATH_MAX 128
#define ARC_DEFAULT_INSTDIR "/usr/vizururi"

/* One engine-wide block; text fields are zero-terminated within their width. */
typedef struct arc_config {
    char work_dir[256];          /* the engine's working directory */
    char storage_dir[256];       /* MV_STORAGE */
    char session_name[256];
    char find_file[384];         /* MV_FIND_FILE */
    int32_t slot_check;          /* MV_SLOTCHECK */
    int32_t pagesize_kb;         /* the current page size / 1024 */
    int32_t chunk_lrus;          /* MV_CHUNK_LRUS, 3 to 300 */
    int32_t block_size;          /* the archive reader's block size in bytes */
    char device[256];            /* the archive reader's device in use */
    char tapedev[256];           /* TAPEDEV */
    int32_t tapeblk;             /* TAPEBLK in bytes */
    char ltapedev[256];          /* LTAPEDEV */
    int32_t ltapeblk;            /* LTAPEBLK in bytes */
    char spare1[256];
    char restore_filter[256];    /* RESTORE_FILTER */
    char pipe_name[256];         /* the archive pipe; kept when the block is reset */
    uint32_t pipe_flags;         /* the archive reader's pipe parameter word */
    int32_t emr;                 /* MV_EMR */
    int32_t ol_version;          /* MV_OL_VERSION: 5, 7 or 9 */
    int32_t servernum;           /* SERVERNUM */
    int32_t dd_skip;             /* MV_DD_SKIP */
    int32_t dd_count;            /* MV_DD_COUNT */
    char dd_filename[256];       /* MV_DD_FILENAME */
    int32_t list_count;          /* entries of the list below */
    char **dbspace_list;         /* MV_DBSPACES, ended by a null entry */
    int32_t *actionid_list;      /* MV_ACTIONID, ended by 0 */
    mvu_datetime_t *point_in_time; /* MV_TIME */
    char qvbar[256];             /* backup catalogue path: MV_BARCAT (or MV_QVBAR), else qvbar.SERVERNUM */
    int32_t xfer_size;           /* transfer size in bytes */
    char bsalib_path[256];       /* BAR_BSALIB_PATH */
    int32_t timeout;             /* MV_TIMEOUT, seconds */
    char command_file[512];      /* MV_SCHEMA or MV_COMMAND_FILE */
    char restore_point_dir[256]; /* RESTORE_POINT_DIR, '\\' and SERVERNUM */
} arc_config_t;

extern arc_config_t arc_config;
/* The current page size in bytes: 4,096 at start, set per chunk or storage
** space while pages are handled. */
extern int32_t arc_page_size;
/* MV_EMR_CHUNK: entry n is -1 for a chunk chosen for restore, -2 otherwise. */
extern int32_t *arc_emr_chunks;
extern int32_t arc_emr_chunk_count;

/* The product banner line and the engine version. */
extern const char arc_product_banner[];
#define ARC_ENGINE_VERSION "8.0"

/* The engine defaults of a fresh block (pipe name kept). */
void arc_config_defaults(void);

/* Path of the server configuration file, computed once; null when it would
** not fit in 128 characters. */
const char *arc_server_config_path(void);
/* Forgets the cached path (the environment changed). */
void arc_server_config_path_reset(void);
/* Value of the first valid line with key, in a new 688-byte buffer (free()),
** or null. */
char *arc_server_config_lookup(const char *key);
/* 0 with the value copied into out (outsz bytes); -1 when the key is absent
** or the value does not fit. */
int arc_server_config_string(const char *key, char *out, uint32_t outsz);
/* 0 with the value read as a number (0x hexadecimal, leading 0 octal);
** -1 when the key is absent. */
int arc_server_config_number(const char *key, int32_t *out);
/* Splits a configuration line into key and value (688 bytes each); 0 for a
** valid line, else -1. */
int arc_config_parse_line(const char *line, char *key, char *value);
/* Replaces a leading "$DIZUROZAVOR" of text (256 bytes) by its value; 0, or
** -1 when it cannot be expanded or would not fit. */
int arc_expand_instdir(char *text);
/* For a device path (256 bytes): 0 not a directory (or missing), 1 a
** directory (ends in a separator on return), -1 too long. */
int arc_device_path_check(char *path);
/* Reads the server keys into the block; 0, or -1 at the first invalid value
** (SERVERNUM must be a plain decimal number). */
int arc_read_server_config(void);
/* The text of the last value arc_read_server_config refused, "" when none. */
const char *arc_server_config_problem(void);
/* Resets the block and reads both configuration files; 0 or -1. */
int arc_read_engine_config(const char *path);

void arc_print_config(int argc, char **argv);
/* The banner: where bit 1 to standard output, bit 2 to the message log. */
void arc_print_banner(const char *program, int where);

void arc_config_action_ids(const char *text);
void arc_config_dbspaces(const char *text);
void arc_config_print_lists(void);
void arc_config_release_lists(void);
void arc_config_time(const char *text);
void arc_config_pagesize(void);
const char *arc_config_command_file(void);
bool arc_console_echo_on(void);
bool arc_console_is_stderr(void);

/* The classic option scanner: option letters with ':' after those taking an
** argument; "--" ends the options; '?' for a bad letter. */
extern int arc_optind;
extern int arc_opterr;
extern int arc_optopt;
extern char *arc_optarg;
int arc_getopt(int argc, char *const argv[], const char *options);

/* The "Arguments [%s]" line of the start-up (and the run name). */
void arc_print_arguments(int argc, char **argv);

#endif
