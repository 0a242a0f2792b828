// Opening links and files with the desktop: when no program takes them (no
// browser, nothing for the file's type) the user is told, not only the console.
#include "notebook/ShellServices.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QUrl>

#include "TestSupport.h"
#include "notebook/logic/NameChecks.h"
#include "notebook/logic/Prompter.h"

using namespace notebook;

namespace {

// Takes the desktop's requests of one scheme and answers as a handler can.
class TUrlTaker : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Taken;
public slots:
    void take(const QUrl& url) { Taken << url; }
};

}  // namespace

TEST(ShellServices, NoProgramForALinkOrAFileIsToldToTheUser) {
    testsupport::App();
    testsupport::TScriptedPrompter prompter;
    SetPrompter(&prompter);
    // The offscreen platform has no desktop services: nothing can open anything.
    const struct {
        QUrl Url;
        QString Told;
    } cases[] = {
        {QUrl(u"https://example.com/vellumkeep"_qs), u"No web browser was found to show https://example.com/vellumkeep."_qs},
        {QUrl::fromLocalFile(u"/tmp/Report é.odt"_qs), u"No program was found to open the file Report é.odt."_qs},
    };
    for (const auto& c : cases) {
        prompter.Warnings.clear();
        EXPECT_FALSE(OpenWithDesktop(c.Url));
        EXPECT_EQ(prompter.Warnings, QStringList{c.Told});
        EXPECT_EQ(DesktopOpenFailure(c.Url), c.Told);
    }
    // A scheme someone takes opens without a word.
    TUrlTaker taker;
    QDesktopServices::setUrlHandler(u"https"_qs, &taker, "take");
    prompter.Warnings.clear();
    EXPECT_TRUE(OpenWithDesktop(cases[0].Url));
    QDesktopServices::unsetUrlHandler(u"https"_qs);
    EXPECT_EQ(taker.Taken, QList<QUrl>{cases[0].Url});
    EXPECT_TRUE(prompter.Warnings.isEmpty());
    SetPrompter(nullptr);
}

#include "ShellServices_test.moc"
