/*
** Helpers of the engine tests. The engine keeps process-wide state (message
** log, configuration, flags, session), so each case runs its engine calls in
** a forked child: CHILD_CHECK reports a failed expectation on standard error
** and makes the child exit non-zero. The child closes the message log
** first: one that an earlier case of this process opened would keep its file
** when the case names another (a new path takes effect at the next opening),
** and the case's lines would go there.
*/
#ifndef KESPRIT_MORVIST_TESTS_ENGINE_TEST_UTIL_H
#define KESPRIT_MORVIST_TESTS_ENGINE_TEST_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "testsupport/trv_test.h"

namespace enginetest {

using EnvGuard = trvtest::EnvVar;

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) out.push_back(l);
    return out;
}

/* The log without its two header lines (date, dashes), after checking them. */
inline std::string log_body(const std::string &log, bool *header_ok)
{
    static const std::regex date(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    size_t a = log.find('\n');
    size_t b = a == std::string::npos ? a : log.find('\n', a + 1);
    *header_ok = a != std::string::npos && b != std::string::npos &&
                 std::regex_match(log.substr(0, a), date) &&
                 log.substr(a + 1, b - a - 1) == std::string(41, '-');
    return b == std::string::npos ? "" : log.substr(b + 1);
}

/* For a case that runs engine code in this process: the message log in a
** directory of the case, not the default /tmp/debug.out (where it would
** stay after the run), and the default set back at the case's end, which
** closes the case's log. */
class MessageLogHere {
  public:
    MessageLogHere() { msg_set_log_path(dir_.file("debug.out").c_str()); }
    ~MessageLogHere() { msg_set_log_path(MSG_LOG_DEFAULT); }
    MessageLogHere(const MessageLogHere &) = delete;
    MessageLogHere &operator=(const MessageLogHere &) = delete;

  private:
    trvtest::TempDir dir_;
};

/* run_in_child with the message log closed first in the child. */
template <typename F, typename... Rest>
trvtest::ChildResult run_engine_child(F &&body, Rest &&...rest)
{
    return trvtest::run_in_child(
        [&]() -> int {
            msg_log_close();
            return body();
        },
        std::forward<Rest>(rest)...);
}

} // namespace enginetest

#define CHILD_CHECK(cond)                                                                        \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);             \
            return 1;                                                                            \
        }                                                                                        \
    } while (0)

#define CHILD_CHECK_EQ(a, b)                                                                     \
    do {                                                                                         \
        auto va_ = (a);                                                                          \
        auto vb_ = (b);                                                                          \
        if (!(va_ == vb_)) {                                                                     \
            std::ostringstream os_;                                                              \
            os_ << __FILE__ << ":" << __LINE__ << ": " #a " == " #b ": [" << va_ << "] vs [" << vb_ \
                << "]\n";                                                                        \
            fputs(os_.str().c_str(), stderr);                                                    \
            return 1;                                                                            \
        }                                                                                        \
    } while (0)

/* Runs body in a child and expects it to succeed. */
#define RUN_CHILD(...)                                                                           \
    do {                                                                                         \
        trvtest::ChildResult r_ = enginetest::run_engine_child(__VA_ARGS__);                     \
        EXPECT_EQ(r_.status, 0) << "stdout:\n" << r_.out << "\nstderr:\n" << r_.err;             \
    } while (0)

#endif
