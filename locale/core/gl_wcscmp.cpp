/*
** Code-point comparison of counted wide strings (see gl_wcscmp.h).
*/
#include "locale/core/gl_wcscmp.h"

// Looks for the first differing character and lets the lengths decide when there is none.
extern "C" int32_t _qrv_gl_wcfscmp(const gl_wchar_t *ws1, int32_t count1, const gl_wchar_t *ws2,
                                   int32_t count2)
{
    if (count1 < 0) count1 = 0;
    if (count2 < 0) count2 = 0;
    int32_t n = count1 < count2 ? count1 : count2;
    for (int32_t i = 0; i < n; i++)
        if (ws1[i] != ws2[i]) return ws1[i] < ws2[i] ? -1 : 1;
    // With both counts at least 0 this cannot overflow; a prefix sorts first: counts 3 and 5 give
    // -2.
    return count1 - count2;
}
