#include "tarvekSQL/recalc_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tarvekSQL/booking_file.h"
#include "tarvekSQL/console.h"

namespace {

// schema (20) + pnr (8) + date (10), two commas, CR LF and the NUL, with room to spare.
constexpr std::size_t kLineCapacity = sizeof BookingRecord::schema + sizeof BookingRecord::pnr +
                                      sizeof BookingRecord::date + 4;

}  // namespace

bool appendListLine(const char* recalcPath, const BookingRecord& booking) {
  char line[kLineCapacity];
  int length = std::snprintf(line, sizeof line, "%s,%s,%s\r\n", booking.schema, booking.pnr,
                             booking.date);
  // The list line without its CR LF, as standard error names it.
  const int shown = length - 2;

  int list = open(recalcPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (list < 0) {
    reportProblem("cannot write to the recalculation list %s (%s); line lost: %.*s", recalcPath,
                  std::strerror(errno), shown, line);
    return false;
  }
  // Where the line begins: a short write is cut back to here.
  struct stat before {};
  bool sized = fstat(list, &before) == 0;
  ssize_t written;
  do {
    written = write(list, line, static_cast<std::size_t>(length));
  } while (written < 0 && errno == EINTR);
  char reason[96];
  std::snprintf(reason, sizeof reason, "%s", std::strerror(errno));
  bool complete = written == length;
  if (!complete && written >= 0) {
    std::snprintf(reason, sizeof reason, "only %zd of %d bytes written", written, length);
    if (written > 0 && (!sized || ftruncate(list, before.st_size) != 0)) {
      reportProblem("recalculation list %s: a partly written line could not be cut off (%s)",
                    recalcPath, std::strerror(errno));
    }
  }
  if (close(list) != 0 && complete) {
    complete = false;
    std::snprintf(reason, sizeof reason, "%s", std::strerror(errno));
  }
  if (!complete) {
    reportProblem("cannot write to the recalculation list %s (%s); line lost: %.*s", recalcPath,
                  reason, shown, line);
  }
  return complete;
}
