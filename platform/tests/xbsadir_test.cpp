/* Tests of our directory storage manager (product/lib/xbsadir.so) alone,
** loaded as the driver loads it: objects stored and read back byte for byte
** in blocks of several sizes and both block forms, the call-order and
** handle checks, names refused, damaged metadata files refused, the forced
** answers of XBSADIR_FAIL, the environment and the provider text, and the
** second build's dwr names. */
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/xbsadir/xbsa.h"
#include "platform/xbsadir/xbsadir_meta.h"
#include "testsupport/trv_test.h"

namespace fs = std::filesystem;

namespace {

// Entry points of one storage module, looked up by name after dlopen so that the tests call it
// through pointers and not by linking. When the load fails the constructor returns before any
// lookup, so h must be tested before a pointer is called.
struct Lib {
    void *h = nullptr;
    BSAQueryApiVersion_t version;
    BSAInit_t init;
    BSAQueryServiceProvider_t provider;
    BSAGetEnvironment_t getenv_;
    BSABeginTxn_t begin;
    BSAEndTxn_t end;
    BSACreateObject_t create;
    BSASendData_t send;
    BSAEndData_t enddata;
    BSAGetObject_t getobj;
    BSAGetData_t getdata;
    BSAQueryObject_t query;
    BSATerminate_t term;
    explicit Lib(const char *name = "xbsadir.so")
    {
        // RTLD_NOW makes an unresolved symbol fail the load here and not in the middle of a test.
        // RTLD_LOCAL keeps the symbols of the two builds out of each other's way, as both are
        // loaded in this process.
        h = dlopen((std::string(TRV_PRODUCT_DIR) + "/lib/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) return;
        version = (BSAQueryApiVersion_t)dlsym(h, "BSAQueryApiVersion");
        init = (BSAInit_t)dlsym(h, "BSAInit");
        provider = (BSAQueryServiceProvider_t)dlsym(h, "BSAQueryServiceProvider");
        getenv_ = (BSAGetEnvironment_t)dlsym(h, "BSAGetEnvironment");
        begin = (BSABeginTxn_t)dlsym(h, "BSABeginTxn");
        end = (BSAEndTxn_t)dlsym(h, "BSAEndTxn");
        create = (BSACreateObject_t)dlsym(h, "BSACreateObject");
        send = (BSASendData_t)dlsym(h, "BSASendData");
        enddata = (BSAEndData_t)dlsym(h, "BSAEndData");
        getobj = (BSAGetObject_t)dlsym(h, "BSAGetObject");
        getdata = (BSAGetData_t)dlsym(h, "BSAGetData");
        query = (BSAQueryObject_t)dlsym(h, "BSAQueryObject");
        term = (BSATerminate_t)dlsym(h, "BSATerminate");
    }
};

// Loads the module on first use and keeps it for the whole run. Whatever the module remembers
// therefore lasts from one test to the next, which is why the tests terminate the sessions they
// open.
Lib &lib()
{
    static Lib l;
    return l;
}

// Zeroing first leaves the copy id at 0,0, which a read takes as "the newest copy". snprintf cuts
// a name that is too long for its field and still ends it, so a test that needs an unended name
// has to overwrite the field itself.
BSA_ObjectDescriptor descriptor(const char *space, const char *path)
{
    BSA_ObjectDescriptor od;
    memset(&od, 0, sizeof od);
    snprintf(od.objName.objectSpaceName, sizeof od.objName.objectSpaceName, "%s", space);
    snprintf(od.objName.pathName, sizeof od.objName.pathName, "%s", path);
    snprintf(od.resourceType, sizeof od.resourceType, "ND");
    od.copyType = 3;
    od.objectType = 4;
    od.status = 1;
    return od;
}

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    // The i >> 9 term raises the values by one every 512 bytes. Without it the bytes would repeat
    // every 256, and a block put back 512 bytes out of place would still compare equal. With seed
    // 1, byte 0 is 7 and byte 512 is 8.
    for (size_t i = 0; i < n; i++) s[i] = (char)((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return s;
}

/* Stores data as one object in chunks of chunk bytes (short blocks): the
** copy id's low word, or 0 on a failure. */
uint32_t store(const char *space, const char *path, const std::string &data, size_t chunk = 1000)
{
    Lib &l = lib();
    BSA_Handle h = 0;
    if (l.init(&h, nullptr, nullptr, nullptr) != 0) return 0;
    BSA_ObjectDescriptor od = descriptor(space, path);
    uint32_t copy = 0;
    if (l.begin(h) == 0 && l.create(h, &od, nullptr) == 0) {
        // BSACreateObject writes the new copy id into the descriptor. Copies count from 1, so 0 is
        // free to mean failure.
        copy = od.copyId.right;
        // Empty data sends no block at all, yet the object is still created, closed and committed.
        for (size_t off = 0; off < data.size(); off += chunk) {
            std::string part = data.substr(off, chunk);
            // Both counts are 16 bits wide, so chunk must not exceed 65535. The first is the size
            // of the buffer, the second the bytes used in it.
            BSA_DataBlock16 b{(uint16_t)part.size(), (uint16_t)part.size(), part.data()};
            // A refused block doesn't stop the loop; the copy id stays 0 from here on, so the
            // caller still sees the failure.
            if (l.send(h, &b) != 0) copy = 0;
        }
        // The data must be ended before the transaction, since BSAEndTxn refuses while an object
        // is open.
        if (l.enddata(h) != 0 || l.end(h, BSA_VOTE_COMMIT) != 0) copy = 0;
    }
    l.term(h);
    return copy;
}

/* Reads the object back in blocks of len bytes (long blocks when asked):
** the bytes, and the codes of the calls in *codes. */
std::string fetch(const char *space, const char *path, uint32_t len, bool long_blocks, std::vector<int> *codes,
                  BSA_CopyId copy = {0, 0})
{
    Lib &l = lib();
    BSA_Handle h = 0;
    char xbuff[] = "QRV_BAR_USE_XBUFF=YES";
    char *env[] = {xbuff, nullptr};
    // The block form is chosen once per session, through the environment given to BSAInit. The
    // later calls get only an untyped pointer, so the block passed must match this choice.
    EXPECT_EQ(l.init(&h, nullptr, nullptr, long_blocks ? env : nullptr), 0);
    EXPECT_EQ(l.begin(h), 0);
    BSA_ObjectDescriptor od = descriptor(space, path);
    od.copyId = copy;
    std::vector<char> buf(len);
    // For short blocks len must fit in 16 bits: 65536 would become 0. With long blocks this one is
    // built too but never passed on.
    BSA_DataBlock16 s{(uint16_t)len, 0, buf.data()};
    BSA_DataBlock32 g{len, 0, buf.data()};
    void *b = long_blocks ? (void *)&g : (void *)&s;
    auto count = [&] { return long_blocks ? g.numBytes : (uint32_t)s.numBytes; };
    std::string out;
    // BSAGetObject already delivers the first block, so an object that fits in one block needs no
    // BSAGetData.
    int rc = l.getobj(h, &od, b);
    codes->push_back(rc);
    // Both codes come with bytes to keep: the last block arrives together with
    // BSA_RC_NO_MORE_DATA. Any other code ends the loop with nothing appended for that call.
    while (rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA) {
        out.append(buf.data(), count());
        if (rc == BSA_RC_NO_MORE_DATA) break;
        rc = l.getdata(h, b);
        codes->push_back(rc);
    }
    // After a failed BSAGetObject no object is open, and BSAEndData would then be a call out of
    // sequence.
    if (rc == BSA_RC_NO_MORE_DATA) {
        EXPECT_EQ(l.enddata(h), 0);
    }
    EXPECT_EQ(l.end(h, BSA_VOTE_ABORT), 0);
    EXPECT_EQ(l.term(h), 0);
    return out;
}

// Gives each test an empty tree of its own, named to the module through XBSADIR_ROOT.
class XbsaDir : public ::testing::Test {
  protected:
    trvtest::TempDir t;
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test calls through the pointers of a
        // module that didn't load.
        ASSERT_NE(lib().h, nullptr) << dlerror();
        setenv("XBSADIR_ROOT", t.path().c_str(), 1);
        unsetenv("XBSADIR_FAIL");
        unsetenv("XBSADIR_ENV");
        // The provider test leaves this variable set; clearing it here keeps its name out of the
        // provider text that later tests expect.
        unsetenv("XBSADIR_NAME");
    }
    void TearDown() override
    {
        unsetenv("XBSADIR_ROOT");
        unsetenv("XBSADIR_FAIL");
    }
};

TEST_F(XbsaDir, ObjectsReadBackByteForByteInSeveralBlockSizes)
{
    // One byte stream longer than 65535, so that even the largest short block needs a second call.
    const std::string data = pattern(70001, 1);
    ASSERT_EQ(store("/srv", "/srv/rootdbs/0", data, 4096), 1u);
    // The tree is root, then space, then path, hence srv twice. The file name is the two words of
    // the copy id, 0 and 1.
    EXPECT_TRUE(fs::exists(t.file("srv/srv/rootdbs/0/0-1.dat")));
    EXPECT_TRUE(fs::exists(t.file("srv/srv/rootdbs/0/0-1.meta")));
    struct Case {
        uint32_t len;
        bool long_blocks;
    } cases[] = {{7, false}, {4096, false}, {6000, false}, {65535, false}, {65536, true}, {70001, true}, {1 << 20, true}};
    for (const Case &c : cases) {
        std::vector<int> codes;
        EXPECT_EQ(fetch("/srv", "/srv/rootdbs/0", c.len, c.long_blocks, &codes), data) << c.len;
        // Rounded up: 70001 bytes in blocks of 4096 make 18 calls, the last with 369 bytes. A
        // length of exactly 70001 gives one call, with no empty block after it.
        size_t blocks = (data.size() + c.len - 1) / c.len;
        ASSERT_EQ(codes.size(), blocks) << c.len;
        for (size_t i = 0; i + 1 < blocks; i++) EXPECT_EQ(codes[i], BSA_RC_MORE_DATA);
        EXPECT_EQ(codes.back(), BSA_RC_NO_MORE_DATA);
    }
}

TEST_F(XbsaDir, CopiesAreNumberedAndTheNewestIsTheDefault)
{
    ASSERT_EQ(store("/srv", "/srv/123/12", "first"), 1u);
    ASSERT_EQ(store("/srv", "/srv/123/12", "second"), 2u);
    ASSERT_EQ(store("/srv", "/srv/123/12", ""), 3u);
    std::vector<int> codes;
    EXPECT_EQ(fetch("/srv", "/srv/123/12", 100, false, &codes, {0, 2}), "second");
    codes.clear();
    /* The newest: empty, one call that says no more data. */
    EXPECT_EQ(fetch("/srv", "/srv/123/12", 100, false, &codes), "");
    EXPECT_EQ(codes, std::vector<int>{BSA_RC_NO_MORE_DATA});
    /* A wildcard element: any server number. */
    codes.clear();
    EXPECT_EQ(fetch("/srv", "/srv/*/12", 100, false, &codes, {0, 1}), "first");
}

// Walks one session through its states: no transaction, transaction open, object open, and back.
// Refused calls must leave the state as it was, because the same handle goes on to be used
// successfully.
TEST_F(XbsaDir, CallOrderAndHandleErrors)
{
    Lib &l = lib();
    ASSERT_EQ(store("/s", "/s/x/0", "data"), 1u);
    BSA_Handle h = 0;
    ASSERT_EQ(l.init(&h, nullptr, nullptr, nullptr), 0);
    char buf[16];
    BSA_DataBlock16 b{sizeof buf, 0, buf};
    BSA_ObjectDescriptor od = descriptor("/s", "/s/x/0");
    EXPECT_EQ(l.getobj(h, &od, &b), BSA_RC_BAD_CALL_SEQUENCE); /* no transaction */
    EXPECT_EQ(l.getdata(h, &b), BSA_RC_BAD_CALL_SEQUENCE);
    EXPECT_EQ(l.send(h, &b), BSA_RC_BAD_CALL_SEQUENCE);
    EXPECT_EQ(l.enddata(h), BSA_RC_BAD_CALL_SEQUENCE);
    EXPECT_EQ(l.end(h, BSA_VOTE_ABORT), BSA_RC_BAD_CALL_SEQUENCE);
    ASSERT_EQ(l.begin(h), 0);
    EXPECT_EQ(l.begin(h), BSA_RC_BAD_CALL_SEQUENCE);
    EXPECT_EQ(l.getdata(h, &b), BSA_RC_BAD_CALL_SEQUENCE); /* no object */
    BSA_ObjectDescriptor missing = descriptor("/s", "/s/y/0");
    EXPECT_EQ(l.getobj(h, &missing, &b), BSA_RC_OBJECT_NOT_FOUND);
    // Four bytes fit the 16-byte buffer, so the first call already says no more data. The object
    // nevertheless stays open until BSAEndData, as the refused BSAEndTxn below shows.
    ASSERT_EQ(l.getobj(h, &od, &b), BSA_RC_NO_MORE_DATA);
    EXPECT_EQ(std::string(buf, b.numBytes), "data");
    EXPECT_EQ(l.end(h, BSA_VOTE_ABORT), BSA_RC_BAD_CALL_SEQUENCE); /* data still open */
    // The sequence is checked before the vote: the same bad vote gives BSA_RC_INVALID_VOTE only
    // once the data is ended, and the transaction then remains open for a valid vote.
    EXPECT_EQ(l.end(h, 7), BSA_RC_BAD_CALL_SEQUENCE);
    ASSERT_EQ(l.enddata(h), 0);
    EXPECT_EQ(l.end(h, 7), BSA_RC_INVALID_VOTE);
    ASSERT_EQ(l.end(h, BSA_VOTE_ABORT), 0);
    ASSERT_EQ(l.term(h), 0);
    /* The handle is gone; so are handles never given out. */
    EXPECT_EQ(l.begin(h), BSA_RC_BAD_HANDLE);
    EXPECT_EQ(l.term(0), BSA_RC_BAD_HANDLE);
    EXPECT_EQ(l.term(65), BSA_RC_BAD_HANDLE);
}

TEST_F(XbsaDir, AnAbortedStoreLeavesNothing)
{
    Lib &l = lib();
    BSA_Handle h = 0;
    ASSERT_EQ(l.init(&h, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(l.begin(h), 0);
    BSA_ObjectDescriptor od = descriptor("/s", "/s/x/0");
    ASSERT_EQ(l.create(h, &od, nullptr), 0);
    char data[] = "abc";
    BSA_DataBlock16 b{3, 3, data};
    ASSERT_EQ(l.send(h, &b), 0);
    // Claims 4 bytes in a buffer of 3. The refusal doesn't close the object, so ending the data
    // still succeeds.
    BSA_DataBlock16 lying{3, 4, data};
    EXPECT_EQ(l.send(h, &lying), BSA_RC_BUFFER_TOO_SMALL);
    ASSERT_EQ(l.enddata(h), 0);
    ASSERT_EQ(l.end(h, BSA_VOTE_ABORT), 0);
    ASSERT_EQ(l.term(h), 0);
    // The object's directory stays behind; only the files in it must be gone.
    EXPECT_TRUE(fs::is_empty(t.file("s/s/x/0")));
}

TEST_F(XbsaDir, BadNamesAreRefused)
{
    Lib &l = lib();
    BSA_Handle h = 0;
    ASSERT_EQ(l.init(&h, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(l.begin(h), 0);
    // The two sides of the limit on one path element: 255 characters are accepted at the end of
    // this test, 256 are refused.
    std::string longest(255, 'a'), over = "/" + std::string(256, 'a');
    const char *bad[] = {"/s/../x", "/s/./x", "s/x", "/s//x", "/s/x/", "/s/*/x", "", over.c_str()};
    for (const char *p : bad) {
        BSA_ObjectDescriptor od = descriptor("/s", p);
        // A refused create opens no object, so the next one can be tried in the same transaction.
        EXPECT_EQ(l.create(h, &od, nullptr), BSA_RC_OBJECT_NAME_TOO_LONG) << p;
    }
    /* a leaf no one else in the temporary directory's parent would have */
    const std::string escape = "xbsadir-escape-" + std::to_string(getpid());
    // Were this space accepted, the object would land beside the test's root, where the last check
    // of this test looks for it.
    BSA_ObjectDescriptor bad_space = descriptor("/..", ("/" + escape).c_str());
    EXPECT_EQ(l.create(h, &bad_space, nullptr), BSA_RC_OBJECT_NAME_TOO_LONG);
    /* A name filling its whole field with no end. */
    BSA_ObjectDescriptor unended = descriptor("/s", "/x");
    memset(unended.objName.pathName, 'a', sizeof unended.objName.pathName);
    unended.objName.pathName[0] = '/';
    EXPECT_EQ(l.create(h, &unended, nullptr), BSA_RC_OBJECT_NAME_TOO_LONG);
    BSA_ObjectDescriptor ok = descriptor("/s", ("/" + longest).c_str());
    EXPECT_EQ(l.create(h, &ok, nullptr), 0);
    EXPECT_EQ(l.enddata(h), 0);
    EXPECT_EQ(l.end(h, BSA_VOTE_ABORT), 0);
    EXPECT_EQ(l.term(h), 0);
    EXPECT_FALSE(fs::exists(fs::path(t.path()).parent_path() / escape));
}

TEST_F(XbsaDir, DamagedMetadataIsRefused)
{
    const std::string meta = t.file("s/s/x/0/0-1.meta");
    // Each damage turns the good text into a bad one. The replacements search for exact text such
    // as "size 4", the length of "data", so they depend on the metadata format. 4294967296 is one
    // more than a 32-bit word of the copy id can hold.
    struct Case {
        const char *name;
        std::function<std::string(const std::string &)> damage;
    } cases[] = {
        {"empty", [](const std::string &) { return std::string(); }},
        {"cut", [](const std::string &m) { return m.substr(0, m.size() / 2); }},
        {"other size", [](const std::string &m) { return std::string(m).replace(m.find("size 4"), 6, "size 5"); }},
        {"other path", [](const std::string &m) { return std::string(m).replace(m.find("/s/x/0"), 6, "/s/y/0"); }},
        {"unknown key", [](const std::string &m) { return m + "colour red\n"; }},
        {"repeated key", [](const std::string &m) { return m + "size 4\n"; }},
        {"huge", [](const std::string &m) { return m + "space /" + std::string(5000, 'a') + "\n"; }},
        {"copy out of range", [](const std::string &m) { return std::string(m).replace(m.find("copy 0 1"), 8, "copy 0 4294967296"); }},
    };
    for (const Case &c : cases) {
        // Starting from an empty tree makes every store copy 1 again, which keeps the path in meta
        // right.
        fs::remove_all(t.file("s"));
        ASSERT_EQ(store("/s", "/s/x/0", "data"), 1u);
        std::vector<int> codes;
        // Reading the object before the damage shows that the refusal below comes from the damage
        // alone.
        EXPECT_EQ(fetch("/s", "/s/x/0", 16, false, &codes), "data");
        trvtest::write_file(meta, c.damage(trvtest::read_file(meta)));
        codes.clear();
        EXPECT_EQ(fetch("/s", "/s/x/0", 16, false, &codes), "") << c.name;
        // A single code means that BSAGetObject itself refused, before any data was handed out.
        EXPECT_EQ(codes, std::vector<int>{BSA_RC_SYSTEM_ERROR}) << c.name;
    }
}

TEST_F(XbsaDir, ProviderEnvironmentAndForcedAnswers)
{
    Lib &l = lib();
    char text[BSA_PROVIDER_LEN];
    char delim = 0;
    uint32_t len = sizeof text;
    ASSERT_EQ(l.provider(&len, &delim, text), 0);
    EXPECT_EQ(std::string(text), "vizururi|xbsadir|1.0.0");
    EXPECT_EQ(delim, '|');
    // The module is already loaded, so this works only because the name is read at the call.
    setenv("XBSADIR_NAME", "vxm", 1);
    len = 4;
    EXPECT_EQ(l.provider(&len, &delim, text), BSA_RC_BUFFER_TOO_SMALL);
    len = sizeof text;
    ASSERT_EQ(l.provider(&len, &delim, text), 0);
    EXPECT_EQ(std::string(text), "vizururi|vxm|1.0.0");
    BSA_ApiVersion v;
    ASSERT_EQ(l.version(&v), 0);
    // Issue 1, version 1 and level 0 give 110.
    EXPECT_EQ(v.issue * 100 + v.version * 10 + v.level, 110);

    BSA_Handle h = 0;
    ASSERT_EQ(l.init(&h, nullptr, nullptr, nullptr), 0);
    char *env[BSA_ENV_ENTRIES] = {};
    EXPECT_EQ(l.getenv_(h, nullptr, env), BSA_RC_ENV_NOT_USED);
    setenv("XBSADIR_ENV", "A=1;QRV_BAR_SUPPORT_XBUFF=yes", 1);
    ASSERT_EQ(l.getenv_(h, nullptr, env), 0);
    EXPECT_STREQ(env[0], "A=1");
    EXPECT_STREQ(env[1], "QRV_BAR_SUPPORT_XBUFF=yes");
    EXPECT_EQ(env[2], nullptr);
    /* One forced answer per value of XBSADIR_FAIL. */
    setenv("XBSADIR_FAIL", "BSABeginTxn=19", 1);
    EXPECT_EQ(l.begin(h), 19);
    // The variable still holds the same value, but its answer is used up. Success here also shows
    // that the forced call opened no transaction, or this would be out of sequence.
    EXPECT_EQ(l.begin(h), 0);
    EXPECT_EQ(l.end(h, BSA_VOTE_ABORT), 0);
    setenv("XBSADIR_FAIL", "BSATerminate=3", 1);
    EXPECT_EQ(l.term(h), 3);
    // The forced answer left the session alive, so the handle can still be terminated properly.
    EXPECT_EQ(l.term(h), 0);
    unsetenv("XBSADIR_ENV");
    /* No tree: no session. */
    unsetenv("XBSADIR_ROOT");
    EXPECT_EQ(l.init(&h, nullptr, nullptr, nullptr), BSA_RC_SYSTEM_ERROR);
}

TEST_F(XbsaDir, SecondBuildExportsTheDwrNames)
{
    // Only h of this one is used: the dwr names are looked up by hand. It is closed at the end of
    // the test, after which provider must not be called.
    Lib dwr("xbsadwr.so");
    ASSERT_NE(dwr.h, nullptr);
    const char *names[] = {"dwrBeginTxn", "dwrCreateObject", "dwrEndData", "dwrEndTxn", "dwrGetData", "dwrGetObject",
                           "dwrInit", "dwrQueryApiVersion", "dwrQueryObject", "dwrQueryServiceProvider",
                           "dwrSendData", "dwrTerminate"};
    for (const char *n : names) EXPECT_NE(dlsym(dwr.h, n), nullptr) << n;
    EXPECT_EQ(dlsym(lib().h, "dwrQueryApiVersion"), nullptr);
    auto provider = (BSAQueryServiceProvider_t)dlsym(dwr.h, "dwrQueryServiceProvider");
    char text[BSA_PROVIDER_LEN];
    char delim = 0;
    uint32_t len = sizeof text;
    ASSERT_EQ(provider(&len, &delim, text), 0);
    EXPECT_EQ(std::string(text), "vizururi|dwr|1.0.0");
    dlclose(dwr.h);
}

TEST(XbsaDirMeta, FormatAndParseAgree)
{
    xbsadir_meta_t m, back;
    // The memcmp below compares whole structures, unused string tails and any padding included, so
    // these must be zero here and the parser must leave them zero in back.
    memset(&m, 0, sizeof m);
    strcpy(m.space, "/srv");
    strcpy(m.path, "/srv/rootdbs/0");
    strcpy(m.resource, "ND");
    m.copy_high = 4294967295u;
    m.copy_low = 7;
    // Values at the edges: the largest 32-bit word above and a size of 2^40, which would be lost
    // if it passed through 32 bits.
    m.size = 1ull << 40;
    m.has_info = 1;
    for (int i = 0; i < BSA_OBJINFO_LEN; i++) m.info[i] = (unsigned char)i;
    char text[XBSADIR_META_MAX];
    int n = xbsadir_meta_format(&m, text, sizeof text);
    ASSERT_GT(n, 0);
    ASSERT_EQ(xbsadir_meta_parse(text, (size_t)n, &back), 0);
    EXPECT_EQ(memcmp(&m, &back, sizeof m), 0);
    /* No newline at the end: refused. */
    EXPECT_EQ(xbsadir_meta_parse(text, (size_t)n - 1, &back), -1);
}

} // namespace
