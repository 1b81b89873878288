/*
** Helpers of the harnesses over connect requests and replies: an
** association whose chosen entry names the server that the text form's
** database options take, and an answer buffer with a guard area behind its
** room that an encoder must leave untouched.
*/
#ifndef FUZZ_FUZZ_CONNECT_H
#define FUZZ_FUZZ_CONNECT_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "asf/ns/ns_server.h"
#include "oslib/os_thread.h"

namespace fuzzutil {

/* A new association of kind whose chosen entry is entry (which names
** "fz_server"); null when it cannot be made. */
inline asf_assoc *assoc_with_entry(int32_t kind, ServerEntry *entry)
{
    AsfStatus st;
    memset(&st, 0, sizeof st);
    entry->server = (char *)"fz_server";
    asf_assoc *a = asf_assoc_new(&st, kind, nullptr);
    if (a != nullptr) a->body->entry = entry;
    return a;
}

/* An answer buffer of Room bytes followed by a guard. */
template <int32_t Room> struct GuardedBuffer {
    uint8_t area[Room + 64];
    rscbufctl b;
    GuardedBuffer() { reset(); }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;
    /* Fills the area with the guard byte and gives the room back. */
    void reset()
    {
        memset(area, 0xA5, sizeof area);
        memset(&b, 0, sizeof b);
        b.p = b.buff = area;
        b.size = b.lbuff = Room;
    }
    /* Gives the whole room back for the next encoder. */
    rscbufctl *fresh()
    {
        b.p = b.buff;
        b.size = Room;
        return &b;
    }
    /* A finding when anything was written past the room. */
    void check() const
    {
        for (size_t i = Room; i < sizeof area; i++)
            if (area[i] != 0xA5) abort();
    }
};

} // namespace fuzzutil

#endif
