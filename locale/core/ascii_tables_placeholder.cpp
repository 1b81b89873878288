/*
** Placeholder for the locale library's process-wide ASCII tables, until the
** locale library's character classes exist: the tables with their initial
** contents, which the runtime copies into each session block.
*/
#include "sqlclient/core/rt_core_calls.h"

namespace {
struct AsciiTables {
    AsciiTables()
    {
        auto set = [](int lo, int hi, uint8_t bits) {
            for (int c = lo; c <= hi; c++) ascii_class_table[1 + c] = bits;
        };
        ascii_class_table[0] = 0x00;
        set(0x00, 0x08, 0x20);
        set(0x09, 0x0D, 0x28);
        set(0x0E, 0x1F, 0x20);
        set(0x20, 0x20, 0x88);
        set(0x21, 0x2F, 0x10);
        set(0x30, 0x39, 0x04);
        set(0x3A, 0x40, 0x10);
        set(0x41, 0x46, 0x41);
        set(0x47, 0x5A, 0x01);
        set(0x5B, 0x60, 0x10);
        set(0x61, 0x66, 0x42);
        set(0x67, 0x7A, 0x02);
        set(0x7B, 0x7E, 0x10);
        set(0x7F, 0x7F, 0x20);
        set(0x80, 0xAD, 0x02);
        set(0xAE, 0xFF, 0x10);
        for (int c = 0; c < 256; c++) {
            ascii_lower_map[c] = (uint8_t)(c >= 0x41 && c <= 0x5A ? c + 0x20 : c);
            ascii_upper_map[c] = (uint8_t)(c >= 0x61 && c <= 0x7A ? c - 0x20 : c);
        }
    }
};
const AsciiTables g_fill;
} // namespace

extern "C" {
uint8_t ascii_class_table[257];
uint8_t ascii_lower_map[256];
uint8_t ascii_upper_map[256];
}
