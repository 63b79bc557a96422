/*
 * Checks the string lists both through the IStrings interface of TStringsAdapter and directly on
 * TStringList, TStringListEx and TUserDataStringList. Most tests fill a list in one form (lines,
 * text, comma text, name=value pairs or XML) and read it back in another. An adapter from Create
 * is used as a list of its own, while CreateWrapper works on a list that the test keeps on its
 * stack and inspects directly. Change events and their order relative to the lock are tested on a
 * wrapped list, parallel adding on an own one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/object/Exceptions.h"
#include "core/tools/StringList.h"
#include "core/tools/StringsAdapter.h"
#include "core/tools/UserDataStringList.h"

namespace kes {
namespace {

// Lines go in one by one with Add, so commas, quotes and "=" are not parsed, and an unsorted list
// keeps the order of the arguments as its indexes.
Ref<IStrings> FromLines(std::initializer_list<const char*> lines) {
  Ref<IStrings> s = TStringsAdapter::Create();
  for (const char* l : lines)
    s->Add(l);
  return s;
}

TEST(StringsAdapter, NameValueAccess) {
  // A line splits at its first "=", so the third one has the name "Genre" and the value
  // "Jazz=Blues". A line without "=" has neither name nor value but still takes an index.
  Ref<IStrings> s = FromLines({"Artist=Nina", "plain line", "Genre=Jazz=Blues"});
  EXPECT_EQ(s->GetValue("artist"), "Nina");  // names compare without case
  EXPECT_EQ(s->GetValue("Genre"), "Jazz=Blues");
  EXPECT_EQ(s->GetValue("Missing"), "");
  EXPECT_EQ(s->GetName(1), "");
  EXPECT_EQ(s->GetValueFromIndex(1), "");
  EXPECT_EQ(s->IndexOfName("GENRE"), 2);
  EXPECT_EQ(s->IndexOf("PLAIN LINE"), 1);
  EXPECT_EQ(s->IndexOf("nothing"), -1);

  // A known name is changed in place and keeps its index.
  s->SetValue("Genre", "Soul");
  EXPECT_EQ(s->GetItem(2), "Genre=Soul");
  // An unknown name is appended, here as the fourth line.
  s->SetValue("Year", "1965");
  EXPECT_EQ(s->GetItem(3), "Year=1965");
  // An empty value deletes the whole line, which brings the count from 4 back to 3.
  s->SetValue("Artist", "");
  EXPECT_EQ(s->GetCount(), 3);
  EXPECT_EQ(s->IndexOfName("Artist"), -1);
}

TEST(StringsAdapter, TextForms) {
  Ref<IStrings> s = FromLines({"a", "b"});
  EXPECT_EQ(s->GetText(), "a\r\nb\r\n");

  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  // CR LF, LF and CR each end a line. Two breaks in a row keep an empty line between them, but a
  // break at the very end opens no further line: "x\r\n\r\ny\r\n" gives three lines, not four.
  const Case cases[] = {
      {"x\r\ny\nz\rw", {"x", "y", "z", "w"}},
      {"x\r\n\r\ny\r\n", {"x", "", "y"}},
      {"", {}},
  };
  // The same list is reused, so each SetText must also drop the earlier lines; the last case has
  // to bring it from three lines to none.
  for (const Case& c : cases) {
    s->SetText(c.text);
    ASSERT_EQ(s->GetCount(), static_cast<int>(c.lines.size())) << c.text;
    for (int i = 0; i < s->GetCount(); ++i)
      EXPECT_EQ(s->GetItem(i), c.lines[static_cast<std::size_t>(i)]);
  }
}

TEST(StringsAdapter, CommaTextBothWays) {
  struct Case {
    std::vector<std::string> lines;
    const char* comma;
  };
  // Blanks, tabs, commas and quotes force quoting, and a quote inside is doubled. A single empty
  // line is written as a quoted pair, since an empty text would mean no lines; after "x" the comma
  // alone is enough to show the empty second line.
  const Case cases[] = {
      {{"a", "b c", "d,e", "say \"hi\""}, "a,\"b c\",\"d,e\",\"say \"\"hi\"\"\""},
      {{""}, "\"\""},
      {{"x", ""}, "x,"},
      {{"tab\there"}, "\"tab\there\""},
  };
  for (const Case& c : cases) {
    Ref<IStrings> s = TStringsAdapter::Create();
    for (const auto& l : c.lines)
      s->Add(l);
    EXPECT_EQ(s->GetCommaText(), c.comma);
    auto back = TStringsAdapter::Create();
    back->SetCommaText(c.comma);
    ASSERT_EQ(back->GetCount(), static_cast<int>(c.lines.size())) << c.comma;
    for (int i = 0; i < back->GetCount(); ++i)
      EXPECT_EQ(back->GetItem(i), c.lines[static_cast<std::size_t>(i)]);
  }
  // Blanks outside quotes separate as well.
  Ref<IStrings> s = TStringsAdapter::Create();
  // Blanks at the start and around the comma add no empty lines, so this gives four lines.
  s->SetCommaText("  one two, \"three four\"  ,five");
  EXPECT_EQ(s->GetText(), "one\r\ntwo\r\nthree four\r\nfive\r\n");
}

TEST(StringsAdapter, SortedOwnListAndWrapper) {
  Ref<IStrings> own = FromLines({"delta", "Alpha", "charlie"});
  own->SetSorted(true);
  EXPECT_TRUE(own->GetSorted());
  // The place comes from the order without regard to case: "bravo=1" lands at index 1 and pushes
  // "charlie" to 2.
  own->Add("bravo=1");
  EXPECT_EQ(own->GetCommaText(), "Alpha,bravo=1,charlie,delta");
  EXPECT_EQ(own->IndexOf("CHARLIE"), 2);
  // A position chosen by the caller could break the order, so Insert is refused whatever the text.
  EXPECT_THROW(own->Insert(0, "zulu"), EListError);
  own->SetValue("BRAVO", "x");  // a sorted list moves the changed line to its place
  EXPECT_EQ(own->GetCommaText(), "Alpha,BRAVO=x,charlie,delta");

  // Sorting belongs to the wrapped list here; the wrapper reports false and leaves it alone, yet
  // its items appear in the sorted order.
  TStringList wrapped;
  wrapped.SetSorted(true);
  wrapped.Add("b");
  wrapped.Add("a");
  Ref<IStrings> wrapper = TStringsAdapter::CreateWrapper(&wrapped);
  EXPECT_FALSE(wrapper->GetSorted());
  wrapper->SetSorted(false);  // ignored for a wrapped list
  EXPECT_TRUE(wrapped.Sorted());
  EXPECT_EQ(wrapper->GetItem(0), "a");
}

TEST(StringsAdapter, CloneAndAssignAreIndependentCopiesWithData) {
  Ref<IStrings> s = TStringsAdapter::Create();
  s->AddObject("one", 11);
  s->AddObject("two", 22);
  Ref<IStrings> c = s->Clone();
  c->SetItem(0, "changed");
  c->Add("three");
  EXPECT_EQ(s->GetCommaText(), "one,two");
  EXPECT_EQ(c->GetData(1), 22u);

  Ref<IStrings> a = FromLines({"old"});
  a->Assign(s);
  EXPECT_EQ(a->GetCommaText(), "one,two");
  EXPECT_EQ(a->GetData(0), 11u);
  a->AddStrings(a);  // adding a list to itself doubles it once
  EXPECT_EQ(a->GetCommaText(), "one,two,one,two");
  // The valid indexes are 0 to 3, so 4 is the first one past the end.
  EXPECT_THROW(a->GetItem(4), EListError);
}

TEST(StringsAdapter, WrappedListFiresOneChangePerOperationOutsideTheLock) {
  TStringListEx list;
  auto mutex = Make<TMutex>();
  int changing = 0, changed = 0, begins = 0, ends = 0;
  bool lockFreeDuringChange = false;
  list.OnChanging = [&](TStringList&) { ++changing; };
  list.OnChange = [&](TStringList&) {
    ++changed;
    // Another thread can take the lock: the handler runs after the write section ended.
    std::thread t([&] {
      lockFreeDuringChange = mutex->TryBeginWrite();
      if (lockFreeDuringChange) mutex->EndWrite();
    });
    // Joining here keeps the captured locals alive for the thread and sets the flag before it is
    // read.
    t.join();
  };
  std::string order;
  // The counters record the order: "changing" is noted only if OnChanging has already run once at
  // this point, and OnEndUpdate checks OnChange the same way.
  list.OnBeginUpdate = [&](TStringList&) {
    ++begins;
    order += changing == 1 ? "changing,begin," : "begin-first,";
  };
  list.OnEndUpdate = [&](TStringList&) {
    ++ends;
    order += changed == 1 ? "changed,end" : "end-first";
  };
  Ref<IStrings> s = TStringsAdapter::CreateWrapper(&list, mutex);
  // Four lines are added in one operation, which must still raise each event once.
  s->SetCommaText("a,b,c,d");
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(lockFreeDuringChange);
  EXPECT_EQ(order, "changing,begin,changed,end");
  EXPECT_EQ(list.Count(), 4);
}

TEST(StringsAdapter, ConcurrentWritersLoseNothing) {
  Ref<IStrings> s = TStringsAdapter::Create();
  std::vector<std::thread> threads;
  // Four threads add 200 lines each, so a lost update would leave fewer than 800. The thread
  // number is captured by value because the loop variable changes while the threads run.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        s->AddObject("line", static_cast<std::uint32_t>(t));
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(s->GetCount(), 800);
}

TEST(UserDataStringList, XmlFormSkipsUnnamedLinesAndIncompleteItems) {
  TUserDataStringList list;
  list.SetText("Mood=calm\nno name here\n=empty name\nTempo=120=fast\n");
  auto doc = CreateXMLDocument();
  XMLNode attributes = list.SaveAsXML(doc);
  EXPECT_TRUE(attributes.Parent().IsNull());  // not attached
  doc->SetDocumentElement(attributes);
  EXPECT_EQ(SaveXMLToUTF8String(doc, ofNone),
            "<?xml version=\"1.0\" "
            "encoding=\"utf-8\"?><Attributes><Item><Name>Mood</Name><Value>calm</Value></Item>"
            "<Item><Name>Tempo</Name><Value>120=fast</Value></Item></Attributes>");

  // Only two items survive: in the first the later Name wins and gives "B=1", and in the last the
  // order of Value and Name does not matter. A missing Value, an empty Name and the lower-case tag
  // each drop their item.
  auto loaded = LoadXMLDocumentFromString(
      "<Attributes><Item><Name>A</Name><Name>B</Name><Value>1</Value></Item>"
      "<Item><Name>NoValue</Name></Item><item><Name>C</Name><Value>3</Value></item>"
      "<Item><Name></Name><Value>4</Value></Item><Item><Value>5</Value><Name>D</Name></Item></Attributes>");
  TUserDataStringList back;
  back.Add("stale=1");
  int changes = 0;
  // The handler is set after the stale line was added, so only the load is counted, and it must
  // replace everything in one change.
  back.OnChange = [&](TStringList&) { ++changes; };
  back.LoadFromXML(loaded->DocumentElement());
  EXPECT_EQ(back.Text(), "B=1\r\nD=5\r\n");
  EXPECT_EQ(changes, 1);
}

TEST(StringList, ExchangeAndMoveKeepDataAndDuplicatesDecideWhatASortedAddDoes) {
  TStringList list;
  list.AddObject("a", 1);
  list.AddObject("b", 2);
  list.AddObject("c", 3);
  // Exchange turns "a b c" into "c b a". The numbers travel with their lines, so after the Move
  // "c" still carries 3 at index 1.
  list.Exchange(0, 2);
  list.Move(0, 1);  // c b a -> b c a
  EXPECT_EQ(list.CommaText(), "b,c,a");
  EXPECT_EQ(list.GetData(1), 3u);
  EXPECT_THROW(list.Exchange(0, 3), EListError);
  EXPECT_THROW(list.Move(-1, 0), EListError);

  // Sorting reorders the lines to "a b c"; from then on Exchange is refused even for valid
  // indexes.
  list.SetSorted(true);
  EXPECT_THROW(list.Exchange(0, 1), EListError);
  EXPECT_EQ(list.Add("B"), 1) << "ignored: the index of the line there";
  EXPECT_EQ(list.Count(), 3);
  list.SetDuplicates(TStringList::dupAccept);
  EXPECT_EQ(list.Add("B"), 1) << "accepted before the equal line";
  EXPECT_EQ(list.CommaText(), "a,B,b,c");
  // The refused line must leave the list untouched, so the count stays at 4.
  list.SetDuplicates(TStringList::dupError);
  EXPECT_THROW(list.Add("c"), EListError);
  EXPECT_EQ(list.Count(), 4);
  int index = -1;
  EXPECT_TRUE(list.Find("C", index));
  EXPECT_EQ(index, 3);
}

}  // namespace
}  // namespace kes
