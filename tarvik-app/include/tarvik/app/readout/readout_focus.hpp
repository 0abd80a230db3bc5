#pragma once
// The readout's keys of the focused track: its target, file, controls,
// fader, match view, measures and verdict.
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/readout/readout.hpp"

namespace tarvik::app::readout {

// Fills the focused track's keys of `out` from the model (the caller holds
// its lock); the last step of `Model::readout`. Keys it does not derive keep
// their empty values.
void fill_focused(const model::Model& model, Readout& out);

}  // namespace tarvik::app::readout
