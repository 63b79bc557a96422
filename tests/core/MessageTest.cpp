/*
 * Checks the text form of messages, the values a message keeps, and the conversions of Variant on
 * which both rest. A message is built from type, sender and a parameter list, and its text is the
 * type, the sender as sixteen hex digits and one field for each parameter. Number and date fields
 * depend on format settings shared by the whole process, and the creation time on the clock, so
 * tests set these themselves where the result depends on them.
 */
#include <gtest/gtest.h>

#include "core/messaging/Message.h"
#include "core/types/FormatSettings.h"
#include "tests/support/ManualClock.h"

namespace kes {
namespace {

struct Dummy : TInterfacedObject {};

TEST(Message, TextFormPrintsEachParameterByItsType) {
  const Ref<IInterface> object = Ref<Dummy>(Make<Dummy>());
  struct Row {
    Variant value;
    const char* text;
  };
  // Hex fields have a minimum width by type: 2 digits for 16 bits, 4 for 32 and 8 for 64, as in
  // 0A, 00FF and 00000001. A negative 16-bit value is widened with its sign first, so -1 gives
  // eight F. The float 0.1 shows its rounding error because it is widened to double, and types
  // without a text form give a question mark.
  const Row rows[] = {
      {Variant(std::int16_t{10}), "0A"},
      {Variant(std::int16_t{-1}), "FFFFFFFF"},
      {Variant(std::int32_t{255}), "00FF"},
      {Variant(std::int32_t{-1}), "FFFFFFFF"},
      {Variant(std::uint32_t{0x12345}), "12345"},
      {Variant(std::int64_t{1}), "00000001"},
      {Variant(std::int64_t{-2}), "FFFFFFFFFFFFFFFE"},
      {Variant(1.5), "1.5"},
      {Variant(0.1f), "0.100000001490116"},
      {Variant(1e20), "1E20"},
      {Variant(Currency{12345}), "1.2345"},
      {Variant(EncodeDateTime(2026, 3, 7, 13, 5)), "07/03/2026"},
      {Variant(true), "T"},
      {Variant(false), "F"},
      {Variant("a\tb\nc"), "a_b_c"},
      {Variant(std::uint8_t{1}), "?"},
      {Variant(std::int8_t{1}), "?"},
      {Variant(std::uint16_t{1}), "?"},
      {Variant(std::uint64_t{1}), "?"},
      {Variant(object), "?"},
      {Variant(), "?"},
      {Variant(TVariantArray{Variant(1)}), "?"},
  };
  for (const auto& r : rows) {
    auto m = MakeMessage("X", 0, {r.value});
    EXPECT_EQ(m->GetInfo(), std::string("X 0000000000000000 ") + r.text)
        << "type " << Variant::TypeName(r.value.VarType());
  }
}

TEST(Message, TextFormFollowsRegionalSeparatorsAndHasNoTrailingBlank) {
  EXPECT_EQ(MakeMessage("PLAYERCONTROL_START", 0x1234ABCD)->GetInfo(),
            "PLAYERCONTROL_START 000000001234ABCD");
  TFormatSettings german;
  german.DecimalSeparator = ",";
  german.DateSeparator = ".";
  // Applies to the whole process, so the defaults are put back at the end for the tests that
  // follow.
  SetFormatSettings(german);
  auto m = MakeMessage("M", -1, {Variant(2.25), Variant(EncodeDateTime(2026, 12, 21))});
  EXPECT_EQ(m->GetInfo(), "M FFFFFFFFFFFFFFFF 2,25 21.12.2026");
  SetFormatSettings(TFormatSettings{});
}

TEST(Message, KeepsParametersSenderAndCreationTime) {
  // Freezes the time, so the creation time can be compared for equality.
  test::ManualClock clock(EncodeDateTime(2026, 12, 21, 10, 30, 0));
  auto m = MakeMessage("ITEM_START", 77, {Variant(1), Variant("two"), Variant(3.0)});
  EXPECT_EQ(m->GetSender(), 77);
  EXPECT_EQ(m->GetMessageType(), "ITEM_START");
  ASSERT_EQ(m->GetDataCount(), 3);
  EXPECT_EQ(m->GetData(m->GetDataCount() - 1), Variant(3.0));
  EXPECT_EQ(m->GetData(1).AsString(), "two");
  // Three parameters have the indexes 0 to 2, so 3 is the first one past the end.
  EXPECT_THROW(m->GetData(3), EListError);
  EXPECT_THROW(m->GetData(-1), EListError);
  EXPECT_EQ(m->GetCreated(), EncodeDateTime(2026, 12, 21, 10, 30, 0));
}

TEST(Variant, KeepsTagsAndConvertsLikeThePlatform) {
  EXPECT_EQ(Variant(std::uint8_t{1}).VarType(), Variant::Type::Byte);
  EXPECT_EQ(Variant(7).VarType(), Variant::Type::Integer);
  EXPECT_EQ(Variant(std::int64_t{7}).VarType(), Variant::Type::Int64);
  EXPECT_EQ(Variant("x").VarType(), Variant::Type::String);
  EXPECT_EQ(Variant(TDateTime(1.0)).VarType(), Variant::Type::Date);
  EXPECT_EQ(Variant("42").AsInteger(), 42);
  // A leading dollar sign marks a hexadecimal number.
  EXPECT_EQ(Variant("$FF").AsInteger(), 255);
  // True converts to a number with all bits set, which is -1.
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  // Ties go to the even neighbour, so 2.5 falls to 2 while 3.5 rises to 4.
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // banker's rounding
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_TRUE(Variant("True").AsBoolean());
  EXPECT_FALSE(Variant("0").AsBoolean());
  EXPECT_EQ(Variant(false).AsString(), "False");
  EXPECT_EQ(Variant(std::int64_t{-5}).AsString(), "-5");
  EXPECT_THROW(Variant("abc").AsInteger(), EVariantError);
  // Far above 2147483647, the largest 32-bit value, so it must raise instead of wrapping round.
  EXPECT_THROW(Variant(1e12).AsInteger(), EVariantError);
  EXPECT_THROW(Variant::Null().AsString(), EVariantError);
  EXPECT_NE(Variant(1), Variant(std::int64_t{1}));  // the tag is part of the value
}

}  // namespace
}  // namespace kes
