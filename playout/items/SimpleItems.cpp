/*
 * Supplies what four simple playlist items add to their bases: starting values, class texts, the
 * stored command and the silence source. Overrides that extend a base method call it first and
 * then add their part, so base defaults, copied fields and XML content are in place before the
 * item's own. The command travels through AssignFrom, ReadFromXML and WriteFilteredXML, which all
 * work on the same field.
 */
#include "playout/items/SimpleItems.h"

#include "core/devices/AudioSourceFactory.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"

namespace kes {

// The defaults of a new item are set inside one update whose flags are dropped: nobody can
// observe the item yet, and catch-all queues must not hear of a change that never happened.

void TBreakPlaylistItem::AfterConstruction() {
  TPlaylistItem::AfterConstruction();
  Updating(*this, [this] {
    SetTitle("BREAK");
    SetItemType(pitBreak);
    // Has to stay the last statement of the update: a setter placed after it would leave its flags
    // standing and announce a change.
    changeFlags_ = 0;
  });
}

std::string TBreakPlaylistItem::Class::GetClassID() const {
  return std::string(kBreakItemClassID);
}

std::string TBreakPlaylistItem::Class::GetClassDescription() const {
  return Tr("Automation Break Point");
}

void TCommandPlaylistItem::AfterConstruction() {
  TPlaylistItem::AfterConstruction();
  Updating(*this, [this] {
    SetTitle("COMMAND");
    SetItemType(pitCommand);
    // The options are read, extended and written back, so those set by the base class survive.
    TPlaylistItemOptions options = GetOptions();
    options.Include(pioNoBacktiming);
    SetOptions(options);
    changeFlags_ = 0;
  });
}

void TCommandPlaylistItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TPlaylistItem::AssignFrom(item);
  // An item of another kind fails the query; its base fields are still copied, and the command
  // here stays.
  if (Ref<ICommandPlaylistItem> other = Query<ICommandPlaylistItem>(item)) command_ = other->GetCommand();
}

void TCommandPlaylistItem::ReadFromXML(const XMLNode& xml) {
  TPlaylistItem::ReadFromXML(xml);
  for (const XMLNode& child : xml.ChildNodes()) {
    // The first "Command" child wins, because the loop stops there and ignores later ones.
    if (child.NodeName() == "Command") {
      command_ = child.Text();
      break;
    }
  }
}

XMLNode TCommandPlaylistItem::WriteFilteredXML(const Ref<IXMLDocument>& document,
                                               TPlaylistItemDataFilter filter) {
  XMLNode element = TPlaylistItem::WriteFilteredXML(document, filter);
  AddXMLTextElement(element, "Command", command_);
  return element;
}

std::string TCommandPlaylistItem::Class::GetClassID() const {
  return std::string(kCommandItemClassID);
}

std::string TCommandPlaylistItem::Class::GetClassDescription() const {
  return Tr("Command");
}

void TDummyPlaylistItem::AfterConstruction() {
  TPlaylistItem::AfterConstruction();
  Updating(*this, [this] {
    SetItemType(pitDummy);
    changeFlags_ = 0;
  });
}

std::string TDummyPlaylistItem::Class::GetClassID() const {
  return std::string(kDummyItemClassID);
}

std::string TDummyPlaylistItem::Class::GetClassDescription() const {
  return Tr("Dummy");
}

TPlaylistItemCapabilities TSilencePlaylistItem::GetCapabilities() {
  TPlaylistItemCapabilities capabilities = TCueablePlaylistItem::GetCapabilities();
  // Duration editing is added to the cueable set because BuildSource takes the length of the
  // silence from GetDuration.
  capabilities.Include(picEditDuration);
  return capabilities;
}

Ref<IAudioSource> TSilencePlaylistItem::BuildSource(const Ref<IAudioDevice>&, const Ref<IAudioDeviceList>&) {
  Ref<IAudioSourceFactory> factory = RequireAudioSourceFactory(Instance());
  return factory->Silence(GetDuration(), Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(this)));
}

std::string TSilencePlaylistItem::Class::GetClassID() const {
  return std::string(kSilenceItemClassID);
}

std::string TSilencePlaylistItem::Class::GetClassDescription() const {
  return Tr("Silence");
}

}  // namespace kes
