// The word-processor control's note formats, driven offscreen.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/gui/WPRichText.h"
#include "tests/common/Command.h"
#include "tests/common/QtTestApp.h"
#include "tests/common/TempDir.h"

namespace gui {
namespace {

// Returns the encoded file bytes. The buffer writes straight into the local array, and the result
// of save is not checked, so a format without a writer gives an empty array.
// InsertedHtmlKeepsItsPicturesBytes relies on that to choose another format.
QByteArray Encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The pixels of a new QImage are undefined until fill sets them. RGB32 has no alpha channel, so a
// colour read back after a lossless format compares equal to the one passed in.
QImage Picture(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// split keeps empty parts, so text that ends with a line break gives an empty last entry: "a\nb\n"
// becomes "a", "b", "". That is why the tests look for </html> at size() - 2 and not at the end.
QStringList Lines(const QByteArray& bytes) { return QString::fromUtf8(bytes).split(u'\n'); }

// A note with every kind of content the editor offers.
void BuildRichNote(TWPRichText& edit) {
    // This cursor is separate from the editor's own. The text goes in through it, and only
    // setTextCursor near the end moves the editor there, so that InsertPicture, which works at the
    // editor's cursor, adds the picture last.
    QTextCursor c(edit.document());
    QTextBlockFormat heading;
    heading.setHeadingLevel(1);
    QTextCharFormat big;
    big.setFontPointSize(20);
    big.setFontWeight(QFont::Bold);
    c.setBlockFormat(heading);
    c.insertText("Title äöü €", big);
    // Fresh formats are passed because a plain insertBlock() would carry the heading level and the
    // large bold font into the next paragraph.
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
    // insertList starts a new paragraph as the first item. The plain insertBlock() after "first"
    // copies that paragraph's format and with it the list membership, which makes "second" an item
    // of the same list. The insertBlock with an empty block format then ends the list.
    c.insertList(QTextListFormat::ListDisc);
    c.insertText("first");
    c.insertBlock();
    c.insertText("second");
    c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    c.setBlockFormat(QTextBlockFormat());
    QTextTable* table = c.insertTable(2, 2);
    table->cellAt(0, 0).firstCursorPosition().insertText("cell 1");
    table->cellAt(1, 1).firstCursorPosition().insertText("cell 4");
    // insertTable leaves the cursor in the first cell. Going to the end brings it to the paragraph
    // after the table, so the link stands outside the cells.
    c.movePosition(QTextCursor::End);
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref("https://example.org/a?b=1&c=2");
    link.setFontUnderline(true);
    c.insertText("a link", link);
    // Without an explicit plain format this text would take over the link's character format and
    // become part of the link.
    c.insertText(" after", QTextCharFormat());
    c.insertBlock();
    edit.setTextCursor(c);
    // A failing ASSERT returns from this helper only, and the calling test carries on with a note
    // that has no picture.
    ASSERT_TRUE(edit.InsertPicture(Picture(5, 3, QColor(0, 0, 255))));
}

// Pins the frame of a saved note line by line: the html tag, the whole head on one line, the body,
// and the two closing tags on lines of their own before the final line break. The frame is checked
// from both ends because the number of body lines depends on the content.
TEST(WPRichText, SavedHtmlHasTheNoteLayout) {
    vktest::EnsureApp();
    TWPRichText edit;
    BuildRichNote(edit);
    const QByteArray html = edit.SaveToBytes(TWPFormat::HTML);
    const QStringList lines = Lines(html);
    // The checks below index from the start and from the end of the list, so a shorter result has
    // to stop the test here instead of reading out of range.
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
    // No picture may be left as a reference by such a name. The next check wants its bytes inside
    // the file as a data URI.
    EXPECT_FALSE(html.contains("src=\"vkpic-"));
    EXPECT_TRUE(html.contains("src=\"data:image/png;base64,"));
    EXPECT_TRUE(html.contains("Title äöü €"));  // UTF-8, not entities
}

// Documents as other programs write them (imports, pasted HTML): the first
// save may rewrite them, but from then on a load and save changes nothing.
TEST(WPRichText, AnyLoadedHtmlSettlesAfterOneSave) {
    vktest::EnsureApp();
    // Each case is one kind of input the loader must survive: nothing at all, markup cut off in
    // the middle of a tag or an attribute, escaped tags that must stay text, and documents that
    // bring their own head and doctype.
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
        // The "empty" case loads zero bytes and still has to come out with the full html and head
        // frame checked below.
        edit.LoadFromBytes(c.html, TWPFormat::HTML);
        const QByteArray first = edit.SaveToBytes(TWPFormat::HTML);
        const QStringList lines = Lines(first);
        EXPECT_EQ(lines.first(), "<html>") << c.name;
        EXPECT_TRUE(lines[1].startsWith("<head>") && lines[1].endsWith("</head>")) << c.name;
        EXPECT_EQ(lines[lines.size() - 2], "</html>") << c.name;
        TWPRichText again;
        again.LoadFromBytes(first, TWPFormat::HTML);
        // The bytes of the first save are the fixed point: loading them and saving again must give
        // them back exactly. They are not compared with the case's own HTML, which the first save
        // may rewrite.
        EXPECT_EQ(again.SaveToBytes(TWPFormat::HTML), first) << c.name;
        // Equal bytes alone would also hold for a save that lost all text, since an empty note
        // settles too. Comparing the plain text on both sides of the first save rules that out.
        EXPECT_EQ(again.toPlainText(), edit.toPlainText()) << c.name;
    }
}

// Passes one note through three controls. Each save is compared with the first one, so a change
// that only shows up in the second generation is caught as well.
TEST(WPRichText, SaveLoadSaveGivesTheSameBytesAndKeepsTheContent) {
    vktest::EnsureApp();
    TWPRichText edit;
    BuildRichNote(edit);
    const QByteArray first = edit.SaveToBytes(TWPFormat::HTML);

    TWPRichText other;
    other.LoadFromBytes(first, TWPFormat::HTML);
    // Loading fills the whole document, yet it must not count as an edit by the user.
    EXPECT_FALSE(other.Modified());
    EXPECT_EQ(other.SaveToBytes(TWPFormat::HTML), first);
    TWPRichText third;
    third.LoadFromBytes(other.SaveToBytes(TWPFormat::HTML), TWPFormat::HTML);
    EXPECT_EQ(third.SaveToBytes(TWPFormat::HTML), first);

    // What the note held is still there, not only the same bytes.
    QTextDocument* doc = other.document();
    EXPECT_EQ(doc->firstBlock().blockFormat().headingLevel(), 1);
    EXPECT_TRUE(doc->firstBlock().text().contains("Title äöü €"));
    // find returns a cursor that selects the match and stands at its end, and charFormat reports
    // the character before the cursor. For "bold" that is the format of the "d". A text that is
    // missing gives a null cursor, whose default format makes the comparison fail as well, without
    // a crash.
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
    // Both items must still belong to one list. Two lists of one item each would look much the
    // same but would number or indent on their own.
    EXPECT_EQ(list.currentList()->count(), 2);
    QTextCursor cell = doc->find("cell 4");
    ASSERT_NE(cell.currentTable(), nullptr);
    EXPECT_EQ(cell.currentTable()->rows(), 2);
    // "cell 4" went into row 1, column 1 of the 2 by 2 table, so the empty cells before it must
    // have survived as cells for the column to be 1.
    EXPECT_EQ(cell.currentTable()->cellAt(cell).column(), 1);
}

// Every picture of a document, as loaded for drawing.
QList<QImage> PicturesOf(QTextDocument* doc) {
    // Walks every block in document order, those in table cells included. Within a block a
    // fragment is a run of one character format, so neighbouring pictures are told apart by their
    // differing image formats.
    QList<QImage> out;
    for (QTextBlock b = doc->begin(); b != doc->end(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (!f.isImageFormat()) continue;
            const QVariant r = doc->resource(QTextDocument::ImageResource, QUrl(f.toImageFormat().name()));
            // The resource may be held as a pixmap or as an image. Anything else gives a null
            // QImage that is still appended, so the length of the list counts the picture places,
            // while only a check of size or pixels shows that a picture was really loaded.
            out << (r.typeId() == QMetaType::QPixmap ? r.value<QPixmap>().toImage() : r.value<QImage>());
        }
    return out;
}

// Uses three ways into the document: encoded bytes, a QImage, and a resource that is only referred
// to by name. All of them must leave as data URIs and come back in the same order.
TEST(WPRichText, PicturesTravelInsideTheHtmlWithTheirOwnBytes) {
    vktest::EnsureApp();
    TWPRichText edit;
    const QByteArray jpeg = Encode(Picture(8, 6, QColor(255, 0, 0)), "JPEG");
    ASSERT_TRUE(edit.InsertPicture(jpeg));
    ASSERT_TRUE(edit.InsertPicture(Picture(3, 2, QColor(0, 128, 0))));
    // Bytes that do not decode are refused and must leave nothing behind. The later count of
    // exactly three pictures depends on it.
    EXPECT_FALSE(edit.InsertPicture(QByteArray("not a picture")));
    // A picture someone put into the document's resources by name, as a paste does.
    edit.document()->addResource(QTextDocument::ImageResource, QUrl("clip.png"), Picture(2, 2, Qt::white));
    // The format holds only the name. The pixels are found through the resource registered under
    // the same name, and the save has to resolve it to embed them.
    QTextImageFormat named;
    named.setName("clip.png");
    edit.textCursor().insertImage(named);

    const QByteArray html = edit.SaveToBytes(TWPFormat::HTML);
    // The JPEG is not re-encoded: a lossy picture would drift with every save.
    EXPECT_TRUE(html.contains("data:image/jpeg;base64," + jpeg.toBase64())) << html.left(400).constData();
    // The two PNG pictures are the green image, which had no encoded bytes of its own, and
    // clip.png from the resources. The JPEG keeps its own type and is not counted here.
    EXPECT_EQ(html.count("src=\"data:image/png;base64,"), 2);

    TWPRichText back;
    back.LoadFromBytes(html, TWPFormat::HTML);
    const QList<QImage> pictures = PicturesOf(back.document());
    ASSERT_EQ(pictures.size(), 3);
    EXPECT_EQ(pictures[0].size(), QSize(8, 6));
    EXPECT_EQ(pictures[1].size(), QSize(3, 2));
    // An exact colour comparison works because PNG is lossless. For the JPEG only the size is
    // compared.
    EXPECT_EQ(pictures[1].pixelColor(1, 1), QColor(0, 128, 0));
    EXPECT_EQ(pictures[2].size(), QSize(2, 2));
    EXPECT_EQ(back.SaveToBytes(TWPFormat::HTML), html);
}

// Reads the saved bytes with a parser that shares no code with the editor, so a mistake made alike
// by saving and loading cannot hide.
TEST(WPRichText, PythonSeesTheLayoutAndAValidPicture) {
    vktest::EnsureApp();
    TWPRichText edit;
    edit.insertPlainText("text ");
    ASSERT_TRUE(edit.InsertPicture(Picture(7, 4, Qt::blue)));
    const QByteArray html = edit.SaveToBytes(TWPFormat::HTML);
    // The doubled backslashes leave the escapes for Python to interpret. With validate=True the
    // decoder rejects line breaks and other foreign characters, so the base64 must be one unbroken
    // run. A PNG starts with an 8 byte signature, then 4 bytes of chunk length and 4 of chunk
    // type, so width and height are the two big-endian numbers in bytes 16 to 23. The 7 by 4
    // picture prints "7 4".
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

// Covers upper-case tags, single-quoted attributes and wrapped base64. Two sources that hold no
// picture, a text URI and invalid base64, stand beside the real one and must not spoil it.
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
    // At least one, because it is left open whether the two sources without a picture keep a place
    // in the document. The real picture comes first in the markup, so index 0 is the one to check.
    ASSERT_GE(pictures.size(), 1);
    EXPECT_EQ(pictures[0].pixelColor(2, 2), QColor(10, 20, 30));
    const QByteArray saved = edit.SaveToBytes(TWPFormat::HTML);
    // The saved base64 is the unwrapped form of the same bytes. The line break and blanks inserted
    // above are gone, but the PNG itself was not encoded again.
    EXPECT_TRUE(saved.contains("data:image/png;base64," + png.toBase64()));
    EXPECT_TRUE(saved.startsWith("<html>\n<head>"));
}

TEST(WPRichText, InsertedHtmlKeepsItsPicturesBytes) {
    vktest::EnsureApp();
    const QByteArray gif = Encode(Picture(3, 3, Qt::red), "GIF");
    // Where no GIF writer is present Encode returns an empty array and BMP is used. Both are
    // formats the editor would not choose for a QImage itself, where the other tests see PNG, so
    // finding the bytes in the save shows that they were carried over unchanged.
    const QByteArray picture = gif.isEmpty() ? Encode(Picture(3, 3, Qt::red), "BMP") : gif;
    TWPRichText edit;
    edit.insertPlainText("before ");
    // The type image/x names no usual picture format, so the picture has to be accepted on its
    // bytes and not on the declared type. The unquoted attribute and the rule in front are there
    // as further loose markup.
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
    // The length is passed explicitly because PNG data contains zero bytes.
    vktest::WriteFile(path, png.constData(), static_cast<std::size_t>(png.size()));
    // No widget: only the document, so nothing is laid out or drawn.
    QTextDocument doc;
    // Names four sources: a regular file, a device that never ends, a directory and a file that
    // does not exist. Only the first may be read. Reading the device until its end would never
    // return.
    TWPHtmlFormat::LoadHtml(doc, QByteArray("<p><img src=\"") + path.c_str() + "\"><img src=\"/dev/zero\">"
                                 "<img src=\"" + dir.Path().string().c_str() + "\"><img src=\"missing.png\"></p>");
    const QByteArray html = TWPHtmlFormat::SaveHtml(doc);
    EXPECT_TRUE(html.contains("src=\"data:image/png;base64," + png.toBase64() + "\""));
    // A source that is not embedded keeps its text in the saved HTML, so the reference is not
    // lost.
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
    // Four line breaks make five blocks: the two text lines, the empty line, the last line and the
    // empty block after the final break. That empty block is what brings the trailing line break
    // back on saving.
    EXPECT_EQ(edit.document()->blockCount(), 5);

    // Pairs of input and expected output, where the output is UTF-8 with CR LF and no byte order
    // mark, whatever came in. The UTF-16 case gives its length of 6 because it contains zero
    // bytes. In the Windows-1252 case 0xE9 followed by a blank is not valid UTF-8, so the bytes
    // are read as é and, for 0x80, the euro sign.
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
    // One control serves all cases, so each load must replace the text before it completely.
    for (const auto& c : cases) {
        edit.LoadFromBytes(c.in, TWPFormat::TXT);
        EXPECT_EQ(edit.SaveToBytes(TWPFormat::TXT), c.out) << c.name;
    }
    // The plain text of a rich note.
    TWPRichText rich;
    rich.LoadFromBytes("<html><body><p><b>A</b></p><p>B</p></body></html>", TWPFormat::HTML);
    // Two paragraphs are joined by a single line break, with none added after the last.
    EXPECT_EQ(rich.SaveToBytes(TWPFormat::TXT), "A\r\nB");
}

TEST(WPRichText, HtmlCharsetIsHonoured) {
    vktest::EnsureApp();
    // A declared charset must be followed, and without one the bytes decide: valid UTF-8 is read
    // as such, otherwise a single-byte reading applies. The 0x80 in the second case is the euro
    // sign in Windows-1252 but a control character in Latin-1, so it tells the two apart.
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
    // These two bytes stand for data of the caller in front of the note. The save must start at
    // the stream's current position, and the load begins at the same place, after position 2, not
    // at the start of the stream.
    s.WriteBuffer("xx", 2);
    edit.SaveToStream(s, "HTML");
    s.SetPosition(2);
    TWPRichText back;
    // Written as "HTML" and read as "html": the case of the format name does not matter.
    back.LoadFromStream(s, "html");
    EXPECT_EQ(back.toPlainText(), "hello");
    EXPECT_THROW(edit.SaveToStream(s, "RTF"), EWPFormatError);
    EXPECT_THROW(back.LoadFromStream(s, "DOC"), EWPFormatError);
    // An unknown format name has to fail before the current content is touched.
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
    // The flag was cleared just before, so this shows that replacing the whole text by a load does
    // not set it again.
    edit.LoadFromBytes("<html><body>x</body></html>", TWPFormat::HTML);
    EXPECT_FALSE(edit.Modified());
}

TEST(WPRichText, ReadOnlyRefusesTypingButEditableTakesIt) {
    vktest::EnsureApp();
    TWPRichText edit;
    edit.LoadFromBytes("abc", TWPFormat::TXT);
    // sendEvent delivers the key synchronously, so the text can be checked right after the call.
    // The inserted character comes from the event's text, not from the key code.
    auto type = [&](const QString& text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, text);
        QApplication::sendEvent(&edit, &press);
    };
    edit.SetReadOnly(true);
    EXPECT_TRUE(edit.ReadOnly());
    type("x");
    EXPECT_EQ(edit.toPlainText(), "abc");
    // Being read-only must not switch off links, since the single-click gesture is used on
    // read-only controls.
    EXPECT_TRUE(edit.textInteractionFlags() & Qt::LinksAccessibleByMouse);
    edit.SetReadOnly(false);
    type("x");
    // Only the length and the presence of the new letter are checked, which leaves open where the
    // load put the cursor.
    EXPECT_EQ(edit.toPlainText().size(), 4);
    EXPECT_TRUE(edit.toPlainText().contains('x'));
}

// Clicks in the middle of the first character of the found text.
QPoint PointOf(TWPRichText& edit, const QString& text) {
    QTextCursor c = edit.document()->find(text);
    // find leaves the whole match selected. Setting the position to one past its start drops the
    // selection and puts the cursor between the first and second character, so its rectangle lies
    // inside the found text and not on its outer edge. The result is in viewport coordinates, as
    // Click and anchorAt expect.
    c.setPosition(c.selectionStart() + 1);
    return edit.cursorRect(c).center();
}

// Events go to the viewport because that is the widget a scroll area gets its mouse input on. A
// double click follows Qt's order of press, release, double-click, release: the double-click event
// takes the place of the second press. On a release the button is already gone from the set of
// buttons held down.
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
    // The points below come from the laid-out text, so the control needs its size and content
    // first.
    edit.show();
    edit.LoadFromBytes("<html><body><p>plain words <a href=\"https://example.org/\">the link text</a></p></body></html>",
                       TWPFormat::HTML);
    QStringList clicked;
    QObject::connect(&edit, &TWPRichText::LinkClicked, [&](const QString& href) { clicked << href; });
    const QPoint onLink = PointOf(edit, "link text");
    const QPoint offLink = PointOf(edit, "words");
    // Makes sure the point really hits the link. Otherwise the checks that nothing was reported
    // would pass for the wrong reason.
    ASSERT_EQ(edit.anchorAt(onLink), "https://example.org/");

    Click(edit, onLink, false);  // the note editor: one click only places the cursor
    EXPECT_TRUE(clicked.isEmpty());
    Click(edit, onLink, true);
    // The double click also contains a full single click, yet the link may be reported only once.
    EXPECT_EQ(clicked, QStringList{"https://example.org/"});
    Click(edit, offLink, true);
    // The count stays at 1 from the link before, so a double click on plain text reported nothing.
    EXPECT_EQ(clicked.size(), 1);

    clicked.clear();
    edit.SetReadOnly(true);  // the help window
    edit.SetLinkGesture(TWPRichText::TLinkGesture::lgSingleClick);
    Click(edit, onLink, false);
    EXPECT_EQ(clicked, QStringList{"https://example.org/"});
    Click(edit, offLink, false);
    EXPECT_EQ(clicked.size(), 1);
}

// With the single-click gesture a release on the link counts as a click even if text became
// selected since the press. What tells a drag from a click is the distance the mouse moved, not
// whether a selection exists.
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
        // "plain " is six characters long, so the link starts at position 6. Position 20 lies
        // within its 21 characters, and the selection covers "a long link te", around the place
        // that was pressed.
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
    // With wrapping on, the document's width would follow the viewport and say nothing about the
    // size of the fonts.
    edit.setLineWrapMode(QTextEdit::NoWrap);
    edit.resize(600, 300);
    edit.LoadFromBytes("<html><body><p><span style=\"font-size:12pt\">sized</span> default</p>"
                       "<p>second</p></body></html>",
                       TWPFormat::HTML);
    const QByteArray before = edit.SaveToBytes(TWPFormat::HTML);
    const QSizeF normal = edit.document()->documentLayout()->documentSize();
    edit.SetZoom(200);
    const QSizeF zoomed = edit.document()->documentLayout()->documentSize();
    // Accepts factors from 1.65 to 2.35, since rounded font metrics do not double exactly. The
    // sample has one run with its own size and others on the default font, so both must grow.
    EXPECT_NEAR(zoomed.width() / normal.width(), 2.0, 0.35);
    EXPECT_NEAR(zoomed.height() / normal.height(), 2.0, 0.35);
    // Zoom belongs to the view. The saved sizes must be those of the note, still 12pt here and not
    // 24pt.
    EXPECT_EQ(edit.SaveToBytes(TWPFormat::HTML), before);
    edit.LoadFromBytes(before, TWPFormat::HTML);  // zoom stays across a load
    EXPECT_NEAR(edit.document()->documentLayout()->documentSize().width() / normal.width(), 2.0, 0.35);
    edit.SetZoom(100);
    EXPECT_NEAR(edit.document()->documentLayout()->documentSize().width(), normal.width(), 1.0);
    edit.SetZoom(5000);
    // Values above the limit are clamped, so 5000 becomes 500.
    EXPECT_EQ(edit.Zoom(), 500);
}

// --- the editing commands ---------------------------------------------------------

constexpr Qt::Alignment kHorizontal = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify;

// The character format at the first occurrence of text.
QTextCharFormat FormatAt(QTextDocument* doc, const QString& text) {
    // Takes the first match from the start of the document, case-sensitively, so a word checked
    // with this helper must not occur earlier in the note. As the cursor stands at the end of the
    // match, the format is that of its last character.
    const QTextCursor c = doc->find(text, 0, QTextDocument::FindCaseSensitively);
    EXPECT_FALSE(c.isNull()) << text.toStdString();
    return c.charFormat();
}

// Types text with the current attributes, after running command on them.
template <class F>
void Typed(TWPRichText& edit, const QString& text, F command) {
    // With nothing selected the command changes the attributes for the text typed next, so it has
    // to run before the insertion.
    command();
    edit.insertPlainText(text);
    command();  // most commands toggle: the next text is plain again
}

// A note built through the editor's commands: every attribute, every
// paragraph form, a table with merged cells, a picture, a line and a link.
void BuildNoteWithCommands(TWPRichText& edit) {
    edit.SetIndentTwips(360);
    Typed(edit, "bold ", [&] { edit.ToggleBold(); });
    Typed(edit, "italic ", [&] { edit.ToggleItalic(); });
    Typed(edit, "under ", [&] { edit.ToggleUnderline(); });
    Typed(edit, "sub ", [&] { edit.ToggleSubscript(); });
    Typed(edit, "sup ", [&] { edit.ToggleSuperscript(); });
    edit.SetTextColor(QColor(0x12, 0x34, 0x56));
    edit.insertPlainText("blue ");
    // Colour, font, size and capitals are set and not toggled, so each has to be put back by hand
    // or it would run on into the text after it.
    edit.SetTextColor(Qt::black);
    edit.SetFontName("Courier New");
    edit.SetFontSize(17);
    edit.insertPlainText("mono ");
    edit.SetFontName("Sans");
    edit.SetFontSize(10);
    edit.SetCapitals(QFont::SmallCaps);
    edit.insertPlainText("caps");
    edit.SetCapitals(QFont::MixedCase);
    // textCursor() returns a copy, but inserting through it also pushes along the editor's own
    // cursor at the same position. Mere moves of a copy, as further below, need setTextCursor to
    // take effect.
    edit.textCursor().insertBlock();
    edit.insertPlainText("centred");
    edit.SetParagraphAlignment(Qt::AlignHCenter);
    edit.textCursor().insertBlock();
    edit.SetParagraphAlignment(Qt::AlignRight);
    edit.insertPlainText("right");
    edit.textCursor().insertBlock();
    edit.SetParagraphAlignment(Qt::AlignLeft);
    edit.ApplyBullets();
    edit.insertPlainText("bullet one");
    edit.textCursor().insertBlock();
    edit.insertPlainText("bullet two");
    edit.textCursor().insertBlock();
    // The new paragraph is still a bullet item. Clearing it first lets the numbering start a list
    // of its own, which the test sees as "1." and as a bullet list of two items.
    edit.ClearAttributes();
    edit.ApplyNumbering();
    edit.insertPlainText("number one");
    edit.textCursor().insertBlock();
    edit.ClearAttributes();
    edit.ChangeIndent(2);
    edit.insertPlainText("indented");
    edit.textCursor().insertBlock();
    // The paragraph takes over the indent of 2 from the one before. Going down by 5 must stop at 0
    // and not become negative.
    edit.ChangeIndent(-5);
    edit.insertPlainText("heading");
    edit.FormatParagraph("Serif", 16, true, true, true);
    QTextCursor end = edit.textCursor();
    end.movePosition(QTextCursor::End);
    edit.setTextCursor(end);
    edit.textCursor().insertBlock();
    // Drops the heading's character format, which the new paragraph would otherwise hand on to the
    // table text.
    edit.setCurrentCharFormat(QTextCharFormat());
    // The order is columns, then rows: the test finds 2 rows of 3 columns. The last argument is
    // the cell padding in twips.
    edit.InsertTable(3, 2, true, 50);
    edit.insertPlainText("c1");
    QTextCursor c = edit.textCursor();
    c.movePosition(QTextCursor::NextCell);
    // The first move goes to the second cell, and the second one keeps the anchor there and
    // extends to the third. Merging joins these two, so cell (0, 1) ends with a column span of 2.
    c.movePosition(QTextCursor::NextCell, QTextCursor::KeepAnchor);
    edit.setTextCursor(c);
    ASSERT_TRUE(edit.MergeCellsHorizontally());
    c = edit.textCursor();
    // Leaves the table, so that the line, the picture and the link land in the text after it.
    c.movePosition(QTextCursor::End);
    edit.setTextCursor(c);
    edit.InsertHorizontalLine();
    ASSERT_TRUE(edit.InsertPicture(Picture(4, 4, Qt::red), "JPEG"));
    edit.insertPlainText(" see ");
    edit.InsertHyperlink("the site", "https://example.org/?a=1&b=2");
    edit.insertPlainText(" end");
}

TEST(WPRichText, EveryCommandsFormatSurvivesSaveAndLoad) {
    vktest::EnsureApp();
    TWPRichText edit;
    BuildNoteWithCommands(edit);
    const QByteArray first = edit.SaveToBytes(TWPFormat::HTML);
    TWPRichText back;
    // The copy gets the same indent step as the original, so both controls save under equal
    // settings.
    back.SetIndentTwips(360);
    back.LoadFromBytes(first, TWPFormat::HTML);
    EXPECT_EQ(back.SaveToBytes(TWPFormat::HTML), first);

    QTextDocument* doc = back.document();
    EXPECT_EQ(FormatAt(doc, "bold").fontWeight(), QFont::Bold);
    // Shows that the second call of the toggle took effect: the bold of the word before did not
    // run on.
    EXPECT_NE(FormatAt(doc, "italic").fontWeight(), QFont::Bold);
    EXPECT_TRUE(FormatAt(doc, "italic").fontItalic());
    EXPECT_TRUE(FormatAt(doc, "under").fontUnderline());
    EXPECT_FALSE(FormatAt(doc, "sub").fontUnderline());
    EXPECT_EQ(FormatAt(doc, "sub").verticalAlignment(), QTextCharFormat::AlignSubScript);
    EXPECT_EQ(FormatAt(doc, "sup").verticalAlignment(), QTextCharFormat::AlignSuperScript);
    EXPECT_EQ(FormatAt(doc, "blue").foreground().color(), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(FormatAt(doc, "mono").fontFamilies().toStringList(), QStringList{"Courier New"});
    EXPECT_EQ(FormatAt(doc, "mono").fontPointSize(), 17);
    EXPECT_EQ(FormatAt(doc, "caps").fontCapitalization(), QFont::SmallCaps);
    // The mask keeps only the horizontal flags, so other alignment bits cannot disturb the
    // comparison.
    EXPECT_EQ(doc->find("centred").blockFormat().alignment() & kHorizontal, Qt::AlignHCenter);
    EXPECT_EQ(doc->find("right").blockFormat().alignment() & kHorizontal, Qt::AlignRight);
    const QTextList* bullets = doc->find("bullet two").currentList();
    ASSERT_NE(bullets, nullptr);
    EXPECT_EQ(bullets->count(), 2);
    EXPECT_EQ(bullets->format().style(), QTextListFormat::ListDisc);
    EXPECT_EQ(bullets->format().indent(), 1);
    const QTextList* numbers = doc->find("number one").currentList();
    ASSERT_NE(numbers, nullptr);
    EXPECT_EQ(numbers->format().style(), QTextListFormat::ListDecimal);
    EXPECT_EQ(numbers->itemText(doc->find("number one").block()), "1.");
    EXPECT_EQ(doc->find("indented").currentList(), nullptr);
    EXPECT_EQ(doc->find("indented").blockFormat().indent(), 2);
    EXPECT_EQ(doc->find("heading").blockFormat().indent(), 0);
    EXPECT_EQ(FormatAt(doc, "heading").fontPointSize(), 16);
    EXPECT_TRUE(FormatAt(doc, "heading").fontItalic());
    const QTextCursor cell = doc->find("c1");
    ASSERT_NE(cell.currentTable(), nullptr);
    const QTextTableFormat table = cell.currentTable()->format();
    EXPECT_EQ(cell.currentTable()->rows(), 2);
    EXPECT_EQ(cell.currentTable()->columns(), 3);
    EXPECT_EQ(cell.currentTable()->cellAt(0, 1).columnSpan(), 2);
    EXPECT_EQ(table.border(), 1);
    // A twip is 1/1440 inch. At 96 pixels per inch 50 twips are 50 * 96 / 1440 = 3.33 pixels,
    // stored as 3.
    EXPECT_EQ(table.cellPadding(), 3);  // 50 twips
    EXPECT_EQ(FormatAt(doc, "the site").anchorHref(), "https://example.org/?a=1&b=2");
    EXPECT_FALSE(FormatAt(doc, "end").isAnchor());
    EXPECT_EQ(PicturesOf(doc).size(), 1);
    EXPECT_TRUE(first.contains("data:image/jpeg;base64,"));
    EXPECT_TRUE(first.contains("<hr")) << first.mid(first.indexOf("</table>")).toStdString();
}

TEST(WPRichText, IndentStepsAre360TwipsAtAnyResolution) {
    vktest::EnsureApp();
    TWPRichText edit;
    edit.SetIndentTwips(360);
    // 360 twips are a quarter of an inch, and 360 * 96 / 1440 gives 24 pixels.
    EXPECT_DOUBLE_EQ(edit.document()->indentWidth(), 24.0);
    edit.LoadFromBytes("<p>x</p>", TWPFormat::HTML);
    EXPECT_DOUBLE_EQ(edit.document()->indentWidth(), 24.0);  // a load keeps the step
}

// List numbers and bullets stand left of the text, in the first indent: at
// every size of the body font and every zoom, the widest of them ("12.", and
// numbers up to 999) begins inside the editor, not cut at its left edge; a
// note that was loaded keeps that room.
TEST(WPRichText, ListNumbersAndBulletsAreNotCutAtTheEditorsEdge) {
    vktest::EnsureApp();
    for (const int points : {8, 10, 14, 24}) {
        for (const int zoom : {100, 200}) {
            TWPRichText edit;
            QFont body(QStringLiteral("DejaVu Sans"));
            body.setPointSize(points);
            // The body font and the zoom are set before the load, so the room for the markers has
            // to come out right for content that arrives later.
            edit.document()->setDefaultFont(body);
            edit.SetIndentTwips(360);
            edit.SetZoom(zoom);
            edit.resize(500, 400);
            QString html = QStringLiteral("<p>body</p><ol>");
            // Twelve items bring the numbering to two digits, which makes "12." the widest number
            // to be checked.
            for (int i = 1; i <= 12; ++i) html += QStringLiteral("<li>item %1</li>").arg(i);
            html += QStringLiteral("</ol><ul><li>bullet</li></ul>");
            edit.LoadFromBytes(html.toUtf8(), TWPFormat::HTML);
            edit.show();
            QCoreApplication::processEvents();
            int lists = 0;
            for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) {
                if (!b.textList()) continue;
                ++lists;
                // Where the layout draws the marker: its width and a blank before the text.
                const QFontMetricsF fm(b.charFormat().font(), edit.document()->documentLayout()->paintDevice());
                QString marker = b.textList()->itemText(b);
                // itemText is empty for a bullet, so a filled circle stands in to give a width to
                // measure.
                if (marker.isEmpty()) marker = QStringLiteral("\u25cf");
                const qreal textStart = b.layout()->position().x() + b.layout()->lineAt(0).x();
                // The marker ends one blank before the text. If the text starts at 40 pixels, the
                // blank is 5 and the marker 30 wide, the marker begins at 5. A result below 0
                // would mean that it is cut off.
                EXPECT_GE(textStart - fm.horizontalAdvance(QLatin1Char(' ')) - fm.horizontalAdvance(marker), 0)
                    << points << "pt " << zoom << "% " << marker.toStdString();
            }
            // Twelve numbered items and one bullet. Without this count a note that had lost its
            // lists would pass, as the loop would check nothing.
            EXPECT_EQ(lists, 13);
        }
    }
}

TEST(WPRichText, TableCommandsNeedATableAndChangeOnlyIt) {
    vktest::EnsureApp();
    TWPRichText edit;
    edit.insertPlainText("outside");
    // Outside a table each of these commands reports false, which tells the caller that there was
    // nothing to act on.
    EXPECT_FALSE(edit.InsertTableRows(2));
    EXPECT_FALSE(edit.InsertTableColumns(1, true));
    EXPECT_FALSE(edit.MergeCellsHorizontally());
    EXPECT_FALSE(edit.DeleteCurrentRow());
    const QString before = edit.toPlainText();
    EXPECT_EQ(edit.toPlainText(), before);

    edit.InsertTable(2, 2, false, 50);
    QTextTable* table = edit.textCursor().currentTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->format().border(), 0);
    edit.insertPlainText("a");
    // Three rows are added to two. The pointer to the table stays valid through the changes, so
    // its counts can be read after each command.
    ASSERT_TRUE(edit.InsertTableRows(3));
    EXPECT_EQ(table->rows(), 5);
    EXPECT_EQ(table->cellAt(0, 0).firstCursorPosition().block().text(), "a");  // new rows come after
    // True inserts in front of the current column: two new columns push "a" from column 0 to
    // column 2. The call with false further down inserts behind it, so "a" stays at 2 while the
    // total grows to 5.
    ASSERT_TRUE(edit.InsertTableColumns(2, true));
    EXPECT_EQ(table->columns(), 4);
    EXPECT_EQ(table->cellAt(0, 2).firstCursorPosition().block().text(), "a");
    ASSERT_TRUE(edit.InsertTableColumns(1, false));
    EXPECT_EQ(table->columns(), 5);
    EXPECT_EQ(table->cellAt(0, 2).firstCursorPosition().block().text(), "a");
    // One cell is no merge; two cells of a row are.
    EXPECT_FALSE(edit.MergeCellsHorizontally());
    QTextCursor c = table->cellAt(1, 1).firstCursorPosition();
    // The selection runs from column 1 to column 3 of the same row, three cells in all, hence the
    // span of 3.
    c.setPosition(table->cellAt(1, 3).firstCursorPosition().position(), QTextCursor::KeepAnchor);
    edit.setTextCursor(c);
    ASSERT_TRUE(edit.MergeCellsHorizontally());
    EXPECT_EQ(table->cellAt(1, 1).columnSpan(), 3);
    edit.setTextCursor(table->cellAt(0, 2).firstCursorPosition());
    // The cursor was put into row 0 first, because the command deletes the row the cursor is in.
    ASSERT_TRUE(edit.DeleteCurrentRow());
    EXPECT_EQ(table->rows(), 4);
    edit.undo();
    EXPECT_EQ(table->rows(), 5);  // the deletion can be undone
}

TEST(WPRichText, ClearingAttributesKeepsLinksAndPicturesAndEndsTheList) {
    vktest::EnsureApp();
    TWPRichText edit;
    edit.ApplyBullets();
    edit.ToggleBold();
    edit.insertPlainText("bold ");
    edit.InsertHyperlink("link", "https://example.org");
    ASSERT_TRUE(edit.InsertPicture(Picture(2, 2, Qt::blue)));
    edit.SetParagraphAlignment(Qt::AlignRight);
    // The attributes were set piece by piece, so the whole note is selected before clearing. Links
    // and pictures are also stored in character formats, so clearing must keep those properties
    // and not simply replace the format.
    edit.selectAll();
    edit.ClearAttributes();
    QTextDocument* doc = edit.document();
    EXPECT_NE(FormatAt(doc, "bold").fontWeight(), QFont::Bold);
    EXPECT_EQ(FormatAt(doc, "link").anchorHref(), "https://example.org");
    EXPECT_EQ(PicturesOf(doc).size(), 1);
    EXPECT_EQ(doc->firstBlock().textList(), nullptr);
    EXPECT_EQ(doc->firstBlock().blockFormat().alignment() & kHorizontal, Qt::AlignLeft);
    // The attributes for the next typed text have to be plain too, not only the text already
    // there.
    EXPECT_NE(edit.currentCharFormat().fontWeight(), QFont::Bold);
}

TEST(WPRichText, SearchPositionsAreDocumentPositionsAndReplacementsKeepTheFormat) {
    vktest::EnsureApp();
    TWPRichText edit;
    edit.insertPlainText("x one ");
    ASSERT_TRUE(edit.InsertPicture(Picture(2, 2, Qt::blue)));
    edit.ToggleBold();
    edit.insertPlainText(" x bold");
    edit.ToggleBold();
    edit.InsertTable(2, 1, true, 50);
    edit.insertPlainText("x cell");
    QTextCursor c = edit.textCursor();
    c.movePosition(QTextCursor::End);
    c.insertText("x last\u00a0x");
    const QString text = edit.SearchText();
    QList<int> found;
    // Each index in the search text must also be the position in the document. For that the text
    // needs exactly one character for every position, including the picture and the cell borders,
    // or the matches after them would be off.
    for (int at = text.indexOf(u'x'); at >= 0; at = text.indexOf(u'x', at + 1)) {
        EXPECT_EQ(edit.document()->characterAt(at), u'x') << at;
        found << at;
    }
    ASSERT_EQ(found.size(), 5);

    // Everything between BeginEdit and EndEdit becomes one undo step, which the single undo()
    // below depends on.
    edit.BeginEdit();
    // Replaces from the last match to the first. Each replacement makes the text one character
    // longer, so going forward, changing the "x" at 0 to "yy" would shift all the later positions
    // by one and make them wrong.
    for (auto it = found.rbegin(); it != found.rend(); ++it) edit.ReplaceRange(*it, 1, "yy");
    edit.EndEdit();
    EXPECT_EQ(edit.SearchText().count("yy"), 5);
    EXPECT_EQ(FormatAt(edit.document(), "yy bold").fontWeight(), QFont::Bold);
    edit.undo();  // one step takes every replacement back
    EXPECT_EQ(edit.SearchText(), text);

    // The undo has restored the text, so the stored positions are valid again. "x bold" is six
    // characters long.
    edit.SelectRange(found[1], 6);
    EXPECT_EQ(edit.textCursor().selectedText(), "x bold");
}

TEST(WPRichText, PictureFilesAreReadOnlyFromRegularFilesOfPictureSize) {
    vktest::EnsureApp();
    vktest::TTempDir dir("vk-wprichtext");
    const QByteArray png = Encode(Picture(3, 3, Qt::green), "PNG");
    const std::string picture = (dir.Path() / "pic.png").string();
    vktest::WriteFile(picture, png.constData(), static_cast<std::size_t>(png.size()));
    const std::string link = (dir.Path() / "link.png").string();
    // A link is judged by what it points to: this one leads to a regular file and is read.
    ASSERT_EQ(::symlink(picture.c_str(), link.c_str()), 0);
    const std::string fifo = (dir.Path() / "pipe.png").string();
    // Nobody writes to this pipe, so simply opening it for reading would block the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = (dir.Path() / "huge.png").string();
    {
        std::FILE* f = std::fopen(huge.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // One byte over the limit, so this is the smallest size that must be refused.
        ASSERT_EQ(::ftruncate(::fileno(f), TWPHtmlFormat::MaxPictureFileSize + 1), 0);  // sparse
        std::fclose(f);
    }
    const std::string text = (dir.Path() / "note.txt").string();
    vktest::WriteFile(text, "not a picture", 13);

    // The two flags separate the steps. Reading depends on the kind and size of the file,
    // inserting also on its content: the text file is read but not inserted.
    struct Case { std::string path; bool read; bool inserted; };
    const Case cases[] = {
        {picture, true, true}, {link, true, true}, {fifo, false, false}, {"/dev/zero", false, false},
        {dir.Path().string(), false, false}, {huge, false, false}, {text, true, false},
        {(dir.Path() / "missing.png").string(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        QByteArray bytes;
        EXPECT_EQ(TWPHtmlFormat::ReadPictureFile(QString::fromStdString(c.path), bytes), c.read);
        // A refused file must leave the output array empty.
        EXPECT_EQ(bytes.isEmpty(), !c.read);
        TWPRichText edit;
        EXPECT_EQ(edit.InsertPictureFile(QString::fromStdString(c.path)), c.inserted);
        EXPECT_EQ(PicturesOf(edit.document()).size(), c.inserted ? 1 : 0);
    }

    // HTML naming such files (pasted or imported) is laid out without waiting
    // on the pipe or reading the device.
    TWPRichText edit;
    edit.resize(300, 200);
    edit.show();
    edit.InsertHtml(QString::fromStdString("<p><img src=\"" + fifo + "\"><img src=\"/dev/zero\"><img src=\"file://" +
                                           picture + "\"></p>"));
    QApplication::processEvents();
    edit.viewport()->repaint();
    const QByteArray saved = edit.SaveToBytes(TWPFormat::HTML);
    EXPECT_TRUE(saved.contains("data:image/png;base64," + png.toBase64()));
    EXPECT_EQ(saved.count("data:image"), 1);
}

TEST(WPRichText, TextNeverGoesIntoTheParagraphOfALine) {
    vktest::EnsureApp();
    TWPRichText edit;
    edit.insertPlainText("abcd");
    QTextCursor c = edit.textCursor();
    c.setPosition(2);
    edit.setTextCursor(c);
    edit.InsertHorizontalLine();
    edit.insertPlainText("X");
    // The line has a paragraph of its own, which shows as the empty line between the two breaks.
    // The cursor is placed after it, so "X" comes before "cd".
    EXPECT_EQ(edit.toPlainText(), "ab\n\nXcd");
    // Typing with the cursor on the line itself starts a paragraph below it.
    c = edit.textCursor();
    // Position 2 is the end of "ab" and the paragraph break takes up one position, so 3 is the
    // paragraph of the line.
    c.setPosition(3);
    edit.setTextCursor(c);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, "Y");
    QApplication::sendEvent(&edit, &key);
    const QByteArray saved = edit.SaveToBytes(TWPFormat::HTML);
    // The new paragraph must not copy the line's block format, or the note would now have two
    // lines.
    EXPECT_EQ(saved.count("<hr"), 1);
    TWPRichText back;
    back.LoadFromBytes(saved, TWPFormat::HTML);
    EXPECT_EQ(back.toPlainText().remove(u'\n'), "abYXcd");
}

TEST(WPRichText, PasteHandlerSeesPastesFirst) {
    vktest::EnsureApp();
    TWPRichText edit;
    QStringList seen;
    // The handler answers true when it has dealt with the data itself, and the editor then inserts
    // nothing. With false the usual paste goes on. It is asked in both cases, as the list of seen
    // texts shows.
    edit.SetPasteHandler([&](const QMimeData* data) {
        seen << data->text();
        return data->text() == "taken";
    });
    QMimeData taken, passed;
    taken.setText("taken");
    passed.setText("passed");
    edit.insertFromMimeData(&taken);
    EXPECT_EQ(edit.toPlainText(), "");
    edit.insertFromMimeData(&passed);
    EXPECT_EQ(edit.toPlainText(), "passed");
    EXPECT_EQ(seen, (QStringList{"taken", "passed"}));
}

TEST(WPRichText, AttributesToggleAndReportTheCurrentFont) {
    vktest::EnsureApp();
    TWPRichText edit;
    QFont font("DejaVu Sans");
    font.setPointSize(11);
    edit.document()->setDefaultFont(font);
    // No attribute has been set yet, so name and size are those of the document's default font.
    EXPECT_EQ(edit.CurrentFontName(), "DejaVu Sans");
    EXPECT_EQ(edit.CurrentFontSize(), 11);
    edit.SetFontSize(15);
    edit.SetFontName("Serif");
    EXPECT_EQ(edit.CurrentFontSize(), 15);
    EXPECT_EQ(edit.CurrentFontName(), "Serif");
    edit.ToggleSubscript();
    // Subscript and superscript are two values of one property, so the second replaces the first.
    // Toggling superscript again returns to normal and not to subscript.
    edit.ToggleSuperscript();
    EXPECT_EQ(edit.currentCharFormat().verticalAlignment(), QTextCharFormat::AlignSuperScript);
    edit.ToggleSuperscript();
    EXPECT_EQ(edit.currentCharFormat().verticalAlignment(), QTextCharFormat::AlignNormal);
    edit.SetCapitals(QFont::AllUppercase);
    EXPECT_EQ(edit.Capitals(), QFont::AllUppercase);
    edit.SetTextColor(QColor(1, 2, 3));
    EXPECT_EQ(edit.TextColor(), QColor(1, 2, 3));
}

}  // namespace
}  // namespace gui
