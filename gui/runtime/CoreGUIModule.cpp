/*
 * Registers the GUI classes of this module with the factory and lists the remote command texts the
 * GUI offers. Registrations holds one ordered table of category, name and factory function;
 * Initialize walks it, skips rows without a function and drops separators that would divide
 * nothing. The order of the table is the order of registration, and the rows of a category have to
 * stand together for the separator logic to work. Independently of that, GetCommandList collects
 * the deck count of each playlist from the engine and lets CoreGUICommands build the texts from
 * these numbers.
 */
#include "gui/runtime/CoreGUIModule.h"

#include "core/factory/DummyObject.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IEngine.h"
#include "core/interfaces/IFactory.h"
#include "core/tools/StringsAdapter.h"
#include "gui/base/GUITypes.h"
#include "gui/config/ConfigPage.h"
#include "gui/log/LogInterfaceConfigForms.h"
#include "gui/main/MainWindowClasses.h"
#include "scripting/CoreGUIScriptPlugins.h"

namespace kes::gui {

namespace {

constexpr Guid kConfigForms = IConfigFormAdapter::IID;
constexpr Guid kNotificationPlugins = INotificationScriptPlugin::IID;
constexpr Guid kMainWindows = IMainWindowClass::IID;
// A class may stand in more than one category: the table names TDirectoryBrowserForm under
// kBrowsers and again under kDirectoryBrowser. Each row is handled on its own, so filling one does
// not register the other.
constexpr Guid kToolWindows = Guid::Parse("{044C6005-9F54-4E4A-9B4C-9D1E35CD09AB}");
constexpr Guid kBrowsers = Guid::Parse("{2E157EF2-D98D-4C5A-8C10-FD463B21C249}");
constexpr Guid kRecycleBinBrowser = Guid::Parse("{1D4C9130-6BC7-44AE-88FB-612B06817EF1}");
constexpr Guid kDirectoryBrowser = Guid::Parse("{C48BF3EC-7D3E-49E0-87E9-C0B58435AC9D}");
constexpr Guid kDirectoryTreeBrowser = Guid::Parse("{C349A942-09D4-4EC1-A030-9593EEF94BB3}");
constexpr Guid kConfigPages = IConfigPageAdapter::IID;
constexpr Guid kSecondConfigPages = Guid::Parse("{68B41B3E-5643-45AB-B19F-68E96FC8EABF}");

// The three templates below differ in where the factory class comes from: a wrapper class built
// around the form, the class reference of the type itself, or a new object that is its own factory
// class. Having one signature, they all fit the same column of the table.
template <class Form>
Ref<IFactoryClass> ConfigFormOf() {
  return ConfigFormClassOf<Form>::Get().GetFactoryClass();
}

template <class T>
Ref<IFactoryClass> ClassOf() {
  return T::ClassRef().GetFactoryClass();
}

template <class Mode>
Ref<IFactoryClass> ModeOf() {
  return Make<Mode>();
}

// The dummy object's class serves as the dividing entry. The same class is registered again for
// each separator that is kept.
Ref<IFactoryClass> Separator() {
  return TDummyObject::ClassRef().GetFactoryClass();
}

// Adds three texts per option, for instance "PLAYLIST 1 GUIOPTION", the option's name and then ON,
// OFF or ON/OFF. This is the form ParseViewCommand reads for playlists, so a change of wording has
// to be made on both sides.
template <class E>
void AddSwitches(std::vector<std::string>& out, const std::string& prefix, const char* word, E member,
                 std::string (*nameOf)(E)) {
  const std::string base = prefix + " " + word + " " + nameOf(member);
  out.push_back(base + " ON");
  out.push_back(base + " OFF");
  out.push_back(base + " ON/OFF");
}

/// The progress bar options the lists offer: AutoHide and IgnoreCartwall are accepted by the
/// panels but not offered.
constexpr TProgressBarOption kOfferedProgressOptions[] = {pboEnabled, pboRamp, pboSplit, pboNearestRamp};

}  // namespace

// The rows with a null factory class are the classes of the editors', tool windows', browsers'
// and configuration pages' libraries: each fills its
// row when it is built, so the factory order stays the same as they arrive.
const std::vector<CoreGUIRegistration>& TCoreGUIModule::Registrations() {
  // Built on the first call and shared afterwards. The rows hold pointers to functions, so no
  // factory class is fetched or created until Initialize calls the function of a row it registers.
  static const std::vector<CoreGUIRegistration> table{
      {kConfigForms, "TBaseActionConfigForm", nullptr},
      {kConfigForms, "TActionListActionConfigForm", nullptr},
      {kConfigForms, "TBaseFileActionConfigForm", nullptr},
      {kConfigForms, "TBaseStringActionConfigForm", nullptr},
      {kConfigForms, "TComPortActionConfigForm", nullptr},
      {kConfigForms, "TURLActionConfigForm", nullptr},
      {kConfigForms, "TStreamActionConfigForm", nullptr},
      {kConfigForms, "TDatabaseActionConfigForm", nullptr},
      {kConfigForms, "TDatabasePlaylistActionConfigForm", nullptr},
      {kConfigForms, "TExecuteCommandActionConfigForm", nullptr},
      {kConfigForms, "TBaseCueDataItemConfigForm", nullptr},
      {kConfigForms, "TTrackCueDataItemConfigForm", nullptr},
      // The dialogs of the file log interface (core logging) and of the SQL log interface (SQL
      // databases module): their scores (2 each, for different interfaces) choose the same
      // dialog whichever module registers it.
      {kConfigForms, "TFileLogInterfaceConfigForm", &ConfigFormOf<TFileLogInterfaceConfigForm>},
      {kConfigForms, "TDatabaseLogInterfaceConfigForm", &ConfigFormOf<TDatabaseLogInterfaceConfigForm>},
      {kNotificationPlugins, "TCoreGUINotificationScriptPlugin", &ClassOf<TCoreGUINotificationScriptPlugin>},
      {kMainWindows, "TConfigMainWindowClass", &ModeOf<TConfigMainWindowClass>},
      {kMainWindows, "TTagMainWindowClass", &ModeOf<TTagMainWindowClass>},
      {kToolWindows, "TTimeToolWindowForm", nullptr},
      {kToolWindows, "TLEDClockToolWindowForm", nullptr},
      {kToolWindows, "THourCountdownToolWindowForm", nullptr},
      {kToolWindows, "TEventCountdownToolWindowForm", nullptr},
      {kToolWindows, "TPlayerCountdownToolWindowForm", nullptr},
      {kToolWindows, "TCommentViewerToolWindowForm", nullptr},
      {kToolWindows, "TOnAirStatusToolWindowForm", nullptr},
      {kToolWindows, "TOnAirSwitchToolWindowForm", nullptr},
      {kToolWindows, "TButtonToolWindowForm", nullptr},
      {kToolWindows, "TStaticTextToolWindowForm", nullptr},
      {kToolWindows, "TImageToolWindowForm", nullptr},
      {kToolWindows, "TPFLToolWindowForm", nullptr},
      {kBrowsers, "TDirectoryBrowserForm", nullptr},
      {kBrowsers, "TDirectoryTreeBrowserForm", nullptr},
      {kBrowsers, "TPlaylistFileBrowserForm", nullptr},
      {kBrowsers, "TDummyObject", &Separator, true},
      {kBrowsers, "TDatabaseBrowserForm", nullptr},
      {kBrowsers, "TDatabaseSearchBrowserForm", nullptr},
      {kBrowsers, "TDatabasePlaylistBrowserForm", nullptr},
      {kBrowsers, "TDummyObject", &Separator, true},
      {kBrowsers, "TClockBrowserForm", nullptr},
      {kBrowsers, "TLEDClockBrowserForm", nullptr},
      {kBrowsers, "TDummyObject", &Separator, true},
      {kBrowsers, "TRecycleBinBrowserForm", nullptr},
      {kRecycleBinBrowser, "TRecycleBinBrowserForm", nullptr},
      {kDirectoryBrowser, "TDirectoryBrowserForm", nullptr},
      {kDirectoryTreeBrowser, "TDirectoryTreeBrowserForm", nullptr},
      {kConfigPages, "TDatabasesConfigPageForm", nullptr},
      {kConfigPages, "TRemotesConfigPageForm", nullptr},
      {kConfigPages, "TLogInterfacesConfigPageForm", nullptr},
      {kConfigPages, "TStandardActionsConfigPageForm", nullptr},
      {kConfigPages, "TSerialPortsConfigPageForm", nullptr},
      {kConfigPages, "TPasswordsConfigPageForm", nullptr},
      {kConfigPages, "TGlobalProgressBarConfigPageForm", nullptr},
      {kConfigPages, "TSystemLogConfigPageForm", nullptr},
      {kConfigPages, "TDataFoldersConfigPageForm", nullptr},
      {kConfigPages, "TFileImportConfigPageForm", nullptr},
      {kSecondConfigPages, "TDatabasesConfigPageForm", nullptr},
      {kSecondConfigPages, "TRemotesConfigPageForm", nullptr},
      {kSecondConfigPages, "TLogInterfacesConfigPageForm", nullptr},
      {kSecondConfigPages, "TDataFoldersConfigPageForm", nullptr},
      {kSecondConfigPages, "TFileImportConfigPageForm", nullptr},
  };
  return table;
}

std::string TCoreGUIModule::GetDescription() {
  return Tr("Kestrova Core GUI Module");
}

void TCoreGUIModule::Initialize() {
  TBaseModule::Initialize();
  Ref<IFactory> factory = RequireFactory();
  const std::vector<CoreGUIRegistration>& table = Registrations();
  // A separator stands only between two registered classes of its category, so a menu of a
  // half-built category shows no empty group.
  const auto classFollows = [&table](std::size_t at) {
    // Looks ahead only to the end of the current run of equal categories and passes over
    // separators and rows without a function. A class further on therefore counts even when other
    // separators lie between.
    for (std::size_t i = at + 1; i < table.size() && table[i].category == table[at].category; ++i)
      if (!table[i].separator && table[i].factoryClass) return true;
    return false;
  };
  // True once a class has been registered since the start of the category or since the last
  // separator that was kept.
  bool groupHasClass = false;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CoreGUIRegistration& row = table[i];
    // A new category starts without a class, so a separator can never be justified by rows of the
    // category before it.
    if (i > 0 && row.category != table[i - 1].category) groupHasClass = false;
    if (!row.factoryClass) continue;
    if (row.separator) {
      // With only TDirectoryBrowserForm and TRecycleBinBrowserForm filled in, the first separator
      // of kBrowsers is registered because a class stands before it and one follows. It clears the
      // flag, so the two separators after it are skipped and a single divider remains between the
      // two classes.
      if (!groupHasClass || !classFollows(i)) continue;
      groupHasClass = false;
    } else {
      groupHasClass = true;
    }
    // The function is called only here, after all the checks, so a skipped row creates nothing.
    factory->RegisterClass(row.category, row.factoryClass(), 0);
  }
}

// Element n of `decks` is the number of decks of playlist n, both counted from 0, while the texts
// count from 1. For {2, 0} the result has the options of playlist 1, then those of "PLAYER 1-1"
// and "PLAYER 1-2", then the options of playlist 2 without any player lines. The browser commands
// come last and do not depend on `decks`.
std::vector<std::string> CoreGUICommands(const std::vector<std::int32_t>& decks) {
  std::vector<std::string> out;
  for (std::size_t n = 0; n < decks.size(); ++n) {
    const std::string playlist = "PLAYLIST " + std::to_string(n + 1);
    for (std::size_t o = 0; o < EnumCount<TPlaylistGUIOption>(); ++o)
      AddSwitches(out, playlist, "GUIOPTION", static_cast<TPlaylistGUIOption>(o), &GetPlaylistGUIOptionName);
    // The four offered options give twelve texts here, and twelve more for each deck below.
    for (TProgressBarOption o : kOfferedProgressOptions)
      AddSwitches(out, playlist, "PROGRESSBAR", o, &GetProgressBarOptionName);
    for (std::int32_t m = 0; m < decks[n]; ++m) {
      const std::string deck = "PLAYER " + std::to_string(n + 1) + "-" + std::to_string(m + 1);
      out.push_back(deck + " LOAD");
      out.push_back(deck + " EXTRAPFL ON");
      out.push_back(deck + " EXTRAPFL OFF");
      out.push_back(deck + " EXTRAPFL ON/OFF");
      for (std::size_t o = 0; o < EnumCount<TPlayerOption>(); ++o)
        AddSwitches(out, deck, "GUIOPTION", static_cast<TPlayerOption>(o), &GetPlayerOptionName);
      for (TProgressBarOption o : kOfferedProgressOptions)
        AddSwitches(out, deck, "PROGRESSBAR", o, &GetProgressBarOptionName);
    }
  }
  // The loop has no upper bound: it ends at the first empty text. The browser commands must
  // therefore be numbered from 0 without a gap, or those behind the gap would be left out.
  for (int c = 0;; ++c) {
    const std::string word = GetBrowserCommandText(c);
    if (word.empty()) break;
    out.push_back("BROWSER " + word);
  }
  return out;
}

Ref<IStrings> TCoreGUIModule::GetCommandList() {
  std::vector<std::int32_t> decks;
  // Without engine information `decks` stays empty and the list holds the browser commands only.
  if (Ref<IEngineInfo> info = Instance()->GetEngineInfo()) {
    // The counts are read anew on every call, so the list follows the number of playlists and
    // decks at that moment. They are pushed in index order, because CoreGUICommands takes the
    // position as the playlist number.
    const std::int32_t playlists = info->GetPlaybackControlCount();
    for (std::int32_t i = 0; i < playlists; ++i)
      decks.push_back(info->GetPlayerCount(i));
  }
  Ref<IStrings> list = TStringsAdapter::Create();
  for (const std::string& command : CoreGUICommands(decks))
    list->Add(command);
  return list;
}

}  // namespace kes::gui
