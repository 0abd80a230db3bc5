#include "tarvik/app/engine/mp3_streamed.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "tarvik/app/engine/frame_pipe.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/resample.hpp"

namespace tarvik::app::engine {
namespace {

// Frames the encoder has yet to take, from held[c][used] on; what was used
// goes once it is most of what is held.
struct Waiting {
  std::vector<std::vector<double>> held;
  std::size_t used = 0;

  explicit Waiting(std::size_t channels) : held(channels) {}
  std::size_t size() const { return held[0].size() - used; }
  void append(const std::vector<std::vector<double>>& from, std::size_t n) {
    for (std::size_t c = 0; c < held.size(); ++c)
      held[c].insert(held[c].end(), from[c].begin(), from[c].begin() + static_cast<std::ptrdiff_t>(n));
  }
  void drop(std::size_t n) {
    used += n;
    if (used > held[0].size() - used) {
      for (auto& h : held) h.erase(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(used));
      used = 0;
    }
  }
};

// A thread that reads a pipe until its body ends, then leaves the pipe.
// Abandoned (a fault in the render), the pipe is failed so the body ends,
// and the thread is waited for.
class PipeReader {
 public:
  template <typename Body>
  PipeReader(FramePipe& pipe, Body body) : pipe_(pipe) {
    thread_ = std::jthread([this, body = std::move(body)] {
      try {
        body();
      } catch (const FramesFailed&) {
        // The body's result says so.
      } catch (...) {
        fault_ = std::current_exception();
      }
      pipe_.leave();
    });
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() {
    pipe_.fail("the MP3 was abandoned");
    thread_ = {};
  }
  // Waits for the body; a fault in it is thrown again here.
  void join() {
    thread_.join();
    if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
  }

 private:
  FramePipe& pipe_;
  std::exception_ptr fault_;
  std::jthread thread_;
};

std::string not_written(const std::string& sentence) {
  return core::text::format("the MP3 was not written: {}", sentence);
}

}  // namespace

StreamedMp3::StreamedMp3(const StreamedMaster& master, double ceiling_dbtp)
    : master_(master), ceiling_dbtp_(ceiling_dbtp), converts_(master.sample_rate != mp3_row.rate) {}

std::expected<StreamedMp3::Made, StreamedMp3::Failure> StreamedMp3::pass(const MasterBlocks* also,
                                                                        std::optional<double> hold_db, double trim_db,
                                                                        bool measure, bool encode,
                                                                        core::Result<void>& rendered) const {
  const std::size_t channels = master_.channels;
  const double rate = mp3_row.rate;
  const std::optional<double> held = core::chain::ceiling_hold_gain(hold_db);
  // As the codec scales a sample for a trim: the product made in 64 bits,
  // then rounded to the encoder's 32.
  const bool trimmed = trim_db != 0.0;
  const double trim = trimmed ? std::pow(10.0, trim_db / 20.0) : 1.0;

  Waiting waiting(channels);
  std::optional<core::analysis::TruePeakMeters> meters;
  std::optional<io::resample::FedConversion> conversion;
  std::size_t frames = master_.frames;
  if (converts_) {
    auto opened = io::resample::FedConversion::open(
        channels, master_.frames, master_.sample_rate, rate,
        [&waiting, &meters, piece = std::vector<std::vector<double>>(channels)](
            const std::vector<std::vector<double>>& made, std::size_t n) mutable {
          const std::size_t from = waiting.held[0].size();
          waiting.append(made, n);
          if (!meters) return;
          for (std::size_t c = 0; c < piece.size(); ++c)
            piece[c].assign(waiting.held[c].begin() + static_cast<std::ptrdiff_t>(from), waiting.held[c].end());
          meters->add(piece);
        });
    if (!opened) {
      // The render another reader waits for is made all the same.
      rendered = also != nullptr ? master_.render(*also) : core::Result<void>{};
      return std::unexpected(Failure{std::move(opened.error()), true});
    }
    frames = opened->frames();
    if (measure) meters.emplace(channels, rate, frames);
    conversion.emplace(std::move(*opened));
  }

  FramePipe pipe(channels);
  std::optional<std::expected<Made, Failure>> made;
  PipeReader reader(pipe, [&] {
    std::vector<std::vector<double>> taken(channels);
    if (!encode) {
      // The conversion measured alone.
      while (pipe.take(taken)) {
        if (auto added = conversion->add(taken, 0, taken[0].size()); !added) {
          made = std::unexpected(Failure{std::move(added.error()), true});
          return;
        }
        for (auto& t : taken) t.clear();
        waiting.drop(waiting.size());
      }
      made = Made{{}, meters->dbtp()};
      return;
    }
    bool conversion_failed = false;
    const auto take = [&](const std::vector<double>& from, std::size_t n, std::vector<float>& to) {
      to.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        double v = from[waiting.used + i];
        if (held) v *= *held;
        to[i] = trimmed ? static_cast<float>(v * trim) : static_cast<float>(v);
      }
    };
    const auto fill = [&](std::size_t most, std::vector<float>& left, std::vector<float>& right) -> core::Result<void> {
      while (waiting.size() < most) {
        try {
          if (!pipe.take(taken)) break;
        } catch (const FramesFailed& failed) {
          return core::fail(failed.sentence);
        }
        if (conversion) {
          if (auto added = conversion->add(taken, 0, taken[0].size()); !added) {
            conversion_failed = true;
            return core::fail(std::move(added.error()));
          }
        } else {
          waiting.append(taken, taken[0].size());
        }
        for (auto& t : taken) t.clear();
      }
      const std::size_t n = std::min(most, waiting.size());
      take(waiting.held[0], n, left);
      if (channels == 2) take(waiting.held[1], n, right);
      waiting.drop(n);
      return {};
    };
    auto bytes = lame_.encode_pieces(channels, frames, rate, fill);
    if (!bytes) {
      made = std::unexpected(Failure{std::move(bytes.error()), conversion_failed});
      return;
    }
    Made out{std::move(*bytes), std::nullopt};
    if (meters) out.conversion_peak_db = meters->dbtp();
    made = std::move(out);
  });
  rendered = master_.render([&pipe, also](core::Channels block, std::size_t skip, std::size_t count) {
    if (also != nullptr) (*also)(block, skip, count);
    pipe.put(block, skip, count, std::nullopt);
  });
  if (rendered)
    pipe.close();
  else
    pipe.fail(rendered.error());
  reader.join();
  if (!made) return std::unexpected(Failure{"the MP3's encode ended without a result", false});
  return std::move(*made);
}

std::optional<double> StreamedMp3::hold_db() const {
  if (!converts_ || !first_ || !*first_) return std::nullopt;
  return core::chain::ceiling_hold_db(*(*first_)->conversion_peak_db, ceiling_dbtp_);
}

void StreamedMp3::conversion_measured(double peak_db) {
  if (converts_ && !first_) first_.emplace(Made{{}, peak_db});
}

MasterSource StreamedMp3::feeding_first_passes() {
  return [this](const MasterBlocks& take) -> core::Result<void> {
    core::Result<void> rendered;
    if (!first_) {
      first_ = pass(&take, std::nullopt, 0.0, converts_, !converts_, rendered);
      return rendered;
    }
    // A render after the first (the rows' own conversion held), or the
    // first when the peak was measured ahead, makes the first encode, held
    // as the measure asks.
    if (encoded_ || !converts_ || !*first_) return master_.render(take);
    encoded_ = pass(&take, hold_db(), 0.0, false, true, rendered);
    return rendered;
  };
}

core::Result<core::chain::Mp3Delivery> StreamedMp3::finish() {
  if (!first_) throw std::logic_error("the MP3 finished before its first pass");
  if (!*first_) {
    // A conversion that fails fails the delivery, as its measure does when
    // the master is held; an encode, the MP3.
    const Failure& failed = first_->error();
    if (failed.in_conversion) return core::fail(failed.sentence);
    return core::fail(not_written(failed.sentence));
  }
  const std::optional<double> hold = hold_db();
  // At the MP3's rate the first pass was the first encode; converted, a
  // later render of the caller's may have made it.
  if (!converts_) encoded_ = std::move(*first_);
  const auto encode = [&](double trim_db) -> core::Result<std::pair<core::chain::Mp3Bytes, double>> {
    core::chain::Mp3Bytes bytes;
    if (trim_db == 0.0 && encoded_) {
      if (!*encoded_) return core::fail(std::move(encoded_->error().sentence));
      bytes = std::move((*encoded_)->bytes);
    } else {
      core::Result<void> rendered;
      auto again = pass(nullptr, hold, trim_db, false, true, rendered);
      ++renders_;
      if (!rendered) return core::fail(std::move(rendered.error()));
      if (!again) return core::fail(std::move(again.error().sentence));
      bytes = std::move(again->bytes);
    }
    auto peak = lame_.peak_dbtp(bytes);
    if (!peak) return core::fail(std::move(peak.error()));
    return std::pair{std::move(bytes), *peak};
  };
  auto delivered = core::chain::deliver_mp3_with(encode, ceiling_dbtp_);
  if (!delivered) return core::fail(not_written(delivered.error()));
  return delivered;
}

}  // namespace tarvik::app::engine
