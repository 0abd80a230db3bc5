/*
 * Counts the activities in progress through move-only style tokens, where a nonzero token stands
 * for one unit of the shared counter. Moving hands the token on and leaves 0 behind, so each unit
 * is given back once.
 */
#include "tarvik/app/runtime/priority.hpp"

#include <atomic>

namespace tarvik::app::runtime::priority {

namespace {
std::atomic<std::uint64_t> next_token{1};
std::atomic<std::size_t> live{0};
}  // namespace

void user_initiated_thread() {}

Activity Activity::begin(std::string_view /*reason*/) {
  live.fetch_add(1, std::memory_order_relaxed);
  return Activity(next_token.fetch_add(1, std::memory_order_relaxed));
}

Activity::Activity(Activity&& other) noexcept : token_(other.token_) { other.token_ = 0; }

Activity& Activity::operator=(Activity&& other) noexcept {
  if (this != &other) {
    // Gives back this object's own unit before its token is overwritten; otherwise held() would
    // stay too high.
    end();
    token_ = other.token_;
    other.token_ = 0;
  }
  return *this;
}

Activity::~Activity() { end(); }

void Activity::end() {
  if (token_ == 0) return;
  token_ = 0;
  live.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t Activity::held() { return live.load(std::memory_order_relaxed); }

}  // namespace tarvik::app::runtime::priority
