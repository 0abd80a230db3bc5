#pragma once
// A whole track held as 32-bit floats: half of what the 64-bit buffer takes,
// and the same doubles to every processor that reads it, for the sources
// whose every sample a float holds exactly (16- and 24-bit integer, 32-bit
// float). A long recording is held this way once, and analysed and exported
// from it without a 64-bit copy.
#include <filesystem>
#include <optional>
#include <string>

#include "tarvik/app/engine/load.hpp"
#include "tarvik/core/error.hpp"
#include "tarvik/core/float_source.hpp"

namespace tarvik::app::engine {

// What load() keeps of the file (measurements, waveform, default selection,
// identity, read hash) and its audio as floats.
struct LoadedFloats {
  Sketch sketch;
  core::FloatSource source;
};

// The whole file decoded and measured as load() decodes and measures it
// (the same bits, counted in DECODES as load() is), with the same sentences
// for the same failures, held as floats from the decode on: no channel of
// the file is ever held as doubles. None when floats cannot hold the file's
// samples exactly (a 32-bit integer or 64-bit float source, told from its
// header before decoding, or samples that are not finite numbers): load() is
// then the way to read it.
core::Result<std::optional<LoadedFloats>> load_floats(const std::filesystem::path& path);

// The whole file's audio only, as floats, and the hash of the bytes its read
// met (as Sketch::read_hash): load_audio_read's read (counted, refused in
// the same words) at half its memory. None when floats cannot hold the
// file's samples (told from its header): load_audio_read is then the way.
struct FloatsRead {
  core::FloatSource source;
  std::optional<std::uint64_t> read_hash;
};
core::Result<std::optional<FloatsRead>> load_floats_read(const std::filesystem::path& path);

}  // namespace tarvik::app::engine
