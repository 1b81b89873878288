/*
** Message 100, the host-variable description: the types in which the
** client will receive a cursor's columns (mode 1) or send an insert
** cursor's values (mode 0), kept on the statement, and what they change in
** the rows: the receiving type a fetched column goes in where the client's
** row unpacker reads it in that type, the form a PUT row's value is read
** in, and whether PUT rows carry their own lengths.
**
** Distrusts the message: the count and every name length are checked
** against what arrives and a bound before use; a description is kept for
** at most as many variables as the statement has columns (the rest is read
** past), so a count says nothing about memory.
*/
#ifndef TOOLS_TESTLISTEN_TL_HOSTDESC_H
#define TOOLS_TESTLISTEN_TL_HOSTDESC_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/testlisten/tl_stream.h"
#include "tools/testlisten/tl_types.h"

struct sqlite3_stmt;

namespace testlisten
{

/* One variable of message 100: its wire type, the names of a type that is
** not built-in, the agreed length. */
struct TlHostVar {
    int32_t wire = 0;
    std::string owner, name;
    int32_t length = 0;
};

/* What message 100 left on a statement. */
struct TlHostDesc {
    std::vector<TlHostVar> recv;   /* mode 1: receivers of fetched columns */
    std::vector<TlHostVar> sent;   /* mode 0: values of PUT rows */
    /* a sent description named a type of variable length: the client's
    ** rows carry their own lengths from then on, as long as the statement
    ** lives (the client never unsets this) */
    bool own_lengths = false;

    const TlHostVar *recv_var(size_t col) const { return col < recv.size() ? &recv[col] : nullptr; }
    const TlHostVar *sent_var(size_t col) const { return col < sent.size() ? &sent[col] : nullptr; }
    /* The cursor closed: the client describes its variables again after
    ** the next OPEN. */
    void cursor_closed()
    {
        recv.clear();
        sent.clear();
    }
};

/* Reads message 100 after its code into desc, keeping at most ncols
** variables: true, or false when the stream failed or a name is longer
** than this server reads (the request is then lost, as for every layout
** that cannot be read past). */
bool tl_read_host_desc(Stream &s, size_t ncols, TlHostDesc *desc);

/* Whether a wire type is one whose values take a length of their own in a
** row (collections, opaque types, LVARCHAR, BOOLEAN). */
bool tl_wire_varlen(int32_t wire);

/* The type a fetched column of type col goes in for receiver v (null: no
** description): the receiver's where the client reads it so (a BOOLEAN
** column into a built-in receiver other than DATETIME, INTERVAL, BYTE and
** TEXT; a collection or row, BLOB or CLOB column into a character receiver,
** at the length described; a BLOB or CLOB into any built-in receiver),
** else col. */
TlType tl_receive_type(const TlType &col, const TlHostVar *v);

/* Appends the image of result column c of st, of column type col, in the
** type receiver v asks for (tl_receive_type): a BOOLEAN into a character
** receiver is "t" or "f", a collection or row its text form (tl_coll_text),
** a BLOB or CLOB its handle in hex, an LVARCHAR into a collection or row
** receiver the image of the value its text gives in the receiver's type
** (tl_coll_from_text). 0, or -1260: a BLOB or CLOB into a receiver that is
** not a character one, a stored collection image that does not read as
** text, a text that is no value of the receiver's type; or the conversion
** error of an element. */
int32_t tl_put_received_image(std::vector<uint8_t> &out, const TlType &col, const TlHostVar *v, sqlite3_stmt *st, int c,
                              const TlForms &f);

/* The type a PUT row's value for a column of type col is read in, for the
** kept description v (null: none): a value described as an opaque or
** BOOLEAN type for a built-in column in that type's form (flag, 32-bit
** length, bytes), where the client moves past it so; else col. */
TlType tl_sent_type(const TlType &col, const TlHostVar *v);

} // namespace testlisten

#endif
