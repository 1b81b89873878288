/*
** The text form of the connect request: rows that travel through a line and
** come back into the same fields, rows the builder refuses (and what their
** lines would have read back as), the word splitter, the option letters,
** the server name of the association's chosen entry, and the room a line
** is given.
*/
#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/tests/pf_test_util.h"
#include "testsupport/trv_cat.h"

using namespace pft;

namespace {

/* A client association whose chosen entry names server "ent1". */
struct Assoc {
    asf_assoc *a = nullptr;
    ServerEntry entry;
    explicit Assoc(int32_t kind)
    {
        memset(&entry, 0, sizeof entry);
        entry.server = (char *)"ent1";
        AsfStatus st = status0();
        a = asf_assoc_new(&st, kind, nullptr);
        // The association only points at the entry, which lives inside this object. asf_assoc_new
        // may fail and leave a null, so tests that rely on the association check it first.
        if (a != nullptr) a->body->entry = &entry;
    }
    ~Assoc()
    {
        if (a == nullptr) return;
        // The entry is detached before the association is destroyed: it is a member of this object
        // and its server is a string literal, so neither may be freed through the association.
        a->body->entry = nullptr;
        asf_assoc_destroy(a);
    }
};

int32_t build_line(Request &rq, std::string &line, int32_t cap = 2050, AsfStatus *st = nullptr)
{
    AsfStatus local = status0();
    if (st == nullptr) st = &local;
    // Eight guard bytes follow the capacity handed to the builder, and they must still be 0xEE
    // afterwards. Only cap is reported in size and lbuff, so a write past it hits the guard
    // instead of foreign memory.
    std::vector<uint8_t> area((size_t)cap + 8, 0xEE);
    rscbufctl b = {};
    b.p = b.buff = area.data();
    b.size = b.lbuff = cap;
    int32_t rc = pf_text_request(st, 1, &b, &rq.version, &rq.service, &rq.payload, &rq.env, rq.id(), nullptr);
    for (size_t i = (size_t)cap; i < area.size(); i++) EXPECT_EQ(area[i], 0xEE) << "written past the capacity";
    if (rc == 0) {
        EXPECT_GT(b.size, 0);
        EXPECT_EQ(area[(size_t)b.size - 1], 0) << "the length counts the NUL";
        // b.size counts the NUL, so the line is one character shorter. On refusal the first byte
        // must still be the filler, meaning a request is judged before anything of it is written.
        line.assign((char *)area.data(), (size_t)b.size - 1);
    } else {
        line.clear();
        EXPECT_EQ(area[0], 0xEE) << "a refused request writes nothing";
    }
    return rc;
}

/* Parses the characters of line from an exact-size copy whose last byte is
** the NUL at the given length. */
int32_t parse_line(const std::string &line, Decoded &d, AsfStatus *st, std::string *after = nullptr)
{
    Bytes bytes(line.begin(), line.end());
    bytes.push_back(0);
    HeapCopy h(bytes);
    rscbufctl b = h.buf();
    b.size = h.n - 1;
    int32_t rc = pf_text_request(st, 2, &b, &d.version, &d.service, &d.payload, &d.env, &d.identity, &d.formats);
    // The parser works on the buffer in place, and this copy shows what it left there, NUL
    // included. It is taken whether or not the parse succeeded.
    if (after != nullptr) after->assign((char *)h.p, (size_t)h.n);
    return rc;
}

void expect_same_request(const Decoded &d, Request &rq, const char *password)
{
    EXPECT_EQ(d.version, rq.version);
    ASSERT_NE(d.service, nullptr);
    EXPECT_EQ(std::string(d.service->name), std::string(rq.service->name));
    PFT_EXPECT_TEXT(d.service->client_version, rq.service->client_version);
    PFT_EXPECT_TEXT(d.service->service_text, rq.service->service_text);
    PFT_EXPECT_TEXT(d.service->protocol, rq.service->protocol);
    EXPECT_EQ(d.service->level, rq.service->level);
    EXPECT_EQ(d.service->word1, rq.service->word1);
    EXPECT_EQ(d.service->word2, rq.service->word2);
    // Family is compared byte by byte over the whole struct, so bytes behind the NULs in its name
    // fields count as well and must match the zeroed block Request starts from. The password is a
    // parameter of its own because the line may carry less of it than the request holds.
    EXPECT_EQ(d.service->user_kind, 1);
    PFT_EXPECT_TEXT(d.service->user, rq.service->user);
    PFT_EXPECT_TEXT(d.service->password, password);
    EXPECT_EQ(memcmp(&d.service->family, &rq.service->family, sizeof d.service->family), 0);
    ASSERT_NE(d.payload, nullptr);
    EXPECT_EQ(d.payload->kind, PF_PAYLOAD_OPEN);
    expect_open((OpenParams *)d.payload->record, (OpenParams *)rq.payload->record, true);
    EXPECT_EQ(all_pairs(d.env), sent_pairs(rq.env));
    expect_identity(d.identity, rq.identity);
    // The parser must have overwritten the 0x55 filler of Decoded. A float code of 0 is what
    // FloatFormatWords expects for the word -fIEEEI.
    EXPECT_EQ(d.formats.float_format, 0);
    EXPECT_EQ(d.formats.float_format2, 0);
    EXPECT_EQ(d.formats.int_format[2], 16);
}

/* A row: what to change in a default request. */
struct Row {
    const char *name;
    // A plain function pointer, which the captureless lambdas in the tables convert to. Anything a
    // setup needs must therefore come from the Request itself or be created inside it.
    void (*setup)(Request &);
};

// The first literal holds the 100 characters that go out and the second the 50 that are cut off.
// Their different first letters make it visible when part of the tail travels along.
const char long_password[] =
    "p123456789p123456789p123456789p123456789p123456789p123456789p123456789p123456789p123456789p123456789"
    "q123456789q123456789q123456789q123456789q123456789";

} // namespace

TEST(PfText, RowsTravelBackIntoTheSameFields)
{
    // The first row gives five pairs and expects three back: VIZURURISERVER and the pair without a
    // value stay behind, while the empty name travels and "b=c" keeps its own '='. The version
    // "-p9" is allowed only because a password word precedes it. The server "srv 1" may hold a
    // blank, unlike the database and texts 3 to 6.
    const Row rows[] = {
        {"c with every text", [](Request &r) {
             r.open(PF_OPEN_C, PF_OF_A | 0x3, "srv1", "stores", "t3", "t4", "g5", "g6");
             r.environment({{"DBDATE", "Y4MD-"}, {"A", "b=c"}, {"", "v"}, {"VIZURURISERVER", "x"}, {"HALF", nullptr}});
         }},
        {"c plain", [](Request &r) { r.open(PF_OPEN_C, 0, "srv1", "stores"); }},
        {"c -b", [](Request &r) { r.open(PF_OPEN_C, PF_OF_B, "srv1", "db"); }},
        {"c -l without text 4", [](Request &r) { r.open(PF_OPEN_C, PF_OF_L, "srv1", "db", "t3"); }},
        {"c -gr", [](Request &r) { r.open(PF_OPEN_C, PF_OF_GR, "srv1", "db", nullptr, nullptr, "five", "six"); }},
        {"d -e", [](Request &r) { r.open(PF_OPEN_D, PF_OF_E, "srv1", "/data/db"); }},
        {"s -a", [](Request &r) { r.open(PF_OPEN_S, PF_OF_A, nullptr, "sdb", nullptr, "four"); }},
        {"n -n", [](Request &r) { r.open(PF_OPEN_N, PF_OF_N, "srv1", "ndb"); }},
        {"r", [](Request &r) { r.open(PF_OPEN_R, 0, "srv1", "rdb"); }},
        {"p", [](Request &r) { r.open(PF_OPEN_P, 0, "srv1", nullptr); }},
        {"l", [](Request &r) { r.open(PF_OPEN_L, 0, "srv1", nullptr, "listing"); }},
        {"X with a database", [](Request &r) { r.open(PF_OPEN_XD, 0x20, "srv1", "xdb"); }},
        {"X without", [](Request &r) { r.open(PF_OPEN_XD, 0, nullptr, ""); }},
        {"no password", [](Request &r) {
             r.open(PF_OPEN_C, 0, "srv1", "db");
             r.set(&r.service->password, nullptr);
         }},
        {"empty password", [](Request &r) {
             r.open(PF_OPEN_C, 0, "srv1", "db");
             r.set(&r.service->password, "");
         }},
        {"version -p with a password", [](Request &r) {
             r.open(PF_OPEN_C, 0, "srv1", "db");
             r.set(&r.service->client_version, "-p9");
         }},
        {"texts with ':' and tabs", [](Request &r) {
             r.open(PF_OPEN_C, 0, "srv 1", "d:b", ":t3");
             r.set(&r.service->service_text, ":x\ty");
             r.environment({{":N", ":v"}});
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Request rq;
        row.setup(rq);
        std::string line;
        ASSERT_EQ(build_line(rq, line), 0);
        AsfStatus st = status0();
        Decoded d;
        ASSERT_EQ(parse_line(line, d, &st), 0) << line;
        // The password is compared strictly, so the rows without a password and with an empty one
        // must come back as null and as "" respectively. The line has to keep those two apart.
        expect_same_request(d, rq, rq.service->password);
    }
}

TEST(PfText, PasswordGoesOutCutTo100Characters)
{
    Request rq;
    rq.open(PF_OPEN_C, 0, "srv1", "db");
    rq.set(&rq.service->password, long_password);
    std::string line;
    ASSERT_EQ(build_line(rq, line), 0);
    // The blank after the 100th character proves the word ends exactly there; without it a longer
    // password would match too.
    EXPECT_NE(line.find(std::string("-p") + std::string(long_password, 100) + " "), std::string::npos);
    AsfStatus st = status0();
    Decoded d;
    ASSERT_EQ(parse_line(line, d, &st), 0);
    // The temporary string lives until the end of this full expression, so its c_str() is valid
    // for the whole call.
    expect_same_request(d, rq, std::string(long_password, 100).c_str());
}

TEST(PfText, RequestsTheLineCannotCarryAreRefusedUnwritten)
{
    const Row rows[] = {
        {"no user", [](Request &r) { r.set(&r.service->user, nullptr); }},
        {"empty user", [](Request &r) { r.set(&r.service->user, ""); }},
        {"user kind 0", [](Request &r) { r.service->user_kind = 0; }},
        {"no client version", [](Request &r) { r.set(&r.service->client_version, nullptr); }},
        {"empty client version", [](Request &r) { r.set(&r.service->client_version, ""); }},
        {"no service text", [](Request &r) { r.set(&r.service->service_text, nullptr); }},
        {"empty service text", [](Request &r) { r.set(&r.service->service_text, ""); }},
        {"blank in user", [](Request &r) { r.set(&r.service->user, "ma rta"); }},
        {"newline in password", [](Request &r) { r.set(&r.service->password, "pa\nss"); }},
        {"blank in password", [](Request &r) { r.set(&r.service->password, "pa ss"); }},
        {"blank in client version", [](Request &r) { r.set(&r.service->client_version, "9 4"); }},
        {"newline in service text", [](Request &r) { r.set(&r.service->service_text, "s\n"); }},
        {"blank in a database path", [](Request &r) { r.open(PF_OPEN_C, 0, "s", "/my data/db"); }},
        {"blank in text 3", [](Request &r) { r.open(PF_OPEN_C, 0, "s", "db", "a b"); }},
        {"blank in text 6", [](Request &r) { r.open(PF_OPEN_C, 0, "s", "db", nullptr, nullptr, "5", "6 6"); }},
        {"blank in an env value", [](Request &r) { r.environment({{"V", "x LANG=fr"}}); }},
        {"blank in an env name", [](Request &r) { r.environment({{"V W", "x"}}); }},
        {"'=' in an env name", [](Request &r) { r.environment({{"V=W", "x"}}); }},
        {"env name beginning with '-'", [](Request &r) { r.environment({{"-V", "x"}}); }},
        {"client version -p without password", [](Request &r) {
             // Without a password the version would stand where the parser looks for the password
             // word, and "-p9" would be read as the password "9". The same version passes in the
             // table of good rows, where a password is present.
             r.set(&r.service->password, nullptr);
             r.set(&r.service->client_version, "-p9");
         }},
        {"service text -f", [](Request &r) { r.set(&r.service->service_text, "-fIEEEM"); }},
        {"open kind 10", [](Request &r) { r.open(PF_OPEN_X, 0, "s", nullptr); }},
        {"text 3 with '/'", [](Request &r) { r.open(PF_OPEN_C, 0, "s", "db", "a/b"); }},
        {"text 3 beginning with '-'", [](Request &r) { r.open(PF_OPEN_C, 0, "s", "db", "-t"); }},
        {"text 3 with '='", [](Request &r) { r.open(PF_OPEN_C, 0, "s", "db", "a=b"); }},
        {"text 5 without text 6", [](Request &r) { r.open(PF_OPEN_C, 0, "s", "db", nullptr, nullptr, "5"); }},
        {"text 6 without text 5", [](Request &r) { r.open(PF_OPEN_C, 0, "s", "db", nullptr, nullptr, nullptr, "6"); }},
        {"text 6 beginning with '-'", [](Request &r) { r.open(PF_OPEN_C, 0, "s", "db", nullptr, nullptr, "5", "-fx"); }},
        {"text 4 without -a or -l", [](Request &r) { r.open(PF_OPEN_C, 0, "s", "db", nullptr, "4"); }},
        {"text 4 under -b", [](Request &r) { r.open(PF_OPEN_C, PF_OF_B | PF_OF_A, "s", "db", nullptr, "4"); }},
        {"text 3 of d", [](Request &r) { r.open(PF_OPEN_D, 0, "s", "db", "3"); }},
        {"database of l", [](Request &r) { r.open(PF_OPEN_L, 0, "s", "db", "3"); }},
        {"database of p", [](Request &r) { r.open(PF_OPEN_P, 0, "s", "db"); }},
        {"51 words", [](Request &r) {
             // The names are all stored before any c_str() is taken, because a growing vector may
             // move its short strings and leave the pointers dangling. environment() then copies
             // the texts.
             static std::vector<std::string> names;
             names.clear();
             for (int i = 0; i < 42; i++) names.push_back(trvtest::cat("N", i));
             std::vector<std::pair<const char *, const char *>> pairs;
             for (auto &n : names) pairs.emplace_back(n.c_str(), "v");
             r.environment(pairs);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Request rq;
        // Every row starts from a request that is valid as it stands, so the refusal comes from
        // the setup alone. A setup that calls open() replaces this payload.
        rq.open(PF_OPEN_C, 0, "srv1", "db");
        row.setup(rq);
        std::string line;
        AsfStatus st = status0();
        EXPECT_EQ(build_line(rq, line, 2050, &st), -1);
        EXPECT_EQ(st.asfcode, PF_E_CODEC);
        const char *why = nullptr;
        // The builder and pf_text_form_check must agree, and the check must also supply a reason.
        // Calling both for each row keeps a rule from existing in one and not in the other.
        EXPECT_EQ(pf_text_form_check(rq.service, rq.payload, rq.env, &why), -1);
        EXPECT_NE(why, nullptr);
    }
    /* 41 pairs make 50 words and still go. */
    Request ok;
    // The limit from the accepted side: with 41 pairs making 50 words, the rest of the line takes
    // 9. The 42 pairs of the "51 words" row therefore exceed the maximum by one.
    ok.open(PF_OPEN_C, 0, "srv1", "db");
    std::vector<std::string> names;
    for (int i = 0; i < 41; i++) names.push_back(trvtest::cat("N", i));
    std::vector<std::pair<const char *, const char *>> pairs;
    for (auto &n : names) pairs.emplace_back(n.c_str(), "v");
    ok.environment(pairs);
    std::string line;
    ASSERT_EQ(build_line(ok, line), 0);
    AsfStatus st = status0();
    Decoded d;
    ASSERT_EQ(parse_line(line, d, &st), 0);
    expect_same_request(d, ok, ok.service->password);
}

TEST(PfText, OpenKindsWithoutWordsAndOtherPayloadsAreRefused)
{
    // These kinds fail with ASF_E_BADARG, not the PF_E_CODEC of a text that cannot travel. For
    // PF_OPEN_T and PF_OPEN_V that holds for building only: the parser does accept "-t" and "-V".
    for (int32_t kind : {PF_OPEN_T, PF_OPEN_V, 0, 12}) {
        Request rq;
        rq.open(kind, 0, "s", nullptr);
        std::string line;
        AsfStatus st = status0();
        EXPECT_EQ(build_line(rq, line, 2050, &st), -1);
        EXPECT_EQ(st.asfcode, ASF_E_BADARG) << kind;
    }
    Request rq;
    // A bytes payload has no open parameters to write, and the builder answers with ASF_E_MUTEX, a
    // third code next to those for bad texts and bad kinds.
    rq.bytes({1, 2});
    std::string line;
    AsfStatus st = status0();
    EXPECT_EQ(build_line(rq, line, 2050, &st), -1);
    EXPECT_EQ(st.asfcode, ASF_E_MUTEX);
}

TEST(PfText, WhatRefusedLinesWouldHaveReadBackAs)
{
    /* Lines as a builder without the check would write them. */
    struct Case {
        // A run of blanks separates just once, so an empty field does not hold its place and the
        // words behind it move up by one. In the first line "-ppw" becomes word 2, the user, and
        // "9.410" follows as the version with no password in between. In the second "-cdb" becomes
        // the service text and "-" is left as the open option.
        const char *line;
        int32_t rc;
        const char *user;
        const char *password;
        int32_t pairs;
    } cases[] = {
        /* An empty user name: the password word becomes the user name. */
        {"norvald  -ppw 9.410 svc -cdb - -fIEEEI", 0, "-ppw", nullptr, 0},
        /* An empty service text shifts the option words: "-" has no letter. */
        {"norvald u -ppw 9.410  -cdb - -fIEEEI", -1, nullptr, nullptr, 0},
        /* A blank in an env value injects a second pair. */
        {"norvald u -ppw 9.410 svc -cdb - -fIEEEI V=x LANG=fr", 0, "u", "pw", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        AsfStatus st = status0();
        Decoded d;
        ASSERT_EQ(parse_line(c.line, d, &st), c.rc);
        // A refused line has nothing to compare, as d.service and d.env may be null. Only accepted
        // lines reach the checks below.
        if (c.rc != 0) {
            EXPECT_EQ(st.asfcode, PF_E_CODEC);
            continue;
        }
        PFT_EXPECT_TEXT(d.service->user, c.user);
        PFT_EXPECT_TEXT(d.service->password, c.password);
        EXPECT_EQ(d.env->count, c.pairs);
    }
}

TEST(PfText, SplitterCountsRunsAsOneAndStopsAtFiftyWords)
{
    // A leading blank produces an empty first word, while blanks and newlines in the middle count
    // as one separator and a trailing newline adds no word. So " a  \n b\n" gives three words: "",
    // "a" and "b".
    struct Case {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"a b", {"a", "b"}},
        {" a  \n b\n", {"", "a", "b"}},
        {"one", {"one"}},
        {"", {}},
    };
    for (const Case &c : cases) {
        Bytes bytes(c.text.begin(), c.text.end());
        bytes.push_back(0);
        HeapCopy h(bytes);
        rscbufctl b = h.buf();
        b.size = h.n - 1;
        char *words[PF_TEXT_WORDS_MAX];
        int32_t n = pfutl_split_words(&b, PF_TEXT_WORDS_MAX, words);
        ASSERT_EQ(n, (int32_t)c.words.size()) << c.text;
        for (int32_t i = 0; i < n; i++) EXPECT_EQ(std::string(words[i]), c.words[(size_t)i]);
    }
    std::string fifty, fiftyone;
    for (int i = 0; i < 50; i++) fifty += (i ? " w" : "w");
    fiftyone = fifty + " w";
    // The array has room for exactly PF_TEXT_WORDS_MAX pointers. Fifty words fill it and are
    // returned; for the fifty-first the splitter must answer -1 instead of storing a pointer
    // behind the array.
    for (const std::string *t : {&fifty, &fiftyone}) {
        Bytes bytes(t->begin(), t->end());
        bytes.push_back(0);
        HeapCopy h(bytes);
        rscbufctl b = h.buf();
        b.size = h.n - 1;
        char *words[PF_TEXT_WORDS_MAX];
        EXPECT_EQ(pfutl_split_words(&b, PF_TEXT_WORDS_MAX, words), t == &fifty ? 50 : -1);
    }
    AsfStatus st = status0();
    Decoded d;
    // The same limit seen through the parser: with "norvald" in front the line has 52 words and is
    // refused as malformed, not cut to the first 50.
    EXPECT_EQ(parse_line("norvald " + fiftyone, d, &st), -1);
    EXPECT_EQ(st.asfcode, PF_E_CODEC);
}

TEST(PfText, TextWhoseNulWouldLieOutsideIsRefused)
{
    /* The whole buffer is the line: its NUL would be the byte after it. */
    std::string line = "norvald u -pp 9.410 svc -cdb -";
    // Built from the string, so the copy has no NUL and b.size equals the allocation. The parser
    // has to refuse by comparing sizes; looking at the byte behind the line would already be a
    // read outside the block.
    HeapCopy h(line);
    rscbufctl b = h.buf();
    AsfStatus st = status0();
    Decoded d;
    EXPECT_EQ(pf_text_request(&st, 2, &b, &d.version, &d.service, &d.payload, &d.env, &d.identity, &d.formats), -1);
    EXPECT_EQ(st.asfcode, PF_E_CODEC);
    /* A byte other than NUL at the length. */
    HeapCopy h2(line + "x");
    rscbufctl b2 = h2.buf();
    // Here the byte at the length does lie inside the buffer, but it is 'x'. Having room for a
    // terminator is not enough: the NUL must be there.
    b2.size = h2.n - 1;
    AsfStatus st2 = status0();
    EXPECT_EQ(pf_text_request(&st2, 2, &b2, &d.version, &d.service, &d.payload, &d.env, &d.identity, &d.formats), -1);
    EXPECT_EQ(st2.asfcode, PF_E_CODEC);
}

TEST(PfText, PasswordWordIsBlankedInTheReceivedLine)
{
    AsfStatus st = status0();
    Decoded d;
    std::string after;
    ASSERT_EQ(parse_line("norvald u -psecret 9.410 svc -cdb -", d, &st, &after), 0);
    PFT_EXPECT_TEXT(d.service->password, "secret");
    // "norvald u " is 10 characters, so the password word starts at offset 10 and "-psecret"
    // covers 8 bytes. The '-' remains and the other 7 become NUL, while d.service holds its own
    // copy of the password.
    EXPECT_EQ(after.substr(10, 8), std::string("-\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(after.find("secret"), std::string::npos);
}

TEST(PfText, WithoutAnMWordTheLineAloneGivesTheRequest)
{
    Assoc client(ASF_KIND_CLIENT);
    ASSERT_NE(client.a, nullptr);
    // A '/' word is not stored as text 3 and the -l behind it has no effect: "-cdb /p -l" gives
    // 0x2, while "-cdb - -l" gives 0x81. After -g only the first word is kept, as text 6; -gr also
    // takes the second, as text 5. The server is filled in for kinds c, s, d, n and r and stays
    // null for the others, though the same association is set throughout.
    struct Case {
        const char *line;
        int32_t kind;
        uint32_t flags;
        const char *server, *db, *t3, *t4, *t5, *t6;
    } cases[] = {
        {"norvald u -pp 9.410 svc -cdb", PF_OPEN_C, 0x3, "ent1", "db", nullptr, nullptr, nullptr, nullptr},
        {"norvald u -pp 9.410 svc -cdb t3 -aT4", PF_OPEN_C, 0x1000002, "ent1", "db", "t3", "T4", nullptr, nullptr},
        {"norvald u -pp 9.410 svc -cdb /p -l", PF_OPEN_C, 0x2, "ent1", "db", nullptr, nullptr, nullptr, nullptr},
        {"norvald u -pp 9.410 svc -cdb - -l", PF_OPEN_C, 0x81, "ent1", "db", nullptr, nullptr, nullptr, nullptr},
        {"norvald u -pp 9.410 svc -cdb - -b", PF_OPEN_C, 0x801, "ent1", "db", nullptr, nullptr, nullptr, nullptr},
        {"norvald u -pp 9.410 svc -sdb - -lX", PF_OPEN_S, 0x82, "ent1", "db", nullptr, "X", nullptr, nullptr},
        {"norvald u -pp 9.410 svc -ddb -e", PF_OPEN_D, 0x4, "ent1", "db", nullptr, nullptr, nullptr, nullptr},
        {"norvald u -pp 9.410 svc -ndb -n", PF_OPEN_N, 0x40, "ent1", "db", nullptr, nullptr, nullptr, nullptr},
        {"norvald u -pp 9.410 svc -rdb", PF_OPEN_R, 0, "ent1", "db", nullptr, nullptr, nullptr, nullptr},
        {"norvald u -pp 9.410 svc -p", PF_OPEN_P, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"norvald u -pp 9.410 svc -lxyz", PF_OPEN_L, 0, nullptr, nullptr, "xyz", nullptr, nullptr, nullptr},
        {"norvald u -pp 9.410 svc -X", PF_OPEN_XD, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"norvald u -pp 9.410 svc -V", PF_OPEN_V, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"norvald u -pp 9.410 svc -t -g six five", PF_OPEN_T, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "six"},
        {"norvald u -pp 9.410 svc -t -gr six five", PF_OPEN_T, 0x10, nullptr, nullptr, nullptr, nullptr, "five", "six"},
        {"norvald u -pp 9.410 svc -rdb -g", PF_OPEN_R, 0, "ent1", "db", nullptr, nullptr, nullptr, nullptr},
        {"norvald u -pp 9.410 svc", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"norvald u -pp 9.410 svc db", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        AsfStatus st = status0();
        // The line itself has no server name; the parser takes it from the entry of this
        // association, "ent1".
        st.ascid = client.a;
        Decoded d;
        // A leftover from an earlier request. The parser must clear the identity even though this
        // line brings none, and the text is allocated with dup() so that the library can free it.
        d.identity.host = dup("stale");
        ASSERT_EQ(parse_line(c.line, d, &st), 0);
        EXPECT_EQ(st.asfcode, 0);
        EXPECT_EQ(d.version, 0);
        PFT_EXPECT_TEXT(d.service->name, "norvald");
        EXPECT_EQ(d.service->family.version, 50);
        EXPECT_EQ(d.service->family.word3, 1);
        EXPECT_EQ(d.identity.host, nullptr) << "the identity is cleared";
        EXPECT_EQ(d.identity.pid, -1);
        auto *op = (OpenParams *)d.payload->record;
        EXPECT_EQ(op->kind, c.kind);
        EXPECT_EQ(op->flags, c.flags);
        PFT_EXPECT_TEXT(op->server, c.server);
        PFT_EXPECT_TEXT(op->database, c.db);
        PFT_EXPECT_TEXT(op->text3, c.t3);
        PFT_EXPECT_TEXT(op->text4, c.t4);
        PFT_EXPECT_TEXT(op->text5, c.t5);
        PFT_EXPECT_TEXT(op->text6, c.t6);
        EXPECT_EQ(d.env->count, 0);
        // Without pairs the parser still returns an environment record, with count 0 and no
        // arrays, so d.env can be read without a null check after success.
        EXPECT_EQ(d.env->names, nullptr);
    }
}

TEST(PfText, ServerNameComesOnlyFromAClientOrListenerEntry)
{
    struct Case {
        int32_t kind;
        const char *server;
    } cases[] = {{ASF_KIND_CLIENT, "ent1"}, {ASF_KIND_LISTENER, "ent1"}, {ASF_KIND_SERVER, nullptr}, {0, nullptr}};
    for (const Case &c : cases) {
        AsfStatus st = status0();
        // Declared outside the if so that the association lives until the parse is done. For kind
        // 0 it stays empty and st.ascid null, which covers parsing with no association at all.
        std::unique_ptr<Assoc> as;
        if (c.kind != 0) {
            as = std::make_unique<Assoc>(c.kind);
            st.ascid = as->a;
        }
        Decoded d;
        ASSERT_EQ(parse_line("norvald u -pp 9.410 svc -cdb", d, &st), 0);
        PFT_EXPECT_TEXT(((OpenParams *)d.payload->record)->server, c.server);
    }
}

TEST(PfText, FloatFormatWords)
{
    // A bare -f means the same as -fIEEEM, code 16, and a line without the word gets 1, which
    // differs from both spelled-out formats. The integer format is 16 in every case.
    struct Case {
        const char *tail;
        int32_t code;
    } cases[] = {{" -fIEEEI", 0}, {" -fIEEEM", 16}, {" -f", 16}, {"", 1}};
    for (const Case &c : cases) {
        AsfStatus st = status0();
        Decoded d;
        ASSERT_EQ(parse_line(std::string("norvald u -pp 9.410 svc -p") + c.tail, d, &st), 0);
        EXPECT_EQ(d.formats.float_format, c.code) << c.tail;
        EXPECT_EQ(d.formats.float_format2, c.code);
        EXPECT_EQ(d.formats.int_format[0], 16);
    }
}

TEST(PfText, MalformedLinesAndMissingArguments)
{
    // Two groups of failures: lines with enough words but an unusable option or ':' word give
    // PF_E_CODEC, while lines that end before the version give ASF_E_MUTEX. "-sdb" needs more
    // behind it, although "-cdb" alone is accepted.
    struct Case {
        const char *line;
        int32_t code;
    } cases[] = {
        {"norvald u -pp 9.410 svc -q", PF_E_CODEC},
        {"norvald u -pp 9.410 svc -x", PF_E_CODEC},
        {"norvald u -pp 9.410 svc -sdb", PF_E_CODEC},
        {"norvald u -pp 9.410 svc -cdb :YWJj", PF_E_CODEC},
        {"norvald u", ASF_E_MUTEX},
        {"norvald", ASF_E_MUTEX},
        {"", ASF_E_MUTEX},
    };
    for (const Case &c : cases) {
        AsfStatus st = status0();
        Decoded d;
        EXPECT_EQ(parse_line(c.line, d, &st), -1) << c.line;
        EXPECT_EQ(st.asfcode, c.code) << c.line;
    }
    std::string line = "norvald u -pp 9.410 svc -p";
    Bytes bytes(line.begin(), line.end());
    bytes.push_back(0);
    HeapCopy h(bytes);
    rscbufctl b = h.buf();
    b.size = h.n - 1;
    Decoded d;
    AsfStatus st = status0();
    // The line is a valid one, so the failure can come only from the missing identity, and in the
    // next call from the missing formats.
    EXPECT_EQ(pf_text_request(&st, 2, &b, &d.version, &d.service, &d.payload, &d.env, nullptr, &d.formats), -1);
    EXPECT_EQ(st.asfcode, ASF_E_MUTEX);
    AsfStatus st2 = status0();
    EXPECT_EQ(pf_text_request(&st2, 2, &b, &d.version, &d.service, &d.payload, &d.env, &d.identity, nullptr), -1);
    EXPECT_EQ(st2.asfcode, ASF_E_MUTEX);
}

TEST(PfText, ColonWordHoldingABinaryBodyIsTheWholeRequest)
{
    Request rq;
    // Blanks in the database, text 3 and a pair's name would each be refused by the text builder.
    // Inside the encoded body they are ordinary bytes, so they must come back unchanged.
    rq.open(PF_OPEN_D, PF_OF_E, "srvB", "blue db", "x y");
    rq.environment({{"A B", "c d"}});
    std::vector<uint8_t> area(2050, 0);
    rscbufctl b = {};
    b.p = b.buff = area.data();
    b.size = b.lbuff = 2000;
    // PF_TAG_BODY asks for the whole request in the word, in contrast to PF_TAG_M, which the 'm'
    // word of the malformed-input tests uses. m stays empty because the request is passed through
    // the other arguments.
    int32_t form = PF_TAG_BODY;
    PfMRecord m = {};
    AsfStatus st = status0();
    ASSERT_EQ(pfutl_b64_request(&st, 1, &b, &form, &m, &rq.version, &rq.service, &rq.payload, &rq.env, &rq.identity,
                                nullptr),
              0);
    // The words in front are wrong on purpose. "-q" alone makes a line malformed, so success shows
    // that the ':' word is found before the options are judged, and the user must be "marta" from
    // the body, not "ignored".
    std::string line = "norvald ignored -pignored 1 2 -q :" + std::string((char *)area.data(), (size_t)b.size);
    Decoded d;
    ASSERT_EQ(parse_line(line, d, &st), 0);
    EXPECT_EQ(d.version, 61);
    PFT_EXPECT_TEXT(d.service->user, "marta");
    PFT_EXPECT_TEXT(d.service->password, "s3cret");
    // Compared strictly, since the binary body, unlike the words of a line, can tell an absent
    // text from an empty one.
    expect_open((OpenParams *)d.payload->record, (OpenParams *)rq.payload->record, false);
    EXPECT_EQ(all_pairs(d.env), sent_pairs(rq.env));
    expect_identity(d.identity, rq.identity);
    EXPECT_EQ(d.formats.float_format, 0);
}

TEST(PfText, LineNeverPassesItsRoom)
{
    Request rq;
    rq.open(PF_OPEN_C, PF_OF_A, "srv1", "stores", "t3", "t4", "g5", "g6");
    rq.environment({{"DBDATE", "Y4MD-"}, {"CLIENT_LOCALE", "en_us.8859-1"}});
    std::string full;
    ASSERT_EQ(build_line(rq, full), 0);
    // need counts the NUL. The loop tries every capacity from 1 to need + 1, so all of them below
    // need must fail, and the exact fit and one spare byte must succeed.
    const int32_t need = (int32_t)full.size() + 1;
    for (int32_t cap = 1; cap <= need + 1; cap++) {
        std::string line;
        AsfStatus st = status0();
        // The builder is called directly, because build_line() also demands that a refused request
        // leaves the first byte untouched. Here only the guard bytes behind the capacity are
        // required to survive, and running out of room may be reported with either of two codes.
        std::vector<uint8_t> area((size_t)cap + 8, 0xEE);
        rscbufctl b = {};
        b.p = b.buff = area.data();
        b.size = b.lbuff = cap;
        int32_t rc = pf_text_request(&st, 1, &b, &rq.version, &rq.service, &rq.payload, &rq.env, rq.id(), nullptr);
        for (size_t i = (size_t)cap; i < area.size(); i++) ASSERT_EQ(area[i], 0xEE) << cap;
        EXPECT_EQ(rc, cap < need ? -1 : 0) << cap;
        if (rc != 0) {
            EXPECT_TRUE(st.asfcode == ASF_E_NOMEM || st.asfcode == PF_E_CODEC) << cap << " " << st.asfcode;
        }
    }
    /* An environment that fills a 2050-byte connect packet: the line with
    ** its NUL still fits, one byte more does not. */
    std::string v(1500, 'x');
    rq.environment({{"BIG", v.c_str()}});
    std::string line;
    ASSERT_EQ(build_line(rq, line), 0);
    // build_line() ran with its default capacity of 2050, so the line plus its NUL has to stay
    // within that number.
    EXPECT_LE(line.size() + 1, 2050u);
}
