/*
 * Holds the table of delivery profiles and turns its entries into lookups, user-facing text and
 * processing targets. The lookup and the lists of names work on whichever table they are handed,
 * in its order, while `profile_label` and `profile_preset` take a single entry. A name is resolved
 * to an index by `find_profile`, and the entry there gives the target for the chain.
 */
#include "tarvik/app/engine/profiles.hpp"

#include <array>

#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::engine {
namespace {

using core::text::format;

// The order here is the order in which names are listed and the meaning of the indices
// `find_profile` returns.
constexpr std::array<ProfileEntry, 3> profiles{{
    {.name = "streaming",
     .title = "Streaming",
     .purpose = "for Spotify and Apple",
     .note = "",
     .lufs_i = -14.0,
     .ceiling_dbtp = -1.0,
     .shave_peaks = true,
     .clip_peaks = false,
     .low_band_width_db = std::nullopt,
     .fader_limit_lufs = -12.5},
    {.name = "club",
     .title = "Club",
     .purpose = "loud, with the clipper",
     .note = "",
     .lufs_i = -9.0,
     .ceiling_dbtp = -0.8,
     .shave_peaks = true,
     .clip_peaks = true,
     .low_band_width_db = std::nullopt,
     .fader_limit_lufs = -10.0},
    {.name = "vinyl",
     .title = "Vinyl",
     .purpose = "the low end narrowed, for the cutting engineer",
     .note = "Vinyl is a premaster, not a finished vinyl master. It narrows the low end and holds a level a lathe can take; the cutting engineer still cuts the lacquer, and that is where a vinyl release should still go.",
     .lufs_i = -13.7,
     .ceiling_dbtp = -1.0,
     .shave_peaks = false,
     .clip_peaks = false,
     .low_band_width_db = -25.0,
     .fader_limit_lufs = -12.7},
}};

}  // namespace

std::span<const ProfileEntry> profile_table() { return profiles; }

// The match is exact, including case, and the first of two equal names wins.
std::optional<std::size_t> find_profile(std::string_view name, std::span<const ProfileEntry> table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].name == name) return i;
  }
  return std::nullopt;
}

std::string profile_refusal(std::string_view text, std::span<const ProfileEntry> table) {
  // "a", "a or b", "a, b or c".
  std::string names;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The last name is joined by "or" and earlier ones by a comma: "streaming, club or vinyl". A
    // single name gets neither.
    if (i > 0) names += i + 1 == table.size() ? " or " : ", ";
    names += table[i].name;
  }
  // The refused text may not be valid UTF-8, so it is made printable first.
  return format("profile: expected {}, got `{}`", names, core::utf8_lossy(text));
}

std::string profile_names(std::span<const ProfileEntry> table, std::string_view separator) {
  std::string out;
  for (const ProfileEntry& entry : table) {
    if (!out.empty()) out += separator;
    out += entry.name;
  }
  return out;
}

std::string profile_label(const ProfileEntry& entry) {
  std::string lufs = format("{}", entry.lufs_i);
  // Only a leading hyphen is exchanged for the true minus sign.
  if (lufs.starts_with('-')) lufs.replace(0, 1, "\u2212");
  return format("{} — {} LUFS, {}", entry.title, lufs, entry.purpose);
}

// The settings up to the estimator are the same for every profile; the rest come from the entry.
core::chain::Target profile_preset(const ProfileEntry& entry) {
  core::chain::Target t;
  // Read as power ratios, about 0.834, 0.111 and 0.054, the three shares add up to roughly 1, so
  // changing one calls for changing the others.
  t.band_share_db = std::array<double, 3>{-0.79, -9.53, -12.64};
  t.match_amount = 0.5;
  t.match_limit_scale = 1.0;
  t.clip_when_needed = false;
  t.share_estimator = core::chain::ShareEstimator::Welch;
  t.low_band_width_db = entry.low_band_width_db;
  t.lufs_i = entry.lufs_i;
  t.ceiling_dbtp = entry.ceiling_dbtp;
  t.shave_peaks = entry.shave_peaks;
  t.clip_peaks = entry.clip_peaks;
  return t;
}

}  // namespace tarvik::app::engine
