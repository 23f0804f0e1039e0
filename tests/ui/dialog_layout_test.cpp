// Every dialog, in the states the user sees, at several desktop font sizes: the window fits the
// screen, no control leaves it or lies across another (a frame holds its controls wholly inside,
// below its title), every text fits its control, measured with the control's own font, and every
// check box and radio button shows its whole mark. Run once more at scale factor 2 on a
// 1280 x 1024 screen, and the options dialog on a 1280 x 800 one (see tests/CMakeLists.txt).

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "ui/auth_dialog.h"
#include "ui/create_set_dialog.h"
#include "ui/dialog_builder.h"
#include "ui/sandbox_session.h"
#include "ui/skyloft_dialog.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

QString Describe(const QWidget* widget) {
  QString text;
  if (auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
  if (auto* group = qobject_cast<const QGroupBox*>(widget)) text = group->title();
  return QStringLiteral("%1 \"%2\" at %3,%4 %5x%6")
      .arg(QString::fromLatin1(widget->metaObject()->className()), text.left(40))
      .arg(widget->x())
      .arg(widget->y())
      .arg(widget->width())
      .arg(widget->height());
}

// Where a frame's controls may lie: inside its line, below the middle of its title.
QRect FrameInside(const QGroupBox& frame) {
  const int line = QFontMetrics(frame.font()).height() / 2;
  return frame.geometry().adjusted(1, line + 1, -1, -1);
}

// The band the frame's title covers.
QRect FrameTitle(const QGroupBox& frame) {
  if (frame.title().isEmpty()) return {};
  const QFontMetrics metrics(frame.font());
  const int width =
      metrics.horizontalAdvance(StripMnemonics(frame.title())) + 2 * metrics.averageCharWidth();
  return QRect(frame.x(), frame.y(), width, metrics.height());
}

// The width a text needs in a control, besides the text itself.
int TextNeedsWidth(const QWidget& widget) {
  const QFontMetrics metrics(widget.font());
  if (auto* button = qobject_cast<const QPushButton*>(&widget)) {
    const QStyle* style = widget.style();
    return metrics.horizontalAdvance(StripMnemonics(button->text())) +
           style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &widget) +
           2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &widget);
  }
  if (qobject_cast<const QCheckBox*>(&widget) || qobject_cast<const QRadioButton*>(&widget))
    return widget.sizeHint().width();
  if (auto* frame = qobject_cast<const QGroupBox*>(&widget)) return FrameTitle(*frame).width();
  return 0;
}

void CheckTextFits(const QWidget& widget, std::vector<QString>& faults) {
  const QFontMetrics metrics(widget.font());
  if (auto* label = qobject_cast<const QLabel*>(&widget)) {
    if (label->text().isEmpty()) return;
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, label->width(), 1 << 20),
                             Qt::TextWordWrap | Qt::TextShowMnemonic, label->text());
    // The leading below the last line is empty space.
    const int height = needed.height() - std::max(0, metrics.leading());
    if (needed.width() > label->width() || height > label->height())
      faults.push_back(QStringLiteral("text needs %1x%2: %3")
                           .arg(needed.width())
                           .arg(height)
                           .arg(Describe(&widget)));
    return;
  }
  const int width = TextNeedsWidth(widget);
  const bool hasText = width > 0;
  if (hasText && (width > widget.width() || metrics.height() > widget.height()))
    faults.push_back(QStringLiteral("text needs %1 wide: %2").arg(width).arg(Describe(&widget)));
}

// The mark a check box or radio button draws must lie wholly inside it, or the style cuts it off.
void CheckMarkFits(const QWidget& widget, std::vector<QString>& faults) {
  QStyle::SubElement mark;
  if (qobject_cast<const QCheckBox*>(&widget)) {
    mark = QStyle::SE_CheckBoxIndicator;
  } else if (qobject_cast<const QRadioButton*>(&widget)) {
    mark = QStyle::SE_RadioButtonIndicator;
  } else {
    return;
  }
  QStyleOptionButton option;
  option.initFrom(&widget);
  option.text = qobject_cast<const QAbstractButton*>(&widget)->text();
  const QRect drawn = widget.style()->subElementRect(mark, &option, &widget);
  if (!widget.rect().contains(drawn))
    faults.push_back(QStringLiteral("mark %1x%2 cut off: %3")
                         .arg(drawn.width())
                         .arg(drawn.height())
                         .arg(Describe(&widget)));
}

// Whether a control lies wholly inside a frame, below its title.
bool HoldsInside(const QWidget& outer, const QWidget& inner) {
  auto* frame = qobject_cast<const QGroupBox*>(&outer);
  return frame && FrameInside(*frame).contains(inner.geometry()) &&
         !FrameTitle(*frame).intersects(inner.geometry());
}

// How two controls may lie: apart, or one a frame and the other wholly inside it.
void CheckPair(const QWidget& a, const QWidget& b, std::vector<QString>& faults) {
  if (!a.geometry().intersects(b.geometry()) || HoldsInside(a, b) || HoldsInside(b, a)) return;
  faults.push_back(QStringLiteral("%1 lies across %2").arg(Describe(&a), Describe(&b)));
}

// Everything wrong with the layout of a dialog window as it stands.
std::vector<QString> LayoutFaults(const QWidget& window) {
  std::vector<QString> faults;
  const QSize room = RoomOnScreen(window);
  const bool smallest = window.font().pointSizeF() <= kSmallestDialogPointSize;
  if (!smallest && (window.width() > room.width() || window.height() > room.height()))
    faults.push_back(QStringLiteral("window %1x%2 does not fit the screen's %3x%4")
                         .arg(window.width())
                         .arg(window.height())
                         .arg(room.width())
                         .arg(room.height()));
  std::vector<const QWidget*> controls;
  for (const QObject* child : window.children()) {
    auto* widget = qobject_cast<const QWidget*>(child);
    if (!widget || widget->isWindow() || widget->isHidden()) continue;
    controls.push_back(widget);
    if (!window.rect().contains(widget->geometry()))
      faults.push_back(QStringLiteral("leaves the window: %1").arg(Describe(widget)));
    CheckTextFits(*widget, faults);
    CheckMarkFits(*widget, faults);
  }
  for (std::size_t i = 0; i < controls.size(); ++i) {
    for (std::size_t j = i + 1; j < controls.size(); ++j)
      CheckPair(*controls[i], *controls[j], faults);
  }
  return faults;
}

std::string Report(const std::vector<QString>& faults) {
  std::ostringstream out;
  for (const QString& fault : faults) out << "\n  " << fault.toStdString();
  return out.str();
}

// The desktop's font at another size for as long as it lives.
class DesktopFontSize {
 public:
  explicit DesktopFontSize(double points) : m_saved(QApplication::font()) {
    QFont font = m_saved;
    font.setPointSizeF(points);
    QApplication::setFont(font);
  }
  ~DesktopFontSize() { QApplication::setFont(m_saved); }
  DesktopFontSize(const DesktopFontSize&) = delete;
  DesktopFontSize& operator=(const DesktopFontSize&) = delete;

 private:
  QFont m_saved;
};

// The sizes desktops ship with (9 to 11) and beyond, in half points: each rounds to its own
// pixel sizes, and a text may just fit at one and not at the next.
constexpr double kDesktopFontSizes[] = {8, 8.5, 9, 9.5, 10, 10.5, 11, 11.5, 12, 12.5, 13, 13.5, 14};

class DialogLayoutTest : public testing::SandboxSessionTest {
 protected:
  void SetUp() override {
    SandboxSessionTest::SetUp();
    fs::create_directories(settingsFolder);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(settingsFolder, ignored);
  }

  // The cases below drive the dialogs through these.
 public:
  // Runs the options dialog and looks at it, and at each dialog that look opens from it.
  void LookAtOptionsDialog(bool noCapture, const std::function<void(CDialog&)>& look) {
    run.credentials.scheme = flickr::AuthScheme::Legacy;
    run.credentials.token = ValidToken();
    SkyloftServices services;
    services.run = &run;
    services.messageBoxes = &boxes;
    services.webPages = &pages;
    if (!noCapture) services.capturePath = KLIPSO_SAMPLE_CAPTURE;
    services.settingsLocation =
        settings::SettingsLocation{settingsFolder.string() + "/", settingsFolder.string() + "/"};
    CSkyloftDlg dialog(noCapture, services);
    dialog.SetModalHook([&](CDialog& running) {
      look(running);
      if (!running.IsEnded()) running.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
  }

  // Runs the authorization dialog to its second step and looks at it.
  void LookAtAuthorization(flickr::AuthScheme scheme, bool outOfBand, bool browserOpens,
                           const std::function<void(CDialog&)>& look) {
    run.credentials.scheme = scheme;
    run.hosts.oauthOutOfBand = outOfBand;
    pages.opens = browserOpens;
    CFlickrAuthDlg dialog(run, AuthServices());
    dialog.SetModalHook([&](CDialog& running) {
      look(running);
      testing::PressAuthorize(running);
      look(running);
      running.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
  }

  // A dialog to look at: how to run it to the states the user sees.
  struct Look {
    const char* name;
    std::function<void(DialogLayoutTest&, const std::function<void(CDialog&)>&)> run;
  };

  // Runs each look at every desktop font size; every state it sees must be laid out well.
  void CheckAtEveryDesktopFontSize(std::initializer_list<Look> looks) {
    for (const double points : kDesktopFontSizes) {
      const DesktopFontSize desktop(points);
      for (const Look& c : looks) {
        int looked = 0;
        c.run(*this, [&](CDialog& dialog) {
          ++looked;
          const std::vector<QString> faults = LayoutFaults(*dialog.Window());
          EXPECT_TRUE(faults.empty())
              << c.name << " (look " << looked << ") at " << points << " pt:" << Report(faults);
        });
        EXPECT_GT(looked, 0) << c.name;
      }
    }
  }

  fs::path settingsFolder =
      fs::temp_directory_path() / ("klipso-layout-test-" + std::to_string(::getpid()));
};

// The options dialog in both modes, and the dialog it opens.
TEST_F(DialogLayoutTest, OptionsDialogsFitAtEveryDesktopFontSize) {
  CheckAtEveryDesktopFontSize({
      {"options dialog",
       [](DialogLayoutTest& t, const auto& look) { t.LookAtOptionsDialog(false, look); }},
      {"options dialog, settings only",
       [](DialogLayoutTest& t, const auto& look) { t.LookAtOptionsDialog(true, look); }},
      {"create-set dialog",
       [](DialogLayoutTest& t, const auto& look) {
         // The options dialog's hook sees the dialogs it opens, too.
         t.LookAtOptionsDialog(false, [&](CDialog& running) {
           if (running.TemplateId() == IDD_CREATE_SET)
             look(running);
           else
             running.ClickDlgButton(IDC_NEW_SET);
         });
       }},
  });
}

// The authorization dialog in both schemes, before and after Authorize.
TEST_F(DialogLayoutTest, AuthorizationDialogFitsAtEveryDesktopFontSize) {
  CheckAtEveryDesktopFontSize({
      {"authorization",
       [](DialogLayoutTest& t, const auto& look) {
         t.LookAtAuthorization(flickr::AuthScheme::Legacy, false, true, look);
       }},
      {"authorization, no browser came up",
       [](DialogLayoutTest& t, const auto& look) {
         t.LookAtAuthorization(flickr::AuthScheme::Legacy, false, false, look);
       }},
      {"authorization under OAuth",
       [](DialogLayoutTest& t, const auto& look) {
         t.LookAtAuthorization(flickr::AuthScheme::OAuth, false, true, look);
       }},
      {"authorization under OAuth with a code to type, no browser",
       [](DialogLayoutTest& t, const auto& look) {
         t.LookAtAuthorization(flickr::AuthScheme::OAuth, true, false, look);
       }},
  });
}

// The progress dialog's window is its own; its template with the longest texts it shows.
TEST_F(DialogLayoutTest, ProgressDialogFitsAtEveryDesktopFontSize) {
  for (const double points : kDesktopFontSizes) {
    const DesktopFontSize desktop(points);
    QDialog window;
    const TemplateControls controls =
        CreateTemplateControls(window, *FindDialogTemplate(IDD_UPLOAD_PROGRESS));
    qobject_cast<QLabel*>(controls.Find(IDC_UPLOAD_STATUS))
        ->setText(QString::fromStdString(run.strings.Load(res::IDS_UPLOAD_INITIALIZING)));
    auto* amount = qobject_cast<QLabel*>(controls.Find(IDC_UPLOAD_AMOUNT));
    amount->setText(QStringLiteral("100 % \u2014 1000.0 of 1000.0 MB"));
    amount->show();
    const std::vector<QString> faults = LayoutFaults(window);
    EXPECT_TRUE(faults.empty()) << points << " pt:" << Report(faults);
  }
}

// A frame's top line runs through the middle of its title, as the templates place their
// controls; nothing of the frame is drawn above it beside the title.
TEST(TemplateFrameTest, TopLineRunsThroughTheTitlesMiddle) {
  testing::TestApplication();
  QDialog window;
  const TemplateControls controls =
      CreateTemplateControls(window, *FindDialogTemplate(IDD_SKYLOFT_DIALOG));
  auto* frame = qobject_cast<QGroupBox*>(controls.Find(IDC_CLIPBOARD_GROUP));
  ASSERT_NE(frame, nullptr);
  const QImage image = frame->grab().toImage();
  const int dpr = static_cast<int>(image.devicePixelRatio());
  const QColor line = frame->palette().color(QPalette::Active, QPalette::Mid);
  const int middle = QFontMetrics(frame->font()).height() / 2;
  const int right = frame->width() - 3;  // right of the title, left of the right edge
  const auto at = [&](int x, int y) { return image.pixel(x * dpr, y * dpr); };
  EXPECT_EQ(at(right, middle), line.rgb());
  for (int y = 0; y < middle - 1; ++y)
    EXPECT_NE(at(right, y), line.rgb()) << "above the line at " << y;
  EXPECT_EQ(at(0, frame->height() / 2), line.rgb()) << "the left side";
}

// The fit to the screen itself: a dialog too big for the room gets a smaller font, never one
// below the smallest size, and keeps the desktop's font when it fits.
TEST(DialogFontTest, ShrinksTheDesktopFontUntilTheDialogFits) {
  testing::TestApplication();
  const DialogTemplate& options = *FindDialogTemplate(IDD_SKYLOFT_DIALOG);
  QFont desktop = QApplication::font();
  desktop.setPointSizeF(14);
  struct Case {
    QSize room;
    bool shrinks;
  };
  for (const Case c :
       {Case{QSize(4000, 3000), false}, Case{QSize(624, 448), true}, Case{QSize(100, 60), true}}) {
    SCOPED_TRACE(c.room.width());
    const QFont fitted = FitDialogFont(options, desktop, c.room);
    const QSize size = MapDialogRect(DialogBaseUnits(fitted), 0, 0, options.cx, options.cy).size();
    if (!c.shrinks) {
      EXPECT_EQ(fitted.pointSizeF(), 14);
    } else if (fitted.pointSizeF() > kSmallestDialogPointSize) {
      EXPECT_LT(fitted.pointSizeF(), 14);
      EXPECT_LE(size.width(), c.room.width());
      EXPECT_LE(size.height(), c.room.height());
    } else {
      EXPECT_EQ(fitted.pointSizeF(), kSmallestDialogPointSize) << "never smaller";
    }
  }
}

}  // namespace
}  // namespace ui
