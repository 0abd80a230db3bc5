#include "tarvik/app/engine/load_floats.hpp"

#include <utility>

namespace tarvik::app::engine {

// For now the file is decoded as 64-bit doubles and then narrowed, so the
// read itself still peaks at the doubles' size.
core::Result<std::optional<LoadedFloats>> load_floats(const std::filesystem::path& path) {
  auto loaded = load(path);
  if (!loaded) return core::fail(std::move(loaded.error()));
  if (loaded->measurement.non_finite) return std::optional<LoadedFloats>{};
  auto held = core::held_as_floats(loaded->buffer);
  if (!held) return std::optional<LoadedFloats>{};
  return std::optional<LoadedFloats>{LoadedFloats{loaded->sketch(), std::move(*held)}};
}

}  // namespace tarvik::app::engine
