/*
** Logical-log pages and records as the log reader and the record printer
** take them. Byte 0 of the input chooses:
**   even  a run of device buffers: the next byte gives the pages per buffer
**         (1 + b % 32), the next the positions (bit 0x1 a start, 0x2 a
**         stop, each a 16-bit log id and a 32-bit position from the
**         following bytes; 0x4 verbose header lines); the rest is cut
**         into buffers of whole 4 KB pages, each handed to
**         process_log_buffer and its records through log_record_exec to
**         arc_log_print_record, until the input runs out or the stop
**         position passed;
**   odd   one record: the rest, its length word set to its size, through
**         log_text_record and arc_log_hexdump.
** Each buffer and record lies in a heap block of its exact size, so that a
** read past it is caught.
*/
#include "fuzz/fuzz_util.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "kesprit/morvist/logrestore/arc_log_text.h"

static FILE *g_null = nullptr;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    msg_log_close();
    msg_set_log_path((fuzzutil::temp_dir() + "/msg.log").c_str());
    msg_set_console_echo(0);
    msg_set_max_errors(0);
    g_null = fopen("/dev/null", "w");
    return 0;
}

static uint32_t u32(fuzzutil::Input &in) { return (uint32_t)in.u16() | (uint32_t)in.u16() << 16; }

static void buffers(fuzzutil::Input &in)
{
    int32_t pages = 1 + in.byte() % 32;
    uint8_t sel = in.byte();
    uint32_t start_id = 0, start_pos = 0, stop_id = 0, stop_pos = 0;
    if (sel & 0x1) {
        start_id = in.u16();
        start_pos = u32(in);
    }
    if (sel & 0x2) {
        stop_id = in.u16();
        stop_pos = u32(in);
    }
    arc_flags = (sel & 0x4) ? ARC_F_VERBOSE : 0;
    if (arc_log_stream_setup(0, (int32_t)start_id, (int32_t)start_pos, (int32_t)stop_id, (int32_t)stop_pos) != 0)
        return;
    while (in.left() >= 4096) {
        size_t n = in.left() / 4096;
        if (n > (size_t)pages) n = (size_t)pages;
        std::vector<uint8_t> buf(in.rest(), in.rest() + n * 4096);
        for (size_t k = 0; k < n * 4096; k++) in.byte();
        log_record_ref_t *refs = nullptr;
        int32_t count = 0;
        int32_t rc = process_log_buffer((int32_t)n, buf.data(), &refs, &count);
        if (rc < 0) break;
        for (int32_t k = 0; k < count; k++)
            if (pg_ld32(refs[k].rec, 0) < LOG_HDR_MIN) abort(); /* every record holds its header */
        if (count > 0) log_record_exec(arc_log_print_record, refs, count);
        if (rc == 1) break;
    }
    arc_log_reader_free();
    arc_flags = 0;
}

static void record(fuzzutil::Input &in)
{
    size_t n = in.left();
    std::vector<uint8_t> rec(in.rest(), in.rest() + n);
    if (n >= 4) pg_st32(rec.data(), 0, (uint32_t)n);
    if (n >= LOG_HDR_MIN) log_text_record(rec.data());
    arc_log_hexdump(g_null, 0, rec.data(), (int32_t)n);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    fuzzutil::Input in(data, size);
    if (in.byte() % 2 == 0)
        buffers(in);
    else
        record(in);
    return 0;
}
