/*
 * Takes XML documents through parsing, editing, path queries and saving. Input comes from a string
 * or from a file in a temporary folder, and results are compared as exact saved text, error
 * messages or warnings. Nodes are created by a document but show up in saved text and queries only
 * once they are attached below its document element. Parse errors arrive as EXMLError, while
 * characters that are left out are reported to an optional callback and loading goes on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tools/FileTools.h"
#include "core/tools/XmlChars.h"
#include "core/tools/XmlTools.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace {

// Runs one text through either way of loading and turns the outcome into a string that can be
// compared. Only EXMLError is caught; another exception escapes and fails the test. The folder
// lives until the function returns, so the file exists for the whole load.
std::string LoadError(const std::string& text, bool fromFile) {
  test::TempFolder dir;
  try {
    if (fromFile) {
      WriteFileAtomic(dir / "f.xml", text);
      LoadXMLDocument(dir / "f.xml");
    } else {
      LoadXMLDocumentFromString(text);
    }
  } catch (const EXMLError& e) {
    return e.Message();
  }
  return "no error";
}

TEST(XmlTools, ParseErrorsCarryLineAndPosition) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Lines and positions start at 1. In "  <item a=1/>" the tag opens at 3, the name "a" is at 9,
  // the "=" at 10 and the bad value at 11. With "é" counted as one character, the bad 2 of the
  // third case is at 14; counting bytes would give 15.
  const Case cases[] = {
      // The closing tag of the outer element meets the unclosed inner one: line 3, at "root".
      {"<root>\n  <item>\n</root>\n", "XML Error 14, Line 3, Position 3: Start-end tags mismatch"},
      // An unquoted attribute value: the position of the bad value on line 2.
      {"<root>\n  <item a=1/>\n</root>",
       "XML Error 12, Line 2, Position 11: Error parsing element attribute"},
      // Positions count characters, not bytes ("é" is two bytes).
      {"<r>\n  <\xC3\xA9 x='1' y=2/></r>",
       "XML Error 12, Line 2, Position 14: Error parsing element attribute"},
      // CR LF line ends count as one break.
      {"<r>\r\n<a b=x/></r>", "XML Error 12, Line 2, Position 6: Error parsing element attribute"},
      {"", "XML Error 16, Line 1, Position 1: No document element found"},
  };
  // The same text must fail with the same message from a file and from a string.
  for (const Case& c : cases) {
    EXPECT_EQ(LoadError(c.text, true), c.message) << c.text;
    EXPECT_EQ(LoadError(c.text, false), c.message) << c.text;
  }
}

TEST(XmlTools, DocumentWithoutRootElement) {
  const std::string declarationOnly = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  // The declaration alone parses without an error, so this message has no line or position; the
  // file loader refuses the document afterwards.
  EXPECT_EQ(LoadError(declarationOnly, true), "Not a valid XML file.");
  // From a text, a document without a root element is accepted.
  EXPECT_EQ(LoadError(declarationOnly, false), "no error");
  EXPECT_TRUE(LoadXMLDocumentFromString(declarationOnly)->DocumentElement().IsNull());
}

TEST(XmlTools, DamagedFileIsLeftAsItWas) {
  test::TempFolder dir;
  const std::string damaged = "<Playlist><Item Class=\"x\"><Title>half";
  WriteFileAtomic(dir / "p.kxp", damaged);
  EXPECT_THROW(LoadXMLDocument(dir / "p.kxp"), EXMLError);
  // The failed load must neither repair, empty nor remove the file.
  EXPECT_EQ(ReadWholeFile(dir / "p.kxp"), damaged);
  // A file that cannot be opened raises a different exception from one that cannot be parsed, so
  // callers can tell the two apart.
  EXPECT_THROW(LoadXMLDocument(dir / "missing.kxp"), EFOpenError);
}

TEST(XmlTools, ElementsCreatedBeforeAttachingKeepTheirIdentity) {
  auto doc = CreateXMLDocument();
  XMLNode root = doc->CreateElement("Playlist");
  XMLNode item = doc->CreateElement("Item");
  item.SetAttribute("Class", "{1}");
  // The text is passed unescaped; escaping is left to the writer.
  XMLNode title = AddXMLTextElement(item, "Title", "A & B <live>");
  // Built bottom-up, attached later: the handles still reach the attached nodes.
  root.AppendChild(item);
  doc->SetDocumentElement(root);
  title.SetText("changed after attaching");
  item.SetAttribute("Class", "{2}");
  // Equality here means the same node, not equal content.
  EXPECT_TRUE(title.Parent() == item);
  EXPECT_TRUE(item.Parent() == root);
  EXPECT_TRUE(doc->DocumentElement() == root);
  // Detached elements never show in the saved text.
  doc->CreateElement("NeverAttached");
  EXPECT_EQ(SaveXMLToUTF8String(doc, ofNone),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><Playlist><Item Class=\"{2}\">"
            "<Title>changed after attaching</Title></Item></Playlist>");
  // Each level is indented by two blanks, but an element that holds only text stays on one line,
  // so no white space gets into its value.
  EXPECT_EQ(SaveXMLToUTF8String(doc, ofIndent),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Playlist>\n  <Item Class=\"{2}\">\n"
            "    <Title>changed after attaching</Title>\n  </Item>\n</Playlist>\n");
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test that ignores the rest.
  EXPECT_EQ(
      SaveXMLToUTF16String(doc, ofNone).rfind(u"<?xml version=\"1.0\" encoding=\"utf-16\"?><Playlist>", 0),
      0u);
  // Root is the parent of item, so this would close a circle. The refused call must leave the tree
  // as it was, with one child under root.
  EXPECT_THROW(item.AppendChild(root), EXMLError);  // an element cannot go inside itself
  EXPECT_EQ(root.ChildNodes().size(), 1u);

  // Removed and replaced nodes are detached, not freed: their handles stay usable.
  item.SetText("plain");
  // SetText replaced the content of item, which pushed title out of the tree while its handle kept
  // the text.
  EXPECT_EQ(title.Text(), "changed after attaching");
  EXPECT_TRUE(title.Parent().IsNull());
  item.AppendChild(title);
  root.RemoveChild(item);
  XMLNode newRoot = doc->CreateElement("Other");
  doc->SetDocumentElement(newRoot);
  // The one child is title, appended again above; the text "plain" is not counted as a child.
  EXPECT_EQ(item.ChildNodes().size(), 1u);
  EXPECT_EQ(root.NodeName(), "Playlist");
  EXPECT_EQ(SaveXMLToUTF8String(doc, ofNone), "<?xml version=\"1.0\" encoding=\"utf-8\"?><Other/>");
  // The search covers the whole current document, and item no longer hangs in it.
  EXPECT_TRUE(doc->DocumentElement().SelectNodes("//Item").empty());
}

TEST(XmlTools, TextRoundTripAndAttributes) {
  // The literal is split after "\x9F" because the "e" that follows would be taken as a further hex
  // digit.
  auto doc = LoadXMLDocumentFromString(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<R a=\"x &amp; y\">\n  <!-- note -->\n  "
      "<T>Gr\xC3\xBC\xC3\x9F"
      "e &lt;1&gt;</T>\n  <T><![CDATA[raw <b>]]></T>\n</R>");
  XMLNode root = doc->DocumentElement();
  EXPECT_EQ(GetXMLAttribute(root, "a"), "x & y");
  EXPECT_EQ(GetXMLAttribute(root, "missing"), "");
  auto children = root.ChildNodes();  // white space and comments are not children
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].Text(),
            "Gr\xC3\xBC\xC3\x9F"
            "e <1>");
  EXPECT_EQ(children[1].Text(), "raw <b>");
  // Saving must escape "<" and ">" again, or the second parse would read "<1>" as markup.
  auto again = LoadXMLDocumentFromString(SaveXMLToUTF8String(doc, ofFlat));
  EXPECT_EQ(again->DocumentElement().ChildNodes()[0].Text(), children[0].Text());
}

TEST(XmlTools, CharactersXMLDoesNotAllowAreLeftOutAtReadingWithTheirPlace) {
  struct Case {
    std::string text;
    std::string rootText;
    std::vector<std::string> warnings;
  };
  const std::string where = "XML text, line 1, position ";
  const std::string what = " is not allowed in XML and is left out";
  // Positions refer to the source before anything is removed. In "<r>a&#1;b&#x1F;c&#31;d</r>" the
  // references start at 5, 10 and 17. U+10FFFF is the highest code point and stays, while
  // surrogates, U+FFFF and larger numbers go. The text with a zero byte needs its length of 12
  // stated, or it would end there. Inside CDATA and comments "&#x0;" is ordinary text and raises
  // no warning.
  const std::vector<Case> cases{
      {"<r>&#x0;Remote</r>", "Remote", {where + "4: the character &#x0;" + what}},
      {"<r>a&#1;b&#x1F;c&#31;d</r>",
       "abcd",
       {where + "5: the character &#1;" + what, where + "10: the character &#x1F;" + what,
        where + "17: the character &#31;" + what}},
      {"<r>&#xD800;&#xFFFF;&#x110000;&#99999999999;&#x10FFFF;</r>",
       "\xF4\x8F\xBF\xBF",
       {where + "4: the character &#xD800;" + what, where + "12: the character &#xFFFF;" + what,
        where + "20: the character &#x110000;" + what, where + "30: the character &#99999999999;" + what}},
      {std::string("<r>a\x01"
                   "b\0c</r>",
                   12),
       "abc",
       {where + "5: the character U+0001" + what, where + "7: the character U+0000" + what}},
      {"<r>&#9;&#10;&#13;&#x20;&amp;</r>", "\t\n\r &", {}},
      {"<r><![CDATA[&#x0;]]><!-- &#x0; --></r>", "&#x0;", {}},
      {"<r a='x&#x0;y'/>", "", {where + "8: the character &#x0;" + what}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    const Ref<IXMLDocument> document =
        LoadXMLDocumentFromString(c.text, [&](const std::string& w) { warnings.push_back(w); });
    EXPECT_EQ(document->DocumentElement().Text(), c.rootText) << c.text;
    EXPECT_EQ(warnings, c.warnings) << c.text;
    // Only the last case has an attribute, and its value must close up to "xy" around the removed
    // reference.
    if (c.text.find(" a=") != std::string::npos) {
      EXPECT_EQ(document->DocumentElement().GetAttribute("a"), "xy");
    }
  }
  // UTF-16 text is full of zero bytes: it is read as it is.
  const std::u16string wide = u"<r>\u00e9t\u00e9</r>";
  // The text is handed over as raw bytes, two for each unit and without a byte order mark. The
  // zero bytes are halves of characters here, so removing them would destroy the text.
  const std::string bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  EXPECT_EQ(LoadXMLDocumentFromString(bytes)->DocumentElement().Text(), "\xC3\xA9t\xC3\xA9");
}

TEST(XmlTools, AFileWithADisallowedCharacterIsReportedWithItsNameAndRead) {
  test::TempFolder dir;
  WriteFileAtomic(dir / "f.kxp", "<r>\n <t>&#x0;Remote</t>\n</r>");
  std::vector<std::string> warnings;
  Ref<IXMLDocument> document =
      LoadXMLDocument(dir / "f.kxp", [&](const std::string& w) { warnings.push_back(w); });
  EXPECT_EQ(document->DocumentElement().ChildByName("t").Text(), "Remote");
  EXPECT_EQ(warnings, (std::vector<std::string>{"XML file \"" + dir.File("f.kxp") +
                                                "\", line 2, position 5: the character &#x0; is not "
                                                "allowed in XML and is left out"}));
  // Many of them: the first ten one by one, then a count.
  std::string many = "<r>";
  // Of 25 references, ten get their own warning and the other 15 share one, which makes 11
  // entries. The limit applies to the messages only: all 25 are still removed from the text.
  for (int i = 0; i < 25; ++i)
    many += "&#x2;x";
  // Both loads report into the same vector, so the first warning has to go before counting.
  warnings.clear();
  EXPECT_EQ(LoadXMLDocumentFromString(many + "</r>", [&](const std::string& w) { warnings.push_back(w); })
                ->DocumentElement()
                .Text(),
            std::string(25, 'x'));
  ASSERT_EQ(warnings.size(), 11U);
  EXPECT_EQ(warnings.back(), "XML text: 15 more characters that XML does not allow are left out");
}

TEST(XmlTools, TheWriterLeavesOutOnlyTheControlCharactersOfATextOrAttribute) {
  Ref<IXMLDocument> document = CreateXMLDocument();
  XMLNode root = document->CreateElement("r");
  document->SetDocumentElement(root);
  // The explicit length keeps the text from ending at its leading zero byte. Tab and line feed are
  // control characters too, but XML allows them and they must survive.
  AddXMLTextElement(root, "t", std::string("\0Re\x01mo\x1Fte\tok\n", 13));
  root.SetAttribute("a", std::string("x\0y\x7z", 5));
  const std::string text = SaveXMLToUTF8String(document, ofFlat);
  EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"utf-8\"?><r a=\"xyz\"><t>Remote\tok\n</t></r>");
  EXPECT_EQ(XmlAllowedText(std::string("a\0b", 3)), "ab");
  // Tab, CR and LF are allowed, and the bytes of "é" lie above the control range.
  EXPECT_FALSE(HasDisallowedXmlControl("tab\there\r\n\xC3\xA9"));
}

TEST(XmlTools, PathQueries) {
  auto doc = LoadXMLDocumentFromString(
      "<Folders><Folder ID=\"1\" Name=\"Jazz\"/><Other/><Folder ID=\"2\" Name=\"Soul\"><Folder "
      "ID=\"3\"/></Folder>"
      "</Folders>");
  XMLNode root = doc->DocumentElement();
  doc->CreateElement("Folder");  // a detached element is never selected
  // A path with a leading slash starts at the document even when it is asked of a node, and it
  // finds direct children only. With "//" the nested folder is found as well, which makes three.
  auto folders = root.SelectNodes("/Folders/Folder");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[1].GetAttribute("Name"), "Soul");
  EXPECT_EQ(root.SelectNodes("//Folder").size(), 3u);
  // Without a leading slash the path starts at root itself.
  EXPECT_EQ(root.SelectSingleNode("Folder[@ID='2']/Folder").GetAttribute("ID"), "3");
  // Finding nothing gives a null node, not an exception; only a malformed path throws, and its
  // message must quote the path.
  EXPECT_TRUE(root.SelectSingleNode("/Items/Item").IsNull());
  try {
    root.SelectNodes("/Folders/[");
    FAIL() << "no error";
  } catch (const EXMLError& e) {
    EXPECT_NE(e.Message().find("/Folders/["), std::string::npos);
  }
}

TEST(XmlTools, SaveToFileReplacesAtomically) {
  test::TempFolder dir;
  auto doc = CreateXMLDocument();
  doc->SetDocumentElement(doc->CreateElement("Root"));
  WriteFileAtomic(dir / "x.xml", "old");
  SaveXMLDocumentToFile(doc, dir / "x.xml", ofNone);
  EXPECT_EQ(ReadWholeFile(dir / "x.xml"), "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root/>");
  // The folder may hold just the target: a temporary file left behind by saving would raise the
  // count to 2.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()),
      1);
}

}  // namespace
}  // namespace kes
