#pragma once
// The two halves of replace_file, apart so that a test can stop a process
// between them: the written and synced file, not yet under any name, and the
// step that names it.
#include <expected>

#include "tarvik/io/replace.hpp"

namespace tarvik::io::detail {

// A finished new file waiting for its name. Dropping it discards the file.
class PendingFile {
 public:
  PendingFile(int fd, std::filesystem::path named) : fd_(fd), named_(std::move(named)) {}
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  ~PendingFile();

  int fd() const { return fd_; }
  // The sibling the file was written under, where the folder cannot hold an
  // unnamed file; empty otherwise.
  const std::filesystem::path& named() const { return named_; }
  // Closes the file; the errno value on failure, else 0.
  int close();
  // The file now has the sibling name: a failure from here on removes it.
  void name(const std::filesystem::path& sibling) { named_ = sibling; }
  // After the rename: nothing of ours is left to remove.
  void release() { named_.clear(); }

 private:
  int fd_ = -1;
  std::filesystem::path named_;
};

// Makes every replacement write its sibling under its name from the start,
// as on a file system without unnamed files (O_TMPFILE), until turned back.
void set_unnamed_files_off_for_tests(bool off);

// Writes the parts, one after another, to a new file for `path` and syncs it:
// an unnamed file in the folder where the file system can hold one, else
// `sibling` itself.
std::expected<PendingFile, ReplaceFailure> write_pending(const std::filesystem::path& path,
                                                         std::initializer_list<Bytes> parts,
                                                         const std::filesystem::path& sibling);

// The same with the bytes handed over piece by piece by `produce`, then
// written over by `patch` when there is one.
std::expected<PendingFile, ReplaceFailure> write_pending_from(const std::filesystem::path& path, const Produce& produce,
                                                              const std::filesystem::path& sibling,
                                                              const Patch& patch = nullptr);

// Gives the file the sibling name, renames it over `path` and syncs the folder.
std::optional<ReplaceFailure> commit(PendingFile pending, const std::filesystem::path& path,
                                     const std::filesystem::path& sibling);

}  // namespace tarvik::io::detail
