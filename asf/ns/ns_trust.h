/*
** Trusted hosts, the .netrc file and the buffered line reader of the
** connection configuration's text files.
**
** A server side that accepts a user without a password asks trust_check_user
** whether the remote host may log that user on: the local host itself, or a
** host the system's hosts.equiv file lists. The .netrc reader finds the login
** and password kept for a machine. Both, and the reader of an sqlhosts text
** file, read through one LineReader: a 4096-byte buffer over a descriptor in
** which the byte 255 marks the end of the data.
*/
#ifndef ASF_NS_NS_TRUST_H
#define ASF_NS_NS_TRUST_H

#include <cstdint>

#include "asf/ns/ns_sqlhosts.h"

/* Results of the user check. */
#define TRUST_ERR_BAD_PASSWORD (-951)
#define TRUST_ERR_NO_HOST (-954)
#define TRUST_ERR_NOT_TRUSTED (-956)

#define LR_BUFFER_SIZE 4096
/* The byte that ends the data (also what an empty buffer is filled with). */
#define LR_END 255

/* Widths, terminator not counted. */
#define TRUST_HOST_MAX 256       /* a host field, and this machine's name */
#define TRUST_USER_MAX 32        /* a user field of hosts.equiv */
#define TRUST_LINE_MAX 260       /* a hosts.equiv line */
#define NETRC_TOKEN_MAX 512      /* a .netrc token; the user and password buffers hold one more byte */
#define SQLHOSTS_LINE_MAX 1024   /* an sqlhosts file line */

struct LineReader {
    uint8_t *buffer;
    int32_t size;      /* LR_BUFFER_SIZE */
    int32_t position;  /* next byte; -1 fresh or rewound */
    int32_t last;      /* the character read last; LR_END once the data ended */
    int32_t heap;      /* the heap selector given at the open */
    int32_t fd;
};

extern "C" {

/* ---- the reader ---- */

/* Opens path for mode "r" (read only), "w" (write, created or truncated) or
** "a" (append, created when missing). The descriptor, or -1 for another
** mode or when the open fails (errno set). */
int32_t asf_bfile_open_fd(const char *path, const char *mode);
/* A new reader over path: buffer of 4096 bytes, position -1, last
** character 0. Null when memory or the open fails. */
LineReader *asf_bfile_open(const char *path, const char *mode, int32_t heap);
/* The reader's file operations: close (0 or -1); back to the start (0 or
** -1); read size * count bytes (the bytes read, 0 at the end, -1 on error
** or when the product does not fit 32 bits). */
int32_t asf_fd_close(int32_t fd);
int32_t asf_fd_rewind(int32_t fd);
int32_t asf_fd_read(int32_t fd, void *buffer, uint32_t size, uint32_t count);
/* Sets every byte of the buffer to 255 and the position to 0, then reads up
** to 4096 bytes. 0, or -1 when nothing could be read (end of the data). */
int32_t lr_fill(LineReader *reader);
/* The next character (0 to 254), or -1 at the end of the data. */
int32_t lr_read_char(LineReader *reader);
/* The next line without its line feed: leading white space (blank lines
** too) skipped, at most max characters and a NUL stored (buffer holds
** max + 1). The line's whole length (also what was not stored; the rest of
** the line is consumed), or -1 at the end of the data. */
int32_t lr_read_line(LineReader *reader, char *buffer, int32_t max);
/* The next white-space separated token, at most size - 1 characters and a
** NUL stored. Its whole length, or -1 at the end of the data (or size
** below 1). */
int32_t lr_read_token(LineReader *reader, char *buffer, int32_t size);
/* Starts the reader again at the beginning of its file: asf_fd_rewind's
** result. */
int32_t lr_rewind(LineReader *reader);
/* Closes the file and frees buffer and record (null allowed: -1). The
** close's result. */
int32_t lr_close(LineReader *reader);

/* ---- sqlhosts text file ---- */

/* The next entry of an sqlhosts text file: 0 with entry filled (nettype
** split), -1 at the end of the file or for a null argument. Comment lines
** and lines that are not an entry (fewer than four fields, a field or the
** options over their width) are skipped. */
int32_t sqlhosts_read_file(LineReader *reader, SqlhostsEntry *entry);

/* ---- trust ---- */

/* May user log on from host? password null: no password given. security:
** the accepting entry's security flags (EntryOptions.security). Sets *uid
** (1 unless a logon succeeded), *second to 1 and message (may be null) to
** the empty text. 0 allowed; -954 no host name; -951 the logon with a
** password failed; -956 not trusted. */
int32_t trust_check_user(const char *user, const char *password, const char *host,
                         uint32_t security, uint16_t *uid, int32_t *second, char *message);
/* The logon of user with password (no domain): 0 with *uid the user's;
** -951 when it fails with a password, -1 without one (*uid 1). */
int32_t trust_logon(const char *user, const char *password, const char *host, uint32_t security,
                    uint16_t *uid, int32_t *second, char *message);
/* 1 when the system's hosts.equiv trusts user from host, else 0. Read only
** when uid is non-zero and bit 0 of security is set. */
int32_t trust_hosts_equiv(const char *user, uint16_t uid, char *message, const char *host,
                          uint32_t security);
/* The hosts.equiv file at path: 1 trusted, 0 not (also when it cannot be
** opened). */
int32_t trust_equiv_file(const char *path, const char *user, const char *host);
/* The login and password of machine host from ".netrc" in the current
** directory; user and password each hold NETRC_TOKEN_MAX + 1 bytes and
** start empty. 0 when the machine was found, -1 otherwise. Once the file
** was read, an empty user becomes default_user (cut to NETRC_TOKEN_MAX);
** when it cannot be opened both stay empty. */
int32_t trust_netrc_file(const char *host, const char *default_user, char *user, char *password);
/* The .netrc data of reader for host, as trust_netrc_file; user and
** password are filled only where empty. 0, or -1 when no machine entry
** names host. */
int32_t netrc_parse(LineReader *reader, const char *host, char *user, char *password);
}

#endif
