#pragma once
// One analysis shared by the preview and re-plan tests: 40 s of a
// music-like stereo mix at 44.1 kHz toward a target that builds every stage
// (shelf, multiband with shaver, match EQ, width, clipper).
#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/target.hpp"

namespace tarvik::test {

struct ChainFixture {
  core::AudioBuffer source;
  core::chain::Target target;
  core::AudioBuffer master;
  core::chain::preview::Analysis analysis;
};

// Built once, on first use.
const ChainFixture& chain_fixture();

// The fixture's target without the clipper (so a missed loudness is not
// rescued by it), analysed once.
const ChainFixture& chain_fixture_without_clipper();

// A plan with every shaping stage (a shaver of 1.5 ms) toward −14 LUFS at
// −1 dBTP, the limiter's lookahead 3 ms and the loudness gain `gain_db`.
core::chain::Plan every_stage_plan(double gain_db);

}  // namespace tarvik::test
