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

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTextEdit>
#include <QTextDocument>

#include "platform/rtl/Classes.h"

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
    bool InsertPicture(const QImage& image);

signals:
    void LinkClicked(const QString& href);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void ApplyZoom();

    TLinkGesture FLinkGesture = TLinkGesture::lgDoubleClick;
    int FZoom = 100;
    QString FPressedAnchor;
    QPoint FPressedAt;
    QImage FZoomDevice;
};

}  // namespace gui
