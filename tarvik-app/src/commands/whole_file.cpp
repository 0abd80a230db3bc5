#include "tarvik/app/commands/whole_file.hpp"

#include <utility>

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

core::Result<core::AudioBuffer> whole_file_read(const engine::Sketch& loaded) {
  auto read = engine::load_audio_read(loaded.path);
  if (!read) return core::fail(std::move(read.error()));
  core::AudioBuffer* audio = &read->audio;
  // A file replaced since it was analysed would be rendered under a plan
  // made for another file, and shown as this track's master.
  if (audio->channels.size() != loaded.channels || audio->sample_rate != loaded.sample_rate) {
    return core::fail(core::text::format("{} changed shape since it was analysed: {} ch at {} Hz, was {} ch at {} Hz",
                                         core::display_path(loaded.path), audio->channels.size(),
                                         audio->sample_rate, loaded.channels, loaded.sample_rate));
  }
  if (audio->len() != loaded.total_frames) {
    return core::fail(core::text::format("{} changed length since it was analysed: {} frames, was {}",
                                         core::display_path(loaded.path), audio->len(), loaded.total_frames));
  }
  if (auto refusal = engine::changed_refusal(loaded.path, loaded.identity, read->read_hash, loaded.read_hash))
    return core::fail(std::move(*refusal));
  return std::move(*audio);
}

}  // namespace tarvik::app::commands
