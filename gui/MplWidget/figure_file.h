// Figure files: the formats a plot is saved in, the choice of file name and
// format from what the user typed and the filter chosen, and the writing.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

class QCustomPlot;

namespace mpl {

enum class FigureKind { Png, Jpeg, Bmp, Pdf, Svg };

struct FigureFormat {
  FigureKind kind;
  QString name;          // "PDF document"
  QStringList suffixes;  // lower case, without the dot; the first is the one appended
};

// The formats offered, in the save dialog's order (PNG first).
const std::vector<FigureFormat>& FigureFormats();
// One format's dialog filter, "JPEG image (*.jpg *.jpeg)".
QString FigureFileFilter(const FigureFormat& format);
// All filters for the dialog, joined by ";;".
QString FigureFileFilters();
// The format whose dialog filter is `filter`; null for none.
const FigureFormat* FigureFormatOfFilter(const QString& filter);

// What to write for a name typed in the dialog with `filter` chosen.
struct FigureFile {
  QString path;                          // the name, completed with an extension
  const FigureFormat* format = nullptr;  // null: see `error`
  QString error;                         // why nothing can be written under the name
};

// The format of the name's extension, in any letter case. A name without an
// extension gets the chosen filter's first extension and format (PNG when the
// filter is none of FigureFileFilters). An extension of no format gives an
// error naming the formats there are: a file is never written under a name
// whose extension says another format.
FigureFile ChooseFigureFile(const QString& name, const QString& filter);

// Writes what `plot` shows, at its size, to `path` in `format`. False when
// the file cannot be written.
bool WriteFigure(QCustomPlot& plot, const QString& path, const FigureFormat& format);

}  // namespace mpl
