/*
 * Draws the tool bar's icons, runs the save dialogs and connects the buttons to the canvas. With
 * Pan or Zoom on, a mouse press stores the starting view in an empty history, and the canvas'
 * navigated signal adds the view reached. Home, Back and Forward take a view from that history,
 * and apply sets it on the axes and replots. The canvas' drawn signal empties the history. Saving
 * goes through three replaceable functions that all tool bars share.
 */
#include "gui/MplWidget/navigation_toolbar.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "gui/MplWidget/figure.h"
#include "gui/MplWidget/figure_file.h"

namespace mpl {
namespace {

enum class Glyph { Home, Back, Forward, Pan, Zoom, Save };

// Small line drawings in the tool bar's text colour, so they suit light and
// dark window palettes alike.
QIcon glyph_icon(Glyph glyph, const QColor& color) {
  QPixmap pixmap(24, 24);
  // A new pixmap has undefined contents, so it is cleared before anything is drawn on it.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  switch (glyph) {
    case Glyph::Home:
      p.drawPolyline(QPolygonF({QPointF(3, 12), QPointF(12, 4), QPointF(21, 12)}));
      p.drawRect(QRectF(6.5, 11, 11, 9));
      break;
    case Glyph::Back:
    case Glyph::Forward: {
      // Forward is Back mirrored about x = 12: the tip lies at 12 - 8 = 4 for s = 1 and at 12 + 8
      // = 20 for s = -1.
      const double s = glyph == Glyph::Back ? 1.0 : -1.0;
      p.drawLine(QPointF(12 - 8 * s, 12), QPointF(12 + 8 * s, 12));
      p.drawPolyline(QPolygonF({QPointF(12 - 2 * s, 6), QPointF(12 - 8 * s, 12), QPointF(12 - 2 * s, 18)}));
      break;
    }
    case Glyph::Pan:
      p.drawLine(QPointF(12, 3), QPointF(12, 21));
      p.drawLine(QPointF(3, 12), QPointF(21, 12));
      for (int k = 0; k < 4; ++k) {
        // Each arrow head is the upper one turned about the centre by k quarter turns; without
        // save and restore the shifts and turns would add up from one pass to the next.
        p.save();
        p.translate(12, 12);
        p.rotate(90.0 * k);
        p.drawPolyline(QPolygonF({QPointF(-3, -6), QPointF(0, -9), QPointF(3, -6)}));
        p.restore();
      }
      break;
    case Glyph::Zoom:
      p.drawEllipse(QPointF(10, 10), 6, 6);
      p.drawLine(QPointF(14.5, 14.5), QPointF(21, 21));
      break;
    case Glyph::Save:
      p.drawRect(QRectF(4, 4, 16, 16));
      p.drawRect(QRectF(8, 4, 8, 5));
      p.drawRect(QRectF(7, 13, 10, 7));
      break;
  }
  return QIcon(pixmap);
}

constexpr char kSaveTitle[] = "Save the figure";

SaveChoice choose_figure_file(QWidget* parent) {
  // The dialog completes a name without extension from the chosen filter
  // itself, so that it asks before replacing the file really written; a name
  // it leaves as it is ("figure.") is completed and asked about afterwards.
  QFileDialog dialog(parent, kSaveTitle, QDir::home().filePath("image.png"), FigureFileFilters());
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  const auto follow = [&dialog](const QString& filter) {
    if (const FigureFormat* f = FigureFormatOfFilter(filter)) dialog.setDefaultSuffix(f->suffixes.front());
  };
  // The signal below reports only later choices, so the suffix for the filter selected at the
  // start is set by hand.
  follow(dialog.selectedNameFilter());
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, follow);
  // Cancelling gives an empty name, which save_figure takes as nothing to do.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return {dialog.selectedFiles().front(), dialog.selectedNameFilter()};
}

// The question the save dialog asks itself.
bool ask_replace(QWidget* parent, const QString& path) {
  QMessageBox box(QMessageBox::Warning, kSaveTitle,
                  QFileInfo(path).fileName() + " already exists.\nDo you want to replace it?",
                  QMessageBox::Yes | QMessageBox::No, parent);
  // Pressing Enter at once keeps the existing file.
  box.setDefaultButton(QMessageBox::No);
  // With the default automatic detection, a file name that looks like markup could be shown as
  // rich text.
  box.setTextFormat(Qt::PlainText);
  return box.exec() == QMessageBox::Yes;
}

void show_save_error(QWidget* parent, const QString& message) {
  QMessageBox box(QMessageBox::Critical, "Error saving file", message, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// Built on first use and returned by reference, so that set_save_dialogs can replace the functions
// for every tool bar at once.
SaveFigureDialogs& save_dialogs() {
  static SaveFigureDialogs d{choose_figure_file, ask_replace, show_save_error};
  return d;
}

}  // namespace

// The caller gets the former functions back and can put them in force again with a second call.
SaveFigureDialogs NavigationToolbar::set_save_dialogs(SaveFigureDialogs dialogs) {
  SaveFigureDialogs old = std::move(save_dialogs());
  save_dialogs() = std::move(dialogs);
  return old;
}

// With four views and pos_ 1, the resize keeps views 0 and 1, and the new one becomes view 2 and
// the current one. An empty history skips the resize, which would otherwise create a blank first
// view.
void ViewHistory::push(const View& view) {
  if (!views_.empty()) views_.resize(pos_ + 1);
  views_.push_back(view);
  pos_ = views_.size() - 1;
}

void ViewHistory::clear() {
  views_.clear();
  pos_ = 0;
}

// The pointer leads into views_, so it is to be used before the next push or clear.
const View* ViewHistory::back() {
  if (views_.empty() || pos_ == 0) return nullptr;
  return &views_[--pos_];
}

const View* ViewHistory::forward() {
  if (views_.empty() || pos_ + 1 >= views_.size()) return nullptr;
  return &views_[++pos_];
}

// Home is a step of its own: it drops the views ahead of the position, and pressing it twice
// stores the first view twice. That view is copied because push changes the vector it lives in.
const View* ViewHistory::home() {
  if (views_.empty()) return nullptr;
  push(View(views_.front()));
  return current();
}

NavigationToolbar::NavigationToolbar(FigureCanvas* canvas, QWidget* parent, bool coordinates)
    : QToolBar(parent), canvas_(canvas) {
  const QColor ink = palette().color(QPalette::WindowText);
  const auto add = [&](Glyph glyph, const QString& name, const QString& tip) {
    QAction* a = addAction(glyph_icon(glyph, ink), name);
    // The object name is the key that action() searches for.
    a->setObjectName(name);
    a->setToolTip(tip);
    return a;
  };
  connect(add(Glyph::Home, "Home", "Reset original view"), &QAction::triggered, this, &NavigationToolbar::home);
  connect(add(Glyph::Back, "Back", "Back to previous view"), &QAction::triggered, this, &NavigationToolbar::back);
  connect(add(Glyph::Forward, "Forward", "Forward to next view"), &QAction::triggered, this,
          &NavigationToolbar::forward);
  addSeparator();
  pan_ = add(Glyph::Pan, "Pan", "Left button pans");
  zoom_ = add(Glyph::Zoom, "Zoom", "Zoom to rectangle");
  for (QAction* mode : {pan_, zoom_}) {
    mode->setCheckable(true);
    connect(mode, &QAction::triggered, this, [this, mode] { set_mode(mode); });
  }
  addSeparator();
  connect(add(Glyph::Save, "Save", "Save the figure"), &QAction::triggered, this, &NavigationToolbar::save_figure);
  if (coordinates) {
    coordinates_ = new QLabel(this);
    coordinates_->setObjectName("coordinates");
    addWidget(coordinates_);
    // Without tracking, Qt sends mouse moves only while a button is held down.
    canvas_->setMouseTracking(true);
    connect(canvas_, &QCustomPlot::mouseMove, this, &NavigationToolbar::show_coordinates);
  }
  connect(canvas_, &QCustomPlot::mousePress, this, &NavigationToolbar::begin_navigation);
  connect(canvas_, &FigureCanvas::navigated, this, &NavigationToolbar::end_navigation);
  // After this the next press with Pan or Zoom on stores the view then shown, which becomes the
  // new Home.
  connect(canvas_, &FigureCanvas::drawn, this, [this] { history_.clear(); });
}

QAction* NavigationToolbar::action(const QString& name) const {
  for (QAction* a : actions()) {
    if (a->objectName() == name) return a;
  }
  return nullptr;
}

// Without axes both ranges are (0, 0).
View NavigationToolbar::current_view() const {
  const Axes* axes = canvas_->figure().axes();
  return axes ? View{axes->xlim(), axes->ylim()} : View{};
}

// A null view, as the history gives at either end, leaves the plot as it is. The history position
// has already moved by now, so nothing is pushed here.
void NavigationToolbar::apply(const View* view) {
  Axes* axes = canvas_->figure().axes();
  if (!view || !axes) return;
  axes->set_xlim(view->x.first, view->x.second);
  axes->set_ylim(view->y.first, view->y.second);
  canvas_->replot(QCustomPlot::rpImmediateRefresh);
}

void NavigationToolbar::home() { apply(history_.home()); }
void NavigationToolbar::back() { apply(history_.back()); }
void NavigationToolbar::forward() { apply(history_.forward()); }

// Qt has already toggled `chosen` when triggered arrives, so isChecked gives its new state;
// clicking an active mode again turns both off. setChecked does not emit triggered, so switching
// the other one off does not lead back here.
void NavigationToolbar::set_mode(QAction* chosen) {
  QAction* other = chosen == pan_ ? zoom_ : pan_;
  other->setChecked(false);
  canvas_->setInteraction(QCP::iRangeDrag, pan_->isChecked());
  canvas_->setSelectionRectMode(zoom_->isChecked() ? QCP::srmZoom : QCP::srmNone);
}

// Only the first press on an empty history stores a view, the one from before the navigation;
// later starting points are already there from end_navigation.
void NavigationToolbar::begin_navigation() {
  if (!pan_->isChecked() && !zoom_->isChecked()) return;
  if (history_.empty()) history_.push(current_view());
}

void NavigationToolbar::end_navigation() {
  if (!pan_->isChecked() && !zoom_->isChecked()) return;
  const View now = current_view();
  // A navigation that leaves both ranges exactly equal adds no step. The test for empty comes
  // first because current() is then null.
  if (history_.empty() || !(*history_.current() == now)) history_.push(now);
}

void NavigationToolbar::show_coordinates(QMouseEvent* event) {
  const QPointF at = event->position();
  if (!canvas_->axisRect()->rect().contains(at.toPoint())) {
    coordinates_->clear();
    return;
  }
  const double x = canvas_->xAxis->pixelToCoord(at.x());
  const double y = canvas_->yAxis->pixelToCoord(at.y());
  // Four significant digits, with an exponent where 'g' calls for it: 123456 is shown as
  // 1.235e+05.
  coordinates_->setText(QString("x=%1 y=%2").arg(x, 0, 'g', 4).arg(y, 0, 'g', 4));
}

QString NavigationToolbar::save_figure_to(const QString& name, const QString& filter) {
  const FigureFile file = ChooseFigureFile(name, filter);
  // Without a format there is nothing to write, and the reason goes back to the caller, which
  // decides how to show it.
  if (!file.format) return file.error;
  // The dialog asked about the name it gave, not about the one completed here.
  if (file.path != name && QFileInfo::exists(file.path) && !save_dialogs().confirm_replace(this, file.path)) return {};
  if (!WriteFigure(*canvas_, file.path, *file.format)) return "The figure could not be written to:\n" + file.path;
  return {};
}

void NavigationToolbar::save_figure() {
  // A slot: a failure is shown, never passed on to the event loop.
  QString error;
  try {
    const SaveChoice choice = save_dialogs().choose_file(this);
    // Cancelling ends here without a message.
    if (choice.name.isEmpty()) return;
    error = save_figure_to(choice.name, choice.filter);
  } catch (const std::exception& e) {
    error = QString("The figure could not be saved: ") + e.what();
  } catch (...) {
    error = "The figure could not be saved.";
  }
  // An empty error covers both a written figure and a declined replacement, and neither opens a
  // box.
  if (!error.isEmpty()) save_dialogs().show_error(this, error);
}

}  // namespace mpl
