/*
 * Carries a message's type, sender, parameters and creation time, and renders them as text.
 * MakeMessage builds the object behind a counted interface reference, GetData hands out single
 * parameters, and GetInfo joins the type, the sender and each parameter's MessageParameterText
 * with spaces. No method changes the fields after construction, so readers take no lock.
 */
#include "core/messaging/Message.h"

#include <cstdio>

#include "core/types/Clock.h"
#include "core/types/FormatSettings.h"

namespace kes {

TBaseMessage::TBaseMessage(std::string messageType, TObjectID sender, TVariantArray data)
    : sender_(sender), messageType_(std::move(messageType)), data_(std::move(data)), created_(Now()) {}

Variant TBaseMessage::GetData(std::int32_t index) {
  // With three parameters, 0 to 2 pass while -1 and 3 throw; an empty message rejects every index.
  if (index < 0 || static_cast<std::size_t>(index) >= data_.size())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return data_[static_cast<std::size_t>(index)];
}

namespace {
std::string Hex(std::uint64_t value, int minDigits) {
  char buf[32];
  // The width only pads with zeros and never cuts: at width 2, 10 gives 0A and 4660 gives 1234.
  std::snprintf(buf, sizeof buf, "%0*llX", minDigits, static_cast<unsigned long long>(value));
  return buf;
}
}  // namespace

std::string MessageParameterText(const Variant& value) {
  using T = Variant::Type;
  switch (value.VarType()) {
    // Negative values print as their two's complement; 16-bit values widen to 32 bits first,
    // as the platform's hexadecimal conversion does.
    case T::SmallInt:
      // -1 gives FFFFFFFF here, not FFFF, while 5 gives 05.
      return Hex(static_cast<std::uint32_t>(static_cast<std::int32_t>(value.AsInt64())), 2);
    case T::Integer:
      return Hex(static_cast<std::uint32_t>(value.AsInteger()), 4);
    case T::Cardinal:
      return Hex(static_cast<std::uint32_t>(value.AsInt64()), 4);
    case T::Int64:
      return Hex(static_cast<std::uint64_t>(value.AsInt64()), 8);
    case T::Single:
    case T::Double:
    case T::Currency:
      return FloatToStrGeneral(value.AsDouble(), 15, *FormatSettings());
    case T::Date: {
      const auto d = DecodeDate(value.AsDateTime());
      const auto fs = FormatSettings();
      char buf[64];
      // Only the separator follows the settings; the order is fixed, so 3 February 2024 with a dot
      // gives 03.02.2024.
      std::snprintf(buf, sizeof buf, "%02d%s%02d%s%04d", d.Day, fs->DateSeparator.c_str(), d.Month,
                    fs->DateSeparator.c_str(), d.Year);
      return buf;
    }
    case T::Boolean:
      return value.AsBoolean() ? "T" : "F";
    case T::String: {
      std::string s = value.AsString();
      // The cast keeps bytes from 128 up, as in UTF-8 text, from counting as negative and being
      // replaced.
      for (char& c : s)
        if (static_cast<unsigned char>(c) < 32) c = '_';
      return s;
    }
    default:
      return "?";
  }
}

std::string TBaseMessage::GetInfo() {
  std::string text = messageType_ + " " + Hex(static_cast<std::uint64_t>(sender_), 16);
  for (const auto& v : data_) {
    text += ' ';
    text += MessageParameterText(v);
  }
  return text;
}

Ref<IBaseMessage> MakeMessage(std::string messageType, TObjectID sender, TVariantArray data) {
  return Make<TBaseMessage>(std::move(messageType), sender, std::move(data));
}

}  // namespace kes
