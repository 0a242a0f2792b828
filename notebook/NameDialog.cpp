/*
 * Builds a small form for entering a name, checks the input and returns it to the caller.
 * InputName fills the form, runs it and reads the widgets after OK, relying on OkClick having put
 * the trimmed text back into the edit field. The dialog closes with success only through that
 * check.
 */
#include "notebook/NameDialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "notebook/logic/Prompter.h"

namespace notebook {

TNameDialog::TNameDialog(QWidget* owner) : QDialog(owner) {
    // The system menu only: no help or context buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    auto* v = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    Edit1 = new QLineEdit(this);
    // The limit also applies to text set by code, so a longer starting name is cut to 80
    // characters.
    Edit1->setMaxLength(80);
    Label1->setBuddy(Edit1);
    v->addWidget(Label1);
    v->addWidget(Edit1);
    kind = new QGroupBox(QStringLiteral("Kind"), this);
    auto* columns = new QHBoxLayout(kind);
    kindText = new QRadioButton(QStringLiteral("Text"), kind);
    kindSpreadsheet = new QRadioButton(QStringLiteral("Spreadsheet"), kind);
    // One button is checked from the start, so there is a valid kind even if the user doesn't
    // touch the choice.
    kindText->setChecked(true);
    columns->addWidget(kindText);
    columns->addWidget(kindSpreadsheet);
    v->addWidget(kind);
    auto* buttons = new QHBoxLayout;
    OKBtn = new QPushButton(QStringLiteral("&OK"), this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    v->addLayout(buttons);
    connect(OKBtn, &QPushButton::clicked, this, &TNameDialog::OkClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    adjustSize();
    // The layout's own width counts only if it is above 360 pixels.
    resize(qMax(width(), 360), height());
    // A resize keeps the height and never makes the form narrower than this.
    setMinimumWidth(width());
    setFixedHeight(height());
}

void TNameDialog::HideKind() {
    kind->hide();
    // Replaces the height fixed in the constructor, which still had room for the hidden group.
    setFixedHeight(140);
}

void TNameDialog::OkClick() {
    Edit1->setText(Edit1->text().trimmed());
    if (Edit1->text().isEmpty()) {
        Prompter().Warn(QStringLiteral("Please write something. The text box cannot be left blank!"));
        Edit1->setFocus();
        return;
    }
    accept();
}

void TNameDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Centres the form on the owner's window. With the owner's centre at (800, 500) and a form of
    // 360 by 140, whose own centre is (179, 69), it moves to (621, 431).
    if (parentWidget()) move(parentWidget()->window()->geometry().center() - rect().center());
    Edit1->setFocus();
}

bool InputName(const QString& caption, const QString& prompt, QString& text, bool& kind, QWidget* owner) {
    TNameDialog dialog(owner);
    if (!kind) dialog.HideKind();
    dialog.setWindowTitle(caption);
    dialog.Label1->setText(prompt);
    dialog.Edit1->setText(text);
    if (dialog.exec() != QDialog::Accepted) return false;
    text = dialog.Edit1->text();
    // With the choice hidden, "Text" is still checked, so kind comes back true after OK even if it
    // was false on entry. Reset it before using the same variable for another call.
    kind = dialog.kindText->isChecked();
    return true;
}

}  // namespace notebook
