#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <QDialog>
#include <QWidget>

#include "ui/dialog_builder.h"
#include "ui/dialog_templates.h"

namespace ui {

class CDialog;
class CDataExchange;

// Sees each modal run as it starts: after OnInitDialog, before the window waits for the user.
// Tests use it to press buttons and read controls; a dialog it ends never waits. A dialog that
// is not ready for the user when OnInitDialog returns (it waits for the service) shows it the run
// once it is ready.
using ModalHook = std::function<void(CDialog&)>;

// The program's title: the caption of message boxes that have none of their own.
inline constexpr std::string_view kProgramTitle = "Klipso to Flickr";

// A modal dialog built from one of the program's templates. The object holds the dialog's data;
// the window and its controls exist only while DoModal runs, so an object that is never run
// creates no window at all.
class CDialog {
 public:
  explicit CDialog(int templateId, CDialog* owner = nullptr);
  virtual ~CDialog();
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Creates the window, initialises it and waits until the dialog ends; returns its result
  // (IDOK, IDCANCEL or whatever EndDialog was given), or -1 for a template the program lacks.
  int DoModal();
  // Ends the modal run with a result. Before DoModal waits, the run ends without waiting.
  void EndDialog(int result);

  int TemplateId() const { return m_templateId; }
  const DialogTemplate* Template() const { return m_template; }
  CDialog* Owner() const { return m_owner; }
  // The window while the dialog runs; null otherwise.
  QDialog* Window() const { return m_window.get(); }
  bool IsEnded() const { return m_ended; }
  const DialogUnits& Units() const { return m_controls.units; }

  // The hook for modal runs of this dialog and of the dialogs it owns.
  void SetModalHook(ModalHook hook) { m_modalHook = std::move(hook); }
  const ModalHook* EffectiveModalHook() const;

  // Controls by id; null, empty or false while the dialog has no window.
  QWidget* GetDlgItem(int id) const;
  template <typename T>
  T* GetDlgItemAs(int id) const {
    return qobject_cast<T*>(GetDlgItem(id));
  }
  std::string GetDlgItemText(int id) const;
  void SetDlgItemText(int id, std::string_view text);
  void EnableDlgItem(int id, bool enable);
  bool IsDlgItemEnabled(int id) const;
  void ShowDlgItem(int id, bool show);
  // Whether the control would be visible with its window (not hidden itself).
  bool IsDlgItemShown(int id) const;
  bool IsDlgButtonChecked(int id) const;
  void CheckDlgButton(int id, bool check);
  // Checks one button of the ids first..last and unchecks the others; an id outside the range
  // leaves them all unchecked.
  void CheckRadioButton(int first, int last, int check);
  // Presses a button as the user would: nothing happens when it is disabled or hidden.
  void ClickDlgButton(int id);
  // Runs the command of an id as the window would (a handler, or OK / Cancel).
  void SendCommand(int id);

  // Moves data between the controls and the members: true takes the controls' contents.
  bool UpdateData(bool saveAndValidate = true);

  // Adds a control that no template holds, after the last control in tab order. A static with a
  // mnemonic added right before a control that takes the focus becomes that control's label.
  QWidget* AddControl(const ControlTemplate& control);

  // Makes a word-wrapping static tall enough for its whole text: the controls below it move down,
  // the frames around it and the window grow with it. Returns the pixels it grew (0 when the
  // text already fits).
  int GrowToFitText(int id);

 protected:
  // The framework's initialisation puts the members into the controls; true gives the focus
  // to the first control that takes it.
  virtual bool OnInitDialog();
  // Takes the controls' contents, then ends with IDOK.
  virtual void OnOK();
  virtual void OnCancel();
  virtual void DoDataExchange(CDataExchange& dx);
  // Called on each paint of the window, after the window's own background.
  virtual void OnPaint() {}
  // Called when the modal run ends, while the window and its controls still exist.
  virtual void OnDestroy() {}

  // For OnInitDialog of a dialog that finishes getting ready later, inside its modal run: the
  // modal hook then sees the run when ModalRunReady() is called.
  void DeferModalHook() { m_hookDeferred = true; }
  void ModalRunReady();

  // The message map: the handler of a command id (a button press).
  void OnCommand(int id, std::function<void()> handler);

 private:
  friend class DialogWindow;
  void ConnectCommands();
  void FocusFirstControl();
  void RunModalHook();

  int m_templateId;
  const DialogTemplate* m_template;
  CDialog* m_owner;
  ModalHook m_modalHook;
  std::map<int, std::function<void()>> m_commands;
  std::unique_ptr<QDialog> m_window;
  TemplateControls m_controls;
  int m_result = 0;
  bool m_ended = false;
  bool m_hookDeferred = false;
};

// The direction and target of one data exchange.
class CDataExchange {
 public:
  CDataExchange(CDialog& dialog, bool saveAndValidate)
      : m_dialog(dialog), m_bSaveAndValidate(saveAndValidate) {}
  CDialog& m_dialog;
  bool m_bSaveAndValidate;
};

// Whole text of an edit (one or several lines).
void DDX_Text(CDataExchange& dx, int id, std::string& value);
// Tick of a check box: 0 or 1.
void DDX_Check(CDataExchange& dx, int id, std::int32_t& value);
// Text of a drop-down list's selected entry; writing selects the first entry that starts with
// the text (letter case aside) and selects nothing in an empty list.
void DDX_CBString(CDataExchange& dx, int id, std::string& value);

}  // namespace ui
