// The command-line release mode run as a program: what it prints and
// refuses, the files and report it writes (checked with libebur128, ffmpeg
// and metaflac), its failures, and tracks running side by side.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "program_run.hpp"
#include "referee.hpp"
#include "tarvik/app/engine/profiles.hpp"
#include "tarvik/app/headless/options.hpp"
#include "tarvik/app/release/folder_lock.hpp"
#include "tarvik/io/decode.hpp"

namespace tarvik::app::headless {
namespace {

namespace fs = std::filesystem;
using test::demo_tool;
using test::ProgramRun;
using test::quoted;
using test::TempDir;

// `env` is prefixed to the command ("TARVIK_JOBS=2").
ProgramRun run_with_env(const std::vector<std::string>& args, const fs::path& scratch, const std::string& env = "") {
  // Both variables are removed before `env` sets its own, so a value in the developer's shell
  // cannot change a test's job count or make a track panic. The order matters: env reads its -u
  // options before the assignments.
  return test::run_program("env -u TARVIK_JOBS -u TARVIK_PANIC_TRACK " + env + " ", test::app_program, args, scratch);
}

fs::path music_mix(const fs::path& path, double seconds, double gain, int seed) {
  // The tool's target folder may not exist yet, so it is made first. The path is handed back so
  // that a caller can create a mix and keep its name in one statement.
  fs::create_directories(path.parent_path());
  test::run_tool(quoted(demo_tool.string()) + " " + quoted(path.string()) + " --seconds " + std::to_string(seconds) +
                 " --rate 48000 --gain " + std::to_string(gain) + " --seed " + std::to_string(seed));
  return path;
}

std::string read_text(const fs::path& path) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
  // empty string, so a caller that must tell missing from empty has to check that itself.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file under `folder`, by name, with its bytes.
std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
  // Looks at one level and keys by bare file name, so folders in different places can be compared
  // with each other. A missing folder throws, which fails the test.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = read_text(entry.path());
  return files;
}

// The release's album: two short tracks of different loudness.
struct Album {
  TempDir dir;
  fs::path intro, song;
  Album() {
    // Other tests lean on these values: the lengths come back as 0:04 and 0:05 in the album
    // report, and the leading numbers in the names show whether a release replaces or keeps an
    // input's own number.
    intro = music_mix(dir.path / "album" / "01 Intro.wav", 4, 0.25, 3);
    song = music_mix(dir.path / "album" / "02 Song.wav", 5, 0.6, 7);
  }
};

// (began, ended) of "  analysed i of n … (began +a s, ended +b s)" or "  exported i of n (began …)" lines.
std::vector<std::pair<double, double>> spans(const std::string& out, const std::string& word) {
  std::vector<std::pair<double, double>> found;
  // The whole line must match, so lines of the other kind are skipped. For example "  analysed 1
  // of 2 in 3.1 s (began +0.0 s, ended +3.1 s): 01 Intro.wav" gives (0.0, 3.1). The pairs keep the
  // order in which the lines were printed, and the times have one decimal, so close events can
  // look simultaneous.
  const std::regex line("  " + word + R"( \d+ of \d+.*\(began \+(\d+\.\d) s, ended \+(\d+\.\d) s\).*)");
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) found.emplace_back(std::stod(m[1]), std::stod(m[2]));
  }
  return found;
}

TEST(HeadlessRelease, UsageAndRefusalsWriteNothing) {
  TempDir dir;
  const std::string usage = std::string(usage_text());
  const auto out = dir.path / "out";
  // Neither file is created. Had the program tried to read an input before refusing, the error
  // would be about a file it cannot open instead of the expected sentence.
  const std::string a = (dir.path / "a" / "Song.wav").string();
  const std::string b = (dir.path / "b" / "Song.wav").string();
  const std::string same_name =
      "two or more inputs have the same name, and their masters would differ only by the track number: ";
  struct Case {
    std::vector<std::string> args;  // after "release"
    std::string error;              // the whole of standard error
  };
  // The long job count is 2 to the power of 64, one more than an unsigned 64-bit number can hold:
  // it must be refused, not wrapped round to 0. An empty value, a sign below zero and trailing
  // letters are refused with the same sentence, while a missing value has its own.
  const Case cases[] = {
      {{}, usage},
      {{out.string()}, "no inputs: put them after `--`"},
      {{out.string(), "--mp3", "--"}, "no inputs: put them after `--`"},
      {{out.string(), "--jobs", "-1", "--", a}, "--jobs takes a number: -1"},
      {{out.string(), "--jobs", "2x", "--", a}, "--jobs takes a number: 2x"},
      {{out.string(), "--jobs", "", "--", a}, "--jobs takes a number: "},
      {{out.string(), "--jobs", "18446744073709551616", "--", a}, "--jobs takes a number: 18446744073709551616"},
      {{out.string(), "--jobs"}, "--jobs needs a value"},
      {{out.string(), "--loudness", "-14", "--", a}, "unknown flag --loudness\n" + usage},
      {{out.string(), "--verify", "--", a}, "unknown flag --verify\n" + usage},
      {{out.string(), "--amount", "101", "--", a}, "--amount expects 0 to 100, got 101"},
      {{out.string(), "--rows", "20-48", "--", a}, "unknown row `20-48`"},
      {{out.string(), "--profile", "loud", "--", a}, engine::profile_refusal("loud", engine::profile_table())},
      {{out.string(), "--reference-mode", "--", a}, "--reference-mode needs --reference"},
      {{out.string(), "--amount", "50", "--", a},
       "--amount needs --reference: it scales the match toward the reference's spectrum"},
      // Inputs that would be one track twice, told apart by nothing but the
      // number the release gives them. Refused before any input is read; the
      // same file twice is named by its whole path (without the root).
      {{out.string(), "--", a, b},
       same_name + "Song master (a/Song.wav, b/Song.wav). Give each input its own file name."},
      {{out.string(), "--", a, a}, a.substr(1) + " is given twice: each input is one track of the release."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--headless", "release"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun r = run_with_env(args, dir.path);
    EXPECT_EQ(r.status, 1) << c.error;
    // Standard error is compared whole, so a log line before the refusal would fail the case too.
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_EQ(r.out, "") << c.error;
    EXPECT_FALSE(fs::exists(out)) << "nothing is written before a refusal: " << c.error;
  }
}

TEST(HeadlessRelease, CollidingNamesAreRefusedBeforeAnythingIsWritten) {
  // Real files this time, ignoring case as the window's export does.
  TempDir dir;
  const auto first = music_mix(dir.path / "one" / "Take.wav", 2, 0.5, 1);
  const auto second = music_mix(dir.path / "two" / "take.wav", 2, 0.5, 2);
  const auto out = dir.path / "out";
  const ProgramRun r = run_with_env({"--headless", "release", out.string(), "--", first.string(), second.string()}, dir.path);
  EXPECT_EQ(r.status, 1);
  // The two names differ in case, so they tell the inputs apart by themselves. In the table test
  // above they are identical, and there the sentence adds the parent folder to each.
  EXPECT_EQ(r.last_err(),
            "two or more inputs have the same name, and their masters would differ only by the track number: Take "
            "master (Take.wav); take master (take.wav). Give each input its own file name.");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(out));
}

// Integrated loudness and true peak of a written master, by libebur128.
test::RefereeLoudness referee(const fs::path& file) {
  auto decoded = io::decode::read_audio_with_format(file);
  EXPECT_TRUE(decoded) << file;
  // A gtest ASSERT cannot be used in a function that returns a value. A failed read is recorded
  // above, and the empty result then stops the caller at its own check for a loudness.
  if (!decoded) return {};
  return test::ebur128_measure(decoded->buffer);
}

// metaflac prints one NAME=value line for each tag, so a file without tags gives an empty string.
// Comparing the whole output therefore also rules out extra tags.
std::string flac_tags(const fs::path& file) { return test::run_tool("metaflac --export-tags-to=- " + quoted(file.string())); }

TEST(HeadlessRelease, AlbumOfTwoTracksLandsTogetherAndIsReported) {
  if (!test::have_tool("ffmpeg") || !test::have_tool("metaflac")) GTEST_SKIP() << "ffmpeg or metaflac missing";
  Album album;
  const auto out = album.dir.path / "masters";
  const ProgramRun r = run_with_env({"--headless", "release", out.string(), "--rows", "16-44.1,24-48", "--containers",
                            "wav,flac", "--", album.intro.string(), album.song.string()},
                           album.dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = r.lines();
  // 21 lines: the job count, two for each track's analysis, the scan and the export line make 7;
  // then 8 files (2 tracks, 2 rows, 2 containers), 2 exported lines, 2 landings, the release line
  // and the report. The fixed indexes below rest on this sum, so a new output line shifts them.
  ASSERT_EQ(lines.size(), 21u) << r.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(  \d+ tracks? at a time \(30% of \d+ cores: \d+; memory allows \d+.*\))")))
      << lines[0];
  // The analysis lines are expected in the order of the inputs, even when both tracks are analysed
  // at the same time.
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(  analysed 1 of 2 in \d+\.\d s \(began \+\d+\.\d s, ended \+\d+\.\d s\): 01 Intro\.wav)")))
      << lines[1];
  EXPECT_EQ(lines[2].rfind("  target: -14.0 LUFS, ceiling -1.0 dBTP", 0), 0u) << lines[2];
  // 21 is the length of the expected tail with its two leading spaces; it has to change together
  // with the text.
  EXPECT_EQ(lines[2].substr(lines[2].size() - 21), "  [profile streaming]");
  EXPECT_TRUE(std::regex_match(
      lines[3], std::regex(R"(  analysed 2 of 2 in \d+\.\d s \(began \+\d+\.\d s, ended \+\d+\.\d s\): 02 Song\.wav)")))
      << lines[3];
  EXPECT_EQ(lines[4], lines[2]);
  std::smatch scan;
  ASSERT_TRUE(std::regex_match(lines[5], scan,
                               std::regex(R"(  scan: The album is set at (-\d+\.\d) LUFS\. \(\d+\.\d s\); spread )"
                                          R"((\d+\.\d\d) dB against 1\.0 dB; 0 provisional, 0 missing the promise)")))
      << lines[5];
  // The character after the two leading spaces is the number of tracks at a time. With two inputs
  // the export is expected to run either one or two side by side, and this first line tells which.
  EXPECT_EQ(lines[6], "  export: " + std::string(lines[0].substr(2, 1) == "1" ? "1" : "2") + " track(s) at a time");
  // Each track's files in order; with two tracks at a time the two tracks'
  // lines may interleave.
  std::vector<std::string> intro_files, song_files;
  // The lines are sorted by track, and within one track they keep their printed order, which is
  // what gets compared. The 8 cut off is the length of "  wrote ".
  for (std::size_t i = 7; i < 15; ++i) {
    ASSERT_EQ(lines[i].rfind("  wrote ", 0), 0u) << lines[i];
    (lines[i].find("Intro") != std::string::npos ? intro_files : song_files).push_back(lines[i].substr(8));
  }
  // Numbered as the window numbers an album: the inputs' own numbers give
  // way to the track's place in the release.
  const std::vector<std::string> kinds{" master 16-44.1.wav", " master 16-44.1.flac", " master 24-48.wav",
                                       " master 24-48.flac"};
  ASSERT_EQ(intro_files.size(), 4u);
  ASSERT_EQ(song_files.size(), 4u);
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    EXPECT_EQ(intro_files[k], "01 Intro" + kinds[k]);
    EXPECT_EQ(song_files[k], "02 Song" + kinds[k]);
  }
  for (std::size_t t = 0; t < 2; ++t)
    EXPECT_TRUE(std::regex_match(lines[15 + t], std::regex("  exported " + std::to_string(t + 1) +
                                                           R"( of 2 \(began \+\d+\.\d s, ended \+\d+\.\d s\))")))
        << lines[15 + t];
  // These printed landings are the reference for the rest of the test: the two meters and the
  // report's table are all held against them. The target in each line must repeat the scan's
  // figure digit for digit.
  std::vector<double> landed;
  for (std::size_t t = 0; t < 2; ++t) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[17 + t], m,
                                 std::regex("  track " + std::to_string(t + 1) + " landed target " + scan[1].str() +
                                            R"( LUFS, landed (-\d+\.\d\d) LUFS — reached)")))
        << lines[17 + t];
    landed.push_back(std::stod(m[1]));
  }
  std::smatch release;
  ASSERT_TRUE(std::regex_match(lines[19], release,
                               std::regex(R"(release: 2 tracks at (-\d+\.\d\d) LUFS; measured spread (\d+\.\d\d) dB )"
                                          R"(against 1\.0 dB, (met|NOT met))")))
      << lines[19];
  // The scan prints one decimal and the release line two, so rounding alone can part them by up to
  // 0.05: a level of -13.96 reads as -14.0 in the scan.
  EXPECT_NEAR(std::stod(release[1]), std::stod(scan[1]), 0.05);
  const fs::path report_path = out / "album report.txt";
  EXPECT_EQ(lines[20], "  wrote " + report_path.string());

  // Independent meters on the 24-bit masters at the source's rate: each
  // lands where the line says (libebur128 to 0.1 LU; ffmpeg prints one
  // decimal, so 0.1 + 0.05), and their spread is the printed one.
  const char* names[] = {"01 Intro", "02 Song"};
  std::vector<double> measured;
  for (std::size_t t = 0; t < 2; ++t) {
    const fs::path file = out / (std::string(names[t]) + " master 24-48.wav");
    const auto ours = referee(file);
    ASSERT_TRUE(ours.integrated_lufs) << file;
    EXPECT_NEAR(*ours.integrated_lufs, landed[t], 0.1) << file;
    EXPECT_LE(ours.true_peak_dbtp, -1.0 + 0.05) << file;
    measured.push_back(*ours.integrated_lufs);
    // libebur128 measures the WAV and ffmpeg the FLAC, so both containers of the same master are
    // checked.
    const auto ffmpeg = test::ffmpeg_ebur128(out / (std::string(names[t]) + " master 24-48.flac"));
    ASSERT_TRUE(ffmpeg.integrated_lufs);
    EXPECT_NEAR(*ffmpeg.integrated_lufs, landed[t], 0.15) << names[t];
  }
  // With two tracks the spread from loudest to quietest is simply the distance between them.
  const double spread = std::fabs(measured[0] - measured[1]);
  EXPECT_NEAR(spread, std::stod(release[2]), 0.05);
  if (release[3] == "met") {
    EXPECT_LE(spread, 1.0);
  }

  // Track numbers 1 and 2 of 2 in every file.
  for (std::size_t t = 0; t < 2; ++t) {
    const std::string number = std::to_string(t + 1);
    // The whole tag list is compared: number and total, and nothing else.
    EXPECT_EQ(flac_tags(out / (std::string(names[t]) + " master 16-44.1.flac")),
              "TRACKNUMBER=" + number + "\nTRACKTOTAL=2\n");
    // A WAV carries the pair as one text, such as "track: 1 of 2". It is searched for within
    // ffprobe's output, so other tags may stand beside it.
    const std::string wav = test::run_tool("ffprobe -v error -show_entries format_tags -of default=nw=1 " +
                                           quoted((out / (std::string(names[t]) + " master 24-48.wav")).string()));
    EXPECT_NE(wav.find("track: " + number + " of 2"), std::string::npos) << wav;
  }

  // The report's table and deliveries match the files.
  const std::string report = read_text(report_path);
  std::istringstream in(report);
  // Keyed by track number, each row keeps the length and the two figures after it; the last column
  // must be there but is not kept. The three dashes are columns with nothing to show for these
  // untagged mixes.
  std::map<std::string, std::vector<std::string>> rows;
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, std::regex(R"(([12])  —  +—  +—  +(\d:\d\d)  +(-\d+\.\d\d)  +(-\d+\.\d\d)  +(\S+))")))
      rows[m[1]] = {m[2], m[3], m[4]};
  }
  // Must hold before the rows are indexed: looking up a missing key in the map would create an
  // empty row, and reading its first cell would be out of bounds.
  ASSERT_EQ(rows.size(), 2u) << report;
  EXPECT_EQ(rows["1"][0], "0:04");
  EXPECT_EQ(rows["2"][0], "0:05");
  for (std::size_t t = 0; t < 2; ++t) {
    const auto& row = rows[std::to_string(t + 1)];
    // Exact equality is right here, because both numbers are parsed from text with the same two
    // decimals.
    EXPECT_EQ(std::stod(row[1]), landed[t]) << "the report prints the landing of the line";
    EXPECT_NEAR(std::stod(row[1]), measured[t], 0.1);
  }
  EXPECT_NE(report.find("loudest to quietest: " + release[2].str() + " dB\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\n1 —\n   16-bit / 44.1 kHz: WAV, FLAC\n   24-bit / 48 kHz: WAV, FLAC\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("\n2 —\n   16-bit / 44.1 kHz: WAV, FLAC\n   24-bit / 48 kHz: WAV, FLAC\n"), std::string::npos)
      << report;
  // Counting all entries, not just the expected names, also shows that the folder the release is
  // staged in is gone.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 9u) << "eight masters and the report";
}

TEST(HeadlessRelease, OneInputWritesNoReportAndNoTrackNumber) {
  if (!test::have_tool("metaflac")) GTEST_SKIP() << "metaflac missing";
  Album album;
  const auto out = album.dir.path / "masters";
  // Two jobs asked, so the list (not the machine's core count) is what
  // holds the run to one track on any machine.
  const ProgramRun r = run_with_env({"--headless", "release", out.string(), "--rows", "24-48", "--containers", "flac", "--",
                            album.song.string()},
                           album.dir.path, "TARVIK_JOBS=2");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = r.lines();
  // The same sequence as for an album, but with one track and one file: seven lines up to the
  // exported one, then the landing and the release line. The line that names a report is absent.
  ASSERT_EQ(lines.size(), 9u) << r.out;
  EXPECT_EQ(lines[0].rfind("  1 track at a time (", 0), 0u) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("; the list has 1 track)")) << lines[0];
  EXPECT_EQ(lines[4], "  export: 1 track(s) at a time");
  // A single input keeps its own number. Numbered by its place in the release, as in an album, it
  // would be 01.
  EXPECT_EQ(lines[5], "  wrote 02 Song master 24-48.flac");
  EXPECT_TRUE(std::regex_match(lines[8], std::regex(R"(release: 1 tracks at -\d+\.\d\d LUFS; measured spread 0\.00 dB )"
                                                    R"(against 1\.0 dB, met)")))
      << lines[8];
  EXPECT_EQ(flac_tags(out / "02 Song master 24-48.flac"), "") << "a release of one track carries no metadata";
  EXPECT_EQ(folder_bytes(out).size(), 1u) << "no report for one track";
}

TEST(HeadlessRelease, UndecodableInputFailsAfterEveryTrackIsAnalysed) {
  Album album;
  const auto broken = album.dir.path / "album" / "00 Broken.wav";
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the program starts.
  std::ofstream(broken) << "this is text, not audio\n";
  const auto out = album.dir.path / "masters";
  // One job at a time puts the broken file strictly before the good one. That the good one is
  // still analysed shows that a failure does not end the analysis early.
  const ProgramRun r =
      run_with_env({"--headless", "release", out.string(), "--jobs", "1", "--", broken.string(), album.intro.string()},
          album.dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.last_err(), "00 Broken.wav: not an audio file");
  EXPECT_NE(r.err.find("] cannot read "), std::string::npos) << "the read failure is logged\n" << r.err;
  EXPECT_NE(r.err.find("(master, track 2, "), std::string::npos) << "the second track was analysed first\n" << r.err;
  // Just the job count: the second track's analysis is in the log, but no line for it follows a
  // failed first track.
  EXPECT_EQ(r.lines().size(), 1u) << r.out;
  EXPECT_FALSE(fs::exists(out));
}

TEST(HeadlessRelease, PanickingTrackFailsAloneAndEndsTheRun) {
  Album album;
  const auto out = album.dir.path / "masters";
  const auto third = music_mix(album.dir.path / "album" / "03 Outro.wav", 3, 0.4, 11);
  // The variable counts tracks from zero, so 1 hits the second input, which the log calls track 2.
  const ProgramRun r = run_with_env({"--headless", "release", out.string(), "--", album.intro.string(), album.song.string(),
                            third.string()},
                           album.dir.path, "TARVIK_PANIC_TRACK=1");
  EXPECT_EQ(r.status, 1);
  const std::string sentence =
      "this track failed unexpectedly (a bug in Halvane): TARVIK_PANIC_TRACK=1: this track's analysis panicked on "
      "purpose";
  EXPECT_EQ(r.last_err(), "02 Song.wav: " + sentence);
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\[queue \d+\.\d\d\d\] track 2 panicked: TARVIK_PANIC_TRACK=1)")))
      << r.err;
  EXPECT_NE(r.err.find("(master, track 1, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(master, track 3, "), std::string::npos) << "the others are analysed\n" << r.err;
  const auto lines = r.lines();
  // The job count, then the first track's analysis and its target. The third track is analysed as
  // well, but its lines are not printed after the second has failed.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[1].rfind("  analysed 1 of 3 in ", 0), 0u);
  EXPECT_FALSE(fs::exists(out));
}

TEST(HeadlessRelease, ASpreadOverOneDecibelIsAResultNotAFailure) {
  // A train of single-sample clicks cannot be made loud under the ceiling:
  // no level holds the release together.
  Album album;
  core::AudioBuffer clicks;
  clicks.sample_rate = 48000;
  // Four seconds make 192000 samples, and a click every 4800 of them gives 40 clicks, ten a
  // second, the same in both channels. Each peaks at 0.9, about -0.9 dBFS, which is already above
  // the -1 dBTP ceiling, while the silence between them keeps the average low.
  clicks.channels.assign(2, std::vector<double>(4 * 48000, 0.0));
  for (auto& channel : clicks.channels)
    for (std::size_t i = 0; i < channel.size(); i += 4800) channel[i] = 0.9;
  const fs::path click_file = album.dir.path / "album" / "03 Clicks.wav";
  test::write_float_wav(click_file, clicks);
  const auto out = album.dir.path / "masters";
  const ProgramRun r = run_with_env({"--headless", "release", out.string(), "--rows", "24-48", "--containers", "wav", "--",
                            album.song.string(), click_file.string()},
                           album.dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = r.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(r.out.find("  scan: No level within 3 dB of the -14.0 LUFS you asked for holds this album together"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  track 2 landed target -14.0 LUFS, landed "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" — NOT reached, short by "), std::string::npos) << r.out;
  // The report's line is the last one, so the release line is the one before it. Since no common
  // level was found, the release stays at the -14 LUFS that was asked for.
  EXPECT_TRUE(std::regex_match(lines[lines.size() - 2],
                               std::regex(R"(release: 2 tracks at -14\.00 LUFS; measured spread \d+\.\d\d dB against )"
                                          R"(1\.0 dB, NOT met)")))
      << lines[lines.size() - 2];
  EXPECT_TRUE(fs::exists(out / "album report.txt"));
}

TEST(HeadlessRelease, TwoJobsOverlapAndWriteTheSameBytesAsOne) {
  Album album;
  // TARVIK_JOBS pins two tracks at a time; --jobs does the same from the
  // command line; --jobs 0 runs one at a time.
  const auto pinned = album.dir.path / "pinned";
  const ProgramRun two = run_with_env({"--headless", "release", pinned.string(), "--rows", "24-48", "--containers", "wav", "--",
                              album.intro.string(), album.song.string()},
                             album.dir.path, "TARVIK_JOBS=2");
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.lines()[0].rfind("  2 tracks at a time (TARVIK_JOBS=2; the machine's rule would say ", 0), 0u)
      << two.out;
  EXPECT_NE(two.out.find("\n  export: 2 track(s) at a time\n"), std::string::npos) << two.out;
  // Two spans overlap when each begins before the other has ended, so both comparisons are needed.
  // For instance (0.0, 2.0) and (0.1, 2.4) pass, as 0.1 is before 2.0 and 0.0 before 2.4.
  for (const std::string word : {"analysed", "exported"}) {
    const auto s = spans(two.out, word);
    ASSERT_EQ(s.size(), 2u) << two.out;
    EXPECT_LT(s[1].first, s[0].second) << word << ": the second began before the first ended\n" << two.out;
    EXPECT_LT(s[0].first, s[1].second) << word << "\n" << two.out;
  }

  const auto flag = album.dir.path / "flag";
  // The plus sign is accepted, and the first line names the source of the number: "your setting"
  // here, the variable's name in the run above. TARVIK_JOBS is unset for this run, so it cannot be
  // what gives the two tracks.
  const ProgramRun option = run_with_env({"--headless", "release", flag.string(), "--jobs", "+2", "--rows", "24-48",
                                 "--containers", "wav", "--", album.intro.string(), album.song.string()},
                                album.dir.path);
  ASSERT_EQ(option.status, 0) << option.err;
  EXPECT_EQ(option.lines()[0].rfind("  2 tracks at a time (your setting; the machine's rule would say ", 0), 0u)
      << option.out;

  const auto serial = album.dir.path / "serial";
  const ProgramRun one = run_with_env({"--headless", "release", serial.string(), "--jobs", "0", "--rows", "24-48",
                              "--containers", "wav", "--", album.intro.string(), album.song.string()},
                             album.dir.path);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.lines()[0].rfind("  1 track at a time (your setting; ", 0), 0u) << one.out;
  EXPECT_NE(one.out.find("\n  export: 1 track(s) at a time\n"), std::string::npos) << one.out;
  const auto s = spans(one.out, "exported");
  ASSERT_EQ(s.size(), 2u);
  // Equality is allowed because the times are rounded to one decimal: a track that starts right
  // after the other ends may print the same number.
  EXPECT_LE(s[0].second, s[1].first) << "one at a time\n" << one.out;

  // The run with one track at a time is the yardstick. Its 3 files are two masters and the report,
  // so the report too must hold nothing that differs between runs, such as timings or the output
  // path. The maps are compared inside EXPECT_TRUE so that a failure does not print whole audio
  // files.
  const auto expected = folder_bytes(serial);
  EXPECT_EQ(expected.size(), 3u);
  EXPECT_TRUE(folder_bytes(pinned) == expected) << "the same files, byte for byte, whatever the jobs";
  EXPECT_TRUE(folder_bytes(flag) == expected);
}

// Everything under `folder`, by path inside it: a file's bytes, else what
// stands there.
std::map<std::string, std::string> tree_bytes(const fs::path& folder) {
  std::map<std::string, std::string> found;
  // The iterator does not descend through links to folders by default, so what lies behind a link
  // is not listed a second time.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    // symlink_status describes the link itself; status would follow it and report the target.
    // Folders get an entry of their own, so an empty one that appears or vanishes changes the map.
    const fs::file_status status = entry.symlink_status();
    found[name] = fs::is_symlink(status)       ? "link to " + fs::read_symlink(entry.path()).string()
                  : fs::is_directory(status)    ? "folder"
                  : fs::is_regular_file(status) ? read_text(entry.path())
                                                : "other";
  }
  return found;
}

// Two one-second tracks: small enough for a run that must only get as far as
// its refusal or its last step.
struct TinyAlbum {
  TempDir dir;
  fs::path intro, song;
  TinyAlbum() {
    intro = music_mix(dir.path / "album" / "01 Intro.wav", 1, 0.25, 3);
    song = music_mix(dir.path / "album" / "02 Song.wav", 1, 0.6, 7);
  }
};

// A folder another run holds (here the test, as the first run would) is
// refused at once, before any input is read, and left exactly as it was:
// the first run's half-written release in its staging folder too.
TEST(HeadlessRelease, AFolderAnotherRunWritesIsRefusedAtOnceAndLeftAsItIs) {
  TinyAlbum album;
  const fs::path out = album.dir.path / "out";
  fs::create_directories(out / "release (writing\u2026)");
  std::ofstream(out / "release (writing\u2026)" / "01 Intro master 16-44.1.wav") << "the first run's master";
  std::ofstream(out / "older.txt") << "kept";
  // Taken before the lock, so the comparisons below also show that holding the lock adds nothing
  // to the folder's contents.
  const auto before = tree_bytes(out);
  // The result stays in a variable until the end of the test because both runs must meet a folder
  // that is still held.
  const auto held = release::lock_release_folder(out);
  ASSERT_TRUE(held) << held.error().sentence;
  // The two modes take their paths in opposite order: release names the folder first, export names
  // the input first.
  const std::vector<std::vector<std::string>> modes = {
      {"--headless", "release", out.string(), "--", album.intro.string(), album.song.string()},
      {"--headless", "export", album.intro.string(), out.string()},
  };
  for (const auto& args : modes) {
    SCOPED_TRACE(args[1]);
    const ProgramRun r = run_with_env(args, album.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "another export or release is writing into " + out.string() +
                         ": wait until it has ended, or choose another folder\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(tree_bytes(out) == before);
  }
}

// An output under an input's name (the input given as the output's path, or
// reached through a link to its folder, or a hard link of it under the
// output's name), and an input inside the unfinished folder a release
// clears first, are refused before anything is written; the inputs keep
// their bytes.
TEST(HeadlessRelease, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  TempDir scratch;
  // The compared tree is a folder below the scratch one, so whatever a run leaves in its scratch
  // folder does not count as a change.
  const fs::path files = scratch.path / "files";
  const fs::path in = files / "in";
  const fs::path one = music_mix(in / "One.wav", 1, 0.3, 1);
  // This is the name the release gives its first track, One, in the 16-bit 44.1 kHz row. The
  // second input therefore sits exactly where the first one's master would go.
  const fs::path taken = music_mix(in / "01 One master 16-44.1.wav", 1, 0.5, 2);
  fs::create_directory_symlink(in, files / "link");
  fs::create_directory(files / "hard");
  // An export does not number its master, hence the name without 01. A hard link has a path of its
  // own but is the same file as One.wav, so comparing paths would not reveal the clash.
  fs::create_hard_link(one, files / "hard" / "One master 16-44.1.wav");
  const fs::path unfinished = files / "out" / "release (writing\u2026)";
  fs::create_directories(unfinished);
  fs::copy_file(taken, unfinished / "Two.wav");
  const std::string sentence_end = ": choose another folder or move the input out of it";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"a release into the inputs' folder",
       {"release", in.string(), "--", one.string(), taken.string()},
       "01 One master 16-44.1.wav would be written over the input " + taken.string() + sentence_end},
      {"a release into a link to it",
       {"release", (files / "link").string(), "--", one.string(), taken.string()},
       "01 One master 16-44.1.wav would be written over the input " + taken.string() + sentence_end},
      {"an export where the master's name is a hard link of the input",
       {"export", one.string(), (files / "hard").string(), "--rows", "16-44.1", "--containers", "wav"},
       "One master 16-44.1.wav would be written over the input " + one.string() + sentence_end},
      {"a release of an input inside its unfinished folder, which it clears first",
       {"release", (files / "out").string(), "--", one.string(), (unfinished / "Two.wav").string()},
       "the input " + (unfinished / "Two.wav").string() + " is inside " + unfinished.string() +
           ", which this run clears before it writes: move the input out of it"},
  };
  // Taken once for all cases: as each must leave the tree unchanged, the next starts from the same
  // files.
  const auto before = tree_bytes(files);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"--headless"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun r = run_with_env(args, scratch.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.last_err(), c.refusal);
    EXPECT_TRUE(tree_bytes(files) == before);
  }
}

// A folder in the way of the last step (where a master goes) refuses the
// whole move: an older release there keeps every byte, and the sentence
// says nothing of the new one was kept.
TEST(HeadlessRelease, AFolderInTheWayOfTheMoveLeavesTheOlderReleaseAsItWas) {
  TinyAlbum album;
  const fs::path out = album.dir.path / "out";
  // The obstacle stands at the second track's name while the first track's name holds an ordinary
  // file. A move made file by file would already have replaced the older first master before it
  // met the folder, and the comparison at the end would show that.
  fs::create_directories(out / "02 Song master 16-44.1.wav");
  std::ofstream(out / "02 Song master 16-44.1.wav" / "inside.txt") << "a folder's file";
  std::ofstream(out / "01 Intro master 16-44.1.wav") << "an older master";
  std::ofstream(out / "album report.txt") << "an older report";
  const auto before = tree_bytes(out);
  const ProgramRun r = run_with_env({"--headless", "release", out.string(), "--rows", "16-44.1", "--containers", "wav", "--",
                            album.intro.string(), album.song.string()},
                           album.dir.path);
  EXPECT_EQ(r.status, 1);
  const fs::path staging = out / "release (writing\u2026)";
  EXPECT_EQ(r.last_err(), "the release could not be given its name: " + staging.string() + " → " + out.string() +
                              ": 02 Song master 16-44.1.wav is in the way: it is a folder, not a file. Nothing of "
                              "the release was kept.");
  // The tree was recorded before the run and has no staging folder in it, so equality also means
  // that the new release's own folder was cleared away.
  EXPECT_TRUE(tree_bytes(out) == before);
}

}  // namespace
}  // namespace tarvik::app::headless
