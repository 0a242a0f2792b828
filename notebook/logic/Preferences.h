#pragma once
// The rules of the preferences dialog that need no widget: the last calendar
// hour on the 12- and 24-hour clock and the choice of an installed font.

#include <QString>
#include <QStringList>

namespace notebook {

// The last hour as the "Last Hour" field shows it (stored 13..23; on the 12-hour clock 1..11).
int LastHourShown(int storedLastHour, bool use24);
// The value stored for what the field shows.
int LastHourStored(int shown, bool use24);
// The field's value after the 24-hour box was switched to use24.
int LastHourSwitched(int shown, bool use24);
// The index in fonts of wanted, else of fallback, else (firstOtherwise) 0; -1 when none.
int FontIndex(const QStringList& fonts, const QString& wanted, const QString& fallback, bool firstOtherwise);
// Symbol fonts draw their names in the default font so that they stay readable.
bool IsSymbolFontName(const QString& fontName);

}  // namespace notebook
