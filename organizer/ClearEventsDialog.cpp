/*
 * Builds the dialog that picks which calendar events to clear, asks for confirmation on OK, and
 * turns its controls into a TClearRequest for the caller to read once the dialog is accepted.
 */
#include "organizer/ClearEventsDialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"

namespace organizer {

TClearEventsDialog::TClearEventsDialog(QWidget* parent, rtl::TDateTime now) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Clear Calendar Events"));
    auto* layout = new QVBoxLayout(this);
    auto* before = new QHBoxLayout;
    viejos = new QRadioButton(QStringLiteral("Clear Events previous to"), this);
    // Both radio buttons have the dialog as parent, so Qt keeps them exclusive: checking one
    // unchecks the other, and one of them stays checked from here on.
    viejos->setChecked(true);
    fecha = new QDateEdit(this);
    fecha->setDisplayFormat(notebook::AppPrefs.AgendaMontFirst ? QStringLiteral("MM/dd/yyyy") : QStringLiteral("dd/MM/yyyy"));
    fecha->setCalendarPopup(true);
    int y, m, d;
    rtl::DecodeDate(now, y, m, d);
    fecha->setDate(QDate(y, m, d));
    before->addWidget(viejos);
    before->addWidget(fecha);
    layout->addLayout(before);
    todos = new QRadioButton(QStringLiteral("Clear All Events"), this);
    layout->addWidget(todos);
    onlyrep = new QCheckBox(QStringLiteral("Only Repetitive Events"), this);
    layout->addWidget(onlyrep);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(box);
    connect(box, &QDialogButtonBox::accepted, this, &TClearEventsDialog::OKBtnClick);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TClearEventsDialog::OKBtnClick() {
    // A declined question leaves the dialog open with its choices intact.
    if (notebook::Prompter().Confirm(QStringLiteral("Are you sure?\r\nThe cleared events are not recoverable!"))) accept();
}

TClearRequest TClearEventsDialog::Request() const {
    TClearRequest r;
    r.All = todos->isChecked();
    r.OnlyRepetitive = onlyrep->isChecked();
    const QDate d = fecha->date();
    // The date is filled in even when All is set, so Date alone does not tell which radio button
    // was chosen.
    r.Date = rtl::EncodeDate(d.year(), d.month(), d.day());
    return r;
}

}  // namespace organizer
