// The rows of the track list and release data commands: their names, where
// they run, and their binding of the page's arguments in order, called as the
// dispatcher calls them. A refused binding runs no body: nothing changes and
// no readout is sent.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "tarvik/app/commands/release_data.hpp"
#include "tarvik/app/commands/track_list.hpp"

namespace tarvik::app {
using model::Model;
using model::ModelGuard;
namespace {

namespace fs = std::filesystem;
using commands::Output;
using nlohmann::json;
using test_commands::CommandFixture;

// Calls the rows of the two command tables by name with JSON payloads and checks three things for
// each: the answer or refusal text, the model afterwards and the count of readouts. Binding
// failures are expected to stop before the body, so those tests look for a count of zero. Most
// tests build their own fixture per payload, while the one on bound calls shares a fixture across
// its cases, which makes their order part of the test. The text below is the fixed beginning of a
// refused `index`, shared by the missing and the ill-typed cases.
constexpr const char* opening = "invalid args `index` for command `remove_track`: ";

Model two_tracks() {
  Model m;
  m.tracks.emplace_back("/music/a.wav");
  m.tracks.emplace_back("/music/b.wav");
  Model::renumber_bases(m.tracks);
  m.focused = 0;
  return m;
}

TEST(TrackListRows, NamesInTableOrderAllOnTheMainThread) {
  std::vector<std::string_view> names;
  // The track list's table is joined first and release data's second, so the expected names are
  // the first table's five followed by the second table's six. Adding, renaming or reordering a
  // row in either table needs the same change in the list below.
  for (const auto& rows : {commands::track_list_commands(), commands::release_data_commands()})
    for (const commands::Command& row : rows) {
      names.push_back(row.name);
      EXPECT_EQ(row.runs, commands::Runs::main) << row.name;
    }
  EXPECT_EQ(names, (std::vector<std::string_view>{"add_tracks", "open_file", "remove_track", "remove_flagged",
                                                  "move_track", "set_track_field", "use_suggested_titles",
                                                  "set_metadata", "set_cover", "clear_cover", "set_release_folder"}));
}

TEST(TrackListRows, AMissingOrIllTypedIndexIsRefusedBeforeTheBody) {
  struct Case {
    json payload;
    std::string refusal;  // exact, or the opening when it ends with ": "
  };
  // The missing key has its whole sentence pinned. The ill-typed values pin the beginning alone,
  // so the reader's own wording after it may change. -1 and 1.5 are JSON numbers and are refused
  // all the same: an index must be a whole number from 0 up.
  const std::vector<Case> cases{
      {json::object(), std::string(opening) + "command remove_track missing required key index"},
      {json{{"index", -1}}, opening},
      {json{{"index", 1.5}}, opening},
      {json{{"index", "0"}}, opening},
      {json{{"index", nullptr}}, opening},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    // A fixture per case keeps the readout count and the track count from carrying over between
    // payloads.
    CommandFixture f(two_tracks());
    const auto answer = f.call(commands::track_list_commands(), "remove_track", c.payload);
    ASSERT_FALSE(answer);
    if (c.refusal.ends_with(": ")) EXPECT_TRUE(answer.error().starts_with(c.refusal)) << answer.error();
    else EXPECT_EQ(answer.error(), c.refusal);
    EXPECT_EQ(f.model()->tracks.size(), 2u);
    EXPECT_EQ(f.readouts(), 0u);
  }
}

TEST(TrackListRows, MoveTrackBindsFromFirstAndNeverLooksAtTo) {
  // The third payload has a bad `from` and no `to`, and the refusal still names `from`. That shows
  // the arguments are bound in order and the first failure ends the binding.
  for (const json& payload : {json{{"to", 0}}, json{{"from", "a"}, {"to", 0}}, json{{"from", "a"}}}) {
    SCOPED_TRACE(payload.dump());
    CommandFixture f(two_tracks());
    const auto answer = f.call(commands::track_list_commands(), "move_track", payload);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("invalid args `from` for command `move_track`: ")) << answer.error();
    EXPECT_EQ(f.readouts(), 0u);
  }
  CommandFixture f(two_tracks());
  // With a good `from` the binding goes on to `to`, which is now the one reported missing.
  const auto to = f.call(commands::track_list_commands(), "move_track", json{{"from", 0}});
  ASSERT_FALSE(to);
  EXPECT_EQ(to.error(), "invalid args `to` for command `move_track`: command move_track missing required key to");
}

TEST(TrackListRows, SetMetadataRefusesWhatItsReaderRefuses) {
  CommandFixture f;
  // The key `album` is left out. The reader's own message has to come through at the end of the
  // refusal, after the beginning that names the argument and the command.
  const json metadata{{"album_artist", ""}, {"year", ""}, {"genre", ""}, {"label", ""}, {"catalogue", ""}};
  const auto answer = f.call(commands::release_data_commands(), "set_metadata", json{{"metadata", metadata}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("invalid args `metadata` for command `set_metadata`: ")) << answer.error();
  EXPECT_TRUE(answer.error().ends_with("missing field `album`")) << answer.error();
  EXPECT_EQ(f.readouts(), 0u);
}

TEST(TrackListRows, BoundCallsRunTheirBodiesAndAnswer) {
  CommandFixture f(two_tracks());
  struct Case {
    std::span<const commands::Command> rows;
    const char* name;
    json payload;
    std::optional<std::string> refusal;  // else the answer is null
  };
  const auto list = commands::track_list_commands();
  const auto data = commands::release_data_commands();
  // The cases build on each other. Moving 1 to 0 puts b.wav first, so the title set at index 0
  // lands on b.wav, with " B " trimmed to "B". An extra key such as `unused` is ignored, and a
  // command without arguments takes a null payload as well as an empty object.
  const std::vector<Case> cases{
      // Past the lists: the bodies' own refusals.
      {list, "remove_track", json{{"index", 5}, {"unused", true}}, "no such track"},
      {list, "move_track", json{{"from", 1}, {"to", 0}}, std::nullopt},
      {list, "remove_flagged", json{{"index", 0}}, "no such flagged file"},
      {data, "set_track_field", json{{"index", 0}, {"field", "title"}, {"value", " B "}}, std::nullopt},
      {data, "set_track_field", json{{"index", 0}, {"field", "Title"}, {"value", ""}}, "no field called Title"},
      {data, "use_suggested_titles", json(), std::nullopt},
      {data, "clear_cover", json::object(), std::nullopt},
      {data, "set_release_folder", json{{"name", "a:b"}}, "`:` cannot be in a file name"},
      {data, "set_release_folder", json{{"name", " Night "}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = f.call(c.rows, c.name, c.payload);
    if (c.refusal) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.refusal);
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_TRUE(std::holds_alternative<std::monostate>(*answer));
    }
  }
  ModelGuard m = f.model();
  EXPECT_EQ(m->tracks[0].path, "/music/b.wav");
  EXPECT_EQ(m->tracks[0].title, "B");
  // The moved track takes the focus, so it stands at the move's target, 0.
  EXPECT_EQ(m->focused, 0u);
  EXPECT_EQ(m->release_folder, "Night");
}

TEST(TrackListRows, SetCoverAnswersItsSentenceAsAJsonString) {
  test::TempDir dir;
  // The PNG signature padded with zeros to 40 bytes, the size the answer names. No picture follows
  // it, so the command must accept a cover without decoding it.
  std::vector<char> png = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1A', '\n'};
  png.resize(40, 0);
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before the command reads it.
  std::ofstream(dir.path / "cover.png", std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  CommandFixture f;
  const auto answer =
      f.call(commands::release_data_commands(), "set_cover", json{{"path", (dir.path / "cover.png").string()}});
  ASSERT_TRUE(answer) << answer.error();
  // The quotes belong to the text: the answer is already JSON, not a plain string still to be
  // encoded.
  EXPECT_EQ(std::get<commands::JsonText>(*answer).text, "\"cover.png, 40 bytes, image/png\"");
}

TEST(TrackListRows, AddTracksRefusesAPathThatIsNotText) {
  CommandFixture f;
  // One bad element refuses the whole list, although "a" before it is text.
  const auto answer = f.call(commands::track_list_commands(), "add_tracks", json{{"paths", json::array({"a", 1})}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("invalid args `paths` for command `add_tracks`: ")) << answer.error();
  EXPECT_EQ(f.readouts(), 0u);
}

}  // namespace
}  // namespace tarvik::app
