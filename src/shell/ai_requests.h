#pragma once
// The assistant's running answer streams, so that a page can stop one.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "rt/rt.h"

namespace shell {

// Request id -> that request's cancel signal.
class AiRequests {
 public:
  std::shared_ptr<rt::WakeSignal> add(const std::string& request_id);
  void remove(const std::string& request_id);
  // Wakes the cancel signal of a running request; false when none runs.
  bool cancel(const std::string& request_id);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<rt::WakeSignal>> running_;
};

}  // namespace shell
