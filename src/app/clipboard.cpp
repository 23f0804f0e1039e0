#include "app/clipboard.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cmath>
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
  // "inf" and "nan" parse too; neither converts to a count of milliseconds.
  if (*end != '\0' || !std::isfinite(seconds) || seconds < 0) return std::nullopt;
  // The event loop's timers take at most INT_MAX milliseconds (almost 25 days).
  const double milliseconds = std::min(seconds * 1000, static_cast<double>(INT_MAX));
  return std::chrono::milliseconds(static_cast<long long>(milliseconds));
}

}  // namespace app
