// The navigation tool bar of a figure canvas: Home, Back and Forward over a
// history of views, Pan, Zoom to a rectangle, and Save in the figure file
// formats (figure_file.h).
#pragma once

#include <QLabel>
#include <QString>
#include <QToolBar>
#include <functional>
#include <utility>
#include <vector>

namespace mpl {

class FigureCanvas;

// The ranges of both axes: (left, right) and (bottom, top).
struct View {
  std::pair<double, double> x, y;
  bool operator==(const View&) const = default;
};

// Views in the order the user reached them, with a current position.
class ViewHistory {
 public:
  // Drops the views ahead of the current one, then appends `view`.
  void push(const View& view);
  void clear();
  bool empty() const { return views_.empty(); }
  // Each moves the position and gives the view there; nullptr at either end.
  const View* back();
  const View* forward();
  // Appends the first view again, so Back returns to where Home was pressed.
  const View* home();
  const View* current() const { return views_.empty() ? nullptr : &views_[pos_]; }

 private:
  std::vector<View> views_;
  size_t pos_ = 0;
};

// What the user chose in the save dialog: the name (empty: cancelled) and the
// filter chosen with it.
struct SaveChoice {
  QString name;
  QString filter;
};

// The boxes of Save; replaced by tests to answer them.
struct SaveFigureDialogs {
  // The save dialog. It has asked before a file of the name it gives is replaced.
  std::function<SaveChoice(QWidget* parent)> choose_file;
  // Whether the existing file `path` may be replaced.
  std::function<bool(QWidget* parent, const QString& path)> confirm_replace;
  // Says why the figure was not saved.
  std::function<void(QWidget* parent, const QString& message)> show_error;
};

class NavigationToolbar : public QToolBar {
  Q_OBJECT

 public:
  // With `coordinates` a label at the end shows the data point under the mouse.
  NavigationToolbar(FigureCanvas* canvas, QWidget* parent, bool coordinates = true);

  FigureCanvas* canvas() const { return canvas_; }
  // "Home", "Back", "Forward", "Pan", "Zoom" or "Save"; nullptr for another name.
  QAction* action(const QString& name) const;
  QLabel* coordinates() const { return coordinates_; }

  void home();
  void back();
  void forward();
  // Writes the figure under the name the save dialog confirmed with `filter`
  // chosen there (ChooseFigureFile). When that completes the name and a file of
  // the completed name exists, it asks first (confirm_replace) and writes
  // nothing on No. Empty when written or declined, else the message to show;
  // nothing is written under a name whose extension is no figure format.
  QString save_figure_to(const QString& name, const QString& filter = {});

  // The boxes in force for every tool bar; returns the ones they replace.
  static SaveFigureDialogs set_save_dialogs(SaveFigureDialogs dialogs);

 private:
  void set_mode(QAction* chosen);
  void begin_navigation();
  void end_navigation();
  void apply(const View* view);
  void show_coordinates(QMouseEvent* event);
  void save_figure();
  View current_view() const;

  FigureCanvas* canvas_;
  ViewHistory history_;
  QAction* pan_ = nullptr;
  QAction* zoom_ = nullptr;
  QLabel* coordinates_ = nullptr;
};

}  // namespace mpl
