#pragma once
// Runs a built program as a child process, the way a person's shell would,
// and keeps what it printed on each stream. Programs started here are given
// glibc's huge-page tunable in GLIBC_TUNABLES as their own restart would add
// it, so that they start once rather than twice (program_run.cpp says why).
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvik::test {

// The application and the demo-mix maker in the build tree.
inline const std::filesystem::path app_program = std::filesystem::path(TARVIK_BUILD_DIR) / "tarvik-app" / "tarvik-app";
inline const std::filesystem::path demo_tool = std::filesystem::path(TARVIK_BUILD_DIR) / "tools" / "make_demo_mix";

// Single-quoted for the shell (the tests' paths and arguments hold no quote).
std::string quoted(const std::string& s);

struct ProgramRun {
  int status = -1;  // exit code; -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
  // Standard output line by line.
  std::vector<std::string> lines() const;
  // The last line of standard error: the run's one failure sentence (log
  // lines stand before it).
  std::string last_err() const;
};

// Runs `prefix` followed by `program` and `args`, each quoted; `prefix` is
// shell text ("env -u X "), empty for none. Standard error goes through the
// file "stderr.txt" in `scratch`.
ProgramRun run_program(const std::string& prefix, const std::filesystem::path& program,
                       const std::vector<std::string>& args, const std::filesystem::path& scratch);

// Starts `program` with `args` and its output thrown away, without waiting
// for it: its process id, -1 when it could not be started.
pid_t start_quietly(const std::filesystem::path& program, const std::vector<std::string>& args);
// The same with its standard output written to the file `out`.
pid_t start_quietly(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& out);
// The same in exactly `environment` ("NAME=value" entries), nothing added.
pid_t start_in_environment(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& out, std::vector<std::string> environment);

}  // namespace tarvik::test
