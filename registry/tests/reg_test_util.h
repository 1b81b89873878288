/*
** What the registry layer's tests share: a fixture that gives each case a
** registry of its own, and direct reads and writes of the registry to set
** up and inspect what the layer does.
*/
#ifndef REGISTRY_TESTS_REG_TEST_UTIL_H
#define REGISTRY_TESTS_REG_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "registry/reg_layer.h"
#include "testsupport/trv_test.h"

namespace regtest {

using trvtest::EnvVar;

/* The layer's key paths. */
inline std::string env_path() { return "Software\\Vizururi\\ENVIRONMENT"; }
inline std::string hosts_path() { return "Software\\Vizururi\\SqlHosts"; }
inline std::string netrc_path() { return "Software\\Vizururi\\netrc"; }

class RegTest : public ::testing::Test {
  protected:
    trvtest::TempDir dir;
    EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};

    /* Stores a string value, creating the key. */
    static void set(HKEY base, const std::string &path, const char *name, const std::string &text)
    {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(base, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &k, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name, 0, REG_SZ, (const BYTE *)text.c_str(),
                                                (DWORD)text.size() + 1));
        RegCloseKey(k);
    }
    /* Creates a key. */
    static void mkkey(HKEY base, const std::string &path)
    {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(base, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &k, nullptr));
        RegCloseKey(k);
    }
    /* A string value's text, or nothing when the key or value is missing. */
    static std::optional<std::string> get(HKEY base, const std::string &path, const char *name)
    {
        HKEY k;
        if (RegOpenKeyExA(base, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
        char buf[4096];
        DWORD cb = sizeof buf;
        LONG rc = RegQueryValueExA(k, name, nullptr, nullptr, (LPBYTE)buf, &cb);
        RegCloseKey(k);
        if (rc != ERROR_SUCCESS) return {};
        return std::string(buf, strnlen(buf, cb));
    }
    static bool exists(HKEY base, const std::string &path)
    {
        HKEY k;
        if (RegOpenKeyExA(base, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }
};

/* Splits an enumeration list (texts, then one more zero byte) into its
** texts. */
inline std::vector<std::string> split_list(const char *buf, size_t size)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < size && buf[at] != '\0') {
        size_t len = strnlen(buf + at, size - at);
        out.emplace_back(buf + at, len);
        at += len + 1;
    }
    return out;
}

} // namespace regtest

#endif
