#include "ui/wayland_frames.h"

#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>

namespace ui {
namespace {

using namespace std::chrono_literals;

// One frame's answer from a compositor that is on the screen; a compositor that does not answer
// (a window that is covered, say) is not waited on longer than this.
constexpr auto kFrameAnswer = 100ms;
// A paint in answer to the update sends a new frame, which is waited for in turn, this often.
constexpr int kRounds = 3;

bool OnWayland() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Qt delivers an update request only once the window's last frame has been answered and its
// callback is gone; what the request repaints goes out as a new frame, hence the paints seen.
class UpdateWatch : public QObject {
 public:
  UpdateWatch(QWindow* window, QEventLoop& loop) : m_window(window), m_loop(loop) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~UpdateWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

  bool updated = false;
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest && watched == m_window) {
      updated = true;
      // Quit once the request, and whatever paint it makes, has been handled.
      QTimer::singleShot(0, &m_loop, &QEventLoop::quit);
    } else if (event->type() == QEvent::Paint) {
      painted = true;
    }
    return false;
  }

 private:
  QWindow* m_window;
  QEventLoop& m_loop;
};

// True when an update came without a paint: no frame is on its way.
bool OneRoundSettled(QWindow* window) {
  QEventLoop loop;
  UpdateWatch watch(window, loop);
  QTimer::singleShot(kFrameAnswer, &loop, &QEventLoop::quit);
  window->requestUpdate();
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  return watch.updated && !watch.painted;
}

}  // namespace

void SettleFramesBeforeHiding(QWidget* window) {
  if (!window || !window->isVisible() || !OnWayland()) return;
  QWindow* handle = window->windowHandle();
  if (!handle) return;
  for (int round = 0; round < kRounds; ++round) {
    if (OneRoundSettled(handle)) return;
  }
}

}  // namespace ui
