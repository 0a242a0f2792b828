/*
 * Lays out three masked password boxes, each with a button for the host's on-screen keyboard, and
 * one check box that unmasks them together. The texts are not compared or checked here: OK accepts
 * whatever was entered, and the caller reads EP1, EP2 and EP3 afterwards.
 */
#include "organizer/MasterPasswordDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "organizer/logic/OrganizerHost.h"
#include "organizer/logic/PasswordManagerLogic.h"

namespace organizer {

// The keyboard buttons keep a reference to host, so it must outlive the dialog.
TMasterPasswordDialog::TMasterPasswordDialog(QWidget* parent, IOrganizerHost& host) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Change Password Manager Master Password"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // edit is a reference to the member pointer, so each call also sets EP1, EP2 or EP3.
    auto row = [&](const QString& label, QLineEdit*& edit) {
        edit = new QLineEdit(this);
        edit->setEchoMode(QLineEdit::Password);
        auto* keyboard = new QToolButton(this);
        keyboard->setText(QStringLiteral("\u2328"));
        keyboard->setToolTip(QStringLiteral("Virtual Keyboard"));
        // The click handler outlives this call, so it captures a copy of the pointer instead of
        // the reference parameter.
        QLineEdit* target = edit;
        connect(keyboard, &QToolButton::clicked, this, [&host, target] {
            const QString typed = host.VirtualKeyboard();
            // An empty answer leaves the box unchanged; other text replaces its whole content.
            if (!typed.isEmpty()) target->setText(TrimBlanks(typed));
        });
        auto* h = new QHBoxLayout;
        h->addWidget(edit);
        h->addWidget(keyboard);
        form->addRow(label, h);
    };
    row(QStringLiteral("Actual Password:"), EP1);
    row(QStringLiteral("New Password:"), EP2);
    row(QStringLiteral("Confirm New Password:"), EP3);
    layout->addLayout(form);
    sp1 = new QCheckBox(QStringLiteral("&Show Passwords"), this);
    connect(sp1, &QCheckBox::toggled, this, [this](bool show) {
        const auto mode = show ? QLineEdit::Normal : QLineEdit::Password;
        EP1->setEchoMode(mode);
        EP2->setEchoMode(mode);
        EP3->setEchoMode(mode);
    });
    layout->addWidget(sp1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Sizes the dialog to its finished layout first, so the limits taken below match the contents.
    adjustSize();
    w = width();
    h = height();
    setMinimumWidth(w);
    setFixedHeight(h);
}

}  // namespace organizer
