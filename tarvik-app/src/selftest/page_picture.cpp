/*
 * Decides from a PNG screenshot whether a page was really drawn in its theme. from_png decodes the
 * image to packed RGB, palette_of takes the expected background and ink from the stylesheet text,
 * and judge samples fixed spots against them. The result is a list of problems in words, and an
 * empty list means that the page passed. Coordinates in judge are picture pixels, offset by the
 * page's own corner.
 */
#include "tarvik/app/selftest/page_picture.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "tarvik/core/text.hpp"

namespace tarvik::app::selftest::page_picture {

namespace text = core::text;

namespace {

// The block of rules that follows `selector` up to its closing brace.
std::optional<std::string_view> block_after(std::string_view css, std::string_view selector) {
  // This is a plain text search, not a CSS parse: the first occurrence of the selector counts, and
  // the block ends at the first closing brace, so nested braces would cut it short.
  const std::size_t at = css.find(selector);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t open = css.find('{', at);
  const std::size_t close = open == std::string_view::npos ? open : css.find('}', open);
  if (close == std::string_view::npos) return std::nullopt;
  return css.substr(open + 1, close - open - 1);
}

// `name: #RRGGBB;` in a block.
std::optional<Rgb> hex_token(std::string_view block, std::string_view name) {
  // The colon is part of the key, so a search for --bg does not stop at --bg-2.
  const std::string key = std::string(name) + ":";
  const std::size_t at = block.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t hash = block.find_first_not_of(' ', at + key.size());
  // Seven characters must remain, the hash and six digits. Only spaces may stand between the colon
  // and the hash.
  if (hash == std::string_view::npos || block[hash] != '#' || hash + 7 > block.size()) return std::nullopt;
  std::uint8_t c[3];
  for (int i = 0; i < 3; ++i) {
    const char* from = block.data() + hash + 1 + 2 * i;
    // Both characters must be consumed, so "7g" is refused rather than read as 7. For #1A2B3C the
    // three pairs give 26, 43 and 60.
    auto [end, ec] = std::from_chars(from, from + 2, c[i], 16);
    if (ec != std::errc() || end != from + 2) return std::nullopt;
  }
  return Rgb{c[0], c[1], c[2]};
}

// The largest difference on one channel, not a sum: (10, 10, 10) against (12, 9, 10) is a gap of
// 2.
int channel_gap(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

std::string said(Rgb c) { return text::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b); }

int sum(Rgb c) { return c.r + c.g + c.b; }

// Each channel of `c` lies between the background's and white, give or take 2.
bool toward_white(Rgb c, Rgb background) {
  return c.r + 2 >= background.r && c.g + 2 >= background.g && c.b + 2 >= background.b;
}

}  // namespace

Rgb Picture::at(int x, int y) const {
  // Rows are packed without padding at three bytes a pixel: in a picture 100 wide, (2, 1) starts
  // at byte 306. Nothing is checked against the size, so callers must keep x and y inside the
  // picture.
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
}

core::Result<Palette> palette_of(std::string_view tokens_css, std::string_view theme) {
  // The theme must appear in the stylesheet in exactly this form, double quotes included, for its
  // block to be found.
  const std::string selector = text::format(":root[data-theme=\"{}\"]", theme);
  auto block = block_after(tokens_css, selector);
  if (!block) return core::fail(text::format("tokens.css has no rules for the {} theme", theme));
  auto background = hex_token(*block, "--bg");
  auto ink = hex_token(*block, "--fg-2");
  if (!background || !ink) return core::fail(text::format("tokens.css gives the {} theme no --bg or --fg-2", theme));
  return Palette{*background, *ink};
}

std::size_t distinct_colours(const Picture& picture, const PageArea& area) {
  std::unordered_set<std::uint32_t> seen;
  // The area is clipped to the picture on all sides because at() does no bounds check; an area
  // wholly outside yields 0.
  const int x1 = std::min(area.x + area.width, picture.width), y1 = std::min(area.y + area.height, picture.height);
  for (int y = std::max(area.y, 0); y < y1; ++y) {
    for (int x = std::max(area.x, 0); x < x1; ++x) {
      const Rgb c = picture.at(x, y);
      // Packs the channels into one 24-bit key, so two pixels count as the same colour only when
      // all three channels are equal.
      seen.insert(static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.b);
    }
  }
  return seen.size();
}

std::vector<std::string> judge(const Picture& picture, const PageArea& page, PageKind kind, const Palette& palette,
                               std::size_t colour_floor) {
  std::vector<std::string> problems;
  // The minimum of 120 × 60 makes room for the fixed samples below, which reach x 99 and y 48
  // within the page. Reading on with a smaller or displaced page could index past the pixel data,
  // hence the early return.
  const bool inside = page.x >= 0 && page.y >= 0 && page.width >= 120 && page.height >= 60 &&
                      page.x + page.width <= picture.width && page.y + page.height <= picture.height;
  if (!inside) {
    problems.push_back(text::format("the page ({}, {}, {} × {}) is not inside the {} × {} picture", page.x, page.y,
                                    page.width, page.height, picture.width, picture.height));
    return problems;
  }
  // On the main page the sample sits below the top bar, whose foot is measured at y 40; other
  // pages are sampled near their corner.
  const int bg_y = kind == PageKind::main ? 48 : 4;
  if (const Rgb got = picture.at(page.x + 4, page.y + bg_y); channel_gap(got, palette.background) > 2) {
    problems.push_back(text::format("at (4, {}) of the page the background is {}, not the theme's {}", bg_y, said(got),
                                    said(palette.background)));
  }
  if (kind == PageKind::main) {
    // The top bar's gradient runs from near white at its top to the
    // background at its foot; it is measured where nothing stands on it,
    // between the tabs and the buttons at the right.
    const int x = page.x + page.width * 3 / 5;
    const Rgb top = picture.at(x, page.y + 2), foot = picture.at(x, page.y + 40);
    // The top must be strictly brighter than the foot, so a flat strip of plain background fails
    // even though both samples pass toward_white.
    if (!(sum(top) > sum(foot) && toward_white(top, palette.background) && toward_white(foot, palette.background))) {
      problems.push_back(text::format("the top bar is not drawn: {} at its top and {} at its foot over the theme's {}",
                                      said(top), said(foot), said(palette.background)));
    }
    // Counts pixels within 6 of the ink on every channel in a box of 92 × 20, and 8 of its 1840
    // pixels are enough.
    int ink = 0;
    for (int y = 12; y < 32; ++y) {
      for (int bx = 8; bx < 100; ++bx) {
        if (channel_gap(picture.at(page.x + bx, page.y + y), palette.brand_ink) <= 6) ++ink;
      }
    }
    if (ink < 8) {
      problems.push_back(text::format("the brand word's ink {} is not where the word stands ({} pixels)",
                                      said(palette.brand_ink), ink));
    }
  }
  // Catches a page whose sampled spots look right but whose content is missing or nearly uniform.
  if (const std::size_t n = distinct_colours(picture, page); n < colour_floor) {
    problems.push_back(text::format("the page area holds {} distinct colours, fewer than {}", n, colour_floor));
  }
  return problems;
}

core::Result<Picture> from_png(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return core::fail("no PNG decoder");
  GError* error = nullptr;
  // Closing is part of the check: the loader reports a truncated image only once it is told that
  // no more data will come.
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) &&
                    gdk_pixbuf_loader_close(loader, &error);
  if (!read) {
    std::string words = error != nullptr ? error->message : "unknown";
    if (error != nullptr) g_error_free(error);
    g_object_unref(loader);
    return core::fail(text::format("the picture is not a PNG: {}", words));
  }
  // The pixbuf belongs to the loader and no reference is taken, so the loader may be released only
  // after the pixels are copied.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  Picture p;
  p.width = gdk_pixbuf_get_width(pixbuf);
  p.height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  p.rgb.reserve(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      // Rows are stepped by the stride, which may include padding, and pixels by the channel
      // count, so a fourth alpha byte is skipped and not blended.
      const guchar* px = pixels + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * channels;
      p.rgb.insert(p.rgb.end(), px, px + 3);
    }
  }
  g_object_unref(loader);
  return p;
}

}  // namespace tarvik::app::selftest::page_picture
