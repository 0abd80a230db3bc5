/*
 * Decides what kind of audio a file holds from its first bytes, then checks that its name agrees.
 * `probe` makes sure the path is a regular file that is not empty, reads a short head, steps over
 * a leading ID3 tag and hands the bytes to `classify`. The kind is returned only if `reads_under`
 * admits it for the file's extension; otherwise the caller gets a `Flag` with a sentence and the
 * detail behind it. The audio itself is not decoded, so a kind says nothing about whether the rest
 * of the file is whole.
 */
#include "tarvik/app/engine/probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::engine {

namespace {

using core::text::format;

constexpr const char* unreadable = "the file could not be read";

// Closes the descriptor on every return from `probe`; -1 means there is nothing to close.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

std::string os_error(int err) { return std::strerror(err); }

// Reads up to 12 bytes at `offset`; false with errno on failure.
bool read_head(int fd, std::uint64_t offset, std::string& head) {
  std::array<char, 12> buf;
  std::size_t got = 0;
  // `pread` may return fewer bytes than asked or be interrupted by a signal, so it is repeated
  // from where it stopped.
  while (got < buf.size()) {
    const ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The end of the file is not a failure: `head` is left short, even empty, and its users must
    // check its size.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.assign(buf.data(), got);
  return true;
}

// Bytes outside printable ASCII become dots, so FF FB 90 64 is shown as "...d".
std::string shown_head(const std::string& head) {
  std::string out;
  for (const char c : head) {
    const auto b = static_cast<unsigned char>(c);
    out += (b >= 0x20 && b <= 0x7E) ? c : '.';
  }
  return out;
}

std::optional<ContentKind> classify(const std::string& h) {
  const auto u = [&](std::size_t i) { return static_cast<unsigned char>(h[i]); };
  // The form type sits at bytes 8 to 11, so a shorter head cannot be told apart. Another form type
  // is refused at once.
  if (h.size() >= 12 && h.compare(0, 4, "FORM") == 0) {
    if (h.compare(8, 4, "AIFF") == 0 || h.compare(8, 4, "AIFC") == 0) return ContentKind::aiff;
    return std::nullopt;
  }
  if (h.size() >= 12 && h.compare(0, 4, "RIFF") == 0) {
    if (h.compare(8, 4, "WAVE") == 0) return ContentKind::wav;
    return std::nullopt;
  }
  if (h.size() < 4) return std::nullopt;
  if (h.compare(0, 4, "fLaC") == 0) return ContentKind::flac;
  // An MPEG audio frame header: eleven sync bits, then no reserved layer, version or sample rate,
  // and no invalid bitrate. FF FB 90 passes; FF F1, as in AAC's ADTS frames, fails on its zero
  // layer bits.
  if (u(0) == 0xFF && u(1) >= 0xE0 && (u(1) & 0x06) != 0 && (u(1) & 0x18) != 0x08 && (u(2) & 0x0C) != 0x0C &&
      u(2) < 0xF0) {
    return ContentKind::mp3;
  }
  return std::nullopt;
}

}  // namespace

// The AIFF and FLAC endings admit either kind, while "wav" admits WAV alone. A missing, unknown or
// non-UTF-8 extension gives none.
std::optional<std::vector<ContentKind>> reads_under(const std::filesystem::path& path) {
  const std::string ext = path.extension().native();
  if (ext.empty() || !core::is_utf8(ext)) return std::nullopt;
  std::string lower;
  // Only ASCII letters are folded, so the result does not depend on the locale.
  for (const char c : ext.substr(1)) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "wav") return std::vector{ContentKind::wav};
  if (lower == "aif" || lower == "aiff" || lower == "aifc" || lower == "flac") {
    return std::vector{ContentKind::aiff, ContentKind::flac};
  }
  return std::nullopt;
}

bool reads_extension(const std::filesystem::path& path) { return reads_under(path).has_value(); }

// Must name the same endings that `reads_under` accepts.
const std::vector<std::string>& read_extensions() {
  static const std::vector<std::string> list{"wav", "aif", "aiff", "aifc", "flac"};
  return list;
}

std::variant<ContentKind, Flag> probe(const std::filesystem::path& path) {
  // Look before opening: opening a FIFO or a device for reading can block
  // for ever, and only regular files can be tracks.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Flag{unreadable, format("cannot open: {}", os_error(errno))};
  if (!S_ISREG(st.st_mode)) return Flag{unreadable, "not a file"};

  OpenFile file;
  // `O_NONBLOCK` keeps the open from waiting for a writer if a FIFO has taken the path since the
  // first check.
  file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file.fd < 0) return Flag{unreadable, format("cannot open: {}", os_error(errno))};
  if (::fstat(file.fd, &st) != 0) return Flag{unreadable, format("cannot stat: {}", os_error(errno))};
  if (!S_ISREG(st.st_mode)) return Flag{unreadable, "not a file"};  // replaced since the look
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) return Flag{"the file is empty", "0 bytes"};

  std::string head;
  if (!read_head(file.fd, 0, head)) return Flag{unreadable, format("cannot read the head: {}", os_error(errno))};
  std::uint64_t offset = 0;
  const auto u = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  // ID3v2 size bytes keep their top bit clear; one that does not means this is no tag to skip.
  if (head.size() >= 10 && head.compare(0, 3, "ID3") == 0 && u(6) < 0x80 && u(7) < 0x80 && u(8) < 0x80 &&
      u(9) < 0x80) {
    // Seven bits count in each byte: 0, 0, 2, 1 is 2 × 128 + 1 = 257. The size leaves out the
    // 10-byte header and the optional footer, so audio is sought at 267, or at 277 with a footer.
    const std::uint64_t tag = (std::uint64_t{u(6)} << 21) + (std::uint64_t{u(7)} << 14) +
                              (std::uint64_t{u(8)} << 7) + std::uint64_t{u(9)};
    offset = tag + 10 + ((u(5) & 0x10) != 0 ? 10 : 0);
    // A tag reaching past the end leaves an empty head, which is then reported as not audio.
    if (!read_head(file.fd, offset, head)) {
      return Flag{unreadable, format("cannot read the head: {}", os_error(errno))};
    }
  }
  const std::string detail = format("{} bytes; at byte {}: «{}»", size, offset, shown_head(head));

  const auto kind = classify(head);
  if (!kind) return Flag{"not an audio file", detail};
  // MP3 is recognised only to be refused in words of its own, whatever the file is called.
  if (*kind == ContentKind::mp3) return Flag{std::string(mp3_words), detail};

  if (const auto admitted = reads_under(path)) {
    for (const auto k : *admitted) {
      if (k == *kind) return *kind;
    }
  }
  // MP3 has already returned, so the last branch can only be FLAC.
  const char* article = *kind == ContentKind::wav ? "a WAV" : *kind == ContentKind::aiff ? "an AIFF" : "a FLAC";
  const char* ending = *kind == ContentKind::wav ? "wav" : *kind == ContentKind::aiff ? "aiff" : "flac";
  const std::string ext = path.extension().native();
  const std::string name = (ext.empty() || !core::is_utf8(ext)) ? std::string("with no ending to its name")
                                                                : format("with a .{} name", ext.substr(1));
  // FLAC data in "song.wav" reads "a FLAC file with a .wav name — rename it .flac".
  return Flag{format("{} file {} — rename it .{}", article, name, ending), detail};
}

}  // namespace tarvik::app::engine
