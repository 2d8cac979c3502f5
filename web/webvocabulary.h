#pragma once

#include <QByteArray>
#include <QString>

// The words the pages use, as JSON, taken from the program's own tables:
// the 29 option labels and setup file keys with the type-2 set, the master
// settings' keys, the lamps of the lamp table (key, title, picture), the commands with their
// roles. The pages carry no second copy of any of them. The labels, and
// the pages' own texts ("texts"), are in language; keys stay English.
namespace WebVocabulary {

QByteArray json(bool signInNeeded, const QString &language = QStringLiteral("en"));

} // namespace WebVocabulary
