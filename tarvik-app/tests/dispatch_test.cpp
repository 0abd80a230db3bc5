// The command dispatcher: binding through the rows, the reply kinds, and the
// pool that runs the asynchronous commands.
#include "tarvik/app/commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "scoped_env.hpp"
#include "tarvik/app/commands/pool.hpp"
#include "tarvik/app/commands/settings_commands.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/readout/readout_json.hpp"

namespace tarvik::app::commands {
using model::AppHandle;
using model::AppState;
using model::lock;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnv;

// One call's answer, waited for with a bound.
struct Answered {
  // Shared pointers, because the reply closure takes its own copies: a pool thread may still
  // answer after this object is gone, and the promise and the counter must outlive it.
  std::shared_ptr<std::promise<calls::Answer>> promise = std::make_shared<std::promise<calls::Answer>>();
  // Initialised from the promise, so it has to be declared after it. A shared future can be waited
  // on and read repeatedly, where get() on a plain future works once.
  std::shared_future<calls::Answer> future = promise->get_future().share();
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);

  calls::Reply reply(std::string command) {
    return calls::Reply(std::move(command), [p = promise, n = count](calls::Answer a) {
      // Only the first answer reaches the promise, since a second set_value would throw. The
      // counter still rises, so a call answered twice shows as 2 instead of passing unseen.
      if (n->fetch_add(1) == 0) p->set_value(std::move(a));
    });
  }
  bool ready(std::chrono::milliseconds within = 5000ms) const {
    return future.wait_for(within) == std::future_status::ready;
  }
  // "json <text>", "bytes <n>" or "refused <sentence>"; "unanswered" after 5 s.
  std::string text() const {
    // The bounded wait comes before get(), which would otherwise block without end on a call that
    // is never answered.
    if (!ready()) return "unanswered";
    const calls::Answer& a = future.get();
    if (auto* j = std::get_if<calls::JsonAnswer>(&a)) return "json " + j->text;
    if (auto* b = std::get_if<calls::BytesAnswer>(&a)) return "bytes " + std::to_string(b->bytes.size());
    return "refused " + std::get<calls::Refusal>(a).sentence;
  }
};

// A handle whose sink records every event.
struct Handle {
  // The log and its mutex are shared with the sink's closure, so a copy of the handle held by a
  // worker can still send events after this struct is destroyed.
  std::shared_ptr<std::vector<std::pair<std::string, std::string>>> events =
      std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  AppHandle app;
  Handle() {
    app.state = std::make_shared<AppState>();
    app.sink = std::make_shared<const model::EventSink>([log = events, m = mutex](std::string_view e, std::string_view j) {
      // Events may be sent from pool threads as well as the test's own, so the append is made
      // under the lock.
      std::lock_guard held(*m);
      log->emplace_back(e, j);
      return core::Result<void>{};
    });
  }
};

// A call together with the receiving end of its reply. `command` is copied into the invoke and not
// moved, because the reply made last needs the name too.
struct Call {
  Answered answered;
  calls::Invoke invoke;
  Call(std::string command, calls::Payload payload) {
    invoke.window = "main";
    invoke.command = command;
    invoke.payload = std::move(payload);
    invoke.reply = answered.reply(command);
  }
};

calls::Payload args(const char* text) { return nlohmann::json::parse(text); }

// Settings only in a temporary file.
struct TempSettings {
  // The process id keeps test processes running side by side out of each other's folder. `dir`
  // stands first because the initialiser of `settings` reads it.
  fs::path dir = fs::temp_directory_path() / ("tarvik-dispatch-" + std::to_string(::getpid()));
  ScopedEnv settings;
  ScopedEnv jobs{"TARVIK_JOBS", nullptr};
  ScopedEnv autotest{"TARVIK_AUTOTEST", nullptr};
  TempSettings() : settings("TARVIK_SETTINGS", (dir / "settings.json").c_str()) { fs::create_directories(dir); }
  // The folder goes in the destructor's body, before the members are destroyed, so TARVIK_SETTINGS
  // is still held by its ScopedEnv at that moment.
  ~TempSettings() { fs::remove_all(dir); }
};

// Sends one call through the program's own table and waits for its answer, so it serves main and
// pool rows alike. A declined call fails the expectation but still runs on, and returns
// "unanswered" after the 5 s wait.
std::string dispatched(Handle& h, const char* command, calls::Payload payload) {
  Call call(command, std::move(payload));
  EXPECT_TRUE(dispatch(h.app, call.invoke)) << command;
  return call.answered.text();
}

// A row of a test table that sleeps, throws, answers bytes or records its
// thread.
std::atomic<std::thread::id> task_thread;
// The bodies capture nothing, so `where` hands its thread out through the global task_thread. The
// `readout` row forwards to the program's own row, which lets a real command run beside the test
// rows in one table.
constexpr Command test_rows[] = {
    {"sleep", Runs::blocking,
     [](const AppHandle&, const calls::Args& args) -> Outcome {
       auto ms = args.count("ms");
       // A missing or ill-typed `ms` becomes the call's refusal instead of an exception.
       if (!ms) return std::unexpected(ms.error());
       std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
       return json_reply(std::string("slept"));
     }},
    {"throw_main", Runs::main, [](const AppHandle&, const calls::Args&) -> Outcome { throw std::runtime_error("boom"); }},
    {"throw_blocking", Runs::blocking,
     [](const AppHandle&, const calls::Args&) -> Outcome { throw std::runtime_error("bang"); }},
    {"bytes", Runs::main,
     [](const AppHandle&, const calls::Args&) -> Outcome { return bytes_reply(std::vector<std::uint8_t>{1, 2, 3}); }},
    {"where", Runs::task,
     [](const AppHandle&, const calls::Args&) -> Outcome {
       task_thread = std::this_thread::get_id();
       return null_reply();
     }},
    {"readout", Runs::main,
     [](const AppHandle& app, const calls::Args& args) -> Outcome { return find_command(command_table(), "readout")->run(app, args); }},
};

TEST(Dispatch, BindingThroughTheTable) {
  TempSettings settings;
  Handle h;
  testing::internal::CaptureStderr();
  load_settings(h.app);
  testing::internal::GetCapturedStderr();
  const std::string set_theme = "invalid args `theme` for command `set_theme`: ";
  const std::string names = "invalid args `rows` for command `release_export_names`: ";
  // The first argument that fails to bind gives the sentence: with `rows` missing or holding a 1,
  // `containers` being 5 is not reported. The cases share one handle and run in order, so
  // get_theme, which expects the starting value, stands before the one case that sets a theme.
  struct Case {
    const char* command;
    const char* args;
    std::string expected;
  } cases[] = {
      {"set_theme", "{}", "refused " + set_theme + "command set_theme missing required key theme"},
      {"set_theme", R"({"theme":null})", "refused " + set_theme + "invalid type: null, expected a string"},
      {"set_theme", R"({"theme":5})", "refused " + set_theme + "invalid value: integer `5`, expected a string"},
      {"release_export_names", R"({"containers":5})",
       "refused " + names + "command release_export_names missing required key rows"},
      {"release_export_names", R"({"rows":["16-44.1",1],"containers":5})",
       "refused " + names + "invalid value: integer `1`, expected a string"},
      {"release_export_names", R"({"rows":[],"containers":[]})",
       "refused invalid args `mp3` for command `release_export_names`: command release_export_names missing required "
       "key mp3"},
      {"set_jobs", R"({"jobs":-1})",
       "refused invalid args `jobs` for command `set_jobs`: invalid value: integer `-1`, expected u64"},
      {"set_jobs", R"({"jobs":1.5})",
       "refused invalid args `jobs` for command `set_jobs`: invalid type: floating point `1.5`, expected u64"},
      // Keys a command does not take are ignored; a key given twice keeps its last value.
      {"get_theme", R"({"extra":1})", "json \"system\""},
      {"set_theme", R"({"theme":"Dark","theme":"light","other":[1]})", "json null"},
  };
  for (const Case& c : cases) EXPECT_EQ(dispatched(h, c.command, args(c.args)), c.expected) << c.command << " " << c.args;

  Call bytes("set_theme", calls::Bytes{1, 2});
  // A known name is accepted even when its arguments cannot be bound: dispatch returns true and
  // the failure arrives as the answer.
  ASSERT_TRUE(dispatch(h.app, bytes.invoke));
  EXPECT_EQ(bytes.answered.text(),
            "refused " + set_theme +
                "command set_theme expected a value for key theme but the IPC call used a bytes payload");
}

TEST(Dispatch, EachNameOnceInTheTable) {
  std::set<std::string_view> names;
  // insert gives false in `second` for a name already seen, so the message names the repeated row.
  // The check for "readout" below keeps an empty table from passing.
  for (const Command& row : command_table()) EXPECT_TRUE(names.insert(row.name).second) << row.name;
  EXPECT_TRUE(names.contains("readout"));
}

TEST(Dispatch, NamesNotInTheTableAreDeclinedUntouched) {
  Handle h;
  // "Readout" and "readout " differ from a real row by case and by one space: names must match
  // exactly.
  for (const char* name : {"make_master", "go_to_step", "Readout", "readout ", ""}) {
    Call call(name, args(R"({"a":1})"));
    EXPECT_FALSE(dispatch(h.app, call.invoke)) << name;
    // A declined call keeps its reply unanswered and its payload unmoved, so another handler can
    // still take it.
    EXPECT_FALSE(call.invoke.reply.answered()) << name;
    EXPECT_EQ(std::get<nlohmann::json>(call.invoke.payload), nlohmann::json::parse(R"({"a":1})")) << name;
  }
}

TEST(Dispatch, RepliesOfTheFirstRows) {
  TempSettings settings;
  Handle h;
  testing::internal::CaptureStderr();
  load_settings(h.app);
  testing::internal::GetCapturedStderr();
  const std::string whole = "json " + readout::readout_json(readout::readout(*h.app.state));
  for (const char* payload : {"{}", "null", "[1,2]"}) EXPECT_EQ(dispatched(h, "readout", args(payload)), whole) << payload;
  // All three replies equalled this text, taken before them, so reading does not advance `seq`.
  EXPECT_NE(whole.find("\"seq\":0,"), std::string::npos);
  EXPECT_EQ(dispatched(h, "get_theme", args("{}")), "json \"system\"");

  const std::string jobs = dispatched(h, "get_jobs", args("{}"));
  // substr(5) drops the "json " that text() puts in front. ordered_json keeps the keys as they
  // were written; the plain json type would sort them and hide a changed order.
  const auto keys = nlohmann::ordered_json::parse(jobs.substr(5));
  std::vector<std::string> order;
  for (const auto& [key, value] : keys.items()) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"setting", "default", "cores", "by_cores", "memory", "share", "env"}));

  // Only {jobs: null} goes back to the default: a call without the key, or
  // arguments that are no object, are no page's and change nothing.
  EXPECT_EQ(dispatched(h, "set_jobs", args(R"({"jobs":2})")), "json null");
  for (const char* payload : {"{}", "null", "[]", "1", "\"x\""}) {
    EXPECT_EQ(dispatched(h, "set_jobs", args(payload)),
              "refused invalid args `jobs` for command `set_jobs`: command set_jobs missing required key jobs")
        << payload;
    // The setting was made 2 beforehand so that a payload wrongly taken for null would show here
    // as a cleared value.
    EXPECT_EQ(lock(*h.app.state)->jobs_setting, 2u) << payload;
  }
  EXPECT_EQ(dispatched(h, "set_jobs", args(R"({"jobs":null})")), "json null");
  EXPECT_FALSE(lock(*h.app.state)->jobs_setting);

  EXPECT_EQ(dispatched(h, "set_theme", args(R"({"theme":"Dark"})")),
            "refused «Dark» is not a theme (dark, light or system)");
  // Reading commands send nothing.
  EXPECT_TRUE(h.events->empty());
  EXPECT_EQ(dispatched(h, "set_theme", args(R"({"theme":"dark"})")), "json null");
  // An assertion and not an expectation, because front() on an empty vector is undefined. The
  // count of 1 also shows that the refused «Dark» sent no event.
  ASSERT_EQ(h.events->size(), 1u);
  EXPECT_EQ(h.events->front(), (std::pair<std::string, std::string>{"theme", "\"dark\""}));

  Call bytes("bytes", args("{}"));
  ASSERT_TRUE(dispatch(h.app, bytes.invoke, test_rows));
  ASSERT_TRUE(bytes.answered.ready());
  // Read from the variant directly, since text() would give only the number of bytes.
  EXPECT_EQ(std::get<calls::BytesAnswer>(bytes.answered.future.get()).bytes, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(DispatchPool, ABlockingCallReturnsAtOnceAndALaterMainCallIsAnsweredFirst) {
  Handle h;
  Call sleep("sleep", args(R"({"ms":300})"));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(dispatch(h.app, sleep.invoke, test_rows));
  // The body sleeps 300 ms, so returning within 100 ms shows that dispatch did not run it on this
  // thread.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  Call readout_call("readout", args("{}"));
  ASSERT_TRUE(dispatch(h.app, readout_call.invoke, test_rows));
  ASSERT_TRUE(readout_call.answered.ready(0ms)) << "answered inside the dispatch";
  // Holds only while the 300 ms sleep is still going, so nothing slow may be put between the two
  // dispatches and this line.
  EXPECT_FALSE(sleep.answered.ready(0ms));
  EXPECT_EQ(sleep.answered.text(), "json \"slept\"");
}

TEST(DispatchPool, ManyCallsAtOnceAreEachAnsweredOnce) {
  Handle h;
  std::vector<std::unique_ptr<Call>> calls;
  for (int i = 0; i < 32; ++i) {
    // Held by pointer, so the growing vector never moves a Call whose invoke has already gone to
    // dispatch.
    calls.push_back(std::make_unique<Call>("sleep", args(R"({"ms":50})")));
    ASSERT_TRUE(dispatch(h.app, calls.back()->invoke, test_rows));
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto& call : calls) EXPECT_EQ(call->answered.text(), "json \"slept\"");
  // No call waited for another's work.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  // Leaves time for a wrong second answer to arrive before the counters are read, and for the
  // threads to become idle before they are counted.
  std::this_thread::sleep_for(20ms);
  for (auto& call : calls) EXPECT_EQ(call->answered.count->load(), 1);
  // Idle threads are reused.
  const std::size_t threads = pool_threads();
  Call again("sleep", args(R"({"ms":1})"));
  ASSERT_TRUE(dispatch(h.app, again.invoke, test_rows));
  EXPECT_EQ(again.answered.text(), "json \"slept\"");
  EXPECT_EQ(pool_threads(), threads);
}

TEST(DispatchPool, AThrowingBodyIsOneRefusalAndTheProcessCarriesOn) {
  Handle h;
  testing::internal::CaptureStderr();
  Call main_call("throw_main", args("{}"));
  ASSERT_TRUE(dispatch(h.app, main_call.invoke, test_rows));
  Call pool_call("throw_blocking", args("{}"));
  ASSERT_TRUE(dispatch(h.app, pool_call.invoke, test_rows));
  // Both answers are awaited while stderr is still captured; ending the capture sooner could lose
  // the line the pool thread writes.
  EXPECT_EQ(main_call.answered.text(), "refused the command throw_main failed: boom");
  EXPECT_EQ(pool_call.answered.text(), "refused the command throw_blocking failed: bang");
  // Gives the pool thread time to finish logging in case its answer comes before its log line.
  std::this_thread::sleep_for(20ms);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[command] the command throw_main failed: boom\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[command] the command throw_blocking failed: bang\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("panicked"), std::string::npos) << "logged once, by the dispatcher: " << log;
  // Still serving.
  Call after("sleep", args(R"({"ms":1})"));
  ASSERT_TRUE(dispatch(h.app, after.invoke, test_rows));
  EXPECT_EQ(after.answered.text(), "json \"slept\"");
}

TEST(DispatchPool, ATaskRowRunsOffTheMainThread) {
  Handle h;
  Call call("where", args("{}"));
  ASSERT_TRUE(dispatch(h.app, call.invoke, test_rows));
  // Waiting for the answer comes first: the body stores its thread id before it replies, so the id
  // read below is the one from this call.
  EXPECT_EQ(call.answered.text(), "json null");
  EXPECT_NE(task_thread.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace tarvik::app::commands
