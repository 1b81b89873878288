/*
** The operator's side of the console: the line reader and yes/no question
** that the utility asks before it restores, and password entry without
** echo.
*/
#include "oslib/os_file.h"

#include <cstring>

#include "kesprit/morvist/arc_flags.h"
#include "platform/windows.h"

extern "C" int read_input_line(char *buf, int32_t size)
{
    char line[81];
    int n = 0, c = 0;
    while (n < 80) {
        c = getchar();
        if (c == EOF || c == '\n') break;
        line[n++] = (char)c;
    }
    line[n] = '\0';
    /* The end of input is not a line: the caller must not wait for more. */
    if (c == EOF && n == 0) return -1;
    if (buf == nullptr || size < 1) return -1;
    if (n >= 2 && n >= size) {
        printf("** Input exceeds maximum length\n");
        return -1;
    }
    if (size <= 1)
        buf[0] = line[0];
    else
        strncpy(buf, line, (size_t)size);
    return 0;
}

extern "C" int confirm_proceed(char *buf)
{
    fputs(buf, stdout);
    if (arc_flags & ARC_F_ANSWER_YES) return 1;
    while (true) {
        fputs("OK to proceed (Y/N)? ", stdout);
        fflush(stdout);
        if (read_input_line(buf, OS_CONFIRM_BUFSIZE) == 0) {
            if (strcmp(buf, "Y") == 0 || strcmp(buf, "y") == 0) return 1;
            if (strcmp(buf, "N") == 0 || strcmp(buf, "n") == 0) return 0;
        }
        /* No answer can come any more: that is not a yes. */
        if (feof(stdin) || ferror(stdin)) return 0;
    }
}

static char g_password[OS_GETPASS_MAX + 1];

extern "C" char *os_getpass(const char *prompt)
{
    if (prompt != nullptr && *prompt != '\0') {
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD done = 0;
        WriteFile(out, prompt, (DWORD)strlen(prompt), &done, nullptr);
    }
    int n = 0;
    while (true) {
        int c = _getch();
        if (c < 0 || c == '\r' || c == '\n') break;
        if (n < OS_GETPASS_MAX)
            g_password[n++] = (char)c;
        else
            MessageBeep(MB_SIMPLE_BEEP);
    }
    g_password[n] = '\0';
    return g_password;
}
