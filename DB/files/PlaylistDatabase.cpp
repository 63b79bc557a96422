/*
 * Serves a database from one playlist held in memory, which descendants fill when they connect. An
 * entry's position in that playlist is its database ID: tree leaves carry it, DoCreatePlaylistItem
 * turns it into a marked clone, and DoSavePlaylistItem uses it to find the entry again. Positions
 * move when entries are removed, so saving also compares file names. Callers get clones and not
 * the entries themselves.
 */
#include "DB/files/PlaylistDatabase.h"

#include <string_view>
#include <utility>
#include <vector>

#include "DB/files/TextMatch.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/IStrings.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {

// Empty for an item that is no file; DoSavePlaylistItem relies on this to refuse a search by name
// for such items.
std::string FileNameOf(const Ref<IPlaylistItem>& item) {
  Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item);
  return file ? file->GetFilename() : std::string();
}

// An empty text matches every item. Of the attributes only the values are searched, not their
// names.
bool ItemMatches(const Ref<IPlaylistItem>& item, std::string_view text) {
  if (text.empty()) return true;
  if (ContainsTextAscii(item->GetTitle(), text)) return true;
  if (ContainsTextAscii(item->GetArtists()->GetText(), text)) return true;
  Ref<IStrings> attributes = item->GetAttributes();
  for (int i = 0; i < attributes->GetCount(); ++i)
    if (ContainsTextAscii(attributes->GetValueFromIndex(i), text)) return true;
  return false;
}

// The position travels with the caption through the sorting, so the finished node still points to
// the right entry.
struct Leaf {
  std::string caption;
  TTimeValue duration;
  std::int32_t position;
};

}  // namespace

TPlaylistDatabase::TPlaylistDatabase(Ref<IInstanceData> instance) : TBaseDatabase(std::move(instance)) {}

// Creates the playlist on first use and then keeps the same one. Without an instance or a factory
// it raises, so the reference returned is always valid.
IPlaylist& TPlaylistDatabase::Items() {
  if (!items_) {
    Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
    if (!factory) throw EInvalidPointer("No factory attached to instance.");
    items_ = factory->CreateTemporaryPlaylist();
  }
  return *items_;
}

// Empties the playlist but keeps the object for the next connect; one that was never created is
// not created here.
void TPlaylistDatabase::DoDisconnect() {
  if (items_) items_->Clear();
}

// IDs count from 0: with three entries "0" to "2" are accepted, while "3", "-1" and text that is
// no number raise.
Ref<IPlaylistItem> TPlaylistDatabase::DoCreatePlaylistItem(const std::string& id) {
  IPlaylist& items = Items();
  std::int32_t position = -1;
  if (!TryStrToInt(id, position) || position < 0 || position >= items.GetCount())
    throw Exception(TrFormat("Invalid item id: %s", {id}));
  Ref<IPlaylistItem> clone = As<IPlaylistItem>(items.GetItem(position)->Clone());
  const std::string uniqueID = GetUniqueID();
  // The clone is marked with its origin, and DoSavePlaylistItem later reads the position back from
  // it.
  Updating(*clone, [&] {
    clone->SetDatabase(uniqueID);
    clone->SetDatabaseID(std::to_string(position));
  });
  return clone;
}

// Each hit goes through DoCreatePlaylistItem, so the results are clones carrying their own IDs.
// The handler is made after the loop, when the search is already complete. `resultPlaylist` must
// be set.
Ref<IDatabaseSearchHandler> TPlaylistDatabase::DoSearchItems(const std::string& searchString,
                                                             const Ref<IPlaylist>& resultPlaylist) {
  IPlaylist& items = Items();
  for (std::int32_t i = 0; i < items.GetCount(); ++i)
    if (ItemMatches(items.GetItem(i), searchString))
      resultPlaylist->Add(DoCreatePlaylistItem(std::to_string(i)));
  return Ref<IDatabaseSearchHandler>(Make<TSyncDatabaseSearchHandler>(Instance()).get());
}

void TPlaylistDatabase::DoSavePlaylistItem(const Ref<IPlaylistItem>& item) {
  IPlaylist& items = Items();
  const std::string id = item->GetDatabaseID();
  const std::string fileName = FileNameOf(item);
  std::int32_t position = -1;
  // A valid position alone is not enough: after a rescan another file may stand there, which the
  // name comparison below detects.
  const bool valid = TryStrToInt(id, position) && position >= 0 && position < items.GetCount();
  if (!valid || FileNameOf(items.GetItem(position)) != fileName) {
    // The item was handed out before a rescan moved the entries: its own file's entry counts.
    position = -1;
    // Takes the first entry with that name. With a, b and c in the list, c was handed out as "2";
    // once a is gone, 2 is out of range and the search finds c at 1.
    for (std::int32_t i = 0; i < items.GetCount() && position < 0; ++i)
      if (FileNameOf(items.GetItem(i)) == fileName) position = i;
    if (position < 0 || fileName.empty()) throw Exception(Tr("Item not found in database."));
  }
  // The entry gives way to a copy of the saved item instead of being assigned from it: an
  // assignment locks the entry and then the item, the reverse of the order in which the item
  // was cloned from the entry when it was handed out.
  Ref<IPlaylistItem> copy = As<IPlaylistItem>(item->Clone());
  // Cleared on the copy only; the caller's item keeps its flag.
  copy->SetHistoryFlag(false);
  // Deleting and inserting at the same position leaves the positions of all other entries, and so
  // the IDs already handed out for them, unchanged.
  Updating(items, [&] {
    items.Delete(position);
    items.Insert(position, Ref<IInterface>(static_cast<IPlaylistItem*>(copy.get())));
  });
  // Runs after the new entry is in place, so a descendant that writes the list to disk here
  // includes it.
  AfterItemSaved();
}

void TPlaylistDatabase::DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                           const TDatabaseNodeData& parentData) {
  const Ref<IDatabase> self(static_cast<IDatabase*>(this));
  // Serves as caption and as key: the ntListArtist case recognises the group of items without
  // artists by this very text.
  const std::string noArtist = Tr("(no artist)");
  auto addLeaves = [&](std::vector<Leaf> leaves) {
    SortDistinctAscii(leaves, [](const Leaf& l) -> const std::string& { return l.caption; });
    for (const Leaf& leaf : leaves)
      tree->AddNode(parent, self, ntItem, leaf.caption, false, leaf.duration, std::to_string(leaf.position));
  };
  IPlaylist& items = Items();
  switch (parentData.NodeType) {
    case ntRoot:
      tree->AddNode(parent, self, ntListArtists, Tr("Artists"), true, 0, "");
      tree->AddNode(parent, self, ntListAllItems, Tr("All Files"), true, 0, "");
      break;
    case ntListArtists: {
      std::vector<std::string> artists;
      for (std::int32_t i = 0; i < items.GetCount(); ++i) {
        // This is the joined text of all artists, so an item by A and B belongs to a node "A/B"
        // and not to one for each.
        std::string artist = items.GetItem(i)->GetArtistsString();
        if (artist.empty())
          artists.push_back(noArtist);
        else
          artists.push_back(std::move(artist));
      }
      SortDistinctAscii(artists, [](const std::string& s) -> const std::string& { return s; });
      for (const std::string& artist : artists)
        tree->AddNode(parent, self, ntListArtist, artist, true, 0, "");
      break;
    }
    case ntListAllItems: {
      std::vector<Leaf> leaves;
      for (std::int32_t i = 0; i < items.GetCount(); ++i) {
        Ref<IPlaylistItem> item = items.GetItem(i);
        // Several artists show joined as in every other list of the program ("A/B").
        std::string caption = item->GetTitle();
        const std::string artists = item->GetArtistsString();
        if (!artists.empty()) caption += " - " + artists;
        // The index is stored before addLeaves sorts, because afterwards the order no longer
        // matches the playlist.
        leaves.push_back({std::move(caption), item->GetDuration(), i});
      }
      addLeaves(std::move(leaves));
      break;
    }
    case ntListArtist: {
      const bool none = parentData.Caption == noArtist;
      std::vector<Leaf> leaves;
      for (std::int32_t i = 0; i < items.GetCount(); ++i) {
        Ref<IPlaylistItem> item = items.GetItem(i);
        const std::string artist = item->GetArtistsString();
        // Under the "(no artist)" node only items with an empty artist text count; elsewhere the
        // joined text is compared with the node's caption.
        if (none ? artist.empty() : SameTextAscii(artist, parentData.Caption))
          leaves.push_back({item->GetTitle(), item->GetDuration(), i});
      }
      addLeaves(std::move(leaves));
      break;
    }
    default:
      break;
  }
}

}  // namespace kes
