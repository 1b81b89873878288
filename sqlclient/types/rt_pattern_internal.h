/*
** What the compiled-pattern code and the LIKE and MATCHES predicates share
** inside the value types: the one lock over the trie and the pattern cache,
** and the forms of compile, match and trie build that run under it.
*/
#ifndef SQLCLIENT_TYPES_RT_PATTERN_INTERNAL_H
#define SQLCLIENT_TYPES_RT_PATTERN_INTERNAL_H

#include <mutex>

#include "sqlclient/types/rt_pattern.h"

/* The lock over the trie, its ready flag and the predicates' cache. */
std::recursive_mutex &rt_pattern_lock();
/* The calling thread's client locale context (readied); null without one. */
GlLocale *rt_pattern_context(rt_thread_block_t *block);
/* Is c of the locale's blank class? */
bool rt_pattern_is_blank(GlLocale *ctx, gl_wchar_t c);
/* Builds the trie when its ready flag is clear; false with the status set. */
bool rt_equiv_trie_ensure(rt_thread_block_t *block);
/* Translates in (in_n characters) through the trie into out (at most room
** characters): the count, -1 for no memory. */
int32_t rt_equiv_translate(const gl_wchar_t *in, int32_t in_n, gl_wchar_t *out, int32_t room);
/* The forms of the public entries for a caller holding the lock. */
int32_t rt_equiv_trie_build_locked(char **ignore_list, GlEquivPair *equiv_list, rt_thread_block_t *block);
rt_pattern_node_t *rt_pattern_compile_locked(gl_wchar_t *pattern, gl_wchar_t many, gl_wchar_t one,
                                             gl_wchar_t esc, int32_t translate, rt_thread_block_t *block);
int32_t rt_pattern_match_locked(const char *text, int32_t len, const rt_pattern_node_t *list, int32_t translate,
                                rt_thread_block_t *block);
void rt_equiv_trie_reset_locked();
/* Drops the predicates' cached pattern and its key (lock held). */
void rt_pattern_cache_drop();
/* On: the calling thread's matches skip every shortcut (the empty trie's
** translation to itself, the byte map, the byte scans, the thread's view
** of the trie, the memory of class answers) and take the general path
** under the lock, so that tests can hold the two side by side. */
void rt_pattern_set_general(bool on);

#endif
