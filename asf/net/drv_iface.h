/*
** The network driver interface: the protocol table that maps the protocol
** name ending an address text (host|service|protocol) to a driver, the
** records the transport layer hands to a driver (transport parameters, peer
** address, inquiry), the four operation vectors, the support routines the
** drivers call back, and the socket driver's own entry points.
**
** Every operation returns 0 or -1 unless its contract says otherwise; a
** failure is described in the caller's AsfStatus (asfcode, oserr, errstr,
** file and line through asf_set_error).
*/
#ifndef ASF_NET_DRV_IFACE_H
#define ASF_NET_DRV_IFACE_H

#include <cstddef>
#include <cstdint>

#include "asf/al/asfapi.h"
#include "asf/net/drv_conn.h"

/* ---- codes the drivers record ---- */
#define DRV_E_CONNECT (-908)    /* peer not reachable */
#define DRV_E_HOST (-930)       /* host name cannot be resolved */
#define DRV_E_SERVICE (-931)    /* service name cannot be resolved */
#define DRV_E_BIND_OPS (-25503) /* no operation vector for the protocol id */
#define DRV_E_NOROW (-25507)    /* no protocol row for the address or request */
#define DRV_E_NOPROTO (-25563)  /* no protocol requested / hand-over data unusable */
#define DRV_E_BIND (-25572)     /* bind of a listening endpoint failed */
#define DRV_E_ACCEPT (-25573)   /* accept failed */
#define DRV_E_SOCKET (-25574)   /* endpoint cannot be created */
#define DRV_E_NOURGENT (-25579) /* no urgent buffer to take */
#define DRV_E_OS (-25580)       /* operating-system error on the connection */
#define DRV_E_CLOSED (-25582)   /* peer closed the connection */
#define DRV_E_PIPEWRITE (-25586)
#define DRV_E_PIPEREAD (-25587) /* also: a read that would block without a time-out */
#define DRV_E_ADDRESS (-25591)  /* malformed address text */
#define DRV_E_SSL_TOOLKIT (-28014) /* toolkit missing an entry point, failed to load, or a call failed */
#define DRV_E_SSL_CONFIG (-28015)  /* conssl.cfg could not be read */
#define DRV_E_SSL_VERSION (-28016) /* toolkit not found, or older than 7.0.4.27 */

/* Protocol ids. */
#define DRV_PROTO_TCP 1
#define DRV_PROTO_PIPE 9
#define DRV_PROTO_NPIPE 16
#define DRV_PROTO_SSL 19

/* Slot flags of the four driver buffers in the association's I/O slots. */
#define DRV_SLOT_SEND 9
#define DRV_SLOT_RECV 10
#define DRV_SLOT_OOB_RECV 6
#define DRV_SLOT_OOB_SEND 5

/* The default send and receive buffer size, and the largest one a
** hand-over may carry. */
#define DRV_BUFSIZE_DEFAULT 4096
#define DRV_BUFSIZE_MAX 32768

/* ---- records passed to the drivers ---- */

/* An address record: kind 1 is an address text to resolve. */
typedef struct DrvAddress {
    int32_t kind;
    char *program; /* program path (local pipe) */
    char *text;    /* host|service|protocol */
} DrvAddress;

/* Transport parameters of one connect or listen, filled from the chosen
** server entry. */
struct DrvParams {
    int32_t login_kind;
    char *user;
    char *password;
    char *computer; /* the client's computer name; none for a listen */
    DrvAddress address;
    char *server;
    ServerEntry *entry;
    EntryOptions *options; /* may be null: defaults for every option */
};

/* Peer address record of an accept: {kind, text} and the address area it
** describes. Kind 8: a text built from a name; kind 2: a numeric text. */
#define DRV_PEER_TEXT_MAX 400
struct DrvPeerAddress {
    int32_t kind;
    char *text; /* DRV_PEER_TEXT_MAX bytes, owned by the record */
    DrvAddrArea *area;
};

/* Query: the code, and an answer of two descriptors (read, write). */
struct DrvInquiry {
    int32_t code;
    int32_t *answer;
};

/* One row of the protocol table; the table ends with a row whose name is
** null. */
typedef struct DrvAddressClass {
    int32_t cls;
    const char *name;
} DrvAddressClass;

typedef struct ProtocolRow {
    const char *name;
    int32_t protocol_id;
    const DrvAddressClass *address_class;
    const char *driver_name;
    int32_t (*init)(AsfStatus *st, AsfInitParams *init, int32_t protocol_id,
                    const char *protocol_name);
    int32_t (*term)(AsfStatus *st, void *arg);
    int32_t (*connect)(DriverConn *dc, DrvParams *params, AsfStatus *st);
    int32_t (*listen)(DriverConn *dc, DrvParams *params, int32_t mode, AsfStatus *st);
    int32_t (*import_conn)(DriverConn *dc, asf_pool *pool, AsfStatus *st);
    int32_t (*resolve)(const char *text, DrvAddrArea *out, AsfStatus *st, DriverConn *dc,
                       int32_t retry);
    int32_t (*address_text)(DrvAddrArea *addr, DrvPeerAddress **peer, DriverConn *dc,
                            AsfStatus *st);
} ProtocolRow;

/* The protocol table (rows "ipcpip", "ipcnmp", "soctcp", "socssl", end). */
const ProtocolRow *drv_protocol_table(void);
/* Rows before the end row. */
int32_t drv_protocol_count(void);

/* The four operation vectors. */
extern const DriverOps drv_socket_ops;
extern const DriverOps drv_ssl_ops;
extern const DriverOps drv_pipe_ops;
extern const DriverOps drv_npipe_ops;

/* ---- driver support (source file "driver") ---- */

/* Copies the vector for dc->protocol_id (1 sockets, 9 local pipe, 16 named
** pipe, 19 SSL sockets) into dc->ops; -1 for any other id, dc unchanged. */
int32_t drv_set_ops(DriverConn *dc);
/* Allocates the four buffers of dc (send and receive of dc->bufsize bytes
** with the association's header room, the urgent receive byte inside the
** association, a separate urgent send byte) and parks them in a's slots 9,
** 10, 6 and 5. 0, or -406 with errno (nothing kept) when memory or a slot
** is not to be had. */
int32_t drv_alloc_buffers(DriverConn *dc, asf_assoc *a, AsfStatus *st);
/* Takes the four buffers out of a's slots and frees them, then frees the
** driver's private record (dc->priv null afterwards); 0. */
int32_t drv_free_buffers(DriverConn *dc, asf_assoc *a, AsfStatus *st);
/* select on fd for the mode's sets (1 read; 2 write; 3 read, write and
** exceptions; 4 read and exceptions; 5 write and exceptions) for seconds
** (> 0) or milliseconds; the select result. An interrupted wait is resumed
** for the time left; errno is cleared before each select. */
int32_t drv_wait(int32_t fd, int32_t seconds, int32_t millis, int32_t mode);
/* Non-blocking mode on or off, driver flag 0x80 set or cleared (dc may be
** null); 0, or -25580 with errno. */
int32_t drv_set_nonblocking(DriverConn *dc, int32_t fd, AsfStatus *st);
int32_t drv_set_blocking(DriverConn *dc, int32_t fd, AsfStatus *st);
/* 0: nothing to set up. */
int32_t drv_global_init(int32_t flags);
/* Records -25592 (operation not supported) with the driver name in errstr
** and the given source file and line; returns -1. */
int32_t drv_not_supported(AsfStatus *st, const char *what, const char *file, int32_t line);

/* 1 when the initialise request asks for every protocol (one choice with
** an empty name), else 0. */
int32_t drv_init_is_all(const AsfInitParams *init);

/* 1 when every character is a decimal digit (also for ""), else 0. */
int32_t asf_all_digits(const char *text);

/* ---- socket driver ---- */

/* The socket address form inside a DrvAddrArea. */
typedef struct SockAddrForm {
    uint8_t addr[16]; /* network order; IPv4 in the first 4 bytes */
    uint32_t port;    /* 16-bit port, network order, in the low half */
    uint16_t family;  /* 2 or 23 */
    uint32_t scope_id;
} SockAddrForm;

static_assert(sizeof(SockAddrForm) <= sizeof(DrvAddrArea), "socket form fits an address area");

/* The socket driver's private record; also the 32-byte handle block of a
** hand-over (the secure-socket pointer means nothing to another process). */
typedef struct SockPriv {
    int32_t fd;
    uint8_t zero[16];
    uint32_t option_bits; /* listeners: bits applied to accepted sockets */
    void *secure;         /* "socssl": the SSL layer's secure socket */
} SockPriv;

static_assert(sizeof(SockPriv) == 32 && offsetof(SockPriv, option_bits) == 20 &&
                  offsetof(SockPriv, secure) == 24,
              "handle block layout");

/* The longest address text sock_resolve accepts. */
#define SOCK_ADDRESS_MAX 399

int32_t sock_init(AsfStatus *st, AsfInitParams *init, int32_t protocol_id,
                  const char *protocol_name);
int32_t sock_term(AsfStatus *st, void *arg);
int32_t sock_connect(DriverConn *dc, DrvParams *params, AsfStatus *st);
int32_t sock_listen(DriverConn *dc, DrvParams *params, int32_t mode, AsfStatus *st);
int32_t sock_accept(DriverConn *dc, asf_assoc *newassoc, DrvPeerAddress **peer, AsfStatus *st);
int32_t sock_write(DriverConn *dc, rscbufctl *buf, AsfStatus *st);
int32_t sock_read(DriverConn *dc, rscbufctl **buf, AsfStatus *st);
int32_t sock_write_urgent(DriverConn *dc, rscbufctl *buf, AsfStatus *st);
int32_t sock_take_urgent(DriverConn *dc, rscbufctl **buf, AsfStatus *st);
int32_t sock_close(DriverConn *dc, int32_t code, AsfStatus *st);
int32_t sock_export(DriverConn *dc, asf_pool *pool, AsfStatus *st);
int32_t sock_import(DriverConn *dc, asf_pool *pool, AsfStatus *st);
int32_t sock_query(DriverConn *dc, DrvInquiry *inq, AsfStatus *st);
/* The local port (host order) dc's socket is bound to: the one the system
** picked when a listen asked for port 0. -1 when dc holds no socket or the
** system does not tell. */
int32_t sock_bound_port(DriverConn *dc);
int32_t sock_release(DriverConn *dc, int32_t code, AsfStatus *st);
int32_t sock_nop(void);
/* Address text host|service|protocol to the socket form; retry 1 looks a
** host name up for IPv4. -25591 (no text, fewer than two '|', longer than
** SOCK_ADDRESS_MAX), -931 (service, named in errstr), -930 (host). */
int32_t sock_resolve(const char *text, DrvAddrArea *out, AsfStatus *st, DriverConn *dc,
                     int32_t retry);
/* The peer address record "host|port|protocol" of an address. */
int32_t sock_address_text(DrvAddrArea *addr, DrvPeerAddress **peer, DriverConn *dc, AsfStatus *st);
int32_t sock_addr_to_sockaddr(DrvAddrArea *addr, void *endpoint);
int32_t sock_addr_from_sockaddr(const void *endpoint, DrvAddrArea *addr, int32_t family);
int32_t sock_set_options(DriverConn *dc, int32_t fd, uint32_t bits);
int32_t sock_interrupt_setup(asf_assoc *a, DriverConn *dc);
/* The urgent-data handler (signal 16). */
void sock_interrupt(int sig);

/* 0 a name, 1 an IPv4 literal, 2 an IPv6 literal (or empty). */
int32_t sock_host_kind(const char *host);
/* Option bits from an entry's link flags. */
uint32_t sock_option_bits(uint32_t link_flags);
int32_t sock_is_v4mapped(const uint8_t *addr);
int32_t sock_is_v4compat(const uint8_t *addr);
int32_t sock_os_major_version(void);
/* Address comparisons (no caller in the system). */
int32_t sock_address_display(const SockAddrForm *form, char *text);
int32_t sock_address_equal(const SockAddrForm *a, const SockAddrForm *b);
int32_t sock_address_matches(const char *host, SockAddrForm *form);
int32_t sock_address_texts_equal(const char *text1, const char *text2);
/* Frees a peer address record made by sock_address_text (null allowed). */
void drv_peer_free(DrvPeerAddress *peer);

/* ---- SSL layer (source file "ssl") ---- */

/* The key store and stash paths of conssl.cfg. */
#define SSL_VALUE_MAX 511
typedef struct SslConfig {
    char keystore[SSL_VALUE_MAX + 2];
    char stash[SSL_VALUE_MAX + 2];
} SslConfig;

/* Loads the toolkit, reads conssl.cfg and opens the toolkit's environment
** once per process; 0 when it is (already) open, else -1 with st set
** (-406, -28014, -28015, -28016) and nothing kept, so a later call tries
** again. */
int32_t ssl_init(AsfStatus *st);
/* Closes the environment and unloads the toolkit; with secure sockets still
** open that happens after the last ssl_close. 0. */
int32_t ssl_term(void);
/* The client handshake over the connected socket fd; address is the entry's
** address text, whose host part the server's certificate must name. 0, or
** -1 with st set and no secure socket kept. */
int32_t ssl_connect(SockPriv *priv, int32_t fd, const char *address, AsfStatus *st);
/* The server handshake over the accepted socket fd; as ssl_connect. */
int32_t ssl_accept(SockPriv *priv, int32_t fd, AsfStatus *st);
/* At most len bytes into buf, written with *count (0: the peer closed).
** 0, or -1 with st set: asfcode 6 and oserr 0 when the socket would block
** or a positive st->timeout (ms) ran out, -25582 or -25580 for a failed
** socket, -28014 with the toolkit's text otherwise. */
int32_t ssl_read(SockPriv *priv, uint8_t *buf, int32_t len, int32_t *count, AsfStatus *st);
/* Sends len bytes (*count = len); failures as ssl_read. After asfcode 6
** the same bytes must be written again. */
int32_t ssl_write(SockPriv *priv, const uint8_t *buf, int32_t len, int32_t *count, AsfStatus *st);
/* Decrypted bytes the secure socket holds for the next read (0 when none
** or no secure socket). */
int32_t ssl_held(SockPriv *priv);
/* Closes and frees the secure socket record, if any; 0. */
int32_t ssl_close(SockPriv *priv, int32_t fd);
/* Reads DIZUROZAVOR\etc\conssl.cfg into cfg (with its defaults); 0 or -1. */
int32_t ssl_read_config(SslConfig *cfg);
/* The toolkit library name "zur8" "ssl" middle ".dll" into out (at least 336
** bytes); 0, or -1 when it does not fit. */
int32_t ssl_dll_name(char *out, const char *middle);
/* 0 when the version text (len characters) is 7.0.4.27 or later, else -1. */
int32_t ssl_version_ok(const char *version, int32_t len);
/* The toolkit's I/O callbacks; user points at the socket private record's
** address. */
int ssl_io_read(int fd, void *buf, int len, char *user);
int ssl_io_write(int fd, void *buf, int len, char *user);
int ssl_io_nop(int a, int b, void *p);
/* How many times this process loaded the toolkit, and how many secure
** sockets are open (for tests). */
int32_t ssl_load_count(void);
int32_t ssl_socket_count(void);

#endif
