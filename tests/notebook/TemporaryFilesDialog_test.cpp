// The temporary-files dialog under an offscreen display.

#include "notebook/TemporaryFilesDialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <functional>

#include "tests/notebook/ModalDialogs.h"

using namespace notebook;

namespace {

bool ShowWith(const QStringList& names, QList<bool>& checked, std::function<void(TTemporaryFilesDialog&)> step) {
    testsupport::OnNextModal<TTemporaryFilesDialog>(step);
    return ShowTempFilesDialog(names, checked);
}

}  // namespace

TEST(TempFilesDialog, ListsEveryCopyCheckedAndReportsTheChoice) {
    QStringList texts;
    QList<bool> shownChecked;
    QList<bool> checked;
    EXPECT_TRUE(ShowWith({u"plan.txt"_qs, u"1plan.txt"_qs, u"photo.jpg"_qs}, checked, [&](TTemporaryFilesDialog& d) {
        texts << d.windowTitle();
        for (QLabel* l : d.findChildren<QLabel*>()) texts << l->text();
        texts << d.CancelBtn->text() << d.OKBtn->text();
        for (int i = 0; i < d.lista->count(); ++i) texts << d.lista->item(i)->text();
        shownChecked = d.Checked();
        d.lista->item(1)->setCheckState(Qt::Unchecked);
        d.OKBtn->click();
    }));
    EXPECT_EQ(texts,
              (QStringList{u"FTemporales"_qs,
                           u"Vellumkeep saved some files from the External Folder in Windows temporal directory."_qs,
                           u"The selected ones will be delete if you press OK."_qs, u"Cancel"_qs, u"&OK"_qs,
                           u"plan.txt"_qs, u"1plan.txt"_qs, u"photo.jpg"_qs}));
    EXPECT_EQ(shownChecked, (QList<bool>{true, true, true}));
    EXPECT_EQ(checked, (QList<bool>{true, false, true}));

    checked.clear();
    EXPECT_FALSE(ShowWith({u"plan.txt"_qs}, checked, [](TTemporaryFilesDialog& d) { d.CancelBtn->click(); }));
    EXPECT_TRUE(checked.isEmpty());
}
