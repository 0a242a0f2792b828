/*
 * Asks the user what to do when a moved or exported item already exists at its destination.
 * AskOverwriteConfirmation builds the dialog on the stack, fills in the name, enables the buttons
 * that make sense and blocks in exec(). A button click stores its answer in FChoice and ends the
 * dialog, and the answer is read back through Choice() before the dialog is destroyed.
 */
#include "notebook/OverWriteConfirmation.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace notebook {

TFOverWriteConfirmation::TFOverWriteConfirmation(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Overwrite Confirmation"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("The file"), this));
    docuname = new QLabel(this);
    QFont bold = docuname->font();
    bold.setBold(true);
    docuname->setFont(bold);
    // QLabel otherwise guesses the format, and a name holding something like <b> could be rendered
    // as markup.
    docuname->setTextFormat(Qt::PlainText);
    v->addWidget(docuname);
    v->addWidget(new QLabel(QStringLiteral("already exists in the destination folder."), this));
    v->addWidget(new QLabel(QStringLiteral("What do you want to do?"), this));
    auto* buttons = new QHBoxLayout;
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    SkipBtn = new QPushButton(QStringLiteral("Skip"), this);
    OverwriteBtn = new QPushButton(QStringLiteral("Overwrite"), this);
    OverwriteAllBtn = new QPushButton(QStringLiteral("Overwrite All"), this);
    const std::pair<QPushButton*, TOverwriteChoice> answers[] = {{CancelBtn, TOverwriteChoice::Cancel},
                                                                 {SkipBtn, TOverwriteChoice::Skip},
                                                                 {OverwriteBtn, TOverwriteChoice::Overwrite},
                                                                 {OverwriteAllBtn, TOverwriteChoice::OverwriteAll}};
    for (const auto& [button, choice] : answers) {
        buttons->addWidget(button);
        // The init-capture copies the answer, so each button keeps its own after the loop's
        // variables are gone.
        connect(button, &QPushButton::clicked, this, [this, c = choice] {
            // Stored before the dialog ends, since the caller reads it once exec() returns.
            FChoice = c;
            c == TOverwriteChoice::Cancel ? reject() : accept();
        });
    }
    v->addLayout(buttons);
}

void TFOverWriteConfirmation::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Centred on the desktop.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TOverwriteChoice AskOverwriteConfirmation(const QString& name, bool several, QWidget* owner) {
    TFOverWriteConfirmation dialog(owner);
    dialog.docuname->setText(name);
    // With a single item there is nothing to skip to, so the possible answers shrink to Cancel and
    // Overwrite.
    dialog.SkipBtn->setEnabled(several);
    dialog.OverwriteAllBtn->setEnabled(several);
    dialog.exec();
    return dialog.Choice();
}

}  // namespace notebook
