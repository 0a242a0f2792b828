#pragma once
// The prompter the program runs with: the platform's modal message boxes and
// input dialogs, parented to the window in front (the one that asked), else to
// a window the caller keeps alive. While a question is shown the mouse pointer is the arrow, whatever a running task set.

#include "notebook/logic/Prompter.h"

class QWidget;

namespace notebook {

class TMessageBoxPrompter : public IPrompter {
public:
    explicit TMessageBoxPrompter(QWidget* parent = nullptr) : FParent(parent) {}
    void SetParent(QWidget* parent) { FParent = parent; }
    void Warn(const QString& text) override;
    void Inform(const QString& text) override;
    bool Confirm(const QString& text) override;
    bool AskText(const QString& caption, const QString& prompt, QString& value) override;
    bool AskPassword(const QString& caption, const QString& prompt, QString& value) override;

private:
    QWidget* FParent;
};

}  // namespace notebook
