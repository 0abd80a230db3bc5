#include "tarvik/app/commands/whole_file.hpp"

#include <utility>

#include "tarvik/app/engine/load_floats.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

core::Result<std::shared_ptr<const core::AudioBuffer>> whole_file_audio(
    const std::shared_ptr<const engine::Loaded>& loaded) {
  if (loaded->is_whole()) return std::shared_ptr<const core::AudioBuffer>(loaded, &loaded->buffer);
  return whole_file_audio(loaded->sketch());
}

core::Result<std::shared_ptr<const core::AudioBuffer>> whole_file_audio(const engine::Sketch& loaded) {
  auto read = whole_file_read(loaded);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::make_shared<const core::AudioBuffer>(std::move(*read));
}

namespace {

// The refusal of a whole read of `loaded`'s file that met audio of another
// shape or length, or other bytes, than the analysis did; none when it is
// the analysed file.
std::optional<std::string> whole_read_refusal(const engine::Sketch& loaded, std::size_t channels, double sample_rate,
                                              std::size_t frames, std::optional<std::uint64_t> read_hash) {
  // A file replaced since it was analysed would be rendered under a plan
  // made for another file, and shown as this track's master.
  if (channels != loaded.channels || sample_rate != loaded.sample_rate) {
    return core::text::format("{} changed shape since it was analysed: {} ch at {} Hz, was {} ch at {} Hz",
                              core::display_path(loaded.path), channels, sample_rate, loaded.channels,
                              loaded.sample_rate);
  }
  if (frames != loaded.total_frames) {
    return core::text::format("{} changed length since it was analysed: {} frames, was {}",
                              core::display_path(loaded.path), frames, loaded.total_frames);
  }
  return engine::changed_refusal(loaded.path, loaded.identity, read_hash, loaded.read_hash);
}

}  // namespace

core::Result<core::AudioBuffer> whole_file_read(const engine::Sketch& loaded) {
  auto read = engine::load_audio_read(loaded.path);
  if (!read) return core::fail(std::move(read.error()));
  core::AudioBuffer& audio = read->audio;
  if (auto refusal = whole_read_refusal(loaded, audio.channels.size(), audio.sample_rate, audio.len(), read->read_hash))
    return core::fail(std::move(*refusal));
  return std::move(audio);
}

core::Result<std::optional<core::FloatSource>> whole_file_floats(const engine::Sketch& loaded) {
  auto read = engine::load_floats_read(loaded.path);
  if (!read) return core::fail(std::move(read.error()));
  if (!*read) return std::optional<core::FloatSource>{};
  core::FloatSource& source = (*read)->source;
  if (auto refusal =
          whole_read_refusal(loaded, source.channels.size(), source.sample_rate, source.len(), (*read)->read_hash))
    return core::fail(std::move(*refusal));
  return std::optional<core::FloatSource>{std::move(source)};
}

}  // namespace tarvik::app::commands
