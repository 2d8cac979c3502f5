#pragma once

#include <QJsonObject>
#include <QString>

// The words the browser pages show, in one table: English as the pages
// are written, and what they read in a language the programs speak. The
// pages translate their HTML and their messages from this object.
namespace PageTexts {

// {"English": "translated", ...} for language; empty for English.
QJsonObject translated(const QString &language);

// A text of the program's own tables (lamps, options, master settings)
// in language, looked up under the context its window uses.
QString label(const QString &language, const char *context, const char *english);

} // namespace PageTexts
