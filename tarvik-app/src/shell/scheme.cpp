// Pages served from the executable at app://localhost/…, HTML under the
// content-security policy with a fresh style nonce per load.
#include <libsoup/soup.h>

#include "core.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::shell {

namespace detail {

// Joins the configured directives with "; " and widens two kinds for this load: one that begins
// with style-src (style-src-elem matches too) gets the nonce, and one that begins with connect-src
// gets the ipc origin. With nonce ab12, "default-src 'self'" and "style-src 'self'" become
// default-src 'self'; style-src 'self' 'nonce-ab12'. A directive absent from the list is not
// added, and an empty list gives an empty string.
std::string served_policy(const std::vector<std::string>& directives, std::string_view nonce, std::string_view ipc_origin) {
  std::string out;
  for (const std::string& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
    if (d.starts_with("style-src")) {
      // With a nonce present, 'unsafe-inline' no longer applies: style blocks
      // need the nonce and style attributes are refused.
      out += core::text::format(" 'nonce-{}'", nonce);
    } else if (d.starts_with("connect-src")) {
      out += " ";
      out += ipc_origin;
    }
  }
  return out;
}

namespace {

void answer(WebKitURISchemeRequest* request, guint status, std::string body, const std::string& mime,
            const std::string* policy) {
  // The stream reads these bytes in place and copies nothing, and WebKit may go on reading after
  // this function returns. So the body sits on the heap and is tied to the stream's lifetime
  // below.
  auto* holder = new std::string(std::move(body));
  GInputStream* stream = g_memory_input_stream_new_from_data(holder->data(), static_cast<gssize>(holder->size()),
                                                             nullptr);
  g_object_set_data_full(G_OBJECT(stream), "tarvik-body", holder,
                         [](gpointer h) { delete static_cast<std::string*>(h); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(holder->size()));
  // Without the phrase the page would see 200 whatever the status.
  webkit_uri_scheme_response_set_status(response, status, soup_status_get_phrase(status));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // fetch() sees the type only when it is among the headers too.
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  // An HTML body and its policy header share a nonce made for one load, so no answer may be kept
  // and served again.
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  if (policy != nullptr) soup_message_headers_replace(headers, "Content-Security-Policy", policy->c_str());
  // The response takes ownership of the headers here, which is why they are not released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Looks the path up through the configured assets function and answers 404 when none is set or it
// has no such entry. HTML gets a nonce and the policy; other assets go out unchanged, without a
// policy header.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<Core*>(data);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  // Keys begin with a slash: "index.html" becomes "/index.html", and a null or empty path becomes
  // "/".
  std::string key = raw != nullptr && raw[0] == '/' ? raw : std::string("/") + (raw != nullptr ? raw : "");
  std::optional<Asset> asset;
  if (core->config.assets) asset = core->config.assets(key);
  if (!asset) {
    answer(request, SOUP_STATUS_NOT_FOUND, "not found", "text/plain; charset=utf-8", nullptr);
    return;
  }
  if (asset->mime.starts_with("text/html")) {
    std::string nonce = random_hex_token();
    std::string body = std::move(asset->bytes);
    static constexpr std::string_view placeholder = "__SHELL_STYLE_NONCE__";
    // Every placeholder gets the nonce that the policy header names, since a style block with
    // another one would be refused. The search goes on behind the inserted nonce, so replaced text
    // is not scanned again.
    for (auto at = body.find(placeholder); at != std::string::npos; at = body.find(placeholder, at + nonce.size())) {
      body.replace(at, placeholder.size(), nonce);
    }
    std::string policy = served_policy(core->config.csp, nonce, core->endpoint.origin());
    answer(request, SOUP_STATUS_OK, std::move(body), asset->mime, &policy);
    return;
  }
  answer(request, SOUP_STATUS_OK, std::move(asset->bytes), asset->mime, nullptr);
}

}  // namespace

// Works from the running executable, not the working directory: /opt/x/app gives
// /opt/x/web-extension. The result is empty when the link cannot be read or the library is not a
// regular file there.
std::optional<std::string> extension_folder() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return std::nullopt;
  gchar* dir = g_path_get_dirname(exe);
  std::string folder = std::string(dir) + "/web-extension";
  g_free(dir);
  g_free(exe);
  if (!g_file_test((folder + "/libtarvik_web_extension.so").c_str(), G_FILE_TEST_IS_REGULAR)) return std::nullopt;
  return folder;
}

void register_scheme(Core& core) {
  core.context = webkit_web_context_get_default();
  if (core.config.byte_route == ShellConfig::ByteRoute::shared_memory) {
    // Only before the first web process starts.
    if (auto folder = extension_folder()) {
      webkit_web_context_set_web_extensions_directory(core.context, folder->c_str());
      core.shared_memory = true;
    } else {
      std::fprintf(stderr, "[window %.3f] no web-process extension beside the program: byte replies take the loopback\n",
                   g_get_real_time() / 1e6);
    }
  }
  // WebKit keeps the bare address of core with no destroy function, so the Core must outlive the
  // requests served through this context.
  webkit_web_context_register_uri_scheme(core.context, "app", serve_scheme_request, &core, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

}  // namespace detail

// Goes by the ending alone, and case counts: logo.png gives image/png, while LOGO.PNG falls
// through to application/octet-stream.
std::string mime_for(std::string_view key) {
  auto ends = [&](std::string_view ext) { return key.ends_with(ext); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".ttf")) return "font/ttf";
  if (ends(".txt")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace tarvik::app::shell
