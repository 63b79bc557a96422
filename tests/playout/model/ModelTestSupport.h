#pragma once

#include <string>

#include "core/factory/Factory.h"
#include "core/types/FormatSettings.h"
#include "playout/engine/CoreModule.h"
#include "tests/support/TestInstance.h"

namespace kes::test {

/// A test instance whose real factory holds what the core module registers. Test thread only.
class ModelTestBase {
 protected:
  ModelTestBase() {
    instance_->SetFactory(&factory_);
    Make<TCoreModule>(data_)->Initialize();
  }
  ~ModelTestBase() { instance_->SetFactory(nullptr); }

  std::size_t Warnings() { return instance_->Logger().Count(lcWarning); }

  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
};

/// Installs regional formats with `separator` as the decimal separator for one scope.
class DecimalSeparatorScope {
 public:
  explicit DecimalSeparatorScope(const std::string& separator) : saved_(*FormatSettings()) {
    TFormatSettings fs = saved_;
    fs.DecimalSeparator = separator;
    fs.ThousandSeparator = separator == "," ? "." : ",";
    SetFormatSettings(fs);
  }
  ~DecimalSeparatorScope() { SetFormatSettings(saved_); }
  DecimalSeparatorScope(const DecimalSeparatorScope&) = delete;
  DecimalSeparatorScope& operator=(const DecimalSeparatorScope&) = delete;

 private:
  TFormatSettings saved_;
};

}  // namespace kes::test
