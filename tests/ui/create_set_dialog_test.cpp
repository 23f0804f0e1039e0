#include "ui/create_set_dialog.h"

#include "ui/dialog_test_support.h"

namespace ui {
namespace {

using testing::ModalScript;

class CreateSetDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::TestApplication(); }

  res::StringTable strings;
  testing::RecordingMessageBoxes boxes;
};

TEST_F(CreateSetDialogTest, EmptyTitleIsRefusedAndWhatWasTypedStays) {
  CFlickrCreateSetDlg dialog(strings, &boxes);
  ModalScript script;
  script.Then(IDD_CREATE_SET, [this](CDialog& d) {
    d.SetDlgItemText(IDC_DESCRIPTION, "Holiday pictures\nsecond line");
    d.ClickDlgButton(IDOK);
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].text, "You must enter a title.");
    EXPECT_EQ(boxes.messages[0].caption, "") << "the program's title";
    EXPECT_EQ(boxes.messages[0].owner, &d);
    EXPECT_FALSE(d.IsEnded());
    EXPECT_EQ(d.GetDlgItemText(IDC_DESCRIPTION), "Holiday pictures\nsecond line");
    d.SetDlgItemText(IDC_TITLE, "Holidays 2026");
    d.ClickDlgButton(IDOK);
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.m_title, "Holidays 2026");
  EXPECT_EQ(dialog.m_description, "Holiday pictures\nsecond line");
  EXPECT_EQ(boxes.messages.size(), 1u);
}

TEST_F(CreateSetDialogTest, TitleOfBlanksIsAcceptedAsTyped) {
  CFlickrCreateSetDlg dialog(strings, &boxes);
  ModalScript script;
  script.Then(IDD_CREATE_SET, [](CDialog& d) {
    d.SetDlgItemText(IDC_TITLE, "   ");
    d.ClickDlgButton(IDOK);
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.m_title, "   ");
  EXPECT_EQ(dialog.m_description, "");
  EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(CreateSetDialogTest, CancelAfterTypingKeepsNothing) {
  CFlickrCreateSetDlg dialog(strings, &boxes);
  ModalScript script;
  script.Then(IDD_CREATE_SET, [](CDialog& d) {
    d.SetDlgItemText(IDC_TITLE, "Typed");
    d.SetDlgItemText(IDC_DESCRIPTION, "Typed too");
    d.ClickDlgButton(IDCANCEL);
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(dialog.m_title, "");
  EXPECT_EQ(dialog.m_description, "");
}

}  // namespace
}  // namespace ui
