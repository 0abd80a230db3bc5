// Writes the readouts the page probe's graph cases draw, made the way the
// application makes them: two noises of different tilt measured as 30-band
// spectra, the engine's reference match between them, the model's focused
// keys and the readout's JSON writer.
//   tarvik_page_fixtures <folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tarvik/app/readout/readout_json.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/readout/readout_focus.hpp"
#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/match_curve.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace {

using namespace tarvik;

// Stereo noise through a one-pole filter: `tilt` 0 white, towards 1 darker;
// a negative tilt takes the difference of neighbours (brighter).
core::AudioBuffer noise(double tilt, std::uint32_t seed) {
  const double rate = 44100.0;
  const std::size_t frames = static_cast<std::size_t>(rate * 12);
  core::AudioBuffer b;
  b.sample_rate = rate;
  std::uint32_t state = seed;
  auto white = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  };
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<double> x(frames);
    double held = 0.0;
    double last = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
      const double w = white();
      if (tilt >= 0) {
        held = tilt * held + (1.0 - tilt) * w;
        x[i] = 0.25 * held / (1.0 - tilt + 1e-3);
      } else {
        x[i] = 0.1 * (w - last * -tilt);
        last = w;
      }
    }
    b.channels.push_back(std::move(x));
  }
  return b;
}

bool write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarvik_page_fixtures <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code failed;
  std::filesystem::create_directories(folder, failed);

  const auto mix = core::analysis::spectrum30_with(noise(0.6, 7), true);
  const auto ref = core::analysis::spectrum30_with(noise(-0.5, 11), true);
  if (!mix || !ref) {
    std::fprintf(stderr, "no spectrum of the fixture noise\n");
    return 1;
  }
  core::chain::MatchReference reference;
  reference.shares_db = ref->shares_db;
  const double amount = 0.7;
  auto planned = core::chain::plan_match_scaled(*mix, reference, amount, 44100.0, 1.0);

  app::Model model;
  model.tracks.emplace_back("/music/fixture mix.wav");
  model.focused = 0;
  app::Session session;
  session.target.match_amount = amount;
  session.analysis = std::make_shared<core::chain::preview::Analysis>();
  auto replan = std::make_shared<core::chain::preview::Replan>();
  replan->plan.target = session.target;
  replan->matching = planned.first;
  session.replan = replan;
  model.session = session;

  app::Readout readout;
  app::fill_focused(model, readout);
  if (!readout.match || readout.match->centres_hz.size() != 30) {
    std::fprintf(stderr, "the readout holds no 30-band match\n");
    return 1;
  }
  if (!write(folder / "match.json", app::json::readout_json(readout))) {
    std::fprintf(stderr, "cannot write %s\n", (folder / "match.json").c_str());
    return 1;
  }
  return 0;
}
