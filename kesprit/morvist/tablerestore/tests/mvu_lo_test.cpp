/*
** The large-object calls the table-level restore makes for smart-blob
** columns, against the test server with a smart-blob space: what each
** gives that the restore relies on (the create specification's mark and
** defaults, the refusals, the column's space, create, write at an offset,
** read back, close and open again).
*/
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"

#include <cstring>

#include "sqlclient/complex/rt_lo.h"

namespace
{

using namespace mvusql;

qrv_int8_t i8(int64_t v)
{
    qrv_int8_t x;
    int8_from_long8(v, &x);
    return x;
}

int64_t l8(const qrv_int8_t &v)
{
    int64_t out = 0;
    int8_to_long8(&v, &out);
    return out;
}

class LoCalls : public MvuSql
{
  public:
    std::vector<std::string> server_options() override { return {"-b", "sbs1"}; }
    void SetUp() override
    {
        MvuSql::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(create_db("lodb", "with log"));
        rt_connect(0, RT_CONNECT_NAMED, (std::string("lodb@") + kServer).c_str(), "lo", nullptr, 0);
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
        ASSERT_NO_FATAL_FAILURE(exec("create table sb (a integer, b blob)"));
    }
};

TEST_F(LoCalls, CreateSpecificationMarkDefaultsAndRefusals)
{
    qrv_lo_create_spec_t *spec = nullptr;
    ASSERT_EQ(qrv_lo_def_create_spec(&spec), 0);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->magic, 0xdadafeedu);
    EXPECT_EQ(l8(spec->estbytes), -1);
    EXPECT_EQ(l8(spec->spec_size2), -1);
    EXPECT_EQ(spec->spec_word3, -1);
    EXPECT_EQ(spec->flags, 0);

    /* Set on a marked specification; -1 for none or an unmarked one (also
    ** one that carries the mark a freed specification gets). */
    EXPECT_EQ(qrv_lo_specset_flags(spec, 0x22), 0);
    EXPECT_EQ(spec->flags, 0x22);
    qrv_int8_t size = i8(123456789012LL);
    EXPECT_EQ(qrv_lo_specset_estbytes(spec, &size), 0);
    EXPECT_EQ(l8(spec->estbytes), 123456789012LL);
    EXPECT_EQ(qrv_lo_specset_estbytes(spec, nullptr), -1);
    qrv_lo_create_spec_t copy;
    for (uint32_t mark : {0u, 0x25250112u}) {
        memcpy(&copy, spec, sizeof copy);
        copy.magic = mark;
        EXPECT_EQ(qrv_lo_specset_flags(&copy, 1), -1);
        EXPECT_EQ(qrv_lo_specset_estbytes(&copy, &size), -1);
        EXPECT_EQ(copy.flags, 0x22);
    }
    EXPECT_EQ(qrv_lo_specset_flags(nullptr, 1), -1);
    EXPECT_EQ(qrv_lo_specset_estbytes(nullptr, &size), -1);

    /* The column's storage: the smart-blob space of the server; a null
    ** name is refused. */
    EXPECT_EQ(qrv_lo_col_info("lodb:sb.b", spec), 0) << rt_sqlca()->sqlerrm;
    EXPECT_EQ(std::string(spec->spec_name1, 4), "sbs1");
    EXPECT_EQ(qrv_lo_col_info(nullptr, spec), -1822);
    EXPECT_EQ(qrv_lo_spec_free(spec), 0);
    EXPECT_EQ(qrv_lo_spec_free(nullptr), -1);
}

TEST_F(LoCalls, CreateWriteWithSeekReadBackCloseAndOpen)
{
    qrv_lo_create_spec_t *spec = nullptr;
    ASSERT_EQ(qrv_lo_def_create_spec(&spec), 0);
    ASSERT_EQ(qrv_lo_col_info("lodb:sb.b", spec), 0) << rt_sqlca()->sqlerrm;
    char handle[QRV_LO_HANDLE_SIZE] = {};
    int32_t err = 1;
    int32_t fd = qrv_lo_create(spec, 2, handle, &err);
    ASSERT_GE(fd, 0) << err << " " << rt_sqlca()->sqlerrm;
    EXPECT_EQ(err, 0);
    EXPECT_EQ(qrv_lo_spec_free(spec), 0);

    /* Pieces written at their offsets, out of order, as the restore writes
    ** the pieces of an object. */
    struct Piece {
        int64_t offset;
        const char *bytes;
    } pieces[] = {{6, "world"}, {0, "hello "}, {11, "!"}};
    for (const Piece &p : pieces) {
        qrv_int8_t off = i8(p.offset);
        err = 1;
        EXPECT_EQ(qrv_lo_writewithseek(fd, p.bytes, (int32_t)strlen(p.bytes), &off, 0, &err),
                  (int32_t)strlen(p.bytes));
        EXPECT_EQ(err, 0);
    }
    char buf[32] = {};
    qrv_int8_t zero = i8(0);
    EXPECT_EQ(qrv_lo_readwithseek(fd, buf, sizeof buf, &zero, 0, &err), 12);
    EXPECT_EQ(std::string(buf, 12), "hello world!");
    EXPECT_EQ(qrv_lo_close(fd), 0);

    /* Open again through the handle: the same bytes. */
    err = 1;
    int32_t fd2 = qrv_lo_open(handle, 2, &err);
    ASSERT_GE(fd2, 0) << err;
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(qrv_lo_readwithseek(fd2, buf, sizeof buf, &zero, 0, &err), 12);
    EXPECT_EQ(std::string(buf, 12), "hello world!");
    EXPECT_EQ(qrv_lo_close(fd2), 0);

    /* Bad arguments: -1822. */
    EXPECT_EQ(qrv_lo_close(-1), -1822);
    err = 0;
    qrv_int8_t off = i8(0);
    EXPECT_LT(qrv_lo_writewithseek(-1, "x", 1, &off, 0, &err), 0);
    EXPECT_EQ(err, -1822);
    /* A null handle: a negative answer and SQLCODE -1822 (the error cell
    ** is left as it was). */
    err = 0;
    EXPECT_LT(qrv_lo_open(nullptr, 2, &err), 0);
    EXPECT_EQ(rt_sqlca()->sqlcode, -1822);
}

} // namespace
