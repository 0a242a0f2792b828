#pragma once
// The word-processor control of a note window, over QTextEdit, and the note
// formats it loads and saves without any widget (TWPHtmlFormat).
//
// "HTML" is the stored form of a rich-text note: UTF-8, line 1 exactly
// "<html>", line 2 the whole head (with its meta charset) on one line, then the
// body, and a last line holding only "</html>". Pictures travel inside the HTML
// as data: URIs, so a note file needs nothing beside it; a picture loaded from
// a note is saved again with its original bytes. Saving what was just loaded
// gives the same bytes again. "TXT" is plain UTF-8 text with CR LF line ends.
//
// Loading replaces the whole document and clears the modified flag. Zoom
// changes only how large the text is drawn, never the saved note.
//
// The editing commands act on the current attributes (those of the selection,
// or of the next typed text when nothing is selected) and on the paragraphs of
// the selection. Lengths the note code gives in twips are converted at the
// screen's standard 96 dots per inch (15 twips a pixel); the layout scales them
// for other devices. A picture or style sheet named by a local file is read
// only from a regular file of picture size, never from a device or a pipe.

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QString>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextDocument>

#include <functional>
#include <vector>

#include "platform/rtl/Classes.h"

class QMimeData;

namespace gui {

enum class TWPFormat { HTML, TXT };

class EWPFormatError : public rtl::Exception {
    using rtl::Exception::Exception;
};

// Document <-> note bytes. Pictures loaded from data: URIs are kept as
// document resources under generated names ("vkpic-1", ...), with their
// original bytes remembered on the document for the next save.
class TWPHtmlFormat {
public:
    static QByteArray SaveHtml(const QTextDocument& doc);
    static void LoadHtml(QTextDocument& doc, const QByteArray& html);
    static QByteArray SaveText(const QTextDocument& doc);
    static void LoadText(QTextDocument& doc, const QByteArray& text);

    // Bytes of outside text: a byte-order mark decides, then an HTML charset
    // declaration (UTF-8 or Windows-1252/Latin-1), then valid UTF-8, else Windows-1252.
    static QString DecodeText(const QByteArray& bytes, bool lookForHtmlCharset);
    // Adds a picture (PNG, JPEG, GIF, BMP, ...) to the document's resources and
    // returns its name for a QTextImageFormat; the bytes are kept as given.
    // Empty when the bytes are no picture Qt can read.
    static QString AddPicture(QTextDocument& doc, const QByteArray& bytes);
    // Turns the data: URI pictures of html into resources of doc and returns
    // html naming them instead; other pictures are left as they are.
    static QString TakePictures(QTextDocument& doc, const QString& html);
    // The data: URI a picture of the document is saved as; empty when its
    // name resolves to nothing.
    static QByteArray PictureDataUri(const QTextDocument& doc, const QString& name);
    // The bytes of a local file when it is a regular file of at most
    // MaxPictureFileSize bytes; false for anything else (a missing file, a
    // folder, a device, a pipe), without waiting on it.
    static bool ReadPictureFile(const QString& path, QByteArray& bytes);
    static constexpr qint64 MaxPictureFileSize = 64 * 1024 * 1024;
    // "HTML" or "TXT" (any case); raises EWPFormatError for other names.
    static TWPFormat FormatFromName(const QString& name);
};

class TWPRichText : public QTextEdit {
    Q_OBJECT
public:
    // How a link is followed: the note editor wants a double click (a single
    // click only places the cursor); the read-only help window a single click.
    enum class TLinkGesture { lgDoubleClick, lgSingleClick };

    explicit TWPRichText(QWidget* parent = nullptr);

    QByteArray SaveToBytes(TWPFormat format) const;
    void LoadFromBytes(const QByteArray& bytes, TWPFormat format);
    // Format names as the note code uses them: "HTML" or "TXT".
    // The stream is read from its position to its end, or written at its position.
    void SaveToStream(rtl::TStream& target, const QString& format) const;
    void LoadFromStream(rtl::TStream& source, const QString& format);

    bool Modified() const { return document()->isModified(); }
    void SetModified(bool modified) { document()->setModified(modified); }

    // Read-only keeps text selectable and links clickable.
    void SetReadOnly(bool readOnly);
    bool ReadOnly() const { return isReadOnly(); }
    void SetLinkGesture(TLinkGesture gesture) { FLinkGesture = gesture; }
    TLinkGesture LinkGesture() const { return FLinkGesture; }

    // Percent of the normal text size, 10 to 500.
    int Zoom() const { return FZoom; }
    void SetZoom(int percent);

    // Inserts HTML at the cursor (replacing the selection); its data: URI
    // pictures are kept like those of a loaded note.
    void InsertHtml(const QString& html);
    // Inserts a picture at the cursor; false when the bytes are no picture.
    bool InsertPicture(const QByteArray& bytes);
    // The image is stored in the given format ("PNG", or "JPEG" on white).
    bool InsertPicture(const QImage& image, const char* format = "PNG");
    // Inserts the picture a file holds; false when it is no regular file of
    // picture size or holds no picture.
    bool InsertPictureFile(const QString& path);

    // --- character attributes ------------------------------------------------
    void SetFontName(const QString& name);
    void SetFontSize(int points);
    void ToggleBold();
    void ToggleItalic();
    void ToggleUnderline();
    void ToggleSubscript();
    void ToggleSuperscript();
    QColor TextColor() const;
    void SetTextColor(const QColor& color);
    QFont::Capitalization Capitals() const;
    void SetCapitals(QFont::Capitalization capitals);
    // The current attributes' font family and size in points (0 when unknown).
    QString CurrentFontName() const;
    double CurrentFontSize() const;
    // Gives the current paragraph (the selection extended to whole paragraphs)
    // a font and size, and bold and italic when setStyle; the caret (and a
    // selection) stays where it was, and typing there goes on in that style.
    void FormatParagraph(const QString& name, int points, bool setStyle, bool bold, bool italic);
    // A heading's style as FormatParagraph gives it.
    struct TTextStyle {
        QString Name;
        int Points = 0;
        bool SetStyle = false;
        bool Bold = false;
        bool Italic = false;
    };
    // Enter at the end of a paragraph in one of these styles starts the next
    // paragraph in the document's default font (the body text), as after a heading.
    void SetHeadingStyles(std::vector<TTextStyle> styles) { FHeadingStyles = std::move(styles); }
    // Clears the attributes of the selected text (its links stay links), resets
    // those of the next typed text, and clears the current paragraph's format.
    void ClearAttributes();

    // --- paragraphs ----------------------------------------------------------
    void SetParagraphAlignment(Qt::Alignment alignment);
    // A bulleted ("●") or numbered ("1.") list of the selected paragraphs.
    void ApplyBullets();
    void ApplyNumbering();
    // Moves the selected paragraphs' left indent by steps indent widths (never below 0).
    void ChangeIndent(int steps);
    // The width of one indent step (lists and paragraphs), in twips. Call it
    // after the document's default font is set: the margin left of the text
    // is made wide enough for list numbers in that font.
    void SetIndentTwips(int twips);

    // --- tables --------------------------------------------------------------
    // A table at the cursor, full width, with borders or none; every cell
    // padded by paddingTwips on each side.
    void InsertTable(int columns, int rows, bool border, int paddingTwips);
    // Each answers false when the cursor is in no table (or, for merging,
    // fewer than two cells of a row are selected); nothing changes then.
    bool InsertTableRows(int count);
    bool InsertTableColumns(int count, bool before);
    bool MergeCellsHorizontally();
    bool DeleteCurrentRow();

    // A horizontal line in a paragraph of its own at the cursor; the text
    // after the cursor, and what is typed next, go below it.
    void InsertHorizontalLine();

    // --- links, search, printing --------------------------------------------------
    // Inserts text as a link to url at the cursor; typing goes on outside it.
    void InsertHyperlink(const QString& text, const QString& url);
    // The text the search positions refer to: one character per document
    // position, "\n" at paragraph and table boundaries.
    QString SearchText() const;
    void SelectRange(int start, int length);
    // Replaces length characters at start by text, in the format of the first
    // replaced character. Several replacements between BeginEdit and EndEdit
    // undo as one.
    void ReplaceRange(int start, int length, const QString& text);
    void BeginEdit();
    void EndEdit();
    // Moves the cursor to the first occurrence of text (exact case) from the
    // start, shows it and answers whether there was one.
    bool GoToText(const QString& text);
    // Looks at what is pasted or dropped before the editor does; a handler
    // that answers true has taken it.
    void SetPasteHandler(std::function<bool(const QMimeData*)> handler) { FPasteHandler = std::move(handler); }
    // Pastes or drops source (through the handler first).
    void insertFromMimeData(const QMimeData* source) override;

signals:
    void LinkClicked(const QString& href);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void ApplyZoom();
    void ApplyList(int style);
    // A line's paragraph holds no text (what it held would not be saved):
    // moves the cursor to a new paragraph below when it stands on one.
    void LeaveLineParagraph();
    bool IsHeadingFormat(const QTextCharFormat& format) const;
    void KeepListMarkersInView();
    // Tab in a table: to the next cell (a new row after the last one), Shift+Tab
    // to the one before. False when the cursor is in no table.
    bool MoveToNeighbourCell(bool back);

    std::vector<TTextStyle> FHeadingStyles;
    QTextCursor FEditCursor;  // open between BeginEdit and EndEdit
    std::function<bool(const QMimeData*)> FPasteHandler;

    TLinkGesture FLinkGesture = TLinkGesture::lgDoubleClick;
    int FZoom = 100;
    QString FPressedAnchor;
    QPoint FPressedAt;
    QImage FZoomDevice;
};

}  // namespace gui
