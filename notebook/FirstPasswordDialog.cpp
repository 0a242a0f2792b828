/*
 * Offers three exclusive choices as radio buttons and ends with accept or reject; the choice stays
 * in the buttons, where the caller reads it.
 */
#include "notebook/FirstPasswordDialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace notebook {

TFirstPasswordDialog::TFirstPasswordDialog(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Choose Password"));
    // Only the title bar is asked for, without a system menu or close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* v = new QVBoxLayout(this);
    nopa = new QRadioButton(QStringLiteral("Do not use any password"), this);
    usecu = new QRadioButton(QStringLiteral("Use the current password"), this);
    usepa = new QRadioButton(QStringLiteral("Enter the password now"), this);
    // The buttons share one parent, so Qt keeps them exclusive; with this one checked from the
    // start, a choice is present whenever OK is pressed.
    usepa->setChecked(true);
    v->addWidget(nopa);
    v->addWidget(usecu);
    v->addWidget(usepa);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    v->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace notebook
