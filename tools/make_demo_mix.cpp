// make_demo_mix: writes the synthesised demo mix (drums, bass, pads, a quiet
// verse and a loud chorus) as a 24-bit WAV, for trying the program and for
// the end-to-end checks.
//
//   make_demo_mix <out.wav> [--seconds <s>] [--rate <Hz>] [--gain <linear>] [--seed <n>]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "demo_mix.hpp"
#include "tarvik/core/dsp/biquad.hpp"
#include "tarvik/core/dsp/dither.hpp"
#include "tarvik/core/huge_pages.hpp"
#include "tarvik/core/parse.hpp"
#include "tarvik/io/write.hpp"

namespace {

int usage() {
  std::fputs("usage: make_demo_mix <out.wav> [--seconds <s>] [--rate <Hz>] [--gain <linear>] [--seed <n>]\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  tarvik::core::restart_with_huge_pages(argv);
  // The output path comes first; a flag there (--help among them) is not a
  // file name to write.
  if (argc < 2 || std::string_view(argv[1]).starts_with('-')) return usage();
  double seconds = 60.0, rate = 48000.0, gain = 0.5, seed = 1.0;
  for (int i = 2; i < argc; i += 2) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) return usage();
    const auto value = tarvik::core::parse_float(argv[i + 1]);
    if (!value || !(*value >= 0.0) || !(*value < 1e7)) return usage();
    if (option == "--seconds") seconds = *value;
    else if (option == "--rate") rate = *value;
    else if (option == "--gain") gain = *value;
    else if (option == "--seed") seed = *value;
    else return usage();
  }
  if (!(rate >= 8000.0)) return usage();
  auto mix = tarvik::demo::demo_mix(rate, seconds, gain, static_cast<std::uint64_t>(seed));
  // A recorded mix has little above 16 kHz (microphones, converters, the
  // engineer's own filters); the synthesised hi-hat would otherwise reach the
  // top of the band at full strength.
  for (auto& channel : mix.channels) {
    const auto low_pass = tarvik::core::dsp::low_pass(16000.0, rate);
    tarvik::core::dsp::Biquad first(low_pass), second(low_pass);
    first.process(channel);
    second.process(channel);
  }
  const auto codes = tarvik::core::dsp::quantise(mix.channels, 8388608.0, -8388608, 8388607, 1, 0);
  const auto written = tarvik::io::write::write_codes(argv[1], tarvik::io::write::Container::Wav, codes, true, rate);
  if (!written) {
    std::fprintf(stderr, "make_demo_mix: %s\n", written.error().c_str());
    return 1;
  }
  std::printf("wrote %s: %.1f s of the demo mix at %.0f Hz, 24-bit\n", argv[1], seconds, rate);
  return 0;
}
