// The rows delivered from a master handed on block by block: every file the
// same bytes as the whole master's delivery written whole, the same figures
// to the bit, and nothing held that grows with the master.
#include "tarvik/app/engine/rows_streamed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "alloc_count.hpp"
#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/chain/delivery.hpp"
#include "tarvik/io/resample.hpp"

namespace tarvik::app::engine {
namespace {

using io::write::Container;

std::vector<char> bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A master handed on in blocks of varying sizes, each placed after a few
// frames of the block it comes in, as a render hands them.
MasterSource in_blocks(const core::AudioBuffer& master) {
  return [&master](const MasterBlocks& take) -> core::Result<void> {
    constexpr std::size_t skip = 3;
    const std::size_t sizes[] = {1000, 4096, 65536, 7, 30011};
    std::vector<std::vector<double>> block(master.channels.size());
    std::size_t at = 0;
    for (std::size_t i = 0; at < master.len(); ++i) {
      const std::size_t n = std::min(sizes[i % std::size(sizes)], master.len() - at);
      for (std::size_t c = 0; c < block.size(); ++c) {
        block[c].assign(skip, 0.0);
        block[c].insert(block[c].end(), master.channels[c].begin() + static_cast<std::ptrdiff_t>(at),
                        master.channels[c].begin() + static_cast<std::ptrdiff_t>(at + n));
      }
      take(block, skip, n);
      at += n;
    }
    return {};
  };
}

// Noise at `amplitude` with 50 ms of digital silence in its middle (longer
// than the run the quantiser keeps silent), `seconds` long.
core::AudioBuffer master_of(double rate, std::size_t channels, double seconds, double amplitude) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  core::AudioBuffer master{{}, rate};
  for (std::size_t c = 0; c < channels; ++c) {
    auto noise = test::white_noise(amplitude, frames, 11 + c);
    std::fill_n(noise.begin() + static_cast<std::ptrdiff_t>(frames / 2), static_cast<std::ptrdiff_t>(rate / 20), 0.0);
    master.channels.push_back(std::move(noise));
  }
  return master;
}

const Row r16_44{44100.0, false};
const Row r24_44{44100.0, true};
const Row r24_48{48000.0, true};

TEST(RowsStreamed, FilesAndFiguresAreTheWholeDeliverys) {
  struct Case {
    double rate;
    std::size_t channels;
    double amplitude;  // loud enough for the conversion to need the ceiling's hold, or not
    std::vector<Row> rows;
    std::vector<Container> formats;
    // Without a spool, a second only for the conversions held under the
    // ceiling; with one, always one.
    unsigned renders;
  };
  // 8 s and a length between blocks: five loudness-range windows and more.
  const double seconds = 8.0 + 1234.0 / 44100.0;
  const std::vector<Container> all = {Container::Flac, Container::Wav, Container::Aiff};
  const Case cases[] = {
      {96000.0, 2, 0.95, {r16_44, r24_44, r24_48}, all, 2},
      {48000.0, 2, 0.95, {r24_48, r16_44}, all, 2},
      {44100.0, 1, 0.2, {r16_44, r24_44}, all, 1},
      {96000.0, 1, 0.2, {r24_48}, {Container::Flac}, 1},
  };
  const double ceiling = -1.0;
  io::tags::Tags tags;
  tags.title = "Streamed";
  const io::resample::FftResampler resampler;
  for (const Case& c : cases) {
    for (const bool spool : {true, false}) {
      const auto where = testing::Message() << c.rate << " Hz, " << c.channels << " channels"
                                            << (spool ? "" : ", no spool");
      const core::AudioBuffer master = master_of(c.rate, c.channels, seconds, c.amplitude);
      const test::TempDir streamed_dir;
      const test::TempDir whole_dir;
      StreamedRows rows{c.channels, master.len(), c.rate, c.rows, c.formats, streamed_dir.path, "track", tags, ceiling};
      rows.spool = spool;
      const auto delivered = deliver_rows_streamed(in_blocks(master), rows);
      ASSERT_TRUE(delivered) << where << ": " << delivered.error();
      EXPECT_EQ(delivered->renders, spool ? 1u : c.renders) << where;
      EXPECT_EQ(delivered->lufs, core::analysis::integrated_loudness(master.channels, c.rate)) << where;
      EXPECT_EQ(delivered->true_peak_dbtp, core::analysis::true_peak_dbtp(master.channels, c.rate)) << where;
      EXPECT_EQ(delivered->lra, core::analysis::loudness_range(master.channels, c.rate)) << where;
      ASSERT_EQ(delivered->rows.size(), c.rows.size());
      for (std::size_t r = 0; r < c.rows.size(); ++r) {
        const Row& row = c.rows[r];
        const auto whole = core::chain::deliver_from(master, core::chain::DeliverOptions{row.rate, row.hi, false},
                                                     resampler, nullptr, ceiling);
        ASSERT_TRUE(whole) << whole.error();
        // The loud masters' conversions are held under the ceiling.
        if (c.amplitude > 0.9 && row.rate != c.rate) {
          EXPECT_LT(whole->hold_gain_db, 0.0) << where;
        }
        EXPECT_EQ(delivered->rows[r].converted_peak_dbtp, whole->converted_peak_dbtp) << where << " " << row.label();
        EXPECT_EQ(delivered->rows[r].hold_gain_db, whole->hold_gain_db) << where << " " << row.label();
        ASSERT_EQ(delivered->rows[r].files.size(), c.formats.size());
        for (std::size_t f = 0; f < c.formats.size(); ++f) {
          const auto reference = whole_dir.path / file_name("track", row, c.formats[f]);
          ASSERT_TRUE(io::write::write_codes_tagged(reference, c.formats[f], *whole->pcm, row.hi, tags, row.rate));
          EXPECT_EQ(delivered->rows[r].files[f], streamed_dir.path / file_name("track", row, c.formats[f]));
          EXPECT_TRUE(bytes_of(delivered->rows[r].files[f]) == bytes_of(reference))
              << where << ": " << reference.filename() << " differs";
        }
      }
      // The files and nothing beside them: what the first render wrote of a
      // conversion that needed its hold is gone, and a spool has no name.
      const auto listed = std::distance(std::filesystem::directory_iterator(streamed_dir.path),
                                        std::filesystem::directory_iterator());
      EXPECT_EQ(static_cast<std::size_t>(listed), c.rows.size() * c.formats.size()) << where;
    }
  }
}

// Hands the master `in_blocks` gives to `peaks` as a render's taker would.
void feed(ConversionPeaks& peaks, const core::AudioBuffer& master, std::size_t stop_at = SIZE_MAX,
          std::size_t gap_at = SIZE_MAX) {
  std::size_t at = 0;
  const auto fed = in_blocks(master)([&](core::Channels block, std::size_t skip, std::size_t count) {
    const std::vector<std::vector<double>> copy(block.begin(), block.end());
    if (at < stop_at && at != gap_at) peaks.take(copy, skip, at, count);
    at += count;
  });
  ASSERT_TRUE(fed);
}

// Conversions measured ahead, from the same frames handed on in other
// blocks: their peaks are the whole conversions', and the delivery writes
// every row held from one render, the same bytes and figures as measuring
// them itself (in two renders when one is held).
TEST(RowsStreamed, ConversionsMeasuredAheadWriteEveryRowInOneRender) {
  struct Case {
    double rate;
    std::size_t channels;
    double amplitude;  // loud: the conversions are held under the ceiling
    std::vector<Row> rows;
    std::vector<Container> formats;
    unsigned renders_measuring;  // when the delivery measures the conversions itself
  };
  const double seconds = 6.0 + 777.0 / 44100.0;
  const std::vector<Container> all = {Container::Flac, Container::Wav, Container::Aiff};
  const Case cases[] = {
      {96000.0, 2, 0.95, {r16_44, r24_44, r24_48}, all, 2},
      {48000.0, 2, 0.95, {r24_48, r16_44}, {Container::Flac}, 2},
      {96000.0, 1, 0.2, {r24_48}, {Container::Wav}, 1},
  };
  const double ceiling = -1.0;
  const io::resample::FftResampler resampler;
  for (const Case& c : cases) {
    const auto where = testing::Message() << c.rate << " Hz, " << c.channels << " channels";
    const core::AudioBuffer master = master_of(c.rate, c.channels, seconds, c.amplitude);
    // Every rate asked, the master's own and one given twice among them:
    // those two are not measured.
    std::vector<double> rates;
    for (const Row& row : c.rows) rates.push_back(row.rate);
    rates.push_back(c.rate);
    ConversionPeaks peaks(c.channels, master.len(), c.rate, rates);
    feed(peaks, master);
    const std::vector<ConversionPeak> measured = peaks.finish();
    std::vector<double> converted;
    for (const double rate : rates) {
      if (rate != c.rate && std::ranges::find(converted, rate) == converted.end()) converted.push_back(rate);
    }
    ASSERT_EQ(measured.size(), converted.size()) << where;
    for (std::size_t k = 0; k < converted.size(); ++k) {
      EXPECT_EQ(measured[k].rate, converted[k]) << where;
      const auto whole = resampler.resample(master, converted[k]);
      ASSERT_TRUE(whole) << whole.error();
      EXPECT_EQ(measured[k].dbtp, core::analysis::true_peak_dbtp(whole->channels, converted[k]))
          << where << " to " << converted[k] << " Hz";
    }

    const test::TempDir itself_dir, ahead_dir;
    StreamedRows itself{c.channels, master.len(), c.rate, c.rows, c.formats, itself_dir.path, "track",
                        std::nullopt, ceiling};
    // Rendered again, as where no spool can be kept.
    itself.spool = false;
    StreamedRows ahead = itself;
    ahead.spool = true;
    ahead.folder = ahead_dir.path;
    ahead.measured.conversions = measured;
    ahead.measured.lufs = core::analysis::integrated_loudness(master.channels, c.rate);
    const auto by_itself = deliver_rows_streamed(in_blocks(master), itself);
    const auto from_ahead = deliver_rows_streamed(in_blocks(master), ahead);
    ASSERT_TRUE(by_itself) << by_itself.error();
    ASSERT_TRUE(from_ahead) << from_ahead.error();
    EXPECT_EQ(by_itself->renders, c.renders_measuring) << where;
    EXPECT_EQ(from_ahead->renders, 1u) << where;
    EXPECT_EQ(from_ahead->lufs, by_itself->lufs) << where;
    EXPECT_EQ(from_ahead->true_peak_dbtp, by_itself->true_peak_dbtp) << where;
    EXPECT_EQ(from_ahead->lra, by_itself->lra) << where;
    ASSERT_EQ(from_ahead->rows.size(), c.rows.size()) << where;
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      EXPECT_EQ(from_ahead->rows[r].converted_peak_dbtp, by_itself->rows[r].converted_peak_dbtp) << where;
      EXPECT_EQ(from_ahead->rows[r].hold_gain_db, by_itself->rows[r].hold_gain_db) << where;
      ASSERT_EQ(from_ahead->rows[r].files.size(), c.formats.size()) << where;
      for (std::size_t f = 0; f < c.formats.size(); ++f) {
        EXPECT_EQ(from_ahead->rows[r].files[f], ahead_dir.path / file_name("track", c.rows[r], c.formats[f]));
        EXPECT_TRUE(bytes_of(from_ahead->rows[r].files[f]) == bytes_of(by_itself->rows[r].files[f]))
            << where << ": " << from_ahead->rows[r].files[f].filename() << " differs";
      }
    }
    const auto listed = std::distance(std::filesystem::directory_iterator(ahead_dir.path),
                                      std::filesystem::directory_iterator());
    EXPECT_EQ(static_cast<std::size_t>(listed), c.rows.size() * c.formats.size()) << where;
  }
}

// A loudness measured ahead is the delivery's figure: it is not measured again.
TEST(RowsStreamed, ALoudnessMeasuredAheadIsTaken) {
  const core::AudioBuffer master = master_of(48000.0, 2, 3.0, 0.2);
  const test::TempDir dir;
  StreamedRows rows{2, master.len(), 48000.0, {r24_48}, {Container::Wav}, dir.path, "track", std::nullopt, -1.0};
  for (const std::optional<double> given : {std::optional<double>(-31.25), std::optional<double>()}) {
    rows.measured.lufs = given;
    const auto delivered = deliver_rows_streamed(in_blocks(master), rows);
    ASSERT_TRUE(delivered) << delivered.error();
    EXPECT_EQ(delivered->lufs, given);
  }
}

// Peaks are given only of a master whose last pass was handed on whole, in
// order: not when its end or a block in its middle never came. A pass from
// the first frame again starts the measures over.
TEST(RowsStreamed, ConversionPeaksNeedEveryFrameOfTheLastPassInOrder) {
  const core::AudioBuffer master = master_of(96000.0, 2, 3.0, 0.5);
  const core::AudioBuffer quieter = master_of(96000.0, 2, 3.0, 0.25);
  const std::size_t middle = 1000 + 4096 + 65536;  // where a block of in_blocks begins
  struct Pass {
    const core::AudioBuffer* frames;
    std::size_t stop_at = SIZE_MAX, gap_at = SIZE_MAX;
  };
  struct Case {
    const char* what;
    std::vector<Pass> passes;
    std::size_t peaks;
  };
  const Case cases[] = {
      {"whole", {{&master}}, 2},
      {"its end missing", {{&master, middle}}, 0},
      {"a block missing", {{&master, SIZE_MAX, middle}}, 0},
      {"nothing", {{&master, 0}}, 0},
      {"a quieter pass, then the master", {{&quieter}, {&master}}, 2},
      {"a pass broken off, then the master", {{&master, middle}, {&master}}, 2},
      {"a pass with a gap, then the master", {{&master, SIZE_MAX, middle}, {&master}}, 2},
      {"the master, then a pass broken off", {{&master}, {&master, middle}}, 0},
  };
  for (const Case& c : cases) {
    ConversionPeaks peaks(2, master.len(), 96000.0, {44100.0, 48000.0});
    for (const Pass& pass : c.passes) feed(peaks, *pass.frames, pass.stop_at, pass.gap_at);
    const std::vector<ConversionPeak> found = peaks.finish();
    ASSERT_EQ(found.size(), c.peaks) << c.what;
    // The master's own peaks, not an earlier pass's.
    ConversionPeaks once(2, master.len(), 96000.0, {44100.0, 48000.0});
    feed(once, master);
    const std::vector<ConversionPeak> expected = once.finish();
    for (std::size_t k = 0; k < found.size(); ++k) EXPECT_EQ(found[k].dbtp, expected[k].dbtp) << c.what;
  }
  // Never finished: its readers are told and waited for.
  ConversionPeaks left(2, master.len(), 96000.0, {44100.0});
  feed(left, master, middle);
}

// A failed render is the delivery's failure.
TEST(RowsStreamed, AFailedRenderFailsTheDelivery) {
  const test::TempDir dir;
  const StreamedRows rows{2, 96000, 96000.0, {r16_44}, {Container::Wav}, dir.path, "track", std::nullopt, -1.0};
  const auto delivered = deliver_rows_streamed(
      [](const MasterBlocks&) -> core::Result<void> { return core::fail("the render broke"); }, rows);
  ASSERT_FALSE(delivered);
  EXPECT_EQ(delivered.error(), "the render broke");
}

// Half a minute at 96 kHz through the three rows, loud enough for both
// conversions to be held and so written from their spools, or without them
// in a second render: no allocation comes near one channel of the master
// (23 MB) or of a conversion (11 MB). What is fixed is under 4 MB: the
// loudness range's 3-second window of squares per channel (2.3 MB), the
// render's blocks, the converters', spools' and writers' pieces.
TEST(RowsStreamed, NothingHeldGrowsWithTheMaster) {
  for (const bool spool : {true, false}) {
    const double rate = 96000.0;
    const std::size_t frames = 30 * 96000;
    const test::TempDir dir;
    StreamedRows rows{2, frames, rate, {r16_44, r24_44, r24_48}, {Container::Flac}, dir.path, "track",
                      std::nullopt, -1.0};
    rows.spool = spool;
    // The master made as it is handed on, never whole.
    const MasterSource made = [&](const MasterBlocks& take) -> core::Result<void> {
      constexpr std::size_t block_frames = 65536;
      std::vector<std::vector<double>> block(2, std::vector<double>(block_frames));
      std::uint64_t state = 7;
      for (std::size_t at = 0; at < frames; at += block_frames) {
        const std::size_t n = std::min(block_frames, frames - at);
        for (auto& channel : block) {
          for (std::size_t i = 0; i < n; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            channel[i] = 1.9 * (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5);
          }
        }
        take(block, 0, n);
      }
      return {};
    };
    test::reset_largest_allocation();
    const auto delivered = deliver_rows_streamed(made, rows);
    const std::uint64_t largest = test::largest_allocation();
    ASSERT_TRUE(delivered) << delivered.error();
    EXPECT_EQ(delivered->renders, spool ? 1u : 2u);
    EXPECT_LT(largest, 4u << 20) << "an allocation of " << largest << " bytes" << (spool ? "" : " without a spool");
  }
}

}  // namespace
}  // namespace tarvik::app::engine
