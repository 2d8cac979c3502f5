#pragma once

#include <QMetaType>
#include <QString>

// What probing one port found, as a plain value; text() is the row the
// window and kavrelctl show ("ttyUSB0: Kavrel console "Studio B"").
struct SearchResult
{
    enum class Outcome {
        Console,          // answered the id request; detail is its id text
        NoAnswer,         // opened, asked, nothing within the wait
        Busy,             // another program holds it
        PermissionDenied, // we may not open it
        NotFound,         // gone, or never there
        RunningLink,      // our own running link uses it: not probed
        Failed,           // anything else; detail says what
    };

    QString target;   // as probed: a device path or a network target
    QString name;     // as messages call it: "ttyUSB0"
    Outcome outcome = Outcome::Failed;
    QString detail;

    bool found() const { return outcome == Outcome::Console; }
    // "Kavrel console "Studio B"", "no console answered", ...
    QString what() const;
    // The row: name and what().
    QString text() const;
    // The row as the window shows it, in the program's language; what()
    // and text() stay English for kavrelctl's output.
    QString shownText() const;

    bool operator==(const SearchResult &) const = default;
};
Q_DECLARE_METATYPE(SearchResult)

namespace SearchResults {

// Turns the reason of a failed open ("busy (in use by another program)",
// "permission denied (join the dialout group)", "not found", ...) into the
// result for that port.
SearchResult fromOpenFailure(const QString &target, const QString &name, const QString &message);

} // namespace SearchResults
