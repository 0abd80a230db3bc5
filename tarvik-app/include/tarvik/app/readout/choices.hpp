#pragma once
// The lists of choices the page offers, as the page reads them: made from
// the engine's tables, so a new profile or delivery row reaches the page
// with no edit to it. Fixed for the life of the program, it goes to each page
// once, before its markup is read, not with every readout.
#include <span>
#include <string>

#include "tarvik/app/engine/names.hpp"
#include "tarvik/app/engine/profiles.hpp"

namespace tarvik::app::readout {

// {"profiles":[{"name":…,"label":…,"note":…},…],"rows":[{"name":…,"words":…},…]}:
// each profile's name, its label (`engine::profile_label`) and its note,
// each row's label and its words (`engine::row_words`), in table order.
std::string choices_json(std::span<const engine::ProfileEntry> profiles, std::span<const engine::Row> rows);

// The page's start lines that hand it the engine's own lists:
// "globalThis.TARVIK_CHOICES = {…};" and the Tracks list's columns,
// "globalThis.TARVIK_COLUMNS = […];" (`track_columns_json`).
std::string choices_start_script();

}  // namespace tarvik::app::readout
