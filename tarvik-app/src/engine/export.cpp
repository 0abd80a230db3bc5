// Export of one master: render, measure, deliver and write every accepted
// row in every container, then the cover and the MP3.
#include <cmath>
#include <fstream>
#include <system_error>

#include "tarvik/app/engine/export.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/decode.hpp"
#include "tarvik/io/mp3/lame.hpp"
#include "tarvik/io/resample.hpp"

namespace tarvik::app::engine {
namespace {

using core::text::format;

const Row mp3_row{44100, true};

std::string_view container_word(io::write::Container container) {
  switch (container) {
    case io::write::Container::Wav: return "WAV";
    case io::write::Container::Aiff: return "AIFF";
    case io::write::Container::Flac: return "FLAC";
  }
  return "WAV";
}

// Writes bytes through a sibling renamed into place, like the masters, so a
// failed write never leaves a half-written file under the final name.
core::Result<void> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto sibling = path;
  sibling += ".new";
  {
    std::ofstream out(sibling, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (out) out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(sibling, ignored);
      return core::fail(format("cannot write {}: {}", core::display_path(path),
                               std::error_code(errno, std::generic_category()).message()));
    }
  }
  std::error_code error;
  std::filesystem::rename(sibling, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(sibling, ignored);
    return core::fail(format("cannot write {}: {}", core::display_path(path), error.message()));
  }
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

}  // namespace

core::Result<ExportReport> export_master(const core::AudioBuffer& source, const core::chain::Plan& plan,
                                         std::optional<std::uint32_t> source_bits, const ExportRequest& request,
                                         const ExportProgress& progress) {
  std::error_code error;
  std::filesystem::create_directories(request.folder, error);
  if (error) return core::fail(format("cannot create {}: {}", core::display_path(request.folder), error.message()));
  // A master rendered from NaN or infinite samples would be written as
  // silence or noise and reported as a success.
  if (!all_finite(source))
    return core::fail(format("cannot export {}: the source holds samples that are not finite numbers (NaN or "
                             "infinity)",
                             request.base));

  ExportReport report;
  const double source_rate = source.sample_rate;
  report.skipped = planned_skips(request, source_rate);
  std::vector<Row> accepted;
  for (const Row& row : request.rows) {
    if (auto reason = row_refusal(row, source_rate))
      report.refused.emplace_back(row, std::move(*reason));
    else
      accepted.push_back(row);
  }

  emit(progress, ExportEvent::Stage{"render", std::nullopt});
  const core::AudioBuffer master = core::chain::preview::export_master(source, plan);

  emit(progress, ExportEvent::Stage{"measure", std::nullopt});
  report.lufs = core::analysis::integrated_loudness(master.channels, master.sample_rate);
  report.true_peak_dbtp = core::analysis::true_peak_dbtp(master.channels, master.sample_rate);
  report.lra = core::analysis::loudness_range(master.channels, master.sample_rate);
  report.target_lufs = plan.target.lufs_i;
  report.gain_db = plan.gain_db;
  report.reached = report.lufs && std::fabs(*report.lufs - report.target_lufs) <= hit_tolerance_db;
  report.seconds = static_cast<double>(master.len()) / master.sample_rate;

  const std::size_t total = request.formats.size() * accepted.size() + (request.mp3 ? 1 : 0);
  std::size_t index = 0;
  const io::resample::FftResampler resampler;
  const double ceiling = plan.target.ceiling_dbtp;
  for (const Row& row : accepted) {
    const std::uint32_t depth = row.hi ? 24 : 16;
    if (source_bits) {
      if (auto note = io::decode::word_length_note(source_bits, depth))
        report.widened.push_back(Widened{std::move(*note), row, *source_bits});
    }
    if (request.formats.empty()) continue;
    emit(progress, ExportEvent::Stage{"deliver", row});
    auto delivered =
        core::chain::deliver(master, core::chain::DeliverOptions{row.rate, row.hi, false}, resampler, nullptr, ceiling);
    if (!delivered) return core::fail(std::move(delivered.error()));
    if (!delivered->pcm) return core::fail(std::string("the delivery returned no codes for a word length it was given"));
    std::string containers;
    for (const auto container : request.formats) {
      const std::string name = file_name(request.base, row, container);
      emit(progress, ExportEvent::File{name, index, total, false});
      const auto path = request.folder / name;
      auto written = io::write::write_codes_tagged(path, container, *delivered->pcm, row.hi, request.tags, row.rate);
      if (!written) return core::fail(std::move(written.error()));
      report.files.push_back(path);
      emit(progress, ExportEvent::File{name, index, total, true});
      ++index;
      if (!containers.empty()) containers += ", ";
      containers += container_word(container);
    }
    report.delivered.push_back(format("{}: {}", row_words(row), containers));
  }

  if (request.cover) {
    const auto& [cover_name, cover] = *request.cover;
    const auto extension = cover.extension();
    if (!extension) return core::fail(extension.error());
    const std::string name = format("{}.{}", cover_name, *extension);
    emit(progress, ExportEvent::Cover{name, false});
    const auto path = request.folder / name;
    if (auto written = write_bytes(path, cover.data); !written) return core::fail(std::move(written.error()));
    report.files.push_back(path);
    emit(progress, ExportEvent::Cover{name, true});
  }

  if (request.mp3) {
    if (auto reason = row_refusal(mp3_row, source_rate)) {
      report.refused.emplace_back(mp3_row, format("mp3 (the 44.1 kHz delivery): {}", *reason));
    } else {
      emit(progress, ExportEvent::Stage{"mp3", mp3_row});
      const io::mp3::Lame lame(320);
      auto delivered = core::chain::deliver(master, core::chain::DeliverOptions{44100.0, std::nullopt, true},
                                            resampler, &lame, ceiling);
      if (!delivered) return core::fail(std::move(delivered.error()));
      if (!delivered->mp3) return core::fail(std::string("the delivery returned no encode for an MP3 it was asked for"));
      if (!*delivered->mp3) return core::fail(format("the MP3 was not written: {}", delivered->mp3->error()));
      auto& encoded = **delivered->mp3;
      const io::tags::Bytes bytes = request.tags ? io::tags::with_id3(encoded.bytes, *request.tags) : encoded.bytes;
      const std::string name = format("{}.mp3", request.base);
      emit(progress, ExportEvent::File{name, total - 1, total, false});
      const auto path = request.folder / name;
      if (auto written = write_bytes(path, bytes); !written) return core::fail(std::move(written.error()));
      emit(progress, ExportEvent::File{name, total - 1, total, true});
      report.mp3 = path;
      report.mp3_report = encoded.report;
      report.delivered.push_back("MP3 320");
    }
  }
  return report;
}

}  // namespace tarvik::app::engine
