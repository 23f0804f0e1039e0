#pragma once

// Helpers for tests that drive the program's dialogs on the offscreen platform. Header-only, so
// the application's tests can use them too.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/auth_dialog.h"
#include "ui/dialog_framework.h"
#include "ui/platform.h"

namespace ui::testing {

// One QApplication for the whole test program; Qt needs it before any widget.
inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    return new QApplication(argc, argv);
  }();
  return *app;
}

struct RecordedMessage {
  std::string text;
  std::string caption;
  ui::MessageIcon icon = ui::MessageIcon::Information;
  ui::OwnerWindow owner = nullptr;
};

// Records every message box and answers it at once.
class RecordingMessageBoxes : public ui::IMessageBoxes {
 public:
  void ShowMessage(const std::string& text, const std::string& caption, ui::MessageIcon icon,
                   ui::OwnerWindow owner) override {
    messages.push_back({text, caption, icon, owner});
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const RecordedMessage& message : messages) texts.push_back(message.text);
    return texts;
  }
  std::vector<RecordedMessage> messages;
};

// Records the pages it was asked to open; says a program took them unless told otherwise.
class RecordingWebPages : public desktop::IWebPages {
 public:
  void OpenWebPage(const std::string& url) override { urls.push_back(url); }
  bool TryOpenWebPage(const std::string& url) override {
    urls.push_back(url);
    return opens;
  }
  std::vector<std::string> urls;
  bool opens = true;
};

// A script for modal runs: each step expects one dialog template and acts on the running dialog
// (reads controls, presses buttons). A step must end its dialog; one that does not is reported
// and the dialog is cancelled, so a test never waits for a user.
class ModalScript {
 public:
  using Step = std::function<void(CDialog&)>;

  ModalScript& Then(int templateId, Step step) {
    m_steps.push_back({templateId, std::move(step)});
    return *this;
  }

  // The hook to give to the outermost dialog.
  ModalHook Hook() {
    return [this](CDialog& dialog) { Run(dialog); };
  }

  // Templates of the dialogs seen, in the order their runs started.
  const std::vector<int>& Seen() const { return m_seen; }
  bool Finished() const { return m_steps.empty(); }

 private:
  struct Entry {
    int templateId;
    Step step;
  };

  void Run(CDialog& dialog) {
    m_seen.push_back(dialog.TemplateId());
    if (m_steps.empty()) {
      ADD_FAILURE() << "unexpected modal run of dialog " << dialog.TemplateId();
      dialog.EndDialog(IDCANCEL);
      return;
    }
    Entry entry = std::move(m_steps.front());
    m_steps.pop_front();
    EXPECT_EQ(entry.templateId, dialog.TemplateId()) << "the dialogs ran in another order";
    if (entry.templateId == dialog.TemplateId()) entry.step(dialog);
    if (!dialog.IsEnded()) {
      ADD_FAILURE() << "the script left dialog " << dialog.TemplateId() << " open";
      dialog.EndDialog(IDCANCEL);
    }
  }

  std::deque<Entry> m_steps;
  std::vector<int> m_seen;
};

// A step that presses one button.
inline ModalScript::Step Press(int id) {
  return [id](CDialog& dialog) { dialog.ClickDlgButton(id); };
}

// How long a test waits for something that happens off the window's thread before it gives up:
// far beyond any real wait, so only a hang runs into it.
inline constexpr std::chrono::seconds kGiveUpAfter{20};

// Handles the window's events until ready() holds; false (and a failure) if it never does.
inline bool WaitUntil(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + kGiveUpAfter;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "what the test waited for never happened";
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Runs action on the window's thread once ready() holds, from inside whatever modal loop is
// running by then (or as a failure, once the test gives up waiting).
inline void WhenReady(std::function<bool()> ready, std::function<void()> action) {
  auto* timer = new QTimer;
  const auto deadline = std::chrono::steady_clock::now() + kGiveUpAfter;
  QObject::connect(timer, &QTimer::timeout, [timer, ready, action, deadline] {
    const bool gaveUp = std::chrono::steady_clock::now() > deadline;
    if (!gaveUp && !ready()) return;
    timer->stop();
    timer->deleteLater();
    if (gaveUp) ADD_FAILURE() << "what the test waited for never happened";
    action();
  });
  timer->start(5);
}

// Presses the authorization dialog's button and handles the window's events until the service
// step it started has answered: the steps run off the window's thread.
inline void PressAuthorize(CDialog& dialog) {
  auto* auth = dynamic_cast<CFlickrAuthDlg*>(&dialog);
  ASSERT_NE(auth, nullptr) << "dialog " << dialog.TemplateId() << " is no authorization dialog";
  auth->ClickDlgButton(IDC_AUTHORIZE);
  WaitUntil([auth] { return !auth->IsWaitingForService(); });
}

// Both phases of the authorization, as a user who agrees in the browser at once goes through
// them (the service grants on its own with autoAuthorize).
inline void AuthorizeInFull(CDialog& dialog) {
  PressAuthorize(dialog);
  PressAuthorize(dialog);
}

}  // namespace ui::testing
