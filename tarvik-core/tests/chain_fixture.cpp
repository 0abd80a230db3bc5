#include "chain_fixture.hpp"

#include "signals.hpp"
#include "tarvik/core/analysis/measure.hpp"

namespace tarvik::test {

namespace {

ChainFixture make(bool clip) {
  ChainFixture f;
  f.source = music_like(44100, 40, 0.5, 11);
  const core::AudioBuffer reference = noise_like(44100, 30, 0.2, 5);
  f.target = core::chain::Target::from_reference(core::analysis::measure(reference), -1.0).value();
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
  static const ChainFixture f = make(true);
  return f;
}

const ChainFixture& chain_fixture_without_clipper() {
  static const ChainFixture f = make(false);
  return f;
}

}  // namespace tarvik::test
