#pragma once

#include "flickr/platform.h"

namespace ui {

// The program's message boxes: a plain box with an OK button, the given icon, and the program's
// title as caption unless a caption is given, owned by the given dialog's window if it has one.
class QtMessageBoxes : public flickr::IMessageBoxes {
 public:
  void ShowMessage(const std::string& text, const std::string& caption, flickr::MessageIcon icon,
                   flickr::OwnerWindow owner) override;
};

}  // namespace ui
