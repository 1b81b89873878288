/*
** The public entry layer: one table of every entry (name, entry, body and
** kind as function pointers, so that a missing or misnamed entry, or one
** whose arguments differ from its body's, fails the build), sample calls of
** the plain entries checked against their bodies, the entries with rules
** of their own, the by-reference flag around the by-reference entries, the
** stream entries without a connection, and the placeholder check of
** scripts/test on a scratch copy.
*/
#include <gtest/gtest.h>

#include "sqlclient/stmt/qrv_api.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/tests/types_child.h"
#include "testsupport/trv_test.h"

namespace
{

using Fn = void (*)();
// Turns any function pointer into the one type Fn, so functions of different signatures fit one
// table column. Converting a function pointer to another function pointer type keeps its identity,
// but calling through the wrong type is undefined, so the table may only compare these values or
// test them for null. F is deduced from the argument, so an overloaded function name would not
// compile here.
template <typename F> Fn E(F *f) { return reinterpret_cast<Fn>(f); }

/* Each case's platform root, and the runtime initialised. */
class QrvEntries : public ::testing::Test
{
  protected:
    // Members are built in this order and destroyed in reverse: the directory must exist before
    // root takes its path, and root goes away before the directory does. Swapping the two lines
    // would read dir before it is built.
    trvtest::TempDir dir;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    // Runs after the members are built, so the runtime initialises with TRV_PLATFORM_ROOT already
    // pointing at the scratch directory. A failed ASSERT here makes the test framework skip the
    // body of the case.
    void SetUp() override { ASSERT_EQ(rt_library_init(), 0); }
};

// The kind decides which rules TableOfEveryEntry applies to a row. PLAIN, BYREF and STREAM rows
// need a body, ADDRESS rows must have none, and OWN rows may have either: qrv_putenv has none,
// qrv_ld_long8_be has one with different arguments. BYREF and STREAM must also agree with the
// group of the same meaning.
enum Kind { PLAIN, BYREF, STREAM, ADDRESS, OWN };
// The values index counted and per_group in TableOfEveryEntry, so they must stay consecutive from
// 0, in the order of the numbers in per_group, with G_COUNT last as the array size. A new group
// needs its number inserted at the same place there.
enum Group { G_VALUES, G_CORE, G_OS, G_STMT, G_STREAM, G_BLOB, G_COLLXA, G_BYREF, G_CONNREG, G_COUNT };

// One row of k_entries. The function pointers are stored with their type erased, so a row alone
// does not show that entry and body agree in signature; the static_asserts below do that, with the
// real types.
struct Entry {
    const char *name;
    // Must be neither null nor repeated in another row, and must differ from body.
    Fn entry;
    Fn body; /* null for the address entries and the standard library's */
    Kind kind;
    // Used directly as an array index when the rows are counted.
    Group group;
    bool engines; /* called by the restore engines */
};

/* Plain entries take exactly their body's arguments and return its result. */
static_assert(std::is_same_v<decltype(qrv_byte_compare), decltype(byte_compare)>);
// decltype of a function name is its whole function type, so the result and each parameter must be
// identical; a type that would merely convert, such as int64_t for int32_t, stops the build.
// Nothing here shows that the entry calls that body or passes its arguments in the right order:
// the sample calls further down look at that for some of the entries.
static_assert(std::is_same_v<decltype(qrv_dec_fit_precision), decltype(dec_fit_precision)>);
static_assert(std::is_same_v<decltype(qrv_dec_add), decltype(dec_add)>);
static_assert(std::is_same_v<decltype(qrv_dec_compare), decltype(dec_compare)>);
static_assert(std::is_same_v<decltype(qrv_dec_copy), decltype(dec_copy)>);
static_assert(std::is_same_v<decltype(qrv_dec_from_text), decltype(dec_from_text)>);
static_assert(std::is_same_v<decltype(qrv_dec_from_double), decltype(dec_from_double)>);
static_assert(std::is_same_v<decltype(qrv_dec_from_float), decltype(dec_from_float)>);
static_assert(std::is_same_v<decltype(qrv_dec_from_short), decltype(dec_from_short)>);
static_assert(std::is_same_v<decltype(qrv_dec_from_long), decltype(dec_from_long)>);
static_assert(std::is_same_v<decltype(qrv_dec_div), decltype(dec_div)>);
static_assert(std::is_same_v<decltype(qrv_dec_to_digits), decltype(dec_to_digits)>);
static_assert(std::is_same_v<decltype(qrv_dec_to_digits_frac), decltype(dec_to_digits_frac)>);
static_assert(std::is_same_v<decltype(qrv_dec_mul), decltype(dec_mul)>);
static_assert(std::is_same_v<decltype(qrv_dec_precision_scale), decltype(dec_precision_scale)>);
static_assert(std::is_same_v<decltype(qrv_dec_round), decltype(dec_round)>);
static_assert(std::is_same_v<decltype(qrv_dec_sub), decltype(dec_sub)>);
static_assert(std::is_same_v<decltype(qrv_dec_to_text), decltype(dec_to_text)>);
static_assert(std::is_same_v<decltype(qrv_dec_to_double), decltype(dec_to_double)>);
static_assert(std::is_same_v<decltype(qrv_dec_to_short), decltype(dec_to_short)>);
static_assert(std::is_same_v<decltype(qrv_dec_to_long), decltype(dec_to_long)>);
static_assert(std::is_same_v<decltype(qrv_dec_trunc), decltype(dec_trunc)>);
static_assert(std::is_same_v<decltype(qrv_dtime_current), decltype(dtime_current)>);
static_assert(std::is_same_v<decltype(qrv_dtime_from_text), decltype(dtime_from_text)>);
static_assert(std::is_same_v<decltype(qrv_dtime_from_formatted_text), decltype(dtime_from_formatted_text)>);
static_assert(std::is_same_v<decltype(qrv_dtime_extend), decltype(dtime_extend)>);
static_assert(std::is_same_v<decltype(qrv_dtime_to_text), decltype(dtime_to_text)>);
static_assert(std::is_same_v<decltype(qrv_dtime_to_formatted_text), decltype(dtime_to_formatted_text)>);
static_assert(std::is_same_v<decltype(qrv_intv_from_text), decltype(intv_from_text)>);
static_assert(std::is_same_v<decltype(qrv_intv_from_formatted_text), decltype(intv_from_formatted_text)>);
static_assert(std::is_same_v<decltype(qrv_intv_to_text), decltype(intv_to_text)>);
static_assert(std::is_same_v<decltype(qrv_intv_to_formatted_text), decltype(intv_to_formatted_text)>);
static_assert(std::is_same_v<decltype(qrv_ld_fixchar), decltype(ld_fixchar)>);
static_assert(std::is_same_v<decltype(qrv_ld_double_or_null), decltype(ld_double_or_null)>);
static_assert(std::is_same_v<decltype(qrv_dec_load), decltype(dec_load)>);
// The type equals the body's, yet the table lists this entry as OWN;
// StoredFloatWidenedWithItsNullFlag checks its result and its null flag separately.
static_assert(std::is_same_v<decltype(qrv_ld_float_or_null), decltype(ld_float_or_null)>);
static_assert(std::is_same_v<decltype(qrv_ld_int4_be), decltype(ld_int4_be)>);
static_assert(std::is_same_v<decltype(qrv_value_init_null), decltype(value_init_null)>);
static_assert(std::is_same_v<decltype(qrv_host_to_value), decltype(host_to_value)>);
static_assert(std::is_same_v<decltype(qrv_date_to_text), decltype(date_to_text)>);
static_assert(std::is_same_v<decltype(qrv_date_weekday), decltype(date_weekday)>);
static_assert(std::is_same_v<decltype(qrv_date_from_text_mask), decltype(date_from_text_mask)>);
static_assert(std::is_same_v<decltype(qrv_lowercase), decltype(rt_lowercase)>);
// The entries with digits in their names pair with the rt_ functions, those without pair with the
// functions of the plain name: qrv_dtime_to_text goes with dtime_to_text, this one with
// rt_dtime_to_text. The same split holds for the from_text and extend entries and for the
// intervals, so check the pair when adding or renaming one.
static_assert(std::is_same_v<decltype(qrv_dtime_digits_to_text), decltype(rt_dtime_to_text)>);
static_assert(std::is_same_v<decltype(qrv_date_to_text_mask), decltype(date_to_text_mask)>);
static_assert(std::is_same_v<decltype(qrv_dec_to_text_mask), decltype(dec_to_text_mask)>);
static_assert(std::is_same_v<decltype(qrv_double_to_text_mask), decltype(double_to_text_mask)>);
static_assert(std::is_same_v<decltype(qrv_long_to_text_mask), decltype(long_to_text_mask)>);
static_assert(std::is_same_v<decltype(qrv_is_null_value), decltype(is_null_value)>);
static_assert(std::is_same_v<decltype(qrv_date_to_mdy), decltype(date_to_mdy)>);
static_assert(std::is_same_v<decltype(qrv_dbnls_init), decltype(rt_dbnls_init)>);
static_assert(std::is_same_v<decltype(qrv_date_is_leap_year), decltype(date_is_leap_year)>);
static_assert(std::is_same_v<decltype(qrv_date_from_mdy), decltype(date_from_mdy)>);
static_assert(std::is_same_v<decltype(qrv_dbmoney_load), decltype(dbmoney_load)>);
static_assert(std::is_same_v<decltype(qrv_set_null_value), decltype(set_null_value)>);
static_assert(std::is_same_v<decltype(qrv_date_from_text), decltype(date_from_text)>);
// Here the body says datetime where its neighbours say dtime, so the body's name cannot be derived
// from the entry's by changing the prefix.
static_assert(std::is_same_v<decltype(qrv_dtime_digits_from_text), decltype(rt_datetime_from_text)>);
static_assert(std::is_same_v<decltype(qrv_date_today), decltype(date_today)>);
static_assert(std::is_same_v<decltype(qrv_sql_type_from_ctype), decltype(sql_type_from_ctype)>);
static_assert(std::is_same_v<decltype(qrv_qualifier_field_name), decltype(rt_qualifier_field_name)>);
static_assert(std::is_same_v<decltype(qrv_sql_type_align), decltype(sql_type_align)>);
static_assert(std::is_same_v<decltype(qrv_sql_type_mem_size), decltype(sql_type_mem_size)>);
static_assert(std::is_same_v<decltype(qrv_sql_type_name), decltype(sql_type_name)>);
static_assert(std::is_same_v<decltype(qrv_sql_type_width), decltype(sql_type_width)>);
static_assert(std::is_same_v<decltype(qrv_uppercase), decltype(rt_uppercase)>);
static_assert(std::is_same_v<decltype(qrv_wildcard_match_mb), decltype(wildcard_match_mb)>);
static_assert(std::is_same_v<decltype(qrv_st_fixchar), decltype(st_fixchar)>);
// The entry's name drops the _or_null ending of its body, and so does qrv_st_float; the loading
// entries qrv_ld_double_or_null and qrv_ld_float_or_null keep it.
static_assert(std::is_same_v<decltype(qrv_st_double), decltype(st_double_or_null)>);
static_assert(std::is_same_v<decltype(qrv_dec_store), decltype(dec_store)>);
static_assert(std::is_same_v<decltype(qrv_st_float), decltype(st_float_or_null)>);
static_assert(std::is_same_v<decltype(qrv_st_int4_be), decltype(st_int4_be)>);
static_assert(std::is_same_v<decltype(qrv_st_long8_be), decltype(st_long8_be)>);
static_assert(std::is_same_v<decltype(qrv_value_as_date), decltype(value_as_date)>);
static_assert(std::is_same_v<decltype(qrv_value_as_datetime), decltype(value_as_datetime)>);
static_assert(std::is_same_v<decltype(qrv_value_as_double_null), decltype(value_as_double_null)>);
static_assert(std::is_same_v<decltype(qrv_value_as_interval), decltype(value_as_interval)>);
static_assert(std::is_same_v<decltype(qrv_value_is_true), decltype(value_is_true)>);
static_assert(std::is_same_v<decltype(qrv_dbdate_mask), decltype(dbdate_mask)>);
static_assert(std::is_same_v<decltype(qrv_dtime_digits_extend), decltype(rt_dtime_extend)>);
static_assert(std::is_same_v<decltype(qrv_dtime_to_date), decltype(dtime_to_date)>);
static_assert(std::is_same_v<decltype(qrv_intv_digits_extend), decltype(rt_interval_extend)>);
static_assert(std::is_same_v<decltype(qrv_text_to_double), decltype(text_to_double)>);
static_assert(std::is_same_v<decltype(qrv_text_to_short), decltype(text_to_short)>);
static_assert(std::is_same_v<decltype(qrv_text_to_long), decltype(text_to_long)>);
static_assert(std::is_same_v<decltype(qrv_value_from_stored), decltype(value_from_stored)>);
static_assert(std::is_same_v<decltype(qrv_value_to_stored), decltype(value_to_stored)>);
static_assert(std::is_same_v<decltype(qrv_dtime_add_intv), decltype(dtime_add_intv)>);
static_assert(std::is_same_v<decltype(qrv_dtime_subtract), decltype(dtime_subtract)>);
static_assert(std::is_same_v<decltype(qrv_dtime_sub_intv), decltype(dtime_sub_intv)>);
static_assert(std::is_same_v<decltype(qrv_intv_div_double), decltype(intv_div_double)>);
static_assert(std::is_same_v<decltype(qrv_intv_div_intv), decltype(intv_div_intv)>);
static_assert(std::is_same_v<decltype(qrv_intv_extend), decltype(intv_extend)>);
static_assert(std::is_same_v<decltype(qrv_intv_mul_double), decltype(intv_mul_double)>);
static_assert(std::is_same_v<decltype(qrv_format_number), decltype(rt_format_number)>);
static_assert(std::is_same_v<decltype(qrv_intv_digits_to_text), decltype(rt_interval_to_text)>);
static_assert(std::is_same_v<decltype(qrv_intv_digits_from_text), decltype(rt_interval_from_text)>);
static_assert(std::is_same_v<decltype(qrv_qualifier_text), decltype(rt_qualifier_text)>);
static_assert(std::is_same_v<decltype(qrv_value_to_host_var), decltype(value_to_host_var)>);
static_assert(std::is_same_v<decltype(qrv_value_to_text), decltype(value_to_text)>);
static_assert(std::is_same_v<decltype(qrv_value_as_decimal), decltype(value_as_decimal)>);
static_assert(std::is_same_v<decltype(qrv_value_as_smallint), decltype(value_as_smallint)>);
static_assert(std::is_same_v<decltype(qrv_value_as_int), decltype(value_as_int)>);
static_assert(std::is_same_v<decltype(qrv_number_text_localize), decltype(number_text_localize)>);
static_assert(std::is_same_v<decltype(qrv_dec_to_float), decltype(dec_to_float)>);
static_assert(std::is_same_v<decltype(qrv_value_to_host), decltype(value_to_host)>);
static_assert(std::is_same_v<decltype(qrv_dec_build), decltype(dec_build)>);
static_assert(std::is_same_v<decltype(qrv_msg_force_catalog), decltype(msg_force_catalog)>);
static_assert(std::is_same_v<decltype(qrv_clear_sqlca), decltype(rt_clear_sqlca)>);
static_assert(std::is_same_v<decltype(qrv_msg_text_cached), decltype(msg_text_cached)>);
static_assert(std::is_same_v<decltype(qrv_msg_get_current), decltype(msg_get_current)>);
static_assert(std::is_same_v<decltype(qrv_msg_error_text), decltype(msg_error_text)>);
static_assert(std::is_same_v<decltype(qrv_msg_get_nolen), decltype(msg_get_nolen)>);
static_assert(std::is_same_v<decltype(qrv_msg_open_stream), decltype(msg_open_stream)>);
static_assert(std::is_same_v<decltype(qrv_disconnect_all), decltype(rt_disconnect_all)>);
static_assert(std::is_same_v<decltype(qrv_blob_desc_encode), decltype(blob_desc_encode)>);
static_assert(std::is_same_v<decltype(qrv_msg_find_file), decltype(msg_find_file)>);
static_assert(std::is_same_v<decltype(qrv_list_databases), decltype(rt_list_databases)>);
static_assert(std::is_same_v<decltype(qrv_send_interrupt), decltype(rt_send_interrupt)>);
static_assert(std::is_same_v<decltype(qrv_set_break_callback), decltype(rt_set_break_callback)>);
static_assert(std::is_same_v<decltype(qrv_set_break_callback_ex), decltype(rt_set_break_callback_ex)>);
static_assert(std::is_same_v<decltype(qrv_set_state_callback), decltype(rt_set_state_callback)>);
static_assert(std::is_same_v<decltype(qrv_disconnect_current), decltype(rt_disconnect_current)>);
static_assert(std::is_same_v<decltype(qrv_busy_check), decltype(rt_busy_check)>);
static_assert(std::is_same_v<decltype(qrv_default_connect), decltype(rt_default_connect)>);
static_assert(std::is_same_v<decltype(qrv_hostvar_get_value_api), decltype(rt_hostvar_get_value_api)>);
static_assert(std::is_same_v<decltype(qrv_indicator_store), decltype(rt_indicator_store)>);
static_assert(std::is_same_v<decltype(qrv_stmt_block_init_api), decltype(rt_stmt_block_init_api)>);
static_assert(std::is_same_v<decltype(qrv_value_to_hostvar_api), decltype(rt_value_to_hostvar_api)>);
// This entry, qrv_current_connection and qrv_disconnect_named are OWN in the table although their
// types are asserted equal to their bodies'. OWN therefore does not mean that the signature
// differs.
static_assert(std::is_same_v<decltype(qrv_implicit_connect), decltype(rt_implicit_connect)>);
static_assert(std::is_same_v<decltype(qrv_current_connection), decltype(rt_current_connection)>);
static_assert(std::is_same_v<decltype(qrv_disconnect_named), decltype(rt_disconnect_named)>);
static_assert(std::is_same_v<decltype(qrv_getenv_hook), decltype(rt_getenv_hook)>);
static_assert(std::is_same_v<decltype(qrv_getenv), decltype(rt_getenv)>);
static_assert(std::is_same_v<decltype(qrv_block_copy), decltype(block_copy)>);
static_assert(std::is_same_v<decltype(qrv_trimmed_length_locale), decltype(trimmed_length_locale)>);
static_assert(std::is_same_v<decltype(qrv_str_compare_padded), decltype(str_compare_padded)>);
static_assert(std::is_same_v<decltype(qrv_str_find_char), decltype(str_find_char)>);
static_assert(std::is_same_v<decltype(qrv_str_compare), decltype(str_compare)>);
static_assert(std::is_same_v<decltype(qrv_select_into_values), decltype(rt_select_into_values)>);
static_assert(std::is_same_v<decltype(qrv_ansi_reserved_word), decltype(ansi_reserved_word)>);
static_assert(std::is_same_v<decltype(qrv_ensure_connection), decltype(rt_ensure_connection)>);
static_assert(std::is_same_v<decltype(qrv_sqli_put_fetch), decltype(sqli_put_fetch)>);
static_assert(std::is_same_v<decltype(qrv_sqli_put_stmt_id), decltype(sqli_put_stmt_id)>);
static_assert(std::is_same_v<decltype(qrv_sqli_put_scroll_fetch), decltype(sqli_put_scroll_fetch)>);
static_assert(std::is_same_v<decltype(qrv_free_kind), decltype(rt_free_kind)>);
static_assert(std::is_same_v<decltype(qrv_current_conn_name), decltype(rt_current_conn_name)>);
static_assert(std::is_same_v<decltype(qrv_qualifier_parse), decltype(qualifier_parse)>);
static_assert(std::is_same_v<decltype(qrv_blob_receive_locator), decltype(rt_blob_receive_locator)>);
static_assert(std::is_same_v<decltype(qrv_set_sqlcode_minus400), decltype(rt_set_sqlcode_minus400)>);
static_assert(std::is_same_v<decltype(qrv_loc_prepare_files), decltype(rt_loc_prepare_files)>);
static_assert(std::is_same_v<decltype(qrv_loc_remove_files), decltype(rt_loc_remove_files)>);
static_assert(std::is_same_v<decltype(qrv_mktemp), decltype(rt_mktemp)>);
static_assert(std::is_same_v<decltype(qrv_coll_alloc_entry), decltype(rt_coll_alloc_entry)>);
static_assert(std::is_same_v<decltype(qrv_coll_free_entry), decltype(rt_coll_free_entry)>);
static_assert(std::is_same_v<decltype(qrv_conn_is_xa), decltype(rt_conn_is_xa)>);
static_assert(std::is_same_v<decltype(qrv_asf_request), decltype(asf_request)>);

// The row order has no effect on the test, but the contents do: a new row also needs the number of
// its group in per_group raised, the total of 262 raised, and the engine count too when its last
// column is true. A PLAIN row should get its static_assert above as well, since nothing in the
// table test notices when that is absent.
const Entry k_entries[] = {
    {"qrv_byte_compare", E(qrv_byte_compare), E(byte_compare), PLAIN, G_VALUES, false},
    {"qrv_dec_fit_precision", E(qrv_dec_fit_precision), E(dec_fit_precision), PLAIN, G_VALUES, false},
    {"qrv_dec_add", E(qrv_dec_add), E(dec_add), PLAIN, G_VALUES, false},
    {"qrv_dec_compare", E(qrv_dec_compare), E(dec_compare), PLAIN, G_VALUES, true},
    {"qrv_dec_copy", E(qrv_dec_copy), E(dec_copy), PLAIN, G_VALUES, true},
    {"qrv_dec_from_text", E(qrv_dec_from_text), E(dec_from_text), PLAIN, G_VALUES, true},
    {"qrv_dec_from_double", E(qrv_dec_from_double), E(dec_from_double), PLAIN, G_VALUES, true},
    {"qrv_dec_from_float", E(qrv_dec_from_float), E(dec_from_float), PLAIN, G_VALUES, true},
    {"qrv_dec_from_short", E(qrv_dec_from_short), E(dec_from_short), PLAIN, G_VALUES, true},
    {"qrv_dec_from_long", E(qrv_dec_from_long), E(dec_from_long), PLAIN, G_VALUES, true},
    {"qrv_dec_div", E(qrv_dec_div), E(dec_div), PLAIN, G_VALUES, false},
    {"qrv_dec_to_digits", E(qrv_dec_to_digits), E(dec_to_digits), PLAIN, G_VALUES, false},
    {"qrv_dec_to_digits_frac", E(qrv_dec_to_digits_frac), E(dec_to_digits_frac), PLAIN, G_VALUES, false},
    {"qrv_dec_mul", E(qrv_dec_mul), E(dec_mul), PLAIN, G_VALUES, false},
    {"qrv_dec_precision_scale", E(qrv_dec_precision_scale), E(dec_precision_scale), PLAIN, G_VALUES, true},
    {"qrv_dec_round", E(qrv_dec_round), E(dec_round), PLAIN, G_VALUES, false},
    {"qrv_dec_sub", E(qrv_dec_sub), E(dec_sub), PLAIN, G_VALUES, false},
    {"qrv_dec_to_text", E(qrv_dec_to_text), E(dec_to_text), PLAIN, G_VALUES, true},
    {"qrv_dec_to_double", E(qrv_dec_to_double), E(dec_to_double), PLAIN, G_VALUES, true},
    {"qrv_dec_to_short", E(qrv_dec_to_short), E(dec_to_short), PLAIN, G_VALUES, false},
    {"qrv_dec_to_long", E(qrv_dec_to_long), E(dec_to_long), PLAIN, G_VALUES, true},
    {"qrv_dec_trunc", E(qrv_dec_trunc), E(dec_trunc), PLAIN, G_VALUES, false},
    {"qrv_dtime_current", E(qrv_dtime_current), E(dtime_current), PLAIN, G_VALUES, true},
    {"qrv_dtime_from_text", E(qrv_dtime_from_text), E(dtime_from_text), PLAIN, G_VALUES, true},
    {"qrv_dtime_from_formatted_text", E(qrv_dtime_from_formatted_text), E(dtime_from_formatted_text), PLAIN, G_VALUES, false},
    {"qrv_dtime_extend", E(qrv_dtime_extend), E(dtime_extend), PLAIN, G_VALUES, true},
    {"qrv_dtime_to_text", E(qrv_dtime_to_text), E(dtime_to_text), PLAIN, G_VALUES, true},
    {"qrv_dtime_to_formatted_text", E(qrv_dtime_to_formatted_text), E(dtime_to_formatted_text), PLAIN, G_VALUES, true},
    {"qrv_intv_from_text", E(qrv_intv_from_text), E(intv_from_text), PLAIN, G_VALUES, true},
    {"qrv_intv_from_formatted_text", E(qrv_intv_from_formatted_text), E(intv_from_formatted_text), PLAIN, G_VALUES, false},
    {"qrv_intv_to_text", E(qrv_intv_to_text), E(intv_to_text), PLAIN, G_VALUES, true},
    {"qrv_intv_to_formatted_text", E(qrv_intv_to_formatted_text), E(intv_to_formatted_text), PLAIN, G_VALUES, true},
    {"qrv_ld_fixchar", E(qrv_ld_fixchar), E(ld_fixchar), PLAIN, G_VALUES, true},
    {"qrv_ld_double_or_null", E(qrv_ld_double_or_null), E(ld_double_or_null), PLAIN, G_VALUES, false},
    {"qrv_dec_load", E(qrv_dec_load), E(dec_load), PLAIN, G_VALUES, true},
    {"qrv_ld_float_or_null", E(qrv_ld_float_or_null), E(ld_float_or_null), OWN, G_VALUES, false},
    {"qrv_ld_int4_be", E(qrv_ld_int4_be), E(ld_int4_be), PLAIN, G_VALUES, false},
    {"qrv_value_init_null", E(qrv_value_init_null), E(value_init_null), PLAIN, G_VALUES, false},
    {"qrv_host_to_value", E(qrv_host_to_value), E(host_to_value), PLAIN, G_VALUES, false},
    {"qrv_date_to_text", E(qrv_date_to_text), E(date_to_text), PLAIN, G_VALUES, true},
    {"qrv_date_weekday", E(qrv_date_weekday), E(date_weekday), PLAIN, G_VALUES, false},
    {"qrv_date_from_text_mask", E(qrv_date_from_text_mask), E(date_from_text_mask), PLAIN, G_VALUES, false},
    {"qrv_lowercase", E(qrv_lowercase), E(rt_lowercase), PLAIN, G_VALUES, false},
    {"qrv_dtime_digits_to_text", E(qrv_dtime_digits_to_text), E(rt_dtime_to_text), PLAIN, G_VALUES, false},
    {"qrv_date_to_text_mask", E(qrv_date_to_text_mask), E(date_to_text_mask), PLAIN, G_VALUES, false},
    {"qrv_dec_to_text_mask", E(qrv_dec_to_text_mask), E(dec_to_text_mask), PLAIN, G_VALUES, false},
    {"qrv_double_to_text_mask", E(qrv_double_to_text_mask), E(double_to_text_mask), PLAIN, G_VALUES, false},
    {"qrv_long_to_text_mask", E(qrv_long_to_text_mask), E(long_to_text_mask), PLAIN, G_VALUES, false},
    {"qrv_is_null_value", E(qrv_is_null_value), E(is_null_value), PLAIN, G_VALUES, false},
    {"qrv_date_to_mdy", E(qrv_date_to_mdy), E(date_to_mdy), PLAIN, G_VALUES, false},
    {"qrv_dbnls_init", E(qrv_dbnls_init), E(rt_dbnls_init), PLAIN, G_VALUES, false},
    {"qrv_date_is_leap_year", E(qrv_date_is_leap_year), E(date_is_leap_year), PLAIN, G_VALUES, false},
    {"qrv_date_from_mdy", E(qrv_date_from_mdy), E(date_from_mdy), PLAIN, G_VALUES, false},
    {"qrv_dbmoney_load", E(qrv_dbmoney_load), E(dbmoney_load), PLAIN, G_VALUES, false},
    {"qrv_set_null_value", E(qrv_set_null_value), E(set_null_value), PLAIN, G_VALUES, true},
    {"qrv_date_from_text", E(qrv_date_from_text), E(date_from_text), PLAIN, G_VALUES, true},
    {"qrv_dtime_digits_from_text", E(qrv_dtime_digits_from_text), E(rt_datetime_from_text), PLAIN, G_VALUES, false},
    {"qrv_date_today", E(qrv_date_today), E(date_today), PLAIN, G_VALUES, true},
    {"qrv_sql_type_from_ctype", E(qrv_sql_type_from_ctype), E(sql_type_from_ctype), PLAIN, G_VALUES, false},
    {"qrv_qualifier_field_name", E(qrv_qualifier_field_name), E(rt_qualifier_field_name), PLAIN, G_VALUES, false},
    {"qrv_sql_type_align", E(qrv_sql_type_align), E(sql_type_align), PLAIN, G_VALUES, false},
    {"qrv_sql_type_mem_size", E(qrv_sql_type_mem_size), E(sql_type_mem_size), PLAIN, G_VALUES, true},
    {"qrv_sql_type_name", E(qrv_sql_type_name), E(sql_type_name), PLAIN, G_VALUES, true},
    {"qrv_sql_type_width", E(qrv_sql_type_width), E(sql_type_width), PLAIN, G_VALUES, false},
    {"qrv_uppercase", E(qrv_uppercase), E(rt_uppercase), PLAIN, G_VALUES, false},
    {"qrv_wildcard_match_mb", E(qrv_wildcard_match_mb), E(wildcard_match_mb), PLAIN, G_VALUES, false},
    {"qrv_st_fixchar", E(qrv_st_fixchar), E(st_fixchar), PLAIN, G_VALUES, true},
    {"qrv_st_double", E(qrv_st_double), E(st_double_or_null), PLAIN, G_VALUES, true},
    {"qrv_dec_store", E(qrv_dec_store), E(dec_store), PLAIN, G_VALUES, true},
    {"qrv_st_float", E(qrv_st_float), E(st_float_or_null), PLAIN, G_VALUES, true},
    {"qrv_st_int4_be", E(qrv_st_int4_be), E(st_int4_be), PLAIN, G_VALUES, true},
    {"qrv_st_long8_be", E(qrv_st_long8_be), E(st_long8_be), PLAIN, G_VALUES, true},
    {"qrv_ld_long8_be", E(qrv_ld_long8_be), E(ld_long8_be), OWN, G_VALUES, false},
    {"qrv_value_as_date", E(qrv_value_as_date), E(value_as_date), PLAIN, G_VALUES, false},
    {"qrv_value_as_datetime", E(qrv_value_as_datetime), E(value_as_datetime), PLAIN, G_VALUES, false},
    {"qrv_value_as_double_null", E(qrv_value_as_double_null), E(value_as_double_null), PLAIN, G_VALUES, false},
    {"qrv_value_as_interval", E(qrv_value_as_interval), E(value_as_interval), PLAIN, G_VALUES, false},
    {"qrv_value_is_true", E(qrv_value_is_true), E(value_is_true), PLAIN, G_VALUES, false},
    {"qrv_dbdate_mask", E(qrv_dbdate_mask), E(dbdate_mask), PLAIN, G_VALUES, false},
    {"qrv_dtime_digits_extend", E(qrv_dtime_digits_extend), E(rt_dtime_extend), PLAIN, G_VALUES, false},
    {"qrv_dtime_to_date", E(qrv_dtime_to_date), E(dtime_to_date), PLAIN, G_VALUES, true},
    {"qrv_intv_digits_extend", E(qrv_intv_digits_extend), E(rt_interval_extend), PLAIN, G_VALUES, false},
    {"qrv_text_to_double", E(qrv_text_to_double), E(text_to_double), PLAIN, G_VALUES, true},
    {"qrv_text_to_short", E(qrv_text_to_short), E(text_to_short), PLAIN, G_VALUES, false},
    {"qrv_text_to_long", E(qrv_text_to_long), E(text_to_long), PLAIN, G_VALUES, false},
    {"qrv_value_from_stored", E(qrv_value_from_stored), E(value_from_stored), PLAIN, G_VALUES, false},
    {"qrv_value_to_stored", E(qrv_value_to_stored), E(value_to_stored), PLAIN, G_VALUES, false},
    {"qrv_dtime_add_intv", E(qrv_dtime_add_intv), E(dtime_add_intv), PLAIN, G_VALUES, false},
    {"qrv_dtime_subtract", E(qrv_dtime_subtract), E(dtime_subtract), PLAIN, G_VALUES, true},
    {"qrv_dtime_sub_intv", E(qrv_dtime_sub_intv), E(dtime_sub_intv), PLAIN, G_VALUES, false},
    {"qrv_intv_div_double", E(qrv_intv_div_double), E(intv_div_double), PLAIN, G_VALUES, false},
    {"qrv_intv_div_intv", E(qrv_intv_div_intv), E(intv_div_intv), PLAIN, G_VALUES, false},
    {"qrv_intv_extend", E(qrv_intv_extend), E(intv_extend), PLAIN, G_VALUES, true},
    {"qrv_intv_mul_double", E(qrv_intv_mul_double), E(intv_mul_double), PLAIN, G_VALUES, false},
    {"qrv_float_text_scale", E(qrv_float_text_scale), nullptr, ADDRESS, G_VALUES, false},
    {"qrv_format_number", E(qrv_format_number), E(rt_format_number), PLAIN, G_VALUES, false},
    {"qrv_intv_digits_to_text", E(qrv_intv_digits_to_text), E(rt_interval_to_text), PLAIN, G_VALUES, false},
    {"qrv_intv_digits_from_text", E(qrv_intv_digits_from_text), E(rt_interval_from_text), PLAIN, G_VALUES, false},
    {"qrv_qualifier_text", E(qrv_qualifier_text), E(rt_qualifier_text), PLAIN, G_VALUES, false},
    {"qrv_value_to_host_var", E(qrv_value_to_host_var), E(value_to_host_var), PLAIN, G_VALUES, false},
    {"qrv_value_to_text", E(qrv_value_to_text), E(value_to_text), PLAIN, G_VALUES, false},
    {"qrv_value_as_decimal", E(qrv_value_as_decimal), E(value_as_decimal), PLAIN, G_VALUES, false},
    {"qrv_value_as_smallint", E(qrv_value_as_smallint), E(value_as_smallint), PLAIN, G_VALUES, false},
    {"qrv_value_as_int", E(qrv_value_as_int), E(value_as_int), PLAIN, G_VALUES, false},
    {"qrv_number_text_localize", E(qrv_number_text_localize), E(number_text_localize), PLAIN, G_VALUES, false},
    {"qrv_dec_to_float", E(qrv_dec_to_float), E(dec_to_float), PLAIN, G_VALUES, false},
    {"qrv_value_to_host", E(qrv_value_to_host), E(value_to_host), PLAIN, G_VALUES, false},
    {"qrv_dec_build", E(qrv_dec_build), E(dec_build), PLAIN, G_VALUES, false},
    {"qrv_msg_force_catalog", E(qrv_msg_force_catalog), E(msg_force_catalog), PLAIN, G_CORE, false},
    {"qrv_clear_sqlca", E(qrv_clear_sqlca), E(rt_clear_sqlca), PLAIN, G_CORE, false},
    {"qrv_msg_text_cached", E(qrv_msg_text_cached), E(msg_text_cached), PLAIN, G_CORE, false},
    {"qrv_msg_get_current", E(qrv_msg_get_current), E(msg_get_current), PLAIN, G_CORE, false},
    {"qrv_msg_error_text", E(qrv_msg_error_text), E(msg_error_text), PLAIN, G_CORE, true},
    {"qrv_msg_get_nolen", E(qrv_msg_get_nolen), E(msg_get_nolen), PLAIN, G_CORE, false},
    {"qrv_msg_open_stream", E(qrv_msg_open_stream), E(msg_open_stream), PLAIN, G_CORE, false},
    {"qrv_disconnect_all", E(qrv_disconnect_all), E(rt_disconnect_all), PLAIN, G_CORE, false},
    {"qrv_blob_desc_encode", E(qrv_blob_desc_encode), E(blob_desc_encode), PLAIN, G_CORE, false},
    {"qrv_msg_find_file", E(qrv_msg_find_file), E(msg_find_file), PLAIN, G_CORE, false},
    {"qrv_list_databases", E(qrv_list_databases), E(rt_list_databases), PLAIN, G_CORE, false},
    {"qrv_send_interrupt", E(qrv_send_interrupt), E(rt_send_interrupt), PLAIN, G_CORE, false},
    {"qrv_set_break_callback", E(qrv_set_break_callback), E(rt_set_break_callback), PLAIN, G_CORE, false},
    {"qrv_set_break_callback_ex", E(qrv_set_break_callback_ex), E(rt_set_break_callback_ex), PLAIN, G_CORE, false},
    {"qrv_set_state_callback", E(qrv_set_state_callback), E(rt_set_state_callback), PLAIN, G_CORE, false},
    {"qrv_disconnect_current", E(qrv_disconnect_current), E(rt_disconnect_current), PLAIN, G_CORE, true},
    {"qrv_busy_check", E(qrv_busy_check), E(rt_busy_check), PLAIN, G_CORE, false},
    {"qrv_default_connect", E(qrv_default_connect), E(rt_default_connect), PLAIN, G_CORE, false},
    {"qrv_hostvar_get_value_api", E(qrv_hostvar_get_value_api), E(rt_hostvar_get_value_api), PLAIN, G_CORE, false},
    {"qrv_indicator_store", E(qrv_indicator_store), E(rt_indicator_store), PLAIN, G_CORE, false},
    {"qrv_stmt_block_init_api", E(qrv_stmt_block_init_api), E(rt_stmt_block_init_api), PLAIN, G_CORE, false},
    {"qrv_value_to_hostvar_api", E(qrv_value_to_hostvar_api), E(rt_value_to_hostvar_api), PLAIN, G_CORE, false},
    {"qrv_implicit_connect", E(qrv_implicit_connect), E(rt_implicit_connect), OWN, G_CORE, false},
    {"qrv_current_connection", E(qrv_current_connection), E(rt_current_connection), OWN, G_CORE, false},
    {"qrv_disconnect_named", E(qrv_disconnect_named), E(rt_disconnect_named), OWN, G_CORE, false},
    {"qrv_settings_record", E(qrv_settings_record), nullptr, ADDRESS, G_CORE, false},
    {"qrv_dbmoney_suffix", E(qrv_dbmoney_suffix), nullptr, ADDRESS, G_CORE, false},
    {"qrv_dbmoney_prefix", E(qrv_dbmoney_prefix), nullptr, ADDRESS, G_CORE, false},
    {"qrv_number_format", E(qrv_number_format), nullptr, ADDRESS, G_CORE, false},
    {"qrv_thousands_separator", E(qrv_thousands_separator), nullptr, ADDRESS, G_CORE, false},
    {"qrv_getenv_hook", E(qrv_getenv_hook), E(rt_getenv_hook), PLAIN, G_CORE, false},
    {"qrv_putenv", E(qrv_putenv), nullptr, OWN, G_CORE, false},
    {"qrv_conv_error", E(qrv_conv_error), nullptr, OWN, G_CORE, false},
    {"qrv_session_is_open", E(qrv_session_is_open), nullptr, OWN, G_CORE, false},
    {"qrv_getenv", E(qrv_getenv), E(rt_getenv), PLAIN, G_CORE, false},
    {"qrv_block_copy", E(qrv_block_copy), E(block_copy), PLAIN, G_OS, true},
    {"qrv_byte_fill", E(qrv_byte_fill), nullptr, OWN, G_OS, true},
    {"qrv_trimmed_length_locale", E(qrv_trimmed_length_locale), E(trimmed_length_locale), PLAIN, G_OS, false},
    {"qrv_str_compare_padded", E(qrv_str_compare_padded), E(str_compare_padded), PLAIN, G_OS, false},
    {"qrv_str_append", E(qrv_str_append), nullptr, OWN, G_OS, false},
    {"qrv_str_find_char", E(qrv_str_find_char), E(str_find_char), PLAIN, G_OS, false},
    {"qrv_str_compare", E(qrv_str_compare), E(str_compare), PLAIN, G_OS, false},
    {"qrv_str_copy", E(qrv_str_copy), nullptr, OWN, G_OS, false},
    {"qrv_str_length", E(qrv_str_length), nullptr, OWN, G_OS, false},
    {"qrv_passwd", E(qrv_passwd), nullptr, OWN, G_OS, false},
    {"qrv_select_into_values", E(qrv_select_into_values), E(rt_select_into_values), PLAIN, G_STMT, false},
    {"qrv_ansi_reserved_word", E(qrv_ansi_reserved_word), E(ansi_reserved_word), PLAIN, G_STMT, false},
    {"qrv_ensure_connection", E(qrv_ensure_connection), E(rt_ensure_connection), PLAIN, G_STMT, false},
    {"qrv_sqli_put_fetch", E(qrv_sqli_put_fetch), E(sqli_put_fetch), PLAIN, G_STMT, false},
    {"qrv_sqli_put_stmt_id", E(qrv_sqli_put_stmt_id), E(sqli_put_stmt_id), PLAIN, G_STMT, false},
    {"qrv_sqli_put_scroll_fetch", E(qrv_sqli_put_scroll_fetch), E(sqli_put_scroll_fetch), PLAIN, G_STMT, false},
    {"qrv_free_kind", E(qrv_free_kind), E(rt_free_kind), PLAIN, G_STMT, false},
    {"qrv_fetch_array_size", E(qrv_fetch_array_size), nullptr, ADDRESS, G_STMT, false},
    {"qrv_fetch_buf_size", E(qrv_fetch_buf_size), nullptr, ADDRESS, G_STMT, true},
    {"qrv_optmsg_defer", E(qrv_optmsg_defer), nullptr, ADDRESS, G_STMT, false},
    {"qrv_current_conn_name", E(qrv_current_conn_name), E(rt_current_conn_name), PLAIN, G_STMT, false},
    {"qrv_qualifier_parse", E(qrv_qualifier_parse), E(qualifier_parse), PLAIN, G_STMT, false},
    {"qrv_sqli_get_short", E(qrv_sqli_get_short), E(sqli_get_short), STREAM, G_STREAM, false},
    {"qrv_sqli_flush", E(qrv_sqli_flush), E(sqli_flush), STREAM, G_STREAM, false},
    {"qrv_sqli_put_bytes", E(qrv_sqli_put_bytes), E(sqli_put_bytes), STREAM, G_STREAM, false},
    {"qrv_sqli_put_ushort", E(qrv_sqli_put_ushort), E(sqli_put_ushort), STREAM, G_STREAM, false},
    {"qrv_sqli_put_short", E(qrv_sqli_put_short), E(sqli_put_short), STREAM, G_STREAM, false},
    {"qrv_sqli_get_padded", E(qrv_sqli_get_padded), E(sqli_get_padded), STREAM, G_STREAM, false},
    {"qrv_sqli_get_long", E(qrv_sqli_get_long), E(sqli_get_long), STREAM, G_STREAM, false},
    {"qrv_sqli_put_long", E(qrv_sqli_put_long), E(sqli_put_long), STREAM, G_STREAM, false},
    {"qrv_sqli_skip_shorts", E(qrv_sqli_skip_shorts), E(sqli_skip_shorts), STREAM, G_STREAM, false},
    {"qrv_sqli_skip", E(qrv_sqli_skip), E(sqli_skip), STREAM, G_STREAM, false},
    {"qrv_sqli_put_padded", E(qrv_sqli_put_padded), E(sqli_put_padded), STREAM, G_STREAM, false},
    {"qrv_blob_receive_locator", E(qrv_blob_receive_locator), E(rt_blob_receive_locator), PLAIN, G_BLOB, false},
    {"qrv_set_sqlcode_minus400", E(qrv_set_sqlcode_minus400), E(rt_set_sqlcode_minus400), PLAIN, G_BLOB, false},
    {"qrv_loc_prepare_files", E(qrv_loc_prepare_files), E(rt_loc_prepare_files), PLAIN, G_BLOB, false},
    {"qrv_loc_remove_files", E(qrv_loc_remove_files), E(rt_loc_remove_files), PLAIN, G_BLOB, false},
    {"qrv_mktemp", E(qrv_mktemp), E(rt_mktemp), PLAIN, G_BLOB, false},
    {"qrv_xa_switch", E(qrv_xa_switch), nullptr, ADDRESS, G_COLLXA, false},
    {"qrv_coll_alloc_entry", E(qrv_coll_alloc_entry), E(rt_coll_alloc_entry), PLAIN, G_COLLXA, false},
    {"qrv_coll_free_entry", E(qrv_coll_free_entry), E(rt_coll_free_entry), PLAIN, G_COLLXA, false},
    {"qrv_conn_is_xa", E(qrv_conn_is_xa), E(rt_conn_is_xa), PLAIN, G_COLLXA, false},
    {"qrv_hostref_date_to_text", E(qrv_hostref_date_to_text), E(hostref_date_to_text), BYREF, G_BYREF, false},
    {"qrv_hostref_date_weekday", E(qrv_hostref_date_weekday), E(hostref_date_weekday), BYREF, G_BYREF, false},
    {"qrv_hostref_date_from_mask", E(qrv_hostref_date_from_mask), E(hostref_date_from_mask), BYREF, G_BYREF, false},
    {"qrv_hostref_date_to_mask", E(qrv_hostref_date_to_mask), E(hostref_date_to_mask), BYREF, G_BYREF, false},
    {"qrv_hostref_date_to_mdy", E(qrv_hostref_date_to_mdy), E(hostref_date_to_mdy), BYREF, G_BYREF, false},
    {"qrv_hostref_date_from_mdy", E(qrv_hostref_date_from_mdy), E(hostref_date_from_mdy), BYREF, G_BYREF, false},
    {"qrv_hostref_date_from_text", E(qrv_hostref_date_from_text), E(hostref_date_from_text), BYREF, G_BYREF, false},
    {"qrv_hostref_date_today", E(qrv_hostref_date_today), E(hostref_date_today), BYREF, G_BYREF, false},
    {"qrv_hostref_leap_year", E(qrv_hostref_leap_year), E(hostref_leap_year), BYREF, G_BYREF, false},
    {"qrv_hostref_lower", E(qrv_hostref_lower), E(hostref_lower), BYREF, G_BYREF, false},
    {"qrv_hostref_upper", E(qrv_hostref_upper), E(hostref_upper), BYREF, G_BYREF, false},
    {"qrv_hostref_get_sqlca_rec", E(qrv_hostref_get_sqlca_rec), E(hostref_get_sqlca_rec), BYREF, G_BYREF, false},
    {"qrv_hostref_get_sqlca", E(qrv_hostref_get_sqlca), E(hostref_get_sqlca), BYREF, G_BYREF, false},
    {"qrv_hostref_error_message", E(qrv_hostref_error_message), E(hostref_error_message), BYREF, G_BYREF, false},
    {"qrv_hostref_dtime_diff", E(qrv_hostref_dtime_diff), E(hostref_dtime_diff), BYREF, G_BYREF, false},
    {"qrv_hostref_dtime_add", E(qrv_hostref_dtime_add), E(hostref_dtime_add), BYREF, G_BYREF, false},
    {"qrv_hostref_dtime_sub", E(qrv_hostref_dtime_sub), E(hostref_dtime_sub), BYREF, G_BYREF, false},
    {"qrv_hostref_dtime_current", E(qrv_hostref_dtime_current), E(hostref_dtime_current), BYREF, G_BYREF, false},
    {"qrv_hostref_dtime_extend", E(qrv_hostref_dtime_extend), E(hostref_dtime_extend), BYREF, G_BYREF, false},
    {"qrv_hostref_intv_extend", E(qrv_hostref_intv_extend), E(hostref_intv_extend), BYREF, G_BYREF, false},
    {"qrv_hostref_intv_mul", E(qrv_hostref_intv_mul), E(hostref_intv_mul), BYREF, G_BYREF, false},
    {"qrv_hostref_intv_div", E(qrv_hostref_intv_div), E(hostref_intv_div), BYREF, G_BYREF, false},
    {"qrv_hostref_intv_ratio", E(qrv_hostref_intv_ratio), E(hostref_intv_ratio), BYREF, G_BYREF, false},
    {"qrv_hostref_dtime_fmt_in", E(qrv_hostref_dtime_fmt_in), E(hostref_dtime_fmt_in), BYREF, G_BYREF, false},
    {"qrv_hostref_dtime_fmt_out", E(qrv_hostref_dtime_fmt_out), E(hostref_dtime_fmt_out), BYREF, G_BYREF, false},
    {"qrv_hostref_intv_fmt_in", E(qrv_hostref_intv_fmt_in), E(hostref_intv_fmt_in), BYREF, G_BYREF, false},
    {"qrv_hostref_intv_fmt_out", E(qrv_hostref_intv_fmt_out), E(hostref_intv_fmt_out), BYREF, G_BYREF, false},
    {"qrv_hostref_long_fmt", E(qrv_hostref_long_fmt), E(hostref_long_fmt), BYREF, G_BYREF, false},
    {"qrv_hostref_float_fmt", E(qrv_hostref_float_fmt), E(hostref_float_fmt), BYREF, G_BYREF, false},
    {"qrv_hostref_default_connect", E(qrv_hostref_default_connect), E(hostref_default_connect), BYREF, G_BYREF, false},
    {"qrv_hostref_disconnect_all", E(qrv_hostref_disconnect_all), E(hostref_disconnect_all), BYREF, G_BYREF, false},
    {"qrv_hostref_send_interrupt", E(qrv_hostref_send_interrupt), E(hostref_send_interrupt), BYREF, G_BYREF, false},
    {"qrv_hostref_set_init_flags", E(qrv_hostref_set_init_flags), E(hostref_set_init_flags), BYREF, G_BYREF, false},
    {"qrv_hostref_qualifier_text", E(qrv_hostref_qualifier_text), E(hostref_qualifier_text), BYREF, G_BYREF, false},
    {"qrv_hostref_qualifier_parse", E(qrv_hostref_qualifier_parse), E(hostref_qualifier_parse), BYREF, G_BYREF, false},
    {"qrv_hostref_set_break", E(qrv_hostref_set_break), E(hostref_set_break), BYREF, G_BYREF, false},
    {"qrv_hostref_busy_check", E(qrv_hostref_busy_check), E(hostref_busy_check), BYREF, G_BYREF, false},
    {"qrv_hostref_describe_into", E(qrv_hostref_describe_into), E(hostref_describe_into), BYREF, G_BYREF, false},
    {"qrv_hostref_descr_allocate", E(qrv_hostref_descr_allocate), E(hostref_descr_allocate), BYREF, G_BYREF, false},
    {"qrv_hostref_descr_deallocate", E(qrv_hostref_descr_deallocate), E(hostref_descr_deallocate), BYREF, G_BYREF, false},
    {"qrv_hostref_items_begin", E(qrv_hostref_items_begin), E(hostref_items_begin), BYREF, G_BYREF, false},
    {"qrv_hostref_item_add", E(qrv_hostref_item_add), E(hostref_item_add), BYREF, G_BYREF, false},
    {"qrv_hostref_descr_get", E(qrv_hostref_descr_get), E(hostref_descr_get), BYREF, G_BYREF, false},
    {"qrv_hostref_descr_set", E(qrv_hostref_descr_set), E(hostref_descr_set), BYREF, G_BYREF, false},
    {"qrv_hostref_database", E(qrv_hostref_database), E(hostref_database), BYREF, G_BYREF, false},
    {"qrv_hostref_close_database", E(qrv_hostref_close_database), E(hostref_close_database), BYREF, G_BYREF, false},
    {"qrv_hostref_exec_static", E(qrv_hostref_exec_static), E(hostref_exec_static), BYREF, G_BYREF, false},
    {"qrv_hostref_exec_static_into", E(qrv_hostref_exec_static_into), E(hostref_exec_static_into), BYREF, G_BYREF, false},
    {"qrv_hostref_prepare", E(qrv_hostref_prepare), E(hostref_prepare), BYREF, G_BYREF, false},
    {"qrv_hostref_inputs_begin", E(qrv_hostref_inputs_begin), E(hostref_inputs_begin), BYREF, G_BYREF, false},
    {"qrv_hostref_outputs_begin", E(qrv_hostref_outputs_begin), E(hostref_outputs_begin), BYREF, G_BYREF, false},
    {"qrv_hostref_declare_text", E(qrv_hostref_declare_text), E(hostref_declare_text), BYREF, G_BYREF, false},
    {"qrv_hostref_declare_stmt", E(qrv_hostref_declare_stmt), E(hostref_declare_stmt), BYREF, G_BYREF, false},
    {"qrv_hostref_exec_immediate", E(qrv_hostref_exec_immediate), E(hostref_exec_immediate), BYREF, G_BYREF, false},
    {"qrv_hostref_execute", E(qrv_hostref_execute), E(hostref_execute), BYREF, G_BYREF, false},
    {"qrv_hostref_open", E(qrv_hostref_open), E(hostref_open), BYREF, G_BYREF, false},
    {"qrv_hostref_fetch", E(qrv_hostref_fetch), E(hostref_fetch), BYREF, G_BYREF, false},
    {"qrv_hostref_free", E(qrv_hostref_free), E(hostref_free), BYREF, G_BYREF, false},
    {"qrv_hostref_close", E(qrv_hostref_close), E(hostref_close), BYREF, G_BYREF, false},
    {"qrv_hostref_flush", E(qrv_hostref_flush), E(hostref_flush), BYREF, G_BYREF, false},
    {"qrv_hostref_put", E(qrv_hostref_put), E(hostref_put), BYREF, G_BYREF, false},
    {"qrv_hostref_begin_work", E(qrv_hostref_begin_work), E(hostref_begin_work), BYREF, G_BYREF, false},
    {"qrv_hostref_commit", E(qrv_hostref_commit), E(hostref_commit), BYREF, G_BYREF, false},
    {"qrv_hostref_rollback", E(qrv_hostref_rollback), E(hostref_rollback), BYREF, G_BYREF, false},
    {"qrv_hostref_execute_file", E(qrv_hostref_execute_file), E(hostref_execute_file), BYREF, G_BYREF, false},
    {"qrv_hostref_exec_static_ex", E(qrv_hostref_exec_static_ex), E(hostref_exec_static_ex), BYREF, G_BYREF, false},
    {"qrv_hostref_whenever_stop", E(qrv_hostref_whenever_stop), E(hostref_whenever_stop), BYREF, G_BYREF, false},
    {"qrv_hostref_get_diagnostics", E(qrv_hostref_get_diagnostics), E(hostref_get_diagnostics), BYREF, G_BYREF, false},
    {"qrv_hostref_connect", E(qrv_hostref_connect), E(hostref_connect), BYREF, G_BYREF, false},
    {"qrv_hostref_disconnect", E(qrv_hostref_disconnect), E(hostref_disconnect), BYREF, G_BYREF, false},
    {"qrv_hostref_set_connection", E(qrv_hostref_set_connection), E(hostref_set_connection), BYREF, G_BYREF, false},
    {"qrv_hostref_bind_output_noind", E(qrv_hostref_bind_output_noind), E(hostref_bind_output_noind), BYREF, G_BYREF, false},
    {"qrv_hostref_bind_output", E(qrv_hostref_bind_output), E(hostref_bind_output), BYREF, G_BYREF, false},
    {"qrv_hostref_bind_input", E(qrv_hostref_bind_input), E(hostref_bind_input), BYREF, G_BYREF, false},
    {"qrv_hostref_bind_input_noind", E(qrv_hostref_bind_input_noind), E(hostref_bind_input_noind), BYREF, G_BYREF, false},
    {"qrv_asf_request", E(qrv_asf_request), E(asf_request), PLAIN, G_CONNREG, false},
    {"qrv_reg_dll_entry", E(qrv_reg_dll_entry), E(reg_dll_entry), OWN, G_CONNREG, false},
};

// Walks the table once, checking each row by itself and collecting names, addresses and counts,
// then compares the totals with fixed numbers. The fixed numbers are what catches a row that was
// deleted or put into the wrong group, because the remaining rows would still look right one by
// one.
TEST_F(QrvEntries, TableOfEveryEntry)
{
    // In the order of Group, from G_VALUES to G_CONNREG. The numbers add up to the total expected
    // below: 108 + 35 + 10 + 12 + 11 + 5 + 4 + 75 + 2 = 262.
    const int32_t per_group[G_COUNT] = {108, 35, 10, 12, 11, 5, 4, 75, 2};
    // The empty braces set each counter to 0; without them the additions would start from
    // undefined values.
    int32_t counted[G_COUNT] = {};
    int32_t engines = 0, byref = 0, stream = 0;
    std::set<std::string> names;
    // Holds the erased addresses seen so far. std::set compares pointers with std::less, which
    // gives a total order even for unrelated functions, where a bare < would not promise one.
    std::set<Fn> entries;
    for (const Entry &e : k_entries) {
        SCOPED_TRACE(e.name);
        // rfind with start position 0 can match only at the very beginning, so this is a prefix
        // test: it gives 0 for a name starting with qrv_ and npos for any other.
        EXPECT_EQ(std::string(e.name).rfind("qrv_", 0), 0u);
        // insert reports in second whether the element is new; false means an earlier row has the
        // same name.
        EXPECT_TRUE(names.insert(e.name).second) << "listed twice";
        // ASSERT ends the whole test at the first null entry, so the totals are not compared in
        // that case.
        ASSERT_NE(e.entry, nullptr);
        // Catches a row copied with its function left unchanged. It also relies on distinct
        // functions having distinct addresses: a linker set to fold functions with identical
        // machine code could give two entries one address and make this fail.
        EXPECT_TRUE(entries.insert(e.entry).second) << "two names, one function";
        // Fails when an entry is only another name for its body, for example through a macro or an
        // alias. For rows with a null body it passes whenever the check for a null entry above
        // does.
        EXPECT_NE(e.entry, e.body) << "an entry of its own, not its body";
        // OWN is left out on purpose of the test, since both forms occur there, and ADDRESS has
        // the opposite rule just below.
        if (e.kind == PLAIN || e.kind == BYREF || e.kind == STREAM) {
            EXPECT_NE(e.body, nullptr);
        }
        if (e.kind == ADDRESS) {
            EXPECT_EQ(e.body, nullptr);
        }
        // Comparing two truth values checks both directions at once: a BYREF row outside G_BYREF
        // fails, and so does a row of another kind inside it. The next line does the same for the
        // stream entries.
        EXPECT_EQ(e.kind == BYREF, e.group == G_BYREF);
        EXPECT_EQ(e.kind == STREAM, e.group == G_STREAM);
        counted[e.group]++;
        // The bool counts as 0 or 1, so this adds up the rows marked true; the comparisons on the
        // next two lines are summed the same way.
        engines += e.engines;
        byref += e.kind == BYREF;
        stream += e.kind == STREAM;
    }
    // The set keeps a repeated name once, so a duplicate makes this total too small in addition to
    // failing in the loop.
    EXPECT_EQ(names.size(), 262u);
    for (int g = 0; g < G_COUNT; g++) EXPECT_EQ(counted[g], per_group[g]) << "group " << g;
    // Not tied to one group: the marked rows lie in G_VALUES, G_CORE, G_OS and G_STMT, so the
    // group counts say nothing about a flag changed by mistake and only this total does.
    EXPECT_EQ(engines, 42);
    EXPECT_EQ(byref, 75);
    EXPECT_EQ(stream, 11);
}

/* ---------------- sample calls of the plain entries ---------------- */

std::string dec_text(const dec_t &d)
{
    // Twice the width asked for and all zero, so a byte the call leaves unwritten is a zero byte;
    // the blank trimming below does not remove it and it shows up as a difference in the text.
    char buf[40] = {};
    dec_to_text(&d, buf, 20, -1);
    // Takes exactly the 20 characters of the field instead of reading up to a terminator, so the
    // result does not depend on whether the call writes one.
    std::string s(buf, 20);
    // Trims both ends, so the samples need not know on which side the number is padded. A field of
    // blanks only is handled too: find_first_not_of gives npos and everything is erased, then npos
    // + 1 wraps to 0 on the next line and erase(0) on the empty string does nothing.
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Builds the operands of the samples, always through the body, so that a fault in the entry under
// test cannot spoil its own input. It uses EXPECT because an ASSERT may only stand in a function
// returning void; a text that does not parse is reported with the text and the caller goes on.
dec_t dec_of(const char *t)
{
    dec_t d;
    EXPECT_EQ(dec_from_text(t, (int32_t)strlen(t), &d), 0) << t;
    return d;
}

/* Each case calls the entry and the body with the same arguments; the two
** results (as text) must agree and be the expected one. */
struct Sample {
    // Shown as the trace of a failing sample, to tell which one differed.
    const char *name;
    // A lambda without captures converts to this plain function pointer, so each sample must build
    // its operands inside itself and share nothing with the other run. The argument selects the
    // entry (true) or the body (false).
    std::string (*call)(bool through_entry);
    // Null when no fixed text is expected; then only the agreement of entry and body is checked.
    const char *want;
};

// Needs a bool named entry in scope, which is why the lambdas name their parameter so. The
// conditional operator evaluates only the chosen call, so the other function has no side effects.
// Both sides must give a common type; a void call is therefore written as (call, 0), where the
// comma operator supplies an int.
#define BOTH(expr_entry, expr_body) (entry ? (expr_entry) : (expr_body))

const Sample k_samples[] = {
    {"DECIMAL add", [](bool entry) {
         // 12.5 + 0.25 = 12.75. The operands differ in their number of fraction digits, so the sum
         // is right only when the decimal points are lined up; the leading 0 of the expected text
         // is the status.
         dec_t a = dec_of("12.5"), b = dec_of("0.25"), r;
         int32_t rc = BOTH(qrv_dec_add(&a, &b, &r), dec_add(&a, &b, &r));
         return std::to_string(rc) + " " + dec_text(r);
     }, "0 12.75"},
    {"DECIMAL from text and compare", [](bool entry) {
         // 3.5 comes from text and 4 from an integer, so the comparison also depends on both
         // conversions giving the same kind of value. 3.5 is below 4, hence -1; swapped arguments
         // in the entry would give 1.
         dec_t a, b;
         BOTH(qrv_dec_from_text("3.5", 3, &a), dec_from_text("3.5", 3, &a));
         BOTH(qrv_dec_from_long(4, &b), dec_from_long(4, &b));
         return std::to_string(BOTH(qrv_dec_compare(&a, &b), dec_compare(&a, &b)));
     }, "-1"},
    {"DECIMAL to double and long", [](bool entry) {
         // The negative fraction separates the ways of rounding: the integer wanted is -7, which
         // is cutting towards zero, where rounding to the nearest or down would give -8. The
         // double keeps -7.75, which binary holds exactly.
         dec_t a = dec_of("-7.75");
         double d = 0;
         int32_t l = 0;
         BOTH(qrv_dec_to_double(&a, &d), dec_to_double(&a, &d));
         BOTH(qrv_dec_to_long(&a, &l), dec_to_long(&a, &l));
         char buf[64];
         snprintf(buf, sizeof buf, "%.2f %d", d, l);
         return std::string(buf);
     }, "-7.75 -7"},
    {"DECIMAL stored form", [](bool entry) {
         // A round trip: the value goes into 8 bytes and is read back into a different variable,
         // so back can only be right if the stored bytes carry sign, exponent and digits. The
         // bytes themselves are not compared here.
         dec_t a = dec_of("1234.56"), back;
         uint8_t bytes[8] = {};
         // The call is paired with 0 by the comma operator so that both branches of the
         // conditional have a value; the load on the next line returns a status and needs no such
         // pairing.
         BOTH((qrv_dec_store(&a, bytes, 8), 0), (dec_store(&a, bytes, 8), 0));
         BOTH(qrv_dec_load(bytes, 8, &back), dec_load(bytes, 8, &back));
         return dec_text(back);
     }, "1234.56"},
    {"DATE from and to month, day, year", [](bool entry) {
         // The initialiser gives month, day and year in that order. The date goes to a day number
         // and back into out, which starts at zero, so a conversion that writes nothing would
         // print 0/0/0.
         date_mdy_t mdy = {12, 25, 2026}, out = {};
         int32_t day = 0;
         BOTH(qrv_date_from_mdy(&mdy, &day), date_from_mdy(&mdy, &day));
         BOTH(qrv_date_to_mdy(day, &out), date_to_mdy(day, &out));
         // 25 December 2026 is a Friday and 5 is expected, which fits counting the days from
         // Sunday as 0.
         int32_t wd = BOTH(qrv_date_weekday(day), date_weekday(day));
         return std::to_string(out.month) + "/" + std::to_string(out.day) + "/" + std::to_string(out.year) +
                " " + std::to_string(wd);
     }, "12/25/2026 5"},
    {"DATE by a mask", [](bool entry) {
         // 29 February exists only in leap years, so the sample covers both the day number of that
         // date and the leap year answer for 2024.
         date_mdy_t mdy = {2, 29, 2024};
         int32_t day = 0;
         // Called directly in both runs: it only prepares the day number. The calls being compared
         // are the mask and the leap year test.
         date_from_mdy(&mdy, &day);
         char buf[64] = {};
         int32_t rc = BOTH(qrv_date_to_text_mask(day, "yyyy-mm-dd", buf), date_to_text_mask(day, "yyyy-mm-dd", buf));
         return std::to_string(rc) + " " + buf + " " +
                std::to_string(BOTH(qrv_date_is_leap_year(2024), date_is_leap_year(2024)));
     }, "0 2024-02-29 1"},
    {"DATETIME text", [](bool entry) {
         dtime_t v;
         // The qualifier has to be set before the text is read: the call receives only the text
         // and this variable, so this is the only place that says which fields, year to second,
         // the text holds. The same goes for the interval in the next sample.
         v.dt_qualifier = TU_YEAR_TO_SECOND;
         char buf[DTIME_TEXT_SIZE] = {};
         int32_t rc = BOTH(qrv_dtime_from_text("2026-12-13 10:20:30", &v), dtime_from_text("2026-12-13 10:20:30", &v));
         BOTH(qrv_dtime_to_text(&v, buf), dtime_to_text(&v, buf));
         return std::to_string(rc) + " " + buf;
     }, "0 2026-12-13 10:20:30"},
    {"INTERVAL text", [](bool entry) {
         intrvl_t v;
         v.dt_qualifier = (int16_t)TU_QUAL(8, TU_DAY, TU_SECOND);
         char buf[INTV_TEXT_SIZE] = {};
         int32_t rc = BOTH(qrv_intv_from_text("3 04:05:06", &v), intv_from_text("3 04:05:06", &v));
         BOTH(qrv_intv_to_text(&v, buf), intv_to_text(&v, buf));
         std::string s = buf;
         // Drops the blanks that pad the leading day field, so the text starts with 3; the fields
         // after it keep their leading zeros, as in 04:05:06.
         s.erase(0, s.find_first_not_of(' '));
         return std::to_string(rc) + " " + s;
     }, "0 3 04:05:06"},
    {"number mask", [](bool entry) {
         char buf[64] = {};
         // The seven digits fill the seven # signs of the mask, so both commas are printed. A
         // shorter number would bring in the rule for unused positions, which this sample does not
         // touch.
         int32_t rc = BOTH(qrv_long_to_text_mask(1234567, "#,###,###", buf), long_to_text_mask(1234567, "#,###,###", buf));
         return std::to_string(rc) + " " + buf;
     }, "0 1,234,567"},
    {"stored integers", [](bool entry) {
         uint8_t b4[4], b8[8];
         // -2 is FF FF FF FE with the highest byte first. The text below prints only the first and
         // last byte, ff and fe; in the opposite byte order it would read feff.
         BOTH((qrv_st_int4_be(-2, b4), 0), (st_int4_be(-2, b4), 0));
         // Each byte has a different value, so any two of them exchanged on the way in or out
         // would change the number. Printed with %llx the leading zero is lost, hence
         // 102030405060708 in the expected text.
         BOTH((qrv_st_long8_be(0x0102030405060708LL, b8), 0), (st_long8_be(0x0102030405060708LL, b8), 0));
         int64_t v8 = 0;
         // BOTH cannot be used here: the entry takes the bytes and returns the number, while the
         // body writes it through its first argument. This difference is why the table has the
         // entry as OWN and no static_assert compares the two.
         if (entry) v8 = qrv_ld_long8_be(b8); else ld_long8_be(&v8, b8);
         char buf[64];
         snprintf(buf, sizeof buf, "%d %02x%02x %llx", BOTH(qrv_ld_int4_be(b4), ld_int4_be(b4)), b4[0], b4[3],
                  (unsigned long long)v8);
         return std::string(buf);
     }, "-2 fffe 102030405060708"},
    {"fixed CHAR", [](bool entry) {
         // field is deliberately without an initial value: the store has to fill all 8 bytes, two
         // letters and six blanks. out starts as zeros and receives the text with the padding
         // removed.
         char field[8], out[16] = {};
         BOTH((qrv_st_fixchar("ab", field, 8), 0), (st_fixchar("ab", field, 8), 0));
         BOTH((qrv_ld_fixchar(field, 8, out), 0), (ld_fixchar(field, 8, out), 0));
         // field has no terminator, so its length is given; out is read up to its terminator. The
         // bar marks where the padded form ends and the trimmed one begins.
         return std::string(field, 8) + "|" + out;
     }, "ab      |ab"},
    {"type information", [](bool entry) {
         return std::string(BOTH(qrv_sql_type_name(SQL_DECIMAL), sql_type_name(SQL_DECIMAL))) + " " +
                std::to_string(BOTH(qrv_sql_type_mem_size(SQL_INTEGER, 4), sql_type_mem_size(SQL_INTEGER, 4)));
     }, "decimal 4"},
    {"byte compare", [](bool entry) {
         // The first bytes are equal and the second decide. FF is 255 as an unsigned byte and so
         // greater than 02, giving 1; compared as signed characters it would be -1 and the result
         // would turn round.
         return std::to_string(BOTH(qrv_byte_compare("\x01\xff", "\x01\x02", 2), byte_compare("\x01\xff", "\x01\x02", 2)));
     }, "1"},
    {"message text", [](bool entry) {
         char buf[256] = {};
         int32_t len = 0;
         // The expected text of this sample is null, so the wording of the message is not fixed
         // here. What must agree between entry and body is the status, whether the reported length
         // equals the length of the text, and the first six characters.
         int32_t rc = BOTH(qrv_msg_error_text(-406, buf, sizeof buf, &len), msg_error_text(-406, buf, sizeof buf, &len));
         return std::to_string(rc) + " " + std::to_string(len == (int32_t)strlen(buf)) + " " + std::string(buf).substr(0, 6);
     }, nullptr},
    {"environment", [](bool entry) {
         // DBDATE is set and DBTIME unset by the test that runs the samples, so one lookup finds a
         // value and the other gives null. Null is replaced by a visible text because building a
         // std::string from a null pointer is undefined.
         const char *v = BOTH(qrv_getenv("DBDATE", -1), rt_getenv("DBDATE", -1));
         const char *w = BOTH(qrv_getenv("DBTIME", -1), rt_getenv("DBTIME", -1));
         return std::string(v != nullptr ? v : "(null)") + " " + (w != nullptr ? w : "(null)");
     }, "DMY4/ (null)"},
};

/* In a process of its own: the runtime reads DBDATE once per process, and
** the cases after this one must not see its DBDATE. */
TEST_F(QrvEntries, PlainEntriesAnswerAsTheirBodies)
{
    // Both variables are set up in the parent, before the new process is started, so the lookup in
    // the child meets them from its first call on; the null value stands for a variable that is
    // not set.
    trvtest::EnvVar dbdate{"DBDATE", "DMY4/"};
    trvtest::EnvVar dbtime{"DBTIME", nullptr};
    auto r = trvtest::run_in_new_process([] {
        // Asks for this thread's client state before the first sample, so a failure to make it is
        // reported by itself and not only as a series of odd sample results.
        EXPECT_NE(rt_thread_state(), nullptr);
        for (const Sample &s : k_samples) {
            SCOPED_TRACE(s.name);
            // The initialisers run from left to right, so the body answers first and the entry
            // second. Both are complete texts, with operands built afresh, before anything is
            // compared.
            std::string by_body = s.call(false), by_entry = s.call(true);
            // This holds even where no fixed text is given. Together with the next check it tells
            // two faults apart: an entry that strays from its body, and a body whose own answer
            // changed.
            EXPECT_EQ(by_entry, by_body);
            if (s.want != nullptr) {
                EXPECT_EQ(by_entry, s.want);
            }
        }
        // Failures recorded in the child process do not reach the parent's test result, so they
        // are turned into an exit status. A child ending with 1 makes the check after the call
        // fail, and the child's output is printed with it.
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

/* ---------------- entries with rules of their own ---------------- */

TEST_F(QrvEntries, ByteAndStringRoutines)
{
    char buf[16];
    // A known filling makes a write beyond the requested count visible.
    memset(buf, 'x', sizeof buf);
    qrv_byte_fill(buf, 4, 'a'); /* destination, count, value */
    // Six characters are compared although only four were to be filled: the two x at the end prove
    // that the fill stopped after 4.
    EXPECT_EQ(std::string(buf, 6), "aaaaxx");
    // A count of 0 must write nothing; the first byte is still a and not b. Count and value stand
    // in the opposite order to memset's, so a call copied from memset would mix them up.
    qrv_byte_fill(buf, 0, 'b');
    EXPECT_EQ(buf[0], 'a');

    char dst[32] = "old";
    // The result is compared as an address: the call returns its destination. The longer text
    // replaces old together with its terminator, and dst has room for both this text and the
    // appended one.
    EXPECT_EQ(qrv_str_copy("source", dst), dst); /* the source comes first */
    EXPECT_STREQ(dst, "source");
    // Same order of arguments as the copy, source first. The text is added at the terminator of
    // source, giving 6 + 5 = 11 characters, the length checked below.
    EXPECT_EQ(qrv_str_append("+more", dst), dst);
    EXPECT_STREQ(dst, "source+more");
    EXPECT_EQ(qrv_str_length(dst), 11u);
    EXPECT_EQ(qrv_str_length(""), 0u);
}

TEST_F(QrvEntries, StoredFloatWidenedWithItsNullFlag)
{
    uint8_t b[4];
    // Stored through the body and read through the entry, so a fault common to both entries cannot
    // cancel itself out. The last argument is the null flag, 0 for a real value.
    st_float_or_null(1.5, b, 0);
    // Neither 0 nor 1, so the check after the load proves that the entry writes the flag and does
    // not merely leave it alone.
    int16_t is_null = -7;
    double v = qrv_ld_float_or_null(b, &is_null);
    // Exact comparison is right here, since 1.5 has an exact binary form in float as well as in
    // double.
    EXPECT_EQ(v, 1.5);
    EXPECT_EQ(is_null, 0);
    // Now stored as null through the entry. Only the flag is checked after the load; the number
    // returned for a null is left open.
    qrv_st_float(0.0, b, 1);
    qrv_ld_float_or_null(b, &is_null);
    EXPECT_EQ(is_null, 1);
    /* A value a float holds exactly comes back as the same double. */
    st_float_or_null((double)0.1f, b, 0);
    // The expected value is the float nearest to 0.1 widened to double, about 0.100000001, and not
    // the double 0.1: the four stored bytes cannot hold the extra digits, so comparing with 0.1
    // would fail.
    EXPECT_EQ(qrv_ld_float_or_null(b, &is_null), (double)0.1f);
}

TEST_F(QrvEntries, Long8LoadedBigEndian)
{
    // All bits set but the lowest is -2 in two's complement, so this checks that the top byte
    // carries the sign.
    const uint8_t b[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(qrv_ld_long8_be(b), -2);
    // Only the two end bytes are non-zero, which makes the byte order plain: read with the lowest
    // byte first, the value would be 0x010000000000007F.
    const uint8_t c[8] = {0x7F, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(qrv_ld_long8_be(c), 0x7F00000000000001LL);
}

/* The caller's text is overwritten after the call: the value stays, both in
** the runtime's lookup and in the process environment. */
/* In a process of its own: the runtime's record of DBDATE has no way back,
** and the cases after this one must not send or read it. */
TEST_F(QrvEntries, PutenvKeepsItsOwnCopy)
{
    // Clears DBDATE before the child starts, so a value found there later can only come from the
    // calls inside it.
    trvtest::EnvVar var{"DBDATE", nullptr};
    auto r = trvtest::run_in_new_process([] {
        char text[32];
        strcpy(text, "DBDATE=Y4MD-");
        // Gives the expected result: the runtime's own function is called first with the same
        // assignment, and the entry has to return the same number for it.
        int32_t runtime_result = rt_putenv("DBDATE=Y4MD-");
        EXPECT_EQ(qrv_putenv(text), runtime_result + 0);
        // Overwrites the 31 bytes before the last with Z, and the next line ends the text again.
        // The buffer then holds no name and no equals sign, so an environment that kept the
        // caller's pointer, as the POSIX putenv does, would no longer have a DBDATE entry.
        memset(text, 'Z', sizeof text - 1);
        text[sizeof text - 1] = '\0';
        // Reads the process environment, while qrv_getenv two lines on asks the runtime. Both are
        // checked because either of them could have kept the pointer while the other made a copy.
        const char *e = getenv("DBDATE");
        EXPECT_STREQ(e != nullptr ? e : "(unset)", "Y4MD-");
        const char *v = qrv_getenv("DBDATE", -1);
        EXPECT_STREQ(v != nullptr ? v : "(none)", "Y4MD-");
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(QrvEntries, PasswdRecordFromTwoThreads)
{
    nt_passwd_t *first = qrv_passwd();
    ASSERT_NE(first, nullptr);
    // A copy of the characters, taken before the threads start. Keeping only the pointer would
    // compare the record with itself at the end.
    std::string name = first->pw_name;
    // Each thread waits until both have arrived, so that their loops run at the same time; without
    // it the first could finish its calls before the second starts.
    std::latch go(2);
    // Each thread writes only its own element and the main thread reads them after the joins, so
    // the array needs no lock.
    nt_passwd_t *seen[2] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++)
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            // Fifty calls widen the time in which the threads overlap; only the last address is
            // kept.
            for (int k = 0; k < 50; k++) seen[i] = qrv_passwd();
        });
    for (std::thread &t : threads) t.join();
    // Both threads must get the address the main thread got: there is one record for the process
    // and not one for each thread, so callers share it and must not free or change it.
    EXPECT_EQ(seen[0], first);
    EXPECT_EQ(seen[1], first);
    // The shared record still holds the name copied at the start, so the hundred calls in between
    // have not altered it.
    EXPECT_EQ(first->pw_name, name);
    EXPECT_EQ(first->pw_uid, 1234u);
}

// Listed as OWN in the table with a body of its own, but no static_assert compares the two types;
// this call is the check of its result.
TEST_F(QrvEntries, RegistryLibraryEntry) { EXPECT_EQ(qrv_reg_dll_entry(), 1); }

/* Runs f on a new thread whose client state cannot be made. */
template <typename F> void without_client_state(F f)
{
    // A new thread is needed because the calling thread got its client state in an earlier call,
    // where a refused allocation would change nothing. f is captured by reference, which is sound
    // because the thread is joined before this function returns.
    std::thread t([&] {
        // Refuses each allocation asked of the hook while f runs, which stands for running out of
        // memory.
        rt_thread_alloc_hook_set([](size_t, size_t) -> void * { return nullptr; });
        f();
        // Taken back before the thread ends, so that threads made later can have their state. An
        // ASSERT failing inside the lambda passed as f only leaves that lambda, so this line is
        // still reached.
        rt_thread_alloc_hook_set(nullptr);
    });
    t.join();
}

TEST_F(QrvEntries, ThreadWordsWithoutClientState)
{
    // Without a state there is no word to read, and both entries must answer 0, the same as for no
    // error and no open session, and not go through a null pointer.
    without_client_state([] {
        EXPECT_EQ(qrv_conv_error(), 0);
        EXPECT_EQ(qrv_session_is_open(), 0);
    });
    /* With client state: the thread's own words. */
    ASSERT_NE(rt_thread_state(), nullptr);
    // Written through the runtime and read through the entry, to show that the entry reads this
    // thread's word and does not return a fixed 0 as it did above.
    rt_set_conv_error(-1213);
    EXPECT_EQ(qrv_conv_error(), -1213);
    // Puts the word back to 0, so that a later case on this thread does not find the error, and
    // checks that the entry follows the second change too.
    rt_set_conv_error(0);
    EXPECT_EQ(qrv_conv_error(), 0);
    // Compared with the runtime's own answer and not with a fixed number, so the check does not
    // depend on whether a session is open.
    EXPECT_EQ(qrv_session_is_open(), rt_session_is_open_api());
}

/* DBMONEY gives a ',' point: the money texts and the number conventions of
** the thread's locale context, at stable addresses. */
TEST_F(QrvEntries, MoneyAndNumberTexts)
{
    // The setting is given to a child process, so the money format of the process running the
    // other cases stays as it was.
    typestest::in_child({{"DBMONEY", "DM,Euro"}}, [] {
        ASSERT_EQ(rt_library_init(), 0);
        ASSERT_EQ(rt_locale_ready(), 0);
        // The text DM,Euro is cut at the comma: DM before it is the prefix, Euro after it the
        // suffix, and the comma itself becomes the decimal point, as the checks below show.
        char *prefix = qrv_dbmoney_prefix(), *suffix = qrv_dbmoney_suffix();
        EXPECT_STREQ(prefix, "DM");
        EXPECT_STREQ(suffix, "Euro");
        // Compares addresses and not texts: a second call must return the same pointer, so a
        // caller may keep the one it got.
        EXPECT_EQ(qrv_dbmoney_prefix(), prefix);
        rt_conventions_t *conv = qrv_number_format();
        ASSERT_NE(conv, nullptr);
        // Reads the record from its first byte, so this holds only while the decimal point text is
        // the first member and is stored in place. Moving a member in front of it, or making it a
        // pointer, breaks callers that treat the address as a text.
        EXPECT_STREQ(reinterpret_cast<const char *>(conv), ","); /* the decimal point text first */
        // The separator entry points into the same record and gives no copy, so both entries stay
        // in step.
        EXPECT_EQ(qrv_thousands_separator(), conv->thousands_sep);
        // With the comma taken as the decimal point, the separator of thousands has to be the
        // other sign; 1234.5 would otherwise not be readable. In the second child below the two
        // signs are the other way round.
        EXPECT_STREQ(qrv_thousands_separator(), ".");
    });
    // A second process is used because the first child has already initialised its locale with
    // DM,Euro. With no setting passed, the dollar sign is the prefix and the suffix is an empty
    // text, not null.
    typestest::in_child({}, [] {
        ASSERT_EQ(rt_library_init(), 0);
        ASSERT_EQ(rt_locale_ready(), 0);
        EXPECT_STREQ(qrv_dbmoney_prefix(), "$");
        EXPECT_STREQ(qrv_dbmoney_suffix(), "");
        EXPECT_STREQ(qrv_number_format()->decimal_point, ".");
        EXPECT_STREQ(qrv_thousands_separator(), ",");
    });
}

TEST_F(QrvEntries, AddressEntries)
{
    // The entry gives the address of the runtime's variable itself, so a caller that writes
    // through it changes the setting for the runtime; a copy with the same value would fail here.
    EXPECT_EQ(qrv_fetch_buf_size(), &rt_fetch_buffer_size);
    EXPECT_EQ(qrv_fetch_buf_size(), qrv_fetch_buf_size());
    EXPECT_EQ(qrv_fetch_array_size(), &rt_fetch_array_size);
    EXPECT_EQ(qrv_optmsg_defer(), &rt_optmsg_defer);
    EXPECT_EQ(qrv_settings_record(), rt_settings_inprocess_record());
    // Again the object itself is expected, not a copy: the addresses are compared, not the
    // contents.
    EXPECT_EQ(qrv_xa_switch(), &xa_switch);
    int32_t *scale = qrv_float_text_scale();
    EXPECT_EQ(scale, qrv_float_text_scale());
    // The value in force before any change. It is also what the test writes back further down, so
    // the two numbers must be changed together.
    EXPECT_EQ(*scale, 16);
    /* The setting is the one float text uses. */
    char buf[64] = {};
    rt_value_t v;
    // Clears the fields the sample does not set, so that the conversion does not read undefined
    // bytes; type and number are filled in afterwards.
    memset(&v, 0, sizeof v);
    v.type = SQL_FLOAT;
    v.v.f64 = 1.0 / 3.0;
    *scale = 4;
    // The setting of 4 is in force only around this call. The check is an EXPECT, which does not
    // leave the test, so the line after it puts 16 back even when the conversion fails.
    EXPECT_EQ(value_to_text(&v, buf, 0, 1), 0);
    *scale = 16;
    SCOPED_TRACE(buf);
    // The pair of searches fixes the number of digits: 0.3333 must be there and 0.33333 must not,
    // so exactly four digits follow the point. Searching, instead of comparing the whole text,
    // leaves room for padding.
    EXPECT_NE(std::string(buf).find("0.3333"), std::string::npos) << buf;
    EXPECT_EQ(std::string(buf).find("0.33333"), std::string::npos) << buf;
}

/* ---------------- the by-reference flag ---------------- */

TEST_F(QrvEntries, ByReferenceWithoutClientStateIsRefused)
{
    without_client_state([] {
        // Refused with -406 before any work is done, as no state can be had to hold the flag.
        EXPECT_EQ(qrv_hostref_commit(), -406);
        /* Through a variable: the compiler knows a function's own address is never null. */
        auto *volatile kept = &qrv_hostref_busy_check;
        auto *busy_check = kept;
        EXPECT_NE(busy_check, nullptr);
        // An unlikely date put in beforehand: if the body ran, it would store today's date and the
        // check below would see it.
        int32_t date = -12345;
        qrv_hostref_date_today(&date); /* the body does not run */
        EXPECT_EQ(date, -12345);
        // leap starts at -1, which is neither of the answers 0 and 1, so that an untouched result
        // can be recognised.
        int32_t year = 2024, leap = -1;
        EXPECT_EQ(qrv_hostref_leap_year(&year, &leap), -406);
        EXPECT_EQ(leap, -1);
    });
    // After the refused calls a further thread must be able to make its state as usual, and it
    // starts with the flag at 0.
    std::thread t([] {
        ASSERT_NE(rt_sql_state(), nullptr);
        EXPECT_EQ(rt_sql_state()->byref_switch, 0);
    });
    t.join();
}

TEST_F(QrvEntries, ByReferenceFlagAfterEveryEntry)
{
    // The state of the calling thread. The pointer is kept, and each entry called below on this
    // thread must leave the flag in it as it was.
    rt_sql_state_t *state = rt_sql_state();
    ASSERT_NE(state, nullptr);
    state->byref_switch = 0;
    // 2023 is not a leap year, so the answer is 0; starting leap at -1 shows that the 0 was
    // written by the call.
    int32_t year = 2023, leap = -1;
    EXPECT_EQ(qrv_hostref_leap_year(&year, &leap), 0);
    EXPECT_EQ(leap, 0);
    EXPECT_EQ(state->byref_switch, 0) << "after success";
    // Month, day, year: 30 February does not exist in any year, so the body takes its error path
    // and reports it through status. The flag has to be put back on that path as well.
    int32_t mdy[3] = {2, 30, 2023}, date = 0, status = 0;
    qrv_hostref_date_from_mdy(reinterpret_cast<const int32_t *>(mdy), &date, &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(state->byref_switch, 0) << "after an error";
    // The statement is refused for lack of a connection, a third way out of an entry besides
    // success and a bad argument.
    EXPECT_LT(qrv_hostref_commit(), 0) << "no connection";
    EXPECT_EQ(state->byref_switch, 0) << "after a refused statement";
    /* Reached from inside another entry's body: the outer setting stays. */
    state->byref_switch = 1;
    // Separates restoring from clearing. An entry that simply wrote 0 at its end passes all checks
    // above, but fails here, where the flag was 1 before the call and must still be 1 after it.
    qrv_hostref_date_today(&date);
    EXPECT_EQ(state->byref_switch, 1);
    // The state outlives this case, so the flag is put back to 0 for whatever runs on this thread
    // next.
    state->byref_switch = 0;
}

/* ---------------- stream entries without a connection ---------------- */

TEST_F(QrvEntries, StreamEntriesWithoutConnection)
{
    // A new thread has a state of its own with no connection, whatever the main thread has done
    // before.
    std::thread t([] {
        ASSERT_NE(rt_sql_state(), nullptr);
        // Guards the checks below: with a connection present the entries would really read from or
        // write to it. The ASSERT leaves the lambda, and thereby ends the thread, before any of
        // them is called.
        ASSERT_EQ(rt_sql_state()->connection, nullptr);
        char buf[8] = {};
        // Each of the eleven stream entries of the table is called once, reading, writing,
        // skipping and flushing, and each must give -1.
        EXPECT_EQ(qrv_sqli_get_short(), -1);
        EXPECT_EQ(qrv_sqli_get_long(), -1);
        EXPECT_EQ(qrv_sqli_flush(), -1);
        EXPECT_EQ(qrv_sqli_put_bytes("ab", 2), -1);
        EXPECT_EQ(qrv_sqli_put_ushort(1), -1);
        EXPECT_EQ(qrv_sqli_put_short(1), -1);
        EXPECT_EQ(qrv_sqli_get_padded(buf, 2), -1);
        EXPECT_EQ(qrv_sqli_put_long(1), -1);
        EXPECT_EQ(qrv_sqli_skip_shorts(1), -1);
        EXPECT_EQ(qrv_sqli_skip(1), -1);
        EXPECT_EQ(qrv_sqli_put_padded("a", 1), -1);
        // The refused calls must not leave the by-reference flag set either.
        EXPECT_EQ(rt_sql_state()->byref_switch, 0);
    });
    t.join();
    // One step further: here even the state that would hold the connection cannot be made, and the
    // answer is the same -1.
    without_client_state([] { EXPECT_EQ(qrv_sqli_get_short(), -1); });
}

/* ---------------- the placeholder check of scripts/test ---------------- */

/* Runs a scratch copy of scripts/test whose scripts/deps only marks that it
** was reached; the exit status and standard error. */
int run_scratch_test(const std::filesystem::path &tree, std::string *err)
{
    // Both paths stand in single quotes, so blanks in the name of the scratch directory do not
    // split the command. Standard error goes to a file in the tree, as system() returns only a
    // status.
    std::string cmd = "bash '" + (tree / "scripts/test").string() + "' 2>'" + (tree / "err").string() + "'";
    int rc = system(cmd.c_str());
    *err = trvtest::read_file((tree / "err").string());
    // system() returns a wait status, not the exit code. A script ended by a signal gives -1,
    // which differs from both codes the test expects, 7 and 1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST_F(QrvEntries, PlaceholderCheckOfTheTestScript)
{
    // Hides the fixture's member of the same name on purpose of keeping two trees apart: that one
    // is the platform root, this one the source tree the script is to examine.
    trvtest::TempDir dir;
    std::filesystem::path tree = dir.path();
    std::filesystem::create_directories(tree / "scripts");
    std::filesystem::create_directories(tree / "sqlclient/stmt");
    // Copies the real script, so the test follows each change made to it. The script must find its
    // tree from its own location for this to work, since the command does not change the
    // directory.
    std::filesystem::copy_file(std::string(TRV_SOURCE_DIR) + "/scripts/test", tree / "scripts/test");
    // The stub leaves a mark next to the scripts directory and ends with 7. That code tells its
    // own end from the 1 of a refused tree, and the path is built from $0, so it does not matter
    // which directory the command runs in.
    trvtest::write_file((tree / "scripts/deps").string(), "#!/usr/bin/env bash\ntouch \"$(dirname \"$0\")/../deps-reached\"\nexit 7\n");
    // A file just written is normally not executable, and a script called by its path needs that
    // permission.
    std::filesystem::permissions(tree / "scripts/deps", std::filesystem::perms::owner_all);
    // An ordinary file name, so the first run sees a tree that holds a source file but nothing to
    // refuse.
    trvtest::write_file((tree / "sqlclient/stmt/rt_x.cpp").string(), "");

    std::string err;
    // The 7 of the stub comes through as the status of the whole script, so the script stops when
    // this step fails and does not go on to build anything.
    EXPECT_EQ(run_scratch_test(tree, &err), 7) << err;
    EXPECT_TRUE(std::filesystem::exists(tree / "deps-reached")) << "the check lets a clean tree through";
    // Without removing the mark of the first run, the check after the second run would find it and
    // fail.
    std::filesystem::remove(tree / "deps-reached");

    // The file is empty, so its name alone has to be enough for the script to refuse the tree.
    trvtest::write_file((tree / "sqlclient/stmt/rt_fetch_placeholder.cpp").string(), "");
    EXPECT_EQ(run_scratch_test(tree, &err), 1);
    // The message must name the file by its path in the tree, so that whoever reads it can find
    // it.
    EXPECT_NE(err.find("sqlclient/stmt/rt_fetch_placeholder.cpp"), std::string::npos) << err;
    // Shows the order of steps in the script: the names are checked before the dependencies are
    // touched, so a refused tree costs no preparation.
    EXPECT_FALSE(std::filesystem::exists(tree / "deps-reached"));

    /* The real tree has none left. */
    std::vector<std::string> left;
    // Looks at the file names of the source tree itself, at any depth below sqlclient;
    // TRV_SOURCE_DIR is a string fixed when the test is built, so the tree must still be there
    // when it runs.
    for (const auto &e : std::filesystem::recursive_directory_iterator(std::string(TRV_SOURCE_DIR) + "/sqlclient"))
        if (e.path().filename().string().find("placeholder") != std::string::npos) left.push_back(e.path());
    // front() on an empty vector would be undefined, but what follows << is evaluated only when
    // the check fails, and then the vector holds at least one path.
    EXPECT_TRUE(left.empty()) << left.front();
}

} // namespace
