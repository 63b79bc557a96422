/*
 * Tests TInlineData, a byte container, through its ways in and out: raw bytes, Base64 text,
 * streams, files, XML elements and Assign. Data builds a filled or empty object, and File writes a
 * file into a temporary folder. Several tests compare the update state before and after a call to
 * see whether it announced a change.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/persistence/InlineData.h"
#include "core/tools/TextTools.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

class InlineDataTest : public ::testing::Test {
 protected:
  Ref<TInlineData> Data(const std::string& bytes = {}) {
    Ref<TInlineData> data = Make<TInlineData>(data_);
    if (!bytes.empty()) data->SetBytes(bytes);
    return data;
  }
  std::filesystem::path File(const std::string& name, const std::string& bytes) {
    const auto path = folder_ / name;
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    // The stream closes as the function returns, so the bytes are written out before the caller
    // opens the path.
    return path;
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  test::TempFolder folder_;
  // The explicit length keeps the zero bytes: without it the string would end before the first
  // one, after 8 of the 11 bytes.
  const std::string binary_ = std::string("\x89PNG\r\n\x1a\n\0\0\xff", 11);
};

TEST_F(InlineDataTest, ClearEmptiesEverything) {
  Ref<TInlineData> data = Data("abc");
  EXPECT_TRUE(data->HasData());
  data->Clear();
  EXPECT_FALSE(data->HasData());
  EXPECT_EQ(data->GetSize(), 0);
  EXPECT_EQ(data->GetBase64String(), "");
}

TEST_F(InlineDataTest, Base64IsOneLineAndRoundTrips) {
  Ref<TInlineData> data = Data(std::string(200, '\x7f') + binary_);
  const std::string text = data->GetBase64String();
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  // Three bytes of 7F make 24 bits, cut into the values 31, 55, 61 and 63, which Base64 writes as
  // f, 3, 9 and /.
  EXPECT_EQ(text.substr(0, 4), "f39/");
  Ref<TInlineData> other = Data();
  other->SetBase64String(text);
  EXPECT_EQ(other->Bytes(), data->Bytes());
  EXPECT_EQ(other->GetBase64String(), text);
}

TEST_F(InlineDataTest, LineBreaksAndBlanksAreSkippedAndAnIncompleteGroupKeepsItsWholeBytes) {
  const std::string bytes(300, 'x');
  Ref<TInlineData> data = Data();
  data->SetBase64String(Base64Encode(bytes, true));
  EXPECT_EQ(data->Bytes(), bytes);
  // The last group, bG8, holds 18 bits: the two whole bytes of "lo" and two bits left over.
  data->SetBase64String(" SGVs\tbG8 ");
  EXPECT_EQ(data->Bytes(), "Hello");
  data->SetBase64String("SGVsbA");  // "Hell" without its padding
  EXPECT_EQ(data->Bytes(), "Hell");
  data->SetBase64String("SGVsbG");  // the last group holds one byte and four bits
  EXPECT_EQ(data->Bytes(), "Hell");
}

TEST_F(InlineDataTest, LoadFromStreamAnnouncesNoChangeButLoadFromFileDoes) {
  Ref<TInlineData> data = Data();
  std::istringstream stream(binary_);
  // Moves off the start to show that LoadFromStream rewinds: all 11 bytes are expected, not the
  // last 7.
  stream.seekg(4);
  std::int32_t state = data->GetUpdateState();
  data->LoadFromStream(stream);
  EXPECT_EQ(data->Bytes(), binary_);
  EXPECT_EQ(data->GetUpdateState(), state);

  // The file holds the same bytes as the object already does, so the state moves even though the
  // content stays equal.
  data->LoadFromFile(File("icon.png", binary_));
  EXPECT_EQ(data->Bytes(), binary_);
  EXPECT_NE(data->GetUpdateState(), state);
}

TEST_F(InlineDataTest, AFileThatCannotBeOpenedKeepsTheData) {
  Ref<TInlineData> data = Data("keep");
  EXPECT_THROW(data->LoadFromFile(folder_ / "missing.png"), EFOpenError);
  EXPECT_EQ(data->Bytes(), "keep");
  // A depth of 0 shows that the failed load left no update open.
  EXPECT_EQ(data->UpdateDepth(), 0);
}

TEST_F(InlineDataTest, AssignCopiesEmptiesAndKeepsItself) {
  Ref<TInlineData> data = Data("abc");
  data->Assign(Ref<IInlineData>(Data("xyz").get()));
  EXPECT_EQ(data->Bytes(), "xyz");
  // With itself as the source, clearing the target before copying would lose the bytes.
  data->Assign(Ref<IInlineData>(data.get()));
  EXPECT_EQ(data->Bytes(), "xyz");
  const std::int32_t state = data->GetUpdateState();
  data->Assign(Ref<IInlineData>(Data().get()));
  EXPECT_FALSE(data->HasData());
  EXPECT_NE(data->GetUpdateState(), state);
}

TEST_F(InlineDataTest, WriteToStreamAppendsAtTheCurrentPosition) {
  Ref<TInlineData> data = Data("data");
  std::ostringstream out;
  out << "head:";
  data->WriteToStream(out);
  EXPECT_EQ(out.str(), "head:data");
}

TEST_F(InlineDataTest, BytesTravelInsideXMLAsBase64) {
  Ref<IXMLDocument> document = CreateXMLDocument();
  XMLNode root = document->CreateElement("Item");
  document->SetDocumentElement(root);
  AddInlineDataElement(root, "IconData", Ref<IInlineData>(Data(binary_).get()));
  const std::string text = SaveXMLToUTF8String(document, ofIndent);
  EXPECT_NE(text.find("<IconData>" + Base64Encode(binary_, false) + "</IconData>"), std::string::npos)
      << text;

  Ref<TInlineData> back = Data();
  // The loaded document is a temporary that lives until this full expression ends, so it outlasts
  // the reading of its node.
  ReadInlineDataElement(LoadXMLDocumentFromString(text)->DocumentElement().ChildByName("IconData"),
                        Ref<IInlineData>(back.get()));
  EXPECT_EQ(back->Bytes(), binary_);
}

}  // namespace
}  // namespace kes
