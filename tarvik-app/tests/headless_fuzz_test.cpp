// The whole program against mutated headers of the containers it reads:
// rates of 0, 1, 2^32 - 1 and not finite, huge sizes, duplicated chunks and
// flipped bytes, each through the export. Every run ends within its time and
// memory bounds with exit 0 or with exit 1 and one sentence; every FLAC it
// writes is whole for `flac -t`. TARVIK_FUZZ_ROUNDS raises the count of
// random flips for a longer run; TARVIK_SANITIZED_PROGRAM names a program
// built with AddressSanitizer and UBSan to run instead of this build's.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "program_run.hpp"
#include "referee.hpp"

namespace tarvik::app::headless {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using Bytes = std::string;

Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write_bytes(const fs::path& p, const Bytes& b) { std::ofstream(p, std::ios::binary) << b; }

Bytes le32(std::uint32_t v) {
  Bytes b(4, '\0');
  for (int k = 0; k < 4; ++k) b[k] = static_cast<char>(v >> (8 * k));
  return b;
}
Bytes be32(std::uint32_t v) {
  Bytes b(4, '\0');
  for (int k = 0; k < 4; ++k) b[k] = static_cast<char>(v >> (8 * (3 - k)));
  return b;
}

struct Mutant {
  std::string label;
  std::string ext;
  Bytes bytes;
};

// The header mutations of one seed; `at` finds a chunk's id.
std::vector<Mutant> header_mutants(const std::string& kind, const Bytes& seed) {
  std::vector<Mutant> out;
  const auto with = [&](const std::string& label, std::size_t at, const Bytes& part) {
    Bytes b = seed;
    if (at + part.size() <= b.size()) b.replace(at, part.size(), part);
    out.push_back({kind + " " + label, kind == "wav" ? "wav" : kind == "flac" ? "flac" : kind == "aifc" ? "aifc" : "aiff", b});
  };
  if (kind == "wav") {
    const std::size_t fmt = seed.find("fmt ");
    const std::size_t data = seed.find("data");
    for (const std::uint32_t rate : {0u, 1u, 0xFFFFFFFFu, 768001u, 2000000000u}) with("rate " + std::to_string(rate), fmt + 12, le32(rate));
    with("riff size huge", 4, le32(0xFFFFFFFFu));
    with("data size huge", data + 4, le32(0xFFFFFFFFu));
    with("channels 0", fmt + 10, Bytes("\0\0", 2));
    with("channels 65535", fmt + 10, Bytes("\xFF\xFF", 2));
    // A second fmt chunk before the data, consistent in itself (its byte
    // rate follows its rate) but at another rate.
    Bytes twice = seed;
    Bytes chunk = seed.substr(fmt, 24);
    const std::uint32_t align = static_cast<std::uint8_t>(chunk[20]) | (static_cast<std::uint8_t>(chunk[21]) << 8);
    chunk.replace(12, 4, le32(8000));
    chunk.replace(16, 4, le32(8000 * align));
    twice.insert(data, chunk);
    out.push_back({"wav duplicate fmt", "wav", twice});
  } else if (kind == "aiff" || kind == "aifc") {
    const std::size_t comm = seed.find("COMM");
    const std::size_t ssnd = seed.find("SSND");
    const auto rate = [&](const std::string& label, const Bytes& ext) { with("rate " + label, comm + 16, ext); };
    rate("0", Bytes(10, '\0'));
    rate("1", Bytes("\x3F\xFF\x80\0\0\0\0\0\0\0", 10));
    rate("2^32-1", Bytes("\x40\x1E\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10));
    rate("inf", Bytes("\x7F\xFF\x80\0\0\0\0\0\0\0", 10));
    rate("nan", Bytes("\x7F\xFF\xC0\0\0\0\0\0\0\0", 10));
    rate("negative", Bytes("\xC0\x0E\xAC\x44\0\0\0\0\0\0", 10));
    with("frames huge", comm + 10, be32(0xFFFFFFFFu));
    with("form size huge", 4, be32(0xFFFFFFFFu));
    with("ssnd size huge", ssnd + 4, be32(0xFFFFFFFFu));
    Bytes twice = seed;  // a second COMM at 8000 Hz before the sound
    const std::uint32_t comm_size = static_cast<std::uint8_t>(seed[comm + 7]) + 8;
    Bytes chunk = seed.substr(comm, comm_size);
    chunk.replace(16, 10, Bytes("\x40\x0B\xFA\0\0\0\0\0\0\0", 10));
    twice.insert(ssnd, chunk);
    out.push_back({kind + " duplicate COMM", kind, twice});
  } else {
    // STREAMINFO: rate in bytes 18-20 (20 bits), length in 21-25 (36 bits).
    const auto rate = [&](std::uint32_t r) {
      Bytes b = seed;
      b[18] = static_cast<char>(r >> 12);
      b[19] = static_cast<char>(r >> 4);
      b[20] = static_cast<char>((static_cast<std::uint8_t>(b[20]) & 0x0F) | ((r & 0x0F) << 4));
      out.push_back({"flac rate " + std::to_string(r), "flac", b});
    };
    for (const std::uint32_t r : {0u, 1u, 96000u, 1048575u}) rate(r);
    Bytes huge = seed;
    huge[21] = static_cast<char>(static_cast<std::uint8_t>(huge[21]) | 0x0F);
    for (int k = 22; k < 26; ++k) huge[k] = '\xFF';
    out.push_back({"flac length huge", "flac", huge});
  }
  return out;
}

// How each run is started: bounded to twenty seconds and a few hundred MB.
// A sanitized program reserves terabytes of address space for its shadow
// memory, so `ulimit -v` cannot bound it; its own RSS limit does, and its
// reports end the run with 86, never taken for a result or a refusal.
struct Runner {
  std::string prefix;
  fs::path program;
};
Runner runner() {
  const char* sanitized = std::getenv("TARVIK_SANITIZED_PROGRAM");
  if (sanitized == nullptr || *sanitized == '\0') return {"ulimit -v 1500000; exec timeout 20 ", test::app_program};
  return {"ASAN_OPTIONS=hard_rss_limit_mb=800:exitcode=86 UBSAN_OPTIONS=print_stacktrace=1:exitcode=86 exec timeout 20 ",
          sanitized};
}

TEST(HeadlessFuzz, MutatedHeadersEndInASentenceOrAWholeMaster) {
  if (!test::have_tool("sox") || !test::have_tool("ffmpeg") || !test::have_tool("flac"))
    GTEST_SKIP() << "sox, ffmpeg or flac missing";
  test::TempDir dir;
  const auto mix = dir.path / "mix.wav";
  test::run_tool(quoted(test::demo_tool.string()) + " " + quoted(mix.string()) + " --seconds 1 --rate 44100");
  const auto made = [&](const std::string& name, const std::string& command) {
    test::run_tool(command);
    return read_bytes(dir.path / name);
  };
  const std::string m = quoted(mix.string());
  const std::vector<std::pair<std::string, Bytes>> seeds{
      {"wav", made("s.wav", "sox " + m + " -b 16 " + quoted((dir.path / "s.wav").string()))},
      {"aiff", made("s.aiff", "sox " + m + " -b 16 " + quoted((dir.path / "s.aiff").string()))},
      {"aifc", made("s.aifc", "ffmpeg -v error -i " + m + " -c:a pcm_s16le -f aiff " +
                                 quoted((dir.path / "s.aifc").string()))},
      {"flac", made("s.flac", "sox " + m + " -b 16 " + quoted((dir.path / "s.flac").string()))},
  };
  std::vector<Mutant> mutants;
  for (const auto& [kind, seed] : seeds) {
    for (auto& mutant : header_mutants(kind, seed)) mutants.push_back(std::move(mutant));
  }
  // Random flips in the first 64 bytes of each seed.
  std::mt19937_64 gen(46);
  const char* env = std::getenv("TARVIK_FUZZ_ROUNDS");
  const int flips = env != nullptr ? std::atoi(env) : 8;
  for (int round = 0; round < flips; ++round) {
    const auto& [kind, seed] = seeds[static_cast<std::size_t>(round) % seeds.size()];
    Bytes b = seed;
    for (int k = 0, n = 1 + static_cast<int>(gen() % 4); k < n; ++k) b[gen() % 64] ^= static_cast<char>(1 + gen() % 255);
    mutants.push_back({kind + " flips " + std::to_string(round), kind == "aifc" ? "aifc" : kind, b});
  }

  const Runner how = runner();
  std::printf("program: %s\n", how.program.c_str());
  int written = 0;
  int refused = 0;
  for (std::size_t i = 0; i < mutants.size(); ++i) {
    const Mutant& mutant = mutants[i];
    SCOPED_TRACE(mutant.label);
    const auto input = dir.path / ("in " + std::to_string(i) + "." + mutant.ext);
    write_bytes(input, mutant.bytes);
    const auto out = dir.path / ("out " + std::to_string(i));
    const auto began = std::chrono::steady_clock::now();
    // A few hundred MB and twenty seconds: a run beyond them fails here.
    const test::ProgramRun r = test::run_program(
        how.prefix, how.program,
        {"--headless", "export", input.string(), out.string(), "--rows", "16-44.1", "--containers", "flac"}, dir.path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LT(seconds, 15.0);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "exit " << r.status << "\n" << r.err;
    if (r.status == 1) {
      ++refused;
      EXPECT_FALSE(r.last_err().empty());
      EXPECT_FALSE(fs::exists(out)) << "nothing is written before a refusal: " << r.last_err();
      continue;
    }
    ++written;
    std::printf("mastered: %s\n", mutant.label.c_str());
    for (const auto& entry : fs::directory_iterator(out)) {
      if (entry.path().extension() == ".flac") test::run_tool("flac --test --silent " + quoted(entry.path().string()) + " 2>&1");
    }
  }
  // The largest of every child's peak, the seed makers' included.
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  std::printf("%zu mutants: %d mastered, %d refused; largest run %ld MB\n", mutants.size(), written, refused,
              children.ru_maxrss / 1024);
  EXPECT_GT(refused, 0);
}

// A 16-bit mono WAV of `frames` samples at `rate` Hz: a quiet saw.
Bytes tiny_wav(std::uint32_t rate, std::uint32_t frames) {
  Bytes b = "RIFF" + le32(36 + 2 * frames) + "WAVEfmt " + le32(16);
  b += Bytes("\x01\x00\x01\x00", 4) + le32(rate) + le32(2 * rate) + Bytes("\x02\x00\x10\x00", 4);
  b += "data" + le32(2 * frames);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>((i * 331) % 8000) - 4000);
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
  }
  return b;
}

// Arguments no run can carry out, each refused in one sentence before
// anything is written, through the (sanitized) program: nothing the export
// can make (every row above the source's rate), a loudness far outside the
// window's range, a file no reader knows. Each ends before the analysis;
// the whole table of such requests runs in process in HeadlessFaults.
TEST(HeadlessFuzz, ImpossibleRequestsAreRefusedBeforeAnythingIsWritten) {
  test::TempDir dir;
  const auto put = [&](const std::string& name, const Bytes& bytes) {
    write_bytes(dir.path / name, bytes);
    return (dir.path / name).string();
  };
  const std::string t44 = put("t44.wav", tiny_wav(44100, 11025));
  const std::string noise = put("noise.flac", Bytes(600, 'x'));
  const std::string out = (dir.path / "out").string();
  const std::string range = "--loudness expects -74.0 to 46.0 LUFS (60 dB either side of the target's -14.0), got ";
  const std::string above = ", and the export does not raise the sample rate";
  struct Case {
    std::vector<std::string> args;
    std::string sentence;
  };
  // Each run of the program costs most of a second (two under ASan).
  const std::vector<Case> cases{
      {{"export", t44, out, "--rows", "24-48"}, "nothing to write: the source is 44.1 kHz" + above},
      {{"export", t44, out, "--loudness", "1e308"}, range + "1e308"},
      {{"export", noise, out}, "cannot read " + noise + ": not an audio file"},
  };
  const Runner how = runner();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    std::vector<std::string> args{"--headless"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::ProgramRun r = test::run_program(how.prefix, how.program, args, dir.path);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.last_err(), c.sentence) << r.err;
    EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace tarvik::app::headless
