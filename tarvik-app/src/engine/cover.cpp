/*
 * Reads a cover image from disk under a size limit and finds its pixel size from the header bytes.
 * read_cover accepts a file by its leading bytes, not its extension, and reports each refusal in
 * words. image_size works on bytes already in memory, decodes no picture, and returns nothing when
 * the header is cut short or not recognised.
 */
#include "tarvik/app/engine/cover.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::engine {

namespace {

using core::fail;
using core::text::format;

constexpr std::uint8_t png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool is_png(const std::vector<std::uint8_t>& b) {
  return b.size() >= 8 && std::memcmp(b.data(), png_signature, 8) == 0;
}

// Big-endian, as both PNG and JPEG store their numbers. Neither reader checks bounds: the caller
// must know that the bytes from i on exist.
std::uint32_t be16(const std::vector<std::uint8_t>& b, std::size_t i) {
  return (std::uint32_t{b[i]} << 8) | b[i + 1];
}

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t i) {
  return (std::uint32_t{b[i]} << 24) | (std::uint32_t{b[i + 1]} << 16) | (std::uint32_t{b[i + 2]} << 8) | b[i + 3];
}

// Closes the descriptor on every way out of read_cover, including the early refusals.
struct OpenCover {
  int fd = -1;
  ~OpenCover() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

core::Result<CoverFile> read_cover(const std::filesystem::path& path) {
  // A path ending in a slash has no last component, so the messages then show the whole path.
  const std::string name = path.has_filename() ? core::display_path(path.filename()) : core::display_path(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(format("{} could not be read: {}", name, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return fail(format("{} is not a file", name));
  const auto too_big = [&](std::uint64_t size) {
    return fail(format("{} is {:.1} MB; a cover can be at most {} MB", name,
                       static_cast<double>(size) / 1048576.0, 20));
  };
  if (static_cast<std::uint64_t>(st.st_size) > cover_limit_bytes) return too_big(st.st_size);

  OpenCover file;
  // O_NONBLOCK keeps the open from hanging should the path have become a FIFO since the stat.
  file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file.fd < 0) return fail(format("{} could not be read: {}", name, std::strerror(errno)));
  // Read at most one byte past the limit: a file that grew since the look is
  // refused without reading it whole.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    // A full buffer doubles, capped at one byte over the limit. A file of unchanged size never
    // gets here: 100 bytes are read into a buffer of 101, and the next read reports the end.
    if (got == bytes.size()) {
      if (bytes.size() > cover_limit_bytes) break;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, cover_limit_bytes + 1));
    }
    const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(format("{} could not be read: {}", name, std::strerror(errno)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > cover_limit_bytes) return too_big(got);
  bytes.resize(got);

  CoverFile cover{name, std::move(bytes), {}};
  const auto& b = cover.bytes;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
    cover.mime = "image/jpeg";
  } else if (is_png(b)) {
    cover.mime = "image/png";
  } else {
    return fail(format("{} is not a JPEG or PNG image", name));
  }
  return cover;
}

std::optional<ImageSize> image_size(const std::vector<std::uint8_t>& b) {
  if (is_png(b)) {
    // The IHDR chunk comes first in a PNG: 8 signature bytes, 4 of length, 4 of type, then width
    // at 16 and height at 20, which is why 24 bytes are needed.
    if (b.size() >= 24 && std::memcmp(b.data() + 12, "IHDR", 4) == 0) {
      return ImageSize{"PNG", be32(b, 16), be32(b, 20)};
    }
    return std::nullopt;
  }
  if (b.size() < 3 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::size_t pos = 2;
  for (;;) {
    if (pos >= b.size() || b[pos] != 0xFF || pos + 1 >= b.size()) return std::nullopt;
    const std::uint8_t marker = b[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (b.size() - pos < 4) return std::nullopt;
    const std::uint32_t length = be16(b, pos + 2);
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding conditions), whose contents would be misread as a size.
    const bool start_of_frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (start_of_frame) {
      if (b.size() - pos < 9) return std::nullopt;
      // Marker, length and one precision byte take offsets 0 to 4; height comes before width.
      return ImageSize{"JPEG", be16(b, pos + 7), be16(b, pos + 5)};
    }
    // The length counts its own two bytes, so less than 2 is malformed.
    if (length < 2) return std::nullopt;
    // The two marker bytes are not in the length: a segment at 2 with length 16 puts the next
    // marker at 20.
    pos += 2 + length;
    if (pos >= b.size()) return std::nullopt;
  }
}

}  // namespace tarvik::app::engine
