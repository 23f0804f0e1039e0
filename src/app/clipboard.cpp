#include "app/clipboard.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <cstdlib>

namespace app {

bool QtClipboard::PutText(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  const QString value = QString::fromStdString(text);
  clipboard->setText(value, QClipboard::Clipboard);
  // The platform may refuse silently; reading back tells whether the text is there.
  return clipboard->text(QClipboard::Clipboard) == value;
}

void HoldClipboardWhileOwned(std::optional<std::chrono::milliseconds> limit) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard || !clipboard->ownsClipboard()) return;
  QEventLoop loop;
  QObject::connect(clipboard, &QClipboard::changed, &loop, [&](QClipboard::Mode mode) {
    if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) loop.quit();
  });
  QTimer limitTimer;
  if (limit) {
    limitTimer.setSingleShot(true);
    QObject::connect(&limitTimer, &QTimer::timeout, &loop, &QEventLoop::quit);
    limitTimer.start(*limit);
  }
  loop.exec();
}

std::optional<std::chrono::milliseconds> ClipboardHoldLimitFromEnvironment() {
  const char* value = std::getenv("KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS");
  if (!value || !*value) return std::nullopt;
  char* end = nullptr;
  const double seconds = std::strtod(value, &end);
  if (*end != '\0' || seconds < 0) return std::nullopt;
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

}  // namespace app
