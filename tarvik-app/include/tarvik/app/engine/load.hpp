#pragma once
// The engine's door for audio: every decode of a track or a reference goes
// through one of the four loaders here, which count it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarvik/core/analysis/measure.hpp"
#include "tarvik/core/analysis/waveform.hpp"
#include "tarvik/core/buffer.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::engine {

// Every decode of an audio file (whole, region, audio-only or reference).
extern std::atomic<std::uint64_t> DECODES;
// Decodes of references.
extern std::atomic<std::uint64_t> REFERENCE_READS;

// What tells a source file apart from another put in its place since it was
// read: where it lives (device and inode), its size in bytes and its
// modification time in nanoseconds since the epoch.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` now (links followed); none when it
// cannot be looked at.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// "{path} has changed since it was analysed: make the masters again".
std::string changed_sentence(const std::filesystem::path& path);

// changed_sentence's when
// the file at `path` is no longer the one `recorded` describes (gone,
// replaced, written to); none when it still is, or when nothing was recorded.
std::optional<std::string> changed_refusal(const std::filesystem::path& path,
                                           const std::optional<FileIdentity>& recorded);

// changed_refusal's, and changed_sentence's also when a whole read met
// other bytes (`read_hash`) than the analysis's read (`analysed_hash`): a
// file rewritten in place can keep its identity. The hashes are compared
// only when both are known.
std::optional<std::string> changed_refusal(const std::filesystem::path& path,
                                           const std::optional<FileIdentity>& recorded,
                                           std::optional<std::uint64_t> read_hash,
                                           std::optional<std::uint64_t> analysed_hash);

// True for a sentence of changed_sentence.
bool is_changed_refusal(std::string_view sentence);

// What a track keeps of its load without the audio. Copies share the
// waveform.
struct Sketch {
  core::analysis::Measurements measurement;  // of the whole file
  std::filesystem::path path;
  std::optional<std::uint32_t> source_bits;  // integer word length; absent for float sources
  std::shared_ptr<const core::analysis::Waveform> waveform;  // of the whole file
  std::uint64_t total_frames = 0;
  double sample_rate = 0.0;  // Hz
  unsigned channels = 0;
  std::pair<std::uint64_t, std::uint64_t> selection;  // default selection, frames [start, end)
  std::optional<FileIdentity> identity;  // the file as it was when decoded; none for audio not read from a file
  // The hash of the bytes the whole-file read met (io::read_hash); another
  // whole read that meets other bytes, in a file that kept its identity,
  // gives another. None for audio not read whole from a file.
  std::optional<std::uint64_t> read_hash;
};

// One decoded and measured track: the whole file or one region of it. Frame i
// of `buffer` is frame `region_start` + i of the file. Immutable once built;
// shared read-only between jobs.
struct Loaded {
  core::analysis::Measurements measurement;
  std::filesystem::path path;
  std::optional<std::uint32_t> source_bits;
  std::shared_ptr<const core::analysis::Waveform> waveform;
  std::uint64_t total_frames = 0;
  double sample_rate = 0.0;
  unsigned channels = 0;
  std::pair<std::uint64_t, std::uint64_t> selection;
  core::AudioBuffer buffer;
  std::uint64_t region_start = 0;
  std::optional<FileIdentity> identity;  // the file as it was when first decoded; none for audio not read from a file
  std::optional<std::uint64_t> read_hash;  // as Sketch's: of the first whole read, kept by region reads

  // True when the held audio holds frames [start, end) of the file.
  bool covers(std::uint64_t start, std::uint64_t end) const;
  // True when the held audio is the whole file.
  bool is_whole() const;
  // The first eight fields, the identity and the read hash, without the
  // audio.
  Sketch sketch() const;
};

// changed_sentence's when a whole read of a file (`read`) is not of the file
// `analysed` describes: another identity or length or shape when read, a
// read hash other than the analysis's (bytes rewritten in place, the
// modification time put back), or a file no longer the analysed one now
// that the read has ended (changed_refusal). None when it is the same file,
// or when nothing was recorded.
std::optional<std::string> reread_refusal(const Loaded& read, const Sketch& analysed);
// The same of a whole read kept without its audio (a read as floats).
std::optional<std::string> reread_refusal(const Sketch& read, const Sketch& analysed);

// Every loader's failure is the decoder's sentence, except that the WAV
// reader's "Failed to read enough bytes." and "failed to fill whole buffer"
// at its end become "the file is damaged or cut short (an unexpected end of
// its audio data)" and "… (an unexpected end of its header)".

// The whole file decoded and measured, or the decoder's sentence; "{} contains
// no audio" for a file without frames.
core::Result<Loaded> load(const std::filesystem::path& path);

// The whole file's audio only.
core::Result<core::AudioBuffer> load_audio(const std::filesystem::path& path);

// The whole file's audio and the hash of the bytes its read met (as
// Sketch::read_hash), for a read that must be of the analysed file.
struct AudioRead {
  core::AudioBuffer audio;
  std::optional<std::uint64_t> read_hash;
};
core::Result<AudioRead> load_audio_read(const std::filesystem::path& path);

// Frames [start, min(end, total_frames)) of the file `loaded` came from,
// keeping its measurements, waveform and identity; refuses a file whose rate
// or channel count changed since it was analysed, then (changed_refusal) one
// that is no longer the file it was.
core::Result<Loaded> load_region(const Loaded& loaded, std::uint64_t start, std::uint64_t end);
// The same from what a track kept of its load (no audio needed).
core::Result<Loaded> load_region(const Sketch& sketch, std::uint64_t start, std::uint64_t end);

// The refusal of a source whose samples are not all finite numbers: mastering
// NaN or infinity gives a silent or broken master. None for a sound source.
std::optional<std::string> non_finite_refusal(const Loaded& loaded);

// The measurements of a reference track; its audio is dropped.
core::Result<core::analysis::Measurements> load_reference(const std::filesystem::path& path);

}  // namespace tarvik::app::engine
