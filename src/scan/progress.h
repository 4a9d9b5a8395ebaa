#pragma once
// What a caller asks of one scan, and the live state it can watch.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::scan {

struct Options {
  int Workers = 0;  // enumerating workers of the walk; 0 or less: automatic
  bool ForceWalk = false;
  bool AllowFallback = false;
  std::vector<std::string> Exclude;
};

// A text replaced as a whole, so a reader never sees a torn value.
class PhaseText {
 public:
  PhaseText() : text_(std::make_shared<const std::string>()) {}
  void set(std::string_view text) { text_.store(std::make_shared<const std::string>(text)); }
  std::string get() const { return *text_.load(); }

 private:
  std::atomic<std::shared_ptr<const std::string>> text_;
};

// Written by the scan only; read by anyone at any time without a lock.
struct Progress {
  std::atomic<uint64_t> Files{0};
  std::atomic<uint64_t> Folders{0};
  std::atomic<uint64_t> Bytes{0};
  std::atomic<uint64_t> Records{0};
  std::atomic<uint64_t> TotalRecords{0};
  std::atomic<uint64_t> Errors{0};
  PhaseText Phase;
};

inline constexpr std::string_view PhaseReadingNTFS = "Reading NTFS metadata";
inline constexpr std::string_view PhaseBuildingIndex = "Building directory index";
inline constexpr std::string_view PhaseApplyingExclusions = "Applying exclusions";
inline constexpr std::string_view PhaseScanning = "Scanning folders";
inline constexpr std::string_view PhaseFinalizingPartial = "Finalizing partial scan";
inline constexpr std::string_view PhaseAggregating = "Aggregating sizes";

inline constexpr std::string_view EngineWalk = "Directory scan";
inline constexpr std::string_view EngineMFT = "NTFS \u00b7 direct MFT";

}  // namespace ostrel::scan
