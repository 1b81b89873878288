/*
** Page layout helpers, the page checksum and the volume-header checks of
** physical archives and logical-log backups. Every offset and length taken
** from a page is checked against the page before any byte behind it is read.
*/
#include "kesprit/morvist/archive/arc_page.h"

#include <algorithm>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"

// Builds pages, finds records in them and judges volume headers, all by byte offset. arc_pg_init
// lays out an empty page, arc_pg_add_slot appends records to it and arc_pg_seal stores the
// checksum once the page's address and timestamp are final. On the reading side arc_pg_slot_entry
// gives a raw slot and arc_pg_slot_record adds the bounds. Both header checks run header_start,
// which fills an arc_vol_info_t, and then compare its values with the gfd; the log check also
// remembers a date from one call to the next.
#define PG_TYPE_ARCHIVE_HDR 0x5
#define PG_TYPE_LOG_HDR 0x9
#define MSG_ECHOED_ERROR (MSG_ERROR | MSG_CONSOLE)

namespace {

/* Backup date of the preceding log volume, kept for the process. */
char g_prev_log_date[ARC_VOL_TEXT];

} // namespace

int arc_pg_size_valid(int32_t size)
{
    return size >= PG_MIN_SIZE && size <= PG_MAX_SIZE && (size - PG_MIN_SIZE) % 2048 == 0;
}

// Only the header is read here: a word of 0x1005 at offset 8 means size code 2, so 4096 + 2 * 2048
// = 8192 bytes, with 5 slots.
int arc_pg_size_code_ok(const uint8_t *page, int32_t size, uint32_t cls, const char *whose, int32_t chunk,
                        int32_t pno)
{
    if (page == nullptr) return 0;
    if (arc_pg_size_valid(size) && arc_pg_size(page) == size) return 1;
    if (cls != 0)
        msg_write(cls, "Page %d_%d: size code %d (%d bytes) is not the %s page size %d.", (int)chunk, (int)pno,
                  (int)(pg_ld16(page, 8) >> 11), (int)arc_pg_size(page), whose != nullptr ? whose : "", (int)size);
    return 0;
}

uint16_t arc_page_checksum(const uint8_t *page, int32_t size)
{
    if (page == nullptr || !arc_pg_size_valid(size)) return 0;
    return (uint16_t)(pg_ld16(page, 0) ^ pg_ld16(page, 2) ^ pg_ld16(page, 4) ^
                      pg_ld16(page, (size_t)size - 4) ^ pg_ld16(page, (size_t)size - 2));
}

int arc_pg_is_tape(const uint8_t *page)
{
    return page != nullptr && pg_ld32(page, 0) == PG_TAPE_PAGENUM && pg_ld16(page, 4) == PG_TAPE_CHUNK;
}

int arc_pg_slot_entry(const uint8_t *page, int32_t size, int32_t s, int32_t *off, int32_t *len)
{
    if (page == nullptr || s < 1 || s > (int32_t)PG_SLOT_MASK + 1) return -1;
    // Entries run down from the trailing four bytes: on a 4096-byte page slot 1 lies at 4088 and
    // slot 2 at 4084. Neither the slot count nor the place of the record is checked here;
    // arc_pg_slot_record does both.
    int64_t at = (int64_t)size - 4 - 4 * (int64_t)s;
    if (at < PG_HEADER_SIZE) return -1;
    if (off) *off = (int32_t)pg_ld16(page, (size_t)at);
    if (len) *len = (int32_t)(pg_ld16(page, (size_t)at + 2) & PG_LEN_MASK);
    return 0;
}

int arc_pg_slots_fit(const uint8_t *page, int32_t size)
{
    return page != nullptr && PG_HEADER_SIZE + 4 * (int64_t)arc_pg_nslots(page) + 4 <= size;
}

int arc_pg_slot_record(const uint8_t *page, int32_t size, int32_t s, int32_t *off, int32_t *len)
{
    if (!arc_pg_slots_fit(page, size) || s > arc_pg_nslots(page)) return -1;
    int32_t o, l;
    if (arc_pg_slot_entry(page, size, s, &o, &l) != 0) return -1;
    // Records must end where the table starts: with 5 slots on a 4096-byte page that is 4072, so a
    // record at 24 may be 4048 bytes long. A slot with offset 0 is refused.
    int64_t area_end = (int64_t)size - 4 - 4 * (int64_t)arc_pg_nslots(page);
    if (o < PG_HEADER_SIZE || (int64_t)o + l > area_end) return -1;
    if (off) *off = o;
    if (len) *len = l;
    return 0;
}

int arc_pg_init(uint8_t *page, int32_t size, uint32_t pagenum, uint16_t chunk, uint16_t flags)
{
    if (page == nullptr || !arc_pg_size_valid(size)) return -1;
    memset(page, 0, (size_t)size);
    pg_st32(page, 0, pagenum);
    pg_st16(page, 4, chunk);
    pg_st16(page, 8, (uint16_t)((size - 4096) & PG_SIZE_MASK));
    pg_st16(page, 10, flags);
    /* A free pointer or count beyond 16 bits is kept at its low bits, as the
    ** field holds it; only pages up to 64 KB use the slot table here. */
    pg_st16(page, 12, PG_HEADER_SIZE);
    pg_st16(page, 14, (uint16_t)(size - PG_HEADER_SIZE - 4));
    return 0;
}

// The record goes to the free pointer and its slot below the last one. On a new 4096-byte page 100
// bytes land at 24 with slot 1 at 4088, leaving a free pointer of 124 and a free count of 3964. A
// null rec with a positive len reserves the room without writing to it.
int32_t arc_pg_add_slot(uint8_t *page, int32_t size, const void *rec, int32_t len)
{
    if (page == nullptr || !arc_pg_size_valid(size) || len < 0 || len > (int32_t)PG_LEN_MASK) return -1;
    int32_t n = arc_pg_nslots(page);
    if (n >= (int32_t)PG_SLOT_MASK) return -1;
    int32_t fr = pg_ld16(page, 12);
    // The table is measured with the new slot already in it. The refusals come before the first
    // store, so a refused record leaves the page as it was.
    int64_t table_start = (int64_t)size - 4 - 4 * (int64_t)(n + 1);
    if (fr < PG_HEADER_SIZE || fr + (int64_t)len > table_start || fr > 0x7fff) return -1;
    if (len > 0 && rec != nullptr) memcpy(page + fr, rec, (size_t)len);
    int32_t s = n + 1;
    pg_st16(page, (size_t)(size - 4 - 4 * s), (uint16_t)fr);
    pg_st16(page, (size_t)(size - 4 - 4 * s + 2), (uint16_t)len);
    // The slot limit above keeps s within 11 bits, so it cannot run into the size code kept beside
    // it.
    pg_st16(page, 8, (uint16_t)((pg_ld16(page, 8) & PG_SIZE_MASK) | (uint16_t)s));
    fr += len;
    pg_st16(page, 12, (uint16_t)fr);
    pg_st16(page, 14, (uint16_t)(size - fr - 4 * s - 4));
    return s;
}

void arc_pg_seal(uint8_t *page, int32_t size)
{
    if (page == nullptr || !arc_pg_size_valid(size)) return;
    // The checksum covers the page number, chunk and timestamp words, so a change to one of them
    // needs a new seal; adding a slot does not alter them.
    pg_st16(page, 6, arc_page_checksum(page, size));
}

int arc_vol_info_check(const uint8_t *page, int32_t size, arc_vol_info_t *info)
{
    if (page == nullptr || info == nullptr || !arc_pg_size_valid(size)) return -1;
    memset(info, 0, sizeof *info);
    int32_t frptr = pg_ld16(page, 12);
    /* Records end before the table of the eleven slots, whatever the free
    ** pointer claims. */
    int32_t area_end = std::min<int32_t>(frptr, size - 4 - 4 * ARC_VOL_SLOTS);
    for (int32_t i = 1; i <= ARC_VOL_SLOTS; i++) {
        int32_t off, len;
        if (arc_pg_slot_entry(page, size, i, &off, &len) != 0) return -1;
        if (off != 0 && (off < PG_HEADER_SIZE || off + len > area_end)) return -1;
        info->len[i] = len;
        /* With offset 0 the bytes at the page start are taken, bounded by the
        ** text and integer widths, which lie well within any page. */
        int32_t tlen = std::min<int32_t>(len, ARC_VOL_TEXT - 1);
        memcpy(info->text[i], page + off, (size_t)tlen);
        info->text[i][tlen] = '\0';
        // Slots 9 and 11 are 8 bytes wide, the others 4. A shorter slot is filled up with zeros,
        // so the bytes 00 10 read as 4096, and a 4-byte value is widened without sign: 0xffffffff
        // becomes 4294967295.
        int32_t width = (i == 9 || i == 11) ? 8 : 4;
        uint8_t raw[8] = {0};
        memcpy(raw, page + off, (size_t)std::min(width, len));
        info->value[i] = width == 8 ? (int64_t)pg_ld64(raw, 0) : (int64_t)pg_ld32(raw, 0);
    }
    return 0;
}

/* The common start of both header checks: a control page of the right kind
** whose volume-information slots are sound. */
static int header_start(const gfd *fd, const uint8_t *page, uint16_t kind, const char *kind_failure,
                        arc_vol_info_t *info)
{
    if (!arc_pg_is_tape(page)) {
        MSGW(MSG_ECHOED_ERROR, "Failed tape page check.");
        return -1;
    }
    // The bits of kind must all be set and others may be: flags 0x9 fail kind 0x5, because bit 0x4
    // is clear.
    if ((arc_pg_flags(page) & kind) != kind) {
        MSGW(MSG_ECHOED_ERROR, "%s", kind_failure);
        return -1;
    }
    int32_t size = arc_pg_size(page);
    /* The page must lie within the block the driver read. */
    bool fits = fd->block_size <= 0 || size <= fd->block_size;
    // The size comes from the page itself, so it is held against the block first; when it is too
    // large the slots are not read.
    if (!fits || arc_vol_info_check(page, size, info) != 0) {
        MSGW(MSG_ECHOED_ERROR, "Bad tape -- failed tape volume info check.");
        return -1;
    }
    return 0;
}

int32_t arc_check_archive_header(gfd *fd, const uint8_t *page)
{
    if (fd == nullptr || page == nullptr) return -1;
    arc_vol_info_t info;
    if (header_start(fd, page, PG_TYPE_ARCHIVE_HDR, "Failed archive tape header check.", &info) != 0)
        return -1;
    msg_write(MSG_STATUS, "Tape type:      %s", info.text[1]);
    msg_write(MSG_STATUS, "Tarrow version: %s", info.text[2]);
    msg_write(MSG_STATUS, "Archive date:   %s", info.text[3]);
    msg_write(MSG_STATUS, "Archive level:  %d", (int)info.value[6]);
    if ((arc_flags & ARC_F_TABLE_RESTORE) && info.value[6] != 0) {
        MSGW(MSG_CRITICAL, "Only level-0 archive allowed for table restore.");
        return -1;
    }
    if (info.value[8] != (int64_t)fd->block_size) {
        MSGW(MSG_CRITICAL, "Blocksize mismatch %d != %d", (int)info.value[8], (int)fd->block_size);
        return -1;
    }
    msg_write(MSG_STATUS, "Tape blocksize:  %d", (int)info.value[8]);
    fd->tape_size = (uint64_t)info.value[9];
    msg_write(MSG_STATUS, "Tape size:  %lld", (long long)info.value[9]);
    if (info.value[10] != (int64_t)fd->volume) {
        MSGW(MSG_CRITICAL, "Wrong tape number %d != %d", (int)info.value[10], (int)fd->volume);
        return -1;
    }
    msg_write(MSG_STATUS, "Tape number in series:  %d", (int)info.value[10]);
    int64_t before = info.len[11] == 8 ? info.value[11] : -1;
    // The count is compared only when the header gives no tape size and the handle is not marked
    // resumed. The mark is cleared once a header passes, so it excuses one volume.
    if (fd->tape_size == 0 && !(fd->flags & GFD_F_RESUMED) && before != (int64_t)fd->prev_blocks) {
        MSGW(MSG_CRITICAL, "Read/Write End Of Medium enabled: missing blocks, expect %lld, processed %lld.\n",
             (long long)before, (long long)fd->prev_blocks);
        MSGW(MSG_CRITICAL, "Tape is wrong or backup is corrupt. Retry with another tape.");
        return -1;
    }
    fd->flags &= ~GFD_F_RESUMED;
    return 0;
}

int32_t arc_check_log_header(gfd *fd, const uint8_t *page)
{
    if (fd == nullptr || page == nullptr) return -1;
    arc_vol_info_t info;
    if (header_start(fd, page, PG_TYPE_LOG_HDR, "Failed log tape header check.", &info) != 0) return -1;

    msg_write(MSG_STATUS, "Log tape backup date:   %s", info.text[3]);
    if (info.text[3][0] == '\0') {
        MSGW(MSG_ECHOED_ERROR, "Bad tape -- log tape backup date is NULL.");
        return -1;
    }
    // Compared before the next line overwrites the remembered date. That store comes ahead of the
    // later checks, so a volume they refuse is still remembered.
    bool same_date = g_prev_log_date[0] != '\0' && strcmp(g_prev_log_date, info.text[3]) == 0;
    memcpy(g_prev_log_date, info.text[3], sizeof g_prev_log_date);

    if (info.value[8] == 0) {
        MSGW(MSG_ECHOED_ERROR, "Bad tape -- failed tape blocksize info check.");
        return -1;
    }
    if (info.value[8] != (int64_t)fd->block_size) {
        MSGW(MSG_ECHOED_ERROR, "Blocksize mismatch %d != %d", (int)info.value[8], (int)fd->block_size);
        return -1;
    }
    msg_write(MSG_STATUS, "Tape blocksize: %d", (int)info.value[8]);

    if (info.value[9] < 0) {
        MSGW(MSG_ECHOED_ERROR, "Bad tape -- failed tape volume info check.");
        return -1;
    }
    fd->tape_size = (uint64_t)info.value[9];
    msg_write(MSG_STATUS, "Tape size: %lld", (long long)info.value[9]);
    /* A block size below 1 KB cannot count the size's kilobytes: unknown. */
    int32_t block_kb = fd->block_size / 1024;
    // With a tape size of 1048576 KB and blocks of 32768 bytes this gives 1048576 / 32 = 32768
    // blocks; -1 marks an unknown count.
    fd->remaining = (fd->tape_size == 0 || block_kb <= 0) ? -1 : (int64_t)(fd->tape_size / (uint64_t)block_kb);

    int32_t number = (int32_t)info.value[10];
    msg_write(MSG_STATUS, "Tape number in series: %d", (int)number);
    // Volume 1 may follow any other as the start of a series; otherwise the number must be one
    // higher. After volume 3, volumes 1 and 4 pass, while 3 and 5 do not.
    if (fd->prev_volume > 0 && number != 1 && number != fd->prev_volume + 1) {
        MSGW(MSG_ECHOED_ERROR, "Log tape out of sequence: previous number = %d", (int)fd->prev_volume);
        return -1;
    }
    // Only a volume 1 is held against the remembered date. A later volume clears it, so the next
    // volume 1 has nothing to be compared with.
    if (number != 1) {
        g_prev_log_date[0] = '\0';
    } else if (same_date) {
        MSGW(MSG_ECHOED_ERROR,
             "The log tape backup date/time is same as previous tape.\nPlease check that it's a new log tape.");
        return -1;
    }
    fd->volume = (uint32_t)number;

    int64_t before = info.len[11] == 8 ? info.value[11] : -1;
    if (fd->tape_size == 0 && fd->volume > 1 && before != (int64_t)fd->prev_blocks) {
        MSGW(MSG_CRITICAL, "Read/Write End Of Medium enabled: missing blocks, expect %lld, processed %lld.\n",
             (long long)before, (long long)fd->prev_blocks);
        MSGW(MSG_CRITICAL, "Tape is wrong or backup is corrupt. Retry with another tape.");
        return -1;
    }
    return 0;
}

void arc_log_header_reset(void) { g_prev_log_date[0] = '\0'; }
