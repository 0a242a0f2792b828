#pragma once
// TStringHolder keeps multi-line text for a form: the help text, the program paths
// of the Programs menu, the alarms already shown. It owns its lines.

#include <QStringList>

namespace notebook {

class TStringHolder {
public:
    const QStringList& Strings() const { return FStrings; }
    QStringList& Strings() { return FStrings; }
    void SetStrings(const QStringList& lines) { FStrings = lines; }

private:
    QStringList FStrings;
};

}  // namespace notebook
