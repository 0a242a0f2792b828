/*
 * Lists file names with a check box each and reports which stayed checked once OK is pressed.
 * ShowTempFilesDialog runs the whole sequence: it fills the list, runs the dialog modally and
 * reads the check marks back.
 */
#include "notebook/TemporaryFilesDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace notebook {

TTemporaryFilesDialog::TTemporaryFilesDialog(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("FTemporales"));
    // No border icons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(
        QStringLiteral("Vellumkeep saved some files from the External Folder in Windows temporal directory."), this));
    v->addWidget(new QLabel(QStringLiteral("The selected ones will be delete if you press OK."), this));
    lista = new QListWidget(this);
    v->addWidget(lista);
    auto* buttons = new QHBoxLayout;
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    OKBtn = new QPushButton(QStringLiteral("&OK"), this);
    OKBtn->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(CancelBtn);
    buttons->addWidget(OKBtn);
    v->addLayout(buttons);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
}

void TTemporaryFilesDialog::SetNames(const QStringList& names) {
    lista->clear();
    for (const QString& name : names) {
        // Passing lista as the parent appends the item and gives the list ownership, so clear()
        // above also deletes the items of an earlier call.
        auto* item = new QListWidgetItem(name, lista);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
}

QList<bool> TTemporaryFilesDialog::Checked() const {
    QList<bool> out;
    for (int i = 0; i < lista->count(); ++i) out << (lista->item(i)->checkState() == Qt::Checked);
    return out;
}

void TTemporaryFilesDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // move() sets the top-left corner, so half the dialog's size is taken off: an owner centre of
    // (500,400) and a dialog centre of (150,100) give (350,300).
    if (parentWidget()) move(parentWidget()->window()->geometry().center() - rect().center());
}

bool ShowTempFilesDialog(const QStringList& names, QList<bool>& checked, QWidget* owner) {
    TTemporaryFilesDialog dialog(owner);
    dialog.SetNames(names);
    // On Cancel the caller's checked list is left as it was.
    if (dialog.exec() != QDialog::Accepted) return false;
    checked = dialog.Checked();
    return true;
}

}  // namespace notebook
