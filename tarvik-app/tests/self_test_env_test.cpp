// The readout's self-test keys and the probe switch, read from the
// environment at every build.
#include "tarvik/app/runtime/self_test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "referee.hpp"
#include "scoped_env.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/readout/readout.hpp"

namespace tarvik::app {
using model::Model;
using readout::Readout;
using readout::build_readout;
using runtime::unflag;
namespace {

using test::ScopedEnv;

// Not UTF-8: a lone continuation byte.
constexpr const char* not_utf8 = "/tmp/\x80x";

// Each ScopedEnv below sets the same variable over the one before it, so an expectation sees the
// latest value. A readout is a snapshot: it must be built again after each change, which is why
// only the first is kept in a local.
TEST(SelfTestEnv, AutotestSetToEmptyIsOnWithoutAFolder) {
  const ScopedEnv autotest("TARVIK_AUTOTEST", "");
  const Readout r = build_readout(Model());
  EXPECT_TRUE(r.autotest);
  EXPECT_EQ(r.autotest_dir, std::nullopt);
  const ScopedEnv unset("TARVIK_AUTOTEST", nullptr);
  EXPECT_FALSE(build_readout(Model()).autotest);
  const ScopedEnv folder("TARVIK_AUTOTEST", "/tmp/run");
  EXPECT_TRUE(build_readout(Model()).autotest);
  EXPECT_EQ(build_readout(Model()).autotest_dir, "/tmp/run");
  // A value that isn't UTF-8 still turns the self-test on but yields no folder, so `autotest`
  // can't be worked out from whether `autotest_dir` is present.
  const ScopedEnv bad("TARVIK_AUTOTEST", not_utf8);
  EXPECT_TRUE(build_readout(Model()).autotest) << "set at all";
  EXPECT_EQ(build_readout(Model()).autotest_dir, std::nullopt);
}

TEST(SelfTestEnv, TextsAndFlags) {
  struct Case {
    const char* value;
    std::optional<std::string> text;
  };
  // Unset, empty and non-UTF-8 values all read as no text. " x " keeps its spaces: these texts
  // aren't trimmed, unlike the pieces of the skip list.
  for (const Case& c : {Case{nullptr, std::nullopt}, Case{"", std::nullopt}, Case{not_utf8, std::nullopt},
                        Case{"/tmp/album", "/tmp/album"}, Case{" x ", " x "}}) {
    const ScopedEnv album("TARVIK_AUTOTEST_ALBUM", c.value);
    const ScopedEnv panic("TARVIK_PANIC_THREAD", c.value);
    const ScopedEnv broken("TARVIK_AUTOTEST_BROKEN", c.value);
    const ScopedEnv fail("TARVIK_AUTOTEST_FORCE_FAIL", c.value);
    const ScopedEnv probe_only("TARVIK_AUTOTEST_PROBE_ONLY", c.value);
    const Readout r = build_readout(Model());
    // Building a std::string from a null pointer is undefined, so the unset case needs a label of
    // its own.
    const std::string label = c.value ? c.value : "(unset)";
    EXPECT_EQ(r.autotest_album, c.text) << label;
    EXPECT_EQ(r.autotest_panic, c.text) << label;
    EXPECT_EQ(r.autotest_broken, c.text) << label;
    // These two are switches, on exactly when the value would count as text. An empty value
    // therefore leaves them off, whereas an empty TARVIK_AUTOTEST is on.
    EXPECT_EQ(r.autotest_force_fail, c.text.has_value()) << label;
    EXPECT_EQ(r.autotest_probe_only, c.text.has_value()) << label;
  }
}

TEST(SelfTestEnv, SkipListIsSplitTrimmedAndWithoutEmptyPieces) {
  struct Case {
    const char* value;
    std::vector<std::string> names;
  };
  // " a , ,b," splits into " a ", " ", "b" and ""; trimming gives "a", "", "b", "", and dropping
  // the empties leaves a and b. Inner spaces stay, as in "x y". One invalid byte discards the
  // whole list, so "\xff,a" doesn't yield a.
  for (const Case& c : {Case{" a , ,b,", {"a", "b"}}, Case{nullptr, {}}, Case{"", {}}, Case{",,", {}},
                        Case{"\xff,a", {}}, Case{"one", {"one"}}, Case{"\tx y\n,z", {"x y", "z"}}}) {
    const ScopedEnv skip("TARVIK_AUTOTEST_SKIP", c.value);
    EXPECT_EQ(build_readout(Model()).autotest_skip, c.names) << (c.value ? c.value : "(unset)");
  }
}

TEST(SelfTestEnv, CoverBytesFromTheFilesSize) {
  const test::TempDir dir;
  const auto cover = dir.path / "cover.jpg";
  // The unnamed stream is closed at the end of this statement, so all 12345 bytes are on disk
  // before the readout asks for the size.
  std::ofstream(cover, std::ios::binary) << std::string(12345, 'x');
  {
    const ScopedEnv set("TARVIK_AUTOTEST_COVER", cover.c_str());
    const Readout r = build_readout(Model());
    EXPECT_EQ(r.autotest_cover, cover.string());
    EXPECT_EQ(r.autotest_cover_bytes, 12345u);
  }
  for (const char* value : {static_cast<const char*>(nullptr), "", not_utf8, "/no/such/cover.jpg"}) {
    const ScopedEnv set("TARVIK_AUTOTEST_COVER", value);
    EXPECT_EQ(build_readout(Model()).autotest_cover_bytes, std::nullopt) << (value ? value : "(unset)");
  }
}

TEST(SelfTestEnv, ProbeSwitchNeedsBothVariables) {
  struct Case {
    const char* autotest;
    const char* unflag;
    bool on;
  };
  // The two variables are judged differently: the unflag value must be non-empty UTF-8, while the
  // folder only has to be non-empty. That is why "/tmp/\xff" with "1" is on, although the same
  // folder would give no `autotest_dir`.
  for (const Case& c : {Case{"/tmp/run", "1", true}, Case{"/tmp/run", nullptr, false}, Case{"/tmp/run", "", false},
                        Case{"/tmp/run", "\xff", false}, Case{"", "1", false}, Case{nullptr, "1", false},
                        Case{"/tmp/\xff", "1", true}}) {
    const ScopedEnv autotest("TARVIK_AUTOTEST", c.autotest);
    const ScopedEnv unflag_var("TARVIK_AUTOTEST_UNFLAG", c.unflag);
    EXPECT_EQ(unflag(), c.on) << (c.autotest ? c.autotest : "(unset)") << " " << (c.unflag ? c.unflag : "(unset)");
    EXPECT_EQ(build_readout(Model()).autotest_unflag, c.on);
  }
}

}  // namespace
}  // namespace tarvik::app
