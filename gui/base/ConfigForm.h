#pragma once

#include <QDialog>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <string>

#include "core/interfaces/IInstanceData.h"
#include "core/object/Exceptions.h"
#include "core/object/InstanceObject.h"
#include "core/object/InterfacedObject.h"

namespace kes::gui {

/// Raised by a dialog's handlers to stop OK without a message: the dialog stays open.
KES_EXCEPTION(EAbort, Exception)

/// The configuration dialog as its embedding window sees it. The face never owns the dialog
/// (its reference counting does nothing): the creator or the Qt parent frees it. GUI thread.
struct IConfigForm : virtual IInterface {
  KES_IID("{AADEF5EE-DD1D-4BAD-B1D4-ECD6A4B18960}");
  virtual bool GetEmbedded() = 0;
  virtual void SetEmbedded(bool value) = 0;
  /// Writes the controls to the object inside one BeginUpdate/EndUpdate of it.
  virtual void ApplyChanges() = 0;
};
KES_REGISTER_INTERFACE(IConfigForm);

class TBaseConfigForm;

/// A registered configuration dialog as the finder sees it; its GUID is the factory category
/// under which every dialog is registered. GUI thread; reference counted, held by the factory.
struct IConfigFormAdapter : virtual IInterface {
  KES_IID("{13D2D4D6-1681-4179-BFF6-A5AE1C0BAEF7}");
  /// How well the dialog edits `object` (0: not at all; deeper interfaces score higher).
  virtual std::int32_t SupportsObject(const Ref<IInterface>& object) = 0;
  /// Shows the dialog modally; true on OK. `isNew` for an object about to be added to a list.
  virtual bool ConfigureObject(const Ref<IInstanceData>& instance, const Ref<IInterface>& object,
                               bool isNew) = 0;
  /// The dialog without buttons and border, for another window to hold (the caller owns it).
  virtual TBaseConfigForm* CreateEmbeddedForm(QWidget* owner, const Ref<IInstanceData>& instance,
                                              const Ref<IInterface>& object) = 0;
};
KES_REGISTER_INTERFACE(IConfigFormAdapter);

/// The base of every per-object configuration dialog: OK, Apply and Cancel under a main panel
/// that subclasses fill; LoadFromObject runs once at Initialize, SaveToObject inside the
/// object's update. GUI thread only; Qt parent ownership; holds instance and object strongly.
class TBaseConfigForm : public QDialog, public TSemiInterfacedObject, public virtual IConfigForm {
  Q_OBJECT
 public:
  TBaseConfigForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IInterface> object);
  ~TBaseConfigForm() override;

  /// Fills the controls (after construction, when virtual calls reach the subclass).
  void Initialize();

  bool GetEmbedded() override { return embedded_; }
  void SetEmbedded(bool value) override;
  void ApplyChanges() override;

  QWidget* MainPanel() const noexcept { return main_; }
  QWidget* ButtonPanel() const noexcept { return buttons_; }
  QPushButton* OkButton() const noexcept { return ok_; }
  QPushButton* ApplyButton() const noexcept { return apply_; }
  QPushButton* CancelButton() const noexcept { return cancel_; }

  /// OK: validate, save inside the object's update, close. An EAbort keeps it open silently.
  void OkClicked();
  /// Apply: validate, save inside the object's update, stay open.
  void ApplyClicked();

 protected:
  virtual void LoadFromObject() {}
  virtual void SaveToObject() {}
  /// Clears `ioOK` to refuse the input (showing its own message through the prompter).
  virtual void ValidateInput(bool& ioOK) { (void)ioOK; }

  const Ref<IInstanceData>& Instance() const noexcept { return instance_; }
  const Ref<IInterface>& Object() const noexcept { return object_; }

 private:
  /// Runs a handler step; EAbort is swallowed, other errors go to the GUI's error box.
  bool Guarded(const std::function<void()>& step);

  Ref<IInstanceData> instance_;
  Ref<IInterface> object_;
  bool embedded_ = false;
  QWidget* main_ = nullptr;
  QWidget* buttons_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* apply_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

/// What a dialog class tells the finder (C++ has no class functions): its score and how to make
/// it. One static descriptor per dialog class; any thread may read it.
class ConfigFormClass {
 public:
  virtual ~ConfigFormClass() = default;
  virtual std::int32_t SupportsObject(const Ref<IInterface>& object) const = 0;
  virtual TBaseConfigForm* Create(QWidget* owner, const Ref<IInstanceData>& instance,
                                  const Ref<IInterface>& object) const = 0;
  /// Shows the dialog modally, frees it, and answers whether OK closed it.
  virtual bool ConfigureObject(const Ref<IInstanceData>& instance, const Ref<IInterface>& object) const;
  /// For a new object; the whole dialog unless a class needs less.
  virtual bool ConfigureNewObject(const Ref<IInstanceData>& instance, const Ref<IInterface>& object) const {
    return ConfigureObject(instance, object);
  }
  /// The factory face of a new adapter on this class ("ConfigForm", never instantiated).
  Ref<IFactoryClass> GetFactoryClass() const;
};

/// The descriptor of dialog class `Form`, which has a static `SupportsObject(object)` and the
/// constructor (owner, instance, object).
template <class Form>
class ConfigFormClassOf : public ConfigFormClass {
 public:
  std::int32_t SupportsObject(const Ref<IInterface>& object) const override {
    return Form::SupportsObject(object);
  }
  TBaseConfigForm* Create(QWidget* owner, const Ref<IInstanceData>& instance,
                          const Ref<IInterface>& object) const override {
    auto* form = new Form(owner, instance, object);
    form->Initialize();
    return form;
  }
  static const ConfigFormClassOf& Get() {
    static const ConfigFormClassOf descriptor;
    return descriptor;
  }
};

/// A registered dialog class in the factory: IFactoryClass ("ConfigForm"; CreateInstance raises
/// "Use ConfigureObject.") and IConfigFormAdapter. GUI thread; reference counted.
class TConfigFormAdapter final : public TInterfacedObject,
                                 public virtual IFactoryClass,
                                 public virtual IConfigFormAdapter {
 public:
  explicit TConfigFormAdapter(const ConfigFormClass& cls) : class_(cls) {}
  std::string GetClassID() override { return "ConfigForm"; }
  std::string GetClassDescription() override { return "Configuration Form"; }
  std::string GetClassCategory() override { return "ConfigForm"; }
  void InitializeClass(const Ref<IInstanceData>&) override {}
  Ref<IInterface> CreateInstance(const Ref<IInstanceData>&) override;
  Ref<IInterface> CreateInstanceWithParameters(const Ref<IInstanceData>&, const TVariantArray&) override;

  std::int32_t SupportsObject(const Ref<IInterface>& object) override {
    return class_.SupportsObject(object);
  }
  bool ConfigureObject(const Ref<IInstanceData>& instance, const Ref<IInterface>& object,
                       bool isNew) override;
  TBaseConfigForm* CreateEmbeddedForm(QWidget* owner, const Ref<IInstanceData>& instance,
                                      const Ref<IInterface>& object) override;

 private:
  const ConfigFormClass& class_;
};

/// The registered dialog with the highest score above 0 for `object` (the first on a tie);
/// null when none edits it.
Ref<IConfigFormAdapter> FindConfigFormAdapter(const Ref<IInstanceData>& instance,
                                              const Ref<IInterface>& object);
/// Edits `object` in its dialog; true without an object or a dialog (nothing to configure).
bool ShowObjectConfigForm(const Ref<IInstanceData>& instance, const Ref<IInterface>& object,
                          bool isNew = false);

/// A factory face of a form class the factory creates by class ID (tool windows, browsers).
struct IFactoryForm : virtual IInterface {
  KES_IID("{EABCE4F2-1C26-48DB-B74F-64371CA2350F}");
  virtual QWidget* GetForm() = 0;
};
KES_REGISTER_INTERFACE(IFactoryForm);

/// The base of windows the factory makes by class ID; the face never owns the window (the
/// caller parents or frees it). GUI thread only; holds the instance strongly.
class TBaseFactoryForm : public QWidget, public TSemiInterfacedObject, public virtual IFactoryForm {
  Q_OBJECT
 public:
  TBaseFactoryForm(QWidget* owner, Ref<IInstanceData> instance);
  QWidget* GetForm() override { return this; }
  const Ref<IInstanceData>& Instance() const noexcept { return instance_; }

 private:
  Ref<IInstanceData> instance_;
};

/// What a factory form class tells the factory: identity and its constructor.
class FactoryFormClass {
 public:
  virtual ~FactoryFormClass() = default;
  virtual std::string GetClassID() const = 0;
  virtual std::string GetClassDescription() const = 0;
  virtual std::string GetClassCategory() const { return {}; }
  virtual TBaseFactoryForm* Create(QWidget* owner, const Ref<IInstanceData>& instance) const = 0;
  Ref<IFactoryClass> GetFactoryClass() const;
};

/// The factory face of a form class; CreateInstance makes a window without owner and answers
/// its IFactoryForm (not counted: the caller takes the window). GUI thread.
class TBaseFactoryFormAdapter final : public TInterfacedObject, public virtual IFactoryClass {
 public:
  explicit TBaseFactoryFormAdapter(const FactoryFormClass& cls) : class_(cls) {}
  std::string GetClassID() override { return class_.GetClassID(); }
  std::string GetClassDescription() override { return class_.GetClassDescription(); }
  std::string GetClassCategory() override { return class_.GetClassCategory(); }
  void InitializeClass(const Ref<IInstanceData>&) override {}
  Ref<IInterface> CreateInstance(const Ref<IInstanceData>& instance) override;
  Ref<IInterface> CreateInstanceWithParameters(const Ref<IInstanceData>& instance,
                                               const TVariantArray&) override {
    return CreateInstance(instance);
  }

 private:
  const FactoryFormClass& class_;
};

}  // namespace kes::gui
