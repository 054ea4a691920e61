#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "pellwick/pellwick.h"
#include "pellwick/private.h"

namespace pellwick {

namespace detail {

int write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace detail

namespace utils {

std::string get_time() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r, unlike localtime, shares no buffer between threads.
  ::localtime_r(&now, &local);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buffer, n);
}

}  // namespace utils

}  // namespace pellwick
