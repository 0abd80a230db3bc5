#include "endpoint.hpp"

#include <libsoup/soup.h>

#include <cstring>
#include <future>
#include <random>

#include "tarvik/core/text.hpp"

namespace tarvik::app::shell::detail {

using Clock = std::chrono::steady_clock;

struct Endpoint::Impl {
  std::thread thread;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  std::string token;
  std::string page_origin;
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
  for (int i = 0; i < 4; ++i) out += core::text::format("{:08x}", static_cast<std::uint32_t>(device()));
  return out;
}

namespace {

// Compares without stopping at the first difference, so the time taken says
// nothing about how much of a guessed token was right.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void refuse(SoupServerMessage* msg, guint status, const char* words) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, words, std::strlen(words));
}

void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto* impl = static_cast<Endpoint::Impl*>(data);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
  if (origin != nullptr && impl->page_origin == origin) {
    soup_message_headers_replace(out, "Access-Control-Allow-Origin", origin);
  }
  soup_message_headers_replace(out, "Cache-Control", "no-store");
  const char* method = soup_server_message_get_method(msg);
  if (std::strcmp(method, "GET") != 0) return refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "only GET");
  // "/{token}/{id}"
  std::string_view p = path != nullptr ? path : "";
  if (p.empty() || p[0] != '/') return refuse(msg, SOUP_STATUS_FORBIDDEN, "refused");
  p.remove_prefix(1);
  auto slash = p.find('/');
  if (slash == std::string_view::npos || !same_secret(p.substr(0, slash), impl->token)) {
    return refuse(msg, SOUP_STATUS_FORBIDDEN, "refused");
  }
  std::string id(p.substr(slash + 1));
  std::shared_ptr<std::vector<std::uint8_t>> bytes;
  {
    std::lock_guard lock(impl->mutex);
    auto found = impl->entries.find(id);
    if (found != impl->entries.end()) {
      bytes = std::move(found->second.bytes);
      impl->entries.erase(found);
    }
  }
  if (!bytes) return refuse(msg, SOUP_STATUS_NOT_FOUND, "not found");
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  soup_message_headers_replace(out, "Content-Type", "application/octet-stream");
  // The body points into the vector; the GBytes keeps it alive until sent.
  if (bytes->empty()) return;  // status and type are set; the body stays empty
  auto* holder = new std::shared_ptr<std::vector<std::uint8_t>>(std::move(bytes));
  GBytes* body = g_bytes_new_with_free_func(
      (*holder)->data(), (*holder)->size(),
      [](gpointer h) { delete static_cast<std::shared_ptr<std::vector<std::uint8_t>>*>(h); }, holder);
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body);
  g_bytes_unref(body);
}

}  // namespace

Endpoint::Endpoint() = default;
Endpoint::~Endpoint() { stop(); }

core::Result<void> Endpoint::start(std::string page_origin) {
  if (impl_) return {};
  impl_ = std::make_unique<Impl>();
  token_ = random_hex_token();
  impl_->token = token_;
  impl_->page_origin = std::move(page_origin);
  std::promise<core::Result<std::uint16_t>> ready;
  auto started = ready.get_future();
  Impl* impl = impl_.get();
  impl->thread = std::thread([impl, &ready] {
    impl->context = g_main_context_new();
    g_main_context_push_thread_default(impl->context);
    impl->loop = g_main_loop_new(impl->context, FALSE);
    impl->server = soup_server_new("server-header", "tarvik", nullptr);
    soup_server_add_handler(impl->server, nullptr, serve, impl, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(impl->server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ready.set_value(std::unexpected(core::text::format("the byte endpoint cannot listen: {}", error->message)));
      g_error_free(error);
    } else {
      GSList* uris = soup_server_get_uris(impl->server);
      std::uint16_t port = uris != nullptr ? static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      ready.set_value(port);
      g_main_loop_run(impl->loop);
    }
    g_object_unref(impl->server);
    g_main_loop_unref(impl->loop);
    g_main_context_pop_thread_default(impl->context);
    g_main_context_unref(impl->context);
  });
  auto port = started.get();
  if (!port) {
    impl_->thread.join();
    impl_.reset();
    return std::unexpected(port.error());
  }
  port_ = *port;
  return {};
}

void Endpoint::stop() {
  if (!impl_) return;
  GMainLoop* loop = impl_->loop;
  g_main_context_invoke(impl_->context, [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  impl_->thread.join();
  impl_.reset();
}

std::string Endpoint::origin() const { return core::text::format("http://127.0.0.1:{}", port_); }

std::string Endpoint::add(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(impl_->mutex);
  auto now = Clock::now();
  // A page that never fetches its reply (it was closed meanwhile) does not
  // keep the bytes for the rest of the run.
  std::erase_if(impl_->entries, [&](const auto& e) { return now - e.second.added > std::chrono::seconds(60); });
  std::string id = core::text::format("{}-{}", impl_->next++, random_hex_token().substr(0, 8));
  impl_->entries[id] = Impl::Entry{std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)), now};
  return core::text::format("{}/{}/{}", origin(), token_, id);
}

std::size_t Endpoint::waiting() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->entries.size();
}

}  // namespace tarvik::app::shell::detail
