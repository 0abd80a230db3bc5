// Message dialogs and the file and folder panel, shown without waiting.
#include <cctype>

#include "core.hpp"

namespace tarvik::app::shell::detail {

namespace {

// An absent label and one that matches no window are treated alike: both fall back to the first
// window in the list. With no windows at all the result is null, and the dialog opens without a
// parent.
GtkWindow* parent_of(Core& core, const std::optional<std::string>& label) {
  WindowRec* rec = label ? core.find(*label) : nullptr;
  if (rec == nullptr && !core.windows.empty()) rec = core.windows.front().get();
  return rec != nullptr ? rec->window : nullptr;
}

void forget(std::vector<GtkWidget*>& list, GtkWidget* widget) { std::erase(list, widget); }

// "*.[wW][aA][vV]": the panel matches extensions whatever their case.
std::string any_case_pattern(std::string_view extension) {
  std::string out = "*.";
  for (char c : extension) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      out += '[';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // These characters have a meaning in glob patterns, so each becomes "?", which matches
      // exactly one character. An extension "c*" gives "*.[cC]?" and so cannot match endings of
      // any length.
      out += '?';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Returns as soon as the dialog is on screen; the result reaches answer later, from the response
// handler. The text goes in through "%s", so a percent sign in it is shown and not read as a
// format.
void show_message(Core& core, MessageDialog dialog, DialogAnswer answer) {
  GtkMessageType type = dialog.kind == DialogKind::warning ? GTK_MESSAGE_WARNING
                        : dialog.kind == DialogKind::error ? GTK_MESSAGE_ERROR
                                                           : GTK_MESSAGE_INFO;
  GtkWidget* widget = gtk_message_dialog_new(parent_of(core, dialog.parent), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                             GTK_BUTTONS_NONE, "%s", dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
    // The button's index doubles as its response id, which lets the handler turn a response
    // straight back into an index. GTK's own response codes are negative and cannot collide with
    // it.
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(widget), dialog.buttons[i].c_str(), static_cast<gint>(i));
    // Keeps an underscore in a label visible; otherwise GTK would take it as the mark of a
    // mnemonic key.
    gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
  }
  if (!dialog.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
  struct Pending {
    Core* core;
    DialogAnswer answer;
    std::size_t buttons;
  };
  // Owned by the signal connection: the notifier passed below deletes it when the closure goes
  // away, so the handler itself must not.
  auto* pending = new Pending{&core, std::move(answer), dialog.buttons.size()};
  g_signal_connect_data(
      widget, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        // Moved out and cleared before anything else runs, so a second response finds no answer to
        // call, and the call at the end does not depend on p.
        DialogAnswer answer = std::move(p->answer);
        p->answer = nullptr;
        // Has to come before the destroy. The destroy handler takes a dialog that is still listed
        // for an unanswered one and would send another response.
        forget(p->core->open_dialogs, GTK_WIDGET(d));
        std::optional<std::size_t> chosen;
        // With two buttons, responses 0 and 1 pass. Closing the dialog by its frame sends a
        // negative code, which leaves chosen empty.
        if (response >= 0 && static_cast<std::size_t>(response) < p->buttons) chosen = static_cast<std::size_t>(response);
        gtk_widget_destroy(GTK_WIDGET(d));
        // Called last, when the dialog is gone and off the list, so an answer that opens another
        // dialog starts from a settled state.
        if (answer) answer(chosen);
      }),
      pending, [](gpointer p, GClosure*) { delete static_cast<Pending*>(p); }, GConnectFlags{});
  // A dialog destroyed along with its window still answers (with no button).
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     auto* core = static_cast<Core*>(data);
                     // Still being listed means that no response has arrived. The response sent
                     // here runs the handler above at once, and that handler takes the dialog off
                     // the list.
                     if (std::find(core->open_dialogs.begin(), core->open_dialogs.end(), w) != core->open_dialogs.end()) {
                       gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_DELETE_EVENT);
                     }
                   }),
                   &core);
  core.open_dialogs.push_back(widget);
  gtk_widget_show(widget);
}

// Dialogs are matched by exact title, so if several open messages share it, each gets the new
// text. File panels are kept in another list and stay untouched.
void retext_message(Core& core, const std::string& title, const std::string& text) {
  for (GtkWidget* d : core.open_dialogs) {
    const char* shown = gtk_window_get_title(GTK_WINDOW(d));
    if (shown != nullptr && title == shown) g_object_set(d, "text", text.c_str(), nullptr);
  }
}

// Follows the same pattern as show_message, with its own list: the response handler unlists,
// destroys and then answers, and the destroy handler supplies a response if none came.
void show_panel(Core& core, PanelOptions options, PanelAnswer answer) {
  GtkFileChooserAction action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = options.title.value_or(options.directory ? "Choose a folder" : "Choose a file");
  GtkWidget* widget = gtk_file_chooser_dialog_new(title.c_str(), parent_of(core, options.parent), action, "Cancel",
                                                  GTK_RESPONSE_CANCEL, "Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  // The answer carries plain file paths, so places that have none are kept out of the choice.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!options.directory) {
    for (const PanelFilter& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
      // The chooser takes over the new filter's floating reference, so nothing has to be released
      // here.
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  struct Pending {
    Core* core;
    PanelAnswer answer;
  };
  auto* pending = new Pending{&core, std::move(answer)};
  g_signal_connect_data(
      widget, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        PanelAnswer answer = std::move(p->answer);
        p->answer = nullptr;
        forget(p->core->open_panels, GTK_WIDGET(d));
        std::optional<std::vector<std::string>> paths;
        if (response == GTK_RESPONSE_ACCEPT) {
          paths.emplace();
          // Read while the panel still exists, as the selection goes with it. The list and its
          // strings belong to the caller, hence the full free after copying.
          GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
          for (GSList* n = names; n != nullptr; n = n->next) paths->push_back(static_cast<char*>(n->data));
          g_slist_free_full(names, g_free);
          // Accepting without a usable path is reported like a cancel, so the caller gets either a
          // list with at least one path or none.
          if (paths->empty()) paths.reset();
        }
        gtk_widget_destroy(GTK_WIDGET(d));
        if (answer) answer(std::move(paths));
      }),
      pending, [](gpointer p, GClosure*) { delete static_cast<Pending*>(p); }, GConnectFlags{});
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     auto* core = static_cast<Core*>(data);
                     // A listed panel has not answered yet; this response reports it as cancelled
                     // when its parent window takes it down.
                     if (std::find(core->open_panels.begin(), core->open_panels.end(), w) != core->open_panels.end()) {
                       gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_DELETE_EVENT);
                     }
                   }),
                   &core);
  core.open_panels.push_back(widget);
  gtk_widget_show(widget);
}

}  // namespace tarvik::app::shell::detail
