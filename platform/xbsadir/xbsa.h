/*
** The backup-services interface that the archive reader's storage-manager
** driver calls and that our directory storage manager (xbsadir.so) offers:
** the handle, the object descriptor, the short and long data blocks, the
** return codes and the thirteen entry points. Written for this system from
** what the driver relies on; a storage manager's own library only has to
** agree with these layouts.
*/
#ifndef PLATFORM_XBSADIR_XBSA_H
#define PLATFORM_XBSADIR_XBSA_H

#include <cstdint>

/* Return codes 0 to 34; any other code is unknown to the driver. */
#define BSA_RC_SUCCESS 0
#define BSA_RC_ACTIVE_OBJECT_NOT_FOUND 2
#define BSA_RC_SYSTEM_ERROR 3
#define BSA_RC_AUTHENTICATION_FAILURE 4
#define BSA_RC_BAD_CALL_SEQUENCE 5
#define BSA_RC_BAD_HANDLE 6
#define BSA_RC_BUFFER_TOO_SMALL 7
#define BSA_RC_OBJECT_SPACE_TOO_LONG 9
#define BSA_RC_INVALID_VOTE 11
#define BSA_RC_MORE_DATA 14
#define BSA_RC_NO_MORE_DATA 18
#define BSA_RC_NO_RESOURCES 19
#define BSA_RC_NULL_DATA_BLOCK_POINTER 20
#define BSA_RC_NULL_OBJECT_NAME 21
#define BSA_RC_NULL_POINTER 22
#define BSA_RC_OBJECT_NAME_TOO_LONG 24
#define BSA_RC_OBJECT_NOT_FOUND 26
#define BSA_RC_TRANSACTION_ABORTED 32
/* BSAGetEnvironment: the storage manager has no environment to give. */
#define BSA_RC_ENV_NOT_USED 132

/* Votes of BSAEndTxn. */
#define BSA_VOTE_COMMIT 1
#define BSA_VOTE_ABORT 2

#define BSA_OWNER_LEN 64
#define BSA_NAME_LEN 1024
#define BSA_RESOURCE_LEN 32
#define BSA_OBJINFO_LEN 256
#define BSA_TOKEN_LEN 64
/* The service-provider text: vendor, name and version joined by the
** delimiter, NUL included. */
#define BSA_PROVIDER_LEN 128
/* Entries of the environment list a caller of BSAGetEnvironment passes;
** the last one stays null. */
#define BSA_ENV_ENTRIES 33

typedef uint32_t BSA_Handle;

typedef struct BSA_ApiVersion {
    uint16_t issue;
    uint16_t version;
    uint16_t level;
} BSA_ApiVersion;

typedef struct BSA_ObjectOwner {
    char bsa_ObjectOwner[BSA_OWNER_LEN];
    char app_ObjectOwner[BSA_OWNER_LEN];
} BSA_ObjectOwner;

typedef struct BSA_ObjectName {
    char objectSpaceName[BSA_NAME_LEN];
    char pathName[BSA_NAME_LEN];
} BSA_ObjectName;

typedef struct BSA_CopyId {
    uint32_t left;  /* high 32 bits */
    uint32_t right; /* low 32 bits */
} BSA_CopyId;

typedef struct BSA_ObjectDescriptor {
    BSA_ObjectOwner Owner;
    BSA_ObjectName objName;
    int32_t copyType;                  /* 3: backup copy */
    BSA_CopyId copyId;                 /* 0:0 asks for the newest copy */
    char resourceType[BSA_RESOURCE_LEN];
    int32_t objectType;                /* 4: a file */
    int32_t status;                    /* 1 plain, 4 with object information */
    uint64_t size;                     /* bytes of the object (answered on read) */
    unsigned char objectInfo[BSA_OBJINFO_LEN];
} BSA_ObjectDescriptor;

/* The short data block: 16-bit lengths. */
typedef struct BSA_DataBlock16 {
    uint16_t bufferLen;
    uint16_t numBytes;
    void *bufferPtr;
} BSA_DataBlock16;

/* The long data block, used on a handle whose BSAInit environment holds
** QRV_BAR_USE_XBUFF=YES. */
typedef struct BSA_DataBlock32 {
    uint32_t bufferLen;
    uint32_t numBytes;
    void *bufferPtr;
} BSA_DataBlock32;

typedef struct BSA_SecurityToken {
    unsigned char bytes[BSA_TOKEN_LEN];
} BSA_SecurityToken;

/* The entry points. A data block argument is a BSA_DataBlock16, or a
** BSA_DataBlock32 on a long-buffer handle. */
extern "C" {
typedef int (*BSAQueryApiVersion_t)(BSA_ApiVersion *version);
typedef int (*BSAInit_t)(BSA_Handle *handle, BSA_SecurityToken *token, BSA_ObjectOwner *owner, char **env);
typedef int (*BSAQueryServiceProvider_t)(uint32_t *length, char *delimiter, char *text);
typedef int (*BSAGetEnvironment_t)(BSA_Handle handle, BSA_ObjectOwner *owner, char **env);
typedef int (*BSABeginTxn_t)(BSA_Handle handle);
typedef int (*BSAEndTxn_t)(BSA_Handle handle, int32_t vote);
typedef int (*BSACreateObject_t)(BSA_Handle handle, BSA_ObjectDescriptor *od, void *block);
typedef int (*BSASendData_t)(BSA_Handle handle, void *block);
typedef int (*BSAEndData_t)(BSA_Handle handle);
typedef int (*BSAGetObject_t)(BSA_Handle handle, BSA_ObjectDescriptor *od, void *block);
typedef int (*BSAGetData_t)(BSA_Handle handle, void *block);
typedef int (*BSAQueryObject_t)(BSA_Handle handle, const BSA_ObjectDescriptor *query, BSA_ObjectDescriptor *od);
typedef int (*BSATerminate_t)(BSA_Handle handle);
}

#endif
