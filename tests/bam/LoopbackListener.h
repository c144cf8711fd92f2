#pragma once

#include <atomic>
#include <thread>

// A TCP listener on 127.0.0.1 at a free port that accepts and at once closes
// every connection, counting them: a stand-in server for checking that no
// connection is ever made.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // Connections made so far.
  int count();
  // Stops listening and returns the number of connections made, those still
  // waiting to be accepted included.
  int stopAndCount();

 private:
  void serve();
  void acceptWaiting();

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};
