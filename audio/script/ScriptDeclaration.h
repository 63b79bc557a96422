#pragma once

// What the audio layer's script imports share: the record of one interface being declared, and
// natives for members whose C++ values differ from what scripts see (a mixer for its channel id,
// `var` results).

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/object/Exceptions.h"
#include "core/object/Interface.h"
#include "platform/pascal/FrontEnd.h"
#include "platform/pascal/Import.h"
#include "scripting/ScriptBinding.h"
#include "scripting/api/KestrovaInterfacesImport.h"

namespace kes::audio_script {

/// One interface being declared into an import record (null: only recorded): each method takes
/// the next slot and is written down for the order check. Used by the declaring thread.
class Declaration {
 public:
  Declaration(kpascal::ImportContext* context, ScriptInterfaceInfo& info) : context_(context), info_(info) {
    if (context_ != nullptr) type_ = &context_->AddInterface(info.name, info.parent, info.guid);
  }
  /// A method bound to its native (checked natives against the heading: a mismatch is refused).
  /// `HSTREAM` is checked as the cardinal it stands for, which the binding's own names lack.
  Declaration& M(const ScriptNative& native, std::string_view heading) {
    info_.methods.emplace_back(heading);
    if (type_ == nullptr) return *this;
    std::string checked(heading);
    for (std::size_t at = checked.find("HSTREAM"); at != std::string::npos; at = checked.find("HSTREAM", at))
      checked.replace(at, 7, "cardinal");
    kpascal::DeclarationParser parser;
    const kpascal::RoutineDecl* decl = parser.ParseRoutine(checked);
    const bool fits = decl != nullptr && DeclarationMatches(*decl, native);
    type_->Method(heading, fits ? native.fn : kpascal::Native());
    if (!fits) info_.refused.emplace_back(heading);
    return *this;
  }

 private:
  kpascal::ImportContext* context_;
  ScriptInterfaceInfo& info_;
  kpascal::ImportType* type_ = nullptr;
};

/// Declares interfaces one after the other into `context` (null: records only).
class Declarations {
 public:
  explicit Declarations(kpascal::ImportContext* context) : context_(context) { all_.reserve(16); }
  /// `fill` gets the interface's Declaration and adds its methods in slot order.
  template <class Fill>
  void Add(std::string name, std::string parent, std::string guid, Fill&& fill) {
    all_.push_back(ScriptInterfaceInfo{std::move(name), std::move(parent), std::move(guid), {}, {}, {}});
    Declaration d(context_, all_.back());
    fill(d);
  }
  template <class I, class Fill>
  void Add(std::string name, std::string parent, Fill&& fill) {
    Add(std::move(name), std::move(parent), I::IID.ToString(), std::forward<Fill>(fill));
  }
  std::vector<ScriptInterfaceInfo> Take() { return std::move(all_); }

 private:
  kpascal::ImportContext* context_;
  std::vector<ScriptInterfaceInfo> all_;
};

/// The C++ object behind the script object a method is called on, as `I`; EIntfCastError
/// "Interface not supported" when it lacks it.
template <class I>
Ref<I> SelfAs(const kpascal::CallFrame& f) {
  auto* wrapped = dynamic_cast<TScriptInterface*>(f.Self());
  Ref<I> self = wrapped != nullptr ? Query<I>(wrapped->Object()) : nullptr;
  if (!self) throw EIntfCastError("Interface not supported");
  return self;
}

namespace detail {
template <class Sig>
struct Adapter;
template <class R, class I, class... A>
struct Adapter<R (*)(I&, A...)> {
  using Interface = I;
  using Result = R;
  using Args = std::tuple<A...>;
  using Checked = R (*)(A...);
};
}  // namespace detail

/// A checked native for a method the script sees with other values than the C++ member: `F` is a
/// plain function taking the interface the C++ has first (`std::uint32_t Channel(IBassMixer&)`),
/// then the script's arguments; its signature without that first parameter is checked against
/// the heading.
template <auto F>
ScriptNative bindAdapted() {
  using Traits = detail::Adapter<decltype(F)>;
  using I = typename Traits::Interface;
  using Args = typename Traits::Args;
  using R = typename Traits::Result;
  kpascal::Native fn = [](kpascal::CallFrame& f) {
    const Ref<I> self = SelfAs<I>(f);
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      if constexpr (std::is_void_v<R>)
        F(*self, script_detail::FromVal<std::tuple_element_t<K, Args>>(f.Arg(K))...);
      else
        script_detail::SetResult(
            f, F(*self, script_detail::FromVal<std::tuple_element_t<K, Args>>(f.Arg(K))...));
    }
    (std::make_index_sequence<std::tuple_size_v<Args>>{});
  };
  return script_detail::Describe<typename Traits::Checked>(std::move(fn));
}

}  // namespace kes::audio_script
