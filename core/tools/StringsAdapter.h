#pragma once

#include <memory>

#include "core/interfaces/IStrings.h"
#include "core/object/InterfacedObject.h"
#include "core/object/Mutex.h"
#include "core/tools/StringList.h"

namespace kes {

/// IStrings over a TStringList: either its own list (case-insensitive, freed with the adapter)
/// or a list owned by another object, locked with that object's mutex. Callable from any
/// thread; a wrapped list must outlive the adapter.
class TStringsAdapter : public TInterfacedObject, public virtual IStrings {
 public:
  /// A new, empty, owned list with its own TMutex (the platform's `Create`).
  TStringsAdapter();
  /// Wraps `strings` without owning it; `mutex` null gives the adapter its own TMutex.
  TStringsAdapter(TStringList* strings, Ref<IMutex> mutex);
  /// An owned copy of `strings` (lines and data values) with its own TMutex.
  explicit TStringsAdapter(const TStringList& strings);

  static Ref<TStringsAdapter> Create();
  static Ref<TStringsAdapter> CreateWrapper(TStringList* iStrings, Ref<IMutex> iMutex = nullptr);
  static Ref<TStringsAdapter> CreateCopy(const TStringList& iStrings);

  int GetCount() override;
  std::string GetItem(int iIndex) override;
  void SetItem(int iIndex, const std::string& iValue) override;
  void Delete(int iIndex) override;
  void Clear() override;
  void Assign(const Ref<IStrings>& iValue) override;
  void Add(const std::string& iValue) override;
  void AddObject(const std::string& iValue, std::uint32_t iData) override;
  void AddStrings(const Ref<IStrings>& iValues) override;
  void Insert(int iIndex, const std::string& iValue) override;
  std::string GetValue(const std::string& iKey) override;
  void SetValue(const std::string& iKey, const std::string& iValue) override;
  std::string GetValueFromIndex(int iIndex) override;
  std::string GetName(int iIndex) override;
  int IndexOf(const std::string& iValue) override;
  int IndexOfName(const std::string& iValue) override;
  bool GetSorted() override;
  void SetSorted(bool iValue) override;
  Ref<IStrings> Clone() override;
  std::string GetText() override;
  void SetText(const std::string& iValue) override;
  std::string GetCommaText() override;
  void SetCommaText(const std::string& iValue) override;
  std::uint32_t GetData(int iIndex) override;
  void BeginRead() override;
  void EndRead() override;
  bool BeginWrite() override;
  void EndWrite() override;

  /// The list itself, for callers that work on it directly inside BeginWrite/EndWrite.
  TStringList& List() noexcept { return *strings_; }

 private:
  template <class F>
  auto Read(F&& f);
  template <class F>
  void Write(F&& f);

  Ref<IMutex> mutex_;
  std::unique_ptr<TStringList> own_;
  TStringList* strings_;
};

/// A view of a list that an object owns (an item's artists or attributes): forwards to the
/// owner's adapter and keeps the owner (and with it the wrapped list) alive as long as the caller
/// holds the view. Any thread, locking as the adapter does.
class TStringsView final : public TInterfacedObject, public virtual IStrings {
 public:
  TStringsView(Ref<IInterface> owner, Ref<TStringsAdapter> strings)
      : owner_(std::move(owner)), strings_(std::move(strings)) {}

  int GetCount() override { return strings_->GetCount(); }
  std::string GetItem(int iIndex) override { return strings_->GetItem(iIndex); }
  void SetItem(int iIndex, const std::string& iValue) override { strings_->SetItem(iIndex, iValue); }
  void Delete(int iIndex) override { strings_->Delete(iIndex); }
  void Clear() override { strings_->Clear(); }
  void Assign(const Ref<IStrings>& iValue) override { strings_->Assign(iValue); }
  void Add(const std::string& iValue) override { strings_->Add(iValue); }
  void AddObject(const std::string& iValue, std::uint32_t iData) override {
    strings_->AddObject(iValue, iData);
  }
  void AddStrings(const Ref<IStrings>& iValues) override { strings_->AddStrings(iValues); }
  void Insert(int iIndex, const std::string& iValue) override { strings_->Insert(iIndex, iValue); }
  std::string GetValue(const std::string& iKey) override { return strings_->GetValue(iKey); }
  void SetValue(const std::string& iKey, const std::string& iValue) override {
    strings_->SetValue(iKey, iValue);
  }
  std::string GetValueFromIndex(int iIndex) override { return strings_->GetValueFromIndex(iIndex); }
  std::string GetName(int iIndex) override { return strings_->GetName(iIndex); }
  int IndexOf(const std::string& iValue) override { return strings_->IndexOf(iValue); }
  int IndexOfName(const std::string& iValue) override { return strings_->IndexOfName(iValue); }
  bool GetSorted() override { return strings_->GetSorted(); }
  void SetSorted(bool iValue) override { strings_->SetSorted(iValue); }
  Ref<IStrings> Clone() override { return strings_->Clone(); }
  std::string GetText() override { return strings_->GetText(); }
  void SetText(const std::string& iValue) override { strings_->SetText(iValue); }
  std::string GetCommaText() override { return strings_->GetCommaText(); }
  void SetCommaText(const std::string& iValue) override { strings_->SetCommaText(iValue); }
  std::uint32_t GetData(int iIndex) override { return strings_->GetData(iIndex); }
  void BeginRead() override { strings_->BeginRead(); }
  void EndRead() override { strings_->EndRead(); }
  bool BeginWrite() override { return strings_->BeginWrite(); }
  void EndWrite() override { strings_->EndWrite(); }

 private:
  Ref<IInterface> owner_;
  Ref<TStringsAdapter> strings_;
};

}  // namespace kes
