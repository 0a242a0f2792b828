#pragma once
// The decisions behind the rich-text commands of the main window and the note
// window, without widgets: which Edit, Format, Search and format-toolbar
// commands are enabled, what a heading or a change of case sets, the link
// dialog's check and what a click on a link may do, the selection word count,
// the texts and limits of the table, picture, line, zoom and print commands,
// and the font list. The forms read the editor's state into the structs here
// and carry out what the answers say.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <functional>

#include "notebook/logic/Commands.h"
#include "notebook/logic/ProgramState.h"

namespace notebook {

// The format toolbar's command numbers (the tags of its controls).
enum TFormatCommand : int {
    fcZoom = 1, fcFontName = 2, fcFontSize = 3, fcBold = 4, fcItalic = 5, fcUnderline = 6, fcColor = 7,
    fcLeft = 8, fcCenter = 9, fcRight = 10, fcBullet = 11, fcNumbers = 12, fcIndent = 13, fcOutdent = 14,
    fcInsertTable = 15, fcInsertImage = 16, fcInsertLine = 18, fcInsertLink = 19, fcSub = 20, fcSup = 21,
};
// Whether formattext marks the note changed after the command ran (a link
// marks it only when one is inserted; a cancelled colour never does).
bool FormatCommandSetsChanged(int command);

// Left indents and list indents step by 360 twips; table cells are padded by 50.
inline constexpr int kIndentTwips = 360;
inline constexpr int kCellPaddingTwips = 50;
inline constexpr double TwipsToPixels(int twips, double dpi) { return twips * dpi / 1440.0; }
// The bullet of bulleted lists and the suffix of numbered ones.
inline constexpr char16_t kBulletChar = u'\u25cf';
inline constexpr const char* kNumberSuffix = ".";

// --- enabling ------------------------------------------------------------------------

// What the clipboard offers.
struct TClipboardOffer {
    bool Picture = false;
    bool PlainText = false;
    bool RichText = false;  // rich text (RTF, or HTML as Linux programs offer it)
};

// The active note or help window as the Edit and Format menus see it.
struct TEditState {
    bool Usable = false;     // a note or help window is open and the active one is not minimised
    bool IsText = true;      // it shows rich text (false: a spreadsheet)
    bool CanUndo = false;    // the editor's or the grid's
    bool CanRedo = false;
    bool HasSelection = false;  // text is selected in the editor
    TClipboardOffer Clipboard;
};

struct TEditEnabling {
    bool Undo = false, Redo = false, Cut = false, Copy = false, Delete = false, Paste = false, SelectAll = false,
         WordCount = false, ClearFormatting = false;
    bool Bold = false, Italic = false, Underline = false, Headings = false;
    bool Subscript = false, Superscript = false, UpperCase = false, LowerCase = false, SmallCaps = false;
};
TEditEnabling EditMenuEnabling(const TEditState& s);

// The note window's editor pop-up menu.
struct TEditorPopupEnabling {
    bool Undo = false, Redo = false, Cut = false, Copy = false, Delete = false, Paste = false, ClearFormatting = false;
};
TEditorPopupEnabling EditorPopupEnabling(const TEditState& s);

// The format toolbar and the Search menu follow the active window.
struct TWindowState {
    bool AnyOpen = false;       // a note or help window is open
    bool ActiveIsNote = false;  // the active window is a note window
    bool ActiveIsText = false;  // it shows rich text
};
struct TFormatToolsEnabling {
    bool ExportNotes = false;
    bool Zoom = false;
    bool Tools = false;  // font boxes and the buttons 4 to 21
    bool Search = false;
    bool SearchReplace = false;
};
TFormatToolsEnabling FormatToolsEnabling(const TWindowState& s);

// Switches the Edit and Format menu commands as the rules say.
void ApplyEditEnabling(TCommandSwitch& commands, const TEditEnabling& e);
void ApplyFormatToolsEnabling(TCommandSwitch& commands, const TFormatToolsEnabling& e);

// --- formatting ----------------------------------------------------------------------

// What "Heading n" sets: the style's font and size, and its bold and italic
// when the style has either (a style with neither leaves them as they were).
struct THeadingFormat {
    QString Name;
    int Size = 0;
    bool SetStyle = false;
    bool Bold = false;
    bool Italic = false;
};
THeadingFormat HeadingFormat(const TFontPref& style);
// 1..5 for Heading1..Heading5, else 0.
int HeadingNumber(TCommand command);

// The display case of text (the text itself never changes). The editor keeps
// one of these per character.
enum class TCapitals { Mixed, Upper, Lower, SmallCaps };
// What UpperCase, LowerCase or SmallCaps makes of the current case: "Upper
// Case" toggles upper case; "Lower Case" first removes upper case and small
// capitals, then toggles lower case; "Small Caps" first removes upper case,
// then toggles small capitals.
TCapitals NextCapitals(TCapitals current, TCommand command);

// The font size box's text as a size; false (and the warning text) when it is not an integer.
bool ParseFontSize(const QString& text, int& size, QString& warning);

// The font name box: the screen's font families without those starting "@",
// sorted without regard to case. Symbol fonts are drawn in the box's own font.
QStringList FontBoxNames(const QStringList& families);
bool IsSymbolFont(const QString& family);

// --- links ---------------------------------------------------------------------------

inline constexpr const char* kInvalidLink =
    "The link is invalid.\\nThe URL should begin with \"http\", also neither the URL nor the Text can be blank.";
inline constexpr const char* kLinkUrlHint = "All links should start with http: or https:";
inline constexpr const char* kLinkNote = "Double click on any link to open it";

// The link dialog's entries.
struct TLinkEntry {
    QString Url;
    QString Text;
};
// Trims both entries; true when neither is empty and the URL begins with
// "http:" or "https:".
bool CheckLink(TLinkEntry& entry);
class IPrompter;
// The link dialog until its entries pass CheckLink: show presents entry, lets
// the user change it and answers false on Cancel. A refused entry is warned
// about (kInvalidLink) and shown again as entered. True with the checked
// (trimmed) entry; entry keeps what was entered either way.
bool AskLink(TLinkEntry& entry, const std::function<bool(TLinkEntry&)>& show, IPrompter& prompter);

// What a click on a link does: open an http or https address in the browser,
// or move to the topic "- " + name for "#name"; anything else (a file, a
// program, "javascript:", an address that merely contains "http:") is ignored.
enum class TLinkAction { Ignore, Open, GoToTopic };
struct TLinkDecision {
    TLinkAction Action = TLinkAction::Ignore;
    QUrl Url;       // Open
    QString Topic;  // GoToTopic: the text to find from the start
};
TLinkDecision DecideLinkClick(const QString& href);

// --- word count ----------------------------------------------------------------------

struct TWordCount {
    int Words = 0;
    int Characters = 0;  // line breaks not counted
    int Paragraphs = 0;  // lines that are not blank
};
// The selected text, split into lines at CR LF, CR, LF and the editor's
// paragraph and line separators; words are runs of characters other than
// space, tab, CR and LF.
TWordCount CountWords(const QString& selection);
QString WordCountMessage(const TWordCount& count);

// --- tables, pictures, lines, zoom, paste, print ---------------------------------------

inline constexpr int kTableMin = 1, kTableMax = 99, kTableDefault = 2, kInsertColumnsDefault = 1;
// More rows at once than anyone types on purpose; a larger count is cut to it.
inline constexpr int kMaxInsertedRows = 1000;
inline constexpr const char* kSelectTableForRows = "Select a Table before inserting Rows.";
inline constexpr const char* kSelectTableForColumns = "Select a Table before inserting Columns.";
inline constexpr const char* kSelectCellsToMerge = "Select some cells in a Table before merging them.";
inline constexpr const char* kSelectRowToDelete = "Select a row in a table Table before deleting it.";
inline constexpr const char* kInsertTableHint =
    "Insert Table (a Table can be inserted inside another Table, to have sections with different column numbers)";
inline constexpr const char* kMergeCellsHint = "Select the Cells to be merged from right to left";

// The table pop-up menu: caption and command number.
struct TTableMenuItem {
    const char* Caption;
    int Number;
    const char* Hint;
};
inline constexpr std::array<TTableMenuItem, 5> kTableMenu = {{
    {"Insert Table...", 15, ""},
    {"Insert Rows...", 1, ""},
    {"Insert Columns...", 2, ""},
    {"Merge Cells Horizontally", 3, kMergeCellsHint},
    {"Delete Current Row", 4, ""},
}};
// "Insert Rows...": the input box's text as a count to insert; false (nothing
// happens) for a text that is not an integer or a count below 1.
bool ParseRowCount(const QString& text, int& count);

// The picture dialog's filters (Qt's form of them).
inline constexpr const char* kPictureFilter =
    "All (*.jpg *.jpeg *.png);;JPEG Image File (*.jpg);;JPEG Image File (*.jpeg);;"
    "Portable Network Graphics (*.png)";
// A chosen file that is no regular file of picture size, or holds no picture.
inline constexpr const char* kPictureNotInserted = "The picture could not be inserted.";

// The lines pop-up menu: "Fine", "Medium", "Thick" with their sizes (the
// editor draws every line alike).
struct TLineMenuItem {
    const char* Caption;
    int Size;
};
inline constexpr std::array<TLineMenuItem, 3> kLineMenu = {{{"Fine", 0}, {"Medium", 2}, {"Thick", 4}}};

// The zoom pop-up menu's percentages; the index of zoom among them, or -1.
inline constexpr std::array<int, 9> kZoomLevels = {25, 50, 75, 100, 125, 150, 175, 200, 250};
int ZoomMenuIndex(int zoom);

enum class TPasteAction { Picture, Editor };
// Pasting into rich text takes a picture as a picture when no rich text comes
// with it, anything else through the editor. (A spreadsheet pastes into its
// grid without asking.)
TPasteAction DecidePaste(const TClipboardOffer& offer);

inline constexpr int kPrintFirstPage = 1, kPrintLastPage = 9999;

}  // namespace notebook
