/*
** The connection layer's side of the communication support modules: what
** the session layer asks of an association's CSM chain when it releases or
** aborts a session.
*/
#ifndef ASF_CSM_ASF_CSM_H
#define ASF_CSM_ASF_CSM_H

#include <cstdint>

#include "asf/al/asfapi.h"

#define CSM_E_NOCONTEXT (-28083)

/* 1 when status->ascid has a chain, else 0. */
int32_t asf_csm_active(AsfStatus *status);
/* 1 when the association's chain transforms what it writes, else 0. */
int32_t asf_csm_writes(AsfStatus *status);
/* Sends one buffer through the chain; 0 or -1. */
int32_t asf_csm_write(AsfStatus *status, rscbufctl *buf);
/* Parks the caller's buffer back in the association's send slot; -25563
** without a buffer. */
int32_t asf_csm_return_buffer(AsfStatus *status, rscbufctl *buf);
/* Closes the chain with its closing exchanges, or aborts it; 0 or -1. */
int32_t asf_csm_close(AsfStatus *status);
int32_t asf_csm_abort(AsfStatus *status);
/* Reads the next buffer through the chain into *buf; 0 or -1. */
int32_t asf_csm_read(AsfStatus *status, rscbufctl **buf);

struct ServerEntry;
/* 1 when the entry names communication support modules (its csm option
** is not empty), else 0. */
int32_t asf_entry_has_csm(const ServerEntry *entry);
/* Loads the CSM configuration once per layer; 0 or -1. */
int32_t asf_csm_load_once(AsfStatus *status);
/* Unloads the CSM configuration; 0 or -1. */
int32_t asf_csm_unload(AsfStatus *status);

/* What the server side of a chain answers about the connecting user. */
typedef struct AsfCsmAnswer {
    int32_t authenticated;  /* 1: the chain authenticated the user */
    int32_t ids[2];
    const char *name;       /* the chain's; copied by the caller */
} AsfCsmAnswer;

/* Opens the server side of status->ascid's chain for an accepted request:
** the received request (its login included), this process's identity, the
** peer's identity, the listen entry and its CSM list. 0 with answer
** filled, or -1 with asfcode set. */
int32_t asf_csm_server_open(AsfStatus *status, ServiceBlock *request, ClientIdentity *client,
                            ClientIdentity *peer, ServerEntry *entry, const char *csm, AsfCsmAnswer *answer);

#endif
