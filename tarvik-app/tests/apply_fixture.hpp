#pragma once
// A 20-second 24-bit stereo mix on disk, analysed for real toward the
// streaming preset, and models in which it is the focused track: its session
// holds the whole file or only the selection's frames (so that an apply must
// read the preview's window again), with the analysis, the current re-plan
// and the master wave made under it. A second track of the same file, also
// analysed, is there to move the focus to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "focus_fixture.hpp"
#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/commands/apply.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/core/analysis/waveform.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::app::test_apply {

namespace chain = core::chain::preview;
using test_focus::FocusApp;
using test_focus::eventually;

inline constexpr double rate = 44100.0;
inline constexpr std::uint64_t sel_start = 6 * 44100 + 123, sel_end = 9 * 44100;

struct Mix {
  std::filesystem::path dir = test::lasting_temp_dir();  // this fixture is never destroyed
  std::filesystem::path path;
  std::shared_ptr<const engine::Loaded> whole;
  std::shared_ptr<const chain::Analysis> analysis;
  core::chain::Target base;  // the streaming preset
  std::shared_ptr<const chain::Replan> replan;  // toward the base target
  std::shared_ptr<const core::analysis::Waveform> master_waveform;
  std::optional<double> master_lufs;  // of the master under `replan`
};

inline std::vector<std::vector<std::int32_t>> codes24(const core::AudioBuffer& buffer) {
  std::vector<std::vector<std::int32_t>> out;
  for (const auto& channel : buffer.channels) {
    auto& codes = out.emplace_back();
    for (double x : channel)
      codes.push_back(static_cast<std::int32_t>(std::lround(std::clamp(x, -1.0, 0.999) * 8388608.0)));
  }
  return out;
}

inline const Mix& mix() {
  static const Mix* m = [] {
    auto* m = new Mix;
    m->path = m->dir / "mix.wav";
    const auto written = io::write::write_codes(m->path, io::write::Container::Wav,
                                                codes24(test::music_like(rate, 20, 0.4, 31)), true, rate);
    if (!written) throw std::runtime_error(written.error());
    auto loaded = engine::load(m->path);
    if (!loaded) throw std::runtime_error(loaded.error());
    m->base = engine::Profile{engine::Profile::streaming}.preset();
    auto [master, analysis] = engine::analyse(loaded->buffer, m->base);
    m->whole = std::make_shared<const engine::Loaded>(std::move(*loaded));
    m->analysis = std::make_shared<const chain::Analysis>(std::move(analysis));
    auto replan = chain::replan(*m->analysis, m->base);
    if (!replan) throw std::runtime_error(replan.error().message());
    m->replan = std::make_shared<const chain::Replan>(std::move(*replan));
    const core::AudioBuffer made = chain::export_master(m->whole->buffer, m->replan->plan);
    m->master_waveform = std::make_shared<const core::analysis::Waveform>(core::analysis::waveform(made));
    m->master_lufs = engine::master_lufs(made);
    return m;
  }();
  return *m;
}

// The held audio of frames [from, to) of `whole`, as a region read holds it.
inline std::shared_ptr<const engine::Loaded> region_of(const engine::Loaded& whole, std::uint64_t from,
                                                       std::uint64_t to) {
  auto r = std::make_shared<engine::Loaded>(whole);
  r->region_start = from;
  for (auto& c : r->buffer.channels) c = std::vector<double>(c.begin() + from, c.begin() + to);
  return r;
}

enum class Held { whole, selection };

// The mix focused as track 0 (track 1 is the same file, analysed, not
// focused): the session holds the whole file or exactly the selection.
inline model::Model focused_on(const std::filesystem::path& path, Held held) {
  const Mix& m = mix();
  auto whole = std::make_shared<engine::Loaded>(*m.whole);
  whole->path = path;
  whole->identity = engine::file_identity(path);  // a copy of the mix is a file of its own
  model::Model model;
  model.profile = engine::Profile{engine::Profile::streaming};
  for (int i = 0; i < 2; ++i) {
    model::TrackEntry& t = model.tracks.emplace_back(path);
    t.sketch = whole->sketch();
    t.analysis = m.analysis;
    t.base_target = m.base;
    t.state = model::TrackState::done;
    t.predicted = m.replan->predicted_lufs;
    t.master_wave = model::MasterWave{m.replan->plan, m.master_lufs, m.master_waveform, nullptr};
  }
  model.focused = 0;
  model.attenuate = true;
  model::Session& s = model.session.emplace();
  s.target = m.base;
  s.selection = {sel_start, sel_end};
  s.loaded = held == Held::whole ? std::shared_ptr<const engine::Loaded>(whole)
                                 : region_of(*whole, sel_start, sel_end);
  s.analysis = m.analysis;
  s.replan = m.replan;
  return model;
}
inline model::Model focused(Held held) { return focused_on(mix().path, held); }

// The apply seam for one test; cleared when it goes.
struct ApplySeam {
  explicit ApplySeam(std::function<void(commands::ApplyPoint)> seam) { set_apply_seam_for_tests(std::move(seam)); }
  ~ApplySeam() { commands::set_apply_seam_for_tests({}); }
  ApplySeam(const ApplySeam&) = delete;
  ApplySeam& operator=(const ApplySeam&) = delete;
};

// The preview header's fields.
struct Header {
  std::uint32_t magic = 0, channels = 0, frames = 0;
  float rate = 0, input_gain_db = 0, master_gain_db = 0;
  std::uint32_t master_flag = 0, start = 0;
};
inline Header header_of(const std::vector<std::uint8_t>& bytes) {
  Header h;
  if (bytes.size() < 32) return h;
  std::memcpy(&h, bytes.data(), 32);  // little-endian host
  return h;
}

inline engine::Controls loudness(double db) {
  engine::Controls c;
  c.loudness_db = db;
  return c;
}
inline engine::Controls low(double db) {
  engine::Controls c;
  c.low_db = db;
  return c;
}

}  // namespace tarvik::app::test_apply
