/*
** trvtest::cat: a string made of its pieces, in order, each appended to one
** std::string.
**
** It exists because g++ 12 at -O3 reports `"literal" + std::string&&` (and
** `"literal" + std::to_string(...)`) falsely under -Wrestrict: the operator
** inserts the literal at the front of the temporary, and the optimiser,
** following that insert through basic_string::_M_replace, sees a copy that
** "may overlap" with sizes past 2^63. Appending each piece to one string
** gives it no such copy to misread. The tests write `trvtest::cat("c", k)`
** where they would write `"c" + std::to_string(k)`; the warning stays on
** for the whole build.
**
** A piece is a std::string, a std::string_view, a C string (not null), a
** char (one byte), or an integer (its decimal digits, as std::to_string).
*/
#ifndef TESTSUPPORT_TRV_CAT_H
#define TESTSUPPORT_TRV_CAT_H

#include <string>
#include <string_view>
#include <type_traits>

namespace trvtest {

namespace cat_detail {

inline void put(std::string &s, std::string_view piece) { s.append(piece.data(), piece.size()); }
inline void put(std::string &s, const char *piece) { s.append(piece); }
inline void put(std::string &s, const std::string &piece) { s.append(piece); }
inline void put(std::string &s, char piece) { s.push_back(piece); }

template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>)
inline void put(std::string &s, T piece)
{
    s.append(std::to_string(piece));
}

} // namespace cat_detail

template <class... Pieces>
std::string cat(const Pieces &...pieces)
{
    std::string s;
    (cat_detail::put(s, pieces), ...);
    return s;
}

} // namespace trvtest

#endif
