/*
** The fields of a logged row record that the staged-record readers and
** the apply operations share: byte offsets in the record image (its log
** record header first) and the bits of the piece length word. The image
** comes from the work database; every reader checks a record's length
** against the offsets it reads before reading them.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_LOG_ROW_RECORD_H
#define KESPRIT_MORVIST_LOGRESTORE_LOG_ROW_RECORD_H

#include <cstddef>
#include <cstdint>

namespace logrec
{

constexpr size_t kType = 6;          /* 16-bit record type */
constexpr size_t kFlags = 8;         /* 32-bit lh_flags */
constexpr size_t kTablePartnum = 36; /* partnum of the table */
constexpr size_t kPiecePartnum = 40; /* partnum of the row piece */
constexpr size_t kRowid = 44;
constexpr size_t kLenWord = 48;      /* piece length word */
constexpr size_t kLink = 52;         /* link of a before image */
constexpr size_t kRowData = 64;      /* the row's bytes */

constexpr uint16_t kLenMask = 0x3fff;   /* the row bytes of the length word */
constexpr uint16_t kCompressed = 0x4000; /* the row is compressed */
constexpr uint16_t kMorePieces = 0x8000; /* more pieces follow */

} // namespace logrec

#endif
