// The model's cover bytes: shared by every copy, their JSON text made once.
#include "tarvik/app/model/cover_bytes.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tarvik/app/json/payloads.hpp"

namespace tarvik::app {
using model::CoverBytes;
using model::MetadataJson;
namespace {

TEST(CoverBytes, CopiesShareTheBytesAndTheirText) {
  const CoverBytes cover(std::vector<std::uint8_t>{0, 9, 10, 99, 100, 255});
  const CoverBytes copy = cover;
  EXPECT_EQ(copy.bytes().data(), cover.bytes().data());
  EXPECT_EQ(cover.json(), "[0,9,10,99,100,255]");
  EXPECT_EQ(copy.json().data(), cover.json().data()) << "the text is made once for the cover";
  EXPECT_EQ(cover.json().data(), cover.json().data());
  EXPECT_EQ(cover.size(), 6u);
  EXPECT_EQ(copy, CoverBytes({0, 9, 10, 99, 100, 255}));
}

TEST(CoverBytes, EmptyIsAnEmptyArray) {
  for (const CoverBytes& none : {CoverBytes(), CoverBytes(std::vector<std::uint8_t>{})}) {
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(none.bytes().empty());
    EXPECT_EQ(none.json(), "[]");
  }
}

TEST(CoverBytes, TextIsTheWritersByteArray) {
  std::vector<std::uint8_t> image(70000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 37 + i / 256);
  json::Writer w;
  w.bytes(image);
  const CoverBytes cover(image);
  EXPECT_EQ(cover.json(), w.text());
  MetadataJson metadata;
  metadata.cover = cover;
  EXPECT_EQ(json::to_json(metadata),
            R"({"album":"","album_artist":"","year":"","genre":"","label":"","catalogue":"","cover_name":"","cover_mime":"","cover":)" +
                w.text() + "}");
}

TEST(CoverBytes, MadeOnceWhenManyThreadsWriteAtOnce) {
  const CoverBytes cover(std::vector<std::uint8_t>(1 << 20, 7));
  std::vector<const char*> seen(4);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
      threads.emplace_back([&, t, copy = cover] { seen[t] = copy.json().data(); });
  }
  for (const char* text : seen) EXPECT_EQ(text, cover.json().data());
  EXPECT_EQ(cover.json().size(), 2 * (std::size_t{1} << 20) + 1);
}

}  // namespace
}  // namespace tarvik::app
