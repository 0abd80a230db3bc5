#include "tarvik/app/model/cover_bytes.hpp"

#include <mutex>
#include <string>

#include "tarvik/app/runtime/json_writer.hpp"

namespace tarvik::app::model {

struct CoverBytes::Held {
  std::vector<std::uint8_t> bytes;
  // The text is made once, on whichever thread first writes the cover; the
  // bytes never change, so neither does the text.
  mutable std::once_flag made;
  mutable std::string json;
};

CoverBytes::CoverBytes(std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return;
  auto held = std::make_shared<Held>();
  held->bytes = std::move(bytes);
  held_ = std::move(held);
}

std::size_t CoverBytes::size() const { return held_ ? held_->bytes.size() : 0; }

const std::vector<std::uint8_t>& CoverBytes::bytes() const {
  static const std::vector<std::uint8_t> none;
  return held_ ? held_->bytes : none;
}

std::string_view CoverBytes::json() const {
  if (!held_) return "[]";
  std::call_once(held_->made, [held = held_.get()] {
    json::Writer w;
    w.bytes(held->bytes);
    held->json = w.take();
  });
  return held_->json;
}

}  // namespace tarvik::app::model
