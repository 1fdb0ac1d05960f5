// Speed of marno on the test back end (virtual clock, so the paced waits do
// not count): each pass beside a plain pread/pwrite loop over the same file
// and the same records, the sort of the entries in both modes, and whole
// runs, for 100, 1000 and 5001 records. The memory of a real run is measured
// on the real program by the end-to-end test, since this process also holds
// the benchmark's own userfiles.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "formats/config_record.h"
#include "formats/user_record.h"
#include "platform/dos.h"
#include "platform/testing/backend.h"
#include "processor/processor.h"
#include "screen/screen.h"
#include "tests/support/files.h"

namespace {

namespace testing = platform::testing;
constexpr size_t kRecord = formats::kUserRecordSize;

// Messy, realistic records: mixed case, stray control and box bytes, blanks
// at both ends, "city, state" locations, some removal marks, a few
// priorities. Names repeat rarely, as on a board, where each user's name is
// his own.
std::string MakeUserfile(int records) {
  static const char* first[] = {"john",  "MARY",   "aNNe",     "bob",  "Zoe",
                                "li",    "o'neil", "jean-luc", "ed",   "Kim",
                                "peter", "SUSAN",  "raj",      "olga", "mike",
                                "Tom",   "ingrid", "paul",     "nina", "carlos",
                                "yuki",  "ahmed",  "greta",    "ivan", "lucy",
                                "Omar",  "sven",   "tina",     "hugo", "wendy"};
  static const char* last[] = {
      "smith",   "JONES",    "mcdonald", "Brown",  "lee",    "van der berg",
      "o'brien", "\x81ller", "WU",       "garcia", "novak",  "kowalski",
      "ng",      "PETERSEN", "rossi",    "dubois", "khan",   "silva",
      "YAMADA",  "schmidt",  "olsen",    "murphy", "tanaka", "ivanov",
      "lopez",   "weber",    "moreau",   "costa",  "berg",   "fischer"};
  static const char* places[] = {"dallas, tx",    "  PARIS",  "oslo,no",
                                 "new york, ny ", "\x01rome", "berlin"};
  std::mt19937 random(5001);
  std::string file;
  for (int i = 0; i < records; ++i) {
    formats::UserRecord r;
    for (size_t k = 0; k < kRecord; ++k) r.bytes[k] = uint8_t(random());
    std::string name =
        std::string(random() % 3 == 0 ? "  " : "") + first[random() % 30] + " ";
    if (random() % 2 == 0)
      name += std::string(1, char('a' + random() % 26)) + ". ";
    name +=
        std::string(last[random() % 30]) + (random() % 4 == 0 ? "\xB3 " : "");
    formats::StoreText(r, formats::kName, formats::MakeText(name));
    formats::StoreText(r, formats::kHandle,
                       formats::MakeText(std::string("\xC9") + last[i % 30]));
    formats::StoreText(r, formats::kLocation,
                       formats::MakeText(places[random() % 6]));
    for (formats::TextField f :
         {formats::kAddress1, formats::kAddress2, formats::kAddress3}) {
      formats::StoreText(r, f, formats::MakeText(" 12 main ST. "));
    }
    r.bytes[formats::kFlagsOffset] = random() % 10 == 0 ? 0x01 : 0x04;
    formats::SetPriority(r, uint16_t(random() % 4));
    file.append(reinterpret_cast<const char*>(r.bytes), kRecord);
  }
  return file;
}

using test_support::WriteFile;

formats::ConfigRecord FullConfig() {
  return formats::EveryPassOn(formats::kSettingOff, "BBS\\");
}

struct Directory {
  Directory() {
    path = test_support::MakeTempDirectory();
    std::filesystem::current_path(path);
    std::filesystem::create_directory("BBS");
    const formats::ConfigRecord c = FullConfig();
    WriteFile("MARNO.CFG",
              std::string(reinterpret_cast<const char*>(&c), sizeof c));
  }
  ~Directory() {
    std::filesystem::current_path("/");
    test_support::RemoveTree(path);
  }
  std::string path;
};

Directory& Dir() {
  static Directory d;
  return d;
}

const std::string& Userfile(int records) {
  static std::string files[3];
  const int slot = records == 100 ? 0 : records == 1000 ? 1 : 2;
  if (files[slot].empty()) files[slot] = MakeUserfile(records);
  return files[slot];
}

// The processor's state as the checks leave it, for calling one pass.
void PrepareState(int records) {
  Dir();
  testing::Reset();
  screen::VideoSegment = 0xB800;
  processor::state = {};
  processor::sort = {};
  processor::state.Config = FullConfig();
  formats::Assign(processor::state.UserfileName, "BBS\\USERS.BBS");
  processor::state.LastIndex = uint16_t(records - 1);
  WriteFile("BBS/USERS.BBS", Userfile(records));
}

void BM_FullRun(benchmark::State& st) {
  const int records = int(st.range(0));
  Dir();
  for (auto _ : st) {
    st.PauseTiming();
    testing::Reset();
    WriteFile("BBS/USERS.BBS", Userfile(records));
    st.ResumeTiming();
    testing::RunProgram(processor::Main);
  }
}

template <void (*Pass)()>
void BM_Pass(benchmark::State& st) {
  const int records = int(st.range(0));
  for (auto _ : st) {
    st.PauseTiming();
    PrepareState(records);
    const bool writing = Pass == processor::WriteSortedUserfile;
    const bool entries = writing || Pass == processor::ReadSortKeys;
    if (entries) processor::AllocateSortEntries();
    if (writing) {
      processor::ReadSortKeys();
      processor::SortEntries();
    }
    st.ResumeTiming();
    Pass();
    if (entries) {
      st.PauseTiming();
      processor::FreeSortEntries();
      st.ResumeTiming();
    }
  }
}

// The same record reads and writes done plainly: read each record and write
// it back (normalisation), read each (sort keys), read in table order and
// write to a new file (sort write), read each and append (pack).
enum class Plain { kReadWrite, kRead, kCopy };

template <Plain kind>
void BM_PlainLoop(benchmark::State& st) {
  const int records = int(st.range(0));
  char buffer[kRecord];
  for (auto _ : st) {
    st.PauseTiming();
    PrepareState(records);
    st.ResumeTiming();
    const int fd = ::open("BBS/USERS.BBS", O_RDWR);
    const int out = kind == Plain::kCopy
                        ? ::open("MARNO.$$$", O_RDWR | O_CREAT | O_TRUNC, 0644)
                        : -1;
    for (int i = 0; i < records; ++i) {
      benchmark::DoNotOptimize(
          ::pread(fd, buffer, kRecord, off_t(i) * kRecord));
      if (kind == Plain::kReadWrite) {
        benchmark::DoNotOptimize(
            ::pwrite(fd, buffer, kRecord, off_t(i) * kRecord));
      } else if (kind == Plain::kCopy) {
        benchmark::DoNotOptimize(
            ::pwrite(out, buffer, kRecord, off_t(i) * kRecord));
      }
    }
    if (out >= 0) ::close(out);
    ::close(fd);
  }
}

void BM_SortEntries(benchmark::State& st) {
  const int records = int(st.range(0));
  const bool lastname = st.range(1) == 1;
  static processor::SortEntry entries[processor::kSortSlots];
  std::vector<processor::SortEntry> unsorted(static_cast<size_t>(records));
  {
    const std::string& file = Userfile(records);
    for (int i = 0; i < records; ++i) {
      formats::UserRecord r;
      std::copy_n(file.data() + size_t(i) * kRecord, kRecord, r.bytes);
      processor::SortEntry& e = unsorted[size_t(i)];
      e = {};
      formats::Assign(e.Name,
                      formats::View(formats::GetText(r, formats::kName)));
      e.Priority = formats::Priority(r);
      e.RecordIndex = uint16_t(i);
    }
  }
  processor::state = {};
  processor::state.LastIndex = uint16_t(records - 1);
  processor::state.Config.Sorting =
      lastname ? formats::kSortingLastname : formats::kSortingFirstname;
  for (auto _ : st) {
    st.PauseTiming();
    for (int i = 0; i < records; ++i) {
      entries[i] = unsorted[size_t(i)];
      processor::sort.SortTable[i] = &entries[i];
    }
    st.ResumeTiming();
    processor::SortEntries();
    benchmark::ClobberMemory();
  }
}

// What a full run adds to keep the userfile safe among other processes:
// the look at who controls the settings, the locks of the current directory
// and of the userfile's own, and the three tests for a writer or a lease
// elsewhere (in the checks and before each of the two replaces), in one
// program run, whose end gives the locks back.
void BM_SharingChecks(benchmark::State& st) {
  const int records = int(st.range(0));
  PrepareState(records);
  for (auto _ : st) {
    testing::RunProgram([] {
      platform::dos::ActForController("MARNO.CFG");
      platform::dos::LockDirectory("");
      platform::dos::LockFileDirectory("BBS\\USERS.BBS");
      for (int i = 0; i < 3; ++i) platform::dos::TestSharing("BBS\\USERS.BBS");
      benchmark::DoNotOptimize(platform::dos::TakeFileError());
    });
  }
}

#define SIZES Arg(100)->Arg(1000)->Arg(5001)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_FullRun)->SIZES->Iterations(3);
BENCHMARK(BM_Pass<processor::FixUserfile>)->Name("BM_FixPass")->SIZES;
BENCHMARK(BM_PlainLoop<Plain::kReadWrite>)->Name("BM_FixPlain")->SIZES;
BENCHMARK(BM_Pass<processor::ReadSortKeys>)->Name("BM_SortReadPass")->SIZES;
BENCHMARK(BM_PlainLoop<Plain::kRead>)->Name("BM_SortReadPlain")->SIZES;
BENCHMARK(BM_Pass<processor::WriteSortedUserfile>)
    ->Name("BM_SortWritePass")
    ->SIZES;
BENCHMARK(BM_PlainLoop<Plain::kCopy>)->Name("BM_SortWritePlain")->SIZES;
BENCHMARK(BM_Pass<processor::PackUserfile>)->Name("BM_PackPass")->SIZES;
BENCHMARK(BM_PlainLoop<Plain::kCopy>)->Name("BM_PackPlain")->SIZES;
BENCHMARK(BM_SharingChecks)->SIZES;
BENCHMARK(BM_SortEntries)
    ->ArgsProduct({{100, 1000, 5001}, {0, 1}})
    ->ArgNames({"records", "lastname"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
