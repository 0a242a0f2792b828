/*
 * Builds a modal password prompt and wires its buttons to the standard accept and reject. The
 * dialog checks nothing itself: the caller runs it, looks at the result and reads the text from
 * Pass, which keeps what was typed after either button.
 */
#include "dbforms/CVXPasswordDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dbengine {

TCVXPassDialog::TCVXPassDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Database authentication"));
    setModal(true);
    lbName = new QLabel(this);
    lbName->setAlignment(Qt::AlignCenter);
    auto* label = new QLabel(QStringLiteral("Password:"), this);
    Pass = new QLineEdit(this);
    Pass->setEchoMode(QLineEdit::Password);
    Pass->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // "*"
    label->setBuddy(Pass);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    // Enter pressed in the edit triggers OK.
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* fields = new QGridLayout;
    fields->addWidget(lbName, 0, 0, 1, 2);
    fields->addWidget(label, 1, 0);
    fields->addWidget(Pass, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    // The dialog keeps to its layout's size hint: it grows with a longer name label, and the user
    // cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace dbengine
