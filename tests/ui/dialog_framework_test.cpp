#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "ui/dialog_framework.h"
#include "ui/dialog_test_support.h"
#include "ui/message_boxes.h"

namespace ui {
namespace {

using testing::ModalScript;
using testing::TestApplication;

// A dialog on the create-set template with a data exchange and one handler of its own.
class ExchangeDialog : public CDialog {
 public:
  explicit ExchangeDialog(CDialog* owner = nullptr) : CDialog(IDD_CREATE_SET, owner) {}

  std::string title = "first";
  std::string description = "one\ntwo";
  int initCount = 0;
  int cancelCount = 0;

 protected:
  bool OnInitDialog() override {
    ++initCount;
    return CDialog::OnInitDialog();
  }
  void OnCancel() override {
    ++cancelCount;
    CDialog::OnCancel();
  }
  void DoDataExchange(CDataExchange& dx) override {
    DDX_Text(dx, IDC_TITLE, title);
    DDX_Text(dx, IDC_DESCRIPTION, description);
  }
};

class DialogFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApplication(); }
};

TEST_F(DialogFrameworkTest, DialogNeverRunCreatesNoWindow) {
  const auto before = QApplication::allWidgets().size();
  ExchangeDialog dialog;
  EXPECT_EQ(dialog.Window(), nullptr);
  EXPECT_EQ(dialog.GetDlgItem(IDC_TITLE), nullptr);
  EXPECT_FALSE(dialog.UpdateData(true));
  dialog.SetDlgItemText(IDC_TITLE, "ignored");
  EXPECT_EQ(QApplication::allWidgets().size(), before);
}

TEST_F(DialogFrameworkTest, DataGoesIntoControlsAtStartAndBackOnOk) {
  ExchangeDialog dialog;
  ModalScript script;
  script.Then(IDD_CREATE_SET, [](CDialog& running) {
    EXPECT_EQ(running.GetDlgItemText(IDC_TITLE), "first");
    EXPECT_EQ(running.GetDlgItemText(IDC_DESCRIPTION), "one\ntwo");
    running.SetDlgItemText(IDC_TITLE, "Zürich & more");
    running.SetDlgItemText(IDC_DESCRIPTION, "line 1\nline 2");
    running.ClickDlgButton(IDOK);
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.initCount, 1);
  EXPECT_EQ(dialog.title, "Zürich & more");
  EXPECT_EQ(dialog.description, "line 1\nline 2");
  EXPECT_EQ(dialog.Window(), nullptr) << "the window lives only while the dialog runs";
  EXPECT_TRUE(script.Finished());
}

// Every way of cancelling runs the cancel command and keeps the members as they were.
TEST_F(DialogFrameworkTest, EscapeCloseBoxAndCancelButtonRunTheCancelCommand) {
  const std::vector<std::pair<const char*, std::function<void(CDialog&)>>> ways = {
      {"Cancel button", [](CDialog& d) { d.ClickDlgButton(IDCANCEL); }},
      {"Escape",
       [](CDialog& d) {
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(d.GetDlgItem(IDC_TITLE), &escape);
       }},
      {"close box", [](CDialog& d) { d.Window()->close(); }},
  };
  for (const auto& [name, cancel] : ways) {
    SCOPED_TRACE(name);
    ExchangeDialog dialog;
    ModalScript script;
    // Captured through an initializer: clang 14 cannot capture a structured binding.
    script.Then(IDD_CREATE_SET, [&cancel = cancel](CDialog& running) {
      running.SetDlgItemText(IDC_TITLE, "typed");
      cancel(running);
    });
    dialog.SetModalHook(script.Hook());
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.cancelCount, 1);
    EXPECT_EQ(dialog.title, "first");
  }
}

TEST_F(DialogFrameworkTest, EnterInAnEditPressesTheDefaultButton) {
  ExchangeDialog dialog;
  ModalScript script;
  script.Then(IDD_CREATE_SET, [](CDialog& running) {
    running.Window()->show();
    running.SetDlgItemText(IDC_TITLE, "by enter");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(running.GetDlgItem(IDC_TITLE), &enter);
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.title, "by enter");
}

// A dialog with its own handlers for the options template's buttons.
class CommandDialog : public CDialog {
 public:
  CommandDialog() : CDialog(IDD_SKYLOFT_DIALOG) {
    OnCommand(IDC_UPLOAD, [this] { commands.push_back(IDC_UPLOAD); });
    OnCommand(IDC_NEW_SET, [this] { commands.push_back(IDC_NEW_SET); });
    OnCommand(IDCANCEL, [this] {
      commands.push_back(IDCANCEL);
      EndDialog(77);
    });
  }
  std::vector<int> commands;
};

TEST_F(DialogFrameworkTest, HandlersAreBoundByIdAndDisabledButtonsDoNothing) {
  CommandDialog dialog;
  ModalScript script;
  script.Then(IDD_SKYLOFT_DIALOG, [](CDialog& running) {
    running.ClickDlgButton(IDC_UPLOAD);
    running.EnableDlgItem(IDC_NEW_SET, false);
    running.ClickDlgButton(IDC_NEW_SET);
    running.ShowDlgItem(IDC_NEW_SET, false);
    running.EnableDlgItem(IDC_NEW_SET, true);
    running.ClickDlgButton(IDC_NEW_SET);
    running.ClickDlgButton(IDCANCEL);
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), 77) << "a handler of its own replaces the cancel command";
  EXPECT_EQ(dialog.commands, (std::vector<int>{IDC_UPLOAD, IDCANCEL}));
}

TEST_F(DialogFrameworkTest, RadioButtonsFormOneGroupPerStartingButton) {
  CommandDialog dialog;
  bool ran = false;
  ModalScript script;
  script.Then(IDD_SKYLOFT_DIALOG, [&ran](CDialog& d) {
    d.CheckRadioButton(IDC_CLIPBOARD_NONE, IDC_CLIPBOARD_PAGE_URL, IDC_CLIPBOARD_PAGE_URL);
    d.CheckRadioButton(IDC_PRIVATE, IDC_PUBLIC, IDC_PUBLIC);
    d.ClickDlgButton(IDC_CLIPBOARD_IMAGE_URL);
    EXPECT_TRUE(d.IsDlgButtonChecked(IDC_CLIPBOARD_IMAGE_URL));
    EXPECT_FALSE(d.IsDlgButtonChecked(IDC_CLIPBOARD_PAGE_URL));
    EXPECT_TRUE(d.IsDlgButtonChecked(IDC_PUBLIC)) << "the privacy buttons are another group";
    d.ClickDlgButton(IDC_PRIVATE);
    EXPECT_FALSE(d.IsDlgButtonChecked(IDC_PUBLIC));
    EXPECT_TRUE(d.IsDlgButtonChecked(IDC_CLIPBOARD_IMAGE_URL));
    // An id outside the range leaves every button of the range unchecked.
    d.CheckRadioButton(IDC_CLIPBOARD_NONE, IDC_CLIPBOARD_PAGE_URL, 0);
    for (int id = IDC_CLIPBOARD_NONE; id <= IDC_CLIPBOARD_PAGE_URL; ++id) {
      EXPECT_FALSE(d.IsDlgButtonChecked(id)) << id;
    }
    ran = true;
    d.EndDialog(IDCANCEL);
  });
  dialog.SetModalHook(script.Hook());
  dialog.DoModal();
  EXPECT_TRUE(ran);
}

TEST_F(DialogFrameworkTest, TabOrderMnemonicsAndFirstFocusFollowTheTemplate) {
  CommandDialog dialog;
  bool ran = false;
  ModalScript script;
  script.Then(IDD_SKYLOFT_DIALOG, [&ran](CDialog& d) {
    // Tab order runs through the focusable controls in template order.
    const std::vector<int> expected = {
        IDC_CHANGE_AUTHORIZATION, IDC_TITLE, IDC_DESCRIPTION, IDC_TAGS, IDC_SET_LIST, IDC_NEW_SET};
    QWidget* widget = d.GetDlgItem(expected.front());
    for (std::size_t i = 1; i < expected.size(); ++i) {
      do {
        widget = widget->nextInFocusChain();
      } while (!(widget->focusPolicy() & Qt::TabFocus));
      EXPECT_EQ(widget, d.GetDlgItem(expected[i])) << "after " << expected[i - 1];
    }
    EXPECT_EQ(d.Window()->focusWidget(), d.GetDlgItem(IDC_CHANGE_AUTHORIZATION));
    // A label's mnemonic gives the focus to the next control in tab order.
    for (QLabel* label : d.Window()->findChildren<QLabel*>()) {
      if (label->text() == "T&itle:") {
        EXPECT_EQ(label->buddy(), d.GetDlgItem(IDC_TITLE));
      } else if (label->text() == "Ad&d to set:") {
        EXPECT_EQ(label->buddy(), d.GetDlgItem(IDC_SET_LIST));
      }
    }
    EXPECT_EQ(d.GetDlgItemAs<QPushButton>(IDC_UPLOAD)->isDefault(), true);
    EXPECT_EQ(d.GetDlgItemAs<QPushButton>(IDCANCEL)->isDefault(), false);
    EXPECT_FALSE(d.IsDlgItemShown(IDC_NO_PREVIEW)) << "hidden in the template";
    ran = true;
    d.EndDialog(IDCANCEL);
  });
  dialog.SetModalHook(script.Hook());
  dialog.DoModal();
  EXPECT_TRUE(ran);
}

// A dialog that runs another dialog while it initialises, as the options dialog does.
class NestingDialog : public CDialog {
 public:
  NestingDialog() : CDialog(IDD_SKYLOFT_DIALOG) {}
  int innerResult = 0;
  QWidget* innerParent = nullptr;

 protected:
  bool OnInitDialog() override {
    CDialog::OnInitDialog();
    Window()->show();
    ExchangeDialog inner(this);
    inner.SetModalHook([this](CDialog& running) {
      innerParent = running.Window()->parentWidget();
      running.ClickDlgButton(IDOK);
    });
    innerResult = inner.DoModal();
    return true;
  }
};

TEST_F(DialogFrameworkTest, NestedModalRunsAreScriptableThroughTheOwnersHook) {
  NestingDialog outer;
  ExchangeDialog inner(&outer);
  ModalScript script;
  script.Then(IDD_SKYLOFT_DIALOG, [](CDialog& d) { d.EndDialog(IDOK); })
      .Then(IDD_CREATE_SET, testing::Press(IDCANCEL));
  outer.SetModalHook(script.Hook());
  // A hook of the inner dialog's own wins over its owner's; without one the owner's is used.
  EXPECT_EQ(outer.DoModal(), IDOK);
  EXPECT_EQ(outer.innerResult, IDOK);
  EXPECT_NE(outer.innerParent, nullptr) << "the nested dialog is owned by the running one";
  EXPECT_EQ(script.Seen(), (std::vector<int>{IDD_SKYLOFT_DIALOG}));
  EXPECT_EQ(inner.DoModal(), IDCANCEL) << "an owned dialog takes the owner's hook";
  EXPECT_TRUE(script.Finished());
}

// A wrapping static given a longer text grows to show it whole: what lies below moves down by as
// much, the frame around it and the window grow; a text that fits changes nothing.
TEST_F(DialogFrameworkTest, StaticGrowsToItsTextAndMakesRoomBelow) {
  CDialog dialog(IDD_FLICKR_AUTH);
  bool ran = false;
  dialog.SetModalHook([&ran](CDialog& d) {
    QWidget* label = d.GetDlgItem(IDC_AUTH_EXPLANATION);
    QWidget* status = d.GetDlgItem(IDC_AUTH_STATUS);
    QWidget* heading = d.GetDlgItem(IDC_AUTH_HEADING);
    QWidget* frame = d.Window()->findChild<QGroupBox*>();
    const QRect labelBefore = label->geometry();
    const QRect statusBefore = status->geometry();
    const QRect headingBefore = heading->geometry();
    const int frameBefore = frame->height();
    const int windowBefore = d.Window()->height();

    EXPECT_EQ(d.GrowToFitText(IDC_AUTH_EXPLANATION), 0) << "the template's own text fits";
    d.SetDlgItemText(IDC_AUTH_EXPLANATION,
                     "A text of many words that needs more lines. It goes on and on, much "
                     "longer than before. And on, so that it wraps onto a fourth line, then a "
                     "fifth and a sixth, whatever the font is. Then it says it all once more: a "
                     "text of many words that needs more lines, much longer than before.");
    const int grew = d.GrowToFitText(IDC_AUTH_EXPLANATION);
    EXPECT_GT(grew, 0);
    EXPECT_EQ(label->geometry(), labelBefore.adjusted(0, 0, 0, grew));
    EXPECT_EQ(status->geometry(), statusBefore.translated(0, grew));
    EXPECT_EQ(heading->geometry(), headingBefore) << "what lies above stays";
    EXPECT_EQ(frame->height(), frameBefore + grew);
    EXPECT_EQ(d.Window()->height(), windowBefore + grew);
    EXPECT_EQ(d.GrowToFitText(IDC_AUTH_EXPLANATION), 0) << "it fits now";
    ran = true;
    d.EndDialog(IDCANCEL);
  });
  dialog.DoModal();
  EXPECT_TRUE(ran);
}

TEST_F(DialogFrameworkTest, DropDownExchangeReadsTheSelectedEntry) {
  class ComboDialog : public CDialog {
   public:
    ComboDialog() : CDialog(IDD_SKYLOFT_DIALOG) {}
    std::string choice = "Hol";
    void DoDataExchange(CDataExchange& dx) override { DDX_CBString(dx, IDC_SET_LIST, choice); }
  } dialog;
  bool ran = false;
  ModalScript script;
  script.Then(IDD_SKYLOFT_DIALOG, [&dialog, &ran](CDialog& d) {
    auto* combo = d.GetDlgItemAs<QComboBox>(IDC_SET_LIST);
    EXPECT_EQ(combo->currentIndex(), -1) << "written before the list is filled: nothing chosen";
    dialog.UpdateData(true);
    EXPECT_EQ(dialog.choice, "");
    combo->addItems({"Don't add to a set", "Holidays", "Screenshots"});
    dialog.choice = "hol";
    dialog.UpdateData(false);
    EXPECT_EQ(combo->currentIndex(), 1);
    combo->setCurrentIndex(2);
    dialog.UpdateData(true);
    EXPECT_EQ(dialog.choice, "Screenshots");
    ran = true;
    d.EndDialog(IDCANCEL);
  });
  dialog.SetModalHook(script.Hook());
  dialog.DoModal();
  EXPECT_TRUE(ran);
}

TEST_F(DialogFrameworkTest, UnknownTemplateDoesNotRun) {
  CDialog dialog(999);
  EXPECT_EQ(dialog.DoModal(), -1);
}

// The production message box: plain text, OK only, the program's title unless a caption is given,
// owned by the running dialog's window, and wide enough for its caption even when the text is
// short: a window manager cuts a title short that its title bar cannot hold, beside the window's
// buttons.
TEST_F(DialogFrameworkTest, MessageBoxShowsCaptionTextIconAndOwner) {
  struct Case {
    std::string caption;
    ui::MessageIcon icon;
    std::string text;
    std::string expectedCaption;
    QMessageBox::Icon expectedIcon;
  };
  const std::string longText = "Error 98 - <b>Invalid</b> auth token";
  const Case cases[] = {
      {"Maximum Flickr Sets Exceeded", ui::MessageIcon::Error, longText,
       "Maximum Flickr Sets Exceeded", QMessageBox::Critical},
      {"", ui::MessageIcon::Information, longText, "Klipso to Flickr", QMessageBox::Information},
      {"", ui::MessageIcon::Error, longText, "Klipso to Flickr", QMessageBox::Critical},
      {"", ui::MessageIcon::Information, "Saved.", "Klipso to Flickr", QMessageBox::Information},
      {"Maximum Flickr Sets Exceeded", ui::MessageIcon::Error, "No.",
       "Maximum Flickr Sets Exceeded", QMessageBox::Critical},
  };
  QtMessageBoxes boxes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedCaption);
    ExchangeDialog owner;
    owner.SetModalHook([&](CDialog& running) {
      QString title, text;
      QMessageBox::Icon icon = QMessageBox::NoIcon;
      QWidget* parent = nullptr;
      int buttons = 0;
      int width = 0;
      int titleWidth = 0;
      Qt::TextFormat format = Qt::AutoText;
      QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        QFont bold = box->font();
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        // The title in bold, and a close button and some room on each side.
        titleWidth = metrics.horizontalAdvance(box->windowTitle()) + 4 * metrics.height();
        width = box->width();
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        parent = box->parentWidget();
        buttons = static_cast<int>(box->buttons().size());
        format = box->textFormat();
        box->button(QMessageBox::Ok)->click();
      });
      boxes.ShowMessage(c.text, c.caption, c.icon, &running);
      EXPECT_EQ(title.toStdString(), c.expectedCaption);
      EXPECT_GE(width, titleWidth) << c.text;
      EXPECT_EQ(text.toStdString(), c.text);
      EXPECT_EQ(format, Qt::PlainText);
      EXPECT_EQ(icon, c.expectedIcon);
      EXPECT_EQ(parent, running.Window());
      EXPECT_EQ(buttons, 1);
      running.EndDialog(IDCANCEL);
    });
    owner.DoModal();
  }
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// The run waits in its own event loop until a button ends it.
TEST_F(DialogFrameworkTest, ModalRunWaitsForTheUserInItsEventLoop) {
  ExchangeDialog dialog;
  bool shownWhileWaiting = false;
  dialog.SetModalHook([&](CDialog& running) {
    QTimer::singleShot(0, [&] {
      shownWhileWaiting = running.Window()->isVisible() && running.Window()->isModal();
      running.SetDlgItemText(IDC_TITLE, "from the loop");
      running.ClickDlgButton(IDOK);
    });
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(shownWhileWaiting);
  EXPECT_EQ(dialog.title, "from the loop");
}

}  // namespace
}  // namespace ui
