/*
 * Turns a typed file name and a dialog filter into a format from one fixed table, and writes a
 * plot in that format. ChooseFigureFile supplies the path and format for WriteFigure, but its
 * format pointer is null for an unknown extension and must be checked first. Filters are matched
 * as whole strings, so the dialog has to offer exactly the text built here.
 */
#include "gui/MplWidget/figure_file.h"

#include <qcustomplot.h>

#include <QFileInfo>
#include <QSvgGenerator>

namespace mpl {

const std::vector<FigureFormat>& FigureFormats() {
  // Built once and kept until the program ends, so pointers to its entries stay valid after the
  // lookups return.
  static const std::vector<FigureFormat> formats = {
      {FigureKind::Png, "PNG image", {"png"}},   {FigureKind::Jpeg, "JPEG image", {"jpg", "jpeg"}},
      {FigureKind::Bmp, "BMP image", {"bmp"}},   {FigureKind::Pdf, "PDF document", {"pdf"}},
      {FigureKind::Svg, "SVG drawing", {"svg"}},
  };
  return formats;
}

QString FigureFileFilter(const FigureFormat& format) {
  QStringList patterns;
  for (const QString& suffix : format.suffixes) patterns << "*." + suffix;
  return format.name + " (" + patterns.join(' ') + ")";
}

QString FigureFileFilters() {
  QStringList filters;
  for (const FigureFormat& f : FigureFormats()) filters << FigureFileFilter(f);
  return filters.join(";;");
}

const FigureFormat* FigureFormatOfFilter(const QString& filter) {
  for (const FigureFormat& f : FigureFormats()) {
    if (FigureFileFilter(f) == filter) return &f;
  }
  return nullptr;
}

FigureFile ChooseFigureFile(const QString& name, const QString& filter) {
  // Only the part after the last dot counts: "run.v2.PDF" gives "pdf", while "plot" and "plot."
  // both give an empty suffix.
  const QString suffix = QFileInfo(name).suffix().toLower();
  if (suffix.isEmpty()) {
    const FigureFormat* chosen = FigureFormatOfFilter(filter);
    if (!chosen) chosen = &FigureFormats().front();
    QString path = name;
    // "plot" and "plot." both become "plot.png" under the PNG filter, without a doubled dot.
    if (!path.endsWith('.')) path += '.';
    return {path + chosen->suffixes.front(), chosen, {}};
  }
  QStringList known;
  for (const FigureFormat& f : FigureFormats()) {
    if (f.suffixes.contains(suffix)) return {name, &f, {}};
    known << f.name + " (." + f.suffixes.join(", .") + ")";
  }
  return {name, nullptr,
          "The figure cannot be saved as \"." + suffix + "\". Give the file name one of these extensions:\n" +
              known.join("\n")};
}

bool WriteFigure(QCustomPlot& plot, const QString& path, const FigureFormat& format) {
  switch (format.kind) {
    case FigureKind::Png:
      return plot.savePng(path);
    case FigureKind::Jpeg:
      return plot.saveJpg(path);
    case FigureKind::Bmp:
      return plot.saveBmp(path);
    case FigureKind::Pdf:
      return plot.savePdf(path);
    case FigureKind::Svg: {
      QSvgGenerator svg;
      svg.setFileName(path);
      svg.setSize(plot.size());
      // With the view box equal to the widget's rectangle, one drawing unit matches one widget
      // pixel.
      svg.setViewBox(plot.rect());
      QCPPainter painter;
      if (!painter.begin(&svg)) return false;
      plot.toPainter(&painter, plot.width(), plot.height());
      return painter.end();
    }
  }
  return false;
}

}  // namespace mpl
