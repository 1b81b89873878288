/*
** The connect request and its reply as they travel: the records a client
** fills to introduce itself (ServiceBlock, ConnectPayload with OpenParams,
** the environment pairs, its ClientIdentity) and the records a server
** answers with (ReplyStatus, TextList), and the three ways of putting them
** on the wire: the tagged binary body, the one-line text form with its
** text-safe 'm' word, and the legacy reply record of older servers.
**
** Every function reports failures through the caller's AsfStatus. A code
** already recorded there when a function starts (the session layer's 7 or
** 128 on a rejected session) is kept; a failure that records nothing of its
** own leaves -408 ("could not be encoded or decoded") in place of a 0.
** Decoders never read outside the bytes they are given; encoders never
** write beyond the capacity they are given.
*/
#ifndef ASF_PFSLSQI_PF_REQUEST_H
#define ASF_PFSLSQI_PF_REQUEST_H

#include <cstdint>

#include "asf/al/asfapi.h"
#include "asf/ns/ns_calls.h"
#include "asf/pfslsqi/pf_connrec.h"

/* ---- codes ---- */

#define PF_E_CODEC (-408)          /* message could not be encoded or decoded */
#define PF_E_NOTKIND2 (-25569)     /* legacy reply of a payload that is not kind 2 */

/* Envelope codes and tags of the binary form. */
#define PF_ENV_REQUEST 100         /* request, or reply to a peer of version 60 or more */
#define PF_ENV_ACCEPT 110          /* reply of a named accept service */
#define PF_ENV_CSM 111             /* reply after a CSM exchange: reject flag, body */
#define PF_TAG_BODY 101            /* 'e' */
#define PF_TAG_SERVICE 108         /* 'l' */
#define PF_TAG_M 109               /* 'm' */
#define PF_TAG_END 127

/* Payload kinds. */
#define PF_PAYLOAD_OPEN 1          /* OpenParams, item 'h' */
#define PF_PAYLOAD_BYTES (-1)      /* PayloadBytes, item 'i' */
#define PF_PAYLOAD_REPLY 2         /* ReplyStatus ('f') or TextList ('g') */

/* Sub-kinds of a kind-2 record. */
#define PF_REPLY_LIST 1
#define PF_REPLY_STATUS 2

/* At most this many texts of a TextList are sent. */
#define PF_LIST_MAX 120
/* At most this many characters of a password go into the text form. */
#define PF_TEXT_PASSWORD_MAX 100
/* At most this many words are read from a text request. */
#define PF_TEXT_WORDS_MAX 50
/* The text request's option words fit this many bytes, NUL included. */
#define PF_TEXT_OPTIONS_ROOM 512

/* The service a request addresses, and who sends it. */
typedef struct ServiceBlock {
    char name[12];          /* 11 characters and NUL */
    char *client_version;
    char *service_text;     /* carried unchanged */
    char *protocol;         /* "sqli" from the SQL runtime */
    int32_t level;          /* 316 from the SQL runtime */
    int32_t word1;
    int32_t word2;
    int32_t user_kind;      /* 0: no user name or password */
    char *user;
    char *password;         /* wiped before it is freed */
    void *pointer;          /* not carried */
    char *further;          /* not carried */
    AsfFamilyArea family;   /* prefix, version word, protocol type, word 3 */
} ServiceBlock;

/* Open kinds of OpenParams. */
#define PF_OPEN_C 1
#define PF_OPEN_D 2
#define PF_OPEN_S 3
#define PF_OPEN_N 4
#define PF_OPEN_R 5
#define PF_OPEN_P 6
#define PF_OPEN_L 7
#define PF_OPEN_T 8
#define PF_OPEN_V 9
#define PF_OPEN_X 10
#define PF_OPEN_XD 11

/* Open flags the text form writes and reads. */
#define PF_OF_1 0x1u
#define PF_OF_2 0x2u
#define PF_OF_E 0x4u
#define PF_OF_GR 0x10u
#define PF_OF_N 0x40u
#define PF_OF_L 0x80u
#define PF_OF_B 0x800u
#define PF_OF_A 0x1000000u

/* What a client asks to open (payload kind 1). */
typedef struct OpenParams {
    int32_t kind;           /* PF_OPEN_* */
    uint32_t flags;         /* PF_OF_* */
    char *server;
    char *database;
    char *text3;
    char *text4;
    char *text5;
    char *text6;
} OpenParams;

/* Opaque bytes (payload kind -1). */
typedef struct PayloadBytes {
    uint8_t *data;
    int32_t length;
} PayloadBytes;

/* One entry of a ReplyStatus: bytes, not NUL-terminated on the wire. A
** decoded entry keeps a NUL after its length bytes. */
typedef struct ReplyEntry {
    int32_t id;
    int32_t length;
    uint8_t *bytes;
} ReplyEntry;

/* A server's answer (payload kind 2, sub-kind 2). */
typedef struct ReplyStatus {
    int32_t subkind;        /* PF_REPLY_STATUS */
    uint8_t raw[6];
    int32_t error;          /* becomes oserr of a rejected connect */
    int32_t second;
    int32_t third;
    int32_t count;
    ReplyEntry *entries;
} ReplyStatus;

/* A list of texts (payload kind 2, any other sub-kind). */
typedef struct TextList {
    int32_t subkind;        /* PF_REPLY_LIST when decoded */
    int32_t count;
    char **texts;           /* a text may be null */
} TextList;

/* What a request wants, or what a reply answers. */
typedef struct ConnectPayload {
    int16_t kind;           /* PF_PAYLOAD_* */
    void *record;           /* OpenParams, PayloadBytes, ReplyStatus or TextList */
} ConnectPayload;

/* The fields of an 'm' record: what the text form's words cannot carry.
** Decoded texts belong to the record (pf_m_record_free). */
typedef struct PfMRecord {
    int32_t version;        /* session protocol version */
    AsfFamilyArea family;   /* prefix, version word, protocol type, word 3 */
    int32_t level;
    int32_t word1;
    int32_t word2;
    char name[12];
    char *protocol;
    int32_t open_kind;
    uint32_t open_flags;
    char *server;
    ClientIdentity *identity; /* items 'k', 'n', 't' go to and come from here */
} PfMRecord;

/* ================= records ================= */

/* Frees the block's user name, password (its first min(length, 128) bytes
** zeroed first), protocol name, client version and service text, then the
** block. Null does nothing. */
void asf_service_free(void *ctx, ServiceBlock *service);
/* Frees a kind-1 payload: the six texts of its OpenParams, the record and
** the payload. Null does nothing. */
void asf_peer_free(void *ctx, ConnectPayload *payload);
/* Frees a kind-2 payload: a TextList's texts and array, or a ReplyStatus's
** entries, then the record and the payload. Null does nothing. */
void asf_reply_free(void *ctx, ConnectPayload *payload);
/* Frees every name and value, both arrays and the list. Null does nothing. */
void asf_env_free(void *ctx, rt_connenv_t *env);
/* Frees a payload of any kind (the two above, or kind -1's bytes). */
void asf_payload_free(void *ctx, ConnectPayload *payload);
/* Frees the texts of an 'm' record (not its identity); the record stays. */
void pf_m_record_free(PfMRecord *m);

/* ================= 64-character encoding ================= */

/* Writes the characters of count bytes (count * 4 / 3, plus one when count
** is not a multiple of 3); no terminator. */
void asf_b64_encode(const uint8_t *bytes, char *text, int32_t count);
/* Writes the bytes of count characters (count * 3 / 4). Characters outside
** the alphabet read as 0; a single character left at the end gives nothing. */
void asf_b64_decode(const char *text, uint8_t *bytes, int32_t count);
/* The characters count bytes become. */
int32_t asf_b64_length(int32_t count);

/* ================= binary form ================= */

/* Encodes (mode 1) or decodes (any other mode) a binary connect body.
** Encoding: buf->p is where the body starts, buf->size the capacity; on
** return buf->size is the body's length (p unchanged). *service must be
** given; payload, env and identity may be null or name nothing.
** Decoding: buf->p and buf->size give the bytes; on return p rests on the
** end tag and size counts the bytes from there. *version, *service,
** *payload and *env receive new records (the caller frees them, also after
** a failure); identity's texts are freed before it is filled; formats gets
** the peer's formats. -27003 without version, identity or formats. 0 or -1. */
int32_t pf_binary_request(AsfStatus *status, int32_t mode, rscbufctl *buf, int32_t *version,
                          ServiceBlock **service, ConnectPayload **payload, rt_connenv_t **env,
                          ClientIdentity *identity, PeerFormats *formats);

/* Writes a whole binary message at buf->p: the envelope code (100, 110, or
** 111 followed by the reject flag), the body and the end tag, never more
** than buf->size bytes; buf->size becomes the message's length. A body that
** leaves no room for the end tag fails. 0 or -1. */
int32_t pf_binary_message(AsfStatus *status, int32_t envelope, int32_t reject, rscbufctl *buf,
                          int32_t *version, ServiceBlock **service, ConnectPayload **payload,
                          rt_connenv_t **env, ClientIdentity *identity);

/* Decodes a connect reply as a client receives it: at least two bytes that
** read 100 or 110 are a binary reply (envelope skipped, body decoded);
** anything else is the legacy reply record for open_kind. *tag gets 100 or
** 110 (100 for a legacy record). Outputs as pf_binary_request. 0 or -1. */
int32_t pf_reply_decode(AsfStatus *status, int32_t open_kind, rscbufctl *buf, int32_t *tag,
                        int32_t *version, ServiceBlock **service, ConnectPayload **payload,
                        rt_connenv_t **env, ClientIdentity *identity, PeerFormats *formats);

/* ================= items ================= */

/* Writes (mode 1) or reads the tagged items at *pos. Encoding: *used is the
** bytes already in the buffer, capacity its size; the payload item, 'j'
** (qualifying pairs only) and 'k' 'n' 't' (with an identity) are appended.
** Decoding: *used is the bytes left; reading stops on the end tag, which
** stays counted; *payload and *env get new records; identity is required
** (-27003), its texts freed and refilled. 0 or -1; -25563 for a payload
** kind that cannot be encoded, -406 without memory. */
int32_t pfutl_binary_fields(AsfStatus *status, int32_t mode, uint8_t **pos, int32_t *used,
                            int32_t capacity, ConnectPayload **payload, rt_connenv_t **env,
                            ClientIdentity *identity);

/* Writes or reads the fields of an 'm' record (tag 109 first) at *pos,
** with the room and bounds rules of the items. Decoded texts go into m. */
int32_t pfutl_m_record(AsfStatus *status, int32_t mode, uint8_t **pos, int32_t *used,
                       int32_t capacity, PfMRecord *m);

/* The text-safe form of a binary body (*form 101) or an 'm' record (*form
** 109). Encoding writes the characters over buf (p, size = capacity; size
** becomes the character count; -406 when they do not fit). Decoding reads
** buf->size characters (up to a NUL) at buf->p, sets *form to 109, or 101
** when they held a body, and decodes the body (outputs as
** pf_binary_request) or the 'm' record into m and its items into payload,
** env and m->identity. -27003 without form or m. 0 or -1. */
int32_t pfutl_b64_request(AsfStatus *status, int32_t mode, rscbufctl *buf, int32_t *form,
                          PfMRecord *m, int32_t *version, ServiceBlock **service,
                          ConnectPayload **payload, rt_connenv_t **env, ClientIdentity *identity,
                          PeerFormats *formats);

/* ================= text form ================= */

/* Builds (mode 1) or parses the one-line text request. Building writes the
** line, its ':' word and NUL into buf (size = capacity; becomes the length
** with the NUL), or refuses with -408, nothing written, a request the line
** would not carry back exactly (pf_text_form_check). Parsing reads the
** buf->size characters at buf->p; the byte at p + size must be a NUL inside
** the buffer (buff, lbuff). The line is changed in place (separators, the
** password). Outputs as pf_binary_request; the server name of a
** database-taking option comes from the association's chosen entry. */
int32_t pf_text_request(AsfStatus *status, int32_t mode, rscbufctl *buf, int32_t *version,
                        ServiceBlock **service, ConnectPayload **payload, rt_connenv_t **env,
                        ClientIdentity *identity, PeerFormats *formats);

/* 0 when the text form carries service, payload (kind 1) and env back into
** the same fields, else -1 with *why (when given) naming the first reason.
** pf_text_request's build refuses what this refuses. */
int32_t pf_text_form_check(const ServiceBlock *service, const ConnectPayload *payload,
                           const rt_connenv_t *env, const char **why);

/* Writes "norvald", the user, the password word, the client version, the
** service text, the option text, "-fIEEEI" and the environment words into
** buf (size = capacity; becomes the line's length). -406 when a word does
** not fit. user and service are usually the same block. */
int32_t pfutl_build_text(AsfStatus *status, rscbufctl *buf, const ServiceBlock *user,
                         const ServiceBlock *service, const char *options, const rt_connenv_t *env);

/* Appends " NAME=VALUE" to the text of capacity bytes at buf when the
** length so far plus name and value plus 2 stays below the capacity; 0
** (also without writing, for an absent name or value and for
** VIZURURISERVER), or -1 when it does not fit. */
int32_t pfutl_add_env_pair(char *buf, int32_t capacity, const char *name, const char *value);

/* Splits the buf->size characters at buf->p into at most limit words at
** blanks and newlines (separators become NULs). The number of words, or -1
** when the byte at the length is not a NUL inside the buffer or there are
** more words than limit. */
int32_t pfutl_split_words(rscbufctl *buf, int32_t limit, char **words);

/* Fills open from the option words (the fifth word on). 0, or -1 with -408
** for an unknown option letter, s without a sixth word, or a refusal of
** al_text_request_hook (-27003). */
int32_t pfutl_parse_text(AsfStatus *status, OpenParams *open, int32_t count, char **words);

/* Takes texts 6 and 5 from the two words after the first "-g" word from the
** sixth on ("-gr" sets flag 0x10). 0, or -1 when the hook refuses. */
int32_t pfutl_group_args(AsfStatus *status, OpenParams *open, int32_t count, char **words);

/* Fills formats from the first word from the fifth on that begins with
** "-f": integer words 16, last word 0, both float words 0 for "IEEEI", 16
** for another or no name, 1 without such a word. */
int32_t pfutl_float_format(AsfStatus *status, int32_t count, char **words, PeerFormats *formats);

/* The association layer's consent before a text-form field takes a new
** value; it always agrees (0). */
int32_t al_text_request_hook(const char *current, const char *next);

/* ================= legacy reply ================= */

/* Writes (mode 1) or reads the legacy reply record of a request of
** open_kind. Writing: *payload must be kind 2 (else -25569); buf->size is
** the capacity and becomes the record's length. Reading: the buf->size
** bytes at buf->p; outputs as pf_binary_request (identity's texts freed and
** reset). A list for open kind 7 and an end code 56 record asfcode 7; an
** error record always fails (asfcode 7 kept, else -408). 0 or -1. */
int32_t pf_reply_record(AsfStatus *status, int32_t open_kind, int32_t mode, rscbufctl *buf,
                        int32_t *version, ServiceBlock **service, ConnectPayload **payload,
                        rt_connenv_t **env, ClientIdentity *identity, PeerFormats *formats);

#endif
