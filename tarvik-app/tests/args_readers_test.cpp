// The JSON readers behind the shell's argument binding: a record's refusal
// reaches the page as the last part of the binding's sentence.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tarvik/app/json/readers.hpp"
#include "tarvik/app/calls/args.hpp"

namespace tarvik::app {
using model::MetadataJson;
namespace {

// Through the shell's argument binding the reader's sentence is the last
// part of the refusal.
TEST(JsonReaders, RefusalThroughArgumentBinding) {
  const calls::Payload payload = nlohmann::json::parse(R"({"metadata":{"year":"2024"}})");
  const calls::Args args("set_metadata", payload);
  const auto read = args.record<MetadataJson>("metadata", json::read_metadata);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "invalid args `metadata` for command `set_metadata`: missing field `album`");
}

}  // namespace
}  // namespace tarvik::app
