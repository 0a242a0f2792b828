/*
 * Answers what the rich-text commands may do, from plain structs and strings and without keeping
 * state between calls. A form fills TEditState or TWindowState, gets a set of flags back, and
 * hands it to the matching Apply function, which switches the menu commands. Typed numbers are
 * parsed so that the caller's value changes only when the text is accepted. The link dialog is the
 * one loop here: it runs through a callback and a prompter until the entry passes or the user
 * cancels.
 */
#include "notebook/logic/RichTextCommands.h"

#include <algorithm>

#include "notebook/logic/Prompter.h"
#include "notebook/logic/SpreadsheetCommands.h"

namespace notebook {

// The answer rests on the number alone: fcColor gives true, so a cancelled colour has to be
// handled by the caller.
bool FormatCommandSetsChanged(int command) { return command != fcInsertLink; }

TEditEnabling EditMenuEnabling(const TEditState& s) {
    TEditEnabling e;
    // Every flag of e starts false, so an unusable window disables all the Edit and Format
    // commands.
    if (!s.Usable) return e;
    if (!s.IsText) {
        // A spreadsheet follows the grid's own rule; formatting stays off.
        const TSpreadsheetEditEnabling sheet = SpreadsheetEditEnabling(s.CanUndo, s.CanRedo, s.Clipboard.PlainText);
        e.Undo = sheet.Undo;
        e.Redo = sheet.Redo;
        e.Cut = sheet.Cut;
        e.Copy = sheet.Copy;
        e.Delete = sheet.Delete;
        e.Paste = sheet.Paste;
        // SelectAll, WordCount and the formatting flags keep their false; of the clipboard only
        // plain text counted, so a picture alone does not enable Paste through it.
        return e;
    }
    e.Undo = s.CanUndo;
    e.Redo = s.CanRedo;
    e.Cut = e.Copy = e.Delete = e.ClearFormatting = e.WordCount = s.HasSelection;
    e.SelectAll = true;
    e.Paste = s.Clipboard.Picture || s.Clipboard.PlainText || s.Clipboard.RichText;
    // These also work without a selection, while the case, subscript and superscript commands
    // below need selected text.
    e.Bold = e.Italic = e.Underline = e.Headings = true;
    e.Subscript = e.Superscript = e.UpperCase = e.LowerCase = e.SmallCaps = s.HasSelection;
    return e;
}

// Usable and IsText are not looked at, so s must describe an open rich-text editor.
TEditorPopupEnabling EditorPopupEnabling(const TEditState& s) {
    TEditorPopupEnabling e;
    e.Undo = s.CanUndo;
    e.Redo = s.CanRedo;
    e.Cut = e.Delete = e.ClearFormatting = e.Copy = s.HasSelection;
    e.Paste = s.Clipboard.Picture || s.Clipboard.PlainText || s.Clipboard.RichText;
    return e;
}

// A text help window gets Zoom and Search only. A spreadsheet note gets ExportNotes, Search and
// SearchReplace, but neither Zoom nor Tools.
TFormatToolsEnabling FormatToolsEnabling(const TWindowState& s) {
    TFormatToolsEnabling e;
    e.ExportNotes = s.ActiveIsNote;
    e.Zoom = s.AnyOpen && s.ActiveIsText;
    e.Tools = s.ActiveIsNote && s.ActiveIsText;
    e.Search = s.AnyOpen;
    e.SearchReplace = s.ActiveIsNote;
    return e;
}

// Each listed command is set on every call, to false as well as true, so nothing stays enabled
// from the window that was active before. The one Headings flag drives all five heading commands.
void ApplyEditEnabling(TCommandSwitch& commands, const TEditEnabling& e) {
    using C = TCommand;
    const std::pair<C, bool> rules[] = {
        {C::Undo, e.Undo}, {C::Redo, e.Redo}, {C::Cut, e.Cut}, {C::Copy, e.Copy}, {C::Delete, e.Delete},
        {C::Paste, e.Paste}, {C::SelectAll, e.SelectAll}, {C::WordCount, e.WordCount},
        {C::ClearFormatting, e.ClearFormatting}, {C::Bold, e.Bold}, {C::Italic, e.Italic},
        {C::Underline, e.Underline}, {C::Heading1, e.Headings}, {C::Heading2, e.Headings},
        {C::Heading3, e.Headings}, {C::Heading4, e.Headings}, {C::Heading5, e.Headings},
        {C::Subscript, e.Subscript}, {C::Superscript, e.Superscript}, {C::UpperCase, e.UpperCase},
        {C::LowerCase, e.LowerCase}, {C::SmallCaps, e.SmallCaps},
    };
    for (const auto& [command, rule] : rules) commands.Enable(command, rule);
}

// Zoom and Tools are not switched here; they stay in e for the toolbar's own controls.
void ApplyFormatToolsEnabling(TCommandSwitch& commands, const TFormatToolsEnabling& e) {
    commands.Enable(TCommand::ExportNotes, e.ExportNotes);
    commands.Enable(TCommand::Search, e.Search);
    commands.Enable(TCommand::SearchReplace, e.SearchReplace);
}

THeadingFormat HeadingFormat(const TFontPref& style) {
    THeadingFormat h;
    h.Name = style.Name;
    h.Size = style.size;
    // A bold, upright style gives SetStyle true with Italic false, so false is then a value to
    // apply; with SetStyle false both flags are to be ignored.
    h.SetStyle = style.bold || style.italic;
    h.Bold = style.bold;
    h.Italic = style.italic;
    return h;
}

int HeadingNumber(TCommand command) {
    switch (command) {
        case TCommand::Heading1: return 1;
        case TCommand::Heading2: return 2;
        case TCommand::Heading3: return 3;
        case TCommand::Heading4: return 4;
        case TCommand::Heading5: return 5;
        default: return 0;
    }
}

TCapitals NextCapitals(TCapitals current, TCommand command) {
    using enum TCapitals;
    switch (command) {
        case TCommand::UpperCase: return current == Upper ? Mixed : Upper;
        case TCommand::LowerCase:
            // Without this step the result is the same, as anything but Lower becomes Lower: Upper
            // turns to Mixed, then to Lower, and a second call gives Mixed again.
            if (current == Upper || current == SmallCaps) current = Mixed;
            return current == Lower ? Mixed : Lower;
        case TCommand::SmallCaps:
            if (current == Upper) current = Mixed;
            return current == SmallCaps ? Mixed : SmallCaps;
        default: return current;
    }
}

// " 12 " gives 12, while "12.5" and an empty box are refused with the trimmed text in the warning.
// size is written only on success.
bool ParseFontSize(const QString& text, int& size, QString& warning) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok) {
        warning = u"'%1' is not a valid integer value"_qs.arg(text.trimmed());
        return false;
    }
    size = value;
    return true;
}

QStringList FontBoxNames(const QStringList& families) {
    QStringList names;
    for (const QString& f : families)
        if (!f.startsWith(u'@')) names << f;
    // The stable sort keeps names that differ only in case in the order they came in.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

bool IsSymbolFont(const QString& family) {
    static const QString symbolFonts =
        u"symbolwebdingswingdings wingdings 2 wingdings 3mt extramt extrams reference specialty"_qs;
    return symbolFonts.contains(family.toLower());
}

// Both entries are trimmed even when the answer is false, which is why AskLink passes a copy.
bool CheckLink(TLinkEntry& entry) {
    entry.Url = entry.Url.trimmed();
    entry.Text = entry.Text.trimmed();
    return !entry.Url.isEmpty() && !entry.Text.isEmpty() &&
           (entry.Url.startsWith(u"http:"_qs) || entry.Url.startsWith(u"https:"_qs));
}

bool AskLink(TLinkEntry& entry, const std::function<bool(TLinkEntry&)>& show, IPrompter& prompter) {
    while (show(entry)) {
        // The check works on a copy, so a refused entry comes up again just as it was typed,
        // spaces included.
        TLinkEntry checked = entry;
        if (CheckLink(checked)) {
            entry = checked;
            return true;
        }
        prompter.Warn(QString::fromUtf8(kInvalidLink));
    }
    return false;
}

TLinkDecision DecideLinkClick(const QString& href) {
    TLinkDecision d;
    if (href.startsWith(u'#')) {
        // A bare "#" names no topic and stays Ignore. "#Intro" becomes the search text "- Intro",
        // with at most 99 characters taken from the name.
        if (href.size() > 1) {
            d.Action = TLinkAction::GoToTopic;
            d.Topic = u"- "_qs + href.mid(1, 99);
        }
        return d;
    }
    // Only a web address opens: the scheme decides, not a "http:" somewhere in
    // the text (file:///...#http: would start a local program).
    const QUrl url(href.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A host is required too, so "http:" followed by nothing is ignored although its scheme fits.
    if (url.isValid() && (scheme == u"http"_qs || scheme == u"https"_qs) && !url.host().isEmpty()) {
        d.Action = TLinkAction::Open;
        d.Url = url;
    }
    return d;
}

// For "a b", CR LF, CR LF, "c" the lines are "a b", "" and "c": 3 words, 4 characters, 2
// paragraphs.
TWordCount CountWords(const QString& selection) {
    TWordCount c;
    QString text = selection;
    // The pair goes first; otherwise the loop below would turn each CR LF into two breaks.
    text.replace(u"\r\n"_qs, u"\n"_qs);
    for (QChar& ch : text)
        if (ch == u'\r' || ch == QChar::ParagraphSeparator || ch == QChar::LineSeparator) ch = u'\n';
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // a final break ends a line, adds none
    // Other spacing, such as a no-break space, counts as part of a word.
    const auto isBlank = [](QChar ch) { return ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n'; };
    for (const QString& line : lines) {
        c.Characters += static_cast<int>(line.size());
        if (!line.trimmed().isEmpty()) ++c.Paragraphs;
        // Starting afresh on each line keeps a word from running on across a break.
        bool inWord = false;
        for (QChar ch : line) {
            if (isBlank(ch)) {
                inWord = false;
            } else if (!inWord) {
                inWord = true;
                ++c.Words;
            }
        }
    }
    return c;
}

QString WordCountMessage(const TWordCount& count) {
    return u"Word Count: %1\nCharacter Count: %2\nParagraph Count: %3"_qs.arg(count.Words).arg(count.Characters).arg(
        count.Paragraphs);
}

bool ParseRowCount(const QString& text, int& count) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    // Text too large for an int also fails here, and count keeps its old value.
    if (!ok || n < 1) return false;
    // "5000" is accepted and gives 1000.
    count = std::min(n, kMaxInsertedRows);
    return true;
}

// 100 gives 3; a zoom between the steps, such as 110, gives -1.
int ZoomMenuIndex(int zoom) {
    const auto it = std::find(kZoomLevels.begin(), kZoomLevels.end(), zoom);
    return it == kZoomLevels.end() ? -1 : static_cast<int>(it - kZoomLevels.begin());
}

// A picture offered with plain text is still pasted as a picture; rich text beside it sends the
// paste to the editor.
TPasteAction DecidePaste(const TClipboardOffer& offer) {
    return offer.Picture && !offer.RichText ? TPasteAction::Picture : TPasteAction::Editor;
}

}  // namespace notebook
