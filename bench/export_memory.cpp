// Memory of long command-line exports: each run's peak resident set printed
// beside the size of its source as one 64-bit copy (frames × channels × 8
// bytes), with its wall time and the share of processor time spent in the
// kernel (most of it faulting in fresh pages).
//
//   bench_export_memory                     the goal cases, default rows as
//                                           FLAC: 20 minutes at 44.1 kHz and
//                                           30 minutes at 96 kHz, stereo
//                                           24-bit, each beside its goal and
//                                           the figure measured before the
//                                           work on long recordings
//   bench_export_memory --hour              the same, with 60 minutes at 96 kHz
//   --before <path>                         also runs each goal case with
//                                           another build's tarvik-app (today's
//                                           path), printed beside
//   bench_export_memory --seconds 1200 --rate 44100
//                                           one mix: every row and container,
//                                           then with --mp3
//   bench_export_memory --seconds 3600 --rate 96000 --plain
//                                           a 60-minute 96 kHz mix, every row
//                                           and container, no MP3
//   bench_export_memory --seconds 300 --release 4
//                                           --headless release of four tracks,
//                                           --jobs 4
//   --program <path>                        another build's tarvik-app, for a
//                                           before/after in the same run
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "referee.hpp"

namespace {

namespace fs = std::filesystem;

struct Run {
  double wall_s = 0.0;
  double user_s = 0.0;
  double system_s = 0.0;
  double peak_bytes = 0.0;
  int status = 0;
};

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs the command (output discarded) and takes its figures from the kernel.
Run measure(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Printed lines go out before the fork, or the child would print them again.
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  Run run;
  rusage usage{};
  ::wait4(pid, &run.status, 0, &usage);
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.user_s = seconds_of(usage.ru_utime);
  run.system_s = seconds_of(usage.ru_stime);
  run.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
  return run;
}

void make_mix(const fs::path& path, double seconds, double rate, int seed) {
  const std::string tool = (fs::path(TARVIK_BUILD_DIR) / "tools" / "make_demo_mix").string();
  const Run made = measure({tool, path.string(), "--seconds", std::to_string(seconds), "--rate",
                            std::to_string(static_cast<long>(rate)), "--seed", std::to_string(seed)});
  if (made.status != 0) {
    std::fprintf(stderr, "make_demo_mix failed for %s\n", path.c_str());
    std::exit(1);
  }
}

void print(const char* what, const Run& run, double source_bytes) {
  const double cpu = run.user_s + run.system_s;
  std::printf("%-34s peak %7.0f MB = %4.2f × the source's 64-bit copy (%.0f MB); wall %6.1f s; kernel %5.1f s of "
              "%6.1f s processor (%4.1f %%)%s\n",
              what, run.peak_bytes / 1e6, run.peak_bytes / source_bytes, source_bytes / 1e6, run.wall_s, run.system_s,
              cpu, cpu > 0 ? 100.0 * run.system_s / cpu : 0.0, run.status == 0 ? "" : "  FAILED");
}

// A goal: the mix, the most its export may hold, and what was measured
// before (a Release build, `--headless export FILE OUT --containers flac`,
// default rows, peak by /usr/bin/time -v).
struct Goal {
  double seconds;
  double rate;
  double goal_mb;
  const char* before;
};

constexpr Goal goals[] = {
    {1200.0, 44100.0, 1000.0, "2300 MB"},
    {1800.0, 96000.0, 2400.0, "7550 MB, 133 s on two busy cores"},
    {3600.0, 96000.0, 4500.0, "refused under an 8 GB limit; about 15 GB without one"},
};

void run_goal(const Goal& goal, const std::string& program, const std::string& before, const fs::path& dir) {
  const fs::path mix = dir / "goal.wav";
  make_mix(mix, goal.seconds, goal.rate, 1);
  const double source_bytes = goal.seconds * goal.rate * 2 * 8;
  std::printf("%.0f minutes at %.0f Hz, stereo 24-bit, default rows as FLAC: goal at most %.0f MB; before: %s\n",
              goal.seconds / 60.0, goal.rate, goal.goal_mb, goal.before);
  const auto once = [&](const char* what, const std::string& app) {
    const fs::path out = dir / "goal out";
    const Run run = measure({app, "--headless", "export", mix.string(), out.string(), "--containers", "flac"});
    print(what, run, source_bytes);
    std::printf("%-34s %s the goal by %.0f MB\n", "", run.peak_bytes / 1e6 <= goal.goal_mb ? "within" : "over",
                std::fabs(run.peak_bytes / 1e6 - goal.goal_mb));
    fs::remove_all(out);
  };
  once("  this build", program);
  if (!before.empty()) once("  the build before", before);
  fs::remove(mix);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1200.0;
  double rate = 44100.0;
  int release = 0;
  bool plain = false;
  bool hour = false;
  bool one_mix = false;
  std::string before;
  std::string program = (fs::path(TARVIK_BUILD_DIR) / "tarvik-app" / "tarvik-app").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]), one_mix = true;
    else if (a == "--rate" && i + 1 < argc) rate = std::atof(argv[++i]), one_mix = true;
    else if (a == "--release" && i + 1 < argc) release = std::atoi(argv[++i]), one_mix = true;
    else if (a == "--program" && i + 1 < argc) program = argv[++i];
    else if (a == "--before" && i + 1 < argc) before = argv[++i];
    else if (a == "--plain") plain = true, one_mix = true;
    else if (a == "--hour") hour = true;
    else {
      std::fprintf(stderr,
                   "usage: %s [--hour] [--before path] | [--seconds s] [--rate Hz] [--plain] [--release n]; "
                   "[--program path]\n",
                   argv[0]);
      return 1;
    }
  }
  tarvik::test::TempDir dir;
  if (!one_mix) {
    for (const Goal& goal : goals) {
      if (goal.seconds > 1800.0 && !hour) continue;
      run_goal(goal, program, before, dir.path);
    }
    return 0;
  }
  const double source_bytes = seconds * rate * 2 * 8;
  if (release > 0) {
    std::vector<std::string> args{program, "--headless", "release", (dir.path / "out").string(), "--jobs",
                                  std::to_string(release), "--"};
    for (int k = 0; k < release; ++k) {
      const fs::path track = dir.path / ("track " + std::to_string(k + 1) + ".wav");
      make_mix(track, seconds, rate, k + 1);
      args.push_back(track.string());
    }
    print(("release of " + std::to_string(release) + ", --jobs " + std::to_string(release)).c_str(), measure(args),
          source_bytes);
    return 0;
  }
  const fs::path mix = dir.path / "mix.wav";
  make_mix(mix, seconds, rate, 1);
  std::printf("%.0f s at %.0f Hz, stereo\n", seconds, rate);
  print("export, every row and container", measure({program, "--headless", "export", mix.string(),
                                                     (dir.path / "plain").string()}),
        source_bytes);
  if (plain) return 0;
  print("export with --mp3", measure({program, "--headless", "export", mix.string(), (dir.path / "mp3").string(),
                                      "--mp3"}),
        source_bytes);
  return 0;
}
