/* Tests of the runtime's environment settings: the lookup order over the
** process environment, the locale-state overrides, the two settings records
** and the settings store; maximum lengths and the "too long" warning;
** rt_putenv into the in-process record; the product directory derived from
** the program's location; the old NLS mode's category defaults and copies;
** a host's extra variables. */
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/trv_test.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using trvtest::TempDir;

/* Sets (or, for null, removes) environment variables for one test and puts
** the old values back afterwards. */
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    ~ScopedEnv()
    {
        for (auto &[name, old] : saved_) {
            if (old.first)
                setenv(name.c_str(), old.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void set(const std::string &name, const char *value)
    {
        if (!saved_.count(name)) {
            const char *old = getenv(name.c_str());
            saved_[name] = {old != nullptr, old != nullptr ? old : ""};
        }
        if (value != nullptr)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }

  private:
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

/* Empties the in-process record (releasing pointer settings first). */
void clear_inprocess()
{
    rt_putenv("CLIENT_LOCALE=");
    rt_putenv("DB_LOCALE=");
    memset(rt_settings_inprocess_record(), 0, sizeof(rt_settings_record_t));
}

/* The overrides the locale set-up may have made are released; a test that
** stores its own clears it before it ends. */
static void drop_overrides()
{
    for (char *&o : rt_thread_locale_state()->overrides) {
        free(o);
        o = nullptr;
    }
}

/* A store built anew from the current environment, with empty records and
** no locale overrides. */
struct FreshSettings {
    FreshSettings()
    {
        rt_settings_free();
        clear_inprocess();
        drop_overrides();
        EXPECT_EQ(rt_settings_ready(), 0);
    }
    ~FreshSettings()
    {
        drop_overrides();
        clear_inprocess();
        rt_settings_free();
    }
};

std::string str(const char *s) { return s != nullptr ? s : "(none)"; }

TEST(RtEnvTable, KnownRowsAndSettings)
{
    EXPECT_STREQ(known_env_table[RT_ENV_DIZUROZAVOR].name, "DIZUROZAVOR");
    EXPECT_EQ(known_env_table[RT_ENV_DIZUROZAVOR].max_len, 256);
    EXPECT_EQ(known_env_table[RT_ENV_VIZURURISERVER].max_len, 128);
    EXPECT_STREQ(known_env_table[RT_ENV_LC_TIME].name, "LC_TIME");
    EXPECT_STREQ(known_env_table[RT_ENV_DBDELIMITER].def, "|");
    EXPECT_EQ(known_env_table[RT_ENV_KNOWN_COUNT].name, nullptr);
    EXPECT_STREQ(known_env_table[RT_ENV_KNOWN_COUNT - 1].name, "XTRACE");
    EXPECT_EQ(rt_env_max_length("DIZUROZAVOR"), 256);
    EXPECT_EQ(rt_env_max_length("DBPRINT"), 0);
    EXPECT_EQ(rt_env_max_length("NO_SUCH_NAME"), -1);
    EXPECT_EQ(rt_env_max_length(nullptr), -1);
    /* Every setting's field lies inside the record and holds its values. */
    for (const rt_setting_t &s : registry_env_table) {
        EXPECT_LE(s.position + s.width, RT_SETTINGS_RECORD_SIZE) << s.name;
        if (s.kind == RT_SET_TEXT && strcmp(s.name, "DBDATE") && strcmp(s.name, "VIZURURISERVER")) {
            EXPECT_LE(s.accepted, s.width) << s.name;
        }
    }
}

/* A name is a setting when it is a row's name in any ASCII case; a name one
** character longer or shorter than a row's is not, unless it is another
** row's. */
TEST(RtEnv, EverySettingFoundInAnyCase)
{
    FreshSettings fresh;
    auto upper_of = [](std::string t) {
        for (char &c : t)
            if (c >= 'a' && c <= 'z') c = (char)(c - 32);
        return t;
    };
    auto is_row = [&](const std::string &name) {
        for (const rt_setting_t &s : registry_env_table)
            if (upper_of(s.name) == upper_of(name)) return true;
        return false;
    };
    for (const rt_setting_t &s : registry_env_table) {
        std::string upper = upper_of(s.name), lower = s.name, mixed = upper;
        for (size_t i = 0; i < lower.size(); i++) {
            if (lower[i] >= 'A' && lower[i] <= 'Z') lower[i] = (char)(lower[i] + 32);
            if (i % 2) mixed[i] = lower[i];
        }
        std::string longer = upper + "X", shorter = upper.substr(0, upper.size() - 1);
        for (const std::string &name : {std::string(s.name), upper, lower, mixed, longer, shorter}) {
            int32_t mark = -1;
            rt_settings_get(name.c_str(), &mark);
            EXPECT_EQ(mark, is_row(name) ? 1 : 0) << name;
        }
    }
    int32_t mark = -1;
    rt_settings_get("", &mark);
    EXPECT_EQ(mark, 0);
}

/* Each place of the lookup, from the first to the last, answers when the
** places before it hold nothing. */
TEST(RtEnv, LookupOrder)
{
    ScopedEnv env;
    env.set("DBTIME", nullptr);
    env.set("DBPRINT", nullptr);
    FreshSettings fresh;
    rt_settings_record_t *reg = rt_settings_registry_record();
    ASSERT_NE(reg, nullptr);
    char override_text[] = "%H-override";

    env.set("DBTIME", "%H-env");
    rt_thread_locale_state()->overrides[RT_OVR_DBTIME] = override_text;
    ASSERT_EQ(rt_putenv("DBTIME=%H-inproc"), 0);
    strcpy(reg->dbtime, "%H-registry");

    EXPECT_EQ(str(rt_getenv("DBTIME", RT_ENV_DBTIME)), "%H-env");
    EXPECT_EQ(str(rt_getenv_settings("DBTIME", RT_ENV_DBTIME)), "%H-inproc") << "records before the environment";
    env.set("DBTIME", nullptr);
    EXPECT_EQ(str(rt_getenv("DBTIME", RT_ENV_DBTIME)), "%H-override");
    EXPECT_EQ(str(rt_getenv_name("dbtime")), "%H-override") << "overrides are named without regard to case";
    rt_thread_locale_state()->overrides[RT_OVR_DBTIME] = nullptr;
    EXPECT_EQ(str(rt_getenv("DBTIME", -1)), "%H-inproc");
    memset(rt_settings_inprocess_record()->dbtime, 0, sizeof reg->dbtime);
    EXPECT_EQ(str(rt_getenv("DBTIME", RT_ENV_DBTIME)), "%H-registry");
    memset(reg->dbtime, 0, sizeof reg->dbtime);
    EXPECT_EQ(rt_getenv("DBTIME", RT_ENV_DBTIME), nullptr) << "one of the 68 ends at the records";
    EXPECT_EQ(rt_util_error, 0);

    /* Names outside the records end at the store and its defaults. */
    EXPECT_EQ(str(rt_getenv("DBPRINT", RT_ENV_DBPRINT)), "lpr");
    EXPECT_EQ(str(rt_getenv("DBDELIMITER", -1)), "|");
    EXPECT_EQ(rt_getenv("DBPATH", RT_ENV_DBPATH), nullptr) << "its default is never reached";
    EXPECT_EQ(rt_getenv("NODEFDAC", -1), nullptr);
    EXPECT_EQ(rt_getenv_plain("DBPRINT"), nullptr) << "no defaults";
    env.set("DBPRINT", "lp -d x");
    EXPECT_EQ(str(rt_getenv("DBPRINT", RT_ENV_DBPRINT)), "lp -d x");
    EXPECT_EQ(str(rt_getenv_plain("DBPRINT")), "lp -d x");
    EXPECT_EQ(str(rt_settings_store_get("DBPRINT", RT_ENV_DBPRINT)), "lpr");

    /* Why a lookup found nothing. */
    EXPECT_EQ(rt_getenv(nullptr, -1), nullptr);
    EXPECT_EQ(rt_util_error, RT_ENV_NONAME);
    EXPECT_EQ(rt_getenv("TRV_NOT_A_KNOWN_NAME", -1), nullptr);
    EXPECT_EQ(rt_util_error, RT_ENV_UNKNOWN);
    EXPECT_EQ(rt_settings_store_get("DBPRINT", 5000), nullptr) << "an identifier outside the store";
    EXPECT_EQ(rt_util_error, RT_ENV_UNKNOWN);
    EXPECT_EQ(rt_settings_store_get("DBPRINT", 3), nullptr) << "the identifier's entry, whatever its name";
    EXPECT_EQ(str(rt_settings_store_get("DBPRINT", -1)), "lpr");
}

/* Every variable the locale state may override is answered by its
** override whatever the case of the name; names that begin with any other
** letter pass on to the records. */
TEST(RtEnv, OverridesByEveryNameInAnyCase)
{
    const struct {
        const char *upper, *lower;
        int32_t slot;
    } rows[] = {
        {"CLIENT_LOCALE", "client_locale", RT_OVR_CLIENT_LOCALE}, {"DB_LOCALE", "db_locale", RT_OVR_DB_LOCALE},
        {"DBNLS", "dbnls", RT_OVR_DBNLS},                         {"DBLANG", "dblang", RT_OVR_DBLANG},
        {"LC_CTYPE", "lc_ctype", RT_OVR_LC_CTYPE},                {"LC_COLLATE", "lc_collate", RT_OVR_LC_COLLATE},
        {"LC_NUMERIC", "lc_numeric", RT_OVR_LC_NUMERIC},          {"LC_MONETARY", "lc_monetary", RT_OVR_LC_MONETARY},
        {"DBMONEY", "dbmoney", RT_OVR_DBMONEY},                   {"LC_TIME", "lc_time", RT_OVR_LC_TIME},
        {"DBTIME", "dbtime", RT_OVR_DBTIME},                      {"DBDATE", "dbdate", RT_OVR_DBDATE},
        {"GL_DATE", "gl_date", RT_OVR_GL_DATE},                   {"GL_DATETIME", "gl_datetime", RT_OVR_GL_DATETIME},
    };
    ScopedEnv env;
    FreshSettings fresh;
    char text[] = "override";
    for (const auto &r : rows) {
        SCOPED_TRACE(r.upper);
        env.set(r.upper, nullptr);
        /* The locale state owns what a slot holds: it is put back. */
        char *owned = rt_thread_locale_state()->overrides[r.slot];
        rt_thread_locale_state()->overrides[r.slot] = text;
        EXPECT_EQ(rt_getenv_name(r.upper), text);
        EXPECT_EQ(rt_getenv_name(r.lower), text);
        std::string mixed = r.lower;
        mixed[0] = r.upper[0];
        EXPECT_EQ(rt_getenv_name(mixed.c_str()), text);
        rt_thread_locale_state()->overrides[r.slot] = owned;
        EXPECT_NE(rt_getenv_name(r.upper), text);
    }
    /* A name of another first letter, one like an override's but for its
    ** first letter, and the empty name. */
    env.set("FET_BUF_SIZE", nullptr);
    env.set("XLC_TIME", nullptr);
    char *owned = rt_thread_locale_state()->overrides[RT_OVR_LC_TIME];
    rt_thread_locale_state()->overrides[RT_OVR_LC_TIME] = text;
    EXPECT_NE(rt_getenv("FET_BUF_SIZE", -1), text);
    EXPECT_NE(rt_getenv_name("XLC_TIME"), text);
    EXPECT_NE(rt_getenv_name("C_TIME"), text);
    EXPECT_NE(rt_getenv_name(""), text);
    rt_thread_locale_state()->overrides[RT_OVR_LC_TIME] = owned;
}

/* Threads looking names up at once each read the outcome of their own
** lookup: one thread's failure is not wiped out by another's success in
** between. */
TEST(RtEnv, LookupErrorBelongsToTheCallingThread)
{
    ASSERT_EQ(rt_getenv("DBPRINT", RT_ENV_DBPRINT) != nullptr || rt_util_error == 0, true);
    std::latch failed(1), other_done(1);
    int32_t seen = 0;
    std::thread t([&] {
        rt_getenv(nullptr, -1);
        failed.count_down();
        other_done.wait();
        seen = rt_util_error;
    });
    failed.wait();
    rt_getenv("DBPRINT", RT_ENV_DBPRINT);
    EXPECT_EQ(rt_util_error, 0);
    other_done.count_down();
    t.join();
    EXPECT_EQ(seen, RT_ENV_NONAME);
}

TEST(RtEnv, StoreSet)
{
    FreshSettings fresh;
    EXPECT_EQ(rt_settings_store_set("SUBQCACHESZ", "25", nullptr), 0);
    EXPECT_EQ(str(rt_settings_store_get("SUBQCACHESZ", -1)), "25");
    EXPECT_EQ(rt_settings_store_set("SUBQCACHESZ", "", nullptr), 0);
    EXPECT_EQ(str(rt_settings_store_get("SUBQCACHESZ", -1)), "");
    EXPECT_EQ(rt_settings_store_set("SUBQCACHESZ", nullptr, nullptr), 0);
    EXPECT_EQ(rt_settings_store_get("SUBQCACHESZ", -1), nullptr);
    EXPECT_EQ(rt_util_error, 0) << "an entry without a value is no error";
    std::string long_value(129, 's');
    EXPECT_EQ(rt_settings_store_set("VIZURURISERVER", long_value.c_str(), nullptr), RT_ENV_TOOLONG);
    EXPECT_EQ(rt_settings_store_set("VIZURURISERVER", long_value.substr(1).c_str(), nullptr), 0);
    EXPECT_EQ(rt_settings_store_set(nullptr, "x", nullptr), RT_ENV_NONAME);
    EXPECT_EQ(rt_settings_store_set("TRV_NOT_A_KNOWN_NAME", "x", nullptr), RT_ENV_UNKNOWN);
}

/* A process value over its name's maximum counts as unset (-4 stays in the
** error cell) and the lookup goes on. */
TEST(RtEnv, OverLongValue)
{
    ScopedEnv env;
    FreshSettings fresh;
    std::string v129(129, 'a');
    env.set("VIZURURISERVER", v129.c_str());
    EXPECT_EQ(rt_getenv("VIZURURISERVER", RT_ENV_VIZURURISERVER), nullptr);
    EXPECT_EQ(rt_util_error, RT_ENV_TOOLONG);
    ASSERT_EQ(rt_putenv("VIZURURISERVER=srv_in_record"), 0);
    EXPECT_EQ(str(rt_getenv("VIZURURISERVER", -1)), "srv_in_record");
    EXPECT_EQ(rt_util_error, RT_ENV_TOOLONG);
    EXPECT_EQ(str(rt_getenv_plain("VIZURURISERVER")), v129) << "no maximum";
    env.set("VIZURURISERVER", std::string(128, 'b').c_str());
    EXPECT_EQ(str(rt_getenv("VIZURURISERVER", RT_ENV_VIZURURISERVER)), std::string(128, 'b'));
    EXPECT_EQ(rt_util_error, 0);
}

TEST(RtEnv, TooLongWarning)
{
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    env_too_long_warning(f, "HOMEDRIVE", RT_ENV_HOMEDRIVE, 255, "nt_passwd", 42, -1);
    env_too_long_warning(f, "DIZUROZAVOR", -1, 0, nullptr, 0, 0);
    env_too_long_warning(f, nullptr, RT_ENV_VIZURURISERVER, 0, "x", 1, -4);
    rt_print_line(f, "%s", "");
    const char *empty = "";
    rt_print_line(f, empty, 0); /* an empty format prints nothing */
    rt_print_line(f, nullptr);
    rewind(f);
    std::string text(4096, '\0');
    text.resize(fread(text.data(), 1, text.size(), f));
    fclose(f);
    EXPECT_EQ(text,
              "WARNING: \n"
              "Environment variable HOMEDRIVE is too long (maximum is 255 characters).\n"
              "File: nt_passwd, line: 42, status: -1.\n"
              "WARNING: \n"
              "Environment variable DIZUROZAVOR is too long (maximum is 256 characters).\n"
              "WARNING: \n"
              "Environment variable (Unknown) is too long (maximum is 128 characters).\n"
              "File: x, line: 1, status: -4.\n"
              "\n");
    trvtest::ChildResult r = trvtest::run_in_child([] {
        env_too_long_warning_stderr("HOMEDRIVE", RT_ENV_HOMEDRIVE, 255, "nt_passwd", 7, 0);
        return 0;
    });
    EXPECT_EQ(r.err, "WARNING: \nEnvironment variable HOMEDRIVE is too long (maximum is 255 characters).\n"
                     "File: nt_passwd, line: 7, status: 0.\n");
}

TEST(RtEnv, PutenvIntoRecord)
{
    ScopedEnv env;
    env.set("DELIMIDENT", nullptr);
    env.set("DBANSIWARN", nullptr);
    env.set("TRV_PUT_TEST", nullptr);
    env.set("VIZURURISERVER", nullptr);
    env.set("DBMONEY", nullptr);
    env.set("DBLANG", nullptr);
    env.set("CLIENT_LOCALE", nullptr);
    env.set("DB_LOCALE", nullptr);
    FreshSettings fresh;
    rt_settings_record_t *in = rt_settings_inprocess_record();
    struct Case {
        const char *text;
        int32_t rc;
        const char *lookup; /* rt_getenv of the name afterwards */
    };
    const Case cases[] = {
        {"DELIMIDENT=", 0, nullptr},    /* stores 'n' */
        {"DELIMIDENT=yes", 0, "y"},
        {"DELIMIDENT=1", -1, "y"},       /* refused, the old value stays */
        {"DELIMIDENT=No", 0, nullptr},
        {"delimident=Y", 0, "y"},        /* names without regard to case */
        {"DBANSIWARN=y", 0, "y"},
        {"DBMONEY=$,", 0, "$,"},
        {"DBMONEY=123456789012345678", 0, "123456789012345678"},
        {"DBMONEY=1234567890123456789", -1, "123456789012345678"}, /* 19 do not fit */
        {"DBLANG", 0, nullptr},          /* no '=': an empty value */
        {"", -1, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(rt_putenv(c.text), c.rc) << c.text;
        std::string name = std::string(c.text).substr(0, std::string(c.text).find('='));
        if (name.empty()) continue;
        /* Once the default locale has loaded its monetary conventions, its
        ** DBMONEY default ("$.") stands before the records in rt_getenv. */
        const char *got = name == "DBMONEY" ? rt_getenv_settings(name.c_str(), -1) : rt_getenv(name.c_str(), -1);
        EXPECT_EQ(str(got), str(c.lookup)) << c.text;
    }
    EXPECT_EQ(rt_putenv(nullptr), -1);
    EXPECT_STREQ(in->delimident, "Y");
    int32_t mark = 0;
    rt_putenv("DELIMIDENT=n");
    EXPECT_EQ(rt_settings_get("DELIMIDENT", &mark), nullptr);
    EXPECT_EQ(mark, 1);
    EXPECT_EQ(str(rt_settings_get_yn("DELIMIDENT", &mark)), "n");
    EXPECT_EQ(rt_settings_get("DBPRINT", &mark), nullptr);
    EXPECT_EQ(mark, 0);

    /* The long field takes up to 128 characters; 129 are refused and leave
    ** the short field cleared. */
    std::string v128 = "VIZURURISERVER=" + std::string(128, 'k');
    EXPECT_EQ(rt_putenv(v128.c_str()), 0);
    EXPECT_EQ(str(rt_getenv("VIZURURISERVER", -1)), std::string(128, 'k'));
    EXPECT_EQ(in->vizururiserver[0], '\0');
    EXPECT_EQ(rt_putenv((v128 + "k").c_str()), -1);

    /* A pointer setting keeps pointing into the caller's text. */
    char text[] = "CLIENT_LOCALE=de_de.8859-1";
    EXPECT_EQ(rt_putenv(text), 0);
    EXPECT_EQ(rt_getenv_settings_name("CLIENT_LOCALE"), text + 14);
    EXPECT_EQ(rt_setenv("DB_LOCALE", "en_us.utf8"), 0);
    EXPECT_EQ(str(rt_getenv_settings("DB_LOCALE", -1)), "en_us.utf8");
    EXPECT_EQ(rt_setenv("DB_LOCALE", nullptr), 0);
    EXPECT_EQ(rt_getenv_settings("DB_LOCALE", -1), nullptr);

    /* Names outside the 68 go to the process environment. */
    EXPECT_EQ(rt_putenv("TRV_PUT_TEST=seen"), 0);
    EXPECT_EQ(str(getenv("TRV_PUT_TEST")), "seen");
    EXPECT_EQ(rt_setenv("TRV_PUT_TEST", ""), 0);
    EXPECT_EQ(getenv("TRV_PUT_TEST"), nullptr);
    EXPECT_EQ(rt_putenv("=x"), -1);
    EXPECT_EQ(rt_setenv("DELIMIDENT", "maybe"), RT_ENV_ENOMEM) << "refused by rt_putenv";
}

/* The registry record's own rules: the long forms of DBDATE and
** VIZURURISERVER count, the WIN32 settings come from the in-process record
** only, and a field without its terminator is not read past its width. */
TEST(RtEnv, RegistryRecordFields)
{
    ScopedEnv env;
    for (const char *n : {"DBDATE", "WIN32USER", "DBNLS", "DELIMIDENT"}) env.set(n, nullptr);
    FreshSettings fresh;
    rt_settings_record_t *reg = rt_settings_registry_record();
    ASSERT_NE(reg, nullptr);
    strcpy(reg->dbdate_long, "Y4MD-");
    strcpy(reg->win32user_long, "someone");
    memset(reg->dbnls, 'x', sizeof reg->dbnls);
    reg->delimident[0] = 'y';
    EXPECT_EQ(str(rt_getenv("DBDATE", RT_ENV_DBDATE)), "Y4MD-");
    EXPECT_EQ(rt_getenv("WIN32USER", -1), nullptr);
    EXPECT_EQ(rt_getenv("DBNLS", RT_ENV_DBNLS), nullptr);
    EXPECT_EQ(str(rt_getenv("DELIMIDENT", -1)), "y");
    rt_putenv("DELIMIDENT=n");
    EXPECT_EQ(rt_getenv("DELIMIDENT", -1), nullptr) << "the in-process N wins";
    EXPECT_EQ(str(rt_getenv_plain("DELIMIDENT")), "n");
    ASSERT_EQ(rt_putenv("DBDATE=DMY4/"), 0);
    EXPECT_EQ(str(rt_getenv("DBDATE", RT_ENV_DBDATE)), "DMY4/");
}

/* DIZUROZAVOR from the environment wins; without it the directory above the
** program's bin or lib directory is the product directory, and a program
** elsewhere has none. */
TEST(RtEnv, ProductDirFromProgramPath)
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::filesystem::path probe = std::filesystem::path(self).parent_path() / "rt_env_probe";
    ASSERT_TRUE(std::filesystem::exists(probe)) << probe;
    TempDir dir;
    struct Case {
        std::string sub;
        std::string expect;
    };
    const Case cases[] = {
        {"prod/bin", "DIZUROZAVOR=" + dir.path() + "/prod\n"},
        {"prod2/LIB", "DIZUROZAVOR=" + dir.path() + "/prod2\n"},
        {"prod3/tools", "DIZUROZAVOR unset\n"},
    };
    for (const Case &c : cases) {
        std::filesystem::create_directories(dir.path() + "/" + c.sub);
        std::string copy = dir.path() + "/" + c.sub + "/probe";
        std::filesystem::copy_file(probe, copy);
        trvtest::ChildResult r = trvtest::run_program({copy, "DIZUROZAVOR"}, {{"DIZUROZAVOR", ""}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.expect) << c.sub;
        r = trvtest::run_program({copy, "DIZUROZAVOR"}, {{"DIZUROZAVOR", "/opt/given"}});
        EXPECT_EQ(r.out, "DIZUROZAVOR=/opt/given\n");
    }
}

/* In the old NLS mode the five categories get LANG, or the default locale
** without it, in the store. */
TEST(RtEnv, NlsCategoryDefaults)
{
    for (const char *lang : {(const char *)nullptr, "fr_FR.1252"}) {
        trvtest::ChildResult r = trvtest::run_in_child([lang] {
            setenv("DBNLS", "1", 1);
            if (lang != nullptr)
                setenv("LANG", lang, 1);
            else
                unsetenv("LANG");
            setenv("LC_TIME", "", 1);
            for (const char *n : {"LC_COLLATE", "LC_CTYPE", "LC_MONETARY", "LC_NUMERIC"}) unsetenv(n);
            rt_settings_free();
            if (rt_settings_ready() != 0) return 99;
            std::string want = lang != nullptr ? lang : "en_US.1252";
            int bad = 0;
            for (const char *n : {"LC_COLLATE", "LC_CTYPE", "LC_MONETARY", "LC_NUMERIC", "LC_TIME"}) {
                const char *v = rt_settings_store_get(n, -1);
                if (v == nullptr || want != v) bad++;
            }
            /* LC_TIME was empty in the environment: the record got it too. */
            if (want != rt_settings_inprocess_record()->lc_time) bad += 10;
            if (rt_settings_inprocess_record()->lc_ctype[0] != '\0') bad += 100;
            return bad;
        });
        EXPECT_EQ(r.status, 0) << (lang ? lang : "no LANG") << r.err;
    }
}

TEST(RtEnv, HostExtras)
{
    ScopedEnv env;
    env.set("TRV_HOST_EXTRA", nullptr);
    static const rt_env_pair_t extras[] = {{"TRV_HOST_EXTRA", "from-host"}, {"TRV_HOST_EMPTY", ""}, {nullptr, nullptr}};
    rt_settings_extra_set(extras);
    {
        FreshSettings fresh;
        EXPECT_EQ(str(rt_getenv("TRV_HOST_EXTRA", -1)), "from-host");
        EXPECT_EQ(str(rt_getenv("TRV_HOST_EMPTY", -1)), "");
        env.set("TRV_HOST_EXTRA", "env");
        EXPECT_EQ(str(rt_getenv("TRV_HOST_EXTRA", -1)), "env");
    }
    rt_settings_extra_set(nullptr);
}

/* In a child: refreshing the copies sets the C library's categories and
** rebuilds the process-wide byte class table. */
TEST(RtEnv, NlsCopies)
{
    trvtest::TempDir root;
    trvtest::ChildResult r = trvtest::run_in_child([&] {
        /* no regional language: the categories take the user's default, C */
        setenv("TRV_PLATFORM_ROOT", root.path().c_str(), 1);
        setenv("LC_ALL", "C", 1);
        ScopedEnv env;
        env.set("DBNLS", nullptr);
        env.set("LC_COLLATE", nullptr);
        std::string long_ctype(70, 'c');
        env.set("LC_CTYPE", long_ctype.c_str());
        FreshSettings fresh;
        EXPECT_EQ(rt_nls_refresh(0), 0);
        EXPECT_EQ(str(rt_nls_get("DBNLS")), "0");
        EXPECT_EQ(str(rt_nls_get("LC_CTYPE")), long_ctype.substr(0, 64)) << "copies hold 64 characters";
        EXPECT_EQ(str(rt_nls_get("LC_COLLATE")), "");
        EXPECT_EQ(rt_nls_ctype_known(), 1);
        env.set("LC_CTYPE", nullptr);
        env.set("DBNLS", "2");
        EXPECT_EQ(rt_nls_refresh(1), 0);
        EXPECT_EQ(str(rt_nls_get("DBNLS")), "2");
        EXPECT_EQ(rt_nls_ctype_known(), 0);
        EXPECT_EQ(rt_nls_set("LC_COLLATE", "de_DE"), 0);
        EXPECT_EQ(str(rt_nls_get("LC_COLLATE")), "de_DE");
        EXPECT_EQ(rt_nls_get("LANG"), nullptr);
        EXPECT_EQ(rt_nls_set("LANG", "x"), -1);
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

} // namespace
