/*
 * Builds a readout by passing an empty one to `fill_focused`; the track rows and the panel come
 * back empty.
 */
#include "tarvik/app/readout.hpp"

#include "tarvik/app/model.hpp"
#include "tarvik/app/readout_focus.hpp"

namespace tarvik::app {

Readout Model::readout() const {
  Readout out;
  fill_focused(*this, out);
  return out;
}

std::vector<TrackJson> Model::track_rows() const { return {}; }

ReleasePanel Model::panel() const { return {}; }

}  // namespace tarvik::app
