// Export of one master: render, measure, deliver and write every accepted
// row in every container, then the cover and the MP3.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tarvik/app/engine/export.hpp"
#include "tarvik/app/engine/mp3_streamed.hpp"
#include "tarvik/app/engine/rows_streamed.hpp"
#include "tarvik/app/runtime/byte_gate.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/dsp/dither.hpp"
#include "tarvik/core/numeric.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/decode.hpp"
#include "tarvik/io/replace.hpp"
#include "tarvik/io/mp3/lame.hpp"
#include "tarvik/io/resample.hpp"

namespace tarvik::app::engine {
namespace {

using core::text::format;

std::string_view container_word(io::write::Container container) {
  switch (container) {
    case io::write::Container::Wav: return "WAV";
    case io::write::Container::Aiff: return "AIFF";
    case io::write::Container::Flac: return "FLAC";
  }
  return "WAV";
}

// The cover and the MP3 go in place as the masters do; a failure keeps this
// export's sentence.
core::Result<void> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (const auto failure = io::replace_file(path, bytes))
    return core::fail(format("cannot write {}: {}", core::display_path(path), std::strerror(failure->error)));
  return {};
}

bool all_finite(const core::AudioBuffer& buffer) {
  for (const auto& channel : buffer.channels)
    for (double x : channel)
      if (!std::isfinite(x)) return false;
  return true;
}

void emit(const ExportProgress& progress, ExportEvent::File e) {
  if (progress) progress(ExportEvent{std::move(e)});
}
void emit(const ExportProgress& progress, ExportEvent::Stage e) {
  if (progress) progress(ExportEvent{std::move(e)});
}
void emit(const ExportProgress& progress, ExportEvent::Cover e) {
  if (progress) progress(ExportEvent{std::move(e)});
}

// The work after the render: each piece is a job of the export's pool and
// leaves its outcome (none, or the sentence of its failure) in its slot. The
// exporting thread reads the slots in the order the files are reported, so
// the events and the first failure are those of a run one step after another.
using Outcome = std::optional<std::string>;

struct Job {
  std::function<Outcome()> work;
  std::promise<Outcome> promise;
  std::shared_future<Outcome> outcome = promise.get_future().share();
};

// The audio of the rows at one rate: the master itself, or its conversion.
// A conversion is never held: its job converts the master a piece at a time
// to measure its true peak, and each file converts it again as it is
// written (the converter fed the same chunks gives the same samples).
struct Conversion {
  double rate = 0.0;
  std::size_t job = 0;                  // job that measures it
  std::optional<double> peak_dbtp;      // its true peak as held; none at the master's rate
  std::optional<double> hold_db;        // the ceiling's hold applied to it, when its peak was over
};

// Frames a file's conversion is made in at a time.
constexpr std::size_t conversion_piece = 65536;

// One accepted row: its audio quantised a piece at a time into each
// container's file as it is written.
struct RowWork {
  Row row;
  Conversion* audio = nullptr;
  std::vector<std::size_t> writes;     // one job per container, in order
  std::vector<std::string> names;      // file name per container
};

// Threads for an export's jobs: the request's pin, else one per core this
// process may use; never more than the jobs, at least one.
std::size_t export_threads(unsigned pin, std::size_t jobs) {
  const unsigned cores = pin != 0 ? pin : std::max(1u, runtime::available_cores());
  return std::max<std::size_t>(1, std::min<std::size_t>(cores, jobs));
}

// One export under way: what its jobs read and fill. It stays where it is
// made while its jobs run: they hold references into it.
struct ExportRun {
  const core::AudioBuffer& master;
  const ExportRequest& request;
  ExportReport& report;
  std::vector<Row> accepted;
  io::resample::FftResampler resampler;
  double ceiling = 0.0;
  std::size_t total = 0;  // files the events count: the rows' in every container, then the MP3
  std::vector<std::unique_ptr<Job>> jobs;  // in the order the pool starts them
  std::vector<RowWork> rows;               // never grows once jobs exist: they hold references into it
  std::vector<Conversion> conversions;     // one per rate of the rows; never grows once jobs exist

  std::optional<std::string> mp3_refusal;
  bool make_mp3 = false;
  std::string mp3_name;
  std::size_t mp3_job = 0;
  std::optional<core::chain::EncodeReport> mp3_report;
  bool mp3_writing = false;  // the encode is done and the file is being written
  std::unique_ptr<runtime::ByteGate> gate;  // bounds what the rows and the MP3 hold at once

  ExportRun(const core::AudioBuffer& master_, const ExportRequest& request_, ExportReport& report_,
            std::vector<Row> accepted_)
      : master(master_), request(request_), report(report_), accepted(std::move(accepted_)) {}
  ExportRun(const ExportRun&) = delete;
  ExportRun& operator=(const ExportRun&) = delete;

  std::size_t add(std::function<Outcome()> work) {
    jobs.push_back(std::make_unique<Job>());
    jobs.back()->work = std::move(work);
    return jobs.size() - 1;
  }
  const Outcome& outcome(std::size_t i) const { return jobs[i]->outcome.get(); }
};

// The rows the source's rate allows; the others go into the report refused.
std::vector<Row> accepted_rows(const ExportRequest& request, double source_rate, ExportReport& report) {
  std::vector<Row> accepted;
  for (const Row& row : request.rows) {
    if (auto reason = row_refusal(row, source_rate))
      report.refused.emplace_back(row, std::move(*reason));
    else
      accepted.push_back(row);
  }
  return accepted;
}

// Frames of the master at `rate` Hz (the converter gives the ceiling).
std::uint64_t frames_at(const core::AudioBuffer& master, double rate) {
  const auto frames = static_cast<std::uint64_t>(master.len());
  if (rate == master.sample_rate || !(master.sample_rate > 0.0)) return frames;
  return static_cast<std::uint64_t>(std::ceil(static_cast<double>(frames) * rate / master.sample_rate));
}

// What the MP3 holds: the samples as the encoder takes them (32-bit) and
// its bytes. A conversion is made, and the encode decoded and measured, a
// piece at a time.
std::uint64_t mp3_bytes(const core::AudioBuffer& master) {
  const std::uint64_t frames = frames_at(master, mp3_row.rate);
  const std::uint64_t samples = frames * master.channels.size();
  return samples * 4 + frames * 2;
}

// Gives back what a job holds of the gate when the job ends, however it ends.
struct Holding {
  runtime::ByteGate& gate;
  std::uint64_t bytes;
  Holding(runtime::ByteGate& gate_, std::uint64_t bytes_) : gate(gate_), bytes(bytes_) { gate.acquire(bytes); }
  ~Holding() { gate.release(bytes); }
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;
};

// The true peak of the master's conversion to `rate`, made a piece at a
// time, and the ceiling's hold it needs (none when it is not over): the
// peak as held first.
core::Result<std::pair<double, std::optional<double>>> measure_conversion(const core::AudioBuffer& master, double rate,
                                                                         double ceiling) {
  auto converted = io::resample::Conversion::open(master, rate);
  if (!converted) return core::fail(std::move(converted.error()));
  core::analysis::TruePeakMeters meters(master.channels.size(), rate, converted->frames());
  std::vector<std::vector<double>> piece;
  for (std::size_t at = 0; at < converted->frames(); at += conversion_piece) {
    if (auto made = converted->next(conversion_piece, piece); !made) return core::fail(std::move(made.error()));
    meters.add(piece);
  }
  const double peak_db = meters.dbtp();
  const std::optional<double> hold = core::chain::ceiling_hold_db(peak_db, ceiling);
  return std::pair{hold ? peak_db + *hold : peak_db, hold};
}

// The MP3 of a master at another rate: each encode makes the conversion
// again a piece at a time (the same samples as the whole conversion), so
// that only the encoder's samples are held whole.
core::Result<core::chain::Mp3Delivery> converted_mp3(const core::AudioBuffer& master, double ceiling,
                                                     std::optional<double> hold_db, const io::mp3::Lame& lame) {
  const auto encode = [&](double trim_db) -> core::Result<std::pair<core::chain::Mp3Bytes, double>> {
    auto bytes = converted_mp3_bytes(master, hold_db, trim_db, lame);
    if (!bytes) return core::fail(std::move(bytes.error()));
    auto peak = lame.peak_dbtp(*bytes);
    if (!peak) return core::fail(std::move(peak.error()));
    return std::pair{std::move(*bytes), *peak};
  };
  return core::chain::deliver_mp3_with(encode, ceiling);
}

// The MP3's job: two or three encodes one after another, then its file.
void add_mp3_job(ExportRun& run) {
  run.mp3_job = run.add([&run]() -> Outcome {
    const Holding held(*run.gate, mp3_bytes(run.master));
    const io::mp3::Lame lame(320);
    const core::AudioBuffer& master = run.master;
    std::optional<core::Result<core::chain::Mp3Delivery>> made;
    if (!core::chain::delivery_converts(master, mp3_row.rate) || master.channels.size() > 2) {
      // Nothing converted, or refused: the delivery's own way and sentences.
      auto delivered = core::chain::deliver_from(master, core::chain::DeliverOptions{mp3_row.rate, std::nullopt, true},
                                                 run.resampler, &lame, run.ceiling);
      if (!delivered) return std::move(delivered.error());
      if (!delivered->mp3) return std::string("the delivery returned no encode for an MP3 it was asked for");
      made = std::move(*delivered->mp3);
    } else {
      // A conversion that fails fails the delivery, as it does when made whole.
      auto measured = measure_conversion(master, mp3_row.rate, run.ceiling);
      if (!measured) return std::move(measured.error());
      made = converted_mp3(master, run.ceiling, measured->second, lame);
    }
    if (!*made) return format("the MP3 was not written: {}", made->error());
    auto& encoded = **made;
    const auto& tags = run.request.tags;
    const io::tags::Bytes bytes = tags ? io::tags::with_id3(encoded.bytes, *tags) : encoded.bytes;
    run.mp3_writing = true;
    if (auto written = write_bytes(run.request.folder / run.mp3_name, bytes); !written)
      return std::move(written.error());
    run.mp3_report = encoded.report;
    return std::nullopt;
  });
}

// A converter's failure in the middle of a file: the file is abandoned and
// the export fails with the sentence.
struct ConversionFailed {
  std::string sentence;
};

// One file of a row at a converted rate: the conversion made again a piece
// at a time, held under the ceiling as it was measured, and quantised as it
// is written; the quantiser reads its silence runs ahead of each piece.
core::Result<void> write_converted(io::resample::Conversion& converted, std::size_t channels,
                                   const Conversion& audio_of, const Row& row, io::write::Container container,
                                   const std::filesystem::path& path, const ExportRequest& request) {
  const std::size_t frames = converted.frames();
  core::dsp::Quantiser quantiser = core::chain::delivery_quantiser(channels, frames, audio_of.rate, row.hi);
  const std::uint64_t ahead = quantiser.reads_ahead();
  const std::optional<double> gain = core::chain::ceiling_hold_gain(audio_of.hold_db);
  std::vector<std::vector<double>> held(channels), piece;
  std::size_t at = 0;  // frame held[c][0] is
  const auto fill = [&](std::size_t n, std::vector<std::vector<std::int32_t>>& out) {
    const std::size_t need = n + static_cast<std::size_t>(std::min<std::uint64_t>(ahead, frames - (at + n)));
    while (held[0].size() < need) {
      if (auto made = converted.next(std::max(conversion_piece, need - held[0].size()), piece); !made)
        throw ConversionFailed{std::move(made.error())};
      if (piece[0].empty()) break;
      for (std::size_t c = 0; c < channels; ++c) {
        if (gain) {
          for (double& v : piece[c]) v *= *gain;
        }
        held[c].insert(held[c].end(), piece[c].begin(), piece[c].end());
      }
    }
    quantiser.next(held, n, out);
    for (auto& h : held) h.erase(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(n));
    at += n;
  };
  try {
    return io::write::write_stream_tagged(path, container, io::write::CodeStream{channels, frames, fill}, row.hi,
                                          request.tags, row.rate);
  } catch (const ConversionFailed& failed) {
    return core::fail(failed.sentence);
  }
}

// Each rate's measurement (one job), followed by the files of its rows (one
// job per row and container, each waiting for the conversion). A rate's jobs
// come before the next rate's, so a conversion waiting for room in the gate
// never holds back the files that give room back.
void add_row_jobs(ExportRun& run) {
  const ExportRequest& request = run.request;
  if (request.formats.empty()) return;
  run.rows.reserve(run.accepted.size());
  run.conversions.reserve(run.accepted.size());
  for (const Row& row : run.accepted) {
    auto same = std::ranges::find_if(run.conversions, [&row](const Conversion& c) { return c.rate == row.rate; });
    if (same == run.conversions.end()) {
      run.conversions.push_back(Conversion{row.rate, 0, std::nullopt, std::nullopt});
      same = run.conversions.end() - 1;
    }
    run.rows.push_back(RowWork{row, &*same, {}, {}});
  }
  for (Conversion& conversion : run.conversions) {
    conversion.job = run.add([&run, &conversion]() -> Outcome {
      if (!core::chain::delivery_converts(run.master, conversion.rate)) {
        // Nothing converted: the delivery's own checks and sentences.
        auto delivered = core::chain::deliver_from(
            run.master, core::chain::DeliverOptions{conversion.rate, std::nullopt, false}, run.resampler, nullptr,
            run.ceiling);
        if (!delivered) return std::move(delivered.error());
        if (conversion.rate != run.master.sample_rate) return std::string("a conversion was delivered whole");
        return std::nullopt;
      }
      auto measured = measure_conversion(run.master, conversion.rate, run.ceiling);
      if (!measured) return std::move(measured.error());
      conversion.peak_dbtp = measured->first;
      conversion.hold_db = measured->second;
      return std::nullopt;
    });
    for (RowWork& work : run.rows) {
      if (work.audio != &conversion) continue;
      for (const auto container : request.formats) {
        work.names.push_back(file_name(request.base, work.row, container));
        const std::shared_future<Outcome> measured = run.jobs[conversion.job]->outcome;
        work.writes.push_back(run.add([&run, &work, measured, container, &request,
                                       path = request.folder / work.names.back()]() -> Outcome {
          // A failed delivery ends the export before any of its files.
          if (measured.get()) return std::nullopt;
          const Conversion& audio_of = *work.audio;
          core::Result<void> written;
          if (audio_of.rate == run.master.sample_rate) {
            core::dsp::Quantiser quantiser = core::chain::delivery_quantiser(run.master, work.row.hi);
            const io::write::CodeStream codes{
                run.master.channels.size(), run.master.len(),
                [&quantiser](std::size_t n, std::vector<std::vector<std::int32_t>>& out) { quantiser.next(n, out); }};
            written = io::write::write_stream_tagged(path, container, codes, work.row.hi, request.tags, work.row.rate);
          } else {
            auto converted = io::resample::Conversion::open(run.master, audio_of.rate);
            if (!converted) return std::move(converted.error());
            written = write_converted(*converted, run.master.channels.size(), audio_of, work.row, container, path,
                                      request);
          }
          if (!written) return std::move(written.error());
          return std::nullopt;
        }));
      }
    }
  }
}

// The master's loudness, true peak and loudness range, one job each.
void add_measure_jobs(ExportRun& run) {
  const core::AudioBuffer& master = run.master;
  ExportReport& report = run.report;
  run.add([&master, &report]() -> Outcome {
    report.lufs = core::analysis::integrated_loudness(master.channels, master.sample_rate);
    return std::nullopt;
  });
  run.add([&master, &report]() -> Outcome {
    report.true_peak_dbtp = core::analysis::true_peak_dbtp(master.channels, master.sample_rate);
    return std::nullopt;
  });
  run.add([&master, &report]() -> Outcome {
    report.lra = core::analysis::loudness_range(master.channels, master.sample_rate);
    return std::nullopt;
  });
}

// The rows deeper than the source's words.
void note_widened(const std::vector<Row>& accepted, std::optional<std::uint32_t> source_bits, ExportReport& report) {
  if (!source_bits) return;
  for (const Row& row : accepted) {
    if (auto note = io::decode::word_length_note(source_bits, row.hi ? 24 : 16))
      report.widened.push_back(Widened{std::move(*note), row, *source_bits});
  }
}

// The rows' events and files in their order, as their jobs finish.
core::Result<void> collect_rows(ExportRun& run, const ExportProgress& progress) {
  std::size_t index = 0;
  for (const RowWork& work : run.rows) {
    emit(progress, ExportEvent::Stage{"deliver", work.row});
    if (const Outcome& failed = run.outcome(work.audio->job)) return core::fail(*failed);
    std::string containers;
    for (std::size_t c = 0; c < work.writes.size(); ++c) {
      const std::string& name = work.names[c];
      emit(progress, ExportEvent::File{name, index, run.total, false});
      if (const Outcome& failed = run.outcome(work.writes[c])) return core::fail(*failed);
      run.report.files.push_back(run.request.folder / name);
      emit(progress, ExportEvent::File{name, index, run.total, true});
      ++index;
      if (!containers.empty()) containers += ", ";
      containers += container_word(run.request.formats[c]);
    }
    run.report.delivered.push_back(format("{}: {}", row_words(work.row), containers));
  }
  return {};
}

core::Result<void> write_cover(const ExportRequest& request, ExportReport& report, const ExportProgress& progress) {
  if (!request.cover) return {};
  const auto& [cover_name, cover] = *request.cover;
  const auto extension = cover.extension();
  if (!extension) return core::fail(extension.error());
  const std::string name = format("{}.{}", cover_name, *extension);
  emit(progress, ExportEvent::Cover{name, false});
  const auto path = request.folder / name;
  if (auto written = write_bytes(path, cover.data); !written) return core::fail(std::move(written.error()));
  report.files.push_back(path);
  emit(progress, ExportEvent::Cover{name, true});
  return {};
}

// The MP3's refusal, or its events and outcome in their place after the rows.
core::Result<void> collect_mp3(ExportRun& run, const ExportProgress& progress) {
  ExportReport& report = run.report;
  if (run.mp3_refusal) {
    report.refused.emplace_back(mp3_row, format("mp3 (the 44.1 kHz delivery): {}", *run.mp3_refusal));
    return {};
  }
  if (!run.make_mp3) return {};
  emit(progress, ExportEvent::Stage{"mp3", mp3_row});
  // The file is written by its job; its events keep their place here.
  const Outcome& failed = run.outcome(run.mp3_job);
  if (failed && !run.mp3_writing) return core::fail(*failed);
  emit(progress, ExportEvent::File{run.mp3_name, run.total - 1, run.total, false});
  if (failed) return core::fail(*failed);
  emit(progress, ExportEvent::File{run.mp3_name, run.total - 1, run.total, true});
  report.mp3 = run.request.folder / run.mp3_name;
  report.mp3_report = run.mp3_report;
  report.delivered.push_back("MP3 320");
  return {};
}

// The highest true peak of the files written: a row at the master's rate
// carries the master's (its dither moves it by far less than the report's
// hundredth of a dB), a converted row its conversion's, the MP3 its decode's.
std::optional<double> delivered_peak(const std::vector<std::optional<double>>& row_peaks, const ExportReport& report) {
  std::optional<double> highest;
  const auto take = [&highest](std::optional<double> peak) {
    if (peak && !(highest && *highest >= *peak)) highest = peak;
  };
  for (const std::optional<double>& converted : row_peaks) take(converted ? converted : report.true_peak_dbtp);
  if (report.mp3_report) take(report.mp3_report->final_dbtp);
  return highest;
}
std::optional<double> delivered_peak(const ExportRun& run) {
  std::vector<std::optional<double>> row_peaks;
  if (!run.request.formats.empty()) {
    for (const RowWork& work : run.rows) row_peaks.push_back(work.audio->peak_dbtp);
  }
  return delivered_peak(row_peaks, run.report);
}

// The jobs, in the order the pool starts them: the MP3 (the longest, two or
// three encodes one after another) first, then each row's codes and files,
// then the measurements. On one thread the MP3 comes last, where its events
// are, so that the rows' events are not held back by it. Gives the threads
// to run them on.
std::size_t add_jobs(ExportRun& run) {
  const ExportRequest& request = run.request;
  const std::size_t row_count = request.formats.empty() ? 0 : run.accepted.size();
  const std::size_t job_count = (run.make_mp3 ? 1 : 0) + row_count * (1 + request.formats.size()) + 3;
  const std::size_t threads = export_threads(request.workers, job_count);
  if (run.make_mp3 && threads > 1) add_mp3_job(run);
  add_row_jobs(run);
  add_measure_jobs(run);
  if (run.make_mp3 && threads == 1) add_mp3_job(run);
  return threads;
}

// Runs every job on `threads` threads. Each job's slot is filled even when
// it throws, so the exporting thread never waits for a job that will not
// end; the fault is thrown again when the slots are read.
std::jthread start_pool(std::vector<std::unique_ptr<Job>>& jobs, std::size_t threads) {
  return std::jthread([&jobs, threads] {
    try {
      runtime::run_pool(jobs.size(), threads, [] { return false; }, [&jobs](std::size_t i) {
        Job& job = *jobs[i];
        try {
          job.promise.set_value(job.work());
        } catch (...) {
          job.promise.set_exception(std::current_exception());
        }
      });
    } catch (...) {
      // A pool thread that could not be started (the threads that did have
      // run every job): the jobs none ran carry the throw, which would
      // otherwise end the process here and leave the exporting thread
      // waiting.
      const std::exception_ptr fault = std::current_exception();
      for (const auto& job : jobs) {
        try {
          job->promise.set_exception(fault);
        } catch (const std::future_error&) {
          // Its own outcome is already in place.
        }
      }
    }
  });
}

// The rows of an export whose master is never held: `master` renders it
// and hands it to the rows block by block (twice when a conversion needs its hold), its measurements taken on
// the way. The files, the report and the events are the whole master's; the
// events come once the rows are written. Gives each row's converted peak
// (none at the master's rate) for the delivered peak.
core::Result<std::vector<std::optional<double>>> export_rows_streamed(const StreamedMaster& master,
                                                                      const core::chain::Plan& plan,
                                                                      const ExportRequest& request,
                                                                      const ExportProgress& progress,
                                                                      const std::vector<Row>& accepted,
                                                                      ExportReport& report) {
  const bool rows_written = !request.formats.empty();
  const StreamedRows rows{master.channels,
                          master.frames,
                          master.sample_rate,
                          rows_written ? accepted : std::vector<Row>{},
                          request.formats,
                          request.folder,
                          request.base,
                          request.tags,
                          plan.target.ceiling_dbtp,
                          master.measured};
  auto delivered = deliver_rows_streamed(master.render, rows);
  if (!delivered) return core::fail(std::move(delivered.error()));
  report.lufs = delivered->lufs;
  report.true_peak_dbtp = delivered->true_peak_dbtp;
  report.lra = delivered->lra;
  std::vector<std::optional<double>> row_peaks;
  const std::size_t total = request.formats.size() * rows.rows.size() + (request.mp3 ? 1 : 0);
  std::size_t index = 0;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    const Row& row = rows.rows[r];
    emit(progress, ExportEvent::Stage{"deliver", row});
    std::string containers;
    for (std::size_t c = 0; c < request.formats.size(); ++c) {
      const std::string name = file_name(request.base, row, request.formats[c]);
      emit(progress, ExportEvent::File{name, index, total, false});
      report.files.push_back(delivered->rows[r].files[c]);
      emit(progress, ExportEvent::File{name, index, total, true});
      ++index;
      if (!containers.empty()) containers += ", ";
      containers += container_word(request.formats[c]);
    }
    report.delivered.push_back(format("{}: {}", row_words(row), containers));
    row_peaks.push_back(delivered->rows[r].converted_peak_dbtp);
  }
  if (auto cover = write_cover(request, report, progress); !cover) return core::fail(std::move(cover.error()));
  return row_peaks;
}

// The streamed MP3's refusal, or its events and outcome in their place after
// the rows, as `collect_mp3` gives them for a master held whole; `mp3` has
// had its first pass.
core::Result<void> finish_streamed_mp3(StreamedMp3* mp3, const std::optional<std::string>& refusal,
                                       const ExportRequest& request, std::size_t total,
                                       const ExportProgress& progress, ExportReport& report) {
  if (refusal) {
    report.refused.emplace_back(mp3_row, format("mp3 (the 44.1 kHz delivery): {}", *refusal));
    return {};
  }
  if (mp3 == nullptr) return {};
  emit(progress, ExportEvent::Stage{"mp3", mp3_row});
  auto made = mp3->finish();
  if (!made) return core::fail(std::move(made.error()));
  const std::string name = format("{}.mp3", request.base);
  emit(progress, ExportEvent::File{name, total - 1, total, false});
  const io::tags::Bytes bytes = request.tags ? io::tags::with_id3(made->bytes, *request.tags) : made->bytes;
  if (auto written = write_bytes(request.folder / name, bytes); !written) return core::fail(std::move(written.error()));
  emit(progress, ExportEvent::File{name, total - 1, total, true});
  report.mp3 = request.folder / name;
  report.mp3_report = made->report;
  report.delivered.push_back("MP3 320");
  return {};
}

// The export, rendering the master from `source` unless `rendered` already
// holds it; `source` may then be absent, its samples checked by the caller.
// With `given_up` (`source` itself, which the caller gives up) the master is
// rendered in the source's memory.
core::Result<ExportReport> export_with(const core::AudioBuffer* source, double source_rate,
                                       const core::AudioBuffer* rendered, const core::chain::Plan& plan,
                                       std::optional<std::uint32_t> source_bits, const ExportRequest& request,
                                       const ExportProgress& progress, core::AudioBuffer* given_up = nullptr,
                                       const StreamedMaster* streamed = nullptr) {
  // An MP3 the encoder cannot take would fail only after the other masters
  // are written: it is refused before anything is.
  if (request.mp3) {
    const std::size_t channels = rendered ? rendered->channels.size()
                                 : source ? source->channels.size()
                                 : streamed ? streamed->channels
                                            : 0;
    if (auto refusal = io::mp3::channels_refusal(channels))
      return core::fail(format("the MP3 was not written: {}", *refusal));
  }
  std::error_code error;
  std::filesystem::create_directories(request.folder, error);
  if (error) return core::fail(format("cannot create {}: {}", core::display_path(request.folder), error.message()));
  // A master rendered from NaN or infinite samples would be written as
  // silence or noise and reported as a success.
  if (source != nullptr && !all_finite(*source))
    return core::fail(format("cannot export {}: the source holds samples that are not finite numbers (NaN or "
                             "infinity)",
                             request.base));

  ExportReport report;
  report.skipped = planned_skips(request, source_rate);
  std::vector<Row> accepted = accepted_rows(request, source_rate, report);

  emit(progress, ExportEvent::Stage{"render", std::nullopt});
  if (streamed != nullptr) {
    emit(progress, ExportEvent::Stage{"measure", std::nullopt});
    report.target_lufs = plan.target.lufs_i;
    report.gain_db = plan.gain_db;
    report.seconds = static_cast<double>(streamed->frames) / streamed->sample_rate;
    note_widened(accepted, source_bits, report);
    // The MP3's first pass rides on the rows' render, its held encode on their
    // second; with its conversion's peak measured ahead, its held encode on
    // their first.
    const std::optional<std::string> mp3_refusal = request.mp3 ? row_refusal(mp3_row, source_rate) : std::nullopt;
    std::optional<StreamedMp3> mp3;
    StreamedMaster rows_master = *streamed;
    if (request.mp3 && !mp3_refusal) {
      mp3.emplace(*streamed, plan.target.ceiling_dbtp);
      if (const auto known = conversion_peak_ahead(streamed->measured, mp3_row.rate)) mp3->conversion_measured(*known);
      rows_master.render = mp3->feeding_first_passes();
    }
    auto rows = export_rows_streamed(rows_master, plan, request, progress, accepted, report);
    if (!rows) return core::fail(std::move(rows.error()));
    const std::size_t total =
        (request.formats.empty() ? 0 : request.formats.size() * accepted.size()) + (request.mp3 ? 1 : 0);
    if (auto made = finish_streamed_mp3(mp3 ? &*mp3 : nullptr, mp3_refusal, request, total, progress, report); !made)
      return core::fail(std::move(made.error()));
    report.delivered_peak_dbtp = delivered_peak(*rows, report);
    report.reached = report.lufs && std::fabs(*report.lufs - report.target_lufs) <= hit_tolerance_db;
    return report;
  }
  core::AudioBuffer own;
  if (rendered == nullptr) {
    const unsigned cores = request.workers != 0 ? request.workers : std::max(1u, runtime::available_cores());
    own = given_up != nullptr ? core::chain::preview::export_master_in_place(std::move(*given_up), plan, cores)
                              : core::chain::preview::export_master(*source, plan, cores);
  }
  const core::AudioBuffer& master = rendered != nullptr ? *rendered : own;

  emit(progress, ExportEvent::Stage{"measure", std::nullopt});
  report.target_lufs = plan.target.lufs_i;
  report.gain_db = plan.gain_db;
  report.seconds = static_cast<double>(master.len()) / master.sample_rate;

  ExportRun run(master, request, report, std::move(accepted));
  run.total = request.formats.size() * run.accepted.size() + (request.mp3 ? 1 : 0);
  run.ceiling = plan.target.ceiling_dbtp;
  run.mp3_refusal = request.mp3 ? row_refusal(mp3_row, source_rate) : std::nullopt;
  run.make_mp3 = request.mp3 && !run.mp3_refusal;
  run.mp3_name = format("{}.mp3", request.base);
  // The MP3 (the longest job, its conversion and encodes held whole) waits
  // for room: by default its own and half a copy, and at most half of what
  // the system has available: the estimates are rough, and other programs
  // (other tracks' exports among them) take from the same memory.
  const std::uint64_t beside =
      beside_master_bytes(master.len(), master.channels.size()) + (run.make_mp3 ? mp3_bytes(master) : 0);
  run.gate = std::make_unique<runtime::ByteGate>(
      request.memory_bytes != 0
          ? request.memory_bytes
          : std::min(beside, runtime::available_memory_bytes()
                                 .transform([](std::uint64_t b) { return std::max<std::uint64_t>(b / 2, 1); })
                                 .value_or(std::numeric_limits<std::uint64_t>::max())));
  const std::size_t threads = add_jobs(run);

  // Joined before `run`, whose parts the jobs use, goes out of scope.
  std::jthread pool = start_pool(run.jobs, threads);
  note_widened(run.accepted, source_bits, report);
  if (auto rows = collect_rows(run, progress); !rows) return core::fail(std::move(rows.error()));
  if (auto cover = write_cover(request, report, progress); !cover) return core::fail(std::move(cover.error()));
  if (auto mp3 = collect_mp3(run, progress); !mp3) return core::fail(std::move(mp3.error()));

  pool.join();
  for (const auto& job : run.jobs) job->outcome.get();  // a fault in any job is thrown here
  report.delivered_peak_dbtp = delivered_peak(run);
  report.reached = report.lufs && std::fabs(*report.lufs - report.target_lufs) <= hit_tolerance_db;
  return report;
}

}  // namespace

std::uint64_t export_peak_bytes_per_frame(std::size_t channels) { return 8 * std::uint64_t{channels}; }

std::uint64_t beside_master_bytes(std::uint64_t frames, std::size_t channels) {
  // Half a 64-bit copy of the master, beside the MP3's own. Never 0, which a
  // request reads as "the default".
  return std::max<std::uint64_t>(frames * 4 * std::uint64_t{channels}, 1);
}

core::Result<ExportReport> export_master(const core::AudioBuffer& source, const core::chain::Plan& plan,
                                         std::optional<std::uint32_t> source_bits, const ExportRequest& request,
                                         const ExportProgress& progress) {
  return export_with(&source, source.sample_rate, nullptr, plan, source_bits, request, progress);
}

core::Result<ExportReport> export_master_giving_up(core::AudioBuffer&& source, const core::chain::Plan& plan,
                                                   std::optional<std::uint32_t> source_bits,
                                                   const ExportRequest& request, const ExportProgress& progress) {
  return export_with(&source, source.sample_rate, nullptr, plan, source_bits, request, progress, &source);
}

core::Result<ExportReport> export_master_streamed(const core::AudioBuffer& source, const core::chain::Plan& plan,
                                                  std::optional<std::uint32_t> source_bits,
                                                  const ExportRequest& request, const ExportProgress& progress) {
  const unsigned cores = request.workers != 0 ? request.workers : std::max(1u, runtime::available_cores());
  const StreamedMaster master{[&](const MasterBlocks& take) -> core::Result<void> {
                                const core::chain::preview::MasterObserver observer =
                                    [&take](std::span<const std::vector<double>> block) {
                                      take(block, 0, block.empty() ? 0 : block[0].size());
                                    };
                                core::chain::preview::observe_master(source, plan, cores, std::span(&observer, 1));
                                return {};
                              },
                              source.channels.size(), source.len(), source.sample_rate};
  return export_with(&source, source.sample_rate, nullptr, plan, source_bits, request, progress, nullptr, &master);
}

core::Result<ExportReport> export_streamed_alone(double source_rate, const StreamedMaster& master,
                                                 const core::chain::Plan& plan,
                                                 std::optional<std::uint32_t> source_bits,
                                                 const ExportRequest& request, const ExportProgress& progress) {
  return export_with(nullptr, source_rate, nullptr, plan, source_bits, request, progress, nullptr, &master);
}

core::Result<ExportReport> export_rendered(const core::AudioBuffer& source, const core::AudioBuffer& master,
                                           const core::chain::Plan& plan, std::optional<std::uint32_t> source_bits,
                                           const ExportRequest& request, const ExportProgress& progress) {
  return export_with(&source, source.sample_rate, &master, plan, source_bits, request, progress);
}

core::Result<ExportReport> export_rendered_alone(double source_rate, const core::AudioBuffer& master,
                                                 const core::chain::Plan& plan,
                                                 std::optional<std::uint32_t> source_bits,
                                                 const ExportRequest& request, const ExportProgress& progress) {
  return export_with(nullptr, source_rate, &master, plan, source_bits, request, progress);
}

core::Result<std::vector<std::uint8_t>> converted_mp3_bytes(const core::AudioBuffer& master,
                                                           std::optional<double> hold_db, double trim_db,
                                                           const io::mp3::Lame& lame) {
  if (auto refusal = io::mp3::channels_refusal(master.channels.size())) return core::fail(std::move(*refusal));
  const double rate = mp3_row.rate;
  auto converted = io::resample::Conversion::open(master, rate);
  if (!converted) return core::fail(std::move(converted.error()));
  const std::optional<double> held = core::chain::ceiling_hold_gain(hold_db);
  // As the codec scales a sample for a trim: the product made in 64 bits,
  // then rounded to the encoder's 32.
  const bool trimmed = trim_db != 0.0;
  const double trim = trimmed ? std::pow(10.0, trim_db / 20.0) : 1.0;
  const std::size_t channels = master.channels.size();
  std::vector<std::vector<double>> held_back(channels), piece;
  const auto take = [&](const std::vector<double>& from, std::size_t n, std::vector<float>& to) {
    to.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      double v = from[i];
      if (held) v *= *held;
      to[i] = trimmed ? static_cast<float>(v * trim) : static_cast<float>(v);
    }
  };
  // The encoder asks for pieces of its own size; the conversion's pieces are
  // kept until it has taken them.
  const auto fill = [&](std::size_t most, std::vector<float>& left, std::vector<float>& right) -> core::Result<void> {
    while (held_back[0].size() < most) {
      if (auto made = converted->next(std::max(conversion_piece, most - held_back[0].size()), piece); !made)
        return core::fail(std::move(made.error()));
      if (piece[0].empty()) break;
      for (std::size_t c = 0; c < channels; ++c) held_back[c].insert(held_back[c].end(), piece[c].begin(), piece[c].end());
    }
    const std::size_t n = std::min(most, held_back[0].size());
    take(held_back[0], n, left);
    if (channels == 2) take(held_back[1], n, right);
    for (auto& h : held_back) h.erase(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(n));
    return {};
  };
  return lame.encode_pieces(channels, converted->frames(), rate, fill);
}

}  // namespace tarvik::app::engine
