/*
** Helpers of the locale-library tests: a guard that puts the hook table back
** to its start state, a guard for one real environment variable, a fake
** environment served through the getenv slot, and a stream over a temporary
** file with given contents.
*/
#ifndef LOCALE_CORE_TESTS_GL_TEST_UTIL_H
#define LOCALE_CORE_TESTS_GL_TEST_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

#include "locale/core/gl_ext.h"
#include "testsupport/trv_test.h"

namespace gltest {

/* Empties every slot and switches the table off, on entry and on exit. */
struct HookGuard {
    HookGuard() { clear(); }
    ~HookGuard() { clear(); }
    static void clear()
    {
        int32_t cell = 0;
        for (int32_t s = 0; s < GL_EXT_SLOTS; s++) gl_setextfunc(&cell, s, nullptr);
        _gl_reset_ext_func();
    }
};

/* Sets (or, with nullopt, removes) a real environment variable and puts the
** old value back at the end. */
class EnvGuard {
  public:
    EnvGuard(const char *name, std::optional<std::string> value) : name_(name)
    {
        const char *old = getenv(name);
        if (old != nullptr) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvGuard()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

/* The environment the library sees through its getenv slot. */
inline std::map<std::string, std::string> &fake_env()
{
    static std::map<std::string, std::string> env;
    return env;
}

inline char *fake_getenv(const char *name)
{
    auto it = fake_env().find(name);
    return it == fake_env().end() ? nullptr : it->second.data();
}

/* Serves the library's getenv from fake_env() for the guard's life. */
struct FakeEnv {
    explicit FakeEnv(std::initializer_list<std::pair<const std::string, std::string>> vars)
        : FakeEnv(std::map<std::string, std::string>(vars))
    {
    }
    explicit FakeEnv(std::map<std::string, std::string> vars)
    {
        fake_env() = std::move(vars);
        int32_t cell = 0;
        gl_setextfunc(&cell, GL_EXT_GETENV, reinterpret_cast<gl_extfunc_t>(fake_getenv));
    }
    ~FakeEnv()
    {
        int32_t cell = 0;
        gl_setextfunc(&cell, GL_EXT_GETENV, nullptr);
        fake_env().clear();
    }
    FakeEnv(const FakeEnv &) = delete;
    FakeEnv &operator=(const FakeEnv &) = delete;
};

/* A stream reading the given text from a file in its own temporary directory. */
class TextStream {
  public:
    explicit TextStream(const std::string &text)
    {
        std::string path = dir_.file("input");
        trvtest::write_file(path, text);
        f_ = fopen(path.c_str(), "r");
    }
    ~TextStream()
    {
        if (f_ != nullptr) fclose(f_);
    }
    TextStream(const TextStream &) = delete;
    TextStream &operator=(const TextStream &) = delete;
    FILE *get() const { return f_; }
    /* What is left to read. */
    std::string rest()
    {
        std::string s;
        int c;
        while ((c = fgetc(f_)) != EOF) s.push_back(static_cast<char>(c));
        return s;
    }

  private:
    trvtest::TempDir dir_;
    FILE *f_ = nullptr;
};

} // namespace gltest

#endif
