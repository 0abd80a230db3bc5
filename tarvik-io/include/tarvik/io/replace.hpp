#pragma once
// Whole-file replacement, the one way this program puts a finished file under
// its name. The bytes go to a new file in the destination's folder, which is
// synced to the disk, given the sibling name and renamed over the
// destination; the folder is synced after. A failure, a crash or a kill at any
// point leaves the old file whole (or, once renamed, the new one) and no
// sibling of ours, except where the folder cannot hold an unnamed file
// (O_TMPFILE): there the sibling is made under its name, a kill can leave
// it, and the next replacement of that name removes it. Anything else
// standing at the sibling's name (a link, a folder, a file with another name
// or of another user) is neither written through nor removed: the
// replacement fails with "File exists".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvik::io {

// Where a replacement stopped.
enum class ReplaceStep : std::uint8_t {
  create,  // the new file could not be made, or the sibling name not taken
  write,   // its bytes could not all be written
  finish,  // they were written but could not be synced or closed
  rename,  // the finished file could not be renamed over the destination
};

struct ReplaceFailure {
  ReplaceStep step = ReplaceStep::create;
  int error = 0;  // the errno value

  // True when every byte was written and only finishing or renaming failed.
  bool at_finish() const { return step == ReplaceStep::finish || step == ReplaceStep::rename; }
  // The system's words with the number: "Permission denied (os error 13)".
  std::string reason() const;
};

using Bytes = std::span<const std::uint8_t>;

// "<path>.new": the name the new file has between its sync and the rename.
// A name too long for that (over 251 bytes) gets a sibling of its own
// within the 255 bytes a name may have: its first 200 bytes or fewer (cut
// before a UTF-8 continuation byte), ".", 16 hex digits of a hash of the
// whole name, ".new".
std::filesystem::path sibling_of(const std::filesystem::path& path);

// Replaces `path` with the parts written one after another, through
// `sibling`; absent on success. On failure `path` is as it was and the
// sibling is gone.
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path, std::initializer_list<Bytes> parts,
                                           const std::filesystem::path& sibling);
// The same through sibling_of(path).
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path, std::initializer_list<Bytes> parts);
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path, Bytes bytes);
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path, std::string_view text);

// Writes one piece of the new file; false once a write has failed, after
// which the rest need not be made.
using Put = std::function<bool(Bytes)>;
using Produce = std::function<void(const Put&)>;
// Replaces `path` with the pieces `produce` hands to its `put`, in order, so
// that a large file is written without being held whole; otherwise as
// replace_file.
std::optional<ReplaceFailure> replace_file_from(const std::filesystem::path& path, const Produce& produce);

// Writes bytes over what is already written, from byte `offset`; false once
// a write has failed.
using PutAt = std::function<bool(std::uint64_t, Bytes)>;
using Patch = std::function<bool(const PutAt&)>;
// The same, then `patch` may write over bytes already written (a head whose
// fields are known only at the end) before the new file is synced. A patch
// that gives false abandons the new file: `path` stays as it was and the
// failure is a write step's with ECANCELED.
std::optional<ReplaceFailure> replace_file_from(const std::filesystem::path& path, const Produce& produce,
                                                const Patch& patch);

}  // namespace tarvik::io
