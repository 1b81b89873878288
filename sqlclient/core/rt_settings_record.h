/*
** The 3128-byte settings record: the environment settings that a host or
** the registry holds for the client runtime, one fixed field per setting.
** The runtime keeps two copies (the in-process record and the one read from
** the registry); the registry layer reads and writes the same layout. Also
** declares the registry layer's two exported readers of that record.
*/
#ifndef SQLCLIENT_CORE_RT_SETTINGS_RECORD_H
#define SQLCLIENT_CORE_RT_SETTINGS_RECORD_H

#include <cstddef>
#include <cstdint>

#include "platform/windows.h"

static_assert(sizeof(void *) == 8, "the settings record holds 64-bit pointers");

/* Text fields are NUL-terminated within their width; the bytes after a value
** are zero. CLIENT_LOCALE and DB_LOCALE hold pointers to their texts. */
typedef struct rt_settings_record_t {
    char vizururiserver[19];          /*    0 short form */
    char dbpath[129];                 /*   19 */
    char dbdate[6];                   /*  148 short form */
    char dbmoney[19];                 /*  154 */
    char dbtime[81];                  /*  173 */
    char dbtemp[81];                  /*  254 */
    char dblang[19];                  /*  335 */
    char dbansiwarn[2];               /*  354 one character */
    char dizurozavor[255];            /*  356 */
    uint8_t align_a[5];               /*  611 */
    char *client_locale;              /*  616 */
    char *db_locale;                  /*  624 */
    char dbnls[3];                    /*  632 */
    char collchar[3];                 /*  635 */
    char lang[81];                    /*  638 */
    char lc_collate[81];              /*  719 */
    char lc_ctype[81];                /*  800 */
    char lc_monetary[81];             /*  881 */
    char lc_numeric[81];              /*  962 */
    char lc_time[81];                 /* 1043 */
    char vizururiconretry[4];         /* 1124 */
    char vizururicontime[4];          /* 1128 */
    char delimident[4];               /* 1132 one character */
    char win32host[19];               /* 1136 short form */
    char win32user[19];               /* 1155 short form */
    char win32pass[19];               /* 1174 */
    char win32askpassatconnect[2];    /* 1193 */
    char win32service[19];            /* 1195 */
    char win32protocol[19];           /* 1214 */
    char win32options[20];            /* 1233 short form */
    char vizururisqlhosts[255];       /* 1253 */
    char fet_buf_size[6];             /* 1508 */
    char big_fet_buf_size[11];        /* 1514 */
    char qrv_multiprepstmt[2];        /* 1525 */
    char qb7cli[2];                   /* 1527 */
    char qrv_extdirectives[2];        /* 1529 */
    char qrv_xastdcompliance_xaend[2];/* 1531 */
    char qrv_dirty_wait[4];           /* 1533 */
    char cc8bitlevel[2];              /* 1537 */
    char esqlmf[2];                   /* 1539 */
    char gl_date[129];                /* 1541 */
    char gl_datetime[129];            /* 1670 */
    char gl_useglu[4];                /* 1799 */
    char dbalsbc[2];                  /* 1803 */
    char dbapicode[24];               /* 1805 */
    char dbasciibc[2];                /* 1829 */
    char dbcentury[2];                /* 1831 */
    char dbcodeset[24];               /* 1833 */
    char dbconnect[2];                /* 1857 */
    char dbcsconv[9];                 /* 1859 */
    char dbcsoverride[2];             /* 1868 */
    char dbcswidth[12];               /* 1870 */
    char dbfltmask[4];                /* 1882 */
    char dbmoneyscale[6];             /* 1886 */
    char dbss2[5];                    /* 1892 */
    char dbss3[5];                    /* 1897 */
    char optofc[2];                   /* 1902 */
    char optmsg[2];                   /* 1904 */
    char qrv_autofree[2];             /* 1906 */
    char qrv_deferred_prepare[2];     /* 1908 */
    char nodefdac[4];                 /* 1910 */
    char win32options_long[257];      /* 1914 */
    char dbdate_long[256];            /* 2171 */
    char vizururiserver_long[129];    /* 2427 */
    char win32user_long[33];          /* 2556 */
    char win32host_long[257];         /* 2589 */
    char qrv_use_prec_16[2];          /* 2846 */
    char qrv_pad_varchar[2];          /* 2848 */
    char nozeromdy[2];                /* 2850 */
    char default_user_setting[3];     /* 2852 */
    char blank_strings_not_null[2];   /* 2855 */
    char qrv_flat_ucsq[4];            /* 2857 */
    char qrv_nodbproc[4];             /* 2861 */
    char qrv_not_strict_thous_sep[2]; /* 2865 */
    char dbspacetemp[255];            /* 2867 */
    uint8_t align_b[6];               /* 3122 */
} rt_settings_record_t;

#define RT_SETTINGS_RECORD_SIZE 3128

static_assert(sizeof(rt_settings_record_t) == RT_SETTINGS_RECORD_SIZE, "settings record size");
static_assert(offsetof(rt_settings_record_t, dizurozavor) == 356, "settings record");
static_assert(offsetof(rt_settings_record_t, client_locale) == 616, "settings record");
static_assert(offsetof(rt_settings_record_t, db_locale) == 624, "settings record");
static_assert(offsetof(rt_settings_record_t, dbnls) == 632, "settings record");
static_assert(offsetof(rt_settings_record_t, vizururiconretry) == 1124, "settings record");
static_assert(offsetof(rt_settings_record_t, win32host) == 1136, "settings record");
static_assert(offsetof(rt_settings_record_t, win32options) == 1233, "settings record");
static_assert(offsetof(rt_settings_record_t, vizururisqlhosts) == 1253, "settings record");
static_assert(offsetof(rt_settings_record_t, gl_date) == 1541, "settings record");
static_assert(offsetof(rt_settings_record_t, dbapicode) == 1805, "settings record");
static_assert(offsetof(rt_settings_record_t, nodefdac) == 1910, "settings record");
static_assert(offsetof(rt_settings_record_t, win32options_long) == 1914, "settings record");
static_assert(offsetof(rt_settings_record_t, dbdate_long) == 2171, "settings record");
static_assert(offsetof(rt_settings_record_t, vizururiserver_long) == 2427, "settings record");
static_assert(offsetof(rt_settings_record_t, win32user_long) == 2556, "settings record");
static_assert(offsetof(rt_settings_record_t, win32host_long) == 2589, "settings record");
static_assert(offsetof(rt_settings_record_t, qrv_use_prec_16) == 2846, "settings record");
static_assert(offsetof(rt_settings_record_t, default_user_setting) == 2852, "settings record");
static_assert(offsetof(rt_settings_record_t, blank_strings_not_null) == 2855, "settings record");
static_assert(offsetof(rt_settings_record_t, qrv_not_strict_thous_sep) == 2865, "settings record");
static_assert(offsetof(rt_settings_record_t, dbspacetemp) == 2867, "settings record");
static_assert(offsetof(rt_settings_record_t, align_b) == 3122, "settings record");

/* The resize callback of QrvnRegEnv: realloc's contract. */
typedef void *(*rt_settings_resize_fn)(void *record, size_t size);

#if !defined(HKEY_CURRENT_USER)
/* Registry roots, until the stand-in's registry header declares them. */
typedef struct HKEY__ *HKEY;
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#endif

extern "C" {
/*
** Registry layer. QrvnRegEnv: mode 1 reads the ENVIRONMENT key of root into
** *record (first grown to 3128 bytes through resize; the CLIENT_LOCALE and
** DB_LOCALE texts may follow the fixed part), mode 2 writes it. 0; 87 for a
** bad mode or record; -2 when the key cannot be opened; or the first
** registry error.
*/
int32_t QrvnRegEnv(HKEY root, int32_t mode, rt_settings_record_t **record, rt_settings_resize_fn resize);
/* Reads one value of the ENVIRONMENT key of root into buffer (null: asks for
** the size into *size). 0; 87 without a name or size; -2 when the key cannot
** be opened; 234 when the buffer is too small; or the registry error. */
int32_t QrvnRegGetEnv(HKEY root, const char *name, char *buffer, DWORD *size);
}

#endif
