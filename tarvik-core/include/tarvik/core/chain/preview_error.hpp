#pragma once
// PreviewError: why a preview or a re-plan cannot be made, each with one
// fixed sentence. Returned as a value, never raised.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarvik::core::chain {

struct PreviewError {
  // A selection with start >= end (frames).
  struct EmptySelection {
    std::size_t start;
    std::size_t end;
    bool operator==(const EmptySelection&) const = default;
  };
  // The selection ends beyond the buffer (frames).
  struct OutOfRange {
    std::size_t end;
    std::size_t frames;
    bool operator==(const OutOfRange&) const = default;
  };
  // The buffer is not the analysed file: other frame count or rate (Hz), or
  // channels of unequal length.
  struct WrongFile {
    std::size_t frames;
    double sample_rate;
    bool operator==(const WrongFile&) const = default;
  };
  // The buffer's channel count differs from the analysed file's.
  struct WrongChannels {
    std::size_t want;
    std::size_t got;
    bool operator==(const WrongChannels&) const = default;
  };
  // A region (start, end) that does not cover the window (from, to) a region
  // preview must render.
  struct WrongRegion {
    std::pair<std::size_t, std::size_t> want;
    std::pair<std::size_t, std::size_t> got;
    bool operator==(const WrongRegion&) const = default;
  };
  // A change only a new analysis can honour; `field` names the Plan or Target
  // field ("lufs_i", "ceiling_dbtp", ...), a static text.
  struct NeedsAnalysis {
    const char* field;
    bool operator==(const NeedsAnalysis& o) const { return std::string_view(field) == o.field; }
  };

  std::variant<EmptySelection, OutOfRange, WrongFile, WrongChannels, WrongRegion, NeedsAnalysis> kind;

  bool operator==(const PreviewError&) const = default;

  // The sentence shown to the person, e.g. "empty selection [5, 5)".
  std::string message() const;
  // The variant's name and fields in braces, e.g.
  // "EmptySelection { start: 5, end: 5 }", for logs and test failures.
  std::string debug() const;
};

}  // namespace tarvik::core::chain
