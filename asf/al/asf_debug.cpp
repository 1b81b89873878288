/*
** The connection layer's debug dump. VIZURURIASFDBG, read once when the
** layer is initialised, selects event categories (letters), options
** ('l' source lines, 't' time stamps) and, after a ':', a file the dump
** goes to instead of standard error. The event writer prints one event and
** its payload: a comment, a buffer descriptor with its bytes, a status
** block or an error pair. Bytes of a descriptor are printed only where
** they lie inside the memory the descriptor names (buff, lbuff), whatever
** its p and size say.
*/
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "asf/al/al_internal.h"
#include "oslib/os_file.h"
#include "sqlclient/core/rt_env.h"

namespace
{

/* Stream mode "rb+" of os_fdopen_mode. */
constexpr int kStreamRbPlus = 7;

// Prints rows of 16 bytes in hex, padded with a blank, so 10 shows as " a". The last newline is
// unconditional: 17 bytes give two rows, while 16 give one row and then an empty line.
void print_bytes(FILE *out, const uint8_t *bytes, int64_t count)
{
    if (bytes == nullptr || count <= 0) {
        fputs("(null)\n", out);
        return;
    }
    for (int64_t i = 0; i < count; i++) {
        fprintf(out, "  %2x", bytes[i]);
        if ((i + 1) % 16 == 0) fputc('\n', out);
    }
    fputc('\n', out);
}

void print_time(FILE *out)
{
    time_t now = time(nullptr);
    char buf[32];
    // The text of ctime_r takes 26 bytes with its terminator, so it fits buf, and it brings its
    // own newline.
    if (ctime_r(&now, buf) != nullptr) fputs(buf, out);
}

void print_buffer(FILE *out, const rscbufctl *b)
{
    if (b == nullptr) {
        fputs("(null)\n", out);
        return;
    }
    fprintf(out, "rscbufctl: 0x%-8p   p: 0x%-8p    size: %-6d    type: %-4d    next: 0x%-8p\n", (const void *)b,
            (const void *)b->p, b->size, b->type, (const void *)b->next);
    fprintf(out, "                      buff: 0x%-8p    lbuff: %-6d    p_offset: %-4d\n", (const void *)b->buff,
            b->lbuff, b->p_offset);
    /* Only the memory the descriptor owns is read. */
    const uint8_t *lo = b->buff;
    // With a null buff or an lbuff of zero or less, hi equals lo and the range is empty, so no
    // byte can be printed from it.
    const uint8_t *hi = b->buff != nullptr && b->lbuff > 0 ? b->buff + b->lbuff : b->buff;
    // p may equal hi: the whole memory is then header and no data is left. A p outside the range
    // makes both dumps below print (null).
    bool p_inside = lo != nullptr && b->p >= lo && b->p <= hi;
    if (b->p != b->buff) {
        fputs("rscbufctl buffer header:\n", out);
        print_bytes(out, lo, p_inside ? b->p - lo : 0);
    } else {
        fputs("Entire rscbufctl buffer is data.\n", out);
    }
    fputs("rscbufctl buffer data:\n", out);
    int64_t n = 0;
    // The smaller of size and the room behind p wins. With lbuff 64, p 16 bytes into buff and size
    // 100, the header shows 16 bytes and the data 48.
    if (p_inside && b->size > 0) n = b->size < hi - b->p ? b->size : hi - b->p;
    print_bytes(out, p_inside ? b->p : nullptr, n);
}

} // namespace

void asf_debug_header(FILE *stream, const char *value)
{
    if (stream == nullptr) return;
    fprintf(stream, "%s  %s\n", "ASF Debug Dump", "version 6.0");
    fputs("Dump created on: ", stream);
    print_time(stream);
    fprintf(stream, "VIZURURIASFDBG = %s\n\n", value != nullptr ? value : "");
    // Flushed at once, so the header has left the process before the first event is written.
    fflush(stream);
}

// Returns 0 when the variable is unset or fully accepted, and -1 when there is no global area, a
// character is unknown or the file does not open. Letters are gathered in locals and stored only
// at the end, so a rejected value leaves the dump off with standard error as its stream.
int32_t asf_debug_init(void)
{
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return -1;
    g->dbg_categories = 0;
    g->dbg_flags = 0;
    g->dbg_stream = stderr;
    const char *value = rt_getenv("VIZURURIASFDBG", -1);
    if (value == nullptr) return 0;
    int32_t cats = 0;
    uint32_t opts = 0;
    FILE *out = stderr;
    bool bad = false;
    for (const char *p = value; *p != '\0' && !bad; p++) {
        switch (*p) {
        case 'A': cats |= 0x17; break;
        case 'C': cats |= ASF_DBG_C; break;
        case 'E': cats |= ASF_DBG_E; break;
        case 'O': cats |= ASF_DBG_O; break;
        case 'S': cats |= ASF_DBG_S; break;
        case 'l': opts |= 2; break;
        case 't': opts |= 4; break;
        case ':':
            // A ':' with nothing after it is accepted and keeps standard error.
            if (p[1] != '\0') {
                out = os_fdopen_mode(p + 1, O_RDWR, 0664, kStreamRbPlus);
                if (out == nullptr) {
                    fprintf(stderr, "Error: can't open file - %s\n", p + 1);
                    out = stderr;
                    bad = true;
                } else {
                    asf_debug_header(out, value);
                }
            }
            // Stops on the last character, so that the p++ of the loop lands on the terminator.
            // For ":/x" strlen is 3, p moves by 2 to the 'x' and the loop then ends; letters
            // within the path are not read as options.
            p += strlen(p) - 1; /* the path ends the value */
            break;
        default:
            fprintf(stderr, "Error: invalid option or category - %c \n", *p);
            bad = true;
            break;
        }
    }
    if (bad) {
        if (out != stderr) fclose(out);
        return -1;
    }
    g->dbg_categories = cats;
    g->dbg_flags = opts;
    g->dbg_stream = out;
    return 0;
}

int32_t asf_debug_enabled(int32_t cats)
{
    asf_global *g = asf_global_get(0);
    // One shared bit is enough: asking for C and S together gives 1 when only S is selected.
    // Without a global area the answer is 0.
    return g != nullptr && (g->dbg_categories & cats) != 0 ? 1 : 0;
}

// Prints one event if a bit of cats is selected. The type decides how payload is read: 0 a
// terminated string, 1 an rscbufctl, 2 and 3 an AsfStatus, so a mismatched pair would read the
// wrong memory. Returns 0 both when the event is printed and when it is filtered out, and -1 only
// without a global area.
int32_t asf_debug_event(int32_t cats, const asf_assoc *a, int32_t direction, int32_t type, const void *payload,
                        const char *file, int32_t line)
{
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return -1;
    if ((g->dbg_categories & cats) == 0) return 0;
    FILE *out = g->dbg_stream != nullptr ? g->dbg_stream : stderr;
    if ((g->dbg_flags & 4) != 0) print_time(out);
    if ((g->dbg_flags & 2) != 0) fprintf(out, "file: %-24s    line#: %-10d\n", file != nullptr ? file : "", line);
    const char *dir = direction == 0 ? "I" : direction == 1 ? "O" : direction == 2 ? "N/A" : "?";
    // Room for the four letters and the terminator; a further category letter needs a larger
    // array. The letters show the categories of the event, not just the selected ones that let it
    // through.
    char letters[5];
    int k = 0;
    if (cats & ASF_DBG_C) letters[k++] = 'C';
    if (cats & ASF_DBG_O) letters[k++] = 'O';
    if (cats & ASF_DBG_S) letters[k++] = 'S';
    if (cats & ASF_DBG_E) letters[k++] = 'E';
    letters[k] = '\0';
    const char *name = "?";
    int32_t len = 0;
    switch (type) {
    case 0:
        name = "comment";
        // The length counts the terminator: "abc" gives 4, an empty string 1 and a null payload 0.
        len = payload != nullptr ? (int32_t)strlen((const char *)payload) + 1 : 0;
        break;
    case 1:
        name = "buffer";
        // This is the size the descriptor claims; print_buffer may print fewer bytes.
        len = payload != nullptr ? ((const rscbufctl *)payload)->size : 0;
        break;
    case 2:
        name = "svcexec";
        len = (int32_t)sizeof(AsfStatus);
        break;
    case 3:
        name = "error";
        len = 8;
        break;
    default:
        break;
    }
    fprintf(out, "ascid: 0x%-8p    i/o: %-4s    cat: %-4s    type: %-8.8s    len: %-10d\n", (const void *)a, dir,
            letters, name, len);
    // The cast is made for every type, but st is read only in cases 2 and 3, where the payload is
    // a status block.
    const auto *st = (const AsfStatus *)payload;
    switch (type) {
    case 0:
        fprintf(out, "  %s\n", payload != nullptr ? (const char *)payload : "");
        break;
    case 1:
        print_buffer(out, (const rscbufctl *)payload);
        break;
    case 2:
        if (st == nullptr) {
            fputs("(null)\n", out);
            break;
        }
        // The precision holds the read within errstr even when the text fills it without a
        // terminator.
        fprintf(out, "  asfcode: %-10d    oserr: %-10d      errstr: %.*s\n", st->asfcode, st->oserr,
                (int)sizeof st->errstr, st->errstr[0] != '\0' ? st->errstr : "null");
        fprintf(out, "  ascid: 0x%-8p      flags: %-10d      timeout: %-10d\n", (const void *)st->ascid,
                (int)st->flags, st->timeout);
        fprintf(out, "  asyncfunc: 0x%-8p  asyncid: 0x%-8p\n", (const void *)st->asyncfunc, (const void *)st->asyncid);
        break;
    case 3:
        if (st != nullptr) fprintf(out, "  asfcode: %-10d    oserr: %-10d\n", st->asfcode, st->oserr);
        break;
    default:
        break;
    }
    fputc('\n', out);
    // Flushed after each event, so what was printed is not lost in the stream's buffer if the
    // process dies later.
    fflush(out);
    return 0;
}
