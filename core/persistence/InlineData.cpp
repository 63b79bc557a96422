/*
 * Keeps a byte block in data_ and converts it to and from Base64, streams, files and XML elements.
 * Setters prepare the new bytes first and swap them in inside Updating, while getters copy or
 * measure them under a read section. The XML helpers at the end work purely through the interface.
 */
#include "core/persistence/InlineData.h"

#include <sstream>
#include <utility>

#include "core/object/Exceptions.h"
#include "core/tools/FileTools.h"
#include "core/tools/TextTools.h"

namespace kes {

namespace {
constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;
}  // namespace

void TInlineData::Assign(const Ref<IInlineData>& value) {
  Updating(*this, [&] {
    // Assigning the object to itself skips the copy but still sets the change flags; a null value
    // empties the data.
    if (value && value.Identity() != static_cast<IInterface*>(static_cast<IInlineData*>(this))) {
      std::ostringstream copy;
      value->WriteToStream(copy);
      data_ = std::move(copy).str();
    } else if (!value) {
      data_.clear();
    }
    changeFlags_ = kAllChangeFlags;
  });
}

void TInlineData::Clear() {
  Updating(*this, [&] {
    data_.clear();
    changeFlags_ = kAllChangeFlags;
  });
}

bool TInlineData::HasData() {
  return GetSize() > 0;
}

std::string TInlineData::GetBase64String() {
  ReadGuard<TInlineData> read(*this);
  return Base64Encode(data_, false);
}

std::int64_t TInlineData::GetSize() {
  ReadGuard<TInlineData> read(*this);
  return static_cast<std::int64_t>(data_.size());
}

void TInlineData::SetBase64String(const std::string& value) {
  // Decoding comes before the update, so an exception here leaves data_ untouched.
  std::string decoded = Base64Decode(value);
  Updating(*this, [&] {
    data_ = std::move(decoded);
    changeFlags_ = kAllChangeFlags;
  });
}

void TInlineData::WriteToStream(std::ostream& stream) {
  Updating(*this, [&] { stream.write(data_.data(), static_cast<std::streamsize>(data_.size())); });
}

void TInlineData::LoadFromFile(const std::filesystem::path& fileName) {
  SetBytes(ReadWholeFile(fileName));
}

void TInlineData::LoadFromStream(std::istream& stream) {
  // seekg does nothing on a stream whose fail bit is still set, as after an earlier read to the
  // end.
  stream.clear();
  stream.seekg(0, std::ios::beg);
  std::string bytes;
  char buffer[65536];
  // The last short read fails but still delivers bytes: 70000 bytes arrive as 65536, then 4464
  // with a failed read, and the next gcount of 0 ends the loop.
  while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0)
    bytes.append(buffer, static_cast<std::size_t>(stream.gcount()));
  Updating(*this, [&] { data_ = std::move(bytes); });
}

std::string TInlineData::Bytes() {
  ReadGuard<TInlineData> read(*this);
  return data_;
}

void TInlineData::SetBytes(std::string bytes) {
  Updating(*this, [&] {
    data_ = std::move(bytes);
    changeFlags_ = kAllChangeFlags;
  });
}

XMLNode AddInlineDataElement(const XMLNode& parent, const std::string& name, const Ref<IInlineData>& data) {
  return AddXMLTextElement(parent, name, data ? data->GetBase64String() : std::string());
}

void ReadInlineDataElement(const XMLNode& element, const Ref<IInlineData>& data) {
  if (!data) return;
  // A null element is passed on as empty text, so it replaces the old data instead of keeping it.
  data->SetBase64String(element ? element.Text() : std::string());
}

}  // namespace kes
