#pragma once
// One run at a time writes a folder: the window's export and the command
// line's export and release each hold the folder they write into for the
// whole run, so that a second run can neither clear the first one's staging
// folder nor mix its files into the first one's release.
#include <expected>
#include <filesystem>
#include <string>

namespace tarvik::app::release {

// Why a folder could not be held: `busy` when another run holds it, else the
// folder could not be made or opened.
struct LockRefusal {
  bool busy = false;
  std::string sentence;
};

// An exclusive hold on one folder (flock on the folder itself, so no lock
// file is ever left in it), given up when destroyed or by `release`. A
// folder the hold made is removed on release when it is left empty, unless
// the run kept it (`keep_folder`: it succeeded).
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // The folder was not there before the hold made it.
  bool made_folder() const { return made_; }
  bool held() const { return fd_ >= 0; }
  // The run succeeded: the folder it made stays, also when empty.
  void keep_folder() { kept_ = true; }
  // Gives the hold up now (removing a folder it made, when empty).
  void release();

 private:
  friend std::expected<FolderLock, LockRefusal> lock_release_folder(const std::filesystem::path& folder);
  int fd_ = -1;
  bool made_ = false;
  bool kept_ = false;
  std::filesystem::path path_;
};

// Holds `folder` for this run, making it (and its parents) when missing; at
// once, never waiting. On a file system that keeps no locks the folder is
// taken unheld. Another run holding it: "another export or release is
// writing into {folder}: wait until it has ended, or choose another folder".
// A folder that cannot be made: "cannot create {folder}: {reason}"; one that
// cannot be opened: "{folder} cannot be opened: {reason}".
std::expected<FolderLock, LockRefusal> lock_release_folder(const std::filesystem::path& folder);

}  // namespace tarvik::app::release
