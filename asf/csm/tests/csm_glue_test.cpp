/*
** The glue's checks that need no connection: a resumed transport write
** whose saved remainder does not lie wholly inside the buffer given again
** (-28084, nothing sent), the transport release, and the codes of the
** glue's calls without an association or context.
*/
#include <gtest/gtest.h>

#include <cstring>

#include "asf/csm/asf_csm.h"

namespace {

TEST(CsmGlue, ResumedWriteOnlyFromWithinTheSameBuffer)
{
    uint8_t mem[64];
    CsmBuffer buf{mem + 16, 32};
    struct {
        const char *what;
        uint8_t *position;
        int32_t remaining;
    } cases[] = {
        {"starts before the buffer", mem + 8, 10},
        {"starts before and runs past its end", mem + 8, 48},
        {"starts past its end", mem + 50, 4},
        {"starts inside and runs past its end", mem + 40, 16},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        AsfStatus st;
        memset(&st, 0, sizeof st);
        CsmIoRecord rec;
        memset(&rec, 0, sizeof rec);
        rec.state = 3;
        rec.position = c.position;
        rec.remaining = c.remaining;
        rec.status = &st;
        EXPECT_EQ(csm_io_write(&rec, &buf), -1);
        EXPECT_EQ(st.asfcode, CSM_E_OTHERBUF);
        EXPECT_EQ(rec.state, 3) << "nothing sent, the remainder kept";
        EXPECT_EQ(rec.stage_mem, nullptr);
    }
    CsmIoRecord rec;
    memset(&rec, 0, sizeof rec);
    CsmBuffer empty{mem, 0};
    EXPECT_EQ(csm_io_write(&rec, &empty), 0) << "an empty buffer sends nothing";
    EXPECT_EQ(csm_io_write(nullptr, &buf), -1);
    EXPECT_EQ(csm_io_release(&rec, &buf), 1);
    EXPECT_EQ(buf.len, 0) << "the session's buffer is consumed";
    EXPECT_EQ(csm_io_release(nullptr, &buf), -1);
}

TEST(CsmGlue, CallsWithoutAssociationOrContext)
{
    AsfStatus st;
    memset(&st, 0, sizeof st);
    uint8_t mem[8];
    rscbufctl b;
    memset(&b, 0, sizeof b);
    b.p = b.buff = mem;
    b.size = b.lbuff = 8;
    EXPECT_EQ(asf_csm_active(&st), 0);
    EXPECT_EQ(asf_csm_writes(&st), 0);
    EXPECT_EQ(asf_csm_reads(nullptr), 0);
    EXPECT_EQ(asf_csm_write(nullptr, &b), -1);
    EXPECT_EQ(asf_csm_write(&st, &b), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADARG);
    EXPECT_EQ(asf_csm_read(&st, nullptr), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADARG);
    rscbufctl *out = nullptr;
    EXPECT_EQ(asf_csm_read(&st, &out), -1);
    EXPECT_EQ(st.asfcode, CSM_E_NOCONTEXT);
    EXPECT_EQ(asf_csm_close(&st), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADARG);
    EXPECT_EQ(asf_csm_check(&st, 0), 0);
    EXPECT_EQ(asf_csm_check(&st, 1), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADARG);
    EXPECT_EQ(asf_csm_return_buffer(&st, nullptr), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADARG);
    CsmBuffer cb{mem, 1};
    EXPECT_EQ(asf_csm_release(&st, &cb, 0), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADASSOC);
    EXPECT_EQ(asf_csm_release_if_any(&st, nullptr), 0);
    AsfCsmAnswer answer;
    EXPECT_EQ(asf_csm_server_open(&st, nullptr, nullptr, nullptr, nullptr, "ZIP", &answer), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADASSOC);
    EXPECT_EQ(answer.authenticated, 0);
}

} // namespace
