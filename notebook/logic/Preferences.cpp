/*
 * Converts the last calendar hour between its stored 24-hour form and the field's clock, and picks
 * fonts by name, all without shared state.
 */
#include "notebook/logic/Preferences.h"

namespace notebook {

int LastHourShown(int storedLastHour, bool use24) { return use24 ? storedLastHour : storedLastHour - 12; }

int LastHourStored(int shown, bool use24) { return use24 ? shown : shown + 12; }

// Here use24 is the clock just switched to: 6 becomes 18 and, switching back, 18 becomes 6.
int LastHourSwitched(int shown, bool use24) {
    if (use24) return shown < 13 ? shown + 12 : shown;
    return shown > 11 ? shown - 12 : shown;
}

int FontIndex(const QStringList& fonts, const QString& wanted, const QString& fallback, bool firstOtherwise) {
    qsizetype i = fonts.indexOf(wanted);
    if (i < 0) i = fonts.indexOf(fallback);
    if (i < 0 && firstOtherwise && !fonts.isEmpty()) i = 0;
    return static_cast<int>(i);
}

bool IsSymbolFontName(const QString& fontName) {
    static const QString symbols =
        u"symbolwebdingswingdings wingdings 2 wingdings 3mt extramt extrams reference specialty"_qs;
    // This is a substring test on the joined names, and an empty name would match it, hence the
    // first check.
    return !fontName.isEmpty() && symbols.contains(fontName.toLower());
}

}  // namespace notebook
