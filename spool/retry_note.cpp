/*
 * Writes the next try's time, rounded to whole seconds, as a hidden note in work/; a note that
 * cannot be opened is skipped.
 */
#include "spool/retry_note.h"

#include <cstdio>

namespace spool {

void noteNextTry(const std::string& work, const std::string& name, double atSeconds) {
  std::FILE* note = std::fopen((work + "/." + name + kRetryMarker).c_str(), "wb");
  if (note == nullptr) return;
  std::fprintf(note, "%.0f\n", atSeconds);
  std::fclose(note);
}

}  // namespace spool
