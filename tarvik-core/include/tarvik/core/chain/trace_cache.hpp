#pragma once
// The loudness-prediction cache of an analysis: the shaped signal and the
// limiter's window-minimum trace of the first pass, both as 32-bit floats.
// From them the loudness of the master at any other loudness gain is
// predicted by replaying the limiter's gain computer, without rendering.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/planner.hpp"

namespace tarvik::core::chain::preview {

class ShapedStream;

// A cache's shaped signal and trace kept outside the process' memory (the
// program's choice of where): each read fills `into` with the values from
// `from` on, in order; a read that cannot be served throws.
struct StoredCache {
  std::size_t channels = 0;
  std::size_t frames = 0;   // of each channel
  std::size_t entries = 0;  // of the trace
  std::function<void(std::size_t channel, std::size_t from, std::span<float> into)> read_signal;
  std::function<void(std::size_t from, std::span<float> into)> read_trace;
};

// Where a cache's 32-bit values can go as they are made, instead of into
// memory (the program's choice of where): `signal` writes a channel's
// values from frame `from` on, `trace` the trace's from entry `from` on,
// each from any thread, false when a write failed; `stored` gives the reads
// of what was written, the trace `entries` long.
struct CacheWriter {
  std::function<bool(std::size_t channel, std::size_t from, std::span<const float> values)> signal;
  std::function<bool(std::size_t from, std::span<const float> values)> trace;
  std::function<std::shared_ptr<const StoredCache>(std::size_t entries)> stored;
};

// A traced pass's entries written out through `writer` as the pass hands
// them on (call it with each block's entries, in order), rounded to 32-bit
// floats: never held whole. After a failed write nothing more is written and
// `written` is false.
struct EntriesWritten {
  const CacheWriter& writer;
  bool written = true;
  std::size_t entries = 0;  // entries handed on
  std::vector<float> rounded;

  void operator()(std::span<const double> required);
  // The reads of the cache written (the signal and these entries); none
  // when a write failed.
  std::shared_ptr<const StoredCache> stored() const { return written ? writer.stored(entries) : nullptr; }
};

struct TraceCache {
  std::vector<std::vector<float>> channels;  // the shaped signal
  std::vector<float> trace;                  // `required` of the first pass: frames + limiter latency entries
  // Where the signal and the trace are when they are not held (`channels`
  // and `trace` then empty): the prediction reads them a stretch at a time.
  std::shared_ptr<const StoredCache> stored;
  double gain_db = 0.0;                      // gain the trace was recorded at (the open-loop gain), dB
  GainCandidate measured;                    // the open-loop gain and the loudness measured on its render
  // K-weighted power of the shaped signal below the first band edge, between
  // the edges and above the second, summed over channels.
  std::array<double, 3> band_energy{};

  // Predicted integrated loudness (LUFS) of the master at `gain_db` through a
  // limiter at `ceiling_dbtp` (dBTP) and `lookahead_ms`, at `sample_rate` Hz;
  // absent when the trace does not fit the signal at that limiter's latency
  // or the gating leaves nothing.
  std::optional<double> predict(double ceiling_dbtp, double lookahead_ms, double sample_rate, double gain_db) const;

  // Bytes held by the signal and the trace: 4 × (samples + trace entries);
  // none of a stored cache's.
  std::size_t bytes() const;
};

// The same prediction over 64-bit data: the shaped channels, the trace
// recorded at `trace_gain_db`, and the gain to predict (dB).
std::optional<double> predict_with(Channels shaped, std::span<const double> trace, double trace_gain_db,
                                   double ceiling_dbtp, double lookahead_ms, double sample_rate, double gain_db);

// `predict_with` without the trace held: its entries are made again from
// `shaped`, a stretch at a time, as the first pass at `trace_gain_db` made
// them; `tail` is that pass's trace past the signal's end (the limiter's
// latency of entries, from its flush). The same value, to the bit; costs the
// pass's peak estimates again, made on up to `threads` threads (the value is
// the same with any number).
std::optional<double> predict_made_again(Channels shaped, std::span<const double> tail, double trace_gain_db,
                                         double ceiling_dbtp, double lookahead_ms, double sample_rate,
                                         double gain_db, unsigned threads = 1);

// The same over the shaped signal as `shaped` hands it on (read to its end
// from its first block), held only from a little behind the replay to a
// little ahead of the trace made again: the same value, to the bit.
std::optional<double> predict_made_again(ShapedStream& shaped, std::span<const double> tail, double trace_gain_db,
                                         double ceiling_dbtp, double lookahead_ms, double gain_db,
                                         unsigned threads = 1);

// K-weighted Welch power (segment 8192) of every channel, summed over the
// channels into the bands below `edge1_hz`, below `edge2_hz` and above.
std::array<double, 3> k_band_energy(Channels channels, double sample_rate, double edge1_hz, double edge2_hz);

// The same sums, the channels' spectra made side by side on up to `threads`
// threads.
std::array<double, 3> k_band_energy(Channels channels, double sample_rate, double edge1_hz, double edge2_hz,
                                    unsigned threads);

// The part of a cache that needs the shaped signal alone: `channels` and
// `band_energy` as make_trace_cache sets them, made on up to `threads`
// threads; the trace, its gain and the measured candidate are the caller's.
TraceCache trace_cache_of_signal(Channels shaped, double sample_rate, const std::array<double, 2>& edges_hz,
                                 unsigned threads);

// trace_cache_of_signal with the 32-bit copy of every channel handed to
// `writer` a piece at a time instead of kept (`channels` left empty): the
// same values and band energies. None when a write failed.
std::optional<TraceCache> trace_cache_of_signal_written(Channels shaped, double sample_rate,
                                                        const std::array<double, 2>& edges_hz, unsigned threads,
                                                        const CacheWriter& writer);

// The cache of a first limiter pass: `shaped` and `required` rounded to
// 32-bit floats, `measured` its candidate (the trace's gain is its gain),
// and the band energies at the two edges (Hz).
TraceCache make_trace_cache(Channels shaped, double sample_rate, std::span<const double> required,
                            const GainCandidate& measured, const std::array<double, 2>& edges_hz);

// The same with the trace already rounded to 32-bit floats (`required`'s
// entries, so that the 64-bit trace can go first).
TraceCache make_trace_cache(Channels shaped, double sample_rate, std::vector<float> trace,
                            const GainCandidate& measured, const std::array<double, 2>& edges_hz);

}  // namespace tarvik::core::chain::preview
