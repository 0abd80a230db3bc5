/*
 * Hands unused heap memory back to the system through malloc_trim.
 */
#include "tarvik/app/runtime/free_memory.hpp"

#include <malloc.h>

namespace tarvik::app::runtime {

void return_free_memory() { ::malloc_trim(0); }

}  // namespace tarvik::app::runtime
