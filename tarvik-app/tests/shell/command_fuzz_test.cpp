// Every command of the window, in process and without a window, driven with
// hostile arguments in a random order: missing keys, wrong types, huge and
// negative numbers, deep nesting, invalid UTF-8, paths to folders, FIFOs,
// /dev/zero and links, arguments that are no object and raw bytes. Every
// call must be answered exactly once within its bound, a refusal with one
// line of valid UTF-8, an answer with valid JSON; nothing may throw, hang or
// (under the address and undefined-behaviour sanitizers) touch memory it
// should not. TARVIK_FUZZ_ROUNDS sets the number of calls (default 1500);
// TARVIK_FUZZ_SECONDS bounds the run (default 120).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "referee.hpp"
#include "signals.hpp"
#include "scoped_env.hpp"
#include "tarvik/app/commands/dispatch.hpp"
#include "tarvik/app/commands/read_delay.hpp"
#include "tarvik/app/commands/settings_commands.hpp"
#include "tarvik/app/commands/load_worker.hpp"
#include "tarvik/app/commands/make_hold.hpp"
#include "tarvik/app/startup/self_test_hooks.hpp"
#include "tarvik/app/startup/window_commands.hpp"
#include "tarvik/core/path_text.hpp"

namespace tarvik::app {
using commands::AUTOTEST_READ_DELAY_MS;
using commands::load_settings;
using model::AppHandle;
using model::AppState;
using model::ModelGuard;
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtoull(text, nullptr, 10);
}

// A nesting of `depth` arrays around a number, built without recursion.
json nested(std::size_t depth) {
  std::string text(depth, '[');
  text += "1";
  text.append(depth, ']');
  return json::parse(text);
}

// The scratch world the commands see: a folder with a short real mix, a
// link to it, a FIFO, a folder named like audio, a file that is no audio,
// and names with markup, a newline and invalid UTF-8.
struct World {
  test::TempDir dir;
  fs::path mix, link, fifo, folder, words, out;
  std::vector<std::string> paths;
  World() {
    mix = dir.path / "mix.wav";
    test::write_float_wav(mix, test::music_like(44100, 0.5, 0.3, 7));
    link = dir.path / "link.wav";
    fs::create_symlink(mix, link);
    fifo = dir.path / "pipe.wav";
    ::mkfifo(fifo.c_str(), 0600);
    folder = dir.path / "folder.flac";
    fs::create_directories(folder);
    words = dir.path / "words.wav";
    std::ofstream(words) << "<b>not audio</b>\n";
    out = dir.path / "out";
    fs::create_directories(out);
    paths = {mix.string(),
             link.string(),
             fifo.string(),
             folder.string(),
             words.string(),
             out.string(),
             dir.path.string(),
             "/dev/zero",
             (dir.path / "missing.wav").string(),
             (dir.path / "caf\xe9 \xff.wav").string(),
             (dir.path / "two\nlines \u202e.wav").string(),
             (dir.path / "x (writing\u2026)").string(),
             std::string(300, 'p'),
             ""};
  }
};

// The working folder for the scope: a relative path a call names (an export
// into "con", a reference "caf\xe9") lands in the scratch folder.
struct InFolder {
  fs::path before = fs::current_path();
  explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(before); }
};

// Picks hostile and plausible values for any key.
struct Values {
  std::mt19937_64 random;
  const World& world;
  bool deep_used = false;  // the last payload holds the deep nesting (never copied or dumped: both recurse)
  Values(std::uint64_t seed, const World& w) : random(seed), world(w) {}

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); }

  std::string text() {
    static const std::vector<std::string> texts = {
        "", " ", "streaming", "club", "vinyl", "profile", "reference", "profile+reference", "dark", "light", "system",
        "title", "artist", "isrc", "export_base", "export_base_default", "wav", "aiff", "flac", "16-44.1", "24-48",
        "site", "download", "mail", "main", "settings", "about", "release", "tracks", "sound",
        "caf\xe9", "\xff\xfe", "\xed\xa0\x80", "a\0b", "<script>x</script>", "\"'\\", "con", "a:b", "x.",
        "\u202ename", "\u200b", std::string(245, 'n'), std::string(100'000, 'z')};
    if (pick(3) == 0) return world.paths[pick(world.paths.size())];
    return texts[pick(texts.size())];
  }

  json number() {
    switch (pick(10)) {
      case 0: return 0;
      case 1: return 1;
      case 2: return 2;
      case 3: return -1;
      case 4: return std::uint64_t{18446744073709551615u};
      case 5: return std::int64_t{-9223372036854775807LL - 1};
      case 6: return 1.5;
      case 7: return 1e308;
      case 8: return std::uint64_t{1} << 53;
      default: return static_cast<std::uint64_t>(pick(100'000));
    }
  }

  json any(int depth = 0) {
    switch (pick(depth > 1 ? 6 : 9)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: case 3: return number();
      case 4: case 5: return text();
      case 6: {
        json list = json::array();
        for (std::size_t k = pick(4); k > 0; --k) list.push_back(pick(2) ? json(text()) : any(depth + 1));
        return list;
      }
      case 7: {
        json object = json::object();
        for (const char* key : {"dir", "rows", "containers", "mp3", "overwrite", "album", "year", "loudness_db",
                                "low", "mid", "high", "amount", "title"})
          if (pick(3) == 0) object[key] = any(depth + 1);
        return object;
      }
      default:
        // A deep nesting in one call of twenty or so, one at most: its parse
        // is the dearest step of the run.
        if (deep_used || pick(20) != 0) return text();
        deep_used = true;
        return nested(1'000'000);
    }
  }

  // A request a page could send, with one field made hostile now and then.
  json request() {
    json r = {{"dir", pick(3) ? world.out.string() : text()},
              {"rows", json::array({"16-44.1"})},
              {"containers", json::array({"wav"})},
              {"mp3", false},
              {"overwrite", pick(2) == 0}};
    if (pick(3) == 0) r[pick(2) ? "rows" : "containers"] = any(1);
    return r;
  }

  json controls() {
    json c = json::object();
    for (const char* key : {"loudness_db", "low", "mid", "high", "amount", "width", "ceiling"}) c[key] = number();
    return c;
  }
};

// Every key any command reads.
const std::vector<std::string> keys = {
    "index", "from", "to", "field", "value", "path", "paths", "name", "mode", "on", "metadata", "request", "jobs",
    "theme", "start", "end", "seq", "controls", "rows", "containers", "mp3", "dir", "ms", "id", "width", "height",
    "text", "line", "which", "code", "label", "state", "html", "kind", "overwrite"};

// The arguments of one call: an object of random keys, sometimes no object.
calls::Payload arguments(Values& v) {
  v.deep_used = false;
  switch (v.pick(14)) {
    case 0: return json(nullptr);
    case 1: return json::array();
    case 2: return json(1);
    case 3: return json("x");
    case 4: return calls::Bytes{1, 2, 3};
    default: break;
  }
  static const std::vector<std::string> text_keys = {"field", "value", "name", "mode", "theme", "text", "line",
                                                      "which", "id", "label", "state", "html", "kind"};
  json object = json::object();
  for (const std::string& key : keys) {
    if (v.pick(2) != 0) continue;
    if (std::find(text_keys.begin(), text_keys.end(), key) != text_keys.end()) {
      object[key] = v.pick(4) ? json(v.text()) : v.any();
      continue;
    }
    if (key == "paths") object[key] = v.pick(2) ? json::array({v.text(), v.text()}) : v.any();
    else if (key == "request") object[key] = v.pick(4) ? v.request() : v.any();
    else if (key == "controls") object[key] = v.pick(4) ? v.controls() : v.any();
    else if (key == "metadata") object[key] = v.pick(4) ? json{{"album", v.text()}, {"year", v.text()}} : v.any();
    else if (key == "path" || key == "dir") object[key] = v.pick(5) ? json(v.world.paths[v.pick(v.world.paths.size())]) : v.any();
    else object[key] = v.pick(3) ? v.number() : v.any();
  }
  return object;
}

struct Answer {
  std::promise<calls::Answer> promise;
  std::shared_future<calls::Answer> future = promise.get_future().share();
  std::atomic<int> count{0};
};

const std::string exporting_busy = "the export is writing; nothing can be done until it has";

// One call of a main-thread row with empty arguments, answered before it
// returns.
calls::Answer answer_now(const AppHandle& app, std::span<const commands::Command> table, const char* name) {
  std::optional<calls::Answer> got;
  calls::Invoke call{"main", name, json::object(), calls::Reply(name, [&got](calls::Answer a) { got = std::move(a); })};
  if (!commands::dispatch(app, call, table) || !got) return calls::Refusal{std::string("no answer from ") + name};
  return std::move(*got);
}

TEST(CommandFuzz, EveryCommandTakesHostileArgumentsAndAnswersOnce) {
  World world;
  const InFolder here(world.dir.path);
  test::ScopedEnv settings{"TARVIK_SETTINGS", (world.dir.path / "settings.json").c_str()};
  test::ScopedEnv autotest{"TARVIK_AUTOTEST", world.dir.path.c_str()};
  test::ScopedEnv jobs{"TARVIK_JOBS", "2"};
  test::ScopedEnv unflag{"TARVIK_AUTOTEST_UNFLAG", nullptr};
  test::ScopedEnv panic_track{"TARVIK_PANIC_TRACK", nullptr};

  std::vector<commands::Command> table(commands::command_table().begin(), commands::command_table().end());
  for (const commands::Command& row : startup::window_commands()) table.push_back(row);
  for (const commands::Command& row : startup::self_test_commands()) table.push_back(row);

  AppHandle app;
  app.state = std::make_shared<AppState>();
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  app.sink = std::make_shared<const model::EventSink>([sent](std::string_view, std::string_view) {
    sent->fetch_add(1);
    return core::Result<void>{};
  });
  ::testing::internal::CaptureStderr();
  load_settings(app);

  const std::uint64_t rounds = env_number("TARVIK_FUZZ_ROUNDS", 1500);
  const auto budget = std::chrono::seconds(env_number("TARVIK_FUZZ_SECONDS", 120));
  const std::uint64_t seed = env_number("TARVIK_FUZZ_SEED", 20261213);
  Values values(seed, world);
  const auto began = std::chrono::steady_clock::now();
  std::map<std::string, std::uint64_t> calls, refused;
  std::map<std::string, double> spent;  // seconds until answered, per command
  std::vector<std::string> faults;
  std::uint64_t edits_while_exporting = 0;
  std::uint64_t round = 0;
  for (; round < rounds && std::chrono::steady_clock::now() - began < budget && faults.size() < 10; ++round) {
    // Now and then a page's own plausible calls, so that later calls meet
    // tracks, masters and exports.
    // The clearing of exports may take the mix itself.
    if (!fs::exists(world.mix)) test::write_float_wav(world.mix, test::music_like(44100, 0.5, 0.3, 7));
    const commands::Command& row = table[values.pick(table.size())];
    calls::Payload payload = arguments(values);
    if (values.pick(8) == 0) {
      if (row.name == "add_tracks") payload = json{{"paths", json::array({world.mix.string(), world.link.string()})}};
      if (row.name == "make_release") payload = json::object();
      if (row.name == "export_release") payload = json{{"request", values.request()}};
      if (row.name == "set_profile") payload = json{{"name", "streaming"}};
      if (row.name == "focus_track") payload = json{{"index", 0}};
    }
    const std::string described = std::string(row.name) + " " +
                                   (values.deep_used ? std::string("<a nesting a million deep>")
                                    : std::holds_alternative<json>(payload)
                                        ? std::get<json>(payload).dump(-1, ' ', false, json::error_handler_t::replace).substr(0, 300)
                                        : std::string("<bytes>"));
    auto answer = std::make_shared<Answer>();
    calls::Invoke call{"main", std::string(row.name), std::move(payload),
                       calls::Reply(std::string(row.name), [answer](calls::Answer a) {
                         if (answer->count.fetch_add(1) == 0) answer->promise.set_value(std::move(a));
                       })};
    ++calls[std::string(row.name)];
    const auto call_began = std::chrono::steady_clock::now();
    try {
      if (!commands::dispatch(app, call, table)) faults.push_back(described + ": declined");
    } catch (const std::exception& e) {
      faults.push_back(described + ": threw " + e.what());
      continue;
    }
    if (answer->future.wait_for(20s) != std::future_status::ready) {
      faults.push_back(described + ": unanswered after 20 s");
      continue;
    }
    spent[std::string(row.name)] += std::chrono::duration<double>(std::chrono::steady_clock::now() - call_began).count();
    const calls::Answer& a = answer->future.get();
    if (const auto* r = std::get_if<calls::Refusal>(&a)) {
      ++refused[std::string(row.name)];
      if (r->sentence.empty()) faults.push_back(described + ": an empty refusal");
      if (!core::is_utf8(r->sentence)) faults.push_back(described + ": a refusal that is not UTF-8");
      // The shell sends it as JSON, inside a GLib callback: that must not
      // throw.
      try {
        (void)json{{"err", r->sentence}}.dump();
      } catch (const std::exception& e) {
        faults.push_back(described + ": a refusal the shell could not send: " + e.what());
      }
    } else if (const auto* j = std::get_if<calls::JsonAnswer>(&a)) {
      if (!json::accept(j->text)) faults.push_back(described + ": an answer that is not JSON: " + j->text.substr(0, 200));
    }
    // An export that started is followed at once by the edits that would
    // change what it writes: while it still writes (before the call and
    // after it) each must be refused with the busy sentence.
    if (row.name == "export_release" && std::holds_alternative<calls::JsonAnswer>(a)) {
      for (const char* edit : {"reset_adjustments", "clear_cover", "use_suggested_titles"}) {
        const bool before = lock(*app.state)->exporting;
        const calls::Answer edited = answer_now(app, table, edit);
        const bool after = lock(*app.state)->exporting;
        if (!(before && after)) continue;
        ++edits_while_exporting;
        const auto* r = std::get_if<calls::Refusal>(&edited);
        if (!r || r->sentence != exporting_busy)
          faults.push_back(std::string(edit) + " during an export: " + (r ? "refused with " + r->sentence : "accepted"));
      }
    }
    // The self-test's slowing of reads is its own; a slowing of years would
    // only make the later reads wait for it.
    if (row.name == "autotest_read_delay") AUTOTEST_READ_DELAY_MS.store(0);
    // A held make would wait out its bound in every later make.
    if (row.name == "autotest_make_hold") (void)commands::autotest_make_hold(app, false);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  // Whatever the calls started (loads, a make, an export) ends.
  const auto until = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    bool busy = false;
    {
      ModelGuard m = lock(*app.state);
      busy = m->making || m->scanning || m->exporting || m->applying || m->loading || m->reads_in_flight > 0;
    }
    if (!busy && app.state.use_count() == 1) break;
    if (std::chrono::steady_clock::now() > until) {
      faults.push_back("the work the calls started did not end within 120 s");
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(faults.empty()) << [&] {
    std::string all;
    for (const std::string& f : faults) all += f + "\n";
    return all;
  }();
  std::uint64_t total_refused = 0;
  for (const auto& [name, n] : refused) total_refused += n;
  std::printf("%llu calls over %zu commands in %.1f s (seed %llu), %llu refused, %llu events sent, %llu edits "
              "during an export\n",
              static_cast<unsigned long long>(round), calls.size(), seconds, static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(total_refused), static_cast<unsigned long long>(sent->load()),
              static_cast<unsigned long long>(edits_while_exporting));
  std::vector<std::pair<double, std::string>> dearest;
  for (const auto& [name, t] : spent) dearest.emplace_back(t, name);
  std::sort(dearest.rbegin(), dearest.rend());
  for (std::size_t k = 0; k < std::min<std::size_t>(5, dearest.size()); ++k)
    std::printf("  %s: %.1f s over %llu calls\n", dearest[k].second.c_str(), dearest[k].first,
                static_cast<unsigned long long>(calls[dearest[k].second]));
  for (const commands::Command& row : table)
    EXPECT_GT(calls[std::string(row.name)], 0u) << row.name << " was never called: raise TARVIK_FUZZ_ROUNDS";
}

}  // namespace
}  // namespace tarvik::app
