/* Tests of the registry layer's ground: value names, keys, single values,
** the remote-machine open, the password scrambler, the regional date order,
** the message box and the login settings checks. */
#include "registry/reg_internal.h"
#include "registry/tests/reg_test_util.h"

#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

using regtest::RegTest;

namespace {

TEST(RegValueName, TableByIdIncludingOurOwnNames)
{
    // The ids without a name sit between or beside named ones, so the table also catches a lookup
    // that slips to a neighbour or runs past an end.
    struct Case {
        int32_t id;
        const char *name; /* null: no name */
    } const cases[] = {
        {1, "Software"},  {2, "Vizururi"},   {5, "ENVIRONMENT"},  {25, "PROTOCOLS"},
        {40, "SqlHosts"}, {41, "netrc"},     {46, "SqlHostsAlt"}, {52, "DBAAPICODE"},
        {60, "DBFLTMSK"}, {87, "QRV_DRITY_WAIT"}, {126, "DBSPACETEMP"}, {0, nullptr},
        {6, nullptr},     {19, nullptr},     {29, nullptr},       {69, nullptr},
        {124, nullptr},   {127, nullptr},    {-1, nullptr},
    };
    for (const auto &c : cases) {
        // The seed text shows whether a lookup that returns 0 has written anything, since the
        // result must then leave the buffer as it was.
        char buf[REG_NAME_BUFSIZE] = "unchanged";
        EXPECT_EQ(c.name ? 1 : 0, reg_value_name(c.id, buf, sizeof buf)) << c.id;
        EXPECT_STREQ(c.name ? c.name : "unchanged", buf) << c.id;
    }
    /* A name that does not fit the caller's buffer is not copied. */
    char small[8] = "keep";
    // DBSPACETEMP has 11 characters and needs 12 bytes with its terminator, so 8 are too few. The
    // answer is the same 0 as for an unknown id.
    EXPECT_EQ(0, reg_value_name(126, small, sizeof small));
    EXPECT_STREQ("keep", small);
}

TEST_F(RegTest, OpenKeyReadsOnlyExistingAndCreatesOtherwise)
{
    HKEY k;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, reg_open_key(HKEY_CURRENT_USER, 5, REG_ACCESS_READ, &k));
    // Not even the topmost key of the path may appear: a read open that fails leaves no trace in
    // the registry.
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, "Software"));
    // Id 6 has no name in the table, so there is no path to create. The internal error comes back
    // even in write mode, where a missing key would otherwise be made.
    EXPECT_EQ(REG_ERR_INTERNAL, reg_open_key(HKEY_CURRENT_USER, 6, REG_ACCESS_WRITE, &k));

    // The write open creates every missing key on the way down to the environment path, after
    // which the read open that failed above succeeds.
    ASSERT_EQ(0, reg_open_key(HKEY_CURRENT_USER, 5, REG_ACCESS_WRITE, &k));
    RegCloseKey(k);
    EXPECT_TRUE(exists(HKEY_CURRENT_USER, regtest::env_path()));
    ASSERT_EQ(0, reg_open_key(HKEY_CURRENT_USER, 5, REG_ACCESS_READ, &k));
    RegCloseKey(k);

    /* Mode 1 only opens; any other mode creates. */
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, QrvnOpenRegSubHive(HKEY_LOCAL_MACHINE, 40, 1, &k));
    // Mode 3 stands here for the modes other than 1. The same open that just failed now makes the
    // path.
    ASSERT_EQ(0, QrvnOpenRegSubHive(HKEY_LOCAL_MACHINE, 40, 3, &k));
    RegCloseKey(k);
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, regtest::hosts_path()));
}

TEST_F(RegTest, ValueReadsMissingAndTooLongAsEmptyByIdButReportsByName)
{
    set(HKEY_CURRENT_USER, "K", "DBDATE", "DMY4/"); /* 6 bytes stored */
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &k));

    char buf[8];
    DWORD size = sizeof buf;
    // The seven letters and their terminator fill all 8 bytes, so an empty result below can only
    // come from the call.
    memcpy(buf, "garbage", 8);
    // By id, a missing value is a success with empty text. The return code alone does not tell a
    // caller that nothing is stored.
    EXPECT_EQ(0, reg_value_io(k, 1, 11, buf, &size)); /* DBLANG: missing */
    EXPECT_STREQ("", buf);

    // Five characters and the terminator make exactly 6 bytes, the smallest size that still gives
    // the text.
    size = 6;
    EXPECT_EQ(0, reg_value_io(k, 1, 10, buf, &size));
    EXPECT_STREQ("DMY4/", buf);

    // By id, a short buffer also returns 0 with empty text. The size, raised from 5 to 6, is the
    // only sign that a longer value exists.
    size = 5; /* one byte short */
    memcpy(buf, "garbage", 8);
    EXPECT_EQ(0, reg_value_io(k, 1, 10, buf, &size));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(6u, size);

    // The call before has overwritten size with 6, so it must be set again. By name the same short
    // buffer is reported as ERROR_MORE_DATA, with the same empty text and needed size.
    size = 5;
    memcpy(buf, "garbage", 8);
    EXPECT_EQ(ERROR_MORE_DATA, reg_get_value(k, 1, "DBDATE", buf, &size));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(6u, size);

    size = 0; /* size query */
    EXPECT_EQ(0, reg_value_io(k, 1, 10, nullptr, &size));
    EXPECT_EQ(6u, size);

    // Mode 1 reads and mode 2 writes; 3 is neither. Id 0 has no name, so it fails in the same way
    // although its mode is valid.
    EXPECT_EQ(REG_ERR_INTERNAL, reg_value_io(k, 3, 10, buf, &size));
    EXPECT_EQ(REG_ERR_INTERNAL, reg_value_io(k, 1, 0, buf, &size));
    RegCloseKey(k);
}

TEST_F(RegTest, ValueWithoutTerminatorIsNeverReadPastTheBuffer)
{
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "K", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    // Stored as four raw bytes, the value has no terminator of its own, and a reader that trusted
    // the data would run on past it.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "DBLANG", 0, REG_BINARY, (const BYTE *)"abcd", 4));
    // The four bytes would fit, but not with the terminator the reader adds. The value therefore
    // counts as too long: empty text, and 5 as the size needed.
    char buf[4];
    DWORD size = sizeof buf;
    EXPECT_EQ(0, reg_value_io(k, 1, 11, buf, &size));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(5u, size);
    // With room for the fifth byte the same value comes back as ordinary terminated text.
    char big[8];
    size = sizeof big;
    EXPECT_EQ(0, reg_value_io(k, 1, 11, big, &size));
    EXPECT_STREQ("abcd", big);
    RegCloseKey(k);
}

TEST_F(RegTest, WritingTheEmptyTextDeletesTheValue)
{
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "K", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    // With a null size the text is taken up to its terminator.
    char text[] = "MDY4";
    EXPECT_EQ(0, reg_value_io(k, 2, 10, text, nullptr));
    EXPECT_EQ("MDY4", get(HKEY_CURRENT_USER, "K", "DBDATE"));
    /* A field read within its width: a full field has no terminator. */
    char field[3] = {'a', 'b', 'c'};
    // The width bounds the read of a field that has no terminator: three bytes are stored as "abc"
    // and nothing behind the array is touched.
    DWORD width = sizeof field;
    EXPECT_EQ(0, reg_value_io(k, 2, 11, field, &width));
    EXPECT_EQ("abc", get(HKEY_CURRENT_USER, "K", "DBLANG"));

    char empty[] = "";
    EXPECT_EQ(0, reg_value_io(k, 2, 10, empty, nullptr));
    EXPECT_FALSE(get(HKEY_CURRENT_USER, "K", "DBDATE"));
    // Deleting what is not there counts as done, so a caller may write an empty field again
    // without checking first.
    EXPECT_EQ(0, reg_value_io(k, 2, 10, empty, nullptr)); /* already gone */
    // By name, a null text takes the same path: the value does not exist and the result is still
    // 0.
    EXPECT_EQ(0, reg_get_value(k, 2, "NOSUCH", nullptr, nullptr));
    RegCloseKey(k);
}

TEST_F(RegTest, OpenSqlHostsOnThisAndOtherMachines)
{
    HKEY k = nullptr;
    // No machine name means this machine, and the caller gets the predefined root itself, not a
    // handle opened for it.
    EXPECT_EQ(0, OpenSqlHosts(nullptr, &k));
    EXPECT_EQ(HKEY_LOCAL_MACHINE, k);
    EXPECT_EQ(0, OpenSqlHosts("", &k));
    EXPECT_EQ(HKEY_LOCAL_MACHINE, k);

    // The zeroed array and the size less one keep the name terminated even if gethostname cuts it.
    char host[256] = {0};
    ASSERT_EQ(0, gethostname(host, sizeof host - 1));
    ASSERT_EQ(0, OpenSqlHosts(host, &k));
    // Naming this machine still goes through the remote open, which yields a handle of its own. It
    // is given back with reg_close_root.
    EXPECT_NE(HKEY_LOCAL_MACHINE, k);
    reg_close_root(k);

    /* The platform refuses an unreachable machine with 53; only 1722 is
    ** taken as "use this machine". */
    EXPECT_EQ(ERROR_BAD_NETPATH, OpenSqlHosts("no-such-machine.invalid", &k));
    // On failure the output is set back to the local root, so the caller is not left with the
    // handle closed above. The return code must be checked, as the root alone looks like a local
    // open.
    EXPECT_EQ(HKEY_LOCAL_MACHINE, k);
    EXPECT_EQ(ERROR_INVALID_PARAMETER, OpenSqlHosts(nullptr, nullptr));
}

TEST(RegEnP, ScramblesAndUnscrambles)
{
    struct Case {
        const char *password;
        const char *user;
        const char *expect; /* what unscrambling gives back */
    } const cases[] = {
        {"secret", "alice", "secret"},
        {"", "alice", ""},
        {"p", "", "p"},
        {"exactly18charsxxxx", "bob", "exactly18charsxxxx"},
        {"longer-than-eighteen-characters", "bob", "longer-than-eighte"},
        {"samebytes", "samebytes_user", "samebytes"},
        {"xsamebytes", "ysamebytes", "xsamebytes"},
    };
    for (const auto &c : cases) {
        // "EP" and 18 fields of three characters make 56, and the terminator makes 57.
        char text[57];
        char password[40];
        snprintf(password, sizeof password, "%s", c.password);
        ASSERT_EQ(text, EnP(text, password, c.user, 1));
        // The length is 56 for every password, the empty one included, because unused fields are
        // written too.
        EXPECT_EQ(56u, strlen(text)) << c.password;
        EXPECT_EQ(0, strncmp(text, "EP", 2));
        // strstr finds the empty string in any text, so the check makes sense only for a password
        // that has characters.
        if (c.password[0] != '\0') {
            EXPECT_EQ(nullptr, strstr(text, c.password));
        }
        // At most 18 bytes come back, plus the terminator. The fill of 'z' would show up in the
        // comparison if the terminator were not written.
        char back[19];
        memset(back, 'z', sizeof back);
        EnP(text, back, c.user, 2);
        EXPECT_STREQ(c.expect, back) << c.password;
    }
    /* Bytes equal to the key's scramble to 0. */
    char same_text[57], same[] = "xsame";
    EnP(same_text, same, "ysame", 1);
    // 'x' XOR 'y' is 1, and the four equal letters after it give 0. Such zeros must not be taken
    // for the end of the password, as the "xsamebytes" case above shows.
    EXPECT_EQ(std::string("EP  1  0  0  0  0"), std::string(same_text, 17));

    /* Another key gives another password. */
    char text[57], pw[] = "secret", back[19];
    EnP(text, pw, "alice", 1);
    EnP(text, back, "mallory", 2);
    EXPECT_STRNE("secret", back);
}

TEST(RegEnP, TextFormAndBlankFields)
{
    /* 'a' ^ 'a' is 0 and 'b' ^ 0 is 98: each byte in a "%3d" field. */
    char text[57], pw[] = "ab";
    EnP(text, pw, "a", 1);
    std::string expect = "EP  0 98";
    // Both the password and the key are padded with zeros, so the 16 fields past "ab" hold 0.
    for (int i = 2; i < 18; i++) expect += "  0";
    EXPECT_EQ(expect, text);

    /* A field of three blanks reads as 0: with key "ab" and all fields 0 the
    ** password is the key itself; a field "109" XOR 'a' (97) is 12. */
    std::string t = "EP";
    t += "109";
    for (int i = 1; i < 18; i++) t += "   ";
    char back[19];
    EnP(t.data(), back, "ab", 2);
    // The literal is split because "\x0cb" would be read as one hex escape. The third field is 0
    // and the key has ended, so a zero byte closes the text after 'b'.
    EXPECT_EQ(std::string("\x0c" "b"), std::string(back));
}

TEST(RegEnP, MissingBuffersAreRefused)
{
    char text[57], pw[19] = "x";
    EXPECT_EQ(nullptr, EnP(nullptr, pw, "u", 1));
    EXPECT_EQ(nullptr, EnP(text, nullptr, "u", 2));
    /* A null user is an all-zero key: the bytes stand as they are. */
    EnP(text, pw, nullptr, 1);
    // 'x' is 120 and fills its field without a blank; the next field is the padding, "  0".
    EXPECT_EQ(std::string("EP120  0"), std::string(text, 8));
}

TEST_F(RegTest, DateOrderFromRegionalSettings)
{
    /* Without regional settings: the fixed defaults. */
    EXPECT_STREQ("/M/D/Y", reg_date_order(1));
    EXPECT_STREQ("ENU", reg_date_order(100));
    // 1 asks for the date order and 100 for the language; 2 is neither and gives empty text, not a
    // null pointer.
    EXPECT_STREQ("", reg_date_order(2));

    // A valid result has the separator before each part, and each run of letters shrinks to one
    // capital: "dd.MM.yyyy" with "." becomes ".D.M.Y". A format that cannot be split this way
    // gives empty text.
    struct Case {
        const char *sep, *format, *expect;
    } const cases[] = {
        {".", "dd.MM.yyyy", ".D.M.Y"},
        {"-", "yyyy-MM-dd", "-Y-M-D"},
        {"/", "d/M/yy", "/D/M/Y"},
        {".", "dd.MM/yyyy", ""},  /* two separators */
        {".", "dd.MM", ""},       /* no year */
        {"", "ddMMyyyy", ""},     /* no separator */
    };
    const std::string intl = "Control Panel\\International";
    for (const auto &c : cases) {
        set(HKEY_CURRENT_USER, intl, "sDate", c.sep);
        set(HKEY_CURRENT_USER, intl, "sShortDate", c.format);
        // The settings change on each pass, so this also requires that the order is worked out
        // anew on every call and not kept from the first.
        EXPECT_STREQ(c.expect, reg_date_order(1)) << c.format;
    }
    set(HKEY_CURRENT_USER, intl, "sLanguage", "DEU");
    EXPECT_STREQ("DEU", reg_date_order(100));
}

TEST_F(RegTest, LocaleInfoSizeProtocol)
{
    // With size 0 the call only reports the room needed: the 8 characters of "M/d/yyyy" and the
    // terminator.
    EXPECT_EQ(9, GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, nullptr, 0));
    char buf[9];
    // One byte short is an error here, with the reason in GetLastError, unlike the registry reads
    // by id that return success with empty text.
    EXPECT_EQ(0, GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, buf, 8));
    EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(9, GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, buf, 9));
    EXPECT_STREQ("M/d/yyyy", buf);
    // An unknown locale and an unknown type both return 0; only the last error tells them apart.
    EXPECT_EQ(0, GetLocaleInfoA(0x1234, LOCALE_SDATE, buf, sizeof buf));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(0, GetLocaleInfoA(LOCALE_USER_DEFAULT, 0x5A, buf, sizeof buf));
    EXPECT_EQ((DWORD)ERROR_INVALID_FLAGS, GetLastError());
    set(HKEY_CURRENT_USER, "Control Panel\\International", "sDate", ".");
    // The count includes the terminator, so a one-character separator gives 2. The user's value is
    // used even though the system locale is asked for.
    EXPECT_EQ(2, GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SDATE, buf, sizeof buf));
    EXPECT_STREQ(".", buf);
    // This flag passes over the value set above and brings back the built-in separator.
    EXPECT_EQ(2, GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SDATE | LOCALE_NOUSEROVERRIDE, buf,
                                sizeof buf));
    EXPECT_STREQ("/", buf);
}

TEST(RegMessageBox, ShowsTheProgramTheTextAndTheError)
{
    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    ASSERT_GT(n, 0u);
    ASSERT_EQ(n, strlen(exe));
    // The call runs in a child process so that its output and its return value can be caught and
    // compared.
    auto r = trvtest::run_in_child([] {
        // errno is set right before the call because the message ends with its text; anything in
        // between could change it.
        errno = ENOENT;
        return reg_message_box(nullptr, "opening trconfig");
    });
    EXPECT_EQ(IDOK, r.status);
    EXPECT_EQ(std::string(exe) + ": opening trconfig: " + strerror(ENOENT) + "\n", r.err);

    /* A path that does not fit is cut and terminated. */
    char small[5];
    // Four characters and the terminator fill the buffer. The return is the buffer size, 5, where
    // a path that fits returns its length without the terminator.
    EXPECT_EQ(5u, GetModuleFileNameA(nullptr, small, sizeof small));
    EXPECT_EQ(std::string(exe, 4), small);
    EXPECT_EQ(0u, GetModuleFileNameA((HMODULE)exe, small, sizeof small));
}

TEST(RegSettings, StampCheckAndLegacyFit)
{
    LoginSettings rec{};
    rec.stamp = 740;
    EXPECT_EQ(1, reg_settings_stamp_ok(&rec));
    rec.stamp = 688;
    // A refusal is 87, not 0, so callers must compare with 1 and not test for nonzero.
    EXPECT_EQ(87, reg_settings_stamp_ok(&rec));
    EXPECT_EQ(87, reg_settings_stamp_ok(nullptr));

    LoginSettingsLegacy ok{};
    strcpy(ok.server, "srv1");
    strcpy(ok.host, "h");
    strcpy(ok.user, "u");
    strcpy(ok.password, "p");
    strcpy(ok.ask_password, "n");
    strcpy(ok.service, "1526");
    strcpy(ok.protocol, "trsoctcp");
    strcpy(ok.options, "0123456789012345678");
    // The copy shows that the check only looks at the record and changes none of its bytes.
    LoginSettingsLegacy before = ok;
    EXPECT_EQ(1, reg_settings_fit(&ok));
    EXPECT_EQ(0, memcmp(&before, &ok, sizeof ok));

    /* Fields filled to their end have no room for the terminator. */
    LoginSettingsLegacy full = ok;
    memset(full.options, 'x', sizeof full.options);
    EXPECT_EQ(14, reg_settings_fit(&full));
    // Each case starts again from the good record, so that just one field is at fault and the 14
    // can come from no other.
    full = ok;
    memset(full.user, 'x', sizeof full.user);
    LoginSettingsLegacy kept = full;
    EXPECT_EQ(14, reg_settings_fit(&full));
    EXPECT_EQ(0, memcmp(&kept, &full, sizeof full));
    full = ok;
    memset(full.ask_password, 'y', sizeof full.ask_password);
    EXPECT_EQ(14, reg_settings_fit(&full));
    // A missing record gives 87, kept apart from the 14 of a field that does not fit.
    EXPECT_EQ(87, reg_settings_fit(nullptr));
}

TEST(RegEntry, VersionAndLibraryEntry)
{
    EXPECT_EQ(1, QVREGVersionNumber());
    EXPECT_EQ(1, reg_dll_entry(nullptr, 0, nullptr));
}

} // namespace
