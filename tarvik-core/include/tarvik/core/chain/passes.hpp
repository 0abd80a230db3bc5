#pragma once
// The stage passes: each chain stage over a whole file in one-second blocks,
// with its delay removed (output frame k belongs to input frame k) and,
// when a list is given, a checkpoint of the stage before every block (entry
// k is the stage just before frame k × hop, hop = checkpoint_hop(rate)).
// A pass given its audio as an rvalue changes that buffer in place and hands
// it back: the same samples, without a second whole buffer.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tarvik/core/buffer.hpp"
#include "tarvik/core/dsp/eq.hpp"
#include "tarvik/core/dsp/limiter.hpp"
#include "tarvik/core/dsp/match_eq.hpp"
#include "tarvik/core/dsp/multiband.hpp"
#include "tarvik/core/dsp/width.hpp"

namespace tarvik::core::chain {

struct Plan;
namespace preview {
struct AnalysisProgress;
class ShapedStream;
}

// The corrective high shelf over the audio.
AudioBuffer shelf_pass(const AudioBuffer& audio, dsp::ShelfParams params, std::vector<dsp::HighShelf>* checkpoints);
AudioBuffer shelf_pass(AudioBuffer&& audio, dsp::ShelfParams params, std::vector<dsp::HighShelf>* checkpoints);

// The multiband stage over the audio, its shaver's delay removed;
// checkpoints are snapshots without the band scratch.
AudioBuffer multiband_pass(const AudioBuffer& audio, dsp::MultibandParams params,
                           std::vector<dsp::Multiband>* checkpoints);
AudioBuffer multiband_pass(AudioBuffer&& audio, dsp::MultibandParams params,
                           std::vector<dsp::Multiband>* checkpoints);

// The same in place, with `threads` above 1 on seven threads whose parts
// overlap block by block: each band's crossover sections, the shaver's
// levels (two threads), its envelopes and the delayed, shaved bands summed
// into place. The same samples and checkpoints, to the bit. With `lufs` given (and several threads), the
// output's integrated loudness is measured beside the pass into it (LUFS,
// the inner value absent as integrated_loudness leaves it).
AudioBuffer multiband_pass(AudioBuffer&& audio, dsp::MultibandParams params, std::vector<dsp::Multiband>* checkpoints,
                           unsigned threads, std::optional<std::optional<double>>* lufs = nullptr);

// The 30-band match EQ over the audio; gains in dB, each band guarded and
// limited to ±12 dB for the audio's rate.
AudioBuffer match_pass(const AudioBuffer& audio, dsp::MatchGains gains_db, std::vector<dsp::MatchEq>* checkpoints);
AudioBuffer match_pass(AudioBuffer&& audio, dsp::MatchGains gains_db, std::vector<dsp::MatchEq>* checkpoints);

// The low-band width stage over the audio.
AudioBuffer width_pass(const AudioBuffer& audio, const dsp::WidthParams& params,
                       std::vector<dsp::LowBandWidth>* checkpoints);
AudioBuffer width_pass(AudioBuffer&& audio, const dsp::WidthParams& params,
                       std::vector<dsp::LowBandWidth>* checkpoints);

// Frames of delay before the limiter for `plan` at `channels` and
// `sample_rate` Hz: the multiband stage's shaver lookahead, 0 without one.
std::size_t latency_pre_of(const Plan& plan, std::size_t channels, double sample_rate);

struct LimiterPass {
  std::vector<std::vector<double>> channels;  // the rendered channels, the input's length
  // With the trace switch on: the limiter's `required` value of every frame
  // it processed, its flush included (frames + latency entries).
  std::optional<std::vector<double>> trace;
  // With measuring on: the channels' integrated loudness (LUFS; the inner
  // value absent as integrated_loudness leaves it).
  std::optional<std::optional<double>> lufs;
};

// The loudness gain (dB) and the true-peak limiter at `ceiling_dbtp` (dBTP)
// and `lookahead_ms` over an already shaped signal. With a progress word the
// pass counts itself, shows stage "limiter" and the share of frames done.
LimiterPass limiter_pass(const AudioBuffer& shaped, bool traced, std::vector<dsp::Limiter>* checkpoints,
                         preview::AnalysisProgress* progress, double ceiling_dbtp, double gain_db,
                         double lookahead_ms);

// Memory for a pass's output with its pages already touched, each vector
// filled with zeros on a thread of its own, so that a pass does not stop to
// fault it in: channels of `frames` and a trace of `trace_entries`.
struct PassRoom {
  std::vector<std::vector<double>> channels;
  std::vector<double> trace;
};
PassRoom pass_room(std::size_t channels, std::size_t frames, std::size_t trace_entries);

// As `limiter_pass` with the trace switch on, the exact peak estimates of
// each one-second block and each frame's window minimum made ahead on up to
// `threads` − 1 helper threads, the gain recursion alone left to this one
// (1: `limiter_pass` itself), the output written into `room` (any room
// serves; the pass sizes it): the same channels, trace and checkpoints, to
// the bit. With `measure`, the output's loudness is measured beside the pass
// (one thread per channel beside the helpers) into `lufs`.
LimiterPass traced_limiter_pass(const AudioBuffer& shaped, std::vector<dsp::Limiter>* checkpoints,
                                preview::AnalysisProgress* progress, double ceiling_dbtp, double gain_db,
                                double lookahead_ms, unsigned threads, PassRoom room = {}, bool measure = false);

// As `limiter_pass`, rendering into the memory of `room` (a render no longer
// needed), so that a second render does not fault in fresh pages.
LimiterPass limiter_pass_into(std::vector<std::vector<double>> room, const AudioBuffer& shaped, bool traced,
                              std::vector<dsp::Limiter>* checkpoints, preview::AnalysisProgress* progress,
                              double ceiling_dbtp, double gain_db, double lookahead_ms);

// As `limiter_pass` with the trace switch on, keeping no output: `channels`
// stays empty and the output's loudness is measured as it is made into
// `lufs` (the same checkpoints and loudness, to the bit). Of the trace only
// the entries past the input's end (the flush's) are kept: those before are
// made again from the input by `predict_made_again`. With `entries` given,
// every entry, the flush's included, is also kept there rounded to a 32-bit
// float (as a prediction cache holds them).
LimiterPass traced_limiter_measure(const AudioBuffer& shaped, std::vector<dsp::Limiter>* checkpoints,
                                   preview::AnalysisProgress* progress, double ceiling_dbtp, double gain_db,
                                   double lookahead_ms, std::vector<float>* entries = nullptr);
// Takes a traced pass's entries a block at a time, in order.
using TraceTaker = std::function<void(std::span<const double> required)>;
// The same, every entry (the flush's included) handed to `take_entries` as
// it is made instead of kept, so that a caller writing them out never holds
// the trace.
LimiterPass traced_limiter_measure(const AudioBuffer& shaped, std::vector<dsp::Limiter>* checkpoints,
                                   preview::AnalysisProgress* progress, double ceiling_dbtp, double gain_db,
                                   double lookahead_ms, const TraceTaker& take_entries);
// The same over the shaped signal as `shaped` hands it on (read to its end
// from its first block), never held whole: the same loudness, trace entries
// and checkpoints, to the bit.
LimiterPass traced_limiter_measure(preview::ShapedStream& shaped, std::vector<dsp::Limiter>* checkpoints,
                                   preview::AnalysisProgress* progress, double ceiling_dbtp, double gain_db,
                                   double lookahead_ms, std::vector<float>* entries = nullptr);
// The same, every entry handed to `take_entries` as it is made.
LimiterPass traced_limiter_measure(preview::ShapedStream& shaped, std::vector<dsp::Limiter>* checkpoints,
                                   preview::AnalysisProgress* progress, double ceiling_dbtp, double gain_db,
                                   double lookahead_ms, const TraceTaker& take_entries);

// As `limiter_pass` without a trace, rendering into `shaped` itself, which
// the caller gives up: the same channels and checkpoints, to the bit, without
// a second whole signal.
std::vector<std::vector<double>> limiter_pass_in_place(AudioBuffer&& shaped, std::vector<dsp::Limiter>* checkpoints,
                                                       preview::AnalysisProgress* progress, double ceiling_dbtp,
                                                       double gain_db, double lookahead_ms);

// Receives the master as it is made: `count` frames of `block` (one
// sequence per channel) from index `skip` on are the master's frames from
// `at` on; the frames come in order, each once.
using MasterTaker = std::function<void(const std::vector<std::vector<double>>& block, std::size_t skip,
                                       std::size_t at, std::size_t count)>;

// As `limiter_pass_in_place` over the shaped signal as `shaped` hands it on
// (read to its end from its first block), the master handed to `take`
// instead of held: the same frames and checkpoints, to the bit.
void limiter_pass_streamed(preview::ShapedStream& shaped, std::vector<dsp::Limiter>* checkpoints,
                           preview::AnalysisProgress* progress, double ceiling_dbtp, double gain_db,
                           double lookahead_ms, const MasterTaker& take);

// As `limiter_pass_into` without a trace, the peak estimates of each
// one-second block (the cheap bounds and the exact ones where needed) and
// the window minima made ahead on helper threads and, with `measure`, the output's loudness measured
// beside the pass into `lufs`, as for `traced_limiter_pass`: the same
// channels and checkpoints, to the bit (1 thread: `limiter_pass_into`).
LimiterPass limiter_pass_ahead(std::vector<std::vector<double>> room, const AudioBuffer& shaped,
                               std::vector<dsp::Limiter>* checkpoints, preview::AnalysisProgress* progress,
                               double ceiling_dbtp, double gain_db, double lookahead_ms, unsigned threads,
                               bool measure);

}  // namespace tarvik::core::chain
