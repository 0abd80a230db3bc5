// The window shell's plain parts, without a window: argument binding and its
// sentences, the reply channel, accelerators, the embedded-page table and the
// application's own configuration.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tarvik/app/calls/args.hpp"
#include "tarvik/app/shell/menu.hpp"
#include "tarvik/app/calls/reply.hpp"
#include "tarvik/app/startup/window_config.hpp"

namespace tarvik::app::shell {
namespace {

using tarvik::app::calls::Bytes;
using tarvik::app::calls::Payload;
using nlohmann::json;

// The refusal sentences are built in layers: `invalid_args` takes the argument, the command and a
// finished reason, here the result of `missing_key`, and puts its own words in front. The Args
// tests below expect these same sentences from the readers, so a change of wording here changes
// them too.
TEST(ShellSentences, Wording) {
  EXPECT_EQ(tarvik::app::calls::command_not_found("make_master"), "Command make_master not found");
  EXPECT_EQ(tarvik::app::calls::invalid_args("index", "remove_track", tarvik::app::calls::missing_key("remove_track", "index")),
            "invalid args `index` for command `remove_track`: command remove_track missing required key index");
  EXPECT_EQ(tarvik::app::calls::bytes_payload("set_profile", "name"),
            "command set_profile expected a value for key name but the IPC call used a bytes payload");
}

TEST(ShellArgs, KindsTable) {
  const std::string prefix = "invalid args `k` for command `c`: ";
  struct Case {
    json value;
    std::string kind;  // reader
    // Holds only the reason; the comparison puts the common prefix in front when it isn't empty.
    std::string want;  // "" = accepted
  };
  // The rows sit on the edges of each range: 18446744073709551615 is the largest u64, while
  // 2147483648 and -2147483649 are one step outside i32. A fraction is refused for an index, but a
  // whole number is accepted as an f64. In a list of texts the sentence names the offending
  // element, not the list.
  const std::vector<Case> cases = {
      {0, "index", ""},
      {json(18446744073709551615ull), "index", ""},
      {-1, "index", "invalid value: integer `-1`, expected u64"},
      {1.5, "index", "invalid type: floating point `1.5`, expected u64"},
      {"3", "index", "invalid type: string \"3\", expected u64"},
      {nullptr, "index", "invalid type: null, expected u64"},
      {7, "count", ""},
      {-7, "code", ""},
      {2147483648ll, "code", "invalid value: integer `2147483648`, expected i32"},
      {-2147483649ll, "code", "invalid value: integer `-2147483649`, expected i32"},
      {2.5, "number", ""},
      {3, "number", ""},
      {"x", "number", "invalid type: string \"x\", expected f64"},
      {true, "flag", ""},
      {1, "flag", "invalid value: integer `1`, expected a boolean"},
      {"a", "text", ""},
      {nullptr, "text", "invalid type: null, expected a string"},
      {json::array({"a", "b"}), "texts", ""},
      {json::array({"a", 3}), "texts", "invalid value: integer `3`, expected a string"},
      {json::object(), "texts", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    // nlohmann reads a list of pairs that each begin with a string as an object, so this is {"k":
    // value, "other": 1}. The second key shows that a key nobody asks for doesn't disturb the
    // reading.
    tarvik::app::calls::Payload payload = json{{"k", c.value}, {"other", 1}};
    tarvik::app::calls::Args args("c", payload);
    std::string got;
    // Generic because the readers return results of different value types; only success or the
    // error sentence is kept.
    auto take = [&](const auto& r) { got = r ? "" : r.error(); };
    // Each kind needs its own line here: a kind that no line matches leaves `got` empty, which
    // reads as accepted.
    if (c.kind == "index") take(args.index("k"));
    if (c.kind == "count") take(args.count("k"));
    if (c.kind == "code") take(args.code("k"));
    if (c.kind == "number") take(args.number("k"));
    if (c.kind == "flag") take(args.flag("k"));
    if (c.kind == "text") take(args.text("k"));
    if (c.kind == "texts") take(args.texts("k"));
    EXPECT_EQ(got, c.want.empty() ? "" : prefix + c.want) << c.kind << " " << c.value.dump();
  }
}

TEST(ShellArgs, MissingOptionalAndBytes) {
  tarvik::app::calls::Payload empty = json::object();
  tarvik::app::calls::Args a("remove_track", empty);
  EXPECT_EQ(a.index("index").error(),
            "invalid args `index` for command `remove_track`: command remove_track missing required key index");
  // Absent and null mean no value for an optional key.
  EXPECT_EQ(a.optional_text("path").value(), std::nullopt);
  // One payload serves both optional readers: the null path reads as no value, while the code
  // beside it must still come through as 3.
  tarvik::app::calls::Payload null_path = json{{"path", nullptr}, {"code", 3}};
  EXPECT_EQ(tarvik::app::calls::Args("set_reference", null_path).optional_text("path").value(), std::nullopt);
  EXPECT_EQ(tarvik::app::calls::Args("quit", null_path).optional_code("code").value(), 3);
  // A payload that is not an object has no keys.
  Payload not_object = json::array();
  EXPECT_FALSE(tarvik::app::calls::Args("c", not_object).text("k").has_value());
  Payload bytes = Bytes{1, 2, 3};
  EXPECT_EQ(tarvik::app::calls::Args("set_profile", bytes).text("name").error(),
            "invalid args `name` for command `set_profile`: command set_profile expected a value for key name but the "
            "IPC call used a bytes payload");
  // An optional key doesn't excuse a bytes payload. `has_value` here asks the outer result, so
  // this is a refusal and not the empty optional that an absent key gives.
  EXPECT_FALSE(tarvik::app::calls::Args("quit", bytes).optional_code("code").has_value());
}

TEST(ShellArgs, RecordReaderSentenceIsTheLastPart) {
  tarvik::app::calls::Payload payload = json{{"metadata", json::object()}};
  // The reader returns its bare sentence, and `record` puts the argument and command in front. The
  // empty object has no album, so the error branch is the one taken.
  std::function<tarvik::core::Result<int>(const json&)> reader = [](const json& v) -> tarvik::core::Result<int> {
    if (!v.contains("album")) return std::unexpected(std::string("missing field `album`"));
    return 1;
  };
  EXPECT_EQ(tarvik::app::calls::Args("set_metadata", payload).record<int>("metadata", reader).error(),
            "invalid args `metadata` for command `set_metadata`: missing field `album`");
}

TEST(ShellReply, AnsweredOnceFromAnyThreadAndRefusedWhenDropped) {
  std::atomic<int> delivered{0};
  std::vector<tarvik::app::calls::Answer> answers;
  std::mutex m;
  // Runs on whichever thread answers, hence the lock around the vector. All the replies in this
  // test feed the same list, so answers are found by arrival: 0 the JSON, 1 the refusal, 2 the
  // bytes.
  auto sink = [&](tarvik::app::calls::Answer a) {
    std::lock_guard lock(m);
    answers.push_back(std::move(a));
    delivered++;
  };
  {
    tarvik::app::calls::Reply r("apply", sink);
    std::vector<std::thread> racers;
    std::atomic<int> wins{0};
    // Eight threads answer the same reply at once; `json` returns true only to the one whose
    // answer was taken, so the wins must add up to 1.
    for (int i = 0; i < 8; ++i) racers.emplace_back([&] { wins += r.json("1") ? 1 : 0; });
    // The threads hold a reference to `r` and `wins`, so they must end before the count is read
    // and before the scope destroys both.
    for (auto& t : racers) t.join();
    EXPECT_EQ(wins.load(), 1);
    EXPECT_TRUE(r.answered());
  }
  // Read after `r` is destroyed: an answered reply adds no refusal on its way out.
  EXPECT_EQ(delivered.load(), 1);
  { tarvik::app::calls::Reply dropped("verify", sink); }
  // An assertion that stops the test, because the next line indexes the second answer.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(std::get<tarvik::app::calls::Refusal>(answers[1]).sentence, "the command verify ended without an answer");
  {
    tarvik::app::calls::Reply moved_from("x", sink);
    // Both objects die at the end of this scope, but the duty to answer went with the move. Had
    // the moved-from reply sent its own refusal, the count below would be 4 instead of 3.
    tarvik::app::calls::Reply keeper = std::move(moved_from);
    keeper.bytes({1, 2});
  }
  EXPECT_EQ(delivered.load(), 3);
  EXPECT_EQ(std::get<tarvik::app::calls::BytesAnswer>(answers[2]).bytes, (tarvik::app::calls::Bytes{1, 2}));
}

TEST(ShellMenu, AcceleratorsInGtkForm) {
  // Letters become lower case, while punctuation and Enter take GTK's key names. In "CmdOrCtrl++"
  // the first plus separates and the second is the key itself.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"CmdOrCtrl+Q", "<Control>q"},         {"CmdOrCtrl+,", "<Control>comma"},
      {"CmdOrCtrl+1", "<Control>1"},         {"CmdOrCtrl+Shift+L", "<Control><Shift>l"},
      {"CmdOrCtrl++", "<Control>plus"},      {"F11", "F11"},
      {"Alt+Enter", "<Alt>Return"},
  };
  for (const auto& [in, want] : table) EXPECT_EQ(gtk_accelerator(in).value_or("none"), want) << in;
  EXPECT_EQ(gtk_accelerator("Hyper+Q"), std::nullopt);
  // Nothing follows the separator, so there is no key to bind, unlike the doubled plus in the
  // table.
  EXPECT_EQ(gtk_accelerator("CmdOrCtrl+"), std::nullopt);
}

TEST(ShellMenu, LinuxDefaultHasAQuitAnEditAndAView) {
  Menu menu = default_menu("Halvane");
  ASSERT_EQ(menu.bar.size(), 3u);
  auto app = std::get<std::shared_ptr<Submenu>>(menu.bar[0]);
  EXPECT_EQ(app->title, "Halvane");
  // Quit has to stay the last entry of the first menu; `std::get` throws, and so fails the test,
  // if another kind of entry ends it.
  auto quit = std::get<PredefinedItem>(app->entries.back());
  EXPECT_EQ(quit.kind, Predefined::quit);
  EXPECT_EQ(quit.text, "Quit Halvane");  // no mnemonic mark
  EXPECT_EQ(std::get<std::shared_ptr<Submenu>>(menu.bar[1])->title, "Edit");
  EXPECT_EQ(std::get<std::shared_ptr<Submenu>>(menu.bar[2])->title, "View");
}

TEST(WindowConfig, ApplicationSettings) {
  auto v = tarvik::app::startup::window_config::parse_version(tarvik::app::startup::window_config::version);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 1u);
  // In turn: too few parts, too many, a leading zero, a negative part, nothing at all, and a
  // hyphen with no pre-release after it.
  for (std::string_view bad : {"1.0", "1.0.0.0", "01.0.0", "1.-1.0", "", "1.0.0-"}) {
    EXPECT_EQ(tarvik::app::startup::window_config::parse_version(bad).error(), std::string(bad) + " is not a semantic version");
  }
  WindowConfig main = tarvik::app::startup::window_config::main_window();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Halvane");
  EXPECT_EQ(main.width, 1100);
  // The height exceeds the minimum by 32, the frame that the FitPage test finds around a 1100 ×
  // 760 page in a window of this size.
  EXPECT_EQ(main.height, 792);
  EXPECT_EQ(main.min_width, 1100);
  EXPECT_EQ(main.min_height, 760);
  EXPECT_TRUE(main.drag_drop);
  // Compared as a whole list, so an added, dropped or reordered directive fails here.
  EXPECT_EQ(tarvik::app::startup::window_config::content_security_policy(),
            (std::vector<std::string>{"default-src 'self'", "connect-src ipc:", "style-src 'self' 'unsafe-inline'",
                                      "base-uri 'none'", "form-action 'none'", "object-src 'none'"}));
  auto config = tarvik::app::startup::window_config::shell_config();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->windows.size(), 1u);
  // Every embedded page inflates to its recorded size.
  for (const EmbeddedFile& f : tarvik::app::startup::window_config::pages()) {
    auto bytes = inflate(f);
    ASSERT_TRUE(bytes.has_value()) << f.key;
    EXPECT_EQ(bytes->size(), f.size);
  }
  // An unknown path gives no value, not an empty page.
  EXPECT_EQ(config->assets("/no-such-page.html"), std::nullopt);
  // The window icon: 1024 × 1024 RGBA, transparent corners, opaque middle.
  ASSERT_TRUE(config->icon.has_value());
  EXPECT_EQ(config->icon->width, 1024u);
  // 1024 × 1024 pixels at 4 bytes each.
  EXPECT_EQ(config->icon->rgba.size(), 4194304u);
  EXPECT_EQ(config->icon->rgba[3], 0);
  // Alpha is the fourth byte of a pixel. Index 3 above is that of the first pixel; row 512, column
  // 512 is pixel 524800, whose alpha is byte 2099203.
  EXPECT_EQ(config->icon->rgba[(512 * 1024 + 512) * 4 + 3], 255);
  // The themed icon the windows name is the desktop entry's Icon=.
  EXPECT_EQ(config->icon_name, "app.halvane.Halvane");
}

}  // namespace
}  // namespace tarvik::app::shell
