// The word-processor control's note formats, driven offscreen.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QTextTable>

#include "platform/gui/WPRichText.h"
#include "tests/common/Command.h"
#include "tests/common/QtTestApp.h"
#include "tests/common/TempDir.h"

namespace gui {
namespace {

QByteArray Encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage Picture(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QStringList Lines(const QByteArray& bytes) { return QString::fromUtf8(bytes).split(u'\n'); }

// A note with every kind of content the editor offers.
void BuildRichNote(TWPRichText& edit) {
    QTextCursor c(edit.document());
    QTextBlockFormat heading;
    heading.setHeadingLevel(1);
    QTextCharFormat big;
    big.setFontPointSize(20);
    big.setFontWeight(QFont::Bold);
    c.setBlockFormat(heading);
    c.insertText("Title äöü €", big);
    c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    QTextCharFormat bold, italic, underline, red;
    bold.setFontWeight(QFont::Bold);
    italic.setFontItalic(true);
    underline.setFontUnderline(true);
    red.setForeground(QColor(0xCC, 0x11, 0x22));
    red.setBackground(QColor(0xFF, 0xFF, 0x00));
    red.setFontPointSize(14);
    c.insertText("bold", bold);
    c.insertText(" italic", italic);
    c.insertText(" underline", underline);
    c.insertText(" red <&>", red);
    c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    c.insertList(QTextListFormat::ListDisc);
    c.insertText("first");
    c.insertBlock();
    c.insertText("second");
    c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    c.setBlockFormat(QTextBlockFormat());
    QTextTable* table = c.insertTable(2, 2);
    table->cellAt(0, 0).firstCursorPosition().insertText("cell 1");
    table->cellAt(1, 1).firstCursorPosition().insertText("cell 4");
    c.movePosition(QTextCursor::End);
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref("https://example.org/a?b=1&c=2");
    link.setFontUnderline(true);
    c.insertText("a link", link);
    c.insertText(" after", QTextCharFormat());
    c.insertBlock();
    edit.setTextCursor(c);
    ASSERT_TRUE(edit.InsertPicture(Picture(5, 3, QColor(0, 0, 255))));
}

TEST(WPRichText, SavedHtmlHasTheNoteLayout) {
    vktest::EnsureApp();
    TWPRichText edit;
    BuildRichNote(edit);
    const QByteArray html = edit.SaveToBytes(TWPFormat::HTML);
    const QStringList lines = Lines(html);
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "<html>");
    EXPECT_TRUE(lines[1].startsWith("<head>")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith("</head>")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("charset=\"utf-8\""));
    EXPECT_TRUE(lines[2].startsWith("<body"));
    EXPECT_EQ(lines[lines.size() - 3], "</body>");
    EXPECT_EQ(lines[lines.size() - 2], "</html>");
    EXPECT_EQ(lines.last(), "");  // the file ends with a line break
    EXPECT_FALSE(html.contains("<!DOCTYPE"));
    EXPECT_FALSE(html.contains("src=\"vkpic-"));
    EXPECT_TRUE(html.contains("src=\"data:image/png;base64,"));
    EXPECT_TRUE(html.contains("Title äöü €"));  // UTF-8, not entities
}

// Documents as other programs write them (imports, pasted HTML): the first
// save may rewrite them, but from then on a load and save changes nothing.
TEST(WPRichText, AnyLoadedHtmlSettlesAfterOneSave) {
    vktest::EnsureApp();
    const struct {
        const char* name;
        const char* html;
    } cases[] = {
        {"empty", ""},
        {"empty body", "<html><body></body></html>"},
        {"headings", "<h1>One</h1><h2>Two</h2><h3>Three</h3><h4>Four</h4><h5>Five</h5><p>text</p>"},
        {"nested lists", "<ul><li>a<ol><li>a1</li><li>a2</li></ol></li><li>b</li></ul><ol type=\"a\"><li>x</li></ol>"},
        {"alignment and fonts", "<p align=\"center\"><font face=\"Courier New\" size=\"5\" color=\"#008000\">c</font></p>"
                                "<p style=\"text-align:right; margin-left:40px\">r</p>"},
        {"rule, pre, breaks", "<p>a<br>b</p><hr><pre>  code\n  more</pre><p>&nbsp;x&nbsp;&nbsp;</p>"},
        {"table with spans", "<table border=\"1\" cellpadding=\"4\"><tr><td colspan=\"2\">wide</td></tr>"
                             "<tr><td bgcolor=\"#ff0000\">l</td><td><b>r</b></td></tr></table><p>after</p>"},
        {"closing tags as text", "<p>&lt;/html&gt; and &lt;html&gt; &amp; &quot;</p>"},
        {"cut off in the head", "<html><head><style>p { color:"},
        {"cut off in a table", "<table><tr><td>open<td><img src=\"data:image/png;base64,iVBOR"},
        {"not html at all", "\x01\x02TPF0\xFF\xFE\x00garbage"},
        {"link only", "<a href=\"http://x.test/?q=%20&amp;r\">x</a>"},
        {"doctype and head", "<!DOCTYPE html>\n<html>\n<head>\n<title>t</title>\n<style>p { color: blue; }</style>\n</head>\n"
                             "<body>\n<p>styled</p>\n</body>\n</html>\n"},
    };
    for (const auto& c : cases) {
        TWPRichText edit;
        edit.LoadFromBytes(c.html, TWPFormat::HTML);
        const QByteArray first = edit.SaveToBytes(TWPFormat::HTML);
        const QStringList lines = Lines(first);
        EXPECT_EQ(lines.first(), "<html>") << c.name;
        EXPECT_TRUE(lines[1].startsWith("<head>") && lines[1].endsWith("</head>")) << c.name;
        EXPECT_EQ(lines[lines.size() - 2], "</html>") << c.name;
        TWPRichText again;
        again.LoadFromBytes(first, TWPFormat::HTML);
        EXPECT_EQ(again.SaveToBytes(TWPFormat::HTML), first) << c.name;
        EXPECT_EQ(again.toPlainText(), edit.toPlainText()) << c.name;
    }
}

TEST(WPRichText, SaveLoadSaveGivesTheSameBytesAndKeepsTheContent) {
    vktest::EnsureApp();
    TWPRichText edit;
    BuildRichNote(edit);
    const QByteArray first = edit.SaveToBytes(TWPFormat::HTML);

    TWPRichText other;
    other.LoadFromBytes(first, TWPFormat::HTML);
    EXPECT_FALSE(other.Modified());
    EXPECT_EQ(other.SaveToBytes(TWPFormat::HTML), first);
    TWPRichText third;
    third.LoadFromBytes(other.SaveToBytes(TWPFormat::HTML), TWPFormat::HTML);
    EXPECT_EQ(third.SaveToBytes(TWPFormat::HTML), first);

    // What the note held is still there, not only the same bytes.
    QTextDocument* doc = other.document();
    EXPECT_EQ(doc->firstBlock().blockFormat().headingLevel(), 1);
    EXPECT_TRUE(doc->firstBlock().text().contains("Title äöü €"));
    auto charAt = [&](const QString& text) {
        QTextCursor c = doc->find(text);
        EXPECT_FALSE(c.isNull()) << text.toStdString();
        return c.charFormat();
    };
    EXPECT_EQ(charAt("bold").fontWeight(), QFont::Bold);
    EXPECT_TRUE(charAt("italic").fontItalic());
    EXPECT_TRUE(charAt("underline").fontUnderline());
    EXPECT_EQ(charAt("red <&>").foreground().color(), QColor(0xCC, 0x11, 0x22));
    EXPECT_EQ(charAt("red <&>").background().color(), QColor(0xFF, 0xFF, 0x00));
    EXPECT_EQ(charAt("red <&>").fontPointSize(), 14);
    EXPECT_EQ(charAt("Title").fontPointSize(), 20);
    EXPECT_EQ(charAt("a link").anchorHref(), "https://example.org/a?b=1&c=2");
    QTextCursor list = doc->find("second");
    ASSERT_NE(list.currentList(), nullptr);
    EXPECT_EQ(list.currentList()->count(), 2);
    QTextCursor cell = doc->find("cell 4");
    ASSERT_NE(cell.currentTable(), nullptr);
    EXPECT_EQ(cell.currentTable()->rows(), 2);
    EXPECT_EQ(cell.currentTable()->cellAt(cell).column(), 1);
}

// Every picture of a document, as loaded for drawing.
QList<QImage> PicturesOf(QTextDocument* doc) {
    QList<QImage> out;
    for (QTextBlock b = doc->begin(); b != doc->end(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (!f.isImageFormat()) continue;
            const QVariant r = doc->resource(QTextDocument::ImageResource, QUrl(f.toImageFormat().name()));
            out << (r.typeId() == QMetaType::QPixmap ? r.value<QPixmap>().toImage() : r.value<QImage>());
        }
    return out;
}

TEST(WPRichText, PicturesTravelInsideTheHtmlWithTheirOwnBytes) {
    vktest::EnsureApp();
    TWPRichText edit;
    const QByteArray jpeg = Encode(Picture(8, 6, QColor(255, 0, 0)), "JPEG");
    ASSERT_TRUE(edit.InsertPicture(jpeg));
    ASSERT_TRUE(edit.InsertPicture(Picture(3, 2, QColor(0, 128, 0))));
    EXPECT_FALSE(edit.InsertPicture(QByteArray("not a picture")));
    // A picture someone put into the document's resources by name, as a paste does.
    edit.document()->addResource(QTextDocument::ImageResource, QUrl("clip.png"), Picture(2, 2, Qt::white));
    QTextImageFormat named;
    named.setName("clip.png");
    edit.textCursor().insertImage(named);

    const QByteArray html = edit.SaveToBytes(TWPFormat::HTML);
    // The JPEG is not re-encoded: a lossy picture would drift with every save.
    EXPECT_TRUE(html.contains("data:image/jpeg;base64," + jpeg.toBase64())) << html.left(400).constData();
    EXPECT_EQ(html.count("src=\"data:image/png;base64,"), 2);

    TWPRichText back;
    back.LoadFromBytes(html, TWPFormat::HTML);
    const QList<QImage> pictures = PicturesOf(back.document());
    ASSERT_EQ(pictures.size(), 3);
    EXPECT_EQ(pictures[0].size(), QSize(8, 6));
    EXPECT_EQ(pictures[1].size(), QSize(3, 2));
    EXPECT_EQ(pictures[1].pixelColor(1, 1), QColor(0, 128, 0));
    EXPECT_EQ(pictures[2].size(), QSize(2, 2));
    EXPECT_EQ(back.SaveToBytes(TWPFormat::HTML), html);
}

TEST(WPRichText, PythonSeesTheLayoutAndAValidPicture) {
    vktest::EnsureApp();
    TWPRichText edit;
    edit.insertPlainText("text ");
    ASSERT_TRUE(edit.InsertPicture(Picture(7, 4, Qt::blue)));
    const QByteArray html = edit.SaveToBytes(TWPFormat::HTML);
    const char* script =
        "import base64, html.parser, struct, sys\n"
        "raw = sys.stdin.buffer.read()\n"
        "lines = raw.decode('utf-8').split('\\n')\n"
        "assert lines[0] == '<html>', lines[0]\n"
        "assert lines[1].startswith('<head>') and lines[1].endswith('</head>')\n"
        "assert lines[-2] == '</html>' and lines[-1] == ''\n"
        "srcs = []\n"
        "class P(html.parser.HTMLParser):\n"
        "    def handle_starttag(self, tag, attrs):\n"
        "        if tag == 'img': srcs.append(dict(attrs)['src'])\n"
        "P().feed(raw.decode('utf-8'))\n"
        "assert len(srcs) == 1 and srcs[0].startswith('data:image/png;base64,')\n"
        "png = base64.b64decode(srcs[0].split(',', 1)[1], validate=True)\n"
        "assert png[:8] == b'\\x89PNG\\r\\n\\x1a\\n'\n"
        "w, h = struct.unpack('>II', png[16:24])\n"
        "print(w, h)\n";
    const vktest::TCommandResult r =
        vktest::RunCommand({"python3", "-c", script}, std::string_view(html.constData(), static_cast<std::size_t>(html.size())));
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "7 4\n");
}

TEST(WPRichText, OutsideHtmlWithDataUrisInOtherSpellingsLoadsItsPictures) {
    vktest::EnsureApp();
    const QByteArray png = Encode(Picture(4, 4, QColor(10, 20, 30)), "PNG");
    QByteArray b64 = png.toBase64();
    b64.insert(10, "\r\n  ");  // wrapped base64, as mail programs write it
    const QByteArray html = "<HTML><BODY><p>x</p><IMG alt='p' SRC='data:image/png;base64," + b64 +
                            "'><img src=\"data:text/plain,hello\"><img src=\"data:image/png;base64,!!!\"></BODY></HTML>";
    TWPRichText edit;
    edit.LoadFromBytes(html, TWPFormat::HTML);
    const QList<QImage> pictures = PicturesOf(edit.document());
    ASSERT_GE(pictures.size(), 1);
    EXPECT_EQ(pictures[0].pixelColor(2, 2), QColor(10, 20, 30));
    const QByteArray saved = edit.SaveToBytes(TWPFormat::HTML);
    EXPECT_TRUE(saved.contains("data:image/png;base64," + png.toBase64()));
    EXPECT_TRUE(saved.startsWith("<html>\n<head>"));
}

TEST(WPRichText, InsertedHtmlKeepsItsPicturesBytes) {
    vktest::EnsureApp();
    const QByteArray gif = Encode(Picture(3, 3, Qt::red), "GIF");
    const QByteArray picture = gif.isEmpty() ? Encode(Picture(3, 3, Qt::red), "BMP") : gif;
    TWPRichText edit;
    edit.insertPlainText("before ");
    edit.InsertHtml("<hr size=2><p>x <img src=\"data:image/x;base64," + QString::fromLatin1(picture.toBase64()) + "\"></p>");
    EXPECT_EQ(PicturesOf(edit.document()).size(), 1);
    EXPECT_TRUE(edit.SaveToBytes(TWPFormat::HTML).contains(picture.toBase64()));
    EXPECT_TRUE(edit.toPlainText().startsWith("before "));
}

TEST(WPRichText, PicturesNamedByFilesAreEmbeddedOnlyFromRegularFiles) {
    vktest::EnsureApp();
    vktest::TTempDir dir("vk-wprichtext");
    const QByteArray png = Encode(Picture(2, 5, Qt::green), "PNG");
    const std::string path = (dir.Path() / "pic.png").string();
    vktest::WriteFile(path, png.constData(), static_cast<std::size_t>(png.size()));
    // No widget: only the document, so nothing is laid out or drawn.
    QTextDocument doc;
    TWPHtmlFormat::LoadHtml(doc, QByteArray("<p><img src=\"") + path.c_str() + "\"><img src=\"/dev/zero\">"
                                 "<img src=\"" + dir.Path().string().c_str() + "\"><img src=\"missing.png\"></p>");
    const QByteArray html = TWPHtmlFormat::SaveHtml(doc);
    EXPECT_TRUE(html.contains("src=\"data:image/png;base64," + png.toBase64() + "\""));
    EXPECT_TRUE(html.contains("src=\"/dev/zero\""));
    EXPECT_TRUE(html.contains("src=\"missing.png\""));
    EXPECT_EQ(html.count("data:image"), 1);
}

TEST(WPRichText, TextRoundTripUsesCrLfAndUtf8) {
    vktest::EnsureApp();
    const QByteArray text = "first line \xE2\x82\xAC\r\n\ttabbed\r\n\r\nlast \xC3\xA4\r\n";
    TWPRichText edit;
    edit.LoadFromBytes(text, TWPFormat::TXT);
    EXPECT_EQ(edit.SaveToBytes(TWPFormat::TXT), text);
    EXPECT_EQ(edit.document()->blockCount(), 5);

    const struct {
        const char* name;
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"LF only", "a\nb", "a\r\nb"},
        {"CR only", "a\rb\r", "a\r\nb\r\n"},
        {"UTF-8 BOM", "\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9"},
        {"UTF-16LE BOM", QByteArray("\xFF\xFE\xE9\x00\n\x00", 6), "\xC3\xA9\r\n"},
        {"Windows-1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"markup stays text", "<b>not bold</b>", "<b>not bold</b>"},
    };
    for (const auto& c : cases) {
        edit.LoadFromBytes(c.in, TWPFormat::TXT);
        EXPECT_EQ(edit.SaveToBytes(TWPFormat::TXT), c.out) << c.name;
    }
    // The plain text of a rich note.
    TWPRichText rich;
    rich.LoadFromBytes("<html><body><p><b>A</b></p><p>B</p></body></html>", TWPFormat::HTML);
    EXPECT_EQ(rich.SaveToBytes(TWPFormat::TXT), "A\r\nB");
}

TEST(WPRichText, HtmlCharsetIsHonoured) {
    vktest::EnsureApp();
    const struct {
        const char* name;
        QByteArray in;
        QString text;
    } cases[] = {
        {"meta utf-8", "<html><head><meta charset=\"utf-8\"></head><body>caf\xC3\xA9</body></html>", "café"},
        {"meta windows-1252",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head>"
         "<body>caf\xE9 \x80</body></html>",
         "café €"},
        {"no charset, not UTF-8", "<html><body>caf\xE9</body></html>", "café"},
        {"no charset, UTF-8", "<html><body>caf\xC3\xA9</body></html>", "café"},
    };
    for (const auto& c : cases) {
        TWPRichText edit;
        edit.LoadFromBytes(c.in, TWPFormat::HTML);
        EXPECT_EQ(edit.toPlainText(), c.text) << c.name;
    }
}

TEST(WPRichText, StreamsTakeTheFormatByName) {
    vktest::EnsureApp();
    TWPRichText edit;
    edit.insertPlainText("hello");
    rtl::TMemoryStream s;
    s.WriteBuffer("xx", 2);
    edit.SaveToStream(s, "HTML");
    s.SetPosition(2);
    TWPRichText back;
    back.LoadFromStream(s, "html");
    EXPECT_EQ(back.toPlainText(), "hello");
    EXPECT_THROW(edit.SaveToStream(s, "RTF"), EWPFormatError);
    EXPECT_THROW(back.LoadFromStream(s, "DOC"), EWPFormatError);
    EXPECT_EQ(back.toPlainText(), "hello");
}

TEST(WPRichText, ModifiedFollowsEditsAndLoads) {
    vktest::EnsureApp();
    TWPRichText edit;
    edit.LoadFromBytes("a", TWPFormat::TXT);
    EXPECT_FALSE(edit.Modified());
    edit.insertPlainText("b");
    EXPECT_TRUE(edit.Modified());
    edit.SetModified(false);
    EXPECT_FALSE(edit.Modified());
    edit.LoadFromBytes("<html><body>x</body></html>", TWPFormat::HTML);
    EXPECT_FALSE(edit.Modified());
}

TEST(WPRichText, ReadOnlyRefusesTypingButEditableTakesIt) {
    vktest::EnsureApp();
    TWPRichText edit;
    edit.LoadFromBytes("abc", TWPFormat::TXT);
    auto type = [&](const QString& text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, text);
        QApplication::sendEvent(&edit, &press);
    };
    edit.SetReadOnly(true);
    EXPECT_TRUE(edit.ReadOnly());
    type("x");
    EXPECT_EQ(edit.toPlainText(), "abc");
    EXPECT_TRUE(edit.textInteractionFlags() & Qt::LinksAccessibleByMouse);
    edit.SetReadOnly(false);
    type("x");
    EXPECT_EQ(edit.toPlainText().size(), 4);
    EXPECT_TRUE(edit.toPlainText().contains('x'));
}

// Clicks in the middle of the first character of the found text.
QPoint PointOf(TWPRichText& edit, const QString& text) {
    QTextCursor c = edit.document()->find(text);
    c.setPosition(c.selectionStart() + 1);
    return edit.cursorRect(c).center();
}

void Click(TWPRichText& edit, QPoint p, bool twice) {
    QMouseEvent press(QEvent::MouseButtonPress, p, edit.viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, p, edit.viewport()->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(edit.viewport(), &press);
    QApplication::sendEvent(edit.viewport(), &release);
    if (twice) {
        QMouseEvent dbl(QEvent::MouseButtonDblClick, p, edit.viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit.viewport(), &dbl);
        QApplication::sendEvent(edit.viewport(), &release);
    }
}

TEST(WPRichText, LinksAnswerTheirGestureOnly) {
    vktest::EnsureApp();
    TWPRichText edit;
    edit.resize(400, 200);
    edit.show();
    edit.LoadFromBytes("<html><body><p>plain words <a href=\"https://example.org/\">the link text</a></p></body></html>",
                       TWPFormat::HTML);
    QStringList clicked;
    QObject::connect(&edit, &TWPRichText::LinkClicked, [&](const QString& href) { clicked << href; });
    const QPoint onLink = PointOf(edit, "link text");
    const QPoint offLink = PointOf(edit, "words");
    ASSERT_EQ(edit.anchorAt(onLink), "https://example.org/");

    Click(edit, onLink, false);  // the note editor: one click only places the cursor
    EXPECT_TRUE(clicked.isEmpty());
    Click(edit, onLink, true);
    EXPECT_EQ(clicked, QStringList{"https://example.org/"});
    Click(edit, offLink, true);
    EXPECT_EQ(clicked.size(), 1);

    clicked.clear();
    edit.SetReadOnly(true);  // the help window
    edit.SetLinkGesture(TWPRichText::TLinkGesture::lgSingleClick);
    Click(edit, onLink, false);
    EXPECT_EQ(clicked, QStringList{"https://example.org/"});
    Click(edit, offLink, false);
    EXPECT_EQ(clicked.size(), 1);
}

TEST(WPRichText, ReadOnlyLinkClickCountsEvenWhenTheControlSelectsTheLink) {
    vktest::EnsureApp();
    TWPRichText edit;
    edit.resize(400, 200);
    edit.show();
    edit.LoadFromBytes("<html><body><p>plain <a href=\"#faq\">a long link text here</a></p></body></html>",
                       TWPFormat::HTML);
    edit.SetReadOnly(true);
    edit.SetLinkGesture(TWPRichText::TLinkGesture::lgSingleClick);
    QStringList clicked;
    QObject::connect(&edit, &TWPRichText::LinkClicked, [&](const QString& href) { clicked << href; });
    const QPoint onLink = PointOf(edit, "long link");
    auto send = [&](QEvent::Type type, QPoint p) {
        QMouseEvent e(type, p, edit.viewport()->mapToGlobal(p), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit.viewport(), &e);
    };
    auto selectLink = [&] {
        QTextCursor c(edit.document());
        c.setPosition(6);
        c.setPosition(20, QTextCursor::KeepAnchor);
        edit.setTextCursor(c);
    };
    // What the control does on a real press: it selects the link under the mouse.
    send(QEvent::MouseButtonPress, onLink);
    selectLink();
    send(QEvent::MouseButtonRelease, onLink);
    EXPECT_EQ(clicked, QStringList{"#faq"});

    // A drag that starts and ends on the same link is no click.
    const QPoint further = onLink + QPoint(QApplication::startDragDistance() + 8, 0);
    ASSERT_EQ(edit.anchorAt(further), "#faq");
    send(QEvent::MouseButtonPress, onLink);
    send(QEvent::MouseMove, further);
    send(QEvent::MouseButtonRelease, further);
    EXPECT_EQ(clicked.size(), 1);
}

TEST(WPRichText, ZoomScalesEveryFontButNotTheSavedNote) {
    vktest::EnsureApp();
    TWPRichText edit;
    edit.setLineWrapMode(QTextEdit::NoWrap);
    edit.resize(600, 300);
    edit.LoadFromBytes("<html><body><p><span style=\"font-size:12pt\">sized</span> default</p>"
                       "<p>second</p></body></html>",
                       TWPFormat::HTML);
    const QByteArray before = edit.SaveToBytes(TWPFormat::HTML);
    const QSizeF normal = edit.document()->documentLayout()->documentSize();
    edit.SetZoom(200);
    const QSizeF zoomed = edit.document()->documentLayout()->documentSize();
    EXPECT_NEAR(zoomed.width() / normal.width(), 2.0, 0.35);
    EXPECT_NEAR(zoomed.height() / normal.height(), 2.0, 0.35);
    EXPECT_EQ(edit.SaveToBytes(TWPFormat::HTML), before);
    edit.LoadFromBytes(before, TWPFormat::HTML);  // zoom stays across a load
    EXPECT_NEAR(edit.document()->documentLayout()->documentSize().width() / normal.width(), 2.0, 0.35);
    edit.SetZoom(100);
    EXPECT_NEAR(edit.document()->documentLayout()->documentSize().width(), normal.width(), 1.0);
    edit.SetZoom(5000);
    EXPECT_EQ(edit.Zoom(), 500);
}

}  // namespace
}  // namespace gui
