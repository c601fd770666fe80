// The one popup function, the help document and the help-note window.
#include <QApplication>
#include <QDesktopServices>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QtTest/QTest>

#include "gui/Quarvel/help_popup.h"
#include "gui/Quarvel/tests/window_test_support.h"

namespace quarvel {
namespace {

using testing::Popup;
using testing::PopupRecorder;
using testing::ProgramFolder;

// A window on a program folder of its own with a single system file. Popups raised while the
// window is built go to a recorder that lives only as long as the constructor, so each test
// decides for itself what receives later ones.
class Window : public ::testing::Test {
 protected:
  Window() {
    folder.add_system("Morvik5_a.wqs");
    PopupRecorder quiet;
    w = std::make_unique<MyApp>(folder.path());
  }
  // Declared before w because members are destroyed in reverse order: the window goes first, while
  // its folder still exists.
  ProgramFolder folder;
  std::unique_ptr<MyApp> w;
};

struct Shown {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  Qt::TextFormat format = Qt::AutoText;
  Qt::TextInteractionFlags interaction;
  QWidget* parent = nullptr;
};

// The box the default presenter shows, read and closed from inside its loop.
Shown shown_by(MyApp& w, const QString& text, std::optional<int> type) {
  Shown s;
  // Queued before the popup call because that call blocks in the box's own event loop; the zero
  // timer then fires inside that loop.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Without a message box s keeps its defaults, such as NoIcon and a null parent, and the
    // callers' comparisons fail instead of a null pointer being used.
    if (!box) return;
    s = {box->windowTitle(),          box->text(),        box->icon(), box->textFormat(),
         box->textInteractionFlags(), box->parentWidget()};
    // The click ends the box's loop and lets show_popup_message return, so everything must have
    // been read from the box by now.
    box->button(QMessageBox::Ok)->click();
  });
  // An empty type calls the one-argument form, which puts the default type under test as well.
  if (type) {
    w.show_popup_message(text, *type);
  } else {
    w.show_popup_message(text);
  }
  return s;
}

TEST_F(Window, PopupTypesChooseTheBox) {
  // Only 2 gives a warning; no type, 1 and the unlisted values 0, 4 and -1 all give the
  // information box. Type 3 has its own test because it ends the process.
  const struct {
    std::optional<int> type;
    const char* title;
    QMessageBox::Icon icon;
  } cases[] = {
      {std::nullopt, "Infomation", QMessageBox::Information},
      {1, "Infomation", QMessageBox::Information},
      {0, "Infomation", QMessageBox::Information},
      {4, "Infomation", QMessageBox::Information},
      {-1, "Infomation", QMessageBox::Information},
      {2, "Warning", QMessageBox::Warning},
  };
  for (const auto& c : cases) {
    const Shown s = shown_by(*w, "one\n\ntwo", c.type);
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.icon, c.icon);
    EXPECT_EQ(s.text, "one\n\ntwo");
    EXPECT_EQ(s.parent, w.get());
  }
}

TEST_F(Window, PopupTextIsNeverMarkupAndCanBeCopied) {
  // The text holds a tag and an ampersand, so markup handling or escaping would show in the format
  // or in the changed text.
  const Shown s = shown_by(*w, "Engine said <b>no</b> & stopped", 2);
  EXPECT_EQ(s.format, Qt::PlainText);
  EXPECT_TRUE(s.interaction.testFlag(Qt::TextSelectableByMouse));
  EXPECT_EQ(s.text, "Engine said <b>no</b> & stopped");
}

TEST_F(Window, CriticalPopupEndsTheProcessWithStatusOne) {
  // The statement runs in a child process, so the exit does not take the test program with it. The
  // presenter returns at once, as nobody could close a box there, and status 9 would mean that the
  // popup call had returned.
  EXPECT_EXIT(
      {
        MyApp::set_popup_presenter([](QWidget*, const QString&, int) {});
        w->show_popup_message("fatal", 3);
        std::_Exit(9);  // never reached
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(Window, AFailingHandlerShowsAWarningAndTheWindowGoesOn) {
  PopupRecorder popups;
  // The copy puts the list back later, to show that the same button works again after the failure.
  const std::vector<SystemClass> systems = w->TemSys_list;
  w->TemSys_list.clear();  // the slot's selection now names no system
  w->clearBut_s1->click();
  ASSERT_EQ(popups.popups.size(), 1u);
  EXPECT_EQ(popups.popups[0].type, 2);
  EXPECT_FALSE(popups.popups[0].text.empty());
  w->TemSys_list = systems;
  w->clearBut_s1->click();
  // Still one popup: the second click added none.
  EXPECT_EQ(popups.popups.size(), 1u);
  EXPECT_EQ(w->PlotWidget_mod->axes->legend_texts(), QStringList{"Input Model"});
}

// The URL handler is called by method name, here "open", so the class needs Q_OBJECT and a slot;
// the moc file included at the end supplies the code behind them.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }
};

TEST_F(Window, HelpButtonAndF1OpenTheHelpAddress) {
  UrlCatcher catcher;
  // While this is set, https addresses opened through QDesktopServices reach the catcher and no
  // browser starts.
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  w->HelpBut->click();
  w->show();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  // The key is sent to the table, not the window, to show that F1 works while a child widget has
  // the focus.
  w->tableWidget->setFocus();
  QTest::keyClick(w->tableWidget, Qt::Key_F1);
  QDesktopServices::unsetUrlHandler("https");
  const QUrl help(QString::fromStdString(w->App_setting.Help_url));
  EXPECT_EQ(catcher.urls, (QList<QUrl>{help, help}));
  EXPECT_TRUE(help.path().endsWith("/documents/Quarvel_QuickstartGuide.pdf"));
}

TEST_F(Window, HelpAddressThatCannotBeOpenedGivesAnInformationPopup) {
  PopupRecorder popups;
  // The second address has an unclosed bracket in its host, which QUrl rejects. Its popup is
  // checked only for the prefix and for some reason after it.
  for (const char* url : {"", "http://[no-host"}) {
    w->App_setting.Help_url = url;
    w->HelpBut->click();
  }
  ASSERT_EQ(popups.popups.size(), 2u);
  EXPECT_EQ(popups.popups[0], (Popup{"Unable to open help URL: the help address is empty.", 1}));
  EXPECT_EQ(popups.popups[1].type, 1);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with the prefix.
  EXPECT_EQ(popups.popups[1].text.rfind("Unable to open help URL: ", 0), 0u);
  EXPECT_GT(popups.popups[1].text.size(), std::string("Unable to open help URL: ").size());
}

TEST_F(Window, HelpWithoutABrowserSaysSoAndShowsTheAddress) {
  PopupRecorder popups;
  std::vector<QUrl> asked;
  UrlOpener old = MyApp::set_url_opener([&](const QUrl& url) {
    asked.push_back(url);
    return false;  // no browser took it
  });
  w->HelpBut->click();
  // Put back before the first assertion, which could leave the test early while the opener still
  // refers to the local list.
  MyApp::set_url_opener(std::move(old));
  const std::string address = w->App_setting.Help_url;
  ASSERT_EQ(asked, std::vector<QUrl>{QUrl(QString::fromStdString(address))});
  ASSERT_EQ(popups.popups.size(), 1u);
  EXPECT_EQ(popups.popups[0].type, 1);
  const std::string& text = popups.popups[0].text;
  EXPECT_EQ(text.rfind("Unable to open help URL: ", 0), 0u) << text;
  EXPECT_NE(text.find("browser"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n" + address)) << text;  // the address on a line of its own
}

TEST(HelpPopUp, AnEmptyNonModalHelpWindowThatOpensLinksAndGoesWhenClosed) {
  // QPointer turns null when its object is deleted, which the last check uses to see that closing
  // destroys the window.
  QPointer<HelpPopUp> popup = new HelpPopUp;
  popup->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
  EXPECT_TRUE(popup->isWindow());
  EXPECT_EQ(popup->windowTitle(), "Quarvel - Help Note");
  EXPECT_EQ(popup->windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(popup->size(), QSize(750, 720));
  // A request below the minimum size is raised to it, so 100 x 100 becomes 400 x 400.
  popup->resize(100, 100);
  EXPECT_EQ(popup->size(), QSize(400, 400));
  ASSERT_NE(popup->text, nullptr);
  EXPECT_EQ(popup->text->parentWidget(), popup.data());
  EXPECT_TRUE(popup->text->toPlainText().isEmpty());
  // The text view fills the dialog, all but the layout's margins.
  QApplication::processEvents();
  const QMargins m = popup->layout()->contentsMargins();
  EXPECT_EQ(popup->text->geometry(), popup->rect().marginsRemoved(m));

  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  popup->text->setHtml("<p><a href=\"https://example.org/help.html\">Quick start</a></p>");
  QTextCursor inside(popup->text->document());
  // Position 3 lies within "Quick start", so the centre of its cursor rectangle is a point on the
  // link in viewport coordinates.
  inside.setPosition(3);
  QTest::mouseClick(popup->text->viewport(), Qt::LeftButton, {}, popup->text->cursorRect(inside).center());
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl("https://example.org/help.html")});
  EXPECT_TRUE(popup->text->toPlainText().startsWith("Quick start"));  // the view itself stays

  popup->close();
  // Deferred deletes normally wait for the event loop; this delivers them now, so that the pointer
  // can be checked at once.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(popup.isNull());
}

}  // namespace
}  // namespace quarvel

#include "popup_help_test.moc"
