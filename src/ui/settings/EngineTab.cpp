/*
 * Builds either the speech or the cleanup engine page inside a scroll area. Each control's user
 * input goes straight into an EngineTabModel setter through a lambda. refresh() then reads the
 * model and AppSettings back into the widgets, mostly by switching visibility and resetting texts.
 * The constructor wires both the model's change callback and a settings subscription to refresh(),
 * each guarded by a QPointer. CloudflareSetupBlock keeps a reference to the same model. Each block
 * is refreshed from EngineTab::refresh through cloudflareBlocks_ and also once when it is built.
 */
#include "ui/settings/EngineTab.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "settings/GlassStyle.h"
#include "ui/settings/ClearScrollBars.h"
#include "ui/keytransfer/KeyTransferDialog.h"
#include "ui/settings/GlassGroupBox.h"
#include "ui/settings/LabeledField.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/Symbol.h"

namespace sayloom {
namespace {

using namespace settingsstyle;
using Model = EngineTabModel;

// Converts model strings to QString, treating the bytes as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Edits a copy of the label's own palette, so the colour change touches only this label.
void setColour(QLabel* label, const QColor& colour) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

// Makes a word-wrapped caption-type label. By default it is dimmed to the secondary colour; pass
// false to keep the normal text colour so a caller can set its own.
QLabel* caption(const std::string& text = {}, bool secondaryColour = true) {
  auto* label = new QLabel(q(text));
  label->setFont(font(TextStyle::caption));
  label->setWordWrap(true);
  if (secondaryColour) setColour(label, secondary(label->palette()));
  return label;
}

// A red caption under a key field, hidden until the keyring refuses a write.
QLabel* failureCaption() {
  // Built without the secondary colour because the red is set right after; refresh shows it only
  // while keyWriteFailed reports the matching slot.
  QLabel* label = caption(Model::keyWriteFailedText(), false);
  setColour(label, QColor(Qt::red));
  label->setVisible(false);
  return label;
}

// A caption link that opens its address through the model's opener.
QLabel* link(EngineTabModel& model) {
  // External opening is off, so QLabel never opens the address itself. linkActivated passes it to
  // model.openURL instead. The lambda holds the model by reference, so the model must outlive the
  // label.
  auto* label = new QLabel;
  label->setFont(font(TextStyle::caption));
  label->setTextFormat(Qt::RichText);
  label->setOpenExternalLinks(false);
  QObject::connect(label, &QLabel::linkActivated, label,
                   [&model](const QString& url) { model.openURL(url.toStdString()); });
  return label;
}

void setLink(QLabel* label, const EngineTabModel::Link& l) {
  // Both address and text are HTML-escaped, so a quote or angle bracket in either cannot break the
  // anchor. For example, text "A & B" is written as "A &amp; B".
  label->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(q(l.url).toHtmlEscaped(), q(l.text).toHtmlEscaped()));
  // The accessible name is the plain link text, not the markup.
  label->setAccessibleName(q(l.text));
}

// Returns a new widget whose vertical layout is handed back through the reference parameter, so
// callers add rows to that layout. The widget owns the layout.
QWidget* column(QVBoxLayout*& layout, int spacing, int inset = 0) {
  auto* w = new QWidget;
  layout = new QVBoxLayout(w);
  layout->setContentsMargins(inset, inset, inset, inset);
  layout->setSpacing(spacing);
  return w;
}

// A group card holding a column `spacing` apart, 8 in from every side.
std::pair<GlassGroupBox*, QVBoxLayout*> group(const GroupLabel& label, int spacing) {
  // The card's content layout gets one inner column widget. The column's layout is returned with
  // the box, so callers add rows to it rather than to the card.
  auto* box = new GlassGroupBox(label);
  QVBoxLayout* inner = nullptr;
  box->content()->addWidget(column(inner, spacing, 8));
  return {box, inner};
}

}  // namespace

// ---- Cloudflare block ----

CloudflareSetupBlock::CloudflareSetupBlock(EngineTabModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  // The block's own layout is zero-margin. refresh() shows either the connected caption or the
  // setup part, never both.
  QVBoxLayout* layout = nullptr;
  auto* self = this;
  layout = new QVBoxLayout(self);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);

  connected_ = caption();
  layout->addWidget(connected_);

  QVBoxLayout* setupColumn = nullptr;
  setupPart_ = column(setupColumn, 6);
  layout->addWidget(setupPart_);
  setup_ = new QPushButton;
  // The button only asks the model to run the setup; the widgets change when the model's change
  // callback triggers a refresh.
  QObject::connect(setup_, &QPushButton::clicked, this, [this] { model_.runCloudflareSetup(); });
  setupColumn->addWidget(setup_, 0, Qt::AlignLeft);
  hint_ = caption();
  setupColumn->addWidget(hint_);
  disclosure_ = new QToolButton;
  disclosure_->setCheckable(true);
  disclosure_->setChecked(false);  // collapsed when first shown
  disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  disclosure_->setArrowType(Qt::RightArrow);
  disclosure_->setAutoRaise(true);
  setupColumn->addWidget(disclosure_, 0, Qt::AlignLeft);

  QVBoxLayout* fieldsColumn = nullptr;
  fields_ = column(fieldsColumn, 6);
  // The fields start hidden to match the unchecked disclosure. toggled fires only on a change, so
  // this initial state has to be set here.
  fields_->setVisible(false);
  setupColumn->addWidget(fields_);
  // The arrow and the fields' visibility both follow the disclosure's checked state.
  QObject::connect(disclosure_, &QToolButton::toggled, this, [this](bool open) {
    disclosure_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    fields_->setVisible(open);
  });

  // The account row: an entry that echoes partial input and shows the stored form once complete.
  auto* accountRow = new QWidget;
  auto* line = new QHBoxLayout(accountRow);
  line->setContentsMargins(0, 0, 0, 0);
  auto* accountLabel = new QLabel(QString::fromUtf8(Model::accountLabel));
  accountLabel->setFixedWidth(kLabeledFieldLabelWidth);
  accountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  account_ = new QLineEdit;
  account_->setPlaceholderText(QString::fromUtf8(Model::accountPlaceholder));
  account_->setAccessibleName(QString::fromUtf8(Model::accountLabel));
  line->addWidget(accountLabel, 0, Qt::AlignVCenter);
  line->addWidget(account_, 1, Qt::AlignVCenter);
  // textEdited fires only for user edits, not for setText, so refresh's programmatic updates are
  // not sent back to the model. Each keystroke calls connectCloudflare with the whole text.
  QObject::connect(account_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { model_.connectCloudflare(text.toStdString()); });
  fieldsColumn->addWidget(accountRow);

  // The field starts with the stored token, and each edit is written through the model.
  token_ = new LabeledSecureField(Model::tokenLabel, model_.settings().cloudflareToken(), Model::tokenPlaceholder,
                                  [this](const std::string& text) { model_.setCloudflareToken(text); });
  token_->entry()->setAccessibleName(QString::fromUtf8(Model::tokenLabel));
  fieldsColumn->addWidget(token_);
  tokenFailed_ = failureCaption();
  fieldsColumn->addWidget(tokenFailed_);
  tokenLink_ = link(model_);
  fieldsColumn->addWidget(tokenLink_);
  // Filled once here so the block shows the current state before EngineTab's first refresh.
  refresh();
}

void CloudflareSetupBlock::refresh() {
  auto block = model_.cloudflareBlock();
  // The connected caption is shown exactly when the model supplies connected text; the setup part
  // is shown otherwise.
  connected_->setVisible(block.connectedText.has_value());
  setupPart_->setVisible(!block.connectedText);
  if (block.connectedText) {
    connected_->setText(q(*block.connectedText));
    // While connected, the hidden setup widgets are left as they are.
    return;
  }
  setup_->setText(q(block.setupButton));
  hint_->setText(q(block.noAccountHint));
  disclosure_->setText(q(block.disclosureTitle));
  QString account = q(model_.settings().cloudflareAccount());
  // The account is rewritten only when it differs, which leaves the cursor alone while the user is
  // typing a value the settings already hold. The blocker silences the entry's signals during the
  // programmatic change.
  if (account_->text() != account) {
    QSignalBlocker quiet(account_);
    account_->setText(account);
  }
  token_->setText(model_.settings().cloudflareToken());
  // The red caption follows the model's failure flag for the Cloudflare key slot.
  tokenFailed_->setVisible(model_.keyWriteFailed(Model::KeySlot::cloudflare));
  setLink(tokenLink_, model_.cloudflareTokenLink());
}

// ---- the page ----

EngineTab::EngineTab(Part part, AppSettings& settings, EngineTabModel::Services services, QWidget* parent)
    : QScrollArea(parent), model_(std::make_unique<EngineTabModel>(part, settings, std::move(services))) {
  // The frame and background fills are turned off so the window's backdrop shows through the
  // scroll area.
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  // With the page resizable to the viewport width, horizontal scrolling is never needed; the
  // vertical bar is always shown.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  useClearScrollBars(this);

  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(20);
  // Only one builder runs, so the widget pointers of the other page stay null; refresh branches on
  // the same part.
  if (part == Part::speech) {
    buildSpeech(layout);
  } else {
    buildCleanup(layout);
  }
  // The trailing stretch keeps the groups packed at the top when the page is taller than its
  // content.
  layout->addStretch(1);
  setWidget(page);
  page->setAutoFillBackground(false);  // setWidget() turns it on; the backdrop shows through

  // Both callbacks hold a QPointer, so a call arriving after the tab is gone does nothing.
  QPointer<EngineTab> self(this);
  model_->setOnChange([self] {
    if (self) self->refresh();
  });
  settingsChanges_ = settings.subscribe([self](const AppSettings::Snapshot&) {
    if (self) self->refresh();
  });
  // Shows the current state before the tab is first displayed.
  refresh();
}

// Drops the model's callback before the model and the widgets are torn down, so the model no
// longer calls into this tab.
EngineTab::~EngineTab() { model_->setOnChange(nullptr); }

// Builds one test row. The speech flag decides which model test the button starts; spinner and
// verdict are driven later by refreshTestRow.
TestRowWidgets EngineTab::makeTestRow(bool speech) {
  TestRowWidgets row;
  row.row = new QWidget;
  auto* line = new QHBoxLayout(row.row);
  line->setContentsMargins(0, 0, 0, 0);
  row.button = new QPushButton(q(Model::testButtonTitle()));
  row.button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  row.spinner = new QProgressBar;
  row.spinner->setRange(0, 0);  // indeterminate
  row.spinner->setTextVisible(false);
  row.spinner->setFixedSize(48, 10);
  // The spinner stays hidden until refreshTestRow reports the test as running.
  row.spinner->setVisible(false);
  row.verdict = caption({}, false);
  // Selectable so a failure message can be copied.
  row.verdict->setTextInteractionFlags(Qt::TextSelectableByMouse);
  line->addWidget(row.button, 0, Qt::AlignVCenter);
  line->addWidget(row.spinner, 0, Qt::AlignVCenter);
  line->addWidget(row.verdict, 1, Qt::AlignVCenter);
  line->addStretch(0);
  QObject::connect(row.button, &QPushButton::clicked, this, [this, speech] {
    if (speech) {
      model_->runSpeechTest();
    } else {
      model_->runLanguageModelTest();
    }
  });
  return row;
}

void EngineTab::buildSpeech(QVBoxLayout* page) {
  auto [who, rows] = group(Model::whoListensLabel(), 8);
  page->addWidget(who);
  // Each engine row appends to engineButtons_, checkmarks_ and engineDescriptions_ in the same
  // order, so index i in each matches engineRows()[i] as refresh expects.
  for (const auto& row : model_->engineRows()) {
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* button = new LeadingButton(q(row.title));
    button->setFixedWidth(170);
    auto* description = caption(row.description);
    auto* check = new QLabel;
    // The checkmark is drawn once in the Highlight colour; refresh only toggles its visibility.
    check->setPixmap(Symbol::pixmap("checkmark", 14, palette().color(QPalette::Highlight)));
    check->setAccessibleName(QStringLiteral("checkmark"));
    line->addWidget(button, 0, Qt::AlignTop);
    line->addWidget(description, 1, Qt::AlignTop);
    line->addWidget(check, 0, Qt::AlignTop);
    rows->addLayout(line);
    engineButtons_.push_back(button);
    checkmarks_.push_back(check);
    engineDescriptions_.push_back(description);
    switch (row.kind) {
      case Model::RowKind::onDevice:
        QObject::connect(button, &QPushButton::clicked, this, [this] { model_->useOnDevice(); });
        break;
      case Model::RowKind::custom:
        QObject::connect(button, &QPushButton::clicked, this, [this] { model_->useCustomServer(); });
        break;
      case Model::RowKind::preset: {
        // The row is a temporary, so the id is copied into the lambda. The preset is looked up in
        // ServicePreset::all() at click time; no match does nothing.
        std::string id = row.presetID;
        QObject::connect(button, &QPushButton::clicked, this, [this, id] {
          for (const auto& preset : ServicePreset::all()) {
            if (preset.id == id) model_->selectSpeechPreset(preset);
          }
        });
        // The Cloudflare block sits directly under the Cloudflare preset's row. If no row carries
        // that id, presetBlock_ stays null, which refresh checks.
        if (id == ServicePreset::cloudflare().id) {
          presetBlock_ = new CloudflareSetupBlock(*model_);
          rows->addWidget(presetBlock_);
          cloudflareBlocks_.push_back(presetBlock_);
        }
        break;
      }
    }
  }

  QVBoxLayout* keyColumn = nullptr;
  presetKeyRow_ = column(keyColumn, 4);
  // Label and placeholder text start empty; refresh fills the placeholder and the link from
  // presetKeyField() and hides the whole row when there is none.
  presetKey_ = new LabeledSecureField(Model::apiKeyLabel, "", "",
                                      [this](const std::string& text) { model_->setSpeechKey(text); });
  presetKey_->entry()->setAccessibleName(QString::fromUtf8(Model::apiKeyLabel));
  keyColumn->addWidget(presetKey_);
  presetKeyFailed_ = failureCaption();
  keyColumn->addWidget(presetKeyFailed_);
  presetKeyLink_ = link(*model_);
  keyColumn->addWidget(presetKeyLink_);
  rows->addWidget(presetKeyRow_);

  rows->addWidget(caption(Model::introText()));
  sendKeys_ = new QPushButton(q(Model::sendKeysTitle()));
  // Opens the key transfer dialog through openKeyTransfer, which also tells the model.
  QObject::connect(sendKeys_, &QPushButton::clicked, this, [this] { openKeyTransfer(); });
  rows->addWidget(sendKeys_, 0, Qt::AlignLeft);

  // The server group.
  auto [server, inner] = group(model_->serverGroupLabel(), 10);
  // Kept so refresh can toggle the group's visibility and retitle it.
  serverGroup_ = server;
  page->addWidget(server);
  QVBoxLayout* fields = nullptr;
  serverFields_ = column(fields, 10);
  endpoint_ = new LabeledField(Model::endpointLabel, "", Model::endpointPlaceholder,
                               [this](const std::string& text) { model_->setSttEndpoint(text); });
  serverKey_ = new LabeledSecureField(Model::apiKeyLabel, "", Model::serverKeyPlaceholder,
                                      [this](const std::string& text) { model_->setSttAPIKey(text); });
  serverKey_->entry()->setAccessibleName(QString::fromUtf8(Model::apiKeyLabel));
  // This caption reads the same speech key slot as the preset key's caption, so refresh shows or
  // hides both together.
  serverKeyFailed_ = failureCaption();
  serverModel_ = new LabeledField(Model::modelLabel, "", Model::serverModelPlaceholder,
                                  [this](const std::string& text) { model_->setSttModel(text); });
  fields->addWidget(endpoint_);
  fields->addWidget(serverKey_);
  fields->addWidget(serverKeyFailed_);
  fields->addWidget(serverModel_);
  fields->addWidget(caption(Model::modelsNote()));
  inner->addWidget(serverFields_);

  speechTest_ = makeTestRow(true);
  inner->addWidget(speechTest_.row);

  QVBoxLayout* backup = nullptr;
  backup_ = column(backup, 8);
  backup->addWidget(settingsstyle::divider());
  backupToggle_ = addCheckRow(Model::backupToggleTitle(), backup);
  // clicked fires only on user interaction, so refresh's setChecked does not write back to the
  // settings.
  QObject::connect(backupToggle_, &QCheckBox::clicked, this, [this](bool on) { model_->setSttBackupEnabled(on); });
  // A second Cloudflare block for the backup section, refreshed with the others through
  // cloudflareBlocks_.
  backupBlock_ = new CloudflareSetupBlock(*model_);
  cloudflareBlocks_.push_back(backupBlock_);
  backup->addWidget(backupBlock_);
  backupCaption_ = caption();
  backup->addWidget(backupCaption_);
  inner->addWidget(backup_);

  // The last-error row reads: red message, a dot separator, then the age in the secondary colour;
  // refresh hides it when there is no error.
  lastErrorRow_ = new QWidget;
  auto* errorLine = new QHBoxLayout(lastErrorRow_);
  errorLine->setContentsMargins(0, 0, 0, 0);
  errorLine->setSpacing(4);
  lastErrorMessage_ = caption({}, false);
  setColour(lastErrorMessage_, QColor(Qt::red));
  lastErrorAge_ = caption();
  errorLine->addWidget(lastErrorMessage_, 1, Qt::AlignVCenter);
  errorLine->addWidget(caption("·"), 0, Qt::AlignVCenter);
  errorLine->addWidget(lastErrorAge_, 0, Qt::AlignVCenter);
  inner->addWidget(lastErrorRow_);
}

void EngineTab::buildCleanup(QVBoxLayout* page) {
  auto [box, inner] = group(Model::cleanupLabel(), 10);
  page->addWidget(box);
  cleanupSwitch_ = addCheckRow(Model::cleanupSwitchTitle(), inner);
  // clicked rather than toggled, so refresh's setChecked on the switch never loops back into
  // setLlmEnabled.
  QObject::connect(cleanupSwitch_, &QCheckBox::clicked, this, [this](bool on) { model_->setLlmEnabled(on); });

  QVBoxLayout* rows = nullptr;
  // Holds every cleanup control below the switch; refresh hides it while cleanup is off.
  cleanupRows_ = column(rows, 10);
  inner->addWidget(cleanupRows_);

  // The label, then the choices, which wrap in a narrow window.
  auto* providers = new QHBoxLayout;
  providers->setSpacing(8);
  auto* writtenBy = new QLabel(q(Model::writtenByLabel()));
  writtenBy->setFixedWidth(kLabeledFieldLabelWidth);
  writtenBy->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  providers->addWidget(writtenBy, 0, Qt::AlignTop);
  auto* choices = new QWidget;
  // FlowLayout lets the service and provider buttons wrap onto more lines when the window is
  // narrow.
  auto* flow = new FlowLayout(choices, 8);
  serviceButton_ = new QPushButton;
  // The service button's label and visibility come from serviceButton() at refresh time.
  QObject::connect(serviceButton_, &QPushButton::clicked, this, [this] { model_->useServiceCleanup(); });
  flow->addWidget(serviceButton_);
  // providerButtons_ keeps the order of providerButtons(), so refresh can relabel by index. Each
  // lambda holds its own copy of the id.
  for (const auto& provider : model_->providerButtons()) {
    auto* button = new QPushButton(q(provider.label));
    std::string id = provider.id;
    QObject::connect(button, &QPushButton::clicked, this, [this, id] { model_->selectCleanupProvider(id); });
    flow->addWidget(button);
    providerButtons_.push_back(button);
  }
  writtenBy->setMinimumHeight(serviceButton_->sizeHint().height());  // level with the first line
  providers->addWidget(choices, 1);
  rows->addLayout(providers);

  // The first of three hint widgets; refresh shows the one matching the model's hint kind.
  hintBlock_ = new CloudflareSetupBlock(*model_);
  cloudflareBlocks_.push_back(hintBlock_);
  rows->addWidget(hintBlock_);
  hintLink_ = link(*model_);
  rows->addWidget(hintLink_);
  hintText_ = caption(Model::anyServerText);
  rows->addWidget(hintText_);

  baseURL_ = new LabeledField(Model::baseURLLabel, "", Model::baseURLPlaceholder(),
                              [this](const std::string& text) { model_->setLlmBaseURL(text); });
  rows->addWidget(baseURL_);
  cleanupKey_ = new LabeledSecureField(Model::apiKeyLabel, "", Model::cleanupKeyPlaceholder,
                                       [this](const std::string& text) { model_->setCleanupKey(text); });
  cleanupKey_->entry()->setAccessibleName(QString::fromUtf8(Model::apiKeyLabel));
  rows->addWidget(cleanupKey_);
  cleanupKeyFailed_ = failureCaption();
  rows->addWidget(cleanupKeyFailed_);
  cleanupModel_ = new LabeledField(Model::modelLabel, "", Model::cleanupModelPlaceholder,
                                   [this](const std::string& text) { model_->setLlmModel(text); });
  rows->addWidget(cleanupModel_);

  // A label, then a stretch; refreshModelPicker inserts the picker at index 1, between them.
  modelPickerRow_ = new QWidget;
  auto* pickerLine = new QHBoxLayout(modelPickerRow_);
  pickerLine->setContentsMargins(0, 0, 0, 0);
  pickerLine->setSpacing(8);
  auto* modelLabel = new QLabel(QString::fromUtf8(Model::modelLabel));
  modelLabel->setFixedWidth(kLabeledFieldLabelWidth);
  modelLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  pickerLine->addWidget(modelLabel, 0, Qt::AlignVCenter);
  pickerLine->addStretch(1);
  rows->addWidget(modelPickerRow_);

  cleanupTest_ = makeTestRow(false);
  rows->addWidget(cleanupTest_.row);
}

// Enabled state and running state are set separately, so the button can be disabled without a
// spinner. An absent verdict hides the verdict label and leaves its old text.
void EngineTab::refreshTestRow(const TestRowWidgets& row, bool running,
                               const std::optional<EngineTabModel::Verdict>& verdict, bool enabled) {
  row.button->setEnabled(enabled);
  row.spinner->setVisible(running);
  row.verdict->setVisible(verdict.has_value());
  if (!verdict) return;
  row.verdict->setText(q(verdict->text));
  // A passing verdict is green, any failure red.
  setColour(row.verdict, verdict->ok ? QColor(0, 150, 60) : QColor(Qt::red));
}

void EngineTab::refreshModelPicker() {
  auto row = model_->modelRow();
  // The model chooses between a free-text model field and a picker; only the matching one is
  // visible.
  cleanupModel_->setVisible(row.kind == Model::ModelRowKind::field);
  modelPickerRow_->setVisible(row.kind == Model::ModelRowKind::picker);
  if (row.kind != Model::ModelRowKind::picker) return;
  // The picker is rebuilt only the first time or when the id list changes, and is reused
  // otherwise. delete on the initial null pointer does nothing.
  if (!modelPicker_ || modelPickerIDs_ != row.ids) {
    delete modelPicker_;
    // The ids are stored before the picker is made, because its callback indexes modelPickerIDs_.
    // The bounds check drops indexes such as -1.
    modelPickerIDs_ = row.ids;
    modelPicker_ = new SegmentedControl(row.labels, [this](int i) {
      if (i >= 0 && static_cast<size_t>(i) < modelPickerIDs_.size()) model_->setLlmModel(modelPickerIDs_[i]);
    });
    static_cast<QHBoxLayout*>(modelPickerRow_->layout())->insertWidget(1, modelPicker_, 1);
  }
  // A selected index picks that segment; nullopt clears the selection.
  modelPicker_->setSelected(row.selected ? std::optional<int>(static_cast<int>(*row.selected)) : std::nullopt);
}

void EngineTab::refresh() {
  const AppSettings& settings = model_->settings();
  // Cloudflare blocks come first because their visibility is set after, per page.
  for (CloudflareSetupBlock* block : cloudflareBlocks_) block->refresh();

  if (model_->part() == Part::speech) {
    auto rows = model_->engineRows();
    // The loop stops at the shorter of the model's rows and the built buttons, so rows beyond
    // those built at construction are ignored.
    for (size_t i = 0; i < rows.size() && i < engineButtons_.size(); ++i) checkmarks_[i]->setVisible(rows[i].selected);
    if (presetBlock_) {
      bool shown = false;
      // The preset block shows if any row asks for Cloudflare setup.
      for (const auto& row : rows) shown = shown || row.showsCloudflareSetup;
      presetBlock_->setVisible(shown);
    }
    auto key = model_->presetKeyField();
    presetKeyRow_->setVisible(key.has_value());
    if (key) {
      presetKey_->entry()->setPlaceholderText(q(key->placeholder));
      presetKey_->setText(settings.sttAPIKey());
      setLink(presetKeyLink_, key->link);
    }
    // One flag drives both speech key captions.
    bool keyFailed = model_->keyWriteFailed(Model::KeySlot::speech);
    presetKeyFailed_->setVisible(keyFailed);
    serverKeyFailed_->setVisible(keyFailed);

    serverGroup_->setVisible(model_->showsServerGroup());
    serverGroup_->titleLabel()->setText(q(model_->serverGroupLabel().title));
    serverFields_->setVisible(model_->showsServerFields());
    endpoint_->setText(settings.sttEndpoint());
    serverKey_->setText(settings.sttAPIKey());
    serverModel_->setText(settings.sttModel());
    refreshTestRow(speechTest_, model_->sttIsTesting(), model_->sttTestResult(), model_->speechTestEnabled());
    backup_->setVisible(model_->showsBackupSection());
    // setChecked does not emit clicked, so this does not call setSttBackupEnabled again.
    backupToggle_->setChecked(settings.sttBackupEnabled());
    backupBlock_->setVisible(model_->backupNeedsSetup());
    std::string backupText = model_->backupCaption();
    // An empty backup caption hides its label.
    backupCaption_->setVisible(!backupText.empty());
    backupCaption_->setText(q(backupText));
    auto error = model_->lastErrorRow();
    lastErrorRow_->setVisible(error.has_value());
    if (error) {
      lastErrorMessage_->setText(QStringLiteral("Last error: ") + q(error->message));
      lastErrorAge_->setText(q(error->age));
    }
    // The speech page ends here; the cleanup pointers are null on this page.
    return;
  }

  // Both the switch and the visibility of the rows below it follow llmEnabled.
  cleanupSwitch_->setChecked(settings.llmEnabled());
  cleanupRows_->setVisible(settings.llmEnabled());
  auto service = model_->serviceButton();
  serviceButton_->setVisible(service.has_value());
  if (service) serviceButton_->setText(q(*service));
  auto providers = model_->providerButtons();
  for (size_t i = 0; i < providers.size() && i < providerButtons_.size(); ++i)
    providerButtons_[i]->setText(q(providers[i].label));
  auto hint = model_->hint();
  // Each hint widget is visible only for its own kind; the link's text and address are set only
  // when it is the one shown.
  hintBlock_->setVisible(hint.kind == Model::HintKind::cloudflareSetup);
  hintLink_->setVisible(hint.kind == Model::HintKind::link);
  hintText_->setVisible(hint.kind == Model::HintKind::text);
  if (hint.kind == Model::HintKind::link) setLink(hintLink_, {hint.text, hint.url});
  baseURL_->setText(settings.llmBaseURL());
  cleanupKey_->setText(settings.llmAPIKey());
  cleanupKeyFailed_->setVisible(model_->keyWriteFailed(Model::KeySlot::cleanup));
  cleanupModel_->setText(settings.llmModel());
  // The model field's text is set above even when refreshModelPicker then hides it in favour of
  // the picker.
  refreshModelPicker();
  refreshTestRow(cleanupTest_, model_->llmIsTesting(), model_->llmTestResult(), model_->languageModelTestEnabled());
}

// The model is told first that the transfer is shown. The dialog is owned by this tab, deleted
// when closed, and opened without blocking. Its finished signal reports the close back to the
// model only while the tab still exists.
void EngineTab::openKeyTransfer() {
  model_->showKeyTransfer();
  auto* dialog = new KeyTransferDialog(model_->settings(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<EngineTab> self(this);
  QObject::connect(dialog, &QDialog::finished, this, [self] {
    if (self) self->model_->keyTransferClosed();
  });
  dialog->open();
}

}  // namespace sayloom
