#pragma once

#include <cstdint>
#include <string>

#include "core/object/Interface.h"
#include "core/object/InterfacedObject.h"

namespace kes {

/// Progress of a long file operation (importers, exporters, database batch work), which stops
/// early when WasCanceled answers true. Called from the thread that does the work.
struct IProgressIndicator : virtual IInterface {
  KES_IID("{57F0505E-81AE-44BA-ACAD-5AE34FD00E60}");
  virtual void StartProgress() = 0;
  virtual void StopProgress() = 0;
  virtual void SetMax(std::int32_t value) = 0;
  virtual void StepIt() = 0;
  virtual void SetTitle(const std::string& value) = 0;
  virtual void SetCurrentItem(const std::string& value) = 0;
  virtual bool WasCanceled() = 0;
  /// An indicator for a nested operation.
  virtual Ref<IProgressIndicator> CreateSubIndicator() = 0;
};
KES_REGISTER_INTERFACE(IProgressIndicator);

/// The indicator passed where no progress is shown: ignores everything, is never cancelled.
/// Stateless, so callable from any thread; reference counted.
class TDummyProgressIndicator : public TInterfacedObject, public virtual IProgressIndicator {
 public:
  void StartProgress() override {}
  void StopProgress() override {}
  void SetMax(std::int32_t) override {}
  void StepIt() override {}
  void SetTitle(const std::string&) override {}
  void SetCurrentItem(const std::string&) override {}
  bool WasCanceled() override { return false; }
  Ref<IProgressIndicator> CreateSubIndicator() override;
};

}  // namespace kes
