#pragma once
// Message dialogs with custom buttons and the native file and folder panel.
// Both are shown without waiting; the answer arrives later on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::app::shell {

enum class DialogKind { info, warning, error };

struct MessageDialog {
  std::string title;
  std::string text;
  DialogKind kind = DialogKind::info;
  std::vector<std::string> buttons;  // in order; the first is the accepting one
  std::optional<std::string> parent;  // the label of the window it belongs to
};

// The index of the button chosen, none when the dialog was closed otherwise.
using DialogAnswer = std::function<void(std::optional<std::size_t>)>;

struct PanelFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "wav", "flac"
};

struct PanelOptions {
  bool multiple = false;
  bool directory = false;
  std::vector<PanelFilter> filters;
  std::optional<std::string> title;
  std::optional<std::string> parent;
};

// The chosen paths (one unless `multiple`), none when cancelled.
using PanelAnswer = std::function<void(std::optional<std::vector<std::string>>)>;

}  // namespace tarvik::app::shell
