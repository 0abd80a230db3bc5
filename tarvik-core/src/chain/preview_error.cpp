/*
 * Turns a preview error into text in two forms: a sentence for people and a debugging form that
 * spells out the variant and its fields. Both visit the same variant with one lambda per
 * alternative. The ranges they print are half-open.
 */
#include "tarvik/core/chain/preview_error.hpp"

#include <cmath>

#include "tarvik/core/text.hpp"

namespace tarvik::core::chain {

namespace {

// Inherits the call operators of several lambdas, so that std::visit picks one by the
// alternative's type. An alternative that no lambda accepts fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// A float in the debugging form: whole finite values keep a ".0" so that the
// field reads as a float (44100.0).
std::string debug_float(double v) {
  std::string s = text::format("{}", v);
  // The finite test keeps infinities and NaN, which have no point either, from gaining a suffix.
  if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string PreviewError::message() const {
  return std::visit(
      Overload{
          [](const EmptySelection& e) { return text::format("empty selection [{}, {})", e.start, e.end); },
          [](const OutOfRange& e) {
            return text::format("selection ends at frame {} of a {}-frame file", e.end, e.frames);
          },
          [](const WrongFile& e) {
            return text::format("the analysis is of a different file ({} frames at {} Hz)", e.frames, e.sample_rate);
          },
          [](const WrongChannels& e) {
            return text::format("the analysis is of a {}-channel file and this buffer has {}", e.want, e.got);
          },
          [](const WrongRegion& e) {
            // The region given comes first here and the one wanted second, the reverse of the
            // debugging form.
            return text::format("the region [{}, {}) is not the window [{}, {}) this preview needs", e.got.first,
                                e.got.second, e.want.first, e.want.second);
          },
          [](const NeedsAnalysis& e) {
            return text::format("`{}` is not a replan input: changing it needs a new analysis", e.field);
          },
      },
      kind);
}

// Doubled braces print as single ones, so a selection from 10 to 10 reads EmptySelection { start:
// 10, end: 10 }.
std::string PreviewError::debug() const {
  return std::visit(
      Overload{
          [](const EmptySelection& e) {
            return text::format("EmptySelection {{ start: {}, end: {} }}", e.start, e.end);
          },
          [](const OutOfRange& e) { return text::format("OutOfRange {{ end: {}, frames: {} }}", e.end, e.frames); },
          [](const WrongFile& e) {
            return text::format("WrongFile {{ frames: {}, sample_rate: {} }}", e.frames, debug_float(e.sample_rate));
          },
          [](const WrongChannels& e) {
            return text::format("WrongChannels {{ want: {}, got: {} }}", e.want, e.got);
          },
          [](const WrongRegion& e) {
            return text::format("WrongRegion {{ want: ({}, {}), got: ({}, {}) }}", e.want.first, e.want.second,
                                e.got.first, e.got.second);
          },
          [](const NeedsAnalysis& e) { return text::format("NeedsAnalysis {{ field: \"{}\" }}", e.field); },
      },
      kind);
}

}  // namespace tarvik::core::chain
