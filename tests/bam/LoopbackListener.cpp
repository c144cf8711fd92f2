/*
 * Counts connections to a loopback port that the kernel picks, closing each at once. A background
 * thread polls the non-blocking socket, and count() and stopAndCount() also empty the queue
 * themselves, so both threads may raise the atomic counter.
 */
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

LoopbackListener::LoopbackListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackListener::~LoopbackListener() {
  // The thread must have ended before its descriptor is closed.
  stopAndCount();
  ::close(fd_);
}

int LoopbackListener::stopAndCount() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  acceptWaiting();
  return connections_;
}

int LoopbackListener::count() {
  acceptWaiting();
  return connections_;
}

void LoopbackListener::serve() {
  pollfd waiting{fd_, POLLIN, 0};
  while (!stop_) {
    // The 20 ms timeout lets the loop notice stop_ when nobody connects.
    if (::poll(&waiting, 1, 20) > 0) acceptWaiting();
  }
}

void LoopbackListener::acceptWaiting() {
  for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0;) {
    ++connections_;
    ::close(client);
  }
}
