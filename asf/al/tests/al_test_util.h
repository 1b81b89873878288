/*
** Helpers of the connection-layer entry tests: a layer record made through
** an initialise request and released after each test, and associations
** made on demand and destroyed with the test.
*/
#ifndef ASF_AL_TESTS_AL_TEST_UTIL_H
#define ASF_AL_TESTS_AL_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asf/al/al_internal.h"
#include "oslib/nt_security.h"
#include "platform/windows.h"

namespace altest {

/* The keys of server that the security layer reads (so that it names the
** current user as an instance would), then the security layer itself. */
inline void seed_security(const std::string &server)
{
    char computer[64];
    DWORD n = sizeof computer;
    ASSERT_TRUE(GetComputerNameA(computer, &n));
    const std::string base = "SOFTWARE\\Vizururi\\Tarrow\\" + server;
    struct Value {
        std::string key;
        const char *name;  /* null: the key alone */
        std::string text;  /* empty: the number */
        DWORD number;
    };
    const Value values[] = {
        {base + "\\Environment", nullptr, "", 0},
        {base + "\\Security\\Users\\Usernames", nullptr, "", 0},
        {base + "\\Security\\Users", "UIDSeed", "", 1000},
        {base + "\\Security\\QVDBSA Group", "Name", "trv_no_such_group", 0},
        {base + "\\Security\\QVDBSA Group", "Domain", computer, 0},
        {base + "\\Security\\QVDBSSO Group", "Name", "trv_no_such_group", 0},
        {base + "\\Security\\QVAAO Group", "Name", "trv_no_such_group", 0},
        {base + "\\Security\\QVUSERS Group", "Name", "users", 0},
    };
    for (const Value &v : values) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, v.key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
                  ERROR_SUCCESS);
        LONG rc = ERROR_SUCCESS;
        if (v.name != nullptr && !v.text.empty())
            rc = RegSetValueExA(k, v.name, 0, REG_SZ, (const BYTE *)v.text.c_str(), (DWORD)v.text.size() + 1);
        else if (v.name != nullptr)
            rc = RegSetValueExA(k, v.name, 0, REG_DWORD, (const BYTE *)&v.number, sizeof v.number);
        RegCloseKey(k);
        ASSERT_EQ(rc, ERROR_SUCCESS) << v.key;
    }
    ASSERT_EQ(security_init(), 0);
}

inline AsfStatus fresh_status(asf_assoc *a = nullptr) { return asf_sync_status(a); }

/* Initialises the layer as the SQL runtime does (flags 0x11, values 10, 0,
** 100, one protocol choice selecting every protocol). */
inline int32_t init_layer(AsfStatus *st)
{
    static AsfProtocolSelect all = {"", -1, "", -1, 1};
    AsfRequest r;
    req_init(ASF_REQ_INIT, &r);
    r.p.init.flags = 0x11;
    r.p.init.value_a = 10;
    r.p.init.value_b = 0;
    r.p.init.value_c = 100;
    r.p.init.nselect = 1;
    r.p.init.select = &all;
    return asf_request(st, &r);
}

inline void free_layer()
{
    if (asf_global_get(0) != nullptr) al_global_free(nullptr);
}

/* A test with a layer record and associations that go with it. */
class Layer : public ::testing::Test {
  protected:
    void SetUp() override
    {
        free_layer();
        AsfStatus st = fresh_status();
        ASSERT_EQ(init_layer(&st), 0);
        g = asf_global_get(0);
        ASSERT_NE(g, nullptr);
    }
    void TearDown() override
    {
        for (asf_assoc *a : made) asf_assoc_destroy(a); /* -1 for those already gone */
        free_layer();
    }
    asf_assoc *make(int32_t kind, int32_t state = ASF_ST_NEW)
    {
        AsfStatus st = fresh_status();
        asf_assoc *a = asf_assoc_new(&st, kind, nullptr);
        EXPECT_NE(a, nullptr);
        if (a == nullptr) return nullptr;
        a->body->state = state;
        made.push_back(a);
        return a;
    }
    /* Puts a at the head of the layer list of its kind. */
    void list(asf_assoc *a)
    {
        asf_assoc **head = a->kind == ASF_KIND_CLIENT ? &g->clients
                           : a->kind == ASF_KIND_SERVER ? &g->servers
                                                        : &g->listeners;
        int32_t *count = a->kind == ASF_KIND_CLIENT ? &g->nclients
                         : a->kind == ASF_KIND_SERVER ? &g->nservers
                                                      : &g->nlisteners;
        ASSERT_EQ(al_list_insert(a, &a->body->next, g->mutex, head, count), 0);
    }
    asf_global *g = nullptr;
    std::vector<asf_assoc *> made;
};

} // namespace altest

#endif
