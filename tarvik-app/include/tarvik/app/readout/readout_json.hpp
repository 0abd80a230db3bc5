#pragma once
// The readout's JSON form: one compact object, its 131 keys in field order,
// absent values as null. Written after the model's lock is released.
#include <string>

#include "tarvik/app/json/payloads.hpp"
#include "tarvik/app/readout/readout.hpp"

namespace tarvik::app::readout {

void write(json::Writer& w, const Readout& readout);

// The readout's text; the cover's bytes are appended from the text kept
// with them (made at the cover's first write), never encoded again.
std::string readout_json(const Readout& readout);

}  // namespace tarvik::app::readout
