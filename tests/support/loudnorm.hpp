#pragma once
// ffmpeg's two-pass loudnorm, the reference the export benchmarks time ours
// against: the filter text of each pass.
#include <string>

namespace tarvik::test {

// The filter's aim: -14 LUFS, -1 dBTP, loudness range 11 LU. The first pass
// is this with ":print_format=json".
inline const std::string loudnorm_aim = "loudnorm=I=-14:TP=-1:LRA=11";

// The second pass's filter, from the first pass's printed output: the aim
// with the measured figures, linear. A figure the output lacks reads "0".
std::string loudnorm_second_pass(const std::string& pass1_output);

}  // namespace tarvik::test
