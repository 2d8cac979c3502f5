#pragma once

#include "stationfeed.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QSpinBox;

// The station view's broker as a setting: host, port, TLS, user and
// password. Empty host: the broker of the window's outputs file. The
// password goes to the desktop's keyring, never to a file.
class StationBrokerDialog final : public QDialog
{
    Q_OBJECT

public:
    StationBrokerDialog(const StationFeed::Broker &current, QWidget *parent = nullptr);

    StationFeed::Broker broker() const;

    // The setting (password from the keyring: see readPassword()); an
    // empty host when none is set.
    static StationFeed::Broker saved();
    static void save(const StationFeed::Broker &broker);
    // ready(password) later, empty when the keyring has none.
    static void readPassword(const StationFeed::Broker &broker, QObject *context,
                             std::function<void(const QByteArray &)> ready);

private:
    QLineEdit *m_host;
    QSpinBox *m_port;
    QCheckBox *m_tls;
    QLineEdit *m_user;
    QLineEdit *m_password;
};
