// The main window's form: widget tree, geometry, initial state and texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMainWindow>

#include "gui/ui_Quarvel/ui_Quarvel.h"

namespace {

// Pins down the main window's form as setupUi leaves it, before any program logic runs. Most tests
// build a fresh Form and compare its members with tables of expected values: names and classes,
// layout order, sizes, fonts, starting choices and texts. A few go on to use the form, by pressing
// Enter in the layer box, switching slot 2 on and off, or resizing the shown window. Names and
// texts are compared exactly, odd spellings and spacing included, so a change to the form needs
// the matching row here changed with it.
constexpr int kMax = 16777215;

// Being both window and form lets the tests reach the widgets as plain members. Both bases are
// complete before the constructor body runs, so setupUi receives a finished window, which then
// owns the widgets and deletes them with itself.
struct Form : QMainWindow, Ui_MainWindow {
  Form() { setupUi(this); }
};

template <class T = QWidget>
T* child(const QObject& root, const char* name) {
  T* w = root.findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// setupUi fills in an object name only when it finds none. The second half sets a name beforehand
// and expects it to survive, which matters to callers that look up or style the window by their
// own name.
TEST(Form, NamesTheWindowOnlyWhenItHasNoName) {
  Form unnamed;
  EXPECT_EQ(unnamed.objectName(), "MainWindow");
  QMainWindow named;
  named.setObjectName("Keep");
  Ui_MainWindow ui;
  ui.setupUi(&named);
  EXPECT_EQ(named.objectName(), "Keep");
}

TEST(Form, EveryMemberCarriesItsNameAndClass) {
  Form f;
  const struct {
    // QObject is the base that widgets and layouts share, so one table can hold both.
    QObject* member;
    const char* name;
    const char* cls;
  } rows[] = {
      {f.centralwidget, "centralwidget", "QWidget"},
      {f.horizontalLayout, "horizontalLayout", "QHBoxLayout"},
      {f.frame_left, "frame_left", "QFrame"},
      {f.verticalLayout_4, "verticalLayout_4", "QVBoxLayout"},
      {f.groupBox_model, "groupBox_model", "QGroupBox"},
      {f.horizontalLayout_2, "horizontalLayout_2", "QHBoxLayout"},
      {f.PlotWidget_mod, "PlotWidget_mod", "MplWidget"},
      {f.frame_table, "frame_table", "QFrame"},
      {f.horizontalLayout_4, "horizontalLayout_4", "QHBoxLayout"},
      {f.groupBox_TrueMod, "groupBox_TrueMod", "QGroupBox"},
      {f.verticalLayout_2, "verticalLayout_2", "QVBoxLayout"},
      {f.frame_Nlayer, "frame_Nlayer", "QFrame"},
      {f.horizontalLayout_3, "horizontalLayout_3", "QHBoxLayout"},
      {f.label_Nlay, "label_Nlay", "QLabel"},
      {f.comboBox_Nlayer, "comboBox_Nlayer", "QComboBox"},
      {f.tableWidget, "tableWidget", "QTableWidget"},
      {f.frame_Nlayer_2, "frame_Nlayer_2", "QFrame"},
      {f.horizontalLayout_7, "horizontalLayout_7", "QHBoxLayout"},
      {f.LoadMod_But, "LoadMod_But", "QPushButton"},
      {f.SaveMod_But, "SaveMod_But", "QPushButton"},
      {f.HelpBut, "HelpBut", "QPushButton"},
      {f.frame_s1_2, "frame_s1_2", "QFrame"},
      {f.verticalLayout_6, "verticalLayout_6", "QVBoxLayout"},
      {f.groupBox_s1, "groupBox_s1", "QGroupBox"},
      {f.gridLayout, "gridLayout", "QGridLayout"},
      {f.runBut_s1, "runBut_s1", "QPushButton"},
      {f.frame_Noise1, "frame_Noise1", "QFrame"},
      {f.horizontalLayout_5, "horizontalLayout_5", "QHBoxLayout"},
      {f.label, "label", "QLabel"},
      {f.comboBox_Noise1, "comboBox_Noise1", "QComboBox"},
      {f.frame_Stack1, "frame_Stack1", "QFrame"},
      {f.horizontalLayout_9, "horizontalLayout_9", "QHBoxLayout"},
      {f.label_5, "label_5", "QLabel"},
      {f.comboBox_Stack1, "comboBox_Stack1", "QComboBox"},
      {f.clearBut_s1, "clearBut_s1", "QPushButton"},
      {f.frame_mod1, "frame_mod1", "QFrame"},
      {f.horizontalLayout_10, "horizontalLayout_10", "QHBoxLayout"},
      {f.comboBox_s1, "comboBox_s1", "QComboBox"},
      {f.comboBox_mod1, "comboBox_mod1", "QComboBox"},
      {f.groupBox_s2, "groupBox_s2", "QGroupBox"},
      {f.gridLayout1, "gridLayout1", "QGridLayout"},
      {f.clearBut_s2, "clearBut_s2", "QPushButton"},
      {f.frame_Niose2, "frame_Niose2", "QFrame"},
      {f.horizontalLayout_6, "horizontalLayout_6", "QHBoxLayout"},
      {f.label_2, "label_2", "QLabel"},
      {f.comboBox_Noise2, "comboBox_Noise2", "QComboBox"},
      {f.runBut_s2, "runBut_s2", "QPushButton"},
      {f.frame_Stack2, "frame_Stack2", "QFrame"},
      {f.horizontalLayout_8, "horizontalLayout_8", "QHBoxLayout"},
      {f.label_4, "label_4", "QLabel"},
      {f.comboBox_Stack2, "comboBox_Stack2", "QComboBox"},
      {f.frame_mod2, "frame_mod2", "QFrame"},
      {f.horizontalLayout_11, "horizontalLayout_11", "QHBoxLayout"},
      {f.comboBox_s2, "comboBox_s2", "QComboBox"},
      {f.comboBox_mod2, "comboBox_mod2", "QComboBox"},
      {f.frame_right, "frame_right", "QFrame"},
      {f.verticalLayout, "verticalLayout", "QVBoxLayout"},
      {f.groupBox_curves, "groupBox_curves", "QGroupBox"},
      {f.verticalLayout_5, "verticalLayout_5", "QVBoxLayout"},
      {f.PlotWidget_fwr, "PlotWidget_fwr", "MplWidget"},
      {f.groupBox_info, "groupBox_info", "QGroupBox"},
      {f.verticalLayout_3, "verticalLayout_3", "QVBoxLayout"},
      {f.plainTextEdit, "plainTextEdit", "QPlainTextEdit"},
  };
  for (const auto& r : rows) {
    // Stops at a null member, since the next lines dereference it.
    ASSERT_NE(r.member, nullptr) << r.name;
    EXPECT_EQ(r.member->objectName(), r.name);
    // The class name comes from the meta-object, so a subclass without its own Q_OBJECT macro
    // would report its base class here. That is how the two MplWidget rows tell the plot widgets
    // from a plain QWidget.
    EXPECT_STREQ(r.member->metaObject()->className(), r.cls) << r.name;
  }
  EXPECT_EQ(f.centralWidget(), f.centralwidget);
  EXPECT_EQ(f.PlotWidget_mod->parentWidget(), f.groupBox_model);
  EXPECT_EQ(f.PlotWidget_fwr->parentWidget(), f.groupBox_curves);
}

TEST(Form, LayoutsHoldTheirItemsInOrder) {
  Form f;
  const auto widgets = [](QLayout* layout) {
    std::vector<QWidget*> out;
    // widget() returns null for a spacer or a nested layout, so such an item shows up as a null
    // entry and fails the comparison instead of going unnoticed.
    for (int i = 0; i < layout->count(); ++i) out.push_back(layout->itemAt(i)->widget());
    return out;
  };
  using V = std::vector<QWidget*>;
  EXPECT_EQ(widgets(f.horizontalLayout), (V{f.frame_left, f.frame_right}));
  EXPECT_EQ(widgets(f.verticalLayout_4), (V{f.groupBox_model, f.frame_table}));
  EXPECT_EQ(widgets(f.horizontalLayout_4), (V{f.groupBox_TrueMod, f.frame_s1_2}));
  EXPECT_EQ(widgets(f.verticalLayout), (V{f.groupBox_curves, f.groupBox_info}));
  EXPECT_EQ(widgets(f.verticalLayout_2), (V{f.frame_Nlayer, f.tableWidget, f.frame_Nlayer_2}));
  EXPECT_EQ(widgets(f.horizontalLayout_7), (V{f.LoadMod_But, f.SaveMod_But, f.HelpBut}));
  EXPECT_EQ(widgets(f.verticalLayout_6), (V{f.groupBox_s1, f.groupBox_s2}));
  EXPECT_EQ(widgets(f.horizontalLayout_10), (V{f.comboBox_s1, f.comboBox_mod1}));
  EXPECT_EQ(widgets(f.horizontalLayout_6), (V{f.label_2, f.comboBox_Noise2}));
  EXPECT_EQ(f.verticalLayout_2->itemAt(1)->alignment(), Qt::AlignLeft);
  // System 1 is held to the top and system 2 to the bottom, both to the right. An aligned item
  // keeps its own size instead of filling its cell, so spare height collects between the two
  // boxes.
  EXPECT_EQ(f.verticalLayout_6->itemAt(0)->alignment(), Qt::AlignRight | Qt::AlignTop);
  EXPECT_EQ(f.verticalLayout_6->itemAt(1)->alignment(), Qt::AlignRight | Qt::AlignBottom);
  EXPECT_EQ(f.horizontalLayout_5->itemAt(1)->alignment(), Qt::AlignRight);

  // The slot grids: system row, noise row, stack row, then Analyze left and Clear right.
  for (auto [grid, run, clear, noise, stack, mod] :
       {std::tuple{f.gridLayout, f.runBut_s1, f.clearBut_s1, f.frame_Noise1, f.frame_Stack1, f.frame_mod1},
        std::tuple{f.gridLayout1, f.runBut_s2, f.clearBut_s2, f.frame_Niose2, f.frame_Stack2, f.frame_mod2}}) {
    // itemAtPosition also finds an item that spans the cell, so these lines fix the row and the
    // first column of the frames, not how many columns they cover. In the last row the two buttons
    // must be separate items in columns 0 and 1.
    EXPECT_EQ(grid->itemAtPosition(0, 0)->widget(), mod);
    EXPECT_EQ(grid->itemAtPosition(1, 0)->widget(), noise);
    EXPECT_EQ(grid->itemAtPosition(2, 0)->widget(), stack);
    EXPECT_EQ(grid->itemAtPosition(3, 0)->widget(), run);
    EXPECT_EQ(grid->itemAtPosition(3, 1)->widget(), clear);
    EXPECT_EQ(grid->verticalSpacing(), 9);
    EXPECT_EQ(grid->contentsMargins(), QMargins(6, 6, 6, 6));
  }

  const struct {
    QLayout* layout;
    int spacing;  // -1: the style's
    QMargins margins;
  } spacing[] = {
      {f.verticalLayout_4, -1, {3, 3, 3, 3}},
      {f.horizontalLayout_2, 0, {0, 0, 0, 0}},
      {f.horizontalLayout_4, 3, {0, 0, 0, 0}},
      {f.verticalLayout, 6, {3, 3, 3, 3}},
      {f.verticalLayout_5, 0, {0, 0, 0, 0}},
      {f.verticalLayout_3, -1, {2, 3, 2, 6}},
      {f.verticalLayout_2, 12, {}},
      {f.horizontalLayout_3, 3, {3, 0, 3, 0}},
      {f.horizontalLayout_7, 12, {3, 0, 3, 0}},
      {f.horizontalLayout_9, 3, {0, 3, 0, 3}},
      {f.horizontalLayout_11, 3, {0, 3, 0, 3}},
  };
  for (const auto& s : spacing) {
    // An entry of -1 is skipped, because a spacing left to the style differs between desktops and
    // would tie the test to one of them.
    if (s.spacing >= 0) {
      EXPECT_EQ(s.layout->spacing(), s.spacing) << s.layout->objectName().toStdString();
    }
    if (s.layout != f.verticalLayout_2) {  // its margins are the style's
      EXPECT_EQ(s.layout->contentsMargins(), s.margins) << s.layout->objectName().toStdString();
    }
  }
  // The left margin is not compared, so a change to it does not fail here.
  EXPECT_EQ(f.verticalLayout_6->contentsMargins().top(), 0);
  EXPECT_EQ(f.verticalLayout_6->contentsMargins().right(), 0);
  EXPECT_EQ(f.verticalLayout_6->contentsMargins().bottom(), 0);
}

TEST(Form, SizesAndPolicies) {
  Form f;
  // The size is read before the window is shown, so it is the one the form asks for, not one a
  // window manager has adjusted.
  EXPECT_EQ(f.size(), QSize(1221, 933));
  const struct {
    QWidget* w;
    QSize min, max;
  } sizes[] = {
      {f.frame_table, {0, 361}, {kMax, 361}},        {f.groupBox_info, {0, 361}, {kMax, 361}},
      {f.groupBox_TrueMod, {415, 0}, {10000, kMax}}, {f.groupBox_s1, {291, 0}, {291, kMax}},
      {f.groupBox_s2, {291, 0}, {291, kMax}},        {f.label_Nlay, {0, 22}, {120, kMax}},
      {f.comboBox_Nlayer, {0, 22}, {60, kMax}},      {f.tableWidget, {400, 0}, {kMax, kMax}},
      {f.frame_Nlayer, {170, 0}, {kMax, kMax}},      {f.frame_Nlayer_2, {390, 0}, {kMax, kMax}},
      {f.LoadMod_But, {101, 34}, {131, kMax}},       {f.SaveMod_But, {101, 34}, {131, kMax}},
      {f.HelpBut, {101, 34}, {120, kMax}},           {f.runBut_s1, {131, 34}, {131, kMax}},
      {f.clearBut_s1, {131, 34}, {131, kMax}},       {f.runBut_s2, {131, 34}, {131, kMax}},
      {f.clearBut_s2, {131, 34}, {131, kMax}},       {f.comboBox_s1, {181, 22}, {191, kMax}},
      {f.comboBox_s2, {181, 22}, {191, kMax}},       {f.PlotWidget_mod, {0, 0}, {kMax, kMax}},
  };
  // Equal minimum and maximum fix a side: frame_table is 361 high in both, so its height cannot
  // move while its width is free. In the same way the slot boxes stay 291 wide. kMax as a maximum
  // is Qt's default and means no upper bound on that side.
  for (const auto& s : sizes) {
    EXPECT_EQ(s.w->minimumSize(), s.min) << s.w->objectName().toStdString();
    EXPECT_EQ(s.w->maximumSize(), s.max) << s.w->objectName().toStdString();
  }
  // Noise, stack and model-type boxes: of one fixed width, 131 and 75 or what
  // their widest item needs in the desktop's font.
  const struct {
    QComboBox* box;
    int width;
  } fixed[] = {{f.comboBox_Noise1, 131}, {f.comboBox_Noise2, 131}, {f.comboBox_Stack1, 131},
               {f.comboBox_Stack2, 131}, {f.comboBox_mod1, 75},    {f.comboBox_mod2, 75}};
  for (const auto& b : fixed) {
    // The width must be fixed and no smaller than the listed one, but may be larger where the font
    // needs it. For comboBox_Noise1, 140 as both minimum and maximum passes, while 131 to 140
    // fails as not fixed and 120 to 120 fails as too narrow.
    EXPECT_EQ(b.box->minimumSize().width(), b.box->maximumSize().width()) << b.box->objectName().toStdString();
    EXPECT_GE(b.box->minimumSize().width(), b.width) << b.box->objectName().toStdString();
    EXPECT_EQ(b.box->minimumSize().height(), 0);
    EXPECT_EQ(b.box->maximumSize().height(), kMax);
  }

  using P = QSizePolicy;
  // hs and vs are the stretch factors by which a layout shares out space. The columns' 3 and 2
  // give the left side three fifths of the width, which the resize test at the end measures. The
  // 11 and 7 compete only on paper: the frames with 7 have a fixed height of 361, so spare height
  // goes to the plot groups.
  const struct {
    QWidget* w;
    P::Policy h, v;
    int hs, vs;
  } policies[] = {
      {f.frame_left, P::Preferred, P::Preferred, 3, 0},       {f.frame_right, P::Preferred, P::Preferred, 2, 0},
      {f.groupBox_model, P::Preferred, P::Preferred, 1, 11},  {f.groupBox_curves, P::Preferred, P::Preferred, 0, 11},
      {f.frame_table, P::Preferred, P::Preferred, 0, 7},      {f.groupBox_info, P::Preferred, P::Preferred, 0, 7},
      {f.groupBox_TrueMod, P::Expanding, P::Preferred, 0, 0}, {f.comboBox_Nlayer, P::Fixed, P::Fixed, 4, 0},
      {f.tableWidget, P::Expanding, P::Expanding, 0, 0},      {f.groupBox_s1, P::Fixed, P::Expanding, 0, 0},
      {f.groupBox_s2, P::Fixed, P::Expanding, 0, 0},          {f.comboBox_Noise2, P::Fixed, P::Fixed, 0, 0},
      {f.comboBox_s1, P::Preferred, P::Preferred, 0, 0},      {f.frame_Nlayer_2, P::Fixed, P::Fixed, 0, 0},
  };
  for (const auto& p : policies) {
    const QSizePolicy sp = p.w->sizePolicy();
    EXPECT_EQ(sp.horizontalPolicy(), p.h) << p.w->objectName().toStdString();
    EXPECT_EQ(sp.verticalPolicy(), p.v) << p.w->objectName().toStdString();
    EXPECT_EQ(sp.horizontalStretch(), p.hs) << p.w->objectName().toStdString();
    EXPECT_EQ(sp.verticalStretch(), p.vs) << p.w->objectName().toStdString();
  }
}

TEST(Form, FontsAndFrames) {
  Form f;
  EXPECT_TRUE(f.groupBox_TrueMod->font().bold());
  EXPECT_TRUE(f.groupBox_s1->font().bold());
  EXPECT_TRUE(f.tableWidget->font().bold());  // inherited from the bold group box
  // Qt passes a group box's font on to its children, so a label inside a bold box stays plain only
  // if its own font sets the weight.
  EXPECT_FALSE(f.label->font().bold());
  EXPECT_FALSE(f.comboBox_mod2->font().bold());
  EXPECT_EQ(f.label_Nlay->font().pointSize(), 9);
  EXPECT_EQ(f.runBut_s1->font().pointSize(), 11);
  EXPECT_FALSE(f.runBut_s1->font().bold());
  EXPECT_EQ(f.comboBox_s1->font().pointSize(), 10);
  // The resolve mask records which font attributes were set explicitly, even when the value equals
  // the default. The two Analyze buttons therefore differ here although their text may look the
  // same.
  EXPECT_TRUE(f.runBut_s2->font().resolveMask() & QFont::KerningResolved);
  EXPECT_FALSE(f.runBut_s1->font().resolveMask() & QFont::KerningResolved);
  // families() returns the requested names, not the font the system found, so this holds on
  // machines where that font is not installed.
  EXPECT_EQ(f.plainTextEdit->font().families(), QStringList{"Cascadia Mono"});
  EXPECT_EQ(f.plainTextEdit->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(f.plainTextEdit->frameShadow(), QFrame::Sunken);
  EXPECT_EQ(f.comboBox_s1->sizeAdjustPolicy(), QComboBox::AdjustToContentsOnFirstShow);
  EXPECT_EQ(f.comboBox_s2->sizeAdjustPolicy(), QComboBox::AdjustToContentsOnFirstShow);
  EXPECT_EQ(f.comboBox_Noise1->maxVisibleItems(), 3);
  EXPECT_EQ(f.comboBox_s1->minimumContentsLength(), 10);
}

TEST(Form, LayerCountBoxIsEditableAndNeverInsertsTypedCounts) {
  Form f;
  QComboBox* box = f.comboBox_Nlayer;
  ASSERT_TRUE(box->isEditable());
  EXPECT_EQ(box->insertPolicy(), QComboBox::NoInsert);
  box->lineEdit()->setText("12");
  // Emitting the signal directly stands in for pressing Enter, without needing focus or a shown
  // window. Under Qt's default insert policy the typed 12 would become a seventh item; with
  // NoInsert the list keeps its six, and the typed count is only available as the box's current
  // text.
  emit box->lineEdit()->returnPressed();
  EXPECT_EQ(box->count(), 6);
}

TEST(Form, LayerTableStartsWithItsPlaceholders) {
  Form f;
  QTableWidget* t = f.tableWidget;
  ASSERT_EQ(t->rowCount(), 3);
  ASSERT_EQ(t->columnCount(), 4);
  // These are the default flags of a table item without Qt::ItemIsEnabled. Although the editable
  // flag is present, Qt lets nobody edit a disabled item, so the depth column starts out
  // read-only.
  const Qt::ItemFlags restricted = Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
                                   Qt::ItemIsDropEnabled | Qt::ItemIsUserCheckable;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      QTableWidgetItem* item = t->item(r, c);
      // The thickness of the last layer has no item at all, so item() returns null and the checks
      // below must be skipped for it.
      if (r == 2 && c == 2) {
        EXPECT_EQ(item, nullptr);
        continue;
      }
      ASSERT_NE(item, nullptr) << r << "," << c;
      EXPECT_TRUE(item->text().isEmpty());
      if (c == 3) {
        EXPECT_EQ(item->flags(), restricted);
      }
      if (c == 0) {
        EXPECT_EQ(item->textAlignment(), Qt::AlignCenter);
      }
      // The font role holds a value only for an item given its own font. Just the first two cells
      // of row 0 have one; the others draw with the table's font, which is bold by inheritance.
      // The check is for the presence of a font, not for its weight.
      const bool own_bold = r == 0 && (c == 0 || c == 1);
      EXPECT_EQ(item->data(Qt::FontRole).isValid(), own_bold) << r << "," << c;
    }
  }
  for (int c = 0; c < 4; ++c) EXPECT_TRUE(t->horizontalHeaderItem(c)->font().bold());
  EXPECT_FALSE(t->verticalHeader()->isVisible());
  EXPECT_FALSE(t->isCornerButtonEnabled());
  // The last column takes whatever the others leave: at the minimum table width of 400, three
  // columns of 98 use 294, and the depth column gets the rest, less the frame.
  EXPECT_TRUE(t->horizontalHeader()->stretchLastSection());
  EXPECT_EQ(t->horizontalHeader()->minimumSectionSize(), 40);
  EXPECT_EQ(t->horizontalHeader()->defaultSectionSize(), 98);
  EXPECT_FALSE(t->wordWrap());
  // Row numbers serve as layer numbers when the model is filled in and read back, so sorting by a
  // column would attach values to the wrong layers.
  EXPECT_FALSE(t->isSortingEnabled());
}

TEST(Form, InitialIndexesAndSlotTwoSwitchedOff) {
  Form f;
  EXPECT_EQ(f.comboBox_Nlayer->currentIndex(), 0);
  EXPECT_EQ(f.comboBox_Nlayer->currentText(), "2");
  for (QComboBox* box :
       {f.comboBox_Noise1, f.comboBox_Stack1, f.comboBox_mod1, f.comboBox_Noise2, f.comboBox_Stack2, f.comboBox_mod2}) {
    // Index 1 is "Normal" in the noise and stack boxes and "Blocky" in the model-type boxes.
    // Inserting an item before it would change the starting choice without any change to the
    // index.
    EXPECT_EQ(box->currentIndex(), 1) << box->objectName().toStdString();
  }
  EXPECT_FALSE(f.groupBox_s1->isCheckable());
  ASSERT_TRUE(f.groupBox_s2->isCheckable());
  EXPECT_FALSE(f.groupBox_s2->isChecked());
  const auto children = f.groupBox_s2->findChildren<QWidget*>();
  // The search is recursive and also returns widgets Qt creates inside the combo boxes, so the
  // count is a lower bound. It keeps the loops below from passing on an empty or nearly empty
  // list.
  ASSERT_GE(children.size(), 13);
  for (QWidget* w : children) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // Qt itself enables and disables the children of a checkable group box. The list was taken once
  // above, so the same widgets are followed through off, on and off again.
  f.groupBox_s2->setChecked(true);
  for (QWidget* w : children) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  f.groupBox_s2->setChecked(false);
  for (QWidget* w : children) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
}

TEST(Form, TextsAsTheUserSeesThem) {
  Form f;
  const struct {
    const char* object;
    const char* property;
    QString text;
  } texts[] = {
      {"MainWindow", "windowTitle", "Quarvel"},
      {"groupBox_model", "title", "Model"},
      {"groupBox_TrueMod", "title", "Input Model"},
      {"label_Nlay", "text", "Number of layers"},
      {"label_Nlay", "toolTip", "<html><head/><body><p>Min: 2  Max: 50</p></body></html>"},
      {"comboBox_Nlayer", "toolTip", "<html><head/><body><p>Min: 2,  Max: 50</p></body></html>"},
      {"LoadMod_But", "text", "Load"},
      {"LoadMod_But", "toolTip", "<html><head/><body><p>Load model from file</p></body></html>"},
      {"SaveMod_But", "text", "Save"},
      {"SaveMod_But", "toolTip", "<html><head/><body><p>Save model to file</p></body></html>"},
      {"HelpBut", "text", "Help"},
      {"HelpBut", "toolTip", ""},
      {"groupBox_s1", "title", "System 1"},
      {"groupBox_s2", "title", "System 2"},
      {"runBut_s1", "text", "Analyze"},
      {"runBut_s2", "text", "Analyze"},
      {"clearBut_s1", "text", "Clear"},
      {"clearBut_s2", "text", "Clear"},
      {"label", "text", "Noise Level:"},
      {"label_2", "text", "Noise Level:"},
      {"label_5", "text", "Stack Time:"},
      {"label_4", "text", "Stack Time:"},
      {"groupBox_curves", "title", "Data and data uncertainties"},
      {"groupBox_info", "title", "System/Modeling Information"},
      {"plainTextEdit", "plainText", "System information \n....."},
  };
  for (const auto& t : texts) {
    // findChild searches only below an object and never returns the object itself, so the window
    // needs its own branch. Wrapping the literal in std::string compares the characters rather
    // than two pointers.
    QObject* o = t.object == std::string("MainWindow") ? &f : f.findChild<QObject*>(t.object);
    ASSERT_NE(o, nullptr) << t.object;
    EXPECT_EQ(o->property(t.property).toString(), t.text) << t.object << "." << t.property;
  }
  const QString headers[] = {"Layer #", QString::fromUtf8("Resistivity  (\u03a9m)"), "Thickness (m)", "Depth top (m)"};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(f.tableWidget->horizontalHeaderItem(c)->text(), headers[c]);
  // Looks at the test's own expected text: after eleven letters, two spaces and a bracket,
  // position 14 must be the Greek capital omega, not the ohm sign U+2126 that looks the same.
  EXPECT_EQ(headers[1].at(14).unicode(), 0x03A9);
  for (QWidget* w : f.findChildren<QWidget*>()) EXPECT_TRUE(w->statusTip().isEmpty());
}

TEST(Form, ComboItemsByIndex) {
  Form f;
  const struct {
    QComboBox* box;
    QStringList items;
  } boxes[] = {
      {f.comboBox_Nlayer, {"2", "3", "4", "5", "6", "7"}},
      {f.comboBox_Noise1, {"Low  (1/3 x normal)", "Normal", "High  (3 x normal)"}},
      {f.comboBox_Noise2, {"Low (1/3 x normal)", "Normal", "High (3 x normal)"}},
      {f.comboBox_Stack1, {"1/4  x  Normal", "Normal", "4  x  Normal"}},
      {f.comboBox_Stack2, {"1/4  x  Normal", "Normal", "4  x  Normal "}},
      {f.comboBox_s1, {"Morvik10_Talune_Compact", "MORVIK10_40x40", "...", "...."}},
      {f.comboBox_s2, {"System List 2"}},
      {f.comboBox_mod1, {"Smooth", "Blocky"}},
      {f.comboBox_mod2, {"Smooth", "Blocky"}},
  };
  // The lists of the two slots are not identical: "Low  (1/3 x normal)" has two spaces in slot 1
  // and one in slot 2, and the last stack item of slot 2 ends in a space. Code that serves both
  // slots has to go by index, since one text does not match both.
  for (const auto& b : boxes) {
    QStringList got;
    for (int i = 0; i < b.box->count(); ++i) got << b.box->itemText(i);
    EXPECT_EQ(got, b.items) << b.box->objectName().toStdString();
  }
}

TEST(Form, OnlyThePlotGroupsTakeExtraHeightAndTheColumnsShareWidthThreeToTwo) {
  Form f;
  f.show();
  for (QSize size : {QSize(1250, 860), QSize(1600, 1200)}) {
    f.resize(size);
    // Lets pending layout work run, so that the sizes read next belong to the new window size.
    QApplication::processEvents();
    EXPECT_EQ(f.frame_table->height(), 361);
    EXPECT_EQ(f.groupBox_info->height(), 361);
    EXPECT_EQ(f.groupBox_s1->width(), 291);
    EXPECT_EQ(f.groupBox_s2->width(), 291);
    // The 3 to 2 stretch gives 1.5; the tolerance leaves room for spacing, margins and rounding to
    // whole pixels. The cast prevents integer division, which would turn 1.5 into 1.
    EXPECT_NEAR(static_cast<double>(f.frame_left->width()) / f.frame_right->width(), 1.5, 0.05);
  }
  // These heights belong to 1600 x 1200, the last size of the loop. The next resize adds 200 to
  // the height alone, and with the lower frames fixed at 361 each plot group must grow by exactly
  // that. Reordering the loop's sizes would break this difference.
  const int model = f.groupBox_model->height();
  const int curves = f.groupBox_curves->height();
  f.resize(1600, 1400);
  QApplication::processEvents();
  EXPECT_EQ(f.groupBox_model->height(), model + 200);
  EXPECT_EQ(f.groupBox_curves->height(), curves + 200);
}

}  // namespace
