// make_selftest_inputs: writes the files the window's self-test drives the
// program with, into one folder. Everything is synthesised from fixed seeds,
// so two runs write the same bytes and a run can be compared with the last.
//
//   make_selftest_inputs <folder>
//
// Tracks last 60 s (so a 20 s selection with its lead never covers a whole
// file), at 48 kHz and 24 bits unless a file exists to show another format.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "demo_mix.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/dsp/biquad.hpp"
#include "tarvik/core/dsp/dither.hpp"
#include "tarvik/core/huge_pages.hpp"
#include "tarvik/core/numeric.hpp"
#include "tarvik/io/mp3/lame.hpp"
#include "tarvik/io/write.hpp"

namespace fs = std::filesystem;
using tarvik::core::AudioBuffer;
namespace dsp = tarvik::core::dsp;
namespace analysis = tarvik::core::analysis;
namespace iow = tarvik::io::write;

namespace {

struct Failed {
  std::string sentence;
};

// The demo mix with the top of the band rolled off, as a recorded mix has.
AudioBuffer mix(double rate, double seconds, std::uint64_t seed) {
  auto buffer = tarvik::demo::demo_mix(rate, seconds, 0.5, seed);
  for (auto& channel : buffer.channels) {
    const auto low_pass = dsp::low_pass(16000.0, rate);
    dsp::Biquad first(low_pass), second(low_pass);
    first.process(channel);
    second.process(channel);
  }
  return buffer;
}

void scale(AudioBuffer& buffer, double db) {
  const double gain = std::pow(10.0, db / 20.0);
  for (auto& channel : buffer.channels)
    for (auto& sample : channel) sample *= gain;
}

double loudness(const AudioBuffer& buffer) {
  const auto lufs = analysis::integrated_loudness(buffer.channels, buffer.sample_rate);
  if (!lufs) throw Failed{"a synthesised mix measured silent"};
  return *lufs;
}

double true_peak(const AudioBuffer& buffer) { return analysis::true_peak_dbtp(buffer.channels, buffer.sample_rate); }

// Brought to `lufs` with its true peak at `ceiling` or below: plain gain when
// that is enough, else the peaks rounded off by a soft clip driven just as
// hard as it takes. The synthesised drums have a wide crest, so without the
// clip every mix would end up near −18 LUFS whatever it was asked for.
AudioBuffer clean(const AudioBuffer& source, double lufs, double ceiling = -1.5) {
  const double source_peak = true_peak(source);
  // Loudness and true peak both follow a plain gain exactly, so the peak at
  // `lufs` is known before the gain is applied.
  struct Driven {
    double drive_db, gain_db, peak_at_level;
  };
  // Every drive tried is clipped into this one buffer: a five-minute mix is
  // not copied and its pages zeroed again for each of the ten or so tries.
  AudioBuffer clipped;
  auto at_drive = [&](double drive_db) {
    if (drive_db <= 0.0) {
      const double gain_db = lufs - loudness(source);
      return Driven{drive_db, gain_db, source_peak + gain_db};
    }
    const double gain = std::pow(10.0, (drive_db - source_peak) / 20.0);
    if (clipped.channels.empty()) clipped = AudioBuffer{std::vector<std::vector<double>>(source.channels.size()), source.sample_rate};
    double sample_peak = 0.0;
    for (std::size_t c = 0; c < source.channels.size(); ++c) {
      const auto& in = source.channels[c];
      auto& out = clipped.channels[c];
      out.resize(in.size());
      for (std::size_t i = 0; i < in.size(); ++i) {
        out[i] = std::tanh(in[i] * gain);
        const double m = std::fabs(out[i]);
        sample_peak = m > sample_peak ? m : sample_peak;
      }
    }
    const double gain_db = lufs - loudness(clipped);
    // The true peak is never below the sample peak: a drive whose samples
    // alone stand over the ceiling is over it, and the oversampled scan
    // (a tenth of the tool's time) would only say so again. Only the
    // comparison with the ceiling reads `peak_at_level`.
    const double sample_peak_at_level = tarvik::core::amplitude_db(sample_peak) + gain_db;
    if (sample_peak_at_level > ceiling) return Driven{drive_db, gain_db, sample_peak_at_level};
    return Driven{drive_db, gain_db, true_peak(clipped) + gain_db};
  };
  auto levelled = [&](const Driven& driven) {
    AudioBuffer out = driven.drive_db <= 0.0 ? source : std::move(clipped);
    scale(out, driven.gain_db);
    return out;
  };
  if (const Driven plain = at_drive(0.0); plain.peak_at_level <= ceiling) return levelled(plain);
  // More drive, a lower crest: halve the interval down to 1/8 dB.
  double low = 0.0, high = 30.0;
  Driven chosen = at_drive(high);
  if (chosen.peak_at_level > ceiling)
    throw Failed{"a mix could not be brought to " + std::to_string(lufs) + " LUFS under its ceiling"};
  Driven last = chosen;
  while (high - low > 1.0 / 8.0) {
    const double middle = (low + high) / 2.0;
    last = at_drive(middle);
    if (last.peak_at_level <= ceiling) {
      high = middle;
      chosen = last;
    } else {
      low = middle;
    }
  }
  // The buffer holds the last drive tried; the one chosen may be an earlier.
  if (last.drive_db != chosen.drive_db) chosen = at_drive(chosen.drive_db);
  return levelled(chosen);
}

// A sine of `hz` at `peak` (linear) added to every channel.
void add_rumble(AudioBuffer& buffer, double hz, double peak) {
  const double step = 2.0 * std::numbers::pi * hz / buffer.sample_rate;
  for (auto& channel : buffer.channels)
    for (std::size_t i = 0; i < channel.size(); ++i) channel[i] += peak * std::sin(step * static_cast<double>(i));
}

// +4 dB above 4 kHz and −3 dB below 150 Hz: a brighter, leaner balance than
// the mixes, so matching it asks for a curve well above a fraction of a dB.
AudioBuffer tilted(AudioBuffer buffer) {
  for (auto& channel : buffer.channels) {
    dsp::Biquad low(dsp::high_shelf(150.0, 0.707, 3.0, buffer.sample_rate));
    dsp::Biquad high(dsp::high_shelf(4000.0, 0.707, 4.0, buffer.sample_rate));
    low.process(channel);
    high.process(channel);
  }
  scale(buffer, -3.0);
  return buffer;
}

std::vector<std::vector<std::int32_t>> codes(const AudioBuffer& buffer, bool hi, std::uint64_t seed) {
  const double full_scale = hi ? 8388608.0 : 32768.0;
  return dsp::quantise(buffer.channels, full_scale, static_cast<std::int32_t>(-full_scale),
                       static_cast<std::int32_t>(full_scale - 1.0), seed, 0);
}

void write_audio(const fs::path& path, iow::Container container, const AudioBuffer& buffer, bool hi = true) {
  const auto written = iow::write_codes(path, container, codes(buffer, hi, 7), hi, buffer.sample_rate);
  if (!written) throw Failed{written.error()};
}

void wav(const fs::path& path, const AudioBuffer& buffer, bool hi = true) {
  write_audio(path, iow::Container::Wav, buffer, hi);
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw Failed{"cannot write " + path.string()};
}

// A WAV whose header still promises every frame while the file holds only
// the first two fifths of them: it passes a look at its header and fails
// when it is read.
void cut_short(const fs::path& path, const AudioBuffer& buffer) {
  wav(path, buffer);
  std::ifstream in(path, std::ios::binary);
  std::string head(512, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const auto data = head.find("data");
  if (data == std::string::npos) throw Failed{"no data chunk in " + path.string()};
  const auto start = data + 8, size = fs::file_size(path);
  const auto frame = buffer.channels.size() * 3;
  fs::resize_file(path, start + (size - start) * 2 / 5 / frame * frame);
}

void mp3(const fs::path& path, const AudioBuffer& buffer) {
  const auto bytes = tarvik::io::mp3::Lame(320).encode(buffer);
  if (!bytes) throw Failed{bytes.error()};
  write_bytes(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// A smooth two-colour picture with a bright disc: enough to see it is the
// cover, and not so flat that the encoder writes almost nothing.
void picture(const fs::path& path, int width, int height, const char* type) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  const int stride = gdk_pixbuf_get_rowstride(image);
  guchar* pixels = gdk_pixbuf_get_pixels(image);
  const double cx = width * 0.62, cy = height * 0.4, radius = std::min(width, height) * 0.22;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      const bool disc = std::hypot(x - cx, y - cy) < radius;
      guchar* p = pixels + y * stride + x * 3;
      p[0] = static_cast<guchar>(disc ? 240 : 30 + 120 * u);
      p[1] = static_cast<guchar>(disc ? 200 : 40 + 80 * v);
      p[2] = static_cast<guchar>(disc ? 120 : 90 + 100 * (1.0 - u));
    }
  }
  GError* error = nullptr;
  const bool saved = std::string_view(type) == "jpeg"
                         ? gdk_pixbuf_save(image, path.c_str(), type, &error, "quality", "90", nullptr)
                         : gdk_pixbuf_save(image, path.c_str(), type, &error, nullptr);
  g_object_unref(image);
  if (!saved) {
    const std::string why = error ? error->message : "no reason given";
    if (error) g_error_free(error);
    throw Failed{"cannot write " + path.string() + ": " + why};
  }
}

// Each file is made from its own seed alone, so the files are made side by
// side (a few at a time: a five-minute track holds about a gigabyte while it
// is levelled) and the bytes are those of one file after another.
void run_all(const std::vector<std::function<void()>>& tasks) {
  const std::size_t threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::min<std::size_t>(4, tasks.size()));
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failures(tasks.size());
  {
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < tasks.size();) {
          try {
            tasks[i]();
          } catch (...) {
            failures[i] = std::current_exception();
          }
        }
      });
    }
  }
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

void make_all(const fs::path& root) {
  constexpr double rate = 48000.0;
  for (const char* folder : {"folder/album", "folder/deep/inner", "album-flac", "album-long", "list", "probe"})
    fs::create_directories(root / folder);
  std::vector<std::function<void()>> tasks;
  // The long tracks first: the short ones fill in around them.
  const double long_lufs[] = {-16.0, -18.0, -20.0};
  for (int i = 0; i < 3; ++i) {
    tasks.emplace_back([=] {
      wav(root / ("album-long/long-" + std::to_string(i + 1) + ".wav"),
          clean(mix(rate, 300.0, 801 + i), long_lufs[i]));
    });
  }

  tasks.emplace_back([=] { wav(root / "launch.wav", clean(mix(rate, 60.0, 101), -16.0)); });
  tasks.emplace_back([=] { wav(root / "short.wav", clean(mix(rate, 8.0, 102), -16.0)); });
  tasks.emplace_back([=] {
    const auto reference = tilted(mix(rate, 60.0, 201));
    // A name past the 24 characters the sentences keep of a reference.
    wav(root / "reference mix bright and lean.wav", clean(reference, -14.0));
    // Louder than any profile: an album track reaches it only through the
    // clipper.
    wav(root / "reference-loud.wav", clean(reference, -7.0, -0.3));
  });

  // Hard-clipped at full scale: the samples stop at 0 dBFS and the waveform
  // between them goes over it.
  tasks.emplace_back([=] {
    auto clips = mix(rate, 60.0, 301);
    scale(clips, -9.0 - loudness(clips));
    for (auto& channel : clips.channels)
      for (auto& sample : channel) sample = std::clamp(sample, -1.0, 1.0);
    wav(root / "clips.wav", clips);
  });

  tasks.emplace_back([=] { wav(root / "sixteen.wav", clean(mix(44100.0, 60.0, 401), -16.0), false); });
  tasks.emplace_back([=] { cut_short(root / "broken.wav", clean(mix(rate, 60.0, 501), -16.0)); });

  tasks.emplace_back([=] { wav(root / "folder/one.wav", clean(mix(rate, 60.0, 601), -16.0)); });
  const double album_lufs[] = {-18.0, -14.0, -11.0};
  // The third name is longer than a name the track drop-down has room for.
  const char* album_names[] = {"track-1.wav", "track-2.wav", "track-3 with a title longer than the drop-down.wav"};
  for (int i = 0; i < 3; ++i) {
    tasks.emplace_back([=] {
      wav(root / "folder/album" / album_names[i], clean(mix(rate, 60.0, 611 + i), album_lufs[i]));
    });
  }
  // A folder holding only a folder: it has no tracks of its own.
  tasks.emplace_back([=] { wav(root / "folder/deep/inner/inner-one.wav", clean(mix(rate, 8.0, 621), -16.0)); });

  // The first FLAC track is a quiet mix under a 12 Hz rumble that takes up
  // the peaks and adds almost no loudness: made at −14 LUFS under club's
  // ceiling it lands about a decibel short, so the album is set lower than
  // asked and every track's plan is a replan on its analysis, provisional
  // until applied.
  for (int i = 0; i < 3; ++i) {
    tasks.emplace_back([=] {
      auto track = clean(mix(rate, 60.0, 701 + i), i == 0 ? album_lufs[i] - 6.0 : album_lufs[i]);
      if (i == 0) add_rumble(track, 12.0, 0.55);
      write_audio(root / ("album-flac/flac-" + std::to_string(i + 1) + ".flac"), iow::Container::Flac, track);
    });
  }
  for (int i = 0; i < 24; ++i) {
    tasks.emplace_back([=] {
      char name[32];
      std::snprintf(name, sizeof name, "list/list-%02d.wav", i + 1);
      wav(root / name, clean(mix(rate, 8.0, 901 + i), -14.0 - (i % 6)));
    });
  }

  // The probe's six: three that are not audio, an MP3, and two WAV-family
  // files of which one is cut short.
  std::string noise(4096, '\0');
  std::uint32_t state = 2463534242u;
  for (auto& byte : noise) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xffu);
  }
  write_bytes(root / "probe/not-audio.wav", noise);
  write_bytes(root / "probe/empty.wav", "");
  write_bytes(root / "probe/text.wav", "These are notes about a song, saved with the wrong name.\n");
  tasks.emplace_back([=] {
    const auto probe_mix = clean(mix(rate, 8.0, 1001), -16.0);
    mp3(root / "probe/real.mp3", probe_mix);
    write_audio(root / "probe/real.flac", iow::Container::Flac, probe_mix);
    cut_short(root / "probe/broken.wav", probe_mix);
  });

  // One after the other: the image loaders are set up on first use.
  tasks.emplace_back([=] {
    picture(root / "cover.jpg", 1000, 1000, "jpeg");
    picture(root / "cover-wide.png", 4000, 3000, "png");
  });
  run_all(tasks);
}

}  // namespace

int main(int argc, char** argv) {
  tarvik::core::restart_with_huge_pages(argv);
  if (argc != 2 || std::string_view(argv[1]).starts_with('-')) {
    std::fputs("usage: make_selftest_inputs <folder>\n", stderr);
    return 1;
  }
  try {
    make_all(argv[1]);
  } catch (const Failed& failed) {
    std::fprintf(stderr, "make_selftest_inputs: %s\n", failed.sentence.c_str());
    return 1;
  } catch (const fs::filesystem_error& error) {
    std::fprintf(stderr, "make_selftest_inputs: %s\n", error.what());
    return 1;
  }
  std::printf("wrote the self-test's inputs into %s\n", argv[1]);
  return 0;
}
