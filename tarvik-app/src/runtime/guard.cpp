/*
 * Starts detached workers and turns whatever they throw into words for the log. A worker can also
 * be made to throw by naming it in an environment variable.
 */
#include "tarvik/app/runtime/guard.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tarvik/app/runtime/log.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::runtime {

namespace guard {

std::string panic_words(std::exception_ptr payload) {
  // Rethrowing a null exception pointer is undefined, so it is answered first.
  if (!payload) return "no message";
  try {
    std::rethrow_exception(payload);
  } catch (const std::string& s) {
    return s;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* s) {
    return s != nullptr ? std::string(s) : std::string("no message");
  } catch (...) {
    return "no message";
  }
}

void inject(std::string_view name) {
  const char* value = std::getenv("TARVIK_PANIC_THREAD");
  if (value == nullptr) return;
  const std::string_view v(value);
  // The whole value must equal the worker's name, so one setting hits one name.
  if (!core::is_utf8(v) || v != name) return;
  throw std::logic_error(core::text::format("TARVIK_PANIC_THREAD={}: this worker panicked on purpose", name));
}

namespace detail {
void log_panic(std::string_view name, std::string_view words) {
  log_line(core::text::format("[thread] the {} worker panicked: {}; its state is cleared", name, words));
}
}  // namespace detail

}  // namespace guard

namespace detail {

std::optional<std::string> start_detached(std::string_view name, std::function<void()> body) {
  try {
    // The name is copied, since the thread may outlive the text the caller's view points to.
    std::thread thread([name = std::string(name), body = std::move(body)] {
      // The guard already caught the work's faults; what arrives here was
      // thrown by the worker's own handler. It ends this thread only.
      try {
        body();
      } catch (const abi::__forced_unwind&) {
        // glibc ends a cancelled thread with this unwind; swallowing it would abort the process.
        throw;
      } catch (...) {
        log_line(core::text::format("[thread] the {} worker's panic handler panicked: {}", name,
                                    runtime::guard::panic_words(std::current_exception())));
      }
    });
    thread.detach();
    // Nothing returned means the thread started; a text is the reason it did not.
    return std::nullopt;
  } catch (const std::system_error& e) {
    return e.code().message();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace detail

}  // namespace tarvik::app::runtime
