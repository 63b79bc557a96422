#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>

#include "core/model/UpdateObject.h"
#include "core/tools/XmlTools.h"

namespace kes {

/// A small observable block of bytes kept in memory and carried inside XML as Base64 text.
/// Callable from any thread: changes run inside the object's update, reads under its read
/// section.
struct IInlineData : virtual IUpdateObject {
  KES_IID("{E054EA6F-161B-44BC-BD85-A52E9C7EB6B9}");
  /// Replaces the data by `value`'s (this object's own data stays as it is).
  virtual void Assign(const Ref<IInlineData>& value) = 0;
  virtual void Clear() = 0;
  virtual bool HasData() = 0;
  /// The data in Base64 (standard alphabet, "=" padding) in one line; empty for no data.
  virtual std::string GetBase64String() = 0;
  virtual std::int64_t GetSize() = 0;
  /// Decodes `value`; characters outside the alphabet are skipped, an incomplete final group
  /// yields the bytes it holds completely.
  virtual void SetBase64String(const std::string& value) = 0;
  /// Appends the whole data to `stream` at its current position.
  virtual void WriteToStream(std::ostream& stream) = 0;
  /// The bytes of the file; EFOpenError when it cannot be read (the data then stays as it was).
  virtual void LoadFromFile(const std::filesystem::path& fileName) = 0;
  /// The whole of `stream`, from its beginning; announces no change.
  virtual void LoadFromStream(std::istream& stream) = 0;
};
KES_REGISTER_INTERFACE(IInlineData);

/// The in-memory implementation of IInlineData; every announced change sets all change flags.
/// Subclasses may share another object's lock (CreateShared). Callable from any thread; owns its
/// bytes.
class TInlineData : public TUpdateObject, public virtual IInlineData {
  KES_CLASS(TInlineData, TUpdateObject)
 public:
  explicit TInlineData(Ref<IInstanceData> instance) : TUpdateObject(std::move(instance)) {}

  void Assign(const Ref<IInlineData>& value) override;
  void Clear() override;
  bool HasData() override;
  std::string GetBase64String() override;
  std::int64_t GetSize() override;
  void SetBase64String(const std::string& value) override;
  void WriteToStream(std::ostream& stream) override;
  void LoadFromFile(const std::filesystem::path& fileName) override;
  void LoadFromStream(std::istream& stream) override;

  /// A copy of the bytes.
  std::string Bytes();
  /// Replaces the bytes (announces a change).
  void SetBytes(std::string bytes);

 private:
  std::string data_;  // under the object's lock
};
KES_DEFINE_CLASS(TInlineData)

/// Appends to `parent` an element `name` whose text is `data`'s Base64 form, and returns it.
XMLNode AddInlineDataElement(const XMLNode& parent, const std::string& name, const Ref<IInlineData>& data);
/// Sets `data` from the Base64 text of `element` (no data when the element is null or empty).
void ReadInlineDataElement(const XMLNode& element, const Ref<IInlineData>& data);

}  // namespace kes
