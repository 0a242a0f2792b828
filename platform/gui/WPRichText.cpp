#include "platform/gui/WPRichText.h"

#include <QApplication>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMouseEvent>
#include <QPixmap>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextImageFormat>
#include <QUrl>
#include <QVariantHash>
#include <QAbstractTextDocumentLayout>

namespace gui {

namespace {

// Dynamic properties of a QTextDocument that carry the original bytes of the
// pictures loaded into it, so a save writes them unchanged.
const char* const kPicturesProperty = "vkPictures";
const char* const kPictureCountProperty = "vkPictureCount";
const QString kPictureNamePrefix = QStringLiteral("vkpic-");
constexpr qint64 kMaxPictureFileSize = 64 * 1024 * 1024;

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

QByteArray PngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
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
    // A picture named by a file path (an imported page) is read whole by the
    // document: only a regular file of picture size may be, never a device
    // or a pipe that would never end.
    const QUrl url(name);
    const bool localName = url.isLocalFile() || url.scheme().isEmpty();
    if (localName) {
        const QFileInfo info(url.isLocalFile() ? url.toLocalFile() : name);
        if (info.exists() && (!info.isFile() || info.size() > kMaxPictureFileSize)) return {};
    }
    const QVariant r = doc.resource(QTextDocument::ImageResource, url);
    switch (r.typeId()) {
        case QMetaType::QImage: return DataUri(PngOf(r.value<QImage>()));
        case QMetaType::QPixmap: return DataUri(PngOf(r.value<QPixmap>().toImage()));
        case QMetaType::QByteArray:
            if (!PictureFormatOf(r.toByteArray()).isEmpty()) return DataUri(r.toByteArray());
            break;
        default: break;
    }
    // A picture inserted from a file that is still there.
    QFile file(url.isLocalFile() ? url.toLocalFile() : name);
    if (localName && QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        if (!PictureFormatOf(bytes).isEmpty()) return DataUri(bytes);
    }
    return {};
}

QByteArray TWPHtmlFormat::SaveHtml(const QTextDocument& doc) {
    // Qt's exporter is not a fixed point: what it writes for a document built
    // by editing differs a little from what it writes after reading that HTML
    // back (duplicate attributes, table margins, link colours). One pass
    // through a scratch document makes the saved form stable, so loading and
    // saving an unchanged note gives the same bytes.
    QTextDocument scratch;
    scratch.setDefaultFont(doc.defaultFont());
    scratch.setDefaultStyleSheet(doc.defaultStyleSheet());
    scratch.setHtml(doc.toHtml());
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

bool TWPRichText::InsertPicture(const QImage& image) {
    return !image.isNull() && InsertPicture(PngOf(image));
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
