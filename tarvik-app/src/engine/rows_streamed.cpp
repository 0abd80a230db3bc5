#include "tarvik/app/engine/rows_streamed.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "tarvik/app/engine/conversion_spool.hpp"
#include "tarvik/app/engine/frame_pipe.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/chain/delivery.hpp"
#include "tarvik/core/dsp/dither.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/replace.hpp"
#include "tarvik/io/resample.hpp"

namespace tarvik::app::engine {
namespace {

using core::text::format;

// A reader's end: none, or the sentence of its failure.
using ReaderOutcome = std::optional<std::string>;

// The readers of one stream of frames (the master, or one rate's
// conversion), each on its own thread behind its own pipe.
class Readers {
 public:
  explicit Readers(std::size_t channels) : channels_(channels) {}
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;
  // Readers left running (a fault on the way) are told the frames will not
  // come, and waited for.
  ~Readers() {
    close(std::string("the delivery was abandoned"));
    threads_.clear();
  }

  // A reader: `body(pipe)` reads its frames from the pipe and its result is
  // left in `outcome`. When it ends, however it ends, it leaves its pipe and
  // `after(outcome)` runs (to close what it feeds).
  void add(ReaderOutcome& outcome, std::function<ReaderOutcome(FramePipe&)> body,
           std::function<void(const ReaderOutcome&)> after = {}) {
    pipes_.push_back(std::make_unique<FramePipe>(channels_));
    FramePipe& pipe = *pipes_.back();
    threads_.emplace_back([this, &pipe, &outcome, body = std::move(body), after = std::move(after)] {
      try {
        outcome = body(pipe);
      } catch (const FramesFailed& failed) {
        outcome = failed.sentence;
      } catch (...) {
        outcome = std::string("a reader of the master failed");
        const std::lock_guard lock(fault_mutex_);
        if (!fault_) fault_ = std::current_exception();
      }
      pipe.leave();
      if (after) after(outcome);
    });
  }
  // Every reader's pipe given the next frames, each times `gain` when given.
  void put(core::Channels block, std::size_t skip, std::size_t count, std::optional<double> gain = std::nullopt) {
    for (const auto& pipe : pipes_) pipe->put(block, skip, count, gain);
  }
  // No frames after these: every pipe closed, failed with `failure` when given.
  void close(const ReaderOutcome& failure = std::nullopt) {
    for (const auto& pipe : pipes_) {
      if (failure)
        pipe->fail(*failure);
      else
        pipe->close();
    }
  }
  // Waits for the readers; a fault in one is thrown again here.
  void join() {
    threads_.clear();
    if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
  }

 private:
  std::size_t channels_;
  std::vector<std::unique_ptr<FramePipe>> pipes_;
  std::vector<std::jthread> threads_;
  std::mutex fault_mutex_;
  std::exception_ptr fault_;
};

// Renders the master into `readers`; the render's failure closes them failed.
core::Result<void> render_into(const MasterSource& master, Readers& readers) {
  core::Result<void> rendered =
      master([&readers](core::Channels block, std::size_t skip, std::size_t count) { readers.put(block, skip, count); });
  readers.close(rendered ? ReaderOutcome{} : ReaderOutcome{rendered.error()});
  readers.join();
  return rendered;
}

// One file: its codes quantised from what its pipe brings (the row's audio,
// already held under the ceiling), its quantiser reading its silence runs
// ahead of each piece, as the file is written.
ReaderOutcome write_row_file(FramePipe& pipe, const StreamedRows& rows, const Row& row, double rate,
                             std::size_t frames, io::write::Container container, const std::filesystem::path& path) {
  const std::size_t channels = rows.channels;
  core::dsp::Quantiser quantiser = core::chain::delivery_quantiser(channels, frames, rate, row.hi);
  const std::uint64_t ahead = quantiser.reads_ahead();
  // What the pipe brought, from frame `at` at held[c][used] on; the
  // quantiser is handed a copy of just what one piece reads, and what was
  // used goes once it is most of what is held.
  std::vector<std::vector<double>> held(channels), piece(channels);
  std::size_t used = 0;
  std::size_t at = 0;
  const auto fill = [&](std::size_t n, std::vector<std::vector<std::int32_t>>& out) {
    const std::size_t need = n + static_cast<std::size_t>(std::min<std::uint64_t>(ahead, frames - (at + n)));
    while (held[0].size() - used < need && pipe.take(held)) {
    }
    const std::size_t reach = std::min(need, held[0].size() - used);
    for (std::size_t c = 0; c < channels; ++c) {
      const auto first = held[c].begin() + static_cast<std::ptrdiff_t>(used);
      piece[c].assign(first, first + static_cast<std::ptrdiff_t>(reach));
    }
    quantiser.next(piece, n, out);
    used += n;
    at += n;
    if (used > held[0].size() - used) {
      for (auto& h : held) h.erase(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(used));
      used = 0;
    }
  };
  const auto written = io::write::write_stream_tagged(path, container, io::write::CodeStream{channels, frames, fill},
                                                      row.hi, rows.tags, row.rate);
  if (!written) return written.error();
  return std::nullopt;
}

// A rate the rows are delivered at, and what its first render found.
struct RateOfRows {
  double rate = 0.0;
  bool converts = false;
  std::size_t frames = 0;                // frames at this rate
  ReaderOutcome measured;                // the conversion's failure, when it failed
  std::optional<double> peak_dbtp;       // the conversion's true peak as held
  std::optional<double> hold_db;         // the ceiling's hold, when its peak was over
  std::vector<std::size_t> files;        // indices into the files of this rate's rows
  bool written = false;                  // its files stand from the first render
  bool measured_ahead = false;           // its peak was known before the first render
};

// The hold of a conversion whose true peak is `peak_db` (dBTP), and its
// peak as held.
void hold_for_peak(RateOfRows& rate, double peak_db, double ceiling_dbtp) {
  rate.hold_db = core::chain::ceiling_hold_db(peak_db, ceiling_dbtp);
  rate.peak_dbtp = rate.hold_db ? peak_db + *rate.hold_db : peak_db;
}

// A conversion of the master for a rate whose hold is known, its frames
// held by it into the pipes of its files.
core::Result<io::resample::FedConversion> held_conversion(const StreamedRows& rows, const RateOfRows& rate,
                                                          Readers& files_of_rate) {
  return io::resample::FedConversion::open(
      rows.channels, rows.frames, rows.sample_rate, rate.rate,
      [&files_of_rate, gain = core::chain::ceiling_hold_gain(rate.hold_db)](
          const std::vector<std::vector<double>>& made, std::size_t n) { files_of_rate.put(made, 0, n, gain); });
}

// A conversion of the master whose every piece `meters` measures and
// `pass_on(piece)` is then given.
core::Result<io::resample::FedConversion> measured_conversion(
    std::size_t channels, std::size_t frames, double source_rate, double rate,
    std::optional<core::analysis::TruePeakMeters>& meters, std::function<void(const core::Channels&)> pass_on) {
  return io::resample::FedConversion::open(
      channels, frames, source_rate, rate,
      [&meters, pass_on = std::move(pass_on), piece = std::vector<std::vector<double>>(channels)](
          const std::vector<std::vector<double>>& made, std::size_t n) mutable {
        for (std::size_t c = 0; c < piece.size(); ++c) {
          piece[c].assign(made[c].begin(), made[c].begin() + static_cast<std::ptrdiff_t>(n));
        }
        meters->add(piece);
        if (pass_on) pass_on(piece);
      });
}

// A file to write: row, container and its outcome.
struct RowFile {
  std::size_t row = 0;
  io::write::Container container{};
  std::filesystem::path path;
  ReaderOutcome outcome;
};

// Where a converted file is written by the first render, before its
// conversion's true peak says whether it stands: the name a file has
// between its writing and its rename.
std::filesystem::path pending_path(const RowFile& file) { return io::sibling_of(file.path); }

// The files of a rate's rows, written from `pipe`'s frames into `to` (their
// own paths, or where they wait), each on a thread of `writers`.
void add_writers(Readers& writers, std::vector<RowFile>& files, const RateOfRows& rate, const StreamedRows& rows,
                 bool pending) {
  for (const std::size_t f : rate.files) {
    RowFile& file = files[f];
    writers.add(file.outcome, [&rows, &file, &rate, pending](FramePipe& pipe) {
      return write_row_file(pipe, rows, rows.rows[file.row], rate.rate, rate.frames, file.container,
                            pending ? pending_path(file) : file.path);
    });
  }
}

// The files a first render wrote before their conversion was measured: put
// in place when the conversion needs no hold, else removed for the second
// render to write again (their outcomes cleared).
void settle_pending(std::vector<RowFile>& files, const RateOfRows& rate, bool stands) {
  for (const std::size_t f : rate.files) {
    RowFile& file = files[f];
    std::error_code error;
    if (stands && !file.outcome) {
      std::filesystem::rename(pending_path(file), file.path, error);
      if (error) file.outcome = format("cannot write {}: {}", core::display_path(file.path), error.message());
      continue;
    }
    std::filesystem::remove(pending_path(file), error);
    if (!stands) file.outcome.reset();
  }
}

// Feeds `conversion` from `pipe` to the end of the master.
ReaderOutcome convert_from(FramePipe& pipe, io::resample::FedConversion& conversion, std::size_t channels) {
  std::vector<std::vector<double>> held(channels);
  while (pipe.take(held)) {
    if (auto made = conversion.add(held, 0, held[0].size()); !made) return made.error();
    for (auto& h : held) h.clear();
  }
  return std::nullopt;
}

// A rate's conversion fed the master's frames by a reader of its own, its
// outcome in `outcome`; its end closes its files' pipes (failed when it
// failed). `conversions` never moves: the readers hold its entries.
void add_conversion(Readers& readers, std::vector<io::resample::FedConversion>& conversions,
                    io::resample::FedConversion conversion, ReaderOutcome& outcome, Readers& files_of_rate,
                    std::size_t channels) {
  conversions.push_back(std::move(conversion));
  readers.add(
      outcome,
      [&conversion = conversions.back(), channels](FramePipe& pipe) { return convert_from(pipe, conversion, channels); },
      [&files_of_rate](const ReaderOutcome& converted) { files_of_rate.close(converted); });
}

// Renders the master into `readers` and waits for the files the
// conversions among them feed.
core::Result<void> render_to_files(const MasterSource& master, Readers& readers,
                                   const std::vector<std::unique_ptr<Readers>>& writers) {
  auto rendered = render_into(master, readers);
  for (const auto& files_of_rate : writers) files_of_rate->join();
  return rendered;
}

// Spools for the rates whose conversion the first render measures (those
// `measures` names), where the folder's file system can keep them and has
// room for them beside every file of the rows; none for the others, whose
// held conversion is rendered again.
std::vector<std::optional<ConversionSpool>> open_spools(const StreamedRows& rows, const std::vector<RateOfRows>& rates,
                                                        const std::vector<bool>& measures) {
  std::vector<std::optional<ConversionSpool>> spools(rates.size());
  if (!rows.spool || std::ranges::none_of(measures, [](bool m) { return m; })) return spools;
  // Bytes of a rate's frames, one byte a sample: a conversion's frames are
  // at most its rate's share of the master's and one more.
  std::uint64_t spool_bytes = 0, file_bytes = 0;
  for (std::size_t k = 0; k < rates.size(); ++k) {
    const double share = rates[k].rate / rows.sample_rate;
    if (!(share > 0.0 && share <= 1.0)) return spools;
    const auto samples =
        (static_cast<std::uint64_t>(static_cast<double>(rows.frames) * share) + 2) * rows.channels;
    file_bytes += 4 * samples * rates[k].files.size();
    if (measures[k]) spool_bytes += 8 * samples;
  }
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(rows.folder, error);
  if (error || !room_for_spools(space.available, spool_bytes, file_bytes)) return spools;
  for (std::size_t k = 0; k < rates.size(); ++k) {
    if (measures[k]) spools[k] = ConversionSpool::open(rows.folder, rows.channels);
  }
  return spools;
}

}  // namespace

std::optional<double> conversion_peak_ahead(const MeasuredAhead& measured, double rate) {
  for (const ConversionPeak& known : measured.conversions) {
    if (known.rate == rate) return known.dbtp;
  }
  return std::nullopt;
}

core::Result<RowsDelivered> deliver_rows_streamed(const MasterSource& master, const StreamedRows& rows) {
  const std::size_t channels = rows.channels;
  if (channels == 0 || rows.frames == 0) return core::fail("cannot deliver: the master is empty");

  // The rates of the rows, in the order first met, and their files.
  std::vector<RateOfRows> rates;
  std::vector<RowFile> files;
  std::vector<std::size_t> rate_of_row;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    const Row& row = rows.rows[r];
    auto same = std::ranges::find_if(rates, [&row](const RateOfRows& x) { return x.rate == row.rate; });
    if (same == rates.end()) {
      RateOfRows made;
      made.rate = row.rate;
      made.converts = row.rate != rows.sample_rate;
      made.frames = rows.frames;
      if (made.converts) {
        if (auto refused = core::chain::conversion_refusal(row.rate)) made.measured = std::move(*refused);
      }
      rates.push_back(std::move(made));
      same = rates.end() - 1;
    }
    rate_of_row.push_back(static_cast<std::size_t>(same - rates.begin()));
    for (const auto container : rows.formats) {
      same->files.push_back(files.size());
      files.push_back(RowFile{r, container, rows.folder / file_name(rows.base, row, container), std::nullopt});
    }
  }
  // A rate converts when it has files to write and is not refused.
  const auto converting = [](const RateOfRows& rate) { return rate.converts && !rate.files.empty() && !rate.measured; };

  // What the first render measures of each conversion is also kept, where
  // it can be, for its files to be written held without a second render.
  std::vector<bool> measures(rates.size());
  for (std::size_t k = 0; k < rates.size(); ++k) {
    measures[k] = converting(rates[k]) && !conversion_peak_ahead(rows.measured, rates[k].rate);
  }
  std::vector<std::optional<ConversionSpool>> spools = open_spools(rows, rates, measures);

  RowsDelivered out;
  // The first render: the master's measurements, every rate's measuring
  // conversion (or, measured ahead, its held one), the files at the
  // master's rate.
  {
    core::analysis::TruePeakMeters master_peak(channels, rows.sample_rate, rows.frames);
    core::analysis::BlockEnergies energies(channels, rows.sample_rate);
    core::analysis::LoudnessRangeMeter range(channels, rows.sample_rate);
    std::vector<std::optional<core::analysis::TruePeakMeters>> rate_meters(rates.size());
    std::vector<io::resample::FedConversion> conversions;
    conversions.reserve(rates.size());  // never moves: their readers hold them
    std::vector<ReaderOutcome> master_outcomes(3);
    std::vector<std::unique_ptr<Readers>> writers;  // the files of each rate converted
    Readers readers(channels);
    readers.add(master_outcomes[0], [&](FramePipe& pipe) -> ReaderOutcome {
      std::vector<std::vector<double>> held(channels);
      while (pipe.take(held)) {
        master_peak.add(held);
        for (auto& h : held) h.clear();
      }
      return std::nullopt;
    });
    // A loudness measured ahead is not measured again.
    if (!rows.measured.lufs) {
      readers.add(master_outcomes[1], [&](FramePipe& pipe) -> ReaderOutcome {
        std::vector<std::vector<double>> held(channels);
        while (pipe.take(held)) {
          energies.push_frames(held, 0, held[0].size());
          for (auto& h : held) h.clear();
        }
        return std::nullopt;
      });
    }
    readers.add(master_outcomes[2], [&](FramePipe& pipe) -> ReaderOutcome {
      std::vector<std::vector<double>> held(channels);
      while (pipe.take(held)) {
        range.add(held, 0, held[0].size());
        for (auto& h : held) h.clear();
      }
      return std::nullopt;
    });
    for (std::size_t k = 0; k < rates.size(); ++k) {
      RateOfRows& rate = rates[k];
      if (!rate.converts) {
        add_writers(readers, files, rate, rows, false);
        continue;
      }
      if (!converting(rate)) continue;
      writers.push_back(std::make_unique<Readers>(channels));
      Readers& files_of_rate = *writers.back();
      // A peak measured ahead gives the hold now: the files are written
      // held, in place. Most other conversions need no hold: their files
      // are written as they are measured, and stand unless the measurement
      // finds the peak over.
      const std::optional<double> known = conversion_peak_ahead(rows.measured, rate.rate);
      if (known) {
        hold_for_peak(rate, *known, rows.ceiling_dbtp);
        rate.measured_ahead = true;
        rate.written = true;
      }
      auto opened = known ? held_conversion(rows, rate, files_of_rate)
                          : measured_conversion(channels, rows.frames, rows.sample_rate, rate.rate, rate_meters[k],
                                                [&files_of_rate, spool = spools[k] ? &*spools[k] : nullptr](
                                                    const core::Channels& piece) {
                                                  const std::size_t n = piece.empty() ? 0 : piece[0].size();
                                                  files_of_rate.put(piece, 0, n);
                                                  if (spool != nullptr) spool->add(piece, n);
                                                });
      if (!opened) {
        rate.measured = std::move(opened.error());
        continue;
      }
      rate.frames = opened->frames();
      if (!known) rate_meters[k].emplace(channels, rate.rate, rate.frames);
      add_writers(files_of_rate, files, rate, rows, !known);
      add_conversion(readers, conversions, std::move(*opened), rate.measured, files_of_rate, channels);
    }
    const auto rendered = render_to_files(master, readers, writers);
    if (!rendered) {
      for (const RateOfRows& rate : rates) {
        if (converting(rate) && !rate.measured_ahead) settle_pending(files, rate, false);
      }
      return core::fail(rendered.error());
    }
    out.renders = 1;
    out.true_peak_dbtp = master_peak.dbtp();
    out.lufs = rows.measured.lufs ? *rows.measured.lufs : core::analysis::integrate_block_energies(energies.energies);
    out.lra = range.lu();
    for (std::size_t k = 0; k < rates.size(); ++k) {
      RateOfRows& rate = rates[k];
      if (!rate_meters[k] || rate.measured) continue;
      hold_for_peak(rate, rate_meters[k]->dbtp(), rows.ceiling_dbtp);
    }
    for (std::size_t k = 0; k < rates.size(); ++k) {
      RateOfRows& rate = rates[k];
      if (!converting(rate) || rate.measured_ahead) continue;
      rate.written = !core::chain::ceiling_hold_gain(rate.hold_db);
      settle_pending(files, rate, rate.written);
      // A conversion that stands needs nothing kept: its room goes now.
      if (rate.written) spools[k].reset();
    }
  }

  // The first failure in the order a whole delivery meets them: each row's
  // conversion, then its files.
  const auto first_failure = [&]() -> ReaderOutcome {
    for (std::size_t r = 0; r < rows.rows.size(); ++r) {
      if (const RateOfRows& rate = rates[rate_of_row[r]]; rate.measured && !rate.files.empty()) return rate.measured;
      for (const RowFile& file : files) {
        if (file.row == r && file.outcome) return file.outcome;
      }
    }
    return std::nullopt;
  };

  const auto to_write = [&converting](const RateOfRows& rate) { return converting(rate) && !rate.written; };
  // Each conversion that needs its hold and was kept whole: its files
  // written from the spool, held under the ceiling as it was measured (the
  // same frames a second render would convert). One that cannot be read
  // back is rendered again.
  const bool failed_first = first_failure().has_value();
  for (std::size_t k = 0; k < rates.size(); ++k) {
    std::optional<ConversionSpool> spool = std::exchange(spools[k], std::nullopt);
    RateOfRows& rate = rates[k];
    if (failed_first || !spool || !spool->good() || !to_write(rate)) continue;
    Readers files_of_rate(channels);
    add_writers(files_of_rate, files, rate, rows, false);
    const std::optional<double> gain = core::chain::ceiling_hold_gain(rate.hold_db);
    const bool replayed =
        spool->replay([&](core::Channels piece, std::size_t n) { files_of_rate.put(piece, 0, n, gain); });
    files_of_rate.close(replayed ? ReaderOutcome{} : ReaderOutcome{std::string("the kept conversion was lost")});
    files_of_rate.join();
    if (replayed) {
      rate.written = true;
    } else {
      for (const std::size_t f : rate.files) files[f].outcome.reset();
    }
  }

  // The second render: every conversion that needs its hold and was not
  // kept made again, held under the ceiling as it was measured, into its
  // rows' files.
  const bool again = std::ranges::any_of(rates, to_write);
  if (again && !first_failure()) {
    std::vector<io::resample::FedConversion> conversions;
    conversions.reserve(rates.size());  // never moves: their readers hold them
    std::vector<std::unique_ptr<Readers>> writers;  // one set per rate converted
    Readers readers(channels);
    for (RateOfRows& rate : rates) {
      if (!to_write(rate)) continue;
      writers.push_back(std::make_unique<Readers>(channels));
      Readers& files_of_rate = *writers.back();
      add_writers(files_of_rate, files, rate, rows, false);
      auto opened = held_conversion(rows, rate, files_of_rate);
      if (!opened) {
        files_of_rate.close(opened.error());
        continue;
      }
      add_conversion(readers, conversions, std::move(*opened), rate.measured, files_of_rate, channels);
    }
    const auto rendered = render_to_files(master, readers, writers);
    if (!rendered) return core::fail(rendered.error());
    out.renders = 2;
  }
  if (auto failed = first_failure()) return core::fail(std::move(*failed));

  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    const RateOfRows& rate = rates[rate_of_row[r]];
    StreamedRow row;
    if (rate.converts) {
      row.converted_peak_dbtp = rate.peak_dbtp;
      row.hold_gain_db = rate.hold_db.value_or(0.0);
    }
    for (const RowFile& file : files) {
      if (file.row == r) row.files.push_back(file.path);
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

// The measuring conversions and their readers; the readers go first (they
// are waited for before what they use goes).
struct ConversionPeaks::Running {
  Running(std::size_t channels, std::size_t frames, double sample_rate, const std::vector<double>& rates);
  std::vector<std::optional<core::analysis::TruePeakMeters>> meters;
  std::vector<ReaderOutcome> outcomes;
  std::vector<io::resample::FedConversion> conversions;  // never moves: their readers hold them
  Readers readers;
};

ConversionPeaks::Running::Running(std::size_t channels, std::size_t frames, double sample_rate,
                                  const std::vector<double>& rates)
    : meters(rates.size()), outcomes(rates.size()), readers(channels) {
  conversions.reserve(rates.size());
  for (std::size_t k = 0; k < rates.size(); ++k) {
    auto opened = measured_conversion(channels, frames, sample_rate, rates[k], meters[k], {});
    // A conversion that cannot be made is left to the delivery, which says why.
    if (!opened) {
      outcomes[k] = std::move(opened.error());
      continue;
    }
    meters[k].emplace(channels, rates[k], opened->frames());
    conversions.push_back(std::move(*opened));
    readers.add(outcomes[k], [&conversion = conversions.back(), channels](FramePipe& pipe) {
      return convert_from(pipe, conversion, channels);
    });
  }
}

ConversionPeaks::ConversionPeaks(std::size_t channels, std::size_t frames, double sample_rate,
                                 const std::vector<double>& rates)
    : channels_(channels), frames_(frames), sample_rate_(sample_rate) {
  for (const double rate : rates) {
    if (rate < sample_rate && std::ranges::find(rates_, rate) == rates_.end()) rates_.push_back(rate);
  }
  running_ = std::make_unique<Running>(channels_, frames_, sample_rate_, rates_);
}

ConversionPeaks::~ConversionPeaks() = default;

void ConversionPeaks::take(const std::vector<std::vector<double>>& block, std::size_t skip, std::size_t at,
                           std::size_t count) {
  if (at == 0 && next_ != 0) {
    // Another pass: what the last one measured goes (its readers told and
    // waited for first).
    running_.reset();
    running_ = std::make_unique<Running>(channels_, frames_, sample_rate_, rates_);
    next_ = 0;
    in_order_ = true;
  }
  if (at != next_ || count > frames_ - std::min(frames_, at)) in_order_ = false;
  if (!in_order_) return;
  running_->readers.put(block, skip, count);
  next_ += count;
}

std::vector<ConversionPeak> ConversionPeaks::finish() {
  Running& run = *running_;
  const bool whole = in_order_ && next_ == frames_;
  run.readers.close(whole ? ReaderOutcome{} : ReaderOutcome{std::string("the master was not handed on whole")});
  run.readers.join();
  std::vector<ConversionPeak> peaks;
  if (!whole) return peaks;
  for (std::size_t k = 0; k < rates_.size(); ++k) {
    if (run.meters[k] && !run.outcomes[k]) peaks.push_back(ConversionPeak{rates_[k], run.meters[k]->dbtp()});
  }
  return peaks;
}

}  // namespace tarvik::app::engine
