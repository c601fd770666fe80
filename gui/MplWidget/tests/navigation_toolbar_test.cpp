// The navigation tool bar: its actions move the axes' ranges as their names
// say, and the figure is written in the format its name or the chosen filter
// gives, never over an existing file the user was not asked about.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "gui/MplWidget/MplWidget.h"
#include "gui/MplWidget/figure_file.h"

namespace {

using Range = std::pair<double, double>;

void send(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

void drag(QWidget* w, QPoint from, QPoint to) {
  send(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  send(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
  send(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  send(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

class Toolbar : public ::testing::Test {
 protected:
  void SetUp() override {
    w.resize(600, 450);
    w.addVerticalToolbar();
    w.axes->line({0, 10}, {0, 10}, {Qt::red}, "data");
    w.axes->set_xlim(0, 10);
    w.axes->set_ylim(0, 10);
    w.show();
    QApplication::processEvents();
    w.figCanvas->draw();
  }
  QPoint pixel(double x, double y) const {
    return QPoint(static_cast<int>(w.figCanvas->xAxis->coordToPixel(x)),
                  static_cast<int>(w.figCanvas->yAxis->coordToPixel(y)));
  }
  void trigger(const char* name) { w.toolbar->action(name)->trigger(); }
  MplWidget w;
};

TEST_F(Toolbar, OffersTheNavigationActions) {
  for (const char* name : {"Home", "Back", "Forward", "Pan", "Zoom", "Save"}) {
    EXPECT_NE(w.toolbar->action(name), nullptr) << name;
  }
  EXPECT_TRUE(w.toolbar->action("Pan")->isCheckable());
  trigger("Pan");
  trigger("Zoom");
  EXPECT_FALSE(w.toolbar->action("Pan")->isChecked());
  EXPECT_TRUE(w.toolbar->action("Zoom")->isChecked());
}

TEST_F(Toolbar, PanZoomThenWalkTheHistory) {
  const Range home_x = w.axes->xlim(), home_y = w.axes->ylim();

  trigger("Pan");
  drag(w.figCanvas, pixel(5, 5), pixel(7, 5));  // the data move right by 2
  const Range pan_x = w.axes->xlim();
  EXPECT_NEAR(pan_x.first, -2.0, 0.1);
  EXPECT_NEAR(pan_x.second, 8.0, 0.1);
  EXPECT_EQ(w.axes->ylim(), home_y);

  trigger("Zoom");
  drag(w.figCanvas, pixel(1, 2), pixel(4, 6));
  const Range zoom_x = w.axes->xlim(), zoom_y = w.axes->ylim();
  EXPECT_NEAR(zoom_x.first, 1.0, 0.1);
  EXPECT_NEAR(zoom_x.second, 4.0, 0.1);
  EXPECT_NEAR(zoom_y.first, 2.0, 0.1);
  EXPECT_NEAR(zoom_y.second, 6.0, 0.1);

  trigger("Back");
  EXPECT_EQ(w.axes->xlim(), pan_x);
  trigger("Back");
  EXPECT_EQ(w.axes->xlim(), home_x);
  trigger("Back");  // nothing before the first view
  EXPECT_EQ(w.axes->xlim(), home_x);
  trigger("Forward");
  EXPECT_EQ(w.axes->xlim(), pan_x);
  trigger("Forward");
  EXPECT_EQ(w.axes->xlim(), zoom_x);
  EXPECT_EQ(w.axes->ylim(), zoom_y);

  trigger("Home");
  EXPECT_EQ(w.axes->xlim(), home_x);
  EXPECT_EQ(w.axes->ylim(), home_y);
  trigger("Back");  // Home is a step of its own
  EXPECT_EQ(w.axes->xlim(), zoom_x);
}

TEST_F(Toolbar, ANewDrawingStartsANewHistory) {
  trigger("Pan");
  drag(w.figCanvas, pixel(5, 5), pixel(6, 5));
  w.axes->set_xlim(100, 200);
  w.figCanvas->draw();
  trigger("Back");
  trigger("Home");
  EXPECT_EQ(w.axes->xlim(), Range(100, 200));
}

QByteArray head_of(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.read(64) : QByteArray();
}

// Each offered format, named with its extension (in any letter case) or
// without one and its filter chosen: the file's first bytes are the format's.
TEST_F(Toolbar, SavesEveryOfferedFormatAsTheNameOrTheChosenFilterSays) {
  QTemporaryDir dir;
  const struct {
    const char* filter;
    const char* name;
    const char* written;
    QByteArray magic;
  } cases[] = {
      {"PNG image (*.png)", "a1.png", "a1.png", "\x89PNG"},
      {"PNG image (*.png)", "a2", "a2.png", "\x89PNG"},
      {"JPEG image (*.jpg *.jpeg)", "b1.jpg", "b1.jpg", "\xFF\xD8\xFF"},
      {"PNG image (*.png)", "b2.JPEG", "b2.JPEG", "\xFF\xD8\xFF"},  // the extension wins over the filter
      {"JPEG image (*.jpg *.jpeg)", "b3", "b3.jpg", "\xFF\xD8\xFF"},
      {"BMP image (*.bmp)", "c1.bmp", "c1.bmp", "BM"},
      {"BMP image (*.bmp)", "c2", "c2.bmp", "BM"},
      {"PDF document (*.pdf)", "d1.pdf", "d1.pdf", "%PDF"},
      {"PDF document (*.pdf)", "d2", "d2.pdf", "%PDF"},
      {"PDF document (*.pdf)", "d3.", "d3.pdf", "%PDF"},
      {"SVG drawing (*.svg)", "e1.svg", "e1.svg", "<?xml"},
      {"PDF document (*.pdf)", "e2.Svg", "e2.Svg", "<?xml"},
      {"SVG drawing (*.svg)", "e3", "e3.svg", "<?xml"},
      {"", "f", "f.png", "\x89PNG"},  // no filter chosen
  };
  const QStringList offered = mpl::FigureFileFilters().split(";;");
  for (const auto& c : cases) {
    if (*c.filter) {
      EXPECT_TRUE(offered.contains(c.filter)) << c.filter;
    }
    EXPECT_EQ(w.toolbar->save_figure_to(dir.filePath(c.name), c.filter), "") << c.name;
    EXPECT_TRUE(head_of(dir.filePath(c.written)).startsWith(c.magic)) << c.name << " as " << c.filter;
  }
  EXPECT_TRUE(head_of(dir.filePath("e1.svg")).contains("<svg"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), static_cast<qsizetype>(std::size(cases)));
  EXPECT_EQ(offered.size(), 5);
}

TEST_F(Toolbar, AnExtensionOfNoFormatGivesAMessageAndWritesNothing) {
  QTemporaryDir dir;
  for (const char* name : {"a.svgz", "a.gif", "a.txt", "a.png.bak"}) {
    const QString error = w.toolbar->save_figure_to(dir.filePath(name), "PDF document (*.pdf)");
    for (const char* format : {".png", ".jpg", ".jpeg", ".bmp", ".pdf", ".svg"}) {
      EXPECT_TRUE(error.contains(format)) << name << ": " << error.toStdString();
    }
  }
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
  const QString error = w.toolbar->save_figure_to(dir.filePath("missing/figure.png"));
  EXPECT_EQ(error, "The figure could not be written to:\n" + dir.filePath("missing/figure.png"));
  EXPECT_FALSE(w.toolbar->save_figure_to(dir.filePath("missing/figure.svg")).isEmpty());
  EXPECT_FALSE(w.toolbar->save_figure_to(dir.filePath("missing/figure.pdf")).isEmpty());
}

// Answers Save's boxes: the dialog gives `choice`, and the question gets
// `replace` (unless the tool bar's own box is kept) and is recorded, as are
// the errors.
class SaveBoxes {
 public:
  explicit SaveBoxes(bool own_question = false) : old_(mpl::NavigationToolbar::set_save_dialogs({})) {
    std::function<bool(QWidget*, const QString&)> question = [this](QWidget*, const QString& path) {
      asked.push_back(path.toStdString());
      return replace;
    };
    mpl::NavigationToolbar::set_save_dialogs(
        {[this](QWidget*) { return choice; }, own_question ? old_.confirm_replace : question,
         [this](QWidget*, const QString& message) { errors.push_back(message.toStdString()); }});
  }
  ~SaveBoxes() { mpl::NavigationToolbar::set_save_dialogs(std::move(old_)); }

  mpl::SaveChoice choice;
  bool replace = false;
  std::vector<std::string> asked, errors;

 private:
  mpl::SaveFigureDialogs old_;
};

const QByteArray kOldContent = "the file that was there";

void put_old_file(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(kOldContent);
}

// The dialog asks before replacing the file of the name it gives; when the
// program completes that name, it asks about the completed one if it exists
// and writes nothing on No.
TEST_F(Toolbar, SaveAsksBeforeReplacingTheFileOfACompletedName) {
  const char* png = "PNG image (*.png)";
  const char* pdf = "PDF document (*.pdf)";
  const struct {
    const char* typed;  // as the dialog gives it; empty: cancelled
    const char* filter;
    const char* existing;
    bool answer;          // to the question, if asked
    bool asked;           // about `existing`
    const char* written;  // the file that holds a new figure afterwards; null for none
    bool error;
  } cases[] = {
      {"figure.", png, "figure.png", false, true, nullptr, false},
      {"figure.", png, "figure.png", true, true, "figure.png", false},
      {"figure", png, "figure.png", false, true, nullptr, false},
      {"figure", png, "figure.png", true, true, "figure.png", false},
      {"figure.", pdf, "figure.pdf", false, true, nullptr, false},
      {"figure.", png, "figure.pdf", false, false, "figure.png", false},     // another file: no question
      {"figure.png", png, "figure.png", false, false, "figure.png", false},  // the dialog has asked
      {"figure.gif", png, "figure.gif", true, false, nullptr, true},         // no format: nothing to ask
      {"", png, "figure.png", true, false, nullptr, false},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.typed) + " as " + c.filter + " over " + c.existing;
    QTemporaryDir dir;
    put_old_file(dir.filePath(c.existing));
    SaveBoxes boxes;
    boxes.choice = {*c.typed ? dir.filePath(c.typed) : QString(), c.filter};
    boxes.replace = c.answer;
    trigger("Save");

    using Paths = std::vector<std::string>;
    EXPECT_EQ(boxes.asked, c.asked ? Paths{dir.filePath(c.existing).toStdString()} : Paths{}) << label;
    EXPECT_EQ(boxes.errors.size(), c.error ? 1u : 0u) << label;
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    EXPECT_EQ(files.size(), c.written && QString(c.written) != c.existing ? 2 : 1) << label;
    for (const QString& name : files) {
      const QByteArray head = head_of(dir.filePath(name));
      if (c.written && name == c.written) {
        EXPECT_FALSE(head.isEmpty() || head == kOldContent) << label;
      } else {
        EXPECT_EQ(head, kOldContent) << label << ": " << name.toStdString();
      }
    }
  }
}

// The tool bar's own question reads as the dialog's: the file name, Yes and
// No, with No the default; Yes replaces the file.
TEST_F(Toolbar, TheOwnQuestionReadsAsTheDialogsAndIsAnswered) {
  QTemporaryDir dir;
  const QString target = dir.filePath("figure.png");
  put_old_file(target);
  SaveBoxes boxes(true);
  boxes.choice = {dir.filePath("figure."), "PNG image (*.png)"};
  for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
    QString title, text;
    QMessageBox::StandardButtons buttons;
    bool no_is_default = false;
    QWidget* parent = nullptr;
    QTimer reader;  // gone with this round, should no box come up
    reader.setSingleShot(true);
    QObject::connect(&reader, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      title = box->windowTitle();
      text = box->text();
      buttons = box->standardButtons();
      no_is_default = box->defaultButton() == box->button(QMessageBox::No);
      parent = box->parentWidget();
      box->button(answer)->click();
    });
    reader.start(0);
    trigger("Save");
    EXPECT_EQ(title, "Save the figure");
    EXPECT_EQ(text, "figure.png already exists.\nDo you want to replace it?");
    EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(no_is_default);
    EXPECT_EQ(parent, w.toolbar);
    EXPECT_EQ(head_of(target) == kOldContent, answer == QMessageBox::No);
  }
  EXPECT_TRUE(head_of(target).startsWith("\x89PNG"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"figure.png"});
  EXPECT_TRUE(boxes.errors.empty());
}

[[noreturn]] void fail() { throw std::runtime_error("the box broke"); }

// A failure in the dialog or the question is shown as an error; the
// existing file stays as it was.
TEST_F(Toolbar, AFailingSaveIsShownAndLeavesTheFileAlone) {
  QTemporaryDir dir;
  const QString target = dir.filePath("figure.png");
  put_old_file(target);
  std::vector<std::string> errors;
  const mpl::SaveFigureDialogs old = mpl::NavigationToolbar::set_save_dialogs({});
  for (const bool in_dialog : {true, false}) {
    errors.clear();
    mpl::NavigationToolbar::set_save_dialogs(
        {[&](QWidget*) {
           if (in_dialog) fail();
           return mpl::SaveChoice{dir.filePath("figure."), {}};
         },
         [&](QWidget*, const QString&) -> bool { fail(); },
         [&](QWidget*, const QString& message) { errors.push_back(message.toStdString()); }});
    EXPECT_NO_THROW(trigger("Save"));
    EXPECT_EQ(errors, std::vector<std::string>{"The figure could not be saved: the box broke"}) << in_dialog;
  }
  mpl::NavigationToolbar::set_save_dialogs(old);
  EXPECT_EQ(head_of(target), kOldContent);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"figure.png"});
}

}  // namespace
