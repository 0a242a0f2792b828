/*
 * Shows a password field above a grid of clickable keys that type into it. The keys are built once
 * from kRows, and RelabelKeys writes their captions for the current Shift state. A click passes
 * the caption to TypeKey, so the caption itself decides what is typed, and KeyFor searches the
 * same captions.
 */
#include "notebook/VirtualKeyboardDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace notebook {

namespace {
// Rows of the "Standard" layout: unshifted and shifted characters.
const char* const kRows[][2] = {
    {"`1234567890-=", "~!@#$%^&*()_+"},
    {"qwertyuiop[]\\", "QWERTYUIOP{}|"},
    {"asdfghjkl;'", "ASDFGHJKL:\""},
    {"zxcvbnm,./", "ZXCVBNM<>?"},
};
}  // namespace

TVirtualKeyboardDialog::TVirtualKeyboardDialog(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Secure Virtual Keyboard"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Password"), this));
    pw = new QLineEdit(this);
    pw->setEchoMode(QLineEdit::Password);
    v->addWidget(pw);
    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    int r = 0;
    for (const auto& row : kRows) {
        const QString keys = QString::fromLatin1(row[0]);
        for (int c = 0; c < keys.size(); ++c) {
            auto* key = new QPushButton(this);
            // A focusable button would take the focus when clicked, and TypeKey and Backspace find
            // their edit through the focus widget.
            key->setFocusPolicy(Qt::NoFocus);
            key->setProperty("row", r);
            key->setProperty("col", c);
            key->setMinimumWidth(28);
            key->setStyleSheet(QStringLiteral("QPushButton{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #a0a0a0,stop:1 #c0c0c0);}"));
            // The caption is read at the click, not captured here, so the same connection serves
            // both Shift states.
            connect(key, &QPushButton::clicked, this, [this, key] { TypeKey(key->text()); });
            grid->addWidget(key, r, c);
            FKeys << key;
        }
        ++r;
    }
    auto* shift = new QPushButton(QStringLiteral("Shift"), this);
    shift->setFocusPolicy(Qt::NoFocus);
    shift->setCheckable(true);
    // Shift latches: it stays on until it is clicked again, not just for one key.
    connect(shift, &QPushButton::toggled, this, [this](bool on) { FShift = on; RelabelKeys(); });
    auto* space = new QPushButton(QStringLiteral("Space"), this);
    space->setFocusPolicy(Qt::NoFocus);
    space->setObjectName(QStringLiteral("space"));
    connect(space, &QPushButton::clicked, this, [this] { TypeKey(QStringLiteral(" ")); });
    auto* back = new QPushButton(QStringLiteral("Backspace"), this);
    back->setFocusPolicy(Qt::NoFocus);
    connect(back, &QPushButton::clicked, this, [] {
        if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget())) edit->backspace();
    });
    // The bottom row spans 3 + 6 + 4 = 13 columns, the length of the longest rows in kRows.
    grid->addWidget(shift, r, 0, 1, 3);
    grid->addWidget(space, r, 3, 1, 6);
    grid->addWidget(back, r, 9, 1, 4);
    v->addLayout(grid);
    hidepw = new QCheckBox(QStringLiteral("&Show Password"), this);
    v->addWidget(hidepw);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    v->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(hidepw, &QCheckBox::clicked, this, [this] { ShowPasswordClick(); });
    RelabelKeys();
    pw->setFocus();
}

void TVirtualKeyboardDialog::RelabelKeys() {
    for (QPushButton* key : FKeys) {
        const int r = key->property("row").toInt(), c = key->property("col").toInt();
        // Both strings of a row must have the same length, as c indexes either one. Row 0, column
        // 7 gives "7" unshifted and "&" shifted.
        const QChar ch = QString::fromLatin1(kRows[r][FShift ? 1 : 0])[c];
        // "&" would turn into an access-key marker on a button.
        key->setText(ch == u'&' ? QStringLiteral("&&") : QString(ch));
    }
}

// Matches against the current captions, so "A" is found only while Shift is on; otherwise the
// result is null.
QPushButton* TVirtualKeyboardDialog::KeyFor(QChar ch) const {
    if (ch == u' ') return findChild<QPushButton*>(QStringLiteral("space"));
    for (QPushButton* key : FKeys) {
        const QString t = key->text() == QStringLiteral("&&") ? QStringLiteral("&") : key->text();
        if (t == QString(ch)) return key;
    }
    return nullptr;
}

void TVirtualKeyboardDialog::TypeKey(const QString& text) {
    // Undoes the doubling done by RelabelKeys, so that a single "&" is typed.
    const QString t = text == QStringLiteral("&&") ? QStringLiteral("&") : text;
    QLineEdit* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    // Without a focused line edit in this dialog, the text goes to the password field.
    if (!edit || edit->window() != this) edit = pw;
    edit->insert(t);
}

void TVirtualKeyboardDialog::ShowPasswordClick() {
    pw->setEchoMode(hidepw->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
    pw->setFocus();
    // insert() replaces selected text, so a selection left here would be lost at the next key.
    pw->deselect();
    pw->setCursorPosition(static_cast<int>(pw->text().size()));
}

}  // namespace notebook
