// Loaded by WebKit into each web content process. It hands byte replies to
// the page as ArrayBuffers over shared memory: the window shell sends a user
// message "tarvik-bytes" with (id, size) and one memory file; the file is
// mapped and copied once into a new ArrayBuffer (the web process refuses
// buffers over outside memory), which goes to the bridge's
// __shellBytes(id, buffer).
#include <gio/gunixfdlist.h>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

namespace {

struct Mapping {
  void* data;
  gsize size;
};

void unmap(gpointer data) {
  auto* m = static_cast<Mapping*>(data);
  if (m->size > 0) munmap(m->data, m->size);
  delete m;
}

void give(WebKitWebPage* page, const char* id, void* data, gsize size, Mapping* mapping) {
  // Still the way to the page's script context in the 4.1 extension API.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
  JSCValue* buffer = nullptr;
  if (array != nullptr) {
    gsize length = 0;
    void* into = jsc_value_typed_array_get_data(array, &length);
    if (into != nullptr && length == size && size > 0) std::memcpy(into, data, size);
    buffer = jsc_value_typed_array_get_buffer(array);
  }
  unmap(mapping);
  JSCValue* receiver = jsc_context_get_value(context, "__shellBytes");
  if (buffer != nullptr && receiver != nullptr && jsc_value_is_function(receiver)) {
    JSCValue* r = jsc_value_function_call(receiver, G_TYPE_STRING, id, JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
    if (r != nullptr) g_object_unref(r);
  }
  if (receiver != nullptr) g_object_unref(receiver);
  if (buffer != nullptr) g_object_unref(buffer);
  if (array != nullptr) g_object_unref(array);
  g_object_unref(context);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "tarvik-bytes") != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(st)")) || fds == nullptr ||
      g_unix_fd_list_get_length(fds) != 1) {
    return TRUE;
  }
  const char* id = nullptr;
  guint64 size = 0;
  g_variant_get(params, "(&st)", &id, &size);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return TRUE;
  struct stat st{};
  // The file must hold what the message says; a short one is refused.
  if (fstat(fd, &st) != 0 || static_cast<guint64>(st.st_size) < size) {
    close(fd);
    return TRUE;
  }
  static char empty = 0;
  void* data = &empty;
  if (size > 0) {
    data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      close(fd);
      return TRUE;
    }
  }
  close(fd);
  give(page, id, data, size, new Mapping{data, static_cast<gsize>(size)});
  return TRUE;
}

void on_page(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page), nullptr);
}
