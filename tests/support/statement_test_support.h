// For the statement tests: bookings in their fixed fields, SQLite files read and written past the
// session under test.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SQLHlp/sql_runtime.h"
#include "gtest/gtest.h"
#include "tarvekSQL/booking_file.h"
#include "tests/support/booking_record.h"

namespace statement_test {

// A booking as the booking file delivers it; each text cut to its field.
inline BookingRecord makeBooking(const char* pnr, const char* date, const char* time,
                                 const char* funcType, const char* funcCode = "A1 ",
                                 const char* costCentre = "KST1") {
  return bookingRecord({.schema = "ALPHA               ",
                        .pnr = pnr,
                        .date = date,
                        .time = time,
                        .funcType = funcType,
                        .funcCode = funcCode,
                        .costCentre = costCentre});
}

// One row of a query: each column as text, nullopt for NULL.
using Row = std::vector<std::optional<std::string>>;

// Runs sql (one or more statements) on the SQLite file at path through a connection of its own,
// which waits for locks like the backend. Returns the rows of the last statement.
inline std::vector<Row> sqliteQuery(const std::string& path, const std::string& sql) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path;
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 10000);
  const char* rest = sql.c_str();
  while (*rest != '\0') {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, rest, -1, &statement, &rest) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db) << " in: " << sql;
      break;
    }
    if (statement == nullptr) break;
    rows.clear();
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      Row row;
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const unsigned char* text = sqlite3_column_text(statement, column);
        if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                       sqlite3_column_bytes(statement, column)));
        }
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(db) << " in: " << sql;
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

// Another session's lock on a schema file, as a user holds a table locked: a connection of its
// own with a write transaction open (BEGIN EXCLUSIVE). It is held until release() or for heldFor
// at most, so that a statement that would wait for ever fails its test instead of hanging it.
class SchemaFileLock {
 public:
  explicit SchemaFileLock(const std::string& path,
                          std::chrono::milliseconds heldFor = std::chrono::seconds(20)) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot lock " << path << ": " << sqlite3_errmsg(db_);
    }
    holder_ = std::thread([this, heldFor] {
      std::unique_lock<std::mutex> lock(mutex_);
      released_.wait_for(lock, heldFor, [this] { return releaseAsked_; });
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db_);
    });
  }
  ~SchemaFileLock() { release(); }
  SchemaFileLock(const SchemaFileLock&) = delete;
  SchemaFileLock& operator=(const SchemaFileLock&) = delete;

  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      releaseAsked_ = true;
    }
    released_.notify_one();
    if (holder_.joinable()) holder_.join();
  }

 private:
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::condition_variable released_;
  bool releaseAsked_ = false;
  std::thread holder_;
};

}  // namespace statement_test
