/*
** Placeholder for the test server's extended work (smart large objects,
** routines): it reads each of
** those messages to its end by its layout and refuses it with -554
** "testlisten does not serve message N", refuses the extended column types
** in CREATE TABLE with -554. It serves nothing.
*/
#include <string>

#include "tools/testlisten/tl_messages.h"
#include "tools/testlisten/tl_stream.h"
#include "tools/testlisten/tl_translate.h"

namespace testlisten
{

int32_t tl_extended_column_type(const std::string &name)
{
    static const char *names[] = {"blob", "clob"};
    for (const char *n : names)
        if (name == n) return -554;
    return 0;
}

bool tl_read_extended(Stream &s, int32_t code, bool wide)
{
    switch (code) {
    case 97: {
        int32_t op = s.get_short();
        s.get_short();
        int32_t length = s.get_int();
        s.get_short();
        if (s.failed() || op < 0 || op > 3) return false;
        if (op == 1 || op == 3) s.get(nullptr, 10 + 2);
        if (op == 2 || op == 3) {
            int64_t left = length;
            do {
                int32_t n = s.get_short();
                if (n < 0 || !s.skip_padded(n)) return false;
                left -= n;
                if (n == 0) break;
            } while (left > 0);
        }
        return !s.failed();
    }
    case 101: {
        int64_t n = s.get_length(wide);
        return n >= 0 && s.skip_padded(n) && s.get(nullptr, 2);
    }
    case 102: return s.get(nullptr, 8);
    case 104: return s.get(nullptr, 10 + 4 + 1);
    default: return false;
    }
}

bool tl_is_extended(int32_t code)
{
    return code == 97 || code == 101 || code == 102 || code == 104;
}

} // namespace testlisten
