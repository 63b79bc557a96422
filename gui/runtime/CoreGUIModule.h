#pragma once

#include <string>
#include <vector>

#include "core/interfaces/IModule.h"
#include "core/module/BaseModule.h"
#include "core/object/Guid.h"

namespace kes::gui {

/// One row of the core GUI module's registration table: the factory category, the class's
/// name, and how to get its factory class (null while the window library that makes it is not
/// built, so the row registers nothing and the order of the others stays). A separator row
/// registers the do-nothing class between two registered neighbours only.
struct CoreGUIRegistration {
  Guid category;
  const char* className;
  Ref<IFactoryClass> (*factoryClass)();
  bool separator = false;
};

/// The module of the system's standard GUI classes ("CoreGUI"): the dialogs of the actions, cue
/// data and log interfaces, the "config" and "tag" modes, the tool windows, browsers and pages
/// (in one table, in the order the factory keeps), and the pick list of the GUI's remote
/// commands. Main thread, except GetCommandList (any thread).
class TCoreGUIModule final : public TBaseModule, public virtual IGetCommandList {
  KES_CLASS(TCoreGUIModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
  /// The GUI commands of every playlist, deck and browser of the engine: 81 per playlist, 58 per
  /// deck and the 10 browser commands.
  Ref<IStrings> GetCommandList() override;

  /// The registration table in factory order.
  static const std::vector<CoreGUIRegistration>& Registrations();
};
KES_DEFINE_CLASS(TCoreGUIModule)

/// The command list for `playlists` playlists of `decks[i]` decks each (Qt-free).
std::vector<std::string> CoreGUICommands(const std::vector<std::int32_t>& decks);

}  // namespace kes::gui
