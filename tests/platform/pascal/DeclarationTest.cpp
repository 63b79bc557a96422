/*
 * Gives single Pascal declarations to DeclarationParser, as a host would register them, and
 * compares the result as text. An accepted routine or type is printed back from its tree and
 * matched with the expected form; a refused one must give a null pointer and an exact reason. Type
 * names are only read, not looked up, so the texts may name types that are declared nowhere. Each
 * test sends all its texts through one parser, so a text must not affect the ones after it.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/pascal/FrontEnd.h"

namespace kpascal {
namespace {

// Writes a routine in one fixed form, whatever blanks and letter case the text had. "Procedure
// SetCaption( iValue : string)" becomes "procedure SetCaption ((iValue: string))": the kind is put
// in lower case, while names keep their spelling. An empty parameter list still prints as "()".
std::string Describe(const RoutineDecl* r) {
  std::string out = std::string(RoutineKindName(r->routine)) + " " + std::string(r->name.name) + " " +
                    DumpParams(r->params);
  // Procedures and constructors have no result node, so the colon and the type are left out for
  // them.
  if (r->result != nullptr) out += ": " + Dump(r->result);
  return out;
}

// Pairs a text with what the parser should make of it. In the test of refused texts, parsed holds
// the error message instead of a printed tree.
struct DeclCase {
  const char* text;
  const char* parsed;
};

// Registration texts in the forms hosts write them: blanks anywhere, ";" or none, any case.
TEST(PascalDeclarations, HostRoutineTexts) {
  // The inner parentheses show how parameters are grouped. "iProgram, iParameters: string" stays
  // one group with two names, whereas "iKey: string; iValue: string" gives two groups of one. The
  // words const, var and out are printed once, before the names they apply to. The last case puts
  // a tab, leading blanks and a blank before the semicolon into one text.
  const DeclCase cases[] = {
      {"procedure SystemLog(iMessage: string);", "procedure SystemLog ((iMessage: string))"},
      {"procedure ShellExecute(iProgram, iParameters: string);",
       "procedure ShellExecute ((iProgram iParameters: string))"},
      {"function Random(iRange: integer): integer;", "function Random ((iRange: integer)): integer"},
      {"function PlaylistCount: integer;", "function PlaylistCount (): integer"},
      {"function Playlist(iIndex: integer): IPlaybackControl;",
       "function Playlist ((iIndex: integer)): IPlaybackControl"},
      {"function Cartwall: ICartwallControl;", "function Cartwall (): ICartwallControl"},
      {"function ComPort(iPort: string): IComPort;", "function ComPort ((iPort: string)): IComPort"},
      {"function FakeNow: TDateTime;", "function FakeNow (): TDateTime"},
      {"procedure Sleep(milliseconds: Cardinal);", "procedure Sleep ((milliseconds: Cardinal))"},
      {"function IntToHex(Value: int64; Digits: integer): string;",
       "function IntToHex ((Value: int64) (Digits: integer)): string"},
      {"function FindFiles(iPattern: string; iRecursive: boolean): IStrings;",
       "function FindFiles ((iPattern: string) (iRecursive: boolean)): IStrings"},
      {"procedure SetRuntimeData(iKey: string; iValue: string);",
       "procedure SetRuntimeData ((iKey: string) (iValue: string))"},
      {"function FileExists(const FileName: string): Boolean;",
       "function FileExists ((const FileName: string)): Boolean"},
      {"function SecondsToTimeValue(iSeconds: double): TTimeValue;",
       "function SecondsToTimeValue ((iSeconds: double)): TTimeValue"},
      {"function Exp(const X: Extended): Extended;", "function Exp ((const X: Extended)): Extended"},
      {"Function GetPlayer( iIndex : integer) : IPlayerControl",
       "function GetPlayer ((iIndex: integer)): IPlayerControl"},
      {"Procedure SetCaption( iValue : string)", "procedure SetCaption ((iValue: string))"},
      {"Function CreateXMLDoc : IXMLDocument", "function CreateXMLDoc (): IXMLDocument"},
      {"Function GetNodeTextBinary( parentNode : IXMLNode; nodeTag : string; value : TStream) : boolean",
       "function GetNodeTextBinary ((parentNode: IXMLNode) (nodeTag: string) (value: TStream)): boolean"},
      {"Function SetNodeTextBinary( parentNode : IXMLNode; nodeTag : string; const value : TStream) : "
       "IXMLNode",
       "function SetNodeTextBinary ((parentNode: IXMLNode) (nodeTag: string) (const value: TStream)): "
       "IXMLNode"},
      {"Function AcquireMixer( iDevice : integer; iSpeakers : integer) : cardinal",
       "function AcquireMixer ((iDevice: integer) (iSpeakers: integer)): cardinal"},
      {"Procedure LoadConfig( iCategory, iSection : string)",
       "procedure LoadConfig ((iCategory iSection: string))"},
      {"function Encoder: IBassStreamingEncoder;", "function Encoder (): IBassStreamingEncoder"},
      {"Procedure Connect( iAsync : boolean)", "procedure Connect ((iAsync: boolean))"},
      {"Procedure GetLevel( var oLeft, oRight : single)", "procedure GetLevel ((var oLeft oRight: single))"},
      {"Function GetStream : HSTREAM", "function GetStream (): HSTREAM"},
      {"Procedure SavePlaylistItemEx( iItem : IPlaylistItem; iOptions : TDBSaveOptions; iDefaultFolder : "
       "integer)",
       "procedure SavePlaylistItemEx ((iItem: IPlaylistItem) (iOptions: TDBSaveOptions) (iDefaultFolder: "
       "integer))"},
      {"Procedure DeleteItemsByID( iIDs : TIntegerArray; var oFilenames : IStrings)",
       "procedure DeleteItemsByID ((iIDs: TIntegerArray) (var oFilenames: IStrings))"},
      {"Constructor Create( const Msg : string)", "constructor Create ((const Msg: string))"},
      {"Constructor CreateWithCode( const ErrorCode : Integer; const Msg : string)",
       "constructor CreateWithCode ((const ErrorCode: Integer) (const Msg: string))"},
      {"Constructor CreateClone( const E : EZSQLThrowable)",
       "constructor CreateClone ((const E: EZSQLThrowable))"},
      {"procedure MidiOut(iDevice: integer; iStatus, iData1, iData2: byte);",
       "procedure MidiOut ((iDevice: integer) (iStatus iData1 iData2: byte))"},
      {"procedure MidiOutListDevices;", "procedure MidiOutListDevices ()"},
      {"function midiOutGetNumDevs: cardinal;", "function midiOutGetNumDevs (): cardinal"},
      {"function IOPort(iPort: word): IIOPort;", "function IOPort ((iPort: word)): IIOPort"},
      {"Function GetCommand( iKey : TDMAXKey; iChannel : byte; iStatus : boolean) : string",
       "function GetCommand ((iKey: TDMAXKey) (iChannel: byte) (iStatus: boolean)): string"},
      {"Procedure SendPacket( iID : cardinal; iData : AnsiString)",
       "procedure SendPacket ((iID: cardinal) (iData: AnsiString))"},
      {"Procedure SetPFL( iChannel : word; iValue, iAutoMute : boolean)",
       "procedure SetPFL ((iChannel: word) (iValue iAutoMute: boolean))"},
      {"Procedure SetAllPFLOff", "procedure SetAllPFLOff ()"},
      {"procedure HTTPPostAsync(iURL: string; iData: string);",
       "procedure HTTPPostAsync ((iURL: string) (iData: string))"},
      {"Function GetLevel : ShortInt", "function GetLevel (): ShortInt"},
      {"  procedure\tOut2 ( out oValue : integer ) ; ", "procedure Out2 ((out oValue: integer))"},
  };
  DeclarationParser parser;
  for (const auto& c : cases) {
    // Declared inside the loop so that a reason left by one text cannot be printed for the next.
    std::string error;
    const RoutineDecl* r = parser.ParseRoutine(c.text, &error);
    // Must be an ASSERT, because Describe reads through the pointer. The parser's reason is
    // printed to explain a text that was refused.
    ASSERT_NE(r, nullptr) << c.text << ": " << error;
    EXPECT_EQ(Describe(r), c.parsed) << c.text;
  }
}

TEST(PascalDeclarations, HostTypeTexts) {
  // These are the right-hand sides of type declarations, without a name or an equals sign. A
  // closing semicolon is optional here too, as the function type shows. A plain name such as
  // Cardinal is a complete type text and prints unchanged.
  const DeclCase cases[] = {
      {"set of byte", "(set-of byte)"},
      {"( sfMP3, sfOggVorbis )", "(enum sfMP3 sfOggVorbis)"},
      {"record Database : IDatabase; Name : string; end", "(record (Database: IDatabase) (Name: string))"},
      {"Procedure ( iMessage : IBaseMessage)", "(procedure ((iMessage: IBaseMessage)))"},
      {"function(a: integer): string of object;", "(function ((a: integer)): string of-object)"},
      {"array of integer", "(array integer)"},
      {"Cardinal", "Cardinal"},
  };
  DeclarationParser parser;
  for (const auto& c : cases) {
    std::string error;
    const TypeNode* t = parser.ParseType(c.text, &error);
    ASSERT_NE(t, nullptr) << c.text << ": " << error;
    EXPECT_EQ(Dump(t), c.parsed) << c.text;
  }
}

TEST(PascalDeclarations, RejectedTextsSayWhy) {
  // The message gives only a column, counted from 1, since a text is a single line. At the end of
  // the text it is the column after the last character: "procedure" has 9 characters, so 10.
  // Otherwise it is the start of the token that does not fit: in "procedure X(a integer)" the type
  // name at column 15, where the colon was due. A function without a result type is refused, and
  // so is anything that follows a complete declaration, such as the begin at column 14.
  const DeclCase cases[] = {
      {"procedure", "Unexpected end of file at column 10"},
      {"procedure X(a: integer", "Unexpected end of file at column 23"},
      {"function F(a: integer)", "Unexpected end of file at column 23"},
      {"procedure X; begin end", "Syntax error at column 14"},
      {"var x: integer", "Syntax error at column 1"},
      {"procedure X(a integer)", "colon (':') expected at column 15"},
  };
  DeclarationParser parser;
  for (const auto& c : cases) {
    std::string error;
    // A refusal is a null result, not an exception. EXPECT is enough here because the pointer is
    // not read afterwards.
    EXPECT_EQ(parser.ParseRoutine(c.text, &error), nullptr) << c.text;
    EXPECT_EQ(error, c.parsed) << c.text;
  }
  std::string error;
  // ParseType reports in the same way: the word of is missing, and column 5 is where byte stands
  // in its place.
  EXPECT_EQ(parser.ParseType("set byte", &error), nullptr);
  EXPECT_EQ(error, "'OF' expected at column 5");
}

}  // namespace
}  // namespace kpascal
