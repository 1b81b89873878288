/*
** Placeholder for the test server's extended work (XA, collection and row
** columns): it reads each of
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
    static const char *names[] = {"set", "multiset", "list", "row"};
    for (const char *n : names)
        if (name == n) return -554;
    return 0;
}

bool tl_read_extended(Stream &s, int32_t code, bool wide)
{
    auto xid = [&]() { return s.get(nullptr, 12 + 128); };
    (void)wide;
    switch (code) {
    case 105: return s.get(nullptr, 4);
    case 65: case 67: case 68: case 69: case 70: case 72: return xid() && s.get(nullptr, 8);
    case 71: return s.get(nullptr, 12);
    case 74: return xid();
    case 66: case 82: {
        int32_t n = s.get_ushort();
        return n >= 0 && s.skip_padded(n) && s.get(nullptr, 8);
    }
    default: return false;
    }
}

bool tl_is_extended(int32_t code)
{
    return code == 105 || (code >= 65 && code <= 72) || code == 74 || code == 82;
}

} // namespace testlisten
