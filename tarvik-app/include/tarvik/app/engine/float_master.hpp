#pragma once
// The master of a source held as 32-bit floats, never held itself: each
// render shapes the source again from the analysis' one-second checkpoints
// and runs the limiter over it, handing the master on block by block. The
// frames are those the analysis rendered, to the bit, and so those the
// whole master's export writes.
#include "tarvik/app/engine/export.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/recorder.hpp"
#include "tarvik/core/float_source.hpp"

namespace tarvik::app::engine {

// The master of `source` under `plan`, whose shaping stages wrote
// `checkpoints` over it at its rate (an analysis' plan and checkpoints, or
// a refined one's), with the limiter's `lookahead_ms` (ms). `source`,
// `plan` and `checkpoints` must outlive the result; `threads` shape the
// source again side by side (0: one per core, at most eight).
StreamedMaster float_master(const core::FloatSource& source, const core::chain::Plan& plan,
                            const core::chain::preview::Recorder& checkpoints, double lookahead_ms, unsigned threads = 0);

// The analysis of `source` toward `target` for an export that renders the
// master from the floats and converts it to `rates` (Hz, as
// `conversion_rates` gives them). Unless the export's preview is `checked`,
// the analysis does not render the master at a gain its search chose
// (analyse_floats_unrendered): the export's render is then the only one
// and measures what it writes. A checked export's analysis keeps the
// limiter checkpoints the check starts from (analyse_floats): when its gain
// search renders the master at a gain other than its first pass's, the
// conversions' true peaks are measured on that render. Into `measured` go
// those peaks and the master's loudness whenever the analysis measured it,
// so that the export's render need not measure them again.
core::chain::preview::Analysis analyse_floats_for_export(const core::FloatSource& source,
                                                         const core::chain::Target& target, double lookahead_ms,
                                                         const std::vector<double>& rates, bool checked,
                                                         MeasuredAhead& measured);

}  // namespace tarvik::app::engine
