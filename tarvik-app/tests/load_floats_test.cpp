/*
 * Holds load_floats to the behaviour of load(): generated files are read by both, and the results
 * are compared bit for bit or the refusals word for word. A source is a name with a function that
 * writes it, so one loop serves a whole table. load_floats has three outcomes to tell apart: an
 * error, a success holding nothing because floats would not be exact, and a success holding a
 * sketch and float samples. DECODES keeps counting from read to read, so the tests take its
 * difference around a single call.
 */
#include "tarvik/app/engine/load_floats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "alloc_count.hpp"
#include "measurement_bits.hpp"
#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::app::engine {
namespace {

namespace fs = std::filesystem;
using io::write::Container;
using test::TempDir;

// Codes of `bits` (16 or 24) of a buffer, full scale unreached.
std::vector<std::vector<std::int32_t>> bits_codes_of(const core::AudioBuffer& buffer, unsigned bits) {
  // Full scale is 2^(bits - 1): 32768 for 16 bits and 8388608 for 24.
  const double full = std::ldexp(1.0, static_cast<int>(bits) - 1);
  std::vector<std::vector<std::int32_t>> out;
  for (const auto& channel : buffer.channels) {
    auto& codes = out.emplace_back();
    // The upper clamp is needed because 1.0 would give 32768, one more than a signed 16-bit code
    // can hold; 0.999 gives 32735. The negative end does fit, -1.0 giving -32768.
    for (double x : channel) codes.push_back(static_cast<std::int32_t>(std::lround(std::clamp(x, -1.0, 0.999) * full)));
  }
  return out;
}

void put_bytes(const fs::path& path, const std::string& bytes) {
  // Binary mode keeps newline bytes from being translated. The stream is a temporary, so the file
  // is closed by the end of the statement and can be read straight afterwards.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string le_bytes(std::uint64_t v, int bytes) {
  std::string out;
  // Lowest byte first: 44100 is 0xAC44, so four bytes come out as 44 AC 00 00. Bits above the
  // requested width are dropped.
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string be_bytes(std::uint64_t v, int bytes) {
  std::string out;
  // The same bytes from the highest down: 44100 in four bytes is 00 00 AC 44.
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A WAV of `frames` stereo frames at 44.1 kHz whose words of `container`
// bytes are all `word` (little-endian): format tag 1 (integer) or 3 (float).
std::string wav_of_words(unsigned tag, unsigned container, std::uint64_t word, std::uint32_t frames) {
  // Bytes in one stereo frame, which the header also needs for its byte rate: 4-byte words give 8
  // bytes a frame and 352800 a second.
  const std::uint32_t block = 2 * container;
  std::string data;
  for (std::uint32_t i = 0; i < 2 * frames; ++i) data += le_bytes(word, static_cast<int>(container));
  // The RIFF size counts what follows it: 4 bytes of WAVE, 24 of the fmt chunk with its header and
  // 8 of the data chunk's header make 36, plus the samples. Two channels make the data length
  // even, so no pad byte is due.
  return "RIFF" + le_bytes(36 + data.size(), 4) + "WAVE" + "fmt " + le_bytes(16, 4) + le_bytes(tag, 2) + le_bytes(2, 2) + le_bytes(44100, 4) +
         le_bytes(44100 * block, 4) + le_bytes(block, 2) + le_bytes(8 * container, 2) + "data" + le_bytes(data.size(), 4) + data;
}

// An AIFF-C of `frames` stereo frames at 44.1 kHz, big-endian words of
// `container` bytes all `word`, with this compression tag and sample size.
std::string aifc_of_words(const std::string& compression, unsigned sample_size, unsigned container,
                          std::uint64_t word, std::uint32_t frames) {
  std::string data;
  for (std::uint32_t i = 0; i < 2 * frames; ++i) data += be_bytes(word, static_cast<int>(container));
  // 44100 Hz as an 80-bit extended float: exponent 16383 + 15, mantissa 0xAC44 << 48.
  const std::string rate = be_bytes(0x400E, 2) + be_bytes(0xAC44000000000000ull, 8);
  // The 24 bytes are 2 for channels, 4 for frames, 2 for sample size, 10 for the rate, 4 for the
  // compression tag and 2 for an empty, padded name. The tag must therefore be exactly four
  // characters long.
  const std::string comm = "COMM" + be_bytes(24, 4) + be_bytes(2, 2) + be_bytes(frames, 4) + be_bytes(sample_size, 2) + rate + compression +
                           be_bytes(0, 2);
  // The chunk size includes 8 bytes ahead of the samples, the offset and block size, both zero
  // here.
  const std::string ssnd = "SSND" + be_bytes(8 + data.size(), 4) + be_bytes(0, 4) + be_bytes(0, 4) + data;
  const std::string body = "AIFC" + comm + ssnd;
  // The FORM size covers the AIFC tag and both chunks but not its own 8-byte header, so the body
  // is put together first.
  return "FORM" + be_bytes(body.size(), 4) + body;
}

// A source of the table: its file name and how it is written.
struct FloatsSource {
  std::string name;
  // Called with the full path to create; a failed assertion inside it leaves this function but not
  // the test that called it.
  std::function<void(const fs::path&)> write;
};

std::function<void(const fs::path&)> written_codes(Container container, const core::AudioBuffer& audio, unsigned bits) {
  // Captures by value, because the returned function runs after the arguments of this call are
  // gone.
  return [=](const fs::path& path) {
    ASSERT_TRUE(io::write::write_codes(path, container, bits_codes_of(audio, bits), bits == 24, audio.sample_rate));
  };
}

std::vector<FloatsSource> exact_sources() {
  const auto music = test::music_like(44100, 8, 0.8, 51);
  // 65536·5 + 4097 frames: the reading's stretches, FLAC's blocks and the
  // readers' 64 KiB chunks all end part-way.
  const auto odd = test::noise_like(48000, (65536.0 * 5 + 4097) / 48000 + 1e-9, 0.3, 52);
  return {
      {"16-bit.wav", written_codes(Container::Wav, music, 16)},
      {"24-bit.wav", written_codes(Container::Wav, music, 24)},
      {"float.wav", [=](const fs::path& p) { test::write_float_wav(p, music); }},
      {"24-bit.flac", written_codes(Container::Flac, music, 24)},
      {"16-bit.flac", written_codes(Container::Flac, odd, 16)},
      {"24-bit.aiff", written_codes(Container::Aiff, music, 24)},
      {"mono.wav", written_codes(Container::Wav, test::music_like(44100, 7, 0.7, 53, 1), 24)},
      {"96k.flac", written_codes(Container::Flac, test::music_like(96000, 6, 0.9, 54), 24)},
      {"between-blocks.wav", written_codes(Container::Wav, odd, 24)},
      {"mp3-inside.flac",
       [=](const fs::path& p) {
         // The intermediate WAV goes beside the target, in the caller's temporary directory. lame
         // then writes MP3 data to a path ending in .flac, so name and content disagree; this
         // entry needs lame on the machine.
         const fs::path wav = p.parent_path() / "for-lame.wav";
         ASSERT_TRUE(io::write::write_codes(wav, Container::Wav, bits_codes_of(music, 16), false, 44100));
         test::run_tool("lame --quiet -b 192 " + wav.string() + " " + p.string());
       }},
  };
}

// A whole file read by load_floats is what load() reads of it, to the bit:
// every measurement, the waveform, the selection, the shape, the identity,
// the read hash and every sample; each a decode counted once.
TEST(LoadFloats, SameBitsAsLoad) {
  TempDir dir;
  for (const FloatsSource& source : exact_sources()) {
    const fs::path path = dir.path / source.name;
    source.write(path);
    // Taken right before the call and checked before load() runs below, because load() raises the
    // same counter.
    const auto before = DECODES.load();
    const auto floats = load_floats(path);
    ASSERT_TRUE(floats) << source.name << ": " << floats.error();
    // The outer result says the file could be read, the inner one whether floats were exact; for
    // these sources both must hold.
    ASSERT_TRUE(floats->has_value()) << source.name << " is held exactly by floats";
    EXPECT_EQ(DECODES.load(), before + 1) << source.name;
    const auto loaded = load(path);
    ASSERT_TRUE(loaded) << loaded.error();
    const Sketch& got = (*floats)->sketch;
    const Sketch want = loaded->sketch();
    // The comparison returns a description of the difference, and empty text when there is none.
    EXPECT_EQ(test::measurement_difference(got.measurement, want.measurement), "") << source.name;
    EXPECT_EQ(test::waveform_difference(*got.waveform, *want.waveform), "") << source.name;
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.source_bits, want.source_bits) << source.name;
    EXPECT_EQ(got.total_frames, want.total_frames) << source.name;
    EXPECT_EQ(got.sample_rate, want.sample_rate) << source.name;
    EXPECT_EQ(got.channels, want.channels) << source.name;
    EXPECT_EQ(got.selection, want.selection) << source.name;
    EXPECT_EQ(got.identity, want.identity) << source.name;
    // Checked on its own because two absent hashes would compare equal in the next line.
    EXPECT_TRUE(got.read_hash.has_value()) << source.name;
    EXPECT_EQ(got.read_hash, want.read_hash) << source.name;
    // Widening a float to double is exact, so a differing bit can only come from the reading.
    const core::AudioBuffer widened = core::widened((*floats)->source);
    // Fatal, because the loop below indexes both buffers by the same channel number.
    ASSERT_EQ(widened.channels.size(), loaded->buffer.channels.size()) << source.name;
    EXPECT_EQ(widened.sample_rate, loaded->buffer.sample_rate) << source.name;
    for (std::size_t c = 0; c < widened.channels.size(); ++c) {
      const auto& a = widened.channels[c];
      const auto& b = loaded->buffer.channels[c];
      ASSERT_EQ(a.size(), b.size()) << source.name;
      // Finds the first pair whose bits differ; its offset is the frame named in the message.
      // Comparing bits tells 0.0 from -0.0, which == would not.
      const auto differs = std::ranges::mismatch(a, b, [](double x, double y) {
        return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
      });
      EXPECT_TRUE(differs.in1 == a.end()) << source.name << ": channel " << c << " differs at frame "
                                          << (differs.in1 - a.begin());
    }
  }
}

// Sources floats cannot hold exactly are told apart from their header, and
// left to load(); so are samples that are not finite numbers.
TEST(LoadFloats, NoneWhereFloatsAreNotExact) {
  TempDir dir;
  auto music = test::music_like(44100, 3, 0.4, 55);
  // The NaN sits at frame 20000 of 132300 and in the second channel, where a look at the header or
  // the first samples would miss it.
  music.channels[1][20000] = std::numeric_limits<double>::quiet_NaN();
  // The 32-bit word 0x101 would itself fit a float's 24-bit significand, so there the declared
  // sample size has to decide. The fl64 value 0.25 + 2^-40 spans 39 significant bits and really
  // would be rounded.
  const std::vector<FloatsSource> sources = {
      {"32-bit.wav", [](const fs::path& p) { put_bytes(p, wav_of_words(1, 4, 0x00000101, 44100)); }},
      {"32-bit.aiff", [](const fs::path& p) { put_bytes(p, aifc_of_words("NONE", 32, 4, 0x00000101, 44100)); }},
      {"fl64.aifc",
       [](const fs::path& p) {
         put_bytes(p, aifc_of_words("fl64", 64, 8, std::bit_cast<std::uint64_t>(0.25 + 0x1p-40), 44100));
       }},
      {"nan.wav", [=](const fs::path& p) { test::write_float_wav(p, music); }},
  };
  for (const FloatsSource& source : sources) {
    const fs::path path = dir.path / source.name;
    source.write(path);
    // Read by load() first, to show that the file is sound and that an empty answer below is not a
    // hidden refusal; the counter is taken after it.
    const auto loaded = load(path);
    ASSERT_TRUE(loaded) << source.name << ": " << loaded.error();
    const auto before = DECODES.load();
    const auto floats = load_floats(path);
    ASSERT_TRUE(floats) << source.name << ": " << floats.error();
    EXPECT_FALSE(floats->has_value()) << source.name;
    // An empty answer counts as one decode too.
    EXPECT_EQ(DECODES.load(), before + 1) << source.name;
  }
}

// What load() refuses, load_floats refuses in the same words.
TEST(LoadFloats, SameRefusalsAsLoad) {
  TempDir dir;
  const auto music = test::music_like(44100, 3, 0.5, 56);
  const fs::path flac = dir.path / "whole.flac";
  const fs::path wav = dir.path / "whole.wav";
  const fs::path aiff = dir.path / "whole.aiff";
  ASSERT_TRUE(io::write::write_codes(flac, Container::Flac, bits_codes_of(music, 24), true, 44100));
  ASSERT_TRUE(io::write::write_codes(wav, Container::Wav, bits_codes_of(music, 16), false, 44100));
  ASSERT_TRUE(io::write::write_codes(aiff, Container::Aiff, bits_codes_of(music, 24), true, 44100));
  const auto cut = [](const fs::path& from, std::size_t keep) {
    // Captures the path and length by value, since cut has returned by the time this runs; the
    // whole file is read only then.
    return [=](const fs::path& p) { put_bytes(p, file_bytes(from).substr(0, keep)); };
  };
  const std::vector<FloatsSource> sources = {
      {"cut.flac", cut(flac, 60000)},
      {"cut.aiff", cut(aiff, 60000)},
      {"longer-than-its-data.wav", cut(wav, 60000)},
      {"cut-in-header.wav", cut(wav, 30)},
      {"no-wave-tag.wav",
       [&](const fs::path& p) {
         std::string bytes = file_bytes(wav);
         // Bytes 8 to 11 hold the form type, after RIFF and the size. The replacement has the same
         // length, so nothing else moves.
         bytes.replace(8, 4, "WAVX");
         put_bytes(p, bytes);
       }},
      {"damaged.flac",
       [&](const fs::path& p) {
         std::string bytes = file_bytes(flac);
         // XOR with a nonzero value changes every byte it touches. The file must be longer than
         // 20400 bytes for these indices to exist.
         for (std::size_t i = 20000; i < 20400; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
         put_bytes(p, bytes);
       }},
      {"64-bit-float.wav", [](const fs::path& p) { put_bytes(p, wav_of_words(3, 8, 0x3FD0000000000000ull, 100)); }},
      {"8-bit.aiff", [](const fs::path& p) { put_bytes(p, aifc_of_words("NONE", 8, 1, 0x10, 100)); }},
      {"empty.wav", [](const fs::path& p) { put_bytes(p, wav_of_words(1, 2, 0, 0)); }},
      {"notes.flac", [](const fs::path& p) { put_bytes(p, "these are notes, not audio\n"); }},
      {"song.ogg", [&](const fs::path& p) { fs::copy_file(wav, p); }},
  };
  for (const FloatsSource& source : sources) {
    const fs::path path = dir.path / source.name;
    source.write(path);
    const auto loaded = load(path);
    ASSERT_FALSE(loaded) << source.name << " is refused by load()";
    const auto floats = load_floats(path);
    ASSERT_FALSE(floats) << source.name;
    // Both read the same path, so a file name inside the message cannot make the two differ.
    EXPECT_EQ(floats.error(), loaded.error()) << source.name;
  }
  const fs::path missing = dir.path / "missing.wav";
  EXPECT_EQ(load_floats(missing).error(), load(missing).error());
}

// Reading a file as floats never holds one of its channels as doubles: the
// largest room taken is one channel of floats.
TEST(LoadFloats, NeverAllocatesAChannelOfDoubles) {
  TempDir dir;
  const auto music = test::music_like(44100, 30, 0.8, 57);
  for (const Container container : {Container::Wav, Container::Flac}) {
    const fs::path path = dir.path / (container == Container::Wav ? "take.wav" : "take.flac");
    ASSERT_TRUE(io::write::write_codes(path, container, bits_codes_of(music, 24), true, 44100));
    // At 30 seconds a channel is 1323000 frames: 5292000 bytes as floats and twice that as
    // doubles, far enough apart for the limit to tell them from each other.
    const std::uint64_t channel_of_floats = music.len() * sizeof(float);
    // Has to follow the generating and writing of the file, which work with channels of doubles
    // themselves, and the figure is read straight after the call.
    test::reset_largest_allocation();
    const auto floats = load_floats(path);
    const std::uint64_t largest = test::largest_allocation();
    ASSERT_TRUE(floats && floats->has_value());
    EXPECT_LE(largest, channel_of_floats) << path << ": a 64-bit channel is " << 2 * channel_of_floats << " bytes";
  }
}

}  // namespace
}  // namespace tarvik::app::engine
