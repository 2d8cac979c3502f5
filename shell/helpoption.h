#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace ProgramShell {

// Qt's help option also offers --help-all for Qt's own options, which a
// program answering help before (or without) a GUI application cannot
// list; our programs offer plain help only.
inline QCommandLineOption addHelpOption(QCommandLineParser &parser)
{
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QCoreApplication::translate("ProgramShell", "Displays help on commandline options."));
    parser.addOption(help);
    return help;
}

} // namespace ProgramShell
