#pragma once
// The meters of the focused track: its source's and its master's momentary
// loudness and true-peak traces, measured off the model's lock on the
// application's meter worker (one thread, one job at a time, in arrival
// order) and attached to the track they belong to, recognised by identity
// rather than by generation: a source meter by the track's path, a master
// meter by the very `Waveform` object of its master wave.
//
// None of these may be called while the caller holds the model's lock.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <variant>

#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/meter.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/core/analysis/pieces.hpp"
#include "tarvik/core/analysis/waveform.hpp"
#include "tarvik/core/buffer.hpp"

namespace tarvik::app::commands {

// The source of the file at `path`, from its loaded audio (whole or a
// region; a region is read again whole).
struct SourceMeterJob {
  std::filesystem::path path;
  std::shared_ptr<const engine::Loaded> loaded;
  // The whole file already read for the same load (the master's render
  // reads it too), measured instead of decoding it again; null for none.
  std::shared_ptr<const core::AudioBuffer> whole;
};

// A rendered master's samples (shared: the render may still be measuring its
// loudness while the meter runs), and a share of its waveform: only its
// identity, telling which master wave the meter belongs to.
struct MasterMeterJob {
  std::shared_ptr<const core::AudioBuffer> master;
  std::shared_ptr<const core::analysis::Waveform> waveform;
};

using MeterJob = std::variant<SourceMeterJob, MasterMeterJob>;

// Queues the source meter of the first track whose path is `loaded`'s, and
// marks it pending; nothing when no track has that path, or it already has
// its meter or a pending job. When the worker cannot take the job, logs
// "[meter] the meter's worker is gone; the source's meter is not measured"
// and clears the pending flag again. `whole`: the file's whole audio when
// the caller has already read it (no second decode), else null.
void measure_source_meter(const model::AppHandle& app, std::shared_ptr<const engine::Loaded> loaded,
                          std::shared_ptr<const core::AudioBuffer> whole = nullptr);

// Queues the meter of the master whose samples are `master` and whose master
// wave holds `waveform`. When the worker cannot take it: "[meter] the
// meter's worker is gone; the master's meter is not measured".
void measure_master_meter(const model::AppHandle& app, std::shared_ptr<const core::analysis::Waveform> waveform,
                          core::AudioBuffer master);
// The same for a master still being read elsewhere; the job may start before
// its master wave is stored (it waits for the store, as below).
void measure_master_meter(const model::AppHandle& app, std::shared_ptr<const core::analysis::Waveform> waveform,
                          std::shared_ptr<const core::AudioBuffer> master);

// One job, as the meter worker runs it.
//
// Source: measured only while its track is focused, on the whole file (read
// again as floats when it is not held whole and floats hold its samples);
// stored on the first track with its path (the pending flag cleared in every
// case), logged "[timing {t}] meter measured in {:.2} s (source, {:.1} s of
// audio, {} frames)" and followed by "waveforms"; a failed read logs "[meter]
// the source's meter was not measured: {sentence}", a meter fault "[meter]
// the source's meter panicked; it is not shown".
//
// Master: skipped without a line when nothing else holds its waveform any
// more; else measured, then stored on the track whose master wave holds that
// waveform, polled every 20 ms until it is stored, replaced or 120 s have
// passed; logged "[timing {t}] meter measured in {:.2} s (master, {:.1} s of
// audio, {} frames){suffix}" with the suffix "", "; its master was replaced
// meanwhile, not kept" or "; its master was not stored within 120 s, not
// kept"; "waveforms" follows a stored one. A meter fault logs "[meter] the
// master's meter panicked; it is not shown".
void run_meter_job(const model::AppHandle& app, MeterJob job);

// Test seams of the meter jobs, in effect for every application until set
// again.
struct MeterTestSeams {
  // Measures in place of `engine::meter` when set (a buffer held whole is
  // handed over as its pieces); a throw is a meter fault.
  std::function<engine::Meter(const core::analysis::SignalPieces&)> meter;
  // Called first in every `run_meter_job`; a throw escapes it (a fault of
  // the worker itself).
  std::function<void(const MeterJob&)> at_job;
  // How long a measured master waits to be stored.
  std::chrono::milliseconds master_store_limit{std::chrono::seconds(120)};
};
void set_meter_test_seams(MeterTestSeams seams);

}  // namespace tarvik::app::commands
