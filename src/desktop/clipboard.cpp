#include "desktop/clipboard.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "desktop/wl_copy.h"
#include "desktop/x11_clipboard_handover.h"
#include "resources/string_table.h"

namespace desktop {
namespace {

// How long a Wayland compositor may take to announce the selection it accepted.
constexpr std::chrono::seconds kCompositorAnswer(5);
// The same for a request without an input serial. A compositor that takes one (KWin) announces it
// at once, and those that do not (sway, and mutter once anything is on the clipboard) never do:
// the silent run's progress window need not stay up as long for them.
constexpr std::chrono::seconds kAnswerWithoutSerial(2);
// How long a window of the program that is up may take to get the keyboard focus.
constexpr std::chrono::seconds kFocusWait(2);
// How long an X11 clipboard manager may take to save the link as the program ends: a manager
// that follows the convention needs a few round trips to the X server.
constexpr std::chrono::milliseconds kManagerHandOver(500);

}  // namespace

// On Wayland Qt asks for the clipboard with the serial of the user's last key press, click or
// touch in the program, or with 0 when there was none; Qt does not use the serial that came with
// the keyboard focus. Compositors that check it (sway, GNOME's mutter once any selection exists)
// ignore a request with 0 and answer nothing, while they announce the selection they hold, which
// is not this program's, each time the focus comes back.
class InputWatch : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::ShortcutOverride:  // a key that a shortcut takes is not pressed to anyone
      case QEvent::MouseButtonPress:
      case QEvent::TouchBegin:
      case QEvent::TabletPress:
        hadInput = true;
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }
  bool hadInput = false;
};

namespace {

bool OnWaylandPlatform() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// On Wayland Qt reads its own text back whatever the compositor made of it, so the read-back
// proves nothing. The compositor's answer does: it announces an accepted selection to the client
// with the keyboard focus (Qt reports that as a second change) and cancels a source it drops
// (Qt then no longer owns the clipboard). A selection refused for want of focus or of a valid
// input serial gets no answer at all. The compositor also announces the selection it holds,
// whoever's, each time the keyboard focus comes back to the program (sway does on a new keyboard
// layout too): once the focus has moved, an announcement says nothing of this text.
bool CompositorTookText(QClipboard* clipboard, const QString& value,
                        std::chrono::milliseconds wait) {
  int changes = 0;
  bool focusMoved = false;
  QEventLoop loop;
  const auto connection =
      QObject::connect(clipboard, &QClipboard::changed, &loop, [&](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard || focusMoved) return;
        ++changes;
        if (changes >= 2 || !clipboard->ownsClipboard()) loop.quit();
      });
  const auto focusConnection = QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged,
                                                &loop, [&] { focusMoved = true; });
  clipboard->setText(value, QClipboard::Clipboard);
  if (changes < 2 && clipboard->ownsClipboard()) {
    QTimer::singleShot(wait, &loop, &QEventLoop::quit);
    loop.exec();
  }
  QObject::disconnect(connection);
  QObject::disconnect(focusConnection);
  return changes >= 2 && clipboard->ownsClipboard();
}

// The keyboard focus is where it will stay while the text is placed: in the modal window when
// one is up (a progress window that has just come up over the options dialog gets it a moment
// later), else in any window of the program.
bool FocusHasSettled() {
  QWindow* focus = QGuiApplication::focusWindow();
  QWindow* modal = QGuiApplication::modalWindow();
  return focus && (!modal || focus == modal);
}

// A Wayland compositor gives the clipboard only to the client whose window has the keyboard
// focus, and a window that has just come up gets it a moment later: wait for it, a bounded time,
// so that the compositor's answer does not come amid a move of the focus. Without a window on
// the screen nothing will get it.
bool WaitForFocusedWindow() {
  if (FocusHasSettled()) return true;
  const auto windows = QGuiApplication::topLevelWindows();
  if (std::none_of(windows.begin(), windows.end(), [](QWindow* w) { return w->isVisible(); }))
    return false;
  QEventLoop loop;
  QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, &loop, [&] {
    if (FocusHasSettled()) loop.quit();
  });
  QTimer::singleShot(kFocusWait, &loop, &QEventLoop::quit);
  loop.exec();
  return QGuiApplication::focusWindow() != nullptr;
}

}  // namespace

bool IsWaylandSession(const std::string& platformName) {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (!display || !*display) return false;
  return platformName.starts_with("wayland") || platformName == "xcb";
}

DesktopClipboard::DesktopClipboard()
    : m_inputWatch(std::make_unique<InputWatch>()),
      m_platform(QGuiApplication::platformName().toStdString()) {
  if (QCoreApplication* application = QCoreApplication::instance())
    application->installEventFilter(m_inputWatch.get());
}

DesktopClipboard::~DesktopClipboard() = default;

OffWindowPlacing DesktopClipboard::PutTextOffWindow(const std::string& text) {
  {
    const std::lock_guard lock(m_mutex);
    m_failure.clear();
    m_holder = Holder::Nobody;
    m_text = text;
  }
  if (IsWaylandSession(m_platform)) {
    const WlCopyResult handed = HandToWlCopy(text);
    const std::lock_guard lock(m_mutex);
    switch (handed.outcome) {
      case WlCopyResult::Placed:
        m_holder = Holder::WlCopy;
        return OffWindowPlacing::Placed;
      case WlCopyResult::Failed:
        m_failure = handed.reason;
        return OffWindowPlacing::Failed;
      case WlCopyResult::Missing:
        break;  // Qt's clipboard, with its limits
    }
  }
  return OffWindowPlacing::LeftToWindow;
}

bool DesktopClipboard::PutText(const std::string& text) {
  {
    const std::lock_guard lock(m_mutex);
    m_failure.clear();
    m_text = text;
  }
  return PutWithQt(text);
}

std::string DesktopClipboard::LastFailure() const {
  const std::lock_guard lock(m_mutex);
  return m_failure;
}

void DesktopClipboard::Fail(std::string reason) {
  const std::lock_guard lock(m_mutex);
  m_failure = std::move(reason);
}

void DesktopClipboard::HeldBy(Holder holder) {
  const std::lock_guard lock(m_mutex);
  m_holder = holder;
}

bool DesktopClipboard::PutWithQt(const std::string& text) {
  const res::StringTable strings;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    Fail(strings.Load(res::IDS_CLIPBOARD_NONE));
    return false;
  }
  const QString value = QString::fromStdString(text);
  if (OnWaylandPlatform()) {
    const bool focused = WaitForFocusedWindow();
    // Taken before the request: a key pressed while it waits gives a serial to later ones only.
    const bool withSerial = m_inputWatch->hadInput;
    // Asked with serial 0 when there was no input: whether the compositor took it all the same is
    // its answer's to tell, whichever compositor it is.
    if (!CompositorTookText(clipboard, value,
                            withSerial ? kCompositorAnswer : kAnswerWithoutSerial)) {
      const res::StringId why = !focused      ? res::IDS_CLIPBOARD_NO_FOCUS
                                : !withSerial ? res::IDS_CLIPBOARD_NO_INPUT_SERIAL
                                              : res::IDS_CLIPBOARD_NOT_TAKEN;
      Fail(res::FormatText(strings.Load(res::IDS_CLIPBOARD_INSTALL_WL_COPY), {strings.Load(why)}));
      return false;
    }
    HeldBy(Holder::QtWayland);
    return true;
  }
  clipboard->setText(value, QClipboard::Clipboard);
  // The platform may refuse silently; reading back tells whether the text is there.
  if (clipboard->text(QClipboard::Clipboard) != value) {
    Fail(strings.Load(res::IDS_CLIPBOARD_DISPLAY_REFUSED));
    return false;
  }
  HeldBy(m_platform == "xcb" ? Holder::QtX11 : Holder::QtOther);
  return true;
}

void DesktopClipboard::KeepAfterExit(std::chrono::milliseconds limit) {
  Holder holder = Holder::Nobody;
  std::string text;
  {
    const std::lock_guard lock(m_mutex);
    holder = m_holder;
    text = m_text;
  }
  switch (holder) {
    case Holder::QtX11:
      KeepOnX11(text, limit);
      return;
    case Holder::QtWayland:
      if (limit > std::chrono::milliseconds::zero()) HoldClipboardWhileOwned(limit);
      return;
    case Holder::Nobody:
    case Holder::WlCopy:
    case Holder::QtOther:
      return;
  }
}

void KeepOnX11(const std::string& text, std::chrono::milliseconds limit) {
  X11ClipboardHandOver handOver;
  if (!handOver.OwnsClipboard()) return;  // another program has copied since
  const bool managerRuns = handOver.ManagerRuns();
  if (managerRuns && handOver.HandToManager(text, kManagerHandOver)) return;
  if (limit > std::chrono::milliseconds::zero()) {
    std::string reason;
    if (handOver.HandToKeeper(text, limit, &reason)) return;
    const std::string note =
        res::FormatText(res::StringTable().Load(res::IDS_CLIPBOARD_KEPT_BY_PROGRAM), {reason});
    std::fprintf(stderr, "%s\n", note.c_str());
    HoldClipboardWhileOwned(limit);
  }
  // Qt would ask the manager once more as the program ends, and wait seconds for one that does
  // not answer.
  if (managerRuns) handOver.LetGo();
}

void HoldClipboardWhileOwned(std::chrono::milliseconds limit) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard || !clipboard->ownsClipboard()) return;
  QEventLoop loop;
  QObject::connect(clipboard, &QClipboard::changed, &loop, [&](QClipboard::Mode mode) {
    if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) loop.quit();
  });
  QTimer limitTimer;
  limitTimer.setSingleShot(true);
  QObject::connect(&limitTimer, &QTimer::timeout, &loop, &QEventLoop::quit);
  limitTimer.start(limit);
  loop.exec();
}

std::chrono::milliseconds ClipboardHoldLimitFromEnvironment() {
  const std::chrono::milliseconds fallback = kDefaultClipboardHold;
  const char* value = std::getenv("KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS");
  if (!value || !*value) return fallback;
  char* end = nullptr;
  const double seconds = std::strtod(value, &end);
  // "inf" and "nan" parse too; neither converts to a count of milliseconds.
  if (*end != '\0' || !std::isfinite(seconds) || seconds < 0) return fallback;
  // The event loop's timers take at most INT_MAX milliseconds (almost 25 days).
  const double milliseconds = std::min(seconds * 1000, static_cast<double>(INT_MAX));
  return std::chrono::milliseconds(static_cast<long long>(milliseconds));
}

}  // namespace desktop
