#pragma once
// Keeping long work from being throttled. Linux has neither quality-of-
// service classes nor app-nap style activities: a thread keeps the scheduling
// it was started with (and the person's own `nice` stays respected), and
// nothing throttles a process that is working. So both operations are kept
// as calls at the places that need them, and do nothing on this platform.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvik::app::runtime::priority {

// Gives the calling thread the user-initiated class; no effect on Linux.
void user_initiated_thread();

// Long work in progress, from `begin` until the object is destroyed (also
// during unwinding after a panic). Not copyable; a moved-from Activity ends
// nothing.
class Activity {
 public:
  // `reason` says what the work is ("Analysing a release", …).
  static Activity begin(std::string_view reason);

  Activity(Activity&& other) noexcept;
  Activity& operator=(Activity&& other) noexcept;
  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;
  ~Activity();

  // Number of activities begun and not yet ended in this process.
  static std::size_t held();

 private:
  explicit Activity(std::uint64_t token) : token_(token) {}
  void end();
  std::uint64_t token_ = 0;  // 0: nothing to end
};

}  // namespace tarvik::app::runtime::priority
