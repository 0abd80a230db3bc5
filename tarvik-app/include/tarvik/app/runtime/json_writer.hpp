#pragma once
// A streaming writer of compact JSON text: values are appended front to back
// into one byte buffer, with no tree in between. Writing never fails.
//
// Numbers: a finite 64-bit or 32-bit float is written as the shortest text
// that reads back to the same value of its own width, with ".0" on integral
// values (1.0, -0.0); NaN and the infinities are written as null. Texts that
// are not UTF-8 have each invalid sequence replaced by U+FFFD.
//
// Each value type has one `write(Writer&, const T&)` routine; `field` writes a
// key and its value through it, so every record with a member of a type
// shares the one routine for that type. An absent optional value (and a null
// shared pointer) is written as null.
#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvik::app::json {

class Writer {
 public:
  Writer() = default;
  explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member, with its colon.
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void integer(std::uint64_t value);
  void integer(std::int64_t value);
  void number(double value);
  void number(float value);
  void string(std::string_view text);
  // [first,second], as two numbers in an array.
  void float_pair(float first, float second);
  // An array of integers 0–255.
  void bytes(std::span<const std::uint8_t> data);
  // One value given as its compact JSON text, appended unchanged (the caller
  // vouches that it is one well-formed value).
  void raw(std::string_view value_text);

  // Room for about `bytes` more of text, so that a large payload is not
  // copied as it grows.
  void reserve_more(std::size_t bytes);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  // A comma before every value but the first of its object or array.
  void separate() {
    if (after_value_) out_ += ',';
  }
  std::string out_;
  bool after_value_ = false;
};

inline void write(Writer& w, bool value) { w.boolean(value); }
inline void write(Writer& w, double value) { w.number(value); }
inline void write(Writer& w, float value) { w.number(value); }
template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
void write(Writer& w, T value) {
  w.integer(static_cast<std::uint64_t>(value));
}
template <std::signed_integral T>
void write(Writer& w, T value) {
  w.integer(static_cast<std::int64_t>(value));
}
inline void write(Writer& w, std::string_view text) { w.string(text); }
inline void write(Writer& w, const std::string& text) { w.string(text); }
inline void write(Writer& w, const char* text) { w.string(text); }
// A path as its display text.
void write(Writer& w, const std::filesystem::path& path);
inline void write(Writer& w, const std::vector<std::uint8_t>& data) { w.bytes(data); }

template <class T>
void write(Writer& w, const std::optional<T>& value) {
  if (value) write(w, *value);
  else w.null();
}
template <class T>
void write(Writer& w, const std::shared_ptr<const T>& value) {
  if (value) write(w, *value);
  else w.null();
}
inline void write(Writer& w, const std::pair<float, float>& pair) { w.float_pair(pair.first, pair.second); }
template <class A, class B>
void write(Writer& w, const std::pair<A, B>& pair) {
  w.begin_array();
  write(w, pair.first);
  write(w, pair.second);
  w.end_array();
}
template <class T, std::size_t N>
void write(Writer& w, const std::array<T, N>& values) {
  w.begin_array();
  for (const T& v : values) write(w, v);
  w.end_array();
}
template <class T>
void write(Writer& w, const std::vector<T>& values) {
  w.begin_array();
  for (const T& v : values) write(w, v);
  w.end_array();
}

// One member of an object: the key, the colon and the value.
template <class T>
void field(Writer& w, std::string_view name, const T& value) {
  w.key(name);
  write(w, value);
}

// The compact JSON text of one value.
template <class T>
std::string to_json(const T& value) {
  Writer w;
  write(w, value);
  return w.take();
}

}  // namespace tarvik::app::json
