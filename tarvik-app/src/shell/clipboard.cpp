// The CLIPBOARD selection: the text is owned by the program and handed over
// when another client asks (GTK's INCR transfer carries large texts).
#include <chrono>
#include <condition_variable>

#include "core.hpp"

namespace tarvik::app::shell {

namespace {

void give_text(GtkClipboard*, GtkSelectionData* data, guint, gpointer owned) {
  const auto* text = static_cast<const std::string*>(owned);
  gtk_selection_data_set_text(data, text->data(), static_cast<gint>(text->size()));
}

void drop_text(GtkClipboard*, gpointer owned) { delete static_cast<std::string*>(owned); }

}  // namespace

core::Result<void> App::copy_to_clipboard(std::string text) const {
  auto core = core_;
  return core->call<void>([&]() -> core::Result<void> {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    int count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    auto* owned = new std::string(std::move(text));
    // On success GTK owns `owned` and frees it through drop_text when the
    // selection passes to another owner; on failure it is ours to free.
    gboolean taken = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), give_text, drop_text, owned);
    if (taken) gtk_clipboard_set_can_store(clipboard, targets, count);
    gtk_target_table_free(targets, count);
    if (!taken) {
      delete owned;
      return std::unexpected(std::string("the clipboard did not take the text"));
    }
    return {};
  });
}

namespace {

// One request for the clipboard's text; the answer may come after the
// asker has given up, so the request is shared with the callback.
struct TextWait {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<std::string> text;
};

void got_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<std::shared_ptr<TextWait>> wait(static_cast<std::shared_ptr<TextWait>*>(data));
  std::lock_guard lock((*wait)->mutex);
  (*wait)->text = text != nullptr ? std::string(text) : std::string();
  (*wait)->ready.notify_all();
}

}  // namespace

core::Result<std::string> App::clipboard_text() const {
  if (core_->on_main()) return std::unexpected(std::string("the clipboard cannot be waited for on the main thread"));
  auto wait = std::make_shared<TextWait>();
  // GTK answers from the event loop once the owner has: nothing waits there.
  auto asked = run_on_main([&] {
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), got_text,
                               new std::shared_ptr<TextWait>(wait));
  });
  if (!asked) return std::unexpected(asked.error());
  std::unique_lock lock(wait->mutex);
  if (!wait->ready.wait_for(lock, std::chrono::seconds(5), [&] { return wait->text.has_value(); })) {
    return std::unexpected(std::string("the clipboard did not answer within 5 s"));
  }
  return std::move(*wait->text);
}

}  // namespace tarvik::app::shell
