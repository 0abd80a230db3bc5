#pragma once
// A person's typing and clicking through the X server (XTest), at a set
// pace, with the root window grabbed where the page said its text is drawn:
// when each character's ink reached the place the page measured for it.
#include <nlohmann/json.hpp>

namespace strokes {

// Runs the strokes of `args` on the display of $DISPLAY into the top-level
// window named "window" (it takes the keyboard focus), whose page fills its
// bottom "page_height" pixels.
//
// args: {"window": its name, "page_height": the page's height,
//        "rate": keys a second, "bound_ms": the wait for the last ink,
//        "strokes": [{"click": [x, y] (page pixels; optional),
//                     "text": what is typed, one key per code point,
//                     "chord": a chord ("Control_L+v") pressed first,
//                     "chords": more chords, one a beat, after it,
//                     "hold": a keysym name held down for "hold_ms",
//                     "box": [x, y, w, h] where the field's text is drawn,
//                     "marks": [[k, x], …]: once the k-th character (from
//                              1) is drawn, ink reaches page x,
//                     "align": "right" when the field's text grows to the
//                              left: its ink then reaches leftwards to x}]}
// The answer: {"latency_ms": [from each marked key's X event to the first
// grab whose ink reaches its mark, or -1 when none did within the bound],
// "keys": keys sent, "late_ms": how far the keys fell behind the pace} or
// {"error": sentence}. With WINDOW_PROBE_DAMAGE set (by hand), also
// "damage": for each key, what the screen redrew from its press to the
// next key's ({"n": rectangles, "area": their summed pixels, "box": their
// bounding [x, y, w, h] on the root window}; {"n": 0} when nothing).
nlohmann::json run(const nlohmann::json& args);

}  // namespace strokes
