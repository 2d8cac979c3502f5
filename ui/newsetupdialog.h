#pragma once

#include "setupfile.h"

#include <QDialog>

#include <array>

class QComboBox;
class QLineEdit;

// File > New Setup: a module type for each of the 16 places and an
// optional id text. The setup it makes has every option off and every
// master byte 0.
class NewSetupDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit NewSetupDialog(QWidget *parent = nullptr);

    SetupFile setup() const;

private:
    std::array<QComboBox *, Protocol::ModuleCount> m_types{};
    QLineEdit *m_id = nullptr;
};
