// A setup open in the window without a console: the pages show the file's
// bytes and change only the bytes clicked, Save writes them back, a later
// link compares the file to the console and writes only on the click, and
// unsaved changes are never dropped without a question.

#include "mastersettings.h"
#include "modulesetuprecord.h"
#include "setupdocument.h"
#include "setupstorage.h"
#include "simwindow.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file never equals written
// content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines of after that differ from before's line at the same place.
QList<QByteArray> changedLines(const QByteArray &before, const QByteArray &after)
{
    // Lines are matched by position, not by content: from "a\nb" to "a\nc\nd" the result is "c"
    // and "d". Lines present only in before are not reported.
    const QList<QByteArray> a = before.split('\n');
    const QList<QByteArray> b = after.split('\n');
    QList<QByteArray> changed;
    for (qsizetype i = 0; i < b.size(); ++i)
        if (i >= a.size() || a[i] != b[i])
            changed << b[i];
    return changed;
}

QString writeSetup(const QTemporaryDir &dir, const SetupFile &setup)
{
    // Each test writes the same file name, but inside its own QTemporaryDir, which removes the
    // directory when it goes out of scope.
    const QString path = dir.filePath(QStringLiteral("studio-b.kavrel.json"));
    QString error;
    // The error text is dropped; callers check for the empty path that marks a failed save.
    return SetupStorage::save(path, setup, &error) ? path : QString();
}

QList<QCheckBox *> masterBoxes(const WindowFixture &w)
{
    // The order matters. Tests index this list with the same number they use for
    // MasterSettings::Table.
    return {w.box("checkBox_autoCueReset"), w.box("checkBox_cueToCrm"), w.box("checkBox_AutoCommunication"),
            w.box("checkBox_EnableSetup")};
}

QDialog *visibleDialog(SimWindow &s, const char *name)
{
    // A dialog that exists but is hidden counts as not open. This lets wentOn() in unsavedQuestion
    // see only a dialog actually shown.
    auto *dialog = s.w.window.findChild<QDialog *>(QLatin1String(name));
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// The sample with values a box cannot show as off or on: module 1's
// option 3 and Auto CUE Reset hold 5, the unnamed master byte 0x7F.
SetupFile keptSetup()
{
    SetupFile s = sampleSetup();
    // modules[0][2] is module 1's option 3, because option numbers start at 1.
    s.modules[0][2] = 5;
    s.master = {0x05, 0x00, 0x01, 0x7F, 0xF3};
    return s;
}

} // namespace

class TestOfflineSetup final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTripThenWriteOnlyOnTheClick();
    void keptValuesSurviveEditing_data();
    void keptValuesSurviveEditing();
    void badFileChangesNothing();
    void toggleActionEditsTheSetup_data();
    void toggleActionEditsTheSetup();
    void unsavedQuestion_data();
    void unsavedQuestion();
    void newSetupSavesTheChosenTypes();
    void onAirWarns_data();
    void onAirWarns();
};

void TestOfflineSetup::initTestCase()
{
    // Closing the window is one of the tested actions. With this set to false, closing it does not
    // make the application quit before the later test functions run.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestOfflineSetup::roundTripThenWriteOnlyOnTheClick()
{
    SimWindow s;
    QTemporaryDir dir;
    const QString path = writeSetup(dir, sampleSetup());
    QVERIFY(!path.isEmpty());
    const QByteArray before = readAll(path);

    // Opening with no console builds all 16 pages from the file and leaves the window unmodified.
    s.setup()->openFrom(path);
    QCOMPARE(s.w.tabs()->count(), 16);
    QVERIFY2(s.w.window.windowTitle().contains(QStringLiteral(" - studio-b.kavrel.json (no console)")),
             qPrintable(s.w.window.windowTitle()));
    QCOMPARE(s.w.status(), QStringLiteral("studio-b.kavrel.json (no console)"));
    QVERIFY(!s.w.window.isWindowModified());
    QCOMPARE(s.w.versionText(), QString::fromLatin1(sampleSetup().idText));
    QCheckBox *box = option(s.w.tabs()->widget(0), 2); // module 1's option 2: off in the file
    QVERIFY(box->isEnabled());
    QCOMPARE(box->checkState(), Qt::Unchecked);
    // The box is enabled even though no console is linked. A click therefore edits the open setup
    // and marks the window modified.
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(box->checkState(), Qt::Checked);
    QVERIFY(s.w.window.isWindowModified());

    s.action("actionSave")->trigger();
    QCOMPARE(s.message(), QStringLiteral("Setup saved to studio-b.kavrel.json"));
    QVERIFY(!s.w.window.isWindowModified());
    // The file differs in the time it was saved and that one option.
    const QList<QByteArray> changed = changedLines(before, readAll(path));
    QCOMPARE(changed.size(), 2);
    QVERIFY(changed[0].startsWith("  \"saved\": "));
    // The saved JSON keeps its layout line for line. Even this option line's indentation and
    // trailing comma are pinned, so a change in formatting fails here.
    QCOMPARE(changed[1], "        \"" + SetupFile::optionKey(2).toLatin1() + "\": 1,");
    QString error;
    const std::optional<SetupFile> saved = SetupStorage::load(path, &error);
    QVERIFY2(saved, qPrintable(error));
    SetupFile expected = sampleSetup();
    // Module 1's option 2 sits at index 1.
    expected.modules[0][1] = 1;
    QVERIFY(sameSetup(*saved, expected));

    // Start: the console (the sample) is read and compared to the file.
    QVERIFY2(s.prepare(), qPrintable(s.sim.errorText()));
    // clearLog() empties the simulator's record, so received() below holds only what came after
    // Start.
    s.sim.clearLog();
    s.w.clickStart();
    // Start with a file open reads the console and opens the comparison. The one row gives the
    // module, the option's label, the file's value (on) and the console's value (off).
    auto *dialog = s.topLevel<QDialog>("setupCompareDialog");
    QVERIFY(dialog);
    auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("tableWidget_differences"));
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(row(table, 0), (QStringList{QStringLiteral("Module 1"), QString::fromLatin1(ModuleSetupRecord::label(2)),
                                         QStringLiteral("on"), QStringLiteral("off")}));
    // No On Air lamp is lit, so the broadcast warning stays hidden.
    QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("label_onAir"))->isVisible());
    QVERIFY2(s.w.window.windowTitle().contains(QStringLiteral(" - setup studio-b.kavrel.json")),
             qPrintable(s.w.window.windowTitle()));
    // The window shows the console now, the file's click not on it.
    QVERIFY(!option(s.w.tabs()->widget(0), 2)->isChecked());
    QTest::qWait(300);
    // After 300 ms, no frame starting 93 or 94 has arrived. The comparison alone writes nothing to
    // the console.
    QVERIFY(s.received().filter(QRegularExpression(QStringLiteral("^9[34]"))).isEmpty());

    dialog->findChild<QPushButton *>(QStringLiteral("pushButton_write"))->click();
    // The write runs while the window goes on. isBusy() turning false marks its end, and the test
    // allows up to 10 s for that.
    QVERIFY(waitUntil([&] { return !s.setup()->isBusy(); }, 10000));
    // Only the one differing module is written, as a single 93 frame for module index 00. No 94
    // frame goes out.
    QCOMPARE(s.received().filter(QRegularExpression(QStringLiteral("^9[34]"))),
             QStringList{QStringLiteral("93 00 ") + hexBytes(expected.options(1))});
    // The console's dump now equals the saved file, and the table lists no differences.
    QVERIFY(sameSetup(setupFromDump(s.sim.dump()), *saved));
    QCOMPARE(table->rowCount(), 0);

    // Linked, Save still writes the file.
    QVERIFY(s.action("actionSave")->isEnabled());
    s.action("actionSave")->trigger();
    QCOMPARE(s.message(), QStringLiteral("Setup saved to studio-b.kavrel.json"));
}

void TestOfflineSetup::keptValuesSurviveEditing_data()
{
    QTest::addColumn<bool>("onMaster");
    QTest::addColumn<int>("box");     // option number, or place in the master table
    QTest::addColumn<SetupFile>("expected");

    SetupFile moduleOther = keptSetup();
    moduleOther.modules[0][3] = 1; // option 4: off in the file
    SetupFile moduleKept = keptSetup();
    moduleKept.modules[0][2] = 1;
    SetupFile masterOther = keptSetup();
    masterOther.master[1] = 1;
    SetupFile masterKept = keptSetup();
    masterKept.master[0] = 1;

    // Each row names the box clicked and the file expected after Save. Clicking another box keeps
    // the 5, while clicking the kept box turns it into 1.
    QTest::newRow("module: another option clicked, 5 kept") << false << 4 << moduleOther;
    QTest::newRow("module: the 5 clicked turns on") << false << 3 << moduleKept;
    QTest::newRow("master: another box clicked, 5 kept") << true << 1 << masterOther;
    QTest::newRow("master: the 5 clicked turns on") << true << 0 << masterKept;
}

void TestOfflineSetup::keptValuesSurviveEditing()
{
    QFETCH(bool, onMaster);
    QFETCH(int, box);
    QFETCH(SetupFile, expected);
    SimWindow s;
    QTemporaryDir dir;
    const QString path = writeSetup(dir, keptSetup());
    QVERIFY(!path.isEmpty());
    s.setup()->openFrom(path);

    QCheckBox *kept = option(s.w.tabs()->widget(0), 3);
    // Both the 5 and master's F3 show as partly checked. The tooltip names the kept value.
    QCOMPARE(kept->checkState(), Qt::PartiallyChecked);
    QVERIFY(kept->toolTip().contains(QLatin1String("Kept as 5")));
    QCOMPARE(masterBoxes(s.w)[0]->checkState(), Qt::PartiallyChecked);
    QCOMPARE(masterBoxes(s.w)[3]->checkState(), Qt::PartiallyChecked); // 0xF3

    QCheckBox *clicked = onMaster ? masterBoxes(s.w)[box] : option(s.w.tabs()->widget(0), box);
    QTest::mouseClick(clicked, Qt::LeftButton);
    // For a master box, its MasterSettings::Table entry names the byte to check; for a module,
    // option n is index n-1. In row two, option 3 goes from 5 to 1, so the box must read Checked.
    const quint8 byte = onMaster ? expected.master[MasterSettings::Table[box].byte] : expected.modules[0][box - 1];
    QCOMPARE(clicked->checkState(), byte == 1 ? Qt::Checked : Qt::Unchecked);
    QVERIFY(s.w.window.isWindowModified());
    // The setup came from a file, so Save writes back to that path without asking for a name.
    s.action("actionSave")->trigger();
    QString error;
    const std::optional<SetupFile> saved = SetupStorage::load(path, &error);
    QVERIFY2(saved, qPrintable(error));
    QVERIFY(sameSetup(*saved, expected));
    // A clicked box is off or on from then on, no longer partly checked.
    QVERIFY(clicked->checkState() != Qt::PartiallyChecked);
    QVERIFY(!clicked->toolTip().contains(QLatin1String("Kept")));
}

// A screen reader's toggle action changes a box without a click: the open
// setup takes it like a click, and the title says it is changed.
void TestOfflineSetup::toggleActionEditsTheSetup_data()
{
    QTest::addColumn<bool>("master");
    QTest::newRow("module 1 option 2") << false;
    QTest::newRow("master auto cue reset") << true;
}

void TestOfflineSetup::toggleActionEditsTheSetup()
{
    QFETCH(bool, master);
    SimWindow s;
    QTemporaryDir dir;
    const QString path = writeSetup(dir, sampleSetup());
    QVERIFY(!path.isEmpty());
    s.setup()->openFrom(path);
    QVERIFY(!s.w.window.isWindowModified());
    QCheckBox *box = master ? s.w.box("checkBox_autoCueReset") : option(s.w.tabs()->widget(0), 2);
    const bool before = box->isChecked();
    // The box must offer an accessible action interface, or the test stops here before toggling.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(box);
    QVERIFY(iface && iface->actionInterface());
    iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(box->isChecked(), !before);
    QVERIFY(s.w.window.isWindowModified());
    // The document's setup in memory already holds the new value, before any Save.
    const SetupFile &now = s.setup()->document().setup();
    if (master)
        QCOMPARE(now.master[MasterSettings::Table[0].byte], quint8(!before));
    else
        QCOMPARE(now.options(1)[1], quint8(!before));
}

void TestOfflineSetup::badFileChangesNothing()
{
    SimWindow s;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.kavrel.json"));
    QByteArray text = sampleSetup().toJson();
    text.replace("\"type\": 3", "\"type\": 4"); // module 6's place says another type than types[5]
    QFile file(path);
    // The write must return the full length, so a short write fails here rather than as a
    // confusing load error.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    file.close();

    s.setup()->openFrom(path);
    auto *box = s.topLevel<QMessageBox>("setupFileError");
    QVERIFY(box);
    // The message names the file first, then the JSON field at fault, modules[5].type.
    QVERIFY2(box->informativeText().startsWith(path + QStringLiteral(": modules[5].type: ")),
             qPrintable(box->informativeText()));
    // A rejected file leaves no document open, no tabs built and Save disabled.
    QVERIFY(!s.setup()->document().isOpen());
    QCOMPARE(s.w.tabs()->count(), 0);
    QVERIFY(!s.action("actionSave")->isEnabled());
    // Closing the box keeps it from staying open into the next test.
    box->close();
}

void TestOfflineSetup::unsavedQuestion_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("goesOn");

    // Nine rows in all: Cancel and Discard for each of the four actions, plus Save for close only.
    const QStringList actions{QStringLiteral("close"), QStringLiteral("open"), QStringLiteral("new"),
                              QStringLiteral("start")};
    for (const QString &action : actions) {
        QTest::addRow("%s, Cancel keeps everything", qPrintable(action)) << action << int(QMessageBox::Cancel) << false;
        QTest::addRow("%s, Discard drops the changes", qPrintable(action)) << action << int(QMessageBox::Discard) << true;
    }
    QTest::newRow("close, Save writes first") << QStringLiteral("close") << int(QMessageBox::Save) << true;
}

void TestOfflineSetup::unsavedQuestion()
{
    QFETCH(QString, action);
    QFETCH(int, answer);
    QFETCH(bool, goesOn);
    SimWindow s;
    // A start needs the simulator ready, and prepare() comes before the setup is opened, for that
    // row only.
    if (action == QLatin1String("start"))
        QVERIFY2(s.prepare(), qPrintable(s.sim.errorText()));
    QTemporaryDir dir;
    const QString path = writeSetup(dir, sampleSetup());
    QVERIFY(!path.isEmpty());
    const QByteArray onDisk = readAll(path);
    s.setup()->openFrom(path);
    QCheckBox *box = option(s.w.tabs()->widget(0), 2);
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(s.w.window.isWindowModified());

    if (action == QLatin1String("close"))
        s.w.window.close();
    else if (action == QLatin1String("open"))
        s.action("actionOpen")->trigger();
    else if (action == QLatin1String("new"))
        s.action("actionNewSetup")->trigger();
    else
        s.w.clickStart();
    auto *question = s.topLevel<QMessageBox>("unsavedQuestion");
    QVERIFY(question);
    QVERIFY(question->text().contains(QLatin1String("studio-b.kavrel.json")));
    // The question comes before the action: while it waits, the window is still shown and no link
    // exists.
    QVERIFY(s.w.window.isVisible());
    QVERIFY(!s.w.window.session().hasLink());
    // The answer column holds a QMessageBox::StandardButton stored as an int.
    question->button(QMessageBox::StandardButton(answer))->click();

    // What the action does once allowed.
    const auto wentOn = [&] {
        // Each action has its own sign of having happened: a hidden window, a shown file or
        // new-setup dialog, or a link.
        if (action == QLatin1String("close"))
            return !s.w.window.isVisible();
        if (action == QLatin1String("open"))
            return visibleDialog(s, "setupFileDialog") != nullptr;
        if (action == QLatin1String("new"))
            return visibleDialog(s, "newSetupDialog") != nullptr;
        return s.w.window.session().hasLink();
    };
    if (goesOn) {
        QVERIFY(waitUntil(wentOn, 5000));
    } else {
        // An action that was refused gets 200 ms in which it must not happen.
        QTest::qWait(200);
        QVERIFY(!wentOn());
    }
    const SetupDocument &document = s.setup()->document();
    // Cancel keeps the edit and the title's no-console state. Discard drops the edit and closes
    // the document, while Save writes the edit and keeps the document open.
    if (answer == QMessageBox::Cancel) {
        QVERIFY(document.isModified());
        QCOMPARE(box->checkState(), Qt::Checked);
        QVERIFY(s.w.window.windowTitle().contains(QLatin1String("(no console)")));
    } else {
        QVERIFY(!document.isModified());
        QCOMPARE(document.isOpen(), answer == QMessageBox::Save);
    }
    SetupFile expected = sampleSetup();
    if (answer == QMessageBox::Save)
        expected.modules[0][1] = 1;
    QString error;
    const std::optional<SetupFile> saved = SetupStorage::load(path, &error);
    QVERIFY2(saved, qPrintable(error));
    QVERIFY(sameSetup(*saved, expected));
    // Unless Save was chosen, the file on disk is byte for byte what it was before the question.
    if (answer != QMessageBox::Save)
        QCOMPARE(readAll(path), onDisk);
    // A discarded setup is not compared to the console.
    if (action == QLatin1String("start") && goesOn) {
        // Once the link is up and 300 ms have passed, no comparison dialog may exist.
        QVERIFY(waitUntil([&] { return s.w.window.session().isLinked(); }, 5000));
        QTest::qWait(300);
        QVERIFY(!s.setup()->comparisonDialog());
    }
    // Dialogs opened by the open and new rows are rejected, so none stay open after the test.
    for (const char *name : {"setupFileDialog", "newSetupDialog"})
        if (QDialog *dialog = visibleDialog(s, name))
            dialog->reject();
}

void TestOfflineSetup::newSetupSavesTheChosenTypes()
{
    SimWindow s;
    QTemporaryDir dir;
    s.action("actionNewSetup")->trigger();
    auto *dialog = s.topLevel<QDialog>("newSetupDialog");
    QVERIFY(dialog);
    // choose() returns false when the combo box has no such entry. findText then gives -1, and
    // setCurrentIndex(-1) clears the choice.
    const auto choose = [&](int place, const QString &name) {
        auto *choice = dialog->findChild<QComboBox *>(QStringLiteral("comboBox_type_%1").arg(place));
        const int index = choice->findText(name);
        choice->setCurrentIndex(index);
        return index >= 0;
    };
    QVERIFY(choose(1, QStringLiteral("Type 2 module")));
    QVERIFY(choose(2, QStringLiteral("Type 1 module")));
    QVERIFY(choose(16, QStringLiteral("Type 3 module")));
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("lineEdit_id")), QStringLiteral("Studio C"));
    dialog->accept();

    QVERIFY2(s.w.window.windowTitle().contains(QStringLiteral("Untitled (no console)")),
             qPrintable(s.w.window.windowTitle()));
    QVERIFY(s.w.window.isWindowModified());
    QCOMPARE(s.w.tabs()->count(), 16);
    // Place 5 was not chosen, and its page shows the empty label. isHidden() checks only the
    // label's own flag, which works while that tab is not current.
    QVERIFY(!s.w.tabs()->widget(4)->findChild<QLabel *>(QStringLiteral("label_empty"))->isHidden());
    s.w.tabs()->setCurrentIndex(1);
    // Option 5 of module 2 becomes modules[1][4] in the expected file below.
    QTest::mouseClick(option(s.w.tabs()->widget(1), 5), Qt::LeftButton);

    // Save asks for a name: it has none yet.
    s.action("actionSave")->trigger();
    // The new setup has no file name yet, so Save opens the file dialog in save mode.
    auto *files = s.topLevel<QFileDialog>("setupFileDialog");
    QVERIFY(files);
    QCOMPARE(files->acceptMode(), QFileDialog::AcceptSave);
    const QString path = dir.filePath(QStringLiteral("studio-c.kavrel.json"));
    files->selectFile(path);
    // QFileDialog declares accept() protected. Calling it through QDialog reaches the same
    // override.
    static_cast<QDialog *>(files)->accept();
    // Waits up to 5 s for the chosen file to appear.
    QVERIFY(waitUntil([&] { return QFile::exists(path); }, 5000));
    QVERIFY(!s.w.window.isWindowModified());
    QVERIFY(s.w.window.windowTitle().contains(QStringLiteral("studio-c.kavrel.json (no console)")));

    QString error;
    const std::optional<SetupFile> saved = SetupStorage::load(path, &error);
    QVERIFY2(saved, qPrintable(error));
    // Places and options not set here keep a default SetupFile's values.
    SetupFile expected;
    expected.idText = "Studio C";
    expected.types[0] = 2;
    expected.types[1] = 1;
    expected.types[15] = 3;
    expected.modules[1][4] = 1;
    QVERIFY(sameSetup(*saved, expected));
}

void TestOfflineSetup::onAirWarns_data()
{
    QTest::addColumn<QString>("lamp");
    QTest::addColumn<int>("index");
    QTest::newRow("On Air 1") << QStringLiteral("onair1") << int(ConsoleSnapshot::OnAir1);
    QTest::newRow("On Air 2") << QStringLiteral("onair2") << int(ConsoleSnapshot::OnAir2);
}

void TestOfflineSetup::onAirWarns()
{
    QFETCH(QString, lamp);
    QFETCH(int, index);
    SimWindow s;
    QVERIFY2(s.start(), qPrintable(s.sim.errorText()));
    // value_or(false) treats a lamp that has not been reported yet as off.
    const auto lit = [&] { return s.w.window.session().snapshot().lamps[index].value_or(false); };
    s.sim.send(lamp + QStringLiteral(" on"));
    QVERIFY(waitUntil(lit, 5000));
    QTemporaryDir dir;
    // The file differs from the console, so opening it while linked brings up the comparison
    // dialog at once.
    const QString path = writeSetup(dir, changedSetup(sampleSetup(), {1}, false));
    QVERIFY(!path.isEmpty());

    s.setup()->openFrom(path);
    auto *dialog = s.topLevel<QDialog>("setupCompareDialog");
    QVERIFY(dialog);
    auto *warning = dialog->findChild<QLabel *>(QStringLiteral("label_onAir"));
    QVERIFY(warning->isVisible());
    QCOMPARE(warning->text(), QStringLiteral("On Air is lit: writing changes the console during a broadcast."));
    s.sim.send(lamp + QStringLiteral(" off"));
    // The warning follows the lamp while the dialog stays open, and turning the lamp off hides it.
    QVERIFY(waitUntil([&] { return !warning->isVisible(); }, 5000));
    dialog->close();
}

QTEST_MAIN(TestOfflineSetup)
#include "tst_offlinesetup.moc"
