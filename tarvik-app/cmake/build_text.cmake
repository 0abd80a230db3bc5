# Writes OUT: the function window_config::build_text() returning
# `git describe --always --dirty` of SOURCE, or "unknown" outside a checkout.
# The file is rewritten only when the text changed, so an unchanged tree
# rebuilds nothing.
execute_process(COMMAND git describe --always --dirty
                WORKING_DIRECTORY ${SOURCE}
                OUTPUT_VARIABLE described
                RESULT_VARIABLE failed
                OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(failed OR described STREQUAL "")
  set(described "unknown")
endif()
set(text "// Written by cmake/build_text.cmake at build time.
#include <string_view>

namespace tarvik::app::startup::window_config {
std::string_view build_text() { return \"${described}\"; }
}  // namespace tarvik::app::startup::window_config
")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
