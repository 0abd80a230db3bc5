/*
 * Decodes audio files into the forms the engine works on, and guards against a file changing
 * between its analysis and a later read. A full load measures the audio and records the file's
 * identity from stat together with the decoder's hash. Later region reads check the recorded
 * identity, and the refusal functions compare identity, shape and hash. Decoding failures and
 * empty files come back as sentences naming the problem.
 */
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/load_floats.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "tarvik/core/float_source.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/decode.hpp"

namespace tarvik::app::engine {

// Raised before each decode is tried, so failed reads count too. Functions that only forward to
// another loader do not add to it themselves.
std::atomic<std::uint64_t> DECODES{0};
// A reference read raises both counters.
std::atomic<std::uint64_t> REFERENCE_READS{0};

namespace {

using core::text::format;

std::string shown_path(const std::filesystem::path& path) { return core::display_path(path); }

// The WAV reader's words for a file that ends too early name no file part a
// person knows: the decoder's sentence says instead what ended early, and
// keeps the phrase "unexpected end" by which a track's row words it.
std::string said(std::string error) {
  // Matched at the end of the message only, so whatever the reader put in front, such as a path,
  // is kept.
  static constexpr std::pair<std::string_view, std::string_view> plain[] = {
      {"Failed to read enough bytes.", "the file is damaged or cut short (an unexpected end of its audio data)"},
      {"failed to fill whole buffer", "the file is damaged or cut short (an unexpected end of its header)"},
  };
  for (const auto& [reader, words] : plain) {
    if (error.ends_with(reader)) {
      error.replace(error.size() - reader.size(), reader.size(), words);
      break;
    }
  }
  return error;
}

// changed_sentence ends with these words and is_changed_refusal recognises the sentence by them,
// so they must stay the last thing in it.
constexpr std::string_view changed_words = " has changed since it was analysed: make the masters again";

}  // namespace

// stat follows symbolic links, so the identity is that of the file pointed to. It is empty when
// the file is missing or cannot be examined.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::uint64_t>(info.st_size);
  // Widened to 64 bits before multiplying: present-day seconds, about 1.7e9, become about 1.7e18
  // nanoseconds, below the signed limit of about 9.2e18.
  identity.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return identity;
}

std::string changed_sentence(const std::filesystem::path& path) { return shown_path(path) + std::string(changed_words); }

std::optional<std::string> changed_refusal(const std::filesystem::path& path,
                                           const std::optional<FileIdentity>& recorded) {
  // With no identity recorded there is nothing to compare, so the file is let through.
  if (!recorded) return std::nullopt;
  // A file that has since vanished yields an empty identity, which differs from the recorded one
  // and is refused as changed.
  if (file_identity(path) == recorded) return std::nullopt;
  return changed_sentence(path);
}

std::optional<std::string> changed_refusal(const std::filesystem::path& path,
                                           const std::optional<FileIdentity>& recorded,
                                           std::optional<std::uint64_t> read_hash,
                                           std::optional<std::uint64_t> analysed_hash) {
  // Differing hashes refuse even when the stat identity still matches, as after a rewrite that
  // kept size and modification time. Equal or missing hashes settle nothing alone, and the
  // identity check still follows.
  if (read_hash && analysed_hash && *read_hash != *analysed_hash) return changed_sentence(path);
  return changed_refusal(path, recorded);
}

bool is_changed_refusal(std::string_view sentence) { return sentence.ends_with(changed_words); }

std::optional<std::string> reread_refusal(const Loaded& read, const Sketch& analysed) {
  return reread_refusal(read.sketch(), analysed);
}

// Compares what two reads recorded, then looks at the file on disk once more, so a change made
// after the second read is also caught.
std::optional<std::string> reread_refusal(const Sketch& read, const Sketch& analysed) {
  // Two empty identities compare equal; the shape and, where both exist, the hashes then decide.
  const bool same = read.identity == analysed.identity && read.total_frames == analysed.total_frames &&
                    read.channels == analysed.channels && read.sample_rate == analysed.sample_rate;
  if (!same) return changed_sentence(read.path);
  return changed_refusal(read.path, analysed.identity, read.read_hash, analysed.read_hash);
}

// The range is half-open and counted in frames of the whole file: a buffer of 500 frames starting
// at 1000 covers 1000 to 1500, but not 1501.
bool Loaded::covers(std::uint64_t start, std::uint64_t end) const {
  return start >= region_start && end <= region_start + buffer.len();
}

// total_frames stays the length of the whole file even in a loaded region, which is what makes
// this comparison meaningful.
bool Loaded::is_whole() const { return region_start == 0 && buffer.len() == total_frames; }

// Everything but the samples and their position. The waveform is shared by pointer rather than
// copied.
Sketch Loaded::sketch() const {
  return Sketch{measurement, path,      source_bits, waveform, total_frames, sample_rate,
                channels,    selection, identity,    read_hash};
}

core::Result<Loaded> load(const std::filesystem::path& path) {
  DECODES.fetch_add(1);
  // Taken before the decode: a file changed while it is decoded then no
  // longer matches what was read, and a later read of it is refused.
  std::optional<FileIdentity> identity = file_identity(path);
  auto decoded = io::decode::read_audio_with_format(path);
  if (!decoded) return core::fail(said(std::move(decoded.error())));
  core::AudioBuffer& buffer = decoded->buffer;
  if (buffer.is_empty()) return core::fail(format("{} contains no audio", shown_path(path)));
  Loaded loaded;
  // All measuring and every read of the buffer's shape must come before the buffer is moved into
  // the result below.
  loaded.measurement = core::analysis::measure(buffer);
  loaded.waveform = std::make_shared<const core::analysis::Waveform>(core::analysis::waveform(buffer));
  loaded.selection = core::analysis::default_selection(buffer);
  loaded.path = path;
  loaded.source_bits = decoded->source_bits;
  loaded.total_frames = buffer.len();
  loaded.sample_rate = buffer.sample_rate;
  loaded.channels = static_cast<unsigned>(buffer.channels.size());
  loaded.buffer = std::move(buffer);
  loaded.region_start = 0;
  loaded.identity = identity;
  loaded.read_hash = decoded->read_hash;
  return loaded;
}

// Has three outcomes: an error, an empty optional where the file is not offered as floats, and the
// floats with their sketch. A caller must check both layers before using the value.
core::Result<std::optional<LoadedFloats>> load_floats(const std::filesystem::path& path) {
  DECODES.fetch_add(1);
  // Taken before the decode, as load() takes it.
  std::optional<FileIdentity> identity = file_identity(path);
  auto decoded = io::decode::read_audio_as_floats(path);
  if (!decoded) return core::fail(said(std::move(decoded.error())));
  if (!*decoded) return std::optional<LoadedFloats>{};
  core::FloatSource& source = (*decoded)->source;
  if (source.len() == 0) return core::fail(format("{} contains no audio", shown_path(path)));
  const core::analysis::SignalPieces pieces = core::pieces_of(source);
  Sketch sketch;
  sketch.measurement = core::analysis::measure(pieces);
  // Samples that are not finite give the empty result instead of an error, before the waveform and
  // selection are computed.
  if (sketch.measurement.non_finite) return std::optional<LoadedFloats>{};
  sketch.waveform = std::make_shared<const core::analysis::Waveform>(core::analysis::waveform(pieces));
  sketch.selection = core::analysis::default_selection(pieces);
  sketch.path = path;
  sketch.source_bits = (*decoded)->source_bits;
  sketch.total_frames = source.len();
  sketch.sample_rate = source.sample_rate;
  sketch.channels = static_cast<unsigned>(source.channels.size());
  sketch.identity = identity;
  sketch.read_hash = (*decoded)->read_hash;
  // The source is moved last, after its length, rate and channel count have been copied into the
  // sketch.
  return std::optional<LoadedFloats>{LoadedFloats{std::move(sketch), std::move(source)}};
}

// The lighter counterpart of load_floats: no identity is taken and nothing is measured, so
// non-finite samples are not filtered out. The hash is what lets the caller compare this read with
// the analysed one.
core::Result<std::optional<FloatsRead>> load_floats_read(const std::filesystem::path& path) {
  DECODES.fetch_add(1);
  auto decoded = io::decode::read_audio_as_floats(path);
  if (!decoded) return core::fail(said(std::move(decoded.error())));
  if (!*decoded) return std::optional<FloatsRead>{};
  if ((*decoded)->source.len() == 0) return core::fail(format("{} contains no audio", shown_path(path)));
  return std::optional<FloatsRead>{FloatsRead{std::move((*decoded)->source), (*decoded)->read_hash}};
}

// Drops the read hash; a caller that must check for a changed file needs load_audio_read.
core::Result<core::AudioBuffer> load_audio(const std::filesystem::path& path) {
  auto read = load_audio_read(path);
  if (!read) return core::fail(std::move(read.error()));
  return std::move(read->audio);
}

core::Result<AudioRead> load_audio_read(const std::filesystem::path& path) {
  DECODES.fetch_add(1);
  auto decoded = io::decode::read_audio_with_format(path);
  if (!decoded) return core::fail(said(std::move(decoded.error())));
  if (decoded->buffer.is_empty()) return core::fail(format("{} contains no audio", shown_path(path)));
  return AudioRead{std::move(decoded->buffer), decoded->read_hash};
}

core::Result<Loaded> load_region(const Loaded& loaded, std::uint64_t start, std::uint64_t end) {
  return load_region(loaded.sketch(), start, end);
}

core::Result<Loaded> load_region(const Sketch& loaded, std::uint64_t start, std::uint64_t end) {
  DECODES.fetch_add(1);
  // Only the end is clamped to the analysed length; the start is passed on as given.
  auto decoded = io::decode::read_audio_region(loaded.path, start, std::min(end, loaded.total_frames));
  if (!decoded) return core::fail(said(std::move(decoded.error())));
  const core::AudioBuffer& region = decoded->buffer;
  // Checked before the identity, so a file whose channels or rate differ gets the more exact
  // message.
  if (region.channels.size() != loaded.channels || region.sample_rate != loaded.sample_rate) {
    return core::fail(format("{} changed shape since it was analysed: {} ch at {} Hz, was {} ch at {} Hz",
                             shown_path(loaded.path), region.channels.size(), region.sample_rate,
                             loaded.channels, loaded.sample_rate));
  }
  // A file replaced by another of the same shape would be previewed under a
  // plan made for the other.
  if (auto refusal = changed_refusal(loaded.path, loaded.identity)) return core::fail(std::move(*refusal));
  // The measurement, waveform, selection and total length still describe the whole file, copied
  // from the sketch without measuring again; only the buffer and region_start belong to the
  // region.
  Loaded out;
  out.measurement = loaded.measurement;
  out.path = loaded.path;
  out.source_bits = loaded.source_bits;
  out.waveform = loaded.waveform;
  out.total_frames = loaded.total_frames;
  out.sample_rate = loaded.sample_rate;
  out.channels = loaded.channels;
  out.selection = loaded.selection;
  out.buffer = std::move(decoded->buffer);
  out.region_start = start;
  out.identity = loaded.identity;
  // The hash of the analysed read, not of this one, so later comparisons still refer to the
  // analysis.
  out.read_hash = loaded.read_hash;
  return out;
}

// Works for a region as well, since it carries the whole file's measurement: a bad sample outside
// the region still refuses.
std::optional<std::string> non_finite_refusal(const Loaded& loaded) {
  if (!loaded.measurement.non_finite) return std::nullopt;
  return format("{} holds samples that are not finite numbers (NaN or infinity); Halvane cannot master it",
                shown_path(loaded.path));
}

core::Result<core::analysis::Measurements> load_reference(const std::filesystem::path& path) {
  DECODES.fetch_add(1);
  REFERENCE_READS.fetch_add(1);
  auto decoded = io::decode::read_audio_with_format(path);
  if (!decoded) return core::fail(said(std::move(decoded.error())));
  if (decoded->buffer.is_empty()) return core::fail(format("reference {} contains no audio", shown_path(path)));
  // Only the measurements are kept; the decoded samples are released on return.
  return core::analysis::measure(decoded->buffer);
}

}  // namespace tarvik::app::engine
