/*
** The test server's reply messages, written in the forms the connection's
** capability bytes select: error (13), done (15), describe (8), row (14),
** error with rows (18), input description (125).
*/
#ifndef TOOLS_TESTLISTEN_TL_REPLIES_H
#define TOOLS_TESTLISTEN_TL_REPLIES_H

#include <cstdint>
#include <vector>

#include "tools/testlisten/tl_errors.h"
#include "tools/testlisten/tl_stream.h"
#include "tools/testlisten/tl_types.h"

namespace testlisten
{

void tl_put_error(Stream &s, const uint8_t *caps, const TlError &e);
void tl_put_done(Stream &s, int32_t warn, int32_t rows, int32_t rowid);
/* 15 with the SERIAL value an INSERT gave in sqlerrd[1]. */
void tl_put_done_serial(Stream &s, int32_t warn, int32_t rows, int32_t rowid, int32_t serial);
/* 94: the SERIAL8 or BIGSERIAL value an INSERT gave, as INT8, then as
** BIGINT under byte 6 bit 0x02. */
void tl_put_serial8(Stream &s, const uint8_t *caps, int64_t value);
void tl_put_error_rows(Stream &s, const uint8_t *caps, int32_t rows, const TlError &e);
/* Row length of columns as the describe counts it (capped at 32,767). */
int32_t tl_row_length(const std::vector<TlColumn> &cols);
void tl_put_describe(Stream &s, const uint8_t *caps, int32_t type, int32_t id, const std::vector<TlColumn> &cols);
void tl_put_input_describe(Stream &s, const uint8_t *caps, const std::vector<TlColumn> &cols);
/* 14: the row flags (0x100 a row-level warning; the low bits sqlwarn1 to
** sqlwarn7), the length (i32 with byte 0 bit 0x20, else i16), the image. */
void tl_put_row(Stream &s, const uint8_t *caps, const std::vector<uint8_t> &image, int32_t flags = 0);

} // namespace testlisten

#endif
