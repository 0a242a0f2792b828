/*
 * Shows a small form for a link's address and its text and moves both between the fields and a
 * TLinkEntry. SetEntry fills the form before it is shown and Entry reads it back.
 */
#include "notebook/InsertLinkDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace notebook {

TInsertLinkDialog::TInsertLinkDialog(QWidget* owner) : QDialog(owner) {
    setWindowTitle(u"Insert Link"_qs);
    auto* v = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    url = new QLineEdit(this);
    url->setToolTip(QString::fromUtf8(kLinkUrlHint));
    url->setMinimumWidth(320);
    text = new QLineEdit(this);
    form->addRow(u"URL"_qs, url);
    form->addRow(u"Text"_qs, text);
    v->addLayout(form);
    v->addWidget(new QLabel(QString::fromUtf8(kLinkNote), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    v->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TInsertLinkDialog::SetEntry(const TLinkEntry& entry) {
    url->setText(entry.Url);
    text->setText(entry.Text);
}

// Both texts are returned exactly as typed, without trimming or checking, so an empty field gives
// an empty string.
TLinkEntry TInsertLinkDialog::Entry() const { return {url->text(), text->text()}; }

}  // namespace notebook
