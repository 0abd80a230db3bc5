/*
 * Finds, before a run writes, the inputs it would destroy: those lying in the staging folder it
 * clears, and those an output would land on. Both checks compare paths with their links resolved
 * and give the first clash as a message, or nothing when there is none.
 */
#include "tarvik/app/release/own_inputs.hpp"

#include <sys/stat.h>

#include <vector>

#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::release {

namespace fs = std::filesystem;
using core::text::format;

namespace {

// What tells one file from another: its identity when it is there, and its
// path with every link resolved.
struct FileKey {
  bool there = false;
  dev_t device = 0;
  ino_t inode = 0;
  fs::path resolved;
};

FileKey key_of(const fs::path& path) {
  FileKey key;
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0) {
    key.there = true;
    key.device = info.st_dev;
    key.inode = info.st_ino;
  }
  std::error_code error;
  // Resolves the part of the path that exists and keeps the rest, so an output not yet written
  // still gets a comparable path.
  key.resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) key.resolved = fs::absolute(path, error).lexically_normal();
  return key;
}

bool same_file(const FileKey& a, const FileKey& b) {
  // With both files there, device and inode decide, so a hard link under another name still
  // matches.
  if (a.there && b.there) return a.device == b.device && a.inode == b.inode;
  return !a.resolved.empty() && a.resolved == b.resolved;
}

// `inner` is `outer` or lies below it, component by component.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto a = inner.begin();
  for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
    if (b->empty()) continue;  // a trailing separator
    // Whole components are compared: /a/bc does not lie within /a/b.
    if (a == inner.end() || *a != *b) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> input_in_staging_refusal(const fs::path& staging, std::span<const fs::path> inputs) {
  const fs::path unfinished = key_of(staging).resolved;
  // An empty outer path would count as containing every input.
  if (unfinished.empty()) return std::nullopt;
  for (const fs::path& input : inputs) {
    if (lies_within(key_of(input).resolved, unfinished))
      return format("the input {} is inside {}, which this run clears before it writes: move the input out of it",
                    core::display_path(input), core::display_path(staging));
  }
  return std::nullopt;
}

std::optional<std::string> input_overwrite_refusal(const fs::path& folder, std::span<const std::string> names,
                                                   std::span<const fs::path> inputs) {
  // Taken once up front, so the inputs are not looked up again for each output name.
  std::vector<FileKey> input_keys;
  input_keys.reserve(inputs.size());
  for (const fs::path& input : inputs) input_keys.push_back(key_of(input));
  for (const std::string& name : names) {
    const FileKey output = key_of(folder / name);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (same_file(output, input_keys[i]))
        return format("{} would be written over the input {}: choose another folder or move the input out of it",
                      core::utf8_lossy(name), core::display_path(inputs[i]));
    }
  }
  return std::nullopt;
}

}  // namespace tarvik::app::release
