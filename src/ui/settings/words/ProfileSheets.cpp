/*
 * Builds the widgets for the two profile sheets and for the behavior group they share. Each
 * control writes its change straight into a model object: the group writes to a ProfileBehavior,
 * and the add sheet writes to an AddProfileSheetModel. A refresh method then reads the model back
 * into the widgets, under signal blockers where that could loop. Confirming passes the model's
 * result to the optional callback and closes the sheet through accept().
 */
#include "ui/settings/words/ProfileSheets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "ui/settings/SettingsControls.h"
#include "ui/settings/Symbol.h"

namespace sayloom {
namespace {

// Converts through QString::fromStdString, which reads the bytes as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

// The title sits on the left and the control is pushed to the right edge by the stretch. The
// returned row has no parent until the caller adds it to a layout.
QWidget* labelled(const std::string& title, QWidget* control) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->addWidget(new QLabel(q(title)));
  line->addStretch(1);
  line->addWidget(control);
  return row;
}

}  // namespace

// Only a reference to behavior is kept, so the behavior must outlive the group. Both sheets pass
// their own model member's behavior, which satisfies this.
BehaviorGroup::BehaviorGroup(ProfileBehavior& behavior, QWidget* parent) : QWidget(parent), behavior_(behavior) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  autoSend_ = new QCheckBox(q(ProfileBehavior::autoSendTitle()));
  column->addWidget(autoSend_);
  sendKey_ = new QComboBox;
  for (const auto& option : ProfileBehavior::sendKeyOptions()) sendKey_->addItem(q(option));
  column->addWidget(labelled(ProfileBehavior::sendKeyTitle(), sendKey_));
  // The stepper reports -1 or +1. After the step, refresh rewrites the delay title and
  // re-evaluates which directions may still be stepped.
  delay_ = new Stepper([this](int direction) {
    behavior_.stepDelay(direction);
    refresh();
  });
  column->addWidget(delay_);

  // A toggle needs no refresh, because nothing else on the group depends on auto-send.
  connect(autoSend_, &QCheckBox::toggled, this, [this](bool on) { behavior_.setAutoSend(on); });
  connect(sendKey_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // The combo position is used as an index into allCases<SendKeyType>(), so the item order must
    // match that list. Index -1, which is reported when the combo is emptied, is skipped.
    if (index >= 0) behavior_.setSendKey(allCases<SendKeyType>()[static_cast<std::size_t>(index)]);
  });
  refresh();
}

void BehaviorGroup::refresh() {
  // The blockers stop setChecked and setCurrentIndex from re-entering the handlers above and
  // writing the same values back into behavior.
  QSignalBlocker a(autoSend_), k(sendKey_);
  autoSend_->setChecked(behavior_.autoSend());
  // Enter selects the first item and every other key selects the second.
  sendKey_->setCurrentIndex(behavior_.sendKey() == SendKeyType::enter ? 0 : 1);
  delay_->setTitle(behavior_.delayTitle());
  // Each arrow is enabled only if the behavior allows a step that way; for example, at the lowest
  // delay canStepDelay(-1) disables the down step.
  delay_->setLimits(behavior_.canStepDelay(-1), behavior_.canStepDelay(+1));
}

// The profile is moved into the sheet's model. The application shown at the top is read-only, and
// only the behavior group edits model_.behavior().
ProfileEditorSheet::ProfileEditorSheet(AppProfile profile, ProfileCallback onSave, QWidget* parent)
    : WordsSheet(ProfileEditorSheetModel::title(), ProfileEditorSheetModel::width,
                 ProfileEditorSheetModel::cancelTitle(), ProfileEditorSheetModel::saveTitle(), parent),
      model_(std::move(profile)),
      onSave_(std::move(onSave)) {
  // The application: its name and id, not editable.
  auto* app = new QWidget;
  auto* line = new QHBoxLayout(app);
  line->setContentsMargins(0, 0, 0, 0);
  line->addWidget(new QLabel(q(ProfileEditorSheetModel::appLabel())));
  line->addStretch(1);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  auto* name = new QLabel(q(model_.profile().displayName));
  name->setAlignment(Qt::AlignRight);
  auto* id = new QLabel(q(model_.profile().bundleID));
  id->setAlignment(Qt::AlignRight);
  // The id is drawn in the caption font and the secondary colour, beneath the name.
  id->setFont(settingsstyle::font(settingsstyle::TextStyle::caption));
  QPalette p = id->palette();
  p.setColor(QPalette::WindowText, settingsstyle::secondary(p));
  id->setPalette(p);
  names->addWidget(name);
  names->addWidget(id);
  line->addLayout(names);
  form()->addWidget(app);
  form()->addWidget(sectionHeader(ProfileBehavior::groupTitle()));
  // The group is created without a parent; adding it to the form reparents it into the sheet.
  behavior_ = new BehaviorGroup(model_.behavior());
  form()->addWidget(behavior_);
}

// An empty callback is allowed; the sheet still closes, and nothing receives the edited profile.
void ProfileEditorSheet::confirm() {
  if (onSave_) onSave_(model_.result());
  accept();
}

AddProfileSheet::AddProfileSheet(std::vector<RunningAppChoice> runningApps, ProfileCallback onAdd, QWidget* parent)
    : WordsSheet(AddProfileSheetModel::title(), AddProfileSheetModel::width, AddProfileSheetModel::cancelTitle(),
                 AddProfileSheetModel::addTitle(), parent),
      model_(std::move(runningApps)),
      onAdd_(std::move(onAdd)) {
  form()->addWidget(sectionHeader(AddProfileSheetModel::appHeader()));
  // Without the switch, the model alone decides through isManualEntry whether the picker or the
  // typed fields are shown.
  if (model_.showsManualSwitch()) {
    manual_ = new QCheckBox(q(AddProfileSheetModel::manualSwitchTitle()));
    form()->addWidget(manual_);
    connect(manual_, &QCheckBox::toggled, this, [this](bool on) {
      model_.setUseManual(on);
      refresh();
    });
  }
  picker_ = new QComboBox;
  // The placeholder item carries an empty id as its data, while each running app carries its
  // bundle id.
  picker_->addItem(q(AddProfileSheetModel::selectOption()), QString());
  for (const auto& app : model_.runningApps()) picker_->addItem(q(app.name), q(app.bundleID));
  pickerRow_ = labelled(AddProfileSheetModel::pickerTitle(), picker_);
  form()->addWidget(pickerRow_);
  connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // An index of -1 yields an invalid QVariant, which converts to an empty id.
    model_.setSelectedID(picker_->itemData(index).toString().toStdString());
    refresh();
  });

  // The two typed fields share one container, so refresh can show or hide them together.
  manualRows_ = new QWidget;
  auto* fields = new QVBoxLayout(manualRows_);
  fields->setContentsMargins(0, 0, 0, 0);
  bundleID_ = new QLineEdit;
  name_ = new QLineEdit;
  fields->addWidget(titledField(AddProfileSheetModel::bundleIDPlaceholder(), bundleID_));
  fields->addWidget(titledField(AddProfileSheetModel::namePlaceholder(), name_));
  form()->addWidget(manualRows_);
  connect(bundleID_, &QLineEdit::textChanged, this, [this](const QString& text) {
    model_.setManualBundleID(text.toStdString());
    refresh();
  });
  connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
    model_.setManualName(text.toStdString());
    refresh();
  });

  form()->addWidget(sectionHeader(ProfileBehavior::groupTitle()));
  behavior_ = new BehaviorGroup(model_.behavior());
  form()->addWidget(behavior_);
  // Sets the first visibility of the picker and fields and the enabled state of the main button.
  refresh();
}

void AddProfileSheet::refresh() {
  bool manual = model_.isManualEntry();
  // This is measured before setVisible, relative to the sheet, so it also works while the sheet is
  // unshown. For example, switching from the picker to manual entry finds manualRows_ hidden
  // (false != true), so changed is true. Typing in a field keeps the same mode, so changed stays
  // false.
  bool changed = manualRows_->isVisibleTo(this) != manual || pickerRow_->isVisibleTo(this) == manual;
  manualRows_->setVisible(manual);
  pickerRow_->setVisible(!manual);
  mainButton()->setEnabled(model_.canAdd());
  // Resizing only when the rows were swapped keeps the sheet from resizing on every keystroke.
  if (changed) fitHeight();
}

void AddProfileSheet::confirm() {
  // Reaching confirm while canAdd is false does nothing and leaves the sheet open.
  if (!model_.canAdd()) return;
  if (onAdd_) onAdd_(model_.result());
  accept();
}

}  // namespace sayloom
