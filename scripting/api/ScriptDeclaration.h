#pragma once

// What every import of interfaces shares: the record of one registered interface, and the
// declaring of its methods in slot order, each bound to a native checked against its heading
// (the record keeps the headings for the order check and those the check refused).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pascal/Import.h"
#include "scripting/ScriptBinding.h"

namespace kes {

/// One registered interface: name, parent, GUID text and its own method headings in slot order.
struct ScriptInterfaceInfo {
  std::string name, parent, guid;
  std::vector<std::string> methods;
  /// Headings whose C++ member takes or gives a value no adapter converts (a span, a C++ callback,
  /// a structure by reference): declared, so the slot order holds, but a call raises.
  std::vector<std::string> unbound;
  /// Headings of bound members that the check against the C++ signature refused (a fault).
  std::vector<std::string> refused;
};

/// The refused headings of `interfaces`, each as "interface: heading".
inline std::vector<std::string> RefusedOf(const std::vector<ScriptInterfaceInfo>& interfaces) {
  std::vector<std::string> refused;
  for (const ScriptInterfaceInfo& info : interfaces)
    for (const std::string& heading : info.refused)
      refused.push_back(info.name + ": " + heading);
  return refused;
}

/// One interface being declared into an import's context (null: only recorded): each method
/// takes the next slot and is written down in `info`. Used by the declaring thread; `info` and
/// the context outlive it.
class ScriptDeclaration {
 public:
  ScriptDeclaration(kpascal::ImportContext* context, ScriptInterfaceInfo& info) : info_(info) {
    if (context != nullptr) type_ = &context->AddInterface(info.name, info.parent, info.guid);
  }
  /// A method bound to `native`; a native its heading does not match is left out (a call raises)
  /// and the heading recorded as refused.
  ScriptDeclaration& M(const ScriptNative& native, std::string_view heading) {
    info_.methods.emplace_back(heading);
    if (type_ != nullptr && !DeclareMethod(*type_, heading, native)) info_.refused.emplace_back(heading);
    return *this;
  }
  /// A method whose C++ member exists (naming it fails the build when it does not) but takes
  /// values no script value can stand for: its slot holds, a call raises.
  template <class Member>
  ScriptDeclaration& U(Member, std::string_view heading) {
    info_.methods.emplace_back(heading);
    info_.unbound.emplace_back(heading);
    if (type_ != nullptr) type_->Method(heading);
    return *this;
  }

 private:
  ScriptInterfaceInfo& info_;
  kpascal::ImportType* type_ = nullptr;
};

/// Declares interfaces one after the other into a context (null: records only) and keeps their
/// records in registration order. Used by the declaring thread.
class ScriptDeclarations {
 public:
  explicit ScriptDeclarations(kpascal::ImportContext* context, std::size_t expected = 16)
      : context_(context) {
    all_.reserve(expected);
  }
  /// `fill` gets the interface's ScriptDeclaration and adds its methods in slot order.
  template <class Fill>
  void Add(std::string name, std::string parent, std::string guid, Fill&& fill) {
    all_.push_back(ScriptInterfaceInfo{std::move(name), std::move(parent), std::move(guid), {}, {}, {}});
    ScriptDeclaration d(context_, all_.back());
    fill(d);
  }
  /// The same with the GUID of the C++ interface `I`.
  template <class I, class Fill>
  void Add(std::string name, std::string parent, Fill&& fill) {
    Add(std::move(name), std::move(parent), I::IID.ToString(), std::forward<Fill>(fill));
  }
  std::vector<ScriptInterfaceInfo> Take() { return std::move(all_); }

 private:
  kpascal::ImportContext* context_;
  std::vector<ScriptInterfaceInfo> all_;
};

}  // namespace kes
