/*
** What the bridge's test wrapper library records of the calls it receives,
** shared by the library and the tests that read it through glutest_state().
*/
#ifndef LOCALE_CORE_TESTS_GLULIB_GLUTEST_STATE_H
#define LOCALE_CORE_TESTS_GLULIB_GLUTEST_STATE_H

#include <cstddef>
#include <cstdint>

struct GlutestState {
    int32_t set_memory_calls;
    void *(*mem_malloc)(const void *, size_t);
    void *(*mem_realloc)(const void *, void *, size_t);
    void (*mem_free)(const void *, void *);
    void *(*mem_calloc)(const void *, size_t, size_t);
    int32_t set_stream_calls; /* calls of the five stream setters together */
    void *fgetc_fn, *fseek_fn, *ftell_fn, *ferror_fn, *feof_fn;
    void *uca_fn;
    void *print_fn;
    int32_t message_level, message_sublevel;
    int32_t data_loads, data_unloads, map_loads, map_unloads;
    int32_t lc_opens, lc_closes, ismctype_calls;
    int32_t mbschr_calls;
    char mbschr_locale[64]; /* name of the handle the last glu_mbschr got */
    char data_dir[512];
    char map_dir[512];
};

/* The handle glu_lc_open gives: the name it was opened with. */
struct GlutestLocale {
    char name[64];
};

typedef GlutestState *(*glutest_state_fn)(void);

#endif
