/*
 * Runs modal dialogs built from templates: DoModal creates the window and its controls, connects
 * button clicks to commands, initialises the fields, waits in Qt's event loop and then tears
 * everything down. Buttons, Esc and the close box all go through SendCommand, which calls a
 * registered handler or falls back to OnOK and OnCancel. Those lead to EndDialog, which records
 * the result and closes the window. Controls are looked up by id in m_controls, which is filled
 * only during a run. The DDX functions each copy one value in the direction the CDataExchange
 * carries.
 */
#include "ui/dialog_framework.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>

namespace ui {
namespace {

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The window of a running CDialog: Esc, the close box and the default button become the
// dialog's commands, and each paint reaches the dialog.
class DialogWindow : public QDialog {
 public:
  DialogWindow(CDialog& dialog, QWidget* parent) : QDialog(parent), m_dialog(dialog) {}

  void accept() override { m_dialog.SendCommand(IDOK); }
  void reject() override { m_dialog.SendCommand(IDCANCEL); }
  // Goes to QDialog::done() directly, because accept() and reject() only send commands here;
  // calling them from EndDialog would lead back into SendCommand.
  void Finish(int result) { QDialog::done(result); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // Ignoring the event keeps Qt from closing the window by itself: an IDCANCEL handler may
    // decide to leave the dialog open.
    event->ignore();
    if (!m_dialog.IsEnded()) m_dialog.SendCommand(IDCANCEL);
  }
  void paintEvent(QPaintEvent* event) override {
    QDialog::paintEvent(event);
    m_dialog.OnPaint();
  }

 private:
  CDialog& m_dialog;
};

CDialog::CDialog(int templateId, CDialog* owner)
    : m_templateId(templateId), m_template(FindDialogTemplate(templateId)), m_owner(owner) {}

CDialog::~CDialog() = default;

// Walks up the owner chain and returns the nearest hook, so a dialog's own hook hides its owner's.
// The pointer refers to a member of that dialog and must not outlive it.
const ModalHook* CDialog::EffectiveModalHook() const {
  for (const CDialog* dialog = this; dialog; dialog = dialog->m_owner) {
    if (dialog->m_modalHook) return &dialog->m_modalHook;
  }
  return nullptr;
}

int CDialog::DoModal() {
  // A run already in progress is refused with -1 as well, since m_window and m_controls can hold
  // only one.
  if (!m_template || m_window) return -1;
  QWidget* parent = m_owner ? m_owner->Window() : nullptr;
  auto window = std::make_unique<DialogWindow>(*this, parent);
  DialogWindow* raw = window.get();
  m_window = std::move(window);
  // Reset before OnInitDialog, so that the object can run again and an EndDialog during
  // initialisation is still noticed below.
  m_ended = false;
  m_result = 0;
  m_hookDeferred = false;

  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  // Qt::Dialog includes the Qt::Window bit, so clearing it removes both and Qt::Window has to be
  // put back.
  if (m_template->appWindow && !parent) flags = (flags & ~Qt::Dialog) | Qt::Window;
  m_window->setWindowFlags(flags);
  m_window->setWindowModality(Qt::ApplicationModal);
  m_controls = CreateTemplateControls(*m_window, *m_template);
  ConnectCommands();

  if (OnInitDialog()) FocusFirstControl();
  if (!m_hookDeferred) RunModalHook();
  // After an early EndDialog, exec() would show the window again and wait for an end that has
  // already happened.
  if (!m_ended) raw->exec();

  OnDestroy();
  m_hookDeferred = false;
  const int result = m_result;
  // The widgets belong to the window, so the pointers to them are dropped before it is destroyed.
  m_controls = TemplateControls{};
  m_window.reset();
  m_ended = true;
  return result;
}

void CDialog::RunModalHook() {
  if (m_ended) return;
  if (const ModalHook* hook = EffectiveModalHook()) (*hook)(*this);
}

// The flag is cleared before the hook runs, so further calls in the same run do nothing unless the
// hook is deferred again.
void CDialog::ModalRunReady() {
  if (!m_hookDeferred || !m_window) return;
  m_hookDeferred = false;
  RunModalHook();
}

// Both members are set before the window finishes: DoModal returns m_result, not the value of
// exec(), and closeEvent checks m_ended. The cast holds because DoModal creates every m_window as
// a DialogWindow.
void CDialog::EndDialog(int result) {
  m_result = result;
  m_ended = true;
  if (auto* window = static_cast<DialogWindow*>(m_window.get())) window->Finish(result);
}

bool CDialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void CDialog::OnOK() {
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() {
  EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange&) {}

// A later handler for the same id replaces the earlier one, and handlers stay registered between
// runs. One for IDOK or IDCANCEL takes the place of OnOK or OnCancel.
void CDialog::OnCommand(int id, std::function<void()> handler) {
  m_commands[id] = std::move(handler);
}

void CDialog::SendCommand(int id) {
  if (const auto found = m_commands.find(id); found != m_commands.end()) {
    found->second();
  } else if (id == IDOK) {
    OnOK();
  } else if (id == IDCANCEL) {
    OnCancel();
  }
}

void CDialog::ConnectCommands() {
  for (const auto& [id, widget] : m_controls.ordered) {
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (!button || id == IDC_STATIC) continue;
    // The window is the context object, so these connections vanish with it at the end of the run.
    QObject::connect(button, &QAbstractButton::clicked, m_window.get(),
                     [this, commandId = id] { SendCommand(commandId); });
  }
}

void CDialog::FocusFirstControl() {
  for (const auto& [id, widget] : m_controls.ordered) {
    // isHidden() is used because isVisible() is still false for every control while the window has
    // not been shown.
    if (widget->focusPolicy() != Qt::NoFocus && widget->isEnabled() && !widget->isHidden()) {
      widget->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

QWidget* CDialog::GetDlgItem(int id) const {
  return m_controls.Find(id);
}

// Tries each widget class in turn. A missing control, or a kind not listed such as a progress bar,
// gives an empty string.
std::string CDialog::GetDlgItemText(int id) const {
  QWidget* widget = GetDlgItem(id);
  QString text;
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    text = label->text();
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    text = edit->text();
  } else if (auto* multi = qobject_cast<QPlainTextEdit*>(widget)) {
    text = multi->toPlainText();
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    text = button->text();
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    text = group->title();
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    text = combo->currentText();
  }
  return text.toStdString();
}

void CDialog::SetDlgItemText(int id, std::string_view value) {
  QWidget* widget = GetDlgItem(id);
  const QString text = ToQString(value);
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(text);
    // setText() leaves the cursor at the end, which would scroll a long text to its tail.
    edit->setCursorPosition(0);
  } else if (auto* multi = qobject_cast<QPlainTextEdit*>(widget)) {
    multi->setPlainText(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(text);
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    group->setTitle(text);
  }
}

void CDialog::EnableDlgItem(int id, bool enable) {
  if (QWidget* widget = GetDlgItem(id)) widget->setEnabled(enable);
}

bool CDialog::IsDlgItemEnabled(int id) const {
  QWidget* widget = GetDlgItem(id);
  return widget && widget->isEnabled();
}

void CDialog::ShowDlgItem(int id, bool show) {
  if (QWidget* widget = GetDlgItem(id)) widget->setVisible(show);
}

bool CDialog::IsDlgItemShown(int id) const {
  QWidget* widget = GetDlgItem(id);
  return widget && !widget->isHidden();
}

bool CDialog::IsDlgButtonChecked(int id) const {
  auto* button = GetDlgItemAs<QAbstractButton>(id);
  return button && button->isChecked();
}

void CDialog::CheckDlgButton(int id, bool check) {
  auto* button = GetDlgItemAs<QAbstractButton>(id);
  if (!button) return;
  // An exclusive group refuses to uncheck its checked button; Windows allows it.
  QButtonGroup* group = button->group();
  const bool exclusive = group && group->exclusive();
  if (exclusive) group->setExclusive(false);
  button->setChecked(check);
  if (exclusive) group->setExclusive(true);
}

// Goes by id, not by position: with 1019 to 1022, the buttons 1038 and 1039 are not addressed even
// if they follow directly in the template.
void CDialog::CheckRadioButton(int first, int last, int check) {
  for (const auto& [id, widget] : m_controls.ordered) {
    if (id >= first && id <= last) CheckDlgButton(id, id == check);
  }
}

void CDialog::ClickDlgButton(int id) {
  auto* button = GetDlgItemAs<QAbstractButton>(id);
  if (button && button->isEnabled() && !button->isHidden()) button->click();
}

bool CDialog::UpdateData(bool saveAndValidate) {
  if (!m_window) return false;
  CDataExchange dx(*this, saveAndValidate);
  DoDataExchange(dx);
  return true;
}

QWidget* CDialog::AddControl(const ControlTemplate& control) {
  if (!m_window) return nullptr;
  QWidget* widget = CreateControl(*m_window, control, m_controls.units);
  QWidget* last = nullptr;
  for (const auto& [id, existing] : m_controls.ordered) {
    if (existing->focusPolicy() != Qt::NoFocus) last = existing;
  }
  if (last && widget->focusPolicy() != Qt::NoFocus) QWidget::setTabOrder(last, widget);
  if (!m_controls.ordered.empty() && widget->focusPolicy() != Qt::NoFocus) {
    // Read before the new control is appended, so back() is the control added just before it.
    auto* label = qobject_cast<QLabel*>(m_controls.ordered.back().second);
    if (label && !label->buddy() && label->text().contains('&')) label->setBuddy(widget);
  }
  m_controls.ordered.emplace_back(control.id, widget);
  // emplace() keeps the existing entry when the id is repeated, so lookups go on finding the first
  // control.
  if (control.id != IDC_STATIC) m_controls.byId.emplace(control.id, widget);
  if (auto* button = qobject_cast<QAbstractButton*>(widget); button && control.id != IDC_STATIC) {
    QObject::connect(button, &QAbstractButton::clicked, m_window.get(),
                     [this, commandId = control.id] { SendCommand(commandId); });
  }
  // Qt does not show a child created after its parent became visible until show() is called.
  if (m_window->isVisible() && !(control.flags & kHidden)) widget->show();
  return widget;
}

int CDialog::GrowToFitText(int id) {
  QWidget* label = GetDlgItem(id);
  if (!label || !m_window) return 0;
  const int extra = TextHeightAtWidth(*label) - label->height();
  if (extra <= 0) return 0;
  const QRect before = label->geometry();
  for (const auto& [controlId, widget] : m_controls.ordered) {
    if (widget == label) continue;
    const QRect place = widget->geometry();
    // QRect::bottom() is top + height - 1. A label at 20 with height 10 has bottom 29; if its text
    // needs 26, extra is 16, and a control at 30 moves to 46. Controls beside the label stay put.
    if (place.top() > before.bottom()) {
      widget->move(place.x(), place.y() + extra);
    } else if (qobject_cast<QGroupBox*>(widget) && place.contains(before)) {
      widget->resize(place.width(), place.height() + extra);
    }
  }
  label->resize(before.width(), before.height() + extra);
  m_window->setFixedSize(m_window->width(), m_window->height() + extra);
  return extra;
}

void DDX_Text(CDataExchange& dx, int id, std::string& value) {
  if (dx.m_bSaveAndValidate) {
    value = dx.m_dialog.GetDlgItemText(id);
  } else {
    dx.m_dialog.SetDlgItemText(id, value);
  }
}

void DDX_Check(CDataExchange& dx, int id, std::int32_t& value) {
  if (dx.m_bSaveAndValidate) {
    value = dx.m_dialog.IsDlgButtonChecked(id) ? 1 : 0;
  } else {
    dx.m_dialog.CheckDlgButton(id, value != 0);
  }
}

void DDX_CBString(CDataExchange& dx, int id, std::string& value) {
  auto* combo = dx.m_dialog.GetDlgItemAs<QComboBox>(id);
  if (!combo) return;
  if (dx.m_bSaveAndValidate) {
    value = combo->currentIndex() >= 0 ? combo->currentText().toStdString() : std::string();
    return;
  }
  // When no entry starts with the text, findText() gives -1 and the current selection stays.
  const int index = combo->findText(ToQString(value), Qt::MatchStartsWith);
  if (index >= 0) combo->setCurrentIndex(index);
}

}  // namespace ui
