#pragma once

// What the database layer's script imports share: recording an interface's method headings while
// declaring them (so that tests see refused bindings), and a native for a script method that
// adapts its object's C++ member instead of calling it as it is.

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/pascal/Import.h"
#include "scripting/ScriptBinding.h"

namespace kes {

/// One interface being declared into a component's context (null: only recorded): its headings
/// in slot order, and those whose checked native the declaration did not match. Used by the
/// declaring thread.
class ScriptInterfaceDeclarer {
 public:
  ScriptInterfaceDeclarer(kpascal::ImportContext* context, std::string_view name, std::string_view parent,
                          const Guid& iid, std::vector<std::string>& headings,
                          std::vector<std::string>& refused)
      : headings_(headings), refused_(refused) {
    if (context != nullptr) type_ = &context->AddInterface(name, parent, iid.ToString());
  }
  /// A method bound to `native`.
  ScriptInterfaceDeclarer& M(const ScriptNative& native, std::string_view heading) {
    headings_.emplace_back(heading);
    if (type_ != nullptr && !DeclareMethod(*type_, heading, native)) refused_.emplace_back(heading);
    return *this;
  }
  /// A method whose C++ member takes values no adapter converts: its slot holds, a call raises.
  ScriptInterfaceDeclarer& U(std::string_view heading) {
    headings_.emplace_back(heading);
    if (type_ != nullptr) type_->Method(heading);
    return *this;
  }

 private:
  kpascal::ImportType* type_ = nullptr;
  std::vector<std::string>& headings_;
  std::vector<std::string>& refused_;
};

/// A native for a method of the script object's interface `I` that calls `F(self, args...)`,
/// where F's first parameter is `const Ref<I>&`; checked against its declaration like
/// bindNative. EIntfCastError "Interface not supported" when the object lacks `I`.
template <auto F>
ScriptNative bindAdapter() {
  using Traits = script_detail::Callable<decltype(F)>;
  using Args = typename Traits::Args;
  using R = typename Traits::Result;
  using SelfRef = script_detail::Plain<std::tuple_element_t<0, Args>>;
  using I = typename script_detail::IsRef<SelfRef>::Interface;
  constexpr std::size_t kArgs = std::tuple_size_v<Args> - 1;
  kpascal::Native fn = [](kpascal::CallFrame& f) {
    auto* wrapped = dynamic_cast<TScriptInterface*>(f.Self());
    Ref<I> self = wrapped != nullptr ? Query<I>(wrapped->Object()) : nullptr;
    if (!self) throw EIntfCastError("Interface not supported");
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      if constexpr (std::is_void_v<R>)
        F(self, script_detail::FromVal<std::tuple_element_t<K + 1, Args>>(f.Arg(K))...);
      else
        script_detail::SetResult(
            f, F(self, script_detail::FromVal<std::tuple_element_t<K + 1, Args>>(f.Arg(K))...));
    }
    (std::make_index_sequence<kArgs>{});
  };
  ScriptNative n;
  n.fn = std::move(fn);
  n.checked = true;
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    n.params = {script_detail::KindOf<std::tuple_element_t<K + 1, Args>>()...};
  }
  (std::make_index_sequence<kArgs>{});
  n.result = script_detail::KindOf<R>();
  return n;
}

}  // namespace kes
