#include "program_run.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tarvik::test {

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
  std::string command = prefix + quoted(program.string());
  for (const auto& a : args) command += " " + quoted(a);
  const auto err_file = scratch / "stderr.txt";
  command += " 2>" + quoted(err_file.string());
  ProgramRun r;
  FILE* pipe = popen(command.c_str(), "r");
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) r.out.append(buf, n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err_file);
  r.err.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

}  // namespace tarvik::test
