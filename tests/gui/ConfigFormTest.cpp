/*
 * Checks how a configuration dialog is chosen for an object and when its input is written back.
 * Forms are registered as adapter classes in a factory and compete by score; the chosen one is
 * shown modally and driven by a timer callback queued beforehand. A message queue observes the
 * probe object and counts its change messages, which shows whether a save was bundled into one
 * update or wrote nothing.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSpinBox>
#include <QTimer>
#include <functional>

#include "core/factory/Factory.h"
#include "core/messaging/MessageQueue.h"
#include "gui/base/ConfigForm.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "tests/core/configobject/ConfigTestObjects.h"
#include "tests/support/TestInstance.h"

namespace kes::gui {
namespace {

using test::TProbeObject;

/// A dialog for probes: one spin box for the setting; saving also enables the object, so a save
/// writes two fields. `Score` and `Name` tell the registered variants apart.
template <int Score, char Name>
class TProbeForm final : public TBaseConfigForm {
 public:
  TProbeForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object)
      : TBaseConfigForm(owner, std::move(instance), std::move(object)) {
    // The spin box is a child of the base's panel and is deleted with it. It has to exist before
    // the object is loaded, as LoadFromObject uses it unchecked.
    spin_ = new QSpinBox(MainPanel());
    spin_->setRange(0, 1000);
    lastMade = Name;
  }
  static std::int32_t SupportsObject(const Ref<IInterface>& object) {
    // A score of 0 means the form does not fit, so an object without IConfigObject gets no dialog.
    return Query<IConfigObject>(object) ? Score : 0;
  }
  QSpinBox* Spin() const { return spin_; }

  // Each instantiation has its own copy of these statics: FormA::refuse leaves FormB alone, and
  // building a FormB does not change FormA::lastMade.
  static inline char lastMade = 0;
  static inline bool refuse = false;
  static inline bool abort = false;

 protected:
  void LoadFromObject() override { spin_->setValue(Probe().Setting()); }
  void SaveToObject() override {
    // Thrown before the first write, so an aborted save leaves both fields as they were.
    if (abort) throw EAbort("stop");
    Probe().SetSetting(spin_->value());
    Probe().SetEnabled(true);
  }
  void ValidateInput(bool& ioOK) override { ioOK = !refuse; }

 private:
  TProbeObject& Probe() { return dynamic_cast<TProbeObject&>(*As<IConfigObject>(Object())); }
  QSpinBox* spin_ = nullptr;
};
using FormLow = TProbeForm<1, 'L'>;
using FormA = TProbeForm<2, 'A'>;
using FormB = TProbeForm<2, 'B'>;

class ConfigForms : public ::testing::Test {
 protected:
  ConfigForms() {
    loop_.SetUnhandledSink([this](const std::string& text) { errors_.push_back(text); });
    instance_->SetFactory(&factory_);
    // Written before the queue observes the probe, so it is not counted, and the first save really
    // changes this field from false to true.
    probe_->SetEnabled(false);
    queue_.SetHandler([this](const Ref<IBaseMessage>& m) {
      if (m->GetMessageType() == "CHANGE") ++changes_;
    });
    queue_.Observe(Ref<IObservable>(static_cast<IConfigObject*>(probe_.get())));
    // Statics outlive a test, and the abort test ends with `abort` still set.
    FormA::refuse = FormA::abort = false;
  }
  ~ConfigForms() override {
    queue_.Unobserve(Ref<IObservable>(static_cast<IConfigObject*>(probe_.get())));
    // The instance holds a plain pointer to factory_, which is destroyed before instance_ because
    // it is declared later.
    instance_->SetFactory(nullptr);
  }
  void RegisterAll() {
    // The order matters: FormLow comes first to show that score beats position, and FormA precedes
    // FormB to settle their tie at 2.
    factory_.RegisterClass(IConfigFormAdapter::IID, ConfigFormClassOf<FormLow>::Get().GetFactoryClass(), 0);
    factory_.RegisterClass(IConfigFormAdapter::IID, ConfigFormClassOf<FormA>::Get().GetFactoryClass(), 0);
    factory_.RegisterClass(IConfigFormAdapter::IID, ConfigFormClassOf<FormB>::Get().GetFactoryClass(), 0);
  }
  Ref<IInterface> Object() { return Ref<IInterface>(static_cast<IConfigObject*>(probe_.get())); }
  /// Runs `act` on the modal dialog once it shows.
  void OnDialog(std::function<void(FormA&)> act) {
    // Call OnDialog before ShowObjectConfigForm, which blocks until the dialog closes; the zero
    // timer then fires in the dialog's own event loop. `act` is copied because OnDialog has
    // returned by that time. The cast also checks that FormA was chosen.
    QTimer::singleShot(0, [act] {
      auto* form = dynamic_cast<FormA*>(QApplication::activeModalWidget());
      ASSERT_NE(form, nullptr);
      act(*form);
    });
  }

  QtGuiEventLoop loop_;
  std::vector<std::string> errors_;
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  TFactory factory_{Ref<IInstanceData>(instance_.get())};
  Ref<TProbeObject> probe_ = Make<TProbeObject>(Ref<IInstanceData>(instance_.get()));
  TSyncMessageQueue queue_{Ref<IInstanceData>(instance_.get()), "ConfigFormTest"};
  int changes_ = 0;
};

TEST_F(ConfigForms, TheHighestScoreWinsAndTheFirstOnATie) {
  EXPECT_TRUE(
      ShowObjectConfigForm(Ref<IInstanceData>(instance_.get()), Object()));  // no dialog: nothing to do
  EXPECT_TRUE(ShowObjectConfigForm(Ref<IInstanceData>(instance_.get()), nullptr));
  RegisterAll();
  Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(Ref<IInstanceData>(instance_.get()), Object());
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->SupportsObject(Object()), 2);
  FormA::lastMade = 0;
  std::unique_ptr<TBaseConfigForm> embedded(
      adapter->CreateEmbeddedForm(nullptr, Ref<IInstanceData>(instance_.get()), Object()));
  EXPECT_EQ(FormA::lastMade, 'A');
  EXPECT_TRUE(embedded->GetEmbedded());
  // The form itself is not shown, so isVisible() would be false either way; isVisibleTo tells
  // whether the panel would appear along with the form.
  EXPECT_FALSE(embedded->ButtonPanel()->isVisibleTo(embedded.get()));
  embedded->SetEmbedded(false);
  EXPECT_TRUE(embedded->ButtonPanel()->isVisibleTo(embedded.get()));
  Ref<IInterface> notConfig = Ref<IInterface>(Make<TBaseList>(Ref<IInstanceData>(instance_.get())).get());
  // A plain list is no IConfigObject, so all three forms score 0 and none is picked.
  EXPECT_FALSE(FindConfigFormAdapter(Ref<IInstanceData>(instance_.get()), notConfig));
}

TEST_F(ConfigForms, ApplyAndOkSaveInsideOneUpdate) {
  RegisterAll();
  probe_->SetSetting(5);
  // The probe is already observed, so the message from the set-up above is dropped from the count.
  changes_ = 0;
  OnDialog([](FormA& form) {
    EXPECT_EQ(form.Spin()->value(), 5);  // loaded from the object
    form.Spin()->setValue(42);
    // Apply takes the setting from 5 to 42 and enabled from false to true, yet may cause just one
    // message. OK then takes 42 to 43.
    form.ApplyButton()->click();
    EXPECT_TRUE(form.isVisible());  // Apply stays open
    form.Spin()->setValue(43);
    form.OkButton()->click();
  });
  EXPECT_TRUE(ShowObjectConfigForm(Ref<IInstanceData>(instance_.get()), Object()));
  EXPECT_EQ(probe_->Setting(), 43);
  EXPECT_TRUE(probe_->GetEnabled());
  EXPECT_EQ(changes_, 2);  // one change message for Apply and one for OK, each writing two fields
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ConfigForms, RefusedInputOrAnAbortWritesNothingAndStaysOpen) {
  RegisterAll();
  probe_->SetSetting(5);
  changes_ = 0;
  OnDialog([](FormA& form) {
    form.Spin()->setValue(7);
    FormA::refuse = true;
    form.OkButton()->click();
    form.ApplyButton()->click();
    EXPECT_TRUE(form.isVisible());
    // With validation passing again, the next click gets as far as SaveToObject, which throws.
    FormA::refuse = false;
    FormA::abort = true;
    form.OkButton()->click();
    EXPECT_TRUE(form.isVisible());
    form.CancelButton()->click();
  });
  // False because the dialog ended through Cancel; neither failed OK closed it.
  EXPECT_FALSE(ShowObjectConfigForm(Ref<IInstanceData>(instance_.get()), Object()));
  EXPECT_EQ(probe_->Setting(), 5);
  EXPECT_EQ(changes_, 0);
  EXPECT_TRUE(errors_.empty());  // EAbort is silent
}

TEST_F(ConfigForms, AdaptersAreNeverMadeByTheFactory) {
  Ref<IFactoryClass> cls = ConfigFormClassOf<FormA>::Get().GetFactoryClass();
  EXPECT_EQ(cls->GetClassID(), "ConfigForm");
  EXPECT_EQ(cls->GetClassDescription(), "Configuration Form");
  EXPECT_EQ(cls->GetClassCategory(), "ConfigForm");
  try {
    // The class object is there to be found and asked for its adapter, so making an instance from
    // it must fail.
    cls->CreateInstance(Ref<IInstanceData>(instance_.get()));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Use ConfigureObject.");
  }
}

}  // namespace
}  // namespace kes::gui
