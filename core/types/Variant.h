#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/object/Interface.h"
#include "core/types/DateTime.h"

namespace kes {

/// Fixed-point currency: the value times 10,000.
struct Currency {
  std::int64_t Scaled = 0;
  friend constexpr bool operator==(const Currency&, const Currency&) = default;
};

/// A tagged value that keeps the platform's type tags (8-, 16-, 32-, 64-bit signed and unsigned,
/// single, double, currency, date, boolean, string, interface, array), because message texts and
/// scripts print and convert by tag. Immutable parts are shared, so copies are cheap; a Variant
/// is not thread-safe itself but may be copied between threads.
class Variant {
 public:
  enum class Type : std::uint8_t {
    Empty,
    Null,
    ShortInt,
    Byte,
    SmallInt,
    Word,
    Integer,
    Cardinal,
    Int64,
    UInt64,
    Single,
    Double,
    Currency,
    Date,
    Boolean,
    String,
    Interface,
    Array
  };
  struct NullTag {
    friend constexpr bool operator==(NullTag, NullTag) noexcept { return true; }
  };

  Variant() = default;
  Variant(NullTag) : v_(NullTag{}) {}
  Variant(std::int8_t x) : v_(x) {}
  Variant(std::uint8_t x) : v_(x) {}
  Variant(std::int16_t x) : v_(x) {}
  Variant(std::uint16_t x) : v_(x) {}
  Variant(std::int32_t x) : v_(x) {}
  Variant(std::uint32_t x) : v_(x) {}
  Variant(long x) : v_(static_cast<std::int64_t>(x)) {}
  Variant(long long x) : v_(static_cast<std::int64_t>(x)) {}
  Variant(unsigned long x) : v_(static_cast<std::uint64_t>(x)) {}
  Variant(unsigned long long x) : v_(static_cast<std::uint64_t>(x)) {}
  Variant(float x) : v_(x) {}
  Variant(double x) : v_(x) {}
  Variant(Currency x) : v_(x) {}
  Variant(TDateTime x) : v_(x) {}
  Variant(bool x) : v_(x) {}
  Variant(std::string x) : v_(std::move(x)) {}
  Variant(const char* x) : v_(std::string(x)) {}
  Variant(std::string_view x) : v_(std::string(x)) {}
  template <class I>
  requires std::is_convertible_v<I*, IInterface*> Variant(const Ref<I>& x) : v_(Ref<IInterface>(x)) {}
  Variant(std::vector<Variant> items) : v_(std::make_shared<const std::vector<Variant>>(std::move(items))) {}

  static Variant Null() { return Variant(NullTag{}); }

  Type VarType() const noexcept { return static_cast<Type>(v_.index()); }
  bool IsEmpty() const noexcept { return VarType() == Type::Empty; }
  bool IsNull() const noexcept { return VarType() == Type::Null; }
  bool IsOrdinal() const noexcept;

  /// Conversions as the platform's Variants do them; EVariantError when impossible,
  /// EConvertError for text that is no number.
  std::int32_t AsInteger() const;
  std::int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  std::string AsString() const;
  TDateTime AsDateTime() const;
  Ref<IInterface> AsInterface() const;
  const std::vector<Variant>& AsArray() const;

  template <class I>
  Ref<I> AsInterfaceOf() const {
    return Query<I>(AsInterface());
  }

  /// Same tag and same value (interfaces by identity, arrays element by element).
  friend bool operator==(const Variant& a, const Variant& b);

  static const char* TypeName(Type t) noexcept;

 private:
  using Storage = std::variant<std::monostate, NullTag, std::int8_t, std::uint8_t, std::int16_t,
                               std::uint16_t, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, float,
                               double, Currency, TDateTime, bool, std::string, Ref<IInterface>,
                               std::shared_ptr<const std::vector<Variant>>>;
  [[noreturn]] void CannotConvert(Type to) const;
  Storage v_;
};

using TVariantArray = std::vector<Variant>;

}  // namespace kes
