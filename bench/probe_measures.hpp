#pragma once
// The "measure {name} {value}" lines a probe program prints, read from its
// output as it runs.
#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace tarvik::bench {

// Runs `command` (through the shell, its standard error joined) and returns
// each measure it printed; with `echo_failures`, its "FAIL …" lines go to
// standard error. Empty when the command could not be started.
inline std::map<std::string, double> probe_measures(const std::string& command, bool echo_failures = false) {
  std::map<std::string, double> measures;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return measures;
  std::array<char, 4096> buf;
  while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) {
    std::istringstream line(buf.data());
    std::string word, name;
    double value = 0;
    if (line >> word >> name >> value && word == "measure") measures[name] = value;
    if (echo_failures && std::string(buf.data()).starts_with("FAIL ")) std::fprintf(stderr, "%s", buf.data());
  }
  pclose(pipe);
  return measures;
}

}  // namespace tarvik::bench
