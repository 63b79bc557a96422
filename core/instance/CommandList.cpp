/*
 * Builds the texts of the remote commands from the player, playlist and cart counts of an engine
 * and from the enum tables of commands and options. Small helpers append one group of texts for a
 * given prefix, and BuildCommandList calls them for each player, cart and playlist. Commands that
 * modules offer join the same list at the end.
 */
#include "core/instance/CommandList.h"

#include <string>

#include "core/tools/StringsAdapter.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

namespace {

std::string Nr(std::int32_t n) {
  return std::to_string(n);
}

// Adds three texts for one option; prefix "PLAYER 1-2" gives "PLAYER 1-2 OPTION " and the name,
// followed by ON, OFF or ON/OFF.
void AddOptionSwitches(IStrings& list, const std::string& prefix, const std::string& name) {
  for (const char* state : {" ON", " OFF", " ON/OFF"})
    list.Add(prefix + " OPTION " + name + state);
}

// Walks the whole enum and keeps the members of the set, so a command added to the set appears
// here without a change.
void AddCommands(IStrings& list, const std::string& prefix, TPlayerCommands commands) {
  for (std::size_t c = 0; c < EnumCount<TPlayerCommand>(); ++c)
    if (commands.Contains(static_cast<TPlayerCommand>(c)))
      list.Add(prefix + " " + GetPlayerCommandText(static_cast<TPlayerCommand>(c)));
}

void AddOptions(IStrings& list, const std::string& prefix, TPlayerControlOptions options) {
  for (std::size_t o = 0; o < EnumCount<TPlayerControlOption>(); ++o)
    if (options.Contains(static_cast<TPlayerControlOption>(o)))
      AddOptionSwitches(list, prefix, GetPlayerControlOptionName(static_cast<TPlayerControlOption>(o)));
}

}  // namespace

Ref<IStrings> BuildCommandList(IEngineInfo& engine, IModuleList* modules) {
  Ref<IStrings> list = TStringsAdapter::Create();
  // Set before the first Add. The order of the blocks below therefore does not decide the order in
  // the result.
  list->SetSorted(true);
  const std::int32_t playlists = engine.GetPlaybackControlCount();
  const std::int32_t cartPlayers = engine.GetCartPlayerCount();

  for (std::int32_t p = 1; p <= playlists; ++p) {
    // Command texts count playlists from 1, the engine counts them from 0.
    const std::int32_t players = engine.GetPlayerCount(p - 1);
    for (std::int32_t n = 1; n <= players; ++n) {
      const std::string player = "PLAYER " + Nr(p) + "-" + Nr(n);
      AddCommands(*list, player, kOrdinaryPlayerCommands);
      list->Add(player + " VOLUME");
      AddOptions(*list, player, kRuntimeOrdinaryPlayerControlOptions);
    }
  }
  list->Add("ALL PLAYERS START");
  list->Add("ALL PLAYERS STOP");
  for (std::int32_t p = 1; p <= playlists; ++p)
    for (const char* word : {"ON", "OFF", "ON/OFF", "PLAY", "NEXT", "STOP", "BREAK"})
      list->Add("AUTOMATION " + Nr(p) + " " + word);
  for (const char* command : {"PFL PLAY", "PFL 0", "PFL PAUSE", "PFL END MON"})
    list->Add(command);
  for (std::size_t t = 0; t < EnumCount<TCuePositionType>(); ++t)
    for (const char* word : {" PLUS", " MINUS", " SET", " TEST", " DELETE"})
      list->Add("PFL " + GetCuePositionNameUpper(static_cast<TCuePositionType>(t)) + word);
  for (const char* command : {"EXTRAPFL SAVE", "EXTRAPFL SAVE DATABASE", "EXTRAPFL SAVE TAG",
                              "EXTRAPFL SAVE KMD", "EXTRAPFL CLOSE"})
    list->Add(command);
  // Without cart players the general cart wall commands are left out too, and the loop below adds
  // nothing.
  if (cartPlayers > 0)
    for (const char* command :
         {"CARTWALL NEXT SET", "CARTWALL PREVIOUS SET", "CARTWALL LOAD SET ", "CARTWALL CLOSE ALL",
          "CARTWALL SHOW", "CARTWALL HIDE", "CARTWALL SHOW/HIDE", "CARTWALL STOP ALL", "CARTWALL PFL ON",
          "CARTWALL PFL OFF", "CARTWALL PFL ON/OFF", "CARTWALL VOLUME xxx"})
      list->Add(command);
  for (std::int32_t c = 1; c <= cartPlayers; ++c) {
    const std::string cart = "CARTWALL " + Nr(c);
    AddCommands(*list, cart, kCartPlayerCommands);
    list->Add(cart + " VOLUME xxx");
    AddOptions(*list, cart, kRuntimeCartPlayerControlOptions);
  }
  for (std::int32_t p = 1; p <= playlists; ++p) {
    const std::string playlist = "PLAYLIST " + Nr(p);
    for (const char* word : {" NEXT", " CURSOR UP", " CURSOR DOWN", " MOVE UP", " MOVE DOWN", " EXTRAPFL ON",
                             " EXTRAPFL OFF", " EXTRAPFL ON/OFF", " EDIT", " DELETE", " CHECK"})
      list->Add(playlist + word);
    // Each pair is listed once, with the lower number first: three players give 1 2, 1 3 and 2 3,
    // and a single player gives none.
    const std::int32_t players = engine.GetPlayerCount(p - 1);
    for (std::int32_t i = 1; i <= players; ++i)
      for (std::int32_t j = i + 1; j <= players; ++j)
        list->Add(playlist + " SWAP " + Nr(i) + " " + Nr(j));
    for (const char* word : {" RECYCLE", " RECYCLE ALL", " MARKASPLAYED", " SKIPTOHERE", " EVENTS"})
      list->Add(playlist + word);
    // plcoAllowAutomation gets no OPTION texts; the AUTOMATION commands above already carry ON,
    // OFF and ON/OFF for each playlist.
    for (std::size_t o = 0; o < EnumCount<TPlaybackControlOption>(); ++o)
      if (static_cast<TPlaybackControlOption>(o) != plcoAllowAutomation)
        AddOptionSwitches(*list, playlist,
                          GetPlaybackControlOptionName(static_cast<TPlaybackControlOption>(o)));
  }
  for (const char* command : {"ON AIR", "OFF AIR", "ON/OFF AIR"})
    list->Add(command);
  // A null module list is accepted. Modules that lack the interface or return no list are skipped,
  // and the texts of the others are added as they stand, without a prefix.
  if (modules)
    for (std::int32_t m = 0; m < modules->GetCount(); ++m)
      if (Ref<IGetCommandList> own = Query<IGetCommandList>(modules->GetItem(m)))
        if (Ref<IStrings> commands = own->GetCommandList())
          for (int i = 0; i < commands->GetCount(); ++i)
            list->Add(commands->GetItem(i));
  return list;
}

}  // namespace kes
