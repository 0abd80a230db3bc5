#pragma once
// The MP3 of a master that is never held whole: the bytes and report the
// whole master's export gives. Each pass the MP3 needs reads the master as
// it is rendered. The first rides on a render the caller makes anyway (the
// rows'): it measures the 44.1 kHz conversion's true peak (at 44.1 kHz it is
// the first encode). The first encode of a conversion, held as the measure
// asks, rides on the caller's second render when it makes one (the rows'
// conversions held), else renders the master again; so does each encode a
// trim for the decoded MP3's peak asks. Of the master and its conversion
// only pieces are held, of the MP3 only its bytes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tarvik/app/engine/export.hpp"
#include "tarvik/core/chain/delivery.hpp"
#include "tarvik/core/error.hpp"
#include "tarvik/io/mp3/lame.hpp"

namespace tarvik::app::engine {

class StreamedMp3 {
 public:
  // The MP3 of `master` (which must outlive this: its renders are called
  // again) under the ceiling `ceiling_dbtp` (dBTP); the master at the MP3's
  // rate or above it, one or two channels.
  StreamedMp3(const StreamedMaster& master, double ceiling_dbtp);
  StreamedMp3(const StreamedMp3&) = delete;
  StreamedMp3& operator=(const StreamedMp3&) = delete;

  // The conversion's true peak (dBTP, before any hold), measured already of
  // this very master, before the first render: that render then makes the
  // first encode, held as the peak asks, and there is no measuring pass.
  // Ignored when the master is not converted.
  void conversion_measured(double peak_db);

  // The master's own render, whose first call also feeds the MP3's first
  // pass and whose second its conversion's first encode; other calls are
  // the master's alone. Reads this object, which must outlive it.
  MasterSource feeding_first_passes();

  // The MP3 once the first pass has run (a fault before): the converter's
  // sentence when the measuring conversion failed, "the MP3 was not
  // written: {}" when an encode did, a render's own sentence.
  core::Result<core::chain::Mp3Delivery> finish();

  // Times the master was rendered for the MP3 alone (after the first pass).
  unsigned renders() const { return renders_; }

 private:
  // What one pass made: the bytes, and the conversion's true peak (dBTP,
  // before any hold) when the pass measured it.
  struct Made {
    std::vector<std::uint8_t> bytes;
    std::optional<double> conversion_peak_db;
  };
  // Why a pass made nothing: the sentence, and whether it is the converter's.
  struct Failure {
    std::string sentence;
    bool in_conversion = false;
  };
  // One pass over a render of the master (whose blocks `also` sees too,
  // when given): the conversion held by `hold_db` and trimmed by `trim_db`
  // as the encoder takes it, its peak measured when `measure`, encoded when
  // `encode` (else the bytes are left empty). The render's own outcome goes
  // to `rendered`.
  std::expected<Made, Failure> pass(const MasterBlocks* also, std::optional<double> hold_db, double trim_db,
                                    bool measure, bool encode, core::Result<void>& rendered) const;

  const StreamedMaster& master_;
  double ceiling_dbtp_;
  io::mp3::Lame lame_{320};
  bool converts_;
  // The conversion's hold (dB) the first pass's measure asks; none when
  // the master is not converted or the pass failed.
  std::optional<double> hold_db() const;

  std::optional<std::expected<Made, Failure>> first_;
  // The first encode (trim 0), when the first pass or a later render of the
  // caller's made it.
  std::optional<std::expected<Made, Failure>> encoded_;
  unsigned renders_ = 0;
};

}  // namespace tarvik::app::engine
