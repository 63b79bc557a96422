#pragma once

#include <QWidget>
#include <string>
#include <string_view>

#include "core/interfaces/IInstanceData.h"
#include "core/object/InstanceObject.h"
#include "core/object/InterfacedObject.h"

namespace kes::gui {

class TBaseConfigPageForm;

/// A registered page of the configuration dialog; its GUID is the factory category of the
/// dialog's pages. GUI thread; reference counted, held by the factory.
struct IConfigPageAdapter : virtual IInterface {
  KES_IID("{71FD2D00-FE00-4AAD-BE2D-C061AB61F5F8}");
  /// The page's place in the dialog's tree: the parent path, a backslash and the page's name.
  virtual std::string GetPagePath() = 0;
  /// A new page for the dialog to hold (the caller parents and frees it).
  virtual TBaseConfigPageForm* CreatePage(QWidget* owner, const Ref<IInstanceData>& instance, bool mode) = 0;
};
KES_REGISTER_INTERFACE(IConfigPageAdapter);

/// "<parent>\<name>", the place of a page in the dialog's tree; the name alone without a parent.
std::string ConfigPagePath(std::string_view parent, std::string_view name);
/// The path of a module's page: under the translated "Modules".
std::string ModuleConfigPagePath(std::string_view name);

/// A page of the configuration dialog, made with (owner, instance, mode flag). FormCreate runs
/// once after construction (subclasses call the inherited one first); ApplyChanges makes the
/// settings take effect and SaveConfiguration writes them (subclasses call the inherited step
/// first). GUI thread only; Qt parent ownership; holds the instance strongly.
class TBaseConfigPageForm : public QWidget {
  Q_OBJECT
 public:
  TBaseConfigPageForm(QWidget* owner, Ref<IInstanceData> instance, bool mode);

  /// Sets the page up; the page class's Create calls it after the constructor.
  virtual void FormCreate() {}
  virtual void ApplyChanges() {}
  virtual void SaveConfiguration() {}

  const Ref<IInstanceData>& Instance() const noexcept { return instance_; }
  bool Mode() const noexcept { return mode_; }

 private:
  Ref<IInstanceData> instance_;
  bool mode_;
};

/// What a page class tells the dialog (C++ has no class functions): its path and how to make it.
class ConfigPageClass {
 public:
  virtual ~ConfigPageClass() = default;
  virtual std::string GetPagePath() const = 0;
  virtual TBaseConfigPageForm* Create(QWidget* owner, const Ref<IInstanceData>& instance,
                                      bool mode) const = 0;
  /// The factory face of a new adapter on this class.
  Ref<IFactoryClass> GetFactoryClass() const;
};

/// The descriptor of page class `Page`, which has a static `GetPagePath()` and the constructor
/// (owner, instance, mode).
template <class Page>
class ConfigPageClassOf : public ConfigPageClass {
 public:
  std::string GetPagePath() const override { return Page::GetPagePath(); }
  TBaseConfigPageForm* Create(QWidget* owner, const Ref<IInstanceData>& instance, bool mode) const override {
    auto* page = new Page(owner, instance, mode);
    page->FormCreate();
    return page;
  }
  static const ConfigPageClassOf& Get() {
    static const ConfigPageClassOf descriptor;
    return descriptor;
  }
};

/// A registered page class in the factory: IFactoryClass ("ConfigPage"; CreateInstance raises)
/// and IConfigPageAdapter. GUI thread; reference counted.
class TConfigPageAdapter final : public TInterfacedObject,
                                 public virtual IFactoryClass,
                                 public virtual IConfigPageAdapter {
 public:
  explicit TConfigPageAdapter(const ConfigPageClass& cls) : class_(cls) {}
  std::string GetClassID() override { return "ConfigPage"; }
  std::string GetClassDescription() override { return GetPagePath(); }
  std::string GetClassCategory() override { return "ConfigPage"; }
  void InitializeClass(const Ref<IInstanceData>&) override {}
  Ref<IInterface> CreateInstance(const Ref<IInstanceData>&) override;
  Ref<IInterface> CreateInstanceWithParameters(const Ref<IInstanceData>&, const TVariantArray&) override;
  std::string GetPagePath() override { return class_.GetPagePath(); }
  TBaseConfigPageForm* CreatePage(QWidget* owner, const Ref<IInstanceData>& instance, bool mode) override {
    return class_.Create(owner, instance, mode);
  }

 private:
  const ConfigPageClass& class_;
};

}  // namespace kes::gui
