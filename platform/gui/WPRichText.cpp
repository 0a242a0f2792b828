#include "platform/gui/WPRichText.h"

#include <QApplication>

#include <QBuffer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextList>
#include <QTextTable>
#include <QFile>
#include <QFontMetricsF>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextImageFormat>
#include <QUrl>
#include <QVariantHash>
#include <QAbstractTextDocumentLayout>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gui {

namespace {

// Dynamic properties of a QTextDocument that carry the original bytes of the
// pictures loaded into it, so a save writes them unchanged.
const char* const kPicturesProperty = "vkPictures";
const char* const kPictureCountProperty = "vkPictureCount";
const QString kPictureNamePrefix = QStringLiteral("vkpic-");
constexpr double kTwipsPerPixel = 15.0;  // 1440 twips an inch at 96 dots per inch
const char* const kMissingPictureKey = "vkMissingPicture";

QByteArray PictureFormatOf(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader::imageFormat(&buffer);
}

QByteArray DataUri(const QByteArray& bytes) {
    QByteArray format = PictureFormatOf(bytes).toLower();
    if (format.isEmpty()) format = "png";
    if (format == "jpg") format = "jpeg";
    if (format == "svg") format = "svg+xml";
    return "data:image/" + format + ";base64," + bytes.toBase64();
}

QByteArray Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray PngOf(const QImage& image) { return Encoded(image, "PNG"); }

// The local file a resource name stands for; empty when it names none.
QString LocalPath(const QUrl& url, const QString& name) {
    if (url.isLocalFile()) return url.toLocalFile();
    return url.scheme().isEmpty() ? name : QString();
}

QString HtmlUnescape(QString s) {
    s.replace(QLatin1String("&quot;"), QLatin1String("\""));
    s.replace(QLatin1String("&lt;"), QLatin1String("<"));
    s.replace(QLatin1String("&gt;"), QLatin1String(">"));
    s.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return s;
}

// The payload of a data: URI; empty when it is malformed.
QByteArray DecodeDataUri(const QString& uri) {
    const qsizetype comma = uri.indexOf(u',');
    if (comma < 0) return {};
    const QString meta = uri.mid(5, comma - 5).trimmed();
    QString payload = uri.mid(comma + 1);
    if (meta.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)) {
        payload.remove(QRegularExpression(QStringLiteral("\\s")));
        const auto decoded = QByteArray::fromBase64Encoding(
            QUrl::fromPercentEncoding(payload.toLatin1()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? *decoded : QByteArray();
    }
    return QByteArray::fromPercentEncoding(payload.toUtf8());
}

QString FromAnsi(const QByteArray& bytes) {
    const rtl::String s = rtl::AnsiToUnicode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

void ResetPictures(QTextDocument& doc) {
    doc.setProperty(kPicturesProperty, QVariantHash());
    doc.setProperty(kPictureCountProperty, 0);
}

bool IsLineParagraph(const QTextBlock& block) {
    return block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
}

// Qt's exporter leaves out every empty paragraph that directly follows the
// start or the end of a table, a line's paragraph too; its reader puts a line
// written right after a table into just such a paragraph. An empty paragraph
// in front of each such line (itself left out) keeps the line in the note.
void KeepLinesAfterFrames(QTextDocument& doc) {
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (!IsLineParagraph(b) || b.position() == 0) continue;
        const QChar before = doc.characterAt(b.position() - 1);
        if (before != QChar(0xFDD0) && before != QChar(0xFDD1)) continue;  // start and end of a frame
        QTextCursor c(b);
        c.insertBlock(b.blockFormat());
        QTextCursor(c.block().previous()).setBlockFormat(QTextBlockFormat());
        b = c.block();
    }
}

}  // namespace

TWPFormat TWPHtmlFormat::FormatFromName(const QString& name) {
    if (name.compare(QLatin1String("HTML"), Qt::CaseInsensitive) == 0) return TWPFormat::HTML;
    if (name.compare(QLatin1String("TXT"), Qt::CaseInsensitive) == 0) return TWPFormat::TXT;
    throw EWPFormatError("Unknown document format \"" + name.toStdString() + "\".");
}

QString TWPHtmlFormat::DecodeText(const QByteArray& bytes, bool lookForHtmlCharset) {
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) return QStringDecoder(QStringConverter::Utf16LE)(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF")) return QStringDecoder(QStringConverter::Utf16BE)(bytes.mid(2));
    if (lookForHtmlCharset) {
        static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9_:.-]+)"),
                                                QRegularExpression::CaseInsensitiveOption);
        const auto m = charset.match(QString::fromLatin1(bytes.left(2048)));
        if (m.hasMatch()) {
            const QString name = m.captured(1).toLower();
            if (name == QLatin1String("utf-8") || name == QLatin1String("utf8")) return QString::fromUtf8(bytes);
            if (name == QLatin1String("windows-1252") || name == QLatin1String("cp1252") ||
                name == QLatin1String("iso-8859-1") || name == QLatin1String("latin1") ||
                name == QLatin1String("us-ascii"))
                return FromAnsi(bytes);
        }
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(bytes);
    return utf8.hasError() ? FromAnsi(bytes) : text;
}

QString TWPHtmlFormat::AddPicture(QTextDocument& doc, const QByteArray& bytes) {
    const QImage image = QImage::fromData(bytes);
    if (image.isNull()) return {};
    const int n = doc.property(kPictureCountProperty).toInt() + 1;
    const QString name = kPictureNamePrefix + QString::number(n);
    QVariantHash pictures = doc.property(kPicturesProperty).toHash();
    pictures.insert(name, bytes);
    doc.setProperty(kPicturesProperty, pictures);
    doc.setProperty(kPictureCountProperty, n);
    doc.addResource(QTextDocument::ImageResource, QUrl(name), image);
    return name;
}

QByteArray TWPHtmlFormat::PictureDataUri(const QTextDocument& doc, const QString& name) {
    const QVariantHash pictures = doc.property(kPicturesProperty).toHash();
    if (auto it = pictures.constFind(name); it != pictures.constEnd()) return DataUri(it->toByteArray());
    if (name.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) return name.toLatin1();
    // A picture named by a file path (an imported page) is embedded only from
    // a regular file of picture size, never from a device or a pipe.
    const QUrl url(name);
    if (const QString path = LocalPath(url, name); !path.isEmpty() && QFileInfo::exists(path)) {
        QByteArray bytes;
        if (ReadPictureFile(path, bytes) && !PictureFormatOf(bytes).isEmpty()) return DataUri(bytes);
        return {};
    }
    const QVariant r = doc.resource(QTextDocument::ImageResource, url);
    switch (r.typeId()) {
        case QMetaType::QImage:
            // The box drawn for a picture that could not be read keeps its name.
            if (!r.value<QImage>().text(QLatin1String(kMissingPictureKey)).isEmpty()) return {};
            return DataUri(PngOf(r.value<QImage>()));
        case QMetaType::QPixmap: return DataUri(PngOf(r.value<QPixmap>().toImage()));
        case QMetaType::QByteArray:
            if (!PictureFormatOf(r.toByteArray()).isEmpty()) return DataUri(r.toByteArray());
            break;
        default: break;
    }
    return {};
}

bool TWPHtmlFormat::ReadPictureFile(const QString& path, QByteArray& bytes) {
    bytes.clear();
    // Opened without waiting (a pipe would block the open itself), then judged
    // by what was opened, so a file swapped after a check cannot slip through.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MaxPictureFileSize;
    if (ok) {
        bytes.resize(static_cast<qsizetype>(st.st_size));
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        ok = done == bytes.size();
        if (!ok) bytes.clear();
    }
    ::close(fd);
    return ok;
}

QByteArray TWPHtmlFormat::SaveHtml(const QTextDocument& doc) {
    // Qt's exporter is not a fixed point: what it writes for a document built
    // by editing differs a little from what it writes after reading that HTML
    // back (duplicate attributes, table margins, link colours). One pass
    // through a scratch document makes the saved form stable, so loading and
    // saving an unchanged note gives the same bytes.
    std::unique_ptr<QTextDocument> source(doc.clone());
    // The page's margin is the editor's (room for list numbers), not the note's:
    // a root frame whose margin differs from the document's would be saved as
    // a table round the whole note.
    QTextFrameFormat root = source->rootFrame()->frameFormat();
    root.setMargin(source->documentMargin());
    source->rootFrame()->setFrameFormat(root);
    KeepLinesAfterFrames(*source);
    QTextDocument scratch;
    scratch.setDefaultFont(doc.defaultFont());
    scratch.setDefaultStyleSheet(doc.defaultStyleSheet());
    scratch.setHtml(source->toHtml());
    KeepLinesAfterFrames(scratch);
    const QString html = scratch.toHtml();

    const qsizetype headStart = html.indexOf(QLatin1String("<head>"));
    const qsizetype headEnd = html.indexOf(QLatin1String("</head>"), headStart);
    const qsizetype bodyStart = html.indexOf(QLatin1String("<body"), headEnd);
    const qsizetype bodyEnd = html.lastIndexOf(QLatin1String("</body>"));
    if (headStart < 0 || headEnd < 0 || bodyStart < 0 || bodyEnd < bodyStart)
        throw EWPFormatError("The editor produced HTML of an unexpected form.");

    QString head = html.mid(headStart, headEnd + 7 - headStart);
    head.replace(QLatin1String("\r\n"), QLatin1String(" "));
    head.replace(u'\n', u' ');
    head.replace(u'\r', u' ');
    if (!head.contains(QLatin1String("charset"), Qt::CaseInsensitive))
        head.insert(6, QLatin1String("<meta charset=\"utf-8\" />"));

    QString body = html.mid(bodyStart, bodyEnd - bodyStart);
    while (body.endsWith(u'\n')) body.chop(1);
    // Qt writes a picture as <img src="name" ...>; put the picture itself there.
    static const QRegularExpression img(QStringLiteral("<img src=\"([^\"]*)\""));
    QString embedded;
    qsizetype last = 0;
    for (auto it = img.globalMatch(body); it.hasNext();) {
        const auto m = it.next();
        const QByteArray uri = PictureDataUri(doc, HtmlUnescape(m.captured(1)));
        if (uri.isEmpty()) continue;
        embedded += QStringView(body).mid(last, m.capturedStart(1) - last);
        embedded += QString::fromLatin1(uri);
        last = m.capturedEnd(1);
    }
    embedded += QStringView(body).mid(last);

    const QString out = QLatin1String("<html>\n") + head + u'\n' + embedded +
                        QLatin1String("\n</body>\n</html>\n");
    return out.toUtf8();
}

QString TWPHtmlFormat::TakePictures(QTextDocument& doc, const QString& html) {
    // Pictures embedded as data: URIs become document resources under short
    // names; the original bytes are kept for the next save.
    static const QRegularExpression dataSrc(
        QStringLiteral("(<img\\b[^>]*?\\bsrc\\s*=\\s*)([\"'])\\s*(data:[^\"']*)\\2"),
        QRegularExpression::CaseInsensitiveOption);
    QString rewritten;
    qsizetype last = 0;
    for (auto it = dataSrc.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        const QString name = AddPicture(doc, DecodeDataUri(HtmlUnescape(m.captured(3))));
        if (name.isEmpty()) continue;  // not a picture Qt reads: leave it as it was
        rewritten += QStringView(html).mid(last, m.capturedStart(3) - last);
        rewritten += name;
        last = m.capturedEnd(3);
    }
    rewritten += QStringView(html).mid(last);
    return rewritten;
}

void TWPHtmlFormat::LoadHtml(QTextDocument& doc, const QByteArray& bytes) {
    const QString html = DecodeText(bytes, true);
    doc.clear();
    ResetPictures(doc);
    doc.setHtml(TakePictures(doc, html));
    doc.setModified(false);
}

QByteArray TWPHtmlFormat::SaveText(const QTextDocument& doc) {
    QString text = doc.toPlainText();
    text.replace(u'\n', QLatin1String("\r\n"));
    return text.toUtf8();
}

void TWPHtmlFormat::LoadText(QTextDocument& doc, const QByteArray& bytes) {
    QString text = DecodeText(bytes, false);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    doc.clear();
    ResetPictures(doc);
    doc.setPlainText(text);
    doc.setModified(false);
}

TWPRichText::TWPRichText(QWidget* parent) : QTextEdit(parent) {
    setLineWrapMode(QTextEdit::WidgetWidth);
    ResetPictures(*document());
    setMouseTracking(true);
}

QByteArray TWPRichText::SaveToBytes(TWPFormat format) const {
    return format == TWPFormat::HTML ? TWPHtmlFormat::SaveHtml(*document()) : TWPHtmlFormat::SaveText(*document());
}

void TWPRichText::LoadFromBytes(const QByteArray& bytes, TWPFormat format) {
    if (format == TWPFormat::HTML)
        TWPHtmlFormat::LoadHtml(*document(), bytes);
    else
        TWPHtmlFormat::LoadText(*document(), bytes);
    ApplyZoom();  // a new layout pass must measure with the zoomed device too
}

void TWPRichText::SaveToStream(rtl::TStream& target, const QString& format) const {
    const QByteArray bytes = SaveToBytes(TWPHtmlFormat::FormatFromName(format));
    target.WriteBuffer(bytes.constData(), bytes.size());
}

void TWPRichText::LoadFromStream(rtl::TStream& source, const QString& format) {
    const TWPFormat f = TWPHtmlFormat::FormatFromName(format);
    const std::int64_t left = source.Size() - source.Position();
    QByteArray bytes(static_cast<qsizetype>(left > 0 ? left : 0), '\0');
    if (!bytes.isEmpty()) source.ReadBuffer(bytes.data(), bytes.size());
    LoadFromBytes(bytes, f);
}

void TWPRichText::SetReadOnly(bool readOnly) {
    setReadOnly(readOnly);
    setTextInteractionFlags(readOnly ? Qt::TextBrowserInteraction : Qt::TextEditorInteraction);
}

void TWPRichText::SetZoom(int percent) {
    FZoom = std::clamp(percent, 10, 500);
    ApplyZoom();
}

void TWPRichText::ApplyZoom() {
    // Text is laid out for a device whose resolution is the screen's times the
    // zoom: every font, whatever its own size, grows alike, and the document
    // (hence the saved note) stays as it is.
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    if (FZoom == 100) {
        layout->setPaintDevice(nullptr);
    } else {
        const double dpi = logicalDpiY() * FZoom / 100.0;
        FZoomDevice = QImage(1, 1, QImage::Format_RGB32);
        FZoomDevice.setDotsPerMeterX(qRound(dpi / 0.0254));
        FZoomDevice.setDotsPerMeterY(qRound(dpi / 0.0254));
        layout->setPaintDevice(&FZoomDevice);
    }
    document()->markContentsDirty(0, document()->characterCount());
}

void TWPRichText::InsertHtml(const QString& html) {
    textCursor().insertHtml(TWPHtmlFormat::TakePictures(*document(), html));
}

bool TWPRichText::InsertPicture(const QByteArray& bytes) {
    const QString name = TWPHtmlFormat::AddPicture(*document(), bytes);
    if (name.isEmpty()) return false;
    QTextImageFormat f;
    f.setName(name);
    textCursor().insertImage(f);
    return true;
}

bool TWPRichText::InsertPicture(const QImage& image, const char* format) {
    if (image.isNull()) return false;
    if (qstricmp(format, "JPEG") != 0 && qstricmp(format, "JPG") != 0) return InsertPicture(Encoded(image, format));
    // JPEG has no transparency: the picture is drawn on white first.
    QImage opaque(image.size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    {
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    return InsertPicture(Encoded(opaque, "JPEG"));
}

bool TWPRichText::InsertPictureFile(const QString& path) {
    QByteArray bytes;
    return TWPHtmlFormat::ReadPictureFile(path, bytes) && InsertPicture(bytes);
}

QVariant TWPRichText::loadResource(int type, const QUrl& name) {
    // Left alone, the document reads a local file named by a picture or a
    // style sheet whole, and the picture drawer opens it again by name, a pipe
    // too (which never answers). Here only a regular file of picture size is
    // read; anything else draws as a small empty box, so nobody tries again.
    const QString path = LocalPath(name, name.toString());
    if (path.isEmpty()) return QTextEdit::loadResource(type, name);
    QByteArray bytes;
    const bool read = TWPHtmlFormat::ReadPictureFile(path, bytes);
    if (type != QTextDocument::ImageResource) return bytes;
    if (QImage image = read ? QImage::fromData(bytes) : QImage(); !image.isNull()) return image;
    QImage missing(16, 16, QImage::Format_ARGB32);
    missing.fill(QColor(0xE0, 0xE0, 0xE0));
    missing.setText(QLatin1String(kMissingPictureKey), QLatin1String("1"));
    return missing;
}

void TWPRichText::insertFromMimeData(const QMimeData* source) {
    LeaveLineParagraph();
    if (FPasteHandler && FPasteHandler(source)) return;
    QTextEdit::insertFromMimeData(source);
}

// --- character attributes --------------------------------------------------------

void TWPRichText::SetFontName(const QString& name) {
    QTextCharFormat f;
    f.setFontFamilies(QStringList{name});
    mergeCurrentCharFormat(f);
}

void TWPRichText::SetFontSize(int points) {
    if (points <= 0) return;
    QTextCharFormat f;
    f.setFontPointSize(points);
    mergeCurrentCharFormat(f);
}

void TWPRichText::ToggleBold() {
    QTextCharFormat f;
    f.setFontWeight(currentCharFormat().fontWeight() >= QFont::Bold ? QFont::Normal : QFont::Bold);
    mergeCurrentCharFormat(f);
    viewport()->update();
}

void TWPRichText::ToggleItalic() {
    QTextCharFormat f;
    f.setFontItalic(!currentCharFormat().fontItalic());
    mergeCurrentCharFormat(f);
}

void TWPRichText::ToggleUnderline() {
    QTextCharFormat f;
    f.setFontUnderline(!currentCharFormat().fontUnderline());
    mergeCurrentCharFormat(f);
}

void TWPRichText::ToggleSubscript() {
    const bool on = currentCharFormat().verticalAlignment() == QTextCharFormat::AlignSubScript;
    QTextCharFormat f;
    f.setVerticalAlignment(on ? QTextCharFormat::AlignNormal : QTextCharFormat::AlignSubScript);
    mergeCurrentCharFormat(f);
}

void TWPRichText::ToggleSuperscript() {
    const bool on = currentCharFormat().verticalAlignment() == QTextCharFormat::AlignSuperScript;
    QTextCharFormat f;
    f.setVerticalAlignment(on ? QTextCharFormat::AlignNormal : QTextCharFormat::AlignSuperScript);
    mergeCurrentCharFormat(f);
}

QColor TWPRichText::TextColor() const { return textColor(); }

void TWPRichText::SetTextColor(const QColor& color) {
    QTextCharFormat f;
    f.setForeground(color);
    mergeCurrentCharFormat(f);
}

QFont::Capitalization TWPRichText::Capitals() const { return currentCharFormat().fontCapitalization(); }

void TWPRichText::SetCapitals(QFont::Capitalization capitals) {
    QTextCharFormat f;
    f.setFontCapitalization(capitals);
    mergeCurrentCharFormat(f);
}

QString TWPRichText::CurrentFontName() const {
    return currentCharFormat().font().resolve(document()->defaultFont()).family();
}

double TWPRichText::CurrentFontSize() const {
    const double size = currentCharFormat().font().resolve(document()->defaultFont()).pointSizeF();
    return size > 0 ? size : 0;
}

void TWPRichText::FormatParagraph(const QString& name, int points, bool setStyle, bool bold, bool italic) {
    // Selecting the paragraph for the change would leave it selected, and the
    // next key typed would replace the whole line.
    const QTextCursor caret = textCursor();
    QTextCursor c(document());
    const QTextBlock first = document()->findBlock(caret.selectionStart());
    const QTextBlock last = document()->findBlock(caret.selectionEnd());
    c.setPosition(first.position());
    c.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    QTextCharFormat f;
    if (!name.isEmpty()) f.setFontFamilies(QStringList{name});
    if (points > 0) f.setFontPointSize(points);
    if (setStyle) {
        f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(italic);
    }
    c.beginEditBlock();
    c.mergeCharFormat(f);
    // An empty paragraph, and the caret at a paragraph's start, take the block's format.
    c.mergeBlockCharFormat(f);
    c.endEditBlock();
    QTextCursor back(document());
    back.setPosition(caret.anchor());
    back.setPosition(caret.position(), QTextCursor::KeepAnchor);
    setTextCursor(back);
    if (!back.hasSelection()) mergeCurrentCharFormat(f);
}

bool TWPRichText::IsHeadingFormat(const QTextCharFormat& format) const {
    for (const TTextStyle& s : FHeadingStyles) {
        if (s.Name.isEmpty() && s.Points <= 0) continue;  // a style that sets nothing marks nothing
        if (!s.Name.isEmpty() && !format.fontFamilies().toStringList().contains(s.Name, Qt::CaseInsensitive)) continue;
        if (s.Points > 0 && qRound(format.fontPointSize()) != s.Points) continue;
        if (s.SetStyle && ((format.fontWeight() >= QFont::Bold) != s.Bold || format.fontItalic() != s.Italic)) continue;
        return true;
    }
    return false;
}

void TWPRichText::ClearAttributes() {
    QTextCursor c = textCursor();
    c.beginEditBlock();
    if (c.hasSelection()) {
        // The ranges first: changing formats splits and joins the fragments.
        struct TRange { int Start, End; QTextCharFormat Old; };
        std::vector<TRange> ranges;
        const int s = c.selectionStart(), e = c.selectionEnd();
        for (QTextBlock b = document()->findBlock(s); b.isValid() && b.position() <= e; b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment fr = it.fragment();
                const int fs = std::max(fr.position(), s), fe = std::min(fr.position() + fr.length(), e);
                if (fs < fe && !fr.charFormat().isImageFormat()) ranges.push_back({fs, fe, fr.charFormat()});
            }
        for (const TRange& r : ranges) {
            // A link stays a link; a picture stays a picture.
            QTextCharFormat clean;
            if (r.Old.isAnchor()) {
                clean.setAnchor(true);
                clean.setAnchorHref(r.Old.anchorHref());
                clean.setAnchorNames(r.Old.anchorNames());
            }
            QTextCursor part(document());
            part.setPosition(r.Start);
            part.setPosition(r.End, QTextCursor::KeepAnchor);
            part.setCharFormat(clean);
        }
    }
    QTextBlock block = c.block();
    if (QTextList* list = block.textList()) list->remove(block);
    QTextCursor paragraph(block);
    paragraph.setBlockFormat(QTextBlockFormat());
    c.endEditBlock();
    // Applied to a selection, an empty format would turn its pictures into
    // bare object characters: the next typed text is reset without one.
    const QTextCursor selection = textCursor();
    QTextCursor plain = selection;
    plain.clearSelection();
    setTextCursor(plain);
    setCurrentCharFormat(QTextCharFormat());
    if (selection.hasSelection()) setTextCursor(selection);
}

// --- paragraphs -------------------------------------------------------------------

void TWPRichText::SetParagraphAlignment(Qt::Alignment alignment) { setAlignment(alignment); }

void TWPRichText::ApplyList(int style) {
    QTextListFormat f;
    f.setStyle(static_cast<QTextListFormat::Style>(style));
    f.setIndent(1);
    if (style == QTextListFormat::ListDecimal) f.setNumberSuffix(QStringLiteral("."));
    textCursor().createList(f);
}

void TWPRichText::ApplyBullets() { ApplyList(QTextListFormat::ListDisc); }

void TWPRichText::ApplyNumbering() { ApplyList(QTextListFormat::ListDecimal); }

void TWPRichText::ChangeIndent(int steps) {
    QTextCursor c = textCursor();
    const QTextBlock last = document()->findBlock(c.selectionEnd());
    c.beginEditBlock();
    for (QTextBlock b = document()->findBlock(c.selectionStart()); b.isValid(); b = b.next()) {
        QTextBlockFormat f = b.blockFormat();
        f.setIndent(std::max(0, f.indent() + steps));
        QTextCursor(b).setBlockFormat(f);
        if (b == last) break;
    }
    c.endEditBlock();
}

void TWPRichText::SetIndentTwips(int twips) {
    document()->setIndentWidth(twips / kTwipsPerPixel);
    KeepListMarkersInView();
}

void TWPRichText::KeepListMarkersInView() {
    // A list's numbers and bullets stand left of its text, within the first
    // indent; the page's margin gives what the indent lacks for "999." in the
    // body font, so they are not cut at the editor's edge. (Printing puts its
    // own, wider margins round the page.)
    const QFontMetricsF fm(document()->defaultFont());
    const qreal room = fm.horizontalAdvance(QStringLiteral("999.")) + fm.horizontalAdvance(QLatin1Char(' ')) + 1;
    document()->setDocumentMargin(std::max<qreal>(4, room - document()->indentWidth()));
}

// --- tables -------------------------------------------------------------------------

void TWPRichText::InsertTable(int columns, int rows, bool border, int paddingTwips) {
    QTextTableFormat f;
    f.setBorder(border ? 1 : 0);
    f.setBorderStyle(border ? QTextFrameFormat::BorderStyle_Solid : QTextFrameFormat::BorderStyle_None);
    f.setCellSpacing(0);
    // The stored form keeps whole pixels of padding.
    f.setCellPadding(qRound(paddingTwips / kTwipsPerPixel));
    f.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    QTextCursor c = textCursor();
    c.insertTable(std::max(rows, 1), std::max(columns, 1), f);
    setTextCursor(c);  // in the first cell
}

bool TWPRichText::InsertTableRows(int count) {
    const QTextCursor c = textCursor();
    QTextTable* table = c.currentTable();
    if (!table) return false;
    const QTextTableCell cell = table->cellAt(c);
    if (count > 0) table->insertRows(cell.row() + cell.rowSpan(), count);
    return true;
}

bool TWPRichText::InsertTableColumns(int count, bool before) {
    const QTextCursor c = textCursor();
    QTextTable* table = c.currentTable();
    if (!table) return false;
    const QTextTableCell cell = table->cellAt(c);
    if (count > 0) table->insertColumns(before ? cell.column() : cell.column() + cell.columnSpan(), count);
    return true;
}

bool TWPRichText::MergeCellsHorizontally() {
    const QTextCursor c = textCursor();
    QTextTable* table = c.currentTable();
    if (!table) return false;
    int firstRow = -1, rows = 0, firstCol = -1, cols = 0;
    c.selectedTableCells(&firstRow, &rows, &firstCol, &cols);
    if (firstRow < 0 || cols < 2) return false;
    int row = table->cellAt(c.position()).row();
    if (row < firstRow || row >= firstRow + rows) row = firstRow;
    table->mergeCells(row, firstCol, 1, cols);
    return true;
}

bool TWPRichText::DeleteCurrentRow() {
    const QTextCursor c = textCursor();
    QTextTable* table = c.currentTable();
    if (!table) return false;
    table->removeRows(table->cellAt(c).row(), 1);
    return true;
}

void TWPRichText::InsertHorizontalLine() {
    QTextCursor c = textCursor();
    c.beginEditBlock();
    c.removeSelectedText();
    if (!c.atBlockStart()) c.insertBlock();
    // c is at the start of the paragraph that goes on below the line; the
    // empty paragraph split off before it becomes the line.
    const QTextBlockFormat below = IsLineParagraph(c.block()) ? QTextBlockFormat() : c.blockFormat();
    c.insertBlock(below);
    QTextBlockFormat line;
    line.setTopMargin(0);
    line.setBottomMargin(0);
    line.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength());
    QTextCursor(c.block().previous()).setBlockFormat(line);
    c.endEditBlock();
    setTextCursor(c);
}

void TWPRichText::LeaveLineParagraph() {
    QTextCursor c = textCursor();
    if (isReadOnly() || !IsLineParagraph(c.block())) return;
    c.movePosition(QTextCursor::EndOfBlock);
    c.insertBlock(QTextBlockFormat());
    setTextCursor(c);
}

bool TWPRichText::MoveToNeighbourCell(bool back) {
    QTextCursor c = textCursor();
    QTextTable* table = c.currentTable();
    if (!table) return false;
    const QTextTableCell cell = table->cellAt(c);
    int row = cell.row();
    int column = back ? cell.column() - 1 : cell.column() + cell.columnSpan();
    if (column < 0) {
        if (row == 0) return true;  // the first cell: nothing before it
        --row;
        column = table->columns() - 1;
    } else if (column >= table->columns()) {
        ++row;
        column = 0;
        if (row >= table->rows()) table->appendRows(1);
    }
    const QTextTableCell next = table->cellAt(row, column);
    if (!next.isValid()) return true;
    // The whole text of the cell, as a word processor selects it, ready to be typed over.
    c = next.firstCursorPosition();
    c.setPosition(next.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    setTextCursor(c);
    return true;
}

void TWPRichText::keyPressEvent(QKeyEvent* e) {
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if (!isReadOnly()) {
        if ((e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) && !(mods & ~Qt::ShiftModifier) &&
            MoveToNeighbourCell(e->key() == Qt::Key_Backtab || (mods & Qt::ShiftModifier))) {
            e->accept();
            return;
        }
        const QTextCursor at = textCursor();
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && mods == Qt::NoModifier &&
            !at.hasSelection() && at.atBlockEnd() && IsHeadingFormat(at.charFormat())) {
            QTextEdit::keyPressEvent(e);
            QTextCursor body = textCursor();
            body.setBlockCharFormat(QTextCharFormat());
            setTextCursor(body);
            setCurrentCharFormat(QTextCharFormat());
            return;
        }
    }
    if (!e->text().isEmpty() && e->text().at(0).isPrint()) LeaveLineParagraph();
    QTextEdit::keyPressEvent(e);
}

// --- links, search ------------------------------------------------------------------

void TWPRichText::InsertHyperlink(const QString& text, const QString& url) {
    QTextCursor c = textCursor();
    QTextCharFormat link = c.charFormat();
    link.setAnchor(true);
    link.setAnchorHref(url);
    link.setForeground(QColor(Qt::blue));
    link.setFontUnderline(true);
    c.insertText(text, link);
    setTextCursor(c);
    QTextCharFormat after = link;
    after.setAnchor(false);
    after.clearProperty(QTextFormat::AnchorHref);
    after.clearForeground();
    after.setFontUnderline(false);
    setCurrentCharFormat(after);
    viewport()->update();
}

QString TWPRichText::SearchText() const { return document()->toPlainText(); }

void TWPRichText::SelectRange(int start, int length) {
    QTextCursor c(document());
    c.setPosition(start);
    c.setPosition(start + length, QTextCursor::KeepAnchor);
    setTextCursor(c);
}

void TWPRichText::ReplaceRange(int start, int length, const QString& text) {
    QTextCursor probe(document());
    probe.setPosition(start + (length > 0 ? 1 : 0));
    const QTextCharFormat format = probe.charFormat();
    QTextCursor c(document());
    c.setPosition(start);
    c.setPosition(start + length, QTextCursor::KeepAnchor);
    c.insertText(text, format);
}

void TWPRichText::BeginEdit() {
    FEditCursor = QTextCursor(document());
    FEditCursor.beginEditBlock();
}

void TWPRichText::EndEdit() {
    if (FEditCursor.isNull()) return;
    FEditCursor.endEditBlock();
    FEditCursor = QTextCursor();
}

bool TWPRichText::GoToText(const QString& text) {
    const QTextCursor found = document()->find(text, 0);
    if (found.isNull()) return false;
    setTextCursor(found);
    ensureCursorVisible();
    // The topic is shown at the top, not just anywhere in view.
    verticalScrollBar()->setValue(verticalScrollBar()->value() + cursorRect(found).top());
    return true;
}

void TWPRichText::mousePressEvent(QMouseEvent* e) {
    FPressedAnchor = e->button() == Qt::LeftButton ? anchorAt(e->position().toPoint()) : QString();
    FPressedAt = e->position().toPoint();
    QTextEdit::mousePressEvent(e);
}

void TWPRichText::mouseReleaseEvent(QMouseEvent* e) {
    QTextEdit::mouseReleaseEvent(e);
    if (FLinkGesture != TLinkGesture::lgSingleClick || e->button() != Qt::LeftButton) return;
    const QString anchor = anchorAt(e->position().toPoint());
    // A drag is no click on the link it started on. The distance decides, not the
    // selection: in read-only mode the control selects a link as it is pressed.
    const bool moved = (e->position().toPoint() - FPressedAt).manhattanLength() >= QApplication::startDragDistance();
    if (!anchor.isEmpty() && anchor == FPressedAnchor && !moved) emit LinkClicked(anchor);
    FPressedAnchor.clear();
}

void TWPRichText::mouseDoubleClickEvent(QMouseEvent* e) {
    QTextEdit::mouseDoubleClickEvent(e);
    if (FLinkGesture != TLinkGesture::lgDoubleClick || e->button() != Qt::LeftButton) return;
    const QString anchor = anchorAt(e->position().toPoint());
    if (!anchor.isEmpty()) emit LinkClicked(anchor);
}

void TWPRichText::mouseMoveEvent(QMouseEvent* e) {
    QTextEdit::mouseMoveEvent(e);
    if (e->buttons() != Qt::NoButton) return;
    if (!anchorAt(e->position().toPoint()).isEmpty())
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->setCursor(isReadOnly() ? Qt::ArrowCursor : Qt::IBeamCursor);
}

}  // namespace gui
