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

 private:
  template <class F>
  auto Read(F&& f);
  template <class F>
  void Write(F&& f);

  Ref<IMutex> mutex_;
  std::unique_ptr<TStringList> own_;
  TStringList* strings_;
};

}  // namespace kes
