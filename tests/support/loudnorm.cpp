/*
 * Builds the second pass's filter text by looking each measured figure up by key in the first
 * pass's printed JSON.
 */
#include "loudnorm.hpp"

#include <regex>

namespace tarvik::test {

namespace {

std::string field(const std::string& json, const std::string& key) {
  std::smatch m;
  // The closing quote ends the key, so input_i cannot match input_integrated; "input_i" : "-20.5"
  // yields -20.5.
  const std::regex re("\"" + key + "\"\\s*:\\s*\"([^\"]*)\"");
  return std::regex_search(json, m, re) ? m[1].str() : "0";
}

}  // namespace

std::string loudnorm_second_pass(const std::string& pass1_output) {
  return loudnorm_aim + ":measured_I=" + field(pass1_output, "input_i") +
         ":measured_TP=" + field(pass1_output, "input_tp") + ":measured_LRA=" + field(pass1_output, "input_lra") +
         ":measured_thresh=" + field(pass1_output, "input_thresh") + ":offset=" + field(pass1_output, "target_offset") +
         ":linear=true";
}

}  // namespace tarvik::test
