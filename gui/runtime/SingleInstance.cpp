/*
 * Lets a second start find the first over a local socket. The later process sends the line
 * "restore" and waits for "ok"; the listening one brings its window forward, replies and emits
 * RestoreRequested. Both sides must build the channel with the same name, which ServerName derives
 * from user and root folder.
 */
#include "gui/runtime/SingleInstance.h"

#include <QCryptographicHash>
#include <QLocalSocket>

namespace kes::gui {

QString SingleInstanceChannel::ServerName(const std::string& user, const std::string& rootFolder) {
  // The newline keeps the two parts apart, so "ab" with "c" and "a" with "bc" hash differently.
  // Sixteen hex digits keep 64 bits of the hash.
  const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(user + '\n' + rootFolder),
                                                   QCryptographicHash::Sha256)
                              .toHex()
                              .left(16);
  return QStringLiteral("kestrova-") + QString::fromLatin1(hash);
}

SingleInstanceChannel::SingleInstanceChannel(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)) {}

SingleInstanceChannel::~SingleInstanceChannel() {
  if (server_) server_->close();
}

bool SingleInstanceChannel::AskRunningInstanceToRestore(int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(name_);
  // Each of the three waits gets the full timeout, so 1000 ms can add up to about three seconds.
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write("restore\n");
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  // The answer tells that a live instance read the request, not just a lingering socket.
  if (!socket.waitForReadyRead(timeoutMs)) return false;
  return socket.readLine().trimmed() == "ok";
}

bool SingleInstanceChannel::Listen() {
  server_ = std::make_unique<QLocalServer>();
  // Must precede listen, which applies the option when it creates the socket; access is limited to
  // the same user.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name_)) {
    // A live instance (several may run when only one is not required) keeps its name.
    {
      QLocalSocket probe;
      probe.connectToServer(name_);
      if (probe.waitForConnected(200)) {
        server_.reset();
        return false;
      }
    }
    // A crashed instance leaves its socket file behind; nobody answers on it.
    QLocalServer::removeServer(name_);
    if (!server_->listen(name_)) return false;
  }
  connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstanceChannel::OnConnection);
  return true;
}

void SingleInstanceChannel::OnConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // One readyRead may bring several lines or part of one; an incomplete line stays buffered
      // until the rest arrives.
      while (socket->canReadLine()) {
        if (socket->readLine().trimmed() != "restore") continue;
        ++restores_;
        if (window_) {
          window_->showNormal();
          window_->raise();
          window_->activateWindow();
        }
        socket->write("ok\n");
        // Pushes the reply out before the signal's handlers run, since the other process is
        // waiting for it with a timeout.
        socket->flush();
        emit RestoreRequested();
      }
    });
  }
}

}  // namespace kes::gui
