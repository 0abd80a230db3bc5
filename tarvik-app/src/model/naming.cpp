// What the model answers about names and release data: list names, default
// and numbered export bases, colliding bases, the release folder and base,
// tags, the report's release texts and the targets.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <set>

#include "tarvik/app/engine/cover.hpp"
#include "tarvik/app/engine/names.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/release/folder.hpp"
#include "tarvik/app/release/report.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/core/utf8.hpp"

namespace tarvik::app::model {

namespace fs = std::filesystem;
using core::text::format;

namespace {

// Present when the text is not blank after trimming; the text as entered.
std::optional<std::string> entered(const std::optional<std::string>& text) {
  if (!text || core::trim_white(*text).empty()) return std::nullopt;
  return text;
}

// The text trimmed; absent when that leaves nothing.
std::optional<std::string> trimmed(std::string_view text) {
  const std::string_view t = core::trim_white(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Full Unicode lower-casing (not case folding): "Σ" at a word's end becomes
// "ς", "İ" becomes "i̇".
std::string lower_case(std::string_view text) {
  // Malformed UTF-8 becomes the replacement character here instead of failing. The root locale
  // keeps the result the same on every machine; under a Turkish locale "I" would become a dotless
  // "ı".
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// A path's file name when it has one ("." and ".." are none).
std::optional<std::string> file_name_text(const fs::path& path) {
  // A path that ends in a separator, such as "a/b/", has an empty file name and so gives none.
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

}  // namespace

std::vector<std::string> Model::display_names(std::span<const TrackEntry> tracks) {
  std::vector<fs::path> paths;
  paths.reserve(tracks.size());
  for (const TrackEntry& track : tracks) paths.push_back(track.path);
  return release::display_names(paths);
}

// Refreshes only the default base and the suggested title. The export base itself is left alone,
// so callers that want it to follow the new defaults go through `renumber_bases`.
void Model::set_default_names(std::span<TrackEntry> tracks) {
  std::vector<std::string> stems;
  stems.reserve(tracks.size());
  for (const TrackEntry& track : tracks) {
    const std::string stem = track.path.stem().native();
    // A stem that is empty or not UTF-8 is replaced by "master", so the naming code below gets
    // valid, non-empty text.
    stems.push_back(stem.empty() || !core::is_utf8(stem) ? std::string("master") : stem);
  }
  // All stems go in together, in list order, and the loop reads `names[i]` unchecked: it relies on
  // one name per track in the same order.
  const std::vector<std::string> names = engine::release_stems(stems);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    tracks[i].export_base_default = engine::default_export_base(names[i]);
    tracks[i].title_suggestion = engine::export_stem(names[i]);
  }
}

// Rebuilds each base that was not edited by hand. The defaults are refreshed first because the
// numbered base is made from them. An edited base is kept as it is but still uses up its position,
// so its neighbours' numbers match the list.
void Model::renumber_bases(std::span<TrackEntry> tracks) {
  set_default_names(tracks);
  // A single track carries no number: when a list shrinks from two to one, an unedited "01 Song"
  // becomes "Song" again.
  if (tracks.size() == 1) {
    if (!tracks[0].export_base_edited) tracks[0].export_base = tracks[0].export_base_default;
    return;
  }
  // The same width for the whole list keeps names in list order when sorted as text. The fifth
  // track is "05 …" among 12 and "005 …" among 120.
  const int width = tracks.size() > 99 ? 3 : 2;
  for (std::size_t p = 0; p < tracks.size(); ++p) {
    TrackEntry& track = tracks[p];
    if (!track.export_base_edited) track.export_base = format("{:0{}} {}", p + 1, width, track.export_base_default);
  }
}

// Bases that differ only in case count as the same, since some file systems would give them one
// file. With "Mix", "mix" and "Dub" the result is "Mix" and "mix", each in its own spelling; two
// tracks both called "Mix" give it once. The result is sorted, not in list order.
std::vector<std::string> Model::colliding_bases(std::span<const TrackEntry> tracks) {
  std::vector<std::string> lowered;
  lowered.reserve(tracks.size());
  std::map<std::string, std::size_t> counts;
  // Counting has to finish before the loop below, or the first of two equal bases would still look
  // unique.
  for (const TrackEntry& track : tracks) ++counts[lowered.emplace_back(lower_case(track.export_base))];
  std::set<std::string> colliding;
  for (std::size_t i = 0; i < tracks.size(); ++i)
    if (counts[lowered[i]] > 1) colliding.insert(tracks[i].export_base);
  return {colliding.begin(), colliding.end()};
}

// Empty for fewer than two tracks. An edited name that is blank after trimming counts as not
// edited, so clearing the field brings back the derived name.
std::string Model::release_folder_name() const {
  if (tracks.size() < 2) return {};
  if (folder_edited) {
    const std::string_view edited = core::trim_white(release_folder);
    if (!edited.empty()) return std::string(edited);
  }
  return release_base(*this);
}

std::vector<release::TrackFiles> Model::release_track_files() const {
  std::vector<release::TrackFiles> files;
  files.reserve(tracks.size());
  // A track with no source rate still gets an entry, with the unread rate in its place, so entries
  // stay aligned with the list.
  for (const TrackEntry& track : tracks)
    files.push_back({track.export_base, track.source_rate.value_or(release::unread_source_rate())});
  return files;
}

std::optional<io::tags::Cover> Model::cover() const {
  // Both the bytes and the MIME type are needed for a tag; `release_info` reports a cover on the
  // bytes alone.
  if (metadata.cover.empty() || metadata.cover_mime.empty()) return std::nullopt;
  return io::tags::Cover{metadata.cover_mime, metadata.cover.bytes()};
}

// The index counts from zero and must be in the list: `at` throws otherwise. Blank fields become
// absent tags. The track's own texts keep their outer spaces, while the release's are trimmed.
io::tags::Tags Model::tags_for(std::size_t index) const {
  const TrackEntry& track = tracks.at(index);
  io::tags::Tags tags;
  tags.title = entered(track.title);
  tags.artist = entered(track.artist);
  // A blank track artist falls back to the album artist: "  " with the album artist " Ada " gives
  // "Ada".
  if (!tags.artist) tags.artist = trimmed(metadata.album_artist);
  tags.album = trimmed(metadata.album);
  tags.album_artist = trimmed(metadata.album_artist);
  tags.year = trimmed(metadata.year);
  tags.genre = trimmed(metadata.genre);
  tags.label = trimmed(metadata.label);
  tags.catalogue = trimmed(metadata.catalogue);
  tags.isrc = entered(track.isrc);
  tags.cover = cover();
  // A position is written only in a list of two or more; index 1 of 8 becomes track 2 of 8.
  if (tracks.size() >= 2)
    tags.track = io::tags::TrackPosition{static_cast<std::uint32_t>(index + 1), static_cast<std::uint32_t>(tracks.size())};
  return tags;
}

release::ReleaseInfo Model::release_info(const std::optional<std::string>& cover_name) const {
  release::ReleaseInfo info;
  info.album_artist = metadata.album_artist;
  info.album = metadata.album;
  info.year = metadata.year;
  info.label = metadata.label;
  info.catalogue = metadata.catalogue;
  info.genre = metadata.genre;
  if (!metadata.cover.empty()) {
    release::CoverInfo cover_info;
    // A name passed in wins even when it is an empty string; only an absent one falls back to the
    // stored name.
    cover_info.name = cover_name.value_or(metadata.cover_name);
    if (const auto size = engine::image_size(metadata.cover.bytes())) {
      cover_info.kind = size->kind;
      cover_info.width = size->width;
      cover_info.height = size->height;
    } else {
      // An image whose size cannot be read is still listed, under a general kind and with no
      // dimensions set.
      cover_info.kind = "image";
    }
    info.cover = std::move(cover_info);
  }
  return info;
}

core::Result<core::chain::Target> Model::target_base() const {
  // A reference without measurements blocks every mode but the profile one, which can do without
  // it. With no reference at all this check passes and `compose_target` receives a null pointer.
  if (reference && !reference->measurements() && target_mode.value != engine::TargetMode::profile)
    return core::fail("the reference is read when the masters are made");
  if (!profile && target_mode.value != engine::TargetMode::reference)
    return core::fail("choose a profile for this target");
  return engine::compose_target(target_mode, profile, reference ? reference->measurements() : nullptr);
}

// Absent until the track has a base target and the release level is known.
std::optional<core::chain::Target> Model::track_target(std::size_t index) const {
  const TrackEntry& track = tracks.at(index);
  if (!track.base_target || !release_level) return std::nullopt;
  core::chain::Target target = engine::controls_target(*track.base_target, track.controls);
  // Set after the controls are applied, so it replaces whatever loudness they left: a release
  // level of -14 with a track offset of +1.5 gives -12.5.
  target.lufs_i = *release_level + track.controls.loudness_db;
  return target;
}

std::optional<std::string> Model::reference_name() const {
  if (!reference) return std::nullopt;
  const auto name = file_name_text(reference->path());
  if (!name) return std::nullopt;
  return core::utf8_lossy(*name);
}

std::string release_base(const Model& model) {
  if (const std::string_view title = core::trim_white(model.metadata.album); !title.empty())
    return engine::release_file_base(title);
  // The folder's name is used only when the tracks share exactly one parent: /music/a/1.wav and
  // /music/a/2.wav give "a", and adding /music/b/3.wav gives "release".
  std::set<fs::path> folders;
  for (const TrackEntry& track : model.tracks) {
    // A root or an empty path has no parent; a bare file name's parent is
    // the empty path, which names no folder below.
    if (!track.path.has_relative_path()) continue;
    folders.insert(track.path.parent_path());
  }
  if (folders.size() == 1) {
    const auto name = file_name_text(*folders.begin());
    // A folder name that is not UTF-8 falls through to "release".
    if (name && core::is_utf8(*name)) return engine::release_file_base(*name);
  }
  return "release";
}

}  // namespace tarvik::app::model
