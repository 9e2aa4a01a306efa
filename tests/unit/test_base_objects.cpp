/*
 * Checks the reference-counted item list, the owner-based object list and the message catalog with
 * small in-memory data. The two counted types bump a caller's counter when destroyed, which lets
 * the list tests tell a destroyed object from one that merely left its list. Items live by their
 * reference count, whereas a list destroys an object only when it is that object's owner. The
 * catalog tests load UTF-16 text into a message object and look entries up by number, either raw
 * through Find or expanded through Text.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/Msgobjectutil.h"
#include "engine/Varnobjectutil.h"

using namespace d2;

namespace {

// Counts destructions so the tests can see who destroyed what.
struct CountedItem : clVarnItem {
  explicit CountedItem(int* deaths) : deaths_(deaths) {}
  ~CountedItem() override { ++*deaths_; }
  // Borrowed pointer: the counter must outlive the item, so the tests declare it before the list
  // that may still hold items at the end of the scope.
  int* deaths_;
};

struct CountedObject : clVarnObject {
  explicit CountedObject(int* deaths) : deaths_(deaths) {}
  ~CountedObject() override { ++*deaths_; }
  int* deaths_;
};

}  // namespace

TEST(BaseItemList, AppendTakesReferenceAndClearReleases) {
  int deaths = 0;
  auto* list = new clVarnItemList();
  auto* a = new CountedItem(&deaths);
  auto* b = new CountedItem(&deaths);
  clVarnItemList::Append(list, a);
  clVarnItemList::Append(list, b);
  EXPECT_EQ(a->RefCount(), 1);
  EXPECT_EQ(list->Head(), a);
  EXPECT_EQ(list->Tail(), b);
  EXPECT_EQ(a->OwningList(), list);
  // Raises b to 2, so Clear brings it down to 1 while a drops from 1 to 0 and dies.
  clVarnItem::AddRef(b);  // someone else keeps b
  list->Clear();
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(list->Head(), nullptr);
  EXPECT_EQ(list->Tail(), nullptr);
  EXPECT_EQ(b->RefCount(), 1);
  clVarnItem::Release(b);
  EXPECT_EQ(deaths, 2);
  delete list;  // never referenced, so deleted directly
}

TEST(BaseItemList, RemoveSplicesHeadMiddleTail) {
  int deaths = 0;
  clVarnItemList list;
  CountedItem* items[4];
  for (auto*& item : items) {
    item = new CountedItem(&deaths);
    clVarnItemList::Append(&list, item);
  }
  // Each Remove also drops the list's reference, the only one these items have. Three removals
  // therefore give three deaths and leave items[2] as both head and tail.
  list.Remove(items[1]);  // middle
  EXPECT_EQ(items[0]->Next(), items[2]);
  EXPECT_EQ(items[2]->Previous(), items[0]);
  list.Remove(items[0]);  // head
  EXPECT_EQ(list.Head(), items[2]);
  list.Remove(items[3]);  // tail
  EXPECT_EQ(list.Tail(), items[2]);
  EXPECT_EQ(deaths, 3);
}

TEST(BaseItemList, PopTailOfOneItemListHandsOverTheReference) {
  int deaths = 0;
  clVarnItemList list;
  auto* item = new CountedItem(&deaths);
  clVarnItemList::Append(&list, item);
  // PopTail unlinks without releasing: the list's reference passes to the caller, who must release
  // it.
  clVarnItem* popped = list.PopTail();
  EXPECT_EQ(popped, item);
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_EQ(list.Tail(), nullptr);
  EXPECT_EQ(popped->RefCount(), 1);
  EXPECT_EQ(deaths, 0);
  clVarnItem::Release(popped);
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(list.PopTail(), nullptr);
}

TEST(BaseItemList, NullListOrItemIsIgnored) {
  int deaths = 0;
  auto* item = new CountedItem(&deaths);
  clVarnItemList::Append(nullptr, item);
  EXPECT_EQ(item->RefCount(), 0);
  clVarnItemList list;
  clVarnItemList::Append(&list, nullptr);
  EXPECT_EQ(list.Head(), nullptr);
  clVarnItem::AddRef(nullptr);
  clVarnItem::Release(nullptr);
  delete item;
}

TEST(BaseItem, IsClassAsksTheBase) {
  clVarnItemList list;
  clMsgObject msg;
  EXPECT_TRUE(list.IsClass("clVarnItemList"));
  EXPECT_TRUE(list.IsClass("clVarnItem"));
  EXPECT_FALSE(list.IsClass("clMsgObject"));
  EXPECT_TRUE(msg.IsClass("clMsgObject"));
  EXPECT_TRUE(msg.IsClass("clVarnItem"));
  EXPECT_TRUE(list.IsList());
  EXPECT_FALSE(msg.IsList());
}

TEST(BaseObjectList, DeleteOwnedDestroysOnlyOwnChildren) {
  int deaths = 0;
  // Lives on the stack, so a list must never delete it, and outside the inner block, so it is
  // still valid while both lists are destroyed.
  CountedObject foreign(&deaths);  // owned by nobody
  {
    clVarnObjectList other;
    clVarnObjectList list;
    auto* mine1 = new CountedObject(&deaths);
    auto* mine2 = new CountedObject(&deaths);
    mine1->SetOwner(&list);
    mine2->SetOwner(&list);
    auto* theirs = new CountedObject(&deaths);
    theirs->SetOwner(&other);
    list.Append(mine1);
    list.Append(&foreign);
    list.Append(theirs);
    list.Append(mine2);
    EXPECT_EQ(list.First(), mine1);
    EXPECT_EQ(mine1->NextSibling(), &foreign);
    list.DeleteOwned();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(foreign.NextSibling(), nullptr);
    // Its owner is other, but it was never appended there, so the test has to delete it itself.
    delete theirs;
    EXPECT_EQ(deaths, 3);
  }
}

TEST(BaseObjectList, UnlinkKeepsTheObjectAlive) {
  int deaths = 0;
  auto* list = new clVarnObjectList();
  auto* a = new CountedObject(&deaths);
  auto* b = new CountedObject(&deaths);
  a->SetOwner(list);
  b->SetOwner(list);
  list->Append(a);
  list->Append(b);
  list->Unlink(a);
  EXPECT_EQ(list->First(), b);
  EXPECT_EQ(b->PreviousSibling(), nullptr);
  delete list;  // destroys b only
  EXPECT_EQ(deaths, 1);
  delete a;
}

namespace {

// Building a string from a null pointer is undefined, so a missing text becomes a visible marker
// that the comparisons can report.
std::u16string Str(const char16_t* text) { return text != nullptr ? std::u16string(text) : u"<null>"; }


}  // namespace

TEST(BaseCatalog, LinesAndNumbers) {
  clMsgObject msg;
  // The literal is split after \x1A because a hex escape would otherwise swallow the digits that
  // follow. That character ends the 20045 entry just as a line break would. Number 20046 occurs
  // twice, and the first entry wins.
  const std::u16string catalog =
      u"20044\tClone completed.\r\n"
      u"word notanumber\r\n"
      u"nolinebreakhere\n"
      u"\r\n"
      u"20045 With blank separator\x1A"
      u"99999999999999999999 wraps\r\n"
      u"20046\tfirst\n20046\tsecond";
  ASSERT_TRUE(msg.Load(catalog.data(), catalog.size() * sizeof(char16_t)));
  EXPECT_EQ(msg.EntryCount(), 7u);
  EXPECT_EQ(Str(msg.Text(20044)), u"Clone completed.");
  EXPECT_EQ(Str(msg.Text(20045)), u"With blank separator");
  EXPECT_EQ(Str(msg.Find(20046)), u"first");
  EXPECT_EQ(msg.Find(0), nullptr);
  EXPECT_EQ(msg.Text(12345), nullptr);
  // 99999999999999999999 wraps modulo 2^64, then is cut to 32 bits.
  EXPECT_EQ(Str(msg.Find(uint32_t(7766279631452241919ull))), u"wraps");
}

TEST(BaseCatalog, EscapeExpansion) {
  struct Case {
    std::u16string line;
    std::u16string expected;
    bool fromScratch;
  };
  // Text may return a different pointer from Find even when the characters are equal: "%s" and
  // "\t" come out unchanged but from another buffer, whereas "%%" and a doubled backslash return
  // the raw entry itself.
  const Case cases[] = {
      {u"1\tfirst\\nsecond", u"first\nsecond", true},
      {u"1\tcarriage\\rreturn", u"carriage\rreturn", true},
      {u"1\t50%% done", u"50%% done", false},
      {u"1\tinsert %s here", u"insert %s here", true},
      {u"1\tkeep \\\\ pair", u"keep \\\\ pair", false},
      {u"1\tpath C:\\temp", u"path C:\\temp", true},
  };
  for (const Case& c : cases) {
    clMsgObject msg;
    ASSERT_TRUE(msg.Load(c.line.data(), c.line.size() * sizeof(char16_t)));
    const char16_t* raw = msg.Find(1);
    const char16_t* text = msg.Text(1);
    EXPECT_EQ(Str(text), c.expected) << std::string(c.line.begin(), c.line.end());
    EXPECT_EQ(text != raw, c.fromScratch) << std::string(c.line.begin(), c.line.end());
  }
}

TEST(BaseCatalog, EmptyTextAnswersNull) {
  clMsgObject msg;
  const std::u16string catalog = u"7\t\r\n8\tx";
  ASSERT_TRUE(msg.Load(catalog.data(), catalog.size() * sizeof(char16_t)));
  EXPECT_EQ(msg.Text(7), nullptr);
  EXPECT_EQ(Str(msg.Text(8)), u"x");
}
