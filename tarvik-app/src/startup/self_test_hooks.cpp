#include "tarvik/app/startup/self_test_hooks.hpp"

namespace tarvik::app::start {

// Empty until the self-test's idle watch, placement log and close-main leg
// are built.
void watch_autotest_idle() {}
void autotest_place_main(const shell::App&, std::string) {}
void autotest_log_small(const shell::App&, std::string, SmallPlacement) {}
void close_main_verdict() {}

}  // namespace tarvik::app::start
