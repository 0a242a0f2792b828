#pragma once
// Text of the organizer's records as it goes into its HTML pages.

#include <QString>

namespace organizer {

// Text with &, <, >, " and ' as entities.
inline QString EscapeHtml(const QString& text) {
    QString s = text.toHtmlEscaped();
    s.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return s;
}

}  // namespace organizer
