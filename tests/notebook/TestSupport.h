#pragma once
// Helpers of the notebook's widget tests: the logic tests' helpers and fakes,
// one QApplication for the whole test binary, a note window's scripted
// prompter and a page count for printed PDFs.

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <deque>

#include "tests/common/QtTestApp.h"
#include "tests/notebook/logic/TestSupport.h"

namespace testsupport {

inline QApplication& App() { return vktest::EnsureApp(); }

// A note window's questions: also keeps what the window tells and the text
// questions asked, and answers them from a script.
class TWindowPrompter : public TScriptedPrompter {
public:
    QStringList Informations;
    std::deque<QString> Texts;  // answers to AskText; Cancel when none is left
    QStringList Asked;          // "caption|prompt|initial value" of each text question
    void Inform(const QString& text) override { Informations << text; }
    bool AskText(const QString& caption, const QString& prompt, QString& value) override {
        Asked << caption + u'|' + prompt + u'|' + value;
        if (Texts.empty()) return false;
        value = Texts.front();
        Texts.pop_front();
        return true;
    }
};

// Pages of a PDF by its page objects (enough for the files Qt writes).
inline int PdfPages(const QString& file) {
    const QByteArray pdf = ReadBytes(file);
    return static_cast<int>(pdf.count("/Type /Page\n") + pdf.count("/Type /Page ") + pdf.count("/Type /Page>") +
                            pdf.count("/Type /Page/"));
}

}  // namespace testsupport
