/*
 * Builds the dialogs that edit an object and finds the right one for it through the factory.
 * ShowObjectConfigForm lets FindConfigFormAdapter score the registered adapters, and the winner
 * hands the call to its descriptor, which makes the form, fills it from the object and runs it. OK
 * and Apply validate first and then write the controls back inside the object's update. Adapters
 * hold their descriptor by reference, so the descriptor has to outlive them. Factory forms use the
 * same pair of descriptor and adapter, but reach the caller as bare windows through
 * CreateInstance.
 */
#include "gui/base/ConfigForm.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/messaging/GuiEventLoop.h"
#include "core/model/IModel.h"

namespace kes::gui {

TBaseConfigForm::TBaseConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object)
    : QDialog(owner), instance_(std::move(instance)), object_(std::move(object)) {
  setObjectName(QStringLiteral("BaseConfigForm"));
  resize(469, 551);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  main_ = new QWidget(this);
  main_->setObjectName(QStringLiteral("pnlMain"));
  layout->addWidget(main_, 1);
  buttons_ = new QWidget(this);
  buttons_->setObjectName(QStringLiteral("pnlButtons"));
  // The height is the 25 pixel buttons plus the row's margins of 8 above and below; the main
  // panel, with stretch 1, takes the rest of the dialog.
  buttons_->setFixedHeight(41);
  auto* row = new QHBoxLayout(buttons_);
  row->setContentsMargins(8, 8, 6, 8);
  row->addStretch(1);
  ok_ = new QPushButton(QString::fromStdString(Tr("OK")), buttons_);
  apply_ = new QPushButton(QString::fromStdString(Tr("Apply")), buttons_);
  cancel_ = new QPushButton(QString::fromStdString(Tr("Cancel")), buttons_);
  for (QPushButton* b : {ok_, apply_, cancel_}) {
    b->setFixedSize(75, 25);
    // With auto-default off, Apply and Cancel do not become the default button by taking the
    // focus, so OK keeps that role.
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  ok_->setObjectName(QStringLiteral("btnOk"));
  apply_->setObjectName(QStringLiteral("btnApply"));
  cancel_->setObjectName(QStringLiteral("btnCancel"));
  ok_->setDefault(true);
  layout->addWidget(buttons_);
  connect(ok_, &QPushButton::clicked, this, &TBaseConfigForm::OkClicked);
  connect(apply_, &QPushButton::clicked, this, &TBaseConfigForm::ApplyClicked);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

TBaseConfigForm::~TBaseConfigForm() = default;

void TBaseConfigForm::Initialize() {
  LoadFromObject();
}

// Changing the window flags hides a widget in Qt, so a dialog that was already visible has to be
// shown again after this call.
void TBaseConfigForm::SetEmbedded(bool value) {
  embedded_ = value;
  buttons_->setVisible(!value);
  if (value) {
    setWindowFlags(Qt::Widget);
  } else {
    setWindowFlags(Qt::Dialog);
  }
}

// An object without IUpdateObject is written directly. EndUpdate runs on the failing path too,
// because an unmatched BeginUpdate would leave the object in its update; the error then goes on to
// the caller, and values written before it stay written.
void TBaseConfigForm::ApplyChanges() {
  Ref<IUpdateObject> update = Query<IUpdateObject>(object_);
  if (update) update->BeginUpdate();
  try {
    SaveToObject();
  } catch (...) {
    if (update) update->EndUpdate();
    throw;
  }
  if (update) update->EndUpdate();
}

bool TBaseConfigForm::Guarded(const std::function<void()>& step) {
  try {
    step();
    // EAbort must be caught ahead of the catch-all, or a silent refusal would show up as an error
    // box.
    return true;
  } catch (const EAbort&) {
  } catch (...) {
    if (IGuiEventLoop* loop = GuiEventLoop()) loop->ReportUnhandled(std::current_exception());
  }
  return false;
}

void TBaseConfigForm::OkClicked() {
  // Saved inside the object's update like Apply: one change message, and an object that
  // restarts on a change restarts once, fully configured.
  Guarded([this] {
    bool ok = true;
    ValidateInput(ok);
    if (!ok) return;
    ApplyChanges();
    // Reached only when saving did not throw, so a failed save leaves the dialog open with the
    // input intact.
    accept();
  });
}

void TBaseConfigForm::ApplyClicked() {
  Guarded([this] {
    bool ok = true;
    ValidateInput(ok);
    if (ok) ApplyChanges();
  });
}

// The form has no Qt parent here, so the unique_ptr is its sole owner. Apply followed by Cancel
// answers false although the object has already been changed.
bool ConfigFormClass::ConfigureObject(const Ref<IInstanceData>& instance,
                                      const Ref<IInterface>& object) const {
  std::unique_ptr<TBaseConfigForm> form(Create(nullptr, instance, object));
  return form->exec() == QDialog::Accepted;
}

Ref<IFactoryClass> ConfigFormClass::GetFactoryClass() const {
  return Ref<IFactoryClass>(Make<TConfigFormAdapter>(*this).get());
}

Ref<IInterface> TConfigFormAdapter::CreateInstance(const Ref<IInstanceData>&) {
  throw Exception("Use ConfigureObject.");
}

Ref<IInterface> TConfigFormAdapter::CreateInstanceWithParameters(const Ref<IInstanceData>&,
                                                                 const TVariantArray&) {
  throw Exception("Use ConfigureObject.");
}

bool TConfigFormAdapter::ConfigureObject(const Ref<IInstanceData>& instance, const Ref<IInterface>& object,
                                         bool isNew) {
  return isNew ? class_.ConfigureNewObject(instance, object) : class_.ConfigureObject(instance, object);
}

// The controls are already loaded when the form turns into a plain child widget, because Create
// calls Initialize on it first.
TBaseConfigForm* TConfigFormAdapter::CreateEmbeddedForm(QWidget* owner, const Ref<IInstanceData>& instance,
                                                        const Ref<IInterface>& object) {
  TBaseConfigForm* form = class_.Create(owner, instance, object);
  form->SetEmbedded(true);
  return form;
}

Ref<IConfigFormAdapter> FindConfigFormAdapter(const Ref<IInstanceData>& instance,
                                              const Ref<IInterface>& object) {
  if (!instance || !object) return nullptr;
  Ref<IFactory> factory = instance->GetFactory();
  if (!factory) return nullptr;
  Ref<IConfigFormAdapter> best;
  std::int32_t bestScore = 0;
  for (const Ref<IFactoryClass>& cls : factory->GetClasses(IConfigFormAdapter::IID)) {
    Ref<IConfigFormAdapter> adapter = Query<IConfigFormAdapter>(cls);
    if (!adapter) continue;
    const std::int32_t score = adapter->SupportsObject(object);
    // The strict comparison drops score 0 and keeps the earlier of two equals: scores 0, 2, 3, 3
    // select the third class.
    if (score > bestScore) {
      bestScore = score;
      best = adapter;
    }
  }
  return best;
}

bool ShowObjectConfigForm(const Ref<IInstanceData>& instance, const Ref<IInterface>& object, bool isNew) {
  if (!object) return true;
  Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(instance, object);
  if (!adapter) return true;
  return adapter->ConfigureObject(instance, object, isNew);
}

TBaseFactoryForm::TBaseFactoryForm(QWidget* owner, Ref<IInstanceData> instance)
    : QWidget(owner), instance_(std::move(instance)) {
  resize(467, 299);
}

Ref<IFactoryClass> FactoryFormClass::GetFactoryClass() const {
  return Ref<IFactoryClass>(Make<TBaseFactoryFormAdapter>(*this).get());
}

// Letting go of the returned reference does not free the window; the caller has to fetch it with
// GetForm and give it a parent or delete it.
Ref<IInterface> TBaseFactoryFormAdapter::CreateInstance(const Ref<IInstanceData>& instance) {
  TBaseFactoryForm* form = class_.Create(nullptr, instance);
  return Ref<IInterface>(static_cast<IFactoryForm*>(form));
}

}  // namespace kes::gui
