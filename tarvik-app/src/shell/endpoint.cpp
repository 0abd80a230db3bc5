/*
 * Hands out blocks of bytes over loopback HTTP. A block is stored under a fresh id and its URL
 * returned; an accept thread gives each connection a detached thread, which reads the request
 * head, checks the token in the path and takes the block out of the shared map. One mutex guards
 * the map and the id counter, while the token, port and page origin are set before the accept
 * thread starts and only read afterwards. Adding or counting blocks needs a successful start
 * first, since both use the state it creates.
 */
#include "endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <strings.h>
#include <cstring>
#include <random>

#include "tarvik/core/text.hpp"

namespace tarvik::app::shell::detail {

using Clock = std::chrono::steady_clock;

struct Endpoint::Impl {
  int listener = -1;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<int> connections{0};
  std::string token;
  std::string page_origin;
  std::uint16_t port = 0;
  mutable std::mutex mutex;
  struct Entry {
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    Clock::time_point added;
  };
  std::map<std::string, Entry> entries;
  std::uint64_t next = 1;
};

std::string random_hex_token() {
  std::random_device device;
  std::string out;
  // Each draw is padded to eight digits, so 0x2a becomes "0000002a" and four draws make 32
  // characters whatever their values.
  for (int i = 0; i < 4; ++i) out += core::text::format("{:08x}", static_cast<std::uint32_t>(device()));
  return out;
}

namespace {

constexpr std::size_t max_request = 16 * 1024;
constexpr int max_connections = 64;

// Compares without stopping at the first difference, so the time taken says
// nothing about how much of a guessed token was right.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // A differing pair leaves bits set that later equal pairs cannot clear: 'a' ^ 'b' is 3, and diff
  // stays nonzero to the end.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // One call may take only part of the data, so the loop moves on by what was sent. MSG_NOSIGNAL
    // turns a closed connection into an error return; without it, SIGPIPE could end the process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The value of a request header, none when absent (names compared without
// regard to case).
std::optional<std::string> header(std::string_view head, std::string_view name) {
  // Starts at the end of the request line, so that line is not searched for a header.
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    std::size_t end = head.find("\r\n", at + 2);
    std::string_view line = head.substr(at + 2, end == std::string_view::npos ? std::string_view::npos : end - at - 2);
    std::size_t colon = line.find(':');
    // Requiring the colon right after the name's length rules out longer names with the same
    // beginning, and ensures the line has enough characters for the comparison.
    if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      return std::string(value);
    }
    at = end;
  }
  return std::nullopt;
}

void serve(Endpoint::Impl* impl, int fd) {
  // Limits in seconds for each single receive or send, not for the request as a whole.
  timeval receive{5, 0}, sending{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sending, sizeof sending);
  std::string head;
  char buf[2048];
  while (head.find("\r\n\r\n") == std::string::npos) {
    // Tested before each read, so the head can grow to at most 16384 + 2048 = 18432 bytes. A head
    // that is too long, or a peer that goes quiet, gets no reply.
    if (head.size() > max_request) return;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  std::string allow;
  // The header is added only for an exact match with the page's origin; without it a browser keeps
  // the reply from scripts of other origins. Refusals carry it too, so the page can read their
  // status.
  if (auto origin = header(head, "Origin"); origin && *origin == impl->page_origin) {
    allow = "Access-Control-Allow-Origin: " + *origin + "\r\n";
  }
  auto respond = [&](std::string_view status, std::string_view type, const char* body, std::size_t size) {
    std::string top = core::text::format(
        "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n{}Connection: close\r\n\r\n",
        status, type, size, allow);
    if (send_all(fd, top.data(), top.size())) send_all(fd, body, size);
  };
  auto refuse = [&](std::string_view status, std::string_view words) {
    respond(status, "text/plain; charset=utf-8", words.data(), words.size());
  };
  // "GET /{token}/{id} HTTP/1.1"
  std::string_view line(head.data(), head.find("\r\n"));
  std::size_t sp1 = line.find(' ');
  // A missing first space is passed on as npos, so the one test below covers both. In "GET /t/id
  // HTTP/1.1" the spaces are at 3 and 9, and the path is the 5 characters between them.
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return refuse("400 Bad Request", "bad request");
  std::string_view method = line.substr(0, sp1);
  std::string_view path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (method != "GET") return refuse("405 Method Not Allowed", "only GET");
  if (path.empty() || path[0] != '/') return refuse("403 Forbidden", "refused");
  path.remove_prefix(1);
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos || !same_secret(path.substr(0, slash), impl->token)) {
    return refuse("403 Forbidden", "refused");
  }
  std::string id(path.substr(slash + 1));
  std::shared_ptr<std::vector<std::uint8_t>> bytes;
  {
    std::lock_guard lock(impl->mutex);
    auto found = impl->entries.find(id);
    if (found != impl->entries.end()) {
      // Taking the bytes and erasing the entry under one lock is what limits a block to a single
      // fetch: a second request for the id gets 404. The lock is released before sending, so a
      // slow reader does not hold up add.
      bytes = std::move(found->second.bytes);
      impl->entries.erase(found);
    }
  }
  if (!bytes) return refuse("404 Not Found", "not found");
  respond("200 OK", "application/octet-stream", reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

void accept_loop(Endpoint::Impl* impl) {
  while (!impl->stopping.load()) {
    pollfd p{impl->listener, POLLIN, 0};
    // The wait ends after 200 ms at the latest, so the loop notices the stopping flag even when
    // nobody connects.
    if (poll(&p, 1, 200) <= 0) continue;
    int fd = accept4(impl->listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Only this thread raises the counter, so it cannot pass the limit between the test and the
    // increment. A connection over the limit is closed without a reply.
    if (impl->connections.load() >= max_connections) {
      close(fd);
      continue;
    }
    impl->connections++;
    // One thread per request: a page slow to read one reply holds up no other.
    std::thread([impl, fd] {
      // An exception leaving a thread's function would end the whole process, so it costs just
      // this one connection.
      try {
        serve(impl, fd);
      } catch (...) {
      }
      shutdown(fd, SHUT_WR);
      close(fd);
      impl->connections--;
    }).detach();
  }
}

}  // namespace

Endpoint::Endpoint() = default;
Endpoint::~Endpoint() { stop(); }

core::Result<void> Endpoint::start(std::string page_origin) {
  // A second start while running changes nothing and keeps the first page origin.
  if (impl_) return {};
  auto impl = std::make_unique<Impl>();
  impl->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listener < 0) return std::unexpected(core::text::format("the byte endpoint cannot listen: {}", std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname then reads back which it was.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(impl->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(impl->listener, 64) != 0 ||
      getsockname(impl->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Copied before close, which may overwrite errno.
    std::string why = std::strerror(errno);
    close(impl->listener);
    return std::unexpected(core::text::format("the byte endpoint cannot listen: {}", why));
  }
  impl->port = ntohs(address.sin_port);
  impl->token = random_hex_token();
  impl->page_origin = std::move(page_origin);
  token_ = impl->token;
  port_ = impl->port;
  // The object stays at the same address when its unique_ptr is moved into impl_, so the thread's
  // raw pointer remains valid.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { accept_loop(raw); });
  impl_ = std::move(impl);
  return {};
}

void Endpoint::stop() {
  if (!impl_) return;
  impl_->stopping = true;
  // Joined before the listener is closed, so the loop cannot poll a descriptor that is already
  // closed or reused.
  impl_->thread.join();
  close(impl_->listener);
  // Requests still being answered keep running on their own threads; the
  // state they use lives as long as the process.
  impl_.release();
}

std::string Endpoint::origin() const { return core::text::format("http://127.0.0.1:{}", port_); }

std::string Endpoint::add(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(impl_->mutex);
  auto now = Clock::now();
  // A page that never fetches its reply (it was closed meanwhile) does not
  // keep the bytes for the rest of the run.
  std::erase_if(impl_->entries, [&](const auto& e) { return now - e.second.added > std::chrono::seconds(60); });
  // The counter alone keeps ids distinct, even if two random parts were equal.
  std::string id = core::text::format("{}-{}", impl_->next++, random_hex_token().substr(0, 8));
  impl_->entries[id] = Impl::Entry{std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)), now};
  return core::text::format("{}/{}/{}", origin(), token_, id);
}

std::size_t Endpoint::waiting() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->entries.size();
}

}  // namespace tarvik::app::shell::detail
