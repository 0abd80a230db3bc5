// Reading a cover, its pixel size and the distributors' warnings.
#include <gtest/gtest.h>

#include <fstream>

#include "referee.hpp"
#include "tarvik/app/engine/cover.hpp"
#include "tarvik/app/release/cover_warnings.hpp"

namespace tarvik::app::engine {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes png(std::uint32_t w, std::uint32_t h) {
  Bytes b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (const std::uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  }
  b.insert(b.end(), {8, 2, 0, 0, 0});
  return b;
}

// FF D8, an APP0 segment of length 16, fill bytes, then a baseline SOF0.
Bytes jpeg(std::uint16_t w, std::uint16_t h) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
  b.resize(b.size() + 14, 0);
  b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<std::uint8_t>(h >> 8),
                     static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w), 3});
  return b;
}

void write_bytes_to(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(ImageSize, PngAndJpeg) {
  const auto p = image_size(png(3000, 2999));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->kind, "PNG");
  EXPECT_EQ(p->width, 3000u);
  EXPECT_EQ(p->height, 2999u);
  const auto j = image_size(jpeg(3000, 2999));
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(j->kind, "JPEG");
  EXPECT_EQ(j->width, 3000u);
  EXPECT_EQ(j->height, 2999u);

  auto bad_length = jpeg(10, 10);
  bad_length[4] = 0;
  bad_length[5] = 1;  // an APP0 length of 1 cannot be walked
  EXPECT_FALSE(image_size(bad_length).has_value());
  auto short_png = png(1, 1);
  short_png.resize(20);
  EXPECT_FALSE(image_size(short_png).has_value());
  EXPECT_FALSE(image_size({0xFF, 0xD8}).has_value());
  EXPECT_FALSE(image_size({'G', 'I', 'F', '8'}).has_value());
  const auto truncated_sof = Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01};
  EXPECT_FALSE(image_size(truncated_sof).has_value());
}

TEST(CoverWarnings, SizeAndShape) {
  using release::cover_warnings;
  EXPECT_TRUE(cover_warnings(3000, 3000).empty());
  EXPECT_EQ(cover_warnings(3000, 2999),
            (std::vector<std::string>{"Most distributors ask for at least 3000 × 3000 px; this cover is 3000 × 2999.",
                                      "Release artwork should be square; this cover is 3000 × 2999."}));
  EXPECT_EQ(cover_warnings(2000, 2000),
            std::vector<std::string>{"Most distributors ask for at least 3000 × 3000 px; this cover is 2000 × 2000."});
}

TEST(ReadCover, LimitsKindsAndSentences) {
  test::TempDir dir;
  const auto d = dir.path;
  Bytes at_limit = jpeg(3000, 3000);
  at_limit.resize(cover_limit_bytes, 0);
  write_bytes_to(d / "exact.jpg", at_limit);
  Bytes over = at_limit;
  over.push_back(0);
  write_bytes_to(d / "over.jpg", over);
  write_bytes_to(d / "cover.png", png(10, 10));
  write_bytes_to(d / "cover.gif", {'G', 'I', 'F', '8', '9', 'a'});
  fs::create_directory(d / "dir.jpg");

  const auto ok = read_cover(d / "exact.jpg");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->bytes.size(), cover_limit_bytes);
  EXPECT_EQ(ok->mime, "image/jpeg");
  EXPECT_EQ(ok->name, "exact.jpg");
  EXPECT_EQ(read_cover(d / "cover.png")->mime, "image/png");
  EXPECT_EQ(read_cover(d / "over.jpg").error(), "over.jpg is 20.0 MB; a cover can be at most 20 MB");
  EXPECT_EQ(read_cover(d / "cover.gif").error(), "cover.gif is not a JPEG or PNG image");
  EXPECT_EQ(read_cover(d / "dir.jpg").error(), "dir.jpg is not a file");
  EXPECT_EQ(read_cover(d / "none.jpg").error(), "none.jpg could not be read: No such file or directory");
}

// Bytes this process has read so far (/proc/self/io), when the kernel counts.
std::optional<std::uint64_t> bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return std::nullopt;
}

// A cover far over the limit is refused from its size alone: nothing of a
// 1 GiB (sparse) file is read. (A file that grows after the look is read to at
// most the limit + 1 byte, then refused the same way.)
TEST(ReadCover, AHugeFileIsRefusedUnread) {
  test::TempDir dir;
  const auto huge = dir.path / "huge.png";
  std::ofstream(huge).close();
  fs::resize_file(huge, std::uint64_t{1} << 30);
  const auto before = bytes_read();
  EXPECT_EQ(read_cover(huge).error(), "huge.png is 1024.0 MB; a cover can be at most 20 MB");
  if (before) {
    EXPECT_LT(*bytes_read() - *before, 4096u);  // only /proc/self/io itself
  }
}

}  // namespace
}  // namespace tarvik::app::engine
