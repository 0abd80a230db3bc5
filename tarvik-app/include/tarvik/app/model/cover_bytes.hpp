#pragma once
// The release cover's bytes as the model holds them: shared and never changed
// once stored, so that every copy (each readout build, a command's copy of the
// metadata) copies a pointer, not an image of up to 20 MiB. The bytes' JSON
// text, an array of integers about 3.5 times the image's size, is made the
// first time it is asked for and kept with the bytes for as long as anyone
// holds them: a cover is encoded once, however many readouts carry it.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

namespace tarvik::app::model {

class CoverBytes {
 public:
  CoverBytes() = default;
  CoverBytes(std::vector<std::uint8_t> bytes);  // NOLINT: implicit, a cover is its bytes
  CoverBytes(std::initializer_list<std::uint8_t> bytes) : CoverBytes(std::vector<std::uint8_t>(bytes)) {}

  bool empty() const { return size() == 0; }
  std::size_t size() const;
  // The whole image; an empty vector without a cover.
  const std::vector<std::uint8_t>& bytes() const;
  // The bytes as a compact JSON array of integers 0–255 ("[]" when empty).
  // Made at the first call (safe from several threads at once) and reused;
  // valid while this value or a copy of it lives.
  std::string_view json() const;

  friend bool operator==(const CoverBytes& a, const CoverBytes& b) { return a.bytes() == b.bytes(); }

 private:
  struct Held;
  std::shared_ptr<const Held> held_;
};

}  // namespace tarvik::app::model
