#pragma once
// The self-test's switches, read from the environment at every call. Only the
// self-test's page driver gives them meaning; the readout copies them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::app::runtime {

// The value of an environment variable when it is set, valid UTF-8 and not
// empty; absent otherwise.
std::optional<std::string> env_text(const char* name);

// The self-test is on: TARVIK_AUTOTEST set, whatever its value (the empty
// one included).
bool autotest_present();

// The self-test's probe switch: TARVIK_AUTOTEST set and not empty, and
// TARVIK_AUTOTEST_UNFLAG giving a text. Files are then added without being
// probed.
bool unflag();

// The self-test's keys as the readout carries them, in their key order.
struct SelfTestKeys {
  bool autotest = false;
  std::optional<std::string> autotest_dir;
  std::optional<std::string> autotest_reference;
  std::optional<std::string> autotest_reference_loud;
  std::optional<std::string> autotest_album;
  std::optional<std::string> autotest_album_out;
  std::optional<std::string> autotest_album_flac;
  std::optional<std::string> autotest_album_long;
  std::optional<std::string> autotest_clips;
  std::optional<std::string> autotest_short;
  std::optional<std::string> autotest_folder;
  std::optional<std::string> autotest_bad;
  std::optional<std::string> autotest_cover;
  std::optional<std::uint64_t> autotest_cover_bytes;
  std::optional<std::string> autotest_cover_wide;
  std::optional<std::string> autotest_16bit;
  bool autotest_force_fail = false;
  bool autotest_match_only = false;
  std::optional<std::string> autotest_panic;
  bool autotest_close_main = false;
  bool autotest_sound_only = false;
  bool autotest_release_only = false;
  std::optional<std::string> autotest_list;
  std::vector<std::string> autotest_skip;
  bool autotest_force_invalid = false;
  std::optional<std::string> autotest_probe;
  bool autotest_probe_only = false;
  std::optional<std::string> autotest_broken;
  bool autotest_unflag = false;
};

// The self-test's keys (`autotest` … `autotest_unflag`) read from the
// environment now and, for `autotest_cover_bytes`, the named file's size.
SelfTestKeys read_self_test_keys();

}  // namespace tarvik::app::runtime
