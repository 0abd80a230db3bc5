#pragma once
// The analysis' planning of a source held as 32-bit floats: every planner
// and every fact of the input read the source, or the signal shaped again
// from it, by pieces, so that no 64-bit copy of the file is ever held. The
// plans, checkpoints and measurements are those the analysis of the same
// source as 64-bit doubles gives, to the bit.
#include <cstdint>
#include <optional>
#include <utility>

#include "tarvik/core/analysis/waveform.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/recorder.hpp"
#include "tarvik/core/chain/target.hpp"
#include "tarvik/core/float_source.hpp"

namespace tarvik::core::chain::preview {

struct AnalysisProgress;

// The facts of a signal read by pieces (channels of one length).
SourceFacts source_facts(const analysis::SignalPieces& signal);

// What shape_and_plan plans and measures of `source` (the record's shaped
// signal left empty: a stream makes it again from `recorder`, which receives
// every shaping stage's checkpoints), with the shaped signal's loudness in
// `shaped.lufs` as the gain stage would measure it. With a progress word the
// stages are shown as shape_and_plan shows them.
ShapeAndPlan shape_and_plan(const FloatSource& source, const Target& target, Recorder& recorder,
                            AnalysisProgress* progress, double lookahead_ms);

// The analysis of `source` toward `target` with the limiter's
// `lookahead_ms`: the analysis analyse_consuming gives of the same source as
// 64-bit doubles without a prediction cache, to the bit, with the master
// handed to `take` as it is made (when given) instead of returned. Each
// limiter pass reads the shaped signal made again from the checkpoints; a
// target that may analyse again with the clipper hands on only the master
// of the analysis it keeps (rendered once more for that).
// `master_pass`, when given, is handed the master of the analysis kept, to
// the bit, when its gain search renders it anyway (as search_gain_streamed
// hands it), and nothing otherwise. An analysis that may be made again with
// the clipper hands it nothing unless it is made again.
Analysis analyse_floats(const FloatSource& source, const Target& target, double lookahead_ms,
                        AnalysisProgress* progress = nullptr, const MasterTaker& take = {},
                        const MasterTaker& master_pass = {});

// analyse_floats for a caller that renders the master itself and measures
// it (an export from the floats): when the gain search chooses a gain other
// than its first pass's, the master is not rendered at it, one pass fewer,
// and what that render gives is left absent: the report's loudness (and so
// `reached`) and the limiter checkpoints. The plan, the gain, the
// candidates, the shaping stages' checkpoints and the facts are
// analyse_floats' to the bit. A target that may analyse again with the
// clipper reads that loudness: its analysis is analyse_floats' own.
Analysis analyse_floats_unrendered(const FloatSource& source, const Target& target, double lookahead_ms,
                                   AnalysisProgress* progress = nullptr);

}  // namespace tarvik::core::chain::preview
