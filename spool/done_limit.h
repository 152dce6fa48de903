// The limit to what done/ keeps (--keep-days N): the folders done/YYYY-MM-DD/ of days more than N
// days before today are removed with what they hold. Every file in done/ got there after its
// recalculation step took its list (spool/walk.h), so what is removed has reached the step; and
// while a move into done/ is under way (a ".NAME.moving" marker in work/, which a kill can leave
// for the next start) nothing is removed, so that no move loses its records.
#pragma once

#include <string>

namespace spool {

// Removes the folders of done/ older than keepDays days (nothing when keepDays is 0). today: the
// date YYYY-MM-DD of today, in local time. Returns how many folders were removed.
int removeOldDone(const std::string& spool, int keepDays, const std::string& today);

// The date YYYY-MM-DD that lies days before date (YYYY-MM-DD), in the calendar; "" for a date
// that is not of that form.
std::string daysBefore(const std::string& date, int days);

}  // namespace spool
