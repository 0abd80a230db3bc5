// Loaded by WebKit into each web content process. It hands byte replies to
// the page as ArrayBuffers over shared memory: the window shell sends a user
// message "tarvik-bytes" with (id, size) and one memory file; the file is
// read once, straight into an ArrayBuffer (the web process refuses buffers
// over outside memory, and a mapping would add a page fault per page to the
// copy), which goes to the bridge's __shellBytes(id, buffer). The buffer is
// the one the page recycled when its size fits, else a new one.
#include <gio/gunixfdlist.h>
#include <cstring>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

namespace {

// Reads `size` bytes of the file from its start into `into`; false when the
// file gives fewer.
bool read_all(int fd, void* into, gsize size) {
  gsize done = 0;
  while (done < size) {
    ssize_t n = pread(fd, static_cast<char*>(into) + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<gsize>(n);
  }
  return true;
}

// The buffer the bytes land in: the page's recycled buffer of exactly
// `size` bytes when it gave one back (shellBridge.recycle), else a new one.
JSCValue* landing(JSCContext* context, gsize size) {
  JSCValue* take = jsc_context_get_value(context, "__shellTakeRecycled");
  JSCValue* buffer = nullptr;
  if (take != nullptr && jsc_value_is_function(take)) {
    buffer = jsc_value_function_call(take, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
    if (buffer != nullptr && !jsc_value_is_array_buffer(buffer)) g_clear_object(&buffer);
  }
  if (take != nullptr) g_object_unref(take);
  if (buffer != nullptr) return buffer;
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
  if (array == nullptr) return nullptr;
  buffer = jsc_value_typed_array_get_buffer(array);
  g_object_unref(array);
  return buffer;
}

void give(WebKitWebPage* page, const char* id, int fd, gsize size) {
  // Still the way to the page's script context in the 4.1 extension API.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* buffer = landing(context, size);
  if (buffer != nullptr) {
    gsize length = 0;
    void* into = jsc_value_array_buffer_get_data(buffer, &length);
    // A file cut short gives nothing: the call's own timeout answers it.
    if (size > 0 && (into == nullptr || length != size || !read_all(fd, into, size))) g_clear_object(&buffer);
  }
  JSCValue* receiver = jsc_context_get_value(context, "__shellBytes");
  if (buffer != nullptr && receiver != nullptr && jsc_value_is_function(receiver)) {
    JSCValue* r = jsc_value_function_call(receiver, G_TYPE_STRING, id, JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
    if (r != nullptr) g_object_unref(r);
  }
  if (receiver != nullptr) g_object_unref(receiver);
  if (buffer != nullptr) g_object_unref(buffer);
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
  give(page, id, fd, static_cast<gsize>(size));
  close(fd);
  return TRUE;
}

void on_page(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page), nullptr);
}
