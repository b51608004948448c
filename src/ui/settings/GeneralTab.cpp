/*
 * Builds the General page as one scrolling column: the permissions section, then the language,
 * output, behaviour and shortcut cards, each control wired straight to a setter of
 * GeneralPageModel. refresh sets what the controls show by reading every value back from the
 * model. It runs once at the end of construction and again on each settings snapshot, so a choice
 * made here and one made elsewhere reach the screen by the same path. The optional preview
 * checkbox stays null where the model offers none, and refresh checks it before use.
 */
#include "ui/settings/GeneralTab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "platform/store/Defaults.h"
#include "settings/GlassStyle.h"
#include "ui/settings/ClearScrollBars.h"
#include "ui/settings/GlassGroupBox.h"
#include "ui/settings/PermissionsSection.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/Symbol.h"

namespace sayloom {
namespace {

using namespace settingsstyle;
using Picker = GeneralPageModel::Picker;
using Group = GeneralPageModel::Group;

// Model text is held as std::string; every label and item text passes through here and is read as
// UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Labels keep the options' order, so index i of a SegmentedControl is option i, the index the
// model's choose methods take.
std::vector<std::string> labelsOf(const Picker& picker) {
  std::vector<std::string> out;
  for (const auto& o : picker.options) out.push_back(o.label);
  return out;
}

// No selection gives nullopt; combo boxes turn that into -1 (no current item), and segmented
// controls take it as it is.
std::optional<int> indexOf(const Picker& picker) {
  return picker.selected ? std::optional<int>(static_cast<int>(*picker.selected)) : std::nullopt;
}

// The secondary colour is worked out from the label's own palette at the moment of the call.
void tintSecondary(QLabel* label) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, secondary(p));
  label->setPalette(p);
}

// A group card whose content is a column `spacing` apart with an inset of 8.
std::pair<QWidget*, QVBoxLayout*> makeGroup(Group group, int spacing) {
  // The card goes into the page column and the returned inner column receives the rows; the inner
  // widget belongs to the card's content.
  auto* box = new GlassGroupBox(GeneralPageModel::groupLabel(group));
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(spacing);
  box->content()->addWidget(inner);
  return {box, column};
}

// "Title  [control]" in one row; `width` bounds the whole row when given.
QWidget* titled(const std::string& title, QWidget* control, int width = 0) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->addWidget(new QLabel(q(title)));
  // Stretch 1 gives the control all the width the title leaves, for example the rest of the 260
  // when a width is fixed.
  line->addWidget(control, 1);
  if (width > 0) row->setFixedWidth(width);
  return row;
}

// Each item carries the option's value as data, but the model is told only the index, so item
// order must match the options' order.
QComboBox* picker(const Picker& p) {
  auto* box = new QComboBox;
  for (const auto& o : p.options) box->addItem(q(o.label), q(o.value));
  return box;
}

// Shares the label width of LabeledField rows, so these rows line up with labelled entries; unlike
// those labels, this one does not wrap.
QLabel* rightAligned80(const std::string& text) {
  auto* label = new QLabel(q(text));
  label->setFixedWidth(kLabeledFieldLabelWidth);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

}  // namespace

GeneralTab::GeneralTab(AppSettings& settings, Defaults& defaults, PlatformCapabilities capabilities, QWidget* parent)
    : QScrollArea(parent), model_(settings, defaults, capabilities) {
  setFrameShape(QFrame::NoFrame);
  // A resizable widget follows the viewport's width, and with no horizontal bar the text wraps
  // instead of scrolling sideways.
  setWidgetResizable(true);
  setAutoFillBackground(false);
  // Neither the viewport nor the column paints a fill, so whatever is behind the page stays
  // visible.
  viewport()->setAutoFillBackground(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);  // a visible scroll indicator
  useClearScrollBars(this);

  // The column: 20 between blocks, 24 in from every side.
  auto* column = new QWidget;
  column->setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(20);
  auto add = [layout](QWidget* w) { layout->addWidget(w); };

  permissions_ = new PermissionsSection(capabilities);
  add(permissions_);
  // Each call appends a card to the page column, so the cards appear in call order: language,
  // output, behaviour, shortcuts.
  auto group = [&](Group g, int spacing) {
    auto [box, inner] = makeGroup(g, spacing);
    add(box);
    return inner;
  };

  QVBoxLayout* language = group(Group::language, 8);
  speak_ = picker(model_.speakingLanguage());
  language->addWidget(titled(model_.speakingLanguage().title, speak_));
  // A click writes the choice to the model at once; what the control shows is set by refresh.
  appLanguage_ = new SegmentedControl(labelsOf(model_.appLanguage()),
                                      [this](int i) { model_.chooseAppLanguage(static_cast<size_t>(i)); });
  language->addWidget(titled(model_.appLanguage().title, appLanguage_, 260));

  QVBoxLayout* output = group(Group::output, 8);
  mode_ = new SegmentedControl(labelsOf(model_.outputMode()),
                               [this](int i) { model_.chooseOutputMode(static_cast<size_t>(i)); });
  output->addWidget(titled(model_.outputMode().title, mode_));
  // Left empty here; refresh fills it from the model, whose description follows the output mode.
  modeDescription_ = new QLabel;
  modeDescription_->setFont(settingsstyle::font(TextStyle::caption));
  modeDescription_->setWordWrap(true);
  tintSecondary(modeDescription_);
  output->addWidget(modeDescription_);

  QVBoxLayout* behavior = group(Group::behavior, 8);
  target_ = picker(model_.translationTarget());
  behavior->addWidget(titled(model_.translationTarget().title, target_, 260));
  // QCheckBox::clicked fires only on user action and not on setChecked, so refresh can set the
  // boxes without writing them back to the model.
  auto check = [&](const GeneralPageModel::CheckBox& box, void (GeneralPageModel::*set)(bool)) {
    auto* c = addCheckRow(box.title, behavior, box.help);
    // With the checkbox as the context object, the connection ends when the checkbox is destroyed.
    QObject::connect(c, &QCheckBox::clicked, c, [this, set](bool on) { (model_.*set)(on); });
    return c;
  };
  context_ = check(model_.useFocusedContext(), &GeneralPageModel::setUseFocusedContext);
  screenTerms_ = check(model_.useScreenTerms(), &GeneralPageModel::setUseScreenTerms);
  // Without a value from the model no row is added and preview_ stays null.
  if (auto preview = model_.showsTextWhileSpeaking())
    preview_ = check(*preview, &GeneralPageModel::setShowsTextWhileSpeaking);
  mute_ = check(model_.muteSystemAudio(), &GeneralPageModel::setMuteSystemAudio);
  autoSend_ = check(model_.autoSend(), &GeneralPageModel::setAutoSend);

  // One container holds the send-key row, the delay row and the note, so refresh shows or hides
  // them together.
  autoSendRows_ = new QWidget;
  auto* rows = new QVBoxLayout(autoSendRows_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(8);
  {
    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(rightAligned80(GeneralPageModel::sendKeyRowLabel()));
    sendKey_ = new SegmentedControl(labelsOf(model_.sendKey()),
                                    [this](int i) { model_.chooseSendKey(static_cast<size_t>(i)); });
    sendKey_->setFixedWidth(200);
    keyRow->addWidget(sendKey_);
    keyRow->addStretch(1);
    rows->addLayout(keyRow);
    auto* delayRow = new QHBoxLayout;
    delayRow->addWidget(rightAligned80(GeneralPageModel::delayRowLabel()));
    // The stepper reports only a direction; the model changes the delay, and refresh shows the new
    // title and limits.
    delay_ = new Stepper([this](int direction) { model_.stepDelay(direction); });
    delayRow->addWidget(delay_);
    delayRow->addStretch(1);
    rows->addLayout(delayRow);
    // The note is read once here and is not updated by refresh.
    auto* note = new QLabel(q(model_.autoSendNote()));
    note->setFont(settingsstyle::font(TextStyle::caption));
    tintSecondary(note);
    rows->addWidget(note);
  }
  behavior->addWidget(autoSendRows_);

  QVBoxLayout* shortcuts = group(Group::shortcuts, 4);
  {
    QFont keysFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    keysFont.setPointSizeF(settingsstyle::font(TextStyle::caption).pointSizeF());
    keysFont.setWeight(QFont::DemiBold);
    QFontMetrics metrics(keysFont);
    // The key column is at least 150; a longest key text measuring 170 makes it 178, 8 being the
    // room left after the text.
    int keysWidth = 150;
    auto list = GeneralPageModel::shortcuts();
    // Key names on Linux are words, longer than symbols: the column grows to
    // the longest so that the descriptions still line up.
    for (const auto& row : list) keysWidth = std::max(keysWidth, metrics.horizontalAdvance(q(row.keys)) + 8);
    for (const auto& row : list) {
      auto* line = new QHBoxLayout;
      line->setSpacing(8);
      auto* keys = new QLabel(q(row.keys));
      keys->setFont(keysFont);
      keys->setFixedWidth(keysWidth);
      auto* what = new QLabel(q(row.what));
      what->setFont(settingsstyle::font(TextStyle::caption));
      what->setWordWrap(true);
      // Both start at the top, so their first lines share a baseline.
      line->addWidget(keys, 0, Qt::AlignTop);
      line->addWidget(what, 1);
      shortcuts->addLayout(line);
      shortcutKeys_.push_back(keys);
    }
    auto* note = new QLabel(q(GeneralPageModel::shortcutsNote()));
    note->setFont(settingsstyle::font(TextStyle::caption));
    note->setWordWrap(true);
    tintSecondary(note);
    shortcuts->addWidget(note);
  }
  // The stretch keeps the blocks at the top when the window is taller than the page.
  layout->addStretch(1);
  setWidget(column);
  column->setAutoFillBackground(false);  // setWidget() turns it on; the backdrop shows through

  // activated is emitted only for a user's choice, not for setCurrentIndex, so the values refresh
  // sets do not echo back to the model.
  QObject::connect(speak_, qOverload<int>(&QComboBox::activated), this,
                   [this](int i) { model_.chooseSpeakingLanguage(static_cast<size_t>(i)); });
  QObject::connect(target_, qOverload<int>(&QComboBox::activated), this,
                   [this](int i) { model_.chooseTranslationTarget(static_cast<size_t>(i)); });
  // The subscription outlives nothing it can see: the QPointer turns a snapshot that arrives after
  // the page is gone into no call.
  QPointer<GeneralTab> self(this);
  // The snapshot itself is ignored; refresh reads everything from the model again.
  settingsChanges_ = settings.subscribe([self](const AppSettings::Snapshot&) {
    if (self) self->refresh();
  });
  // The controls were built without values; this first refresh shows the current settings.
  refresh();
}

void GeneralTab::refresh() {
  // value_or(-1) leaves the combo box with no current item when nothing is selected.
  speak_->setCurrentIndex(indexOf(model_.speakingLanguage()).value_or(-1));
  appLanguage_->setSelected(indexOf(model_.appLanguage()));
  mode_->setSelected(indexOf(model_.outputMode()));
  modeDescription_->setText(q(model_.modeDescription()));
  target_->setCurrentIndex(indexOf(model_.translationTarget()).value_or(-1));
  auto apply = [](QCheckBox* c, const GeneralPageModel::CheckBox& box) {
    c->setChecked(box.checked);
    // Enabling applies to the checkbox's parent widget, so everything in that parent greys out
    // with it.
    c->parentWidget()->setEnabled(box.enabled);
  };
  apply(context_, model_.useFocusedContext());
  apply(screenTerms_, model_.useScreenTerms());
  // preview_ exists only if the model offered the option at construction; the inner check also
  // covers the model ceasing to offer it.
  if (preview_) {
    if (auto preview = model_.showsTextWhileSpeaking()) apply(preview_, *preview);
  }
  apply(mute_, model_.muteSystemAudio());
  apply(autoSend_, model_.autoSend());
  autoSendRows_->setVisible(model_.showsAutoSendRows());
  sendKey_->setSelected(indexOf(model_.sendKey()));
  delay_->setTitle(model_.delayTitle());
  // Each end's button follows canStepDelay for that direction, so the stepper stops at the delay's
  // limits.
  delay_->setLimits(model_.canStepDelay(-1), model_.canStepDelay(+1));
}

}  // namespace sayloom
