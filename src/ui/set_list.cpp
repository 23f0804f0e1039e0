#include "ui/set_list.h"

#include <QComboBox>
#include <algorithm>

namespace ui {
namespace {

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsScreenshotName(const std::string& title, const res::StringTable& strings) {
  for (int id = res::IDS_SCREENSHOT_NAME_1; id <= res::IDS_SCREENSHOT_NAME_4; ++id) {
    if (EqualsIgnoringAsciiCase(title, strings.Load(id))) return true;
  }
  return false;
}

}  // namespace

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

SetList BuildSetList(const std::vector<flickr::CPhotoset>& sets, settings::UploadOptions& options,
                     const res::StringTable& strings) {
  SetList list;
  const std::string noSet = strings.Load(res::IDS_NO_SET);
  const std::string screenshots = strings.Load(res::IDS_SCREENSHOTS);
  list.entries.push_back(noSet);
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const std::string& title = sets[i].title;
    const int entry = static_cast<int>(i) + 1;
    list.entries.push_back(title);
    if (title == options.setName) list.selection = entry;
    if (IsScreenshotName(title, strings)) {
      options.hideScreenshotsSet = 1;
      if (options.setName.empty()) list.selection = entry;
    }
  }
  if (options.hideScreenshotsSet == 0) {
    list.entries.push_back(screenshots);
    if (options.setName == screenshots || options.setName.empty())
      list.selection = static_cast<int>(list.entries.size()) - 1;
  }
  if (options.setName == noSet) list.selection = 0;
  return list;
}

void FillSetList(const std::vector<flickr::CPhotoset>& sets, settings::UploadOptions& options,
                 const res::StringTable& strings, QComboBox& comboBox) {
  const SetList list = BuildSetList(sets, options, strings);
  for (const std::string& entry : list.entries) comboBox.addItem(QString::fromStdString(entry));
  if (comboBox.count() > 0) comboBox.setCurrentIndex(list.selection);
}

}  // namespace ui
