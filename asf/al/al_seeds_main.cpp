/*
** alseeds: writes the seed inputs of the hand-over fuzzing harness, made by
** the layer's own packing: each record kind, the record tables of a client,
** a server and a listener association, and the layer values, each after the
** harness's reader byte. Only records of this program are packed.
**
**   alseeds DIRECTORY
*/
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "asf/al/al_internal.h"
#include "asf/pfslsqi/pf_request.h"

static std::string g_dir;
// The number is taken while the path is built, so a file that fails to open still uses one up,
// while a packing that fails uses none. Names follow the order of the calls in main, and
// reordering those calls renumbers the seeds.
static int g_count;

// Writes one file: the low byte of reader first, then the n bytes. With n at 0 the file holds the
// reader byte alone and bytes is not touched.
static void put(int reader, const uint8_t *bytes, size_t n)
{
    std::string path = g_dir + "/seed_" + std::to_string(g_count++);
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        perror(path.c_str());
        return;
    }
    unsigned char head = (unsigned char)reader;
    fwrite(&head, 1, 1, f);
    if (n > 0) fwrite(bytes, 1, n, f);
    fclose(f);
}

/* Packs with fn into a fresh pool and writes the bytes for reader. */
template <class Fn> static void packed(int reader, Fn fn)
{
    // The pool packs into this vector, so the vector has to outlive the pool. It starts zeroed,
    // which keeps gaps the packing may leave the same from run to run.
    std::vector<uint8_t> buf(AL_PACK_SIZE, 0);
    asf_pool *pool = asf_pool_new(0, nullptr, buf.data(), AL_PACK_SIZE);
    if (pool == nullptr) return;
    // pool->used is the packed length and must be read before the pool is freed. A nonzero result
    // from fn writes no file.
    if (fn(pool) == 0) put(reader, buf.data(), (size_t)pool->used);
    asf_pool_free(pool);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: alseeds DIRECTORY\n");
        return 2;
    }
    g_dir = argv[1];
    char user[] = "marta", password[] = "s3cret", proto[] = "sqli", version[] = "9.410", text[] = "svc7";
    ServiceBlock svc;
    memset(&svc, 0, sizeof svc);
    // Eight bytes are the seven letters and the terminator.
    memcpy(svc.name, "norvald", 8);
    svc.user = user;
    svc.password = password;
    svc.protocol = proto;
    svc.client_version = version;
    svc.service_text = text;
    svc.user_kind = 1;
    svc.family.version = 61;
    // A shallow copy: both blocks share the protocol, version and text strings. Clearing user and
    // password here leaves those of svc in place.
    ServiceBlock anonymous = svc;
    anonymous.user = nullptr;
    anonymous.password = nullptr;

    char t1[] = "first", t2[] = "", t3[] = "third one";
    char *items[] = {t1, t2, t3};
    TextList tl = {PF_REPLY_LIST, 3, items};
    ConnectPayload list = {PF_PAYLOAD_REPLY, &tl};
    uint8_t eb[] = {'a', 0, 'c'};
    // The first entry's length of 3 matches eb, whose middle byte is zero, so the length and not a
    // terminator bounds it. The second covers an entry with no bytes.
    ReplyEntry entries[] = {{7, 3, eb}, {9, 0, nullptr}};
    ReplyStatus rs;
    memset(&rs, 0, sizeof rs);
    rs.subkind = PF_REPLY_STATUS;
    rs.error = -951;
    rs.count = 2;
    rs.entries = entries;
    ConnectPayload status = {PF_PAYLOAD_REPLY, &rs};
    char srv[] = "srv", db[] = "db1";
    OpenParams op;
    memset(&op, 0, sizeof op);
    op.kind = 2;
    op.server = srv;
    op.database = db;
    ConnectPayload open = {PF_PAYLOAD_OPEN, &op};
    char n1[] = "DBDATE", v1[] = "Y4MD-", n2[] = "LANG";
    char *names[] = {n1, n2};
    // The second variable has a name but no value. The count in env must match the length of both
    // arrays.
    char *values[] = {v1, nullptr};
    rt_connenv_t env = {2, names, values};
    rt_connenv_t none = {0, nullptr, nullptr};
    char host[] = "hostA", comp[] = "COMPA", cwd[] = "/home/marta", prog[] = "/usr/bin/client";
    ClientIdentity id;
    memset(&id, 0, sizeof id);
    id.pid = 4242;
    id.host = host;
    id.computer = comp;
    id.cwd = cwd;
    id.program = prog;

    int64_t off;
    packed(0, [&](asf_pool *p) { return asf_pack_service(p, &svc, &off); });
    packed(0, [&](asf_pool *p) { return asf_pack_service(p, &anonymous, &off); });
    packed(1, [&](asf_pool *p) { return asf_pack_reply(p, &list, &off); });
    packed(1, [&](asf_pool *p) { return asf_pack_reply(p, &status, &off); });
    packed(2, [&](asf_pool *p) { return asf_pack_peer(p, &open, &off); });
    packed(3, [&](asf_pool *p) { return asf_pack_env(p, &env, &off); });
    packed(3, [&](asf_pool *p) { return asf_pack_env(p, &none, &off); });
    packed(4, [&](asf_pool *p) { return asf_pack_identity(p, &id, &off); });
    // The three tables differ in which slots are null: the client has no third entry, the server
    // fills all three and the listener has only the third.
    void *client[3] = {&svc, &list, nullptr};
    void *server[3] = {&svc, &open, &env};
    void *listener[3] = {nullptr, nullptr, &none};
    packed(5, [&](asf_pool *p) { return asf_pack_assoc(p, ASF_KIND_CLIENT, client); });
    packed(5, [&](asf_pool *p) {
        void *t[3] = {&anonymous, &status, nullptr};
        return asf_pack_assoc(p, ASF_KIND_CLIENT, t);
    });
    packed(6, [&](asf_pool *p) { return asf_pack_assoc(p, ASF_KIND_SERVER, server); });
    packed(7, [&](asf_pool *p) { return asf_pack_assoc(p, ASF_KIND_LISTENER, listener); });
    AsfInherited g;
    memset(&g, 0, sizeof g);
    g.size = AL_INHERITED_SIZE;
    g.value = 10;
    g.u.g.value_a_init = 10;
    g.u.g.value_c = 100;
    // This record goes out as its raw memory, without a pool, so the memset above also settles the
    // bytes of the fields that are not assigned.
    put(8, (const uint8_t *)&g, sizeof g);
    return 0;
}
