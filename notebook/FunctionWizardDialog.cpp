/*
 * Connects the widgets of the function wizard to a TFunctionWizard held by reference, which must
 * outlive the dialog. A change of category or row goes to the wizard at once, and list and OK
 * button are then refreshed from its answers. The parameter text is written back only on OK.
 */
#include "notebook/FunctionWizardDialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace notebook {

TFunctionWizardDialog::TFunctionWizardDialog(TFunctionWizard& wizard, QWidget* owner) : QDialog(owner), FWizard(wizard) {
    setWindowTitle(QString::fromLatin1(kFunctionWizardCaption));
    auto* v = new QVBoxLayout(this);
    category = new QComboBox(this);
    category->addItems(TFunctionWizard::CategoryNames());
    list = new QListWidget(this);
    list->setMinimumSize(520, 260);
    auto* paramLabel = new QLabel(QString::fromLatin1(kFunctionWizardParameters), this);
    param = new QLineEdit(this);
    paramLabel->setBuddy(param);
    auto* help = new QLabel(QString::fromLatin1(kFunctionWizardHelp), this);
    help->setWordWrap(true);
    ok = new QPushButton(u"&OK"_qs, this);
    ok->setDefault(true);
    cancel = new QPushButton(u"Cancel"_qs, this);
    v->addWidget(category);
    v->addWidget(list, 1);
    v->addWidget(paramLabel);
    v->addWidget(param);
    v->addWidget(help);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    v->addLayout(buttons);

    // The stored state is shown before the signals are connected, so presetting the box does not
    // call ChooseCategory. The box index is cast to and from TFunctionCategory, so CategoryNames
    // must keep the order of that enum.
    param->setText(FWizard.Param);
    category->setCurrentIndex(static_cast<int>(FWizard.Category()));
    ShowList();
    connect(category, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        FWizard.ChooseCategory(static_cast<TFunctionCategory>(index));
        ShowList();
    });
    connect(list, &QListWidget::currentRowChanged, this, [this](int row) {
        FWizard.Select(row);
        ok->setEnabled(FWizard.OkEnabled());
    });
    // Going through the OK button makes a double click store the parameter as well.
    connect(list, &QListWidget::itemDoubleClicked, this, [this] {
        if (FWizard.OkEnabled()) ok->click();
    });
    connect(ok, &QPushButton::clicked, this, [this] {
        FWizard.Param = param->text();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Signals are blocked because clear() would report row -1 and the handler would pass that on to
// the wizard as a selection. The OK button is therefore updated by hand at the end.
void TFunctionWizardDialog::ShowList() {
    const QSignalBlocker quiet(list);
    list->clear();
    list->addItems(FWizard.List());
    list->setCurrentRow(FWizard.Selected());
    ok->setEnabled(FWizard.OkEnabled());
}

bool TFunctionWizardDialog::Run(TFunctionWizard& wizard, QWidget* owner) {
    TFunctionWizardDialog dialog(wizard, owner);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace notebook
