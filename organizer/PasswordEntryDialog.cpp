/*
 * Edits one password entry through widgets: shownota copies a TVelKeep into them and loadnota
 * builds one back from them. An owner fills the dialog with shownota for an existing entry, may
 * call SetReadOnly, runs it, and calls loadnota once it is accepted. The group box leaves out the
 * first two groups, so its positions and the group numbers differ by kGroupUndefined wherever the
 * two meet. FTag carries the news that an entry was loaded from shownota to showEvent.
 */
#include "organizer/PasswordEntryDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "organizer/GroupProperties.h"
#include "organizer/PasswordManagerDrawing.h"
#include "organizer/logic/OrganizerHost.h"
#include "organizer/logic/PasswordManagerLogic.h"

namespace organizer {

// pm and host are kept as references and must outlive the dialog. newGroup may be empty;
// newgroupbtnClick tests it before the call.
TPasswordEntryDialog::TPasswordEntryDialog(QWidget* parent, TPasswordManagerLogic& pm, IOrganizerHost& host, std::function<void()> newGroup)
    : QDialog(parent), FPm(pm), FHost(host), FNewGroup(std::move(newGroup)) {
    setWindowTitle(QStringLiteral("Edit Password Manager Entry"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);  // no border icons
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Position p of the box is group p + 2: "ALL" and "TRASH" are not offered.
    grupos = new TGroupComboBox(
        [this](int p) {
            const std::size_t g = static_cast<std::size_t>(p + kGroupUndefined);
            // Looked up at the time of the call, so a group added while the dialog is open finds
            // its icon too. A position past the end of groupicons gives -1 instead of reading
            // outside it.
            return g < FPm.groupicons.size() ? FPm.groupicons[g] : -1;
        },
        this);
    // With 5 groups the box gets 3 items. newgroupbtnClick counts on this difference of two.
    for (int i = kGroupUndefined; i < FPm.groups.size(); ++i) grupos->addItem(FPm.groups[i]);
    grupos->setCurrentIndex(0);
    newgroupbtn = new QPushButton(QStringLiteral("New Group"), this);
    auto* groupRow = new QHBoxLayout;
    groupRow->addWidget(grupos, 1);
    groupRow->addWidget(newgroupbtn);
    form->addRow(QStringLiteral("Group"), groupRow);
    Etitle = new QLineEdit(this);
    EUserName = new QLineEdit(this);
    EEmail = new QLineEdit(this);
    EURL = new QLineEdit(this);
    form->addRow(QStringLiteral("Title"), Etitle);
    form->addRow(QStringLiteral("UserName"), EUserName);
    form->addRow(QStringLiteral("Email"), EEmail);
    form->addRow(QStringLiteral("URL"), EURL);
    EP1 = new QLineEdit(this);
    EP1->setEchoMode(QLineEdit::Password);
    showp = new QToolButton(this);
    showp->setText(QStringLiteral("\u25CF"));
    showp->setToolTip(QStringLiteral("Show/hide Password"));
    genp = new QToolButton(this);
    genp->setText(QStringLiteral("\u2699"));
    genp->setToolTip(QStringLiteral("Generate Aleatory Password"));
    auto* passRow = new QHBoxLayout;
    passRow->addWidget(EP1, 1);
    passRow->addWidget(showp);
    passRow->addWidget(genp);
    form->addRow(QStringLiteral("Password"), passRow);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    form->addRow(QStringLiteral("Quality"), ProgressBar1);
    layout->addLayout(form);
    info = new QPlainTextEdit(this);
    layout->addWidget(info);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);

    // The trimmed password goes back into the box before accept, so the box and what loadnota
    // reads agree.
    connect(OKBtn, &QPushButton::clicked, this, [this] {
        EP1->setText(TrimBlanks(EP1->text()));
        accept();
    });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(EP1, &QLineEdit::textChanged, this, &TPasswordEntryDialog::CalculateQuality);
    connect(showp, &QToolButton::clicked, this, &TPasswordEntryDialog::showpClick);
    connect(genp, &QToolButton::clicked, this, &TPasswordEntryDialog::genpClick);
    connect(newgroupbtn, &QPushButton::clicked, this, &TPasswordEntryDialog::newgroupbtnClick);
    // textChanged has not fired for the empty box, so the bar and its tooltip get their first
    // value here.
    CalculateQuality();
}

void TPasswordEntryDialog::shownota(const notebook::TVelKeep& entry) {
    // Group 4 becomes position 2. A group below kGroupUndefined has no place in the box and leaves
    // it without a selection.
    grupos->setCurrentIndex(entry.group >= kGroupUndefined ? entry.group - kGroupUndefined : -1);
    Etitle->setText(entry.title);
    EUserName->setText(entry.username);
    EEmail->setText(entry.email);
    EURL->setText(entry.url);
    EP1->setText(entry.password);
    info->setPlainText(entry.info);
    // No widget shows this flag; it is held here so that loadnota can hand it back unchanged.
    borrada = entry.deleted;
    FTag = 1;
}

void TPasswordEntryDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (FTag != 1) return;
    Etitle->setFocus(Qt::OtherFocusReason);
    // The dialog gives the focus its own way once shown; the title is unselected after that.
    QTimer::singleShot(0, this, [this] {
        Etitle->setFocus(Qt::OtherFocusReason);
        Etitle->deselect();
    });
}

void TPasswordEntryDialog::loadnota(notebook::TVelKeep& entry) const {
    // The reverse of shownota: position 2 becomes group 4, and a box without a selection gives
    // kGroupTrash.
    entry.group = grupos->currentIndex() >= 0 ? grupos->currentIndex() + kGroupUndefined : kGroupTrash;
    entry.title = CleanEntryField(Etitle->text());
    entry.username = CleanEntryField(EUserName->text());
    entry.url = CleanEntryField(EURL->text());
    entry.email = CleanEntryField(EEmail->text());
    entry.password = TrimBlanks(EP1->text());
    // toPlainText ends lines with a bare \n, so the replacement cannot double a \r: "a\nb" is
    // stored as "a\r\nb".
    entry.info = info->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    entry.deleted = borrada;
}

void TPasswordEntryDialog::CalculateQuality() {
    const int score = PasswordQuality(EP1->text());
    // QProgressBar ignores a value outside its range and would keep showing the old one, hence the
    // cap. A score of 130 fills the bar to 100 while the tooltip says 130.
    ProgressBar1->setValue(std::min(score, 100));
    ProgressBar1->setToolTip(QStringLiteral("Quality: %1").arg(score));
}

// The button that remains keeps its connection to reject; just its caption changes.
void TPasswordEntryDialog::SetReadOnly() {
    setWindowTitle(QStringLiteral("View Password Manager Entry (Read Only)"));
    OKBtn->hide();
    newgroupbtn->hide();
    CancelBtn->setText(QStringLiteral("Close"));
}

void TPasswordEntryDialog::showpClick() {
    // The echo mode is itself the record of whether the password is shown; the next line reads it
    // after the switch to choose the symbol.
    EP1->setEchoMode(EP1->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
    showp->setText(EP1->echoMode() == QLineEdit::Password ? QStringLiteral("\u25CF") : QStringLiteral("\u25CB"));
}

void TPasswordEntryDialog::genpClick() {
    const QString generated = FHost.GeneratePassword();
    // An empty result leaves the password already in the box as it was.
    if (!generated.isEmpty()) EP1->setText(TrimBlanks(generated));
}

void TPasswordEntryDialog::newgroupbtnClick() {
    if (FNewGroup) FNewGroup();
    // The callback reports nothing, so a new group is recognised by the counts: with 5 groups and
    // 3 items, 5 > 5 is false; after one is added, 6 > 5 is true. It must have been appended at
    // the end, since the last group is the one taken over and selected.
    if (FPm.groups.size() > grupos->count() + 2) {
        const int last = static_cast<int>(FPm.groups.size()) - 1;
        grupos->addItem(FPm.groups[last]);
        grupos->setCurrentIndex(grupos->count() - 1);
    }
    raise();
    activateWindow();
}

}  // namespace organizer
