#include "tarvik/core/chain/multiband_stages.hpp"

#include <array>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <utility>

namespace tarvik::core::chain {

namespace {

// One block's bands: low, mid and high, one sequence per channel.
using BlockBands = std::array<std::vector<std::vector<double>>, 3>;

// The blocks between the split stages and the shaver's, oldest first. The
// first channel's stage opens a block's bands, the other channels' stages
// fill theirs (the pipeline gives a stage block k only once the stage before
// it is done with k), the shaver's stage takes them whole. Taken bands are
// kept for reuse, so that no block waits for fresh memory.
class BandQueue {
 public:
  explicit BandQueue(std::size_t channels) : channels_(channels) {}

  // The bands of block `k` (the k-th block since the first), opened by the
  // first channel's stage.
  BlockBands& at(std::size_t channel, std::size_t k) {
    const std::scoped_lock hold(mutex_);
    if (channel == 0) {
      if (spare_.empty()) {
        BlockBands fresh;
        for (auto& band : fresh) band.resize(channels_);
        waiting_.push_back(std::move(fresh));
      } else {
        waiting_.push_back(std::move(spare_.back()));
        spare_.pop_back();
      }
    }
    return waiting_[k - taken_];
  }

  // The oldest block's bands, for the shaver's stage.
  BlockBands& oldest() {
    const std::scoped_lock hold(mutex_);
    return waiting_.front();
  }

  // The shaver's stage is done with the oldest block.
  void done_with_oldest() {
    const std::scoped_lock hold(mutex_);
    spare_.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
    ++taken_;
  }

 private:
  const std::size_t channels_;
  std::mutex mutex_;
  std::deque<BlockBands> waiting_;  // a deque keeps each block's place while others join it
  std::vector<BlockBands> spare_;
  std::size_t taken_ = 0;
};

}  // namespace

std::vector<PipeStage> multiband_stages(std::shared_ptr<dsp::Multiband> multiband) {
  const std::size_t channels = multiband->channels();
  auto queue = std::make_shared<BandQueue>(channels);
  std::vector<PipeStage> stages;
  for (std::size_t c = 0; c < channels; ++c) {
    // Each split stage counts its own blocks; blocks come in order.
    stages.push_back(PipeStage{0,
                               [multiband, queue, c, k = std::size_t{0}](std::span<std::vector<double>> block) mutable {
                                 if (block.size() != multiband->channels()) return;
                                 BlockBands& bands = queue->at(c, k++);
                                 multiband->split_channel(c, block[c], bands[0][c], bands[1][c], bands[2][c]);
                               },
                               {}});
  }
  stages.push_back(PipeStage{multiband->latency(),
                             [multiband, queue](std::span<std::vector<double>> block) {
                               if (block.empty() || block.size() != multiband->channels()) return;
                               BlockBands& bands = queue->oldest();
                               multiband->shave(bands[0], bands[1], bands[2]);
                               dsp::Multiband::sum_bands(bands[0], bands[1], bands[2], block);
                               queue->done_with_oldest();
                             },
                             [multiband] { return multiband->flush(); }});
  return stages;
}

}  // namespace tarvik::core::chain
