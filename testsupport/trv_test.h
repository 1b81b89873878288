/*
** Helpers shared by the test executables: a private temporary directory per
** test, small file helpers, and running a function or a program in a real
** child process with its output captured.
*/
#ifndef TESTSUPPORT_TRV_TEST_H
#define TESTSUPPORT_TRV_TEST_H

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "testsupport/trv_paths.h"

namespace trvtest {

/* A fresh directory under $TMPDIR (or /tmp), removed with its contents
** when the object ends, or by remove_own_temp_dirs in a process that ends
** without running destructors. */
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    friend void remove_own_temp_dirs();
    std::string path_;
    pid_t owner_; /* the process that made it */
};

/* Removes the directory of every live TempDir this process made. For a
** process about to end by _exit (run_in_child's fork, the new process of
** run_in_new_process), which runs no destructor: a TempDir its test body
** made before the call would stay behind. TempDirs inherited through a
** fork belong to the parent and are left alone. */
void remove_own_temp_dirs();

/* Sets (value non-null) or removes one environment variable for the life
** of the object, and puts back what was there before. */
class EnvVar {
  public:
    EnvVar(const char *name, const char *value);
    ~EnvVar();
    EnvVar(const EnvVar &) = delete;
    EnvVar &operator=(const EnvVar &) = delete;

  private:
    std::string name_, old_;
    bool had_ = false;
};

/* Whole-file helpers; they fail the current test on error. */
void write_file(const std::string &path, const std::string &data);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
void remove_tree(const std::string &path);

struct ChildResult {
    int status = -1;       /* exit code (0..255), or -1 when killed */
    int signal = 0;        /* terminating signal, 0 when it exited */
    std::string out;       /* what it wrote on standard output */
    std::string err;       /* what it wrote on standard error */
};

/* Runs fn in a forked child whose standard output and error go to pipes;
** the child exits with fn's result (or whatever fn does itself). stdin_data
** is fed on standard input, which is then closed. */
ChildResult run_in_child(const std::function<int()> &fn, const std::string &stdin_data = "",
                         int timeout_sec = 60);

/* Runs fn in a new process rather than a fork of this one: this test
** program started again for the current test alone, which runs its body up
** to this call and then fn, whose result ends that process. For code that
** fixes process-wide state at its first use (the client locale, DB_LOCALE
** read once), which a fork inherits from whatever cases ran before in the
** same process. In the first test of a process (as ctest runs each) it is
** run_in_child: nothing of other cases is there to inherit. The n-th call
** of a test is the n-th call in its new process; there the calls before it
** return status 0 at once without running. out and err hold what fn wrote;
** a call the new process never reached is status -1 with the reason in
** err. */
ChildResult run_in_new_process(const std::function<int()> &fn, int timeout_sec = 60);

/* The same with env added to the new process's environment ("" value:
** removed), for code that reads those variables once per process: always a
** new process, also in the first test of one. */
ChildResult run_in_new_process(const std::function<int()> &fn, const std::map<std::string, std::string> &env,
                               int timeout_sec = 60);

/* The environment of the current process with `env` on top ("" value:
** removed), as KEY=VALUE strings in key order: what a program started by a
** test is given. */
std::vector<std::string> environment_with(const std::map<std::string, std::string> &env);

/* Runs a program with the given arguments (argv[0] included) and an
** environment of the current one with `env` added ("" value: removed). */
ChildResult run_program(const std::vector<std::string> &argv,
                        const std::map<std::string, std::string> &env = {},
                        const std::string &stdin_data = "", int timeout_sec = 60);

/* Directory of the staged product, as configured by the build. */
std::string product_dir();

} // namespace trvtest

#endif
