// Item access of CPLRegistryAccess against bare prepared SQLite statements on the same kind of
// store, measured in the same run. Each benchmark alternates one of ours with one of the baseline's
// and reports `ratio`: the median time of ours over the median time of the baseline.
//
//   BM_GetItemRegistryNumber: lock, open, read, close, unlock, against a prepared SELECT of the
//     very row that holds the value in the registry's own database (goal: at most 1.5).
//   BM_SetItemRegistryNumber: the same write path, against a prepared upsert in a database with the
//     registry's durability (rollback journal, synchronous=EXTRA).
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/bench_support.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"

namespace {

using Clock = std::chrono::steady_clock;

// Throws on any result code but OK, DONE or ROW, so one helper serves open, exec, prepare and step
// calls. The message is read from `db`, so pass the connection that made the failing call.
void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

sqlite3* OpenDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db, "open");
  sqlite3_busy_timeout(db, 5000);
  Check(sqlite3_exec(db, "PRAGMA synchronous = EXTRA", nullptr, nullptr, nullptr), db, "pragma");
  Check(sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr), db, "pragma");
  return db;
}

// Folds ASCII letters only, whatever the locale: "StartupDelay" becomes "startupdelay", and all
// other bytes stay as they are.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return text;
}

// The row id of a key path in the registry's database, found the way the store walks it.
sqlite3_int64 KeyId(sqlite3* db, const std::vector<std::string>& path) {
  sqlite3_stmt* find = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2", -1, &find,
                           nullptr),
        db, "prepare");
  sqlite3_int64 id = 1;  // HKEY_LOCAL_MACHINE
  for (const std::string& name : path) {
    std::string folded = Lower(name);
    // A statement that has been stepped must be reset before SQLite accepts new bindings.
    sqlite3_reset(find);
    sqlite3_bind_int64(find, 1, id);
    // Bound as a blob because SQLite never finds a text value equal to a blob. SQLITE_TRANSIENT
    // makes SQLite take its own copy of the bytes.
    sqlite3_bind_blob(find, 2, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(find) != SQLITE_ROW) throw std::runtime_error("key not found: " + name);
    // The row found becomes the parent for the next name, so the walk goes down one level per
    // element and an empty path yields the root.
    id = sqlite3_column_int64(find, 0);
  }
  sqlite3_finalize(find);
  return id;
}

// Times one call of each side per iteration; the middle timestamp ends the first interval and
// starts the second. Medians keep a few slow calls from moving the result: 3000 ns against 2000 ns
// gives a ratio of 1.5, and below 1 ours is faster.
template <typename Ours, typename Baseline>
void Compare(benchmark::State& state, Ours ours, Baseline baseline) {
  std::vector<double> ours_ns;
  std::vector<double> baseline_ns;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    ours();
    Clock::time_point middle = Clock::now();
    baseline();
    Clock::time_point end = Clock::now();
    ours_ns.push_back(std::chrono::duration<double, std::nano>(middle - start).count());
    baseline_ns.push_back(std::chrono::duration<double, std::nano>(end - middle).count());
  }
  double ours_median = lvbench::Median(ours_ns);
  double baseline_median = lvbench::Median(baseline_ns);
  state.counters["ours_ns"] = ours_median;
  state.counters["baseline_ns"] = baseline_median;
  state.counters["ratio"] = baseline_median > 0 ? ours_median / baseline_median : 0;
}

void BM_GetItemRegistryNumber(benchmark::State& state) {
  CPLRegistryAccess access;
  win::DWORD delay = 60;
  // Written first so that the key path and the row exist before KeyId and the baseline's SELECT
  // look for them.
  if (!access.SetItemRegistry(ConfigItem::StartupDelay, 0, sizeof delay, &delay)) {
    state.SkipWithError("cannot write the item");
    return;
  }
  // LUMIVOX_REGISTRY must be set by now, since a std::string is built from it.
  sqlite3* db = OpenDatabase(getenv("LUMIVOX_REGISTRY"));
  // The path is resolved once, outside the timing, so the baseline pays only for the final row
  // lookup.
  sqlite3_int64 key = KeyId(db, {"SOFTWARE", "Brenmoor", "Lumivox Receiver", "PLM"});
  const std::string folded = Lower("StartupDelay");
  sqlite3_stmt* read = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2", -1,
                           &read, nullptr),
        db, "prepare");

  Compare(
      state,
      [&] {
        win::DWORD value = 0;
        if (!access.GetItemRegistry(ConfigItem::StartupDelay, 0, sizeof value, &value)) {
          state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(value);
      },
      [&] {
        sqlite3_reset(read);
        sqlite3_bind_int64(read, 1, key);
        // SQLITE_STATIC avoids a copy; `folded` must therefore outlive the statement's use.
        sqlite3_bind_blob(read, 2, folded.data(), static_cast<int>(folded.size()), SQLITE_STATIC);
        win::DWORD value = 0;
        // The size check keeps the copy within `value`; a missing row or another size leaves it 0.
        if (sqlite3_step(read) == SQLITE_ROW && sqlite3_column_bytes(read, 1) == sizeof value) {
          std::memcpy(&value, sqlite3_column_blob(read, 1), sizeof value);
        }
        benchmark::DoNotOptimize(value);
      });
  sqlite3_finalize(read);
  sqlite3_close(db);
}

void BM_SetItemRegistryNumber(benchmark::State& state) {
  CPLRegistryAccess access;
  sqlite3* db = OpenDatabase(lvbench::ScratchDir() + "/baseline.sqlite");
  // The primary key on (key, folded) is what the upsert's ON CONFLICT clause needs as its target.
  // IF NOT EXISTS lets the function run again on the same file.
  Check(sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name BLOB NOT NULL,"
                     " folded BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
                     " PRIMARY KEY(key, folded)) WITHOUT ROWID",
                     nullptr, nullptr, nullptr),
        db, "schema");
  sqlite3_stmt* write = nullptr;
  Check(
      sqlite3_prepare_v2(db,
                         "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, 4, ?4)"
                         " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type,"
                         " data = excluded.data",
                         -1, &write, nullptr),
      db, "prepare");
  const std::string name = "PLMinDiskSpace";
  const std::string folded = Lower(name);
  win::DWORD megabytes = 0;

  Compare(
      state,
      [&] {
        // Each pass stores a new number, and the baseline then writes that same number: 1 on the
        // first pass, 2 on the second.
        ++megabytes;
        if (!access.SetItemRegistry(ConfigItem::PLMinDiskSpace, 0, sizeof megabytes, &megabytes)) {
          state.SkipWithError("write failed");
        }
      },
      [&] {
        sqlite3_reset(write);
        // With key and name fixed, a pass inserts the row if it is absent and otherwise updates
        // it, so the table stays at one row.
        sqlite3_bind_int64(write, 1, 7);
        sqlite3_bind_blob(write, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        sqlite3_bind_blob(write, 3, folded.data(), static_cast<int>(folded.size()), SQLITE_STATIC);
        sqlite3_bind_blob(write, 4, &megabytes, sizeof megabytes, SQLITE_TRANSIENT);
        // No transaction is open, so this step commits by itself and the cost of making the write
        // durable falls inside the timed interval.
        if (sqlite3_step(write) != SQLITE_DONE) state.SkipWithError("baseline write failed");
      });
  // Finalized before the close, because sqlite3_close refuses a connection that still has
  // statements.
  sqlite3_finalize(write);
  sqlite3_close(db);
}

// With MinTime the library picks the iteration count and may call the function several times, so
// its setup must be repeatable.
BENCHMARK(BM_GetItemRegistryNumber)->MinTime(1.0);
BENCHMARK(BM_SetItemRegistryNumber)->MinTime(2.0);

}  // namespace
