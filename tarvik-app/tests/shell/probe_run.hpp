#pragma once
// A run of one of the window probes (tarvik-app/shell_probe) to its end: its
// status, its output, and its "ok", "FAIL" and "measure" lines. The probe
// bounds itself (its supervisor kills it past --bound); its output is not
// waited on past a short grace once it has ended (command_output.hpp).
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.hpp"

namespace probe_run {

struct ProbeRun {
  int status = -1;
  std::string output;
  std::vector<std::string> passed;
  std::vector<std::string> failed;
  std::map<std::string, double> measures;
  double seconds = 0;  // wall time of the whole run
};

inline ProbeRun run_probe(const std::string& probe, const std::string& args, const std::string& environment = "") {
  ProbeRun run;
  std::string command = environment + " " + std::string(TARVIK_BUILD_DIR) + "/tarvik-app/" + probe + " " + args + " 2>&1";
  const auto start = std::chrono::steady_clock::now();
  tarvik::test::CommandOutput ran = tarvik::test::read_command_checked(command);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.output = std::move(ran.output);
  run.status = ran.status;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("ok ")) run.passed.push_back(line.substr(3));
    if (line.starts_with("FAIL ")) run.failed.push_back(line.substr(5));
    if (line.starts_with("measure ")) {
      std::istringstream m(line.substr(8));
      std::string name;
      double value = 0;
      m >> name >> value;
      run.measures[name] = value;
    }
  }
  return run;
}

// The first two cores this process may run on (fewer when it has fewer).
inline std::vector<int> two_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int c = 0; c < CPU_SETSIZE && cores.size() < 2; ++c)
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  return cores;
}

// A command prefix that keeps a run on those cores ("" when there are none).
inline std::string on_two_cores() {
  std::string pin;
  for (const int c : two_cores()) pin += (pin.empty() ? "taskset -c " : ",") + std::to_string(c);
  return pin;
}

inline ProbeRun window_probe(const std::string& args, const std::string& environment = "") {
  return run_probe("tarvik_window_probe", args, environment);
}

inline void expect_passed(const ProbeRun& run, const std::vector<std::string>& names) {
  EXPECT_TRUE(run.failed.empty()) << run.output;
  for (const auto& n : names) {
    EXPECT_NE(std::find(run.passed.begin(), run.passed.end(), n), run.passed.end()) << n << " did not pass:\n"
                                                                                     << run.output;
  }
}

inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace probe_run
