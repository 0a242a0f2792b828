#pragma once
// TInsertLinkDialog: the "Insert Link" dialog: the URL (its hint says links start
// with http: or https:) and the text shown for it. The caller presets both
// and checks them after OK (see CheckLink).

#include <QDialog>

#include "notebook/logic/RichTextCommands.h"

class QLineEdit;

namespace notebook {

class TInsertLinkDialog : public QDialog {
    Q_OBJECT
public:
    explicit TInsertLinkDialog(QWidget* owner = nullptr);
    void SetEntry(const TLinkEntry& entry);
    TLinkEntry Entry() const;

    QLineEdit* url = nullptr;
    QLineEdit* text = nullptr;
};

}  // namespace notebook
