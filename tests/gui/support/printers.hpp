/*
 * Prints strings and lists quoted; GoogleTest finds these overloads by argument-dependent lookup,
 * so they must stay in Qt's global namespace.
 */
#pragma once

// Readable Qt values in GoogleTest's failure messages.

#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// An empty list prints {}, while one empty string prints {""}.
inline void PrintTo(const QStringList& texts, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < texts.size(); ++i) {
        *os << (i > 0 ? ", " : "") << '"' << texts[i].toStdString() << '"';
    }
    *os << '}';
}
