// Writes the readouts the page probe's cases draw, made the way the
// application makes them:
// - match.json: two noises of different tilt measured as 30-band spectra,
//   the engine's reference match between them, the model's focused keys and
//   the readout's JSON writer;
// - waveforms.json (and waveforms-track.json, its frames and rate): the
//   "waveforms" payload of a 3 min 20 s stereo file (a tone, silence, a
//   quieter tone) and a louder master, peaks and meters by the engine;
// - waveforms-long.json: a 10-minute stereo payload's peaks, for timing.
//   tarvik_page_fixtures <folder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "tarvik/app/engine/meter.hpp"
#include "tarvik/app/json/payloads.hpp"
#include "tarvik/app/readout/readout_json.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/readout/readout_focus.hpp"
#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/analysis/waveform.hpp"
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

// A tone of `amplitude` from `from` to `to` seconds, silence elsewhere; the
// right channel at 90 % of the left.
void tone(core::AudioBuffer& b, double from, double to, double amplitude) {
  const double rate = b.sample_rate;
  for (std::size_t i = static_cast<std::size_t>(from * rate); i < static_cast<std::size_t>(to * rate); ++i) {
    const double v = amplitude * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate);
    b.channels[0][i] = v;
    b.channels[1][i] = 0.9 * v;
  }
}

// The lanes' columns: at most 4000 per channel, each the least minimum and
// the greatest maximum of `step` consecutive bins.
app::model::WaveformJson lanes(const core::analysis::Waveform& w, std::uint64_t frames) {
  const std::uint64_t bins = w.bins();
  const std::uint64_t step = std::max<std::uint64_t>(1, (bins + 3999) / 4000);
  app::model::WaveformJson out;
  out.frames = frames;
  out.frames_per_bin = w.frames_per_bin * step;
  for (const auto& channel : w.peaks) {
    std::vector<std::pair<float, float>> columns;
    for (std::size_t i = 0; i < channel.size(); i += step) {
      float lo = INFINITY;
      float hi = -INFINITY;
      for (std::size_t k = i; k < std::min<std::size_t>(channel.size(), i + step); ++k) {
        lo = std::fmin(lo, channel[k].first);
        hi = std::fmax(hi, channel[k].second);
      }
      columns.emplace_back(lo, hi);
    }
    out.channels.push_back(std::move(columns));
  }
  out.bins = out.channels.empty() ? 0 : out.channels[0].size();
  return out;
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

  app::model::Model model;
  model.tracks.emplace_back("/music/fixture mix.wav");
  model.focused = 0;
  app::model::Session session;
  session.target.match_amount = amount;
  session.analysis = std::make_shared<core::chain::preview::Analysis>();
  auto replan = std::make_shared<core::chain::preview::Replan>();
  replan->plan.target = session.target;
  replan->matching = planned.first;
  session.replan = replan;
  model.session = session;

  app::readout::Readout readout;
  app::readout::fill_focused(model, readout);
  if (!readout.match || readout.match->centres_hz.size() != 30) {
    std::fprintf(stderr, "the readout holds no 30-band match\n");
    return 1;
  }
  if (!write(folder / "match.json", app::readout::readout_json(readout))) {
    std::fprintf(stderr, "cannot write %s\n", (folder / "match.json").c_str());
    return 1;
  }

  // 3 min 20 s: a tone at 0.8 to 1:00, silence to 2:00, a tone at 0.4 to the
  // end; the master 1.125 times as loud (its peaks at 0.9 and 0.45).
  const double rate = 16000.0;
  const std::size_t frames = static_cast<std::size_t>(200 * rate);
  core::AudioBuffer source;
  source.sample_rate = rate;
  source.channels.assign(2, std::vector<double>(frames, 0.0));
  tone(source, 0, 60, 0.8);
  tone(source, 120, 200, 0.4);
  core::AudioBuffer master = source;
  for (auto& channel : master.channels) {
    for (double& v : channel) v *= 1.125;
  }
  app::model::WaveformsJson payload;
  payload.frames = frames;
  payload.source = lanes(core::analysis::waveform(source), frames);
  payload.master = lanes(core::analysis::waveform(master), frames);
  payload.master_target = "streaming";
  payload.source_meter = std::make_shared<app::engine::Meter>(app::engine::meter(source));
  payload.master_meter = std::make_shared<app::engine::Meter>(app::engine::meter(master));
  const std::string track = "{\"frames\":" + std::to_string(frames) + ",\"sample_rate\":16000}";
  if (!write(folder / "waveforms.json", app::json::to_json(payload)) || !write(folder / "waveforms-track.json", track)) {
    std::fprintf(stderr, "cannot write the waveforms in %s\n", folder.c_str());
    return 1;
  }

  // Ten minutes at 44.1 kHz: the peaks alone (a slow swell), as the engine
  // bins them (441 frames a bin).
  const std::uint64_t long_frames = 600 * 44100;
  core::analysis::Waveform swell;
  swell.sample_rate = 44100.0;
  swell.frames_per_bin = 441;
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<std::pair<float, float>> bins(long_frames / 441);
    for (std::size_t i = 0; i < bins.size(); ++i) {
      const float a = static_cast<float>(0.3 + 0.6 * std::fabs(std::sin(static_cast<double>(i) / (700.0 + 50 * ch))));
      bins[i] = {-a, a * 0.95f};
    }
    swell.peaks.push_back(std::move(bins));
  }
  app::model::WaveformsJson long_payload;
  long_payload.frames = long_frames;
  long_payload.source = lanes(swell, long_frames);
  long_payload.master = lanes(swell, long_frames);
  if (!write(folder / "waveforms-long.json", app::json::to_json(long_payload))) {
    std::fprintf(stderr, "cannot write %s\n", (folder / "waveforms-long.json").c_str());
    return 1;
  }
  return 0;
}
