// Helpers shared by the sources of pellwick; not part of its interface.
#pragma once

#include <string_view>

namespace pellwick::detail {

/// Writes all of `data` to `fd`, continuing after partial writes and
/// repeating interrupted ones. Returns 0, or the errno of the failing write
/// (EIO when the system accepted nothing).
int write_all(int fd, std::string_view data);

}  // namespace pellwick::detail
