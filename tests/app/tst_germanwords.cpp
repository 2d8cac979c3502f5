// The window in German against a short glossary of the words a German
// broadcast engineer uses: the settings, the buttons, the lamps' states
// and the refusals, as the operator reads them and a screen reader speaks
// them.

#include "language.h"
#include "lampview.h"
#include "mainwindow.h"
#include "refusalwords.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QTest>

class TestGermanWords final : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase runs before any data function. Every MainWindow, including the one built in
    // spokenWords_data, is therefore made after the language is installed.
    void initTestCase() { ProgramShell::installLanguage(QStringLiteral("de")); }
    void windowWords_data();
    void windowWords();
    void spokenWords_data();
    void spokenWords();
};

void TestGermanWords::windowWords_data()
{
    // Each row pairs a button's object name with the text it must show. Check boxes fit this too,
    // being QAbstractButtons.
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("german");
    QTest::newRow("Enable Setup") << QStringLiteral("checkBox_EnableSetup") << QStringLiteral("Einstellungen freigeben");
    QTest::newRow("Auto CUE Reset") << QStringLiteral("checkBox_autoCueReset") << QStringLiteral("Auto-Vorhör-Reset");
    QTest::newRow("timer Reset") << QStringLiteral("pushButton_timerReset") << QStringLiteral("Zurücksetzen");
    QTest::newRow("Save Internal") << QStringLiteral("pushButton_saveInternal") << QStringLiteral("Intern speichern");
}

void TestGermanWords::windowWords()
{
    QFETCH(QString, widget);
    QFETCH(QString, german);
    MainWindow window;
    auto *button = window.findChild<QAbstractButton *>(widget);
    // Checked first, so a renamed widget fails the row instead of being dereferenced as null.
    QVERIFY(button);
    QCOMPARE(button->text(), german);
}

void TestGermanWords::spokenWords_data()
{
    // The German texts are worked out here in the data function, and spokenWords only compares
    // them, so each row carries a finished string.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("german");
    MainWindow window;
    // The name is read through the accessibility interface, the text a screen reader speaks. A
    // fresh window has no link, hence the expected "keine Verbindung".
    const QString lamp = QAccessible::queryAccessibleInterface(window.findChild<QLabel *>(QStringLiteral("label_onair1")))
                             ->text(QAccessible::Name);
    QTest::newRow("lamp without a link") << lamp << QStringLiteral("Sendung 1: keine Verbindung");
    QTest::newRow("lamp not reported yet")
        << LampView::unknownWord(LampView::Unknown::NotReported) << QStringLiteral("noch nicht gemeldet");
    QTest::newRow("watch-only refusal") << RefusalWords::text(QStringLiteral("set_option: this token may only watch"), true)
                                        << QStringLiteral("Nur Ansicht: die Option wurde nicht geändert");
    // Both refusals have the same reason text and differ only in their command prefix. The German
    // wording must follow the command, not the reason alone.
    QTest::newRow("master refusal") << RefusalWords::text(QStringLiteral("set_master: this token may only watch"), true)
                                    << QStringLiteral("Nur Ansicht: die Master-Einstellung wurde nicht geändert");
}

void TestGermanWords::spokenWords()
{
    QFETCH(QString, shown);
    QFETCH(QString, german);
    QCOMPARE(shown, german);
}

QTEST_MAIN(TestGermanWords)
#include "tst_germanwords.moc"
