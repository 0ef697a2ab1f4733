#pragma once
// Steps of a test run as an ordinary user would run them: on a thread of
// their own whose effective capabilities are dropped, so that the
// permission bits of files and folders hold for them even when the tests
// run as root.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace addons_test {

template <class Body>
void as_ordinary_user(Body&& body) {
  std::thread ordinary([&] {
    // Capabilities belong to a thread: only this one loses them.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
      ADD_FAILURE() << "capget";
      return;
    }
    for (auto& set : data) set.effective = 0;
    if (::syscall(SYS_capset, &header, data) != 0) {
      ADD_FAILURE() << "capset";
      return;
    }
    body();
  });
  ordinary.join();
}

}  // namespace addons_test
