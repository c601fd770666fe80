// The model plot (resistivity-depth profiles) and the sounding plot (dB/dt
// curves), drawn through the plotting adapter.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "gui/Quarvel/my_app.h"
#include "gui/Quarvel/number_forms.h"

namespace quarvel {
namespace {

using mpl::LineStyle;
using mpl::Scale;
using mpl::Side;

// Factor of resistivity between the input model and the frame: 0.15 decades.
const double kModelRoom = std::pow(10.0, 0.15);

QColor color_of(const std::string& name) { return QColor(QString::fromStdString(name)); }

// The labels are internal keys that other code compares against, while the legend shows different
// words. An unknown label gives an empty string.
QString legend_text(const std::string& label_str) {
  if (label_str == "True Model") return "Input Model";
  if (label_str == "System 1") return "Analysis 1";
  if (label_str == "System 2") return "Analysis 2";
  return QString();
}

// A result whose arrays belong together; anything else is not drawn.
bool has_sounding(const ModelClass& m) {
  // split_gates indexes all four arrays with the dB/dt index, so a shorter one would be read past
  // its end.
  const auto fits = [](const std::vector<double>& dBdt, const std::vector<double>& t, const std::vector<double>& s,
                       const std::vector<bool>& mask) {
    return t.size() == dBdt.size() && s.size() == dBdt.size() && mask.size() == dBdt.size();
  };
  // The low moment must hold data, but an empty high moment passes if its other arrays are empty
  // too. A fresh copy of a system fails here, so it draws nothing.
  return !m.dBdt_LM.empty() && fits(m.dBdt_LM, m.time_center_LM, m.std_LM, m.mask_dBdt_LM) &&
         fits(m.dBdt_HM, m.time_center_HM, m.std_HM, m.mask_dBdt_HM) && m.noiseModel_HM.time.size() == 2 &&
         m.noiseModel_HM.level.size() == 2;
}

struct Gates {
  std::vector<double> t, v, e;       // kept gates: time, |dB/dt x moment|, absolute standard deviation
  std::vector<double> out_t, out_v;  // gates left out of the inversion
  // At least one kept gate can be drawn on the logarithmic axes.
  bool drawn() const {
    // One good gate is enough. Zero, negative and non-finite values have no place on a logarithmic
    // axis.
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] > 0 && std::isfinite(v[i]) && t[i] > 0 && std::isfinite(t[i])) return true;
    }
    return false;
  }
};

// "LM, HM: System 1", naming only the moments whose curves are drawn.
QString curves_label(const Gates& lm, const Gates& hm, const QString& label) {
  // With only low-moment gates drawn, the label "System 1" becomes "LM: System 1".
  QStringList moments;
  if (lm.drawn()) moments << "LM";
  if (hm.drawn()) moments << "HM";
  return moments.isEmpty() ? QString() : moments.join(", ") + ": " + label;
}

Gates split_gates(const std::vector<double>& dBdt, const std::vector<double>& time, const std::vector<double>& std_rel,
                  const std::vector<bool>& mask, double moment) {
  Gates g;
  for (size_t i = 0; i < dBdt.size(); ++i) {
    // Everything is scaled by the moment first, so the error below is relative to the plotted
    // value: 0.05 at 2e-6 gives 1e-7.
    const double v = std::abs(dBdt[i] * moment);
    // A true mask entry means the gate is kept; a false one goes to the grey points and loses its
    // error bar.
    if (mask[i]) {
      g.t.push_back(time[i]);
      g.v.push_back(v);
      g.e.push_back(std_rel[i] * v);
    } else {
      g.out_t.push_back(time[i]);
      g.out_v.push_back(v);
    }
  }
  return g;
}

}  // namespace

void MyApp::plotLineModel(const std::vector<double>& res, const std::vector<double>& thk, const std::string& label_str,
                          const std::string& col, double doi, double DatFit) {
  QString legend = legend_text(label_str);
  // A slot without a result arrives here with no resistivities and leaves the axes as they are.
  // clear_slot relies on this when it redraws the other slot.
  if (res.empty()) return;
  const size_t n = res.size();
  std::vector<double> interfaces{0.0};
  // The interfaces are running sums of the thicknesses. Three layers with thicknesses 10 and 20
  // give 0, 10 and 30; the last layer has no thickness of its own.
  for (size_t k = 0; k + 1 < n && k < thk.size(); ++k) interfaces.push_back(interfaces.back() + thk[k]);
  // The input model is passed without a misfit, so the default of 0 keeps this second legend line
  // away.
  if (DatFit > 0) legend += "\n(misfit: " + QString::fromStdString(PlainText(RoundTo(DatFit, 2))) + ")";

  std::vector<double> x, y;
  for (size_t k = 0; k < n; ++k) {
    const double top = interfaces[std::min(k, interfaces.size() - 1)];
    // The last layer has no lower interface, so it is drawn down to five times the deepest one: 30
    // m gives a bottom at 150 m.
    const double bottom = k + 1 < interfaces.size() ? interfaces[k + 1] : 5.0 * interfaces.back();
    // Each layer adds its resistivity twice, at its top and its bottom, so consecutive layers form
    // a staircase.
    x.insert(x.end(), {res[k], res[k]});
    y.insert(y.end(), {top, bottom});
  }
  mpl::Axes& ax = *PlotWidget_mod->axes;
  const QColor color = color_of(col);
  ax.step_profile(x, y, {color, 3.0}, legend);
  if (doi > 0) {
    ax.horizontal_line(doi, {color, 1.0, LineStyle::Dashed});
    const bool right = label_str == "System 2";
    const QString text = QString("DOI: %1 m").arg(static_cast<long long>(std::nearbyint(doi)));
    // Depth grows downwards, so 0.995 of the depth with bottom alignment puts the text just above
    // the dashed line. The slots use opposite edges, which keeps two similar depths readable.
    ax.text(right ? 0.98 : 0.02, 0.995 * doi, text, (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignBottom,
            {9.0, true, color});
  }
  if (label_str == "System 1") {
    ax.set_title(Side::Left, QString::fromStdString(TEMsys1.SystemName), {8.0, true, color_of(TEMsys1.Model.color)});
  } else if (label_str == "System 2") {
    ax.set_title(Side::Right, QString::fromStdString(TEMsys2.SystemName), {8.0, true, color_of(TEMsys2.Model.color)});
  }
  // The setup runs after every profile because the legend and the depth range depend on what has
  // been drawn and on both slots' results.
  PlotSetup_model();
}

void MyApp::PlotSetup_model() {
  mpl::Axes& ax = *PlotWidget_mod->axes;
  const QColor background = panel_color();
  ax.set_facecolor(background);
  PlotWidget_mod->fig->set_facecolor(background);
  ax.set_xscale(Scale::Log);
  ax.grid(true, true, {QColor(), 0.5, LineStyle::Dashed});
  ax.set_ylabel("Depth (m)", 9);
  ax.set_xlabel(QString::fromUtf8("Resistivity (Ohm\u00b7m)"), 9);

  // Only the input model sets the resistivity range; its lines keep some room
  // to the frame on both sides, so that none is drawn on the frame line.
  double lo = 1, hi = 10000;
  double room_lo = lo, room_hi = hi;
  std::vector<double> positive;
  // Values that are not positive and finite are left out, since the logarithms below need positive
  // numbers. If none remain, the range stays at 1 to 10000.
  std::copy_if(TrueMod.Res_start.begin(), TrueMod.Res_start.end(), std::back_inserter(positive),
               [](double r) { return r > 0 && std::isfinite(r); });
  if (!positive.empty()) {
    const auto [rmin, rmax] = std::minmax_element(positive.begin(), positive.end());
    const double a = std::floor(std::log10(*rmin));
    const double b = std::ceil(std::log10(*rmax));
    // A model spanning fewer than four decades gets a fixed window, which keeps plots comparable:
    // 50 and 500 span 1 to 3 in decades and get 1 to 10000. A minimum below 1 moves the window to
    // 0.1 to 1000. Wider models get their own whole decades.
    if (b - a < 4) {
      lo = *rmin < 1 ? 0.1 : 1.0;
      hi = *rmin < 1 ? 1000.0 : 10000.0;
    } else {
      lo = std::pow(10.0, a);
      hi = std::pow(10.0, b);
    }
    room_lo = *rmin / kModelRoom;
    room_hi = *rmax * kModelRoom;
  }
  // The fixed window does not look at the maximum, so the room around the model can widen it: a
  // maximum of 9000 needs about 12713, more than the 11000 of the window.
  ax.set_xlim(std::min(0.9 * lo, room_lo), std::max(1.1 * hi, room_hi));

  const double d = 1.05 * std::max(TEMsys1.Model.doi, TEMsys2.Model.doi) + 10;
  const double t = 1.6 * std::accumulate(TrueMod.Thk_start.begin(), TrueMod.Thk_start.end(), 0.0);
  // The larger need wins, with at least 20 m. A depth of investigation of 400 m gives 430, which
  // beats 336 from 210 m of layers. The limits run from large to 0, so the surface is at the top.
  ax.set_ylim(std::max({d, t, 20.0}), 0);

  ax.set_xtick_fixed(1);
  ax.set_tick_label_size(9);
  ax.legend(8);
  PlotWidget_mod->fig->tight_layout();
  PlotWidget_mod->fig->canvas()->draw();
}

void MyApp::SoundingPlot(const SystemClass& TEMsys) {
  const ModelClass& m = TEMsys.Model;
  if (!has_sounding(m)) return;
  const Gates lm = split_gates(m.dBdt_LM, m.time_center_LM, m.std_LM, m.mask_dBdt_LM, TEMsys.Moment_LM);
  const Gates hm = split_gates(m.dBdt_HM, m.time_center_HM, m.std_HM, m.mask_dBdt_HM, TEMsys.Moment_HM);
  const QColor color = color_of(m.color);
  const QString label = QString::fromStdString(m.label);
  mpl::Axes& ax = *PlotWidget_fwr->axes;
  ax.errorbar(lm.t, lm.v, lm.e, color, 5, 2, QString());
  // Only the high-moment call carries a label, and it names both moments, so a slot has one curve
  // entry in the legend.
  ax.errorbar(hm.t, hm.v, hm.e, color, 5, 2, curves_label(lm, hm, label));
  ax.set_xscale(Scale::Log);
  ax.set_yscale(Scale::Log);
  const QColor gray("gray");
  ax.points(lm.out_t, lm.out_v, gray, 6);
  ax.points(hm.out_t, hm.out_v, gray, 6);
  ax.line(m.noiseModel_HM.time, m.noiseModel_HM.level, {color, 1.5, LineStyle::Dotted}, "Noise level: " + label);
  if (m.label == "System 1") {
    ax.set_title(Side::Left, QString::fromStdString(TEMsys1.SystemName), {8.0, true, color});
  } else if (m.label == "System 2") {
    ax.set_title(Side::Right, QString::fromStdString(TEMsys2.SystemName), {8.0, true, color});
  }
  PlotSetup_sounding();
}

void MyApp::PlotSetup_sounding() {
  mpl::Axes& ax = *PlotWidget_fwr->axes;
  const QColor background = panel_color();
  ax.set_facecolor(background);
  PlotWidget_fwr->fig->set_facecolor(background);
  ax.set_tick_label_size(9);
  ax.grid(true, false, {QColor(), 0.5, LineStyle::Dashed});
  ax.set_xlabel("Time (s)", 9);
  ax.set_ylabel(QString::fromUtf8("dB/dt (V/m\u00b2)"), 9);
  ax.legend(8);
  PlotWidget_fwr->fig->tight_layout();
  PlotWidget_fwr->fig->canvas()->draw();
}

// Each setup ends with a draw, so the emptied canvases are repainted even if nothing is plotted
// afterwards.
void MyApp::clear_axes_all_plots() {
  PlotWidget_mod->axes->clear();
  PlotSetup_model();
  PlotWidget_fwr->axes->clear();
  PlotSetup_sounding();
}

}  // namespace quarvel
