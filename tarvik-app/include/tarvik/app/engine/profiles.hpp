#pragma once
// The target profiles, written once: each one's name, its words on the page
// and its figures. Parsing, the refusal sentence, the usage text, the preset
// and the page's list are all made from this table, so a new profile is one
// entry here (and its tests).
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarvik/core/chain/target.hpp"

namespace tarvik::app::engine {

struct ProfileEntry {
  std::string_view name;     // typed and sent: "streaming"
  std::string_view title;    // first word of the page's label: "Streaming"
  std::string_view purpose;  // the label's tail: "for Spotify and Apple"
  std::string_view note;     // what the page says while it is chosen; empty for nothing
  double lufs_i;             // target loudness, LUFS
  double ceiling_dbtp;       // true-peak ceiling, dBTP
  bool shave_peaks;
  bool clip_peaks;
  std::optional<double> low_band_width_db;  // absent: the low band's width is left alone
  double fader_limit_lufs;   // top of the loudness fader for the unaltered preset, LUFS
};

// The profiles in their order: streaming, club, vinyl (the order of
// `Profile::Value`).
std::span<const ProfileEntry> profile_table();

// The entry named exactly `name`; none when the table has no such name.
std::optional<std::size_t> find_profile(std::string_view name, std::span<const ProfileEntry> table);

// "profile: expected streaming, club or vinyl, got `{}`" with the table's
// names, the typed text shown with invalid UTF-8 replaced.
std::string profile_refusal(std::string_view text, std::span<const ProfileEntry> table);

// The names joined by `separator`: "streaming|club|vinyl".
std::string profile_names(std::span<const ProfileEntry> table, std::string_view separator);

// The page's words for a profile: "Streaming — −14 LUFS, for Spotify and Apple"
// (the loudness with a true minus sign).
std::string profile_label(const ProfileEntry& entry);

// The profile's complete preset target.
core::chain::Target profile_preset(const ProfileEntry& entry);

}  // namespace tarvik::app::engine
