/*
 * Builds the Find and the Replace window from one class, chosen by withReplace. The dialog does no
 * searching: its buttons emit Find or Replace, and the receiver reads the texts and options
 * through the accessors. Widgets that one form lacks are not created, so the accessors supply a
 * fixed answer for them.
 */
#include "notebook/FindDialogs.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace notebook {

TFindDialog::TFindDialog(bool withReplace, QWidget* owner) : QDialog(owner) {
    setWindowTitle(withReplace ? u"Replace"_qs : u"Find"_qs);
    // Not modal, so the text stays usable while the dialog is open.
    setModal(false);
    auto* row = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* form = new QFormLayout;
    findWhat = new QLineEdit(this);
    findWhat->setMinimumWidth(240);
    form->addRow(u"Find what:"_qs, findWhat);
    if (withReplace) {
        replaceWith = new QLineEdit(this);
        form->addRow(u"Replace with:"_qs, replaceWith);
    }
    left->addLayout(form);
    auto* options = new QHBoxLayout;
    auto* checks = new QVBoxLayout;
    wholeWord = new QCheckBox(u"Match &whole word only"_qs, this);
    matchCase = new QCheckBox(u"Match &case"_qs, this);
    checks->addWidget(wholeWord);
    checks->addWidget(matchCase);
    options->addLayout(checks);
    if (!withReplace) {
        auto* direction = new QGroupBox(u"Direction"_qs, this);
        auto* d = new QHBoxLayout(direction);
        up = new QRadioButton(u"&Up"_qs, direction);
        down = new QRadioButton(u"&Down"_qs, direction);
        // The two buttons share a parent, so checking one unchecks the other; searching starts
        // downwards.
        down->setChecked(true);
        d->addWidget(up);
        d->addWidget(down);
        options->addWidget(direction);
    }
    left->addLayout(options);
    left->addStretch();
    row->addLayout(left);
    auto* buttons = new QVBoxLayout;
    findNext = new QPushButton(u"&Find Next"_qs, this);
    findNext->setDefault(true);
    buttons->addWidget(findNext);
    connect(findNext, &QPushButton::clicked, this, &TFindDialog::Find);
    if (withReplace) {
        replace = new QPushButton(u"&Replace"_qs, this);
        replaceAll = new QPushButton(u"Replace &All"_qs, this);
        buttons->addWidget(replace);
        buttons->addWidget(replaceAll);
        // The argument tells the two buttons apart: false for Replace, true for Replace All.
        connect(replace, &QPushButton::clicked, this, [this] { emit Replace(false); });
        connect(replaceAll, &QPushButton::clicked, this, [this] { emit Replace(true); });
    }
    auto* cancel = new QPushButton(u"Cancel"_qs, this);
    buttons->addWidget(cancel);
    buttons->addStretch();
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addLayout(buttons);
}

QString TFindDialog::FindText() const { return findWhat->text(); }

// Empty in the Find form, which has no replacement field.
QString TFindDialog::ReplaceText() const { return replaceWith ? replaceWith->text() : QString(); }

bool TFindDialog::MatchCase() const { return matchCase->isChecked(); }

// Asks isHidden rather than isVisible, since isVisible is also false while the whole dialog is
// closed. A hidden box counts as off even when it is still checked.
bool TFindDialog::WholeWord() const { return !wholeWord->isHidden() && wholeWord->isChecked(); }

// The Replace form has no direction buttons and always answers down.
bool TFindDialog::Down() const { return !down || down->isChecked(); }

void TFindDialog::SetWholeWordVisible(bool visible) { wholeWord->setVisible(visible); }

}  // namespace notebook
