#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "common/common.h"
#include "common/unicode.h"
#include "file_safety/file_safety.h"
#include "pellwick/pellwick.h"

namespace pellwick {

namespace utils {

namespace {

struct Unit {
  std::string_view name;
  std::uint64_t multiplier;
};

constexpr std::array size_units = {
    Unit{"b", 1},         Unit{"kb", 1000},        Unit{"ko", 1000},       Unit{"mb", 1000000},
    Unit{"mo", 1000000},  Unit{"gb", 1000000000},  Unit{"go", 1000000000}, Unit{"kib", 1024},
    Unit{"mib", 1048576}, Unit{"gib", 1073741824},
};

constexpr std::array duration_units = {
    Unit{"s", 1},     Unit{"sec", 1},     Unit{"secs", 1},     Unit{"seconds", 1},
    Unit{"m", 60},    Unit{"min", 60},    Unit{"mins", 60},    Unit{"minutes", 60},
    Unit{"h", 3600},  Unit{"hr", 3600},   Unit{"hrs", 3600},   Unit{"hours", 3600},
    Unit{"d", 86400}, Unit{"day", 86400}, Unit{"days", 86400},
};

// Removes characters with the Unicode White_Space property from both ends of
// valid UTF-8.
std::string_view trim_white_space(std::string_view text) {
  using common::unicode::decode_utf8;
  using common::unicode::is_white_space;
  std::size_t begin = 0;
  char32_t c;
  while (begin < text.size()) {
    const std::size_t size = decode_utf8(text, begin, c);
    if (size == 0 || !is_white_space(c)) break;
    begin += size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t last = end - 1;
    while (last > begin && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
    if (decode_utf8(text, last, c) != end - last || !is_white_space(c)) break;
    end = last;
  }
  return text.substr(begin, end - begin);
}

template <std::size_t N>
std::optional<std::uint64_t> parse_with_units(std::string_view text,
                                              const std::array<Unit, N>& units) {
  // Invalid UTF-8 becomes U+FFFD, which no unit contains.
  const std::string valid = common::display_text(text);
  // Full lowercasing with the root locale: the result must not depend on
  // the machine's language settings.
  std::string lower;
  common::unicode::append_lower(lower, trim_white_space(valid));

  std::uint64_t number = 0;
  std::size_t i = 0;
  while (i < lower.size() && lower[i] >= '0' && lower[i] <= '9') {
    const std::uint64_t digit = static_cast<std::uint64_t>(lower[i] - '0');
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
    ++i;
  }
  if (i == 0) return std::nullopt;

  const std::string_view unit = trim_white_space(std::string_view(lower).substr(i));
  for (const Unit& candidate : units) {
    if (unit != candidate.name) continue;
    if (number > UINT64_MAX / candidate.multiplier) return std::nullopt;
    return number * candidate.multiplier;
  }
  return std::nullopt;
}

common::Status system_error(int errnum) {
  return common::unexpected(common::os_error_text(errnum));
}

common::Status zip_failure(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  return common::unexpected(std::move(text));
}

// Sizes and offsets go into the ordinary 32-bit fields of the archive; the
// largest value there is reserved as the marker of the wider format.
constexpr std::uint64_t largest_packable = 0xFFFFFFFEu;

// The file that is packed: its bytes and the identity of the file they came
// from, so that only that very file is removed afterwards.
struct LogContent {
  std::string bytes;
  dev_t device = 0;
  ino_t inode = 0;
};

common::Result<LogContent> read_log(const std::filesystem::path& file) {
  // O_NONBLOCK (in read_file): a FIFO in the log folder must not hang the
  // start-up.
  file_safety::FileStamp stamp;
  auto bytes = file_safety::read_file(file, nullptr, &stamp, largest_packable);
  if (!bytes) {
    // Anything but a regular file or a folder is refused as invalid.
    const int number = bytes.error().system_error();
    if (number == EINVAL) return common::unexpected(common::os_error_text(EINVAL));
    return common::unexpected(bytes.error().text());
  }
  // The file may have grown while it was read.
  if (bytes.value().size() > largest_packable) {
    return common::unexpected(common::os_error_text(EFBIG));
  }
  // The path itself must be the file that was read: a symbolic link (or a
  // link put in its place meanwhile) leads to data that is not the log's.
  struct stat own {};
  if (::lstat(file.c_str(), &own) != 0) return common::unexpected(common::os_error_text(errno));
  if (!S_ISREG(own.st_mode) || own.st_dev != static_cast<dev_t>(stamp.device) ||
      own.st_ino != static_cast<ino_t>(stamp.inode)) {
    return common::unexpected(common::os_error_text(ELOOP));
  }
  return LogContent{std::move(bytes).value(), static_cast<dev_t>(stamp.device),
                    static_cast<ino_t>(stamp.inode)};
}

// The moment `now` in UTC as the ZIP format's DOS time and date fields.
std::pair<zip_uint16_t, zip_uint16_t> dos_time_and_date(std::time_t now) {
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  // The DOS date starts in 1980 and ends in 2107.
  const int year =
      utc.tm_year + 1900 < 1980 ? 1980 : (utc.tm_year + 1900 > 2107 ? 2107 : utc.tm_year + 1900);
  const auto time =
      static_cast<zip_uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
  const auto date =
      static_cast<zip_uint16_t>(((year - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
  return {time, date};
}

struct SourceDeleter {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceDeleter>;

// Builds the whole archive in memory: one entry `entry_name` holding `data`,
// Deflate at the default level, modified at `now`.
common::Result<std::string> build_archive(const std::string& entry_name, const std::string& data,
                                          std::time_t now) {
  zip_error_t error;
  zip_error_init(&error);
  SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) {
    common::Status failed = zip_failure(&error);
    zip_error_fini(&error);
    return common::unexpected(std::move(failed).error());
  }
  // The archive object drops its reference at close; ours keeps the bytes.
  zip_source_keep(buffer.get());
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(buffer.get());  // the reference handed to the failed open
    common::Status failed = zip_failure(&error);
    zip_error_fini(&error);
    return common::unexpected(std::move(failed).error());
  }
  zip_error_fini(&error);

  auto fail = [&]() -> common::Result<std::string> {
    std::string text = zip_error_strerror(zip_get_error(archive));
    zip_discard(archive);
    return common::unexpected(std::move(text));
  };
  zip_source_t* entry = zip_source_buffer(archive, data.data(), data.size(), 0);
  if (entry == nullptr) return fail();
  const zip_int64_t index = zip_file_add(archive, entry_name.c_str(), entry, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(entry);
    return fail();
  }
  const auto [dos_time, dos_date] = dos_time_and_date(now);
  // Level 0 would mean libzip's own choice, which is the strongest level;
  // zlib's usual default level is what is wanted.
  constexpr zip_uint32_t default_deflate_level = 6;
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                               default_deflate_level) != 0 ||
      zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), dos_time, dos_date, 0) != 0) {
    return fail();
  }
  if (zip_close(archive) != 0) return fail();

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer.get(), &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
      zip_source_open(buffer.get()) != 0) {
    return common::unexpected(std::string(zip_error_strerror(zip_source_error(buffer.get()))));
  }
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const zip_int64_t n = zip_source_read(buffer.get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      std::string text = zip_error_strerror(zip_source_error(buffer.get()));
      zip_source_close(buffer.get());
      return common::unexpected(std::move(text));
    }
    done += static_cast<std::size_t>(n);
  }
  zip_source_close(buffer.get());
  return bytes;
}

// Creates "<stamp>.zip" in `folder`, or "<stamp> (1).zip", "<stamp> (2).zip"
// and so on when the name is taken: an existing file is never overwritten.
common::Result<std::pair<file_safety::FileHandle, std::filesystem::path>> create_archive_file(
    const std::filesystem::path& folder, const std::string& stamp) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = stamp;
    if (attempt > 0) {
      name += " (";
      name += std::to_string(attempt);
      name += ')';
    }
    name += ".zip";
    std::filesystem::path path = folder / name;
    file_safety::FileHandle file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file) return std::pair{std::move(file), std::move(path)};
    if (errno == EINTR) {
      --attempt;
      continue;
    }
    if (errno != EEXIST) return common::unexpected(common::os_error_text(errno));
  }
  return common::unexpected(common::os_error_text(EEXIST));
}

}  // namespace

std::string get_time() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r, unlike localtime, shares no buffer between threads.
  ::localtime_r(&now, &local);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buffer, n);
}

std::optional<std::uint64_t> parse_file_size(std::string_view text) {
  return parse_with_units(text, size_units);
}

std::optional<std::uint64_t> parse_duration(std::string_view text) {
  return parse_with_units(text, duration_units);
}

common::Status compress_to_zip(const std::filesystem::path& file,
                               const std::filesystem::path& folder) {
  const std::string stamp = get_time();
  const std::time_t now = std::time(nullptr);
  if (!file.has_filename()) return system_error(EISDIR);

  // Everything that can fail before the archive exists is done first, so a
  // failure leaves no file behind.
  auto content = read_log(file);
  if (!content) return common::unexpected(std::move(content).error());
  auto archive = build_archive(common::display_text(file.filename()), content->bytes, now);
  if (!archive) return common::unexpected(std::move(archive).error());
  // Data that does not compress can outgrow the 32-bit fields even when the
  // log itself fits; the writer would then switch to the wider format.
  if (archive.value().size() > largest_packable) return system_error(EFBIG);

  auto created = create_archive_file(folder, stamp);
  if (!created) return common::unexpected(std::move(created).error());
  file_safety::FileHandle& fd = created->first;
  const std::filesystem::path& archive_path = created->second;
  int err = file_safety::write_all(fd.get(), archive.value());
  // The log goes away next: its archive must be on disk first.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  const int close_err = fd.close();
  if (err == 0) err = close_err;
  if (err != 0) {
    ::unlink(archive_path.c_str());
    return system_error(err);
  }

  // Remove the log only if it is still the file that was packed and has not
  // grown since (another run may append to it meanwhile). Otherwise, or when
  // it cannot be removed, the log stays and its archive goes, so that the
  // next start packs it whole and no entry is lost or archived twice.
  struct stat st {};
  common::Status removed;
  if (::stat(file.c_str(), &st) != 0) {
    removed = system_error(errno);
  } else if (st.st_dev != content->device || st.st_ino != content->inode ||
             static_cast<std::uint64_t>(st.st_size) != content->bytes.size()) {
    removed = common::unexpected(std::string("the file changed while it was packed"));
  } else if (::unlink(file.c_str()) != 0) {
    removed = system_error(errno);
  }
  if (!removed) ::unlink(archive_path.c_str());
  return removed;
}

}  // namespace utils

}  // namespace pellwick
