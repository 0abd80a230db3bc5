/*
 * Carries a command's answer to its deliver callback at most once. The json, bytes and refuse
 * calls all go through answer, which claims the shared flag before delivering, and the destructor
 * refuses for a command that ended unanswered. A Reply without state counts as answered and
 * delivers nothing.
 */
#include "tarvik/app/calls/reply.hpp"

#include <atomic>

#include "tarvik/core/text.hpp"

namespace tarvik::app::calls {

struct Reply::State {
  std::string command;
  std::function<void(Answer)> deliver;
  std::atomic<bool> answered{false};
};

Reply::Reply(std::string command, std::function<void(Answer)> deliver)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->deliver = std::move(deliver);
}

Reply& Reply::operator=(Reply&& other) noexcept {
  // Without this test, self-assignment would move the state into `dropped`, whose end would refuse
  // a call still open.
  if (this != &other) {
    // The channel being replaced must not leave its page call waiting.
    Reply dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Reply::~Reply() {
  if (state_ && !state_->answered.load()) {
    refuse(core::text::format("the command {} ended without an answer", state_->command));
  }
}

bool Reply::answer(Answer answer) {
  if (!state_) return false;
  // Exactly one answer wins, whichever thread gets here first.
  if (state_->answered.exchange(true)) return false;
  if (state_->deliver) state_->deliver(std::move(answer));
  return true;
}

bool Reply::json(std::string text) { return answer(JsonAnswer{std::move(text)}); }
bool Reply::bytes(std::vector<std::uint8_t> data) { return answer(BytesAnswer{std::move(data)}); }
bool Reply::refuse(std::string sentence) { return answer(Refusal{std::move(sentence)}); }

bool Reply::answered() const { return !state_ || state_->answered.load(); }

const std::string& Reply::command() const {
  // Static, so the returned reference stays valid when there is no state.
  static const std::string none;
  return state_ ? state_->command : none;
}

}  // namespace tarvik::app::calls
