#pragma once
// The loopback endpoint that carries byte replies to the pages. The bridge's
// script-message replies cannot carry typed arrays, and the page scheme feeds
// a page 8 KB at a time; a plain HTTP GET on 127.0.0.1, answered with one
// blocking write per reply, brings a 14 MB reply at 170-210 MB/s (the
// scheme 100-150 MB/s, shared memory 600-1100 MB/s, all measured under
// Xvfb on a loaded machine). It is the route when the web-process extension
// is missing. Each reply is fetched once, under a per-run secret token in the
// path; anything else is refused.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tarvik/core/error.hpp"

namespace tarvik::app::shell::detail {

class Endpoint {
 public:
  Endpoint();
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Listens on 127.0.0.1 at a free port, served from its own thread.
  core::Result<void> start(std::string page_origin);
  void stop();

  // "http://127.0.0.1:{port}"
  std::string origin() const;
  // Keeps `bytes` until fetched (or 60 s); returns the URL that fetches them.
  std::string add(std::vector<std::uint8_t> bytes);
  std::size_t waiting() const;
  const std::string& token() const { return token_; }
  std::uint16_t port() const { return port_; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::string token_;
  std::uint16_t port_ = 0;
};

// 32 lower-case hex digits from the system's random source.
std::string random_hex_token();

}  // namespace tarvik::app::shell::detail
