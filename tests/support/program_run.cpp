#include "program_run.hpp"

#include "command_output.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace tarvik::test {

namespace {

// Our programs restart themselves once with glibc's huge-page tunable added
// to GLIBC_TUNABLES (tarvik/core/huge_pages.hpp), loading the program and
// its libraries twice: about a quarter of a processor second a run, over the
// hundreds of runs the tests make. Started here with the tunable already
// given, exactly as the restart would add it, each runs as its restarted self
// from the start. The restart itself is checked on runs that do not come
// through here (HugePageRestart).
std::string tunables_with_huge_pages() {
  const char* current = std::getenv("GLIBC_TUNABLES");
  const std::string tunables = current ? current : "";
  if (tunables.find("glibc.malloc.hugetlb") != std::string::npos) return tunables;
  return tunables.empty() ? "glibc.malloc.hugetlb=1" : tunables + ":glibc.malloc.hugetlb=1";
}

}  // namespace

pid_t start_quietly(const std::filesystem::path& program, const std::vector<std::string>& args) {
  return start_quietly(program, args, "/dev/null");
}

pid_t start_quietly(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& out) {
  std::vector<std::string> entries{"GLIBC_TUNABLES=" + tunables_with_huge_pages()};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0) entries.emplace_back(*e);
  return start_in_environment(program, args, out, entries);
}

pid_t start_in_environment(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& out, std::vector<std::string> environment) {
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::vector<std::string> ProgramRun::lines() const {
  std::vector<std::string> result;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::string ProgramRun::last_err() const {
  std::string e = err;
  if (!e.empty() && e.back() == '\n') e.pop_back();
  const auto at = e.rfind('\n');
  return at == std::string::npos ? e : e.substr(at + 1);
}

ProgramRun run_program(const std::string& prefix, const std::filesystem::path& program,
                       const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  std::string command = "export GLIBC_TUNABLES=" + quoted(tunables_with_huge_pages()) + "; " + prefix +
                        quoted(program.string());
  for (const auto& a : args) command += " " + quoted(a);
  const auto err_file = scratch / "stderr.txt";
  command += " 2>" + quoted(err_file.string());
  ProgramRun r;
  CommandOutput ran = read_command_checked(command);
  r.out = std::move(ran.output);
  r.status = ran.status;
  std::ifstream in(err_file);
  r.err.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

}  // namespace tarvik::test
