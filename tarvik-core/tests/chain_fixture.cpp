/*
 * Synthesises a mix and a reference from fixed arguments and analyses the mix once per clipper
 * setting, while the hand-written plan is filled in directly, with no audio or analysis behind it.
 */
#include "chain_fixture.hpp"

#include <array>

#include "signals.hpp"
#include "tarvik/core/analysis/measure.hpp"

namespace tarvik::test {

namespace {

ChainFixture make(bool clip) {
  ChainFixture f;
  f.source = music_like(44100, 40, 0.5, 11);
  const core::AudioBuffer reference = noise_like(44100, 30, 0.2, 5);
  f.target = core::chain::Target::from_reference(core::analysis::measure(reference), -1.0).value();
  // These overrides must follow the assignment above, which replaces the whole target and would
  // discard them.
  f.target.lufs_i = -11.0;
  f.target.top_ratio_db = -30.0;
  f.target.low_band_width_db = -12.0;
  f.target.shave_peaks = true;
  f.target.clip_peaks = clip;
  auto [master, analysis] = core::chain::preview::analyse(f.source, f.target, 3.0);
  f.master = std::move(master);
  f.analysis = std::move(analysis);
  return f;
}

}  // namespace

const ChainFixture& chain_fixture() {
  // The static local is initialised on the first call, even with concurrent callers, and later
  // calls return the same object.
  static const ChainFixture f = make(true);
  return f;
}

const ChainFixture& chain_fixture_without_clipper() {
  static const ChainFixture f = make(false);
  return f;
}

core::chain::Plan every_stage_plan(double gain_db) {
  namespace dsp = core::dsp;
  core::chain::Plan p;
  p.target.lufs_i = -14.0;
  p.target.ceiling_dbtp = -1.0;
  p.shelf = dsp::ShelfParams{6000.0, 0.7071067811865476, -2.0};
  p.multiband = dsp::MultibandParams{dsp::ShaverParams{-12.0, 1.5, 50.0, 10.0, 5.0}, {250.0, 2000.0}, {1.0, -0.5, -0.5}};
  // The braces zero all 30 gains, so only indices 8 and 24 are non-zero.
  std::array<double, 30> gains{};
  gains[8] = 2.0;
  gains[24] = -1.5;
  p.match_gains_db = gains;
  p.width = dsp::WidthParams{150.0, -20.0, 220.0, 880.0};
  p.clipper = dsp::ClipperParams{-2.0, 2.0};
  p.lookahead_ms = 3.0;
  p.gain_db = gain_db;
  return p;
}

}  // namespace tarvik::test
