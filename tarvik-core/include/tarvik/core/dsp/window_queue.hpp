#pragma once
// A double-ended queue of (frame index, value) over a ring of fixed room: the
// monotonic queue behind the sliding-window minimum of the limiter and the
// maximum of the peak shaver. Constant time per frame on average and no
// allocation once built with enough room.
#include <cstdint>
#include <vector>

namespace tarvik::core::dsp {

struct WindowQueue {
  struct Entry {
    std::uint64_t index = 0;
    double value = 0.0;
  };
  std::vector<Entry> ring;  // room: a power of two
  std::size_t head = 0;     // position of the front entry
  std::size_t count = 0;

  // Room for at least `room` entries (at least one).
  explicit WindowQueue(std::size_t room = 1);

  bool empty() const { return count == 0; }
  void clear() { head = count = 0; }
  const Entry& front() const { return ring[head]; }
  const Entry& back() const { return ring[(head + count - 1) & (ring.size() - 1)]; }
  void pop_front() {
    head = (head + 1) & (ring.size() - 1);
    --count;
  }
  void pop_back() { --count; }
  void push_back(Entry e) {
    if (count == ring.size()) grow();
    ring[(head + count) & (ring.size() - 1)] = e;
    ++count;
  }
  void grow();  // doubles the room, keeping the entries in order

  // The same entries front to back, values bit for bit; the room and where
  // the front sits do not matter.
  bool same_entries(const WindowQueue& other) const;
};

}  // namespace tarvik::core::dsp
