// Memory checked before it is spent. A file the system cannot give room to
// is refused from its header alone, with one sentence and before a sample
// is decoded, by the command-line export and release and by the window's
// add and make; the memory free is a stand-in (TARVIK_MEMAVAILABLE_BYTES)
// so that a one-second file plays the part of an hour-long one. Headers
// that declare far more than the file holds are not believed: they neither
// refuse a small file nor reserve for what is not there.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.hpp"
#include "make_fixture.hpp"
#include "prediction_folder.hpp"
#include "scoped_env.hpp"
#include "tarvik/app/commands/track_list.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/memory_need.hpp"
#include "tarvik/app/headless/export_mode.hpp"
#include "tarvik/app/headless/release_mode.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/io/decode.hpp"
#include "tarvik/io/write.hpp"

// A namespace of its own: the CI's unity build puts this file beside others
// whose helpers have the same names.
namespace tarvik::app::memory_need_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* stand_in = "TARVIK_MEMAVAILABLE_BYTES";
// Far below what any file needs (the program alone takes more), and far
// above what a second of audio does.
constexpr const char* tiny_machine = "1000000";
constexpr const char* large_machine = "100000000000";

void put_le(Bytes& out, std::uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void save(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// A 16-bit PCM WAV of `frames` frames of a ramp whose data chunk declares
// `declared` frames.
void write_wav(const fs::path& path, unsigned channels, std::uint32_t rate, std::uint32_t frames,
               std::uint32_t declared) {
  Bytes b;
  for (char c : std::string("RIFF")) b.push_back(static_cast<std::uint8_t>(c));
  put_le(b, 36 + std::uint64_t{declared} * channels * 2, 4);
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<std::uint8_t>(c));
  put_le(b, 16, 4);
  put_le(b, 1, 2);
  put_le(b, channels, 2);
  put_le(b, rate, 4);
  put_le(b, std::uint64_t{rate} * channels * 2, 4);
  put_le(b, channels * 2, 2);
  put_le(b, 16, 2);
  for (char c : std::string("data")) b.push_back(static_cast<std::uint8_t>(c));
  put_le(b, std::uint64_t{declared} * channels * 2, 4);
  for (std::uint32_t i = 0; i < frames * channels; ++i) put_le(b, static_cast<std::uint16_t>((i * 977) % 16000), 2);
  save(path, b);
}

// A 16-bit stereo FLAC or AIFF of one second at 44.1 kHz.
void write_second(const fs::path& path, io::write::Container container) {
  std::vector<std::vector<std::int32_t>> codes(2, std::vector<std::int32_t>(44100));
  for (std::size_t i = 0; i < 44100; ++i)
    codes[0][i] = codes[1][i] = static_cast<std::int32_t>((i * 37) % 16000) - 8000;
  ASSERT_TRUE(io::write::write_codes(path, container, codes, false, 44100));
}

// The FLAC's STREAMINFO total samples (36 bits at byte 21.5) set to the most
// it can say.
void lie_in_flac(const fs::path& path) {
  Bytes b = read_bytes(path);
  ASSERT_GE(b.size(), 26u);
  b[21] |= 0x0F;
  for (int k = 22; k < 26; ++k) b[k] = 0xFF;
  save(path, b);
}

// The AIFF's COMM frame count set to four billion.
void lie_in_aiff(const fs::path& path) {
  Bytes b = read_bytes(path);
  const std::string text(b.begin(), b.end());
  const std::size_t comm = text.find("COMM");
  ASSERT_NE(comm, std::string::npos);
  for (int k = 0; k < 4; ++k) b[comm + 10 + k] = static_cast<std::uint8_t>(4'000'000'000u >> (24 - 8 * k));
  save(path, b);
}

std::string refusal_pattern(const std::string& subject, const std::string& free) {
  return "not enough memory for " + subject + ": it needs about [0-9.]+ (MB|GB) and " + free + " is free";
}

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

std::string quoted_path(const fs::path& path) {
  return std::regex_replace(core::display_path(path), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST(MemoryNeed, SizesAndTheSentenceReadAsAPersonWould) {
  struct Case {
    std::uint64_t bytes;
    const char* words;
  } const cases[] = {{0, "0 MB"}, {999'400'000, "999 MB"}, {1'000'000'000, "1.0 GB"}, {4'649'000'000, "4.6 GB"}};
  for (const Case& c : cases) EXPECT_EQ(engine::memory_size_words(c.bytes), c.words) << c.bytes;
  EXPECT_EQ(engine::memory_refusal("h60.wav", 4'600'000'000, 3'100'000'000),
            "not enough memory for h60.wav: it needs about 4.6 GB and 3.1 GB is free");
  // Fitting exactly, or either side unknown, is no refusal.
  EXPECT_FALSE(engine::memory_refusal("a", 3'100'000'000, 3'100'000'000));
  EXPECT_FALSE(engine::memory_refusal("a", std::nullopt, 1));
  EXPECT_FALSE(engine::memory_refusal("a", 1'000'000'000'000, std::nullopt));
}

// The estimate against peaks measured today (resident set of
// `--headless export`, the default rows as FLAC; see bench_export_memory).
// Under them by much is the out-of-memory killer; far over them refuses
// files that would have been mastered. A regression table: when the engine
// holds less, these figures and the estimate's constants move together.
TEST(MemoryNeed, TheEstimateFollowsMeasuredPeaks) {
  struct Measured {
    const char* what;
    io::decode::Shape shape;
    double peak_bytes;
  } const measured[] = {
      {"20 minutes, 44.1 kHz stereo 24-bit", {2, 44100, 1200ull * 44100, 24, false}, 0.946e9},
      {"30 minutes, 96 kHz stereo 24-bit", {2, 96000, 1800ull * 96000, 24, false}, 2.929e9},
      {"2 minutes, 96 kHz stereo 24-bit", {2, 96000, 120ull * 96000, 24, false}, 0.284e9},
      {"2 minutes, 44.1 kHz stereo 24-bit", {2, 44100, 120ull * 44100, 24, false}, 0.156e9},
      {"5 seconds, 44.1 kHz stereo 24-bit", {2, 44100, 5ull * 44100, 24, false}, 0.069e9},
  };
  for (const Measured& m : measured) {
    const double need = static_cast<double>(engine::memory_need(m.shape, engine::Row::delivery_set()));
    EXPECT_GE(need, 0.95 * m.peak_bytes) << m.what;
    EXPECT_LE(need, 1.35 * m.peak_bytes) << m.what;
  }
  // The reference mode, whose analysis may run again with the clipper: the
  // source kept beside the shaped signal as 32-bit floats (the clipper
  // really retried here).
  {
    const io::decode::Shape shape{2, 44100, 1200ull * 44100, 24, false};
    const double need = static_cast<double>(
        engine::memory_need(shape, engine::Row::delivery_set(), engine::Holder::command_line, true));
    EXPECT_GE(need, 0.95 * 1.342e9);
    EXPECT_LE(need, 1.35 * 1.342e9);
  }
  // The export read as floats (no controls, --verify or MP3): the floats and
  // the pieces beside them (measured: 0.568 GB; the same file's whole path
  // peaks at 0.923 GB).
  {
    const io::decode::Shape shape{2, 44100, 1200ull * 44100, 24, false};
    const double need = static_cast<double>(
        engine::memory_need(shape, engine::Row::delivery_set(), engine::Holder::command_line, false, true));
    EXPECT_GE(need, 0.95 * 0.568e9);
    EXPECT_LE(need, 1.35 * 0.568e9);
    // A short source is read whole, and estimated so.
    const io::decode::Shape short_one{2, 44100, 60ull * 44100, 24, false};
    EXPECT_EQ(engine::memory_need(short_one, engine::Row::delivery_set(), engine::Holder::command_line, false, true),
              engine::memory_need(short_one, engine::Row::delivery_set()));
  }
  // The window makes a long source floats hold, and exports its own plan,
  // from floats; but an apply still refines it whole (2.8 copies of 64
  // bits at its peak with the caches in memory) and an export under
  // controls moved since renders it whole: with the caches in memory the
  // window's estimate is the whole copies' either way, above the most any
  // phase holds.
  {
    const io::decode::Shape hour{2, 96000, 3600ull * 96000, 24, false};
    const auto window = engine::memory_need(hour, engine::Row::delivery_set(), engine::Holder::window);
    EXPECT_EQ(engine::memory_need(hour, engine::Row::delivery_set(), engine::Holder::window, false, true), window);
    const double copy = 3600.0 * 96000 * 2 * 8;
    EXPECT_GE(static_cast<double>(window), 3.1 * copy + static_cast<double>(engine::window_base_need_bytes));
    // Where the made tracks' caches wait on disk the apply holds about two
    // copies: two and a half bound every phase. A folder that cannot take
    // this track's cache leaves the figure as it was.
    // (A minute's cache, which any test machine's disk has room for.)
    const io::decode::Shape minute{2, 96000, 60ull * 96000, 24, false};
    const double minute_copy = 60.0 * 96000 * 2 * 8;
    const auto in_memory = engine::memory_need(minute, engine::Row::delivery_set(), engine::Holder::window);
    EXPECT_DOUBLE_EQ(static_cast<double>(in_memory),
                     3.5 * minute_copy + static_cast<double>(engine::window_base_need_bytes));
    {
      const test::PredictionFolder folder;
      EXPECT_DOUBLE_EQ(static_cast<double>(engine::memory_need(minute, engine::Row::delivery_set(),
                                                               engine::Holder::window)),
                       2.5 * minute_copy + static_cast<double>(engine::window_base_need_bytes));
      // A source read as floats (as a long one is) holds less at every
      // phase: a copy and a half bound them.
      {
        const test::ScopedEnv long_one("TARVIK_FLOATS_FROM_BYTES", "0");
        EXPECT_DOUBLE_EQ(static_cast<double>(engine::memory_need(minute, engine::Row::delivery_set(),
                                                                 engine::Holder::window)),
                         1.5 * minute_copy + static_cast<double>(engine::window_base_need_bytes));
      }
      engine::set_prediction_folder(folder.dir.path / "missing");
      EXPECT_EQ(engine::memory_need(minute, engine::Row::delivery_set(), engine::Holder::window), in_memory);
      const test::ScopedEnv long_one("TARVIK_FLOATS_FROM_BYTES", "0");
      EXPECT_EQ(engine::memory_need(minute, engine::Row::delivery_set(), engine::Holder::window), in_memory)
          << "with the caches in memory, read as floats or not";
    }
    EXPECT_EQ(engine::memory_need(minute, engine::Row::delivery_set(), engine::Holder::window), in_memory);
  }
  // Six channels are three times the samples of two.
  const io::decode::Shape stereo{2, 48000, 48000 * 600, 24, false};
  io::decode::Shape six = stereo;
  six.channels = 6;
  const auto base = engine::memory_need({2, 48000, 0, 24, false}, {});
  EXPECT_EQ(engine::memory_need(six, {}) - base, 3 * (engine::memory_need(stereo, {}) - base));
  // A header's counts multiplied out saturate instead of wrapping round
  // into a small need.
  EXPECT_EQ(engine::memory_need({65535, 768000, ~std::uint64_t{0}, 32, false}, engine::Row::delivery_set()),
            ~std::uint64_t{0});
}

TEST(MemoryNeed, TracksAtATimeKeepToTheMemoryFree) {
  struct Case {
    std::optional<std::uint64_t> free, need;
    unsigned fit;
  } const cases[] = {
      {10'000, 4'000, 2},        {3'000, 4'000, 1},           {12'000, 4'000, 3},
      {std::nullopt, 4'000, ~0u}, {10'000, std::nullopt, ~0u},
  };
  for (const Case& c : cases) EXPECT_EQ(engine::tracks_that_fit(c.free, c.need), c.fit);

  // The model's count for the make, the window's export and the release:
  // three tracks of 1 GB in 1.5 GB free run one at a time; a pinned count
  // is the person's.
  test::ScopedEnv pin("TARVIK_JOBS", nullptr);
  test::ScopedEnv free(stand_in, "1500000000");
  model::Model m;
  for (int k = 0; k < 3; ++k)
    m.tracks.emplace_back(fs::path("t" + std::to_string(k) + ".wav")).memory_need = 1'000'000'000;
  EXPECT_EQ(m.workers(), 1u);
  EXPECT_NE(m.workers_words().find("memory allows 1)"), std::string::npos) << m.workers_words();
  m.jobs = 3;
  EXPECT_EQ(m.workers(), 3u);
}

// The bad headers and shapes: what the header reading believes, whether
// the memory check refuses at a machine with 500 MB free, and the one
// sentence the export ends with, nothing written.
TEST(MemoryNeed, LyingHeadersAreCappedByTheBytesThereAndRefusedByTheirRead) {
  test::TempDir dir;
  test::ScopedEnv free(stand_in, "500000000");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::uint64_t most_frames;  // what the header may be believed to hold
    std::string sentence;       // the export's one line (a pattern)
  };
  const std::string shown = quoted_path(dir.path);
  const std::vector<Case> cases = {
      {"two gigabytes declared.wav", [](const fs::path& p) { write_wav(p, 2, 44100, 44100, 500'000'000); }, 44100,
       "cannot decode " + shown + "/two gigabytes declared\\.wav: the file is damaged or cut short \\(an unexpected "
       "end of its audio data\\)"},
      {"sixty-eight billion declared.flac",
       [](const fs::path& p) {
         write_second(p, io::write::Container::Flac);
         lie_in_flac(p);
       },
       2 * 200'000 + 65536,
       "cannot read " + shown + "/sixty-eight billion declared\\.flac whole: 44100 of the 68719476735 frames it "
       "declares are present \\(truncated\\?\\)"},
      {"four billion declared.aiff",
       [](const fs::path& p) {
         write_second(p, io::write::Container::Aiff);
         lie_in_aiff(p);
       },
       44100, "cannot (read|decode) " + shown + "/four billion declared\\.aiff.*"},
      // Ten minutes of six channels at 96 kHz: twice what the machine has.
      {"six channels.wav", [](const fs::path& p) { write_wav(p, 6, 96000, 96000, 600 * 96000); }, 96000,
       "cannot decode " + shown + "/six channels\\.wav: the file is damaged or cut short \\(an unexpected end of its "
       "audio data\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = dir.path / c.name;
    c.make(input);
    const auto shape = io::decode::read_audio_shape(input);
    ASSERT_TRUE(shape) << shape.error();
    EXPECT_LE(shape->frames, c.most_frames);
    EXPECT_FALSE(engine::file_memory_refusal(input, engine::Row::delivery_set()));
    const fs::path out = dir.path / (std::string("out ") + c.name);
    const auto done = headless::headless({"export", input.string(), out.string()});
    ASSERT_FALSE(done);
    EXPECT_TRUE(matches(done.error(), c.sentence)) << done.error();
    EXPECT_FALSE(fs::exists(out));
  }
  // Six channels need three times the samples of two: with the memory free
  // between the two needs, the six-channel file is refused and its stereo
  // twin of the same length is not.
  const fs::path six = dir.path / "six whole.wav", two = dir.path / "two whole.wav";
  write_wav(six, 6, 96000, 96000, 96000);
  write_wav(two, 2, 96000, 96000, 96000);
  EXPECT_EQ(io::decode::read_audio_shape(six)->channels, 6u);
  const auto need_six = engine::file_memory_need(six, engine::Row::delivery_set());
  const auto need_two = engine::file_memory_need(two, engine::Row::delivery_set());
  ASSERT_TRUE(need_six && need_two);
  const std::uint64_t between = *need_two + (*need_six - *need_two) / 2;
  test::ScopedEnv middle(stand_in, std::to_string(between).c_str());
  EXPECT_FALSE(engine::file_memory_refusal(two, engine::Row::delivery_set()));
  const auto refused = engine::file_memory_refusal(six, engine::Row::delivery_set());
  ASSERT_TRUE(refused);
  EXPECT_TRUE(matches(*refused, refusal_pattern(quoted_path(six), engine::memory_size_words(between)))) << *refused;
}

// A file changed while the export reads it (cut short, or grown as a
// recorder still writing it grows it: more data and a header saying so).
// Whenever the change lands (before the read, during it or after it) the
// export ends in one sentence with nothing written, or, for a file that was
// whole again before its read began, in masters of what it read. The change
// is made the moment the read is counted, by a thread spinning for it.
TEST(MemoryNeed, AFileChangedWhileReadEndsInOneSentenceAndNothingWritten) {
  test::TempDir dir;
  test::ScopedEnv free(stand_in, large_machine);
  constexpr std::uint32_t frames = 4 * 48000;
  struct Case {
    const char* name;
    bool may_master;  // a change before the read leaves a whole file
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"shrinks", false, [](const fs::path& p) { fs::resize_file(p, 44 + frames * 2); }},
      {"grows", true,
       [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(0, std::ios::end);
         const std::string more(frames * 4, '\x11');
         f.write(more.data(), static_cast<std::streamsize>(more.size()));
         Bytes sizes;
         put_le(sizes, 36 + std::uint64_t{frames} * 8, 4);
         put_le(sizes, std::uint64_t{frames} * 8, 4);
         f.seekp(4);
         f.write(reinterpret_cast<const char*>(sizes.data()), 4);
         f.seekp(40);
         f.write(reinterpret_cast<const char*>(sizes.data()) + 4, 4);
       }},
  };
  const std::string sentence = "(cannot decode .*: the file is damaged or cut short \\(an unexpected end of its audio "
                               "data\\)|.* has changed since it was analysed: make the masters again)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = dir.path / (std::string(c.name) + ".wav");
    write_wav(input, 2, 48000, frames, frames);
    const fs::path out = dir.path / (std::string("out ") + c.name);
    const std::uint64_t before = engine::DECODES.load();
    std::atomic<bool> ended{false};  // an export that never reads must not leave the thread spinning
    std::thread changer([&] {
      while (engine::DECODES.load() == before && !ended.load()) std::this_thread::yield();
      c.change(input);
    });
    const auto done = headless::headless({"export", input.string(), out.string(), "--rows", "16-44.1", "--containers",
                                          "wav"});
    ended = true;
    changer.join();
    if (done) {
      EXPECT_TRUE(c.may_master);
      continue;
    }
    EXPECT_TRUE(matches(done.error(), sentence)) << done.error();
    EXPECT_FALSE(fs::exists(out));
  }
}

// The command line: refused before a sample is decoded, nothing written;
// the same file on a larger machine is mastered.
TEST(MemoryNeed, TheCommandLineRefusesAFileTooLargeBeforeReadingIt) {
  test::TempDir dir;
  const fs::path input = dir.path / "long set.wav";
  write_wav(input, 2, 44100, 44100, 44100);
  const fs::path out = dir.path / "out";
  {
    test::ScopedEnv free(stand_in, tiny_machine);
    const std::uint64_t decodes = engine::DECODES.load();
    const auto exported = headless::headless({"export", input.string(), out.string(), "--containers", "wav"});
    ASSERT_FALSE(exported);
    EXPECT_TRUE(matches(exported.error(), refusal_pattern(quoted_path(input), "1 MB"))) << exported.error();
    const auto released = headless::headless_release({out.string(), "--", input.string()});
    ASSERT_FALSE(released);
    EXPECT_TRUE(matches(released.error(), refusal_pattern(quoted_path(input), "1 MB"))) << released.error();
    EXPECT_EQ(engine::DECODES.load(), decodes) << "the file was read";
    EXPECT_FALSE(fs::exists(out));
  }
  test::ScopedEnv free(stand_in, large_machine);
  const auto exported =
      headless::headless({"export", input.string(), out.string(), "--containers", "wav", "--rows", "16-44.1"});
  EXPECT_TRUE(exported) << exported.error();
}

// The window: the add flags the file with the sentence, never reading it;
// a make finds a track too large for the memory free now and fails it
// before its read, with the same words.
TEST(MemoryNeed, TheWindowRefusesAtTheAddAndAtTheMake) {
  test::TempDir dir;
  const fs::path input = dir.path / "concert.wav";
  write_wav(input, 2, 44100, 44100, 44100);
  {
    test::ScopedEnv free(stand_in, tiny_machine);
    test_commands::CommandFixture f;
    const std::uint64_t decodes = engine::DECODES.load();
    ASSERT_TRUE(commands::add_paths(f.app, {input.string()}));
    const model::ModelGuard m = f.model();
    EXPECT_TRUE(m->tracks.empty());
    ASSERT_EQ(m->flagged.size(), 1u);
    EXPECT_TRUE(matches(m->flagged[0].words, refusal_pattern("this track", "1 MB"))) << m->flagged[0].words;
    EXPECT_EQ(engine::DECODES.load(), decodes);
  }
  {
    // Memory enough for the command line's single pass, not for the copies
    // the window keeps.
    const auto alone = engine::file_memory_need(input, engine::Row::delivery_set());
    const auto kept = engine::file_memory_need(input, engine::Row::delivery_set(), engine::Holder::window);
    ASSERT_TRUE(alone && kept);
    ASSERT_LT(*alone, *kept);
    test::ScopedEnv free(stand_in, std::to_string(*alone + (*kept - *alone) / 2).c_str());
    test_commands::CommandFixture f;
    ASSERT_TRUE(commands::add_paths(f.app, {input.string()}));
    const model::ModelGuard m = f.model();
    EXPECT_TRUE(m->tracks.empty());
    EXPECT_EQ(m->flagged.size(), 1u);
  }
  {
    test::ScopedEnv free(stand_in, large_machine);
    test_commands::CommandFixture f;
    ASSERT_TRUE(commands::add_paths(f.app, {input.string()}));
    const model::ModelGuard m = f.model();
    ASSERT_EQ(m->tracks.size(), 1u);
    EXPECT_TRUE(m->tracks[0].memory_need.has_value());
  }

  test_make::MakeFixture f(2);
  test::ScopedEnv free(stand_in, tiny_machine);
  const std::uint64_t decodes = engine::DECODES.load();
  ASSERT_TRUE(commands::make_release(f.app));
  ASSERT_TRUE(f.make_ended());
  const model::ModelGuard m = model::lock(*f.app.state);
  ASSERT_EQ(m->tracks.size(), 2u);
  for (const model::TrackEntry& track : m->tracks) {
    EXPECT_EQ(track.state, model::TrackState::failed);
    EXPECT_TRUE(matches(track.error.value_or(""), refusal_pattern("this track", "1 MB"))) << track.error.value_or("");
  }
  EXPECT_EQ(engine::DECODES.load(), decodes) << "a track was read";
}

}  // namespace
}  // namespace tarvik::app::memory_need_test
