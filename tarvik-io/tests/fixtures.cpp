/*
 * Builds audio files byte by byte from known integer codes, has outside tools make or decode
 * others, and compares decodes bit for bit. The WAV and AIFF builders assemble their chunks
 * innermost first, since a chunk's size field can be written only once its contents exist. The
 * reference decoders run a command that leaves raw 64-bit floats in a file, read that file back
 * and deal the samples out to channels. No state is kept between calls except the files left on
 * disk.
 */
#include "fixtures.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "referee.hpp"
#include "signals.hpp"

namespace tarvik::io::fixtures {

// A file that cannot be opened gives an empty string, not an error, so the caller sees a missing
// file as one without bytes.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
// The low half goes first: 0x12345678 becomes 78 56 34 12. The 16-bit helpers mask their argument,
// so higher bits are dropped.
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string be16(std::uint32_t v) { return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

void tool(const std::string& command) { test::run_tool(command); }

fs::path float_source(const fs::path& dir, double seconds, std::size_t channels) {
  auto mix = test::music_like(44100.0, seconds, 1.0, 7, channels);
  // Scale to peak at 0.98 so every conversion keeps its codes unclipped.
  double peak = 0.0;
  // The peak is taken over all channels before any scaling, so one common factor applies and the
  // balance between channels is kept.
  for (const auto& ch : mix.channels) {
    for (const double x : ch) peak = std::fmax(peak, std::fabs(x));
  }
  for (auto& ch : mix.channels) {
    for (double& x : ch) x *= 0.98 / peak;
  }
  // The channel count in the name lets a mono and a stereo source share a directory; a second
  // source with the same count replaces the first.
  const fs::path path = dir / ("source-" + std::to_string(channels) + ".wav");
  test::write_float_wav(path, mix);
  return path;
}

std::string wav_bytes(std::uint16_t channels, std::uint32_t rate, unsigned container, unsigned valid_bits,
                      bool extensible, const std::vector<std::int32_t>& codes) {
  std::string data;
  for (const std::int32_t code : codes) {
    // The cast to unsigned keeps the two's complement bits, and the shift puts the code at the top
    // of the container: 20 valid bits in 3 bytes shift by 4, so code 1 is stored as 10 00 00.
    // valid_bits must lie between 1 and 8 * container, with container at most 4.
    std::uint32_t word = static_cast<std::uint32_t>(code) << (8 * container - valid_bits);
    // Flipping the top bit adds the offset of 128: code -128 is stored as 0, 0 as 128 and 127 as
    // 255.
    if (container == 1) word ^= 0x80;  // 8-bit WAV is unsigned
    for (unsigned b = 0; b < container; ++b) data += static_cast<char>((word >> (8 * b)) & 0xFF);
  }
  const std::uint32_t align = channels * container;
  std::string fmt = le16(extensible ? 0xFFFE : 1) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) +
                    le16(8 * container);
  if (extensible) {
    static const char guid[] = "\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";
    // The 22 counts what follows it: 2 bytes of valid bits, 4 of channel mask and 16 of GUID. The
    // GUID's length is passed explicitly because it contains zero bytes, which would end a C
    // string early.
    fmt += le16(22) + le16(valid_bits) + le32(3) + std::string(guid, 16);
  }
  std::string body = "WAVEfmt " + le32(static_cast<std::uint32_t>(fmt.size())) + fmt + "data" +
                     le32(static_cast<std::uint32_t>(data.size())) + data;
  return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

namespace {
std::string extended(double rate) {
  // 80-bit extended: sign+exponent (15 bits, bias 16383), 64-bit mantissa
  // with explicit integer bit.
  if (rate == 0.0) return std::string(10, '\0');
  int exp = 0;
  const double m = std::frexp(rate, &exp);  // rate = m·2^exp, m in [0.5, 1)
  // With m in [0.5, 1) the product lies in [2^63, 2^64), so it fits and its top bit, the explicit
  // integer bit, is set.
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(m, 64));
  // The format wants a significand in [1, 2), twice frexp's, hence the exponent less one. For
  // 44100, frexp gives exp = 16, so 16398 is stored (40 0E), and the mantissa starts AC 44.
  std::string out = be16(static_cast<std::uint32_t>(exp - 1 + 16383));
  for (int i = 7; i >= 0; --i) out += static_cast<char>((mantissa >> (8 * i)) & 0xFF);
  return out;
}
}  // namespace

std::string aiff_bytes(std::int16_t channels, std::uint32_t frames, std::int16_t bits, double rate,
                       const std::string& compression, const std::string& data) {
  const bool aifc = !compression.empty();
  std::string comm = be16(static_cast<std::uint16_t>(channels)) + be32(frames) + be16(static_cast<std::uint16_t>(bits)) +
                     extended(rate);
  // The tag must be four characters; the two zero bytes are an empty compression name and its
  // padding.
  if (aifc) comm += compression + std::string("\x00\x00", 2);
  // The SSND size includes the two zero words, offset and block size, that precede the samples,
  // hence the 8.
  std::string body = std::string(aifc ? "AIFC" : "AIFF") + "COMM" + be32(static_cast<std::uint32_t>(comm.size())) +
                     comm + "SSND" + be32(static_cast<std::uint32_t>(data.size() + 8)) + be32(0) + be32(0) + data;
  // Chunks start on even offsets. The pad byte counts in the FORM size but not in the SSND size.
  if (data.size() % 2 == 1) body += '\0';
  return "FORM" + be32(static_cast<std::uint32_t>(body.size())) + body;
}

std::vector<std::int32_t> random_codes(std::size_t count, unsigned bits, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  // Worked out in 64 bits so that bits = 32 does not overflow; 16 bits give -32768 to 32767.
  const std::int64_t lo = -(std::int64_t{1} << (bits - 1));
  const std::int64_t hi = (std::int64_t{1} << (bits - 1)) - 1;
  std::uniform_int_distribution<std::int64_t> dist(lo, hi);
  std::vector<std::int32_t> out(count);
  for (auto& c : out) c = static_cast<std::int32_t>(dist(gen));
  // Both extremes, so the scaling of full scale is checked too.
  if (count >= 2) {
    out[0] = static_cast<std::int32_t>(lo);
    out[1] = static_cast<std::int32_t>(hi);
  }
  return out;
}

namespace {
// Sample i belongs to channel i % channels, so channels must not be zero. Trailing bytes too few
// for a double are ignored.
std::vector<std::vector<double>> split(const std::string& raw, std::size_t channels) {
  std::vector<std::vector<double>> out(channels);
  const std::size_t n = raw.size() / 8;
  for (std::size_t i = 0; i < n; ++i) {
    double x;
    std::memcpy(&x, raw.data() + 8 * i, 8);
    out[i % channels].push_back(x);
  }
  return out;
}
}  // namespace

std::vector<std::vector<double>> sox_decode(const fs::path& file, std::size_t channels) {
  const fs::path out = file.string() + ".sox.f64";
  tool("sox -D " + q(file) + " -t f64 " + q(out));
  return split(read_bytes(out), channels);
}

std::vector<std::vector<double>> ffmpeg_decode(const fs::path& file, std::size_t channels,
                                               const std::string& input_options) {
  const fs::path out = file.string() + ".ffmpeg.f64";
  // The input options come before -i because ffmpeg applies options to the file named next; -y
  // lets a repeated decode overwrite its earlier output without asking.
  tool("ffmpeg -v error -y " + input_options + " -i " + q(file) + " -f f64le -c:a pcm_f64le " + q(out));
  return split(read_bytes(out), channels);
}

std::string bit_difference(const std::vector<std::vector<double>>& ours,
                           const std::vector<std::vector<double>>& theirs) {
  if (ours.size() != theirs.size()) {
    return "channels " + std::to_string(ours.size()) + " vs " + std::to_string(theirs.size());
  }
  for (std::size_t c = 0; c < ours.size(); ++c) {
    if (ours[c].size() != theirs[c].size()) {
      return "channel " + std::to_string(c) + " frames " + std::to_string(ours[c].size()) + " vs " +
             std::to_string(theirs[c].size());
    }
    for (std::size_t i = 0; i < ours[c].size(); ++i) {
      // Comparing bits rather than values tells 0.0 from -0.0 and lets identical NaNs match.
      if (std::bit_cast<std::uint64_t>(ours[c][i]) != std::bit_cast<std::uint64_t>(theirs[c][i])) {
        std::ostringstream s;
        // Seventeen significant digits keep two unequal finite doubles distinct in print, even
        // when they differ in the last bit.
        s.precision(17);
        s << "channel " << c << " frame " << i << ": " << ours[c][i] << " vs " << theirs[c][i];
        return s.str();
      }
    }
  }
  return {};
}

}  // namespace tarvik::io::fixtures
