/*
** The security toolkit's interface (product/lib/zur8ssl_64.so, loaded by the
** SSL layer as "zur8ssl_64.dll"): an environment holding the key store and
** the I/O callbacks, secure sockets opened in it, attributes set by number,
** and a text for every code. The toolkit never touches a socket itself:
** every byte goes through the caller's callbacks. This header is shared by
** the toolkit and its callers; the numbers here are the toolkit's contract.
*/
#ifndef PLATFORM_ZUR8SSL_ZUR_API_H
#define PLATFORM_ZUR8SSL_ZUR_API_H

#include <cstdint>

/* An environment or a secure socket; 0 is no handle. */
typedef void *zur_handle;

/* The version attribute reports this text. */
#define ZUR_VERSION_TEXT "7.0.4.30"

/* ---- attribute numbers ---- */
/* Secure socket: the caller's user data (exactly 8 bytes), handed back to
** the callbacks as a pointer to the toolkit's copy. */
#define ZUR_SOC_USER_DATA 200
/* Environment: key store path; stash file path (its first line is the key's
** pass phrase). */
#define ZUR_ENV_KEYSTORE 201
#define ZUR_ENV_STASH 204
/* Environment, read only: the version text (not terminated; with its
** length). */
#define ZUR_ENV_VERSION 220
/* Secure socket: the host the client means to reach, a name or a numeric
** address; the server's certificate must name it. */
#define ZUR_SOC_PEER_HOST 250
/* Secure socket: the descriptor the callbacks receive. */
#define ZUR_SOC_DESCRIPTOR 300
/* Secure socket, read only: decrypted bytes held for the next read. */
#define ZUR_SOC_HELD_BYTES 310
/* Secure socket: the side, ZUR_ROLE_CLIENT or ZUR_ROLE_SERVER. */
#define ZUR_SOC_ROLE 402
#define ZUR_ROLE_CLIENT 507
#define ZUR_ROLE_SERVER 508
/* Environment: the I/O callback record. */
#define ZUR_ENV_IO_CALLBACK 800

/* The environment's enumerated settings and the one value each accepts
** (the toolkit has one way of working: TLS 1.2 or 1.3, peer verification
** of the server by the client, no session reuse): 471=1, 404=513, 436=1,
** 437=1, 438=1, 416=547, 420=573, 421=575, 401=505, 410=534. */

/* ---- the I/O callback record ---- */
/* Receive or send up to len bytes on fd; user points at the 8 bytes of
** ZUR_SOC_USER_DATA. Result: the count moved (0 from a receive: the peer
** closed), or -1. A -1 with errno 35 or 11 says "would block": the toolkit
** reports ZUR_E_WOULD_BLOCK and the same call may be made again later;
** any other -1 is a failed socket (ZUR_E_IO). A send may move fewer bytes
** than asked; the toolkit sends the rest later. */
typedef int (*zur_io_fn)(int fd, void *buf, int len, char *user);
typedef int (*zur_aux_fn)(int a, int b, void *p);
typedef struct zur_io_callbacks {
    zur_io_fn read;
    zur_io_fn write;
    void *unused2;
    zur_aux_fn nop;
    void *unused4;
    void *unused5;
} zur_io_callbacks;

/* ---- codes (0 is success) ---- */
#define ZUR_OK 0
#define ZUR_E_NOMEM 1          /* no memory */
#define ZUR_E_HANDLE 2         /* not a handle of the right kind */
#define ZUR_E_ATTRIBUTE 3      /* attribute number not supported here */
#define ZUR_E_VALUE 4          /* attribute value not supported */
#define ZUR_E_STATE 5          /* not in this state (set after init, read before ...) */
#define ZUR_E_KEYSTORE_OPEN 6  /* key store missing or unreadable */
#define ZUR_E_KEYSTORE_FORMAT 7 /* key store damaged or of unexpected content */
#define ZUR_E_STASH 8          /* stash file unreadable */
#define ZUR_E_KEY_PASSWORD 9   /* private key cannot be decrypted */
#define ZUR_E_NO_KEY 10        /* a server side without a key and certificate */
#define ZUR_E_UNTRUSTED 11     /* peer certificate not signed by a trusted issuer */
#define ZUR_E_EXPIRED 12       /* peer certificate expired or not yet valid */
#define ZUR_E_NAME 13          /* peer certificate does not name the host */
#define ZUR_E_BAD_CERT 14      /* peer certificate refused for another reason */
#define ZUR_E_PEER_REFUSED 15  /* the peer refused the handshake (an alert) */
#define ZUR_E_HANDSHAKE 16     /* handshake failed */
#define ZUR_E_CLOSED 17        /* the peer closed the connection during the handshake */
#define ZUR_E_IO 18            /* a callback failed */
#define ZUR_E_WOULD_BLOCK 19   /* a callback would block: call again */
#define ZUR_E_PROTOCOL 20      /* the peer broke the protocol */
#define ZUR_E_NOT_FOUND 21     /* no such certificate */
#define ZUR_E_ARGUMENT 22      /* null or out-of-range argument */

extern "C" {
/* Opens an environment into *env; ZUR_OK or a code. */
int zur_environment_open(zur_handle *env);
/* Reads the key store (and stash) and makes the environment ready for
** secure sockets; further settings are refused afterwards. */
int zur_environment_init(zur_handle env);
/* Closes the environment and clears *env. Secure sockets still open keep
** what they need. */
int zur_environment_close(zur_handle *env);
/* Opens a secure socket of an initialised environment into *soc. */
int zur_secure_soc_open(zur_handle env, zur_handle *soc);
/* Runs the handshake through the callbacks; ZUR_OK once it is done. A
** ZUR_E_WOULD_BLOCK may be followed by another call. */
int zur_secure_soc_init(zur_handle soc);
/* Closes the secure socket (sending the closing alert when it can without
** blocking) and clears *soc. */
int zur_secure_soc_close(zur_handle *soc);
/* Reads at most len bytes; ZUR_OK with *count (0: the peer closed). */
int zur_secure_soc_read(zur_handle soc, char *buf, int len, int *count);
/* Writes len bytes; ZUR_OK with *count == len. After ZUR_E_WOULD_BLOCK the
** same data must be written again. */
int zur_secure_soc_write(zur_handle soc, char *buf, int len, int *count);
int zur_attribute_set_enum(zur_handle h, int attr, int value);
int zur_attribute_get_enum(zur_handle h, int attr, int *value);
int zur_attribute_set_numeric_value(zur_handle h, int attr, int value);
int zur_attribute_get_numeric_value(zur_handle h, int attr, int *value);
int zur_attribute_set_buffer(zur_handle h, int attr, const char *buf, int len);
/* *buf points into the toolkit (valid while the handle is open). */
int zur_attribute_get_buffer(zur_handle h, int attr, const char **buf, int *len);
int zur_attribute_set_callback(zur_handle h, int attr, void *callbacks);
/* The certificate of this side whose subject common name is label (an
** opaque pointer valid while the environment is open). */
int zur_get_cert_by_label(zur_handle env, const char *label, void **cert);
/* A text for the code, or null for a code the toolkit does not know. */
const char *zur_strerror(int code);
}

#endif
