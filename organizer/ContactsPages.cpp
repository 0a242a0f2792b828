/*
 * Builds the three tabs of contact fields and moves values between them and a TContact. LoadFrom
 * fills the widgets and clears the modified flag, user typing sets the flag and emits Changed, and
 * ReadInto lays the widget contents over a copy of the record it is given. The birthday is held in
 * its own members because its edit shows formatted text that is not parsed back. FillGroupCombo
 * serves the group combo here, which LoadFrom and ReadInto leave untouched.
 */
#include "organizer/ContactsPages.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>

#include "organizer/GroupProperties.h"

namespace organizer {

TContactPages::TContactPages(QWidget* parent) : QTabWidget(parent) {
    auto* main = new QWidget(this);
    auto* form = new QFormLayout(main);
    AddEdit(form, QStringLiteral("Last Name"), cfLastName);
    AddEdit(form, QStringLiteral("First Name"), cfFirstName);
    AddEdit(form, QStringLiteral("Company"), cfCompany);
    AddEdit(form, QStringLiteral("Job Title"), cfJobTitle);
    AddEdit(form, QStringLiteral("Mobile"), cfMobile);
    AddEdit(form, QStringLiteral("Business Phone"), cfBusinessPhone);
    AddEdit(form, QStringLiteral("Phone"), cfPhone);
    AddEdit(form, QStringLiteral("Fax"), cfFax);
    grupos = new QComboBox(main);
    form->addRow(QStringLiteral("Group"), grupos);
    Birthday = new QLineEdit(main);
    Birthday->setReadOnly(true);
    // The edit is read-only, so a mouse press caught by eventFilter is how the user changes the
    // date.
    Birthday->installEventFilter(this);
    form->addRow(QStringLiteral("Birthday"), Birthday);
    AddEdit(form, QStringLiteral("Custom1"), cfCustom1);
    AddEdit(form, QStringLiteral("Custom2"), cfCustom2);
    addTab(main, QStringLiteral("Main"));

    auto* memo = new QWidget(this);
    auto* memoForm = new QFormLayout(memo);
    Address = new QPlainTextEdit(memo);
    Note = new QPlainTextEdit(memo);
    memoForm->addRow(QStringLiteral("Address"), Address);
    memoForm->addRow(QStringLiteral("Note"), Note);
    for (QPlainTextEdit* m : {Address, Note})
        connect(m, &QPlainTextEdit::textChanged, this, [this] {
            // QPlainTextEdit emits textChanged for setPlainText too, so without this test LoadFrom
            // would report its own filling as typing.
            if (FLoading) return;
            FModified = true;
            emit Changed();
        });
    addTab(memo, QStringLiteral("Address && Note"));  // shown with one ampersand

    auto* net = new QWidget(this);
    auto* netForm = new QFormLayout(net);
    AddEdit(netForm, QStringLiteral("Email"), cfEmail);
    AddEdit(netForm, QStringLiteral("Business Email"), cfBusinessEmail);
    AddEdit(netForm, QStringLiteral("Skype"), cfSkype);
    AddEdit(netForm, QStringLiteral("Facebook"), cfFacebook);
    AddEdit(netForm, QStringLiteral("Twitter"), cfTwitter);
    AddEdit(netForm, QStringLiteral("LinkedIn"), cfLinkedIn);
    addTab(net, QStringLiteral("Internet"));
}

QLineEdit* TContactPages::AddEdit(QFormLayout* form, const QString& label, int field) {
    auto* e = new QLineEdit(form->parentWidget());
    e->setMaxLength(ContactFieldDef(field).Size);
    form->addRow(label, e);
    FEdits[static_cast<std::size_t>(field)] = e;
    // textEdited fires for user input but not for setText, so these edits need no FLoading test.
    connect(e, &QLineEdit::textEdited, this, [this] {
        FModified = true;
        emit Changed();
    });
    return e;
}

void TContactPages::LoadFrom(const TContact& contact) {
    FLoading = true;
    // Fields without a line edit, such as Address and Note, have a null entry in FEdits and are
    // skipped.
    for (int f = 0; f < kContactFieldCount; ++f)
        if (QLineEdit* e = Edit(f)) e->setText(contact.Text[static_cast<std::size_t>(f)]);
    // The memo works with bare LF: a stored "A\r\nB" is shown as "A\nB", and ReadInto turns it
    // back into "A\r\nB".
    Address->setPlainText(QString(contact.Text[cfAddress]).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    Note->setPlainText(QString(contact.Text[cfNote]).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    SetBirthday(contact.HasBirthday, contact.Birthday);
    FModified = false;
    FLoading = false;
}

TContact TContactPages::ReadInto(const TContact& contact) const {
    TContact c = contact;
    for (int f = 0; f < kContactFieldCount; ++f)
        if (QLineEdit* e = Edit(f)) c.Text[static_cast<std::size_t>(f)] = e->text();
    // The memos hand their lines over with the CR LF the stored text has.
    c.Text[cfAddress] = Address->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    c.Text[cfNote] = Note->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    c.HasBirthday = FHasBirthday;
    c.Birthday = FBirthday;
    return c;
}

// Neither sets FModified nor emits Changed, so whoever changes the birthday must see to storing
// it. Without a birthday the date is held as 0.
void TContactPages::SetBirthday(bool has, rtl::TDateTime date) {
    FHasBirthday = has;
    FBirthday = has ? date : 0;
    // A scratch record does the formatting, so the edit shows the same text as TContact gives for
    // this field.
    TContact shown;
    shown.HasBirthday = has;
    shown.Birthday = FBirthday;
    Birthday->setText(shown.AsString(cfBirthday));
}

void TContactPages::SetEnabledFields(bool enabled) {
    // The search also finds Birthday, and eventFilter relies on its enabled state.
    for (QWidget* w : findChildren<QLineEdit*>()) w->setEnabled(enabled);
    Address->setEnabled(enabled);
    Note->setEnabled(enabled);
    grupos->setEnabled(enabled);
}

bool TContactPages::eventFilter(QObject* watched, QEvent* event) {
    // An event filter runs before a disabled widget discards the press, hence the isEnabled test.
    if (watched == Birthday && event->type() == QEvent::MouseButtonPress && Birthday->isEnabled()) {
        emit BirthdayClicked();
        return true;
    }
    return QTabWidget::eventFilter(watched, event);
}

void FillGroupCombo(QComboBox* combo, const QStringList& names, const std::vector<int>& icons, int position) {
    // Keeps the combo's listeners quiet while it is cleared, refilled and positioned.
    const QSignalBlocker block(combo);
    combo->clear();
    for (int p = 0; p < names.size(); ++p) {
        // Name 0 takes icons[1], name 1 takes icons[2]; an icon list that is too short gives -1
        // instead of a read past its end.
        const std::size_t i = static_cast<std::size_t>(p) + 1;  // the icons include "ALL"
        combo->addItem(GroupIcon(i < icons.size() ? icons[i] : -1), names[p]);
    }
    // Qt makes the first item added to an empty combo current, so -1 has to be set explicitly to
    // show no selection.
    combo->setCurrentIndex(position);
}

}  // namespace organizer
