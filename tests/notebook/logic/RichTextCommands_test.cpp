// The rich-text commands' decisions: the enabling of the Edit, Format and
// Search menus and the format toolbar, headings and change of case, the link
// check and what a click on a link may open, the word count and the small
// rules of tables, lines, zoom, paste and fonts.
#include "notebook/logic/RichTextCommands.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "TestSupport.h"

using namespace notebook;

namespace {

using C = TCommand;

// The commands a fake main view was told to enable.
std::set<TCommand> EnabledIn(const testsupport::TFakeView& view) {
    // A command the view was told to disable and one it was never told about both stay out of the
    // set, so the comparison does not tell them apart.
    std::set<TCommand> on;
    for (const auto& [c, enabled] : view.Enabled)
        if (enabled) on.insert(c);
    return on;
}

// Minimised is a text note that is open but cannot be edited, which is why it separates the Edit
// menu's rules from those of the toolbar.
enum class Window { None, Text, Sheet, Help, Minimised };

std::string Names(const std::set<TCommand>& commands) {
    std::string out;
    for (TCommand c : commands) out += PlainCaption(CommandCaption(c)).toStdString() + "; ";
    return out;
}

}  // namespace

// Each row sets up one window, selection, undo state and clipboard, passes them through the
// enabling rules and compares what the fake view has enabled. The match is exact apart from
// ExportNotes, so a command enabled without need fails just as a missing one does.
TEST(RichTextCommands, EnablingMatrix) {
    struct Case {
        const char* what;
        Window window;
        bool selection, canUndo, canRedo;
        TClipboardOffer clipboard;
        std::set<TCommand> enabled;  // every other command of the menus is disabled
        bool zoom, tools;            // format toolbar
    };
    // Enabled in each usable text window with or without a selection, while the styles of case and
    // script below need a selection.
    const std::set<TCommand> styles = {C::Bold, C::Italic, C::Underline, C::Heading1, C::Heading2,
                                       C::Heading3, C::Heading4, C::Heading5};
    const std::set<TCommand> caseStyles = {C::Subscript, C::Superscript, C::UpperCase, C::LowerCase, C::SmallCaps};
    const auto with = [](std::set<TCommand> a, std::initializer_list<std::set<TCommand>> more) {
        for (const auto& m : more) a.insert(m.begin(), m.end());
        return a;
    };
    // The clipboard triple is picture, plain text, rich text. A spreadsheet pastes plain text
    // only, so a picture with rich text leaves Paste off, and its Cut, Copy and Delete do not need
    // a selection. The help window lacks SearchReplace, and its tools are off though its zoom is
    // on. With nothing open the flags are all true and still nothing is enabled.
    const Case cases[] = {
        {"nothing open", Window::None, true, true, true, {true, true, true}, {}, false, false},
        {"note, nothing selected, text on the clipboard, undo possible", Window::Text, false, true, false,
         {false, true, false},
         with({C::Undo, C::Paste, C::SelectAll, C::Search, C::SearchReplace}, {styles}), true, true},
        {"note with a selection, empty clipboard, redo possible", Window::Text, true, false, true, {},
         with({C::Redo, C::Cut, C::Copy, C::Delete, C::SelectAll, C::WordCount, C::ClearFormatting, C::Search,
               C::SearchReplace},
              {styles, caseStyles}),
         true, true},
        {"note, a picture on the clipboard", Window::Text, false, false, false, {true, false, false},
         with({C::Paste, C::SelectAll, C::Search, C::SearchReplace}, {styles}), true, true},
        {"note, rich text on the clipboard", Window::Text, false, false, false, {false, false, true},
         with({C::Paste, C::SelectAll, C::Search, C::SearchReplace}, {styles}), true, true},
        {"spreadsheet, a picture on the clipboard", Window::Sheet, false, true, true, {true, false, true},
         {C::Undo, C::Redo, C::Cut, C::Copy, C::Delete, C::Search, C::SearchReplace}, false, false},
        {"spreadsheet, text on the clipboard", Window::Sheet, true, false, false, {false, true, false},
         {C::Cut, C::Copy, C::Delete, C::Paste, C::Search, C::SearchReplace}, false, false},
        {"help window with a selection", Window::Help, true, false, false, {false, true, false},
         with({C::Cut, C::Copy, C::Delete, C::Paste, C::SelectAll, C::WordCount, C::ClearFormatting, C::Search},
              {styles, caseStyles}),
         true, false},
        {"minimised note", Window::Minimised, true, true, true, {true, true, true},
         {C::Search, C::SearchReplace}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TEditState edit;
        // A minimised note still counts as open below, but its editor is not usable, so Undo,
        // Paste and the styles go off even with a selection.
        edit.Usable = c.window != Window::None && c.window != Window::Minimised;
        edit.IsText = c.window != Window::Sheet;
        edit.HasSelection = c.selection;
        edit.CanUndo = c.canUndo;
        edit.CanRedo = c.canRedo;
        edit.Clipboard = c.clipboard;
        TWindowState window;
        window.AnyOpen = c.window != Window::None;
        window.ActiveIsNote = c.window == Window::Text || c.window == Window::Sheet || c.window == Window::Minimised;
        // A minimised note and the help window count as text here. Zoom follows this flag, and the
        // tools also need a note, so the help window has zoom alone.
        window.ActiveIsText = c.window != Window::None && c.window != Window::Sheet;

        testsupport::Log log;
        testsupport::TFakeView view(log);
        TCommandSwitch commands(view);
        ApplyEditEnabling(commands, EditMenuEnabling(edit));
        const TFormatToolsEnabling tools = FormatToolsEnabling(window);
        ApplyFormatToolsEnabling(commands, tools);
        // Read after both Apply calls, which report to the same view: the set holds the menu
        // commands and the toolbar's together.
        std::set<TCommand> on = EnabledIn(view);
        on.erase(C::ExportNotes);  // its behaviour comes with the note operations
        EXPECT_EQ(on, c.enabled) << "enabled: " << Names(on) << "\nexpected: " << Names(c.enabled);
        EXPECT_EQ(tools.Zoom, c.zoom);
        EXPECT_EQ(tools.Tools, c.tools);
        EXPECT_EQ(tools.ExportNotes, window.ActiveIsNote);

        // The editor's pop-up menu: the editor's abilities and the selection alone.
        const TEditorPopupEnabling popup = EditorPopupEnabling(edit);
        // The pop-up ignores Usable and IsText: in the row with nothing open its items are all on.
        EXPECT_EQ(popup.Undo, c.canUndo);
        EXPECT_EQ(popup.Redo, c.canRedo);
        for (bool item : {popup.Cut, popup.Copy, popup.Delete, popup.ClearFormatting}) EXPECT_EQ(item, c.selection);
        // Any one of the three kinds is enough here, also for a spreadsheet, where the Edit menu
        // wants plain text.
        EXPECT_EQ(popup.Paste, c.clipboard.Picture || c.clipboard.PlainText || c.clipboard.RichText);
    }
}

TEST(RichTextCommands, HeadingsTakeTheirStyleAndKeepTheStyleWhenItHasNone) {
    // SetStyle is false just for a preference that is neither bold nor italic; name and size still
    // apply, and the text keeps the style it has.
    struct Case { TFontPref style; bool setStyle, bold, italic; };
    const Case cases[] = {
        {{.Name = u"Arial"_qs, .size = 16, .italic = true, .bold = true}, true, true, true},
        {{.Name = u"Arial"_qs, .size = 20, .italic = true, .bold = false}, true, false, true},
        {{.Name = u"Serif"_qs, .size = 14, .italic = false, .bold = true}, true, true, false},
        {{.Name = u"Serif"_qs, .size = 12, .italic = false, .bold = false}, false, false, false},
    };
    for (const Case& c : cases) {
        const THeadingFormat h = HeadingFormat(c.style);
        EXPECT_EQ(h.Name, c.style.Name);
        EXPECT_EQ(h.Size, c.style.size);
        EXPECT_EQ(h.SetStyle, c.setStyle);
        EXPECT_EQ(h.Bold, c.bold);
        EXPECT_EQ(h.Italic, c.italic);
    }
    EXPECT_EQ(HeadingNumber(C::Heading1), 1);
    EXPECT_EQ(HeadingNumber(C::Heading5), 5);
    EXPECT_EQ(HeadingNumber(C::Bold), 0);
}

TEST(RichTextCommands, ChangeOfCaseFollowsTheThreeRules) {
    using enum TCapitals;
    struct Case { TCapitals from; TCommand command; TCapitals to; };
    // All four states meet all three commands. A command repeated on its own state goes back to
    // Mixed; from elsewhere it sets its own state, so Upper followed by LowerCase gives Lower
    // directly and not Mixed.
    const Case cases[] = {
        {Mixed, C::UpperCase, Upper},     {Upper, C::UpperCase, Mixed},     {Lower, C::UpperCase, Upper},
        {SmallCaps, C::UpperCase, Upper}, {Mixed, C::LowerCase, Lower},     {Lower, C::LowerCase, Mixed},
        {Upper, C::LowerCase, Lower},     {SmallCaps, C::LowerCase, Lower}, {Mixed, C::SmallCaps, SmallCaps},
        {SmallCaps, C::SmallCaps, Mixed}, {Upper, C::SmallCaps, SmallCaps}, {Lower, C::SmallCaps, SmallCaps},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextCapitals(c.from, c.command), c.to)
            << static_cast<int>(c.from) << " + " << PlainCaption(CommandCaption(c.command)).toStdString();
}

TEST(RichTextCommands, LinkCheckTrimsAndNeedsTextAndAWebAddress) {
    struct Case { const char* url; const char* text; bool ok; const char* trimmedUrl; };
    const Case cases[] = {
        {"https://example.org", "Example", true, "https://example.org"},
        {"  http://example.org/a b  ", "  x ", true, "http://example.org/a b"},
        {"https://example.org", "   ", false, "https://example.org"},
        {"", "text", false, ""},
        {"ftp://example.org", "x", false, "ftp://example.org"},
        {"www.example.org", "x", false, "www.example.org"},
        {"file:///etc/passwd#http:", "x", false, "file:///etc/passwd#http:"},
        {"HTTP://example.org", "x", false, "HTTP://example.org"},
    };
    for (const Case& c : cases) {
        TLinkEntry e{QString::fromUtf8(c.url), QString::fromUtf8(c.text)};
        // CheckLink trims the entry in place, also when it refuses it: the text of three blanks
        // comes back empty.
        EXPECT_EQ(CheckLink(e), c.ok) << c.url;
        EXPECT_EQ(e.Url, QString::fromUtf8(c.trimmedUrl));
        EXPECT_EQ(e.Text, QString::fromUtf8(c.text).trimmed());
    }
    // The backslash and n are shown as they are.
    EXPECT_EQ(QString::fromUtf8(kInvalidLink),
              u"The link is invalid.\\nThe URL should begin with \"http\", also neither the URL nor the Text can be "
              u"blank."_qs);
}

TEST(RichTextCommands, TheLinkDialogShowsAgainUntilTheEntryPassesOrIsCancelled) {
    testsupport::TScriptedPrompter prompter;
    // What the user types each time the dialog shows; nullopt is Cancel.
    struct Case { std::vector<std::optional<TLinkEntry>> typed; bool inserted; int shown; int warnings; };
    const Case cases[] = {
        {{TLinkEntry{u" https://a.test "_qs, u" A "_qs}}, true, 1, 0},
        {{TLinkEntry{u"https://a.test"_qs, u""_qs}, TLinkEntry{u"https://a.test"_qs, u"A"_qs}}, true, 2, 1},
        {{TLinkEntry{u"a.test"_qs, u"A"_qs}, std::nullopt}, false, 2, 1},
        {{std::nullopt}, false, 1, 0},
    };
    for (const Case& c : cases) {
        prompter.Warnings.clear();
        TLinkEntry entry{u"https://before.test"_qs, u"before"_qs};
        std::vector<TLinkEntry> presented;
        std::size_t shown = 0;
        // Plays the dialog: it notes what it was shown, then answers with the next scripted entry.
        // Returning false is Cancel. Each script has to end in a passing entry or nullopt, or
        // `shown` would run past the end of `typed`.
        const bool ok = AskLink(entry, [&](TLinkEntry& e) {
            presented.push_back(e);
            const auto& typed = c.typed[shown++];
            if (!typed) return false;
            e = *typed;
            return true;
        }, prompter);
        EXPECT_EQ(ok, c.inserted);
        EXPECT_EQ(static_cast<int>(shown), c.shown);
        // A warning comes between two showings, so there is one fewer than showings, and Cancel
        // adds none.
        EXPECT_EQ(prompter.Warnings.size(), c.warnings);
        EXPECT_EQ(presented.front().Text, u"before"_qs);  // the previous entry comes back
        if (presented.size() > 1) {
            EXPECT_EQ(presented[1].Url, c.typed[0]->Url);  // shown again as entered
            EXPECT_EQ(prompter.Warnings.first(), QString::fromUtf8(kInvalidLink));
        }
        if (ok) {
            EXPECT_EQ(entry.Url, u"https://a.test"_qs);
            EXPECT_EQ(entry.Text, u"A"_qs);
        }
    }
}

TEST(RichTextCommands, OnlyWebAddressesOpenAndHashLinksGoToTheirTopic) {
    struct Case { const char* href; TLinkAction action; const char* target; };
    // The scheme decides, not `http:` found somewhere in the text: a file address that ends in
    // `#http:` is ignored, and so is `http:` without a host. A leading # goes to a topic even when
    // an address follows it.
    const Case cases[] = {
        {"http://example.org/x?y=1", TLinkAction::Open, "http://example.org/x?y=1"},
        {"https://example.org", TLinkAction::Open, "https://example.org"},
        {"HTTPS://Example.org", TLinkAction::Open, "https://example.org"},
        {"file:///home/u/x.desktop#http:", TLinkAction::Ignore, ""},
        {"file:///usr/bin/xterm", TLinkAction::Ignore, ""},
        {"/usr/bin/xterm", TLinkAction::Ignore, ""},
        {"javascript:alert('http:')", TLinkAction::Ignore, ""},
        {"smb://host/http:", TLinkAction::Ignore, ""},
        {"http:", TLinkAction::Ignore, ""},
        {"#FAQ", TLinkAction::GoToTopic, "- FAQ"},
        {"#http://example.org", TLinkAction::GoToTopic, "- http://example.org"},
        {"#", TLinkAction::Ignore, ""},
    };
    for (const Case& c : cases) {
        const TLinkDecision d = DecideLinkClick(QString::fromUtf8(c.href));
        EXPECT_EQ(d.Action, c.action) << c.href;
        if (c.action == TLinkAction::Open) {
            EXPECT_EQ(d.Url, QUrl(QString::fromUtf8(c.target))) << c.href;
        } else if (c.action == TLinkAction::GoToTopic) {
            EXPECT_EQ(d.Topic, QString::fromUtf8(c.target)) << c.href;
        }
    }
    // A topic name is cut to 99 characters.
    EXPECT_EQ(DecideLinkClick(u"#"_qs + QString(150, u'x')).Topic, u"- "_qs + QString(99, u'x'));
}

TEST(RichTextCommands, WordCount) {
    struct Case { const char16_t* selection; int words, characters, paragraphs; };
    // Line breaks are not characters, blanks and tabs are, and blank lines are not paragraphs. In
    // the fourth row a, two blanks, `b c` and d make 1 + 2 + 3 + 1 = 7 characters; U+2028 ends a
    // paragraph as U+2029 does, giving a, `b c` and d.
    const Case cases[] = {
        {u"two words\u2029", 2, 9, 1},              // one line with two words, then a blank line
        {u"two words\r\n\r\n", 2, 9, 1},
        {u"  one\ttwo  three ", 3, 17, 1},
        {u"a\u2029\u2029  \u2029b c\u2028d", 4, 7, 3},
        {u"x\ry\nz", 3, 3, 3},
        {u"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const TWordCount n = CountWords(QString::fromUtf16(c.selection));
        SCOPED_TRACE(QString::fromUtf16(c.selection).toStdString());
        EXPECT_EQ(n.Words, c.words);
        EXPECT_EQ(n.Characters, c.characters);
        EXPECT_EQ(n.Paragraphs, c.paragraphs);
    }
    EXPECT_EQ(WordCountMessage({2, 9, 1}), u"Word Count: 2\nCharacter Count: 9\nParagraph Count: 1"_qs);
}

TEST(RichTextCommands, SmallRulesOfTheToolbarAndItsMenus) {
    int count = 0;
    EXPECT_TRUE(ParseRowCount(u" 3 "_qs, count));
    EXPECT_EQ(count, 3);
    for (const char16_t* bad : {u"", u"x", u"0", u"-2", u"2.5"}) EXPECT_FALSE(ParseRowCount(QString::fromUtf16(bad), count));
    // The number fits an int, so this shows the cap: too large a count is accepted and lowered,
    // not refused.
    EXPECT_TRUE(ParseRowCount(u"1000000000"_qs, count));
    EXPECT_EQ(count, kMaxInsertedRows);

    int size = 0;
    QString warning;
    EXPECT_TRUE(ParseFontSize(u" 14 "_qs, size, warning));
    EXPECT_EQ(size, 14);
    EXPECT_FALSE(ParseFontSize(u"big"_qs, size, warning));
    EXPECT_EQ(warning, u"'big' is not a valid integer value"_qs);
    EXPECT_EQ(size, 14);

    EXPECT_EQ(ZoomMenuIndex(100), 3);
    EXPECT_EQ(ZoomMenuIndex(250), 8);
    // -1 stands for a zoom the menu does not list, so it must not be used as an index.
    EXPECT_EQ(ZoomMenuIndex(110), -1);
    // A twip is 1/1440 inch, so 96 dots per inch make 15 twips a pixel, and 24 pixels are 360
    // twips.
    EXPECT_DOUBLE_EQ(TwipsToPixels(kIndentTwips, 96), 24.0);

    // A picture is inserted as such unless rich text is offered with it; plain text beside it does
    // not matter.
    EXPECT_EQ(DecidePaste({true, false, false}), TPasteAction::Picture);
    EXPECT_EQ(DecidePaste({true, true, false}), TPasteAction::Picture);
    EXPECT_EQ(DecidePaste({true, false, true}), TPasteAction::Editor);
    EXPECT_EQ(DecidePaste({false, true, false}), TPasteAction::Editor);

    EXPECT_FALSE(FormatCommandSetsChanged(fcInsertLink));
    EXPECT_TRUE(FormatCommandSetsChanged(fcBold));
    EXPECT_TRUE(FormatCommandSetsChanged(fcInsertTable));
}

TEST(RichTextCommands, FontListDropsVerticalFontsSortsAndKnowsSymbolFonts) {
    // Names that start with @ are dropped. The sort ignores case: by character code Arial would
    // come before `a Mono`.
    EXPECT_EQ(FontBoxNames({u"b Sans"_qs, u"@Vertical"_qs, u"Arial"_qs, u"a Mono"_qs}),
              (QStringList{u"a Mono"_qs, u"Arial"_qs, u"b Sans"_qs}));
    for (const char* f : {"Symbol", "Webdings", "Wingdings 3", "MT Extra", "MS Reference Specialty", "dings"})
        EXPECT_TRUE(IsSymbolFont(QString::fromUtf8(f))) << f;
    // Starting with Wingdings is not enough: `Wingdings 3` passes and `Wingdings 4` does not,
    // while `dings` alone does.
    for (const char* f : {"Arial", "DejaVu Sans", "Wingdings 4"}) EXPECT_FALSE(IsSymbolFont(QString::fromUtf8(f))) << f;
}
