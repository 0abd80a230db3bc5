#pragma once
// The reply channel of one page call: answered exactly once, from any thread,
// with JSON text, raw bytes or a refusal sentence. A channel dropped without an
// answer refuses the call, so a page promise never waits forever.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tarvik::app::calls {

struct JsonAnswer {
  std::string text;  // compact JSON text
};
struct BytesAnswer {
  std::vector<std::uint8_t> bytes;  // reaches the page as an ArrayBuffer
};
struct Refusal {
  std::string sentence;  // the page's promise rejects with this string
};
using Answer = std::variant<JsonAnswer, BytesAnswer, Refusal>;

class Reply {
 public:
  // `deliver` receives the one answer; it may run on any thread.
  Reply(std::string command, std::function<void(Answer)> deliver);
  Reply() = default;
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  // Dropped without an answer: refuses with "the command {} ended without an
  // answer".
  ~Reply();

  // Each returns false (and does nothing) when the call was already answered.
  bool json(std::string text);
  bool bytes(std::vector<std::uint8_t> data);
  bool refuse(std::string sentence);
  bool answer(Answer answer);

  bool answered() const;
  const std::string& command() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarvik::app::calls
