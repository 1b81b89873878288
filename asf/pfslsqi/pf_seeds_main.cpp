/*
** pfseeds: writes the seed inputs of the connect-reply fuzzing harness,
** made by this layer's own encoders: binary replies (100, 110) of every
** payload kind, legacy reply records, text-safe 'm' words and bodies, and
** text request lines. Each file starts with the harness's reader byte and
** the open kind.
**
**   pfseeds DIRECTORY
*/
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "asf/pfslsqi/pf_request.h"

// Builds one filled Sample, runs the layer's encoders over it and saves each result as a numbered
// file in g_dir. The helpers binary and legacy give every encoder call a fresh Area and pass the
// bytes to put only when the encoder returned 0, so a refused combination leaves no file. main
// changes the sample's ReplyStatus between the legacy calls, so the binary replies have to be made
// first. One hand-written record and a few literal lines go to put directly, without an encoder.
static std::string g_dir;
// The number is used up when the path is built, so a file that cannot be opened leaves a gap,
// while an encoder that fails takes no number.
static int g_count;

static void put(int reader, int open_kind, const uint8_t *bytes, size_t n)
{
    std::string path = g_dir + "/seed_" + std::to_string(g_count++);
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        perror(path.c_str());
        return;
    }
    // Both values are cut to one byte, which holds the readers 0 to 3 and the open kinds up to 11
    // used here.
    unsigned char head[2] = {(unsigned char)reader, (unsigned char)open_kind};
    fwrite(head, 1, 2, f);
    if (n > 0) fwrite(bytes, 1, n, f);
    fclose(f);
}

/* The encoders only read the texts, so literals serve and nothing is left
** to free at exit. */
static char *dup(const char *t)
{
    // The result must never reach one of the free functions or be written through, since it points
    // at a literal.
    return const_cast<char *>(t);
}

/* A request or reply with every field filled. */
struct Sample {
    // The reply, list and environment records point at arrays inside the same object, so a copied
    // Sample would still refer to the first one's arrays. Pass it by reference.
    int32_t version = 61;
    ServiceBlock sb;
    ConnectPayload pl;
    OpenParams op;
    ReplyStatus rs;
    ReplyEntry entries[2];
    TextList tl;
    char *texts[3];
    rt_connenv_t env;
    char *names[2];
    char *values[2];
    ClientIdentity id;

    Sample()
    {
        memset(&sb, 0, sizeof sb);
        // The lengths given to memcpy take in the NUL: seven letters and a NUL make 8.
        memcpy(sb.name, "norvald", 8);
        sb.client_version = dup("9.410");
        sb.service_text = dup("svc");
        sb.protocol = dup("sqli");
        sb.level = 316;
        sb.user_kind = 1;
        sb.user = dup("user1");
        sb.password = dup("pw1");
        memcpy(sb.family.prefix, "ol", 3);
        sb.family.version = 61;
        memcpy(sb.family.type, "soctcp", 7);
        sb.family.word3 = 1;
        memset(&op, 0, sizeof op);
        op.kind = PF_OPEN_C;
        op.flags = PF_OF_A;
        op.server = dup("srv1");
        op.database = dup("stores");
        op.text3 = dup("t3");
        op.text4 = dup("t4");
        op.text5 = dup("g5");
        op.text6 = dup("g6");
        memset(&rs, 0, sizeof rs);
        rs.subkind = PF_REPLY_STATUS;
        rs.error = -951;
        rs.second = 1;
        rs.third = 2;
        // An entry's length leaves the NUL out, so "abc" is 3 and "de" is 2.
        entries[0] = {3, 3, (uint8_t *)dup("abc")};
        entries[1] = {4, 2, (uint8_t *)dup("de")};
        rs.count = 2;
        rs.entries = entries;
        texts[0] = dup("one");
        texts[1] = dup("");
        texts[2] = dup("three");
        tl = {PF_REPLY_LIST, 3, texts};
        names[0] = dup("DBDATE");
        values[0] = dup("Y4MD-");
        names[1] = dup("LANG");
        values[1] = dup("C");
        env = {2, names, values};
        memset(&id, 0, sizeof id);
        id.pid = 77;
        id.host = dup("host");
        id.computer = dup("COMP");
        id.cwd = dup("/tmp");
        id.uid = 1000;
        id.gid = 100;
        id.umask = 022;
        id.program = dup("/bin/client");
    }
};

/* A connect packet's room, and a status block for one encoder call. */
struct Area {
    // b points at this object's own bytes, so an Area must not be copied. Its size is the capacity
    // before an encoder call and the length after it, which is why each call gets a new Area.
    uint8_t bytes[2050];
    rscbufctl b;
    AsfStatus st;
    Area()
    {
        memset(&b, 0, sizeof b);
        b.p = b.buff = bytes;
        b.size = b.lbuff = sizeof bytes;
        memset(&st, 0, sizeof st);
    }
};

// The encoder takes the addresses of pointers, so local ones stand in for the sample's records. A
// null pl gives a message without a payload.
static void binary(Sample &s, int32_t envelope, ConnectPayload *pl)
{
    Area a;
    ServiceBlock *sb = &s.sb;
    rt_connenv_t *env = &s.env;
    if (pf_binary_message(&a.st, envelope, 0, &a.b, &s.version, &sb, &pl, &env, &s.id) == 0)
        put(0, PF_OPEN_C, a.bytes, (size_t)a.b.size);
}

static void legacy(int32_t open_kind, ConnectPayload *pl)
{
    Area a;
    if (pf_reply_record(&a.st, open_kind, 1, &a.b, nullptr, nullptr, &pl, nullptr, nullptr, nullptr) == 0)
        put(1, open_kind, a.bytes, (size_t)a.b.size);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: pfseeds DIRECTORY\n");
        return 2;
    }
    g_dir = argv[1];
    Sample s;
    ConnectPayload open = {PF_PAYLOAD_OPEN, &s.op};
    ConnectPayload status = {PF_PAYLOAD_REPLY, &s.rs};
    ConnectPayload list = {PF_PAYLOAD_REPLY, &s.tl};
    PayloadBytes raw = {(uint8_t *)"\x01\x02\x03", 3};
    ConnectPayload bytes = {PF_PAYLOAD_BYTES, &raw};

    // Five payloads under two envelope codes make at most ten files.
    for (int32_t envelope : {PF_ENV_REQUEST, PF_ENV_ACCEPT}) {
        binary(s, envelope, &status);
        binary(s, envelope, &list);
        binary(s, envelope, &open);
        binary(s, envelope, &bytes);
        binary(s, envelope, nullptr);
    }

    legacy(PF_OPEN_C, &status);
    // The changes to s.rs add up: first entry lengths of 3 and 2, then 2 and 2, then no entries
    // with the error kept, then no entries and error 0. Moving one of these calls changes what its
    // seed holds.
    s.rs.entries[0].length = 2;
    legacy(PF_OPEN_C, &status);
    s.rs.count = 0;
    legacy(PF_OPEN_C, &status);
    s.rs.error = 0;
    legacy(PF_OPEN_C, &status);
    legacy(PF_OPEN_P, &status);
    legacy(PF_OPEN_L, &list);
    const uint8_t with55[] = {0, 15, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 55, 1, 2, 3, 4, 5, 6, 7, 8, 0, 56};
    put(1, PF_OPEN_C, with55, sizeof with55);

    /* Text-safe forms: an 'm' record and a whole body. */
    for (int32_t form : {PF_TAG_M, PF_TAG_BODY}) {
        // A new Area in each round restores the full capacity, which the previous encoding
        // replaced by its length.
        Area a;
        PfMRecord m;
        memset(&m, 0, sizeof m);
        m.version = 61;
        // The record only borrows texts from the sample, so pf_m_record_free must not be called on
        // it.
        m.family = s.sb.family;
        memcpy(m.name, "norvald", 8);
        m.protocol = s.sb.protocol;
        m.open_kind = PF_OPEN_C;
        m.server = s.op.server;
        m.identity = &s.id;
        ServiceBlock *sb = &s.sb;
        ConnectPayload *pl = &open;
        rt_connenv_t *env = &s.env;
        // The encoder gets a copy, because the form is passed by address.
        int32_t f = form;
        if (pfutl_b64_request(&a.st, 1, &a.b, &f, &m, &s.version, &sb, &pl, &env, &s.id, nullptr) == 0)
            put(2, 0, a.bytes, (size_t)a.b.size);
    }

    /* Text lines of several open kinds, and lines without an 'm' word. */
    const int32_t kinds[] = {PF_OPEN_C, PF_OPEN_D, PF_OPEN_S, PF_OPEN_N, PF_OPEN_R, PF_OPEN_P, PF_OPEN_L, PF_OPEN_XD};
    for (int32_t kind : kinds) {
        OpenParams op;
        memset(&op, 0, sizeof op);
        op.kind = kind;
        op.flags = kind == PF_OPEN_S ? PF_OF_A : 0;
        op.server = s.op.server;
        // pf_text_form_check refuses a database for these two kinds, and texts 3 and 4 where the
        // kind or flags do not carry them, so each is set only where it can travel. For PF_OPEN_S
        // the option words become "-sstores - -at4 -g g6 g5".
        op.database = kind == PF_OPEN_P || kind == PF_OPEN_L ? nullptr : s.op.database;
        op.text3 = kind == PF_OPEN_C || kind == PF_OPEN_L ? s.op.text3 : nullptr;
        op.text4 = kind == PF_OPEN_S ? s.op.text4 : nullptr;
        op.text5 = s.op.text5;
        op.text6 = s.op.text6;
        ConnectPayload pl = {PF_PAYLOAD_OPEN, &op};
        ConnectPayload *plp = &pl;
        Area a;
        ServiceBlock *sb = &s.sb;
        rt_connenv_t *env = &s.env;
        // The builder's size counts the closing NUL, which is left out of the seed.
        if (pf_text_request(&a.st, 1, &a.b, &s.version, &sb, &plp, &env, &s.id, nullptr) == 0)
            put(3, kind, a.bytes, (size_t)a.b.size - 1);
    }
    // These reach shapes the builder does not write, such as a missing password, the option "-t",
    // "-X", a bare "-f" and a blank at the start of the line.
    const char *lines[] = {"norvald u -pp 9.410 svc -cdb t3 -aT4 -gr six five -fIEEEI A=b",
                           "norvald u  9.410 svc -sdb - -lX -f", "norvald u -pp 9.410 svc -t -g six five",
                           " norvald\n\nu -p 1 2 -X -fIEEEM"};
    for (const char *line : lines) put(3, 0, (const uint8_t *)line, strlen(line));
    return 0;
}
