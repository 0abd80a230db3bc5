#include "tarvik/core/chain/shaped_stream.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/chain/stage_pass.hpp"
#include "tarvik/core/chain/stage_set.hpp"

namespace tarvik::core::chain::preview {

ShapingSource source_of(const AudioBuffer& audio) {
  return ShapingSource{.frames = audio.len(),
                       .channels = audio.channels.size(),
                       .sample_rate = audio.sample_rate,
                       .read = [&audio](std::size_t from, std::size_t to, std::vector<std::vector<double>>& into) {
                         copy_range(audio.channels, from, to, into);
                       }};
}

ShapingSource source_of(const FloatSource& held) {
  return ShapingSource{.frames = held.len(),
                       .channels = held.channels.size(),
                       .sample_rate = held.sample_rate,
                       .read = [&held](std::size_t from, std::size_t to, std::vector<std::vector<double>>& into) {
                         into.resize(held.channels.size());
                         for (std::size_t c = 0; c < held.channels.size(); ++c) {
                           const std::vector<float>& channel = held.channels[c];
                           const std::size_t a = std::min(from, channel.size());
                           const std::size_t b = std::min(std::max(to, from), channel.size());
                           into[c].assign(channel.begin() + static_cast<std::ptrdiff_t>(a),
                                          channel.begin() + static_cast<std::ptrdiff_t>(b));
                         }
                       }};
}

namespace {

// Whether a planned stage's checkpoint list reaches entry `last`.
template <class Stage, class Entry>
bool reaches(const std::optional<Stage>& planned, const std::vector<Entry>& list, std::size_t last) {
  return !planned || last < list.size();
}

// Stretch s (`length` frames, whole seconds): frames [a, b) of the shaped
// signal. The stages start from the checkpoint at frame a and take the source
// up to the multiband's delay past b (its tail where that passes the end), so
// that frames a … b − 1 come out once the delay is removed. `stages` holds
// the stages of the stretch this caller shaped last (none at first): they
// are set to the checkpoint in place, their scratch reused.
void shape_stretch(const ShapingSource& source, const Plan& plan, const Recorder& checkpoints, std::size_t length,
                   std::size_t s, std::vector<std::vector<double>>& block, std::optional<StageSet>& stages) {
  const std::size_t n = source.frames;
  const std::size_t a = s * length;
  const std::size_t b = std::min(a + length, n);
  const std::size_t k = a / checkpoint_hop(source.sample_rate);
  if (!stages || !stages->reshape_at(checkpoints, k))
    stages = StageSet::restored_shaping(checkpoints, source.sample_rate, plan, source.channels, k);
  StageSet& set = *stages;
  const std::size_t f = set.multiband ? set.multiband->latency() : 0;
  const std::size_t to = std::min(b + f, n);
  source.read(a, to, block);
  set.shape(block, to == n);
  for (auto& c : block) c.resize(std::min(c.size(), b - a));
}

// Sets a thread's `flag` under `mutex`, wakes it and waits for it to end.
void raise_and_join(std::mutex& mutex, bool& flag, std::condition_variable& changed, std::thread& thread) {
  {
    std::lock_guard lock(mutex);
    flag = true;
  }
  changed.notify_all();
  if (thread.joinable()) thread.join();
}

// The shaped signal's measures taken on a thread of their own as its seconds
// are handed over, in order, so that the shaping does not wait on them.
class MeasuredBeside {
 public:
  MeasuredBeside(std::size_t channels, double sample_rate)
      : energies_(channels, sample_rate), thread_([this] { run(); }) {}
  ~MeasuredBeside() { stop(); }
  MeasuredBeside(const MeasuredBeside&) = delete;
  MeasuredBeside& operator=(const MeasuredBeside&) = delete;

  // Hands over the next second (waits while a few are still unmeasured);
  // `second` comes back holding a measured one's room, or nothing.
  void push(std::vector<std::vector<double>>& second) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.size() < 4 || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    waiting_.push_back(std::move(second));
    second.clear();
    if (!spare_.empty()) {
      second = std::move(spare_.back());
      spare_.pop_back();
    }
    changed_.notify_all();
  }

  // The measures of every second handed over.
  ShapedMeasures finish() {
    stop();
    if (failure_) std::rethrow_exception(failure_);
    return ShapedMeasures{energies_.integrated(), peak_, {}};
  }

 private:
  // Measures what is still waiting and ends the thread.
  void stop() { raise_and_join(mutex_, done_, changed_, thread_); }

  void run() {
    try {
      for (;;) {
        std::vector<std::vector<double>> second;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return !waiting_.empty() || done_; });
          if (waiting_.empty()) return;
          second = std::move(waiting_.front());
          waiting_.pop_front();
        }
        changed_.notify_all();
        energies_.push_frames(second, 0, second.empty() ? 0 : second[0].size());
        for (const auto& channel : second) {
          for (const double x : channel) peak_ = std::fmax(peak_, std::fabs(x));
        }
        // Its room is handed back for a later second, rather than freed
        // here and taken fresh (and faulted in) by the shaping thread.
        std::lock_guard lock(mutex_);
        if (spare_.size() < 2) spare_.push_back(std::move(second));
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      changed_.notify_all();
    }
  }

  analysis::BlockEnergies energies_;
  double peak_ = 0.0;
  std::deque<std::vector<std::vector<double>>> waiting_;
  std::vector<std::vector<std::vector<double>>> spare_;  // measured seconds' room
  bool done_ = false;
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

// The source read, through the shelf and split into the multiband stage's
// bands a second at a time on a thread of its own, each second handed on
// with the stages' state before it, at most a few seconds ahead: the
// splitting and the shaving of a recording overlap. The tail is the split
// of the stage's delay in silence, as its flush splits it.
class SplitAhead {
 public:
  using Bands = std::array<std::vector<std::vector<double>>, 3>;
  struct Second {
    std::optional<dsp::HighShelf> shelf;          // the shelf before this second
    std::optional<dsp::Multiband> crossover_at;   // the stage before it (its crossover); none for the tail
    Bands bands;
  };

  SplitAhead(const ShapingSource& source, std::optional<dsp::HighShelf> shelf, dsp::Multiband multiband)
      : source_(source), shelf_(std::move(shelf)), multiband_(std::move(multiband)), thread_([this] { run(); }) {}
  ~SplitAhead() { stop(); }
  SplitAhead(const SplitAhead&) = delete;
  SplitAhead& operator=(const SplitAhead&) = delete;

  // The next second, the tail last, then none; the thread's failure is
  // thrown here.
  std::optional<Second> next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || done_ || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    if (ready_.empty()) return std::nullopt;
    Second second = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return second;
  }
  // A second's bands, done with: room for a later one.
  void give_back(Bands bands) {
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(bands));
  }

 private:
  void stop() { raise_and_join(mutex_, stop_, changed_, thread_); }

  // False when the reader has gone.
  bool hand_on(Second second) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_.size() < 2 || stop_; });
    if (stop_) return false;
    ready_.push_back(std::move(second));
    changed_.notify_all();
    return true;
  }

  // The stage's band scratch split into and handed on with the second.
  Bands split_off(const std::vector<std::vector<double>>& block) {
    Bands& bands = multiband_.bands();
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        bands = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    for (auto& band : bands) band.resize(multiband_.channels());
    multiband_.split(block);
    return std::move(bands);
  }

  void run() {
    try {
      const std::size_t n = source_.frames;
      const std::size_t hop = checkpoint_hop(source_.sample_rate);
      std::vector<std::vector<double>> block;
      for (std::size_t p = 0; p < n; p += hop) {
        Second second;
        if (shelf_) second.shelf = *shelf_;
        second.crossover_at = multiband_.snapshot();
        source_.read(p, std::min(p + hop, n), block);
        if (shelf_) shelf_->process_block(block);
        second.bands = split_off(block);
        if (!hand_on(std::move(second))) return;
      }
      if (multiband_.latency() > 0) {
        Second tail;
        tail.bands = split_off(std::vector<std::vector<double>>(multiband_.channels(),
                                                                std::vector<double>(multiband_.latency(), 0.0)));
        if (!hand_on(std::move(tail))) return;
      }
      std::lock_guard lock(mutex_);
      done_ = true;
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
    }
    changed_.notify_all();
  }

  const ShapingSource& source_;
  std::optional<dsp::HighShelf> shelf_;
  dsp::Multiband multiband_;
  std::deque<Second> ready_;
  std::vector<Bands> spare_;
  bool done_ = false, stop_ = false;
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;  // last: started once every member above is made
};

}  // namespace

analysis::SignalPieces shaped_pieces(ShapingSource source, const Plan& plan, const Recorder& checkpoints,
                                     std::size_t stretch_seconds) {
  struct Held {
    ShapingSource source;
    Plan plan;
    std::size_t length;
    std::optional<std::size_t> stretch;  // the stretch in `block`
    std::vector<std::vector<double>> block;
    std::optional<StageSet> stages;
  };
  const std::size_t hop = checkpoint_hop(source.sample_rate);
  const std::size_t frames = source.frames;
  const std::size_t channels = source.channels;
  const double rate = source.sample_rate;
  auto held = std::make_shared<Held>(Held{std::move(source), plan, hop * std::max<std::size_t>(stretch_seconds, 1),
                                          std::nullopt, {}, std::nullopt});
  analysis::SignalPieces out;
  out.lengths.assign(channels, frames);
  out.sample_rate = rate;
  out.fill = [held, &checkpoints](std::size_t c, std::size_t first, std::span<double> into) {
    std::size_t done = 0;
    while (done < into.size()) {
      const std::size_t at = first + done;
      const std::size_t s = at / held->length;
      if (held->stretch != s) {
        held->stretch.reset();
        shape_stretch(held->source, held->plan, checkpoints, held->length, s, held->block, held->stages);
        held->stretch = s;
      }
      const std::vector<double>& from = held->block[c];
      const std::size_t offset = at - s * held->length;
      const std::size_t take = std::min(into.size() - done, from.size() - offset);
      std::copy(from.begin() + static_cast<std::ptrdiff_t>(offset),
                from.begin() + static_cast<std::ptrdiff_t>(offset + take), into.begin() + static_cast<std::ptrdiff_t>(done));
      done += take;
    }
  };
  return out;
}

Recorder record_shaping(const ShapingSource& source, const Plan& plan, ShapedMeasures* measured) {
  Recorder recorder;
  StageSet set = StageSet::from_plan(plan, source.channels, source.sample_rate);
  const std::size_t n = source.frames;
  const std::size_t hop = checkpoint_hop(source.sample_rate);
  const std::size_t latency = set.multiband ? set.multiband->latency() : 0;
  std::optional<MeasuredBeside> beside;
  if (measured != nullptr) beside.emplace(source.channels, source.sample_rate);
  // The signal out of the multiband stage, its delay removed, waits here
  // until a second of it can go through the later stages, whose checkpoints
  // fall on the seconds of that signal as their whole-file passes take them.
  std::vector<std::vector<double>> waiting(source.channels);
  std::vector<std::vector<double>> second;
  const auto through_later = [&](std::size_t frames) {
    second.resize(waiting.size());
    for (std::size_t c = 0; c < waiting.size(); ++c) {
      second[c].assign(waiting[c].begin(), waiting[c].begin() + static_cast<std::ptrdiff_t>(frames));
      waiting[c].erase(waiting[c].begin(), waiting[c].begin() + static_cast<std::ptrdiff_t>(frames));
    }
    if (set.match_eq) {
      recorder.match_states.push_back(*set.match_eq);
      set.match_eq->process_block(second);
    }
    if (set.width) {
      recorder.width_states.push_back(*set.width);
      set.width->process_block(second);
    }
    if (set.clipper) set.clipper->process_block(second);
    if (beside) beside->push(second);
  };
  std::size_t made = 0;  // output frames of the multiband stage so far, the delay's included
  // Output frame i is shaped frame i − latency; those past the end are the tail's surplus.
  const auto land = [&](const std::vector<std::vector<double>>& out) {
    const std::size_t len = out.empty() ? 0 : out[0].size();
    // Frames i of `out` with latency ≤ made + i < latency + n, in one run.
    const std::size_t first = std::min(len, latency > made ? latency - made : 0);
    const std::size_t last = std::max(first, std::min(len, latency + n > made ? latency + n - made : 0));
    for (std::size_t c = 0; c < waiting.size(); ++c) {
      waiting[c].insert(waiting[c].end(), out[c].begin() + static_cast<std::ptrdiff_t>(first),
                        out[c].begin() + static_cast<std::ptrdiff_t>(last));
    }
    made += len;
    while (!waiting.empty() && waiting[0].size() >= hop) through_later(hop);
  };
  std::vector<std::vector<double>> block;
  if (set.multiband) {
    // The shelf and the crossover a second or two ahead on a thread of their
    // own; here the shaver and what follows it, each checkpoint the
    // splitter's crossover joined with this thread's shaver at that second.
    dsp::Multiband shaving = set.multiband->snapshot();
    SplitAhead split(source, std::move(set.shelf), std::move(*set.multiband));
    while (std::optional<SplitAhead::Second> second = split.next()) {
      if (second->crossover_at) {
        if (second->shelf) recorder.shelf_states.push_back(std::move(*second->shelf));
        second->crossover_at->shaver_from(shaving);
        recorder.multiband_states.push_back(std::move(*second->crossover_at));
      }
      SplitAhead::Bands& bands = second->bands;
      shaving.shave(bands[0], bands[1], bands[2]);
      block.resize(source.channels);
      for (std::size_t c = 0; c < block.size(); ++c) block[c].resize(bands[0][c].size());
      dsp::Multiband::sum_bands(bands[0], bands[1], bands[2], block);
      land(block);
      split.give_back(std::move(bands));
    }
  } else {
    for (std::size_t p = 0; p < n; p += hop) {
      if (set.shelf) recorder.shelf_states.push_back(*set.shelf);
      source.read(p, std::min(p + hop, n), block);
      if (set.shelf) set.shelf->process_block(block);
      land(block);
    }
  }
  if (!waiting.empty() && !waiting[0].empty()) through_later(waiting[0].size());
  if (measured != nullptr) {
    *measured = beside->finish();
    if (set.clipper) measured->clipped = {set.clipper->touched_frames(), set.clipper->ceiling_frames()};
  }
  return recorder;
}

ShapedStream::ShapedStream(ShapingSource source, const Plan& plan, const Recorder& checkpoints, unsigned threads,
                           std::size_t stretch_seconds)
    : source_(std::move(source)), plan_(plan), checkpoints_(checkpoints), hop_(checkpoint_hop(source_.sample_rate)),
      stretch_(hop_ * std::max<std::size_t>(stretch_seconds, 1)),
      stretches_((source_.frames + stretch_ - 1) / stretch_) {
  // The checkpoint the last stretch starts from.
  const std::size_t last = stretches_ > 0 ? (stretches_ - 1) * (stretch_ / hop_) : 0;
  const Recorder& r = checkpoints_;
  const bool whole = reaches(plan_.shelf, r.shelf_states, last) && reaches(plan_.multiband, r.multiband_states, last) &&
                     reaches(plan_.match_gains_db, r.match_states, last) && reaches(plan_.width, r.width_states, last);
  if (stretches_ > 0 && !whole) throw std::invalid_argument("the checkpoints do not cover the source");
  // Each thread has a stretch in hand and one ready; the caller one more.
  const std::size_t workers = threads > 1 ? std::min<std::size_t>(threads, stretches_) : 0;
  ring_.resize(std::max<std::size_t>(2 * workers + 1, 1));
  try {
    for (std::size_t t = 0; t < workers; ++t) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked (none: the caller's) give the same bits.
    if (workers_.empty()) ring_.resize(1);
  }
}

ShapedStream::~ShapedStream() { stop(); }

void ShapedStream::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  workers_.clear();  // each thread is joined as it goes
}

void ShapedStream::shape(std::size_t stretch, std::vector<std::vector<double>>& block,
                         std::optional<StageSet>& stages) const {
  shape_stretch(source_, plan_, checkpoints_, stretch_, stretch, block, stages);
}

void ShapedStream::work() {
  try {
    std::optional<StageSet> stages;  // this thread's, reused from stretch to stretch
    for (;;) {
      std::size_t s = 0;
      {
        std::unique_lock lock(mutex_);
        if (stop_ || failure_ || claimed_ >= stretches_) return;
        s = claimed_++;
        // Its slot is free once the caller is done with the stretch R before.
        changed_.wait(lock, [&] { return stop_ || failure_ || s < released_ + ring_.size(); });
        if (stop_ || failure_) return;
      }
      Slot& slot = ring_[s % ring_.size()];
      shape(s, slot.block, stages);
      {
        std::lock_guard lock(mutex_);
        slot.stretch = s;
        slot.ready = true;
      }
      changed_.notify_all();
    }
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    changed_.notify_all();
  }
}

std::span<const std::vector<double>> ShapedStream::next() {
  std::unique_lock lock(mutex_);
  if (holding_) {
    ring_[released_ % ring_.size()].ready = false;
    ++released_;
    holding_ = false;
    lock.unlock();
    changed_.notify_all();
    lock.lock();
  }
  if (released_ >= stretches_) return {};
  Slot& slot = ring_[released_ % ring_.size()];
  if (workers_.empty()) {
    lock.unlock();
    shape(released_, slot.block, caller_stages_);
    lock.lock();
  } else {
    changed_.wait(lock, [&] { return failure_ || (slot.ready && slot.stretch == released_); });
    if (failure_) std::rethrow_exception(failure_);
  }
  holding_ = true;
  position_ = std::min((released_ + 1) * stretch_, source_.frames);
  return slot.block;
}

void ShapedWindow::reach(std::size_t to) {
  to = std::min(to, stream_.frames());
  const std::size_t end = first_ + (held_.empty() ? 0 : held_[0].size());
  if (to <= end) return;
  if (stream_.position() != end) throw std::logic_error("a shaped window behind its stream");
  while (first_ + (held_.empty() ? 0 : held_[0].size()) < to) {
    const auto block = stream_.next();
    if (block.empty()) throw std::logic_error("a shaped-signal stream ended before its length");
    for (std::size_t c = 0; c < held_.size(); ++c) held_[c].insert(held_[c].end(), block[c].begin(), block[c].end());
  }
}

void ShapedWindow::drop_before(std::size_t at) {
  const std::size_t len = held_.empty() ? 0 : held_[0].size();
  const std::size_t drop = std::min(at > first_ ? at - first_ : 0, len);
  // Moved down only once half the held frames are gone: each frame is moved
  // about once.
  if (drop == 0 || 2 * drop < len) return;
  for (auto& c : held_) c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(drop));
  first_ += drop;
}

}  // namespace tarvik::core::chain::preview
