#pragma once

#include "consolesearch.h"

#include <QDialog>
#include <QStringList>

namespace Ui {
class SearchDialog;
}
class QListWidgetItem;

// "Search for Kavrel": probes the given ports at once and lists what each
// one is, row by row as the answers come. "Use" (or a double-click) on a
// console's row hands its port to portChosen(); nothing starts a link.
// Closing the dialog cancels the search and closes every port it opened.
class SearchDialog final : public QDialog
{
    Q_OBJECT

public:
    // runningTarget: the port of the window's running link, never probed.
    SearchDialog(const QStringList &targets, const QString &runningTarget, QWidget *parent = nullptr);
    ~SearchDialog() override;

    void startSearch();
    ConsoleSearch &search() { return m_search; }
    // Shown under the list, e.g. why a port could not be used.
    void showNote(const QString &text);

    void done(int result) override;

signals:
    void portChosen(const QString &target);

private:
    void showResult(int index, const SearchResult &result);
    void searchEnded();
    void updateUse();
    void use(QListWidgetItem *item);

    Ui::SearchDialog *ui;
    ConsoleSearch m_search;
    const QStringList m_targets;
    const QString m_runningTarget;
};
