#pragma once

#include "ui/platform.h"

namespace ui {

// The program's message boxes: a plain box with an OK button, the given icon, and the program's
// title as caption unless a caption is given, wide enough for the caption to show whole, owned by
// the given dialog's window if it has one.
class QtMessageBoxes : public IMessageBoxes {
 public:
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                   OwnerWindow owner) override;
};

}  // namespace ui
