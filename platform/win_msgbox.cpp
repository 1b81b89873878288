/*
** MessageBoxA over standard error: one write per box, so that boxes of
** several threads never interleave within a line.
*/
#include "platform/win_msgbox.h"

#include <cerrno>
#include <string>
#include <unistd.h>

// Prints the caption and text, then answers without asking anyone, with the first button of the
// requested set; an unknown set returns 0 before anything is printed.
extern "C" int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    int answer;
    // Only the low four bits pick the button set; icon and default-button bits are ignored.
    switch (type & 0xFu) {
    case MB_OK:
    case MB_OKCANCEL: answer = IDOK; break;
    case MB_ABORTRETRYIGNORE: answer = IDABORT; break;
    case MB_YESNOCANCEL:
    case MB_YESNO: answer = IDYES; break;
    case MB_RETRYCANCEL: answer = IDRETRY; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
    std::string line = caption ? caption : "Error";
    line += ": ";
    line += text ? text : "";
    line += '\n';
    size_t done = 0;
    while (done < line.size()) {
        // A short write resumes where it stopped: 12 of 30 bytes taken leaves 18 from offset 12.
        ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            plat_set_error_from_errno(errno, nullptr);
            return 0;
        }
        done += (size_t)n;
    }
    return answer;
}
