#pragma once
// The whole file's audio behind a track's loaded audio, for the jobs that
// need every frame (the master's waveform, the meters) while the session may
// hold only a region.
#include <memory>
#include <optional>

#include "tarvik/app/engine/load.hpp"
#include "tarvik/core/buffer.hpp"
#include "tarvik/core/error.hpp"
#include "tarvik/core/float_source.hpp"

namespace tarvik::app::commands {

// `loaded`'s own buffer (shared with it, not copied) when it holds the whole
// file; else the file decoded again (one more decode), refused when it no
// longer matches what was loaded: the decoder's sentence unchanged, "{path}
// changed shape since it was analysed: {} ch at {} Hz, was {} ch at {} Hz",
// "{path} changed length since it was analysed: {} frames, was {}", or
// engine::changed_refusal's sentence for a file no longer the one loaded.
core::Result<std::shared_ptr<const core::AudioBuffer>> whole_file_audio(
    const std::shared_ptr<const engine::Loaded>& loaded);

// The file `file` describes, decoded whole and refused in the same ways.
core::Result<std::shared_ptr<const core::AudioBuffer>> whole_file_audio(const engine::Sketch& file);

// The same decode, handed over to a caller that consumes it.
core::Result<core::AudioBuffer> whole_file_read(const engine::Sketch& file);

// The same decode held as 32-bit floats (half the memory), refused in the
// same ways; none when floats cannot hold the file's samples
// (whole_file_read is then the way to read it).
core::Result<std::optional<core::FloatSource>> whole_file_floats(const engine::Sketch& file);

}  // namespace tarvik::app::commands
