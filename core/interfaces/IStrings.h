#pragma once

#include <cstdint>
#include <string>

#include "core/object/Interface.h"

namespace kes {

/// A string list handed across interfaces and to scripts, with its own lock. Every operation is
/// atomic under that lock; callable from any thread. Lines are UTF-8; each carries a 32-bit
/// data value. Indices are 0-based.
struct IStrings : virtual IInterface {
  KES_IID("{A6212977-E9D0-4D30-BB9F-A4EDDD956125}");
  virtual int GetCount() = 0;
  virtual std::string GetItem(int iIndex) = 0;
  virtual void SetItem(int iIndex, const std::string& iValue) = 0;
  virtual void Delete(int iIndex) = 0;
  virtual void Clear() = 0;
  virtual void Assign(const Ref<IStrings>& iValue) = 0;
  virtual void Add(const std::string& iValue) = 0;
  virtual void AddObject(const std::string& iValue, std::uint32_t iData) = 0;
  virtual void AddStrings(const Ref<IStrings>& iValues) = 0;
  virtual void Insert(int iIndex, const std::string& iValue) = 0;
  virtual std::string GetValue(const std::string& iKey) = 0;
  virtual void SetValue(const std::string& iKey, const std::string& iValue) = 0;
  virtual std::string GetValueFromIndex(int iIndex) = 0;
  virtual std::string GetName(int iIndex) = 0;
  virtual int IndexOf(const std::string& iValue) = 0;
  virtual int IndexOfName(const std::string& iValue) = 0;
  virtual bool GetSorted() = 0;
  virtual void SetSorted(bool iValue) = 0;
  virtual Ref<IStrings> Clone() = 0;
  virtual std::string GetText() = 0;
  virtual void SetText(const std::string& iValue) = 0;
  virtual std::string GetCommaText() = 0;
  virtual void SetCommaText(const std::string& iValue) = 0;
  virtual std::uint32_t GetData(int iIndex) = 0;
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
  virtual bool BeginWrite() = 0;
  virtual void EndWrite() = 0;
};
KES_REGISTER_INTERFACE(IStrings);

}  // namespace kes
