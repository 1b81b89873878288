/*
** Building a row compression dictionary from sample rows: a trie of byte
** strings of up to 15 bytes grown while the samples are read, pruned when
** its node pool runs out, given its final 12-bit codes by a score, and laid
** out as the expansion and compression images that mvu_rowdict.h reads.
** The archive maker is its one caller.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_ROWDICT_BUILD_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_ROWDICT_BUILD_H

#include <cstdint>
#include <vector>

#include "kesprit/morvist/tablerestore/mvu_rowdict.h"

#define ROW_DICT_POOL 32768
#define ROW_DICT_PRUNE_TO 27136
#define ROW_DICT_SCRATCH (4 + 4 * 256)

typedef struct row_dict_node {
    int16_t code;    /* -1: none */
    uint8_t byte;
    uint8_t placed;  /* its record is in the compression image */
    int32_t depth;   /* length of the node's string */
    uint64_t uses;   /* times the node ended a match */
    uint64_t visits; /* times a match passed through it */
    int32_t nchildren;
    uint16_t slot; /* record's word offset; ROW_DICT_NONE inside a run */
    struct row_dict_node *parent;
    struct row_dict_node *child;
    struct row_dict_node *next; /* also the free-list link */
    struct row_dict_node *prev;
} row_dict_node_t;

typedef struct row_dict_trie {
    row_dict_node_t *roots[256]; /* the first 256 nodes of the pool */
    int32_t nodes;               /* in use, roots included */
    int32_t codes;
    int32_t slots;
    row_dict_node_t *sort[ROW_DICT_POOL];
    int32_t sort_pos;
    int32_t sort_len;
    row_dict_node_t *free_list;
    row_dict_node_t pool[ROW_DICT_POOL];
} row_dict_trie_t;

/* The expansion image being built. */
typedef struct row_dict_exp_builder {
    uint8_t *area; /* ROW_DICT_EXP_AREA zeroed bytes */
    int32_t length;
    int32_t slots;
    int32_t count; /* strings written */
    uint32_t kept;
    uint32_t checksum;
} row_dict_exp_builder_t;

/* The compression image being built. */
typedef struct row_dict_cmp_builder {
    uint8_t *area;     /* ROW_DICT_COMP_AREA bytes filled with 0xCB */
    uint8_t *freemap;  /* free 4-byte words per 8-byte block */
    int32_t blocks;    /* blocks in use */
    uint8_t scratch[ROW_DICT_SCRATCH];
    int32_t records;
    int32_t runs;
    int32_t length;
    uint32_t kept;
    uint32_t checksum;
} row_dict_cmp_builder_t;

/* A trie holding only the 256 roots (codes 0-255): 0, or -1 without memory
** (*trie is then null). Freed by row_dict_trie_free. */
int row_dict_trie_init(row_dict_trie_t **trie);
void row_dict_trie_free(row_dict_trie_t *trie);

/* Learns one sample row of length bytes. */
void row_dict_learn(row_dict_trie_t *trie, const uint8_t *row, int32_t length);

/* The node of the longest coded prefix of data (length >= 1), counted as
** used; every node passed counts a visit. */
row_dict_node_t *row_dict_match(row_dict_node_t *const *roots, const uint8_t *data, int32_t length);

/* Adds a child for byte under parent, pruning first when the pool is empty:
** the child, or null when the pool stays full (nothing is added). */
row_dict_node_t *row_dict_add_child(row_dict_trie_t *trie, row_dict_node_t *parent, uint8_t byte);

/* Gives the final codes: 0, or -1 when nothing but the roots was learned. */
int row_dict_finish(row_dict_trie_t *trie);

/* Image builders: 0, or -1 without memory (nothing kept). */
int row_dict_exp_init(row_dict_exp_builder_t *b);
int row_dict_cmp_init(row_dict_cmp_builder_t *b);
void row_dict_exp_free(row_dict_exp_builder_t *b);
void row_dict_cmp_free(row_dict_cmp_builder_t *b);

/* Lays out a finished trie: 0 (the expansion build: -1 for a trie not
** finished, whose slots pass the area). The compression build returns -1 when the
** records need more than ROW_DICT_MAX_BLOCKS blocks (nothing is written
** past the area; the caller learns from fewer samples). It orders the
** trie's child lists by visits. */
int row_dict_build_expansion(row_dict_exp_builder_t *b, row_dict_trie_t *trie);
int row_dict_build_compression(row_dict_cmp_builder_t *b, row_dict_trie_t *trie);

/* The identifiers this system writes into the dictionary images it makes. */
#define ROW_DICT_ID_COMPRESSION 0x4301
#define ROW_DICT_ID_EXPANSION 0x4501

/* The dictionary image of the two built halves, as row_dict_load reads it. */
std::vector<uint8_t> row_dict_image(const row_dict_cmp_builder_t *cmp, const row_dict_exp_builder_t *exp);

#endif
