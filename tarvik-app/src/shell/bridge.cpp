// The page global `shellBridge` and the channel behind it: page calls arrive
// as script messages with a reply, events leave as script evaluations.
#include <gio/gunixfdlist.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::shell::detail {

namespace text = core::text;
using nlohmann::json;

// Connects each window's page to the program in both directions. The injected script posts an
// invoke or panel message, on_message checks it and hands it to the command handler or a file
// panel, and the answer travels back through Core::deliver as one JSON string that the script's
// unwrap turns into a resolved or rejected promise. Byte answers go out of band, either as a
// sealed memory file announced under an id or as a URL the page fetches. add_bridge has to run for
// a window before its pages can call, because it stores the label and core that on_message reads.
std::string bridge_script(const Core&) {
  // Replies come as an envelope: {ok: value} | {err: sentence} |
  // {bytes: url}. Rejections are the sentence itself, never an Error.
  return R"JS((() => {
  if (window.shellBridge) return;
  const handler = window.webkit.messageHandlers.shell;
  const post = (message) => handler.postMessage(message);
  const sentence = (e) => (e && typeof e === 'object' && 'message' in e) ? e.message : String(e);
  const unwrap = async (text) => {
    let r;
    try { r = JSON.parse(text); } catch (e) { r = null; }
    if (r && typeof r === 'object') {
      if ('ok' in r) return r.ok;
      if ('err' in r) throw r.err;
      if ('bytes' in r) {
        let response;
        try { response = await fetch(r.bytes, {cache: 'no-store'}); }
        catch (e) { throw 'the reply bytes could not be fetched: ' + sentence(e); }
        if (!response.ok) throw 'the reply bytes could not be fetched: ' + response.status;
        return await response.arrayBuffer();
      }
      if ('shm' in r) return arrival(r.shm);
    }
    throw 'the shell sent a reply it cannot read';
  };
  const call = (message) => {
    let p;
    try { p = post(message); } catch (e) { return Promise.reject(sentence(e)); }
    return Promise.resolve(p).then(unwrap, (e) => { throw sentence(e); });
  };
  // Shared-memory replies: the buffer and the answer naming it travel apart,
  // so whichever comes second completes the call.
  const arrived = new Map();
  const waiting = new Map();
  const arrival = (id) => new Promise((resolve, reject) => {
    if (arrived.has(id)) { const b = arrived.get(id); arrived.delete(id); resolve(b); return; }
    const timer = setTimeout(() => { waiting.delete(id); reject('the reply bytes did not arrive'); }, 30000);
    waiting.set(id, (b) => { clearTimeout(timer); resolve(b); });
  });
  Object.defineProperty(window, '__shellBytes', {value: (id, buffer) => {
    const w = waiting.get(id);
    if (w) { waiting.delete(id); w(buffer); } else arrived.set(id, buffer);
  }});
  // A reply's buffer the page has finished with: the next shared-memory
  // reply of exactly its size is read into it, sparing a new allocation of
  // that size (and the collection it brings). Only the last one is kept.
  let recycled = null;
  const recycle = (buffer) => {
    if (Object.prototype.toString.call(buffer) === '[object ArrayBuffer]' && buffer.byteLength > 0) recycled = buffer;
  };
  Object.defineProperty(window, '__shellTakeRecycled', {value: (size) => {
    const b = recycled;
    if (!b || b.byteLength !== size) return null;
    recycled = null;
    return b;
  }});
  const base64 = (data) => {
    const u = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    let s = '';
    for (let i = 0; i < u.length; i += 0x8000) s += String.fromCharCode.apply(null, u.subarray(i, i + 0x8000));
    return btoa(s);
  };
  const invoke = (command, args) => {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      return call({kind: 'invoke', command: String(command), bytes: base64(args)});
    }
    return call({kind: 'invoke', command: String(command), args: args === undefined ? {} : args});
  };
  const listeners = new Map();
  const listen = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = {handler};
    listeners.get(name).add(entry);
    return Promise.resolve(() => { const set = listeners.get(name); if (set) set.delete(entry); });
  };
  const openPanel = (options) => call({kind: 'panel', options: options || {}});
  Object.defineProperty(window, '__shellEmit', {value: (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try { entry.handler({event, payload}); } catch (e) { console.error(e); }
    }
  }});
  Object.defineProperty(window, 'shellBridge', {value: Object.freeze({invoke, listen, openPanel, recycle}), enumerable: true});
})();)JS";
}

namespace {

// Sends the bytes to the window's page as a sealed memory file; the page's
// extension maps it. Returns the id the answer names, or the failure.
core::Result<std::string> send_shared(Core& core, const std::string& window, const calls::Bytes& bytes) {
  // The label is looked up afresh because a command may answer long after its call, when the
  // window has already closed.
  WindowRec* rec = core.find(window);
  if (rec == nullptr) return std::unexpected(Core::gone(window));
  // Without MFD_ALLOW_SEALING the seals added further down would be refused, and MFD_CLOEXEC keeps
  // the descriptor out of programs started meanwhile.
  int fd = memfd_create("tarvik-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(text::format("the reply bytes could not be shared: {}", g_strerror(errno)));
  std::size_t done = 0;
  // SIZE_MAX stands for failure. No payload is that large, so the value also makes the loop
  // condition false and goes straight to the error branch.
  if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) done = SIZE_MAX;
  while (done < bytes.size()) {
    // A write may take fewer bytes than offered, so the loop resumes at the offset reached: if 2
    // MB of a 3 MB answer are taken, done is 2 MB and the next call offers the last 1 MB.
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      done = SIZE_MAX;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (done == SIZE_MAX) {
    // The descriptor still belongs to this function here; on the path below, the descriptor list
    // becomes its owner.
    close(fd);
    return std::unexpected(text::format("the reply bytes could not be shared: {}", g_strerror(errno)));
  }
  // Seals come after the last write, since F_SEAL_WRITE refuses any later one. They fix size and
  // contents for whoever maps the file, and F_SEAL_SEAL keeps the set of seals itself from being
  // changed.
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  // The counter starts at 1 and only grows, giving b1, b2 and so on, so two answers in flight are
  // not confused. It has no lock, which is one reason this must run on the main thread.
  std::string id = text::format("b{}", core.next_bytes++);
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  // The variant holds the id and the byte count. The count passes through C varargs, so the cast
  // has to match the 64-bit type that the t in the format reads.
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      "tarvik-bytes", g_variant_new("(st)", id.c_str(), static_cast<guint64>(bytes.size())), fds);
  // Sending consumes the floating message, which is why it is not released here; the message holds
  // its own reference to the list, so only ours is dropped next.
  webkit_web_view_send_message_to_page(rec->view, message, nullptr, nullptr, nullptr);
  g_object_unref(fds);
  return id;
}

// Turns an answer into the text that unwrap parses, with exactly one of the keys ok, err, shm or
// bytes. For a shared-memory answer it also sends the bytes, so it must be called once per answer.
std::string envelope(Core& core, const std::string& window, calls::Answer&& answer) {
  if (auto* j = std::get_if<calls::JsonAnswer>(&answer)) {
    // The text is spliced in unparsed below, so one malformed answer would spoil the whole
    // envelope and hide the reason from the page.
    if (!json::accept(j->text)) return json{{"err", "the backend answered with text that is not JSON"}}.dump();
    // Splicing instead of parsing and dumping again keeps the backend's key order and number
    // spelling: the text [1,2] becomes {"ok":[1,2]}.
    return "{\"ok\":" + j->text + "}";
  }
  if (auto* b = std::get_if<calls::BytesAnswer>(&answer)) {
    if (core.shared_memory) {
      auto id = send_shared(core, window, b->bytes);
      if (!id) return json{{"err", id.error()}}.dump();
      return json{{"shm", *id}}.dump();
    }
    // The bytes are moved to the endpoint, and the page's unwrap fetches them from the URL placed
    // in the envelope.
    return json{{"bytes", core.endpoint.add(std::move(b->bytes))}}.dump();
  }
  // Invalid UTF-8 in a sentence is replaced, never thrown inside the loop's
  // callback.
  return json{{"err", std::get<calls::Refusal>(answer).sentence}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The JSON of a panel's answer: a path, a list of paths, or null.
std::string panel_json(const std::optional<std::vector<std::string>>& paths, bool multiple) {
  // No value at all is kept apart from an empty list: with multiple set, the first gives null and
  // the second gives [].
  if (!paths) return "null";
  if (multiple) return json(*paths).dump();
  // A single-choice panel answers with a bare string, not a list: one chosen path /a/b becomes
  // "/a/b".
  return paths->empty() ? "null" : json((*paths)[0]).dump();
}

// Reads the page's options leniently: a member that is absent or of the wrong type leaves the
// default in place and does not refuse the call. The type tests also matter because get would
// throw on a mismatch.
PanelOptions panel_options(const json& o, const std::string& window) {
  PanelOptions options;
  options.parent = window;
  if (!o.is_object()) return options;
  if (auto m = o.find("multiple"); m != o.end() && m->is_boolean()) options.multiple = m->get<bool>();
  if (auto d = o.find("directory"); d != o.end() && d->is_boolean()) options.directory = d->get<bool>();
  if (auto t = o.find("title"); t != o.end() && t->is_string()) options.title = t->get<std::string>();
  if (auto f = o.find("filters"); f != o.end() && f->is_array()) {
    for (const json& entry : *f) {
      // A filter entry that is not an object is skipped, while an object without a usable name or
      // extensions is still added with those fields at their defaults.
      if (!entry.is_object()) continue;
      PanelFilter filter;
      if (auto n = entry.find("name"); n != entry.end() && n->is_string()) filter.name = n->get<std::string>();
      if (auto e = entry.find("extensions"); e != entry.end() && e->is_array()) {
        for (const json& ext : *e) {
          if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
        }
      }
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

// The bytes of a base64 text; none when it is not base64.
std::optional<calls::Bytes> from_base64(const std::string& text) {
  gsize length = 0;
  // g_base64_decode skips characters outside its alphabet and reports no error, so they are looked
  // for first. For example, aGk= decodes to the two bytes of "hi", while a-b is turned down at the
  // dash. Only the characters are checked, not the length or the position of the padding.
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!ok) return std::nullopt;
  }
  guchar* raw = g_base64_decode(text.c_str(), &length);
  calls::Bytes out(raw, raw + length);
  g_free(raw);
  return out;
}

// Handles one page message on the main thread. Returning TRUE claims it, and the answer may come
// later through deliver. Each path that returns TRUE has either refused the message or passed its
// Reply on to a panel or the command handler.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  // Both values were attached to the content manager by add_bridge, which also passes that manager
  // as the signal's data.
  auto* core = static_cast<Core*>(g_object_get_data(G_OBJECT(data), "tarvik-core"));
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(data), "tarvik-window"));
  // A window on its way out answers nothing: the page goes with it.
  WindowRec* rec = core != nullptr && label != nullptr ? core->find(label) : nullptr;
  if (rec == nullptr) return FALSE;
  // The reply is valid only during this signal unless referenced; the extra reference lets a
  // command answer after the handler has returned. Core::deliver gives it back.
  webkit_script_message_reply_ref(reply);
  // The message value keeps its script context alive until the answer.
  g_object_ref(value);
  std::weak_ptr<Core> weak = core->shared_from_this();
  // Every answer is given on the main thread, where the reply may be used:
  // at once when it is already there, else in order through the queue.
  std::string window = rec->label;
  // Captures the reply and value as raw pointers backed by the two references taken above.
  // Core::deliver releases both, so an answer may pass through here only once per message. The
  // label is copied because the window record may be gone by then.
  auto deliver = [weak, reply, value, window](calls::Answer answer) {
    auto core = weak.lock();
    if (!core) return;
    if (core->on_main()) return core->deliver(reply, value, window, std::move(answer));
    // When the loop has ended the page goes with it: nothing to answer.
    core->queue.post([weak, reply, value, window, answer = std::move(answer)]() mutable {
      if (auto core = weak.lock()) core->deliver(reply, value, window, std::move(answer));
    });
  };

  json message;
  gchar* text = jsc_value_to_json(value, 0);
  if (text != nullptr) {
    // With exceptions turned off, bad text yields a discarded value. That and the null left when
    // there is no text both fail the object test below, so they share one refusal.
    message = json::parse(text, nullptr, false);
    g_free(text);
  }
  auto malformed = [&](std::string_view why) {
    calls::Reply r("", deliver);
    r.refuse(text::format("the shell refused a malformed message: {}", why));
  };
  if (!message.is_object()) {
    malformed("not an object");
    return TRUE;
  }
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) {
    malformed("no kind");
    return TRUE;
  }
  if (*kind == "panel") {
    auto options = panel_options(message.value("options", json::object()), rec->label);
    // Read before options is moved into show_panel, because the callback needs it to choose
    // between a list and a single path.
    bool multiple = options.multiple;
    // The panel answers after this function has returned, so the callback holds the Reply through
    // a shared pointer.
    auto r = std::make_shared<calls::Reply>("openPanel", deliver);
    show_panel(*core, std::move(options), [r, multiple](std::optional<std::vector<std::string>> paths) {
      r->json(panel_json(paths, multiple));
    });
    return TRUE;
  }
  if (*kind != "invoke") {
    malformed("unknown kind");
    return TRUE;
  }
  auto command = message.find("command");
  if (command == message.end() || !command->is_string()) {
    malformed("no command name");
    return TRUE;
  }
  // The payload starts as an empty object, which is what a command sees when the message has
  // neither bytes nor args.
  calls::Invoke call{rec->label, command->get<std::string>(), json::object(), calls::Reply(command->get<std::string>(), deliver)};
  // When a message carries both, bytes wins and args is ignored.
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    std::optional<calls::Bytes> decoded = bytes->is_string() ? from_base64(bytes->get<std::string>()) : std::nullopt;
    if (!decoded) {
      call.reply.refuse(text::format("the shell refused a malformed message: {}", "bytes that are not base64"));
      return TRUE;
    }
    call.payload = std::move(*decoded);
  } else if (auto args = message.find("args"); args != message.end()) {
    call.payload = std::move(*args);
  }
  bool taken = false;
  if (core->on_invoke) {
    App handle = core->app();
    // The caller is GLib's C signal code, which an exception must not unwind through, so a failing
    // command becomes a refusal that names it.
    try {
      taken = core->on_invoke(handle, call);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[window %.3f] the command %s failed: %s\n", g_get_real_time() / 1e6, call.command.c_str(),
                   e.what());
      call.reply.refuse(text::format("the command {} failed: {}", call.command, e.what()));
      return TRUE;
    }
  }
  // The handler returns false for a command it does not know, and with no handler set every
  // command ends here. Without this refusal the page's promise would stay pending.
  if (!taken) call.reply.refuse(calls::command_not_found(call.command));
  return TRUE;
}

}  // namespace

// Gives the page its answer and ends the message's life: it releases the references on_message
// took on the reply and the value. It has to run on the main thread and once per message.
void Core::deliver(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& window, calls::Answer answer) {
  // Sent as one string the bridge parses: the reply channel would rebuild an
  // object value without its key order.
  std::string text = envelope(*this, window, std::move(answer));
  // The string is created in the script context of the original message, which is why that value
  // was kept referenced until now.
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
  g_object_unref(message);
}

void add_bridge(Core& core, WindowRec& rec) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(rec.view);
  // The label is copied and freed with the manager, so it does not depend on the window record.
  // The core pointer below is borrowed and has no destroy function.
  g_object_set_data_full(G_OBJECT(manager), "tarvik-window", g_strdup(rec.label.c_str()), g_free);
  g_object_set_data(G_OBJECT(manager), "tarvik-core", &core);
  // Connected before the handler name is registered, so no message can arrive unheard. The detail
  // after the colons must equal the registered name, shell, which is also the one the script looks
  // up under messageHandlers.
  g_signal_connect(manager, "script-message-with-reply-received::shell", G_CALLBACK(on_message), manager);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "shell", nullptr);
  // Only the application's own pages get the bridge.
  static const char* const allow[] = {"app://localhost/*", nullptr};
  // Document start puts shellBridge in place before the page's own scripts run, and top-frame
  // injection leaves embedded frames without it.
  WebKitUserScript* script = webkit_user_script_new(core.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager holds its own reference to the script, so ours can go.
  webkit_user_script_unref(script);
  if (core.config.page_start_script) {
    // Called once for each window, so the text may differ between them; an empty text adds no
    // script. It is injected under the same page, frame and timing limits as the bridge.
    const std::string start = core.config.page_start_script();
    if (!start.empty()) {
      WebKitUserScript* own = webkit_user_script_new(start.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(manager, own);
      webkit_user_script_unref(own);
    }
  }
}

}  // namespace tarvik::app::shell::detail
