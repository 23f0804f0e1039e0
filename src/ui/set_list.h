#pragma once

#include <string>
#include <vector>

#include "flickr/session.h"
#include "resources/string_table.h"
#include "settings/upload_options.h"

class QComboBox;

namespace ui {

// The entries of the set list and the one to select.
struct SetList {
  std::vector<std::string> entries;
  int selection = 0;
};

// The set list for the account's sets and the saved choice: "Don't add to a set" first, the sets
// in list order, and the proposed "Screenshots" set last unless the account already holds a
// screenshot set. Marks options.hideScreenshotsSet when it finds one.
SetList BuildSetList(const std::vector<flickr::CPhotoset>& sets, settings::UploadOptions& options,
                     const res::StringTable& strings);

// Adds the entries to the combo box (its callers empty it first) and selects one.
void FillSetList(const std::vector<flickr::CPhotoset>& sets, settings::UploadOptions& options,
                 const res::StringTable& strings, QComboBox& comboBox);

// Equal texts when the letters A to Z are taken without regard to case; other characters
// compare exactly.
bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b);

}  // namespace ui
