/*
 * Generates random passwords from chosen character groups and lets the user accept or edit the
 * result. GenerateClick copies the check boxes into a TPassGenRules, which builds the character
 * set and draws from it, and the password lands in the edit pa. OkClick judges whatever pa holds
 * at that moment, typed or generated. The caller reads pa after exec() returns Accepted.
 */
#include "notebook/PasswordGeneratorDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QResizeEvent>
#include <QSlider>
#include <QVBoxLayout>

#include "notebook/logic/Prompter.h"

namespace notebook {

// The groups share no character, so each one in the set is equally likely to be drawn. All four
// give 26 + 26 + 10 + 22 = 94 characters.
QString TPassGenRules::CharacterSet() const {
    QString set;
    if (LowerCase) set += QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    if (UpperCase) set += QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    if (Numbers) set += QStringLiteral("0123456789");
    if (Specials) set += QStringLiteral("!@#$%^&*()_-+=|\\?:;><~");
    return set;
}

QString TPassGenRules::Generate(int length) const {
    const QString set = CharacterSet();
    QString out;
    // Without this there would be no valid index to draw from in the loop below.
    if (set.isEmpty()) return out;
    QRandomGenerator* rng = QRandomGenerator::system();
    // bounded() excludes its upper limit, so a set of 94 yields indexes 0 to 93. With digits alone
    // the set has 10 characters, and a draw of 7 picks "7". A length of zero or less gives an
    // empty string.
    for (int i = 0; i < length; ++i) out += set[static_cast<qsizetype>(rng->bounded(static_cast<quint32>(set.size())))];
    return out;
}

QString TPassGenRules::LengthCaption(int length) {
    return QStringLiteral("Lenght: ") + QString::number(length) + QStringLiteral(" characters");
}

TPasswordGeneratorDialog::TPasswordGeneratorDialog(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Password Generator"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Password"), this));
    pa = new QLineEdit(this);
    v->addWidget(pa);
    v->addWidget(new QLabel(QStringLiteral("Use the following Character Groups:"), this));
    uc = new QCheckBox(QStringLiteral("Upper Case Letters"), this);
    lc = new QCheckBox(QStringLiteral("Lower Case Letters"), this);
    nu = new QCheckBox(QStringLiteral("Numbers"), this);
    sc = new QCheckBox(QStringLiteral("Special Characters"), this);
    for (QCheckBox* c : {uc, lc, nu, sc}) {
        c->setChecked(true);
        v->addWidget(c);
    }
    le = new QSlider(Qt::Horizontal, this);
    // These limits are the sole bounds on the length, as Generate itself takes any number.
    le->setRange(6, 60);
    le->setValue(20);
    le->setTickPosition(QSlider::NoTicks);
    v->addWidget(le);
    cl = new QLabel(this);
    v->addWidget(cl);
    auto* generate = new QPushButton(QStringLiteral("Generate"), this);
    v->addWidget(generate);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    v->addWidget(buttons);
    connect(le, &QSlider::valueChanged, this, [this] { UpdateLength(); });
    connect(generate, &QPushButton::clicked, this, [this] { GenerateClick(); });
    disconnect(buttons, &QDialogButtonBox::accepted, nullptr, nullptr);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OkClick(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The slider got its value before its signal was connected, so the caption and tooltip are set
    // by hand. This comes before adjustSize() so that the caption's text counts in the measured
    // size.
    UpdateLength();
    adjustSize();
    // Recorded after the layout has settled. Until FHeight is set it is 0, which keeps resizeEvent
    // from enforcing a size that is not known yet.
    FMinWidth = width();
    FHeight = height();
}

void TPasswordGeneratorDialog::UpdateLength() {
    le->setToolTip(QString::number(le->value()));
    cl->setText(TPassGenRules::LengthCaption(le->value()));
}

void TPasswordGeneratorDialog::GenerateClick() {
    TPassGenRules rules;
    rules.LowerCase = lc->isChecked();
    rules.UpperCase = uc->isChecked();
    rules.Numbers = nu->isChecked();
    rules.Specials = sc->isChecked();
    // Tested here because Generate would return an empty string and silently wipe the password
    // already in the edit.
    if (rules.CharacterSet().isEmpty()) {
        Prompter().Warn(QStringLiteral("Please select at least one Character Group"));
        return;
    }
    // The edit changes on this click alone; moving the slider or ticking a box leaves the current
    // password as it is.
    pa->setText(rules.Generate(le->value()));
}

void TPasswordGeneratorDialog::OkClick() {
    // The edit starts empty and can be cleared by hand, so OK before any "Generate" ends up here.
    if (pa->text().trimmed().isEmpty()) {
        Prompter().Warn(QStringLiteral("The password is empty!"));
        return;
    }
    accept();
}

void TPasswordGeneratorDialog::resizeEvent(QResizeEvent* e) {
    // Resizable in width only, never narrower than at creation.
    if (FHeight > 0 && (e->size().height() != FHeight || e->size().width() < FMinWidth))
        resize(std::max(e->size().width(), FMinWidth), FHeight);
    QDialog::resizeEvent(e);
}

}  // namespace notebook
