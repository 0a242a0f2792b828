// The main window and the Preferences dialog as a desktop user first meets
// them: at 1024x700 (and, through make screenshots, at twice the scale)
// every label, button, combo box, tab and tool shows whole.

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QTabWidget>

#include "TestSupport.h"
#include "notebook/MainWindow.h"
#include "notebook/logic/RichTextCommands.h"
#include "notebook/PreferencesDialog.h"
#include "tests/common/Screenshots.h"

using namespace notebook;
using namespace testsupport;

namespace {

struct ScreenshotFixture : StoredNotebookFixture {
    QString WindowOptions() const override {
        return u"MainLeft=0\r\nMainTop=0\r\nMainWidth=1024\r\nMainHeight=700\r\n"_qs;
    }
};

}  // namespace

TEST_F(ScreenshotFixture, NothingInTheMainWindowOrThePreferencesIsCutOff) {
    TMainWindow form;
    form.FormCreate();
    form.show();
    form.resize(1024, 700);
    QApplication::processEvents();
    vktest::SaveShot(&form, u"main"_qs);
    EXPECT_EQ(vktest::CutOff(&form), QStringList()) << form.width() << "x" << form.height();

    TPreferencesDialog dialog(AppPrefs, FontPrefs, FontBoxNames(QFontDatabase::families()), &form);
    dialog.show();
    QApplication::processEvents();
    for (int page = 0; page < dialog.pages->count(); ++page) {
        dialog.pages->setCurrentIndex(page);
        QApplication::processEvents();
        vktest::SaveShot(&dialog, u"preferences-%1"_qs.arg(page + 1));
        EXPECT_EQ(vktest::CutOff(&dialog), QStringList()) << dialog.pages->tabText(page).toStdString();
    }
}
