#pragma once

#include <QCommandLineOption>
#include <QString>

// The language a program speaks: chosen before anything prints, by every
// main alike. English is the source text; German is translated.
namespace ProgramShell {

struct LanguageChoice
{
    QString code;  // "en" or "de"
    QString error; // why --language was refused; empty when it was not
};

// Takes "--language CODE" (or "--language=CODE") off the arguments, so
// that no parser sees it and --help itself is in that language. Without
// it the system's language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) counts
// if the programs speak it, else English.
LanguageChoice takeLanguage(int &argc, char **argv);

// Installs the program's and Qt's own translations for code into the
// application that exists now; they live as long as it. English needs
// none. Texts made before this call stay English.
void installLanguage(const QString &code);

// The option as --help lists it; the parsers never see it set.
QCommandLineOption languageOption();

// The language installed last; "en" before any.
QString currentLanguage();

// source in the language code, whatever the program speaks itself: for a
// peer that asks for its own, as a browser does.
QString translate(const QString &code, const char *context, const char *source);

// The language a browser's Accept-Language ("de-AT,de;q=0.9,en;q=0.5")
// prefers among those the programs speak; empty when it names none.
QString acceptedLanguage(const QByteArray &acceptLanguage);

} // namespace ProgramShell
