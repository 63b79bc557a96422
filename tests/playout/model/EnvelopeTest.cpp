/*
 * Checks a volume envelope: points of position and value, kept in order of position, between a
 * start and an end value that belong to the envelope rather than to its points. The tests add
 * points, then read them back by index, through interpolation, through assignment or through XML.
 * Interpolated values depend on the duration passed with each call, since the end value applies
 * there. The XML tests switch the process-wide decimal separator, so each setting is bound to a
 * scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/object/Exceptions.h"
#include "playout/model/Envelope.h"
#include "tests/playout/model/ModelTestSupport.h"

namespace kes {
namespace {

constexpr TTimeValue kSecond = kTimeValuePerSecond;

class EnvelopeTest : public ::testing::Test, protected test::ModelTestBase {
 protected:
  // Start and end values default to 0, so tests that look only at points can leave them out.
  Ref<TEnvelope> NewEnvelope(float startValue = 0.0f, float endValue = 0.0f) {
    return Make<TEnvelope>(data_, startValue, endValue);
  }
};

// Add returns the index where the point landed. The point at 2 s goes in front and pushes the
// first one to index 1; the second point at 5 s then goes behind its equal, at index 2.
TEST_F(EnvelopeTest, AddKeepsPositionsAscendingAndEqualPositionsInAddingOrder) {
  auto envelope = NewEnvelope();
  EXPECT_EQ(envelope->Add(5 * kSecond, -1.0f), 0);
  EXPECT_EQ(envelope->Add(2 * kSecond, -2.0f), 0);
  EXPECT_EQ(envelope->Add(5 * kSecond, -3.0f), 2);
  ASSERT_EQ(envelope->GetCount(), 3);
  EXPECT_EQ(envelope->GetPosition(0), 2 * kSecond);
  EXPECT_EQ(envelope->GetValue(0), -2.0f);
  EXPECT_EQ(envelope->GetValue(1), -1.0f);
  EXPECT_EQ(envelope->GetValue(2), -3.0f);
}

TEST_F(EnvelopeTest, ValueAtPositionInterpolatesBetweenAtAndAroundPoints) {
  struct Case {
    float startValue, endValue;
    std::vector<std::pair<TTimeValue, float>> points;
    TTimeValue position, duration;
    float expected;
  };
  // Each value lies on a straight line between its neighbours. With two points, 15 s is halfway
  // from -6 to -12, giving -9. At 30 s of 40 s the line runs from -12 at 20 s to the end value 0,
  // so half of it is left: -6.
  const std::vector<std::pair<TTimeValue, float>> one{{10 * kSecond, -6.0f}};
  const std::vector<std::pair<TTimeValue, float>> two{{10 * kSecond, -6.0f}, {20 * kSecond, -12.0f}};
  const Case cases[] = {
      {0, 0, one, 5 * kSecond, 20 * kSecond, -3.0f},    // from the start value to the point
      {0, 0, one, 10 * kSecond, 20 * kSecond, -6.0f},   // exactly at the point
      {0, 0, one, 15 * kSecond, 20 * kSecond, -3.0f},   // from the point to the end value
      {0, 0, one, 30 * kSecond, 20 * kSecond, 0.0f},    // past the duration: the end value
      {0, 0, one, 0, 20 * kSecond, 0.0f},               // at 0: the start value
      {0, 0, two, 15 * kSecond, 40 * kSecond, -9.0f},   // between two points
      {0, 0, two, 20 * kSecond, 40 * kSecond, -12.0f},  // at the second point
      {0, 0, two, 30 * kSecond, 40 * kSecond, -6.0f},   // after the last point
      {-10, -20, {}, 0, 10 * kSecond, -10.0f},          // empty: start value at 0
      {-10, -20, {}, 5 * kSecond, 10 * kSecond, -15.0f},
      {-10, -20, {}, 10 * kSecond, 10 * kSecond, -20.0f},
  };
  for (const Case& c : cases) {
    auto envelope = NewEnvelope(c.startValue, c.endValue);
    for (const auto& [position, value] : c.points)
      envelope->Add(position, value);
    EXPECT_FLOAT_EQ(envelope->GetValueAtPosition(c.position, c.duration), c.expected)
        << "position " << c.position << " duration " << c.duration << " points " << c.points.size();
  }
}

// Covers spans of length zero: an empty envelope with no duration, two points at one position, and
// a last point lying exactly at the duration.
TEST_F(EnvelopeTest, ZeroSpansNeverDivideByZero) {
  auto envelope = NewEnvelope(-4.0f, -8.0f);
  EXPECT_FLOAT_EQ(envelope->GetValueAtPosition(0, 0), -4.0f);
  envelope->Add(10 * kSecond, -6.0f);
  envelope->Add(10 * kSecond, -12.0f);
  // Of two points at the same position the first one added decides, so the result is -6 and not
  // -12.
  EXPECT_FLOAT_EQ(envelope->GetValueAtPosition(10 * kSecond, 10 * kSecond), -6.0f);
  // A position beyond the duration gives the same value as the duration itself. Here a point sits
  // there, so its -6 applies instead of the end value -8.
  const float past = envelope->GetValueAtPosition(11 * kSecond, 10 * kSecond);
  EXPECT_TRUE(std::isfinite(past));
  EXPECT_FLOAT_EQ(past, -6.0f);
}

TEST_F(EnvelopeTest, IndexesOutsideThePointsRaiseRangeErrors) {
  auto envelope = NewEnvelope();
  envelope->Add(kSecond, -1.0f);
  try {
    // The count is the first invalid index. A try block is used instead of EXPECT_THROW because
    // the message text is checked too.
    envelope->Delete(envelope->GetCount());
    ADD_FAILURE() << "Delete(Count) did not raise";
  } catch (const ERangeError& e) {
    EXPECT_EQ(e.Message(), "Range check error.");
  }
  EXPECT_THROW(envelope->Delete(-1), ERangeError);
  EXPECT_THROW(envelope->GetPosition(1), ERangeError);
  EXPECT_THROW(envelope->GetValue(-1), ERangeError);
  // Succeeds only because the failed deletions above left the single point in place.
  envelope->Delete(0);
  EXPECT_EQ(envelope->GetCount(), 0);
}

TEST_F(EnvelopeTest, AssignCopiesThePointsButNotStartAndEndValues) {
  auto source = NewEnvelope(-30.0f, -40.0f);
  // Added in descending order, so the target must show the sorted result: index 0 is 1 s and index
  // 1 is 3 s.
  source->Add(3 * kSecond, -3.0f);
  source->Add(kSecond, -1.0f);
  auto target = NewEnvelope(0.0f, 0.0f);
  target->Add(7 * kSecond, -7.0f);
  target->Assign(Ref<IEnvelope>(source.get()));
  ASSERT_EQ(target->GetCount(), 2);
  EXPECT_EQ(target->GetPosition(0), kSecond);
  EXPECT_EQ(target->GetValue(1), -3.0f);
  EXPECT_EQ(target->StartValue(), 0.0f);
  EXPECT_EQ(target->EndValue(), 0.0f);
  // Assigning an envelope to itself must not clear the points before they are read.
  target->Assign(Ref<IEnvelope>(target.get()));
  EXPECT_EQ(target->GetCount(), 2);
}

TEST_F(EnvelopeTest, XmlRoundTripAcrossDecimalSeparators) {
  auto envelope = NewEnvelope();
  envelope->Add(12345678, -3.5f);
  // 0.1 has no exact binary form, so the exact comparison below holds only if enough digits are
  // written. The next point shares its position, which tests that their order survives as well.
  envelope->Add(2 * kSecond, 0.1f);
  envelope->Add(2 * kSecond, -12.25f);
  Ref<IXMLDocument> document = CreateXMLDocument();
  XMLNode node;
  {
    // Ends with the block, so the old separator is back before the dot is installed for reading.
    test::DecimalSeparatorScope comma(",");
    node = As<IXMLStorage>(Ref<IEnvelope>(envelope.get()))->SaveAsXML(document);
  }
  ASSERT_EQ(node.NodeName(), "VolumeEnvelope");
  const auto points = node.ChildNodes();
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].NodeName(), "EnvelopePoint");
  EXPECT_EQ(points[0].GetAttribute("Position"), "12345678");
  // Values follow the regional separator when written. The reader must therefore accept "-3,5"
  // while a dot is set.
  EXPECT_EQ(points[0].GetAttribute("Value"), "-3,5");

  test::DecimalSeparatorScope dot(".");
  auto copy = NewEnvelope();
  copy->LoadFromXML(node);
  ASSERT_EQ(copy->GetCount(), envelope->GetCount());
  for (std::int32_t i = 0; i < copy->GetCount(); ++i) {
    EXPECT_EQ(copy->GetPosition(i), envelope->GetPosition(i)) << i;
    EXPECT_EQ(copy->GetValue(i), envelope->GetValue(i)) << i;
  }
  EXPECT_EQ(Warnings(), 0u);
}

// Of seven elements only the first and last become points. A comma is accepted although the dot is
// set, and "0:05" is read as a time of 5 s, next to plain unit counts.
TEST_F(EnvelopeTest, LoadSkipsIncompleteAndUnreadablePointsWithWarnings) {
  test::DecimalSeparatorScope dot(".");
  Ref<IXMLDocument> document = LoadXMLDocumentFromString(
      "<VolumeEnvelope>"
      "<EnvelopePoint Position='10000000' Value='-1,5'/>"
      "<EnvelopePoint Position='20000000'/>"
      "<EnvelopePoint Value='-2'/>"
      "<Other Position='1' Value='1'/>"
      "<EnvelopePoint Position='30000000' Value='loud'/>"
      "<EnvelopePoint Position='later' Value='-3'/>"
      "<EnvelopePoint Position='0:05' Value='-4.25'/>"
      "</VolumeEnvelope>");
  auto envelope = NewEnvelope();
  // An old point that must be gone afterwards, since loading replaces the content.
  envelope->Add(99 * kSecond, -99.0f);
  envelope->LoadFromXML(document->DocumentElement());
  ASSERT_EQ(envelope->GetCount(), 2);
  EXPECT_EQ(envelope->GetPosition(0), kSecond);
  EXPECT_EQ(envelope->GetValue(0), -1.5f);
  EXPECT_EQ(envelope->GetPosition(1), 5 * kSecond);
  EXPECT_EQ(envelope->GetValue(1), -4.25f);
  // Five elements yield no point, but just two warnings are logged, so some are passed over
  // silently.
  EXPECT_EQ(Warnings(), 2u);
}

}  // namespace
}  // namespace kes
