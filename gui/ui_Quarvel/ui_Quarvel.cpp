/*
 * Builds the main window's widget tree by hand and fills in its texts. Small helpers create, name,
 * size and parent the widgets; parents own them, so nothing is deleted here. Combo boxes and table
 * headers start out blank, and retranslateUi writes their texts by position, so the counts created
 * and the texts listed must agree. setupUi depends on its order: create everything, set texts, fit
 * box widths to those texts, choose defaults, and connect slots last, so that setup triggers no
 * slot connected by name.
 */
#include "gui/ui_Quarvel/ui_Quarvel.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QMetaObject>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableWidgetItem>
#include <algorithm>

namespace {

// Equals Qt's own default maximum, so passing it leaves a dimension unbounded.
constexpr int kMax = 16777215;  // no size limit

// Returns the pointer it was given, with its type kept, so creating, naming and storing a widget
// fit in one expression. The names matter at run time, because connectSlotsByName looks widgets up
// by them.
template <class T>
T* named(T* object, const char* name) {
  object->setObjectName(name);
  return object;
}

// Keeps the height-for-width flag of the widget's own policy.
void set_policy(QWidget* w, QSizePolicy::Policy h, QSizePolicy::Policy v, int h_stretch = 0, int v_stretch = 0) {
  // The new policy replaces the old one as a whole, so both stretches fall to 0 unless given, and
  // the flag has to be read before setSizePolicy overwrites it.
  QSizePolicy policy(h, v);
  policy.setHorizontalStretch(h_stretch);
  policy.setVerticalStretch(v_stretch);
  policy.setHeightForWidth(w->sizePolicy().hasHeightForWidth());
  w->setSizePolicy(policy);
}

// Omitted maximums are reset to no limit. Equal minimum and maximum pin a dimension: 131, 34, 131
// gives a width of exactly 131 and a height of 34 or more.
void set_sizes(QWidget* w, int min_w, int min_h, int max_w = kMax, int max_h = kMax) {
  w->setMinimumSize(QSize(min_w, min_h));
  w->setMaximumSize(QSize(max_w, max_h));
}

// Only the weight is set explicitly; family and size are still inherited from the parent widget.
// Passing false is not a no-op: it stops a child from inheriting the bold font of its group box.
QFont bold_font(bool bold) {
  QFont font;
  font.setBold(bold);
  return font;
}

// Like bold_font, but the size no longer follows the parent either. The point size must be above
// 0; callers pass 9 to 11.
QFont sized_font(int point_size, bool bold) {
  QFont font;
  font.setPointSize(point_size);
  font.setBold(bold);
  return font;
}

// A container only: with the NoFrame shape nothing is drawn, so the shadow setting has no visible
// effect.
QFrame* plain_frame(QWidget* parent, const char* name) {
  auto* frame = named(new QFrame(parent), name);
  frame->setFrameShape(QFrame::NoFrame);
  frame->setFrameShadow(QFrame::Raised);
  return frame;
}

// Passing the frame to the constructor installs the layout on it, so call this once per frame.
// Side margins of 0 let the row's widgets reach the frame's edges.
QHBoxLayout* row_layout(QFrame* frame, const char* name) {
  auto* layout = named(new QHBoxLayout(frame), name);
  layout->setSpacing(3);
  layout->setContentsMargins(0, 3, 0, 3);
  return layout;
}

// Adds blank placeholders that set_items later overwrites. Keep the count equal to the number of
// texts given there, or some items stay blank or some texts are dropped.
void add_items(QComboBox* box, int count) {
  for (int i = 0; i < count; ++i) box->addItem(QString());
}

// Kerning is already on in a default QFont, so the flag only marks it as explicitly set.
QPushButton* slot_button(QGroupBox* group, const char* name, bool kerning = false) {
  auto* button = named(new QPushButton(group), name);
  set_policy(button, QSizePolicy::Preferred, QSizePolicy::Preferred);
  set_sizes(button, 131, 34, 131);
  QFont font = sized_font(11, false);
  if (kerning) font.setKerning(true);
  button->setFont(font);
  return button;
}

// A noise or stack row: label, then a 131 px wide box at the right.
QFrame* choice_row(QGroupBox* group, const char* frame_name, const char* layout_name, QHBoxLayout*& layout,
                   const char* label_name, QLabel*& label, const char* box_name, QComboBox*& box) {
  QFrame* frame = plain_frame(group, frame_name);
  // layout, label and box are references to the caller's pointers, so these assignments fill the
  // Ui_MainWindow members directly. Only the frame is returned, and the caller still has to place
  // it in a grid.
  layout = row_layout(frame, layout_name);
  label = named(new QLabel(frame), label_name);
  label->setFont(bold_font(false));
  layout->addWidget(label);
  box = named(new QComboBox(frame), box_name);
  add_items(box, 3);
  set_policy(box, QSizePolicy::Fixed, QSizePolicy::Fixed);
  // 131 is a starting width; fit_to_items may raise both bounds once the texts are known.
  set_sizes(box, 131, 0, 131);
  box->setFont(bold_font(false));
  box->setMaxVisibleItems(3);
  // The alignment keeps the box at its own width against the right edge instead of letting it fill
  // the space beside the label.
  layout->addWidget(box, 0, Qt::AlignRight);
  return frame;
}

// These boxes are left out of the fit_to_items pass, so their width stays between 181 and 191
// whatever their items say.
QComboBox* system_box(QFrame* frame, const char* name, int items) {
  auto* box = named(new QComboBox(frame), name);
  add_items(box, items);
  set_policy(box, QSizePolicy::Preferred, QSizePolicy::Preferred);
  set_sizes(box, 181, 22, 191);
  box->setFont(sized_font(10, false));
  box->setMinimumContentsLength(10);
  box->setIconSize(QSize(16, 16));
  return box;
}

// Pinned at 75 px until fit_to_items widens it for its texts. The two blanks match the two model
// types set in retranslateUi.
QComboBox* model_type_box(QFrame* frame, const char* name) {
  auto* box = named(new QComboBox(frame), name);
  add_items(box, 2);
  set_policy(box, QSizePolicy::Fixed, QSizePolicy::Fixed);
  set_sizes(box, 75, 0, 75);
  box->setFont(bold_font(false));
  box->setMaxVisibleItems(3);
  return box;
}

// The bold font is meant for the title but is inherited by children, which is why the rows and
// buttons inside set a non-bold font themselves.
QGroupBox* slot_group(QFrame* holder, const char* name) {
  auto* group = named(new QGroupBox(holder), name);
  set_policy(group, QSizePolicy::Fixed, QSizePolicy::Expanding);
  set_sizes(group, 291, 0, 291);
  group->setFont(bold_font(true));
  return group;
}

// Two columns: the rows span both, and the two buttons take one each. Of the group's 291 px, the
// margins leave 291 - 12 = 279 at most; two 131 px buttons use 262, so 17 remain between them,
// less whatever the style's group frame takes.
QGridLayout* slot_grid(QGroupBox* group, const char* name) {
  auto* grid = named(new QGridLayout(group), name);
  grid->setVerticalSpacing(9);
  grid->setContentsMargins(6, 6, 6, 6);
  return grid;
}

QPushButton* model_button(QFrame* frame, const char* name, int max_width) {
  auto* button = named(new QPushButton(frame), name);
  set_policy(button, QSizePolicy::Preferred, QSizePolicy::Preferred);
  set_sizes(button, 101, 34, max_width);
  button->setFont(sized_font(11, false));
  return button;
}

// Column and row counts are set before items are added, because the table ignores an item placed
// outside its current range. The table takes ownership of each item it accepts.
void setup_layer_table(Ui_MainWindow& ui) {
  QTableWidget* t = ui.tableWidget;
  t->setColumnCount(4);
  for (int c = 0; c < 4; ++c) {
    auto* header = new QTableWidgetItem;
    // Header items must exist for all four columns: retranslateUi dereferences
    // horizontalHeaderItem(c), which is null for a column without one.
    header->setFont(bold_font(true));
    t->setHorizontalHeaderItem(c, header);
  }
  t->setRowCount(3);
  // Qt::ItemIsEnabled is absent, so the depth cells are greyed out and the user cannot select or
  // edit them, even though the editable flag is present. Code can still set their text.
  const Qt::ItemFlags restricted = Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
                                   Qt::ItemIsDropEnabled | Qt::ItemIsUserCheckable;
  for (int r = 0; r < 3; ++r) {
    auto* number = new QTableWidgetItem;
    number->setTextAlignment(Qt::AlignCenter);
    auto* resistivity = new QTableWidgetItem;
    if (r == 0) {
      number->setFont(bold_font(true));
      resistivity->setFont(bold_font(true));
    }
    t->setItem(r, 0, number);
    t->setItem(r, 1, resistivity);
    // The last row gets no thickness item, so item(2, 2) returns null until something is entered
    // there; check for null when reading this column.
    if (r < 2) t->setItem(r, 2, new QTableWidgetItem);
    auto* depth = new QTableWidgetItem;
    depth->setFlags(restricted);
    t->setItem(r, 3, depth);
  }
  set_policy(t, QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Three columns of 98 px take 294, so at the 400 px minimum the stretched last column gets the
  // other 106.
  t->setMinimumSize(QSize(400, 0));
  t->setFrameShape(QFrame::NoFrame);
  t->setLineWidth(1);
  t->setAlternatingRowColors(false);
  t->setShowGrid(true);
  t->setGridStyle(Qt::SolidLine);
  t->setWordWrap(false);
  t->setCornerButtonEnabled(false);
  QHeaderView* h = t->horizontalHeader();
  h->setVisible(true);
  h->setCascadingSectionResizes(false);
  h->setMinimumSectionSize(40);
  h->setDefaultSectionSize(98);
  h->setHighlightSections(true);
  h->setStretchLastSection(true);
  // The first column carries the layer numbers, so the built-in row header would only repeat them.
  t->verticalHeader()->setVisible(false);
  t->verticalHeader()->setHighlightSections(true);
}

// Stacks the layer count row, the table and the button row in one group. It needs frame_table and
// horizontalLayout_4 to exist already, since it parents to the first and adds to the second.
void setup_input_model(Ui_MainWindow& ui) {
  ui.groupBox_TrueMod = named(new QGroupBox(ui.frame_table), "groupBox_TrueMod");
  set_policy(ui.groupBox_TrueMod, QSizePolicy::Expanding, QSizePolicy::Preferred);
  set_sizes(ui.groupBox_TrueMod, 415, 0, 10000);
  ui.groupBox_TrueMod->setFont(bold_font(true));
  ui.verticalLayout_2 = named(new QVBoxLayout(ui.groupBox_TrueMod), "verticalLayout_2");
  ui.verticalLayout_2->setSpacing(12);

  ui.frame_Nlayer = plain_frame(ui.groupBox_TrueMod, "frame_Nlayer");
  set_policy(ui.frame_Nlayer, QSizePolicy::Fixed, QSizePolicy::Fixed);
  ui.frame_Nlayer->setMinimumSize(QSize(170, 0));
  ui.frame_Nlayer->setBaseSize(QSize(0, 0));
  ui.horizontalLayout_3 = named(new QHBoxLayout(ui.frame_Nlayer), "horizontalLayout_3");
  ui.horizontalLayout_3->setSpacing(3);
  ui.horizontalLayout_3->setContentsMargins(3, 0, 3, 0);
  ui.label_Nlay = named(new QLabel(ui.frame_Nlayer), "label_Nlay");
  set_policy(ui.label_Nlay, QSizePolicy::Preferred, QSizePolicy::Preferred);
  set_sizes(ui.label_Nlay, 0, 22, 120);
  ui.label_Nlay->setFont(sized_font(9, true));
  ui.horizontalLayout_3->addWidget(ui.label_Nlay);
  ui.comboBox_Nlayer = named(new QComboBox(ui.frame_Nlayer), "comboBox_Nlayer");
  add_items(ui.comboBox_Nlayer, 6);
  set_policy(ui.comboBox_Nlayer, QSizePolicy::Fixed, QSizePolicy::Fixed, 4, 0);
  // The 60 px maximum overrides the wider size hint that a minimum contents length of 10 produces.
  set_sizes(ui.comboBox_Nlayer, 0, 22, 60);
  ui.comboBox_Nlayer->setFont(sized_font(9, true));
  // The list offers 2 to 7 while the tooltip gives a maximum of 50, so larger counts have to be
  // typed. No validator is set here, so code that reads the text must check the range.
  ui.comboBox_Nlayer->setEditable(true);
  // A typed count is applied by the controller; it never becomes an item.
  ui.comboBox_Nlayer->setInsertPolicy(QComboBox::NoInsert);
  ui.comboBox_Nlayer->setMinimumContentsLength(10);
  ui.comboBox_Nlayer->setIconSize(QSize(16, 16));
  ui.horizontalLayout_3->addWidget(ui.comboBox_Nlayer);
  ui.verticalLayout_2->addWidget(ui.frame_Nlayer);

  ui.tableWidget = named(new QTableWidget(ui.groupBox_TrueMod), "tableWidget");
  setup_layer_table(ui);
  ui.verticalLayout_2->addWidget(ui.tableWidget, 0, Qt::AlignLeft);

  ui.frame_Nlayer_2 = plain_frame(ui.groupBox_TrueMod, "frame_Nlayer_2");
  set_policy(ui.frame_Nlayer_2, QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Three buttons at their 101 px minimum need 303 + 2 x 12 spacing + 2 x 3 margin = 333, so 390
  // leaves 57 px for them to grow.
  ui.frame_Nlayer_2->setMinimumSize(QSize(390, 0));
  ui.frame_Nlayer_2->setBaseSize(QSize(0, 0));
  ui.horizontalLayout_7 = named(new QHBoxLayout(ui.frame_Nlayer_2), "horizontalLayout_7");
  ui.horizontalLayout_7->setSpacing(12);
  ui.horizontalLayout_7->setContentsMargins(3, 0, 3, 0);
  ui.LoadMod_But = model_button(ui.frame_Nlayer_2, "LoadMod_But", 131);
  ui.horizontalLayout_7->addWidget(ui.LoadMod_But);
  ui.SaveMod_But = model_button(ui.frame_Nlayer_2, "SaveMod_But", 131);
  ui.horizontalLayout_7->addWidget(ui.SaveMod_But);
  ui.HelpBut = model_button(ui.frame_Nlayer_2, "HelpBut", 120);
  ui.horizontalLayout_7->addWidget(ui.HelpBut);
  ui.verticalLayout_2->addWidget(ui.frame_Nlayer_2);

  ui.horizontalLayout_4->addWidget(ui.groupBox_TrueMod);
}

// Creation order and grid position are separate here: runBut_s1 is created first but sits in row
// 3. Qt's default tab order follows creation, and no setTabOrder call changes it, so moving a
// creation line alters keyboard navigation without altering the look.
void setup_slots(Ui_MainWindow& ui) {
  ui.frame_s1_2 = plain_frame(ui.frame_table, "frame_s1_2");
  ui.verticalLayout_6 = named(new QVBoxLayout(ui.frame_s1_2), "verticalLayout_6");
  ui.verticalLayout_6->setSpacing(6);
  ui.verticalLayout_6->setSizeConstraint(QLayout::SetDefaultConstraint);
  // A margin of -1 keeps the style's default on the left, which separates the slots from the input
  // model; the other sides are 0.
  ui.verticalLayout_6->setContentsMargins(-1, 0, 0, 0);

  // Slot 1: run button, noise row, stack row, clear button, system row.
  ui.groupBox_s1 = slot_group(ui.frame_s1_2, "groupBox_s1");
  ui.gridLayout = slot_grid(ui.groupBox_s1, "gridLayout");
  ui.runBut_s1 = slot_button(ui.groupBox_s1, "runBut_s1");
  ui.gridLayout->addWidget(ui.runBut_s1, 3, 0, 1, 1, Qt::AlignLeft);
  // Both slots use the same grid: row 0 system and model type, row 1 noise, row 2 stack time, row
  // 3 buttons.
  ui.frame_Noise1 = choice_row(ui.groupBox_s1, "frame_Noise1", "horizontalLayout_5", ui.horizontalLayout_5, "label",
                               ui.label, "comboBox_Noise1", ui.comboBox_Noise1);
  ui.gridLayout->addWidget(ui.frame_Noise1, 1, 0, 1, 2);
  ui.frame_Stack1 = choice_row(ui.groupBox_s1, "frame_Stack1", "horizontalLayout_9", ui.horizontalLayout_9, "label_5",
                               ui.label_5, "comboBox_Stack1", ui.comboBox_Stack1);
  ui.gridLayout->addWidget(ui.frame_Stack1, 2, 0, 1, 2);
  ui.clearBut_s1 = slot_button(ui.groupBox_s1, "clearBut_s1");
  ui.gridLayout->addWidget(ui.clearBut_s1, 3, 1, 1, 1, Qt::AlignRight);
  ui.frame_mod1 = plain_frame(ui.groupBox_s1, "frame_mod1");
  ui.horizontalLayout_10 = row_layout(ui.frame_mod1, "horizontalLayout_10");
  ui.comboBox_s1 = system_box(ui.frame_mod1, "comboBox_s1", 4);
  ui.comboBox_s1->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
  ui.horizontalLayout_10->addWidget(ui.comboBox_s1, 0, Qt::AlignLeft);
  ui.comboBox_mod1 = model_type_box(ui.frame_mod1, "comboBox_mod1");
  ui.horizontalLayout_10->addWidget(ui.comboBox_mod1);
  ui.gridLayout->addWidget(ui.frame_mod1, 0, 0, 1, 2);
  // Top alignment here and bottom alignment for slot 2 push the groups to opposite ends, so spare
  // height collects between them.
  ui.verticalLayout_6->addWidget(ui.groupBox_s1, 0, Qt::AlignRight | Qt::AlignTop);

  // Slot 2: clear button, noise row, run button, stack row, system row.
  ui.groupBox_s2 = slot_group(ui.frame_s1_2, "groupBox_s2");
  // The title's check box switches the whole slot on or off. A checkable group starts checked,
  // hence the explicit setChecked(false) further down.
  ui.groupBox_s2->setCheckable(true);
  ui.gridLayout1 = slot_grid(ui.groupBox_s2, "gridLayout1");
  ui.clearBut_s2 = slot_button(ui.groupBox_s2, "clearBut_s2");
  ui.gridLayout1->addWidget(ui.clearBut_s2, 3, 1, 1, 1, Qt::AlignRight);
  ui.frame_Niose2 = choice_row(ui.groupBox_s2, "frame_Niose2", "horizontalLayout_6", ui.horizontalLayout_6, "label_2",
                               ui.label_2, "comboBox_Noise2", ui.comboBox_Noise2);
  ui.gridLayout1->addWidget(ui.frame_Niose2, 1, 0, 1, 2);
  ui.runBut_s2 = slot_button(ui.groupBox_s2, "runBut_s2", true);
  ui.gridLayout1->addWidget(ui.runBut_s2, 3, 0, 1, 1, Qt::AlignLeft);
  ui.frame_Stack2 = choice_row(ui.groupBox_s2, "frame_Stack2", "horizontalLayout_8", ui.horizontalLayout_8, "label_4",
                               ui.label_4, "comboBox_Stack2", ui.comboBox_Stack2);
  ui.gridLayout1->addWidget(ui.frame_Stack2, 2, 0, 1, 2);
  ui.frame_mod2 = plain_frame(ui.groupBox_s2, "frame_mod2");
  ui.horizontalLayout_11 = row_layout(ui.frame_mod2, "horizontalLayout_11");
  ui.comboBox_s2 = system_box(ui.frame_mod2, "comboBox_s2", 1);
  ui.horizontalLayout_11->addWidget(ui.comboBox_s2);
  ui.comboBox_mod2 = model_type_box(ui.frame_mod2, "comboBox_mod2");
  ui.horizontalLayout_11->addWidget(ui.comboBox_mod2);
  ui.gridLayout1->addWidget(ui.frame_mod2, 0, 0, 1, 2);
  // Unchecked once its children exist, so Qt disables every one of them.
  ui.groupBox_s2->setChecked(false);
  ui.verticalLayout_6->addWidget(ui.groupBox_s2, 0, Qt::AlignRight | Qt::AlignBottom);

  ui.horizontalLayout_4->addWidget(ui.frame_s1_2);
}

// Widens a box of the form's width to show its widest item text in full as
// its font renders it: the desktop's font may need more than the form gives.
void fit_to_items(QComboBox* box) {
  // Needs the final item texts, so it must run after retranslateUi. initFrom copies the box's font
  // metrics, state and direction, on which the style bases its geometry.
  QStyleOptionComboBox option;
  option.initFrom(box);
  option.editable = box->isEditable();
  option.frame = box->hasFrame();
  // The box has not been laid out yet, so its current width means nothing; the style is asked
  // about a box at the form's minimum width instead.
  option.rect = QRect(QPoint(), QSize(box->minimumWidth(), box->sizeHint().height()));
  const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
  // Measured in pixels, not characters, since fonts may be proportional. An empty box leaves this
  // at 0.
  int widest = 0;
  for (int i = 0; i < box->count(); ++i) {
    widest = std::max(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
  }
  // The style draws the text one pixel in from each side of the field.
  const int needed = option.rect.width() - field.width() + widest + 2;
  // Example: a 75 px box with a 50 px field has 25 px of arrow and border. A widest text of 60
  // needs 25 + 60 + 2 = 87, so the box grows to 87; a text of 40 needs 67, so it stays at 75.
  if (needed <= box->minimumWidth()) return;
  // Both bounds have to move: the boxes passed in have equal minimum and maximum, and raising the
  // minimum alone would leave it above the maximum.
  box->setMinimumWidth(needed);
  box->setMaximumWidth(std::max(box->maximumWidth(), needed));
}

// Translations are looked up under the context "MainWindow" plus the exact source text. Changing
// either loses the match, and the source text is then shown.
QString tr(const char* text) { return QCoreApplication::translate("MainWindow", text, nullptr); }

// Overwrites items in place rather than clearing the box, so the selected index survives a change
// of language. A text beyond the last existing item is ignored.
void set_items(QComboBox* box, std::initializer_list<const char*> texts) {
  int i = 0;
  for (const char* text : texts) box->setItemText(i++, tr(text));
}

}  // namespace

// Fills the member pointers, so none of them may be used before this has run. Call it once per
// window, since a second call would build another set of widgets.
void Ui_MainWindow::setupUi(QMainWindow* MainWindow) {
  // A name the caller has already given the window is kept.
  if (MainWindow->objectName().isEmpty()) MainWindow->setObjectName("MainWindow");
  MainWindow->resize(1221, 933);
  QIcon icon;
  // The relative path is resolved against the process's working directory, and a missing file
  // raises no error here.
  icon.addFile(QString::fromUtf8("Program_Icon.ico"), QSize(), QIcon::Normal, QIcon::Off);
  MainWindow->setWindowIcon(icon);
  centralwidget = named(new QWidget(MainWindow), "centralwidget");
  horizontalLayout = named(new QHBoxLayout(centralwidget), "horizontalLayout");

  frame_left = plain_frame(centralwidget, "frame_left");
  // Stretch 3 here against 2 for frame_right splits the width 3:2, roughly 733 and 488 of the
  // initial 1221 px before margins and minimum sizes.
  set_policy(frame_left, QSizePolicy::Preferred, QSizePolicy::Preferred, 3, 0);
  verticalLayout_4 = named(new QVBoxLayout(frame_left), "verticalLayout_4");
  verticalLayout_4->setContentsMargins(3, 3, 3, 3);
  groupBox_model = named(new QGroupBox(frame_left), "groupBox_model");
  set_policy(groupBox_model, QSizePolicy::Preferred, QSizePolicy::Preferred, 1, 11);
  horizontalLayout_2 = named(new QHBoxLayout(groupBox_model), "horizontalLayout_2");
  horizontalLayout_2->setSpacing(0);
  horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
  PlotWidget_mod = named(new MplWidget(groupBox_model), "PlotWidget_mod");
  set_policy(PlotWidget_mod, QSizePolicy::Preferred, QSizePolicy::Preferred);
  PlotWidget_mod->setMinimumSize(QSize(0, 0));
  horizontalLayout_2->addWidget(PlotWidget_mod);
  verticalLayout_4->addWidget(groupBox_model);
  frame_table = plain_frame(frame_left, "frame_table");
  set_policy(frame_table, QSizePolicy::Preferred, QSizePolicy::Preferred, 0, 7);
  // Minimum and maximum height are both 361, so the 11:7 stretch does not decide the split: the
  // plot above takes whatever height is left. groupBox_info uses the same 361, which lines up the
  // lower panels of both columns.
  set_sizes(frame_table, 0, 361, kMax, 361);
  horizontalLayout_4 = named(new QHBoxLayout(frame_table), "horizontalLayout_4");
  horizontalLayout_4->setSpacing(3);
  horizontalLayout_4->setContentsMargins(0, 0, 0, 0);
  // Both calls append to horizontalLayout_4, so their order puts the input model on the left and
  // the system slots on the right.
  setup_input_model(*this);
  setup_slots(*this);
  verticalLayout_4->addWidget(frame_table);
  horizontalLayout->addWidget(frame_left);

  frame_right = plain_frame(centralwidget, "frame_right");
  set_policy(frame_right, QSizePolicy::Preferred, QSizePolicy::Preferred, 2, 0);
  verticalLayout = named(new QVBoxLayout(frame_right), "verticalLayout");
  verticalLayout->setSpacing(6);
  verticalLayout->setContentsMargins(3, 3, 3, 3);
  groupBox_curves = named(new QGroupBox(frame_right), "groupBox_curves");
  set_policy(groupBox_curves, QSizePolicy::Preferred, QSizePolicy::Preferred, 0, 11);
  verticalLayout_5 = named(new QVBoxLayout(groupBox_curves), "verticalLayout_5");
  verticalLayout_5->setSpacing(0);
  verticalLayout_5->setContentsMargins(0, 0, 0, 0);
  PlotWidget_fwr = named(new MplWidget(groupBox_curves), "PlotWidget_fwr");
  set_policy(PlotWidget_fwr, QSizePolicy::Preferred, QSizePolicy::Preferred);
  PlotWidget_fwr->setMinimumSize(QSize(0, 0));
  verticalLayout_5->addWidget(PlotWidget_fwr);
  verticalLayout->addWidget(groupBox_curves);
  groupBox_info = named(new QGroupBox(frame_right), "groupBox_info");
  set_policy(groupBox_info, QSizePolicy::Preferred, QSizePolicy::Preferred, 0, 7);
  set_sizes(groupBox_info, 0, 361, kMax, 361);
  verticalLayout_3 = named(new QVBoxLayout(groupBox_info), "verticalLayout_3");
  verticalLayout_3->setContentsMargins(2, 3, 2, 6);
  plainTextEdit = named(new QPlainTextEdit(groupBox_info), "plainTextEdit");
  QFont mono;
  // Qt substitutes another family when this one is not installed, and the substitute need not be
  // fixed-width.
  mono.setFamilies({QString::fromUtf8("Cascadia Mono")});
  plainTextEdit->setFont(mono);
  plainTextEdit->setFrameShape(QFrame::NoFrame);
  plainTextEdit->setFrameShadow(QFrame::Sunken);
  verticalLayout_3->addWidget(plainTextEdit);
  verticalLayout->addWidget(groupBox_info);
  horizontalLayout->addWidget(frame_right);

  MainWindow->setCentralWidget(centralwidget);
  // Comes after every widget exists, because it writes to nearly all of them, and before
  // fit_to_items, which would otherwise measure blank items.
  retranslateUi(MainWindow);
  for (QComboBox* box :
       {comboBox_Noise1, comboBox_Stack1, comboBox_mod1, comboBox_Noise2, comboBox_Stack2, comboBox_mod2}) {
    fit_to_items(box);
  }
  comboBox_Nlayer->setCurrentIndex(0);
  // Index 1 is "Normal" for the noise and stack boxes and "Blocky" for the model type boxes.
  // Reordering the texts in retranslateUi would change these defaults.
  for (QComboBox* box :
       {comboBox_Noise1, comboBox_Stack1, comboBox_mod1, comboBox_Noise2, comboBox_Stack2, comboBox_mod2}) {
    box->setCurrentIndex(1);
  }
  // Connects the window's slots named on_<object name>_<signal> to the matching children. Renaming
  // an object therefore breaks its connection without a compile error.
  QMetaObject::connectSlotsByName(MainWindow);
}

// Sets texts only, so it can be called again after a language change. Box widths are not refitted
// here; they stay as setupUi left them.
void Ui_MainWindow::retranslateUi(QMainWindow* MainWindow) {
  MainWindow->setWindowTitle(tr("Quarvel"));
  groupBox_model->setTitle(tr("Model"));
  groupBox_TrueMod->setTitle(tr("Input Model"));
  label_Nlay->setToolTip(tr("<html><head/><body><p>Min: 2  Max: 50</p></body></html>"));
  label_Nlay->setText(tr("Number of layers"));
  set_items(comboBox_Nlayer, {"2", "3", "4", "5", "6", "7"});
  comboBox_Nlayer->setToolTip(tr("<html><head/><body><p>Min: 2,  Max: 50</p></body></html>"));
  // On an editable box this replaces the edit text and leaves the current index alone. setupUi
  // then selects index 0, which is also "2", so the two agree at startup.
  comboBox_Nlayer->setCurrentText(tr("2"));
  const char* headers[] = {"Layer #", "Resistivity  (\u03a9m)", "Thickness (m)", "Depth top (m)"};
  for (int c = 0; c < 4; ++c) tableWidget->horizontalHeaderItem(c)->setText(tr(headers[c]));
  const bool sorting = tableWidget->isSortingEnabled();
  tableWidget->setSortingEnabled(false);
  tableWidget->setSortingEnabled(sorting);
  LoadMod_But->setToolTip(tr("<html><head/><body><p>Load model from file</p></body></html>"));
  LoadMod_But->setText(tr("Load"));
  SaveMod_But->setToolTip(tr("<html><head/><body><p>Save model to file</p></body></html>"));
  SaveMod_But->setText(tr("Save"));
  HelpBut->setText(tr("Help"));

  groupBox_s1->setTitle(tr("System 1"));
  runBut_s1->setText(tr("Analyze"));
  label->setText(tr("Noise Level:"));
  set_items(comboBox_Noise1, {"Low  (1/3 x normal)", "Normal", "High  (3 x normal)"});
  label_5->setText(tr("Stack Time:"));
  set_items(comboBox_Stack1, {"1/4  x  Normal", "Normal", "4  x  Normal"});
  clearBut_s1->setText(tr("Clear"));
  set_items(comboBox_s1, {"Morvik10_Talune_Compact", "MORVIK10_40x40", "...", "...."});
  set_items(comboBox_mod1, {"Smooth", "Blocky"});

  groupBox_s2->setTitle(tr("System 2"));
  clearBut_s2->setText(tr("Clear"));
  label_2->setText(tr("Noise Level:"));
  // The spacing differs from slot 1's texts here and in the last stack item below, so these are
  // separate translation entries and do not compare equal as strings. The item index is what the
  // two slots have in common.
  set_items(comboBox_Noise2, {"Low (1/3 x normal)", "Normal", "High (3 x normal)"});
  runBut_s2->setText(tr("Analyze"));
  label_4->setText(tr("Stack Time:"));
  set_items(comboBox_Stack2, {"1/4  x  Normal", "Normal", "4  x  Normal "});
  set_items(comboBox_s2, {"System List 2"});
  set_items(comboBox_mod2, {"Smooth", "Blocky"});

  groupBox_curves->setTitle(tr("Data and data uncertainties"));
  groupBox_info->setTitle(tr("System/Modeling Information"));
  // Replaces the entire contents, so calling retranslateUi again puts this text back over anything
  // written since.
  plainTextEdit->setPlainText(tr("System information \n....."));
}
