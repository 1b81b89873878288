/* Tests of the netrc data in the registry: passwords stored scrambled and
** read back clear, the ask-password flag, legacy records, the host list and
** the protocol list. */
#include "registry/reg_internal.h"
#include "registry/tests/reg_test_util.h"

#include <string>
#include <vector>

using regtest::RegTest;

namespace {

// Builds a record ready for a call: only the host is required, and a text longer than its field is
// cut and terminated by snprintf.
NetrcRecord netrc(const char *host, const char *user = "", const char *password = "",
                  const char *ask = "")
{
    NetrcRecord r;
    // Clearing the whole record leaves unused fields as empty text, which a write takes as nothing
    // to store.
    memset(&r, 0, sizeof r);
    // Without this stamp the calls answer 87 before they look at the fields.
    r.stamp = NETRC_RECORD_STAMP;
    snprintf(r.host, sizeof r.host, "%s", host);
    snprintf(r.user, sizeof r.user, "%s", user);
    snprintf(r.password, sizeof r.password, "%s", password);
    snprintf(r.ask_password, sizeof r.ask_password, "%s", ask);
    return r;
}

std::string host_key(const std::string &host) { return regtest::netrc_path() + "\\" + host; }

using NetrcTest = RegTest;

TEST_F(NetrcTest, PasswordIsScrambledInTheRegistryAndReadBackClear)
{
    NetrcRecord w = netrc("dbhost", "informer", "s3cr3t-pass");
    ASSERT_EQ(0, QrvnRegNetrcEx(2, &w));
    auto stored = get(HKEY_CURRENT_USER, host_key("dbhost"), "PASS");
    ASSERT_TRUE(stored);
    // The scrambled text has its full length whatever the password, here 11 characters.
    EXPECT_EQ(56u, stored->size());
    EXPECT_EQ("EP", stored->substr(0, 2));
    EXPECT_EQ(std::string::npos, stored->find("s3cr3t"));
    EXPECT_EQ("informer", get(HKEY_CURRENT_USER, host_key("dbhost"), "USER"));
    // An empty flag is not stored as an empty value; the value is simply absent.
    EXPECT_FALSE(get(HKEY_CURRENT_USER, host_key("dbhost"), "AskPassword"));

    // Registry key names are matched without regard to case, so the entry written as "dbhost" is
    // found.
    NetrcRecord r = netrc("DBHOST");
    // The fill proves that the password read back is terminated by the call and not by zeros left
    // from the setup.
    memset(r.password, 'z', sizeof r.password);
    ASSERT_EQ(0, QrvnRegNetrcEx(1, &r));
    EXPECT_STREQ("informer", r.user);
    EXPECT_STREQ("s3cr3t-pass", r.password);
    EXPECT_STREQ("", r.ask_password);
}

TEST_F(NetrcTest, AskPasswordKeepsNoPassword)
{
    NetrcRecord w = netrc("h", "u", "kept-secret", "Y");
    ASSERT_EQ(0, QrvnRegNetrcEx(2, &w));
    EXPECT_EQ("Y", get(HKEY_CURRENT_USER, host_key("h"), "AskPassword"));
    // PASS is still written, but as the scrambled form of the empty password, so the one passed in
    // is not kept.
    char text[57], none[19] = "";
    EnP(text, none, "u", 1);
    EXPECT_EQ(std::string(text), get(HKEY_CURRENT_USER, host_key("h"), "PASS"));

    /* Whatever PASS holds, a set flag reads as no password. */
    char pw[] = "other";
    // A real password is put behind the flag by hand, since a normal write would not store one.
    // The read must then hide it.
    EnP(text, pw, "u", 1);
    set(HKEY_CURRENT_USER, host_key("h"), "PASS", text);
    NetrcRecord r = netrc("h");
    ASSERT_EQ(0, QrvnRegNetrcEx(1, &r));
    EXPECT_STREQ("", r.password);
    EXPECT_STREQ("Y", r.ask_password);
}

TEST_F(NetrcTest, UserWithoutPasswordReadsAsNoPassword)
{
    set(HKEY_CURRENT_USER, host_key("h"), "USER", "a-user-name-longer-than-18");
    NetrcRecord r = netrc("h");
    // With no PASS value there is nothing to unscramble. The field must still be set to empty
    // text, or the caller would take the old bytes for a password.
    memset(r.password, 'z', sizeof r.password);
    ASSERT_EQ(0, QrvnRegNetrcEx(1, &r));
    EXPECT_STREQ("a-user-name-longer-than-18", r.user);
    EXPECT_STREQ("", r.password);
}

TEST_F(NetrcTest, DeleteAndList)
{
    // Written out of order, so that the sorted list below does not just repeat the order of
    // writing.
    for (const char *h : {"beta", "alpha", "gamma"}) {
        NetrcRecord w = netrc(h, "u", "p");
        ASSERT_EQ(0, QrvnRegNetrcEx(2, &w));
    }
    DWORD size = 0, count = 0;
    ASSERT_EQ(0, QrvnRegNetrcEnum(nullptr, &size, &count));
    // "alpha" takes 6 bytes, "beta" 5 and "gamma" 6 with their terminators, and one more zero ends
    // the list: 18.
    EXPECT_EQ(18u, size);
    EXPECT_EQ(3u, count);
    std::vector<char> buf(size);
    ASSERT_EQ(0, QrvnRegNetrcEnum(buf.data(), &size, &count));
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta", "gamma"}),
              regtest::split_list(buf.data(), buf.size()));

    NetrcRecord d = netrc("beta");
    ASSERT_EQ(0, QrvnRegNetrcEx(4, &d));
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, host_key("beta")));
    // A second delete is reported here, while deleting a sqlhosts entry that is already gone
    // counts as done.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, QrvnRegNetrcEx(4, &d));
    NetrcRecord r = netrc("beta");
    // A host without an entry reads as -2, the same answer as when the netrc key itself is
    // missing.
    EXPECT_EQ(-2, QrvnRegNetrcEx(1, &r));
}

TEST_F(NetrcTest, ArgumentsAreChecked)
{
    NetrcRecord r = netrc("h");
    EXPECT_EQ(-2, QrvnRegNetrcEx(1, &r)); /* no netrc key yet */
    r.stamp = 317;
    EXPECT_EQ(87, QrvnRegNetrcEx(1, &r));
    r.stamp = NETRC_RECORD_STAMP;
    // Of the modes, 1 reads, 2 writes and 4 deletes; 3 is refused.
    EXPECT_EQ(87, QrvnRegNetrcEx(3, &r));
    EXPECT_EQ(87, QrvnRegNetrcEx(1, nullptr));
    NetrcRecord empty = netrc("", "u", "p");
    EXPECT_EQ(87, QrvnRegNetrcEx(2, &empty));
    // A backslash separates registry keys, so this host would name a key inside another one
    // instead of a single entry.
    NetrcRecord nested = netrc("a\\b", "u", "p");
    EXPECT_EQ(87, QrvnRegNetrcEx(2, &nested));
    // The arguments are checked before any key is opened for writing, so the refused calls have
    // not created the netrc key.
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, regtest::netrc_path()));
}

TEST_F(NetrcTest, LegacyRecord)
{
    // The legacy record is passed without setting a stamp.
    NetrcRecordLegacy w{};
    strcpy(w.host, "lhost");
    strcpy(w.user, "luser");
    strcpy(w.password, "lpass");
    ASSERT_EQ(0, QrvnRegNetrc(2, &w));

    NetrcRecordLegacy r{};
    strcpy(r.host, "lhost");
    ASSERT_EQ(0, QrvnRegNetrc(1, &r));
    EXPECT_STREQ("luser", r.user);
    EXPECT_STREQ("lpass", r.password);

    /* A user too long for the legacy record: 14, the record as it was. */
    NetrcRecord wide = netrc("lhost", std::string(19, 'u').c_str(), "p");
    ASSERT_EQ(0, QrvnRegNetrcEx(2, &wide));
    NetrcRecordLegacy before = r;
    EXPECT_EQ(14, QrvnRegNetrc(1, &r));
    EXPECT_EQ(0, memcmp(&before, &r, sizeof r));

    // The failed read left the record as it was, so its host still names the entry to delete.
    ASSERT_EQ(0, QrvnRegNetrc(4, &r));
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, host_key("lhost")));
}

TEST_F(NetrcTest, ProtocolList)
{
    // The count, not the end of the buffer, says how many names there are: with 2, "junk" is
    // ignored though it lies within the size.
    char names[] = "soctcp\0ipcnmp\0junk";
    DWORD size = sizeof names, count = 2;
    ASSERT_EQ(0, QrvnRegProtocolEnum(2, names, &size, &count));
    // The list is kept in a single value, each name followed by a semicolon.
    EXPECT_EQ("soctcp;ipcnmp;", get(HKEY_CURRENT_USER, regtest::netrc_path(), "PROTOCOLS"));
    EXPECT_EQ(0, memcmp(names, "soctcp\0ipcnmp\0junk", sizeof names)); /* untouched */

    size = 0;
    // The seed shows that a size query sets the count, and to 0, not to the number of names. The
    // real count comes with the data.
    count = 9;
    ASSERT_EQ(0, QrvnRegProtocolEnum(1, nullptr, &size, &count));
    // Two names of 7 bytes with their terminators and one zero to end the list.
    EXPECT_EQ(15u, size);
    EXPECT_EQ(0u, count);
    char buf[15];
    ASSERT_EQ(0, QrvnRegProtocolEnum(1, buf, &size, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(0, memcmp(buf, "soctcp\0ipcnmp\0\0", 15));
    // A short buffer is no error here. A caller sees it only in the size, which comes back as 15,
    // larger than what was passed.
    size = 14; /* too small: the empty list */
    ASSERT_EQ(0, QrvnRegProtocolEnum(1, buf, &size, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(15u, size);
    EXPECT_EQ('\0', buf[0]);

    /* The names must lie within the caller's size. */
    char cut[] = {'s', 'o', 'c', '\0', 'i', 'p', 'c'};
    size = sizeof cut;
    count = 2;
    EXPECT_EQ(87, QrvnRegProtocolEnum(2, cut, &size, &count));
    EXPECT_EQ("soctcp;ipcnmp;", get(HKEY_CURRENT_USER, regtest::netrc_path(), "PROTOCOLS"));

    /* No names delete the list. */
    count = 0;
    ASSERT_EQ(0, QrvnRegProtocolEnum(2, cut, &size, &count));
    EXPECT_FALSE(get(HKEY_CURRENT_USER, regtest::netrc_path(), "PROTOCOLS"));
    EXPECT_EQ(87, QrvnRegProtocolEnum(3, cut, &size, &count));
    EXPECT_EQ(87, QrvnRegProtocolEnum(1, cut, nullptr, &count));
}

} // namespace
