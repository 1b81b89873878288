/* Tests of sqlhosts entries in the registry: entries written, read,
** listed and deleted, groups and their members, the narrower records, and
** another machine's registry. */
#include "registry/reg_internal.h"
#include "registry/tests/reg_test_util.h"

#include <string>
#include <unistd.h>
#include <vector>

using regtest::RegTest;

namespace {

// Builds a stamped record whose fields are empty unless given. In a write an empty field deletes
// the value, and in a read only the server name matters.
SqlhostsRecord entry(const char *server, const char *host = "", const char *service = "",
                     const char *protocol = "", const char *options = "")
{
    SqlhostsRecord r;
    memset(&r, 0, sizeof r);
    r.stamp = SQLHOSTS_RECORD_STAMP;
    snprintf(r.server, sizeof r.server, "%s", server);
    snprintf(r.host, sizeof r.host, "%s", host);
    snprintf(r.service, sizeof r.service, "%s", service);
    snprintf(r.protocol, sizeof r.protocol, "%s", protocol);
    snprintf(r.options, sizeof r.options, "%s", options);
    return r;
}

std::string hosts(const std::string &sub) { return regtest::hosts_path() + "\\" + sub; }

// Adds the two calls the tests repeat, both on this machine: listing the names and writing a batch
// of entries.
class SqlHostsTest : public RegTest {
  protected:
    /* Lists the entry names through the size protocol. */
    static std::vector<std::string> names(int32_t sub_key = 40)
    {
        DWORD size = 0, count = 0;
        // The first call has no buffer and only learns the size; the second fills a buffer of just
        // that size. Both give the count, which must agree with the names found.
        EXPECT_EQ(0, QrvnRegSqlHostsEnum(nullptr, sub_key, nullptr, &size, &count));
        std::vector<char> buf(size);
        EXPECT_EQ(0, QrvnRegSqlHostsEnum(nullptr, sub_key, buf.data(), &size, &count));
        auto v = regtest::split_list(buf.data(), buf.size());
        EXPECT_EQ(count, v.size());
        return v;
    }
    // Takes the records by value because the call wants a pointer it may write through. All of
    // them go in one call, so a failure on one is seen in the result for the batch.
    static void write(std::vector<SqlhostsRecord> recs, int32_t expect = 0)
    {
        EXPECT_EQ(expect, QrvnRegSqlHostsEx2(nullptr, 2, 40, (DWORD)recs.size(), recs.data()));
    }
};

TEST_F(SqlHostsTest, EntriesWrittenReadListedAndDeleted)
{
    std::string long_options(256, 'o');
    write({entry("srv_one", "host1", "1526", "trsoctcp", "k=1"),
           entry("srv_two", std::string(256, 'h').c_str(), "svc", "tripcnmp", long_options.c_str())});
    EXPECT_EQ("host1", get(HKEY_LOCAL_MACHINE, hosts("srv_one"), "HOST"));
    EXPECT_EQ("trsoctcp", get(HKEY_LOCAL_MACHINE, hosts("srv_one"), "PROTOCOL"));

    // The names are asked for in another order and another case than they were written. Each
    // record is filled in place for its own server name, not by position in the list.
    SqlhostsRecord r[2] = {entry("srv_two"), entry("SRV_ONE")};
    ASSERT_EQ(0, QrvnRegSqlHostsEx2(nullptr, 1, 40, 2, r));
    EXPECT_EQ(std::string(256, 'h'), r[0].host);
    EXPECT_EQ(long_options, r[0].options);
    EXPECT_STREQ("tripcnmp", r[0].protocol);
    EXPECT_STREQ("host1", r[1].host);
    EXPECT_STREQ("1526", r[1].service);
    EXPECT_STREQ("k=1", r[1].options);

    EXPECT_EQ((std::vector<std::string>{"srv_one", "srv_two"}), names());

    /* Writing an empty field deletes that value. */
    write({entry("srv_one", "host1", "1526", "trsoctcp", "")});
    EXPECT_FALSE(get(HKEY_LOCAL_MACHINE, hosts("srv_one"), "OPTIONS"));

    SqlhostsRecord del = entry("srv_one");
    ASSERT_EQ(0, QrvnRegSqlHostsEx2(nullptr, 4, 40, 1, &del));
    EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, hosts("srv_one")));
    EXPECT_EQ(0, QrvnRegSqlHostsEx2(nullptr, 4, 40, 1, &del)); /* already gone */
    EXPECT_EQ(std::vector<std::string>{"srv_two"}, names());

    /* Reading an entry that does not exist is the registry's error. */
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, QrvnRegSqlHostsEx2(nullptr, 1, 40, 1, &del));
}

TEST_F(SqlHostsTest, EnumerationSizeProtocol)
{
    write({entry("a"), entry("bb"), entry("ccc")});
    // Neither seed is used as input: without a buffer the size of 99 is simply replaced by the 10
    // bytes needed.
    DWORD size = 99, count = 99;
    ASSERT_EQ(0, QrvnRegSqlHostsEnum(nullptr, 40, nullptr, &size, &count));
    EXPECT_EQ(2u + 3u + 4u + 1u, size);
    EXPECT_EQ(3u, count);
    char buf[10];
    size = 10;
    ASSERT_EQ(0, QrvnRegSqlHostsEnum(nullptr, 40, buf, &size, &count));
    EXPECT_EQ(0, memcmp(buf, "a\0bb\0ccc\0\0", 10));
    // One byte short is reported as 234, and the size and the full count are still set, so the
    // caller can allocate and try again.
    size = 9;
    EXPECT_EQ(234, QrvnRegSqlHostsEnum(nullptr, 40, buf, &size, &count));
    EXPECT_EQ(10u, size);
    EXPECT_EQ(3u, count);
    // Only an id that names a sqlhosts key is taken, such as 40 or 46; 41 is the netrc key.
    EXPECT_EQ(87, QrvnRegSqlHostsEnum(nullptr, 41, buf, &size, &count));
    EXPECT_EQ(87, QrvnRegSqlHostsEnum(nullptr, 40, buf, nullptr, &count));
}

TEST_F(SqlHostsTest, GroupsAndMembers)
{
    // An entry is a group by its protocol, "group". Groups must be written before their members,
    // because a member of a missing group is reported as an error.
    write({entry("grp1", "", "", "group"), entry("grp2", "", "", "group")});
    // The option g= names the group, in either case. Each member gets its own entry and a key of
    // the same name below the group.
    write({entry("srv_a", "ha", "1526", "trsoctcp", "g=grp1"),
           entry("srv_b", "hb", "1527", "trsoctcp", "G=grp1"),
           entry("srv_c", "hc", "1528", "trsoctcp", "")});
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, hosts("grp1\\srv_a")));
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, hosts("grp1\\srv_b")));
    EXPECT_EQ("hb", get(HKEY_LOCAL_MACHINE, hosts("grp1\\srv_b"), "HOST"));

    /* Group entries are listed with the others. */
    EXPECT_EQ((std::vector<std::string>{"grp1", "grp2", "srv_a", "srv_b", "srv_c"}), names());

    DWORD count = 99;
    ASSERT_EQ(0, QrvnRegNoGroups(nullptr, &count));
    EXPECT_EQ(2u, count);
    DWORD size = 0;
    ASSERT_EQ(0, QrvnRegGroupsEnum(nullptr, nullptr, &size, &count));
    // "grp1" and "grp2" take 5 bytes each with their terminators, and one zero ends the list: 11.
    // The two calls share size, so it must not be reset between them.
    EXPECT_EQ(11u, size);
    char buf[11];
    ASSERT_EQ(0, QrvnRegGroupsEnum(nullptr, buf, &size, &count));
    EXPECT_EQ(0, memcmp(buf, "grp1\0grp2\0\0", 11));

    HKEY hive;
    ASSERT_EQ(0, QrvnOpenRegSubHive(HKEY_LOCAL_MACHINE, 40, 1, &hive));
    // The return is the number of members itself, not an error code.
    EXPECT_EQ(2, QrvnRegGetNoGroupMembers(hive, "grp1"));
    EXPECT_EQ(0, QrvnRegGetNoGroupMembers(hive, "grp2"));
    // An entry that is no group gives 0 just like an empty group, so this call cannot tell the two
    // apart.
    EXPECT_EQ(0, QrvnRegGetNoGroupMembers(hive, "srv_a")); /* not a group */

    // The records are filled by the call, but they need a valid stamp beforehand; the server name
    // may be empty.
    SqlhostsRecord m[3] = {entry(""), entry(""), entry("")};
    // On the way in the count is the room in the array, on the way out the number of records
    // filled. It must be set again before each call.
    count = 3;
    ASSERT_EQ(0, QrvnRegGetGroupMembersEx2(hive, "grp1", m, &count));
    ASSERT_EQ(2u, count);
    EXPECT_STREQ("srv_a", m[0].server);
    EXPECT_STREQ("ha", m[0].host);
    EXPECT_STREQ("g=grp1", m[0].options);
    EXPECT_STREQ("srv_b", m[1].server);
    EXPECT_STREQ("1527", m[1].service);

    /* No more than the caller's count. */
    count = 1;
    ASSERT_EQ(0, QrvnRegGetGroupMembersEx2(hive, "grp1", m, &count));
    EXPECT_EQ(1u, count);

    count = 3;
    // An empty group gives -1 with a count of 0, and so does an entry that is no group.
    EXPECT_EQ(-1, QrvnRegGetGroupMembersEx2(hive, "grp2", m, &count));
    EXPECT_EQ(0u, count);
    count = 3;
    EXPECT_EQ(-1, QrvnRegGetGroupMembersEx2(hive, "srv_c", m, &count));
    EXPECT_EQ(0u, count);
    // The group has two members, so this record would not be filled. It is still refused, as all
    // records within the count are checked.
    m[2].stamp = 316;
    count = 3;
    EXPECT_EQ(87, QrvnRegGetGroupMembersEx2(hive, "grp1", m, &count));

    /* A member without an entry of its own is left out; later ones are
    ** still listed. */
    SqlhostsRecord gone = entry("srv_a");
    // Deleting the entry also removes its key below the group, which it can find from the stored
    // g= option.
    ASSERT_EQ(0, QrvnRegSqlHostsEx2(nullptr, 4, 40, 1, &gone));
    EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, hosts("grp1\\srv_a")));
    // Made by hand, this key has no entry behind it. Its name sorts before srv_b, so a walk that
    // stopped at it would return nothing.
    mkkey(HKEY_LOCAL_MACHINE, hosts("grp1\\srv_0"));
    // The stamp spoiled above must be put back, or the call would stop at the check.
    m[2].stamp = SQLHOSTS_RECORD_STAMP;
    count = 3;
    ASSERT_EQ(0, QrvnRegGetGroupMembersEx2(hive, "grp1", m, &count));
    ASSERT_EQ(1u, count);
    EXPECT_STREQ("srv_b", m[0].server);
    RegCloseKey(hive);
}

TEST_F(SqlHostsTest, MemberOfAMissingGroupStaysWrittenAlone)
{
    mkkey(HKEY_LOCAL_MACHINE, regtest::hosts_path());
    // The entry is written before its group is looked up, so the error does not undo it. A caller
    // that gets this code has a server without membership.
    write({entry("srv_x", "hx", "1", "trsoctcp", "g=grp1")}, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, hosts("srv_x")));
    EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, hosts("grp1")));
    /* A group name can name no deeper key. */
    write({entry("grp1", "", "", "group")});
    // The deeper key really exists, so the refusal comes from the form of the name and not from a
    // missing key.
    mkkey(HKEY_LOCAL_MACHINE, hosts("grp1\\sub"));
    write({entry("srv_y", "", "", "", "g=grp1\\sub")}, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, hosts("grp1\\sub\\srv_y")));
}

TEST_F(SqlHostsTest, DeletingAGroupWithMembersIsReported)
{
    write({entry("grp1", "", "", "group")});
    write({entry("srv_a", "", "", "", "g=grp1")});
    SqlhostsRecord g = entry("grp1");
    // The registry does not delete a key that has keys below it, and the member is such a key. The
    // error is passed on and the group stays.
    EXPECT_EQ(ERROR_ACCESS_DENIED, QrvnRegSqlHostsEx2(nullptr, 4, 40, 1, &g));
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, hosts("grp1")));
}

TEST_F(SqlHostsTest, LongEntryNamesDoNotHideGroups)
{
    // The name of 60 characters must neither end the walk nor be counted; only grp1 has the
    // protocol "group".
    write({entry("grp1", "", "", "group"), entry(std::string(60, 'n').c_str(), "h", "s", "p")});
    DWORD count = 0;
    ASSERT_EQ(0, QrvnRegNoGroups(nullptr, &count));
    EXPECT_EQ(1u, count);
    /* An entry without a protocol ends the walk. */
    mkkey(HKEY_LOCAL_MACHINE, hosts("bare"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, QrvnRegNoGroups(nullptr, &count));
}

TEST_F(SqlHostsTest, StampsModesAndIdsAreChecked)
{
    SqlhostsRecord r[2] = {entry("srv_a"), entry("srv_b")};
    r[0].stamp = 687;
    EXPECT_EQ(87, QrvnRegSqlHostsEx2(nullptr, 2, 40, 2, r));
    r[0].stamp = SQLHOSTS_RECORD_STAMP;
    r[1].stamp = 316; /* a later record is checked too, before anything is written */
    EXPECT_EQ(87, QrvnRegSqlHostsEx2(nullptr, 2, 40, 2, r));
    // The first record was valid, yet it was not written: all stamps are checked before the first
    // write.
    EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, hosts("srv_a")));
    r[1].stamp = SQLHOSTS_RECORD_STAMP;
    // Each call from here on has one wrong argument: the mode, the key id, a count of 0, or no
    // records.
    EXPECT_EQ(87, QrvnRegSqlHostsEx2(nullptr, 3, 40, 2, r));
    EXPECT_EQ(87, QrvnRegSqlHostsEx2(nullptr, 2, 41, 2, r));
    EXPECT_EQ(87, QrvnRegSqlHostsEx2(nullptr, 2, 40, 0, r));
    EXPECT_EQ(87, QrvnRegSqlHostsEx2(nullptr, 2, 40, 1, nullptr));
    /* A server name must name one key. */
    SqlhostsRecord bad[2] = {entry(""), entry("a\\b")};
    EXPECT_EQ(87, QrvnRegSqlHostsEx2(nullptr, 2, 40, 1, &bad[0]));
    EXPECT_EQ(87, QrvnRegSqlHostsEx2(nullptr, 2, 40, 1, &bad[1]));
    /* Reading without a SqlHosts key. */
    EXPECT_EQ(-2, QrvnRegSqlHostsEx2(nullptr, 1, 40, 2, r));
}

TEST_F(SqlHostsTest, SecondSqlhostsKey)
{
    SqlhostsRecord r = entry("srv_alt", "ha");
    // Id 46 leads to SqlHostsAlt, a key beside SqlHosts with the same layout; the other calls take
    // the same id to reach it.
    ASSERT_EQ(0, QrvnRegSqlHostsEx2(nullptr, 2, 46, 1, &r));
    EXPECT_EQ("ha", get(HKEY_LOCAL_MACHINE, "Software\\Vizururi\\SqlHostsAlt\\srv_alt", "HOST"));
    EXPECT_EQ(std::vector<std::string>{"srv_alt"}, names(46));
}

TEST_F(SqlHostsTest, AnotherMachinesRegistry)
{
    // The entry exists on this machine, so a call that silently fell back to the local registry
    // would return 0 below instead of -2.
    write({entry("srv_a", "ha")});
    SqlhostsRecord r = entry("srv_a");
    /* The platform cannot reach the machine: the key cannot be had. */
    EXPECT_EQ(-2, QrvnRegSqlHostsEx2("no-such-machine.invalid", 1, 40, 1, &r));
    DWORD size = 0, count = 0;
    EXPECT_EQ(-2, QrvnRegSqlHostsEnum("no-such-machine.invalid", 40, nullptr, &size, &count));
    EXPECT_EQ(-2, QrvnRegNoGroups("no-such-machine.invalid", &count));
    /* This machine by name is reached through the remote path. */
    char host[256] = {0};
    ASSERT_EQ(0, gethostname(host, sizeof host - 1));
    // Going through the remote open must lead to the same data that was written locally.
    ASSERT_EQ(0, QrvnRegSqlHostsEx2(host, 1, 40, 1, &r));
    EXPECT_STREQ("ha", r.host);
}

TEST_F(SqlHostsTest, NarrowRecords)
{
    SqlhostsRecordEx ex{};
    strcpy(ex.server, "srv_ex");
    strcpy(ex.host, "hex");
    strcpy(ex.service, "trvsvc");
    strcpy(ex.protocol, "trsoctcp");
    strcpy(ex.options, "b=32767");
    ASSERT_EQ(0, QrvnRegSqlHostsEx(nullptr, 2, 40, 1, &ex));
    // The narrow calls take one record at a time, so a count of 2 is refused.
    EXPECT_EQ(87, QrvnRegSqlHostsEx(nullptr, 2, 40, 2, &ex));

    SqlhostsRecordEx back{};
    strcpy(back.server, "srv_ex");
    ASSERT_EQ(0, QrvnRegSqlHostsEx(nullptr, 1, 40, 1, &back));
    // Both records started as zeros, so comparing all bytes also requires that the read leaves
    // nothing behind the terminators.
    EXPECT_EQ(0, memcmp(&ex, &back, sizeof ex));

    SqlhostsRecordLegacy leg;
    // Filled with 'q' so that a byte the read fails to set stays visible, down to the one at
    // offset 95 checked below.
    memset(&leg, 'q', sizeof leg);
    strcpy(leg.server, "srv_ex");
    ASSERT_EQ(0, QrvnRegSqlHosts(nullptr, 1, 40, 1, &leg));
    EXPECT_STREQ("hex", leg.host);
    EXPECT_STREQ("b=32767", leg.options);
    EXPECT_EQ('\0', reinterpret_cast<char *>(&leg)[95]);

    /* Values wider than the narrow fields: 14, the record left alone. */
    write({entry("srv_wide", std::string(19, 'h').c_str(), "s", "p", std::string(20, 'o').c_str())});
    SqlhostsRecordEx wide{};
    strcpy(wide.server, "srv_wide");
    SqlhostsRecordEx wide_before = wide;
    EXPECT_EQ(14, QrvnRegSqlHostsEx(nullptr, 1, 40, 1, &wide));
    EXPECT_EQ(0, memcmp(&wide_before, &wide, sizeof wide));
    // With the host shortened, the options of 20 characters fit this record but not the legacy
    // one, whose options field is narrower still.
    write({entry("srv_wide", "h", "s", "p", std::string(20, 'o').c_str())});
    ASSERT_EQ(0, QrvnRegSqlHostsEx(nullptr, 1, 40, 1, &wide));
    SqlhostsRecordLegacy lw{};
    strcpy(lw.server, "srv_wide");
    SqlhostsRecordLegacy lw_before = lw;
    EXPECT_EQ(14, QrvnRegSqlHosts(nullptr, 1, 40, 1, &lw));
    EXPECT_EQ(0, memcmp(&lw_before, &lw, sizeof lw));

    /* Group members in legacy records. */
    write({entry("grp1", "", "", "group")});
    write({entry("srv_m1", "h1", "s1", "p1", "g=grp1")});
    HKEY hive;
    ASSERT_EQ(0, QrvnOpenRegSubHive(HKEY_LOCAL_MACHINE, 40, 1, &hive));
    SqlhostsRecordLegacy lm[2] = {};
    DWORD count = 2;
    ASSERT_EQ(0, QrvnRegGetGroupMembers(hive, "grp1", lm, &count));
    ASSERT_EQ(1u, count);
    EXPECT_STREQ("srv_m1", lm[0].server);
    EXPECT_STREQ("g=grp1", lm[0].options);
    // The server name of 19 characters does not fit a legacy record. One such member makes the
    // whole call fail with 14, though srv_m1 alone could be returned.
    write({entry(std::string(19, 'm').c_str(), "h", "s", "p", "g=grp1")});
    count = 2;
    EXPECT_EQ(14, QrvnRegGetGroupMembers(hive, "grp1", lm, &count));
    RegCloseKey(hive);
}

} // namespace
